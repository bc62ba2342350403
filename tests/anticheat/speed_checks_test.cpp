// The three speed checks: the live check with its grace period, the enforcer's latch and soft
// cancel in a real job database, and the record check before the rankings.
#include <gtest/gtest.h>

#include <QWidget>

#include "app/anticheat/backend_validator.h"
#include "app/anticheat/job_anticheat.h"
#include "app/anticheat/speed_enforcer.h"
#include "app/job_hash.h"
#include "app/notifications.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "storage_test_support.h"

using namespace halv;

namespace {

// Stands in for the job tracker: records what the checks ask of it.
struct FakeTracker : AntiCheatTracker {
  // The phase starts as IN_DELIVERY because the live check ignores speed in the PENDING phase; a
  // test that wants it ignored sets another phase.
  JobPhase phase = JobPhase::IN_DELIVERY;
  std::optional<Job> job;
  // The two lists stay apart so that a test can tell a hard cancel from a mere mark: the live
  // check fills the first, the enforcer the second.
  QStringList cancelled, marked;
  double driven = 0, odometer = 0, max_speed = 0;
  JobPhase get_phase() const override { return phase; }
  void _cancel_job_violation(const QString& r) override { cancelled << r; }
  void mark_speed_violated(const QString& r) override { marked << r; }
  std::optional<Job> get_current_job() const override { return job; }
  std::optional<double> get_driven_distance_km() const override { return driven; }
  std::optional<double> get_current_odometer() const override { return odometer; }
  double get_max_speed_kmh() const override { return max_speed; }
};

// Builds the least telemetry the live check needs, a truck group holding nothing but the speed.
QVariantMap snapshot(double kmh) { return {{"truck", QVariantMap{{"speed_kmh", kmh}}}}; }

TEST(JobAntiCheatTest, LiveCheckTable) {
  struct Case {
    const char* name;
    std::optional<double> seconds_after_reset;  // none: no reset this run
    JobPhase phase;
    double speed;
    bool cancelled;
    const char* reason;
    double max_after;
  };
  // Each row feeds one snapshot to a fresh checker. At 101 km/h, 5 s after a reset is forgiven but
  // 11 s is not, and the forgiven speed still counts towards the maximum. The limit is exclusive:
  // 100.0 passes, 100.1 violates. Reverse speed counts by its size, so -120 gives "speed_120.0".
  // Outside delivery even the maximum stays at 0.
  const Case cases[] = {
      {"in grace", 5.0, JobPhase::IN_DELIVERY, 101.0, false, "", 101.0},
      {"after grace", 11.0, JobPhase::IN_DELIVERY, 101.0, true, "speed_101.0", 101.0},
      {"limit itself", std::nullopt, JobPhase::IN_DELIVERY, 100.0, false, "", 100.0},
      {"just above, no reset yet", std::nullopt, JobPhase::IN_DELIVERY, 100.1, true, "speed_100.1", 100.1},
      {"reversing fast", std::nullopt, JobPhase::IN_DELIVERY, -120.0, true, "speed_120.0", 120.0},
      {"not delivering", std::nullopt, JobPhase::PENDING, 150.0, false, "", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTracker t;
    t.phase = c.phase;
    double now = 1000.0;
    // The clock is a lambda that reads `now` by reference, so adding seconds to the variable moves
    // the checker's time without any waiting.
    JobAntiCheat ac(t, [&] { return now; });
    // The grace period runs from reset(). Rows without a reset have none, which is why 100.1 km/h
    // violates there at once.
    if (c.seconds_after_reset) {
      ac.reset();
      now += *c.seconds_after_reset;
    }
    ac.validate_telemetry(snapshot(c.speed));
    // The request to the tracker and the checker's own flag must agree, whichever way the row
    // goes.
    EXPECT_EQ(!t.cancelled.isEmpty(), c.cancelled);
    EXPECT_EQ(ac.is_violated(), c.cancelled);
    EXPECT_EQ(ac.violation_reason(), QString(c.reason));
    EXPECT_DOUBLE_EQ(ac.max_speed_kmh(), c.max_after);
  }
}

// A violation cancels once; the maximum is the job's own figure and goes on rising (a job that
// does not count still stores how fast it was driven).
TEST(JobAntiCheatTest, AViolationCancelsOnceAndTheMaximumGoesOnUntilReset) {
  FakeTracker t;
  double now = 50.0;
  JobAntiCheat ac(t, [&] { return now; });
  // No reset came before, so 110 km/h cancels at once. 140 then raises the maximum and 120 leaves
  // it alone: one cancel, maximum 140.
  ac.validate_telemetry(snapshot(110));
  ac.validate_telemetry(snapshot(140));
  ac.validate_telemetry(snapshot(120));
  EXPECT_EQ(t.cancelled.size(), 1);
  EXPECT_DOUBLE_EQ(ac.max_speed_kmh(), 140.0);
  ac.validate_telemetry({});  // no truck group: speed 0
  ac.reset();
  EXPECT_FALSE(ac.is_violated());
  EXPECT_DOUBLE_EQ(ac.max_speed_kmh(), 0.0);
  // A violation can also be set from outside with no telemetry at all; its reason is kept word for
  // word, and the restored maximum replaces the 0 left by the reset.
  ac.mark_violated("duplicate_deleted");
  ac.restore_max_speed(77.0);
  EXPECT_EQ(ac.violation_reason(), "duplicate_deleted");
  EXPECT_DOUBLE_EQ(ac.max_speed_kmh(), 77.0);
}

// A window with no panels: it offers just a widget as parent for the toast and a list for the log
// lines.
struct FakeWindow : MainWindowServices {
  QWidget w;
  QStringList logs;
  QWidget* widget() override { return &w; }
  void update_job(const QVariantMap&) override {}
  void set_game_connected(bool) override {}
  void add_log(const QString& text) override { logs << text; }
  void open_job_summary(const QVariantMap&) override {}
  JobPanelServices* job_panel() override { return nullptr; }
  BreaksPanelServices* breaks_panel() override { return nullptr; }
};

TEST(SpeedEnforcerTest, LatchesOnceWarnsAndSoftCancelsTheJobRow) {
  // Qt needs the application object before a widget exists, and FakeWindow holds one.
  app_testing::ensure_app();
  // The texts below are the Polish ones.
  set_language("pl");
  QTemporaryDir dir;
  const QString db = dir.filePath("jobs_storage.db");
  Job job;
  job.from_city = "Berlin";
  job.to_city = "Praha";
  job.cargo = "Apples";
  job.income = 9000;
  // The row's key comes from the same four fields that the tracker's job carries, and the lookups
  // further down use this key.
  const QString hash = build_job_hash_from_data(job.from_city, job.to_city, job.cargo, job.income);
  JobsStorage main_db(db);
  ASSERT_TRUE(main_db.initialize());
  ASSERT_TRUE(main_db.start_active_job(storage_testing::job_data("Berlin", "Praha", "Apples"), hash, 1000, "p1",
                                       QString("uuid-x")));
  // Another job's row must stay as it is.
  ASSERT_TRUE(main_db.start_active_job(storage_testing::job_data("Wien", "Graz", "Wood"), "other", 5, "p1", QString("uuid-o")));

  FakeTracker t;
  t.job = job;
  t.driven = 42.0;
  t.odometer = 1042.0;
  t.max_speed = 120.0;
  FakeWindow window;
  get_notifications().set_parent(&window.w);
  app_testing::LogCapture log;
  // The enforcer gets the database path, not main_db, so the test sees its change to the row
  // through a storage object of its own.
  SpeedEnforcer e(&t, &window, db);
  EXPECT_TRUE(e.check_speed(100.0, 100.0));
  EXPECT_TRUE(e.is_job_valid());
  EXPECT_FALSE(e.get_violation_info());
  // The second argument is the highest speed so far. The truck now does just 50 km/h, yet the 120
  // reached earlier is enough to violate.
  EXPECT_FALSE(e.check_speed(50.0, 120.0));
  // The verdict stays false, but the faster 150 km/h replaces nothing: the log, the mark and the
  // violation info below all still speak of 120.
  EXPECT_FALSE(e.check_speed(150.0, 150.0));
  // The soft cancel has to be finished before the rows are read, or the job could still be found
  // among the active ones.
  e.wait_for_soft_cancels();

  EXPECT_EQ(log.count("[SPEED_ENFORCER] ⚠️ VIOLATION DETECTED!"), 1);
  EXPECT_TRUE(log.contains("Speed (maksymalna): 120.0 km/h (limit: 100.0 km/h)"));
  // The enforcer marks the job through the tracker and leaves the cancel list empty; its reason
  // ends in "kmh", unlike the live check's "speed_120.0".
  EXPECT_EQ(t.marked, QStringList{"speed_120.0kmh"});
  EXPECT_TRUE(t.cancelled.isEmpty());
  auto info = e.get_violation_info();
  ASSERT_TRUE(info);
  EXPECT_DOUBLE_EQ(info->value("speed_kmh").toDouble(), 120.0);
  EXPECT_DOUBLE_EQ(info->value("exceeded_by").toDouble(), 20.0);
  // Every call counts as a check, including the passed one and the one after the latch, while the
  // violation is counted once: 3 and 1.
  EXPECT_EQ(e.get_stats().value("total_checks").toInt(), 3);
  EXPECT_EQ(e.get_stats().value("violations_count").toInt(), 1);

  // The warning reaches the GUI thread: toast and log line.
  ASSERT_TRUE(app_testing::wait_until([&] { return !window.logs.isEmpty(); }, 2000));
  EXPECT_EQ(window.logs, QStringList{"🚨 PRZEKROCZENIE LIMITU: 120.0 km/h (limit: 100.0 km/h)"});
  ASSERT_TRUE(get_notifications().toast());
  EXPECT_TRUE(get_notifications().toast()->text().contains("Prędkość: 120.0 km/h"));

  // The row moved to the completed jobs as cancelled, with the final progress.
  EXPECT_FALSE(main_db.get_active_job(hash));
  // The distance and maximum in this row are the tracker's 42.0 and 120.0, not values from the job
  // data the row was started with.
  auto done = main_db.get_completed_job_by_hash(hash);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->value("status").toString(), "cancelled");
  EXPECT_EQ(done->value("cancellation_reason").toString(), "Speed limit violated (120.0 km/h > 102 km/h)");
  EXPECT_DOUBLE_EQ(done->value("distance_km").toDouble(), 42.0);
  EXPECT_DOUBLE_EQ(done->value("max_speed_kmh").toDouble(), 120.0);
  EXPECT_TRUE(main_db.get_active_job("other"));

  // Reset lifts the latch for the next job but keeps the running violation count.
  e.reset();
  EXPECT_TRUE(e.is_job_valid());
  EXPECT_EQ(e.get_stats().value("violations_count").toInt(), 1);
  // The notifications object is shared by the whole process and would otherwise keep a pointer to
  // this test's window after it is destroyed.
  get_notifications().set_parent(nullptr);
}

TEST(SpeedEnforcerTest, WithoutTrackerOrJobItOnlyLatches) {
  app_testing::ensure_app();
  FakeTracker t;  // no current job
  SpeedEnforcer e(&t, nullptr, "/nonexistent/should/not/open.db");
  // Here the current speed alone violates, with a maximum of 0, so either argument can trip the
  // check. Having no current job does not stop the latch or the mark.
  EXPECT_FALSE(e.check_speed(100.1, 0));
  e.wait_for_soft_cancels();
  EXPECT_EQ(t.marked, QStringList{"speed_100.1kmh"});
  // Without a tracker there is nobody to mark, so the verdict rests on the enforcer's own latch.
  SpeedEnforcer bare(nullptr, nullptr);
  EXPECT_FALSE(bare.check_speed(130, 0));
  EXPECT_FALSE(bare.is_job_valid());
  // This holds only while nothing earlier in the process has called init_speed_enforcer.
  EXPECT_EQ(get_speed_enforcer(), nullptr);
  SpeedEnforcer* made = init_speed_enforcer(nullptr, nullptr);
  EXPECT_EQ(made, get_speed_enforcer());
}

TEST(BackendValidatorTest, RecordTable) {
  // The valid record from which the other rows differ in one field, so a rejection can be traced
  // to that field.
  const QVariantMap good{{"source_city", "A"}, {"destination_city", "B"}, {"cargo", "C"},
                         {"distance_km", 10.0}, {"max_speed_kmh", 90.0}, {"income", 100}};
  // An invalid QVariant removes the key, and any other value replaces it; an empty string
  // therefore tests a present but blank field, QVariant() an absent one.
  auto with = [&](const char* k, QVariant v) {
    QVariantMap m = good;
    if (v.isValid())
      m.insert(k, v);
    else
      m.remove(k);
    return m;
  };
  struct Case {
    QVariantMap job;
    const char* reason;  // null: valid
  };
  // The maximum speed may reach 102.0, and 102.1 is rejected. Speed and income may be absent, the
  // cities, cargo and distance may not. A distance of 0 reads as missing, while 0.05 is present
  // but too short. NaN and text that is no number give the same reason.
  const Case cases[] = {
      {good, nullptr},
      {with("max_speed_kmh", 102.0), nullptr},
      {with("max_speed_kmh", QVariant()), nullptr},
      {with("income", QVariant()), nullptr},
      {with("max_speed_kmh", 102.1), "Speed limit exceeded: 102.1 km/h (limit: 100.0 km/h)"},
      {with("cargo", ""), "Missing required field: cargo"},
      {with("source_city", QVariant()), "Missing required field: source_city"},
      {with("distance_km", 0), "Missing required field: distance_km"},
      {with("distance_km", 0.05), "Distance too short: 0.05 km (min: 0.1 km)"},
      {with("income", -5), "Invalid income: -5.0"},
      {with("income", -2.5), "Invalid income: -2.5"},
      {with("max_speed_kmh", std::nan("")), "Invalid field: max_speed_kmh"},
      {with("max_speed_kmh", "fast"), "Invalid field: max_speed_kmh"},
  };
  EXPECT_EQ(get_backend_validator(), nullptr);
  BackendValidator* v = init_backend_validator();
  ASSERT_EQ(v, get_backend_validator());
  int rejected = 0;
  for (const Case& c : cases) {
    auto [ok, reason] = v->validate_job(c.job);
    if (!c.reason) {
      EXPECT_TRUE(ok) << reason.value_or("").toStdString();
      EXPECT_FALSE(reason);
    } else {
      ++rejected;
      EXPECT_FALSE(ok) << c.reason;
      EXPECT_EQ(reason.value_or(""), QString(c.reason));
    }
  }
  const auto stats = v->get_stats();
  // Valid and rejected records both count as validated: 13 rows with 9 rejections give a rate of
  // 9/13, about 0.69.
  EXPECT_EQ(stats.value("validated_count").toInt(), int(std::size(cases)));
  EXPECT_EQ(stats.value("rejected_count").toInt(), rejected);
  EXPECT_DOUBLE_EQ(stats.value("rejection_rate").toDouble(), double(rejected) / std::size(cases));
  // The NaN row and the "fast" row share one reason text, so they add up under one key.
  EXPECT_EQ(stats.value("rejection_reasons").toMap().value("Invalid field: max_speed_kmh").toInt(), 2);
  v->reset_stats();
  EXPECT_EQ(v->get_stats().value("validated_count").toInt(), 0);
  // With nothing validated the rate reads as 0 rather than the result of a division by zero.
  EXPECT_DOUBLE_EQ(v->get_stats().value("rejection_rate").toDouble(), 0.0);
}

}  // namespace
