// The live job tracker over the real request wrapper and the local backend.
#include <gtest/gtest.h>

#include <thread>

#include "app/online/live_job_tracker.h"
#include "backend_fixture.h"

using namespace backend_testing;
using halv::JobCompletionData;
using halv::LiveJobData;
using halv::LiveJobTracker;

namespace {

// Takes LiveJobTracker through start, progress, completion and stop over real requests to the
// local backend. The backend and the logged-in request wrapper are shared by the suite, while each
// fixture test gets a new tracker, so no active job carries over. Tests fill a start record,
// complete it with a second record and read the merged result from the last submitted body. The
// process-wide instance is checked apart, without a backend.
class LiveJobTrackerTest : public ::testing::Test {
 protected:
  // The order matters: trust() names the authority file in the environment and has to come before
  // the login, which is the first request. The ASSERT guards the dereference after it.
  static void SetUpTestSuite() {
    backend_ = start_backend().release();
    ASSERT_TRUE(backend_);
    trust(*backend_);
    api_ = new std::shared_ptr<halv::ZorvikAPIWrapper>(
        std::make_shared<halv::ZorvikAPIWrapper>(logged_in_client(*backend_)));
  }
  // The wrapper goes before the backend its client talks to. If the start failed, both pointers
  // may be null, which delete accepts.
  static void TearDownTestSuite() {
    delete api_;
    delete backend_;
  }
  void SetUp() override {
    backend_->clear_scripts();
    backend_->clear_requests();
    tracker_ = std::make_unique<LiveJobTracker>(*api_);
  }
  // Carries a fixed uuid, so a test can tell whether the submitted one came from the start record.
  static LiveJobData started() {
    LiveJobData d;
    d.source_city = "Berlin";
    d.destination_city = "Praha";
    d.cargo = "Apples";
    d.distance_km = 350;
    d.income = 4500;
    d.profile_name = "Trucker";
    d.job_uuid = "11111111-2222-4333-8444-555555555555";
    return d;
  }
  // last() needs a non-empty list, so call this only after a submission has reached the backend.
  QVariantMap submitted() const { return backend_->requests_to("/rankings/zorvik/submit").last().json(); }
  static TestBackend* backend_;
  static std::shared_ptr<halv::ZorvikAPIWrapper>* api_;
  std::unique_ptr<LiveJobTracker> tracker_;
};
TestBackend* LiveJobTrackerTest::backend_ = nullptr;
std::shared_ptr<halv::ZorvikAPIWrapper>* LiveJobTrackerTest::api_ = nullptr;

// A second start replaces the active job instead of failing. The first id is copied beforehand, as
// the log line is expected to name it.
TEST_F(LiveJobTrackerTest, StartTwiceGivesANewJobWithoutARequest) {
  app_testing::LogCapture log;
  EXPECT_TRUE(tracker_->start_job(started()));
  const auto first = tracker_->get_active_job_id();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size(), 8);
  EXPECT_TRUE(tracker_->start_job(started()));
  EXPECT_NE(tracker_->get_active_job_id(), first);
  EXPECT_TRUE(log.contains("[LIVE_JOB_TRACKER] Job already active (ID=" + *first + "), stopping it first"));
  EXPECT_TRUE(backend_->requests().isEmpty());
  EXPECT_FALSE(tracker_->current_job()->started_at.isEmpty());
}

// Fields set in the completion record win, such as Pears over Apples and 352.25 over 350. Fields
// it leaves empty, such as the city and the uuid, come from the start record.
TEST_F(LiveJobTrackerTest, CompletionMergesTheStartRecord) {
  tracker_->start_job(started());
  JobCompletionData done;
  done.distance_km = 352.25;
  done.max_speed_kmh = 95;
  done.income = 4600;
  done.job_uuid = "";  // the start record's uuid is sent
  done.cargo = "Pears";
  ASSERT_TRUE(tracker_->complete_job(done));
  const QVariantMap body = submitted();
  EXPECT_EQ(body.value("job_uuid").toString(), started().job_uuid);
  EXPECT_DOUBLE_EQ(body.value("max_speed_kmh").toDouble(), 95);
  EXPECT_DOUBLE_EQ(body.value("distance_km").toDouble(), 352.25);
  EXPECT_EQ(body.value("source_city").toString(), "Berlin");
  EXPECT_EQ(body.value("cargo").toString(), "Pears");
  EXPECT_EQ(body.value("profile_name").toString(), "Trucker");
  EXPECT_FALSE(tracker_->is_tracking());

  // A higher speed fed while driving wins over the completion record's.
  tracker_->start_job(started());
  tracker_->update_progress({{"speed_kmh", 101.5}});
  // A value that is not a number is ignored and leaves the maximum at 101.5.
  tracker_->update_progress({{"speed_kmh", "fast"}});
  EXPECT_DOUBLE_EQ(tracker_->get_stats().value("max_speed_kmh").toDouble(), 101.5);
  // The completion record still says 95, so the larger of 101.5 and 95 is sent.
  ASSERT_TRUE(tracker_->complete_job(done));
  EXPECT_DOUBLE_EQ(submitted().value("max_speed_kmh").toDouble(), 101.5);
}

TEST_F(LiveJobTrackerTest, IdleAndFailedCases) {
  app_testing::LogCapture log;
  EXPECT_FALSE(tracker_->complete_job({}));
  EXPECT_TRUE(log.contains("[LIVE_JOB_TRACKER] No active job to complete"));
  log.clear();
  // Stopping without a job is a silent no-op, whereas completing without one is logged.
  tracker_->stop_job();
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(backend_->requests().isEmpty());

  // Refused, or skipped for want of a uuid: false, and the job is dropped all the same.
  backend_->script("POST", "/rankings/zorvik/submit", Script::json(503, {}));
  tracker_->start_job(started());
  EXPECT_FALSE(tracker_->complete_job({}));
  EXPECT_FALSE(tracker_->is_tracking());
  EXPECT_TRUE(log.contains("[LIVE_JOB_TRACKER] ❌ Failed to submit job to rankings"));
  LiveJobData no_uuid = started();
  no_uuid.job_uuid.clear();
  tracker_->start_job(no_uuid);
  // Drops the request of the 503 attempt, so the empty list below speaks for the job without a
  // uuid alone.
  backend_->clear_requests();
  EXPECT_FALSE(tracker_->complete_job({}));
  EXPECT_FALSE(tracker_->is_tracking());
  EXPECT_TRUE(backend_->requests().isEmpty());

  tracker_->start_job(started());
  // Stopping discards the job without submitting it.
  tracker_->stop_job();
  EXPECT_FALSE(tracker_->is_tracking());
  EXPECT_TRUE(backend_->requests().isEmpty());
}

// Completion may clear only the job it submitted. If it cleared whatever is active once the reply
// arrives, the job started in the meantime would be lost.
TEST_F(LiveJobTrackerTest, AJobStartedDuringTheSubmissionIsKept) {
  Script slow = Script::json(200, {{"accepted", true}});
  // Keeps the reply back long enough for the next job to start while complete_job is still
  // waiting.
  slow.delay_ms = 600;
  backend_->script("POST", "/rankings/zorvik/submit", slow);
  tracker_->start_job(started());
  bool result = false;
  std::thread delivery([&] { result = tracker_->complete_job({}); });
  // The next job becomes active on the telemetry thread while the delivery worker waits.
  ASSERT_TRUE(app_testing::wait_until([&] { return !backend_->requests_to("/rankings/zorvik/submit").isEmpty(); }, 5000));
  LiveJobData next = started();
  next.job_uuid = "99999999-2222-4333-8444-555555555555";
  tracker_->start_job(next);
  const auto next_id = tracker_->get_active_job_id();
  // The join also makes `result`, written on the other thread, fit to be read here.
  delivery.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(tracker_->is_tracking());
  EXPECT_EQ(tracker_->get_active_job_id(), next_id);
  EXPECT_EQ(tracker_->current_job()->job_uuid, next.job_uuid);
}

// The first check holds only if nothing earlier in this process has called init. A null wrapper is
// enough because no job is submitted.
TEST(LiveJobTrackerInstance, NoneBeforeInit) {
  EXPECT_EQ(halv::get_live_job_tracker(), nullptr);
  auto tracker = halv::init_live_job_tracker(nullptr);
  EXPECT_EQ(halv::get_live_job_tracker(), tracker);
}

}  // namespace
