// A whole job played by the game simulator to the real plug-in, received by the program's
// client and handled by the launcher's dispatch and job callbacks into a real job database.
#include <gtest/gtest.h>

#include <cmath>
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
#include "app/reports/job_report_link.h"
#include "app/reports/job_report_manager.h"
#include "app/signal_bridge.h"
#include "app_test_support.h"
#include "core/websocket_client.h"
#include "snapshot_replay.h"
#include "storage/jobs_storage.h"
#include "storage/report_storage.h"
#include "test_support.h"

using namespace halv;
using namespace testing_support;

namespace {

// One running program: the job tracker with its callbacks and dispatch, fed by its own client.
struct Program {
  Program(const QString& storage_dir, JobsStorage& storage, SignalBridge& bridge, JobReportManager& reports)
      : tracker(storage_dir), callbacks(&tracker, &storage, &bridge), dispatch(&tracker, &storage, &bridge),
        report_link(&reports) {
    tracker.set_signal_bridge(&bridge);
    tracker.set_storage(&storage);
    tracker.set_report_manager(&report_link);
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
  JobReportLink report_link;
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
    report_storage = std::make_unique<ReportStorage>(dir.filePath("reports.db"));
    reports = std::make_unique<JobReportManager>(report_storage.get());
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
    program = std::make_unique<Program>(dir.filePath("storage"), *storage, bridge, *reports);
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

  // One scenario step.
  void step(const std::string& line) {
    std::string error;
    ASSERT_TRUE(sim->play_step(nlohmann::json::parse(line), &error)) << error << " in " << line;
  }
  void offer_praha_berlin() { offer("Praha", "Berlin", "Apples"); }
  void offer(const std::string& source, const std::string& destination, const std::string& cargo) {
    nlohmann::json attrs = nlohmann::json::parse(
        R"([["cargo.id", null, "string", "apples"], ["cargo", null, "string", ""], )"
        R"(["cargo.mass", null, "float", 18000.0], ["destination.city.id", null, "string", "berlin"], )"
        R"(["destination.city", null, "string", ""], ["destination.company.id", null, "string", "tesco"], )"
        R"(["destination.company", null, "string", "Tesco"], ["source.city.id", null, "string", "praha"], )"
        R"(["source.city", null, "string", ""], ["source.company.id", null, "string", "agrominta"], )"
        R"(["source.company", null, "string", "Agrominta"], ["income", null, "u64", 12500], )"
        R"(["delivery.time", null, "u64", 52800], ["cargo.loaded", null, "bool", false], )"
        R"(["job.market", null, "string", "freight_market"], ["planned_distance.km", null, "u32", 8]])");
    attrs[1][3] = cargo;
    attrs[4][3] = destination;
    attrs[8][3] = source;
    std::string error;
    ASSERT_TRUE(sim->play_step({{"config", "job"}, {"attrs", attrs}}, &error)) << error;
    step(R"({"gameplay": "job.finished", "attrs": []})");
  }
  void couple_trailer() {
    step(R"({"channel": "trailer.connected", "value": true})");
    step(R"({"frames": 1})");
    step(R"({"config": "trailer", "attrs": [["id", null, "string", "scs_box.curtainside"], )"
         R"(["brand_id", null, "string", "krone"], ["brand", null, "string", "Krone"], )"
         R"(["name", null, "string", "Profi Liner"], ["body.type", null, "string", "curtainside"]]})");
  }
  // A truck of this run at `odometer`, standing, engine on.
  void truck_at(double odometer_km) {
    odometer = odometer_km;
    step(R"({"config": "truck", "attrs": [["brand_id", null, "string", "scania"], ["brand", null, "string", "Scania"], )"
         R"(["id", null, "string", "vehicle.scania.s_2016"], ["name", null, "string", "S"], )"
         R"(["fuel.capacity", null, "float", 1200.0]]})");
    step(R"({"channel": "truck.engine.enabled", "value": true})");
    sim->set_channel("truck.odometer", SCS_U32_NIL, odometer);
    sim->frames(12);
  }
  // 0.1 km a snapshot; each step waits until the program has seen it (a loaded machine may
  // let the client skip snapshots, and a skip of 1 km or more is no driving).
  void drive(double km) {
    sim->set_channel("truck.speed", SCS_U32_NIL, 22.0);
    for (int i = 0; i < static_cast<int>(km * 10.0 + 0.5); ++i) {
      odometer += 0.1;
      sim->set_channel("truck.odometer", SCS_U32_NIL, odometer);
      wait_for_snapshots([&] { return std::abs(program->tracker.get_current_odometer() - odometer) < 0.01; });
    }
    sim->set_channel("truck.speed", SCS_U32_NIL, 0.0);
    sim->frames(12);
    program->settle();
  }
  void deliver() {
    step(R"({"gameplay": "job.delivered", "attrs": [["revenue", null, "s64", 12500], ["earned.xp", null, "s32", 540], )"
         R"(["cargo.damage", null, "float", 0.0], ["distance.km", null, "float", 8.0], )"
         R"(["delivery.time", null, "u32", 1410], ["auto.park.used", null, "bool", false], )"
         R"(["auto.load.used", null, "bool", false]]})");
    step(R"({"channel": "trailer.connected", "value": false})");
    step(R"({"frames": 1})");
    step(R"({"config": "trailer", "attrs": []})");
    step(R"({"config": "job", "attrs": []})");
    step(R"({"frames": 60})");
  }
  // The game quits and starts again: a new plug-in run on the block the program still holds.
  void restart_game() {
    program->settle();
    sim->shutdown();
    sim.reset();
    sim = make_sim();
    ASSERT_EQ(sim->init(), SCS_RESULT_ok);
    const int before = program->snapshots.load();
    wait_for_snapshots([&] { return program->snapshots.load() > before + 3; });
  }
  // Praha -> Berlin offered, its trailer coupled after the debounce, `km` driven.
  void take_job_and_drive(double km) {
    truck_at(1000.0);
    offer_praha_berlin();
    wait_for_snapshots([&] { return program->tracker.get_phase() == JobPhase::PENDING; });
    program->settle();
    clock.advance_ms(3500);
    couple_trailer();
    wait_for_snapshots([&] { return program->tracker.get_phase() == JobPhase::IN_DELIVERY; });
    program->settle();
    drive(km);
  }
  // The job's one active row, if any.
  std::optional<DbRow> active_row() {
    const QList<ActiveJobRow> rows = storage->get_active_jobs(10);
    return rows.isEmpty() ? std::nullopt : std::optional<DbRow>(rows.front());
  }

  replay::FakeClock clock;
  double odometer = 0.0;
  QTemporaryDir dir;
  std::unique_ptr<JobsStorage> storage;
  std::unique_ptr<ReportStorage> report_storage;
  std::unique_ptr<JobReportManager> reports;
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

// The game quits mid-job and starts again on another save, without that job: the plug-in keeps
// the old job's texts in the block it reuses, but nothing of the new run counts for the job,
// which waits.
TEST_F(GameJob, AGameStartedAgainWithoutTheJobAddsNothingToIt) {
  ASSERT_NO_FATAL_FAILURE(take_job_and_drive(3.0));
  ASSERT_EQ(program->tracker.get_phase(), JobPhase::IN_DELIVERY);
  ASSERT_NEAR(program->tracker.get_driven_distance_km().value_or(0), 3.0, 0.01);

  app_testing::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(restart_game());
  truck_at(52000.0);  // the other save's truck, its trailer still shown attached
  clock.advance_ms(4000);
  drive(2.0);
  EXPECT_TRUE(log.contains("[JobTracker] 🎮 The game was started anew - the job is held")) << log.dump();
  EXPECT_TRUE(program->tracker.is_job_held());
  EXPECT_NEAR(program->tracker.get_driven_distance_km().value_or(0), 3.0, 0.01);
  clock.advance_ms(3000);  // a progress write falls due
  drive(0.5);
  const auto row = active_row();
  ASSERT_TRUE(row) << "the job waits";
  EXPECT_LE(row->value("distance_driven_km").toDouble(), 3.0 + 0.01);
  EXPECT_TRUE(storage->get_jobs(10).isEmpty());
}

// The game quits mid-job and starts again with the same job: its trailer is reported before
// the job's offer (the debounce ignores that event); the snapshots that show the trailer
// attached take the job up again, and its distance goes on.
TEST_F(GameJob, AGameStartedAgainWithTheSameJobGoesOnWithItsDistance) {
  ASSERT_NO_FATAL_FAILURE(take_job_and_drive(3.0));
  ASSERT_NEAR(program->tracker.get_driven_distance_km().value_or(0), 3.0, 0.01);

  app_testing::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(restart_game());
  truck_at(odometer);
  couple_trailer();
  sim->frames(12);
  program->settle();
  ASSERT_TRUE(program->tracker.is_job_held());
  offer_praha_berlin();
  wait_for_snapshots([&] { return log.contains("[SimpleTracker] 🔄 The held job is offered again"); });
  program->settle();
  clock.advance_ms(3500);
  wait_for_snapshots([&] { return !program->tracker.is_job_held(); });
  program->settle();
  EXPECT_EQ(program->tracker.get_phase(), JobPhase::IN_DELIVERY);
  drive(2.0);
  deliver();
  const auto row = delivered_row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value("status").toString(), "completed");
  EXPECT_NEAR(row->value("distance_km").toDouble(), 5.0, 0.01);
}

// What is driven between a job's offer and its activation. A quick job: the game sends the job's
// configuration and the trailer connection in the same moment, so the trailer's event falls in
// the debounce; the next snapshot after it that shows the trailer attached activates the job,
// which is driven from the odometer of its offer. A job whose trailer is coupled later is driven
// from the trailer: the way there is no part of it. Each gets its active row, its report and its
// delivery.
TEST_F(GameJob, AQuickJobIsDrivenFromItsOfferAndAJobWithATrailerToFetchFromTheTrailer) {
  const struct {
    const char* name;
    const char* to;
    bool coupled_at_offer;
    double km;  // 0.5 before the activation, 4.0 after
  } cases[] = {{"quick job", "Berlin", true, 4.5}, {"trailer to fetch", "Wien", false, 4.0}};
  truck_at(1000.0);
  int reports = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double offered_at = odometer;
    app_testing::LogCapture log;
    offer("Praha", c.to, "Apples");
    if (c.coupled_at_offer) couple_trailer();
    wait_for_snapshots([&] {
      return program->tracker.get_phase() == JobPhase::PENDING &&
             (!c.coupled_at_offer || log.contains("[SimpleTracker] ⏳ Debounce active ("));
    });
    program->settle();
    drive(0.5);
    ASSERT_EQ(program->tracker.get_phase(), JobPhase::PENDING);
    clock.advance_ms(3500);
    if (!c.coupled_at_offer) couple_trailer();
    wait_for_snapshots([&] { return program->tracker.get_phase() == JobPhase::IN_DELIVERY; });
    program->settle();
    const auto active = active_row();
    ASSERT_TRUE(active);
    EXPECT_NEAR(active->value("odometer_start").toDouble(), offered_at + 4.5 - c.km, 0.01) << "where its driving began";
    drive(4.0);
    deliver();
    const QString hash = build_job_hash_from_data("Praha", c.to, "Apples", 12500);
    ASSERT_TRUE(app_testing::wait_until([&] { return storage->get_completed_job_by_hash(hash).has_value(); }, 10000));
    program->settle();
    const auto row = storage->get_completed_job_by_hash(hash);
    EXPECT_EQ(row->value("status").toString(), "completed");
    EXPECT_NEAR(row->value("distance_km").toDouble(), c.km, 0.01);
    EXPECT_FALSE(log.contains("Active job not found, creating new completed job"));
    const QList<JobReportRecord> history = report_storage->get_job_reports_history(10);
    ASSERT_EQ(history.size(), ++reports);
    EXPECT_EQ(history.front().value("status").toString(), "COMPLETED");
    EXPECT_EQ(history.front().value("destination_city").toString(), c.to);
  }
  EXPECT_TRUE(storage->get_active_jobs(10).isEmpty());
}

// The same, with the pause a real restart of the game takes: the program's menu-mode watch
// forgets the job in between. The game's new offer and the attached trailer take it up again
// from its active row, whose distance goes on.
TEST_F(GameJob, AfterTheMenuModeTheSameJobOfferedAgainGoesOnFromItsRow) {
  program->dispatch.set_menu_mode_callback([this] { program->tracker.reset(); });
  ASSERT_NO_FATAL_FAILURE(take_job_and_drive(3.0));
  clock.advance_ms(2500);  // the progress write falls due: the truck stands
  wait_for_snapshots([&] {
    const auto row = active_row();
    return row && std::abs(row->value("distance_driven_km").toDouble() - 3.0) < 0.01;
  });
  program->settle();
  sim->shutdown();
  clock.advance_ms(6000);
  program->dispatch.check_menu_mode();
  ASSERT_EQ(program->tracker.get_phase(), JobPhase::NONE);

  app_testing::LogCapture log;
  sim.reset();
  sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  truck_at(odometer);
  couple_trailer();
  offer_praha_berlin();
  wait_for_snapshots([&] { return program->tracker.get_phase() == JobPhase::PENDING; });
  program->settle();
  clock.advance_ms(3500);
  wait_for_snapshots([&] { return program->tracker.get_phase() == JobPhase::IN_DELIVERY; });
  program->settle();
  EXPECT_TRUE(log.contains("[STORAGE] 🔄 Job RESUMED: accumulated_dist=3.0 km")) << log.dump();
  drive(2.0);
  deliver();
  const auto row = delivered_row();
  ASSERT_TRUE(row);
  EXPECT_NEAR(row->value("distance_km").toDouble(), 5.0, 0.01);
}

// Game texts with line breaks (a mod's city, cargo or ferry name) pass through the tracker and
// the callbacks into the program's log escaped: none of them makes a line of its own.
TEST_F(GameJob, GameTextsWithLineBreaksReachTheLogEscaped) {
  const std::string forged = "\n2026-01-01 12:00:00,000 - root - INFO - FAKE";
  truck_at(1000.0);
  app_testing::LogCapture log;
  offer("Praha" + forged, "Berlin\r" + forged, "Apples" + forged);
  wait_for_snapshots([&] { return program->tracker.get_phase() == JobPhase::PENDING; });
  program->settle();
  clock.advance_ms(3500);
  couple_trailer();
  wait_for_snapshots([&] { return program->tracker.get_phase() == JobPhase::IN_DELIVERY; });
  step(R"({"gameplay": "ferry.use", "attrs": [["source.name", null, "string", "../ferry\n[12:00:00] FAKE"], )"
       R"(["target.name", null, "string", "Gedser"], ["pay.amount", null, "s64", 120]]})");
  drive(1.0);
  deliver();
  ASSERT_TRUE(app_testing::wait_until(
      [&] { return log.contains("[JobTracker] ✅ JOB DELIVERED: Praha\\n2026-01-01 12:00:00,000"); }, 10000))
      << log.dump();
  program->settle();
  EXPECT_TRUE(log.contains("[JOB] NEW: Praha\\n2026-01-01 12:00:00,000 - root - INFO - FAKE -> Berlin\\r\\n"));
  for (const app_testing::LogLine& line : log.lines()) {
    EXPECT_FALSE(line.message.contains(QChar('\n')) || line.message.contains(QChar('\r')))
        << line.category << ": " << line.message.toStdString();
  }
}
