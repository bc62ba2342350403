// The backend's token expires in the middle of a session (the backend answers 401): the
// launcher in this process, logged in to the local HTTPS backend with a remembered login, logs
// in again silently, once, and what was refused is sent again with the new token.
#include "expired_session.h"
#include "ui/main_window/modern_main_window.h"

using namespace halv;
using namespace expired_session;

TEST(SessionRenewal, AnExpiredTokenIsRenewedOnceAndTheRefusedJobIsSentAgain) {
  app_testing::LogCapture log;
  const auto backend = backend_with_a_waiting_job();
  ASSERT_TRUE(backend);
  auto client = backend_testing::logged_in_client(*backend);
  client->set_renewal_credentials("driver", "secret-pass");
  const BackendSession session = BackendSession::from_client(client);
  expire_token(*backend, "tok-42-renewed");

  Launcher launcher(QString(), &session, nullptr);
  ASSERT_EQ(launcher.start(), 0) << log.dump();
  int lost = 0;
  client->set_on_session_lost([&lost](const QString&) { ++lost; });
  ASSERT_TRUE(waiting_job_sent(launcher)) << log.dump();
  expect_sent_with(*backend, "tok-42-renewed");
  EXPECT_EQ(client->user_token(), "tok-42-renewed");
  // The heartbeats carry the new token from then on.
  ASSERT_TRUE(app_testing::wait_until(
      [&] {
        const auto beats = backend->requests_to("/driver/heartbeat");
        return !beats.isEmpty() && beats.back().header("Authorization") == "Bearer tok-42-renewed";
      },
      60000));
  EXPECT_EQ(backend->requests_to("/login").size(), 1) << "one silent login, not one per request";
  EXPECT_EQ(lost, 0);
  EXPECT_TRUE(log.contains("[WORDPRESS_CLIENT] Session renewed for user 42")) << log.dump();

  launcher.main_window()->close();
  EXPECT_EQ(launcher.shutdown(0), 0);
}
