// The remembered login with a real credential store (gnome-keyring over the Secret Service of
// a private D-Bus session): the password lives in the store, a remembered login starts
// silently, an old settings password moves into the store, unchecking forgets it.
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app_test_support.h"
#include "login_fixture.h"
#include "storage/wordpress_client.h"
#include "app/credential_store.h"
#include "app/translations.h"
#include "ui/login/remembered_login.h"
#include "ui/login/run_with_login.h"

using namespace login_testing;
using app_testing::LogCapture;

namespace {

// Shared by the tests of this file, so SetUp sets it back to zero. A test reads it to learn how
// often run_with_login got as far as starting the program.
int launches = 0;
// Takes the place of the program's start. The two codes let one return value of run_with_login
// prove two things: 5 means launch ran with a logged-in client, 9 that it ran without one. The 0
// expected after a rejected window is neither, so nothing was launched.
int launch(const QString&, std::shared_ptr<halv::WordPressClient> client, QSplashScreen*) {
  ++launches;
  return client && client->is_logged_in() ? 5 : 9;
}

// Any status but ok gives an empty string, so a missing password and a store that cannot be
// reached look alike here. A test that must tell them apart reads the status itself.
QString stored(const QString& user) {
  QString value;
  return halv::get_credential_store().read(user, &value) == halv::CredentialStatus::ok ? value : QString();
}

class KeyringLoginTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    // A fatal failure here leaves SetUp before the store is touched, and the test body is then not
    // run.
    ASSERT_FALSE(qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty()) << "run through with_keyring.sh";
    // The store outlives a single test, so an entry left by an earlier one could make a login look
    // remembered. The result is ignored because having no entry is fine.
    halv::get_credential_store().remove("driver");
    launches = 0;
  }
};

TEST_F(KeyringLoginTest, RememberedLoginLivesInTheStoreAndStartsSilently) {
  when_window_shown([](halv::UnifiedLoginWindow* w) {
    w->username_input()->setText("driver");
    w->password_input()->setText("secret-pass");
    w->remember_username_box()->setChecked(true);
    w->remember_password_box()->setChecked(true);
    w->login_button()->click();
  });
  // Opened before the first login, so the check at the end that the password was never logged
  // covers both the typed and the silent login.
  LogCapture log;
  ASSERT_EQ(halv::run_with_login(QString(), nullptr, launch), 5);
  EXPECT_EQ(stored("driver"), "secret-pass");
  QSettings s = login_settings();
  EXPECT_TRUE(s.value("login/remember_password").toBool());
  EXPECT_FALSE(s.contains("login/password"));
  // The settings file holds no trace of the password.
  QFile file(s.fileName());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("secret-pass"));

  // Next start: silent, and the stored identity is left as it was.
  s.setValue("login/display_name", "kept");
  s.sync();
  // Not expected to fire. If a window does open, rejecting it lets run_with_login return, so the
  // test fails instead of waiting for input.
  QPointer<QTimer> watcher = when_window_shown([](halv::UnifiedLoginWindow* w) {
    ADD_FAILURE() << "the window opened";
    w->reject();
  });
  ASSERT_EQ(halv::run_with_login(QString(), nullptr, launch), 5);
  EXPECT_EQ(launches, 2);
  EXPECT_EQ(login_settings().value("login/display_name").toString(), "kept");
  EXPECT_TRUE(log.contains("[LAUNCHER] Auto-login: SUCCESS - logged in as driver"));
  EXPECT_FALSE(log.contains("secret-pass")) << log.dump();
  // No window came, so the watcher may still be waiting and could act on a later test's window. If
  // it is already gone, the QPointer is null and the delete does nothing.
  delete watcher;
}

// A remembered login whose silent login fails opens the login window saying why; one that
// works keeps the credentials for renewing an expired session.
TEST_F(KeyringLoginTest, AFailedSilentLoginSaysWhyInTheLoginWindow) {
  // With the right password stored, each failure below comes from the scripted reply and not from
  // missing credentials.
  ASSERT_EQ(halv::get_credential_store().write("driver", "secret-pass"), halv::CredentialStatus::ok);
  struct Case {
    const char* name;
    backend_testing::Script reply;
    QString reason;  // in the window's line
  };
  auto raw = [](int status, const QByteArray& body) {
    backend_testing::Script s;
    s.status = status;
    s.body = body;
    return s;
  };
  // The replies break at different depths: the HTTP status, the JSON itself, then the type of one
  // field. The last two carry a token, and one even says success, yet neither may count as a
  // login.
  const Case cases[] = {
      {"HTTP 500 not JSON", raw(500, "<html>oops</html>"), "HTTP 500"},
      {"a reply that is not JSON", raw(200, "Welcome!"), "Invalid reply from the server"},
      {"user id as words", raw(200, R"({"success":true,"token":"t","user_id":"abc"})"), "\"user_id\" is not a number"},
      {"success as text", raw(200, R"({"success":"yes","token":"t","user_id":5})"), "\"success\" is not true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remember("driver", true);
    backend_->clear_scripts();
    backend_->script("POST", "/login", c.reply);
    QString shown;
    when_window_shown([&shown, &c](halv::UnifiedLoginWindow* w) {
      shown = w->error_label()->text();
      if (QString(c.name) == "user id as words") {
        EXPECT_TRUE(w->grab().save(app_testing::screenshots_dir("login") + "/login_auto_login_failed.png"));
      }
      w->reject();
    });
    ASSERT_EQ(halv::run_with_login(QString(), nullptr, launch), 0);
    // The translated sentence is cut at its placeholder, so "Failed: {error}" would be compared as
    // "Failed: ". The reason put in its place is checked separately.
    EXPECT_TRUE(shown.startsWith(halv::get_tr("login_error_auto_login_failed").section("{error}", 0, 0)))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(c.reason)) << shown.toStdString();
  }
  backend_->clear_scripts();
  EXPECT_EQ(launches, 0);

  // The silent login that works can renew the session it started.
  remember("driver", true);
  // This copy keeps the client alive after run_with_login returns, so its session can still be
  // used below.
  std::shared_ptr<halv::WordPressClient> started;
  ASSERT_EQ(halv::run_with_login(QString(), nullptr,
                                 [&started](const QString&, std::shared_ptr<halv::WordPressClient> client, QSplashScreen*) {
                                   started = client;
                                   return 5;
                                 }),
            5);
  ASSERT_TRUE(started);
  // The server now expects another token than the one the client holds. The upload can succeed
  // only if the client logs in again with the credentials it kept, and its new token shows that it
  // did.
  backend_->with_store([](backend_testing::Store& s) { s.users[0].token = "tok-42-later"; });
  EXPECT_TRUE(started->upload_job_log("u-1", {{"job_uuid", "u-1"}}));
  EXPECT_EQ(started->user_token(), "tok-42-later");
  backend_->with_store([](backend_testing::Store& s) { s.users[0].token = "tok-42"; });
}

TEST_F(KeyringLoginTest, OldSettingsPasswordMovesIntoTheStore) {
  remember("driver", true);
  {
    QSettings s = login_settings();
    s.setValue("login/password", QString::fromLatin1(QByteArray("secret-pass").toBase64()));
    s.sync();
  }
  // SetUp emptied the store, so this first call can only get the password from the settings. The
  // second call below finds the settings key gone and depends on the store.
  EXPECT_EQ(halv::take_remembered_password("driver"), std::optional<QString>("secret-pass"));
  EXPECT_FALSE(login_settings().contains("login/password"));
  EXPECT_EQ(stored("driver"), "secret-pass");
  // And it keeps working from the store.
  EXPECT_EQ(halv::take_remembered_password("driver"), std::optional<QString>("secret-pass"));
}

TEST_F(KeyringLoginTest, LoginWithoutRememberPasswordForgetsIt) {
  ASSERT_EQ(halv::get_credential_store().write("driver", "secret-pass"), halv::CredentialStatus::ok);
  remember("driver", true);
  // Built after the store and settings are filled, because the constructor itself fills in the
  // password and the box; the window is never shown.
  halv::UnifiedLoginWindow window(nullptr, "halvesta");
  EXPECT_EQ(window.password_input()->text(), "secret-pass");
  EXPECT_TRUE(window.remember_password_box()->isChecked());
  window.remember_password_box()->setChecked(false);
  window.login_button()->click();
  // A client exists only if the login went through, which shows that the password was forgotten by
  // a successful login with the box unchecked.
  ASSERT_NE(window.wordpress_client(), nullptr);
  // Reads the status alone: not_found proves the entry is gone, where an empty value could also
  // mean that the store did not answer.
  EXPECT_EQ(halv::get_credential_store().read("driver", nullptr), halv::CredentialStatus::not_found);
  EXPECT_FALSE(login_settings().value("login/remember_password").toBool());
}

}  // namespace
