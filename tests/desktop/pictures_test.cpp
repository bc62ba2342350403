// The program's pictures as the installation carries them: every file the window, its tabs and
// pages, the themes, the job panel's status line and the overlay load exists and reads at its
// size, and the main window starts with all of them without a warning, its title in its
// gradient.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>

#include "app/translations.h"
#include "app_test_support.h"
#include "ui/admin/time_control_panel.h"
#include "ui/dashboard/job_panel.h"
#include "ui/main_window/modern_main_window.h"

using halv::ModernMainWindow;

namespace {

QString ui_dir() { return QStringLiteral(NIMBREL_BIN_DIR) + "/ui"; }

struct Picture {
  const char* file;  // in ui/assets
  int width;
  int height;
};

// Every picture file the installation carries, at the size it is drawn in.
const Picture kPictures[] = {
    {"app_icon.png", 256, 256},
    {"login_bg.png", 0, 0},
    {"main_bg.png", 1920, 1080},
    {"main_bg_blurred.png", 0, 0},
    {"halv_pro_bg.png", 1920, 1080},
    {"halv_pro_bg_blurred.png", 0, 0},
    {"icons/appearance.png", 64, 64},
    {"icons/cargo.png", 64, 64},
    {"icons/clock_tab.png", 64, 64},
    {"icons/damage.png", 64, 64},
    {"icons/dashboard.png", 64, 64},
    {"icons/distance_tab.png", 64, 64},
    {"icons/fuel.png", 64, 64},
    {"icons/history.png", 64, 64},
    {"icons/overlay.png", 64, 64},
    {"icons/overlay_tab.png", 64, 64},
    {"icons/speed.png", 64, 64},
    {"icons/stats.png", 64, 64},
    {"icons/system.png", 64, 64},
    {"icons/trailer.png", 64, 64},
    {"icons/truck.png", 64, 64},
    {"icons/user.png", 64, 64},
    {"icons/status/driving.png", 80, 80},
    {"icons/status/loading.png", 80, 80},
    {"icons/status/pickup.png", 80, 80},
    {"icons/status/success.png", 80, 80},
    {"icons/status/tracking.png", 80, 80},
    {"icons/status/warning.png", 80, 80},
    {"icons/halv_pro/cargo.png", 64, 64},
    {"icons/halv_pro/dashboard.png", 64, 64},
    {"icons/halv_pro/history.png", 64, 64},
    {"icons/halv_pro/overlay_tab.png", 64, 64},
    {"icons/halv_pro/stats.png", 64, 64},
    {"icons/halv_pro/system.png", 64, 64},
    {"icons/halv_pro/times.png", 64, 64},
    {"icons/halv_pro/breaks.png", 64, 64},
    {"icons/halv_pro/logs.png", 64, 64},
    {"icons/halv_pro/assistant.png", 64, 64},
    {"icons/clock.png", 64, 64},
    {"icons/combo_arrow.png", 24, 16},
};

const char* const kOverlayIcons[] = {"cabin",       "cargo",        "chassis",    "cruise",   "damage_premium",
                                     "destination", "engine",       "eta",        "fuel",     "game_time",
                                     "gear",        "job_distance", "odometer",   "progress", "range",
                                     "real_time",   "rpm",          "source",     "speed",    "time_left",
                                     "transmission", "truck_premium", "wheels"};

class PicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).clear();
    halv::set_language(QStringLiteral("pl"));
  }
};

// A picture that reads, with some pixel that is not transparent.
::testing::AssertionResult reads(const QString& path, QSize expected) {
  QImageReader reader(path);
  const QImage image = reader.read();
  if (image.isNull()) return ::testing::AssertionFailure() << path.toStdString() << ": " << reader.errorString().toStdString();
  if (!expected.isEmpty() && image.size() != expected)
    return ::testing::AssertionFailure() << path.toStdString() << " is " << image.width() << "x" << image.height();
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y)
    for (int x = 0; x < argb.width(); ++x)
      if (qAlpha(argb.pixel(x, y)) > 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path.toStdString() << " is empty";
}

// The colour of the first and the last column of `image` that holds text pixels.
std::pair<QColor, QColor> edge_colours(const QImage& image, QColor background) {
  auto column_colour = [&](int x) -> std::optional<QColor> {
    for (int y = 0; y < image.height(); ++y) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
              std::abs(c.blue() - background.blue()) > 200)
        return c;
    }
    return std::nullopt;
  };
  std::optional<QColor> first, last;
  for (int x = 0; x < image.width() && !first; ++x) first = column_colour(x);
  for (int x = image.width() - 1; x >= 0 && !last; --x) last = column_colour(x);
  return {first.value_or(QColor()), last.value_or(QColor())};
}

}  // namespace

TEST_F(PicturesTest, EveryFileThePagesNameReadsAtItsSize) {
  for (const Picture& p : kPictures)
    EXPECT_TRUE(reads(ui_dir() + "/assets/" + p.file, QSize(p.width, p.height)));
  for (const char* name : kOverlayIcons)
    EXPECT_TRUE(reads(ui_dir() + "/assets/icons/overlay/" + name + ".png", QSize(64, 64)));
  // The window's icon holds every size a task bar or a title bar asks for.
  QImageReader ico(ui_dir() + "/assets/app_icon.ico");
  ASSERT_TRUE(ico.canRead()) << ico.errorString().toStdString();
  QList<int> widths;
  for (int i = 0; i < ico.imageCount(); ++i) {
    ASSERT_TRUE(ico.jumpToImage(i));
    const QImage image = ico.read();
    ASSERT_FALSE(image.isNull()) << i;
    widths << image.width();
  }
  EXPECT_EQ(widths, (QList<int>{16, 24, 32, 48, 64, 128, 256}));
  for (int size : {16, 24, 32, 48, 64, 128, 256})
    EXPECT_TRUE(reads(ui_dir() + QStringLiteral("/assets/app_icon/%1/nimbrel-halvpro.png").arg(size), QSize(size, size)));
  EXPECT_TRUE(QFileInfo(ui_dir() + "/assets/app_icon.svg").size() > 0);
}

TEST_F(PicturesTest, TheWindowStartsWithItsIconLogoTabIconsAndBackgroundWithoutAWarning) {
  for (const char* theme : {"halv_pro", "glass_premium", "classic_dark"}) {
    SCOPED_TRACE(theme);
    QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).setValue("window/theme", theme);
    app_testing::LogCapture log;
    ModernMainWindow w(ui_dir());
    w.show();
    app_testing::spin(50);
    // No warning about a picture (other warnings of a window without its services are not ours).
    for (const auto& line : log.lines())
      if (line.type == QtWarningMsg || line.type == QtCriticalMsg) {
        for (const char* word : {"icon", "Icon", "Background", "background", ".png", ".ico", "picture"})
          EXPECT_FALSE(line.message.contains(QLatin1String(word))) << line.message.toStdString();
      }
    EXPECT_FALSE(log.contains("[WINDOW] App icon not found")) << log.dump();
    EXPECT_FALSE(log.contains("[WINDOW] Background NOT found")) << log.dump();
    EXPECT_FALSE(w.windowIcon().isNull());
    EXPECT_GE(w.windowIcon().availableSizes().size(), 4);
    for (int i = 0; i < w.tabs->count(); ++i) EXPECT_FALSE(w.tabs->tabIcon(i).isNull()) << w.tabs->tabText(i).toStdString();
    // The logo is the application icon, not the emoji.
    bool logo = false;
    for (QLabel* label : w.findChildren<QLabel*>())
      if (label->size() == QSize(48, 48) && !label->pixmap().isNull()) logo = true;
    EXPECT_TRUE(logo);
    for (QLabel* label : w.findChildren<QLabel*>()) EXPECT_NE(label->text(), "📊");
  }
}

TEST_F(PicturesTest, TheTitleRunsFromGreenToOrange) {
  QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).setValue("window/theme", "halv_pro");
  ModernMainWindow w(ui_dir());
  w.show();
  app_testing::spin(50);
  QImage title(w.main_title_label->size(), QImage::Format_ARGB32);
  title.fill(Qt::black);
  w.main_title_label->render(&title, QPoint(), QRegion(), QWidget::DrawChildren);
  const auto [left, right] = edge_colours(title, Qt::black);
  ASSERT_TRUE(left.isValid() && right.isValid());
  // Green at the start (#00FF41), orange at the end (#FF9800).
  EXPECT_GT(left.green(), left.red() + 60) << left.name().toStdString();
  EXPECT_GT(right.red(), right.blue() + 60) << right.name().toStdString();
  EXPECT_GT(right.red(), left.red() + 60);
  EXPECT_TRUE(title.save(QStringLiteral(NIMBREL_BIN_DIR) + "/../desktop_title_gradient.png"));
}

TEST_F(PicturesTest, EachStatusOfTheJobPanelFindsItsIcon) {
  app_testing::LogCapture log;
  halv::JobPanel panel;
  const QStringList statuses = {"🚛 Podjedź po naczepę", "📦 Kieruj się po odbiór zlecenia", "🚚 W drodze do celu",
                                "✅ Dostarczone!", "❌ Anulowane"};
  QStringList shown;
  for (const QString& status : statuses) {
    panel.update_job({{"status_message", status}, {"tracking_active", false}});
    shown << panel.shown_status_icon();
  }
  panel.update_job({{"status_message", "🚚 W drodze do celu"}, {"tracking_active", true}});
  shown << panel.shown_status_icon();
  EXPECT_EQ(shown, (QStringList{"pickup", "loading", "driving", "success", "warning", "tracking"}));
  EXPECT_FALSE(log.contains("[JOB_PANEL] Status icon")) << log.dump();
  EXPECT_FALSE(panel.status_icon->pixmap().isNull());
}

// The pictures the window names for its pages show what their names say, drawn in the program's
// one line-icon set: the chart, the gear, the trailer and the clock are not the overlay's
// drawings (the progress pill, the odometer strip, a wheel), and every page, tab and sub-tab of
// every theme, the administrator's tabs too, finds its picture.
TEST_F(PicturesTest, EachPictureTheWindowNamesIsTheSetsPictureOfWhatItsNameSays) {
  QFile list(QStringLiteral(NIMBREL_SOURCE_DIR) + "/ui/assets/pictures.txt");
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  const QString listed = QString::fromUtf8(list.readAll());
  const std::pair<const char*, const char*> named[] = {
      {"icons/stats.png", "icons/overlay/progress.png"}, {"icons/system.png", "icons/overlay/odometer.png"},
      {"icons/trailer.png", "icons/overlay/wheels.png"}, {"icons/clock.png", "icons/overlay/real_time.png"}};
  for (const auto& [picture, overlay_drawing] : named) {
    EXPECT_TRUE(listed.contains(QStringLiteral(".svg %1 ").arg(QLatin1String(picture)))) << picture;
    const QImage mine(ui_dir() + "/assets/" + picture), theirs(ui_dir() + "/assets/" + overlay_drawing);
    ASSERT_FALSE(mine.isNull()) << picture;
    EXPECT_NE(mine.convertToFormat(QImage::Format_ARGB32), theirs.convertToFormat(QImage::Format_ARGB32)) << picture;
  }
  for (const char* sub : {"breaks", "logs", "assistant"})
    EXPECT_TRUE(listed.contains(QStringLiteral(".svg icons/halv_pro/%1.png ").arg(QLatin1String(sub)))) << sub;

  for (const char* theme : {"halv_pro", "glass_premium", "classic_dark"}) {
    SCOPED_TRACE(theme);
    QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).setValue("window/theme", theme);
    ModernMainWindow w(ui_dir(), true);
    ASSERT_TRUE(w.time_control_panel);
    for (int i = 0; i < w.tabs->count(); ++i) EXPECT_FALSE(w.tabs->tabIcon(i).isNull()) << w.tabs->tabText(i).toStdString();
    // The clock names the time control tab: no emoji stands in for it.
    EXPECT_FALSE(w.tabs->tabText(w.tabs->indexOf(w.time_control_panel)).contains(QString::fromUtf8("⏱")));
    if (QLatin1String(theme) == QLatin1String("halv_pro")) {
      QTabWidget* sub_tabs = w.job_panel_page->sub_tabs;
      for (int i = 0; i < sub_tabs->count(); ++i) {
        EXPECT_FALSE(sub_tabs->tabIcon(i).isNull()) << i;
        // A picture in place of the emoji, not beside it.
        EXPECT_FALSE(sub_tabs->tabText(i).contains(QRegularExpression(QStringLiteral("[\\x{2600}-\\x{27BF}\\x{1F300}-\\x{1FAFF}]"))))
            << sub_tabs->tabText(i).toStdString();
      }
    }
  }
}
