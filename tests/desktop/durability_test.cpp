// The real NimbrelHalvPro with gamesim and the real plug-in, while the job database is held by
// another program, while the disk is full, and killed right after the game reported the
// delivery: the job keeps being tracked, and the delivered job is stored exactly once, with its
// distance, as soon as a write gets through (at the latest at the next start).
#include <gtest/gtest.h>

#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QProcess>
#include <QThread>
#include <QDeadlineTimer>

#include <sqlite3.h>

#include <memory>

#include "app/storage_helpers/storage_helpers.h"
#include "app_test_support.h"
#include "desktop_program.h"
#include "storage/jobs_storage.h"
#include "test_support.h"

using namespace desktop_testing;

namespace {

constexpr double kDrivenKm = 8.0;  // the scripted job's driving (its ferry is no driving)

QString pending_file() { return data_dir() + "/pending_deliveries.json"; }

QString read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool log_has(const QString& text) { return read_log().contains(text); }

// The stored job as it must be: one completed row with the job's distance, no active row, the
// statistics counting it once, the file whole.
void expect_stored_once(const JobRows& rows) {
  EXPECT_EQ(rows.completed, 1) << rows.completed_status.join(",").toStdString();
  EXPECT_EQ(rows.completed_status.value(0), "completed");
  EXPECT_NEAR(rows.completed_km, kDrivenKm, 0.15);
  EXPECT_EQ(rows.active, 0) << "no orphan active row";
  EXPECT_EQ(rows.stats_jobs, 1);
  EXPECT_NEAR(rows.stats_km, rows.completed_km, 0.01);
  EXPECT_EQ(rows.integrity, "ok");
}

class Durability : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir(data_dir()).removeRecursively();
    QFile::remove(data_dir());
    QFile::remove(log_path());
    ASSERT_TRUE(QDir().mkpath(data_dir()));
  }
  void TearDown() override {
    if (disk_) {
      QFile::remove(data_dir());  // the link to the small disk
      disk_.reset();
    }
  }
  // A small file system of its own under the job database (the test's own mount namespace),
  // so that the test can fill it: the database's folder is a link to it.
  void mount_small_disk() {
    disk_ = std::make_unique<app_testing::SmallDisk>(3 * 1024);
    if (!disk_->mounted()) GTEST_SKIP() << disk_->why().toStdString();
    ASSERT_TRUE(QDir(data_dir()).removeRecursively());
    ASSERT_TRUE(QFile::link(disk_->path(), data_dir()));
  }
  void fill_disk() { disk_->fill(); }
  void free_disk() { disk_->make_room(); }
  std::unique_ptr<app_testing::SmallDisk> disk_;
};

TEST_F(Durability, ADatabaseHeldByAnotherProgramDuringTheJobLosesNothingAndStoresTheJobOnce) {
  Program program;
  ASSERT_TRUE(program.ready()) << read_log().toStdString();
  Game game(job_scenario(2400));
  ASSERT_TRUE(wait_for([] { return read_job_rows().active_km >= 0.3; }, 60000)) << read_log().toStdString();
  DatabaseLock lock;
  ASSERT_TRUE(lock.held());
  // The tracker goes on while every write waits: the delivery is seen with the file held, and
  // its first attempt to store the job runs into the lock.
  ASSERT_TRUE(wait_for([] { return log_has("[JOB] DELIVERED: Praha"); }, 60000)) << read_log().toStdString();
  ASSERT_TRUE(wait_for([] { return log_has("[STORAGE] Player told the job was not saved"); }, 60000))
      << read_log().toStdString();
  EXPECT_EQ(read_job_rows().completed, 0);
  EXPECT_TRUE(read_file(pending_file()).contains("Praha")) << "the delivery is kept on disk";
  EXPECT_FALSE(log_has("MENU MODE DETECTED")) << "snapshots kept flowing\n" << read_log().toStdString();
  lock.release();
  ASSERT_TRUE(wait_for([] { return read_job_rows().completed >= 1; }, 60000)) << read_log().toStdString();
  ASSERT_TRUE(wait_for([] { return log_has("[DELIVERY] ✅ The delivered job is stored now: Praha → Berlin"); }, 20000));
  // What the player sees: the toast that the job is saved now.
  app_testing::spin(500);
  const QString shot = QString::fromStdString(testing_support::bin_dir()) + "/../desktop_durability_saved_now.png";
  EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(shot)) << shot.toStdString();
  ASSERT_TRUE(wait_for([] { return !read_file(pending_file()).contains("Praha"); }, 20000));
  expect_stored_once(read_job_rows());
  EXPECT_FALSE(log_has("MENU MODE DETECTED"));
  program.terminate();
  EXPECT_EQ(program.finish(), 0);
}

// The reports database held by another program from mid-job (or from the job's offer) past the
// job's end (its delivery, or the game's cancellation) while the game fines the driver and
// charges a toll: the window's thread goes on (it
// answers a second start of the program while the file is held, before and after the job's end,
// and never reads the held file: the report history is read on the reports worker), the
// snapshots keep flowing, and once the file is free the fine, the toll and the delivery are in
// the job's report and the day's report.
struct ReportsHeldCase {
  const char* name;
  bool from_the_offer;  // else from 0.3 km on
  bool cancelled;       // the game cancels the job instead of delivering it
};

class ReportsDatabaseHeld : public Durability, public ::testing::WithParamInterface<ReportsHeldCase> {};

INSTANTIATE_TEST_SUITE_P(Durability, ReportsDatabaseHeld,
                         ::testing::Values(ReportsHeldCase{"MidJobPastItsDelivery", false, false},
                                           ReportsHeldCase{"FromItsOfferPastItsDelivery", true, false},
                                           ReportsHeldCase{"MidJobPastItsCancellation", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ReportsDatabaseHeld, StopsNeitherTheWindowNorTheJobsRecords) {
  const QString reports = QDir::homePath() + "/.zorviktracker/history/reports_v2.db";
  QFile::remove(reports);
  Program program;
  ASSERT_TRUE(program.ready()) << read_log().toStdString();
  DrivenJob job;
  job.km = 3.0;
  job.kmh = 216.0;  // 50 s of driving
  job.delivered = !GetParam().cancelled;
  job.cancelled = GetParam().cancelled;
  job.events = {{1.0, "{\"gameplay\": \"player.fined\", \"attrs\": [[\"fine.offence\", null, \"string\", "
                      "\"speeding\"], [\"fine.amount\", null, \"s64\", 300]]}"},
                {1.5, "{\"gameplay\": \"player.tollgate.paid\", \"attrs\": [[\"pay.amount\", null, \"s64\", 30]]}"}};
  std::optional<DatabaseLock> lock;
  if (GetParam().from_the_offer) lock.emplace(reports, "BEGIN EXCLUSIVE");
  Game game(driven_job_scenario(job, "reports_held"));
  ASSERT_TRUE(wait_for([] { return read_job_rows().active_km >= 0.3; }, 60000)) << read_log().toStdString();
  if (!lock) lock.emplace(reports, "BEGIN EXCLUSIVE");
  ASSERT_TRUE(lock->held());
  ASSERT_TRUE(wait_for([] { return log_has("[JobEvents] 🚨 FINE:"); }, 60000)) << read_log().toStdString();
  // The fine's records wait for the file; the window does not: a second start asks it to the
  // front, and it answers, mid-job and again after the delivery.
  const QString answered = "[HALV] Another start of the program was ended";
  {
    Program second;
    EXPECT_EQ(second.finish(), 0);
  }
  ASSERT_TRUE(wait_for([&] { return read_log().count(answered) >= 1; }, 60000)) << read_log().toStdString();
  const QString shot = QString::fromStdString(testing_support::bin_dir()) + "/../desktop_durability_reports_held_" +
                       QString::fromLatin1(GetParam().name) + ".png";
  EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(shot)) << shot.toStdString();
  const QString ended = GetParam().cancelled ? "[JOB] CANCELLED: Praha" : "[JOB] DELIVERED: Praha";
  ASSERT_TRUE(wait_for([&] { return log_has(ended); }, 90000)) << read_log().toStdString();
  {
    Program third;
    EXPECT_EQ(third.finish(), 0);
  }
  ASSERT_TRUE(wait_for([&] { return read_log().count(answered) >= 2; }, 60000)) << read_log().toStdString();
  for (const char* kind : {"job", "daily"})
    EXPECT_FALSE(log_has(QStringLiteral("[REPORT_STORAGE] Failed to get %1 reports history").arg(QLatin1String(kind))))
        << "the report history read the held file\n" << read_log().toStdString();
  EXPECT_FALSE(log_has("MENU MODE DETECTED")) << "snapshots kept flowing";
  lock.reset();

  struct Report {
    QString status;
    double fines = 0, tolls = 0;
  };
  const auto job_report = [&] {
    Report r;
    ReadOnlyDb(reports).each("SELECT status, cost_fines, cost_toll FROM job_reports WHERE source_city = 'Praha'",
                             [&](sqlite3_stmt* s) {
                               r.status = ReadOnlyDb::text(s, 0);
                               r.fines = sqlite3_column_double(s, 1);
                               r.tolls = sqlite3_column_double(s, 2);
                             });
    return r;
  };
  const QString report_status = GetParam().cancelled ? "CANCELLED" : "COMPLETED";
  ASSERT_TRUE(wait_for([&] { return job_report().status == report_status; }, 90000)) << read_log().toStdString();
  EXPECT_DOUBLE_EQ(job_report().fines, 300.0) << read_log().toStdString();
  EXPECT_DOUBLE_EQ(job_report().tolls, 30.0);
  // The day's end of the job comes with the delivery's storing, which follows on its own worker.
  QString day_events;
  EXPECT_TRUE(wait_for([&] {
    day_events.clear();
    ReadOnlyDb(reports).each("SELECT events FROM daily_reports",
                             [&](sqlite3_stmt* s) { day_events += ReadOnlyDb::text(s, 0); });
    return day_events.contains(GetParam().cancelled ? "\"type\": \"job_cancelled\"" : "\"type\": \"job_end\"");
  }, 60000)) << day_events.toStdString() << "\n" << read_log().toStdString();
  for (const char* type : {"\"type\": \"fine\"", "\"type\": \"toll\""})
    EXPECT_TRUE(day_events.contains(QLatin1String(type))) << type << "\n" << day_events.toStdString();
  ASSERT_TRUE(wait_for([] { return read_job_rows().completed >= 1; }, 60000)) << read_log().toStdString();
  const JobRows rows = read_job_rows();
  EXPECT_EQ(rows.completed_status, QStringList{GetParam().cancelled ? "cancelled" : "completed"});
  EXPECT_NEAR(rows.completed_km, job.km, 0.15);
  EXPECT_EQ(rows.active, 0);
  program.terminate();
  EXPECT_EQ(program.finish(), 0);
}

// The job database held by another program for a whole minute: from early in the drive until
// well before the delivery, and from just before the delivery on. Every write of the program
// meanwhile runs into the lock; the completed row holds the whole distance driven all the same,
// and the statistics count what the row holds.
TEST_F(Durability, ADatabaseHeldAMinuteMidDriveOrAtTheDeliveryKeepsTheWholeDistance) {
  const struct {
    const char* name;
    double kmh;       // of real time: the first case's drive outlasts the lock
    double lock_at_km;  // the stored progress when the lock is taken
  } cases[] = {{"mid-drive", 360.0, 0.5}, {"at the delivery", 720.0, 6.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Program program;
    ASSERT_TRUE(program.ready()) << read_log().toStdString();
    DrivenJob job;
    job.kmh = c.kmh;
    job.tail_frames = 60 * 120;
    Game game(driven_job_scenario(job, "durability_minute_lock"));
    ASSERT_TRUE(wait_for([&] { return read_job_rows().active_km >= c.lock_at_km; }, 120000)) << read_log().toStdString();
    {
      DatabaseLock lock;
      ASSERT_TRUE(lock.held());
      app_testing::spin(60000);  // the lock's length, not a wait for the program
      EXPECT_EQ(read_job_rows().completed, 0) << "nothing got through the lock";
    }
    ASSERT_TRUE(wait_for([] { return log_has("[JOB] DELIVERED: Praha"); }, 120000)) << read_log().toStdString();
    ASSERT_TRUE(wait_for([] { return read_job_rows().completed >= 1; }, 60000)) << read_log().toStdString();
    ASSERT_TRUE(wait_for([] { return !read_file(pending_file()).contains("Praha"); }, 30000));
    expect_stored_once(read_job_rows());
    program.terminate();
    EXPECT_EQ(program.finish(), 0);
  }
}

TEST_F(Durability, AKillRightAfterTheDeliveryIsMadeGoodByTheNextStartOnceAndACleanExitLeavesNoLog) {
  QString active_uuid;
  {
    Program program;
    ASSERT_TRUE(program.ready()) << read_log().toStdString();
    Game game(job_scenario(600));
    ASSERT_TRUE(wait_for([] { return read_job_rows().active_km >= 0.3; }, 60000)) << read_log().toStdString();
    active_uuid = read_job_rows().active_uuid;
    // Held, so that the kill comes before the completion could be written.
    DatabaseLock lock;
    ASSERT_TRUE(lock.held());
    ASSERT_TRUE(wait_for([] { return log_has("[JOB] DELIVERED: Praha"); }, 60000)) << read_log().toStdString();
    ASSERT_TRUE(wait_for([] { return read_file(pending_file()).contains("Praha"); }, 10000));
    program.kill9();
    lock.release();
  }
  const JobRows at_kill = read_job_rows();
  ASSERT_EQ(at_kill.active, 1);
  ASSERT_EQ(at_kill.completed, 0);
  {
    Program program;
    ASSERT_TRUE(program.ready()) << read_log().toStdString();
    ASSERT_TRUE(wait_for([] { return read_job_rows().completed >= 1; }, 30000)) << read_log().toStdString();
    EXPECT_TRUE(log_has("[DELIVERY] Storing a job delivered before the restart: Praha -> Berlin"));
    ASSERT_TRUE(wait_for([] { return log_has("[DELIVERY] ✅ The delivered job is stored now: Praha → Berlin"); }, 20000));
    const JobRows rows = read_job_rows();
    expect_stored_once(rows);
    EXPECT_EQ(rows.completed_uuid, active_uuid) << "the job's own row";
    program.terminate();
    EXPECT_EQ(program.finish(), 0);
  }
  // The clean exit emptied the write-ahead log: the database file alone holds the job.
  const QFileInfo wal(db_path() + "-wal");
  EXPECT_TRUE(!wal.exists() || wal.size() == 0) << wal.size();
  const QString copy = QDir::tempPath() + "/copied_jobs_storage.db";
  QFile::remove(copy);
  ASSERT_TRUE(QFile::copy(db_path(), copy));
  expect_stored_once(read_job_rows(copy));
  {
    // A further start stores nothing again.
    Program program;
    ASSERT_TRUE(program.ready()) << read_log().toStdString();
    app_testing::spin(2000);
    expect_stored_once(read_job_rows());
    program.terminate();
    EXPECT_EQ(program.finish(), 0);
  }
}

TEST_F(Durability, ADeliveryOnAFullDiskIsStoredOnceSpaceReturns) {
  mount_small_disk();
  Program program;
  ASSERT_TRUE(program.ready()) << read_log().toStdString();
  Game game(job_scenario(2400));
  ASSERT_TRUE(wait_for([] { return read_job_rows().active_km >= 0.3; }, 60000)) << read_log().toStdString();
  fill_disk();
  ASSERT_TRUE(wait_for([] { return log_has("[STORAGE] Player told the job was not saved: database or disk is full"); },
                       60000))
      << read_log().toStdString();
  EXPECT_EQ(read_job_rows().completed, 0);
  EXPECT_TRUE(read_file(pending_file()).contains("Praha")) << "kept in its reserved room";
  free_disk();
  ASSERT_TRUE(wait_for([] { return read_job_rows().completed >= 1; }, 60000)) << read_log().toStdString();
  ASSERT_TRUE(wait_for([] { return log_has("[DELIVERY] ✅ The delivered job is stored now: Praha → Berlin"); }, 20000));
  expect_stored_once(read_job_rows());
  program.terminate();
  EXPECT_EQ(program.finish(), 0);
}

// A delivery on a full disk, the program killed, the disk freed: the next start stores it. When
// its row was cancelled meanwhile (a stale-job clean-up got through while the delivery waited),
// that cancellation is the job's one record: it takes the whole drive, and nothing tells the
// player the delivery is stored.
class DurabilityAfterKill : public Durability, public ::testing::WithParamInterface<bool> {};

TEST_P(DurabilityAfterKill, ADeliveryOnAFullDiskIsStoredByTheNextStartUnlessItsRowWasCancelled) {
  const bool cancelled_meanwhile = GetParam();
  mount_small_disk();
  {
    Program program;
    ASSERT_TRUE(program.ready()) << read_log().toStdString();
    Game game(job_scenario(600));
    ASSERT_TRUE(wait_for([] { return read_job_rows().active_km >= 0.3; }, 60000)) << read_log().toStdString();
    fill_disk();
    ASSERT_TRUE(wait_for([] { return log_has("[STORAGE] Player told the job was not saved: database or disk is full"); },
                         60000))
        << read_log().toStdString();
    ASSERT_TRUE(read_file(pending_file()).contains("Praha"));
    program.kill9();
  }
  free_disk();
  if (cancelled_meanwhile) {
    const JobRows before = read_job_rows();
    ASSERT_EQ(before.active, 1);
    halv::JobsStorage storage(db_path());
    ASSERT_TRUE(storage.initialize());
    ASSERT_TRUE(storage.update_job_status(before.active_uuid, "cancelled",
                                          {{"reason", halv::StorageHelpers::kStaleReason}}));
    storage.close();
  }
  Program program;
  ASSERT_TRUE(program.ready()) << read_log().toStdString();
  ASSERT_TRUE(wait_for([] { return read_job_rows().completed >= 1 && !read_file(pending_file()).contains("Praha"); },
                       30000))
      << read_log().toStdString();
  if (!cancelled_meanwhile) {
    ASSERT_TRUE(wait_for([] { return log_has("[DELIVERY] ✅ The delivered job is stored now: Praha → Berlin"); }, 20000));
    expect_stored_once(read_job_rows());
  } else {
    ASSERT_TRUE(wait_for([] { return log_has("[DELIVERY] The delivered job's one record is its cancellation: Praha -> Berlin"); },
                         20000))
        << read_log().toStdString();
    EXPECT_FALSE(log_has("The delivered job is stored")) << read_log().toStdString();
    const JobRows rows = read_job_rows();
    EXPECT_EQ(rows.completed_status, QStringList{"cancelled"});
    EXPECT_NEAR(rows.completed_km, kDrivenKm, 0.15) << "the whole drive";
    EXPECT_EQ(rows.active, 0);
    EXPECT_EQ(rows.stats_jobs, 0);
    EXPECT_EQ(rows.integrity, "ok");
  }
  program.terminate();
  EXPECT_EQ(program.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(RowActiveOrCancelled, DurabilityAfterKill, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "RowCancelledMeanwhile" : "RowActive"; });

}  // namespace

int main(int argc, char** argv) { return desktop_testing::run_tests_on_display(argc, argv); }
