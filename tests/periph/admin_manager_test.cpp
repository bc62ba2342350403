// Administrator mode over the real platform settings store of this test's HOME.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QSettings>
#include <QSignalSpy>

#include "app/admin_manager.h"
#include "app/settings_manager.h"
#include "app/user_binding_secret.h"
#include "app_test_support.h"

using halv::AdminManager;

namespace {

// Capital T, nine characters: the near misses in PasswordCheckIsExact are each one small edit away
// from this text.
const QString kShippedPassword = QStringLiteral("Trucker26");

// Builds a new QSettings on each call, so the answer comes from the platform store and not from
// anything an AdminManager holds in memory.
bool mode_hash_stored() { return QSettings("Nimbrel", "HalvestaPro").contains("admin/mode_hash"); }

// Settings and environment variables outlive a single test in the same process, so SetUp puts back
// the ones these tests change before any manager is built.
class AdminManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    // The machine salt begins with this user name, and MachineSaltFallsBackToASetting unsets the
    // variable.
    qputenv("LOGNAME", "driver");
    // No session bus, so no credential store, whatever the machine running the tests has.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QSettings("Nimbrel", "HalvestaPro").remove("admin/mode_hash");
    // The shipped password under a cheaper hash: the shipped hash itself is checked once below.
    halv::get_settings().set(AdminManager::kMasterPasswordHashKey, halv::make_password_hash(kShippedPassword, 1000));
    // Clears the salt that MachineSaltFallsBackToASetting stores, which would otherwise carry over
    // into later tests.
    halv::get_settings().remove(AdminManager::kMachineSaltFallbackKey);
  }
};

TEST_F(AdminManagerTest, PasswordCheckIsExact) {
  AdminManager admin;
  app_testing::LogCapture log;
  EXPECT_FALSE(admin.verify_password(""));
  EXPECT_FALSE(admin.activate_admin_mode(""));
  // An empty password is refused without a log line, so the counts further down come from the
  // table alone.
  EXPECT_TRUE(log.lines().empty()) << log.dump();
  struct Case {
    QString password;
    bool accepted;
  } cases[] = {{kShippedPassword, true}, {"trucker26", false}, {"Trucker26 ", false}, {"Trucker2", false},
               {"Trucker266", false}};
  // The refused entries differ by case, a trailing space, one character missing and one character
  // added.
  for (const Case& c : cases) EXPECT_EQ(admin.verify_password(c.password), c.accepted) << c.password.toStdString();
  // Each non-empty check logs one line: five cases give one success and four failures.
  EXPECT_EQ(log.count("Admin password verified successfully"), 1);
  EXPECT_EQ(log.count("Failed admin password verification attempt"), 4);
  // verify_password only answers the question; even the accepted case leaves the mode off.
  EXPECT_FALSE(admin.is_admin_mode());
}

TEST_F(AdminManagerTest, SwitchingAnnouncesEachChangeOnce) {
  AdminManager admin;
  QSignalSpy changes(&admin, &AdminManager::admin_mode_changed);
  admin.deactivate_admin_mode();
  EXPECT_EQ(changes.count(), 0);
  EXPECT_FALSE(admin.activate_admin_mode("wrong"));
  EXPECT_FALSE(mode_hash_stored());
  EXPECT_TRUE(admin.activate_admin_mode(kShippedPassword));
  // Activating again with the right password still returns true but emits nothing, so the count
  // stays at 1.
  EXPECT_TRUE(admin.activate_admin_mode(kShippedPassword));
  // ASSERT rather than EXPECT, because the next line indexes the first recorded emission and needs
  // it to exist.
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes[0][0].toBool(), true);
  EXPECT_TRUE(admin.is_admin_mode());
  admin.deactivate_admin_mode();
  admin.deactivate_admin_mode();
  ASSERT_EQ(changes.count(), 2);
  EXPECT_EQ(changes[1][0].toBool(), false);
  EXPECT_FALSE(mode_hash_stored());
  // The manual reset announces "off" even when the mode is off already.
  admin.clear_admin_state();
  EXPECT_EQ(changes.count(), 3);
}

// No credential store here (no session bus): the mode works, but is never remembered.
TEST_F(AdminManagerTest, WithoutACredentialStoreTheModeIsNotRemembered) {
  app_testing::LogCapture log;
  {
    // The inner scope destroys this manager, so the one built in the next block plays the part of
    // a restarted program.
    AdminManager admin;
    ASSERT_TRUE(admin.activate_admin_mode(kShippedPassword));
    EXPECT_TRUE(admin.is_admin_mode());
    EXPECT_FALSE(mode_hash_stored());
    EXPECT_TRUE(log.contains("[AdminManager] No credential store - admin mode will not be remembered after a restart"));
  }
  {
    AdminManager restarted;
    EXPECT_FALSE(restarted.is_admin_mode());
  }
  // A value written into the settings by hand, the old computable one too, turns nothing on.
  const QString master = halv::get_settings().get(AdminManager::kMasterPasswordHashKey).toString();
  // Both values are 64 hex digits long, the length of a SHA-256 digest, so their form alone does
  // not rule them out.
  for (const QString& value :
       {QString(64, u'0'), QString::fromLatin1(QCryptographicHash::hash((master + AdminManager().machine_salt()).toUtf8(),
                                                                        QCryptographicHash::Sha256)
                                                   .toHex())}) {
    // Written before the manager is built, because a saved state is taken up at construction.
    QSettings("Nimbrel", "HalvestaPro").setValue("admin/mode_hash", value);
    AdminManager admin;
    EXPECT_FALSE(admin.is_admin_mode()) << value.toStdString();
    // With no credential store there is no state hash to compare a saved value with.
    EXPECT_TRUE(admin.state_hash().isEmpty());
  }
}

TEST_F(AdminManagerTest, MasterPasswordIsASettingHeldAsAHash) {
  {
    AdminManager admin;
    ASSERT_TRUE(admin.activate_admin_mode(kShippedPassword));
  }
  ASSERT_TRUE(
      halv::get_settings().set(AdminManager::kMasterPasswordHashKey, halv::make_password_hash("Konwoj42", 1000)));
  {
    // A new master password voids the saved state and replaces the shipped one.
    AdminManager admin;
    EXPECT_FALSE(admin.is_admin_mode());
    EXPECT_FALSE(admin.verify_password(kShippedPassword));
    EXPECT_TRUE(admin.activate_admin_mode("Konwoj42"));
  }
  // In order: the bare password, nothing, zero iterations, a salt that is not hex, another
  // algorithm, an iteration count too large for 32 bits, and a digest of 258 hex digits, or 129
  // bytes.
  const QString damaged_hashes[] = {"Konwoj42",
                                    "",
                                    "pbkdf2_sha256$0$00$00",
                                    "pbkdf2_sha256$1000$zz$0011",
                                    "md5$1000$0011$00112233445566778899aabbccddeeff",
                                    "pbkdf2_sha256$99999999999$0011$00112233445566778899aabbccddeeff",
                                    "pbkdf2_sha256$1000$0011$" + QString(258, u'a')};
  for (const QString& damaged : damaged_hashes) {
    // The settings accept damaged text, so the refusal has to come from the manager when the hash
    // is used.
    ASSERT_TRUE(halv::get_settings().set(AdminManager::kMasterPasswordHashKey, damaged));
    app_testing::LogCapture log;
    AdminManager admin;
    EXPECT_FALSE(admin.activate_admin_mode("Konwoj42")) << damaged.toStdString();
    EXPECT_FALSE(admin.is_admin_mode());
    // Tells a damaged hash apart from a merely wrong password, which would also return false.
    EXPECT_TRUE(log.contains("not a valid password hash")) << damaged.toStdString();
  }
}

TEST_F(AdminManagerTest, MachineSaltFallsBackToASetting) {
  AdminManager admin;
  // What follows the @ depends on the machine, so only the seven characters of "driver@" are
  // compared.
  EXPECT_EQ(admin.machine_salt().left(7), QString("driver@"));
  const QByteArray saved_user = qgetenv("USER"), saved_username = qgetenv("USERNAME");
  for (const char* name : {"LOGNAME", "USER", "LNAME", "USERNAME"}) qunsetenv(name);
  // Set but empty: an empty variable must count as no user name, just like a missing one.
  qputenv("LNAME", "");
  app_testing::LogCapture log;
  EXPECT_EQ(admin.machine_salt(), QString("nimbrel-host"));
  EXPECT_TRUE(log.contains("Could not generate machine salt: "));
  ASSERT_TRUE(halv::get_settings().set(AdminManager::kMachineSaltFallbackKey, "site-salt-01"));
  // The same manager now gives a different salt, so the salt is worked out at each call and not
  // kept from the first.
  EXPECT_EQ(admin.machine_salt(), QString("site-salt-01"));
  qputenv("USER", "fallback-user");
  // A user name found in the environment wins over the fallback setting, which is still stored
  // here.
  EXPECT_EQ(admin.machine_salt().left(14), QString("fallback-user@"));
  if (!saved_user.isNull()) qputenv("USER", saved_user);
  if (!saved_username.isNull()) qputenv("USERNAME", saved_username);
}

TEST_F(AdminManagerTest, ShippedDefaultIsTheHashOfTheShippedPassword) {
  // Removes the cheaper hash that SetUp stored, so the built-in default applies with its full
  // 600000 iterations.
  halv::get_settings().remove(AdminManager::kMasterPasswordHashKey);
  AdminManager admin;
  EXPECT_TRUE(admin.activate_admin_mode(kShippedPassword));
  EXPECT_TRUE(AdminManager::kDefaultMasterPasswordHash.startsWith("pbkdf2_sha256$600000$"));
  EXPECT_FALSE(AdminManager::kDefaultMasterPasswordHash.contains(kShippedPassword));
}

TEST_F(AdminManagerTest, UserBindingFallbackIsASetting) {
  EXPECT_EQ(halv::user_binding_secret_fallback(), QString("nimbrel-offline-user"));
  ASSERT_TRUE(halv::get_settings().set("user_binding.secret_fallback", "https://backend.invalid"));
  EXPECT_EQ(halv::user_binding_secret_fallback(), QString("https://backend.invalid"));
  // SetUp does not clear this key, so the test removes it itself.
  halv::get_settings().remove("user_binding.secret_fallback");
}

TEST(PasswordHash, MadeHashesMatchOnlyTheirPassword) {
  const QString a = halv::make_password_hash("Secret12", 1000), b = halv::make_password_hash("Secret12", 1000);
  EXPECT_NE(a, b);  // salted
  EXPECT_TRUE(halv::password_matches("Secret12", a));
  // Both hashes match although their texts differ, because password_matches receives nothing but
  // the password and the hash text and so takes the salt from that text.
  EXPECT_TRUE(halv::password_matches("Secret12", b));
  EXPECT_FALSE(halv::password_matches("Secret13", a));
}

}  // namespace
