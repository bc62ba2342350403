// A whole job end to end: the game simulator plays it to the real plug-in, and the headless
// services see it accepted, driven and delivered through the plug-in's WebSocket server, with
// the distance driven and the completed row in a real job database.
#include <gtest/gtest.h>

#include <fstream>

#include <QTemporaryDir>

#include "app/breaks/break_integration.h"
#include "app/jobs/job_event_logger.h"
#include "app/jobs/job_tracker.h"
#include "app/reports/daily_report_manager.h"
#include "app_test_support.h"
#include "headless_services.h"
#include "jobs_test_support.h"
#include "snapshot_replay.h"
#include "storage/jobs_storage.h"
#include "test_support.h"

using namespace halv;
using namespace testing_support;

namespace {

std::vector<std::string> scenario_lines(const std::string& name) {
  std::vector<std::string> out;
  std::ifstream in(scenario_path(name));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

}  // namespace

// The headless services on the test's own folders, connected to the real plug-in in the
// simulator; what they print is kept.
class WholeJob : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    ets2_dir();
  }
  // Started and past the first snapshot; `reports_db` puts the reports database elsewhere.
  void start(const QString& reports_db = {}) {
    options.db_path = dir.filePath("jobs_storage.db");
    options.storage_dir = dir.filePath("storage");
    options.journal_dir = dir.filePath("storage/job_events");
    if (!reports_db.isEmpty()) options.reports_db = reports_db;
    options.print = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      printed.push_back(line);
    };
    services = std::make_unique<HeadlessServices>(options);
    ASSERT_TRUE(services->start());
    sim = make_sim();
    ASSERT_EQ(sim->init(), SCS_RESULT_ok);
    ASSERT_TRUE(app_testing::wait_until(
        [&] {
          sim->frames(6);
          return services->snapshots() > 0;
        },
        5000));
  }
  // Until the client has taken every snapshot pushed so far.
  void settle() {
    int seen = -1;
    while (seen != services->snapshots()) {
      seen = services->snapshots();
      app_testing::spin(150);
    }
  }
  std::string all_printed() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string all;
    for (const auto& l : printed) all += l + "\n";
    return all;
  }

  replay::FakeClock clock;
  QTemporaryDir dir;
  std::mutex mutex;
  std::vector<std::string> printed;
  HeadlessOptions options;
  std::unique_ptr<HeadlessServices> services;
  decltype(make_sim()) sim;
};

TEST_F(WholeJob, PlayedThroughThePlugInAndStoredInTheDatabase) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (const std::string& line : scenario_lines("job_tracked.jsonl")) {
    const auto step = nlohmann::json::parse(line);
    if (step.contains("sleep_ms")) {
      // The player's pause happens on the job clock, not in real time.
      settle();
      ASSERT_EQ(services->tracker().get_phase(), JobPhase::PENDING);
      clock.advance_ms(step["sleep_ms"].get<int>());
      continue;
    }
    std::string error;
    ASSERT_TRUE(sim->play_step(step, &error)) << error << " in " << line;
  }
  ASSERT_TRUE(app_testing::wait_until([&] { return services->completed_jobs() == 1; }, 10000));

  JobTracker& tracker = services->tracker();
  EXPECT_EQ(tracker.get_phase(), JobPhase::DELIVERED);
  ASSERT_TRUE(tracker.get_driven_distance_km());
  EXPECT_NEAR(*tracker.get_driven_distance_km(), 8.0, 0.01) << "80 steps of 0.1 km; the ferry's 5 km are no driving";

  const auto row = services->last_completed_row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value("source_city"), "Praha");
  EXPECT_EQ(row->value("destination_city"), "Berlin");
  EXPECT_EQ(row->value("cargo"), "Apples");
  EXPECT_NEAR(row->value("distance_km").toDouble(), 8.0, 0.01);
  EXPECT_EQ(row->value("income").toDouble(), 12500.0);
  EXPECT_EQ(row->value("status"), "completed");
  EXPECT_NEAR(row->value("max_speed_kmh").toDouble(), 79.2, 0.05) << "22 m/s, kept by the live speed check";
  // The break recorder counted the game minutes driven (10:00 to 10:08).
  EXPECT_EQ(services->breaks().get_state().value("daily_drive_sec").toLongLong(), 8 * 60);
  // The work day opened with the job and holds each of its events once.
  ASSERT_TRUE(services->daily_reports());
  const auto day = services->daily_reports()->get_active_report();
  ASSERT_TRUE(day);
  QStringList types;
  for (const QVariant& e : day->value("events").toList()) types << e.toMap().value("type").toString();
  types.sort();
  EXPECT_EQ(types, (QStringList{"ferry", "fine", "job_end", "job_start", "toll"}));
  // Read back from the file by another connection, as a later start of the program would.
  services->stop();
  JobsStorage reader(options.db_path);
  ASSERT_TRUE(reader.initialize());
  const auto jobs = reader.get_all_jobs();
  ASSERT_EQ(jobs.size(), 1);
  EXPECT_EQ(jobs[0].value("is_active").toInt(), 0);
  EXPECT_NEAR(jobs[0].value("distance_km").toDouble(), 8.0, 0.01);

  const auto summary = get_event_logger()->get_summary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->value("total_fines").toLongLong(), 300);
  EXPECT_EQ(summary->value("total_tolls").toLongLong(), 42);
  EXPECT_EQ(summary->value("total_ferry_costs").toLongLong(), 120);
  EXPECT_EQ(summary->value("net_income").toLongLong(), 12500 - 300 - 42 - 120);

  const std::string all = all_printed();
  for (const char* expected :
       {"[job] accepted: Praha -> Berlin", "[job] cargo loaded, on the road: Praha -> Berlin", "[drive] 4.0 km driven",
        "[breaks] Mon 10:08: driving 0:08 today", "[event] fine: Fine: Speeding (€300) – Near Berlin",
        "[event] ferry: Ferry: Rostock → Gedser (€120)", "[event] toll: Road toll (€42)",
        "[job] delivered: Praha -> Berlin, 8.0 km driven", "[db] completed_jobs row 1: Praha -> Berlin",
        "[report] job report 1: revenue 12500.00, costs 462.00 (fuel 0.00, tolls 42.00, ferries 120.00, "
        "fines 300.00), profit 12038.00",
        "_report.json: delivered, eco 100, safety 90, net profit 12038 | Doskonała jazda!"}) {
    EXPECT_NE(all.find(expected), std::string::npos) << expected << " not in:\n" << all;
  }
  // The post-job report comes before the database's completion, as the report dialog needs it first.
  EXPECT_LT(all.find("_report.json: delivered"), all.find("[db] completed_jobs row 1"));
}

// A rail crossing during the job: the plug-in's train event reaches the job's journal, its
// report, the work day and the profit with the fare and the route the game gave.
TEST_F(WholeJob, ATrainCrossingCarriesItsFareAndRouteToTheJob) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto train = nlohmann::json::parse(
      R"({"gameplay": "train.use", "attrs": [["source.name", null, "string", "Calais"], )"
      R"(["target.name", null, "string", "Folkestone"], ["source.id", null, "string", "calais"], )"
      R"(["target.id", null, "string", "folkestone"], ["pay.amount", null, "s64", 310]]})");
  for (const std::string& line : scenario_lines("job_tracked.jsonl")) {
    const auto step = nlohmann::json::parse(line);
    if (step.contains("sleep_ms")) {
      settle();
      clock.advance_ms(step["sleep_ms"].get<int>());
      continue;
    }
    std::string error;
    ASSERT_TRUE(sim->play_step(step, &error)) << error << " in " << line;
    if (step.value("gameplay", "") == "ferry.use") {
      ASSERT_TRUE(sim->play_step(train, &error)) << error;
    }
  }
  ASSERT_TRUE(app_testing::wait_until([&] { return services->completed_jobs() == 1; }, 10000));

  ASSERT_TRUE(services->daily_reports());
  const auto day = services->daily_reports()->get_active_report();
  ASSERT_TRUE(day);
  QStringList types;
  QString train_text;
  for (const QVariant& e : day->value("events").toList()) {
    types << e.toMap().value("type").toString();
    if (types.back() == "train") train_text = e.toMap().value("description").toString();
  }
  types.sort();
  EXPECT_EQ(types, (QStringList{"ferry", "fine", "job_end", "job_start", "toll", "train"}));
  EXPECT_EQ(train_text, QStringLiteral("Train: Calais → Folkestone (€310)"));
  services->stop();  // the job report's line is printed by then

  const auto summary = get_event_logger()->get_summary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->value("total_ferry_costs").toLongLong(), 120 + 310);
  EXPECT_EQ(summary->value("net_income").toLongLong(), 12500 - 300 - 42 - 120 - 310);

  const std::string all = all_printed();
  for (const char* expected : {"[event] train: Train: Calais → Folkestone (€310)",
                               "[report] job report 1: revenue 12500.00, costs 772.00 (fuel 0.00, tolls 42.00, ferries 430.00, "
                               "fines 300.00), profit 11728.00"}) {
    EXPECT_NE(all.find(expected), std::string::npos) << expected << " not in:\n" << all;
  }
}

// What the runner records from the real plug-in replays through the fixture to the same job.
TEST_F(WholeJob, ARecordingReplaysToTheSameJob) {
  QTemporaryDir dir;  // the fixture's services are not used: these end before the replay
  {
    replay::FakeClock clock;
    HeadlessOptions options;
    options.db_path = dir.filePath("jobs_storage.db");
    options.storage_dir = dir.filePath("storage");
    options.journal_dir = dir.filePath("storage/job_events");
    options.record_path = dir.filePath("recorded.jsonl");
    options.print = [](const std::string&) {};
    HeadlessServices services(options);
    ASSERT_TRUE(services.start());
    auto sim = make_sim();
    ASSERT_EQ(sim->init(), SCS_RESULT_ok);
    ASSERT_TRUE(app_testing::wait_until([&] { sim->frames(6); return services.snapshots() > 0; }, 5000));
    for (const std::string& line : scenario_lines("job_tracked.jsonl")) {
      const auto step = nlohmann::json::parse(line);
      if (step.contains("sleep_ms")) {
        app_testing::wait_until([&] { return services.tracker().get_phase() == JobPhase::PENDING; }, 5000);
        app_testing::spin(200);
        clock.advance_ms(step["sleep_ms"].get<int>());
        continue;
      }
      std::string error;
      ASSERT_TRUE(sim->play_step(step, &error)) << error;
    }
    ASSERT_TRUE(app_testing::wait_until([&] { return services.completed_jobs() == 1; }, 10000));
  }
  jobs_testing::TrackerWorld w;
  std::string error;
  ASSERT_TRUE(w.feed->play_file(dir.filePath("recorded.jsonl").toStdString(), &error)) << error;
  EXPECT_EQ(w.tracker->get_phase(), JobPhase::DELIVERED);
  ASSERT_TRUE(w.tracker->get_driven_distance_km());
  EXPECT_NEAR(*w.tracker->get_driven_distance_km(), 8.0, 0.01);
}

// The reports database on a disk that is full by the delivery: the runner says the report
// could not be stored, and prints no figures as if it had been.
TEST_F(WholeJob, AReportOnAFullDiskIsSaidNotToBeStored) {
  app_testing::SmallDisk disk(1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why().toStdString();
  const QString small = disk.path();
  ASSERT_NO_FATAL_FAILURE(start(small + "/reports_v2.db"));
  for (const std::string& line : scenario_lines("job_tracked.jsonl")) {
    const auto step = nlohmann::json::parse(line);
    if (step.contains("sleep_ms")) {
      settle();
      clock.advance_ms(step["sleep_ms"].get<int>());
      continue;
    }
    if (step.value("gameplay", std::string()) == "job.delivered") {
      settle();
      disk.fill();  // before the delivery
    }
    std::string error;
    ASSERT_TRUE(sim->play_step(step, &error)) << error << " in " << line;
  }
  std::string all;
  // The report's line comes once the tracker has tried to complete the report.
  EXPECT_TRUE(app_testing::wait_until(
      [&] {
        all = all_printed();
        return all.find("[report] job report 1") != std::string::npos;
      },
      20000));
  EXPECT_NE(all.find("[report] job report 1 could not be stored: "), std::string::npos)
      << all;
  EXPECT_EQ(all.find("[report] job report 1: revenue"), std::string::npos) << all;
}
