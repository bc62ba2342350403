// The text exports against golden files, and what happens with bad records and paths.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/reports/report_exporter.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "test_support.h"

using namespace halv;

namespace {

// A file that can't be opened gives a marker with its path instead of empty bytes, so a missing
// export or golden file shows up by name in the failed comparison and can't pass as an empty
// report. The file is opened without text mode, so line endings are compared as they are.
QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing " + path.toUtf8() + ">");
}

// NIMBREL_SOURCE_DIR has to be a string literal, since it is joined to the rest of the path at
// compile time.
QString golden(const char* name) { return QStringLiteral(NIMBREL_SOURCE_DIR "/tests/reports/golden/") + name; }

// The figures agree with each other: the five costs add up to 295.5, 1100 - 295.5 gives the profit
// of 804.5, and 08:05 to 14:40 is 395 minutes. The cost events are uneven on purpose of coverage:
// one is complete, one has no time or place, one has no type or amount.
const QVariantMap kCompletedJob{
    {"status", "COMPLETED"}, {"source_city", "Berlin"}, {"destination_city", "Praha"}, {"cargo", "Jabłka"},
    {"distance_planned_km", 350.0}, {"distance_driven_km", 352.5}, {"start_game_time", "08:05"},
    {"end_game_time", "14:40"}, {"duration_minutes", 395}, {"revenue_base", 1000.0}, {"revenue_total", 1100.0},
    {"cost_fuel", 120.0}, {"cost_toll", 20.5}, {"cost_ferry", 80.0}, {"cost_fines", 50.0}, {"cost_damage", 25.0},
    {"cost_total", 295.5}, {"profit", 804.5}, {"cancel_reason", QVariant()},
    {"cost_events", QVariantList{QVariantMap{{"time", "08:10"}, {"type", "fine"}, {"amount", 50}, {"location", "A2 Magdeburg"}},
                                 QVariantMap{{"type", "fuel"}, {"amount", 120.0}},
                                 QVariantMap{{"time", "09:00"}, {"location", "Tollgate"}}}}};

// Has no cities, distances or money at all, so the export must cope with absent keys as well as
// with an empty event list.
const QVariantMap kCancelledJob{{"status", "CANCELLED"}, {"cancel_reason", "player_cancelled"},
                                {"cancel_details", "Anulowane przez gracza"}, {"cost_events", QVariantList()}};

// The empty map at the end of both lists stands for an entry with none of its fields. The
// odometers mix a double with an int.
const QVariantMap kDay{
    {"date", "2026-12-21"}, {"start_game_time", "Pon 07:00"}, {"start_odometer", 1234.4}, {"end_odometer", 1500},
    {"total_drive_sec", 3725}, {"total_break_sec", 2700},
    {"events", QVariantList{QVariantMap{{"time", "Pon 07:05"}, {"description", "Rozpoczęto zlecenie"}}, QVariantMap{}}},
    {"violations", QVariantList{QVariantMap{{"description", "Przekroczony czas jazdy"}}, QVariantMap{}}}};

}  // namespace

TEST(ReportExport, FilesMatchTheGoldenFiles) {
  struct Case {
    const char* golden;
    bool job;
    QVariantMap record;
  };
  // `job` picks the exporter for the record. The last case passes an empty map, so a day with no
  // data must still export successfully.
  const Case cases[] = {{"job_report_completed.txt", true, kCompletedJob},
                        {"job_report_cancelled.txt", true, kCancelledJob},
                        {"daily_report.txt", false, kDay},
                        {"daily_report_empty.txt", false, {}}};
  QTemporaryDir dir;
  ReportExporter exporter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const QString out = dir.filePath(c.golden);
    // Stops the test on failure, as there would be no file worth comparing.
    ASSERT_TRUE(c.job ? exporter.export_job_report_txt(c.record, out) : exporter.export_daily_report_txt(c.record, out));
    EXPECT_EQ(read(out).toStdString(), read(golden(c.golden)).toStdString());
  }
}

// The file is written in Polish: the records' reason word of the game's cancellation reads in
// Polish whichever language the program shows; a reason the program did not write, as it is.
TEST(ReportExport, TheCancellationReasonInTheFilesLanguage) {
  app_testing::ensure_app();
  // The language is shared by the whole process, so it is put back at the end. The checks between
  // are EXPECTs, which don't return early and so can't skip that.
  const QString chosen = halv::get_language_manager().get_language();
  const struct {
    const char* details;
    const char* line;
  } cases[] = {{"User cancelled in game", "Szczegóły: anulowane przez użytkownika"},
               {"Anulowano", "Szczegóły: anulowane przez użytkownika"},
               {"Anulowane przez gracza", "Szczegóły: Anulowane przez gracza"}};
  for (const char* language : {"en", "pl"}) {
    halv::set_language(language);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(language) + " " + c.details);
      QVariantMap job = kCancelledJob;
      job["cancel_details"] = QString::fromUtf8(c.details);
      QString error;
      // Splitting first means the whole line must match, not just a part of it.
      EXPECT_TRUE(ReportExporter::job_report_text(job, &error).split('\n').contains(QString::fromUtf8(c.line))) << error.toStdString();
    }
  }
  halv::set_language(chosen);
}

// Leftover seconds are dropped, not rounded: 3725 is 1 h, 2 min and 5 s, and 59 s gives no minute.
// Hours are not padded.
TEST(ReportExport, FormatSec) {
  EXPECT_EQ(ReportExporter::_format_sec(3725), "1h 2min");
  EXPECT_EQ(ReportExporter::_format_sec(59), "0h 0min");
  EXPECT_EQ(ReportExporter::_format_sec(36000), "10h 0min");
}

TEST(ReportExport, BadRecordOrPathIsRefusedAndLeavesNothing) {
  QTemporaryDir dir;
  ReportExporter exporter;
  app_testing::LogCapture log;
  const QString out = dir.filePath("bad.txt");
  QVariantMap bad = kCompletedJob;
  // Replaces the valid number with text, leaving this the only bad field.
  bad.insert("profit", "lots");
  EXPECT_FALSE(exporter.export_job_report_txt(bad, out));
  EXPECT_TRUE(log.contains("[EXPORT] Failed to export job report TXT:")) << log.dump();
  EXPECT_FALSE(QFile::exists(out));

  // Here the record is good and only the folder is missing. The log still holds the first failure,
  // but its wording differs, so it can't satisfy the next check.
  EXPECT_FALSE(exporter.export_daily_report_txt(kDay, dir.filePath("no/such/folder/day.txt")));
  EXPECT_TRUE(log.contains("[EXPORT] Failed to export daily report TXT:")) << log.dump();
}

// The day's distance and violations as the daily report's text shows them, whatever the row
// still lacks: a day not yet ended takes its last odometer from its events, and a distance
// is never negative; violations recorded only as events are listed.
TEST(ReportExport, TheDaysDistanceAndViolations) {
  // Lies between the other two events, so taking its 1040 km as the day's end would give 40 km
  // instead of 1083 - 1000 = 83.
  const QVariantMap violation{{"type", "violation"}, {"time", "Mon 12:31"}, {"odometer", 1040.0},
                              {"description", "Naruszenie: drive_time_continuous"}};
  struct Case {
    const char* name;
    QVariantMap record;
    QStringList lines;  // each in the text
  } cases[] = {
      {"a day still running",
       {{"start_odometer", 1000.0},
        {"events", QVariantList{QVariantMap{{"time", "Mon 08:00"}, {"odometer", 1000.0}}, violation,
                                QVariantMap{{"time", "Mon 13:30"}, {"odometer", 1083.0}}}}},
       {"Koniec: Mon 13:30 | Odometr: 1,083 km", "Przejechano: 83.0 km", "❌ Naruszenie: drive_time_continuous"}},
      {"an odometer that went back",
       {{"start_odometer", 1500.0}, {"end_odometer", 500.0}},
       {"Przejechano: 0.0 km"}},
      {"no start odometer of its own",
       {{"events", QVariantList{QVariantMap{{"odometer", 2000.0}}, QVariantMap{{"odometer", 2010.5}}}}},
       {"Start: --:-- | Odometr: 2,000 km", "Przejechano: 10.5 km", "✅ Brak naruszeń"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString error;
    const QString text = ReportExporter::daily_report_text(c.record, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    // Prints the full report next to the missing line, since a wrong number or space is otherwise
    // hard to spot.
    for (const QString& line : c.lines) EXPECT_TRUE(text.split('\n').contains(line)) << line.toStdString() << "\n" << text.toStdString();
  }
}
