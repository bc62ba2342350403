// The settings page and its System tab, the logs window, the folders dialog, the main window's
// themes and the chat window, offscreen; each window saved as a screenshot in the build folder.
#include <gtest/gtest.h>

#include <atomic>

#include <thread>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QCheckBox>
#include <QSignalSpy>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "app/admin_manager.h"
#include "app/logging.h"
#include "app/autostart.h"
#include "app/notifications.h"
#include "app/settings_manager.h"
#include "app/translations.h"
#include "core/profile_detection.h"
#include "storage/wordpress_client.h"
#include "app_test_support.h"
#include "ui/overlay/panels/chat_widget.h"
#include "ui/pages/chat_window.h"
#include "ui/pages/dialog_hooks.h"
#include "ui/pages/folders_dialog.h"
#include "ui/pages/logs_window.h"
#include "ui/pages/main_window_theme.h"
#include "ui/pages/settings_panel.h"
#include "ui/pages/system_tab.h"

// Builds the program's pages offscreen, drives them through their methods or simulated input and
// reads back the texts, colours and stored settings. Message boxes, password prompts, folder
// choosers and file opening go through halv::dialog_hooks(), which PagesTest replaces so that no
// test waits for a user: answers come from typed and chosen_folder, and what was shown or opened
// is collected in boxes and opened. Settings, language, log file, update check, chat provider and
// application style sheet belong to the whole process, so a change to one reaches later tests
// unless it is put back. save() shows a window and stores its picture.
Q_LOGGING_CATEGORY(lc_pages_test, "tests.pages")

namespace {

QString screenshot_dir() { return app_testing::screenshots_dir("login"); }

// A failed ASSERT returns only from this helper: the failure is recorded, but the calling test
// goes on. The window stays shown afterwards, so a test that cares closes it itself.
void save(QWidget* w, const QString& name) {
  w->show();
  app_testing::spin(50);
  ASSERT_TRUE(w->grab().save(screenshot_dir() + "/" + name + ".png"));
}

// One message box as the page asked for it, kept in the order of the requests.
struct Box {
  QMessageBox::Icon icon;
  QString title, text;
};

// Answers the pages' boxes and prompts instead of a user.
class PagesTest : public ::testing::Test {
 protected:
  // The expected texts in this suite are Polish unless a test switches the language. The stored
  // hash makes "right-pass" the administrator password for the prompt test.
  static void SetUpTestSuite() {
    app_testing::ensure_app_in_polish();
    halv::get_settings().set(halv::AdminManager::kMasterPasswordHashKey, halv::make_password_hash("right-pass", 1000));
  }
  // The hooks capture this, and GoogleTest creates a new fixture object for each test, so they are
  // set again every time; a hook left from the previous test would point to a destroyed object.
  void SetUp() override {
    boxes.clear();
    halv::dialog_hooks().message = [this](QWidget*, QMessageBox::Icon icon, const QString& t, const QString& x) {
      boxes.push_back({icon, t, x});
    };
    halv::dialog_hooks().password = [this](QWidget*, const QString&, const QString&) { return typed; };
    halv::dialog_hooks().folder = [this](QWidget*, const QString&, const QString&) { return chosen_folder; };
    halv::dialog_hooks().open_file = [this](const QString& path, QString*) {
      opened.append(path);
      // True tells the page that the file was opened, so it has no failure to report.
      return true;
    };
  }
  std::vector<Box> boxes;
  // The answer to the password prompt: nullopt is a cancelled prompt, an empty string one
  // confirmed with nothing typed.
  std::optional<QString> typed;
  std::optional<QString> chosen_folder;
  QStringList opened;
};

TEST_F(PagesTest, LogsWindowColoursLevelsAndFollowsTheLog) {
  const QString path = QDir::currentPath() + "/app.log";
  {
    // The inner block closes the file, which flushes it, before the window reads it.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (int i = 1; i <= 12000; ++i) f.write(QByteArray("line ") + QByteArray::number(i) + "\n");
  }
  halv::LogsWindow window(path);
  QString text = window.view()->toPlainText();
  EXPECT_TRUE(text.startsWith("⚠️ Pokazano ostatnie 5000 linii logów...\nline 7002\n")) << text.left(80).toStdString();
  EXPECT_TRUE(text.endsWith("line 12000\n"));

  // Live lines: the application's own handler writes the file, the window shows them coloured,
  // markup as typed, and lines logged on another thread arrive through the GUI thread.
  halv::init_logging(path);
  window.show();
  qCInfo(lc_pages_test).noquote() << "info <b>bold</b>";
  qCWarning(lc_pages_test).noquote() << "a warning";
  qCCritical(lc_pages_test).noquote() << "an error";
  // join() ends the thread at once, but its line still has to pass through the GUI thread's event
  // loop; hence the waiting below. It is the last line logged, so the checks on the others follow
  // its arrival.
  std::thread([] { qCInfo(lc_pages_test).noquote() << "from another thread"; }).join();
  ASSERT_TRUE(app_testing::wait_until([&] { return window.view()->toPlainText().contains("from another thread"); }, 5000));
  const QString html = window.view()->toHtml();
  // Had the markup been interpreted, the plain text would read "info bold" with the tags gone.
  EXPECT_TRUE(window.view()->toPlainText().contains("tests.pages - INFO - info <b>bold</b>"));
  EXPECT_TRUE(html.contains("#ffa500")) << html.toStdString();
  EXPECT_TRUE(html.contains("#ff6b6b"));
  EXPECT_TRUE(html.contains("#00d4ff"));
  EXPECT_FALSE(html.contains("<b>bold"));
  save(&window, "logs_window");

  // Closed: nothing arrives; shown again: the old content stays and live lines follow.
  window.close();
  qCInfo(lc_pages_test).noquote() << "while closed";
  // Gives a line that was wrongly passed on the time to arrive; checking at once would prove
  // nothing.
  app_testing::spin(50);
  EXPECT_FALSE(window.view()->toPlainText().contains("while closed"));
  window.show();
  qCInfo(lc_pages_test).noquote() << "after reopening";
  ASSERT_TRUE(app_testing::wait_until([&] { return window.view()->toPlainText().contains("after reopening"); }, 5000));
  EXPECT_TRUE(window.view()->toPlainText().contains("from another thread"));
  // "Refresh" follows the file: what was written while closed is there now.
  window.refresh_from_file();
  EXPECT_TRUE(window.view()->toPlainText().contains("while closed"));

  window.clear_logs();
  EXPECT_EQ(window.view()->toPlainText(), "Logi wyczyszczone. Nowe logi będą wyświetlane tutaj...");
  // Logging is pointed away from the file before the file is removed, so that no later line goes
  // there.
  halv::init_logging(QString());
  QFile::remove(path);
  window.refresh_from_file();
  EXPECT_TRUE(window.view()->toPlainText().contains("⚠️ Plik logów nie istnieje: " + path));
  // The warning about the missing file is added below what the view already showed; the notice
  // left by clear_logs() stays at the top.
  EXPECT_TRUE(window.view()->toPlainText().startsWith("Logi wyczyszczone."));
  window.open_log_file();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
  // With the file gone the user gets one warning box, and the hook that opens files is not called.
  EXPECT_TRUE(opened.isEmpty());
  window.close();
}

// Opened without a path, the window reads the file the program logs into: in its data folder,
// which follows $LOCALAPPDATA, else $XDG_DATA_HOME, else ~/.local/share.
// The lines the file holds are coloured by their level as the live ones are: an earlier warning
// is orange, an error red, the rest of a message of several lines takes its first line's colour.
TEST_F(PagesTest, LogsWindowColoursTheFilesLinesByTheirLevel) {
  const QString path = QDir::currentPath() + "/levels.log";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // These lines are not logged live, so their colour must come from the level field in the text.
    // The second line of the warning has no level and takes over the one before it. The last
    // message contains " - " itself, which must not be mistaken for a field separator; DEBUG has
    // the same colour as INFO.
    f.write("2026-03-04 10:00:00,000 - app.launcher - INFO - started\n"
            "2026-03-04 10:00:01,000 - core.sdk_reader - WARNING - SDK shared memory not found\n"
            "  the rest of the warning\n"
            "2026-03-04 10:00:02,000 - storage - ERROR - cannot write\n"
            "2026-03-04 10:00:03,000 - app - DEBUG - detail - with a dash\n");
  }
  halv::LogsWindow window(path);
  EXPECT_EQ(window.view()->toPlainText(),
            "2026-03-04 10:00:00,000 - app.launcher - INFO - started\n"
            "2026-03-04 10:00:01,000 - core.sdk_reader - WARNING - SDK shared memory not found\n"
            "  the rest of the warning\n"
            "2026-03-04 10:00:02,000 - storage - ERROR - cannot write\n"
            "2026-03-04 10:00:03,000 - app - DEBUG - detail - with a dash\n");
  QStringList colours;
  // One text block is one line. length() counts the block's separator too, so an empty block has
  // length 1; skipping it leaves out the one after the final newline, which has no fragment to ask
  // for a colour.
  for (QTextBlock b = window.view()->document()->begin(); b.isValid(); b = b.next())
    if (b.length() > 1) colours << b.begin().fragment().charFormat().foreground().color().name();
  EXPECT_EQ(colours, (QStringList{"#00d4ff", "#ffa500", "#ffa500", "#ff6b6b", "#00d4ff"}));
  save(&window, "logs_window_levels");
}

TEST_F(PagesTest, LogsWindowOpensTheLogTheProgramWrites) {
  // Both variables are saved because the test changes them for the whole process.
  const QByteArray saved_local = qgetenv("LOCALAPPDATA"), saved_xdg = qgetenv("XDG_DATA_HOME");
  const QString xdg = QDir::currentPath() + "/xdg-data";
  // $LOCALAPPDATA takes precedence, so it has to be absent for $XDG_DATA_HOME to decide the path.
  qunsetenv("LOCALAPPDATA");
  qputenv("XDG_DATA_HOME", xdg.toUtf8());
  const QString expected = xdg + "/Nimbrel/HalvestaPro/halvesta_pro.log";
  EXPECT_EQ(halv::program_log_path(), expected);
  // The test does not create the data folder, so finding the line in the file later also shows
  // that the folder was made on the way.
  halv::init_logging(halv::program_log_path());
  qCInfo(lc_pages_test).noquote() << "written by the program";
  halv::init_logging(QString());
  {
    halv::LogsWindow window;
    // Built without a path, the window must arrive at the same file as program_log_path().
    EXPECT_EQ(window.log_file(), expected);
    const QString text = window.view()->toPlainText();
    EXPECT_TRUE(text.contains("tests.pages - INFO - written by the program")) << text.toStdString();
    EXPECT_FALSE(text.contains(QString::fromUtf8("Plik logów nie istnieje"))) << text.toStdString();
  }
  QFile::remove(expected);
  // A null value means the variable was not set at all; putting back an empty one would leave it
  // defined, which is a different state.
  if (saved_local.isNull())
    qunsetenv("LOCALAPPDATA");
  else
    qputenv("LOCALAPPDATA", saved_local);
  if (saved_xdg.isNull())
    qunsetenv("XDG_DATA_HOME");
  else
    qputenv("XDG_DATA_HOME", saved_xdg);
}

TEST_F(PagesTest, LogFileOfExactlyTheLimitLoadsWhole) {
  const QString path = QDir::currentPath() + "/exact.log";
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The last line gets no newline, since that would begin a further, empty piece and exceed the
  // limit of 5000. Exactly at the limit nothing is cut: the text starts with l1 and carries no
  // notice.
  for (int i = 1; i <= 5000; ++i) f.write(QByteArray("l") + QByteArray::number(i) + (i < 5000 ? "\n" : ""));
  // Follows "l5000" directly, so with the bad byte dropped the last line reads "l5000 tail".
  f.write("\xff tail");  // a byte that is not UTF-8 is dropped
  // Closed before the window reads it, so that buffered lines are in the file.
  f.close();
  halv::LogsWindow window(path);
  const QString text = window.view()->toPlainText();
  EXPECT_TRUE(text.startsWith("l1\n"));
  EXPECT_TRUE(text.endsWith("l5000 tail"));
  window.open_log_file();
  // An existing file is handed to the hook under the very path the window was given.
  EXPECT_EQ(opened, QStringList{path});
}

// A log that holds huge lines (a 25 MB paste logged whole by an older build): the window reads
// only the file's end and shows every line cut, its length beside it; live lines alike.
TEST_F(PagesTest, LogsWindowShowsLongLinesCutWhateverTheLogHolds) {
  const QString path = QDir::currentPath() + "/huge.log";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("first line\n");
    // This line alone pushes "first line" far from the end of the file, beyond the part that is
    // read.
    f.write(QByteArray(25'000'000, 'x') + "\n");
    for (int i = 0; i < 50; ++i) f.write(QByteArray("long ") + QByteArray(100'000, 'y') + "\n");
    f.write(QByteArray("Łódź ") + QByteArray(2000, 'z') + "\n");
    f.write("last line\n");
  }
  halv::LogsWindow window(path);
  const QString text = window.view()->toPlainText();
  // The file holds only 54 lines, far below 5000. The notice appears all the same, because the
  // beginning of the file was left out for its size.
  EXPECT_TRUE(text.startsWith("⚠️ Pokazano ostatnie 5000 linii logów...\n")) << text.left(80).toStdString();
  EXPECT_FALSE(text.contains("first line"));
  EXPECT_TRUE(text.endsWith("last line\n"));
  // The number is the full length of the line before the cut: 5 characters of "long " and 100000
  // of y.
  EXPECT_TRUE(text.contains("y … (100005)\n"));
  EXPECT_TRUE(text.contains("Łódź zzz"));
  // The length counts characters, not bytes: "Łódź " has 5 characters but 8 bytes in UTF-8, so a
  // count of bytes would give 2008 here.
  EXPECT_TRUE(text.contains("z … (2005)\n"));
  // The bound covers the kept part of the line together with the ellipsis and the length in
  // brackets.
  for (const QString& line : text.split('\n')) EXPECT_LE(line.size(), 520) << line.left(40).toStdString();

  halv::init_logging(path);
  window.show();
  // Over a million characters in one live line. It takes the other way into the view, past the
  // reading of the file, and has to be cut there as well.
  qCInfo(lc_pages_test).noquote() << "live " + QString(1 << 20, 'w');
  ASSERT_TRUE(app_testing::wait_until([&] { return window.view()->toPlainText().contains("w … ("); }, 5000));
  for (const QString& line : window.view()->toPlainText().split('\n')) EXPECT_LE(line.size(), 520);
  save(&window, "logs_window_long_lines");
  // Logging leaves the file before it is deleted below.
  halv::init_logging(QString());
  window.close();
  QFile::remove(path);
}

// Follows the folder settings through four stages: detection, cancel, save and clearing. A new
// dialog is built after each save or cancel that has to be seen from outside, because a dialog
// reads the stored folders when it is constructed.
TEST_F(PagesTest, FoldersDialogAgainstADocumentsTree) {
  // Only Euro Truck Simulator 2 is installed in this home.
  const QString ets2 = qEnvironmentVariable("XDG_DATA_HOME") + "/Euro Truck Simulator 2";
  ASSERT_TRUE(QDir().mkpath(ets2 + "/profiles"));
  // Removes folders stored earlier, so that both fields start empty and show their placeholder.
  halv::get_settings().remove("folders");
  {
    halv::FoldersDialog dialog;
    EXPECT_TRUE(dialog.ets2_field()->text().isEmpty());
    EXPECT_FALSE(dialog.ets2_field()->placeholderText().isEmpty());
    dialog.auto_detect("ETS2");
    EXPECT_EQ(dialog.ets2_field()->text(), ets2);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Znaleziono");
    // Text already in the field, to show that a detection without result leaves it alone.
    dialog.ats_field()->setText("/kept");
    dialog.auto_detect("ATS");
    EXPECT_EQ(dialog.ats_field()->text(), "/kept");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title, "Nie znaleziono");
    EXPECT_TRUE(boxes[1].text.contains("Nie udało się automatycznie wykryć folderu ATS."));
    // It lists the places looked at here for this game, and no Windows or other game's place.
    const QStringList searched = halv::SteamDetector::documents_candidates("ATS");
    // With an empty list the loop below would check nothing and still pass.
    ASSERT_FALSE(searched.isEmpty());
    for (const QString& place : searched) EXPECT_TRUE(boxes[1].text.contains("\n- " + place)) << place.toStdString();
    for (const char* foreign : {"Steam Registry", "OneDrive", "Documents\\", "Euro Truck Simulator 2"})
      EXPECT_FALSE(boxes[1].text.contains(foreign)) << boxes[1].text.toStdString();
    save(&dialog, "folders_dialog");
    // Cancel keeps nothing.
    dialog.cancel_button()->click();
    EXPECT_FALSE(halv::get_settings().has("folders.ets2_path"));
  }
  {
    halv::FoldersDialog dialog;
    // The blanks around the path are removed on saving; the next dialog shows the bare path.
    dialog.ets2_field()->setText("  " + ets2 + "  ");
    chosen_folder = "/games/ats";
    // The folder hook answers with chosen_folder, and the dialog puts that into the field it was
    // given.
    dialog.browse_folder(dialog.ats_field(), "ATS");
    dialog.save_button()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(boxes.back().title, "Zapisano");
  }
  halv::FoldersDialog again;
  EXPECT_EQ(again.ets2_field()->text(), ets2);
  EXPECT_EQ(again.ats_field()->text(), "/games/ats");
  again.ets2_field()->clear();
  again.ats_field()->clear();
  again.save_settings();
  // A cleared field is stored as an empty string and its key is kept, so has() stays true after
  // the folder is emptied.
  EXPECT_EQ(halv::get_settings().get("folders.ets2_path").toString(), "");
  EXPECT_TRUE(halv::get_settings().has("folders.ats_path"));
}

// The cases share one tab and run in order. The first three must leave the mode off, since
// toggling while it is on would switch it off; the right password therefore comes last.
TEST_F(PagesTest, AdministratorPromptChecksTheStoredHash) {
  halv::SystemTab tab;
  QSignalSpy changed(&tab, &halv::SystemTab::admin_mode_changed);
  struct Case {
    const char* name;
    std::optional<QString> typed;
    bool on_after;
    // A cancelled or empty prompt ends silently; a wrong password and a successful switch each
    // show one box.
    int boxes;
  };
  const std::vector<Case> cases = {
      {"cancelled", std::nullopt, false, 0},
      {"empty", QString(), false, 0},
      {"wrong", QString("wrong-pass"), false, 1},
      {"right", QString("right-pass"), true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    typed = c.typed;
    tab.toggle_admin_mode();
    EXPECT_EQ(halv::get_admin_manager().is_admin_mode(), c.on_after);
    EXPECT_EQ(int(boxes.size()), c.boxes);
  }
  // boxes was cleared at the start of each case, so it now holds only the box of the last one.
  EXPECT_EQ(boxes[0].text, "Tryb administratora został włączony.");
  EXPECT_EQ(tab.admin_status()->text(), "Status: Włączony");
  EXPECT_EQ(tab.admin_button()->text(), "Wyłącz tryb administratora");
  // One signal after four attempts: the three that changed nothing did not emit.
  ASSERT_EQ(changed.count(), 1);
  boxes.clear();
  tab.toggle_admin_mode();
  EXPECT_FALSE(halv::get_admin_manager().is_admin_mode());
  EXPECT_EQ(changed.count(), 2);
  // The argument is the new mode, so it is false after switching off.
  EXPECT_FALSE(changed.last().at(0).toBool());
  EXPECT_EQ(boxes[0].text, "Tryb administratora został wyłączony.");
  EXPECT_EQ(tab.admin_status()->text(), "Status: Wyłączony");
}

TEST_F(PagesTest, UpdateCheckStatesSurviveALanguageChange) {
  halv::SystemTab tab;
  // The status line stays hidden until there is a result to show.
  EXPECT_TRUE(tab.update_status()->isHidden());
  // The check is set on the class, not on this tab, and stays until it is replaced. A version in
  // the result means that an update is available.
  halv::SystemTab::set_update_check([] { return halv::SystemTab::UpdateCheckResult{QString("2.0.1"), halv::UpdateCheckFailure::none, 0, {}}; });
  tab.check_for_updates();
  EXPECT_EQ(tab.update_status()->text(), "✅ Dostępna nowa wersja: 2.0.1");
  // The language is still the same here; the point is that the tab rebuilds the text from the
  // remembered result and does not fall back to its initial state.
  tab.retranslate();
  EXPECT_EQ(tab.update_status()->text(), "✅ Dostępna nowa wersja: 2.0.1");
  halv::SystemTab::set_update_check([] { return halv::SystemTab::UpdateCheckResult{}; });  // the backend: none
  tab.check_for_updates();
  EXPECT_EQ(tab.update_status()->text(), "✅ Masz najnowszą wersję!");
  EXPECT_TRUE(tab.check_button()->isEnabled());
  // Called twice, because the second call must start from the remembered result too and not from
  // the text the first one wrote.
  tab.retranslate();
  tab.retranslate();
  EXPECT_EQ(tab.update_status()->text(), "✅ Masz najnowszą wersję!");
  EXPECT_TRUE(tab.update_status()->styleSheet().contains("#00d4ff"));
}

// The application's own checker with no network to reach (nothing listens on the backend's
// port in this test's namespace): the tab says the check failed and why, in either language.
TEST_F(PagesTest, AnUpdateCheckWithoutANetworkSaysItFailedAndWhy) {
  ASSERT_TRUE(halv::get_settings().set(halv::WordPressClient::kHostSetting, "https://127.0.0.1:9"));
  // Null brings back the application's own checker in place of the one an earlier test left.
  halv::SystemTab::set_update_check(nullptr);
  halv::SystemTab tab;
  app_testing::LogCapture log;
  tab.check_for_updates();
  ASSERT_TRUE(log.contains("[UPDATE] Cannot check for updates - no internet connection")) << log.dump();
  EXPECT_EQ(tab.update_status()->text(), "❌ Nie udało się sprawdzić aktualizacji: brak połączenia z internetem");
  EXPECT_TRUE(tab.update_status()->styleSheet().contains("#ff6464"));
  // A check that could not be made must not be logged as one that found no update.
  EXPECT_FALSE(log.contains("[SYSTEM-TAB] No updates available"));
  halv::set_language("en");
  // Both the sentence and the reason change language, so the tab keeps the kind of failure and not
  // the finished Polish text.
  tab.retranslate();
  EXPECT_EQ(tab.update_status()->text(), "❌ Could not check for updates: no internet connection");
  tab.resize(700, 900);
  tab.show();
  app_testing::spin(50);
  save(&tab, "system_tab_update_check_failed");
  // The texts expected below are Polish again.
  halv::set_language("pl");

  // The other reasons a check tells nothing, each named.
  struct Case {
    // The fields are the version, the kind of failure, the HTTP status and a detail text. The
    // status is shown for http_status and the detail for error.
    halv::SystemTab::UpdateCheckResult result;
    const char* text;
  };
  const Case cases[] = {
      {{std::nullopt, halv::UpdateCheckFailure::timed_out, 0, {}}, "serwer nie odpowiedział na czas"},
      {{std::nullopt, halv::UpdateCheckFailure::http_status, 503, {}}, "serwer odpowiedział kodem HTTP 503"},
      {{std::nullopt, halv::UpdateCheckFailure::unreadable_reply, 0, {}}, "nie można odczytać odpowiedzi serwera"},
      {{std::nullopt, halv::UpdateCheckFailure::error, 0, "TLS handshake\nfailed"}, "TLS handshake\\nfailed"},
  };
  for (const Case& c : cases) {
    // The lambda refers to this round's case, so it is used at once and replaced in the next
    // round; after the loop it is taken out altogether.
    halv::SystemTab::set_update_check([&] { return c.result; });
    tab.check_for_updates();
    EXPECT_EQ(tab.update_status()->text(), QString("❌ Nie udało się sprawdzić aktualizacji: ") + c.text);
  }
  halv::SystemTab::set_update_check(nullptr);
}

// On Linux the switch and its toasts name the system's start, in either language; the entry
// it writes is the desktop session's autostart entry.
TEST_F(PagesTest, TheAutostartSwitchNamesTheSystemsStart) {
  QWidget window;
  // The toasts need a window to appear on, so it is set before the first click produces one.
  halv::get_notifications().set_parent(&window);
  halv::SystemTab tab;
  // Fatal, because each click only toggles: starting from a ticked box would reverse all the
  // expectations that follow.
  ASSERT_FALSE(tab.autostart_box()->isChecked());
  EXPECT_EQ(tab.autostart_box()->text(), "Uruchamiaj przy starcie systemu");
  tab.autostart_box()->click();
  // Asks the system's state and not the box, so it shows that the click really wrote the entry.
  ASSERT_TRUE(halv::is_autostart_enabled());
  // Fatal, because the toast is dereferenced on the next line.
  ASSERT_NE(halv::get_notifications().toast(), nullptr);
  EXPECT_EQ(halv::get_notifications().toast()->text(), "Uruchamianie przy starcie systemu włączone");
  tab.autostart_box()->click();
  EXPECT_FALSE(halv::is_autostart_enabled());
  EXPECT_EQ(halv::get_notifications().toast()->text(), "Uruchamianie przy starcie systemu wyłączone");

  halv::set_language("en");
  tab.retranslate();
  EXPECT_EQ(tab.autostart_box()->text(), "Start with the system");
  tab.autostart_box()->click();
  EXPECT_EQ(halv::get_notifications().toast()->text(), "Starting with the system turned on");
  // The last click switches off again, so the test leaves no autostart entry behind.
  tab.autostart_box()->click();
  EXPECT_EQ(halv::get_notifications().toast()->text(), "Starting with the system turned off");
  halv::set_language("pl");
}

// Starts with a page that has been told nothing, then hands it a login and a game connection, then
// makes choices in its lists. The status texts have to follow the first two, and the theme choice
// has to come out as one signal.
TEST_F(PagesTest, SettingsPageShowsStateAndReportsChoices) {
  // Stored before the page is built, because the page takes its current theme from the settings
  // while it is constructed.
  QSettings("Nimbrel", "HalvestaPro").setValue("window/theme", "classic_dark");
  halv::SettingsPanel page;
  QSignalSpy themes(&page, &halv::SettingsPanel::theme_changed);
  auto* appearance = page.appearance_tab();
  EXPECT_EQ(appearance->theme_combo()->currentData().toString(), "classic_dark");
  EXPECT_EQ(themes.count(), 0);
  EXPECT_EQ(appearance->wordpress_status()->text(), "Serwer WordPress: ❌ Rozłączony");
  EXPECT_TRUE(appearance->wordpress_status()->styleSheet().contains("color: #ff4444"));
  EXPECT_EQ(page.account_tab()->user_label()->text(), "👤 Użytkownik: nieznany");

  // The name contains markup on purpose: it has to appear as typed, which is why the label's
  // format is checked below.
  page.set_logged_in(true, "<i>driver1</i>", 17);
  page.set_game_connected(true);
  EXPECT_EQ(appearance->wordpress_status()->text(), "Serwer WordPress: ✅ Połączono (<i>driver1</i>)");
  EXPECT_EQ(appearance->wordpress_status()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(appearance->wordpress_status()->styleSheet().contains("color: #00FF41"));
  EXPECT_EQ(page.account_tab()->id_label()->text(), "🆔 ID: 17");
  // The index is looked up by the theme's id, so the test does not depend on the order of the
  // list.
  appearance->theme_combo()->setCurrentIndex(appearance->theme_combo()->findData("halv_pro"));
  ASSERT_EQ(themes.count(), 1);
  EXPECT_EQ(themes.at(0).at(0).toString(), "halv_pro");

  // Languages: English and Polish only; a pick is stored and keeps the game state.
  auto* languages = page.account_tab()->language_combo();
  ASSERT_EQ(languages->count(), 2);
  EXPECT_EQ(languages->itemData(0).toString(), "en");
  languages->setCurrentIndex(1);
  EXPECT_EQ(QSettings("Nimbrel", "HalvestaPro").value("ui/language").toString(), "pl");
  // The page relabels itself on a change of language. The game was reported connected before that,
  // and the new text must still say so.
  EXPECT_EQ(appearance->game_status()->text(), halv::get_tr("ui.appearance.game_status_connected", "Gra: ✅ Połączona"));
  EXPECT_TRUE(appearance->game_status()->styleSheet().contains("color: #00FF41"));
  languages->setCurrentIndex(0);
  halv::MainWindowTheme theme(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
  // Loads the application's sheet so that the pictures show the page as it looks inside the main
  // window.
  ASSERT_TRUE(theme.load_theme("halv_pro"));
  // Without this attribute a QWidget subclass does not paint the background its style sheet gives
  // it. The object name limits the rule to the page and keeps it off the child widgets.
  page.setAttribute(Qt::WA_StyledBackground);
  page.setObjectName("SettingsPage");
  page.setStyleSheet("#SettingsPage { background: #0c0e1a; }");
  page.resize(900, 700);
  save(&page, "settings_page_account");
  page.tabs()->setCurrentIndex(1);
  save(&page, "settings_page_appearance");
  page.tabs()->setCurrentIndex(2);
  save(&page, "settings_page_system");
  // The sheet is set on the whole application and would otherwise style the windows of later
  // tests.
  qApp->setStyleSheet(QString());
}

// A stand-in for the overlay's chat panel: contacts and a poll timer.
halv::HostedChatPanel chat_panel_stand_in() {
  auto* panel = new QWidget;
  auto* layout = new QVBoxLayout(panel);
  auto* contacts = new QListWidget(panel);
  contacts->setStyleSheet("QListWidget { color: #E0E0E0; font-size: 13px; }");
  for (const char* name : {"👤 Driver D  (2)", "👤 <b>Anna</b>", "👤 Marek"}) contacts->addItem(QString::fromUtf8(name));
  layout->addWidget(contacts);
  auto* timer = new QTimer(panel);
  // The timer is neither started nor given its interval here. The 4000 is passed along, and the
  // chat window has to apply it and start the timer when it is shown.
  return {panel, timer, 4000};
}

// Contacts and one conversation, some of the text with markup in it. Called on the chat's
// worker thread.
class FakeChat : public halv::overlay::widgets::ChatServiceApi {
 public:
  QVariantList get_contacts() override {
    // Only the first contact has an unread count; the others leave the key out, so the panel has
    // to cope without it.
    return {QVariantMap{{"id", 7}, {"name", "Driver D"}, {"unread", 2}}, QVariantMap{{"id", 8}, {"name", "<b>Anna</b>"}},
            QVariantMap{{"id", 9}, {"name", "Marek"}}};
  }
  QVariantList get_chat_history(const QVariant&) override {
    // The contact asked for is ignored: one message comes from sender 7, the first contact, and
    // one from another sender, 42.
    return {QVariantMap{{"message", "Cześć, jedziesz do Berlina?"}, {"sender_id", 7}},
            QVariantMap{{"message", "<i>Tak</i>, z jabłkami."}, {"sender_id", 42}}};
  }
  bool send_message(const QVariant&, const QString& text) override {
    sent.fetch_add(1);
    last = text;
    return true;
  }
  // Atomic, because the worker thread counts while the test reads on the GUI thread.
  std::atomic<int> sent{0};
  QString last;  // read once the panel is idle
};

// Waits for the worker's requests and then runs the event loop once more, so that what was queued
// for the GUI thread is delivered before the panel is read.
void settle(halv::overlay::widgets::ChatWidget& panel) {
  ASSERT_TRUE(app_testing::wait_until([&] { return !panel.busy(); }, 30000));
  QCoreApplication::processEvents();
}

TEST_F(PagesTest, ChatWindowHostsTheChatPanel) {
  FakeChat chat;
  // Set before the window is built, since building it creates the panel that asks the provider for
  // its service.
  halv::overlay::widgets::set_chat_service_provider([&chat] { return &chat; });
  halv::ChatWindow window;
  auto* panel = qobject_cast<halv::overlay::widgets::ChatWidget*>(window.chat_widget().widget);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->widget_id, "chat_window_widget");
  settle(*panel);
  save(&window, "chat_window_contacts");
  // The contacts exist only after settle(); item 0 is "Driver D" with id 7.
  panel->open_conversation(panel->contacts->item(0));
  settle(*panel);
  save(&window, "chat_window_conversation");
  window.close();
  EXPECT_FALSE(panel->polling_timer.isActive());
  // The fake lives on this test's stack. Requests still running on the worker thread must end, and
  // the provider must be taken out, before the fake is destroyed.
  halv::overlay::widgets::ChatWidget::wait_for_requests();
  halv::overlay::widgets::set_chat_service_provider(nullptr);
}

// Return in the message field sends, every time, and the window stays open: only the close
// button and Escape close it.
TEST_F(PagesTest, ReturnInTheChatWindowSendsAndTheWindowStays) {
  FakeChat chat;
  halv::overlay::widgets::set_chat_service_provider([&chat] { return &chat; });
  halv::ChatWindow window;
  auto* panel = qobject_cast<halv::overlay::widgets::ChatWidget*>(window.chat_widget().widget);
  ASSERT_NE(panel, nullptr);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  settle(*panel);
  panel->open_conversation(panel->contacts->item(0));
  settle(*panel);
  window.activateWindow();
  panel->input->setFocus();
  // Three rounds, because a first Return that works does not prove the next one does. The second
  // round uses the keypad's Enter, which has its own key code.
  for (int i = 1; i <= 3; ++i) {
    QTest::keyClicks(panel->input, QStringLiteral("Jade %1").arg(i));
    QTest::keyClick(panel->input, i == 2 ? Qt::Key_Enter : Qt::Key_Return);
    settle(*panel);
    // Equal to i and not merely at least i: a key press that sent the text twice would show here.
    EXPECT_EQ(chat.sent.load(), i);
    EXPECT_EQ(chat.last, QStringLiteral("Jade %1").arg(i));
    EXPECT_TRUE(window.isVisible()) << "Return closed the chat window";
    EXPECT_EQ(panel->input->text(), "");
  }
  // Sent to the field, where the focus is, and not to the window: Escape has to close the window
  // from there too.
  QTest::keyClick(panel->input, Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());
  halv::overlay::widgets::ChatWidget::wait_for_requests();
  halv::overlay::widgets::set_chat_service_provider(nullptr);
}

TEST_F(PagesTest, ChatWindowMovesResizesAndPollsOnlyWhileShown) {
  // Has to come before the window, which creates its panel in the constructor.
  halv::ChatWindow::set_panel_factory(chat_panel_stand_in);
  halv::ChatWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_TRUE(window.chat_widget().polling_timer->isActive());
  EXPECT_EQ(window.chat_widget().polling_timer->interval(), 4000);
  // The points below depend on this size: x = 375 is 5 pixels from the right edge and y = 545 is 5
  // pixels from the bottom one.
  EXPECT_EQ(window.size(), QSize(380, 550));

  struct ModeCase {
    QPoint point;
    const char* mode;
  };
  // The edges have a band that takes hold of the window. (370, 540), 10 pixels from both edges,
  // still counts as the corner, while (20, 20) lies outside the band and gives an empty mode, like
  // the middle of the window.
  for (const ModeCase& c : std::vector<ModeCase>{{{5, 5}, "top-left"},      {{375, 5}, "top-right"},
                                                 {{5, 545}, "bottom-left"}, {{370, 540}, "bottom-right"},
                                                 {{5, 200}, "left"},        {{375, 200}, "right"},
                                                 {{190, 5}, "top"},         {{190, 545}, "bottom"},
                                                 {{190, 200}, ""},          {{20, 20}, ""}})
    EXPECT_EQ(window._get_resize_mode(c.point), c.mode) << c.point.x() << "," << c.point.y();

  // Dragging the left edge far to the right stops at the minimum width; the right edge stays.
  const QRect before = window.geometry();
  QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(5, 200));
  // Built by hand so that the event carries the left button as held down, which is what makes a
  // move a drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(305, 200), window.mapToGlobal(QPointF(305, 200)), Qt::LeftButton,
                   Qt::LeftButton, {});
  QApplication::sendEvent(&window, &move);
  QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(305, 200));
  EXPECT_EQ(window.geometry().right(), before.right());
  EXPECT_GE(window.width(), 320);
  // The whole step is refused and not shortened: 380 - 300 would leave a width of 80, below the
  // minimum of 320, so the left edge does not move at all.
  EXPECT_EQ(window.geometry().left(), before.left());  // 300 px would have broken the minimum

  window.close();
  EXPECT_FALSE(window.chat_widget().polling_timer->isActive());
  window.show();
  // Closing only pauses the polling; the same window and timer go on when it is shown again.
  EXPECT_TRUE(window.chat_widget().polling_timer->isActive());
  halv::ChatWindow::set_panel_factory(nullptr);
}

// A window painted the way the main window paints itself.
class ThemedWindow : public QWidget {
 public:
  // The theme is borrowed, not owned, so it has to outlive the window.
  explicit ThemedWindow(halv::MainWindowTheme* theme) : theme_(theme) {
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel("Nimbrel Halvesta Pro", this);
    // Names the label so that rules of the theme's sheet can address it.
    title->setObjectName("DashboardTitle");
    tabs = new QTabWidget(this);
    for (const char* t : {"Dashboard", "Statystyki", "Historia", "Overlay", "Ustawienia"}) {
      auto* page = new QWidget;
      auto* l = new QVBoxLayout(page);
      auto* g = new QGroupBox("Status Połączenia", page);
      auto* gl = new QVBoxLayout(g);
      gl->addWidget(new QLabel("WordPress: ✅ Połączono (driver)"));
      gl->addWidget(new QPushButton("Pokaż logi aplikacji"));
      auto* edit = new QLineEdit;
      edit->setText("C:/Games/ETS2");
      gl->addWidget(edit);
      l->addWidget(g);
      l->addStretch();
      tabs->addTab(page, t);
    }
    layout->addWidget(title);
    layout->addWidget(tabs);
  }
  QTabWidget* tabs;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Paints the background only; the child widgets draw themselves on top of it afterwards.
    theme_->paint(p, size());
  }

 private:
  halv::MainWindowTheme* theme_;
};

// Loads the themes one after another into the same window, as a user switching between them would.
// For each one it checks the stored choice, the application's sheet and the painted background.
TEST_F(PagesTest, EachThemeStylesAndPaintsTheWindow) {
  // Declared before the window, so it is destroyed after it; the window paints through this
  // object.
  halv::MainWindowTheme theme(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
  ThemedWindow window(&theme);
  window.resize(800, 500);
  struct Case {
    const char* id;
    bool picture;
    // Compared only for themes with a picture; the 0 of the plain theme is not checked.
    int veil;
    QRgb corner;  // the painted colour where the window shows through (plain themes)
  };
  for (const Case& c : std::vector<Case>{{"halv_pro", true, 120, 0}, {"classic_dark", false, 0, qRgb(0x1a, 0x1a, 0x2e)},
                                         {"glass_premium", true, 230, 0}}) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(theme.load_theme(c.id));
    EXPECT_EQ(QSettings("Nimbrel", "HalvestaPro").value("window/theme").toString(), c.id);
    EXPECT_TRUE(qApp->styleSheet().contains("ZorvikMainWindow"));
    theme.apply_tab_icons(window.tabs, 1);
    if (c.picture) {
      EXPECT_EQ(theme.veil_alpha(), c.veil);
    }
    // The theme paints straight into an image with no widgets over it, so the pixel read below is
    // the background itself and not part of a control.
    QImage painted(window.size(), QImage::Format_RGB32);
    QPainter p(&painted);
    theme.paint(p, window.size());
    // Painting has to be finished before the image is read.
    p.end();
    if (!c.picture) {
      // Pixels of an RGB32 image are read back as fully opaque, as are colours made by qRgb(), so
      // the two can be compared directly.
      EXPECT_EQ(painted.pixel(3, 3), c.corner);
    }
    save(&window, QString("theme_") + c.id);
  }
  EXPECT_EQ(theme.window_title("📊 Nimbrel Halvesta Pro"), "📊 Nimbrel Halvesta Pro");  // glass keeps it
  ASSERT_TRUE(theme.load_theme("halv_pro"));
  // The same title under two themes: the one loaded last in the loop keeps the leading symbol, and
  // this one drops it together with the space after it.
  EXPECT_EQ(theme.window_title("📊 Nimbrel Halvesta Pro"), "Nimbrel Halvesta Pro");
  // A theme whose sheet is missing is not stored; the application keeps its sheet.
  const QString sheet = qApp->styleSheet();
  EXPECT_FALSE(theme.load_theme("no_such_theme"));
  EXPECT_EQ(qApp->styleSheet(), sheet);
  EXPECT_EQ(QSettings("Nimbrel", "HalvestaPro").value("window/theme").toString(), "halv_pro");
  QImage painted(QSize(40, 40), QImage::Format_RGB32);
  QPainter p(&painted);
  theme.paint(p, painted.size());
  p.end();
  EXPECT_EQ(painted.pixel(0, 0), qRgb(0x0A, 0x0A, 0x0F));  // the gradient of an unknown theme
  // Leaves the application without a sheet for whatever runs next.
  qApp->setStyleSheet(QString());
}

}  // namespace
