// The speed check's verdict belongs to one job, on the real program with gamesim and the real
// plug-in: a job cancelled for speeding, then a clean job offered in the same run of the game.
// The clean job is not judged before it starts, its maximum starts from nothing, and it is
// delivered and stored as completed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include "desktop_program.h"

using namespace desktop_testing;

namespace {

TEST(SpeedVerdict, TheCleanJobAfterASpeedCancelledOneIsNotJudgedAtItsOfferAndCompletes) {
  QDir(data_dir()).removeRecursively();
  QFile::remove(log_path());
  Program program;
  ASSERT_TRUE(program.ready()) << read_log().toStdString();

  DrivenJob speeding;
  speeding.km = 3.0;
  speeding.speeding_at_km = 1.5;  // one snapshot at 108 km/h
  DrivenJob clean;
  clean.from_city = "Hamburg";
  clean.to_city = "Bremen";
  clean.cargo = "Wood";
  clean.income = 9000;
  clean.from_km = speeding.end_km();
  clean.km = 3.0;
  clean.stand_frames = 300;
  Game game(driven_jobs_scenario({speeding, clean}, "speed_verdict"));

  // Each job's row, by its source city: status, distance and maximum speed.
  struct Row {
    QString status;
    double km = 0.0, max_kmh = 0.0;
  };
  const auto row_of = [](const char* city) {
    Row row;
    ReadOnlyDb db;
    db.each(QStringLiteral("SELECT status, distance_km, max_speed_kmh FROM completed_jobs WHERE source_city = '%1'")
                .arg(QLatin1String(city))
                .toUtf8()
                .constData(),
            [&](sqlite3_stmt* s) {
              row.status = ReadOnlyDb::text(s, 0);
              row.km = sqlite3_column_double(s, 1);
              row.max_kmh = sqlite3_column_double(s, 2);
            });
    return row;
  };
  ASSERT_TRUE(wait_for([&] { return row_of("Hamburg").status == "completed"; }, 90000)) << read_log().toStdString();
  EXPECT_EQ(row_of("Praha").status, "cancelled") << "the speeding job does not count";
  EXPECT_GT(row_of("Praha").max_kmh, 100.0);
  EXPECT_NEAR(row_of("Hamburg").km, clean.km, 0.15);
  EXPECT_LE(row_of("Hamburg").max_kmh, 80.5) << "its own maximum, not the job's before";

  // From the clean job's offer on, no speed verdict: no violation (the toast that the job will
  // not count comes with its line), no soft cancel of its row.
  const QString log = read_log();
  const qsizetype offer = log.indexOf("Job pending: Hamburg");
  ASSERT_GE(offer, 0) << log.toStdString();
  const QString after = log.mid(offer);
  for (const char* line : {"VIOLATION DETECTED", "SOFT CANCEL", "Speed limit violated"})
    EXPECT_FALSE(after.contains(QLatin1String(line))) << line << "\n" << after.toStdString();

  program.terminate();
  EXPECT_EQ(program.finish(), 0);
}

}  // namespace

int main(int argc, char** argv) { return desktop_testing::run_tests_on_display(argc, argv); }
