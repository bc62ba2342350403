// The job database file: the tables a new file gets, the migration of every older form with
// its rows kept, and what a bad file gets.
#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <sqlite3.h>
#include <sys/mount.h>

#include <unistd.h>

#include "app_test_support.h"
#include "app/hardware_id.h"
#include "storage_test_support.h"

using namespace storage_testing;
using halv::JobsStorage;

namespace {

// The fixture only provides a folder and a file name and opens nothing, because most tests first
// need a file of a certain form at that path: made by raw SQL, written as plain bytes, or left by
// an earlier JobsStorage. They then open it with a JobsStorage and compare the log, the tables and
// sometimes the bytes on disk with what should have happened.
class SchemaTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path() const { return dir.filePath("jobs_storage.db"); }
};

// SQLite keeps objects of its own under names starting with sqlite_, such as sqlite_sequence for
// AUTOINCREMENT and the indexes behind UNIQUE. They are filtered out, so a test lists only what
// the program creates. A set is returned because the order carries no meaning.
QSet<QString> names_of(const QString& path, const char* type) {
  QSet<QString> out;
  for (const auto& r : raw_query(path, "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'",
                                 {QString::fromLatin1(type)}))
    out.insert(r.value("name").toString());
  return out;
}

TEST_F(SchemaTest, NewFileHasExactlyTheTablesIndexesAndColumnOrder) {
  JobsStorage s(path());
  ASSERT_TRUE(s.initialize());
  // The comparison is exact, so an extra table fails the test as well. user_binding is not in the
  // set: initialisation alone does not create it.
  EXPECT_EQ(names_of(path(), "table"),
            (QSet<QString>{"completed_jobs", "active_jobs", "profiles", "driver_stats", "hwid_binding"}));
  EXPECT_EQ(names_of(path(), "index"), (QSet<QString>{"idx_completed_at", "idx_completed_live_at", "idx_job_hash", "idx_active_job_hash"}));
  // Joining the names into one string checks their order as well as their presence.
  EXPECT_EQ(raw_columns(path(), "active_jobs").join(','),
            "id,job_uuid,job_fingerprint,job_hash,source_city,destination_city,cargo,source_company,"
            "destination_company,distance_total_km,distance_driven_km,cargo_mass_kg,odometer_start,odometer_current,"
            "profile_id,started_at,last_update,status,max_speed_kmh,route_signature,income");
  EXPECT_EQ(raw_columns(path(), "completed_jobs").join(','),
            "id,source_city,destination_city,cargo,distance_km,cargo_mass_kg,completed_at,created_at,job_uuid,job_hash,"
            "profile_id,odometer_start,odometer_end,source_company,destination_company,synced_to_vps,"
            "synced_to_wordpress,vps_sync_error,wordpress_sync_error,max_speed_kmh,cancellation_reason,income,"
            "delivery_rating,damage,status,deleted_at");
  // Write-ahead logging is recorded in the file itself, so a separate connection sees the mode the
  // storage has set.
  EXPECT_EQ(raw_query(path(), "PRAGMA journal_mode").front().value("journal_mode").toString(), "wal");
  const auto hw = raw_query(path(), "SELECT * FROM hwid_binding");
  // The hardware binding is a single row with the fixed id 1.
  ASSERT_EQ(hw.size(), 1);
  EXPECT_EQ(hw.front().value("id").toInt(), 1);
  EXPECT_EQ(hw.front().value("hwid").toString(), halv::get_cached_hardware_id());
  // Composite uniqueness: one hash, two profiles.
  EXPECT_TRUE(s.start_active_job(job_data("A", "B", "C"), "h1", 10, "p1"));
  EXPECT_TRUE(s.start_active_job(job_data("A", "B", "C"), "h1", 10, "p2"));

  // A second object on the file migrates nothing and only updates last_verified.
  app_testing::LogCapture log;
  // The first object is still open here, so this also shows that two connections can be
  // initialised on one file.
  JobsStorage second(path());
  ASSERT_TRUE(second.initialize());
  EXPECT_FALSE(log.contains("[MIGRATION] Adding column"));
  EXPECT_FALSE(log.contains("[MIGRATION] Rebuilding"));
  EXPECT_TRUE(log.contains("[STORAGE] ✅ HWID verified"));
  // Initialising an object that is already connected does nothing and counts as success.
  EXPECT_TRUE(second.initialize());
  EXPECT_TRUE(log.contains("[JOBS-STORAGE] Connection already exists, skipping initialization"));
  second.close();
  EXPECT_EQ(raw_query(path(), "SELECT COUNT(*) AS n FROM active_jobs").front().value("n").toInt(), 2);
}

// The oldest form this program meets: active_jobs unique by hash alone and without the later
// columns, completed_jobs without the later columns, driver_stats keyed by profile, and a
// break table that refers to active_jobs.
constexpr const char* OLDEST_FORM = R"(
CREATE TABLE completed_jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, source_city TEXT NOT NULL,
  destination_city TEXT NOT NULL, cargo TEXT, distance_km REAL DEFAULT 0.0, cargo_mass_kg REAL DEFAULT 0.0,
  completed_at TEXT NOT NULL, created_at TEXT NOT NULL, job_uuid TEXT UNIQUE, odometer_start REAL,
  odometer_end REAL, source_company TEXT, destination_company TEXT, synced_to_vps BOOLEAN DEFAULT 0,
  synced_to_wordpress BOOLEAN DEFAULT 0, vps_sync_error TEXT, wordpress_sync_error TEXT,
  cancellation_reason TEXT, delivery_rating REAL DEFAULT 0.0, damage REAL DEFAULT 0.0);
INSERT INTO completed_jobs (source_city, destination_city, cargo, distance_km, cargo_mass_kg, completed_at, created_at, job_uuid)
  VALUES ('Berlin', 'Praha', 'Apples', 350.5, 12000, '2025-11-03T10:00:00', '2025-11-03T08:00:00', 'u-old-1'),
         ('Wien', 'Graz', 'Wood', 200, 8000, '2025-12-05T10:00:00', '2025-12-05T09:00:00', 'u-old-2');
CREATE TABLE active_jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, job_hash TEXT NOT NULL UNIQUE,
  source_city TEXT NOT NULL, destination_city TEXT NOT NULL, cargo TEXT, source_company TEXT,
  destination_company TEXT, distance_total_km REAL NOT NULL, distance_driven_km REAL DEFAULT 0.0,
  cargo_mass_kg REAL DEFAULT 0.0, odometer_start REAL NOT NULL, odometer_current REAL NOT NULL, profile_id TEXT,
  started_at TEXT NOT NULL, last_update TEXT NOT NULL, status TEXT DEFAULT 'in_progress');
CREATE INDEX idx_active_job_hash ON active_jobs(job_hash);
INSERT INTO active_jobs (id, job_hash, source_city, destination_city, cargo, distance_total_km, distance_driven_km,
  odometer_start, odometer_current, profile_id, started_at, last_update, status)
  VALUES (7, 'hash-a', 'Lyon', 'Paris', 'Milk', 460, 120.25, 1000, 1120.25, 'p1', '2025-12-01T08:00:00',
          '2025-12-01T09:00:00', 'IN_DELIVERY'),
         (9, 'hash-b', 'Oslo', 'Bergen', 'Fish', 300, 0, 5, 5, NULL, '2025-12-02T08:00:00', '2025-12-02T08:00:00',
          'in_progress');
CREATE TABLE driver_stats (id INTEGER PRIMARY KEY AUTOINCREMENT, profile_id TEXT UNIQUE, total_jobs INTEGER,
  total_distance_km REAL);
INSERT INTO driver_stats (profile_id, total_jobs, total_distance_km) VALUES ('p1', 42, 9000);
CREATE TABLE breaks_tracking (id INTEGER PRIMARY KEY AUTOINCREMENT, job_id INTEGER, actual_min INTEGER,
  FOREIGN KEY (job_id) REFERENCES active_jobs(id));
INSERT INTO breaks_tracking (job_id, actual_min) VALUES (7, 45);
)";

// One file brings several kinds of migration together: a rebuilt table, added columns, a replaced
// statistics table, and a foreign key that points at the table being rebuilt.
TEST_F(SchemaTest, OldestFormMigratesWithEveryRowKept) {
  // The old form is written before any JobsStorage touches the path, so the storage meets it as an
  // existing file.
  raw_exec(path(), OLDEST_FORM);
  app_testing::LogCapture log;
  JobsStorage s(path());
  ASSERT_TRUE(s.initialize()) << log.dump();
  EXPECT_TRUE(log.contains("[MIGRATION] ✅ active_jobs table migrated successfully"));
  EXPECT_TRUE(log.contains("[MIGRATION] Adding column status to completed_jobs"));
  EXPECT_TRUE(log.contains("[DRIVER_STATS] ✅ Table migrated successfully"));

  // Active rows: same ids and values, new columns at their defaults.
  const auto active = raw_query(path(), "SELECT * FROM active_jobs ORDER BY id");
  ASSERT_EQ(active.size(), 2);
  // The ids 7 and 9 have a gap, so a copy that numbered the rows anew would show. The break row
  // refers to 7 and would otherwise point at the wrong job or at none.
  EXPECT_EQ(active[0].value("id").toInt(), 7);
  EXPECT_EQ(active[0].value("job_hash").toString(), "hash-a");
  EXPECT_DOUBLE_EQ(active[0].value("distance_driven_km").toDouble(), 120.25);
  EXPECT_EQ(active[0].value("status").toString(), "IN_DELIVERY");
  EXPECT_EQ(active[0].value("started_at").toString(), "2025-12-01T08:00:00");
  EXPECT_DOUBLE_EQ(active[0].value("income").toDouble(), 0.0);
  EXPECT_DOUBLE_EQ(active[0].value("max_speed_kmh").toDouble(), 0.0);
  // The old table had no uuid, and the copied rows get NULL. An empty string would break the
  // uniqueness as soon as there were two such rows.
  EXPECT_TRUE(active[0].value("job_uuid").isNull());
  EXPECT_EQ(active[1].value("id").toInt(), 9);
  EXPECT_TRUE(active[1].value("profile_id").isNull());
  // The old table had 16 columns, and the rebuild adds the uuid, the fingerprint, the top speed,
  // the route signature and the income.
  EXPECT_EQ(raw_columns(path(), "active_jobs").size(), 21);
  // The same hash is now accepted for another profile, and the hash index is back.
  EXPECT_TRUE(s.start_active_job(job_data("Lyon", "Paris", "Milk"), "hash-a", 0, "p2"));
  // SQLite drops a table's indexes together with the table, so a rebuild has to create this one
  // again.
  EXPECT_TRUE(names_of(path(), "index").contains("idx_active_job_hash"));
  // The break table still refers to active_jobs, not to a dropped copy.
  EXPECT_TRUE(raw_query(path(), "SELECT sql FROM sqlite_master WHERE name = 'breaks_tracking'")
                  .front().value("sql").toString().contains("REFERENCES active_jobs(id)"));
  // The break row itself must survive too: replacing the table it refers to may not take it away.
  EXPECT_EQ(raw_query(path(), "SELECT COUNT(*) AS n FROM breaks_tracking").front().value("n").toInt(), 1);

  // Completed rows: kept, older ones read "delivered".
  const auto done = raw_query(path(), "SELECT * FROM completed_jobs ORDER BY id");
  ASSERT_EQ(done.size(), 2);
  EXPECT_EQ(done[0].value("status").toString(), "delivered");
  EXPECT_DOUBLE_EQ(done[0].value("distance_km").toDouble(), 350.5);
  EXPECT_TRUE(done[0].value("deleted_at").isNull());
  // 20 old columns and 6 new ones: hash, profile, top speed, income, status and deletion time.
  EXPECT_EQ(raw_columns(path(), "completed_jobs").size(), 26);

  // driver_stats in the period form, rebuilt from the completed jobs; the old rows kept aside.
  EXPECT_TRUE(raw_columns(path(), "driver_stats").contains("period_type"));
  // The total is 2, counted from the completed jobs, and not the 42 that the old profile row
  // claimed.
  auto total = s.get_total_stats();
  ASSERT_TRUE(total);
  EXPECT_EQ(total->value("total_jobs").toInt(), 2);
  EXPECT_TRUE(s.get_stats("monthly", "2025-11"));
  EXPECT_TRUE(s.get_stats("monthly", "2025-12"));
  // The old figures cannot be derived from the two completed jobs, so they are kept in a table of
  // their own instead of being dropped.
  const auto old = raw_query(path(), "SELECT * FROM driver_stats_by_profile_old");
  ASSERT_EQ(old.size(), 1);
  EXPECT_EQ(old.front().value("total_jobs").toInt(), 42);

  // The next start finds nothing to migrate.
  s.close();
  // The first start logged its migrations. Without clearing them the absence checks below would
  // fail on old messages.
  log.clear();
  JobsStorage again(path());
  ASSERT_TRUE(again.initialize());
  EXPECT_FALSE(log.contains("[MIGRATION] Adding column"));
  EXPECT_FALSE(log.contains("[MIGRATION] Rebuilding"));
  EXPECT_FALSE(log.contains("[DRIVER_STATS] Migrating table"));
}

// A file that was made on other hardware stays usable. The difference shows up in the log and does
// not stop the start.
TEST_F(SchemaTest, ChangedMachineIdentifierIsOnlyLogged) {
  {
    JobsStorage s(path());
    ASSERT_TRUE(s.initialize());
  }
  // The stored identifier is replaced by one that cannot match, and last_verified by a marker that
  // shows whether the start touched it.
  raw_exec(path(), "UPDATE hwid_binding SET hwid = 'ffffffffother', last_verified = 'x' WHERE id = 1");
  app_testing::LogCapture log;
  JobsStorage s(path());
  ASSERT_TRUE(s.initialize());
  // The log shows only the first eight characters of the stored identifier, here "ffffffff"
  // without "other".
  EXPECT_TRUE(log.contains("[STORAGE] ℹ️ HWID changed (stored: ffffffff..., current:"));
  EXPECT_TRUE(log.contains("[STORAGE] ℹ️ HWID binding disabled - continuing with existing database"));
  const auto hw = raw_query(path(), "SELECT * FROM hwid_binding");
  ASSERT_EQ(hw.size(), 1);
  // The stored identifier is kept although it differs. Only last_verified is renewed.
  EXPECT_EQ(hw.front().value("hwid").toString(), "ffffffffother");
  EXPECT_NE(hw.front().value("last_verified").toString(), "x");
}

TEST_F(SchemaTest, ConnectionClosedUnderneathIsReopenedByTheNextOperation) {
  JobsStorage s(path());
  ASSERT_TRUE(s.initialize());
  // The connection is closed directly, so the storage object is not told about it and finds out at
  // its next operation.
  s.connection()->close();
  app_testing::LogCapture log;
  // The same call that finds the connection closed reopens it and still does its work, so the
  // caller sees no failure.
  EXPECT_TRUE(s.start_active_job(job_data("A", "B", "C"), "h", 1, "p"));
  EXPECT_TRUE(log.contains("[JOBS-STORAGE] Connection closed, reinitializing"));
  EXPECT_TRUE(log.contains("[JOBS-STORAGE] ✅ Database connection reinitialized"));
  EXPECT_EQ(s.get_active_jobs().size(), 1);
}

// Both tables here have a form that would be migrated in a file without the newer mark, so it is
// user_version alone that holds the migration back.
TEST_F(SchemaTest, NewerSchemaIsUsedAsItIsAndNeverDowngraded) {
  // A newer program's file: a form this program would rebuild or replace, marked newer.
  raw_exec(path(), R"(
    CREATE TABLE active_jobs (id INTEGER PRIMARY KEY, job_hash TEXT NOT NULL UNIQUE, future_col TEXT);
    INSERT INTO active_jobs VALUES (1, 'h', 'keep me');
    CREATE TABLE driver_stats (id INTEGER PRIMARY KEY, scope TEXT, n INTEGER);
    INSERT INTO driver_stats VALUES (1, 'x', 5);
    PRAGMA user_version = 7;)");
  app_testing::LogCapture log;
  JobsStorage s(path());
  // A newer file is no error: the start succeeds and leaves the tables as they are.
  EXPECT_TRUE(s.initialize());
  EXPECT_TRUE(log.contains("[MIGRATION] Database schema 7 is newer than this program's (1) - nothing is migrated"));
  // The version must not be lowered to 1 either, as that would present the newer tables as old
  // ones to the next start.
  EXPECT_EQ(raw_query(path(), "PRAGMA user_version").front().value("user_version").toInt(), 7);
  EXPECT_EQ(raw_columns(path(), "active_jobs").join(','), "id,job_hash,future_col");
  EXPECT_EQ(raw_query(path(), "SELECT future_col FROM active_jobs").front().value("future_col").toString(), "keep me");
  EXPECT_EQ(raw_query(path(), "SELECT n FROM driver_stats").front().value("n").toInt(), 5);
  // Operations on a table of another form fail softly.
  EXPECT_FALSE(s.get_total_stats());
  // driver_stats has no period columns here, so the query fails. The caller gets an empty result,
  // and the reason stands in the log.
  EXPECT_TRUE(log.contains("Table may need migration."));
}

// The key over hash and profile is already right, so no rebuild is needed. Adding columns in place
// is enough and leaves the rows where they are.
TEST_F(SchemaTest, ActiveTableWithTheCompositeKeyOnlyGainsItsMissingColumns) {
  raw_exec(path(), R"(
    CREATE TABLE active_jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, job_hash TEXT NOT NULL,
      source_city TEXT NOT NULL, destination_city TEXT NOT NULL, cargo TEXT, source_company TEXT,
      destination_company TEXT, distance_total_km REAL NOT NULL, distance_driven_km REAL DEFAULT 0.0,
      cargo_mass_kg REAL DEFAULT 0.0, odometer_start REAL NOT NULL, odometer_current REAL NOT NULL,
      profile_id TEXT, started_at TEXT NOT NULL, last_update TEXT NOT NULL, status TEXT DEFAULT 'in_progress',
      UNIQUE(job_hash, profile_id));
    INSERT INTO active_jobs (id, job_hash, source_city, destination_city, distance_total_km, odometer_start,
      odometer_current, profile_id, started_at, last_update) VALUES (4, 'h', 'A', 'B', 10, 1, 2, 'p', 's', 'l');)");
  app_testing::LogCapture log;
  JobsStorage s(path());
  ASSERT_TRUE(s.initialize());
  EXPECT_FALSE(log.contains("[MIGRATION] Rebuilding"));
  // Each of these columns is absent from the table above and must be added with a message of its
  // own.
  for (const char* c : {"income", "job_uuid", "job_fingerprint", "max_speed_kmh", "route_signature"})
    EXPECT_TRUE(log.contains(QString("[MIGRATION] Adding column %1 to active_jobs").arg(c))) << c;
  auto row = s.get_active_job("h");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value("id").toInt(), 4);
  EXPECT_DOUBLE_EQ(row->value("odometer_current").toDouble(), 2.0);
  EXPECT_DOUBLE_EQ(row->value("income").toDouble(), 0.0);
  // This writes a top speed, which goes into one of the columns just added.
  EXPECT_TRUE(s.update_active_job_progress("h", 5, 7, 60));
}

// A rebuild copies the columns the program knows. With a column it does not know, the copy would
// lose data, so the table is left alone and the error is logged.
TEST_F(SchemaTest, UnknownColumnsKeepAnOlderActiveTableFromBeingRebuilt) {
  raw_exec(path(), R"(
    CREATE TABLE active_jobs (id INTEGER PRIMARY KEY, job_hash TEXT NOT NULL UNIQUE, extra TEXT);
    INSERT INTO active_jobs VALUES (3, 'h', 'data');)");
  app_testing::LogCapture log;
  JobsStorage s(path());
  // The result is not checked: the test only fixes that the reason is logged and the data is kept.
  s.initialize();
  EXPECT_TRUE(log.contains("[MIGRATION] Error migrating active_jobs: unknown column extra"));
  EXPECT_EQ(raw_query(path(), "SELECT extra FROM active_jobs WHERE id = 3").front().value("extra").toString(), "data");
}

TEST_F(SchemaTest, BadFilesFailInitialisationAndStayIntact) {
  struct Case {
    const char* name;
    QByteArray content;
  };
  // A database file begins with these 15 characters and a zero byte. The second case has that
  // beginning right, followed by 100 bytes that make no usable header, so looking at the first 16
  // bytes alone would let it pass.
  QByteArray header_only("SQLite format 3");
  // The zero byte is added separately because the text constructor stops at the end of the string.
  header_only.append('\0');
  header_only.append(QByteArray(100, '\x7f'));
  const Case cases[] = {{"garbage", QByteArray(4096, 'x')}, {"damaged header", header_only}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString p = dir.filePath(QString::fromLatin1(c.name) + ".db");
    {
      // The file object lives in a block of its own, so the content is written out and the file
      // closed before the storage opens it.
      QFile f(p);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.content);
    }
    app_testing::LogCapture log;
    JobsStorage s(p);
    EXPECT_FALSE(s.initialize());
    EXPECT_TRUE(log.contains("[JOBS-STORAGE] ❌ Cannot open " + p + ": the database file is damaged")) << log.dump();
    EXPECT_FALSE(s.last_error().isEmpty());
    // Operations give their neutral results.
    EXPECT_FALSE(s.start_active_job(job_data("A", "B", "C"), "h", 1, "p"));
    // A storage that could not be opened still answers: lists are empty, and writes report false.
    EXPECT_TRUE(s.get_all_jobs().isEmpty());
    EXPECT_FALSE(s.increment_stats(1, 1, 1));
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The bytes must be the same as before, even after the operations that tried to write.
    EXPECT_EQ(f.readAll(), c.content);
  }
}

// Enough rows for the history to span many pages; then a few pages in the middle are zeroed,
// as a failing disk or an interrupted copy leaves them. The file's bytes then (empty when the
// file came out too small to damage so).
QByteArray with_damaged_pages(const QString& path) {
  // The random text makes each row about as long as a real one and different from the next. The
  // checkpoint then moves everything from the log into the main file, so the damage hits the only
  // copy of those pages.
  raw_exec(path, R"(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
    INSERT INTO completed_jobs (source_city, destination_city, cargo, distance_km, completed_at, created_at, job_hash)
    SELECT 'Kraków', 'Łódź', printf('cargo %d %s', i, hex(randomblob(40))), 250.0, '2026-01-01T10:00:00',
           '2026-01-01T08:00:00', printf('h%d', i) FROM n;
    PRAGMA wal_checkpoint(TRUNCATE);)");
  QFile f(path);
  if (!f.open(QIODevice::ReadWrite)) return {};
  // This counts in SQLite's default page size of 4096 bytes.
  const qint64 pages = f.size() / 4096;
  if (pages <= 20) return {};
  // In a file of 200 pages the pages counted from zero as 100, 101 and 102 are overwritten. The
  // beginning stays whole, so the file still looks like a good database until its pages are read.
  f.seek((pages / 2) * 4096);
  f.write(QByteArray(3 * 4096, '\0'));
  // Closing writes out what is buffered, so the bytes read next are those on disk.
  f.close();
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The header is fine and only pages in the middle are bad, so the damage has to be found by
// reading the file through. The storage must then refuse the file before it writes anything.
TEST_F(SchemaTest, DamagedPagesAreFoundAtOpenAndTheFileIsNotWritten) {
  {
    JobsStorage s(path());
    ASSERT_TRUE(s.initialize());
    s.close();
  }
  const QByteArray bytes = with_damaged_pages(path());
  // An empty result means that no damage was done, and the rest of the test would then prove
  // nothing.
  ASSERT_FALSE(bytes.isEmpty());
  app_testing::LogCapture log;
  JobsStorage s(path());
  EXPECT_FALSE(s.initialize());
  EXPECT_TRUE(log.contains("[JOBS-STORAGE] ❌ Cannot open " + path() + ": the database file is damaged (")) << log.dump();
  // The reason is kept in last_error() as well, so a caller can tell a damaged file from other
  // failures.
  EXPECT_TRUE(s.last_error().startsWith("the database file is damaged")) << s.last_error().toStdString();
  // Later operations try again and are refused the same way; nothing reaches the file.
  EXPECT_FALSE(s.start_active_job(job_data("A", "B", "C"), "h", 1, "p"));
  EXPECT_TRUE(s.get_all_jobs().isEmpty());
  s.close();
  QFile f(path());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll() == bytes) << "the damaged file is left as it was";
  // The size is also 0 when there is no log file at all, so both outcomes pass.
  EXPECT_LE(QFileInfo(path() + "-wal").size(), 0) << "nothing was logged for writing";
}

// The file's pages are read through before it is used, unless the file is just as this
// program's own clean close left it (that run checked it when it opened it): after a crash,
// after anything wrote to it since, or with rows in the log beside it, the check runs again,
// and a damaged file is refused untouched.
TEST_F(SchemaTest, TheFileIsCheckedAtOpenUnlessTheLastCleanCloseLeftItSo) {
  // end_of_run gets the first run's open storage and decides how that run ends. checked says
  // whether the next open must read the pages through, and damaged whether it must refuse the
  // file.
  struct Case {
    const char* name;
    std::function<void(JobsStorage&, const QString& path)> end_of_run;
    bool checked;
    bool damaged = false;
  };
  const Case cases[] = {
      {"the program's close (checkpoint)", [](JobsStorage& s, const QString&) { ASSERT_TRUE(s.checkpoint()); }, false},
      {"close", [](JobsStorage& s, const QString&) { s.close(); }, false},
      {"a crash (no close)", [](JobsStorage&, const QString&) {}, true},
      {"a row written after the checkpoint",
       [](JobsStorage& s, const QString&) {
         // The checkpoint alone would let the next open skip the check. The row written after it
         // has to undo that, although the object is never closed.
         ASSERT_TRUE(s.checkpoint());
         ASSERT_TRUE(s.start_active_job(job_data("X", "Y", "Z"), "h2", 2, "p"));
       },
       true},
      {"another program writing after the close",
       [](JobsStorage& s, const QString& path) {
         // The file changes after the clean close without the storage taking part, so the next
         // open has to notice it from the file itself.
         s.close();
         raw_exec(path, "UPDATE active_jobs SET cargo = 'Pears' WHERE job_hash = 'h'");
       },
       true},
      {"damaged pages after the close",
       [](JobsStorage& s, const QString& path) {
         s.close();
         // This assertion only leaves the lambda, not the test. The failure is still recorded.
         ASSERT_FALSE(with_damaged_pages(path).isEmpty());
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a file of its own, named after the case, so no state passes from one to the
    // next.
    const QString p = dir.filePath(QString::fromLatin1(c.name).replace(' ', '_') + ".db");
    {
      JobsStorage first(p);
      ASSERT_TRUE(first.initialize());
      // A new file has no earlier clean close to rely on, so it counts as checked.
      EXPECT_TRUE(first.checked_when_opened()) << "a new file";
      ASSERT_TRUE(first.start_active_job(job_data("A", "B", "C"), "h", 1, "p"));
      // The object is destroyed right after this, and its destructor does not count as a clean
      // close: that is how the crash case works with an empty function.
      c.end_of_run(first, p);
    }
    // Read once the first storage is gone, so these are the bytes the next open will meet.
    QByteArray before;
    {
      QFile f(p);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      before = f.readAll();
    }
    {
      app_testing::LogCapture log;
      JobsStorage next(p);
      EXPECT_EQ(next.initialize(), !c.damaged);
      EXPECT_EQ(next.checked_when_opened(), c.checked);
      if (c.damaged) {
        EXPECT_TRUE(log.contains("[JOBS-STORAGE] ❌ Cannot open " + p + ": the database file is damaged (")) << log.dump();
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == before) << "the damaged file is left as it was";
        // A refused file has no rows to read and no further run to test.
        continue;
      }
      // Skipping the check must not change what is read: the job from the first run is there in
      // each case that opens.
      EXPECT_TRUE(next.get_active_job("h", "p").has_value());
      // This run ends without a close: the next open checks again.
    }
    // In the two clean cases the run before this one skipped the check. It ended without a close,
    // so the earlier clean close must no longer count.
    JobsStorage after_crash(p);
    ASSERT_TRUE(after_crash.initialize());
    EXPECT_TRUE(after_crash.checked_when_opened());
  }
}

TEST_F(SchemaTest, MissingFolderFailsAndDefaultFolderIsCreated) {
  // For a path given by the caller no folders are created, so the open fails. Only the default
  // folder is made on demand.
  JobsStorage s(dir.filePath("no/such/folder/jobs_storage.db"));
  app_testing::LogCapture log;
  EXPECT_FALSE(s.initialize());
  EXPECT_TRUE(log.contains("[JOBS-STORAGE] ❌ Cannot open"));

  // The default folder lies in the per-user data folder and is made when missing.
  qputenv("LOCALAPPDATA", dir.filePath("appdata").toUtf8());
  // Asking for the default path already creates its folder, which is why the next line finds it
  // before any storage exists.
  EXPECT_EQ(halv::default_db_path(), dir.filePath("appdata/Nimbrel/Zorvik/jobs_storage.db"));
  EXPECT_TRUE(QDir(dir.filePath("appdata/Nimbrel/Zorvik")).exists());
  // Without a path the storage uses the default one, which now lies inside the temporary folder
  // through the environment variable set above.
  JobsStorage d;
  EXPECT_TRUE(d.initialize());
}

TEST_F(SchemaTest, ReadOnlyFolderFailsAndKeepsTheFile) {
  // Permissions do not bind root, so the folder is a file system mounted read-only; that
  // needs the private mount namespace of the isolated test run.
  if (geteuid() != 0 || qgetenv("NIMBREL_TEST_ISOLATED") != "1") GTEST_SKIP() << "needs an isolated root test run";
  const QString ro = dir.filePath("ro");
  ASSERT_TRUE(QDir().mkpath(ro));
  // The file system starts out writable so that a good file can be made in it. It is switched to
  // read-only further down.
  ASSERT_EQ(mount("tmpfs", ro.toUtf8().constData(), "tmpfs", 0, nullptr), 0);
  // The unmount runs however the test ends, also when an assertion returns early, and before the
  // fixture removes the folder. MNT_DETACH lets it succeed even if a file in there is still open.
  struct Unmount {
    QByteArray at;
    ~Unmount() { umount2(at.constData(), MNT_DETACH); }
  } unmount{ro.toUtf8()};
  const QString p = ro + "/jobs_storage.db";
  {
    JobsStorage s(p);
    ASSERT_TRUE(s.initialize());
    ASSERT_TRUE(s.add_job(job_data("A", "B", "C")));
    // The storage must be closed before the switch: a file system cannot be made read-only while a
    // file on it is open for writing.
    s.close();
  }
  QFile before(p);
  ASSERT_TRUE(before.open(QIODevice::ReadOnly));
  const QByteArray bytes = before.readAll();
  ASSERT_EQ(mount("tmpfs", ro.toUtf8().constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
  app_testing::LogCapture log;
  JobsStorage s(p);
  // The file itself is sound, but the storage needs to write to it, so initialisation fails
  // instead of going on with a database that would refuse each change.
  EXPECT_FALSE(s.initialize());
  EXPECT_TRUE(log.contains("[JOBS-STORAGE] ❌")) << log.dump();
  EXPECT_TRUE(s.get_jobs().isEmpty());
  QFile after(p);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), bytes);
}

TEST_F(SchemaTest, LockedFileIsWaitedForThenRefusedWithoutLoss) {
  {
    JobsStorage s(path());
    ASSERT_TRUE(s.initialize());
    ASSERT_TRUE(s.add_job(job_data("A", "B", "C")));
    s.close();
  }
  // Another program holds the write lock throughout: the column check of the next start
  // cannot write, so initialisation fails after the wait instead of corrupting anything.
  raw_exec(path(), "PRAGMA journal_mode=DELETE");
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path().toUtf8().constData(), &holder), SQLITE_OK);
  // The journal mode was changed above because under write-ahead logging an exclusive transaction
  // still lets others read. With a rollback journal it shuts out readers and writers alike.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  app_testing::LogCapture log;
  JobsStorage s(path());
  // The lock is held for the whole call, so the wait has to end by itself. The test takes as long
  // as that wait.
  EXPECT_FALSE(s.initialize());
  EXPECT_TRUE(log.contains("locked")) << log.dump();
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  // The same object can be initialised again after a failed attempt. Once the lock is gone, the
  // job added at the beginning is still there.
  EXPECT_TRUE(s.initialize());
  EXPECT_EQ(s.get_jobs().size(), 1);
}

}  // namespace
