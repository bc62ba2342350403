// Break rows and job totals on a real job database file, and the break validator.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <thread>

#include <QFile>
#include <QTemporaryDir>

#include "app/breaks/break_storage.h"
#include "app/breaks/break_validator.h"
#include "app_test_support.h"
#include "breaks_test_support.h"

using namespace halv;
using breaks_testing::JobDatabase;

namespace {

// The 250 ms are there to show how fractions are stored: six digits, as in 08:15:30.250000. A time
// on a whole second is written without a fraction.
const QDateTime kStart(QDate(2026, 12, 21), QTime(8, 15, 30, 250));

QStringList completed_columns(const JobDatabase& db) {
  QStringList names;
  for (const QVariantMap& r : db.rows("PRAGMA table_info(completed_jobs)")) names << r.value("name").toString();
  return names;
}

}  // namespace

TEST(BreakStorageTables, PreparedOnceWithTheBreakColumns) {
  JobDatabase db;
  app_testing::LogCapture log;
  { BreakStorage storage(db.path()); }
  EXPECT_TRUE(log.contains("[BREAKS_STORAGE] Tables initialized successfully")) << log.dump();
  const QStringList columns = completed_columns(db);
  // Guards the mid() below, whose start would be negative with fewer than three columns.
  ASSERT_GE(columns.size(), 3);
  // The break columns are expected last, which is where SQLite puts columns added to an existing
  // table.
  EXPECT_EQ(columns.mid(columns.size() - 3), (QStringList{"total_breaks", "total_break_time_min", "eu_compliant"}));
  QStringList tracking;
  for (const QVariantMap& r : db.rows("PRAGMA table_info(breaks_tracking)")) tracking << r.value("name").toString();
  EXPECT_EQ(tracking, (QStringList{"id", "job_id", "break_start", "break_end", "required_min", "actual_min", "valid",
                                   "reason", "created_at"}));
  // The defaults of the added columns on an existing row.
  db.add_completed_job("uuid-old");
  const QVariantMap row = db.rows("SELECT total_breaks, total_break_time_min, eu_compliant FROM completed_jobs").value(0);
  EXPECT_EQ(row.value("total_breaks").toLongLong(), 0);
  EXPECT_EQ(row.value("eu_compliant").toLongLong(), 1);

  // A second start on a file that has them adds nothing.
  { BreakStorage again(db.path()); }
  // The same list as before, so the second start neither repeats a column nor moves one.
  EXPECT_EQ(completed_columns(db), columns);
}

TEST(BreakStorageTables, AFileWithoutTheJobTablesIsLoggedAndLaterCallsStillWork) {
  QTemporaryDir dir;
  const QString path = dir.filePath("jobs_storage.db");
  app_testing::LogCapture log;
  // A failed preparation is logged and does not throw, so the object stays usable for the calls
  // below.
  BreakStorage storage(path);
  EXPECT_TRUE(log.contains("[BREAKS_STORAGE] Failed to initialize tables: no such table: completed_jobs")) << log.dump();
  // The break table itself was made; breaks are still recorded.
  EXPECT_GT(storage.save_break(7, kStart, kStart.addSecs(2700), 45, 45, true), 0);
  storage.update_job_break_stats(7, "uuid-7");
  EXPECT_TRUE(log.contains("[BREAKS_STORAGE] Failed to update job break stats: no such table: completed_jobs"));
}

TEST(BreakStorageRows, SavedAndReadBack) {
  JobDatabase db;
  BreakStorage storage(db.path());
  // The later break is saved first, so ids and start times run in opposite orders. A query sorted
  // by id would then fail the checks on order.
  const qint64 second = storage.save_break(7, kStart.addSecs(3600), kStart.addSecs(6300), 45, 45, true, "completed");
  const qint64 first = storage.save_break(7, kStart, kStart.addSecs(900), 15, 15, true);
  storage.save_break(8, kStart, kStart.addSecs(60), 15, 1, false, "Silnik został włączony.");
  // A break without a job is stored with a NULL job_id; like the one of job 8, it must not appear
  // among the breaks of job 7.
  storage.save_break(std::nullopt, kStart, kStart.addSecs(60), 15, 1, false);
  ASSERT_GT(first, second);

  const QList<QVariantMap> rows = storage.get_job_breaks(7);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].value("id").toLongLong(), first) << "oldest break_start first";
  EXPECT_EQ(rows[0].value("break_start").toString(), "2026-12-21 08:15:30.250000");
  EXPECT_EQ(rows[0].value("break_end").toString(), "2026-12-21 08:30:30.250000");
  EXPECT_EQ(rows[0].value("valid").toLongLong(), 1);
  EXPECT_EQ(rows[0].value("reason").toString(), "");
  EXPECT_EQ(rows[1].value("reason").toString(), "completed");
  // 19 characters is the length of "YYYY-MM-DD HH:MM:SS", a text without fractions, unlike the
  // break times above.
  EXPECT_EQ(rows[0].value("created_at").toString().size(), 19) << "SQLite's own UTC text";
  EXPECT_EQ(BreakStorage::timestamp_text(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))), "2026-01-02 03:04:05");

  const QList<QVariantMap> recent = storage.get_recent_breaks(2);
  ASSERT_EQ(recent.size(), 2);
  // Only the first row is compared: the other three breaks share one start time, so which of them
  // comes second is not fixed by it.
  EXPECT_EQ(recent[0].value("id").toLongLong(), second) << "newest break_start first";
  EXPECT_TRUE(db.rows("SELECT job_id FROM breaks_tracking WHERE job_id IS NULL").size() == 1);
  // Text that looks like SQL is only ever a value.
  storage.save_break(9, kStart, kStart, 15, 0, false, "x'); DROP TABLE breaks_tracking; --");
  EXPECT_EQ(storage.get_job_breaks(9).value(0).value("reason").toString(), "x'); DROP TABLE breaks_tracking; --");
}

TEST(BreakStorageTotals, WrittenIntoTheJobsOwnRecordOnly) {
  const struct {
    const char* name;
    // The flag is a QVariant because NULL must be possible too. These rows go in by SQL, since
    // save_break takes a plain bool.
    std::vector<std::pair<qint64, QVariant>> breaks;  // actual minutes, valid (null allowed)
    // Invalid breaks count in both totals: 45 + 15 + 10 = 70 minutes in 3 breaks. A single invalid
    // one is enough to make the job not compliant.
    qint64 count, minutes;
    bool compliant;
  } cases[] = {
      {"no breaks", {}, 0, 0, true},
      {"45 and 15 valid, 10 invalid", {{45, 1}, {15, 1}, {10, 0}}, 3, 70, false},
      {"all valid", {{45, 1}, {30, 1}}, 2, 75, true},
      {"a null valid counts as valid", {{45, QVariant()}}, 1, 45, true},
  };
  for (const auto& c : cases) {
    JobDatabase db;
    BreakStorage storage(db.path());
    // The recorder's number for the job happens to be another job's row id.
    const qint64 other = db.add_completed_job("uuid-other");
    // The job number is made equal to the other job's row id, so an update that looked the record
    // up by that number would land in the wrong row.
    const qint64 job_number = other;
    const qint64 own = db.add_completed_job("uuid-own");
    ASSERT_NE(own, other);
    for (const auto& [minutes, valid] : c.breaks)
      db.exec("INSERT INTO breaks_tracking (job_id, break_start, actual_min, valid) VALUES (?, '2026-12-21 08:00:00', ?, ?)",
              {job_number, minutes, valid});
    // An invalid 50-minute break under another number: if the totals were not limited to this job,
    // the count, the minutes and the compliance would all come out wrong.
    storage.save_break(job_number + 1, kStart, kStart, 45, 50, false);  // another job's break

    // The number selects the breaks to add up and the uuid selects the record that receives the
    // totals.
    storage.update_job_break_stats(job_number, "uuid-own");
    const auto row = [&](qint64 id) {
      return db.rows("SELECT total_breaks, total_break_time_min, eu_compliant FROM completed_jobs WHERE id = ?", {id})
          .value(0);
    };
    EXPECT_EQ(row(own).value("total_breaks").toLongLong(), c.count) << c.name;
    EXPECT_EQ(row(own).value("total_break_time_min").toLongLong(), c.minutes) << c.name;
    EXPECT_EQ(row(own).value("eu_compliant").toLongLong(), c.compliant ? 1 : 0) << c.name;
    // The row whose id equals the job number belongs to another job and keeps its defaults.
    EXPECT_EQ(row(other).value("total_breaks").toLongLong(), 0) << c.name;
    EXPECT_EQ(row(other).value("total_break_time_min").toLongLong(), 0) << c.name;
    EXPECT_EQ(row(other).value("eu_compliant").toLongLong(), 1) << c.name;
  }
}

TEST(BreakStorageTotals, WithoutAKnownRecordNothingIsWritten) {
  JobDatabase db;
  BreakStorage storage(db.path());
  const qint64 other = db.add_completed_job("uuid-other");
  // An invalid break of 20 minutes, so totals written by mistake would change the defaults of 0
  // breaks and compliant 1.
  storage.save_break(other, kStart, kStart, 45, 20, false);
  app_testing::LogCapture log;
  // Two ways of having no record: an empty uuid and one that matches no row. Neither may fall back
  // to the job number, which is a real row id here.
  storage.update_job_break_stats(other, QString());
  storage.update_job_break_stats(other, "uuid-missing");
  EXPECT_TRUE(log.contains(QStringLiteral("[BREAKS_STORAGE] Job %1 break stats not written").arg(other))) << log.dump();
  EXPECT_EQ(db.column("SELECT eu_compliant FROM completed_jobs WHERE id = ?", {other}).value(0).toLongLong(), 1);
  EXPECT_EQ(db.column("SELECT SUM(total_breaks) FROM completed_jobs").value(0).toLongLong(), 0);
}

TEST(BreakStorageFailures, AnswersWithNeutralResultsAndLogs) {
  QTemporaryDir dir;
  // SQLite can create a missing file but not a missing folder, so opening the database fails for
  // every call below.
  const QString path = dir.filePath("missing-folder/jobs_storage.db");
  app_testing::LogCapture log;
  BreakStorage storage(path);
  EXPECT_EQ(storage.save_break(1, kStart, kStart, 15, 15, true), -1);
  EXPECT_TRUE(storage.get_job_breaks(1).isEmpty());
  EXPECT_TRUE(storage.get_recent_breaks().isEmpty());
  // This call returns nothing, so its failure can be seen in the log alone.
  storage.update_job_break_stats(1, "uuid");
  for (const char* line : {"[BREAKS_STORAGE] Failed to initialize tables: ", "[BREAKS_STORAGE] Failed to save break: ",
                           "[BREAKS_STORAGE] Failed to get job breaks: ", "[BREAKS_STORAGE] Failed to get recent breaks: ",
                           "[BREAKS_STORAGE] Failed to update job break stats: "})
    EXPECT_TRUE(log.contains(line)) << line << "\n" << log.dump();
}

TEST(BreakStorageFailures, ALockHeldBrieflyByAnotherConnectionIsWaitedFor) {
  JobDatabase db;
  BreakStorage storage(db.path());
  // Another connection holds the write lock for a moment; the insert waits instead of failing.
  std::atomic<bool> locked{false};
  // The thread uses a connection of its own, as SQLite locks stand between connections.
  std::thread holder([&] {
    sqlite3* other = nullptr;
    sqlite3_open(db.path().toUtf8().constData(), &other);
    // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write
    // and leave nothing to collide with.
    sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    // Set after the lock is taken. The main thread spins on this flag, so its insert cannot start
    // before the lock is held.
    locked = true;
    // The hold has to stay shorter than the time the storage is willing to wait, or the insert
    // below would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  });
  while (!locked) std::this_thread::yield();
  // EXPECT lets the test go on to join(). Returning early with the thread still joinable would end
  // the whole program.
  EXPECT_GT(storage.save_break(1, kStart, kStart, 15, 15, true), 0);
  holder.join();
}

TEST(BreakValidatorChecks, DistanceTimeAndLength) {
  const QDateTime t0(QDate(2026, 12, 21), QTime(8, 0));
  // Bounds are inclusive: 100.0 apart passes, and game time may differ from the break's length by
  // 10 %, for 2700 s by 270, giving 2430 to 2970. In the last four rows both times are equal, so
  // the length alone decides: under 900 s is too short, over 3600 s is valid but marked as
  // extended.
  const struct {
    const char* name;
    double dx;
    qint64 game_seconds;  // game time between start and end
    qint64 length;        // the break's own length
    bool valid;
    const char* reason;
    bool suspicious;
  } cases[] = {
      {"100.0 apart", 100.0, 2700, 2700, true, "", false},
      {"100.1 apart", 100.1, 2700, 2700, false, "teleportation", true},
      {"2430 s of game time", 0, 2430, 2700, true, "", false},
      {"2970 s of game time", 0, 2970, 2700, true, "", false},
      {"2429 s of game time", 0, 2429, 2700, false, "time_manipulation", true},
      {"2971 s of game time", 0, 2971, 2700, false, "time_manipulation", true},
      {"899 s", 0, 899, 899, false, "too_short", false},
      {"900 s", 0, 900, 900, true, "", false},
      {"3600 s", 0, 3600, 3600, true, "", false},
      {"3601 s", 0, 3601, 3601, true, "extended_break", false},
  };
  for (const auto& c : cases) {
    // The suspicious count adds up within one validator, so a new one for each row keeps the
    // expected value at 0 or 1.
    BreakValidator v;
    v.start_break_validation({{"x", 10.0}, {"y", 2.0}, {"z", -5.0}}, t0);
    // Only x changes, so the distance between the two positions is exactly dx.
    const QVariantMap r = v.validate_break({{"x", 10.0 + c.dx}, {"y", 2.0}, {"z", -5.0}}, t0.addSecs(c.game_seconds), c.length);
    EXPECT_EQ(r.value("valid").toBool(), c.valid) << c.name;
    EXPECT_EQ(r.value("reason").toString(), c.reason) << c.name;
    EXPECT_EQ(r.value("suspicious").toBool(), c.suspicious) << c.name;
    // A break that is too short is invalid but not suspicious, and the count stays at 0.
    EXPECT_EQ(v.get_stats().value("suspicious_breaks").toLongLong(), c.suspicious ? 1 : 0) << c.name;
  }
}

TEST(BreakValidatorChecks, StartDataAndTheRunLongCount) {
  BreakValidator v;
  const QDateTime t0(QDate(2026, 12, 21), QTime(8, 0));
  app_testing::LogCapture log;
  // 10 s would be too short for a judged break; without start data the length is not checked
  // either.
  EXPECT_TRUE(v.validate_break({}, t0, 10).value("valid").toBool()) << "nothing to judge without start data";
  EXPECT_TRUE(log.contains("[BREAK_VALIDATOR] No break start data - cannot validate"));
  v.start_break_validation({{"x", 0.0}}, t0);  // missing coordinates count as 0
  // The start gives only x and the end only y. With the rest taken as 0 the distance is 200, above
  // the limit of 100.
  EXPECT_EQ(v.validate_break({{"y", 200.0}}, t0.addSecs(2700), 2700).value("reason").toString(), "teleportation");
  EXPECT_TRUE(log.contains("[BREAK_VALIDATOR] Teleportation detected: 200.0m > 100.0m")) << log.dump();
  v.reset();
  // No reason comes back because reset dropped the start data, which makes this call like the
  // first one.
  EXPECT_EQ(v.validate_break({}, t0, 2700).value("reason").toString(), "");
  v.start_break_validation({}, t0);
  // Both positions are empty and so the distance is 0, which leaves the time check to decide: 100
  // s of game time against a break of 2700 s.
  v.validate_break({}, t0.addSecs(100), 2700);
  EXPECT_TRUE(log.contains("[BREAK_VALIDATOR] Time progression suspicious: expected 0:45:00, got 0:01:40")) << log.dump();
  // One from the distance and one from the time, counted on either side of the reset.
  EXPECT_EQ(v.get_stats().value("suspicious_breaks").toLongLong(), 2) << "reset keeps the count";
}
