// The program's own files taken from under it, on the real program with gamesim and the real
// plug-in: a job file it cannot read (150 MB) or that is gone when it starts again, the job
// continuing meanwhile in the game; the job database deleted or replaced while the program
// runs; the data folder read-only. The job is stored once, completed with its whole distance,
// in its own row, in the file that is there (at the latest by the next start).
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <sqlite3.h>

#include "app_test_support.h"
#include "desktop_program.h"
#include "test_support.h"

using namespace desktop_testing;

namespace {

bool log_has(const QString& text) { return read_log().contains(text); }
QString job_file() { return data_dir() + "/storage/current_job.json"; }

class JobFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir(data_dir()).removeRecursively();
    QDir(qEnvironmentVariable("HOME") + "/.zorviktracker/history").removeRecursively();
    QFile::remove(log_path());
  }
  static void expect_completed_once(const QString& uuid, double km) {
    const JobRows rows = read_job_rows();
    EXPECT_EQ(rows.completed, 1) << rows.completed_status.join(",").toStdString();
    EXPECT_EQ(rows.completed_status.value(0), "completed");
    EXPECT_NEAR(rows.completed_km, km, 0.2) << read_log().toStdString();
    EXPECT_EQ(rows.completed_uuid, uuid) << "the job's own row";
    EXPECT_EQ(rows.active, 0);
    EXPECT_EQ(rows.stats_jobs, 1);
    EXPECT_NEAR(rows.stats_km, rows.completed_km, 0.01);
    EXPECT_EQ(rows.integrity, "ok");
  }
};

// The folder read-only for every new open, as a disk remounted read-only after an error leaves
// it: a read-only bind mount over it in the test's own mount namespace.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const QString& path) : path_(QFile::encodeName(path)) {
    if (qEnvironmentVariable("NIMBREL_TEST_ISOLATED") != "1") {
      why_ = "no mount namespace of the test's own";
      return;
    }
    if (::mount(path_.constData(), path_.constData(), nullptr, MS_BIND, nullptr) != 0) {
      why_ = QString("cannot bind ") + path + ": " + std::strerror(errno);
      return;
    }
    if (::mount(nullptr, path_.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      why_ = QString("cannot make ") + path + " read-only: " + std::strerror(errno);
      ::umount2(path_.constData(), MNT_DETACH);
      return;
    }
    made_ = true;
  }
  ~ReadOnlyFolder() { writable_again(); }
  void writable_again() {
    if (made_) ::umount2(path_.constData(), MNT_DETACH);
    made_ = false;
  }
  bool made() const { return made_; }
  const QString& why() const { return why_; }

 private:
  QByteArray path_;
  QString why_;
  bool made_ = false;
};

enum class JobFileFault { too_large, missing };

struct JobFileCase {
  const char* name;
  JobFileFault fault;
  bool delivered_while_down;
};

// The program killed mid-drive; while it is down its job file becomes 150 MB (or is gone);
// the game drives on at a player's speed and delivers (while the program is down, or after it
// started again). The job is resumed, or its delivery matched, from its stored active row.
TEST_F(JobFiles, AJobFileThatCannotBeReadLosesNothingOfTheJob) {
  const JobFileCase cases[] = {
      {"150 MB, delivered after the restart", JobFileFault::too_large, false},
      {"150 MB, delivered while the program was down", JobFileFault::too_large, true},
      {"deleted, delivered while the program was down", JobFileFault::missing, true},
  };
  for (const JobFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto program = std::make_unique<Program>();
    ASSERT_TRUE(program->ready()) << read_log().toStdString();
    DrivenJob job;
    job.km = 3.0;
    job.then_km = 1.0;
    job.then_kmh = 60.0;  // a minute of driving for the restart
    job.tail_frames = 60 * 60;
    Game game(driven_job_scenario(job, "job_files_unreadable"));
    ASSERT_TRUE(wait_for([] { return read_job_rows().active_km >= 2.9; }, 60000)) << read_log().toStdString();
    const QString uuid = read_job_rows().active_uuid;
    program->kill9();
    ASSERT_TRUE(QFile::exists(job_file()));
    if (c.fault == JobFileFault::too_large) {
      QFile file(job_file());
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      ASSERT_TRUE(file.resize(150LL * 1024 * 1024));
    } else {
      ASSERT_TRUE(QFile::remove(job_file()));
    }
    if (c.delivered_while_down) {
      ASSERT_TRUE(game.wait_until_said("[JobStateMachine] OnJobDelivered", 120000)) << game.said.toStdString();
      EXPECT_EQ(read_job_rows().completed, 0);
    }
    program = std::make_unique<Program>();
    ASSERT_TRUE(program->ready()) << read_log().toStdString();
    ASSERT_TRUE(wait_for([] { return read_job_rows().completed >= 1; }, 120000)) << read_log().toStdString();
    app_testing::spin(3000);
    // The km driven while the program was down count.
    expect_completed_once(uuid, 4.0);
    EXPECT_FALSE(log_has("JOB CANCELLED")) << read_log().toStdString();
    EXPECT_TRUE(log_has("No readable job file - the job is taken from its stored active row: praha|berlin|apples"));
    if (c.delivered_while_down) {
      EXPECT_TRUE(log_has("[SimpleTracker] 🔄 The game ended the stored job while nobody followed it"));
    }
    program->terminate();
    EXPECT_EQ(program->finish(), 0);
  }
}

enum class DatabaseFault { deleted, replaced };

// Mid-drive a cleaner deletes jobs_storage.db, or a restore puts an older copy (from before the
// job) in its place. The program notices that the file is not the one it opened before the
// delivery is stored, opens the file now there, stores the job in it and tells the player.
TEST_F(JobFiles, TheJobDatabaseDeletedOrReplacedWhileTheProgramRunsGetsTheJob) {
  const struct {
    const char* name;
    DatabaseFault fault;
  } cases[] = {{"deleted", DatabaseFault::deleted}, {"replaced by an older copy", DatabaseFault::replaced}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Program program;
    ASSERT_TRUE(program.ready()) << read_log().toStdString();
    const QString older = QDir::tempPath() + "/older_jobs_storage.db";
    QFile::remove(older);
    if (c.fault == DatabaseFault::replaced) {
      ReadOnlyDb(db_path()).each(QStringLiteral("VACUUM INTO '%1'").arg(older).toUtf8().constData(),
                                 [](sqlite3_stmt*) {});
      ASSERT_TRUE(QFile::exists(older));
    }
    DrivenJob job;
    job.kmh = 1800.0;
    Game game(driven_job_scenario(job, "job_files_database"));
    ASSERT_TRUE(wait_for([] { return read_job_rows().active_km >= 1.0; }, 60000)) << read_log().toStdString();
    const QString uuid = read_job_rows().active_uuid;
    if (c.fault == DatabaseFault::deleted)
      ASSERT_TRUE(QFile::remove(db_path()));
    else
      ASSERT_EQ(std::rename(older.toUtf8().constData(), db_path().toUtf8().constData()), 0);
    ASSERT_TRUE(wait_for([&] { return game.process.state() == QProcess::NotRunning; }, 120000));
    ASSERT_TRUE(wait_for([] { return read_job_rows().completed >= 1; }, 30000)) << read_log().toStdString();
    EXPECT_TRUE(log_has("[STORAGE] Player told the job database was opened anew")) << read_log().toStdString();
    program.terminate();
    EXPECT_EQ(program.finish(), 0);
    // What the file on disk holds after the program ended.
    expect_completed_once(uuid, 8.0);
  }
}

// The data folder turns read-only mid-drive (and the job database takes no write: another
// program holds it). The delivery is kept under the runtime folder, each kind of failure is
// logged once, the player is told again at the close that the job is not saved, and the next
// start, with the folder writable again, stores it once.
TEST_F(JobFiles, AReadOnlyDataFolderKeepsTheDeliveryForTheNextStart) {
  QString uuid;
  {
    Program program;
    ASSERT_TRUE(program.ready()) << read_log().toStdString();
    DrivenJob job;
    job.kmh = 1800.0;
    Game game(driven_job_scenario(job, "job_files_read_only"));
    ASSERT_TRUE(wait_for([] { return read_job_rows().active_km >= 1.0; }, 60000)) << read_log().toStdString();
    uuid = read_job_rows().active_uuid;
    DatabaseLock lock;
    ASSERT_TRUE(lock.held());
    ReadOnlyFolder read_only(data_dir());
    if (!read_only.made()) GTEST_SKIP() << read_only.why().toStdString();
    ASSERT_TRUE(wait_for([] { return log_has("pending deliveries kept in "); }, 120000)) << read_log().toStdString();
    ASSERT_TRUE(wait_for([&] { return game.process.state() == QProcess::NotRunning; }, 120000));
    // The program meets the same failures again for a while: each kind is one line.
    app_testing::spin(5000);
    const QString log = read_log();
    for (const char* line : {"Failed to delete job file", "Failed to save job file", "clearing stale file",
                             "pending deliveries kept in ", "Failed to save pending deliveries",
                             "update_active_job_progress failed"})
      EXPECT_LE(log.count(QString::fromUtf8(line)), 1) << line << "\n" << log.toStdString();
    // The player's close: a box says that the job is not saved yet and where it is kept.
    const QString window = find_window();
    ASSERT_FALSE(window.isEmpty());
    run_tool("xdotool", {"windowactivate", "--sync", window});
    run_tool("xdotool", {"key", "--clearmodifiers", "alt+F4"});
    ASSERT_TRUE(wait_for([] { return log_has("[DELIVERY] Player told at exit: 1 delivered job(s) not saved yet (kept in "); },
                         90000))
        << read_log().toStdString();
    const QString notice = find_window();
    ASSERT_FALSE(notice.isEmpty());
    app_testing::spin(500);
    const QString shot = QString::fromStdString(testing_support::bin_dir()) + "/../desktop_job_files_unsaved_at_exit.png";
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(notice.toULongLong()).save(shot)) << shot.toStdString();
    run_tool("xdotool", {"windowactivate", "--sync", notice});
    run_tool("xdotool", {"key", "--clearmodifiers", "Return"});
    EXPECT_EQ(program.finish(), 0);
  }
  EXPECT_EQ(read_job_rows().completed, 0);
  Program program;
  ASSERT_TRUE(program.ready()) << read_log().toStdString();
  ASSERT_TRUE(wait_for([] { return read_job_rows().completed >= 1; }, 60000)) << read_log().toStdString();
  ASSERT_TRUE(wait_for([] { return log_has("[DELIVERY] Pending deliveries are back in the data folder"); }, 20000))
      << read_log().toStdString();
  program.terminate();
  EXPECT_EQ(program.finish(), 0);
  expect_completed_once(uuid, 8.0);
}

}  // namespace

int main(int argc, char** argv) { return desktop_testing::run_tests_on_display(argc, argv); }
