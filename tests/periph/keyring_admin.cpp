// Administrator mode's saved state with a real credential store (gnome-keyring over the Secret
// Service of a private D-Bus session): the state is keyed by the installation's secret in the
// store, so only a state this installation saved turns the mode on at the next start.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QSettings>

#include "app/admin_manager.h"
#include "app/credential_store.h"
#include "app/settings_manager.h"
#include "app_test_support.h"

using halv::AdminManager;

namespace {

const QString kShippedPassword = QStringLiteral("Trucker26");

QString stored_mode_hash() { return QSettings("Nimbrel", "HalvestaPro").value("admin/mode_hash").toString(); }
bool mode_hash_stored() { return QSettings("Nimbrel", "HalvestaPro").contains("admin/mode_hash"); }

halv::KeychainCredentialStore& secrets() {
  static halv::KeychainCredentialStore store(halv::KeychainCredentialStore::kAdminService);
  return store;
}

QString stored_secret() {
  QString value;
  return secrets().read(AdminManager::kSecretKey, &value) == halv::CredentialStatus::ok ? value : QString();
}

class KeyringAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    ASSERT_FALSE(qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty()) << "run through with_keyring.sh";
    qputenv("LOGNAME", "driver");
    QSettings("Nimbrel", "HalvestaPro").remove("admin/mode_hash");
    ASSERT_EQ(secrets().remove(AdminManager::kSecretKey), halv::CredentialStatus::ok);
    halv::get_settings().set(AdminManager::kMasterPasswordHashKey, halv::make_password_hash(kShippedPassword, 1000));
  }
};

TEST_F(KeyringAdminTest, OnStateSurvivesARestartOnlyForTheSameUserAndPassword) {
  app_testing::LogCapture log;
  {
    AdminManager admin;
    ASSERT_TRUE(admin.activate_admin_mode(kShippedPassword));
    EXPECT_EQ(stored_mode_hash(), admin.state_hash());
    EXPECT_EQ(QByteArray::fromBase64(stored_secret().toLatin1()).size(), 32);
  }
  {
    AdminManager restarted;
    EXPECT_TRUE(restarted.is_admin_mode());
    EXPECT_TRUE(log.contains("[AdminManager] Admin mode restored from saved state"));
  }
  // The same store seen by another user account: off, and the stored hash is gone.
  qputenv("LOGNAME", "someone-else");
  {
    AdminManager other_user;
    EXPECT_FALSE(other_user.is_admin_mode());
    EXPECT_FALSE(mode_hash_stored());
  }
  qputenv("LOGNAME", "driver");
  {
    AdminManager back;
    EXPECT_FALSE(back.is_admin_mode());
  }
  // Neither the password, the secret nor any hash reaches the log.
  AdminManager last;
  ASSERT_TRUE(last.activate_admin_mode(kShippedPassword));
  const QString state = last.state_hash(), secret = stored_secret();
  ASSERT_FALSE(state.isEmpty());
  for (const auto& line : log.lines()) {
    EXPECT_FALSE(line.message.contains(kShippedPassword)) << line.message.toStdString();
    EXPECT_FALSE(line.message.contains(state.left(16))) << line.message.toStdString();
    EXPECT_FALSE(line.message.contains(secret.left(16))) << line.message.toStdString();
    EXPECT_FALSE(line.message.contains("pbkdf2")) << line.message.toStdString();
  }
}

// What can be computed from the program and the settings alone never turns the mode on.
TEST_F(KeyringAdminTest, StateThatThisInstallationDidNotSaveIsRefused) {
  QString genuine;
  {
    AdminManager reference;
    ASSERT_TRUE(reference.activate_admin_mode(kShippedPassword));
    genuine = reference.state_hash();
  }
  const QString master = halv::get_settings().get(AdminManager::kMasterPasswordHashKey).toString();
  const QString salt = AdminManager().machine_salt();
  const QString forged[] = {
      QString(64, u'0'),
      genuine.toUpper(),
      genuine.left(63) + (genuine.endsWith(u'a') ? u'b' : u'a'),
      // SHA-256 of the master password's hash and the machine salt, both readable by anyone.
      QString::fromLatin1(QCryptographicHash::hash((master + salt).toUtf8(), QCryptographicHash::Sha256).toHex()),
      QString::fromLatin1(QCryptographicHash::hash((kShippedPassword + salt).toUtf8(), QCryptographicHash::Sha256).toHex()),
  };
  for (const QString& value : forged) {
    QSettings("Nimbrel", "HalvestaPro").setValue("admin/mode_hash", value);
    app_testing::LogCapture log;
    AdminManager admin;
    EXPECT_FALSE(admin.is_admin_mode()) << value.toStdString();
    EXPECT_FALSE(mode_hash_stored());
    EXPECT_TRUE(log.contains("[AdminManager] Admin mode hash mismatch - clearing state"));
  }
  // Another installation (its own secret) does not accept this one's state.
  QSettings("Nimbrel", "HalvestaPro").setValue("admin/mode_hash", genuine);
  ASSERT_EQ(secrets().remove(AdminManager::kSecretKey), halv::CredentialStatus::ok);
  {
    AdminManager elsewhere;
    EXPECT_FALSE(elsewhere.is_admin_mode());
    EXPECT_FALSE(mode_hash_stored());
    ASSERT_TRUE(elsewhere.activate_admin_mode(kShippedPassword));
    EXPECT_NE(elsewhere.state_hash(), genuine);
  }
}

}  // namespace
