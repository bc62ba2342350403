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

TEST(GameJob, PlayedThroughThePlugInEndsAsOneCompletedRowAndEachEventOnce) {
  app_testing::ensure_app();
  reset_state();
  clear_job_state();
  ets2_dir();
  replay::FakeClock clock;
  QTemporaryDir dir;
  init_event_logger(dir.filePath("job_events"));
  JobsStorage storage(dir.filePath("jobs_storage.db"));
  ASSERT_TRUE(storage.initialize());
  SignalBridge bridge(nullptr);
  std::mutex mutex;
  QStringList events;
  QObject::connect(
      &bridge, &SignalBridge::daily_report_event_signal, &bridge,
      [&](const QString& type, const QString&, double, double) {
        std::lock_guard<std::mutex> lock(mutex);
        events << type;
      },
      Qt::DirectConnection);
  JobTracker tracker(dir.filePath("storage"));
  tracker.set_signal_bridge(&bridge);
  tracker.set_storage(&storage);
  JobCallbacks callbacks(&tracker, &storage, &bridge);
  callbacks.register_with_tracker();
  SnapshotDispatch dispatch(&tracker, &storage, &bridge);
  std::atomic<int> snapshots{0};
  WebSocketClientSync client;
  client.set_on_telemetry([&](QVariantMap& s) {
    dispatch.on_telemetry(s);
    ++snapshots;
  });
  client.start();

  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  ASSERT_TRUE(app_testing::wait_until(
      [&] {
        sim->frames(6);
        return snapshots.load() > 0;
      },
      5000));
  const auto settle = [&] {
    int seen = -1;
    while (seen != snapshots.load()) {
      seen = snapshots.load();
      app_testing::spin(150);
    }
  };
  std::ifstream in(scenario_path("job_tracked.jsonl"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto step = nlohmann::json::parse(line);
    if (step.contains("sleep_ms")) {
      settle();
      clock.advance_ms(step["sleep_ms"].get<int>());
      continue;
    }
    std::string error;
    ASSERT_TRUE(sim->play_step(step, &error)) << error << " in " << line;
  }
  const QString hash = build_job_hash_from_data("Praha", "Berlin", "Apples", 12500);
  ASSERT_TRUE(app_testing::wait_until([&] { return storage.get_completed_job_by_hash(hash).has_value(); }, 10000));
  settle();
  client.stop();
  const auto row = storage.get_completed_job_by_hash(hash);
  EXPECT_EQ(row->value("status").toString(), "completed");
  EXPECT_NEAR(row->value("distance_km").toDouble(), 8.0, 0.01);
  EXPECT_EQ(storage.get_jobs(100).size(), 1);
  EXPECT_TRUE(storage.get_active_jobs(100).isEmpty());
  std::lock_guard<std::mutex> lock(mutex);
  QStringList sorted = events;
  sorted.sort();
  EXPECT_EQ(sorted, (QStringList{"ferry", "fine", "toll"})) << events.join(",").toStdString();
  clear_event_logger();
  clear_job_state();
}
