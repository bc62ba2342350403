// The backend's token expires in the middle of a session (the backend answers 401): the
// launcher in this process, logged in to the local HTTPS backend with a remembered login, logs
// in again silently, once, and what was refused is sent again with the new token.
#include <gtest/gtest.h>

#include "app/launcher/launcher.h"
#include "app_test_support.h"
#include "backend_fixture.h"
#include "storage/jobs_storage.h"
#include "ui/main_window/modern_main_window.h"

using namespace halv;

TEST(SessionRenewal, AnExpiredTokenIsRenewedOnceAndTheRefusedJobIsSentAgain) {
  app_testing::LogCapture log;
  const auto backend = backend_testing::start_backend();
  ASSERT_TRUE(backend);
  backend_testing::trust(*backend);
  // A delivered job that still waits for the rankings (its first submission failed).
  {
    JobsStorage db;
    ASSERT_TRUE(db.initialize());
    ASSERT_TRUE(db.add_job({{"source_city", "Praha"}, {"destination_city", "Berlin"}, {"cargo", "Apples"},
                            {"distance_km", 8.0}, {"income", 12500}, {"job_uuid", "job-waiting"}}));
    db.close();
  }
  auto client = backend_testing::logged_in_client(*backend);
  client->set_renewal_credentials("driver", "secret-pass");
  int lost = 0;
  const BackendSession session = BackendSession::from_client(client);
  // The token the program holds expires: the backend gives the user a new one at the next login.
  backend->with_store([](backend_testing::Store& s) { s.users[0].token = "tok-42-renewed"; });
  backend->clear_requests();

  Launcher launcher(QString(), &session, nullptr);
  ASSERT_EQ(launcher.start(), 0) << log.dump();
  client->set_on_session_lost([&lost](const QString&) { ++lost; });
  std::optional<DbRow> row;
  ASSERT_TRUE(app_testing::wait_until(
      [&] {
        row = launcher.storage()->get_completed_job_by_uuid("job-waiting");
        return row && row->value("synced_to_wordpress").toInt() == 1;
      },
      60000))
      << log.dump();
  const auto submits = backend->requests_to("/rankings/zorvik/submit");
  // Whichever request met the expired token first (a heartbeat, or the job itself, which is
  // then sent again), the job went with the new token.
  ASSERT_FALSE(submits.isEmpty());
  EXPECT_EQ(submits.back().header("Authorization"), "Bearer tok-42-renewed");
  for (const auto& r : submits.mid(0, submits.size() - 1)) EXPECT_EQ(r.header("Authorization"), "Bearer tok-42");
  EXPECT_EQ(submits.back().json().value("job_uuid").toString(), "job-waiting");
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
