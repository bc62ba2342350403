// A whole job played by the game simulator to the real plug-in, received by the program's
// client and handled by the launcher's dispatch and job callbacks into a real job database.
#include <gtest/gtest.h>

#include <fstream>

#include <QTemporaryDir>

#include "app/app_state.h"
#include "app/job_hash.h"
#include "app/jobs/job_event_logger.h"
#include "app/jobs/job_state_file.h"
#include "app/jobs/job_tracker.h"
#include "app/jobs/simple_job_tracker.h"
#include "app/launcher/job_callbacks.h"
#include "app/launcher/snapshot_dispatch.h"
#include "app/signal_bridge.h"
#include "app_test_support.h"
#include "core/websocket_client.h"
#include "snapshot_replay.h"
#include "storage/jobs_storage.h"
#include "test_support.h"

using namespace halv;
using namespace testing_support;

namespace {

// One running program: the job tracker with its callbacks and dispatch, fed by its own client.
struct Program {
  Program(const QString& storage_dir, JobsStorage& storage, SignalBridge& bridge)
      : tracker(storage_dir), callbacks(&tracker, &storage, &bridge), dispatch(&tracker, &storage, &bridge) {
    tracker.set_signal_bridge(&bridge);
    tracker.set_storage(&storage);
    callbacks.register_with_tracker();
    client.set_on_telemetry([this](QVariantMap& s) {
      dispatch.on_telemetry(s);
      ++snapshots;
    });
    client.start();
  }
  ~Program() { client.stop(); }
  // Waits until no snapshot has come for a while.
  void settle() {
    int seen = -1;
    while (seen != snapshots.load()) {
      seen = snapshots.load();
      app_testing::spin(150);
    }
  }

  JobTracker tracker;
  JobCallbacks callbacks;
  SnapshotDispatch dispatch;
  std::atomic<int> snapshots{0};
  WebSocketClientSync client;  // last: it stops before what it feeds goes
};

class GameJob : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    reset_state();
    clear_job_state();
    ets2_dir();
    init_event_logger(dir.filePath("job_events"));
    storage = std::make_unique<JobsStorage>(dir.filePath("jobs_storage.db"));
    ASSERT_TRUE(storage->initialize());
    QObject::connect(
        &bridge, &SignalBridge::daily_report_event_signal, &bridge,
        [this](const QString& type, const QString&, double, double) {
          std::lock_guard<std::mutex> lock(mutex);
          events << type;
        },
        Qt::DirectConnection);
    start_program();
    sim = make_sim();
    ASSERT_EQ(sim->init(), SCS_RESULT_ok);
    wait_for_snapshots([] { return true; });
  }
  void TearDown() override {
    program.reset();
    clear_event_logger();
    clear_job_state();
  }
  void start_program() {
    program.reset();
    program = std::make_unique<Program>(dir.filePath("storage"), *storage, bridge);
  }
  // Runs frames until the program has had a snapshot and `done` holds.
  void wait_for_snapshots(const std::function<bool()>& done) {
    ASSERT_TRUE(app_testing::wait_until(
        [&] {
          sim->frames(6);
          return program->snapshots.load() > 0 && done();
        },
        10000));
  }
  // Plays job_tracked.jsonl; `at_pause` runs where the scenario lets real time pass.
  void play(const std::function<void()>& at_pause = {}) {
    std::ifstream in(scenario_path("job_tracked.jsonl"));
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      const auto step = nlohmann::json::parse(line);
      if (step.contains("sleep_ms")) {
        program->settle();
        if (at_pause) at_pause();
        clock.advance_ms(step["sleep_ms"].get<int>());
        continue;
      }
      std::string error;
      ASSERT_TRUE(sim->play_step(step, &error)) << error << " in " << line;
    }
  }
  // The delivered job's one row, once it is there.
  std::optional<DbRow> delivered_row() {
    const QString hash = build_job_hash_from_data("Praha", "Berlin", "Apples", 12500);
    EXPECT_TRUE(app_testing::wait_until([&] { return storage->get_completed_job_by_hash(hash).has_value(); }, 10000));
    program->settle();
    EXPECT_EQ(storage->get_jobs(100).size(), 1);
    EXPECT_TRUE(storage->get_active_jobs(100).isEmpty());
    return storage->get_completed_job_by_hash(hash);
  }

  replay::FakeClock clock;
  QTemporaryDir dir;
  std::unique_ptr<JobsStorage> storage;
  SignalBridge bridge{nullptr};
  std::mutex mutex;
  QStringList events;
  std::unique_ptr<Program> program;
  std::unique_ptr<gamesim::GameSim> sim;
};

}  // namespace

TEST_F(GameJob, PlayedThroughThePlugInEndsAsOneCompletedRowAndEachEventOnce) {
  play();
  const auto row = delivered_row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value("status").toString(), "completed");
  EXPECT_NEAR(row->value("distance_km").toDouble(), 8.0, 0.01);
  std::lock_guard<std::mutex> lock(mutex);
  QStringList sorted = events;
  sorted.sort();
  EXPECT_EQ(sorted, (QStringList{"ferry", "fine", "toll"})) << events.join(",").toStdString();
}

// The program restarts while the driver walks to the trailer: the job taken before the restart
// waits for its trailer again, and is driven and delivered in full.
TEST_F(GameJob, ARestartWhileTheJobWaitsForItsTrailerKeepsTheWholeDelivery) {
  play([this] {
    ASSERT_EQ(program->tracker.get_phase(), JobPhase::PENDING);
    start_program();
    wait_for_snapshots([this] { return program->tracker.simple_tracker().has_record(); });
    EXPECT_EQ(program->tracker.get_phase(), JobPhase::PENDING);
  });
  const auto row = delivered_row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value("status").toString(), "completed");
  EXPECT_NEAR(row->value("distance_km").toDouble(), 8.0, 0.01);
}
