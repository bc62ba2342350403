// The daily report and the job report managers over a real reports database.
#include <gtest/gtest.h>

#include <thread>

#include <QDateTime>
#include <QTemporaryDir>

#include "app/reports/daily_report_manager.h"
#include "app/reports/job_report_manager.h"
#include "app_test_support.h"

using namespace halv;

namespace {

// Drives the daily and job report managers against a database file in a temporary folder and
// checks the stored records. A manager borrows the storage by pointer, so each test declares its
// Store first and the managers after it. Calls such as add_event and add_cost work on the active
// report without being given an id. Once a report is completed or cancelled the active lookup
// gives nothing, so the tests keep the id, or take it from the history, and read through the
// storage.
struct Store {
  QTemporaryDir dir;
  // Declared after the folder because it needs the path, and so destroyed before it: the database
  // is closed by the time the folder is deleted.
  ReportStorage storage{dir.filePath("reports_v2.db")};
};

}  // namespace

TEST(DailyReport, FirstEventOpensADayOnlyWhenAllowed) {
  Store s;
  DailyReportManager days(&s.storage);
  app_testing::LogCapture log;
  // With auto_start off, an event outside a working day is dropped and opens nothing.
  days.add_event("fine", "Mandat", "Mon 08:00", 100.0, /*auto_start=*/false);
  EXPECT_FALSE(days.get_active_report());
  EXPECT_TRUE(log.contains("[DAILY_REPORT] Skipping event fine - no active report and auto_start=False"));

  days.add_event("job_start", "Start", "Mon 08:05", 101.0, true, {{"amount", 12.5}, {"description", "Nadpisane"}});
  auto rec = days.get_active_report();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->value("date").toString(), QDate::currentDate().toString("yyyy-MM-dd"));
  EXPECT_EQ(rec->value("start_game_time").toString(), "Mon 08:05");
  const QVariantList events = rec->value("events").toList();
  // Only job_start is here: the fine skipped earlier was not held back for the next day.
  ASSERT_EQ(events.size(), 1);
  const QVariantMap e = events[0].toMap();
  EXPECT_EQ(e.value("type").toString(), "job_start");
  EXPECT_EQ(e.value("description").toString(), "Nadpisane");  // a further key replaces the standard one
  EXPECT_DOUBLE_EQ(e.value("amount").toDouble(), 12.5);
  EXPECT_DOUBLE_EQ(e.value("odometer").toDouble(), 101.0);
  EXPECT_TRUE(e.contains("timestamp"));
}

TEST(DailyReport, ResumesResetsAndEnds) {
  Store s;
  qint64 id = 0;
  {
    // This manager ends with the inner scope, as at a program restart, so the next one can learn
    // of the open day only from the database.
    DailyReportManager days(&s.storage);
    id = days.start_work_day("Mon 07:00", 1234.4);
    days.add_event("refuel", "Tankowanie", "Mon 07:30", 1250.0);
  }
  // The capture must exist before the manager, because the resume line is logged while the manager
  // is constructed.
  app_testing::LogCapture log;
  DailyReportManager days(&s.storage);
  EXPECT_TRUE(log.contains(QString("[DAILY_REPORT] Found active report from previous session: ID %1").arg(id)));
  ASSERT_EQ(days.active_report_id(), id);

  // Only the events are cleared. The start time and start odometer stay, so the day is still
  // measured from where it began.
  days.reset_active_events();
  auto rec = days.get_active_report();
  EXPECT_TRUE(rec->value("events").toList().isEmpty());
  EXPECT_EQ(rec->value("start_game_time").toString(), "Mon 07:00");
  EXPECT_DOUBLE_EQ(rec->value("start_odometer").toDouble(), 1234.4);

  // The statistics are stored under other names: daily_drive_sec becomes total_drive_sec, and the
  // length of the violations list becomes violations_count. Work seconds are not given and end up
  // as 0.
  days.end_work_day("Mon 18:00", 1500, {{"daily_drive_sec", 3600}, {"violations", QVariantList{QVariantMap{{"description", "v"}}}}});
  rec = s.storage.get_daily_report(id);
  EXPECT_EQ(rec->value("status").toString(), "COMPLETED");
  EXPECT_EQ(rec->value("total_drive_sec").toLongLong(), 3600);
  EXPECT_EQ(rec->value("total_work_sec").toLongLong(), 0);
  EXPECT_EQ(rec->value("violations_count").toLongLong(), 1);
  EXPECT_FALSE(days.get_active_report());

  log.clear();
  // Ending a day that is already closed is logged and writes nothing, so the end time stays 18:00
  // and does not become 19:00.
  days.end_work_day("Mon 19:00", 1600, {});
  EXPECT_TRUE(log.contains("[DAILY_REPORT] No active daily report to end"));
  EXPECT_EQ(s.storage.get_daily_report(id)->value("end_game_time").toString(), "Mon 18:00");
}

TEST(JobReport, CostsAndIncomeSumToProfit) {
  Store s;
  JobReportManager jobs(&s.storage);
  const qint64 id = jobs.start_job({{"source_city", "Berlin"}, {"destination_city", "Praha"}, {"cargo", "Apples"}, {"planned_km", 350.0}});
  ASSERT_GT(id, 0);
  jobs.add_cost("fine", 50, {{"location", "A2"}, {"time", "08:10"}});
  jobs.add_cost("fuel", 120, {});
  jobs.add_cost("train", 80, {});  // a rail crossing counts with the ferries
  auto rec = jobs.get_active_report();
  ASSERT_TRUE(rec);
  EXPECT_DOUBLE_EQ(rec->value("cost_fines").toDouble(), 50);
  EXPECT_DOUBLE_EQ(rec->value("cost_fuel").toDouble(), 120);
  EXPECT_DOUBLE_EQ(rec->value("cost_ferry").toDouble(), 80);
  // 50 + 120 + 80 = 250; the total is kept up to date with each cost, before the job is complete.
  EXPECT_DOUBLE_EQ(rec->value("cost_total").toDouble(), 250);
  const QVariantList entries = rec->value("cost_events").toList();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0].toMap().value("location").toString(), "A2");
  // The fuel cost came without details, so its entry gets placeholders instead of empty fields.
  EXPECT_EQ(entries[1].toMap().value("location").toString(), "Unknown");
  EXPECT_EQ(entries[1].toMap().value("time").toString(), "--:--");

  // Base and bonus make up the revenue, 1000 + 100 = 1100, and the costs of 250 come off it for a
  // profit of 850.
  jobs.complete_job({{"base", 1000}, {"cargo_bonus", 100}, {"driven_km", 352.5}, {"end_game_time", "12:00"}});
  rec = s.storage.get_job_report(id);
  EXPECT_EQ(rec->value("status").toString(), "COMPLETED");
  EXPECT_DOUBLE_EQ(rec->value("revenue_total").toDouble(), 1100);
  EXPECT_DOUBLE_EQ(rec->value("profit").toDouble(), 850);
  EXPECT_DOUBLE_EQ(rec->value("distance_driven_km").toDouble(), 352.5);
  EXPECT_FALSE(jobs.get_active_report());

  // Without an active report a cost changes nothing.
  jobs.add_cost("toll", 10, {});
  EXPECT_DOUBLE_EQ(s.storage.get_job_report(id)->value("cost_total").toDouble(), 250);
}

TEST(JobReport, NewJobCancelsTheOldOneAndMissionDataFillsGaps) {
  Store s;
  JobReportManager jobs(&s.storage);
  const qint64 first = jobs.start_job({{"cargo", "A"}});
  // Empty texts and zeros mean "not known" and leave the stored value alone: the cargo stays A,
  // and the planned revenue stays null instead of turning into 0. Only the destination and the
  // mass are filled in.
  jobs.update_mission_data("", "Wien", "", 18000, 0);
  auto rec = jobs.get_active_report();
  EXPECT_EQ(rec->value("cargo").toString(), "A");
  EXPECT_EQ(rec->value("destination_city").toString(), "Wien");
  EXPECT_DOUBLE_EQ(rec->value("cargo_mass").toDouble(), 18000);
  EXPECT_TRUE(rec->value("revenue_planned").isNull());
  EXPECT_EQ(rec->value("start_game_time").toString(), "--:--");

  // Only one job can be active, so starting B first closes A, with a reason that tells this from a
  // cancellation by the player.
  const qint64 second = jobs.start_job({{"cargo", "B"}});
  rec = s.storage.get_job_report(first);
  EXPECT_EQ(rec->value("status").toString(), "CANCELLED");
  EXPECT_EQ(rec->value("cancel_reason").toString(), "new_job_started");
  EXPECT_EQ(jobs.active_report_id(), second);

  jobs.cancel_job(second, "player_cancelled", "Anulowano");
  EXPECT_FALSE(jobs.active_report_id());
  // A manager built later finds no active report to continue.
  JobReportManager later(&s.storage);
  EXPECT_FALSE(later.active_report_id());
}

// A cancelled job earned nothing and still paid: its report keeps what it drove, how long it
// ran, its costs with the game's penalty among them, and a profit of minus those costs. A job
// the rules cancelled and the game later ended takes its whole drive.
TEST(JobReport, ACancelledJobKeepsItsDriveCostsPenaltyAndLoss) {
  // The first values are the input of a case, the later ones what its report must hold. The fines
  // include the penalty, 2400 + 150 = 2550 in the first case, and entries counts the three costs
  // plus one for a penalty.
  struct Case {
    const char* name;
    double penalty;
    double costs_paid;  // before the cancellation
    double final_km;    // the drive when the game ended it (0: ended by the cancellation)
    double cost_total, profit, fines, driven_km;
    int entries;
  } cases[] = {
      {"cancelled by the game with a penalty", 2400, 365, 0, 2765, -2765, 2400 + 150, 5.5, 4},
      {"cancelled without a penalty", 0, 365, 0, 365, -365, 150, 5.5, 3},
      {"cancelled by the speed check, driven on", 0, 365, 12.25, 365, -365, 150, 12.25, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store s;
    JobReportManager jobs(&s.storage);
    const qint64 id = jobs.start_job({{"source_city", "Praha"},
                                      {"destination_city", "Berlin"},
                                      {"cargo", "Chemicals"},
                                      {"planned_km", 210.0},
                                      {"start_game_time", "Mon 08:00"},
                                      {"cargo_mass", 20000.0},
                                      {"revenue_planned", 6635.0 + 365.0}});
    jobs.add_cost("fine", 150, {{"time", "Mon 08:20"}});
    jobs.add_cost("toll", 95, {});
    // The fuel makes up the rest after the fine and the toll: 365 - 150 - 95 = 120. With the
    // penalty of 2400 the total is 2765, and the profit is -2765.
    jobs.add_cost("fuel", c.costs_paid - 245, {});
    jobs.cancel_job(id, c.final_km > 0 ? "speed_violation" : "player_cancelled", "Anulowano",
                    {{"driven_km", 5.5}, {"end_game_time", "Mon 09:30"}, {"duration_minutes", 90}, {"penalty", c.penalty}});
    if (c.final_km > 0) {
      // No id is passed, since the manager itself has to know which job was cancelled. The new
      // figures replace the earlier ones: 12.25 km, not 5.5 + 12.25, and 120 minutes, not 210.
      EXPECT_TRUE(jobs.update_cancelled_job({{"driven_km", c.final_km}, {"end_game_time", "Mon 10:00"}, {"duration_minutes", 120}}));
    }
    const auto r = s.storage.get_job_report(id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value("status").toString(), "CANCELLED");
    EXPECT_DOUBLE_EQ(r->value("distance_driven_km").toDouble(), c.driven_km);
    EXPECT_DOUBLE_EQ(r->value("distance_planned_km").toDouble(), 210.0);
    EXPECT_EQ(r->value("duration_minutes").toLongLong(), c.final_km > 0 ? 120 : 90);
    EXPECT_EQ(r->value("end_game_time").toString(), c.final_km > 0 ? "Mon 10:00" : "Mon 09:30");
    EXPECT_DOUBLE_EQ(r->value("cost_total").toDouble(), c.cost_total);
    EXPECT_DOUBLE_EQ(r->value("cost_fines").toDouble(), c.fines);
    EXPECT_DOUBLE_EQ(r->value("revenue_total").toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(r->value("profit").toDouble(), c.profit);
    EXPECT_DOUBLE_EQ(r->value("cargo_mass").toDouble(), 20000.0);
    // The planned revenue stays on record although nothing was earned, and it plays no part in the
    // profit.
    EXPECT_DOUBLE_EQ(r->value("revenue_planned").toDouble(), 7000.0);
    const QVariantList entries = r->value("cost_events").toList();
    ASSERT_EQ(entries.size(), c.entries);
    // A penalty of 0 adds no entry, so the other two cases keep just their three costs.
    if (c.penalty > 0) {
      EXPECT_EQ(entries.last().toMap().value("type").toString(), "penalty");
      EXPECT_DOUBLE_EQ(entries.last().toMap().value("amount").toDouble(), c.penalty);
    }
  }
}

TEST(JobReport, ADeliveredJobKeepsItsGameDuration) {
  Store s;
  JobReportManager jobs(&s.storage);
  const qint64 id = jobs.start_job({{"cargo", "Apples"}, {"start_game_time", "Mon 08:00"}});
  ASSERT_TRUE(jobs.complete_job({{"base", 12500}, {"driven_km", 83.4}, {"end_game_time", "Mon 09:30"}, {"duration_minutes", 90}}));
  const auto r = s.storage.get_job_report(id);
  EXPECT_EQ(r->value("duration_minutes").toLongLong(), 90);
  EXPECT_DOUBLE_EQ(r->value("profit").toDouble(), 12500);
  // A delivered job may not be rewritten as a cancelled one, so with no cancellation before it the
  // call returns false.
  EXPECT_FALSE(jobs.update_cancelled_job({{"driven_km", 100.0}})) << "no job was cancelled";
}

// The day's distance runs from its first to its last odometer as events come, and each
// violation is the day's at once, counted.
TEST(DailyReport, TheDayFollowsItsOdometerAndCountsItsViolations) {
  Store s;
  DailyReportManager days(&s.storage);
  // No auto_start is passed here, and the default lets this first event open the day and set its
  // starting odometer.
  days.add_event("job_start", "Praha → Berlin", "Mon 08:00", 1000.0);
  days.add_event("violation", "Naruszenie: drive_time_continuous (4.5h)", "Mon 12:31", 1040.0);
  days.add_event("fine", "Mandat", "--:--", 0.0);  // an event without an odometer moves nothing
  days.add_event("job_end", "Praha → Berlin (83.0 km)", "Mon 13:30", 1083.0);
  auto r = days.get_active_report();
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->value("start_odometer").toDouble(), 1000.0);
  // The last odometer seen is the day's end so far, which gives 1083 - 1000 = 83 km while the day
  // is still open.
  EXPECT_DOUBLE_EQ(r->value("end_odometer").toDouble(), 1083.0);
  EXPECT_EQ(r->value("end_game_time").toString(), "Mon 13:30");
  EXPECT_EQ(r->value("violations_count").toInt(), 1);
  ASSERT_EQ(r->value("violations").toList().size(), 1);
  EXPECT_EQ(r->value("violations").toList()[0].toMap().value("description").toString(),
            "Naruszenie: drive_time_continuous (4.5h)");
  // Ending the day with statistics that name no violations keeps the day's own.
  days.end_work_day("Mon 14:00", 1090.0, {{"daily_drive_sec", 16260}});
  // The day has ended, so its id comes from the newest history entry. With an empty history
  // value(0) gives an empty map and id 0, and the check below fails cleanly.
  r = s.storage.get_daily_report(days.get_history(1).value(0).value("id").toLongLong());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value("violations_count").toInt(), 1);
  EXPECT_DOUBLE_EQ(r->value("end_odometer").toDouble(), 1090.0);
}

// Each update reads the whole report and writes it back; from two threads at once none may be lost.
TEST(ReportManagers, UpdatesFromTwoThreadsAreAllKept) {
  Store s;
  JobReportManager jobs(&s.storage);
  DailyReportManager days(&s.storage);
  jobs.start_job({{"cargo", "A"}});
  // Both reports are opened before the threads start, and the threads pass auto_start as false, so
  // neither can open a second day.
  days.start_work_day("08:00", 0);
  constexpr int kEach = 25;
  auto work = [&](int who) {
    for (int i = 0; i < kEach; ++i) {
      // Thread 0 books fuel and thread 1 tolls, 25 times each at 1.0. That makes 50 entries, a
      // total of 50 and 25 for fuel, and an overwritten update would lower at least one of these.
      jobs.add_cost(who ? "toll" : "fuel", 1.0, {});
      days.add_event("toll", QString("e%1-%2").arg(who).arg(i), "08:00", 0, false);
    }
  };
  std::thread a(work, 0), b(work, 1);
  // Both threads use the managers and the lambda's variables by reference, so they must finish
  // before the results are read and before the test leaves its scope.
  a.join();
  b.join();
  const auto job = jobs.get_active_report();
  EXPECT_EQ(job->value("cost_events").toList().size(), 2 * kEach);
  EXPECT_DOUBLE_EQ(job->value("cost_total").toDouble(), 2.0 * kEach);
  EXPECT_DOUBLE_EQ(job->value("cost_fuel").toDouble(), kEach);
  EXPECT_EQ(days.get_active_report()->value("events").toList().size(), 2 * kEach);
}
