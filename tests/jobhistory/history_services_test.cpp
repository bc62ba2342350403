// The job history services over a real job database file, a real job tracker and the signal
// bridge with a stand-in main window.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include "app/history/history_services.h"
#include "app/job_hash.h"
#include "app/jobs/job_tracker.h"
#include "app/main_window_services.h"
#include "app/signal_bridge.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "storage/jobs_storage.h"

using namespace std::chrono_literals;

namespace halv {
namespace {

// Runs the job history services on a database in a temporary folder and checks what they store,
// log and send out. The fixture's helpers put active or cancelled rows into the storage, a service
// then acts on them, and the tests read the result back through the storage, signal spies on the
// bridge and captured log lines. The storage and the cleanup service read the time from the
// fixture's `now`, so a test ages rows by moving it forward. The window double records just the
// history lists it receives; its other overrides do nothing or return null.
class RecordingWindow : public MainWindowServices {
 public:
  QWidget* widget() override { return nullptr; }
  void update_job(const QVariantMap&) override {}
  void set_game_connected(bool) override {}
  void add_log(const QString&) override {}
  void open_job_summary(const QVariantMap&) override {}
  JobPanelServices* job_panel() override { return nullptr; }
  BreaksPanelServices* breaks_panel() override { return nullptr; }
  void load_jobs_history(const QList<QVariantMap>& rows) override {
    // The thread is compared inside the call, since a test looking at the flag afterwards could
    // not tell which thread delivered the rows. A later call overwrites the flag.
    loaded_on_gui_thread = QThread::currentThread() == qApp->thread();
    loaded.append(rows);
  }
  // One entry per call, so a non-empty list means a delivery took place even if that delivery held
  // no rows.
  QList<QList<QVariantMap>> loaded;
  bool loaded_on_gui_thread = false;
};

// Equal arguments give jobs with the same hash, so tests build a route again instead of keeping
// the first object. The fixed income and mass are the values that later assertions expect back
// from the database.
Job make_job(const QString& from, const QString& to, const QString& cargo) {
  Job job;
  job.from_city = from;
  job.to_city = to;
  job.cargo = cargo;
  job.income = 5000;
  job.cargo_mass = 12000.0;
  return job;
}

class HistoryServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app_in_polish();  // the texts below are the Polish ones
    ASSERT_TRUE(dir.isValid());
    storage = std::make_unique<JobsStorage>(dir.path() + "/jobs_storage.db");
    // The lambda reads `now` at each call, so a test that changes `now` moves the storage's time
    // without setting the clock again.
    storage->set_clock([this] { return now; });
    ASSERT_TRUE(storage->initialize());
    bridge = std::make_unique<SignalBridge>(&window);
  }
  // An active row for the job, last updated at `now`.
  QString start(const Job& job, const QString& uuid) {
    const QVariantMap data{{"source_city", job.from_city}, {"destination_city", job.to_city}, {"cargo", job.cargo},
                           {"income", job.income},         {"cargo_mass_kg", job.cargo_mass}};
    // EXPECT is used because ASSERT needs a function returning void, and this one returns the
    // hash.
    EXPECT_TRUE(storage->start_active_job(data, build_job_hash(job), 1000.0, "4A6F686E", uuid).has_value());
    return build_job_hash(job);
  }
  // The order matters: progress is written to the active row by hash, so it has to go in before
  // the status change turns the row into a cancelled record. The distance 42.5 fits the values
  // around it: 1000.0 at the start plus 42.5 is 1042.5. The 131.0 comes back later as the record's
  // highest speed.
  void cancel_route(const Job& job, const QString& uuid, const QString& reason) {
    start(job, uuid);
    storage->update_active_job_progress(build_job_hash(job), 42.5, 1042.5, 131.0);
    ASSERT_TRUE(storage->update_job_status(uuid, "cancelled", {{"reason", reason}}));
  }

  // Declared first and so destroyed last: the storage closes its database before the folder is
  // removed. In the same way the bridge goes before the window it points to.
  QTemporaryDir dir;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(1767261600s);  // 2026-01-01 10:00
  std::unique_ptr<JobsStorage> storage;
  RecordingWindow window;
  std::unique_ptr<SignalBridge> bridge;
};

TEST_F(HistoryServicesTest, LoadAndDelete) {
  JobService jobs(storage.get(), bridge.get());
  HistoryService history(storage.get(), &window, bridge.get());
  start(make_job("Berlin", "Praha", "Apples"), "uuid-active");
  start(make_job("Wien", "Brno", "Steel"), "uuid-done");
  // Completing finds the row by the route's hash, so a freshly built job is enough. The history
  // then has one active and one completed row to load.
  jobs.complete_job(make_job("Wien", "Brno", "Steel"));

  // Loaded from a worker thread, handed to the window on the GUI thread.
  std::thread worker([&] { history.load_jobs_from_db(); });
  worker.join();
  // Joining the worker does not prove delivery, because the rows reach the window on the GUI
  // thread; the test waits for them there.
  ASSERT_TRUE(app_testing::wait_until([&] { return !window.loaded.isEmpty(); }, 5000));
  EXPECT_TRUE(window.loaded_on_gui_thread);
  const QList<QVariantMap> rows = window.loaded.first();
  ASSERT_EQ(rows.size(), 2);

  QSignalSpy refreshes(bridge.get(), &SignalBridge::refresh_history_signal);
  history.delete_jobs({});
  // An empty request must not make the views reload.
  EXPECT_EQ(refreshes.count(), 0);
  QList<QVariantMap> items;
  for (const QVariantMap& row : rows) items.append({{"id", row.value("id")}, {"is_active", row.value("is_active")}});
  items.append({{"is_active", 1}});  // no id: skipped
  app_testing::LogCapture log;
  history.delete_jobs(items);
  // One refresh for the whole batch, not one per deleted row.
  EXPECT_EQ(refreshes.count(), 1);
  // The item without an id still counts in the total: three items passed, two deleted.
  EXPECT_TRUE(log.contains("[STORAGE] ✅ Deleted 2/3 jobs")) << log.dump();
  EXPECT_TRUE(storage->get_active_jobs().isEmpty());
  EXPECT_TRUE(storage->get_all_jobs().isEmpty());
  // The completed row is soft-deleted, not gone.
  EXPECT_TRUE(storage->job_hash_exists_including_deleted(build_job_hash(make_job("Wien", "Brno", "Steel"))));
}

TEST_F(HistoryServicesTest, CleanupCancelsOnlyOldRowsOtherThanTheTrackersJob) {
  JobTracker tracker(dir.path() + "/tracker");
  const Job tracked = make_job("Berlin", "Praha", "Apples");
  tracker._start_job({{"source_city", tracked.from_city}, {"destination_city", tracked.to_city}, {"cargo", tracked.cargo},
                      {"income", tracked.income}},
                     "cargo_market");
  ASSERT_TRUE(tracker.get_current_job().has_value());
  // The same route as the tracker's job, so this row survives although it grows as old as the one
  // that is cancelled.
  start(tracked, "uuid-tracked");
  start(make_job("Wien", "Brno", "Steel"), "uuid-old");
  now += 9min;
  start(make_job("Gdansk", "Lodz", "Fish"), "uuid-recent");
  now += 2min;  // the first two rows are 11 minutes old, the third 2 minutes

  // The service has its own clock, tied to the same `now` as the storage; with two different times
  // the row ages would mean nothing.
  CleanupService cleanup(storage.get(), &tracker, [this] { return now; });
  app_testing::LogCapture log;
  cleanup.cleanup_stale_jobs();
  QStringList left;
  for (const QVariantMap& row : storage->get_active_jobs()) left << row.value("job_uuid").toString();
  // Sorted so that the check does not depend on the order in which the storage returns rows.
  left.sort();
  EXPECT_EQ(left, (QStringList{"uuid-recent", "uuid-tracked"}));
  EXPECT_TRUE(log.contains("[CLEANUP] Job in DB doesn't match tracker: Wien->Brno - marking as cancelled"));
  EXPECT_TRUE(log.contains("[CLEANUP] Found 1 stale jobs"));
  const auto cancelled = storage->get_completed_job_by_hash(build_job_hash(make_job("Wien", "Brno", "Steel")));
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->value("status").toString(), QString("cancelled"));
  EXPECT_EQ(cancelled->value("cancellation_reason").toString(), QString("Stale job (not updated in >10 minutes)"));

  // Without a tracked job every old row goes, and an empty table is no error.
  tracker.reset();
  // The remaining rows are now 71 and 62 minutes old, both past the ten-minute limit.
  now += 1h;
  cleanup.cleanup_stale_jobs();
  EXPECT_TRUE(storage->get_active_jobs().isEmpty());
  cleanup.cleanup_stale_jobs();
}

TEST_F(HistoryServicesTest, StartTrackingWarnsAboutARouteCancelledBefore) {
  JobService jobs(storage.get(), bridge.get());
  QSignalSpy logs(bridge.get(), &SignalBridge::add_log_signal);
  QSignalSpy panels(bridge.get(), &SignalBridge::update_job_signal);
  QSignalSpy refreshes(bridge.get(), &SignalBridge::refresh_history_signal);

  jobs.start_tracking(make_job("Berlin", "Praha", "Apples"));
  EXPECT_EQ(refreshes.count(), 1);
  // A route with no cancelled record sends no warning to the panel, just the history refresh.
  EXPECT_EQ(panels.count(), 0);

  struct Case {
    // The stored reason is English text; the word shown to the player is derived from it. The
    // third case matches neither speed nor teleportation and falls back to the unknown reason.
    const char* reason;
    const char* word;
    const char* english;
  } cases[] = {{"Speed limit violated (131.0 km/h > 102 km/h)", "przekroczono prędkość", "speed limit exceeded"},
               {"Teleportation detected (jump: 5km)", "wykryto teleportację", "teleportation detected"},
               {"User cancelled in game", "nieznany powód", "unknown reason"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // A new destination per case gives a new hash, so a record cancelled in an earlier case cannot
    // be picked up.
    const Job job = make_job("Wien", QString("Brno %1").arg(++n), "Steel");
    cancel_route(job, QString("uuid-%1").arg(n), c.reason);
    // Spies accumulate, so they are emptied to make the counts below belong to this case alone.
    logs.clear();
    panels.clear();
    jobs.start_tracking(job);
    const QString word = QString::fromUtf8(c.word);
    ASSERT_EQ(logs.count(), 1);
    EXPECT_EQ(logs[0][0].toString(), "⚠️ Zlecenie było anulowane (" + word + ") - save-scumming nie pomoże!");
    ASSERT_EQ(panels.count(), 1);
    const QVariantMap panel = panels[0][0].toMap();
    // The speed comes from the stored progress, not from the reason text: the teleportation and
    // user cases show 131.0 too, though their reasons do not contain it.
    EXPECT_EQ(panel.value("status_message").toString(), "⚠️ Anulowane - " + word + " (131.0 km/h)");
    // In English, the whole line.
    set_language("en");
    panels.clear();
    jobs.start_tracking(job);
    // Polish is restored before the ASSERT, which may leave the test early, and because the next
    // case expects Polish texts.
    set_language("pl");
    ASSERT_EQ(panels.count(), 1);
    EXPECT_EQ(panels[0][0].toMap().value("status_message").toString(),
              QString::fromUtf8("⚠️ Cancelled - %1 (131.0 km/h)").arg(QString::fromUtf8(c.english)));
    EXPECT_EQ(panel.value("tracking_active"), false);
    EXPECT_DOUBLE_EQ(panel.value("driven_distance").toDouble(), 42.5);
    EXPECT_EQ(panel.value("destination_city").toString(), job.to_city);
    EXPECT_EQ(panel.value("income").toLongLong(), 5000);
  }
  // Still the one refresh from the first route: none of the six calls on cancelled routes asked
  // for another.
  EXPECT_EQ(refreshes.count(), 1);
}

TEST_F(HistoryServicesTest, CompleteJob) {
  JobService jobs(storage.get(), bridge.get());
  QSignalSpy logs(bridge.get(), &SignalBridge::add_log_signal);
  QSignalSpy refreshes(bridge.get(), &SignalBridge::refresh_history_signal);
  // An active row moves.
  const Job active = make_job("Berlin", "Praha", "Apples");
  start(active, "uuid-1");
  jobs.complete_job(active);
  EXPECT_TRUE(storage->get_active_jobs().isEmpty());
  EXPECT_EQ(storage->get_completed_job_by_hash(build_job_hash(active))->value("status").toString(), QString("completed"));
  EXPECT_EQ(refreshes.count(), 1);
  // A route whose newest record is a cancellation: nothing is added.
  const Job cancelled = make_job("Wien", "Brno", "Steel");
  cancel_route(cancelled, "uuid-2", "Speed limit violated (131.0 km/h > 102 km/h)");
  const int rows_before = storage->get_all_jobs().size();
  jobs.complete_job(cancelled);
  EXPECT_EQ(storage->get_all_jobs().size(), rows_before);
  // The spy covers the whole test, so this also shows that the normal completion above logged
  // nothing through the bridge.
  ASSERT_EQ(logs.count(), 1);
  EXPECT_EQ(logs[0][0].toString(), QString::fromUtf8("⚠️ Zlecenie było anulowane - dostarczenie zignorowane"));
  // No row at all: the delivery is recorded.
  const Job unknown = make_job("Gdansk", "Lodz", "Fish");
  jobs.complete_job(unknown);
  const QList<QVariantMap> all = storage->get_all_jobs();
  ASSERT_EQ(all.size(), rows_before + 1);
  bool found = false;
  for (const QVariantMap& row : all)
    if (row.value("source_city") == "Gdansk") {
      found = true;
      EXPECT_EQ(row.value("status").toString(), QString("completed"));
      // With no active row to copy from, mass and income can come only from the job passed in.
      EXPECT_DOUBLE_EQ(row.value("cargo_mass_kg").toDouble(), 12000.0);
      EXPECT_EQ(row.value("income").toLongLong(), 5000);
    }
  EXPECT_TRUE(found);
}

TEST_F(HistoryServicesTest, CancelJobUsesTheTrackersReason) {
  JobService jobs(storage.get(), bridge.get());
  JobTracker tracker(dir.path() + "/tracker");
  QSignalSpy refreshes(bridge.get(), &SignalBridge::refresh_history_signal);

  // A route without an active row is reported as false and triggers no refresh.
  EXPECT_FALSE(jobs.cancel_job(make_job("Nowhere", "Else", "Air"), tracker));
  EXPECT_EQ(refreshes.count(), 0);

  // Without a violation: the plain reason, and the progress columns as they were.
  const Job plain = make_job("Berlin", "Praha", "Apples");
  start(plain, "uuid-1");
  storage->update_active_job_progress(build_job_hash(plain), 10.0, 1010.0, 80.0);
  EXPECT_TRUE(jobs.cancel_job(plain, tracker));
  auto record = storage->get_completed_job_by_hash(build_job_hash(plain));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->value("cancellation_reason").toString(), QString("User cancelled in game"));
  // The stored 80.0 stays; a tracker without a violation does not overwrite it.
  EXPECT_DOUBLE_EQ(record->value("max_speed_kmh").toDouble(), 80.0);
  EXPECT_EQ(refreshes.count(), 1);

  // A violation the tracker reports: its reason, and the final progress stored first.
  struct Case {
    const char* violation;
    const char* reason;
  } cases[] = {{"speed_131.0", "Speed limit violated (131.0 km/h > 102 km/h)"},
               {"teleport_12.5km", "Teleportation detected (jump: 12.5km)"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.violation);
    JobTracker violated(dir.path() + QString("/tracker-%1").arg(++n));
    // Sets the tracker's highest speed directly, without driving. The row started below gets no
    // progress of its own, so the 131.0 in its record shows that the tracker's value was saved.
    violated.restore_max_speed_kmh(131.0);
    violated.mark_speed_violated(c.violation);
    ASSERT_TRUE(violated.is_speed_violated());
    const Job job = make_job("Wien", QString("Brno %1").arg(n), "Steel");
    start(job, QString("uuid-v%1").arg(n));
    app_testing::LogCapture log;
    EXPECT_TRUE(jobs.cancel_job(job, violated));
    record = storage->get_completed_job_by_hash(build_job_hash(job));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->value("cancellation_reason").toString(), QString(c.reason));
    EXPECT_DOUBLE_EQ(record->value("max_speed_kmh").toDouble(), 131.0);
    // The distance is 0.0 because this tracker never started or drove a job.
    EXPECT_TRUE(log.contains("[STORAGE] Saved final data before cancellation: 0.0 km, max_speed=131.0 km/h"))
        << log.dump();
  }
}

// A violation containing "teleport" anywhere gives the teleport reason, with the text after the
// first underscore as the jump: "big_teleport_x" yields "teleport_x", and "teleport" without an
// underscore yields "unknown". Everything else, even an empty violation, gives the speed reason.
// Its number is the speed argument to one decimal, not the one in the violation: "speed_101.0"
// with 131.04 reads 131.0.
TEST(ViolationReason, TeleportOrSpeed) {
  struct Case {
    const char* violation;
    double max_speed;
    const char* reason;
  } cases[] = {{"speed_101.0", 131.04, "Speed limit violated (131.0 km/h > 102 km/h)"},
               {"", 0.0, "Speed limit violated (0.0 km/h > 102 km/h)"},
               {"teleport_12.5km", 90.0, "Teleportation detected (jump: 12.5km)"},
               {"teleport", 90.0, "Teleportation detected (jump: unknown)"},
               {"big_teleport_x", 90.0, "Teleportation detected (jump: teleport_x)"}};
  for (const Case& c : cases)
    EXPECT_EQ(violation_cancellation_reason(c.violation, c.max_speed), QString(c.reason)) << c.violation;
}

}  // namespace
}  // namespace halv
