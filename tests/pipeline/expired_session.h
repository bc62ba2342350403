#pragma once
// What the tests of a token that expires mid-session share: the local backend, a delivered job
// in the job database that still waits for the rankings, and the wait until it was sent.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/launcher/launcher.h"
#include "app_test_support.h"
#include "backend_fixture.h"
#include "storage/jobs_storage.h"

namespace expired_session {

inline constexpr const char* kWaitingJob = "job-waiting";

inline std::unique_ptr<backend_testing::TestBackend> backend_with_a_waiting_job() {
  auto backend = backend_testing::start_backend();
  if (!backend) return nullptr;
  backend_testing::trust(*backend);
  halv::JobsStorage db;
  EXPECT_TRUE(db.initialize());
  EXPECT_TRUE(db.add_job({{"source_city", "Praha"}, {"destination_city", "Berlin"}, {"cargo", "Apples"},
                          {"distance_km", 8.0}, {"income", 12500}, {"job_uuid", kWaitingJob}}));
  db.close();
  return backend;
}

// The token the program holds expires: the backend gives the user `new_token` at the next login.
inline void expire_token(backend_testing::TestBackend& backend, const QString& new_token) {
  backend.with_store([new_token](backend_testing::Store& s) { s.users[0].token = new_token; });
  backend.clear_requests();
}

inline bool waiting_job_sent(halv::Launcher& launcher) {
  return app_testing::wait_until(
      [&] {
        const std::optional<halv::DbRow> row = launcher.storage()->get_completed_job_by_uuid(kWaitingJob);
        return row && row->value("synced_to_wordpress").toInt() == 1;
      },
      60000);
}

// Whichever request met the expired token first (a heartbeat, or the job itself, which is then
// sent again), the job went with the new token.
inline void expect_sent_with(const backend_testing::TestBackend& backend, const QString& new_token) {
  const auto submits = backend.requests_to("/rankings/zorvik/submit");
  ASSERT_FALSE(submits.isEmpty());
  EXPECT_EQ(submits.back().header("Authorization"), "Bearer " + new_token.toUtf8());
  EXPECT_EQ(submits.back().json().value("job_uuid").toString(), kWaitingJob);
  for (const auto& r : submits.mid(0, submits.size() - 1)) EXPECT_EQ(r.header("Authorization"), "Bearer tok-42");
}

}  // namespace expired_session
