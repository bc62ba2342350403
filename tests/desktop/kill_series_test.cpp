// Kills of the real program with SIGKILL at random moments of a job, uniform over the whole job
// from before the game's offer to after its delivery; the game drives on at a player's speed
// (60-90 km/h) while the program is down, past the delivery too, and the program is started
// again after a random time. Every job is stored once, completed, with the distance the game
// drove; the statistics equal the rows and the file stays whole. The moments come from a seed
// that is printed (NIMBREL_KILL_SEED repeats a series); NIMBREL_KILL_POINTS sets the number of
// kills (scripts/kill_series.sh runs 40, the suite 3). Beside it, the four moments chosen by
// hand, each once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include "app_test_support.h"
#include "desktop_program.h"
#include "test_support.h"

using namespace desktop_testing;

namespace {

constexpr double kJobKm = 0.6;
constexpr double kDrivenKm = 8.0;

enum class Moment { waiting_for_trailer, mid_drive, at_delivery, during_completion };
const char* name_of(Moment m) {
  switch (m) {
    case Moment::waiting_for_trailer: return "waiting for the trailer";
    case Moment::mid_drive: return "mid-drive";
    case Moment::at_delivery: return "at the delivery";
    case Moment::during_completion: return "during the completion's write";
  }
  return "?";
}

// The scripted job with its own cargo and income (so each job is a job of its own) and, where the kill
// falls into it, a long stand of the game, so that the restarted program misses no driving.
QString scenario_for(int income, Moment m) {
  QFile in(QString::fromStdString(testing_support::scenario_path("job_tracked.jsonl")));
  if (!in.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(in.readAll()).split('\n');
  lines.replaceInStrings("[\"income\", null, \"u64\", 12500]", QStringLiteral("[\"income\", null, \"u64\", %1]").arg(income));
  lines.replaceInStrings("[\"revenue\", null, \"s64\", 12500]", QStringLiteral("[\"revenue\", null, \"s64\", %1]").arg(income));
  // The job's identity is its route and cargo: a cargo of its own for each job.
  lines.replaceInStrings("[\"cargo\", null, \"string\", \"Apples\"]",
                         QStringLiteral("[\"cargo\", null, \"string\", \"Apples %1\"]").arg(income));
  const QString stand = "{\"channel\": \"truck.speed\", \"value\": 0.0}\n{\"frames\": 1500}";
  if (m == Moment::waiting_for_trailer) {
    const qsizetype at = lines.indexOf("# The driver walks to the trailer.");
    if (at > 0) lines.insert(at, "{\"frames\": 1500}");
  } else if (m == Moment::mid_drive) {
    const qsizetype at = lines.indexOf("# Too fast through a village.");
    if (at > 0) lines.insert(at, stand + "\n{\"channel\": \"truck.speed\", \"value\": 22.0}");
  }
  lines << "{\"frames\": 600}";
  const QString path = QDir::tempPath() + QStringLiteral("/kill_job_%1.jsonl").arg(income);
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return {};
  out.write(lines.join('\n').toUtf8());
  return path;
}


struct Stored {
  int rows = 0;  // completed rows of the income
  double km = 0.0;
  QString status;
  double active_km = -1.0;  // the active row's distance, -1 without one
};

Stored stored_job(int income) {
  Stored s;
  ReadOnlyDb db;
  db.each(
      "SELECT distance_km, status FROM completed_jobs WHERE income = ?",
      [&](sqlite3_stmt* st) {
        ++s.rows;
        s.km = sqlite3_column_double(st, 0);
        s.status = ReadOnlyDb::text(st, 1);
      },
      income);
  db.each(
      "SELECT distance_driven_km FROM active_jobs WHERE income = ?",
      [&](sqlite3_stmt* st) { s.active_km = sqlite3_column_double(st, 0); }, income);
  return s;
}

struct Totals {
  int completed = 0, active = 0;
  double completed_km = 0.0;
  qint64 stats_jobs = 0;
  double stats_km = 0.0;
  QString integrity;
};

Totals totals() {
  Totals t;
  ReadOnlyDb db;
  db.each("SELECT COUNT(*), COALESCE(SUM(distance_km), 0) FROM completed_jobs WHERE status = 'completed'",
          [&](sqlite3_stmt* s) {
            t.completed = sqlite3_column_int(s, 0);
            t.completed_km = sqlite3_column_double(s, 1);
          });
  db.each("SELECT COUNT(*) FROM active_jobs", [&](sqlite3_stmt* s) { t.active = sqlite3_column_int(s, 0); });
  db.each("SELECT total_jobs, total_distance_km FROM driver_stats WHERE period_type = 'total'", [&](sqlite3_stmt* s) {
    t.stats_jobs = sqlite3_column_int64(s, 0);
    t.stats_km = sqlite3_column_double(s, 1);
  });
  db.each("PRAGMA integrity_check", [&](sqlite3_stmt* s) { t.integrity += ReadOnlyDb::text(s, 0); });
  return t;
}

int count_in_log(const QString& fragment) { return static_cast<int>(read_log().count(fragment)); }

// The program's log lines that hold any of `fragments`.
QString lines_with(std::initializer_list<const char*> fragments) {
  QStringList out;
  for (const QString& line : read_log().split('\n')) {
    for (const char* f : fragments) {
      if (line.contains(QLatin1String(f))) {
        out << line;
        break;
      }
    }
  }
  return out.join('\n');
}

// After a series: every job stored once as completed, the statistics equal to the rows, the file sound.
void expect_every_job_stored_once(const std::string& label, int stored_right, int points) {
  const Totals t = totals();
  std::printf("[kill-series] %s%d of %d jobs stored once with their distance; rows %d, %.2f km; statistics %lld jobs, "
              "%.2f km; active rows %d; integrity %s\n",
              label.c_str(), stored_right, points, t.completed, t.completed_km, static_cast<long long>(t.stats_jobs),
              t.stats_km, t.active, t.integrity.toUtf8().constData());
  EXPECT_EQ(stored_right, points);
  EXPECT_EQ(t.completed, points);
  EXPECT_EQ(t.active, 0);
  EXPECT_EQ(t.stats_jobs, t.completed);
  EXPECT_NEAR(t.stats_km, t.completed_km, 0.01);
  EXPECT_EQ(t.integrity, "ok");
}

// The chosen moments: waiting for the trailer, mid-drive, right at the delivery, during the
// completion's write (the database held), with stands so that the restarted program misses no
// driving.
TEST(KillSeries, EveryJobIsStoredOnceWithItsDistanceAtTheChosenMoments) {
  const int points = 4;  // each chosen moment once
  QDir(data_dir()).removeRecursively();
  QFile::remove(log_path());
  auto program = std::make_unique<Program>();
  ASSERT_TRUE(program->ready()) << read_log().toStdString();
  int stored_right = 0;
  for (int i = 0; i < points; ++i) {
    const Moment moment = static_cast<Moment>(i % 4);
    const int income = 20000 + i;
    SCOPED_TRACE(QStringLiteral("kill %1 (%2), income %3").arg(i + 1).arg(name_of(moment)).arg(income).toStdString());
    const int initialized = count_in_log("JOB_INITIALIZED - starting wait phase");
    const int delivered = count_in_log("[JOB] DELIVERED: Praha");
    Game game(scenario_for(income, moment));
    std::unique_ptr<DatabaseLock> lock;
    switch (moment) {
      case Moment::waiting_for_trailer:
        ASSERT_TRUE(wait_for([&] { return count_in_log("JOB_INITIALIZED - starting wait phase") > initialized; }, 60000))
            << read_log().toStdString();
        app_testing::spin(1000);
        break;
      case Moment::mid_drive: {
        ASSERT_TRUE(wait_for([&] { return stored_job(income).active_km >= 1.0; }, 60000)) << read_log().toStdString();
        // Standing: the stored distance stops growing.
        double last = -2.0;
        ASSERT_TRUE(wait_for([&] {
          app_testing::spin(2500);
          const double now = stored_job(income).active_km;
          const bool still = now == last;
          last = now;
          return still;
        },
                             30000));
        break;
      }
      case Moment::at_delivery:
        ASSERT_TRUE(wait_for([&] { return count_in_log("[JOB] DELIVERED: Praha") > delivered; }, 60000))
            << read_log().toStdString();
        break;
      case Moment::during_completion:
        ASSERT_TRUE(wait_for([&] { return stored_job(income).active_km >= 0.3; }, 60000)) << read_log().toStdString();
        lock = std::make_unique<DatabaseLock>();
        ASSERT_TRUE(lock->held());
        ASSERT_TRUE(wait_for([&] { return count_in_log("[JOB] DELIVERED: Praha") > delivered; }, 60000))
            << read_log().toStdString();
        app_testing::spin(500);
        break;
    }
    program->kill9();
    ASSERT_EQ(program->process.exitStatus(), QProcess::CrashExit);
    lock.reset();
    program = std::make_unique<Program>();
    ASSERT_TRUE(program->ready()) << read_log().toStdString();
    ASSERT_TRUE(wait_for([&] { return stored_job(income).rows >= 1; }, 90000)) << read_log().toStdString();
    ASSERT_TRUE(wait_for([&] { return game.process.state() == QProcess::NotRunning; }, 90000));
    app_testing::spin(1000);
    const Stored s = stored_job(income);
    EXPECT_EQ(s.rows, 1);
    EXPECT_EQ(s.status, "completed");
    EXPECT_NEAR(s.km, kDrivenKm, 0.15);
    EXPECT_EQ(s.active_km, -1.0) << "no orphan active row";
    if (s.rows == 1 && s.status == "completed" && std::abs(s.km - kDrivenKm) <= 0.15 && s.active_km < 0)
      ++stored_right;
    std::printf("[kill-series] kill %d %-30s stored rows %d, %.2f km, status %s\n", i + 1, name_of(moment), s.rows, s.km,
                s.status.toUtf8().constData());
  }
  program->terminate();
  EXPECT_EQ(program->finish(), 0);
  expect_every_job_stored_once("", stored_right, points);
}


// A kill within the moment after the game ends the job: its end was sent to the program that
// was killed, which may not have read it; the program started again must still store the job
// once, with its outcome.
TEST(KillSeries, AKillRightAfterTheGameEndsTheJobLosesNothing) {
  struct Case {
    int after_ms;
    bool cancelled;
  };
  const Case cases[] = {{0, false}, {40, false}, {80, false}, {0, true}};
  QDir(data_dir()).removeRecursively();
  QFile::remove(log_path());
  auto program = std::make_unique<Program>();
  ASSERT_TRUE(program->ready()) << read_log().toStdString();
  int income = 21000;
  for (const Case& c : cases) {
    ++income;
    SCOPED_TRACE(QStringLiteral("kill %1 ms after the game %2 the job, income %3")
                     .arg(c.after_ms)
                     .arg(c.cancelled ? "cancelled" : "delivered")
                     .arg(income)
                     .toStdString());
    DrivenJob job;
    job.income = income;
    job.cargo = QStringLiteral("Apples %1").arg(income);
    job.km = 0.3;
    job.kmh = 80.0;
    job.cancelled = c.cancelled;
    job.penalty = c.cancelled ? 1800 : 0;
    job.tail_frames = 60 * 10;
    const int breaks_booked = count_in_log("break stats updated");
    Game game(driven_job_scenario(job, QStringLiteral("kill_at_end_%1").arg(income)));
    ASSERT_TRUE(game.wait_until_said(c.cancelled ? "OnJobCancelled" : "OnJobDelivered", 120000));
    if (c.after_ms > 0) app_testing::spin(c.after_ms);
    program->kill9();
    ASSERT_EQ(program->process.exitStatus(), QProcess::CrashExit);
    // Each start begins a new log: what the killed program did is read now.
    const bool breaks_ended_before = count_in_log("break stats updated") > breaks_booked;
    app_testing::spin(2000);
    program = std::make_unique<Program>();
    ASSERT_TRUE(program->ready()) << read_log().toStdString();
    ASSERT_TRUE(wait_for([&] { return game.process.state() == QProcess::NotRunning; }, 120000));
    wait_for([&] { return stored_job(income).rows >= 1 && stored_job(income).active_km < 0; }, 30000);
    const Stored s = stored_job(income);
    EXPECT_EQ(s.rows, 1) << read_log().toStdString();
    EXPECT_EQ(s.status, c.cancelled ? "cancelled" : "completed");
    EXPECT_NEAR(s.km, job.km, 0.15);
    EXPECT_EQ(s.active_km, -1.0) << "no orphan active row";
    // The break recorder's record of the job ends with it, by whichever program stored it.
    EXPECT_TRUE(breaks_ended_before || wait_for([&] { return count_in_log("break stats updated") > 0; }, 30000))
        << lines_with({"BREAK", "SimpleTracker", "[JOB]", "STORAGE"}).toStdString();
  }
  program->terminate();
  EXPECT_EQ(program->finish(), 0);
}

// Where in the job (real seconds after the game started) a moment falls.
const char* phase_at(double s, double offer_s, double drive_from_s, double delivered_s) {
  if (s < offer_s) return "before the offer";
  if (s < drive_from_s) return "waiting for the trailer";
  if (s < delivered_s) return "driving";
  return "after the delivery";
}

TEST(KillSeries, EveryJobIsStoredOnceWithItsDistanceWhateverMomentTheKillComes) {
  const int points = qEnvironmentVariableIntValue("NIMBREL_KILL_POINTS") > 0
                         ? qEnvironmentVariableIntValue("NIMBREL_KILL_POINTS")
                         : 3;
  bool seeded = false;
  const qulonglong given = qEnvironmentVariable("NIMBREL_KILL_SEED").toULongLong(&seeded);
  const qulonglong seed =
      seeded ? given : static_cast<qulonglong>(std::chrono::system_clock::now().time_since_epoch().count());
  std::printf("[kill-series] seed %llu (NIMBREL_KILL_SEED=%llu repeats it), %d kills\n", seed, seed, points);
  std::mt19937_64 random(seed);
  const auto uniform = [&](double from, double to) { return std::uniform_real_distribution<double>(from, to)(random); };

  QDir(data_dir()).removeRecursively();
  QFile::remove(log_path());
  auto program = std::make_unique<Program>();
  ASSERT_TRUE(program->ready()) << read_log().toStdString();
  int stored_right = 0;
  for (int i = 0; i < points; ++i) {
    const int income = 20000 + i;
    DrivenJob job;
    job.income = income;
    job.cargo = QStringLiteral("Apples %1").arg(income);
    job.km = kJobKm;
    job.kmh = uniform(60.0, 90.0);
    job.tail_frames = 60 * 20;  // the game stands 20 s after the delivery
    // The scenario's real time: the stand, the offer, the walk to the trailer, the drive.
    const double offer_s = job.stand_frames / 60.0;
    const double drive_from_s = offer_s + 0.2 + 3.5 + 1.0;
    const double delivered_s = drive_from_s + job.km / job.kmh * 3600.0 + 0.2;
    const double kill_s = uniform(0.0, delivered_s + 8.0);
    const double down_s = uniform(1.0, 6.0);
    const char* phase = phase_at(kill_s, offer_s, drive_from_s, delivered_s);
    SCOPED_TRACE(QStringLiteral("kill %1 at %2 s (%3), down %4 s, income %5")
                     .arg(i + 1)
                     .arg(kill_s, 0, 'f', 1)
                     .arg(QString::fromLatin1(phase))
                     .arg(down_s, 0, 'f', 1)
                     .arg(income)
                     .toStdString());
    Game game(driven_job_scenario(job, QStringLiteral("kill_job_%1").arg(income)));
    app_testing::spin(static_cast<int>(kill_s * 1000.0));
    program->kill9();
    ASSERT_EQ(program->process.exitStatus(), QProcess::CrashExit);
    app_testing::spin(static_cast<int>(down_s * 1000.0));
    program = std::make_unique<Program>();
    ASSERT_TRUE(program->ready()) << read_log().toStdString();
    ASSERT_TRUE(wait_for([&] { return game.process.state() == QProcess::NotRunning; }, 180000));
    wait_for([&] { return stored_job(income).rows >= 1 && stored_job(income).active_km < 0; }, 30000);
    const Stored s = stored_job(income);
    EXPECT_EQ(s.rows, 1);
    EXPECT_EQ(s.status, "completed");
    EXPECT_NEAR(s.km, kJobKm, 0.2);
    EXPECT_EQ(s.active_km, -1.0) << "no orphan active row";
    const bool right = s.rows == 1 && s.status == "completed" && std::abs(s.km - kJobKm) <= 0.2 && s.active_km < 0;
    if (right) ++stored_right;
    std::printf("[kill-series] kill %2d at %5.1f s %-24s down %.1f s, %.0f km/h: rows %d, %.2f km, status %s%s\n", i + 1,
                kill_s, phase, down_s, job.kmh, s.rows, s.km, s.status.toUtf8().constData(), right ? "" : "  <-- WRONG");
    std::fflush(stdout);
  }
  program->terminate();
  EXPECT_EQ(program->finish(), 0);
  expect_every_job_stored_once("seed " + std::to_string(seed) + ": ", stored_right, points);
}

}  // namespace

int main(int argc, char** argv) { return desktop_testing::run_tests_on_display(argc, argv); }
