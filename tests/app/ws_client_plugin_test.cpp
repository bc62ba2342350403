// The WebSocket client against the real plug-in run by the game simulator: AppState follows
// its snapshots, and a game that stops and starts again is noticed and rejoined.
#include <gtest/gtest.h>

#include <atomic>

#include <QElapsedTimer>

#include "app/app_state.h"
#include "app/telemetry_callbacks.h"
#include "app_test_support.h"
#include "core/websocket_client.h"
#include "test_support.h"

using namespace halv;
using namespace testing_support;

namespace {

// Runs the simulated game, the plug-in's server and the client in one process. The test's thread
// drives the game's frames, while the client calls its callbacks on its own thread; the members
// below are the meeting point of the two.
class WsClientPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    reset_state();
    ets2_dir();
    // The game comes first so that the client's first attempt finds a server; a failed attempt
    // would cost the wait of about 2 s before the next.
    start_game();
    client_ = std::make_unique<WebSocketClientSync>();
    client_->set_on_connect([this] { ++connects_; });
    client_->set_on_disconnect([this] { ++disconnects_; });
    // AppState has already taken over the snapshot when this callback runs. Storing both under one
    // lock gives last() a pair that belongs together, even if another snapshot arrives meanwhile.
    client_->set_on_telemetry([this](QVariantMap& snapshot) {
      std::lock_guard<std::mutex> lock(mutex_);
      last_snapshot_ = snapshot;
      state_at_last_ = get_state().record();
      ++snapshots_;
    });
    client_->start();
  }
  void TearDown() override {
    // The callbacks hold this fixture, so the client is stopped before the game and the members
    // go. It also keeps the closing game from being noticed as a lost connection.
    client_->stop();
    client_.reset();
    sim_.reset();
  }
  void start_game() {
    sim_ = make_sim();
    ASSERT_EQ(sim_->init(), SCS_RESULT_ok);
  }
  // Runs frames (a push every 6) while waiting.
  bool drive_until(const std::function<bool()>& done, int timeout_ms) {
    return app_testing::wait_until(
        [&] {
          // The game pushes data only while frames run. Waiting without them would starve the
          // client, which gives up a connection after 2.5 s without a snapshot. The guard covers
          // the time when no game exists.
          if (sim_ && sim_->initialized()) sim_->frames(6);
          return done();
        },
        timeout_ms);
  }
  std::pair<QVariantMap, AppStateRecord> last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {last_snapshot_, state_at_last_};
  }

  std::unique_ptr<gamesim::GameSim> sim_;
  std::unique_ptr<WebSocketClientSync> client_;
  // Atomic, because the client's thread raises them while the test polls them without the lock.
  std::atomic<int> connects_{0}, disconnects_{0}, snapshots_{0};
  std::mutex mutex_;
  QVariantMap last_snapshot_;
  AppStateRecord state_at_last_;
};

// Follows a dotted path such as "truck.fuel.range" through nested maps. A missing part gives an
// invalid QVariant, which converts to an empty map, so the result is invalid too and the caller
// can test for it.
QVariant at(const QVariantMap& m, const QString& path) {
  QVariant v = m;
  for (const QString& part : path.split('.')) v = v.toMap().value(part);
  return v;
}

}  // namespace

TEST_F(WsClientPlugin, AppStateFollowsTheSnapshots) {
  ASSERT_TRUE(drive_until([&] { return connects_ == 1; }, 5000));
  std::string error;
  ASSERT_TRUE(sim_->play_file(scenario_path("telemetry_config.jsonl"), &error)) << error;
  // The table below compares the state with the snapshot that arrived, not with these numbers, so
  // units converted on the way do not matter.
  sim_->set_channel("truck.odometer", SCS_U32_NIL, 1234.5);
  sim_->set_channel("truck.navigation.distance", SCS_U32_NIL, 350000.0);
  sim_->set_channel("truck.navigation.time", SCS_U32_NIL, 12600.0);
  sim_->set_channel("truck.navigation.speed.limit", SCS_U32_NIL, 22.5);
  // Job data and channel values need not show up in the same push, so the wait asks for both
  // before the pair is taken.
  ASSERT_TRUE(drive_until(
      [&] { return last().first.value("job").toMap().value("source_city").toString() == "Praha" &&
                   at(last().first, "truck.odometer").toDouble() > 0; },
      5000));
  const auto [snapshot, r] = last();
  EXPECT_TRUE(r.connected);
  // A table of the snapshot's groups and the state fields they set.
  struct Row {
    const char* snapshot_key;
    QVariant state_value;
  } rows[] = {
      {"truck.odometer", r.vehicle.odometer},
      {"trailer.attached", r.trailer.attached},
      {"trailer.id", r.trailer.id},
      {"trailer.name", r.trailer.name},
      {"navigation.distance", r.navigation.distance},
      {"navigation.time", r.navigation.time_seconds},
      {"navigation.speed_limit", r.navigation.speed_limit},
      {"job.source_city", r.job.from_city},
      {"job.source_company", r.job.from_company},
      {"job.destination_city", r.job.to_city},
      {"job.destination_company", r.job.to_company},
      {"job.cargo", r.job.cargo},
      {"job.income", r.job.income},
      {"job.cargo_mass", r.job.cargo_mass},
      {"job.is_cargo_loaded", r.job.is_cargo_loaded},
      // The plug-in has no "vehicle" group: its flat keys and truck object stand in.
      {"speed", r.vehicle.speed},
      {"rpm", r.vehicle.rpm},
      {"gear", r.vehicle.gear},
      {"fuel", r.vehicle.fuel},
      {"truck.fuel.capacity", r.vehicle.fuel_capacity},
      {"truck.fuel.range", r.vehicle.fuel_range},
      {"engine", r.vehicle.engine_on},
      {"parking_brake", r.vehicle.parking_brake},
      {"job.cargo_mass", r.vehicle.cargo_mass},
      {"trailer.wear.body", r.trailer.damage},
      {"offset_680", r.job.cargo_load_indicator},
  };
  for (const Row& row : rows) {
    const QVariant sent = at(snapshot, row.snapshot_key);
    // Checked first, because a missing key reads as an empty text and would match an empty field
    // of the state.
    ASSERT_TRUE(sent.isValid()) << row.snapshot_key << " is missing from the snapshot";
    EXPECT_EQ(sent.toString(), row.state_value.toString()) << row.snapshot_key;
  }
  // The table only proves that both sides agree. These constants from the scenario make sure that
  // they do not agree on defaults.
  EXPECT_EQ(r.job.from_city, "Praha");
  EXPECT_EQ(r.job.to_city, "Berlin");
  EXPECT_EQ(r.job.cargo, "Apples");
  EXPECT_EQ(r.job.income, 12500);
  EXPECT_TRUE(r.trailer.attached);
  EXPECT_GT(r.vehicle.odometer, 0.0);
  EXPECT_EQ(r.events.size(), snapshot.value("events").toList().size());
  EXPECT_EQ(r.vehicle.fuel_capacity, 1200.0) << "the truck's configured tank";
}

TEST_F(WsClientPlugin, GameStopsAndStartsAgain) {
  ASSERT_TRUE(drive_until([&] { return connects_ == 1 && snapshots_ > 0; }, 5000));
  sim_.reset();  // the game exits: the plug-in's server closes every connection
  ASSERT_TRUE(app_testing::wait_until([&] { return disconnects_ == 1; }, 3000));
  // Longer than the 2 s between attempts, so at least one attempt fails in this time.
  app_testing::spin(2500);  // retries fail quietly: no further disconnect callback
  EXPECT_EQ(disconnects_, 1);
  EXPECT_EQ(connects_, 1);

  // Started before the game, so the time includes its start. The worst case is a full retry wait
  // of 2 s; the rest up to 2.6 s is allowance.
  QElapsedTimer clock;
  clock.start();
  start_game();
  ASSERT_TRUE(drive_until([&] { return connects_ == 2; }, 5000));
  EXPECT_LT(clock.elapsed(), 2600) << "reconnects within about 2 s";
  // Counted after the second connection, so the snapshot waited for must arrive after the client
  // has rejoined.
  const int before = snapshots_;
  ASSERT_TRUE(drive_until([&] { return snapshots_ > before; }, 3000));
  EXPECT_TRUE(client_->is_connected());
}

TEST_F(WsClientPlugin, StartupCallbacksSetTheConnectionFlag) {
  TelemetryCallbacks callbacks(nullptr);
  client_->set_on_connect([&] { callbacks.on_connect(); ++connects_; });
  client_->set_on_disconnect([&] { callbacks.on_disconnect(); ++disconnects_; });
  ASSERT_TRUE(drive_until([&] { return get_state().connected(); }, 5000));
  // The test does not touch the flag itself; the end of the game has to clear it by way of the
  // lost connection.
  sim_.reset();
  ASSERT_TRUE(app_testing::wait_until([&] { return !get_state().connected(); }, 3000));
}
