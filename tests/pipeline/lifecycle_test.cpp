// The job database follows a job's life: the launcher's job callbacks and per-snapshot dispatch
// drive the real job tracker with snapshots through the real client path, into a real SQLite
// file in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/app_state.h"
#include "app/breaks/break_integration.h"
#include "app/job_hash.h"
#include "app/jobs/job_event_logger.h"
#include "app/jobs/job_state_file.h"
#include "app/jobs/job_tracker.h"
#include "app/launcher/job_callbacks.h"
#include "app/launcher/snapshot_dispatch.h"
#include "app/signal_bridge.h"
#include "app_test_support.h"
#include "snapshot_replay.h"
#include "storage/db_connection.h"
#include "storage/jobs_storage.h"

namespace {

using namespace halv;

// Plays snapshots into the job tracker, the job callbacks and the dispatch, then reads back the
// rows, log lines and callbacks that result. In the fixture, the feed hands each snapshot to the
// dispatch of the current program, whose callbacks write to the storage. Storage, bridge and feed
// outlive a program, so start_program can replace it in the middle of a job as a restart would.
// The plain Dispatch tests run without tracker, storage and bridge and look at the dispatch alone.
// The hash below is the key by which the tests find the rows of the Praha to Berlin job.
const QString kHash = build_job_hash_from_data("Praha", "Berlin", "Apples", 12500);

// A failed load is reported here, but the steps are returned all the same, because the fatal
// ASSERT macros need a function that returns void. With an empty list play_until_driven then fails
// with its own message.
std::vector<replay::Step> job_steps() {
  std::vector<replay::Step> steps;
  std::string error;
  EXPECT_TRUE(replay::load(replay::replay_path("job_delivered.jsonl"), &steps, &error)) << error;
  return steps;
}

// The job and events keys are present but carry nothing: empty cities and cargo, and an income of
// 0. The odometer is the part the caller varies, so the truck can move without a job.
QVariantMap no_job_snapshot(double odometer) {
  return {{"truck", QVariantMap{{"odometer", odometer}, {"speed_kmh", 0.0}}},
          {"job", QVariantMap{{"source_city", ""}, {"destination_city", ""}, {"cargo", ""}, {"income", 0}}},
          {"events", QVariantList()}};
}

// One running program: tracker, job callbacks and dispatch over one database file.
struct Program {
  // The order matters: the tracker gets its storage before it is told to resume from the database,
  // and the callbacks are registered before the dispatch exists, so no snapshot can arrive at a
  // half-built program.
  Program(const QString& folder, JobsStorage* storage, SignalBridge* bridge) {
    tracker = std::make_unique<JobTracker>(folder);
    tracker->set_signal_bridge(bridge);
    tracker->set_storage(storage);
    tracker->initialize_resume_from_db();
    callbacks = std::make_unique<JobCallbacks>(tracker.get(), storage, bridge);
    callbacks->register_with_tracker();
    dispatch = std::make_unique<SnapshotDispatch>(tracker.get(), storage, bridge);
    // An empty record keeps the fine, toll and fuel counters out of the job tests.
    dispatch->set_economy_source([] { return std::optional<QVariantMap>(); });
  }
  // Callbacks and dispatch were given the raw tracker pointer, so they go first. The tracker
  // itself is destroyed after this body, with the members.
  ~Program() {
    callbacks.reset();
    dispatch.reset();
  }
  std::unique_ptr<JobTracker> tracker;
  std::unique_ptr<JobCallbacks> callbacks;
  std::unique_ptr<SnapshotDispatch> dispatch;
};

// Holds what survives a restart of the program. The temporary folder is declared first and so is
// removed last, after the storage that has its database file in it is gone.
class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app_in_polish();
    // The application state and the job state are shared by the whole process, so what an earlier
    // test left there must be cleared before a program is built.
    reset_state();
    clear_job_state();
    folder = temp.filePath("storage");
    init_event_logger(temp.filePath("job_events"));
    storage = std::make_unique<JobsStorage>(temp.filePath("jobs_storage.db"));
    // A fatal failure here skips the test body, but TearDown still runs. It copes with that
    // because resetting an empty pointer does nothing.
    ASSERT_TRUE(storage->initialize());
    bridge = std::make_unique<SignalBridge>(nullptr);
    // A direct connection runs the lambda inside the emit, so a test can read logs right after a
    // call without running an event loop.
    QObject::connect(bridge.get(), &SignalBridge::add_log_signal, bridge.get(),
                     [this](const QString& t) { logs << t; }, Qt::DirectConnection);
    start_program();
    // The lambda looks up program at each snapshot instead of keeping a pointer to it, so the same
    // feed serves the new program after start_program.
    feed = std::make_unique<replay::Replay>([this](QVariantMap& s) {
      if (program) program->dispatch->on_telemetry(s);
    });
  }
  void TearDown() override {
    // The source of snapshots goes before the program that receives them, and the event logger is
    // cleared after the program that may still write to it.
    feed.reset();
    program.reset();
    clear_event_logger();
    clear_job_state();
  }
  // The old program is destroyed before the new one is built. With the assignment alone, the new
  // tracker would be constructed while the old one still held the same folder and storage.
  void start_program() {
    program.reset();
    program = std::make_unique<Program>(folder, storage.get(), bridge.get());
  }
  // Plays steps until the tracker holds the job in delivery with at least `km` driven.
  size_t play_until_driven(const std::vector<replay::Step>& steps, double km, size_t from = 0) {
    // The result is the index of the next step to play: if steps[7] meets the condition, 8 is
    // returned, steps[at - 1] is the last snapshot played and play_rest can go on from there. On
    // failure it is steps.size(), which leaves play_rest an empty range.
    for (size_t i = from; i < steps.size(); ++i) {
      std::string error;
      // Steps are played one by one so that the tracker can be examined after each of them.
      EXPECT_TRUE(feed->play({steps[i]}, &error)) << error;
      if (program->tracker->get_phase() == JobPhase::IN_DELIVERY &&
          program->tracker->get_driven_distance_km().value_or(0.0) >= km)
        return i + 1;
    }
    ADD_FAILURE() << "the job never reached " << km << " km";
    return steps.size();
  }
  // Returns the outcome as well as reporting it, so that a caller can stop with ASSERT_TRUE.
  bool play_rest(const std::vector<replay::Step>& steps, size_t from) {
    std::string error;
    const bool ok = feed->play({steps.begin() + static_cast<long>(from), steps.end()}, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  QTemporaryDir temp;
  QString folder;
  std::unique_ptr<JobsStorage> storage;
  std::unique_ptr<SignalBridge> bridge;
  std::unique_ptr<Program> program;
  std::unique_ptr<replay::Replay> feed;
  QStringList logs;
};

TEST_F(Lifecycle, ADeliveredJobGoesFromItsActiveRowToACompletedRowWithItsDistance) {
  // Opened on the same database file as the storage, so the job id it holds can be compared with
  // the id of the active row.
  BreakIntegration breaks(temp.filePath("jobs_storage.db"));
  // Attached before the first snapshot, since the start of the job is what gives the breaks their
  // job id.
  program->callbacks->set_break_integration(&breaks);
  const auto steps = job_steps();
  const size_t at = play_until_driven(steps, 0.1);
  const auto active = storage->get_active_job(kHash);
  ASSERT_TRUE(active) << "an active row once the cargo is loaded";
  EXPECT_EQ(active->value("status").toString(), "in_progress");
  EXPECT_EQ(breaks.active_job_id(), active->value("id").toLongLong()) << "breaks are booked to this job";
  ASSERT_TRUE(play_rest(steps, at));
  EXPECT_FALSE(breaks.active_job_id());
  // The callbacks live until TearDown but breaks ends with this test, so the pointer is taken back
  // before the object goes.
  program->callbacks->set_break_integration(nullptr);
  breaks.shutdown();
  EXPECT_FALSE(storage->get_active_job(kHash));
  const auto row = storage->get_completed_job_by_hash(kHash);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value("status").toString(), "completed");
  // 2.2 km is what the whole recording drives. Other tests expect the same figure after a hold or
  // a delayed database step.
  EXPECT_NEAR(row->value("distance_km").toDouble(), 2.2, 1e-6);
  // The uuid moves with the job from the active to the completed row, and the single row counted
  // below shows that the delivery added no second one.
  EXPECT_EQ(row->value("job_uuid").toString(), active->value("job_uuid").toString());
  EXPECT_EQ(storage->get_jobs(100).size(), 1);
  const auto done = program->callbacks->last_completion();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->job_uuid, active->value("job_uuid").toString()) << "a retry must be recognised as this job";
}

TEST_F(Lifecycle, ARestartInTheMiddleOfAJobResumesItsStoredDistanceWithoutANewRow) {
  const auto steps = job_steps();
  // Stops at 0.8 of the 2.2 km, so that there is progress to lose and a rest still to drive.
  const size_t at = play_until_driven(steps, 0.8);
  const double before = program->tracker->get_driven_distance_km().value_or(0.0);
  // Make sure the last progress reached the row, as the periodic write would.
  storage->update_active_job_progress(kHash, before, program->tracker->get_current_odometer(),
                                      program->tracker->get_max_speed_kmh());
  const auto first = storage->get_active_job(kHash);
  ASSERT_TRUE(first);
  // The new tracker starts without the old one's memory and has to find the job through the
  // database and the job folder.
  start_program();
  ASSERT_TRUE(play_rest(steps, at));
  EXPECT_EQ(storage->get_active_jobs(100).size(), 0);
  const QList<DbRow> rows = storage->get_jobs(100);
  ASSERT_EQ(rows.size(), 1) << "the resumed job is the same row";
  EXPECT_EQ(rows.front().value("job_uuid").toString(), first->value("job_uuid").toString());
  EXPECT_EQ(rows.front().value("status").toString(), "completed");
  EXPECT_GE(rows.front().value("distance_km").toDouble(), before);
}

// The progress write of a job that has no active row is nothing to report; a write that the
// database refuses names its reason, once while it keeps refusing.
TEST_F(Lifecycle, AProgressWriteWithoutAnActiveRowIsNoErrorAndARefusedOneSaysWhy) {
  const auto steps = job_steps();
  size_t at = play_until_driven(steps, 0.3);
  ASSERT_TRUE(storage->get_active_job(kHash));
  // Created after the first steps ran on real time and set a minute ahead of it, so that time does
  // not run backwards for the progress writes.
  replay::FakeClock clock(QDateTime::currentDateTime().addSecs(60));
  // Goes through the storage's own connection, so the changes apply to the very database the
  // progress writes use.
  const auto run_sql = [&](const char* text) {
    storage->connection()->call([&](sqlite3* db) { return sql::exec(db, text); });
  };
  // Moves at along, so the second call goes on where the first stopped. It ends early if the
  // recording runs out.
  const auto drive_on = [&](int snapshots) {
    for (int i = 0; i < snapshots && at < steps.size(); ++i) {
      clock.advance_ms(2100);  // each snapshot's progress write is due
      std::string error;
      ASSERT_TRUE(feed->play({steps[at++]}, &error)) << error;
    }
  };
  app_testing::LogCapture log;
  // The row stays but no longer carries the job's hash, so a progress write by hash matches
  // nothing. That is the case without an active row.
  run_sql("UPDATE active_jobs SET job_hash = 'elsewhere'");
  drive_on(3);
  EXPECT_FALSE(log.contains("[DB] Failed to update progress")) << log.dump();
  EXPECT_TRUE(log.contains("[DB] Progress not written: the job has no active row")) << log.dump();
  // The hash is put back so that the writes match a row again: a SQLite trigger fires per affected
  // row, so without a match nothing would be refused. It must come before the trigger, which would
  // refuse this update too.
  run_sql(("UPDATE active_jobs SET job_hash = '" + kHash.toStdString() + "'").c_str());
  // RAISE(ABORT) makes the update fail with the given text, which is the reason the log lines
  // below must name.
  run_sql("CREATE TRIGGER refuse_progress BEFORE UPDATE ON active_jobs BEGIN "
          "SELECT RAISE(ABORT, 'progress refused by the test'); END");
  log.clear();
  drive_on(4);
  // Four snapshots bring refused writes, yet this line and the one from the storage function below
  // may each appear just once.
  EXPECT_EQ(log.count("[DB] Failed to update progress: progress refused by the test"), 1) << log.dump();
  EXPECT_EQ(log.count("update_active_job_progress failed: progress refused by the test"), 1) << log.dump();
  run_sql("DROP TRIGGER refuse_progress");
}

// Snapshots without job data while a job is driven (the game onto another save without a job, a
// producer that drops it): the job is held, not ended, however long it lasts, and nothing driven
// meanwhile counts. When the game shows the job again it goes on, and it is delivered with its
// one row, its journal and its whole distance.
TEST_F(Lifecycle, SnapshotsWithoutJobDataHoldTheJobUntilTheGameShowsItAgain) {
  const auto steps = job_steps();
  const size_t at = play_until_driven(steps, 0.1);
  const auto active = storage->get_active_job(kHash);
  ASSERT_TRUE(active);
  const double driven = program->tracker->get_driven_distance_km().value_or(0.0);
  app_testing::LogCapture log;
  // The other save's truck drives 4 km without a job, a tenth of a kilometre a snapshot.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(feed->send(no_job_snapshot(52000.0 + 0.1 * i)));
  // The 40 snapshots go past the 30 named in the message, so the hold has begun well before the
  // sending ends.
  EXPECT_TRUE(log.contains("[FALLBACK] No job data (income=0) after 30 packets but tracker has job - held: Praha→Berlin"))
      << log.dump();
  EXPECT_TRUE(program->tracker->is_job_held());
  // The other truck moved from 52000.0 to 52003.9 meanwhile, and none of that may show in the
  // job's distance.
  EXPECT_NEAR(program->tracker->get_driven_distance_km().value_or(0.0), driven, 1e-9);
  EXPECT_TRUE(storage->get_active_job(kHash)) << "the row waits";
  EXPECT_TRUE(storage->get_jobs(100).isEmpty());
  // The journal must still be open too: a job closed there could not go on as the same job.
  const auto journal = get_event_logger()->get_summary();
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->value("status").toString(), "in_progress");
  // Back to the save with the job, where the truck stood.
  std::string error;
  // steps[at - 1] is the last snapshot played before the gap, so the odometer is back where the
  // job left it.
  ASSERT_TRUE(feed->play({steps[at - 1]}, &error)) << error;
  EXPECT_FALSE(program->tracker->is_job_held());
  ASSERT_TRUE(play_rest(steps, at));
  const auto row = storage->get_completed_job_by_hash(kHash);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value("status").toString(), "completed");
  // The same 2.2 km as an uninterrupted run. Had the 3.9 km of the other save been counted, it
  // would be about 6.1.
  EXPECT_NEAR(row->value("distance_km").toDouble(), 2.2, 1e-6);
  EXPECT_EQ(row->value("job_uuid").toString(), active->value("job_uuid").toString());
  EXPECT_EQ(storage->get_jobs(100).size(), 1);
  EXPECT_FALSE(log.contains("Telemetry missing"));
  EXPECT_FALSE(log.contains("JOB CANCELLED"));
}

TEST_F(Lifecycle, TheDeliveryUsesTheFiguresOfTheMomentItWasSeen) {
  // The database step runs later (on another thread in the program): by then the tracker has
  // moved on, yet the row gets the delivered job's distance.
  std::deque<std::function<void()>> later;
  std::mutex m;
  // Collects the database steps instead of running them, so the test decides when they happen.
  program->callbacks->set_worker([&](std::function<void()> w) {
    std::lock_guard<std::mutex> lock(m);
    later.push_back(std::move(w));
  });
  const auto steps = job_steps();
  const size_t at = play_until_driven(steps, 0.1);
  {
    // The lock stays held while the steps run, so a step must not hand another one to the worker
    // from here: std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(m);
    while (!later.empty()) {  // the start-or-resume step: creates the active row
      later.front()();
      later.pop_front();
    }
  }
  ASSERT_TRUE(play_rest(steps, at));
  // Wipes the tracker while the delivery step still waits. The 2.2 km checked at the end can then
  // come only from figures taken when the delivery was seen.
  program->tracker->reset();
  std::lock_guard<std::mutex> lock(m);
  ASSERT_FALSE(later.empty());
  while (!later.empty()) {
    later.front()();
    later.pop_front();
  }
  const auto row = storage->get_completed_job_by_hash(kHash);
  ASSERT_TRUE(row);
  EXPECT_NEAR(row->value("distance_km").toDouble(), 2.2, 1e-6);
}

TEST_F(Lifecycle, ADeliveryWithoutAnActiveRowKeepsHashAndProfileAndACancelledRouteIsIgnored) {
  get_state().set_profile_id("profile-a");
  Job job;
  job.from_city = "Praha";
  job.to_city = "Berlin";
  job.cargo = "Apples";
  job.income = 12500;
  DeliveryFigures f;
  f.job = job;
  f.driven_km = 350.0;
  f.profile_id = "profile-a";
  // Called directly, with no start before it, so there is no active row to complete and the
  // completed row has to be built from these figures.
  program->callbacks->on_job_delivered(f);
  auto row = storage->get_completed_job_by_hash(kHash);
  ASSERT_TRUE(row) << "found by its hash, so the route rule sees it";
  EXPECT_EQ(row->value("profile_id").toString(), "profile-a");
  EXPECT_EQ(row->value("distance_km").toDouble(), 350.0);
  EXPECT_TRUE(storage->job_hash_exists_including_deleted(kHash, 30));

  // A route whose last row was cancelled: its delivery adds nothing.
  const QString other = build_job_hash_from_data("Wien", "Graz", "Milk", 900);
  const auto id = storage->start_active_job({{"source_city", "Wien"}, {"destination_city", "Graz"}, {"cargo", "Milk"}},
                                            other, 0.0, "profile-a", QStringLiteral("uuid-w"));
  ASSERT_TRUE(id);
  // Cancelling through the uuid turns the route's latest row into a cancelled one, which is what
  // the next delivery runs into.
  ASSERT_TRUE(storage->update_job_status("uuid-w", "cancelled", {{"reason", "User cancelled in game"}}));
  f.job.from_city = "Wien";
  f.job.to_city = "Graz";
  f.job.cargo = "Milk";
  f.job.income = 900;
  const int before = storage->get_jobs(100).size();
  // Emptied so that the message looked for below can only come from the second delivery.
  logs.clear();
  program->callbacks->on_job_delivered(f);
  EXPECT_EQ(storage->get_jobs(100).size(), before);
  EXPECT_TRUE(logs.join("\n").contains("dostarczenie zignorowane")) << logs.join("\n").toStdString();
}

// The rules at the start of a delivery, against rows already in the database.
TEST_F(Lifecycle, StartRulesForRoutesSeenBeforeAndOtherActiveJobs) {
  using namespace std::chrono;
  Job job;
  job.from_city = "Praha";
  job.to_city = "Berlin";
  job.cargo = "Apples";
  job.income = 12500;
  const auto real_now = system_clock::now();
  // One prepared database and the outcome expected when the Praha to Berlin job starts on it. The
  // 10 and 31 day cases lie on either side of the limit at which a route counts again.
  struct Case {
    const char* name;
    int days_ago;        // a completed row of the route this long ago; -1: none
    bool deleted;        // that row deleted by the user
    const char* other;   // profile of another job already active; empty: none
    const char* profile; // the driver's profile now
    bool row_created;
    bool other_cancelled;
  } cases[] = {
      {"route delivered 10 days ago", 10, false, "", "p1", false, false},
      {"route delivered 31 days ago", 31, false, "", "p1", true, false},
      {"route deleted 5 days ago", 5, true, "", "p1", false, false},
      {"other job of the same profile", -1, false, "p1", "p1", true, true},
      {"other job of another profile", -1, false, "p2", "p1", true, false},
      {"no profile known", -1, false, "p1", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder and database per case, so that rows of one case cannot decide the next.
    QTemporaryDir dir;
    JobsStorage db(dir.filePath("jobs.db"));
    ASSERT_TRUE(db.initialize());
    if (c.days_ago >= 0) {
      // The clock is set back while the old row is written, and deleted where the case says so: 31
      // days become 744 hours before now. It is restored below, before the start is judged.
      db.set_clock([&] { return real_now - hours(24 * c.days_ago); });
      const auto id = db.add_job({{"source_city", "Praha"}, {"destination_city", "Berlin"}, {"cargo", "Apples"},
                                  {"job_hash", kHash}, {"status", "completed"}, {"distance_km", 350.0}});
      ASSERT_TRUE(id);
      if (c.deleted) {
        ASSERT_TRUE(db.delete_job(*id));
      }
      db.set_clock({});
    }
    const QString other_hash = build_job_hash_from_data("Wien", "Graz", "Milk", 900);
    // Tests the first character, so an empty string means no other job.
    if (*c.other) {
      ASSERT_TRUE(db.start_active_job({{"source_city", "Wien"}, {"destination_city", "Graz"}, {"cargo", "Milk"}},
                                      other_hash, 0.0, c.other, QStringLiteral("uuid-other")));
    }
    JobTracker tracker(dir.filePath("storage"));
    JobCallbacks callbacks(&tracker, &db, bridge.get());
    logs.clear();
    callbacks.start_or_resume(job, 1000.0, c.profile);
    EXPECT_EQ(db.get_active_job(kHash).has_value(), c.row_created);
    if (!c.row_created) {
      // A refused route is not only left without a row: the tracker is also marked through its
      // speed violation flag.
      EXPECT_TRUE(tracker.is_speed_violated()) << "not counted";
      EXPECT_TRUE(logs.contains("⛔ Ta trasa była już anulowana - nie liczy się do rankingu"));
    }
    if (*c.other) {
      // The other job gives way only if its profile is the driver's. With an empty profile now,
      // the row of p1 stays, since nothing shows that it is the same driver.
      EXPECT_EQ(!db.get_active_job(other_hash).has_value(), c.other_cancelled);
      if (c.other_cancelled) {
        const auto row = db.get_completed_job_by_hash(other_hash);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->value("cancellation_reason").toString(), "Replaced by a new route (one route per profile)");
      }
    }
    db.close();
  }
}

TEST(Dispatch, EconomyCountersReportEachRiseOnce) {
  app_testing::ensure_app_in_polish();
  // One economy record per snapshot; the handlers see each rise once.
  const QList<QVariantMap> records = {
      {{"pending_fine_amount", 150}}, {{"pending_fine_amount", 150}}, {{"pending_fine_amount", 0}},
      {{"pending_fine_amount", 150}}, {{"pending_fine_amount", 200}}, {{"toll_costs_session", 300}},
      {{"toll_costs_session", 120}},  {{"toll_costs_session", 170}},  {{"fuel_costs_session", 80}},
      {{"fuel_costs_session", 80}},
  };
  int index = 0;
  SnapshotDispatch d(nullptr, nullptr, nullptr);
  // The source reads index by reference, so the loop variable below picks the record that the next
  // on_telemetry sees.
  d.set_economy_source([&] { return std::optional<QVariantMap>(records.value(index)); });
  QStringList seen;
  d.set_fine_callback([&](qint64 a) { seen << QString("fine %1").arg(a); });
  d.set_toll_callback([&](qint64 a) { seen << QString("toll %1").arg(a); });
  d.set_fuel_callback([&](qint64 a) { seen << QString("fuel %1").arg(a); });
  for (index = 0; index < records.size(); ++index) d.on_telemetry({});
  // The fine goes 150, 150, 0, 150, 200: the fall to 0 does not make the returning 150 new, so
  // just the last 50 is reported. The toll goes 300, 120, 170: the lower value becomes the new
  // base, so 170 reports 50.
  EXPECT_EQ(seen, QStringList({"fine 150", "fine 50", "toll 300", "toll 50", "fuel 80"}));
}

TEST(Dispatch, MenuModeBeginsOnceAfterMoreThanFiveSecondsOfSilence) {
  replay::FakeClock clock;
  SnapshotDispatch d(nullptr, nullptr, nullptr);
  d.set_economy_source([] { return std::optional<QVariantMap>(); });
  int calls = 0;
  d.set_menu_mode_callback([&] { ++calls; });
  clock.advance_ms(60000);
  d.check_menu_mode();
  EXPECT_EQ(calls, 0) << "never before the first snapshot";
  d.on_telemetry({});
  // Exactly five seconds are not enough. The further second makes six and starts menu mode, and
  // the second check in the same silence must not call again.
  clock.advance_ms(5000);
  d.check_menu_mode();
  EXPECT_EQ(calls, 0);
  clock.advance_ms(1000);
  d.check_menu_mode();
  d.check_menu_mode();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(d.in_menu());
  // A snapshot ends menu mode and arms it for the next silence.
  d.on_telemetry({});
  EXPECT_FALSE(d.in_menu());
  clock.advance_ms(6000);
  d.check_menu_mode();
  EXPECT_EQ(calls, 2) << "again after the next gap";
}

TEST(Dispatch, SnapshotJobData) {
  // Job data needs a cargo and at least one city, neither of them empty. Cargo alone or a city
  // alone is not enough, and other spellings of the keys count as well.
  struct Case {
    QVariantMap job;
    bool has;
  } cases[] = {
      {{}, false},
      {{{"cargo", "Apples"}}, false},
      {{{"cargo", ""}, {"source_city", "Praha"}}, false},
      {{{"cargo_name", "Apples"}, {"sourceCity", "Praha"}}, true},
      {{{"cargo", "Apples"}, {"to", "Berlin"}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(snapshot_has_job_data({{"job", c.job}}), c.has) << c.job.keys().join(",").toStdString();
}

}  // namespace

// A job announced without its mass takes it from the snapshot the tracker processed last, for
// the panel and for the tracker's own job.
TEST(JobStart, AJobWithoutItsMassTakesItFromTheLastSnapshot) {
  app_testing::ensure_app();
  app_testing::LogCapture log;
  QTemporaryDir dir;
  JobsStorage storage(dir.filePath("jobs_storage.db"));
  ASSERT_TRUE(storage.initialize());
  SignalBridge bridge(nullptr);
  QSignalSpy panel(&bridge, &SignalBridge::update_job_signal);
  JobTracker tracker(dir.filePath("storage"));
  // Processed before the callbacks exist, so the mass can reach them only through the snapshot the
  // tracker keeps.
  tracker.process_telemetry({{"job", QVariantMap{{"source_city", "Praha"},
                                                 {"destination_city", "Berlin"},
                                                 {"cargo", "Apples"},
                                                 {"income", 12500},
                                                 {"cargo_mass", 21000.0}}}});
  JobCallbacks callbacks(&tracker, &storage, &bridge);
  Job announced;
  announced.from_city = "Praha";
  announced.to_city = "Berlin";
  announced.cargo = "Apples";
  // A mass of 0 stands for a mass that was not announced.
  announced.cargo_mass = 0.0;
  callbacks.on_job_started(announced, "🚚 W drodze do celu");
  // Fatal, because takeFirst below needs an entry in the spy's list.
  ASSERT_EQ(panel.count(), 1);
  const QVariantMap shown = panel.takeFirst().at(0).toMap();
  EXPECT_DOUBLE_EQ(shown.value("mass").toDouble(), 21000.0);
  EXPECT_DOUBLE_EQ(shown.value("cargo_mass_kg").toDouble(), 21000.0);
  EXPECT_TRUE(log.contains("[JOB] 💊 Got mass from telemetry: 21000")) << log.dump();
  storage.close();
}
