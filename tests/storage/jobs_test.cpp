// Rows of the job database through a job's life: start, resume, progress, cancel, completion,
// history, the 30-day route check, soft delete and purge, statistics, profiles, user binding,
// and writers on several threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <QCryptographicHash>
#include <sqlite3.h>

#include "app_test_support.h"
#include "storage_test_support.h"

using namespace storage_testing;
using namespace std::chrono_literals;
using halv::JobsStorage;

namespace {

// Each test gets its own temporary folder, a JobsStorage on a file in it, and a clock that the
// test moves by hand, so stored timestamps can be compared as exact strings. Tests act through the
// storage object and then look at the result either through its getters or with raw SQL on the
// same file, which shows what was stored rather than what the object reports.
class JobsTest : public ::testing::Test {
 protected:
  // The clock is handed over before initialize(), so no test operation runs on real time. A fatal
  // failure here makes gtest skip the test body, so tests may use s without checking it.
  void SetUp() override {
    clock.set(utc(2025, 12, 1, 8));
    s = std::make_unique<JobsStorage>(path());
    s->set_clock(clock.fn());
    ASSERT_TRUE(s->initialize());
  }
  QString path() const { return dir.filePath("jobs_storage.db"); }
  // The query must name its result column n and return a row, because front() needs a non-empty
  // list. COUNT(*) fits, as it gives one row even for an empty table.
  int count(const char* sql) { return raw_query(path(), sql).front().value("n").toInt(); }

  // Members are destroyed in reverse order: the storage goes first, then the clock it was given,
  // and last the folder that holds its file.
  QTemporaryDir dir;
  TestClock clock;
  std::unique_ptr<JobsStorage> s;
};

// The pair of hash and profile identifies an active job. The same pair gives back the existing id,
// while the same hash under another profile is a second job.
TEST_F(JobsTest, StartResumesTheSameHashAndProfile) {
  auto a = s->start_active_job(job_data("A", "B", "C"), "hash1", 100.0, "p1", QString("u1"), QString("fp"), QString("sig"));
  ASSERT_TRUE(a);
  // This resume brings an odometer of 555 and no uuid. The row read below still has 100 and "u1",
  // so resuming returns the old id and overwrites neither.
  EXPECT_EQ(s->start_active_job(job_data("A", "B", "C"), "hash1", 555.0, "p1"), a);
  auto b = s->start_active_job(job_data("A", "B", "C"), "hash1", 100.0, "p2", QString("u2"));
  ASSERT_TRUE(b);
  EXPECT_NE(a, b);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM active_jobs"), 2);

  auto row = s->get_active_job("hash1", "p1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value("job_uuid").toString(), "u1");
  EXPECT_EQ(row->value("job_fingerprint").toString(), "fp");
  EXPECT_EQ(row->value("route_signature").toString(), "sig");
  EXPECT_EQ(row->value("status").toString(), "in_progress");
  // The start call named no distance, so 500 is what job_data fills in by itself.
  EXPECT_DOUBLE_EQ(row->value("distance_total_km").toDouble(), 500.0);
  EXPECT_DOUBLE_EQ(row->value("odometer_start").toDouble(), 100.0);
  EXPECT_DOUBLE_EQ(row->value("odometer_current").toDouble(), 100.0);
  EXPECT_EQ(row->value("started_at").toString(), "2025-12-01T08:00:00");
  EXPECT_EQ(s->get_active_jobs_for_profile("p2").size(), 1);
  // Rows exist at this point, so an empty profile is not a wildcard in this listing.
  EXPECT_TRUE(s->get_active_jobs_for_profile("").isEmpty());

  // An empty profile resumes a row whose profile is null or empty.
  raw_exec(path(), "INSERT INTO active_jobs (job_hash, source_city, destination_city, distance_total_km, odometer_start,"
                   " odometer_current, profile_id, started_at, last_update) VALUES ('hash2','X','Y',1,0,0,NULL,'t','t')");
  // In SQL a NULL profile is not equal to an empty one, and a UNIQUE key lets NULLs repeat. A
  // plain comparison would therefore overlook this row and add a second one for the same job,
  // without the key objecting.
  const qint64 null_row = raw_query(path(), "SELECT id FROM active_jobs WHERE job_hash='hash2'").front().value("id").toLongLong();
  EXPECT_EQ(s->start_active_job(job_data("X", "Y", ""), "hash2", 0, ""), null_row);
}

// Two reports for one job, the second one lower: distance 50 then 20 stays 50, speed 88 then 40
// stays 88, but the odometer follows from 150 back to 120.
TEST_F(JobsTest, ProgressNeverLowersDistanceOrSpeedButTakesOdometerAndTime) {
  ASSERT_TRUE(s->start_active_job(job_data("A", "B", "C"), "h", 100.0, "p1"));
  EXPECT_TRUE(s->update_active_job_progress("h", 50.0, 150.0, 88.0, "p1"));
  clock.advance(5min);
  // No profile is given here, so the row is found by its hash alone. Five minutes have passed,
  // which is why last_update reads 08:05 below.
  EXPECT_TRUE(s->update_active_job_progress("h", 20.0, 120.0, 40.0));
  auto row = s->get_active_job("h");
  EXPECT_DOUBLE_EQ(row->value("distance_driven_km").toDouble(), 50.0);
  EXPECT_DOUBLE_EQ(row->value("max_speed_kmh").toDouble(), 88.0);
  EXPECT_DOUBLE_EQ(row->value("odometer_current").toDouble(), 120.0);
  EXPECT_EQ(row->value("last_update").toString(), "2025-12-01T08:05:00");
  EXPECT_FALSE(s->update_active_job_progress("missing", 1, 1, 1));
  // The hash exists but not under this profile. The call has to fail rather than fall back to the
  // hash alone, or one profile could change another's job.
  EXPECT_FALSE(s->update_active_job_progress("h", 1, 1, 1, "other-profile"));
  EXPECT_TRUE(s->update_active_job_mass("h", 23000.0));
  EXPECT_DOUBLE_EQ(s->get_active_job("h")->value("cargo_mass_kg").toDouble(), 23000.0);
}

namespace {

// The system's own file layer with a count of the syncs that reach the disk.
struct SyncCounter {
  // This is what SQLite holds as the open file. It allocates szOsFile bytes and passes them on as
  // a sqlite3_file, so base must stay the first member for the cast to be valid. The real file
  // object sits in the same allocation and needs no freeing of its own.
  struct File {
    sqlite3_file base;
    sqlite3_file* real;  // lives right behind this struct
  };
  // The state is static because SQLite takes plain function pointers, which cannot carry an object
  // with them.
  static inline sqlite3_vfs* real_vfs = nullptr;
  // The constructor does not reset this total, so a test compares it with an earlier reading
  // instead of expecting a fixed number.
  static inline std::atomic<int> syncs{0};
  static inline sqlite3_io_methods methods{};
  static inline sqlite3_vfs vfs{};

  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
  // Method is a template argument, so the lambda captures nothing and converts to the C function
  // pointer of whichever slot it is assigned to, taking on that slot's parameters. It calls the
  // same slot of the real file and passes the real file instead of the wrapper.
  template <auto Method>
  static constexpr auto forward = [](sqlite3_file* f, auto... a) { return (real(f)->pMethods->*Method)(real(f), a...); };

  SyncCounter() {
    // The lookup has to come before the registration below. Afterwards the default layer would be
    // this one, and each open would call itself without end.
    real_vfs = sqlite3_vfs_find(nullptr);
    using M = sqlite3_io_methods;
    // Version 2 of the table adds the shared-memory calls that write-ahead logging uses, and
    // version 3 adds xFetch and xUnfetch. SQLite looks at those slots only when the version says
    // they are there, and forwarding them relies on the real layer offering them too.
    methods.iVersion = 3;
    methods.xClose = forward<&M::xClose>;
    methods.xRead = forward<&M::xRead>;
    methods.xWrite = forward<&M::xWrite>;
    methods.xTruncate = forward<&M::xTruncate>;
    // The count goes up first, and the comma operator then returns the real call's result, so a
    // sync that fails is counted as well.
    methods.xSync = [](sqlite3_file* f, int flags) { return ++syncs, real(f)->pMethods->xSync(real(f), flags); };
    methods.xFileSize = forward<&M::xFileSize>;
    methods.xLock = forward<&M::xLock>;
    methods.xUnlock = forward<&M::xUnlock>;
    methods.xCheckReservedLock = forward<&M::xCheckReservedLock>;
    methods.xFileControl = forward<&M::xFileControl>;
    methods.xSectorSize = forward<&M::xSectorSize>;
    methods.xDeviceCharacteristics = forward<&M::xDeviceCharacteristics>;
    methods.xShmMap = forward<&M::xShmMap>;
    methods.xShmLock = forward<&M::xShmLock>;
    methods.xShmBarrier = forward<&M::xShmBarrier>;
    methods.xShmUnmap = forward<&M::xShmUnmap>;
    methods.xFetch = forward<&M::xFetch>;
    methods.xUnfetch = forward<&M::xUnfetch>;
    // Copying the real layer keeps its other calls and its private data working as before. Only
    // the name, the file size and the open call are replaced.
    vfs = *real_vfs;
    vfs.zName = "sync_counter";
    // SQLite reserves this many bytes per file: the wrapper followed by the real layer's object.
    // With 8-byte pointers the wrapper takes 16 bytes, so a real object of 120 bytes would give
    // 136.
    vfs.szOsFile = static_cast<int>(sizeof(File)) + real_vfs->szOsFile;
    vfs.xOpen = [](sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
      auto* file = reinterpret_cast<File*>(f);
      // file + 1 is the first byte after the wrapper, which is the space added to szOsFile for the
      // real object.
      file->real = reinterpret_cast<sqlite3_file*>(file + 1);
      const int rc = real_vfs->xOpen(real_vfs, name, file->real, flags, out);
      // SQLite calls xClose after a failed open too if pMethods is set. Following the real layer's
      // choice means that a close is forwarded only when there is a real method table to forward
      // it to.
      file->base.pMethods = file->real->pMethods ? &methods : nullptr;
      return rc;
    };
    // The second argument makes this the default layer, so JobsStorage goes through it without
    // naming it.
    sqlite3_vfs_register(&vfs, 1);
  }
  // Takes the layer out of SQLite's list again, so that databases opened by later tests in the
  // same process are not counted.
  ~SyncCounter() { sqlite3_vfs_unregister(&vfs); }
};

}  // namespace

// Progress updates must commit without forcing the disk, while a completion must force it. The
// test reads the sync count around each kind of write.
TEST(JobsSync, ProgressCommitsWithoutASyncAndCompletionsStillSync) {
  // Declared before the storage, so it is registered when the database is opened and is still
  // there when the connection closes.
  SyncCounter counter;
  QTemporaryDir dir;
  JobsStorage s(dir.filePath("jobs_storage.db"));
  ASSERT_TRUE(s.initialize());
  ASSERT_TRUE(s.start_active_job(job_data("A", "B", "C"), "h", 100.0, "p1"));
  // Creating the file and starting the job have synced by now. A count of 0 would mean the layer
  // is not in use, and the equality after the loop would then prove nothing.
  const int before = SyncCounter::syncs;
  EXPECT_GT(before, 0) << "the counter sees the database's syncs";
  // The distance climbs 10, 20 and so on to 50 and the odometer from 110 to 150, so each round
  // really changes the row. The last value, 50, is the one the completed row must carry.
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(s.update_active_job_progress("h", 10.0 * i, 100.0 + 10 * i, 80.0));
  EXPECT_EQ(SyncCounter::syncs, before);
  ASSERT_TRUE(s.complete_active_job(QString("h")));
  EXPECT_GT(SyncCounter::syncs, before);
  // The completion took the last progress with it, and a new connection reads it.
  EXPECT_DOUBLE_EQ(JobsStorage(dir.filePath("jobs_storage.db")).get_completed_job_by_hash("h")->value("distance_km").toDouble(), 50.0);
}

// An active job can end in two ways here: a cancel moves it to completed_jobs, a delete removes it
// entirely. Any other status word, such as "IN_DELIVERY", only relabels the active row.
TEST_F(JobsTest, StatusWordCancelAndDeleteEndAsTheirRows) {
  ASSERT_TRUE(s->start_active_job(job_data("A", "B", "C", 500, 12000, 8000), "h", 100.0, "p1", QString("uuid-1")));
  // These values come back in the cancelled row: 42.5 km driven, an end odometer of 142.5 and a
  // top speed of 95, next to the start odometer of 100.
  s->update_active_job_progress("h", 42.5, 142.5, 95.0);
  const auto before = *s->get_active_job("h");
  EXPECT_TRUE(s->update_job_status("uuid-1", "IN_DELIVERY"));
  auto after = *s->get_active_job("h");
  EXPECT_EQ(after.value("status").toString(), "IN_DELIVERY");
  // Putting the old status back into the copy lets one comparison of the whole row show that no
  // other column got a different value.
  after.insert("status", before.value("status"));
  EXPECT_EQ(after, before);

  // An unknown uuid must report false and must not leave a cancelled record for a job that never
  // ran.
  EXPECT_FALSE(s->cancel_active_job_by_uuid("nope", "x"));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM completed_jobs"), 0);

  // The hour tells the two times apart: created_at keeps the start at 08:00, completed_at takes
  // the moment of the cancel at 09:00.
  clock.advance(1h);
  EXPECT_TRUE(s->cancel_active_job_by_uuid("uuid-1", "Telemetry missing - auto cancel"));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM active_jobs"), 0);
  const auto rows = raw_query(path(), "SELECT * FROM completed_jobs");
  ASSERT_EQ(rows.size(), 1);
  const auto& c = rows.front();
  EXPECT_EQ(c.value("status").toString(), "cancelled");
  EXPECT_EQ(c.value("cancellation_reason").toString(), "Telemetry missing - auto cancel");
  EXPECT_DOUBLE_EQ(c.value("distance_km").toDouble(), 42.5);
  EXPECT_DOUBLE_EQ(c.value("odometer_start").toDouble(), 100.0);
  EXPECT_DOUBLE_EQ(c.value("odometer_end").toDouble(), 142.5);
  EXPECT_DOUBLE_EQ(c.value("max_speed_kmh").toDouble(), 95.0);
  EXPECT_DOUBLE_EQ(c.value("income").toDouble(), 8000.0);
  EXPECT_EQ(c.value("source_company").toString(), "Co A");
  EXPECT_EQ(c.value("created_at").toString(), "2025-12-01T08:00:00");
  EXPECT_EQ(c.value("completed_at").toString(), "2025-12-01T09:00:00");
  EXPECT_EQ(c.value("synced_to_wordpress").toInt(), 0);

  // Cancel without a reason reads "Unknown"; delete leaves no trace.
  ASSERT_TRUE(s->start_active_job(job_data("D", "E", "F"), "h2", 0, "p1", QString("uuid-2")));
  // The word "cancelled" takes the cancel path, so the job is then found among the completed ones
  // instead of staying active under a new label.
  EXPECT_TRUE(s->update_job_status("uuid-2", "cancelled"));
  EXPECT_EQ(s->get_completed_job_by_hash("h2")->value("cancellation_reason").toString(), "Unknown");
  auto id = s->start_active_job(job_data("G", "H", "I"), "h3", 0, "p1");
  EXPECT_TRUE(s->delete_active_job(*id));
  // The first delete took the row, so the second finds nothing and says false. The result tells
  // whether a row was really removed.
  EXPECT_FALSE(s->delete_active_job(*id));
  EXPECT_FALSE(s->get_active_job("h3"));
  EXPECT_FALSE(s->get_completed_job_by_hash("h3"));
}

TEST_F(JobsTest, CompletionByUuidOrHash) {
  // Two jobs share the hash "h" and differ in profile and uuid, so only the uuid can say which one
  // is meant.
  ASSERT_TRUE(s->start_active_job(job_data("A", "B", "C"), "h", 100.0, "p1", QString("ua")));
  ASSERT_TRUE(s->start_active_job(job_data("A", "B", "C"), "h", 200.0, "p2", QString("ub")));
  s->update_active_job_progress("h", 33.0, 300.0, 70.0, "p2");
  clock.advance(2h);
  // By uuid: the hash given is ignored.
  EXPECT_TRUE(s->complete_active_job(QString("ignored"), QString("ub")));
  // The row is found under "h" and not under "ignored", so the stored hash was copied from the
  // active row and not from the argument.
  auto done = s->get_completed_job_by_hash("h");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->value("job_uuid").toString(), "ub");
  EXPECT_EQ(done->value("status").toString(), "completed");
  EXPECT_DOUBLE_EQ(done->value("distance_km").toDouble(), 33.0);
  EXPECT_EQ(done->value("created_at").toString(), "2025-12-01T08:00:00");
  EXPECT_EQ(done->value("completed_at").toString(), "2025-12-01T10:00:00");
  // A completion leaves the companies and odometers empty, although the active row held 200 and
  // 300. A cancel copies them, so the two paths do not fill the same columns.
  EXPECT_TRUE(done->value("source_company").isNull());
  EXPECT_TRUE(done->value("odometer_start").isNull());
  EXPECT_TRUE(done->value("odometer_end").isNull());
  // By hash alone: the first active row of that hash.
  EXPECT_TRUE(s->complete_active_job(QString("h")));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM active_jobs"), 0);
  EXPECT_FALSE(s->complete_active_job(QString("h")));
  // With neither a hash nor a uuid there is nothing to look for, and the call fails instead of
  // picking some row.
  EXPECT_FALSE(s->complete_active_job(std::nullopt));

  // add_job writes a finished job directly, with no active row before it. Without a status it
  // reads "completed", and the uuid stays NULL, which a UNIQUE column accepts for more than one
  // row.
  auto added = s->add_job({{"source_city", "X"}, {"destination_city", "Y"}, {"job_hash", "hx"}});
  ASSERT_TRUE(added);
  auto row = s->get_completed_job_by_hash("hx");
  EXPECT_EQ(row->value("status").toString(), "completed");
  EXPECT_TRUE(row->value("job_uuid").isNull());
}

// A move to completed_jobs is an insert and a delete. When the insert is refused, the delete must
// not happen either, or the job would be gone from both tables.
TEST_F(JobsTest, DuplicateUuidIsRefusedAndNoRowIsLost) {
  ASSERT_TRUE(s->start_active_job(job_data("A", "B", "C"), "h1", 0, "p", QString("dup")));
  // Another job with a uuid already in use: refused, logged, nothing changed.
  app_testing::LogCapture log;
  // The hash differs from the first job's, so this is no resume but a new insert, and it collides
  // on the uuid alone.
  EXPECT_FALSE(s->start_active_job(job_data("D", "E", "F"), "h2", 0, "p", QString("dup")));
  EXPECT_TRUE(log.contains("[ACTIVE_JOB] start_active_job failed: UNIQUE constraint failed"));
  EXPECT_TRUE(s->last_error().contains("UNIQUE"));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM active_jobs"), 1);
  // Completing or cancelling a job whose uuid already stands in completed_jobs keeps the active row.
  raw_exec(path(), "INSERT INTO completed_jobs (source_city, destination_city, completed_at, created_at, job_uuid) "
                   "VALUES ('o','o','2025-01-01T00:00:00','2025-01-01T00:00:00','dup')");
  // Both moves would put a second "dup" into completed_jobs. They fail, the active row stays, and
  // the only completed row is the one inserted by hand.
  EXPECT_FALSE(s->complete_active_job(QString("h1"), QString("dup")));
  EXPECT_FALSE(s->cancel_active_job_by_uuid("dup", "r"));
  EXPECT_TRUE(s->get_active_job("h1"));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM completed_jobs"), 1);
}

TEST_F(JobsTest, HistoryMergesNewestFirstWithoutDeletedRows) {
  // Completed at 08:10, 08:30, 08:50 (the last one deleted); active started at 08:20 and 08:40.
  for (int i = 0; i < 5; ++i) {
    clock.set(utc(2025, 12, 1, 8, 10 + 10 * i));
    const QString h = QString("h%1").arg(i);
    s->start_active_job(job_data("A", h, "C"), h, 0, "p", "u" + h);
    // Jobs 0, 2 and 4 are completed at once, while 1 and 3 stay active. A correct merge therefore
    // has to switch between the two tables at each step.
    if (i % 2 == 0) s->complete_active_job(h);
  }
  // Deletion goes by row id, because a hash may stand for several completed jobs.
  const qint64 deleted = s->get_completed_job_by_hash("h4")->value("id").toLongLong();
  EXPECT_TRUE(s->delete_job(deleted));
  const auto all = s->get_all_jobs();
  QStringList order;
  for (const auto& r : all) order << r.value("job_hash").toString() + ":" + r.value("is_active").toString();
  EXPECT_EQ(order.join(' '), "h3:1 h2:0 h1:1 h0:0");
  // Limit 2 at offset 1 skips h3 and must take one row from each table, so the offset counts in
  // the merged list and not per table.
  const auto page = s->get_all_jobs(2, 1);
  ASSERT_EQ(page.size(), 2);
  EXPECT_EQ(page[0].value("job_hash").toString(), "h2");
  EXPECT_EQ(page[1].value("job_hash").toString(), "h1");
  // get_jobs covers completed jobs that are not deleted, here h0 and h2.
  EXPECT_EQ(s->get_jobs().size(), 2);
  // The newest record of a hash is handed out even when deleted.
  EXPECT_EQ(s->get_completed_job_by_hash("h4")->value("status").toString(), "deleted");
}

// Every page of the history, at every offset, is the matching slice of the whole list, also
// where jobs share one moment (an active one first, then the later row first), past the end
// and for the last page of a long history.
TEST_F(JobsTest, HistoryPagesAreSlicesOfTheWholeList) {
  for (int i = 0; i < 12; ++i) {
    // Integer division groups the jobs: 0 to 2 at 08:00, 3 to 5 at 08:10, and so on up to 9 to 11
    // at 08:30.
    clock.set(utc(2025, 12, 1, 8, 10 * (i / 3)));  // three jobs per moment
    const QString h = QString("p%1").arg(i);
    s->start_active_job(job_data("A", h, "C"), h, 0, "p", "u" + h);
    // The middle job of each group, 1, 4, 7 and 10, stays active, so each moment mixes both
    // tables.
    if (i % 3 != 1) s->complete_active_job(h);
  }
  // One deleted row leaves 11, so offsets 11 and 12 below lie past the end.
  s->delete_job(s->get_completed_job_by_hash("p0")->value("id").toLongLong());
  const auto names = [](const QList<halv::JobHistoryRow>& rows) {
    QStringList out;
    for (const auto& r : rows) out << r.value("job_hash").toString() + ":" + r.value("is_active").toString();
    return out;
  };
  // The whole list is compared with a hand-written order once and then serves as the yardstick for
  // all the pages.
  const QStringList whole = names(s->get_all_jobs());
  EXPECT_EQ(whole.join(' '), "p10:1 p11:0 p9:0 p7:1 p8:0 p6:0 p4:1 p5:0 p3:0 p1:1 p2:0");
  // Limit 5 at offset 9, for example, must give just p1 and p2. mid() cuts short in the same way
  // and is empty past the end.
  for (int limit : {1, 2, 5, 11, 20})
    for (int offset = 0; offset <= 12; ++offset)
      EXPECT_EQ(names(s->get_all_jobs(limit, offset)), whole.mid(offset, limit)) << limit << " at " << offset;
  EXPECT_TRUE(s->get_all_jobs(0, 0).isEmpty());
  // SQLite itself reads a negative OFFSET as 0, which would return the first page. The storage
  // answers with an empty list instead.
  EXPECT_TRUE(s->get_all_jobs(5, -1).isEmpty());
}

TEST_F(JobsTest, RouteCheckSeesDeletedRowsForThirtyDaysAndPurgeTakesOnlyOldDeleted) {
  struct Case {
    int days_ago;
    bool deleted;
    bool expected;
  };
  // Age alone decides: 29 days is still seen and 31 is not, whether or not the row was deleted.
  const Case cases[] = {{29, true, true}, {29, false, true}, {31, true, false}, {31, false, false}};
  const auto today = utc(2025, 12, 31, 12);
  int n = 0;
  for (const Case& c : cases) {
    const QString h = QString("route%1").arg(n++);
    // The clock goes back before the job is completed and deleted, so both stamps carry the old
    // date. Seen from 31 December, 29 days back is 2 December and 31 days back is 30 November.
    clock.set(today - std::chrono::hours(24) * c.days_ago);
    s->start_active_job(job_data("A", h, "C"), h, 0, "p", h);
    ASSERT_TRUE(s->complete_active_job(h));
    if (c.deleted) {
      ASSERT_TRUE(s->delete_job(s->get_completed_job_by_hash(h)->value("id").toLongLong()));
      // Deleting twice reports false, so a row already deleted does not count as deleted anew.
      EXPECT_FALSE(s->delete_job(s->get_completed_job_by_hash(h)->value("id").toLongLong()));
    }
    clock.set(today);
    EXPECT_EQ(s->job_hash_exists_including_deleted(h), c.expected) << c.days_ago << " deleted=" << c.deleted;
  }
  // The 31-day-old deleted row was deleted 31 days ago: purged. Not-deleted rows never are.
  EXPECT_EQ(s->cleanup_old_deleted_jobs(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM completed_jobs"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM completed_jobs WHERE deleted_at IS NULL"), 2);
  // The row deleted 29 days ago is still inside the limit, so a second purge finds nothing.
  EXPECT_EQ(s->cleanup_old_deleted_jobs(), 0);
  // Ids follow the order of insertion. Row 1 is already deleted, 3 was purged and 999 never
  // existed, which leaves 2 and 4 to count.
  const QList<qint64> ids = {1, 2, 3, 4, 999};
  EXPECT_EQ(s->delete_jobs(ids), 2);
}

TEST_F(JobsTest, StatisticsGrowPerPeriodAndRankOnlyAtOrBelowTheLimit) {
  EXPECT_FALSE(s->get_current_monthly_stats());
  // One call adds to the month, the year and the all-time row together. A speed of exactly 100.0
  // still counts for the ranking, while the next job at 100.1 only enters the totals.
  EXPECT_TRUE(s->increment_stats(100.0, 12.0, 100.0));
  EXPECT_TRUE(s->increment_stats(50.0, 3.0, 100.1, false));
  // Moving to January opens a new month and a new year, while the all-time row keeps growing.
  clock.set(utc(2026, 1, 5));
  EXPECT_TRUE(s->increment_stats(10.0, 1.0, 80.0));

  struct Expect {
    const char* type;
    const char* key;
    int jobs;
    double distance;
    int ranking_jobs;
    double ranking_distance;
    double speed_sum;
  };
  // December adds up to 100 + 50 = 150 km and a speed sum of 200.1, with only the first job
  // ranked. The all-time row adds January's 10 km: 160 in total and 110 ranked.
  const Expect table[] = {{"monthly", "2025-12", 2, 150.0, 1, 100.0, 200.1},
                          {"monthly", "2026-01", 1, 10.0, 1, 10.0, 80.0},
                          {"yearly", "2025", 2, 150.0, 1, 100.0, 200.1},
                          {"yearly", "2026", 1, 10.0, 1, 10.0, 80.0},
                          {"total", "all_time", 3, 160.0, 2, 110.0, 280.1}};
  for (const Expect& e : table) {
    SCOPED_TRACE(std::string(e.type) + " " + e.key);
    auto row = s->get_stats(e.type, e.key);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value("total_jobs").toInt(), e.jobs);
    EXPECT_EQ(row->value("total_speed_count").toInt(), e.jobs);
    EXPECT_DOUBLE_EQ(row->value("total_distance_km").toDouble(), e.distance);
    // The speeds are summed as binary fractions, so the result is compared within a small
    // tolerance.
    EXPECT_NEAR(row->value("total_speed_sum").toDouble(), e.speed_sum, 1e-9);
    EXPECT_EQ(row->value("ranking_jobs").toInt(), e.ranking_jobs);
    EXPECT_EQ(row->value("ranking_speed_count").toInt(), e.ranking_jobs);
    EXPECT_DOUBLE_EQ(row->value("ranking_distance_km").toDouble(), e.ranking_distance);
  }
  // The current month follows the clock, which now stands in January. In the all-time row
  // created_at keeps the first increment's time and updated_at takes the latest.
  EXPECT_EQ(s->get_current_monthly_stats()->value("period_key").toString(), "2026-01");
  EXPECT_EQ(s->get_total_stats()->value("created_at").toString(), "2025-12-01T08:00:00");
  EXPECT_EQ(s->get_total_stats()->value("updated_at").toString(), "2026-01-05T08:00:00");
  // The rebuild runs only into an empty table.
  EXPECT_EQ(s->migrate_driver_stats(), 0);
}

TEST_F(JobsTest, RebuildCountsDeliveredJobsUnderTheirOwnMonth) {
  // The dates come in several forms: with a fraction, with a space instead of T, with a trailing
  // Z, and one that is no date at all. The cancelled and the deleted row must not be counted,
  // which leaves three.
  raw_exec(path(), R"(
    INSERT INTO completed_jobs (source_city, destination_city, distance_km, cargo_mass_kg, max_speed_kmh, completed_at, created_at, status, deleted_at) VALUES
      ('a','b', 100, 2000, 90,  '2025-10-15T10:00:00.250000', 'x', 'completed', NULL),
      ('a','b', 200, 4000, 120, '2025-11-20 09:00:00', 'x', 'delivered', NULL),
      ('a','b', 300, 0, 50, '2025-11-21T09:00:00Z', 'x', 'cancelled', NULL),
      ('a','b', 400, 0, 50, '2025-11-22T09:00:00', 'x', 'deleted', '2025-11-23T00:00:00'),
      ('a','b', 0, 0, 50, 'not a date', 'x', 'completed', NULL);)");
  EXPECT_EQ(s->migrate_from_completed_jobs(), 3);
  EXPECT_EQ(s->get_stats("monthly", "2025-10")->value("total_jobs").toInt(), 1);
  auto nov = s->get_stats("monthly", "2025-11");
  // November holds one delivered job. Its speed of 120 keeps it out of the ranking, and its 4000
  // kg become 4.0 tons.
  EXPECT_EQ(nov->value("total_jobs").toInt(), 1);
  EXPECT_EQ(nov->value("ranking_jobs").toInt(), 0);
  EXPECT_DOUBLE_EQ(nov->value("total_cargo_tons").toDouble(), 4.0);
  // An unreadable date counts under the current month.
  EXPECT_EQ(s->get_stats("monthly", "2025-12")->value("total_jobs").toInt(), 1);
  auto total = s->get_total_stats();
  EXPECT_EQ(total->value("total_jobs").toInt(), 3);
  // The jobs at 90 and at 50 are ranked, the one at 120 is not.
  EXPECT_EQ(total->value("ranking_jobs").toInt(), 2);
  // The period's created_at is the job's own completion time, copied as text with its fraction,
  // and not the time of the rebuild.
  EXPECT_EQ(s->get_stats("monthly", "2025-10")->value("created_at").toString(), "2025-10-15T10:00:00.250000");
}

TEST_F(JobsTest, Profiles) {
  EXPECT_FALSE(s->get_profile_by_name("Driver"));
  auto id = s->create_profile("Driver");
  ASSERT_TRUE(id);
  EXPECT_FALSE(s->create_profile("Driver"));
  EXPECT_TRUE(s->last_error().contains("UNIQUE"));
  // A value that is not given leaves its column alone: the distance stays 0 while the deliveries
  // become 2.
  EXPECT_TRUE(s->update_profile_stats("Driver", std::nullopt, 2));
  // An unknown name also returns true, so the result cannot be used to find out whether a profile
  // exists.
  EXPECT_TRUE(s->update_profile_stats("Nobody", 5.0));
  auto p = s->get_profile_by_name("Driver");
  EXPECT_EQ(p->value("profile_id").toLongLong(), *id);
  EXPECT_DOUBLE_EQ(p->value("total_distance_km").toDouble(), 0.0);
  EXPECT_EQ(p->value("total_deliveries").toInt(), 2);
}

TEST_F(JobsTest, UserBindingRefusesOnlyAnotherUser) {
  auto conn = s->connection();
  ASSERT_TRUE(conn);
  using R = halv::UserBindingResult;
  // The first check on an unbound file binds it to this user and allows the access.
  EXPECT_EQ(halv::check_user_binding(*conn, 17, "https://backend.example"), R::allowed);
  const auto bound = raw_query(path(), "SELECT * FROM user_binding");
  ASSERT_EQ(bound.size(), 1);
  EXPECT_EQ(bound.front().value("user_id").toInt(), 17);
  // The key is the SHA-256 of the user id and the second argument joined by a colon, so a change
  // in either gives another key.
  EXPECT_EQ(bound.front().value("user_key").toString(),
            QString::fromLatin1(QCryptographicHash::hash("17:https://backend.example", QCryptographicHash::Sha256).toHex()));
  // A marker in last_verified makes the renewal visible without knowing which time gets written.
  raw_exec(path(), "UPDATE user_binding SET last_verified = 'old'");
  EXPECT_EQ(halv::check_user_binding(*conn, 17, "https://backend.example"), R::allowed);
  EXPECT_NE(raw_query(path(), "SELECT last_verified FROM user_binding").front().value("last_verified").toString(), "old");

  // The row is kept for comparison after the refusals below, which must change no column,
  // last_verified included.
  const auto stored = raw_query(path(), "SELECT * FROM user_binding");
  app_testing::LogCapture log;
  EXPECT_EQ(halv::check_user_binding(*conn, 18, "https://backend.example"), R::denied);
  // The user id is right but the address differs, so the key does not match. This check is
  // stricter than check_user_owns_database, which goes by the id.
  EXPECT_EQ(halv::check_user_binding(*conn, 17, "https://other.example"), R::denied);
  EXPECT_TRUE(log.contains("[USER_BINDING] This database belongs to user 17, you are user 18"));
  EXPECT_EQ(raw_query(path(), "SELECT * FROM user_binding"), stored);

  // A broken connection is an error, never "another user's database".
  conn->close();
  // Messages from the refusals above must not reach the checks below, which look for the absence
  // of one.
  log.clear();
  EXPECT_EQ(halv::check_user_binding(*conn, 17, "https://backend.example"), R::error);
  EXPECT_TRUE(log.contains("[USER_BINDING] Error checking user binding"));
  EXPECT_FALSE(log.contains("ACCESS DENIED"));
}

// The start-up's check: the same user id is the owner whatever secret the file was bound with
// (an earlier backend address), another id never is, and no id is no owner.
TEST_F(JobsTest, TheDatabaseIsItsUsersWhateverItWasBoundWith) {
  auto conn = s->connection();
  ASSERT_TRUE(conn);
  using R = halv::UserBindingResult;
  EXPECT_EQ(halv::bound_user_id(*conn), std::nullopt);
  EXPECT_EQ(halv::check_user_binding(*conn, 17, "https://127.0.0.1:4431/wp-json/nimbrel/v1"), R::allowed);
  EXPECT_EQ(halv::bound_user_id(*conn), std::optional<qint64>(17));
  app_testing::LogCapture log;
  // The refusal must leave the stored binding alone, or a refused user could take over the file by
  // asking once.
  EXPECT_EQ(halv::check_user_owns_database(*conn, 18, "fallback"), R::denied);
  EXPECT_EQ(halv::bound_user_id(*conn), std::optional<qint64>(17));
  // The id matches but the key does not, so access is allowed and the key is rewritten for
  // "17:fallback". The repeated call below then meets a key that already fits.
  EXPECT_EQ(halv::check_user_owns_database(*conn, 17, "fallback"), R::allowed);
  EXPECT_TRUE(log.contains("[USER_BINDING] Binding of user 17 renewed"));
  EXPECT_EQ(raw_query(path(), "SELECT user_key FROM user_binding").front().value("user_key").toString(),
            QString::fromLatin1(QCryptographicHash::hash("17:fallback", QCryptographicHash::Sha256).toHex()));
  EXPECT_EQ(halv::check_user_owns_database(*conn, 17, "fallback"), R::allowed);
  EXPECT_EQ(halv::check_user_owns_database(*conn, 0, "fallback"), R::error);
  EXPECT_EQ(halv::check_user_owns_database(*conn, 18, "fallback"), R::denied);
  EXPECT_EQ(halv::bound_user_id(*conn), std::optional<qint64>(17));
}

TEST_F(JobsTest, WritersOnSeveralThreadsAndConnectionsLoseNothing) {
  // The second object has a connection of its own, so the test covers both threads sharing one
  // object and separate connections competing for the same file.
  JobsStorage second(path());
  ASSERT_TRUE(second.initialize());
  constexpr int kPerThread = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // Threads 0 and 1 share the first object, and thread 2 works through the second.
    JobsStorage* target = t == 2 ? &second : s.get();
    threads.emplace_back([target, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The name, for example "t2-17", is unique across threads and serves as both hash and
        // uuid, so no two jobs collide and a lost row can only come from the concurrency.
        const QString h = QString("t%1-%2").arg(t).arg(i);
        target->start_active_job(job_data("A", h, "C"), h, 0, "p", h);
        target->update_active_job_progress(h, i, i, i);
        // This holds for i = 0, 3 and so on to 57, which makes 20 completions per thread.
        if (i % 3 == 0) target->complete_active_job(h);
        target->increment_stats(1.0, 0.0, 50.0);
      }
    });
  }
  // The results are read only after all the writers have ended. They are checked by totals, since
  // the order of the writes differs from run to run.
  for (auto& th : threads) th.join();
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM active_jobs") + count("SELECT COUNT(*) AS n FROM completed_jobs"),
            3 * kPerThread);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM completed_jobs"), 3 * 20);
  // The writers all add to the same all-time row. If two of them read the same old value before
  // writing, the total would fall below 180.
  EXPECT_EQ(s->get_total_stats()->value("total_jobs").toInt(), 3 * kPerThread);
}

}  // namespace
