/*
 * Turns the event journal of a finished job into a JSON report file. parse_journal reads the text
 * into a map, and generate_from_event_log walks its events for fines, cargo mass and fuel, takes
 * the remaining figures from the journal's summary and adds the scores of JobAIAnalyzer. The small
 * helpers at the top absorb missing or wrongly typed fields, so a gap in the journal becomes 0, an
 * empty list or a fallback text and does not stop the report. The result is the path of the
 * written file, or an empty string when nothing could be saved.
 */
#include "app/reports/post_job_report.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "app/file_writer.h"

#include "storage/jobs_storage.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_post_job_report, "reports.post_job_report")

namespace {

using ojson = nlohmann::ordered_json;

// An entry that is not a map yields an empty type, which matches none of the types looked for, so
// it is passed over.
QString event_type(const QVariant& entry) { return entry.toMap().value(QStringLiteral("event_type")).toString(); }

// A value that is missing or no list is treated as a journal without events.
QVariantList events_of(const QVariantMap& journal) {
  const QVariant v = journal.value(QStringLiteral("events"));
  return v.typeId() == QMetaType::QVariantList ? v.toList() : QVariantList{};
}

QVariantMap map_of(const QVariantMap& m, const char* key) {
  const QVariant v = m.value(QLatin1String(key));
  return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap{};
}

// Decides whether a value is written to the JSON without a decimal point. A bool counts as whole,
// 1 or 0.
bool is_integral(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Bool: return true;
    default: return false;
  }
}

// A number of the journal, kept whole when it was whole; a missing or non-number value is 0.
ojson number(const QVariant& v) {
  if (is_integral(v)) return v.toLongLong();
  bool ok = false;
  const double d = v.toDouble(&ok);
  // Text is refused even if it reads as a number, so "150" gives 0. NaN and infinity have no form
  // in JSON and become 0 as well.
  if (!ok || !std::isfinite(d) || v.typeId() == QMetaType::QString) return 0;
  return d;
}

double as_double(const ojson& j) { return j.is_number() ? j.get<double>() : 0.0; }

// Adds up in whole numbers and in doubles side by side and picks at the end: 100 and 50 give 150,
// while 100 and 12.5 give 112.5. A single part that is not whole makes the result a double.
ojson sum(std::initializer_list<ojson> parts) {
  bool all_whole = true;
  long long whole = 0;
  double real = 0;
  for (const ojson& p : parts) {
    if (p.is_number_integer()) whole += p.get<long long>();
    else all_whole = false;
    real += as_double(p);
  }
  return all_whole ? ojson(whole) : ojson(real);
}

ojson text_or(const QVariantMap& m, const char* key, const char* fallback) {
  const QVariant v = m.value(QLatin1String(key));
  if (!v.isValid() || v.isNull()) return fallback;
  return v.toString().toStdString();
}

// Text and bool are handled before number(), which would turn the one into 0 and the other into 1
// or 0. A null stays null.
ojson to_json(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return nullptr;
  if (v.typeId() == QMetaType::QString) return v.toString().toStdString();
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  return number(v);
}

// "2026-12-22T00:05:03.123456Z"; the fraction only when it is not zero.
QString iso_utc_z(std::chrono::system_clock::time_point t) { return iso_utc(t) + QLatin1Char('Z'); }

}  // namespace

QVariantMap JobAIAnalyzer::analyze_job(const QVariantMap& journal) const {
  int accidents = 0, fines = 0, violations = 0;
  for (const QVariant& e : events_of(journal)) {
    const QString type = event_type(e);
    if (type == QLatin1String("accident")) ++accidents;
    else if (type == QLatin1String("fine")) ++fines;
    else if (type == QLatin1String("violation")) ++violations;
  }
  // Each accident costs 20 points, and the clamp keeps the score from going negative: six
  // accidents would give -20 and are scored 0.
  const int eco = std::clamp(100 - 20 * accidents, 0, 100);
  // Two fines and one violation give 100 - 20 - 15 = 65, which is below 70 and brings the first
  // comment.
  const int safety = std::clamp(100 - 10 * fines - 15 * violations, 0, 100);
  QStringList comments;
  if (safety < 70) comments << QStringLiteral("Wykryto liczne naruszenia przepisów. Jedź ostrożniej.");
  // One accident leaves exactly 80 and does not bring this comment; the second one, at 60, does.
  if (eco < 80) comments << QStringLiteral("Wysokie zużycie paliwa lub uszkodzenia ładunku obniżają Twój Eco Score.");
  if (comments.isEmpty()) comments << QStringLiteral("Doskonała jazda! Zachowaj ten styl.");
  return {{"eco_score", eco}, {"safety_score", safety}, {"ai_comment", comments.join(QStringLiteral(" | "))}};
}

JobAIAnalyzer& get_job_ai_analyzer() {
  // Created at the first call and shared from then on; C++ makes this initialisation thread-safe.
  static JobAIAnalyzer analyzer;
  return analyzer;
}

// Valid JSON is not enough: the top level has to be an object, so a text such as "[]" also gives
// nullopt.
std::optional<QVariantMap> parse_journal(const QByteArray& text) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) {
    qCWarning(lc_post_job_report).noquote()
        << QStringLiteral("[JOB_REPORT] Journal is not a JSON object: %1")
               .arg(err.error != QJsonParseError::NoError ? err.errorString() : QStringLiteral("not an object"));
    return std::nullopt;
  }
  return doc.object().toVariantMap();
}

namespace post_job {

// An empty folder selects the default storage place and an empty clock the system clock. The
// namespace keeps this class apart from halv::JobReportManager, which writes to the database.
JobReportManager::JobReportManager(const QString& folder, StorageClock clock)
    : folder_(folder.isEmpty() ? QDir(default_storage_dir()).filePath(QStringLiteral("storage/job_reports")) : folder),
      clock_(clock ? std::move(clock) : StorageClock([] { return std::chrono::system_clock::now(); })) {
  // Creates missing parent folders too and accepts a folder that already exists; the reports are
  // written straight into it.
  QDir().mkpath(folder_);
  qCInfo(lc_post_job_report).noquote() << QStringLiteral("[JOB_REPORT] Storage initialized at: %1").arg(folder_);
}

std::optional<QString> JobReportManager::file_uuid(const QString& job_uuid) {
  QString cleaned = job_uuid;
  // Path separators and characters that Windows forbids in names become dashes, so the uuid stays
  // a single file name inside the folder: "a/b:c" turns into "a-b-c".
  for (const QChar c : {u'/', u'\\', u'|', u':', u'<', u'>', u'"', u'?', u'*'}) cleaned.replace(c, QLatin1Char('-'));
  // A control character (NUL above all) would cut or garble the name the file system sees.
  for (const QChar c : cleaned)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return std::nullopt;
  return cleaned;
}

QString JobReportManager::generate_from_event_log(const QVariantMap& journal) {
  const QVariantList events = events_of(journal);
  const QVariantMap summary = map_of(journal, "summary");

  // Made an array explicitly, so that a job without fines is written as [] and not as null.
  ojson fine_details = ojson::array();
  for (const QVariant& e : events) {
    if (event_type(e) != QLatin1String("fine")) continue;
    const QVariantMap entry = e.toMap();
    const QVariantMap fine = map_of(entry, "fine_data");
    // An ordered_json keeps its keys in the order of assignment, so the order of these lines is
    // the order in the file.
    ojson d;
    d["offence"] = text_or(fine, "offence_name", "Traffic fine");
    d["amount"] = fine.contains("amount") ? number(fine.value("amount")) : ojson(0);
    d["location"] = text_or(fine, "location", "Unknown");
    d["game_time"] = entry.contains("game_time") ? to_json(entry.value("game_time")) : ojson("--:--");
    fine_details.push_back(std::move(d));
  }

  const QVariantMap analysis = get_job_ai_analyzer().analyze_job(journal);

  ojson mass = 0;
  // The first job_initialized event decides: the loop ends after it even if it names no mass,
  // which then stays 0.
  for (const QVariant& e : events) {
    if (event_type(e) != QLatin1String("job_initialized")) continue;
    const QVariantMap job = map_of(e.toMap(), "job_data");
    // The journal's declared field is "cargo_mass_kg"; the older names come first.
    for (const char* key : {"mass", "cargo_mass", "cargo_mass_kg"}) {
      // The first key present wins whatever it holds; if its value is no number, the mass is 0 and
      // the later names are not tried.
      if (job.contains(QLatin1String(key))) {
        mass = number(job.value(QLatin1String(key)));
        break;
      }
    }
    break;
  }

  // The fuel the job paid for: the sum of the journal's refuel costs (whole when each is).
  ojson fuel = 0;
  for (const QVariant& e : events)
    if (event_type(e) == QLatin1String("refuel"))
      fuel = sum({fuel, number(map_of(e.toMap(), "refuel_data").value(QStringLiteral("fuel_cost")))});

  const auto s = [&](const char* key) { return number(summary.value(QLatin1String(key))); };
  // A missing or null uuid becomes "unknown", which then also goes into the file name.
  const QString uuid = journal.value("job_uuid").isNull() || !journal.contains("job_uuid")
                           ? QStringLiteral("unknown")
                           : journal.value("job_uuid").toString();
  // Read once for both the timestamp and the file name. The first is in UTC and the second uses
  // the local date, so the two can show different days around midnight.
  const auto now = clock_();

  ojson report;
  report["job_uuid"] = uuid.toStdString();
  report["profile_name"] = text_or(journal, "profile_name", "Unknown");
  report["timestamp"] = iso_utc_z(now).toStdString();
  ojson basic;
  basic["status"] = text_or(summary, "status", "unknown");
  // Rounded to one decimal by way of tenths: 123.46 becomes 1234.6, then 1235, then 123.5.
  basic["distance_km"] = std::round(as_double(s("total_distance_km")) * 10.0) / 10.0;
  basic["mass"] = mass;
  basic["time_minutes"] = s("total_time_minutes");
  // Gross income as earned: the net income with every cost the journal took off it added back.
  basic["income_brutto"] = sum({s("net_income"), s("total_fines"), s("total_tolls"), s("total_ferry_costs"), fuel});
  basic["net_profit"] = s("net_income");
  report["basic"] = basic;
  ojson premium;
  premium["fines"] = s("total_fines");
  premium["fine_details"] = fine_details;
  premium["tolls"] = s("total_tolls");
  premium["ferry_costs"] = s("total_ferry_costs");
  premium["fuel_cost"] = fuel;
  premium["events_count"] = s("total_events");
  report["premium_data"] = premium;
  ojson pro;
  pro["eco_score"] = analysis.value("eco_score", 0).toInt();
  pro["safety_score"] = analysis.value("safety_score", 0).toInt();
  pro["ai_comment"] = analysis.value("ai_comment").toString().toStdString();
  report["pro_data"] = pro;

  // Cleaned for the file name alone; the report itself keeps the uuid as the journal has it.
  const auto name_uuid = file_uuid(uuid);
  if (!name_uuid) {
    qCCritical(lc_post_job_report).noquote()
        << QStringLiteral("[JOB_REPORT] Failed to save report: the job uuid cannot name a file");
    return {};
  }
  const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const QString date = QDateTime::fromMSecsSinceEpoch(ms).date().toString(QStringLiteral("yyyy-MM-dd"));
  // The name is built from the day and the uuid, as in "2026-12-22_abc_report.json", so a second
  // report for the same job on the same day gets the same path.
  const QString path = QDir(folder_).filePath(QStringLiteral("%1_%2_report.json").arg(date, *name_uuid));

  // By default, dump throws on text that is not valid UTF-8; with `replace` the bad bytes become
  // replacement characters and the report is still written. Letters outside ASCII are kept as they
  // are.
  const std::string text = report.dump(2, ' ', false, ojson::error_handler_t::replace);
  QString error;
  // A failed write is logged and answered with an empty path, so the caller has to check for that
  // before using the result.
  if (!write_file_whole(path, QByteArray::fromStdString(text), FileDurability::synced, &error)) {
    qCCritical(lc_post_job_report).noquote() << QStringLiteral("[JOB_REPORT] Failed to save report: %1").arg(error);
    return {};
  }
  qCInfo(lc_post_job_report).noquote() << QStringLiteral("[JOB_REPORT] Generated report for %1 at %2").arg(uuid, path);
  return path;
}

JobReportManager& get_job_report_manager() {
  // Built at the first call with the constructor's defaults, so the default folder is created then
  // and not at program start.
  static JobReportManager manager;
  return manager;
}

}  // namespace post_job
}  // namespace halv
