// Windows as the window manager shows them, on a real X server (Xvfb with openbox), with and
// without a compositor (xcompmgr): what the window asks the manager for, and what is on screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>

#include "app/translations.h"
#include "app_test_support.h"
#include "tests/overlay/overlay_test_support.h"
#include <QLabel>
#include <QPushButton>
#include <QSettings>

#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>

#include "app/notifications.h"
#include "platform/desktop.h"
#include "ui/dashboard/job_panel.h"
#include "ui/pages/dialog_hooks.h"
#include "ui/pages/folders_dialog.h"
#include "ui/pages/settings_panel.h"
#include "ui/history/stats_enhanced_panel.h"
#include "ui/overlay_page/overlay_panel.h"
#include "ui/overlay_page/overlay_widgets_tab.h"
#include "ui/main_window/modern_main_window.h"
#include "ui/overlay/panels/chat_widget.h"
#include "ui/pages/chat_window.h"
#include "ui/update_dialog.h"

namespace {

QProcess* g_xvfb = nullptr;
QProcess* g_wm = nullptr;
QString g_display;

QString run_tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The top-level X window of `w` once the window manager has mapped it.
bool wait_mapped(QWidget& w) {
  return app_testing::wait_until(
      [&] {
        if (!w.windowHandle() || !w.windowHandle()->isExposed()) return false;
        return run_tool("xprop", {"-id", QString::number(w.winId()), "_NET_FRAME_EXTENTS"}).contains("=");
      },
      10000);
}

// The window manager's frame around `w`: left, right, top, bottom.
QString frame_extents(QWidget& w) {
  return run_tool("xprop", {"-id", QString::number(w.winId()), "_NET_FRAME_EXTENTS"}).section(" = ", 1);
}

QString shot_dir() { return app_testing::screenshots_dir("look"); }

// The screen's picture of the rectangle `r` (global coordinates).
QImage grab_screen(const QRect& wanted) {
  const QRect r = wanted.intersected(QGuiApplication::primaryScreen()->geometry());
  // A grab can come back empty while the server is busy mapping windows: asked again, it answers.
  QImage image;
  for (int attempt = 0; attempt < 5 && image.isNull(); ++attempt) {
    if (attempt) app_testing::spin(100);
    image = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
  }
  return image;
}

// The screen once it has stopped changing (two grabs in a row alike).
QImage settled_screen() {
  QImage last = grab_screen(QRect(0, 0, 1920, 1080));
  QImage now;
  app_testing::wait_until(
      [&] {
        app_testing::spin(100);
        now = grab_screen(QRect(0, 0, 1920, 1080));
        const bool same = !now.isNull() && now == last;
        last = now;
        return same;
      },
      5000);
  return now;
}

// A running xcompmgr on the test's display, ended when this goes.
struct Compositor {
  QProcess process;
  QWidget probe;  // a window on the screen the compositor draws
  Compositor() {
    process.start("xcompmgr", {"-c"});  // with its shadows, as desktops run it
    process.waitForStarted(5000);
    // It composites once it owns the compositing selection.
    EXPECT_TRUE(app_testing::wait_until([&] { return active() == std::optional<bool>(true); }, 10000));
  }
  ~Compositor() {
    process.terminate();
    if (!process.waitForFinished(3000)) process.kill();
    EXPECT_TRUE(app_testing::wait_until([&] { return active() == std::optional<bool>(false); }, 10000));
  }
  std::optional<bool> active() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? platform::is_compositing(x11->connection(), probe.winId()) : std::nullopt;
  }
};

class XWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_display.isEmpty()) GTEST_SKIP() << "no Xvfb or openbox";
    app_testing::ensure_app();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  }
};

halv::UpdateInfo mandatory_offer() {
  halv::UpdateInfo info;
  info.version = "1.2.0";
  info.url = "https://example.invalid/u.zip";
  info.changelog = "• Faster start";
  info.size = 5242880;
  info.mandatory = true;
  return info;
}

// A plain window in a known colour to show things over.
struct Backdrop : QWidget {
  Backdrop() {
    setWindowTitle("Backdrop");
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    setPalette(p);
    setAutoFillBackground(true);
    resize(830, 600);
    move(100, 100);
  }
};

bool near(QColor a, QColor b, int tolerance = 40) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string name_of(QColor c) { return c.name().toStdString(); }

// Shows the main window at its minimum width, or maximised to the 1920 px screen, and waits
// until the window manager has it at that size.
bool show_at_width(QWidget& w, bool maximised) {
  if (maximised)
    w.showMaximized();
  else
    w.show();
  if (!wait_mapped(w)) return false;
  return !maximised || app_testing::wait_until([&] { return w.width() > 1800; }, 5000);
}

}  // namespace

TEST_F(XWindows, AToastShowsItsRoundedBoxWithAndWithoutACompositor) {
  Backdrop backdrop;
  backdrop.show();
  ASSERT_TRUE(wait_mapped(backdrop));
  for (bool composited : {false, true}) {
    SCOPED_TRACE(composited ? "with a compositor" : "without a compositor");
    std::unique_ptr<Compositor> compositor;
    if (composited) compositor = std::make_unique<Compositor>();
    halv::ToastNotification toast(&backdrop);  // made as the program makes it, on a desktop as it is
    toast.show_message("Zlecenie ręcznie zakończone", "success", 60000);
    ASSERT_TRUE(app_testing::wait_until([&] { return toast.isVisible() && toast.graphicsEffect() == nullptr; }, 5000));
    ASSERT_TRUE(wait_mapped(toast));
    const QRect at(toast.mapToGlobal(QPoint(0, 0)), toast.size());
    QImage shot;
    // Once it is painted, the box's inside shows the kind's background.
    app_testing::wait_until(
        [&] {
          shot = grab_screen(at.adjusted(-10, -10, 10, 10));
          return !shot.isNull() && near(shot.pixelColor(10 + 8, 10 + at.height() / 2), QColor("#2d5016"));
        },
        5000);
    EXPECT_TRUE(shot.save(shot_dir() + (composited ? "/toast_composited.png" : "/toast_plain.png")));
    const int h = at.height();
    // Inside: the kind's background; the edge: its border; the corner: the window beneath.
    EXPECT_TRUE(near(shot.pixelColor(10 + 8, 10 + h / 2), QColor("#2d5016"))) << name_of(shot.pixelColor(18, 10 + h / 2));
    EXPECT_TRUE(near(shot.pixelColor(10, 10 + h / 2), QColor("#52c41a"), 90)) << name_of(shot.pixelColor(10, 10 + h / 2));
    EXPECT_TRUE(near(shot.pixelColor(10, 10), QColor(0x80, 0x80, 0x80))) << name_of(shot.pixelColor(10, 10));
    EXPECT_TRUE(near(shot.pixelColor(10 + at.width() - 1, 10 + h - 1), QColor(0x80, 0x80, 0x80)))
        << name_of(shot.pixelColor(10 + at.width() - 1, 10 + h - 1));
    toast.hide();
    // Gone, it leaves nothing behind: no shadow or box of it stays on the window beneath.
    const QRect around = at.adjusted(-30, -30, 30, 30);
    const auto only_backdrop = [&] {
      const QImage now = grab_screen(around);
      for (int y = 0; y < now.height(); y += 4)
        for (int x = 0; x < now.width(); x += 4)
          if (!near(now.pixelColor(x, y), QColor(0x80, 0x80, 0x80))) return false;
      return !now.isNull();
    };
    EXPECT_TRUE(app_testing::wait_until(only_backdrop, 3000));
    if (composited) {
      EXPECT_TRUE(grab_screen(around).save(shot_dir() + "/toast_composited_gone.png"));
    }
  }
}

TEST_F(XWindows, AMandatoryUpdateDialogAsksTheWindowManagerForNoCloseButton) {
  for (const char* language : {"pl", "en"}) {
    halv::set_language(QString::fromLatin1(language));
    halv::UpdateDialog dialog(mandatory_offer());
    dialog.show();
    ASSERT_TRUE(wait_mapped(dialog));
    // No title bar drawn by the manager, so no close button in it (openbox draws the button
    // whenever it draws a title, whatever the close function says).
    EXPECT_EQ(frame_extents(dialog), "0, 0, 0, 0");
    app_testing::spin(200);
    QRect framed = dialog.frameGeometry();
    EXPECT_TRUE(grab_screen(framed).save(shot_dir() + QStringLiteral("/update_dialog_mandatory_%1.png").arg(language)));
  }
  // An optional offer keeps its close button.
  halv::UpdateInfo optional = mandatory_offer();
  optional.mandatory = false;
  halv::UpdateDialog dialog(optional);
  dialog.show();
  ASSERT_TRUE(wait_mapped(dialog));
  EXPECT_NE(frame_extents(dialog), "0, 0, 0, 0");
  EXPECT_TRUE(run_tool("xprop", {"-id", QString::number(dialog.winId()), "_NET_WM_ALLOWED_ACTIONS"})
                  .contains("_NET_WM_ACTION_CLOSE"));
  EXPECT_TRUE(grab_screen(dialog.frameGeometry()).save(shot_dir() + "/update_dialog_optional_en.png"));
}

namespace {

class FakeChat : public halv::overlay::widgets::ChatServiceApi {
 public:
  QVariantList get_contacts() override {
    return {QVariantMap{{"id", 7}, {"name", "Anna Kowalska-Wiśniewska"}, {"unread", 2}},
            QVariantMap{{"id", 8}, {"name", "Marek"}}};
  }
  QVariantList get_chat_history(const QVariant&) override {
    return {QVariantMap{{"message", "Cześć, jedziesz do Berlina?"}, {"sender_id", 7}},
            QVariantMap{{"message", "Tak, z jabłkami."}, {"sender_id", 42}}};
  }
  bool send_message(const QVariant&, const QString&) override { return true; }
};

struct ChatSetUp {
  FakeChat chat;
  ChatSetUp() {
    QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).clear();
    halv::overlay::widgets::set_chat_service_provider([this] { return &chat; });
  }
  ~ChatSetUp() {
    halv::overlay::widgets::ChatWidget::wait_for_requests();
    halv::overlay::widgets::set_chat_service_provider(nullptr);
  }
};

QRect global_rect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

}  // namespace

TEST_F(XWindows, TheChatWindowOpensBesideItsButtonWithoutABlackFrameAndNamesTheContact) {
  ChatSetUp chat;
  for (const char* language : {"pl", "en"})
    for (bool maximised : {false, true})
      for (bool composited : {false, true}) {
        const QString name = QStringLiteral("chat_%1_%2_%3")
                                 .arg(language, maximised ? "1920" : "830", composited ? "composited" : "plain");
        SCOPED_TRACE(name.toStdString());
        std::unique_ptr<Compositor> compositor;
        if (composited) compositor = std::make_unique<Compositor>();
        halv::set_language(QString::fromLatin1(language));
        halv::ModernMainWindow w(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
        ASSERT_TRUE(show_at_width(w, maximised));
        app_testing::spin(300);
        const QRect button = global_rect(w.chat_btn);
        // What lies under the chat window's corner before it opens.
        const QImage before = settled_screen();
        w.chat_btn->click();
        ASSERT_NE(w.chat_window, nullptr);
        ASSERT_TRUE(wait_mapped(*w.chat_window));
        app_testing::spin(400);
        halv::ChatWindow& cw = *w.chat_window;
        EXPECT_EQ(cw.shaped(), !composited);
        const QRect panel = global_rect(cw.panel_frame());
        EXPECT_NEAR(panel.right(), button.right(), 2) << "beside the button";
        EXPECT_GE(panel.top(), button.bottom());
        EXPECT_LE(panel.top(), button.bottom() + 10);
        // The margin's corner shows what is beneath, not black.
        const QRect window = global_rect(&cw);
        QImage after;
        // Once the panel is painted (its inside no longer what was there before).
        app_testing::wait_until(
            [&] {
              after = grab_screen(QRect(0, 0, 1920, 1080));
              return !after.isNull() && !near(after.pixelColor(panel.center()), before.pixelColor(panel.center()), 30);
            },
            5000);
        for (const QPoint p : {window.topLeft() + QPoint(3, 3), window.bottomLeft() + QPoint(3, -3)})
          EXPECT_TRUE(near(after.pixelColor(p), before.pixelColor(p), 30))
              << name_of(after.pixelColor(p)) << " over " << name_of(before.pixelColor(p));
        // The conversation's header names the contact.
        auto* panel_widget = qobject_cast<halv::overlay::widgets::ChatWidget*>(cw.chat_widget().widget);
        ASSERT_NE(panel_widget, nullptr);
        // The contacts come from the chat's worker thread.
        ASSERT_TRUE(app_testing::wait_until([&] { return !panel_widget->busy(); }, 30000));
        panel_widget->open_conversation(panel_widget->contacts->item(0));
        ASSERT_TRUE(app_testing::wait_until([&] { return !panel_widget->busy(); }, 30000));
        app_testing::spin(200);
        EXPECT_TRUE(cw.title_label()->text().startsWith("Anna")) << cw.title_label()->text().toStdString();
        EXPECT_EQ(cw.title_label()->toolTip(), "Anna Kowalska-Wiśniewska");
        EXPECT_TRUE(grab_screen(w.frameGeometry().united(window)).save(shot_dir() + "/" + name + ".png"));
        panel_widget->_show_friend_list();
        EXPECT_EQ(cw.title_label()->text(), halv::get_tr("chat_window_title", "Nimbrel Messenger"));
      }
}

TEST_F(XWindows, AModalDialogIsNeverUnderTheChatWindow) {
  ChatSetUp chat;
  halv::set_language(QStringLiteral("pl"));
  halv::ModernMainWindow w(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
  w.showMaximized();
  ASSERT_TRUE(wait_mapped(w));
  w.chat_btn->click();
  ASSERT_TRUE(wait_mapped(*w.chat_window));
  {
    halv::UpdateDialog dialog(mandatory_offer(), &w);
    dialog.show();
    ASSERT_TRUE(wait_mapped(dialog));
    EXPECT_TRUE(app_testing::wait_until([&] { return !w.chat_window->isVisible(); }, 5000))
        << "the chat window steps aside while a modal dialog is open";
    app_testing::spin(200);
    EXPECT_TRUE(grab_screen(QRect(0, 0, 1920, 1080)).save(shot_dir() + "/chat_and_update_dialog.png"));
    dialog.show_downloading();
    dialog.close();
  }
  EXPECT_TRUE(app_testing::wait_until([&] { return w.chat_window->isVisible(); }, 5000)) << "and comes back after";
}

// Whether `label` shows its whole text: the text and the label's frame fit inside it and the
// label lies inside its parent.
::testing::AssertionResult whole(const QWidget* w, const QString& text) {
  const QFontMetrics fm(w->font());
  const QRect in_parent = w->geometry();
  if (w->parentWidget() && !w->parentWidget()->rect().contains(in_parent))
    return ::testing::AssertionFailure() << text.toStdString() << " reaches out of its parent";
  const QSize hint = w->sizeHint();
  if (hint.width() > w->width() || hint.height() > w->height())
    return ::testing::AssertionFailure() << text.toStdString() << " needs " << hint.width() << "x" << hint.height()
                                         << ", has " << w->width() << "x" << w->height();
  if (fm.horizontalAdvance(text) > w->width()) return ::testing::AssertionFailure() << text.toStdString() << " is wider";
  return ::testing::AssertionSuccess();
}

TEST_F(XWindows, TextsStayWholeInBothLanguagesAtTheMinimumWidthAndAt1920) {
  ChatSetUp chat;
  for (const char* language : {"pl", "en"})
    for (bool maximised : {false, true}) {
      const QString name = QStringLiteral("%1_%2").arg(language, maximised ? "1920" : "830");
      SCOPED_TRACE(name.toStdString());
      halv::set_language(QString::fromLatin1(language));
      halv::ModernMainWindow w(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
      ASSERT_TRUE(show_at_width(w, maximised));
      app_testing::spin(200);
      // The report cards' buttons (the reports tab).
      w.job_panel_page->sub_tabs->setCurrentIndex(3);
      app_testing::spin(200);
      for (QPushButton* b : {w.job_panel_page->job_details_btn, w.job_panel_page->day_details_btn})
        EXPECT_TRUE(whole(b, b->text()));
      EXPECT_TRUE(grab_screen(w.frameGeometry()).save(shot_dir() + "/reports_tab_" + name + ".png"));
      // The settings page: its title picture and its three tabs' icons.
      w.tabs->setCurrentIndex(w.tabs->indexOf(w.settings_panel));
      app_testing::spin(200);
      auto* settings_tabs = w.findChild<QTabWidget*>("SettingsTabs");
      ASSERT_NE(settings_tabs, nullptr);
      for (int i = 0; i < settings_tabs->count(); ++i)
        EXPECT_FALSE(settings_tabs->tabIcon(i).isNull()) << settings_tabs->tabText(i).toStdString();
      EXPECT_TRUE(grab_screen(w.frameGeometry()).save(shot_dir() + "/settings_" + name + ".png"));
      w.tabs->setCurrentIndex(0);
      // The chat badge's largest count.
      w.show_unread_count(150);
      app_testing::spin(100);
      EXPECT_EQ(w.chat_unread_badge->text(), "99+");
      EXPECT_TRUE(whole(w.chat_unread_badge, "99+"));
      EXPECT_TRUE(w.chat_unread_badge->geometry().intersects(w.chat_btn->parentWidget()->geometry()))
          << "over the button";
      const QRect badge = global_rect(w.chat_unread_badge).adjusted(-30, -10, 30, 10);
      EXPECT_TRUE(grab_screen(badge).save(shot_dir() + "/chat_badge_" + name + ".png"));
      w.show_unread_count(7);
      EXPECT_EQ(w.chat_unread_badge->size(), QSize(18, 18));
    }
}

TEST_F(XWindows, TheAdministratorPromptAndTheFoldersDialogShowTheirWholeTexts) {
  for (const char* language : {"pl", "en"}) {
    SCOPED_TRACE(language);
    halv::set_language(QString::fromLatin1(language));
    // The administrator prompt: wide enough for its title beside the title bar's buttons.
    QRect prompt;
    QString prompt_title;
    int polls = 0;
    QTimer::singleShot(0, [&] {
      QTimer* poll = new QTimer;
      QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->windowHandle() || !dialog->windowHandle()->isExposed()) return;
        // Framed and sized by the window manager: on a loaded machine it may come a while after
        // the first exposure (a 1-pixel window until then).
        if (++polls < 400 && (dialog->width() <= 1 || dialog->frameGeometry() == dialog->geometry())) return;
        poll->stop();
        poll->deleteLater();
        app_testing::spin(300);
        prompt = dialog->frameGeometry();
        prompt_title = dialog->windowTitle();
        grab_screen(prompt).save(shot_dir() + QStringLiteral("/admin_prompt_%1.png").arg(language));
        dialog->reject();
      });
      poll->start(50);
    });
    const auto typed = halv::dialog_hooks().password(nullptr, "Tryb Administratora", "Wprowadź hasło administratora:");
    EXPECT_FALSE(typed.has_value());
    ASSERT_FALSE(prompt.isEmpty());
    QFont bold = QApplication::font();
    bold.setBold(true);
    EXPECT_GE(prompt.width(), QFontMetrics(bold).horizontalAdvance(prompt_title) + 150);

    // The folders dialog: its examples whole, in this system's form.
    halv::FoldersDialog folders;
    folders.show();
    ASSERT_TRUE(wait_mapped(folders));
    app_testing::spin(200);
    const QList<QLineEdit*> fields = folders.findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 2);
    for (QLineEdit* field : fields) {
      const QString example = field->placeholderText();
      EXPECT_FALSE(example.contains("C:\\")) << example.toStdString();
      EXPECT_TRUE(example.contains(QDir::homePath() + "/.local/share/")) << example.toStdString();
      // The text's room: the field less its frame and the style's text margins.
      EXPECT_GE(field->width() - 12, field->fontMetrics().horizontalAdvance(example)) << example.toStdString();
    }
    EXPECT_TRUE(grab_screen(folders.frameGeometry()).save(shot_dir() + QStringLiteral("/folders_dialog_%1.png").arg(language)));
  }
}

namespace {

struct ThemeColours {
  const char* theme;
  QColor popup, border;
};

// Pixels of `image` in `rows` that are none of `colours`, as "x,y #rrggbb" (the first few).
std::string strays(const QImage& image, const QList<int>& rows, const QList<QColor>& colours) {
  QStringList found;
  for (int y : rows)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::none_of(colours.begin(), colours.end(), [&](QColor want) { return near(c, want, 30); }) && found.size() < 5)
        found << QStringLiteral("%1,%2 %3").arg(x).arg(y).arg(c.name());
    }
  return found.join(QStringLiteral("; ")).toStdString();
}

}  // namespace

// A choice box's pop-up is drawn in the theme: the rows above its first item and below its last
// are the theme's pop-up colour inside its border (no bands in the system's white), with and
// without a compositor; the box's arrow sits inside its rounded border (no block of the
// system's button drawn over the border's right end). A box styled by the theme alone and one
// with a style of its own (the language and the overlay widgets' choices) are looked at.
TEST_F(XWindows, AChoiceBoxsPopUpIsDrawnInTheTheme) {
  const ThemeColours themes[] = {{"glass_premium", QColor("#121420"), QColor("#1d5a6b")},
                                 {"halv_pro", QColor("#0c0e1a"), QColor("#5a4b1c")},
                                 {"classic_dark", QColor("#1f1f38"), QColor("#3d4a78")}};
  halv::set_language(QStringLiteral("pl"));
  for (bool composited : {false, true})
    for (const ThemeColours& colours : themes) {
      const QString theme = QString::fromLatin1(colours.theme);
      SCOPED_TRACE((theme + (composited ? " with a compositor" : " without a compositor")).toStdString());
      std::unique_ptr<Compositor> compositor;
      if (composited) compositor = std::make_unique<Compositor>();
      halv::ModernMainWindow w(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
      w.load_theme(theme);
      ASSERT_TRUE(show_at_width(w, false));
      const std::pair<QComboBox*, const char*> boxes[] = {
          {w.stats_enhanced->status_combo, "_jobs_filter"},
          {w.settings_panel->account_tab()->language_combo(), "_language"},
          {w.overlay_panel->findChild<halv::OverlayWidgetsTab*>()->widgets_combo, "_overlay_widgets"}};
      for (const auto& [box, what] : boxes) {
        const QString name = theme + what + (composited ? "_composited" : "");
        SCOPED_TRACE(name.toStdString());
        for (QWidget* page = box->parentWidget(); page; page = page->parentWidget())
          if (auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget() ? page->parentWidget()->parentWidget() : nullptr))
            tabs->setCurrentWidget(page);
        ASSERT_TRUE(app_testing::wait_until([&] { return box->isVisible(); }, 5000));
        app_testing::spin(200);
        const QRect at = global_rect(box);
        const QImage closed = grab_screen(at.adjusted(-3, -3, 3, 3));  // with what lies around it
        ASSERT_FALSE(closed.isNull());
        EXPECT_TRUE(closed.save(shot_dir() + "/choice_box_" + name + ".png"));
        // The arrow's end of the box is its background, as further in, up to the rounded border;
        // the border's corners there show what lies beside the box.
        const int top = 3, bottom = closed.height() - 4, right = closed.width() - 4;
        EXPECT_TRUE(near(closed.pixelColor(right - 3, top + 3), closed.pixelColor(right - 28, top + 3), 12))
            << name_of(closed.pixelColor(right - 3, top + 3)) << " beside " << name_of(closed.pixelColor(right - 28, top + 3));
        for (int y : {top, bottom}) {
          EXPECT_TRUE(near(closed.pixelColor(right, y), closed.pixelColor(right + 2, y), 24))
              << y << ": " << name_of(closed.pixelColor(right, y)) << " beside " << name_of(closed.pixelColor(right + 2, y));
        }

        box->showPopup();
        QWidget* popup = box->view()->window();
        ASSERT_NE(popup, &w);
        ASSERT_TRUE(app_testing::wait_until([&] { return popup->windowHandle() && popup->windowHandle()->isExposed(); }, 5000));
        QImage shot;
        // Once it is painted: its border at the middle of its left side.
        app_testing::wait_until(
            [&] {
              shot = grab_screen(global_rect(popup));
              return !shot.isNull() && near(shot.pixelColor(0, shot.height() / 2), colours.border, 30);
            },
            5000);
        EXPECT_TRUE(grab_screen(global_rect(popup).united(at).adjusted(-20, -20, 20, 20))
                        .save(shot_dir() + "/choice_popup_" + name + ".png"));
        ASSERT_FALSE(shot.isNull());
        const int h = shot.height(), wide = shot.width();
        // The items' rows in the pop-up, and the current item's highlight as the list paints it.
        int first_top = h, last_bottom = -1;
        QRect current;
        for (int i = 0; i < box->count(); ++i) {
          QRect item = box->view()->visualRect(box->model()->index(i, 0));
          if (!item.intersects(box->view()->viewport()->rect())) continue;  // scrolled out of sight
          item.moveTopLeft(box->view()->viewport()->mapTo(popup, item.topLeft()));
          first_top = std::min(first_top, item.top());
          last_bottom = std::max(last_bottom, item.bottom());
          const QColor left = shot.pixelColor(item.left() + 2, item.center().y());
          if (i == box->currentIndex())
            current = item;
          else
            EXPECT_TRUE(near(left, colours.popup, 30)) << "item " << i << ": " << name_of(left);
        }
        ASSERT_LT(last_bottom, h);
        // The border all round; inside it, above the first item and below the last, the pop-up's
        // colour, as along the border's inside wherever the current item's highlight is not.
        QList<int> bands, along;
        for (int y = 1; y < first_top; ++y) bands << y;
        for (int y = last_bottom + 1; y < h - 1; ++y) bands << y;
        for (int y : {1, h - 2})
          if (y < current.top() || y > current.bottom()) along << y;
        const QImage inside = shot.copy(1, 0, wide - 2, h);
        EXPECT_EQ(strays(shot, {0, h - 1}, {colours.border}), "");
        EXPECT_EQ(strays(shot.transformed(QTransform().rotate(90)), {0, wide - 1}, {colours.border}), "");
        EXPECT_EQ(strays(inside, bands, {colours.popup}), "") << bands.size() << " rows outside the items";
        EXPECT_EQ(strays(inside, along, {colours.popup}), "");
        box->hidePopup();
        ASSERT_TRUE(app_testing::wait_until([&] { return !popup->isVisible(); }, 5000));
      }
    }
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!QStandardPaths::findExecutable("Xvfb").isEmpty() && !QStandardPaths::findExecutable("openbox").isEmpty()) {
    g_display = overlay_testing::start_xvfb(g_xvfb, "xvfb_display_x_windows", "-screen 0 1920x1080x24 -nolisten tcp");
    if (!g_display.isEmpty()) g_wm = overlay_testing::start_openbox(g_display, 500);
  }
  const int result = RUN_ALL_TESTS();
  overlay_testing::stop_x(g_wm, g_xvfb);
  return result;
}
