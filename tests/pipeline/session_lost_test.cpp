// The backend's token expires in the middle of a session and no login is remembered: the
// player is told and asked to log in (the launcher's login request, here answered by the test
// as the login window would); after that login what was refused is sent again.
#include "app/translations.h"
#include "expired_session.h"
#include "ui/main_window/modern_main_window.h"

using namespace halv;
using namespace expired_session;

TEST(SessionLost, WithoutARememberedLoginThePlayerIsAskedAndTheJobIsSentAfter) {
  app_testing::LogCapture log;
  const auto backend = backend_with_a_waiting_job();
  ASSERT_TRUE(backend);
  auto client = backend_testing::logged_in_client(*backend);  // nothing remembered
  BackendSession session = BackendSession::from_client(client);
  QStringList notices;
  session.ask_login = [&](const QString& notice) {
    notices << notice;
    return backend_testing::logged_in_client(*backend);  // the player logs in again
  };
  expire_token(*backend, "tok-42-new");

  Launcher launcher(QString(), &session, nullptr);
  ASSERT_EQ(launcher.start(), 0) << log.dump();
  ASSERT_TRUE(waiting_job_sent(launcher)) << log.dump();
  ASSERT_EQ(notices.size(), 1) << "asked once";
  EXPECT_EQ(notices[0], get_tr("session_expired_notice"));
  expect_sent_with(*backend, "tok-42-new");
  EXPECT_EQ(client->user_token(), "tok-42-new");
  EXPECT_FALSE(client->session_lost());
  EXPECT_TRUE(log.contains("[LAUNCHER] ✅ Logged in again - sending what failed")) << log.dump();

  launcher.main_window()->close();
  EXPECT_EQ(launcher.shutdown(0), 0);
}
