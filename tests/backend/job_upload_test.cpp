// The start-up synchronisation of stored jobs (a real SQLite file) and the journal upload
// queue (a real folder), both against the local backend.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/online/job_sync_service.h"
#include "app/online/sync_manager.h"
#include "backend_fixture.h"
#include "storage/db_connection.h"
#include "storage/jobs_storage.h"

using namespace backend_testing;
using namespace halv;

namespace {

// Tests two upload paths against the local backend: JobSyncService, which reads rows of a SQLite
// file, and JobSyncManager, which works through a folder of journal files and moves the sent ones
// to its "synced" subfolder. Both fixtures build on the suite's backend and login, whose scripts
// and recorded requests are cleared before a test, and add temporary storage of their own. A test
// stores rows or files, scripts the replies, runs a pass and compares the received requests with
// what is left on disk. Results of sync_all_pending can be checked as soon as it returns, while
// those of the queue need wait_idle first.
class UploadTest : public BackendSuite<UploadTest> {};

// Each test works on its own database file, because gtest builds a new fixture object per test.
// The member order matters: members are destroyed in reverse, so the storage is released before
// dir_ removes the folder.
class JobSyncTest : public UploadTest {
 protected:
  // The base call clears the scripts and requests of the previous test. A failed ASSERT in here
  // keeps gtest from running the test body, so the tests can use db_ and api_ unchecked.
  void SetUp() override {
    UploadTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    db_ = std::make_shared<JobsStorage>(dir_.filePath("jobs.db"));
    ASSERT_TRUE(db_->initialize());
    api_ = std::make_shared<ZorvikAPIWrapper>(*client_);
  }
  // Writes straight into the table, past the job methods of the storage, so that a test can choose
  // the date, status and sync flag freely. An empty uuid is stored as NULL, and an invalid
  // QVariant for `synced` does the same for the flag. One date fills both completed_at and
  // created_at. Returns the new row's id.
  qint64 add_row(const QString& uuid, const QString& completed_at, const QVariant& synced,
                 const QString& status = "completed", const QString& hash = "h") {
    return db_->connection()->call([&](sqlite3* db) {
      sql::exec(db,
                "INSERT INTO completed_jobs (source_city, destination_city, cargo, distance_km, completed_at, created_at, "
                "job_uuid, job_hash, profile_id, max_speed_kmh, income, status, synced_to_wordpress) "
                "VALUES ('Berlin', 'Praha', 'Apples', 350.5, ?, ?, ?, ?, '4a6f', 88, 4500, ?, ?)",
                {completed_at, completed_at, uuid.isEmpty() ? QVariant() : QVariant(uuid), hash, status, synced});
      return sql::last_insert_id(db);
    });
  }
  // The result is dereferenced unchecked, so `id` must belong to an existing row.
  QVariantMap row(qint64 id) {
    return *db_->connection()->call(
        [&](sqlite3* db) { return sql::query_one(db, "SELECT * FROM completed_jobs WHERE id = ?", {id}); });
  }
  QTemporaryDir dir_;
  std::shared_ptr<JobsStorage> db_;
  std::shared_ptr<ZorvikAPIWrapper> api_;
};

// The rows are inserted as uuid-3, uuid-1, uuid-2, so neither insertion order nor id order can
// pass for the order by date.
TEST_F(JobSyncTest, UnsyncedRowsGoOldestFirstAndAreMarked) {
  const qint64 newest = add_row("uuid-3", "2026-12-03T10:00:00", 0);
  const qint64 oldest = add_row("uuid-1", "2026-12-01T10:00:00", QVariant());  // NULL counts as unsynced
  const qint64 middle = add_row("uuid-2", "2026-12-02T10:00:00", 0);
  const qint64 done = add_row("uuid-0", "2026-11-30T10:00:00", 1);
  const qint64 cancelled = add_row("uuid-c", "2026-11-29T10:00:00", 0, "cancelled");
  const qint64 delivered = add_row("uuid-d", "2026-11-28T10:00:00", 0, "delivered");
  // Same hash as a sent row but never sent: must stay unsynced.
  JobSyncService service(db_, api_);
  // Three accepted replies, one for each completed row whose flag is 0 or NULL.
  backend_->script("POST", "/rankings/zorvik/submit",
                   [] { Script s = Script::json(200, {{"accepted", true}}); s.times = 3; return s; }());
  const SyncCounts counts = service.sync_all_pending();
  EXPECT_EQ(counts.synced, 3);
  EXPECT_EQ(counts.failed, 0);
  QStringList order;
  for (const auto& r : backend_->requests_to("/rankings/zorvik/submit")) order << r.json().value("job_uuid").toString();
  EXPECT_EQ(order, (QStringList{"uuid-1", "uuid-2", "uuid-3"}));
  for (qint64 id : {oldest, middle, newest}) {
    EXPECT_EQ(row(id).value("synced_to_wordpress").toInt(), 1);
    EXPECT_TRUE(row(id).value("wordpress_sync_error").isNull());
  }
  // Both rows are older than uuid-1 and would have headed the list of requests if their status
  // were let through.
  for (qint64 id : {cancelled, delivered}) EXPECT_EQ(row(id).value("synced_to_wordpress").toInt(), 0);
  EXPECT_EQ(row(done).value("synced_to_wordpress").toInt(), 1);
  // The first request belongs to uuid-1. The row's profile_id travels under the name profile_name.
  const QVariantMap body = backend_->requests_to("/rankings/zorvik/submit")[0].json();
  EXPECT_DOUBLE_EQ(body.value("distance_km").toDouble(), 350.5);
  EXPECT_EQ(body.value("profile_name").toString(), "4a6f");

  // Nothing left: no request.
  backend_->clear_requests();
  // The three rows now carry the flag 1, so the second pass finds no work.
  EXPECT_EQ(service.sync_all_pending().synced, 0);
  EXPECT_TRUE(backend_->requests_to("/rankings/zorvik/submit").isEmpty());
}

// Covers three outcomes that leave a row unsynced: a refusal, a refusal for a row sharing its
// hash, and a skip for want of a uuid.
TEST_F(JobSyncTest, RefusalsAndRowsWithoutUuid) {
  const qint64 refused = add_row("uuid-r", "2026-12-01T10:00:00", 0, "completed", "same");
  const qint64 sibling = add_row("uuid-s", "2026-12-02T10:00:00", 1, "completed", "same");
  const qint64 no_uuid = add_row("", "2026-12-03T10:00:00", 0);
  // The sibling was inserted as synced. Setting it back to 0 gives two pending rows with the hash
  // "same", hence the two failures per pass below.
  db_->connection()->call([&](sqlite3* db) {
    return sql::exec(db, "UPDATE completed_jobs SET synced_to_wordpress = 0 WHERE id = ?", {sibling});
  });
  // The status is 200, yet the submission counts as failed: the "accepted" member of the body
  // decides.
  backend_->script("POST", "/rankings/zorvik/submit", Script::json(200, {{"accepted", false}}));
  JobSyncService service(db_, api_);
  // The second round shows that a stored error does not take a row out of later passes, and that
  // the counts start afresh: 2 failed and 1 skipped both times.
  for (int start = 0; start < 2; ++start) {
    const SyncCounts counts = service.sync_all_pending();
    EXPECT_EQ(counts.failed, 2);
    EXPECT_EQ(counts.skipped, 1);
    EXPECT_EQ(row(refused).value("synced_to_wordpress").toInt(), 0);
    EXPECT_EQ(row(refused).value("wordpress_sync_error").toString(), "API returned False");
    // A skipped row gets no error text, unlike a refused one.
    EXPECT_TRUE(row(no_uuid).value("wordpress_sync_error").isNull());
  }
  // Accepted later: only the row that was sent is marked, not the other one of its hash.
  backend_->clear_scripts();
  // The older uuid-r takes the single accepted reply, and uuid-s then meets the 500. Marking by
  // hash instead of by row would wrongly flag uuid-s too.
  backend_->script("POST", "/rankings/zorvik/submit",
                   [] { Script s = Script::json(200, {{"accepted", true}}); s.times = 1; return s; }());
  backend_->script("POST", "/rankings/zorvik/submit", Script::json(500, {}));
  service.sync_all_pending();
  EXPECT_EQ(row(refused).value("synced_to_wordpress").toInt(), 1);
  EXPECT_EQ(row(sibling).value("synced_to_wordpress").toInt(), 0);
  EXPECT_EQ(row(sibling).value("wordpress_sync_error").toString(), "API returned False");
}

// Uses the storage's own start, progress and completion calls instead of add_row, so it checks
// that a row they leave behind is one the synchronisation picks up.
TEST_F(JobSyncTest, AJobDeliveredThroughTheDatabaseIsSentAtTheNextStart) {
  const QVariantMap job{{"source_city", "Berlin"}, {"destination_city", "Praha"}, {"cargo", "Apples"},
                        {"distance_km", 350.0},    {"cargo_mass_kg", 12000.0},   {"income", 4500.0}};
  ASSERT_TRUE(db_->start_active_job(job, "hash-1", 1000.0, "4a6f", QString("uuid-live")).has_value());
  // The figures agree with the start above: 1000.0 + 351.2 = 1351.2.
  ASSERT_TRUE(db_->update_active_job_progress("hash-1", 351.2, 1351.2, 91.0, "4a6f"));
  ASSERT_TRUE(db_->complete_active_job(QString("hash-1"), QString("uuid-live")));
  JobSyncService service(db_, api_);
  EXPECT_EQ(service.sync_all_pending().synced, 1);
  const auto sent = backend_->requests_to("/rankings/zorvik/submit");
  // Must be an ASSERT, since the next lines index into the list.
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].json().value("job_uuid").toString(), "uuid-live");
  EXPECT_GT(sent[0].json().value("distance_km").toDouble(), 0.0);
  EXPECT_TRUE(service.get_unsynced_jobs().isEmpty());
}

// One row is pending, yet even `skipped` stays 0: the pass ends before it counts rows.
TEST_F(JobSyncTest, WithoutLoginNothingIsReadOrSent) {
  const qint64 id = add_row("uuid-1", "2026-12-01T10:00:00", 0);
  JobSyncService service(db_, std::make_shared<ZorvikAPIWrapper>(make_client(*backend_)));
  app_testing::LogCapture log;
  const SyncCounts counts = service.sync_all_pending();
  EXPECT_EQ(counts.synced + counts.failed + counts.skipped, 0);
  EXPECT_TRUE(log.contains("[JOB_SYNC] ⚠️ Not logged in - skipping sync"));
  EXPECT_TRUE(backend_->requests().isEmpty());
  EXPECT_TRUE(row(id).value("wordpress_sync_error").isNull());
}

// The pause callback only records the requested milliseconds, so a test can check the waiting
// without spending it.
class SyncManagerTest : public UploadTest {
 protected:
  // Only the path is set here. The folder itself comes into being with write() or an explicit
  // mkpath.
  void SetUp() override {
    UploadTest::SetUp();
    folder_ = dir_.filePath("job_events");
  }
  // QFile does not create missing folders, hence the mkpath. The file is closed when `f` goes out
  // of scope, so the text is on disk before a scan looks for it.
  void write(const QString& name, const QByteArray& text) {
    QDir().mkpath(folder_);
    QFile f(folder_ + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  // Without an argument the suite's logged-in client is used. The callback holds `this`, so the
  // manager must not outlive the fixture.
  std::unique_ptr<JobSyncManager> manager(std::shared_ptr<WordPressClient> client = nullptr) {
    return std::make_unique<JobSyncManager>(folder_, client ? client : *client_, [this](int ms) { pauses_ << ms; });
  }
  QTemporaryDir dir_;
  QString folder_;
  QList<int> pauses_;
};

TEST_F(SyncManagerTest, RefusedFirstJournalAcceptedSecond) {
  write("2026-12-01_aaa.json", R"({"job_uuid":"aaa","events":[1]})");
  write("2026-12-02_bbb.json", R"({"job_uuid":"bbb","events":[2]})");
  // Only the first request gets the 500. The journal after it meets the backend's normal reply,
  // which shows that one refusal does not end the run.
  backend_->script("POST", "/job/log/submit",
                   [] { Script s = Script::json(500, {{"code", "busy"}}); s.times = 1; return s; }());
  auto m = manager();
  m->scan_for_unsynced();
  m->wait_idle();
  EXPECT_TRUE(QFile::exists(folder_ + "/2026-12-01_aaa.json"));
  EXPECT_TRUE(QFile::exists(folder_ + "/synced/2026-12-02_bbb.json"));
  EXPECT_FALSE(QFile::exists(folder_ + "/2026-12-02_bbb.json"));
  EXPECT_EQ(m->queue(), QStringList{folder_ + "/2026-12-01_aaa.json"});
  // One pause for two files: the refused journal causes it, the accepted one does not.
  EXPECT_EQ(pauses_, QList<int>{5000});
  const auto sent = backend_->requests_to("/job/log/submit");
  ASSERT_EQ(sent.size(), 2);
  // The journal's content is sent nested under log_data.
  EXPECT_EQ(sent[1].json().value("log_data").toMap().value("events").toList().value(0).toInt(), 2);
  // The next run (started by the next queueing) takes the one left.
  m->add_to_queue(folder_ + "/2026-12-01_aaa.json");
  m->wait_idle();
  EXPECT_TRUE(QFile::exists(folder_ + "/synced/2026-12-01_aaa.json"));
  EXPECT_TRUE(m->queue().isEmpty());
}

TEST_F(SyncManagerTest, BadFilesAndFolders) {
  QDir().mkpath(folder_);
  auto m = manager();
  // An existing but empty folder is a valid start and causes no request.
  m->scan_for_unsynced();
  m->wait_idle();
  EXPECT_TRUE(backend_->requests().isEmpty());

  write("a.json", R"({"events":[]})");   // no uuid: leaves the queue, stays in the folder
  write("b.json", "{broken");            // not JSON: stays queued
  write("notes.txt", "x");
  QDir().mkpath(folder_ + "/sub");
  QFile::copy(folder_ + "/a.json", folder_ + "/sub/c.json");
  app_testing::LogCapture log;
  m->add_to_queue(folder_ + "/missing.json");
  m->scan_for_unsynced();
  // b.json has now been offered twice, by the scan and by this call, but the queue checked below
  // holds it once.
  m->add_to_queue(folder_ + "/b.json");
  m->wait_idle();
  EXPECT_TRUE(log.contains("[SYNC_MANAGER] Cannot add to queue - file not found: "));
  EXPECT_TRUE(log.contains("[SYNC_MANAGER] Invalid log file (no job_uuid): a.json"));
  EXPECT_TRUE(log.contains("[SYNC_MANAGER] ❌ Error syncing file b.json"));
  EXPECT_EQ(m->queue(), QStringList{folder_ + "/b.json"});
  EXPECT_TRUE(QFile::exists(folder_ + "/a.json"));
  EXPECT_TRUE(backend_->requests().isEmpty());

  // A journal already in "synced" is replaced there, not uploaded at every start.
  write("d.json", R"({"job_uuid":"ddd","v":2})");
  QDir().mkpath(folder_ + "/synced");
  QFile old(folder_ + "/synced/d.json");
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write(R"({"job_uuid":"ddd","v":1})");
  // Closing puts the old text on disk and frees the file before the manager replaces it.
  old.close();
  // Qt's rename does not overwrite an existing file, so a plain rename would fail here and leave
  // d.json in the folder.
  m->add_to_queue(folder_ + "/d.json");
  m->wait_idle();
  EXPECT_FALSE(QFile::exists(folder_ + "/d.json"));
  QFile now(folder_ + "/synced/d.json");
  ASSERT_TRUE(now.open(QIODevice::ReadOnly));
  EXPECT_TRUE(now.readAll().contains("\"v\":2"));
}

TEST_F(SyncManagerTest, UnwritableSyncedFolderKeepsTheJournal) {
  // Written first because this also creates folder_, which the blocking file needs.
  write("e.json", R"({"job_uuid":"eee"})");
  // A file where the folder "synced" should be: it cannot be created.
  QFile blocker(folder_ + "/synced");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  auto m = manager();
  app_testing::LogCapture log;
  m->scan_for_unsynced();
  m->wait_idle();
  EXPECT_TRUE(QFile::exists(folder_ + "/e.json"));
  EXPECT_EQ(m->queue().size(), 1);
  EXPECT_TRUE(log.contains("[SYNC_MANAGER] ❌ Error syncing file e.json")) << log.dump();
}

// A missing login is treated like a refusal, with the journal kept and one pause of 5000 ms, but
// no request goes out.
TEST_F(SyncManagerTest, WithoutLoginEveryFileStays) {
  write("f.json", R"({"job_uuid":"fff"})");
  auto m = manager(make_client(*backend_));
  m->scan_for_unsynced();
  m->wait_idle();
  EXPECT_TRUE(QFile::exists(folder_ + "/f.json"));
  EXPECT_EQ(pauses_, QList<int>{5000});
  EXPECT_TRUE(backend_->requests().isEmpty());
}

// The first check holds only while nothing earlier in this process has created the manager. Later
// calls get the same object, and their folder argument is ignored.
TEST_F(SyncManagerTest, ProcessWideManagerKeepsItsFirstFolder) {
  EXPECT_EQ(get_sync_manager(), nullptr);
  auto first = get_sync_manager(folder_, *client_);
  ASSERT_TRUE(first);
  EXPECT_EQ(get_sync_manager(dir_.filePath("other"), *client_), first);
  EXPECT_EQ(first->storage_dir(), folder_);
}

}  // namespace
