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

struct Store {
  QTemporaryDir dir;
  ReportStorage storage{dir.filePath("reports_v2.db")};
};

}  // namespace

TEST(DailyReport, FirstEventOpensADayOnlyWhenAllowed) {
  Store s;
  DailyReportManager days(&s.storage);
  app_testing::LogCapture log;
  days.add_event("fine", "Mandat", "Mon 08:00", 100.0, /*auto_start=*/false);
  EXPECT_FALSE(days.get_active_report());
  EXPECT_TRUE(log.contains("[DAILY_REPORT] Skipping event fine - no active report and auto_start=False"));

  days.add_event("job_start", "Start", "Mon 08:05", 101.0, true, {{"amount", 12.5}, {"description", "Nadpisane"}});
  auto rec = days.get_active_report();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->value("date").toString(), QDate::currentDate().toString("yyyy-MM-dd"));
  EXPECT_EQ(rec->value("start_game_time").toString(), "Mon 08:05");
  const QVariantList events = rec->value("events").toList();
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
    DailyReportManager days(&s.storage);
    id = days.start_work_day("Mon 07:00", 1234.4);
    days.add_event("refuel", "Tankowanie", "Mon 07:30", 1250.0);
  }
  app_testing::LogCapture log;
  DailyReportManager days(&s.storage);
  EXPECT_TRUE(log.contains(QString("[DAILY_REPORT] Found active report from previous session: ID %1").arg(id)));
  ASSERT_EQ(days.active_report_id(), id);

  days.reset_active_events();
  auto rec = days.get_active_report();
  EXPECT_TRUE(rec->value("events").toList().isEmpty());
  EXPECT_EQ(rec->value("start_game_time").toString(), "Mon 07:00");
  EXPECT_DOUBLE_EQ(rec->value("start_odometer").toDouble(), 1234.4);

  days.end_work_day("Mon 18:00", 1500, {{"daily_drive_sec", 3600}, {"violations", QVariantList{QVariantMap{{"description", "v"}}}}});
  rec = s.storage.get_daily_report(id);
  EXPECT_EQ(rec->value("status").toString(), "COMPLETED");
  EXPECT_EQ(rec->value("total_drive_sec").toLongLong(), 3600);
  EXPECT_EQ(rec->value("total_work_sec").toLongLong(), 0);
  EXPECT_EQ(rec->value("violations_count").toLongLong(), 1);
  EXPECT_FALSE(days.get_active_report());

  log.clear();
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
  EXPECT_DOUBLE_EQ(rec->value("cost_total").toDouble(), 250);
  const QVariantList entries = rec->value("cost_events").toList();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0].toMap().value("location").toString(), "A2");
  EXPECT_EQ(entries[1].toMap().value("location").toString(), "Unknown");
  EXPECT_EQ(entries[1].toMap().value("time").toString(), "--:--");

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
  jobs.update_mission_data("", "Wien", "", 18000, 0);
  auto rec = jobs.get_active_report();
  EXPECT_EQ(rec->value("cargo").toString(), "A");
  EXPECT_EQ(rec->value("destination_city").toString(), "Wien");
  EXPECT_DOUBLE_EQ(rec->value("cargo_mass").toDouble(), 18000);
  EXPECT_TRUE(rec->value("revenue_planned").isNull());
  EXPECT_EQ(rec->value("start_game_time").toString(), "--:--");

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

// Each update reads the whole report and writes it back; from two threads at once none may be lost.
TEST(ReportManagers, UpdatesFromTwoThreadsAreAllKept) {
  Store s;
  JobReportManager jobs(&s.storage);
  DailyReportManager days(&s.storage);
  jobs.start_job({{"cargo", "A"}});
  days.start_work_day("08:00", 0);
  constexpr int kEach = 25;
  auto work = [&](int who) {
    for (int i = 0; i < kEach; ++i) {
      jobs.add_cost(who ? "toll" : "fuel", 1.0, {});
      days.add_event("toll", QString("e%1-%2").arg(who).arg(i), "08:00", 0, false);
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  const auto job = jobs.get_active_report();
  EXPECT_EQ(job->value("cost_events").toList().size(), 2 * kEach);
  EXPECT_DOUBLE_EQ(job->value("cost_total").toDouble(), 2.0 * kEach);
  EXPECT_DOUBLE_EQ(job->value("cost_fuel").toDouble(), kEach);
  EXPECT_EQ(days.get_active_report()->value("events").toList().size(), 2 * kEach);
}
