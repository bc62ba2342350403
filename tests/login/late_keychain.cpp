// The credential store against a keychain that answers after the store gave up waiting (as one
// that first asks the player does): a Secret Service stand-in on a private session bus holds
// its answers back. The late answer must reach a job that still exists, under the sanitizers.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QProcess>

#include <QLabel>
#include <QSettings>

#include "app/credential_store.h"
#include "app_test_support.h"
#include "ui/login/login_window.h"
#include "ui/login/remembered_login.h"

using app_testing::LogCapture;
using halv::CredentialStatus;
using halv::KeychainCredentialStore;

namespace {

constexpr int kShortTimeoutMs = 400;
constexpr int kHeldBackMs = 1500;

class LateKeychainTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    app_testing::ensure_app();
    ASSERT_FALSE(qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty()) << "run through with_session_bus.sh";
    standin_ = new QProcess;
    standin_->setProcessChannelMode(QProcess::ForwardedChannels);
    standin_->start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(NIMBREL_SOURCE_DIR "/tests/login/secret_service_standin.py")});
    ASSERT_TRUE(standin_->waitForStarted());
    // Only the stand-in may answer: the bus must not start another keychain for the name.
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_TRUE(app_testing::wait_until(
        [&] {
          const QDBusReply<uint> pid = bus->servicePid(QStringLiteral("org.freedesktop.secrets"));
          return pid.isValid() && qint64(pid.value()) == standin_->processId();
        },
        20000));
  }
  static void TearDownTestSuite() {
    standin_->kill();
    standin_->waitForFinished();
    delete standin_;
  }
  void SetUp() override {
    for (const char* method : {"CreateItem", "SearchItems", "Delete"}) hold_back(method, 0);
  }

  static void hold_back(const char* method, int ms) {
    QDBusInterface control(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/control"),
                           QStringLiteral("org.nimbrel.test.SecretControl"));
    const QDBusMessage reply = control.call(QStringLiteral("SetDelay"), QString::fromLatin1(method), ms);
    ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
  }
  static int answered_late() {
    QDBusInterface control(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/control"),
                           QStringLiteral("org.nimbrel.test.SecretControl"));
    const QDBusReply<int> reply = control.call(QStringLiteral("Answered"));
    return reply.isValid() ? reply.value() : -1;
  }

  static QProcess* standin_;
};

QProcess* LateKeychainTest::standin_ = nullptr;

TEST_F(LateKeychainTest, PromptStoreAnswersAndKeepsTheSecret) {
  KeychainCredentialStore store;
  ASSERT_EQ(store.write("driver", "secret-pass"), CredentialStatus::ok);
  QString value;
  EXPECT_EQ(store.read("driver", &value), CredentialStatus::ok);
  EXPECT_EQ(value, "secret-pass");
  EXPECT_EQ(store.remove("driver"), CredentialStatus::ok);
  EXPECT_EQ(store.read("driver", &value), CredentialStatus::not_found);
}

// The write gives up, the keychain stores the secret later all the same: that answer is taken
// by the job that asked, logged, and the secret is found by the next read.
TEST_F(LateKeychainTest, WriteAnsweredAfterTheTimeOutIsLoggedAndKept) {
  KeychainCredentialStore store(KeychainCredentialStore::kService, kShortTimeoutMs);
  const int before = answered_late();
  hold_back("CreateItem", kHeldBackMs);
  LogCapture log;
  EXPECT_EQ(store.write("late-driver", "late-secret"), CredentialStatus::unavailable);
  EXPECT_TRUE(log.contains("[CREDENTIALS] write timed out: credential store not answering")) << log.dump();
  ASSERT_TRUE(app_testing::wait_until([&] { return log.contains("[CREDENTIALS] write answered late"); }, 20000))
      << log.dump();
  EXPECT_EQ(answered_late(), before + 1);
  // Events keep flowing after the late answer, with nothing left pointing at a freed job.
  app_testing::spin(200);
  hold_back("CreateItem", 0);
  QString value;
  EXPECT_EQ(KeychainCredentialStore().read("late-driver", &value), CredentialStatus::ok);
  EXPECT_EQ(value, "late-secret");
  EXPECT_FALSE(log.contains("late-secret")) << "a secret is never logged";
  EXPECT_EQ(KeychainCredentialStore().remove("late-driver"), CredentialStatus::ok);
}

// Each kind of call gives up while the next call of the store is already waiting: the late
// answer lands in the middle of that next job, which still gets its own answer.
TEST_F(LateKeychainTest, LateAnswerDuringTheNextCallReachesItsOwnJob) {
  ASSERT_EQ(KeychainCredentialStore().write("next-driver", "next-secret"), CredentialStatus::ok);
  struct Case {
    const char* what;
    const char* held_method;
    std::function<CredentialStatus(KeychainCredentialStore&)> call;
  };
  const std::vector<Case> cases = {
      {"read", "SearchItems", [](KeychainCredentialStore& s) { return s.read("next-driver", nullptr); }},
      {"write", "CreateItem", [](KeychainCredentialStore& s) { return s.write("next-driver", "next-secret"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeychainCredentialStore impatient(KeychainCredentialStore::kService, kShortTimeoutMs);
    LogCapture log;
    hold_back(c.held_method, kHeldBackMs);
    EXPECT_EQ(c.call(impatient), CredentialStatus::unavailable);
    EXPECT_TRUE(log.contains(QStringLiteral("[CREDENTIALS] %1 timed out").arg(c.what))) << log.dump();
    hold_back(c.held_method, 0);
    // Waits behind the late job, and is answered once that has its answer.
    KeychainCredentialStore patient(KeychainCredentialStore::kService, 20000);
    QString value;
    EXPECT_EQ(patient.read("next-driver", &value), CredentialStatus::ok);
    EXPECT_EQ(value, "next-secret");
    EXPECT_TRUE(log.contains(QStringLiteral("[CREDENTIALS] %1 answered late").arg(c.what))) << log.dump();
  }
  EXPECT_EQ(KeychainCredentialStore().remove("next-driver"), CredentialStatus::ok);
}

// A keyring that does not answer (its unlock prompt open, nobody there) costs one wait, not one
// per call; the window says the store is locked or not answering; a password kept in the old
// settings form stays there, since no store confirmed it holds it.
TEST_F(LateKeychainTest, AStoreThatDoesNotAnswerIsWaitedForOnceAndLosesNothing) {
  KeychainCredentialStore impatient(KeychainCredentialStore::kService, kShortTimeoutMs);
  halv::set_credential_store(&impatient);
  QSettings settings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro"));
  settings.setValue("login/remember_user", true);
  settings.setValue("login/username", "held-driver");
  settings.setValue("login/remember_password", true);
  settings.setValue("login/password", QString::fromLatin1(QByteArray("old-secret").toBase64()));
  settings.sync();
  hold_back("SearchItems", kHeldBackMs);
  LogCapture log;
  EXPECT_EQ(halv::take_remembered_password("held-driver"), "old-secret");
  EXPECT_EQ(impatient.last_problem(), halv::CredentialProblem::not_answering);
  EXPECT_TRUE(QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).contains("login/password"));
  // The login window's own read does not wait again, and says why nothing is filled in.
  QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).remove("login/password");
  {
    halv::UnifiedLoginWindow window(nullptr, "halvesta");
    EXPECT_EQ(window.error_label()->text(),
              "The saved password cannot be read: the credential store is locked or not answering (its unlock prompt "
              "may be open)");
  }
  EXPECT_EQ(QString::fromStdString(log.dump()).count("timed out: credential store not answering"), 1) << log.dump();
  EXPECT_TRUE(log.contains("[CREDENTIALS] read not tried: the credential store has not answered an earlier call"));
  // Once the late answer came, the store is asked again.
  ASSERT_TRUE(app_testing::wait_until([&] { return log.contains("[CREDENTIALS] read answered late"); }, 20000));
  hold_back("SearchItems", 0);
  EXPECT_EQ(impatient.read("held-driver", nullptr), CredentialStatus::not_found);
  halv::set_credential_store(nullptr);
  QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).remove("login");
}

}  // namespace
