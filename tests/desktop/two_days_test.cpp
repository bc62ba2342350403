// Two game days played to the real NimbrelHalvPro through gamesim and the real plug-in, the
// program started anew between them: on the first day a delivery with two fines, a toll, a
// ferry, a train and a refuel, then a job the game cancels with a 2,400 € penalty; on the
// second a delivery with a refuel and a fine, then a job the speed check cancels and the game
// later delivers. Every store is read back and held against the jobs as they were played:
// the job reports, the job database, the journals, the post-job report files, the day's
// report and its events; the post-job report dialog opens after each delivery, also after
// the restart, and for a job on the road across a restart.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include <optional>

#include <sqlite3.h>

#include "app/reports/report_exporter.h"
#include "app_test_support.h"
#include "desktop_program.h"
#include "test_support.h"

using namespace desktop_testing;

namespace {

// A played job and the figures every store must hold for it.
struct Played {
  DrivenJob drive;
  QString status;       // of its job report
  QString reason;       // its report's cancel reason ("" when delivered)
  double fines = 0, tolls = 0, crossings = 0, fuel = 0;  // crossings: ferries and trains
  double revenue = 0;   // earned
  double cost_total() const { return fines + tolls + crossings + fuel; }
  double profit() const { return revenue - cost_total(); }
  int minutes() const { return static_cast<int>(drive.km * drive.minutes_per_km + 1e-6); }
};

QString run_tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The post-job report dialogs shown now (their title in either language).
int report_dialogs_shown() {
  const QString ids = run_tool("xdotool", {"search", "--onlyvisible", "--name", "Raport Zlecenia|Job Report"});
  return ids.isEmpty() ? 0 : static_cast<int>(ids.split('\n').size());
}

void close_report_dialogs() {
  for (const QString& id : run_tool("xdotool", {"search", "--onlyvisible", "--name", "Raport Zlecenia|Job Report"})
                               .split('\n', Qt::SkipEmptyParts)) {
    run_tool("xdotool", {"windowactivate", "--sync", id});
    run_tool("xdotool", {"key", "--clearmodifiers", "Escape"});
  }
}

void save_screen(const QString& name) {
  app_testing::spin(300);
  const QString shot = QString::fromStdString(testing_support::bin_dir()) + "/../" + name;
  EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(shot)) << shot.toStdString();
}

bool log_has(const QString& text) { return read_log().contains(text); }

// Plays one game day to a running program: the game runs until its scenario ends; each
// delivery opens the post-job report dialog.
void play_day(const QList<Played>& jobs, const QString& name, const QString& shot) {
  QList<DrivenJob> drives;
  int deliveries = 0;
  for (const Played& p : jobs) {
    drives << p.drive;
    if (p.status == "COMPLETED") ++deliveries;
  }
  Game game(driven_jobs_scenario(drives, name));
  int dialogs = 0;
  bool shot_taken = false;
  // The dialog of each delivery: seen, then closed as a player would, before the next.
  ASSERT_TRUE(wait_for(
      [&] {
        if (report_dialogs_shown() > 0) {
          ++dialogs;
          if (!shot_taken) save_screen(shot);
          shot_taken = true;
          close_report_dialogs();
          wait_for([] { return report_dialogs_shown() == 0; }, 5000);
        }
        return game.process.state() == QProcess::NotRunning && dialogs >= deliveries;
      },
      240000))
      << "dialogs " << dialogs << " of " << deliveries << "\n" << read_log().toStdString();
  EXPECT_EQ(dialogs, deliveries);
}

}  // namespace

TEST(TwoDays, EveryStoreHoldsEachJobAsItWasPlayedAcrossARestart) {
  QDir(data_dir()).removeRecursively();
  QFile::remove(log_path());
  QFile::remove(reports_db());

  // Day 1, Monday from 10:00.
  Played delivered;
  delivered.drive.cargo = "Apples";
  delivered.drive.income = 12500;
  delivered.drive.km = 4.0;
  delivered.drive.stand_frames = 300;
  delivered.drive.tail_frames = 120;
  delivered.drive.minutes_per_km = 20;  // 80 game minutes
  delivered.drive.events = {{0.5, fine("speeding", 300)},
                            {1.0, fine("red_signal", 150)},
                            {1.5, toll(42)},
                            {2.0, crossing("ferry.use", "Rostock", "Gedser", 120), 5.0},
                            {2.5, crossing("train.use", "Calais", "Folkestone", 80), 3.0},
                            {3.0, refuel(250)}};
  delivered.status = "COMPLETED";
  delivered.fines = 450;
  delivered.tolls = 42;
  delivered.crossings = 200;
  delivered.fuel = 250;
  delivered.revenue = 12500;

  Played game_cancelled;
  game_cancelled.drive.from_city = "Linz";
  game_cancelled.drive.to_city = "Wien";
  game_cancelled.drive.cargo = "Chemicals";
  game_cancelled.drive.income = 7000;
  game_cancelled.drive.from_km = delivered.drive.end_km();
  game_cancelled.drive.km = 3.0;
  game_cancelled.drive.game_minute = 600 + delivered.minutes() + 10;
  game_cancelled.drive.minutes_per_km = 30;  // 90 game minutes
  game_cancelled.drive.stand_frames = 60;
  game_cancelled.drive.tail_frames = 120;
  game_cancelled.drive.cancelled = true;
  game_cancelled.drive.penalty = 2400;
  game_cancelled.drive.events = {{0.5, fine("speeding", 100)}, {1.0, toll(65)}};
  game_cancelled.status = "CANCELLED";
  game_cancelled.reason = "player_cancelled";
  game_cancelled.fines = 100 + 2400;  // the penalty is the job's cost, with the fines
  game_cancelled.tolls = 65;

  // Day 2, Tuesday from 09:00.
  Played second_delivery;
  second_delivery.drive.from_city = "Hamburg";
  second_delivery.drive.to_city = "Bremen";
  second_delivery.drive.cargo = "Electronics";
  second_delivery.drive.income = 9000;
  second_delivery.drive.from_km = game_cancelled.drive.end_km();
  second_delivery.drive.km = 3.5;
  second_delivery.drive.game_minute = 1440 + 540;
  second_delivery.drive.minutes_per_km = 20;  // 70 game minutes
  second_delivery.drive.stand_frames = 300;
  second_delivery.drive.tail_frames = 120;
  second_delivery.drive.events = {{1.0, refuel(180)}, {2.0, fine("speeding", 200)}};
  second_delivery.status = "COMPLETED";
  second_delivery.fines = 200;
  second_delivery.fuel = 180;
  second_delivery.revenue = 9000;

  Played speed_cancelled;
  speed_cancelled.drive.from_city = "Bremen";
  speed_cancelled.drive.to_city = "Hannover";
  speed_cancelled.drive.cargo = "Wood";
  speed_cancelled.drive.income = 5000;
  speed_cancelled.drive.from_km = second_delivery.drive.end_km();
  speed_cancelled.drive.km = 3.0;
  speed_cancelled.drive.game_minute = 1440 + 540 + second_delivery.minutes() + 10;
  speed_cancelled.drive.minutes_per_km = 20;  // 60 game minutes
  speed_cancelled.drive.stand_frames = 60;
  speed_cancelled.drive.tail_frames = 180;
  speed_cancelled.drive.speeding_at_km = 1.5;
  speed_cancelled.drive.events = {{1.0, toll(30)}};
  speed_cancelled.status = "CANCELLED";
  speed_cancelled.reason = "speed_violation";
  speed_cancelled.tolls = 30;

  {
    Program program;
    ASSERT_TRUE(program.ready()) << read_log().toStdString();
    ASSERT_NO_FATAL_FAILURE(play_day({delivered, game_cancelled}, "two_days_first", "two_days_first_dialog.png"));
    ASSERT_TRUE(wait_for([] { return report_of("Linz").status == "CANCELLED"; }, 30000)) << read_log().toStdString();
    program.terminate();
    EXPECT_EQ(program.finish(), 0);
  }
  // The first run's log is kept aside, so that the second run's readiness is its own.
  QFile::remove(log_path() + ".day1");
  ASSERT_TRUE(QFile::rename(log_path(), log_path() + ".day1"));
  {
    Program program;
    ASSERT_TRUE(program.ready()) << read_log().toStdString();
    ASSERT_NO_FATAL_FAILURE(play_day({second_delivery, speed_cancelled}, "two_days_second", "two_days_second_dialog.png"));
    ASSERT_TRUE(wait_for([] { return log_has("stays cancelled: Bremen -> Hannover"); }, 30000)) << read_log().toStdString();
    ASSERT_TRUE(wait_for([] { return report_of("Bremen").driven >= 2.95; }, 30000)) << read_log().toStdString();
    program.terminate();
    EXPECT_EQ(program.finish(), 0);
  }

  // The job reports: each job's drive, duration, costs and profit.
  for (const Played* p : {&delivered, &game_cancelled, &second_delivery, &speed_cancelled}) {
    SCOPED_TRACE(p->drive.from_city.toStdString());
    const ReportRow r = report_of(p->drive.from_city);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.status, p->status);
    EXPECT_EQ(r.reason, p->reason);
    EXPECT_NEAR(r.driven, p->drive.km, 0.15) << "the kilometres driven, not the plan";
    EXPECT_EQ(r.duration, p->minutes()) << "game minutes";
    EXPECT_DOUBLE_EQ(r.revenue, p->revenue);
    EXPECT_DOUBLE_EQ(r.fines, p->fines);
    EXPECT_DOUBLE_EQ(r.tolls, p->tolls);
    EXPECT_DOUBLE_EQ(r.ferry, p->crossings);
    EXPECT_DOUBLE_EQ(r.fuel, p->fuel);
    EXPECT_DOUBLE_EQ(r.total, p->cost_total());
    EXPECT_DOUBLE_EQ(r.profit, p->profit());
    EXPECT_DOUBLE_EQ(r.mass, 18000.0);
    EXPECT_DOUBLE_EQ(r.revenue_planned, p->drive.income);
  }

  // The job database: one row each, with its outcome and its drive.
  ReadOnlyDb jobs;
  QMap<QString, QPair<QString, double>> rows;
  int row_count = 0;
  jobs.each("SELECT source_city, status, distance_km FROM completed_jobs", [&](sqlite3_stmt* s) {
    ++row_count;
    rows[ReadOnlyDb::text(s, 0)] = {ReadOnlyDb::text(s, 1), sqlite3_column_double(s, 2)};
  });
  EXPECT_EQ(row_count, 4);
  for (const Played* p : {&delivered, &game_cancelled, &second_delivery, &speed_cancelled}) {
    SCOPED_TRACE(p->drive.from_city.toStdString());
    EXPECT_EQ(rows.value(p->drive.from_city).first, p->status == "COMPLETED" ? "completed" : "cancelled");
    EXPECT_NEAR(rows.value(p->drive.from_city).second, p->drive.km, 0.15);
  }

  // The journals: a cancelled job's net income is what it cost, the penalty with it.
  for (const Played* p : {&delivered, &game_cancelled, &second_delivery, &speed_cancelled}) {
    SCOPED_TRACE(p->drive.from_city.toStdString());
    const auto journal = journal_of(p->drive.from_city);
    ASSERT_TRUE(journal);
    const QJsonObject summary = (*journal)["summary"].toObject();
    EXPECT_EQ(summary["status"].toString(), p->status == "COMPLETED" ? "delivered" : "cancelled");
    EXPECT_DOUBLE_EQ(summary["net_income"].toDouble(), p->profit());
    EXPECT_EQ(summary["total_time_minutes"].toInt(), p->minutes());
  }

  // The post-job report files of the deliveries: their figures are the dialog's.
  const QList<QJsonObject> post_job = json_files(post_job_dir());
  ASSERT_EQ(post_job.size(), 2);
  for (const QJsonObject& report : post_job) {
    const QJsonObject basic = report["basic"].toObject();
    const Played& p = basic["income_brutto"].toDouble() == delivered.revenue ? delivered : second_delivery;
    SCOPED_TRACE(p.drive.from_city.toStdString());
    EXPECT_DOUBLE_EQ(basic["income_brutto"].toDouble(), p.revenue);
    EXPECT_DOUBLE_EQ(basic["net_profit"].toDouble(), p.profit());
    EXPECT_EQ(basic["time_minutes"].toInt(), p.minutes());
    EXPECT_DOUBLE_EQ(report["premium_data"].toObject()["fuel_cost"].toDouble(), p.fuel);
  }

  // The day's report: every event once, in order, across the restart; money with its amount.
  const QVariantMap day = daily_report();
  QStringList kinds, descriptions, violations;
  QList<double> amounts;
  for (const QVariant& v : day.value("events").toList()) {
    const QVariantMap e = v.toMap();
    descriptions << e.value("time").toString() + " " + e.value("description").toString();
    // The driving-time rules' verdicts are their own; the day counts whatever they recorded.
    if (e.value("type") == "violation") violations << e.value("description").toString();
    if (e.value("type") == "break_start" || e.value("type") == "break_end" || e.value("type") == "violation") continue;
    kinds << e.value("type").toString();
    if (e.contains("amount")) amounts << e.value("amount").toDouble();
    if (e.value("type") == "job_start") {
      EXPECT_TRUE(QStringList({"Mon", "Tue"}).contains(e.value("day").toString())) << e.value("day").toString().toStdString();
    }
  }
  EXPECT_EQ(kinds, (QStringList{"job_start", "fine", "fine", "toll", "ferry", "train", "refuel", "job_end",
                                "job_start", "fine", "toll", "job_cancelled",
                                "job_start", "refuel", "fine", "job_end",
                                "job_start", "toll", "job_cancelled"}))
      << descriptions.join('\n').toStdString();
  EXPECT_EQ(amounts, (QList<double>{300, 150, 42, 120, 80, 250, 100, 65, 2400, 180, 200, 30}));
  EXPECT_EQ(day.value("violations_count").toInt(), violations.size());
  EXPECT_EQ(day.value("violations").toList().size(), violations.size());
  EXPECT_EQ(violations.removeDuplicates(), 0) << "one event per breach";
  // Its distance: from the first odometer to the last one, the crossings included.
  const double start = day.value("start_odometer").toDouble(), end = day.value("end_odometer").toDouble();
  EXPECT_NEAR(start, delivered.drive.from_km, 0.15);
  EXPECT_NEAR(end, speed_cancelled.drive.end_km(), 0.15);
  QString error;
  const QString text = halv::ReportExporter::daily_report_text(
      QVariantMap{{"start_odometer", start}, {"end_odometer", end}, {"events", day.value("events")}}, &error);
  EXPECT_TRUE(text.contains(QStringLiteral("Przejechano: %1 km").arg(end - start, 0, 'f', 1))) << text.toStdString();
  for (const QString& v : violations) {
    EXPECT_TRUE(text.contains(u8"❌ " + v)) << text.toStdString();
  }
  if (violations.isEmpty()) {
    EXPECT_TRUE(text.contains(u8"✅ Brak naruszeń"));
  }
}

// A job on the road when the program is started anew: the post-job report dialog opens at its
// delivery, whether the program was back for the delivery (the job resumed from its file) or
// the game delivered it while the program was down (taken at the next start, before the window
// shows).
TEST(TwoDays, TheReportDialogOpensForAJobDeliveredAcrossARestart) {
  const struct {
    const char* to;
    bool delivered_while_down;
  } cases[] = {{"Wien", false}, {"Brno", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    QDir(data_dir()).removeRecursively();
    QFile::remove(log_path());
    QFile::remove(reports_db());
    DrivenJob job;
    job.to_city = QString::fromLatin1(c.to);
    job.km = 4.0;
    job.kmh = 360.0;          // 40 s of driving
    job.tail_frames = 3600;   // the game runs a minute after the delivery
    std::optional<Game> game;
    {
      Program program;
      ASSERT_TRUE(program.ready()) << read_log().toStdString();
      game.emplace(driven_job_scenario(job, QStringLiteral("restart_%1").arg(c.to)));
      ASSERT_TRUE(wait_for([] { return log_has("[STORAGE] ✅ New job created"); }, 60000)) << read_log().toStdString();
      program.terminate();
      EXPECT_EQ(program.finish(), 0);
    }
    QFile::remove(log_path() + ".before");
    ASSERT_TRUE(QFile::rename(log_path(), log_path() + ".before"));
    QString game_output;
    if (c.delivered_while_down) {
      ASSERT_TRUE(wait_for(
          [&] {
            game_output += QString::fromUtf8(game->process.readAll());
            return game_output.contains("OnJobDelivered");
          },
          120000))
          << game_output.toStdString();
    }
    Program program;
    ASSERT_TRUE(program.ready()) << read_log().toStdString();
    ASSERT_TRUE(wait_for([] { return report_dialogs_shown() > 0; }, 120000)) << read_log().toStdString();
    EXPECT_TRUE(log_has(c.delivered_while_down ? "The game ended the stored job while nobody followed it"
                                               : "JOB STARTED (RESUMED)"))
        << read_log().toStdString();
    save_screen(QStringLiteral("restart_%1_dialog.png").arg(c.to));
    // A window the manager maps later (the main window after a delivery taken at the start) can
    // take the focus between the activation and the key, so Escape is sent again until it lands.
    EXPECT_TRUE(wait_for(
        [] {
          close_report_dialogs();
          return report_dialogs_shown() == 0;
        },
        30000));
    EXPECT_EQ(report_dialogs_shown(), 0);
    program.terminate();
    EXPECT_EQ(program.finish(), 0);
  }
}

int main(int argc, char** argv) { return desktop_testing::run_tests_on_display(argc, argv); }
