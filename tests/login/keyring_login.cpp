// The remembered login with a real credential store (gnome-keyring over the Secret Service of
// a private D-Bus session): the password lives in the store, a remembered login starts
// silently, an old settings password moves into the store, unchecking forgets it.
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include "app_test_support.h"
#include "login_fixture.h"
#include "storage/wordpress_client.h"
#include "app/credential_store.h"
#include "ui/login/remembered_login.h"
#include "ui/login/run_with_login.h"

using namespace login_testing;
using app_testing::LogCapture;

namespace {

int launches = 0;
int launch(const QString&, std::shared_ptr<halv::WordPressClient> client, QSplashScreen*) {
  ++launches;
  return client && client->is_logged_in() ? 5 : 9;
}

QString stored(const QString& user) {
  QString value;
  return halv::get_credential_store().read(user, &value) == halv::CredentialStatus::ok ? value : QString();
}

class KeyringLoginTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    ASSERT_FALSE(qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty()) << "run through with_keyring.sh";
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
  QPointer<QTimer> watcher = when_window_shown([](halv::UnifiedLoginWindow* w) {
    ADD_FAILURE() << "the window opened";
    w->reject();
  });
  ASSERT_EQ(halv::run_with_login(QString(), nullptr, launch), 5);
  EXPECT_EQ(launches, 2);
  EXPECT_EQ(login_settings().value("login/display_name").toString(), "kept");
  EXPECT_TRUE(log.contains("[LAUNCHER] Auto-login: SUCCESS - logged in as driver"));
  EXPECT_FALSE(log.contains("secret-pass")) << log.dump();
  delete watcher;
}

TEST_F(KeyringLoginTest, OldSettingsPasswordMovesIntoTheStore) {
  remember("driver", true);
  {
    QSettings s = login_settings();
    s.setValue("login/password", QString::fromLatin1(QByteArray("secret-pass").toBase64()));
    s.sync();
  }
  EXPECT_EQ(halv::take_remembered_password("driver"), std::optional<QString>("secret-pass"));
  EXPECT_FALSE(login_settings().contains("login/password"));
  EXPECT_EQ(stored("driver"), "secret-pass");
  // And it keeps working from the store.
  EXPECT_EQ(halv::take_remembered_password("driver"), std::optional<QString>("secret-pass"));
}

TEST_F(KeyringLoginTest, LoginWithoutRememberPasswordForgetsIt) {
  ASSERT_EQ(halv::get_credential_store().write("driver", "secret-pass"), halv::CredentialStatus::ok);
  remember("driver", true);
  halv::UnifiedLoginWindow window(nullptr, "halvesta");
  EXPECT_EQ(window.password_input()->text(), "secret-pass");
  EXPECT_TRUE(window.remember_password_box()->isChecked());
  window.remember_password_box()->setChecked(false);
  window.login_button()->click();
  ASSERT_NE(window.wordpress_client(), nullptr);
  EXPECT_EQ(halv::get_credential_store().read("driver", nullptr), halv::CredentialStatus::not_found);
  EXPECT_FALSE(login_settings().value("login/remember_password").toBool());
}

}  // namespace
