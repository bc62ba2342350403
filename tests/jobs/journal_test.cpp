// The job journal: its file name, its running summary and its life without an open journal.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/jobs/job_clock.h"
#include "app/jobs/job_event_logger.h"
#include "app_test_support.h"
#include "jobs_test_support.h"
#include "snapshot_replay.h"

using namespace halv;

TEST(Journal, FileNameHoldsTheStartDateAndACleanedId) {
  QTemporaryDir dir;
  // One minute before local midnight: west of Greenwich created_at, which is in UTC, already falls
  // on 6 March, while the file name must keep the local 5 March.
  replay::FakeClock clock(QDateTime(QDate(2024, 3, 5), QTime(23, 59, 0)));
  JobEventLogger logger(dir.filePath("events"));
  logger.start_job_log("a/b:c", "Driver", {{"income", 5000}});
  ASSERT_TRUE(logger.get_log_file_path());
  EXPECT_EQ(QFileInfo(*logger.get_log_file_path()).fileName(), "2024-03-05_a-b-c.json");
  // Each of the seven characters becomes one dash. Only the file name is cleaned; job_uuid below
  // keeps the slash and the colon.
  EXPECT_EQ(JobEventLogger::clean_uuid(R"(1\2|3<4>5"6?7*8)"), "1-2-3-4-5-6-7-8");
  const QVariantMap file = jobs_testing::read_json(*logger.get_log_file_path());
  EXPECT_EQ(file.value("job_uuid"), "a/b:c");
  // Starting the log writes the first entry by itself.
  EXPECT_EQ(file.value("events").toList().size(), 1);
  EXPECT_EQ(file.value("events").toList()[0].toMap().value("event_type"), "job_initialized");
  EXPECT_EQ(file.value("summary").toMap().value("created_at"), clock.now().toUTC().toString("yyyy-MM-ddTHH:mm:ss") + "Z");
}

TEST(Journal, SummaryRunsWithEachEntry) {
  QTemporaryDir dir;
  replay::FakeClock clock;
  JobEventLogger logger(dir.path());
  logger.start_job_log("job-1", "Driver", {{"income", 5000}});
  logger.log_event("fine", {{"fine_data", QVariantMap{{"amount", 150}}}});
  logger.log_event("toll", {{"toll_data", QVariantMap{{"amount", 20}}}});
  logger.log_event("refuel", {{"refuel_data", QVariantMap{{"fuel_cost", 300}}}});
  auto s = *logger.get_summary();
  EXPECT_EQ(s.value("total_fines").toLongLong(), 150);
  EXPECT_EQ(s.value("total_tolls").toLongLong(), 20);
  // 5000 - 150 - 20 - 300 = 4530. The event count of 4 includes the job_initialized entry.
  EXPECT_EQ(s.value("net_income").toLongLong(), 4530);
  EXPECT_EQ(s.value("total_events").toLongLong(), 4);

  // A train is booked under the ferry costs, so net income drops by 80 to 4450. The ferry's
  // unreadable cost counts as zero and does not spoil the total.
  logger.log_event("train", {{"train_data", QVariantMap{{"cost", 80}}}});
  logger.log_event("ferry", {{"ferry_data", QVariantMap{{"cost", "not a number"}}}});
  s = *logger.get_summary();
  EXPECT_EQ(s.value("total_ferry_costs").toLongLong(), 80);
  EXPECT_EQ(s.value("net_income").toLongLong(), 4450);

  // 95 minutes and 30 seconds: the summary counts whole minutes and drops the rest, where rounding
  // would risk 96.
  clock.advance_ms(95 * 60 * 1000 + 30000);
  logger.log_event("job_delivered", {{"delivery_data", QVariantMap{{"distance_driven_km", 351.4}}}});
  s = *logger.get_summary();
  EXPECT_EQ(s.value("status"), "delivered");
  EXPECT_EQ(s.value("total_distance_km").toDouble(), 351.4);
  EXPECT_EQ(s.value("total_time_minutes").toLongLong(), 95);
  EXPECT_FALSE(s.value("completed_at").isNull());
  // What is on disk is what is in memory.
  EXPECT_EQ(jobs_testing::read_json(*logger.get_log_file_path()).value("summary").toMap(), s);
}

// Covers both ways to have no open journal: never started, and closed. Logging then leaves a
// warning and creates no file, and the summary is an empty optional, not an empty map.
TEST(Journal, WithoutAnOpenJournalNothingIsWritten) {
  QTemporaryDir dir;
  JobEventLogger logger(dir.path());
  app_testing::LogCapture log;
  logger.log_event("fine", {{"fine_data", QVariantMap{{"amount", 150}}}});
  EXPECT_TRUE(log.contains("[EVENT_LOG] ⚠️ No active log - cannot log fine"));
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
  EXPECT_FALSE(logger.get_summary());

  logger.start_job_log("job-2", "Driver", {});
  logger.close_log();
  // The folder was empty until job-2 started, so the first entry is its journal.
  const QString file = QDir(dir.path()).entryList(QDir::Files).value(0);
  log.clear();
  logger.close_log();
  EXPECT_FALSE(log.contains("Closed job log")) << "a second close only clears";
  EXPECT_TRUE(QFile::exists(dir.filePath(file))) << "the file stays";
  EXPECT_FALSE(logger.is_active());
}

// An empty schema does not mean an unknown type: telemetry_snapshot is in ALL_EVENT_TYPES and gets
// the same answer as "unknown". Where there is a schema, its values are type names such as "int".
TEST(Journal, Schemas) {
  EXPECT_TRUE(job_event::get_event_schema("damage").isEmpty());
  EXPECT_TRUE(job_event::get_event_schema("telemetry_snapshot").isEmpty());
  EXPECT_TRUE(job_event::get_event_schema("unknown").isEmpty());
  EXPECT_EQ(job_event::get_event_schema("fine").value("fine_data").toMap().value("amount"), "int");
  EXPECT_EQ(job_event::ALL_EVENT_TYPES.size(), 12);
  EXPECT_EQ(job_event::ALL_EVENT_TYPES.first(), "job_initialized");
  EXPECT_EQ(job_event::ALL_EVENT_TYPES.last(), "telemetry_snapshot");
}

// The fraction is either absent or six digits, padded on both sides: 45 ms gives .045000, not .45,
// and 600 ms gives .600000.
TEST(Journal, TimesCarryMicrosecondsOnlyWhenThereAreAny) {
  struct Case {
    int ms;
    const char* text;
  } cases[] = {{0, "2024-03-05T14:07:09"}, {45, "2024-03-05T14:07:09.045000"}, {600, "2024-03-05T14:07:09.600000"}};
  for (const Case& c : cases) {
    // The time is already UTC, so the Z form must show the same hour with only the letter added.
    const QDateTime t(QDate(2024, 3, 5), QTime(14, 7, 9, c.ms), Qt::UTC);
    EXPECT_EQ(iso_time(t), c.text);
    EXPECT_EQ(iso_time_utc_z(t), QString(c.text) + "Z");
  }
}
