// The backend's token expires in the middle of a session and no login is remembered: the
// player is told and asked to log in (the launcher's login request, here answered by the test
// as the login window would); after that login what was refused is sent again.
#include <gtest/gtest.h>

#include "app/launcher/launcher.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "backend_fixture.h"
#include "storage/jobs_storage.h"
#include "ui/main_window/modern_main_window.h"

using namespace halv;

TEST(SessionLost, WithoutARememberedLoginThePlayerIsAskedAndTheJobIsSentAfter) {
  app_testing::LogCapture log;
  const auto backend = backend_testing::start_backend();
  ASSERT_TRUE(backend);
  backend_testing::trust(*backend);
  {
    JobsStorage db;
    ASSERT_TRUE(db.initialize());
    ASSERT_TRUE(db.add_job({{"source_city", "Praha"}, {"destination_city", "Berlin"}, {"cargo", "Apples"},
                            {"distance_km", 8.0}, {"income", 12500}, {"job_uuid", "job-waiting"}}));
    db.close();
  }
  auto client = backend_testing::logged_in_client(*backend);  // nothing remembered
  BackendSession session = BackendSession::from_client(client);
  QStringList notices;
  session.ask_login = [&](const QString& notice) {
    notices << notice;
    return backend_testing::logged_in_client(*backend);  // the player logs in again
  };
  backend->with_store([](backend_testing::Store& s) { s.users[0].token = "tok-42-new"; });
  backend->clear_requests();

  Launcher launcher(QString(), &session, nullptr);
  ASSERT_EQ(launcher.start(), 0) << log.dump();
  std::optional<DbRow> row;
  ASSERT_TRUE(app_testing::wait_until(
      [&] {
        row = launcher.storage()->get_completed_job_by_uuid("job-waiting");
        return row && row->value("synced_to_wordpress").toInt() == 1;
      },
      60000))
      << log.dump();
  ASSERT_EQ(notices.size(), 1) << "asked once";
  EXPECT_EQ(notices[0], get_tr("session_expired_notice"));
  const auto submits = backend->requests_to("/rankings/zorvik/submit");
  // Whichever request met the expired token first (a heartbeat, or the job itself, which is
  // then sent again), the job went with the new token.
  ASSERT_FALSE(submits.isEmpty());
  EXPECT_EQ(submits.back().header("Authorization"), "Bearer tok-42-new");
  for (const auto& r : submits.mid(0, submits.size() - 1)) EXPECT_EQ(r.header("Authorization"), "Bearer tok-42");
  EXPECT_EQ(client->user_token(), "tok-42-new");
  EXPECT_FALSE(client->session_lost());
  EXPECT_TRUE(log.contains("[LAUNCHER] ✅ Logged in again - sending what failed")) << log.dump();

  launcher.main_window()->close();
  EXPECT_EQ(launcher.shutdown(0), 0);
}
