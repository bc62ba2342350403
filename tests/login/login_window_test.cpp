// The login path against the local HTTPS backend, with no credential store on the machine:
// cancel, login from the window, refusals and unreachable backends, the window's checks, and a
// password kept in the settings by an earlier version.
#include <optional>
#include <vector>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app_test_support.h"
#include "login_fixture.h"
#include "storage/wordpress_client.h"
#include "ui/login/remembered_login.h"
#include "ui/login/run_with_login.h"
#include "ui/splash_screen.h"

using namespace login_testing;
using app_testing::LogCapture;

namespace {

// Runs halv::run_with_login and the login window against the local backend that LoginTest starts
// once for the suite. Where a launch is expected to open the window, the test arms
// when_window_shown first and then calls run_with_login, which does not return while the window is
// open; the timer's callback plays the user meanwhile. A Launch takes the application's place and
// records whether it was started and with which client. Other tests build the window directly and
// press its button without a modal loop. The base SetUp clears the login settings and the
// backend's scripts and requests before each test, so a test writes what it needs remembered
// itself.
class LoginWindowTest : public LoginTest {
 protected:
  // Hides the base's static function of the same name, so the base one has to be called explicitly
  // or there would be no backend. The variable goes first, before the backend starts and before a
  // test looks for a store.
  static void SetUpTestSuite() {
    // No Secret Service here: the store must answer "unavailable", never hang.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    LoginTest::SetUpTestSuite();
  }
};

// Stands in for the application. It has to outlive the run_with_login call, because the callback
// from fn() captures this and writes its findings here.
struct Launch {
  int calls = 0;
  std::shared_ptr<halv::WordPressClient> client;
  QString splash_status;
  halv::RunApplication fn() {
    return [this](const QString&, std::shared_ptr<halv::WordPressClient> c, QSplashScreen*) {
      ++calls;
      client = c;
      // The status is read before the splash is hidden, while the text the user would have seen is
      // still there.
      if (auto* s = halv::get_splash()) splash_status = s->status();
      halv::hide_splash();
      // A value chosen to be told apart: 7 means the result came through this callback, while a
      // cancelled login gives 0.
      return 7;
    };
  }
};

// click() does nothing on a disabled button, so the form must be usable by now. Callers that check
// the window on the next line rely on the login attempt being finished when click() returns.
void type_and_login(halv::UnifiedLoginWindow* w, const QString& user, const QString& pass) {
  w->username_input()->setText(user);
  w->password_input()->setText(pass);
  w->login_button()->click();
}

// The expectations inside the callback run only if a window appears, so `seen` is checked
// afterwards; without it a launch that opened no window would skip them unnoticed.
TEST_F(LoginWindowTest, CancelledWindowEndsWithZeroAndNoSplash) {
  Launch launch;
  bool seen = false;
  when_window_shown([&](halv::UnifiedLoginWindow* w) {
    seen = true;
    // Opened with Halvesta chosen: the form is usable at once.
    EXPECT_EQ(w->selected_application(), "halvesta");
    EXPECT_TRUE(w->username_input()->isEnabled());
    EXPECT_EQ(w->subtitle_label()->text(), "Nimbrel Halvesta • Log in");
    EXPECT_EQ(w->windowTitle(), "Nimbrel Halvesta • Log in");
    w->cancel_button()->click();
  });
  // Starts before the launch, so that the lines logged during it are caught.
  LogCapture log;
  EXPECT_EQ(halv::run_with_login(QString(), nullptr, launch.fn()), 0);
  EXPECT_TRUE(seen);
  EXPECT_EQ(launch.calls, 0);
  EXPECT_EQ(halv::get_splash(), nullptr);
  EXPECT_TRUE(log.contains("[LAUNCHER] Login cancelled or failed"));
}

// With login/remember_password false the name is filled in, the password field is empty and the
// window opens. Ticking the password box cannot succeed without a store, so the flag must end up
// false and no login/password key may appear in the settings instead.
TEST_F(LoginWindowTest, LoginFromTheWindowStartsTheApplicationWithItsClient) {
  remember("driver", false);  // only the name: no silent login
  Launch launch;
  when_window_shown([&](halv::UnifiedLoginWindow* w) {
    EXPECT_EQ(w->username_input()->text(), "driver");
    EXPECT_TRUE(w->remember_username_box()->isChecked());
    EXPECT_TRUE(w->password_input()->text().isEmpty());
    w->remember_password_box()->setChecked(true);  // no store: cannot be kept
    w->password_input()->setText("secret-pass");
    QTest::keyClick(w->password_input(), Qt::Key_Return);  // Enter acts as the button
  });
  LogCapture log;
  EXPECT_EQ(halv::run_with_login(QString(), nullptr, launch.fn()), 7);
  // Fatal checks, because the client is dereferenced just below.
  ASSERT_EQ(launch.calls, 1);
  ASSERT_TRUE(launch.client);
  EXPECT_TRUE(launch.client->is_logged_in());
  EXPECT_EQ(launch.splash_status, "Initializing the application...");
  // remember() wrote only the user name and the two flags, so the user id and display name found
  // here come from the login itself.
  QSettings s = login_settings();
  EXPECT_EQ(s.value("login/user_id").toLongLong(), 42);
  EXPECT_EQ(s.value("login/display_name").toString(), "Driver D");
  EXPECT_EQ(s.value("login/username").toString(), "driver");
  EXPECT_FALSE(s.value("login/remember_password").toBool());
  EXPECT_FALSE(s.contains("login/password"));
  EXPECT_TRUE(log.contains("[LAUNCHER] Login accepted, launching main application..."));
  EXPECT_TRUE(log.contains("not remembered"));
  EXPECT_FALSE(log.contains("secret-pass")) << log.dump();
}

// Notes, when the splash first shows, whether a login window was still on screen.
class SplashWatch : public QObject {
 public:
  bool splash_shown = false;
  bool login_window_visible = false;
  // Installed on the application object, it sees events before their receivers do, so the widgets
  // are examined at the moment the splash is about to appear. Only the first show counts; a later
  // one could find the login window gone in any case.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && !splash_shown && qobject_cast<halv::ZorvikSplashScreen*>(watched)) {
      splash_shown = true;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<halv::UnifiedLoginWindow*>(w) && w->isVisible()) login_window_visible = true;
    }
    // False passes the event on; true would swallow it and the splash would miss its own show
    // event.
    return false;
  }
};

// The splash does not exist before run_with_login creates it, so the filter watches the whole
// application. splash_shown is checked as well, because login_window_visible also stays false when
// no splash appears.
TEST_F(LoginWindowTest, AfterALoginTheSplashShowsWithNothingOfTheFormLeft) {
  Launch launch;
  when_window_shown([&](halv::UnifiedLoginWindow* w) { type_and_login(w, "driver", "secret-pass"); });
  SplashWatch watch;
  qApp->installEventFilter(&watch);
  EXPECT_EQ(halv::run_with_login(QString(), nullptr, launch.fn()), 7);
  qApp->removeEventFilter(&watch);
  EXPECT_TRUE(watch.splash_shown);
  EXPECT_FALSE(watch.login_window_visible);
  EXPECT_EQ(launch.calls, 1);
}

// Each case gets a fresh window with the application already chosen, so the form is enabled. The
// window itself stops a blank name or an empty password, and the backend sees 0 requests. A
// password of three spaces is not empty: it is sent as typed and refused by the backend, which
// makes 1 request.
TEST_F(LoginWindowTest, WindowChecksAndBackendFailuresKeepTheFormUsable) {
  struct Case {
    const char* name;
    QString user, pass;
    std::optional<backend_testing::Script> script;
    // Empty when the exact wording is left open; the line must then still say something.
    QString error;         // the error line afterwards
    int login_requests;    // requests the backend saw; -1: at least one (the client may retry a drop)
  };
  backend_testing::Script locked = backend_testing::Script::json(403, {{"code", "locked"}, {"message", "<b>Account</b> locked"}});
  backend_testing::Script dropped;
  dropped.drop = true;
  const std::vector<Case> cases = {
      {"blank user name", "   ", "x", std::nullopt, "Please enter username", 0},
      {"empty password", "driver", "", std::nullopt, "Please enter password", 0},
      {"blank password is sent", "driver", "   ", std::nullopt, "Invalid username or password", 1},
      {"wrong password", "driver", "wrong", std::nullopt, "Invalid username or password", 1},
      {"backend's own message, as plain text", "driver", "secret-pass", locked, "<b>Account</b> locked", 1},
      {"connection dropped", "driver", "secret-pass", dropped, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_->clear_scripts();
    backend_->clear_requests();
    // Without a script the backend answers by its own user and password, which is how the wrong
    // passwords get their ordinary refusal.
    if (c.script) backend_->script("POST", "/login", *c.script);
    halv::UnifiedLoginWindow window(nullptr, "halvesta");
    bool accepted = false;
    QObject::connect(&window, &halv::UnifiedLoginWindow::login_successful, [&] { accepted = true; });
    type_and_login(&window, c.user, c.pass);
    EXPECT_FALSE(accepted);
    if (!c.error.isEmpty()) {
      EXPECT_EQ(window.error_label()->text(), c.error);
    }
    EXPECT_FALSE(window.error_label()->text().isEmpty());
    EXPECT_EQ(window.error_label()->textFormat(), Qt::PlainText);
    // The error line has the same height for a short message and a long one.
    EXPECT_EQ(window.error_label()->height(), 30);
    // The input stays as typed, blanks included: a name of three spaces is refused but not trimmed
    // in its field.
    EXPECT_EQ(window.username_input()->text(), c.user);
    EXPECT_EQ(window.password_input()->text(), c.pass);
    EXPECT_TRUE(window.login_button()->isEnabled());
    EXPECT_EQ(window.login_button()->text(), "Log in");
    EXPECT_EQ(window.wordpress_client(), nullptr);
    if (c.login_requests < 0) {
      EXPECT_GE(backend_->requests_to("/login").size(), 1);
    } else {
      EXPECT_EQ(backend_->requests_to("/login").size(), c.login_requests);
    }
  }
}

// Lets the event loop run between show() and grab(), so that layout and painting are done before
// the picture is taken. The window is left shown.
void screenshot(QWidget* w, const QString& name) {
  const QString dir = app_testing::screenshots_dir("login");
  w->show();
  app_testing::spin(50);
  EXPECT_TRUE(w->grab().save(dir + "/" + name + ".png"));
}

TEST_F(LoginWindowTest, WindowAsShown) {
  halv::UnifiedLoginWindow window(nullptr, "halvesta");
  type_and_login(&window, "driver", "wrong");
  screenshot(&window, "login_window_refused");
  halv::UnifiedLoginWindow choice;
  QTest::mouseClick(choice.halvesta_card(), Qt::LeftButton);
  app_testing::spin(350);  // the selection animation
  screenshot(&choice, "login_window_choice");
}

// The button is disabled here and would ignore a click, so _do_login() is called directly to reach
// the check behind it. The click on one card must then select that card alone and enable the form.
TEST_F(LoginWindowTest, WithoutAChoiceTheFormWaitsForACard) {
  halv::UnifiedLoginWindow window;
  ASSERT_NE(window.halvesta_card(), nullptr);
  EXPECT_FALSE(window.username_input()->isEnabled());
  EXPECT_FALSE(window.login_button()->isEnabled());
  window._do_login();
  EXPECT_EQ(window.error_label()->text(), "Please select an application first");
  // A spy records only what is emitted after its creation, so it comes before the click.
  QSignalSpy chosen(&window, &halv::UnifiedLoginWindow::app_selected);
  QTest::mouseClick(window.zorvik_card(), Qt::LeftButton);
  EXPECT_EQ(chosen.count(), 1);
  EXPECT_EQ(window.selected_application(), "zorvik");
  EXPECT_TRUE(window.zorvik_card()->is_selected());
  EXPECT_FALSE(window.halvesta_card()->is_selected());
  EXPECT_TRUE(window.username_input()->isEnabled());
}

// Without a store to move it into, a password of the old settings form is used and stays:
// nothing is lost before a store holds it.
TEST_F(LoginWindowTest, OldSettingsPasswordIsUsedAndStaysUntilAStoreHoldsIt) {
  remember("driver", true);
  {
    QSettings s = login_settings();
    // The old form is plain base64 under login/password. Anyone can decode it, so the log is
    // searched below for the encoded text as well as for the password.
    s.setValue("login/password", QString::fromLatin1(QByteArray("secret-pass").toBase64()));
    s.sync();
  }
  Launch launch;
  LogCapture log;
  // Silent: no window is shown.
  EXPECT_EQ(halv::run_with_login(QString(), nullptr, launch.fn()), 7);
  EXPECT_EQ(launch.calls, 1);
  EXPECT_TRUE(log.contains("[LAUNCHER] Auto-login: SUCCESS - logged in as driver"));
  EXPECT_FALSE(log.contains("secret-pass")) << log.dump();
  EXPECT_FALSE(log.contains(QString::fromLatin1(QByteArray("secret-pass").toBase64())));
  EXPECT_TRUE(log.contains("[UNIFIED_LOGIN] The credential store did not take the saved password")) << log.dump();
  EXPECT_TRUE(login_settings().contains("login/password"));
  bool unavailable = false;
  // A password and `unavailable` can come together: the value is read from the settings while the
  // flag reports that there was no store to move it into.
  EXPECT_EQ(halv::take_remembered_password("driver", &unavailable), "secret-pass");
  EXPECT_TRUE(unavailable);
  // Without it, the window says why the password is not filled in.
  QSettings s = login_settings();
  s.remove("login/password");
  s.sync();
  // Built after the key is removed and synced, because the window takes over the remembered login
  // while it is constructed.
  halv::UnifiedLoginWindow window(nullptr, "halvesta");
  EXPECT_EQ(window.username_input()->text(), "driver");
  EXPECT_TRUE(window.password_input()->text().isEmpty());
  EXPECT_EQ(window.error_label()->text(), "The saved password cannot be read: no credential store is available");
}

TEST_F(LoginWindowTest, UndecodableOldPasswordIsDroppedWithAWarning) {
  {
    QSettings s = login_settings();
    // The bytes 0xFF and 0xFE cannot occur in UTF-8, so the base64 decodes but the text does not.
    // The result is then nullopt, not an empty password, and the key is removed so the warning
    // does not come back.
    s.setValue("login/password", QString::fromLatin1(QByteArray("\xff\xfe").toBase64()));
    s.sync();
  }
  LogCapture log;
  EXPECT_EQ(halv::take_remembered_password("driver"), std::nullopt);
  EXPECT_TRUE(log.contains("[UNIFIED_LOGIN] Could not decode saved password"));
  EXPECT_FALSE(login_settings().contains("login/password"));
}

// The stored password is tried first without a window. After the failure the window opens with the
// name filled in, and cancelling it ends the launch with 0 and no application started.
TEST_F(LoginWindowTest, RefusedOrUnreachableSilentLoginFallsBackToTheWindow) {
  struct Case {
    const char* name;
    std::optional<backend_testing::Script> script;
    // For the unreachable backend only the beginning is given, since the reason after the dash is
    // not fixed here.
    QString warning;
  };
  backend_testing::Script dropped;
  dropped.drop = true;
  const std::vector<Case> cases = {
      {"refused", backend_testing::Script::json(401, {{"message", "Password changed"}}),
       "[LAUNCHER] Auto-login: FAILED - Password changed"},
      {"unreachable", dropped, "[LAUNCHER] Auto-login: FAILED -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not per case, so each round puts back the remembered name and
    // password itself.
    clear_login_settings();
    remember("driver", true);
    {
      QSettings s = login_settings();
      s.setValue("login/password", QString::fromLatin1(QByteArray("old-pass").toBase64()));
      s.sync();
    }
    backend_->clear_scripts();
    backend_->script("POST", "/login", *c.script);
    Launch launch;
    QString shown_user;
    when_window_shown([&](halv::UnifiedLoginWindow* w) {
      shown_user = w->username_input()->text();
      // Closes the modal window; without it run_with_login would not return.
      w->reject();
    });
    LogCapture log;
    EXPECT_EQ(halv::run_with_login(QString(), nullptr, launch.fn()), 0);
    EXPECT_EQ(launch.calls, 0);
    EXPECT_EQ(shown_user, "driver");
    EXPECT_TRUE(log.contains(c.warning)) << log.dump();
    EXPECT_FALSE(log.contains("old-pass"));
  }
}

}  // namespace
