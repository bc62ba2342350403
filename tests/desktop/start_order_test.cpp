// The orders in which players start things, on the real program with gamesim and the real
// plug-in: the program first and the game loading its save with the job under way 45 s later
// (past the start-up's clean-up), the game onto another save and back, a delivery made while
// the program was down, and the snapshots pausing mid-drive. The job is stored once, completed
// with its whole distance, in its own row; nothing of it counts as violated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <sqlite3.h>

#include "app/jobs/job_lifecycle.h"
#include "app_test_support.h"
#include "desktop_program.h"
#include "test_support.h"

using namespace desktop_testing;

namespace {

bool log_has(const QString& text) { return read_log().contains(text); }

// An event of `type` is among those the plug-in keeps for its next reader.
bool queued_for_next_reader(uint32_t type) {
  namespace layout = nimbrel::layout;
  testing_support::BlockView block;
  if (!block.open()) return false;
  const uint32_t first = block.get<uint32_t>(layout::kEventReadIndex);
  const uint32_t count = std::min(block.get<uint32_t>(layout::kEventCount), layout::kEventSlotCount);
  for (uint32_t i = 0; i < count; ++i)
    if (block.get<uint32_t>(layout::event_slot((first + i) % layout::kEventSlotCount) + layout::kRecordType) == type)
      return true;
  return false;
}

class StartOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir(data_dir()).removeRecursively();
    QDir(reports_dir()).removeRecursively();
    QFile::remove(log_path());
  }
  static QString reports_dir() { return qEnvironmentVariable("HOME") + "/.zorviktracker/history"; }
  // The first part of the job driven (2 km), the program killed while the game stands, the
  // game quit: the job is stored, active, with its uuid.
  QString drive_first_part() {
    Program program;
    EXPECT_TRUE(program.ready()) << read_log().toStdString();
    DrivenJob first;
    first.km = 2.0;
    first.delivered = false;
    first.tail_frames = 6000;
    Game game(driven_job_scenario(first, "start_order_first"));
    EXPECT_TRUE(wait_for([] { return read_job_rows().active_km >= 1.95; }, 60000)) << read_log().toStdString();
    program.kill9();
    return read_job_rows().active_uuid;
  }
  // Both ways a game crash meets the program: running throughout, or restarted before the game.
  struct CrashCase {
    const char* name;
    bool program_restarted;
  };
  static constexpr CrashCase kCrashCases[] = {{"the program running throughout", false},
                                              {"the program restarted before the game", true}};
  // A fresh start; the program running, the job's first `km` driven, then the game crashes
  // (gamesim killed with the job under way) and, in the case that says so, the program is
  // killed and started again before the game comes back. Gives the stored job's uuid (empty
  // when a step failed).
  QString drive_until_the_game_crashes(const CrashCase& c, double km, std::unique_ptr<Program>& program) {
    SetUp();
    program = std::make_unique<Program>();
    EXPECT_TRUE(program->ready()) << read_log().toStdString();
    {
      DrivenJob first;
      first.km = km;
      first.delivered = false;
      first.tail_frames = 60 * 300;
      Game game(driven_job_scenario(first, "start_order_game_crash"));
      if (!wait_for([km] { return read_job_rows().active_km >= km - 0.05; }, 60000)) {
        ADD_FAILURE() << read_log().toStdString();
        return {};
      }
      game.process.kill();  // the game crashes
      game.process.waitForFinished(10000);
    }
    const QString uuid = read_job_rows().active_uuid;
    if (c.program_restarted) {
      program->kill9();
      program = std::make_unique<Program>();
      EXPECT_TRUE(program->ready()) << read_log().toStdString();
    }
    return uuid;
  }
  // The save loaded with the job under way where the first part ended: the rest, delivered.
  static QString rest_of_the_job() {
    DrivenJob rest;
    rest.offered = false;
    rest.from_km = 1002.0;
    rest.km = 6.0;
    rest.stand_frames = 420;  // past the activation's 3 s
    return driven_job_scenario(rest, "start_order_rest");
  }
  // One completed row of the Praha job with `km`, in its row `uuid` (when given); one journal
  // with that uuid, and one job report.
  static void expect_completed_once(const QString& uuid, double km = 8.0) {
    const JobRows rows = read_job_rows();
    EXPECT_EQ(rows.completed, 1) << rows.completed_status.join(",").toStdString();
    EXPECT_EQ(rows.completed_status.value(0), "completed");
    EXPECT_NEAR(rows.completed_km, km, 0.2) << read_log().toStdString();
    if (!uuid.isEmpty()) {
      EXPECT_EQ(rows.completed_uuid, uuid) << "the job's own row";
    }
    EXPECT_EQ(rows.active, 0);
    EXPECT_EQ(rows.stats_jobs, 1);
    EXPECT_NEAR(rows.stats_km, rows.completed_km, 0.01);
    EXPECT_EQ(rows.integrity, "ok");
    EXPECT_FALSE(log_has("resuming with violation")) << read_log().toStdString();
    EXPECT_FALSE(log_has("JOB CANCELLED"));
    QStringList journal_uuids;
    const QDir journals(data_dir() + "/storage/job_events");
    for (const QString& name : journals.entryList({"*.json"}, QDir::Files)) {
      QFile f(journals.filePath(name));
      if (!f.open(QIODevice::ReadOnly)) continue;
      const QJsonObject journal = QJsonDocument::fromJson(f.readAll()).object();
      if (journal.value("events").toArray().first().toObject().value("job_data").toObject().value("from_city") == "Praha")
        journal_uuids << journal.value("job_uuid").toString();
    }
    EXPECT_EQ(journal_uuids, QStringList{rows.completed_uuid}) << "one journal, named by the job's uuid";
    int reports = 0;
    ReadOnlyDb(reports_dir() + "/reports_v2.db")
        .each("SELECT COUNT(*) FROM job_reports WHERE source_city = 'Praha'",
              [&](sqlite3_stmt* st) { reports = sqlite3_column_int(st, 0); });
    EXPECT_EQ(reports, 1) << "one job report";
  }
};

// The game comes 45 s after the program (NIMBREL_GAME_LATER_S sets another wait).
TEST_F(StartOrder, TheGameLoadingItsSaveLongAfterTheProgramResumesTheJobAndDeliversIt) {
  const QString uuid = drive_first_part();
  ASSERT_FALSE(uuid.isEmpty());
  Program program;
  ASSERT_TRUE(program.ready()) << read_log().toStdString();
  // The clean-up's grace period passes while the game is still loading.
  const int later_s = qEnvironmentVariableIntValue("NIMBREL_GAME_LATER_S") > 0
                          ? qEnvironmentVariableIntValue("NIMBREL_GAME_LATER_S")
                          : 45;
  app_testing::spin(later_s * 1000);
  EXPECT_TRUE(log_has("[CLEANUP] Waiting for the game's job state before judging stored jobs"));
  EXPECT_EQ(read_job_rows().active, 1) << "the stored job waits for the game";
  EXPECT_FALSE(log_has("[CLEANUP] Job in DB but not in tracker"));
  Game game(rest_of_the_job());
  ASSERT_TRUE(wait_for([&] { return game.process.state() == QProcess::NotRunning; }, 120000));
  wait_for([] { return read_job_rows().active == 0; }, 20000);
  expect_completed_once(uuid);
  program.terminate();
  EXPECT_EQ(program.finish(), 0);
}

TEST_F(StartOrder, TheGameOntoAnotherSaveAndBackResumesTheJobCancelledWhileItWasNotSeen) {
  const QString uuid = drive_first_part();
  ASSERT_FALSE(uuid.isEmpty());
  Program program;
  ASSERT_TRUE(program.ready()) << read_log().toStdString();
  {
    // Another save, without a job: the stored job is not the game's now.
    DrivenJob other;
    other.with_job = false;
    other.tail_frames = 9000;
    Game parked(driven_job_scenario(other, "start_order_other_save"));
    ASSERT_TRUE(wait_for([] { return log_has("[CLEANUP] Job in DB but not in tracker: Praha->Berlin"); }, 90000))
        << read_log().toStdString();
    ASSERT_TRUE(wait_for([] { return read_job_rows().active == 0; }, 30000));
  }
  // Back to the save with the job.
  Game game(rest_of_the_job());
  ASSERT_TRUE(wait_for([&] { return game.process.state() == QProcess::NotRunning; }, 120000));
  wait_for([] { return read_job_rows().completed_status.contains("completed"); }, 20000);
  EXPECT_TRUE(log_has("[STORAGE] 🔄 Job cancelled while it was not seen is the game's job - resumed"));
  expect_completed_once(uuid);
  program.terminate();
  EXPECT_EQ(program.finish(), 0);
}

// The program killed mid-drive; the game drives on and delivers the job while the program is
// down, or (the program back) stands at the destination and delivers it then. What the game
// sent meanwhile, a fine, a toll and a ferry among it, reaches the restarted program in its
// first snapshot: the job is completed once in its own row, and each cost counts for it once
// in every store (its journal, its job report, the day's events, the post-job report).
TEST_F(StartOrder, ADeliveryMadeWhileTheProgramWasDownCompletesTheStoredJobOnce) {
  const struct {
    const char* name;
    bool costs;             // a fine, a toll and a ferry while the program is down
    bool back_before_end;   // the program restarted before the game delivers
    double km;              // what counts: a ferry in the gap makes it no driving
  } cases[] = {
      {"the delivery alone", false, false, 3.5},
      {"costs, then the delivery", true, false, 3.0},
      {"costs, then the program back before the delivery", true, true, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto program = std::make_unique<Program>();
    ASSERT_TRUE(program->ready()) << read_log().toStdString();
    DrivenJob job;
    job.km = 3.0;
    job.then_km = 0.5;
    job.then_kmh = 90.0;
    job.tail_frames = 60 * 60;
    if (c.costs)
      job.events = {{3.2, fine("speeding", 300)}, {3.3, toll(30)}, {3.4, crossing("ferry.use", "Rostock", "Gedser", 200), 5.0}};
    if (c.back_before_end) job.end_stand_frames = 60 * 90;
    Game game(driven_job_scenario(job, "start_order_delivered_while_down"));
    ASSERT_TRUE(wait_for([] { return read_job_rows().active_km >= 2.9; }, 60000)) << read_log().toStdString();
    const QString uuid = read_job_rows().active_uuid;
    program->kill9();
    if (c.back_before_end) {
      // The program back before the delivery: once the ferry waits in the block for the next
      // reader.
      ASSERT_TRUE(wait_for([] { return queued_for_next_reader(nimbrel::layout::event_code::kFerry); }, 90000));
    } else {
      ASSERT_TRUE(game.wait_until_said("[JobStateMachine] OnJobDelivered", 90000)) << game.said.toStdString();
    }
    EXPECT_EQ(read_job_rows().completed, 0);
    program = std::make_unique<Program>();
    ASSERT_TRUE(program->ready()) << read_log().toStdString();
    ASSERT_TRUE(wait_for([] { return read_job_rows().completed >= 1; }, 150000)) << read_log().toStdString();
    app_testing::spin(3000);
    expect_completed_once(uuid, c.km);
    EXPECT_TRUE(log_has(c.back_before_end ? "[JobTracker] The game's costs came while nobody followed its job - the "
                                            "stored job is resumed first"
                                          : "[SimpleTracker] 🔄 The game ended the stored job while nobody followed it"))
        << read_log().toStdString();
    const double fines = c.costs ? 300 : 0, tolls = c.costs ? 30 : 0, ferry = c.costs ? 200 : 0;
    const double net = 12500 - fines - tolls - ferry;
    ASSERT_TRUE(wait_for([] { return report_of("Praha").status == "COMPLETED"; }, 30000)) << read_log().toStdString();
    const ReportRow report = report_of("Praha");
    EXPECT_DOUBLE_EQ(report.fines, fines);
    EXPECT_DOUBLE_EQ(report.tolls, tolls);
    EXPECT_DOUBLE_EQ(report.ferry, ferry);
    EXPECT_DOUBLE_EQ(report.total, fines + tolls + ferry);
    EXPECT_DOUBLE_EQ(report.profit, net);
    const auto journal = journal_of("Praha");
    ASSERT_TRUE(journal);
    QStringList costs_logged;
    for (const QJsonValue& e : (*journal)["events"].toArray()) {
      const QString type = e.toObject()["event_type"].toString();
      if (type == "fine" || type == "toll" || type == "ferry") costs_logged << type;
    }
    EXPECT_EQ(costs_logged, c.costs ? QStringList({"fine", "toll", "ferry"}) : QStringList());
    EXPECT_EQ((*journal)["summary"].toObject()["status"].toString(), "delivered");
    EXPECT_DOUBLE_EQ((*journal)["summary"].toObject()["net_income"].toDouble(), net);
    ASSERT_TRUE(wait_for([] { return !json_files(post_job_dir()).isEmpty(); }, 30000)) << read_log().toStdString();
    const QList<QJsonObject> post_job = json_files(post_job_dir());
    ASSERT_EQ(post_job.size(), 1);
    EXPECT_DOUBLE_EQ(post_job[0]["basic"].toObject()["income_brutto"].toDouble(), 12500);
    EXPECT_DOUBLE_EQ(post_job[0]["basic"].toObject()["net_profit"].toDouble(), net);
    QStringList day_costs;
    QList<double> amounts;
    for (const QVariant& v : daily_report().value("events").toList()) {
      const QVariantMap e = v.toMap();
      if (e.value("type") != "fine" && e.value("type") != "toll" && e.value("type") != "ferry") continue;
      day_costs << e.value("type").toString();
      amounts << e.value("amount").toDouble();
    }
    EXPECT_EQ(day_costs, c.costs ? QStringList({"fine", "toll", "ferry"}) : QStringList());
    EXPECT_EQ(amounts, c.costs ? QList<double>({300, 30, 200}) : QList<double>());
    program->terminate();
    EXPECT_EQ(program->finish(), 0);
  }
}

// The game stalls for 8 s mid-drive: the client drops the silent connection within seconds and
// connects again, the pause holds the job, and it is delivered with its whole distance.
TEST_F(StartOrder, APauseOfTheSnapshotsHoldsTheJobAndTheClientConnectsAgain) {
  Program program;
  ASSERT_TRUE(program.ready()) << read_log().toStdString();
  DrivenJob job;
  job.stall_at_km = 3.0;
  job.stall_ms = 8000;
  Game game(driven_job_scenario(job, "start_order_stall"));
  ASSERT_TRUE(wait_for([&] { return game.process.state() == QProcess::NotRunning; }, 120000));
  wait_for([] { return read_job_rows().completed >= 1; }, 20000);
  expect_completed_once(QString());
  EXPECT_TRUE(log_has("[WS] No snapshot for 2.5 s - connecting again"));
  EXPECT_TRUE(log_has("Menu mode detected - the job is held: Praha -> Berlin"));
  EXPECT_FALSE(log_has("[JobTracker] Full reset completed"));
  program.terminate();
  EXPECT_EQ(program.finish(), 0);
}

// Two jobs of the same route and cargo for another income: the game crashed during the first
// (gamesim killed), then offered the second and delivered it, once with the program running
// throughout, once with the program restarted before the game came back. The second job has
// its own row, income, distance, journal and report; the first ends cancelled, with what it
// had driven, and nothing of it goes into the second.
TEST_F(StartOrder, AnotherIncomeOnTheSameRouteAfterAGameCrashIsAnotherJob) {
  for (const auto& c : kCrashCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Program> program;
    const QString first_uuid = drive_until_the_game_crashes(c, 3.0, program);
    ASSERT_FALSE(first_uuid.isEmpty());
    DrivenJob second;
    second.income = 9800;
    second.from_km = 1003.0;
    second.km = 5.0;
    Game game(driven_job_scenario(second, "start_order_second_income"));
    ASSERT_TRUE(wait_for([&] { return game.process.state() == QProcess::NotRunning; }, 120000));
    ASSERT_TRUE(wait_for([] { return read_job_rows().completed_status.contains("completed"); }, 30000))
        << read_log().toStdString();

    struct Row {
      QString uuid, status, reason;
      double km = 0, income = 0;
    };
    QList<Row> rows;
    ReadOnlyDb().each(
        "SELECT job_uuid, status, distance_km, income, COALESCE(cancellation_reason, '') FROM completed_jobs "
        "WHERE source_city = 'Praha' ORDER BY id",
        [&](sqlite3_stmt* st) {
          rows << Row{ReadOnlyDb::text(st, 0), ReadOnlyDb::text(st, 1), ReadOnlyDb::text(st, 4),
                      sqlite3_column_double(st, 2), sqlite3_column_double(st, 3)};
        });
    ASSERT_EQ(rows.size(), 2) << read_log().toStdString();
    EXPECT_EQ(rows[0].uuid, first_uuid);
    EXPECT_EQ(rows[0].status, "cancelled");
    EXPECT_EQ(rows[0].income, 12500);
    EXPECT_NEAR(rows[0].km, 3.0, 0.2);
    EXPECT_FALSE(halv::JobLifecycle::cancelled_unseen(rows[0].reason)) << rows[0].reason.toStdString();
    EXPECT_EQ(rows[1].status, "completed");
    EXPECT_NE(rows[1].uuid, first_uuid) << "a row of its own";
    EXPECT_EQ(rows[1].income, 9800);
    EXPECT_NEAR(rows[1].km, 5.0, 0.2) << read_log().toStdString();
    const JobRows totals = read_job_rows();
    EXPECT_EQ(totals.active, 0);
    EXPECT_EQ(totals.stats_jobs, 1);
    EXPECT_NEAR(totals.stats_km, rows[1].km, 0.01);
    EXPECT_EQ(totals.integrity, "ok");
    EXPECT_FALSE(log_has("resuming with violation"));

    // The second job's report is its own, with its income; the first one's is cancelled.
    QStringList reports;
    ReadOnlyDb(reports_dir() + "/reports_v2.db")
        .each("SELECT status, revenue_planned FROM job_reports WHERE source_city = 'Praha' ORDER BY id",
              [&](sqlite3_stmt* st) {
                reports << ReadOnlyDb::text(st, 0) + " " + QString::number(sqlite3_column_double(st, 1));
              });
    EXPECT_EQ(reports, (QStringList{"CANCELLED 12500", "COMPLETED 9800"}));
    // One journal each, under its own job's uuid; the second one delivered.
    QMap<QString, QString> journals;  // uuid -> status
    const QDir dir(data_dir() + "/storage/job_events");
    for (const QString& name : dir.entryList({"*.json"}, QDir::Files)) {
      QFile f(dir.filePath(name));
      if (!f.open(QIODevice::ReadOnly)) continue;
      const QJsonObject journal = QJsonDocument::fromJson(f.readAll()).object();
      journals.insert(journal.value("job_uuid").toString(), journal.value("summary").toObject().value("status").toString());
    }
    EXPECT_EQ(journals.keys().size(), 2);
    EXPECT_EQ(journals.value(rows[1].uuid), "delivered");
    EXPECT_EQ(journals.value(first_uuid), "cancelled");

    program->terminate();
    EXPECT_EQ(program->finish(), 0);
  }
}

// The game crashes mid-drive with the job under way and is started again onto the same save,
// once with the program running throughout and once with the program restarted before the game
// came back: the job goes on in its own row, journal and report, and is delivered whole.
TEST_F(StartOrder, TheGameCrashedAndStartedAgainGoesOnWithTheSameJob) {
  for (const auto& c : kCrashCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Program> program;
    const QString uuid = drive_until_the_game_crashes(c, 2.0, program);
    ASSERT_FALSE(uuid.isEmpty());
    Game game(rest_of_the_job());
    ASSERT_TRUE(wait_for([&] { return game.process.state() == QProcess::NotRunning; }, 120000));
    wait_for([] { return read_job_rows().completed >= 1; }, 30000);
    expect_completed_once(uuid);
    program->terminate();
    EXPECT_EQ(program->finish(), 0);
  }
}

}  // namespace

int main(int argc, char** argv) { return desktop_testing::run_tests_on_display(argc, argv); }
