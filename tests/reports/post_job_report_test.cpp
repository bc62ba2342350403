// The post-job report file made from a journal fixture, the analyser's scores, and the uuid
// that names the file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/reports/post_job_report.h"
#include "app_test_support.h"

using namespace halv;

namespace {

// Checks the post-job report by running journals through JobReportManager and reading the written
// JSON back from a temporary folder. The manager gets its clock as a function, so a fixed moment
// makes file names and timestamps predictable. The analyser is also tested directly, with journals
// that hold nothing but event types. The later tests cover misshapen journals, hostile uuids, an
// unusable folder and a full disk, where both the returned path and the captured log must tell of
// the failure.
QVariantMap fixture_journal() {
  QFile f(QStringLiteral(NIMBREL_SOURCE_DIR "/tests/reports/fixtures/journal_delivered.json"));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  auto journal = parse_journal(f.readAll());
  EXPECT_TRUE(journal);
  return journal.value_or(QVariantMap{});
}

// The events carry a type and nothing else, so a score computed from this journal can depend only
// on how often each type occurs.
QVariantMap journal_of(const QStringList& types) {
  QVariantList events;
  for (const QString& t : types) events << QVariantMap{{"event_type", t}};
  return {{"events", events}};
}

// 2026-12-21 12:00:00.25 UTC.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797854400250));

// A missing or unparsable file gives an empty object, so the caller's comparisons fail one by one
// instead of crashing. EXPECT is used because ASSERT cannot return from a function that has a
// result.
QJsonObject read_report(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return QJsonDocument::fromJson(f.readAll()).object();
}

}  // namespace

TEST(JobAnalyzer, ScoresAndComments) {
  const QString clean = "Doskonała jazda! Zachowaj ten styl.";
  const QString unsafe = "Wykryto liczne naruszenia przepisów. Jedź ostrożniej.";
  const QString eco = "Wysokie zużycie paliwa lub uszkodzenia ładunku obniżają Twój Eco Score.";
  struct Case {
    int fines, accidents, violations, eco, safety;
    QString comment;
  };
  // The rows fix the weights: a fine takes 10 off safety, a violation 15, an accident 20 off eco.
  // Eleven fines would give -10 and six accidents -20, so both scores stop at 0. The remarks start
  // between 70 and 60 for safety and between 80 and 60 for eco; when both apply, safety comes
  // first.
  const Case cases[] = {
      {0, 0, 0, 100, 100, clean},          {3, 0, 0, 100, 70, clean},
      {4, 0, 0, 100, 60, unsafe},          {0, 1, 0, 80, 100, clean},
      {4, 2, 0, 60, 60, unsafe + " | " + eco}, {11, 0, 0, 100, 0, unsafe},
      {0, 6, 0, 0, 100, eco},              {0, 0, 2, 100, 70, clean},
  };
  for (const Case& c : cases) {
    QStringList types;
    for (int i = 0; i < c.fines; ++i) types << "fine";
    for (int i = 0; i < c.accidents; ++i) types << "accident";
    for (int i = 0; i < c.violations; ++i) types << "violation";
    // These two types are in every case and must cost nothing, as the first row shows with 100 and
    // 100.
    types << "toll" << "telemetry_snapshot";
    const QVariantMap r = get_job_ai_analyzer().analyze_job(journal_of(types));
    SCOPED_TRACE(types.join(',').toStdString());
    EXPECT_EQ(r.value("eco_score").toInt(), c.eco);
    EXPECT_EQ(r.value("safety_score").toInt(), c.safety);
    EXPECT_EQ(r.value("ai_comment").toString(), c.comment);
  }
}

TEST(PostJobReport, FromTheJournalFixture) {
  QTemporaryDir dir;
  post_job::JobReportManager reports(dir.filePath("job_reports"), [] { return kNow; });
  app_testing::LogCapture log;
  const QString path = reports.generate_from_event_log(fixture_journal());
  ASSERT_FALSE(path.isEmpty()) << log.dump();
  // The uuid's separators become hyphens, so the file stays in the folder.
  const QString date = QDateTime::fromMSecsSinceEpoch(1797854400250).date().toString("yyyy-MM-dd");
  // The date in the name is the local one, while the timestamp inside the report is UTC. At UTC+12
  // this moment is already 22 December.
  EXPECT_EQ(path, QDir(dir.filePath("job_reports")).filePath(date + "_a-b-c_report.json"));
  EXPECT_TRUE(log.contains("[JOB_REPORT] Generated report for a/b:c at " + path));

  const QJsonObject r = read_report(path);
  // QJsonObject sorts its keys, so this proves which keys exist but not their order in the file.
  // The order is checked on the raw text below.
  EXPECT_EQ(r.keys(), (QStringList{"basic", "job_uuid", "premium_data", "pro_data", "profile_name", "timestamp"}));
  EXPECT_EQ(r["job_uuid"].toString(), "a/b:c");
  EXPECT_EQ(r["profile_name"].toString(), "Kierowca");
  EXPECT_EQ(r["timestamp"].toString(), "2026-12-21T12:00:00.250000Z");
  const QJsonObject basic = r["basic"].toObject();
  EXPECT_EQ(basic["status"].toString(), "delivered");
  EXPECT_DOUBLE_EQ(basic["distance_km"].toDouble(), 123.5);
  EXPECT_DOUBLE_EQ(basic["mass"].toDouble(), 18000.0);
  EXPECT_EQ(basic["time_minutes"].toInt(), 184);
  // The income as earned: the fixture's 300 € of fuel were taken off the net income too.
  EXPECT_EQ(basic["income_brutto"].toInt(), 5000);
  // 5000 less 150 in fines, 20 in tolls and 300 for fuel leaves 4530.
  EXPECT_EQ(basic["net_profit"].toInt(), 4530);
  const QJsonObject premium = r["premium_data"].toObject();
  EXPECT_EQ(premium["fines"].toInt(), 150);
  EXPECT_EQ(premium["tolls"].toInt(), 20);
  EXPECT_EQ(premium["fuel_cost"].toInt(), 300);
  EXPECT_EQ(premium["events_count"].toInt(), 5);
  const QJsonArray fines = premium["fine_details"].toArray();
  ASSERT_EQ(fines.size(), 2);
  EXPECT_EQ(fines[0].toObject()["offence"].toString(), "Przekroczenie prędkości");
  EXPECT_TRUE(fines[0].toObject()["game_time"].isNull());
  EXPECT_EQ(fines[1].toObject()["offence"].toString(), "Traffic fine");
  EXPECT_EQ(fines[1].toObject()["location"].toString(), "Unknown");
  EXPECT_EQ(fines[1].toObject()["game_time"].toString(), "--:--");
  const QJsonObject pro = r["pro_data"].toObject();
  EXPECT_EQ(pro["eco_score"].toInt(), 100);
  // Two fines at 10 points each leave 80, which is still high enough for the praising comment.
  EXPECT_EQ(pro["safety_score"].toInt(), 80);
  EXPECT_EQ(pro["ai_comment"].toString(), "Doskonała jazda! Zachowaj ten styl.");

  // Keys in the report's own order, non-ASCII as it is.
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  // indexOf gives -1 for an absent key, which would pass here too; the key list checked above
  // rules that out.
  EXPECT_LT(text.indexOf("\"job_uuid\""), text.indexOf("\"profile_name\""));
  EXPECT_LT(text.indexOf("\"basic\""), text.indexOf("\"premium_data\""));
  EXPECT_TRUE(text.contains("Przekroczenie prędkości"));
}

TEST(PostJobReport, EmptyOrMisshapenJournalGivesZeros) {
  QTemporaryDir dir;
  post_job::JobReportManager reports(dir.path(), [] { return kNow; });
  const QVariantMap odd{{"events", "not a list"}, {"summary", 7}};
  for (const QVariantMap& journal : {QVariantMap{}, odd}) {
    // Both journals lead to the same date and uuid, so the second report takes the name of the
    // first and must still be saved.
    const QString path = reports.generate_from_event_log(journal);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.endsWith("_unknown_report.json"));
    const QJsonObject r = read_report(path);
    EXPECT_EQ(r["profile_name"].toString(), "Unknown");
    EXPECT_EQ(r["basic"].toObject()["status"].toString(), "unknown");
    // The default of -1 tells a written 0 from a missing or non-numeric field.
    EXPECT_EQ(r["basic"].toObject()["income_brutto"].toInt(-1), 0);
    EXPECT_EQ(r["pro_data"].toObject()["ai_comment"].toString(), "Doskonała jazda! Zachowaj ten styl.");
  }
}

TEST(PostJobReport, BadInputWritesNothing) {
  QTemporaryDir dir;
  post_job::JobReportManager reports(dir.filePath("r"), [] { return kNow; });
  app_testing::LogCapture log;
  EXPECT_FALSE(parse_journal("{\"job_uuid\": \"x\", "));
  // This is valid JSON, but a journal has to be an object at the top level.
  EXPECT_FALSE(parse_journal("[1, 2]"));
  EXPECT_TRUE(log.contains("[JOB_REPORT] Journal is not a JSON object:")) << log.dump();

  // A uuid that climbs out of the folder is kept inside it; one with a NUL is refused.
  EXPECT_EQ(post_job::JobReportManager::file_uuid("../../etc/x"), QString("..-..-etc-x"));
  const QString path = reports.generate_from_event_log({{"job_uuid", "../../outside"}});
  EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(dir.filePath("r")).absolutePath());
  EXPECT_TRUE(reports.generate_from_event_log({{"job_uuid", QString("a") + QChar(0) + "b"}}).isEmpty());
  EXPECT_TRUE(log.contains("[JOB_REPORT] Failed to save report:")) << log.dump();
  // The one file is the report for "../../outside"; the uuid with the NUL left none.
  EXPECT_EQ(QDir(dir.filePath("r")).entryList(QDir::Files).size(), 1);

  // A folder that cannot be written: the failure is reported and nothing is left behind.
  QFile blocker(dir.filePath("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // A plain file stands where the folder should be, so the folder cannot be made whatever rights
  // the user has.
  post_job::JobReportManager blocked(dir.filePath("blocker"), [] { return kNow; });
  EXPECT_TRUE(blocked.generate_from_event_log({{"job_uuid", "x"}}).isEmpty());
}

TEST(PostJobReport, AFullDiskKeepsTheEarlierReportAndLogsNoSuccess) {
  app_testing::SmallDisk disk(64);
  if (!disk.mounted()) GTEST_SKIP() << disk.why().toStdString();
  post_job::JobReportManager reports(disk.path(), [] { return kNow; });
  const QString path = reports.generate_from_event_log(fixture_journal());
  ASSERT_FALSE(path.isEmpty());
  // The lambda closes the file before the disk is filled, and keeps its bytes for the comparison
  // at the end.
  const QByteArray first = [&] {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  disk.fill();
  // Capturing starts after the first report, so its success line cannot be mistaken for one from
  // the failed save.
  app_testing::LogCapture log;
  // The same journal and clock give the same file name, so this save aims at the existing report.
  EXPECT_TRUE(reports.generate_from_event_log(fixture_journal()).isEmpty());
  EXPECT_TRUE(log.contains("[JOB_REPORT] Failed to save report: No space left on device")) << log.dump();
  EXPECT_FALSE(log.contains("[JOB_REPORT] Generated report")) << log.dump();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Byte for byte the old report: a save may not truncate the target before the new content is
  // completely written.
  EXPECT_EQ(f.readAll(), first);
}
