// The connection and interface-refresh callbacks: the link state reaches the window through
// the bridge; the 1 s refresh shows the tracker's job and, while it is delivered and not
// violated, raises the job's progress in the real job database.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>

#include "app/app_state.h"
#include "app/job_hash.h"
#include "app/launcher/connection_callbacks.h"
#include "app/signal_bridge.h"
#include "app_test_support.h"
#include "storage/jobs_storage.h"
#include "ui/main_window/modern_main_window.h"
#include "ui/main_window/page_shells.h"

namespace {

// The job tracker as the refresh reads it: one held job in a chosen phase.
class HeldJob : public halv::JobTrackerView {
 public:
  std::optional<halv::Job> job;
  // The defaults meet both conditions for writing progress, so a case has to change the phase or
  // the violation to suppress it.
  halv::JobPhase phase = halv::JobPhase::IN_DELIVERY;
  bool violated = false;
  // Keeps each snapshot in arrival order, so a test can tell that one telemetry call led to
  // exactly one hand-over to the tracker.
  QList<QVariantMap> fed;

  void process_telemetry(const QVariantMap& s) override { fed << s; }
  std::optional<halv::Job> get_current_job() const override { return job; }
  bool has_active_job() const override { return job.has_value(); }
  halv::JobPhase get_phase() const override { return phase; }
  QString get_status_message() const override { return "🚚 W drodze do celu"; }
  std::optional<double> get_driven_distance_km() const override { return 42.5; }
  double get_distance_to_dest_km() const override { return 100.0; }
  QString get_eta_real() const override { return "12:30"; }
  bool is_speed_violated() const override { return violated; }
  double get_max_speed_kmh() const override { return 88.0; }
  double get_current_odometer() const override { return 1042.5; }
};

}  // namespace

// The shared state is checked straight after the call, but the window learns of the change through
// the bridge and is polled for up to 2 s. The state belongs to the process, not to this test, and
// the closing disconnect leaves it unconnected.
TEST(Callbacks, ConnectionStateReachesTheWindowAndSnapshotsTheTracker) {
  app_testing::ensure_app();
  halv::ModernMainWindow window(QDir::tempPath());
  halv::SignalBridge bridge(&window);
  HeldJob tracker;
  halv::ConnectionCallbacks link(&tracker, &bridge, nullptr, [] () -> halv::AppState& { return halv::get_state(); });
  link.on_connect();
  EXPECT_TRUE(halv::get_state().connected());
  EXPECT_TRUE(app_testing::wait_until([&] { return window.settings_panel->game_connected(); }, 2000));
  link.on_telemetry({{"speed", 12.0}});
  ASSERT_EQ(tracker.fed.size(), 1);
  EXPECT_EQ(link.last_telemetry().value("speed").toDouble(), 12.0);
  link.on_disconnect();
  EXPECT_FALSE(halv::get_state().connected());
  EXPECT_TRUE(app_testing::wait_until([&] { return !window.settings_panel->game_connected(); }, 2000));
}

TEST(Callbacks, RefreshWritesProgressOnlyWhileDeliveredAndNotViolated) {
  app_testing::ensure_app();
  halv::JobsStorage storage(QDir::tempPath() + "/jobs.db");
  ASSERT_TRUE(storage.initialize());
  halv::Job job;
  job.from_city = "Berlin";
  job.to_city = "Praha";
  job.cargo = "Apples";
  job.income = 5000;
  // Built from the same three strings as the stored job. The lookup in driven() uses this hash and
  // dereferences the result unchecked, so the job must have been started first.
  const QString hash = halv::build_job_hash_from_data("Berlin", "Praha", "Apples");
  ASSERT_TRUE(storage.start_active_job({{"source_city", "Berlin"}, {"destination_city", "Praha"}, {"cargo", "Apples"}},
                                       hash, 1000.0));
  halv::ModernMainWindow window(QDir::tempPath());
  halv::SignalBridge bridge(&window);
  HeldJob tracker;
  tracker.job = job;
  halv::UICallbacks ui(&tracker, &storage, &bridge, &window);
  auto driven = [&] { return storage.get_active_job(hash)->value("distance_driven_km").toDouble(); };

  struct Case {
    halv::JobPhase phase;
    bool violated;
    bool writes;
  };
  // The writing case has to come last: once the distance is above zero it stays so, and a later
  // case that expects no write would fail.
  const Case cases[] = {{halv::JobPhase::WAITING_FOR_LOADING, false, false},
                        {halv::JobPhase::IN_DELIVERY, true, false},
                        {halv::JobPhase::IN_DELIVERY, false, true}};
  for (const Case& c : cases) {
    tracker.phase = c.phase;
    tracker.violated = c.violated;
    ui.update_ui_from_state();
    // A case without a write waits out the full 300 ms, which gives an unwanted write time to
    // show. The writing case ends as soon as the value appears, within 3 s.
    app_testing::wait_until([&] { return driven() > 0.0; }, c.writes ? 3000 : 300);
    EXPECT_EQ(driven() > 0.0, c.writes) << static_cast<int>(c.phase) << " violated " << c.violated;
  }
  // Both values are the constants HeldJob returns, so the refresh must have passed them on
  // unscaled.
  EXPECT_DOUBLE_EQ(driven(), 42.5);
  EXPECT_DOUBLE_EQ(storage.get_active_job(hash)->value("max_speed_kmh").toDouble(), 88.0);

  // The spy is connected before the call, and the count is read without waiting, so the signal has
  // to be emitted once during the call itself.
  QSignalSpy history(&bridge, &halv::SignalBridge::refresh_history_signal);
  ui.refresh_history_periodically();
  EXPECT_EQ(history.count(), 1);
}
