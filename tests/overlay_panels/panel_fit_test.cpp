// The texts of the work-timer, job details and job header panels fit the panel at the sizes it
// allows, on a real X server (Xvfb with openbox): every section title of the work timer stays
// whole in both colour modes, every line of the job details keeps its full height, and the job
// header's lines stay whole in both languages. Screenshots of the panels at their sizes go to
// the build folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetrics>
#include <QPainter>
#include <QStandardPaths>
#include <QWindow>

#include "app/translations.h"
#include "panels_support.h"
#include "tests/overlay/overlay_test_support.h"
#include "ui/overlay/panels/panels.h"

using namespace halv::overlay::widgets;
using app_testing::wait_until;

namespace {

// Set once by SetUpTestSuite and shared by the suite's tests; both process pointers stay null when
// Xvfb or openbox isn't installed.
QProcess* g_xvfb = nullptr;
QProcess* g_wm = nullptr;
// An empty name means no X server is running, and SetUp skips on it.
QString g_display;

QString shots_dir() { return app_testing::screenshots_dir("overlay_panels"); }

// A game-like backdrop window that holds the panel, as the overlay shows it over the game.
class Backdrop : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(70, 90, 110));
    g.setColorAt(1, QColor(40, 45, 40));
    p.fillRect(rect(), g);
  }
};

// The X server and window manager are started once for the suite, since they don't depend on a
// test, while each test builds its own backdrops and panels.
class PanelFit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning here leaves g_display empty, so on a machine without these programs the tests are
    // skipped, not failed.
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("openbox").isEmpty())
      return;
    g_display = overlay_testing::start_xvfb(g_xvfb, "xvfb_display_panel_fit", "-screen 0 1280x800x24 -nolisten tcp");
    // The window manager is a client of the X server, so it can only start once there is a
    // display.
    if (!g_display.isEmpty()) g_wm = overlay_testing::start_openbox(g_display, 500);
  }
  // This runs after the early return in SetUpTestSuite too, with both pointers still null.
  static void TearDownTestSuite() { overlay_testing::stop_x(g_wm, g_xvfb); }
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no panel is built without a
    // display.
    if (g_display.isEmpty()) GTEST_SKIP() << "no Xvfb or openbox";
    panels_testing::set_up();
    // The sizes and the exposure that show_at waits for must come from the X server; on another Qt
    // platform the test stops here.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  }

  // Shows `panel` at `size` on the backdrop and waits until it is laid out on screen.
  void show_at(Backdrop& backdrop, QWidget* panel, const QSize& size) {
    // Leaves a 20 pixel margin on every side of the panel: a 300x300 panel gets a 340x340
    // backdrop.
    backdrop.resize(size + QSize(40, 40));
    panel->setGeometry(20, 20, size.width(), size.height());
    backdrop.show();
    // windowHandle() is null until the native window exists, so it is tested before isExposed() on
    // every round of the wait.
    ASSERT_TRUE(wait_until([&] { return backdrop.windowHandle() && backdrop.windowHandle()->isExposed(); }, 5000));
    // Exposure alone doesn't mean that pending layout and resize events are handled; the event
    // loop runs a little longer before the caller reads any geometry.
    app_testing::spin(100);
  }
};

// Whether the label shows its whole text: wide and high enough, and inside the panel.
bool shows_whole(const QLabel* label, const QWidget* panel, std::string* why) {
  // Uses the font the label has now, so call this after show_at, when the panel has its final
  // size.
  const QFontMetrics fm(label->font());
  // mapTo gives the label's place in the panel's own coordinates, however deeply it is nested, so
  // it can be compared with the panel's rect.
  const QRect in_panel(label->mapTo(panel, QPoint(0, 0)), label->size());
  // The text is measured as one line, so this suits labels that don't wrap. The last condition
  // catches a label that is large enough but pushed past the panel's edge.
  const bool ok = label->width() >= fm.horizontalAdvance(label->text()) && label->height() >= fm.height() &&
                  panel->rect().contains(in_panel);
  // The reason is written only on failure, and callers print it only then, so one string can serve
  // several checks in a row.
  if (!ok)
    *why = label->text().toStdString() + " " + std::to_string(label->width()) + "x" +
           std::to_string(label->height()) + " needs " + std::to_string(fm.horizontalAdvance(label->text())) + "x" +
           std::to_string(fm.height()) + " at " + std::to_string(in_panel.y());
  return ok;
}

}  // namespace

TEST_F(PanelFit, TheWorkTimersTitlesStayWholeAtEverySizeInBothColourModes) {
  for (const QString mode : {"neon", "white"}) {
    for (const QSize size : {QSize(300, 300), QSize(280, 280), QSize(400, 400), QSize(220, 400)}) {
      Backdrop backdrop;
      // The backdrop is the parent and deletes the panel at the end of each round, so every size
      // starts from a new panel with nothing left from the size before.
      auto* panel = new WorkTimerWidget("work_timer_1", "work_timer", &backdrop);
      panel->set_text_color_mode(mode);
      panel->set_background_enabled(true);
      // The figures are in seconds: 3 * 3600 + 25 * 60 is 12300, or 3 h 25 min, then 2 h 40 min
      // and 25 min.
      panel->update_data(panels_testing::tree({{"break_state.daily_work_sec", 3 * 3600 + 25 * 60},
                                               {"break_state.daily_drive_sec", 2 * 3600 + 40 * 60},
                                               {"break_state.since_break_sec", 1500}}));
      show_at(backdrop, panel, size);
      for (const WorkTimerWidget::Section& s : panel->sections) {
        std::string why;
        EXPECT_TRUE(shows_whole(s.title, panel, &why)) << mode.toStdString() << " " << size.width() << "x"
                                                       << size.height() << ": " << why;
        EXPECT_TRUE(shows_whole(s.time, panel, &why)) << mode.toStdString() << " " << size.width() << "x"
                                                      << size.height() << ": " << why;
      }
      // One picture for each colour mode; the mode in the name keeps the second from overwriting
      // the first.
      if (size == QSize(300, 300)) {
        ASSERT_TRUE(panel->grab().save(shots_dir() + "/work_timer_300x300_" + mode + ".png"));
      }
    }
  }
}

TEST_F(PanelFit, TheJobDetailsFitThePanelAtEverySize) {
  for (const QSize size : {QSize(400, 161), QSize(215, 161), QSize(300, 200), QSize(400, 400)}) {
    Backdrop backdrop;
    auto* panel = new JobProgressWidget("job_progress_1", "job_progress", &backdrop);
    panel->set_background_enabled(true);
    panel->update_data(panels_testing::tree({{"job.source_city", "Berlin"},
                                             {"job.destination_city", "Praha"},
                                             {"job.cargo", "Apples"},
                                             {"job.cargo_mass", 12000},
                                             {"job.planned_distance_km", 350},
                                             {"navigation.distance", 150000.0},
                                             {"navigation.estimatedTime", 9000}}));
    show_at(backdrop, panel, size);
    std::string why;
    EXPECT_TRUE(shows_whole(panel->title, panel, &why)) << size.width() << "x" << size.height() << ": " << why;
    // Name and value are checked separately, because either label of a row can be squeezed while
    // the other still fits.
    for (const JobProgressWidget::Row& r : panel->rows) {
      EXPECT_TRUE(shows_whole(r.name, panel, &why)) << size.width() << "x" << size.height() << ": " << why;
      EXPECT_TRUE(shows_whole(r.value, panel, &why)) << size.width() << "x" << size.height() << ": " << why;
    }
    ASSERT_TRUE(panel->grab().save(
        shots_dir() + QStringLiteral("/job_details_%1x%2.png").arg(size.width()).arg(size.height())));
  }
}

// A wider panel of the same height has more room, never less: its texts are at least as large.
TEST_F(PanelFit, AWiderJobDetailsPanelNeverShowsSmallerText) {
  for (const int height : {161, 200, 300}) {
    // Starts again at 0 for each height, so the narrowest width passes and only panels of the same
    // height are compared.
    double narrower_pt = 0;
    int narrower_width = 0;
    // The widths must stay in rising order, as each panel is compared with the one just before it.
    for (const int width : {215, 260, 300, 400, 600}) {
      Backdrop backdrop;
      auto* panel = new JobProgressWidget("job_progress_1", "job_progress", &backdrop);
      panel->set_background_enabled(true);
      panel->update_data(panels_testing::tree({{"job.source_city", "Berlin"},
                                               {"job.destination_city", "Praha"},
                                               {"job.cargo", "Apples"},
                                               {"job.cargo_mass", 12000},
                                               {"job.planned_distance_km", 350},
                                               {"navigation.distance", 150000.0},
                                               {"navigation.estimatedTime", 9000}}));
      // The panel isn't on screen yet, so isVisible() would be false; isVisibleTo tells whether
      // the details will show along with the panel. Without them the font size read below would
      // say nothing.
      ASSERT_TRUE(panel->details->isVisibleTo(panel));
      show_at(backdrop, panel, QSize(width, height));
      const double pt = panel->rows[0].value->font().pointSizeF();
      // The title and the first row's value must share one size, so the comparison below holds for
      // both.
      EXPECT_EQ(panel->title->font().pointSizeF(), pt);
      EXPECT_GE(pt, narrower_pt) << width << "x" << height << " against " << narrower_width << "x" << height;
      if (height == 161 && (width == 215 || width == 400)) {
        ASSERT_TRUE(panel->grab().save(shots_dir() + QStringLiteral("/job_details_text_%1x161.png").arg(width)));
      }
      narrower_pt = pt;
      narrower_width = width;
    }
  }
}

// Each section's figure sits on its title's row while both fit there, else right below the
// title, without a gap between them.
TEST_F(PanelFit, TheWorkTimersFiguresStayBesideTheirTitlesOrRightBelowThem) {
  for (const QSize size : {QSize(300, 300), QSize(280, 280), QSize(400, 400), QSize(220, 400), QSize(200, 240)}) {
    Backdrop backdrop;
    auto* panel = new WorkTimerWidget("work_timer_1", "work_timer", &backdrop);
    panel->set_background_enabled(true);
    panel->update_data(panels_testing::tree({{"break_state.daily_work_sec", 3 * 3600 + 25 * 60},
                                             {"break_state.daily_drive_sec", 2 * 3600 + 40 * 60},
                                             {"break_state.since_break_sec", 1500}}));
    show_at(backdrop, panel, size);
    for (const WorkTimerWidget::Section& s : panel->sections) {
      SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()) + " " + s.title->text().toStdString());
      // Both rects are mapped into the panel's coordinates, since positions within different
      // parents couldn't be compared.
      const QRect title(s.title->mapTo(panel, QPoint(0, 0)), s.title->size());
      const QRect time(s.time->mapTo(panel, QPoint(0, 0)), s.time->size());
      // Beside means that the two overlap vertically. A title from 10 to 29 and a figure from 12
      // to 31 do (12 < 29 and 31 > 10); a figure starting at 30 doesn't and counts as below.
      const bool beside = time.top() < title.bottom() && time.bottom() > title.top();
      if (beside) {
        EXPECT_GE(time.left(), title.right());
      } else {
        EXPECT_GE(time.top(), title.bottom());
        // QRect::bottom() is the last row inside the rect, hence the -1: a title ending at 29 and
        // a figure starting at 30 have a gap of 0. Up to the row's own spacing is allowed.
        EXPECT_LE(time.top() - title.bottom() - 1, s.row->spacing()) << "a gap above the figure";
      }
      // At this size there is room for both on one row, so falling back to the figure below is a
      // failure here.
      if (size == QSize(400, 400)) {
        EXPECT_TRUE(beside) << "title at " << title.x() << "," << title.y() << " " << title.width() << "x"
                            << title.height() << ", figure at " << time.x() << "," << time.y() << " "
                            << time.width() << "x" << time.height();
      }
    }
    if (size == QSize(300, 300) || size == QSize(220, 400)) {
      ASSERT_TRUE(panel->grab().save(
          shots_dir() + QStringLiteral("/work_timer_rows_%1x%2.png").arg(size.width()).arg(size.height())));
    }
  }
}

// The route wraps, the remaining distance and the arrival stay on one line each; all three fit
// the panel's width and height, however far its shape is from the base one.
TEST_F(PanelFit, TheJobHeadersLinesFitThePanelAtEverySizeInBothLanguages) {
  for (const char* language : {"en", "pl"}) {
    // Set before the panel is built and filled, so that its texts are made in this language.
    halv::set_language(QString::fromLatin1(language));
    for (const QSize size : {QSize(215, 161), QSize(181, 108), QSize(400, 161), QSize(300, 200), QSize(181, 400),
                             QSize(400, 400), QSize(400, 108)}) {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
      Backdrop backdrop;
      auto* panel = new JobHeaderWidget("job_header_1", "job_header", &backdrop);
      panel->set_background_enabled(true);
      // The long destination is a single word that wrapping at spaces can't split, which makes it
      // the hard case for the narrow sizes.
      panel->update_data(panels_testing::tree({{"job.source_city", "Berlin"},
                                               {"job.destination_city", "Kristiansand"},
                                               {"navigation.distance", 399700.0},
                                               {"navigation.estimatedTime", 9000}}));
      show_at(backdrop, panel, size);
      // The distance goes in as 399700.0 and is shown as 399.7. Checking it first makes sure the
      // fit is measured on the real text, not on an empty or placeholder label.
      ASSERT_TRUE(panel->remaining->text().contains("399.7")) << panel->remaining->text().toStdString();
      std::string why;
      for (QLabel* line : {panel->remaining, panel->arrival})
        EXPECT_TRUE(shows_whole(line, panel, &why)) << why;
      // The route as it wraps: every word within the label, every line within its height.
      const QFontMetrics fm(panel->cities->font());
      // A label wraps between words, so a single word wider than the label would be cut even where
      // the wrapped height is right.
      for (const QString& word : panel->cities->text().split(' '))
        EXPECT_LE(fm.horizontalAdvance(word), panel->cities->width()) << word.toStdString();
      // heightForWidth gives the height the wrapped text takes at the label's present width; a
      // lower label would lose its last line.
      EXPECT_GE(panel->cities->height(), panel->cities->heightForWidth(panel->cities->width()));
      EXPECT_TRUE(panel->rect().contains(QRect(panel->cities->mapTo(panel, QPoint(0, 0)), panel->cities->size())));
      // The language is part of the file name, so the two rounds of the outer loop keep separate
      // pictures.
      if (size == QSize(215, 161) || size == QSize(400, 108)) {
        ASSERT_TRUE(panel->grab().save(shots_dir() + QStringLiteral("/job_header_%1x%2_%3.png")
                                                         .arg(size.width())
                                                         .arg(size.height())
                                                         .arg(language)));
      }
    }
  }
}
