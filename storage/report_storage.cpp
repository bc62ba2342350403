/*
 * Saves and reads report rows in two SQLite tables and turns failures into a log line and a
 * failure value. The public calls are thin fronts for five private routines that serve both
 * tables; each takes a Lease for its connection and runs its statement inside a try block. On the
 * way in, keys are checked against the table's real columns and lists or maps become JSON text; on
 * the way out, decoded() turns that text back. On the worker thread the Lease borrows kept_db_ and
 * drops it on an exception before the catch block counts the error.
 */
#include "storage/report_storage.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <exception>
#include <memory>

#include <QDir>
#include <QJsonDocument>
#include <QJsonParseError>

#include "storage/db_connection.h"
#include "storage/job_db_worker.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_report_storage, "storage.report_storage")

namespace {

// Run at each start; IF NOT EXISTS leaves a table from an earlier run as it is, so a column added
// here does not appear in an existing file. status has no default and may not be NULL:
// create_job_report() without a status fails and gives -1.
const char* const kCreateJobReports =
    "CREATE TABLE IF NOT EXISTS job_reports ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, status TEXT NOT NULL, source_city TEXT, destination_city TEXT, "
    "cargo TEXT, distance_planned_km REAL, distance_driven_km REAL, start_datetime TEXT, end_datetime TEXT, "
    "start_game_time TEXT, end_game_time TEXT, duration_minutes INTEGER, revenue_base REAL DEFAULT 0, "
    "revenue_cargo_bonus REAL DEFAULT 0, revenue_adr_bonus REAL DEFAULT 0, revenue_distance_bonus REAL DEFAULT 0, "
    "revenue_time_bonus REAL DEFAULT 0, revenue_total REAL DEFAULT 0, cost_fuel REAL DEFAULT 0, "
    "cost_toll REAL DEFAULT 0, cost_ferry REAL DEFAULT 0, cost_fines REAL DEFAULT 0, cost_damage REAL DEFAULT 0, "
    "cost_total REAL DEFAULT 0, profit REAL DEFAULT 0, cargo_mass REAL, revenue_planned REAL, cancel_reason TEXT, "
    "cancel_details TEXT, cost_events TEXT, created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
    "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)";

const char* const kCreateDailyReports =
    "CREATE TABLE IF NOT EXISTS daily_reports ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT NOT NULL, start_datetime TEXT, start_game_time TEXT, "
    "start_odometer REAL, end_datetime TEXT, end_game_time TEXT, end_odometer REAL, total_drive_sec INTEGER DEFAULT 0, "
    "total_work_sec INTEGER DEFAULT 0, total_break_sec INTEGER DEFAULT 0, events TEXT, violations TEXT, "
    "violations_count INTEGER DEFAULT 0, jobs_completed TEXT, status TEXT DEFAULT 'ACTIVE', "
    "created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP)";

// A busy or locked file, a full disk, an I/O error: counted, so that the worker tries the step
// again.
void count_failure(const std::exception& e) {
  // A DbError brings the SQLite result code along, and that code is passed on. For another
  // exception type the cast gives null, so it is logged by the caller but not counted.
  if (const auto* db = dynamic_cast<const DbError*>(&e)) JobsStorage::note_transient_failure(db->code());
}

sqlite3* open_db(const QString& path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it must be closed. The
    // message belongs to that handle, so it is copied into a QString first; without a handle the
    // text for the code has to do.
    const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    if (db) sqlite3_close_v2(db);
    throw DbError(rc, msg);
  }
  // Writers on other threads hold the file for a moment; wait for them rather than fail.
  sqlite3_busy_timeout(db, 5000);
  return db;
}

const char* table_name(bool job) { return job ? "job_reports" : "daily_reports"; }

void append_json_string(QString& out, const QString& s) {
  out += QLatin1Char('"');
  for (const QChar ch : s) {
    switch (ch.unicode()) {
      case '"': out += QLatin1String("\\\""); break;
      case '\\': out += QLatin1String("\\\\"); break;
      case '\n': out += QLatin1String("\\n"); break;
      case '\r': out += QLatin1String("\\r"); break;
      case '\t': out += QLatin1String("\\t"); break;
      case '\b': out += QLatin1String("\\b"); break;
      case '\f': out += QLatin1String("\\f"); break;
      default:
        if (ch.unicode() < 0x20)
          out += QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
        else
          out += ch;
    }
  }
  out += QLatin1Char('"');
}

// Appends one value to the text and calls itself for the items of lists and maps. A map with b = 1
// and a = [true, 2.0] gives {"a": [true, 2.0], "b": 1}, since QVariantMap keeps its keys sorted.
void append_json(QString& out, const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr: out += QLatin1String("null"); return;
    case QMetaType::Bool: out += v.toBool() ? QLatin1String("true") : QLatin1String("false"); return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong: out += QString::number(v.toLongLong()); return;
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = v.toDouble();
      if (!std::isfinite(d)) {  // JSON has no such number
        out += QLatin1String("null");
        return;
      }
      // to_chars writes the shortest text that reads back as the same double, whatever the locale.
      // That is at most 24 characters, so the buffer cannot run short and ec needs no check.
      char buf[64];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
      std::string text(buf, end);
      // A real stays a real when read back ("50.0", not "50").
      if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
      out += QString::fromStdString(text);
      return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      const QVariantList list = v.toList();
      out += QLatin1Char('[');
      for (qsizetype i = 0; i < list.size(); ++i) {
        if (i) out += QLatin1String(", ");
        append_json(out, list[i]);
      }
      out += QLatin1Char(']');
      return;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
      const QVariantMap map = v.toMap();
      out += QLatin1Char('{');
      bool first = true;
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!first) out += QLatin1String(", ");
        first = false;
        append_json_string(out, it.key());
        out += QLatin1String(": ");
        append_json(out, it.value());
      }
      out += QLatin1Char('}');
      return;
    }
    // Ordinary strings come here, as do types without a case of their own. A null QString is
    // written as "", not as null.
    default: append_json_string(out, v.toString());
  }
}

bool is_container(const QVariant& v) {
  const int t = v.typeId();
  return t == QMetaType::QVariantList || t == QMetaType::QStringList || t == QMetaType::QVariantMap ||
         t == QMetaType::QVariantHash;
}

QString quoted(const QString& column) { return QLatin1Char('"') + column + QLatin1Char('"'); }

// Keeps the keys that are columns of the table (as the file has them); the others are logged.
QVariantMap known_columns(sqlite3* db, const char* table, const QVariantMap& values) {
  // Read from the file and not from the lists below, because an existing table may differ from
  // them. The comparison is case-sensitive: "Status" is dropped although the column is status.
  const QStringList columns = sql::column_names(db, table);
  QVariantMap kept;
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    if (columns.contains(it.key()))
      kept.insert(it.key(), it.value());
    else
      qCWarning(lc_report_storage).noquote()
          << QStringLiteral("[REPORT_STORAGE] Ignoring unknown column %1 for %2").arg(it.key(), QLatin1String(table));
  }
  return kept;
}

// A string given for a JSON field is stored as it is, so it must be JSON already or decoded() will
// refuse the row later.
QVariant stored_value(const QVariant& v) { return is_container(v) ? QVariant(report_json_text(v)) : v; }

// Decodes the JSON fields of a row; a field that holds text that is not JSON fails the read.
QVariantMap decoded(QVariantMap row, bool job) {
  static const QStringList job_fields{QStringLiteral("cost_events")};
  static const QStringList daily_fields{QStringLiteral("events"), QStringLiteral("violations"),
                                        QStringLiteral("jobs_completed")};
  for (const QString& field : job ? job_fields : daily_fields) {
    const QVariant v = row.value(field);
    if (v.typeId() != QMetaType::QString) continue;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8(), &err);
    // The code chosen is not a busy, locked, full-disk or I/O code: reading the same text again
    // would fail the same way.
    if (err.error != QJsonParseError::NoError)
      throw DbError(SQLITE_MISMATCH, QStringLiteral("%1 is not JSON: %2").arg(field, err.errorString()));
    row.insert(field, doc.toVariant());
  }
  return row;
}

}  // namespace

// The connection of one operation: the worker's kept one on the worker, else one of its own,
// closed when the operation ends. An operation that fails (throws) drops the kept one, so a
// step tried again after a disk or lock failure starts from a fresh connection.
class ReportStorage::Lease {
 public:
  // If opening throws here, the destructor does not run; open_db() has closed its handle and
  // kept_db_ is still null, so the next Lease tries again.
  explicit Lease(ReportStorage& s) : s_(s) {
    if (s_.worker_on_this_thread()) {
      if (!s_.kept_db_) {
        s_.kept_db_ = open_db(s_.db_path_);
        sql::keep_statements(s_.kept_db_);
      }
      db = s_.kept_db_;
      kept_ = true;
    } else {
      db = open_db(s_.db_path_);
    }
  }
  ~Lease() {
    if (!kept_) {
      sqlite3_close_v2(db);
    } else if (std::uncaught_exceptions() > exceptions_) {
      // Runs while the exception unwinds, before the operation's catch block. Null makes the next
      // Lease on the worker open a new connection.
      sql::close(s_.kept_db_);
      s_.kept_db_ = nullptr;
    }
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  sqlite3* db = nullptr;

 private:
  ReportStorage& s_;
  bool kept_ = false;
  // Count of exceptions in flight when the Lease was made. A higher count in the destructor means
  // this operation threw; comparing with zero would misread a Lease made during some other
  // unwinding.
  int exceptions_ = std::uncaught_exceptions();
};

QString report_json_text(const QVariant& value) {
  QString out;
  append_json(out, value);
  return out;
}

QString default_reports_db_path(const QString& app_name) {
  const QString dir = QDir::home().filePath(QLatin1Char('.') + app_name.toLower() + QStringLiteral("/history"));
  // mkpath() makes missing parents too and is content with a folder that exists. If it fails,
  // opening the file fails later and ok() stays false.
  QDir().mkpath(dir);
  return QDir(dir).filePath(QStringLiteral("reports_v2.db"));
}

// Repeats the columns of kCreateJobReports in the same order; change both together. The writes do
// not consult it, since they ask the file itself.
const QStringList& ReportStorage::job_report_columns() {
  static const QStringList c{
      "id", "status", "source_city", "destination_city", "cargo", "distance_planned_km", "distance_driven_km",
      "start_datetime", "end_datetime", "start_game_time", "end_game_time", "duration_minutes", "revenue_base",
      "revenue_cargo_bonus", "revenue_adr_bonus", "revenue_distance_bonus", "revenue_time_bonus", "revenue_total",
      "cost_fuel", "cost_toll", "cost_ferry", "cost_fines", "cost_damage", "cost_total", "profit", "cargo_mass",
      "revenue_planned", "cancel_reason", "cancel_details", "cost_events", "created_at", "updated_at"};
  return c;
}

const QStringList& ReportStorage::daily_report_columns() {
  static const QStringList c{"id", "date", "start_datetime", "start_game_time", "start_odometer", "end_datetime",
                             "end_game_time", "end_odometer", "total_drive_sec", "total_work_sec", "total_break_sec",
                             "events", "violations", "violations_count", "jobs_completed", "status", "created_at",
                             "updated_at"};
  return c;
}

ReportStorage::ReportStorage(const QString& db_path, StorageClock clock)
    : db_path_(db_path), clock_(clock ? std::move(clock) : StorageClock([] { return std::chrono::system_clock::now(); })) {
  try {
    Lease c(*this);
    // Declared after the Lease and so destroyed before it, while the connection is still open.
    // Both tables are committed together, and ok_ is set after that.
    sql::Transaction tx(c.db);
    sql::exec(c.db, kCreateJobReports);
    sql::exec(c.db, kCreateDailyReports);
    tx.commit();
    ok_ = true;
    qCInfo(lc_report_storage).noquote() << "[REPORT_STORAGE] Database initialized at" << db_path_;
  } catch (const std::exception& e) {
    count_failure(e);
    qCCritical(lc_report_storage).noquote()
        << QStringLiteral("[REPORT_STORAGE] Database initialization failed: %1").arg(QString::fromUtf8(e.what()));
  }
}

ReportStorage::~ReportStorage() {
  // Must come first: queued steps may still use this object and kept_db_.
  stop_worker();
  // The worker's thread has ended (or this runs on it): nothing else uses the connection.
  sql::close(kept_db_);
}

bool ReportStorage::worker_on_this_thread() {
  std::lock_guard lock(worker_mutex_);
  return worker_ && worker_->on_worker();
}

// Check and creation happen under one lock, so two threads posting first get the same worker. The
// reference stays good after unlocking because worker_ is not replaced while this object lives.
JobDbWorker& ReportStorage::worker() {
  std::lock_guard lock(worker_mutex_);
  if (!worker_) worker_ = std::make_unique<JobDbWorker>("reports-db");
  return *worker_;
}

void ReportStorage::post(std::function<void()> step) { worker().post_retrying(std::move(step), false); }

void ReportStorage::post_latest(const std::string& key, std::function<void()> step) {
  worker().post_latest(key, std::move(step));
}

void ReportStorage::wait_for_writes() {
  // The pointer is copied under the lock, but the waiting happens outside it: a running step takes
  // worker_mutex_ through Lease, and holding it here would leave both waiting for each other.
  JobDbWorker* w = nullptr;
  {
    std::lock_guard lock(worker_mutex_);
    w = worker_.get();
  }
  if (w) w->wait_idle();
}

void ReportStorage::stop_worker() {
  JobDbWorker* w = nullptr;
  {
    std::lock_guard lock(worker_mutex_);
    w = worker_.get();
  }
  if (w) w->stop();
}

qint64 ReportStorage::create_job_report(const QVariantMap& values) { return create(Table::job, values); }
qint64 ReportStorage::create_daily_report(const QVariantMap& values) { return create(Table::daily, values); }
bool ReportStorage::update_job_report(qint64 id, const QVariantMap& values, QString* error) {
  return update(Table::job, id, values, error);
}
bool ReportStorage::update_daily_report(qint64 id, const QVariantMap& values, QString* error) {
  return update(Table::daily, id, values, error);
}
std::optional<JobReportRecord> ReportStorage::get_job_report(qint64 id) { return get_one(Table::job, id); }
std::optional<DailyReportRecord> ReportStorage::get_daily_report(qint64 id) { return get_one(Table::daily, id); }
QList<JobReportRecord> ReportStorage::get_job_reports_history(int limit) { return history(Table::job, limit); }
QList<DailyReportRecord> ReportStorage::get_daily_reports_history(int limit) { return history(Table::daily, limit); }
std::optional<JobReportRecord> ReportStorage::get_active_job_report() { return active(Table::job); }
std::optional<DailyReportRecord> ReportStorage::get_active_daily_report() { return active(Table::daily); }

qint64 ReportStorage::create(Table table, const QVariantMap& values) {
  const bool job = table == Table::job;
  try {
    Lease c(*this);
    const QVariantMap kept = known_columns(c.db, table_name(job), values);
    // Names, marks and parameters grow in step, so the nth value belongs to the nth column. cargo
    // "Steel" and status "ACTIVE" give INSERT INTO job_reports ("cargo", "status") VALUES (?, ?).
    QStringList names, marks;
    QVariantList params;
    for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
      names << quoted(it.key());
      marks << QStringLiteral("?");
      params << stored_value(it.value());
    }
    // Column names come from the table itself (checked above), never from the caller's text.
    const QString text = names.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(QLatin1String(table_name(job)))
                                         : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                               .arg(QLatin1String(table_name(job)), names.join(QStringLiteral(", ")),
                                                    marks.join(QStringLiteral(", ")));
    // With no known key the text is DEFAULT VALUES, since SQLite takes no empty column list; as
    // created above, both tables have a NOT NULL column without a default, so that insert fails.
    sql::exec(c.db, text.toUtf8().constData(), params);
    // SQLite keeps this id per connection, so it has to be read through the same Lease; inserts on
    // other connections do not disturb it.
    return sql::last_insert_id(c.db);
  } catch (const std::exception& e) {
    count_failure(e);
    qCCritical(lc_report_storage).noquote()
        << QStringLiteral("[REPORT_STORAGE] Failed to create %1 report: %2")
               .arg(job ? QStringLiteral("job") : QStringLiteral("daily"), QString::fromUtf8(e.what()));
    return -1;
  }
}

bool ReportStorage::update(Table table, qint64 id, const QVariantMap& values, QString* error) {
  const bool job = table == Table::job;
  try {
    Lease c(*this);
    QVariantMap kept = known_columns(c.db, table_name(job), values);
    kept.remove(QStringLiteral("updated_at"));  // always the time of this update
    QStringList sets;
    QVariantList params;
    for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
      sets << quoted(it.key()) + QStringLiteral(" = ?");
      params << stored_value(it.value());
    }
    sets << QStringLiteral("updated_at = ?");
    // These two fill the last two marks, in this order. profit = 120.5 gives SET "profit" = ?,
    // updated_at = ? WHERE id = ? with 120.5, the time and the id; an empty map still renews
    // updated_at.
    params << iso_local(clock_()) << id;
    const QString text = QStringLiteral("UPDATE %1 SET %2 WHERE id = ?")
                             .arg(QLatin1String(table_name(job)), sets.join(QStringLiteral(", ")));
    sql::exec(c.db, text.toUtf8().constData(), params);
    return true;
  } catch (const std::exception& e) {
    count_failure(e);
    qCCritical(lc_report_storage).noquote()
        << QStringLiteral("[REPORT_STORAGE] Failed to update %1 report %2: %3")
               .arg(job ? QStringLiteral("job") : QStringLiteral("daily"))
               .arg(id)
               .arg(QString::fromUtf8(e.what()));
    if (error) *error = QString::fromUtf8(e.what());
    return false;
  }
}

std::optional<QVariantMap> ReportStorage::get_one(Table table, qint64 id) {
  const bool job = table == Table::job;
  try {
    Lease c(*this);
    const char* text = job ? "SELECT * FROM job_reports WHERE id = ?" : "SELECT * FROM daily_reports WHERE id = ?";
    auto row = sql::query_one(c.db, text, {id});
    if (!row) return std::nullopt;
    return decoded(*row, job);
  } catch (const std::exception& e) {
    count_failure(e);
    qCCritical(lc_report_storage).noquote()
        << QStringLiteral("[REPORT_STORAGE] Failed to get %1 report %2: %3")
               .arg(job ? QStringLiteral("job") : QStringLiteral("daily"))
               .arg(id)
               .arg(QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

QList<QVariantMap> ReportStorage::history(Table table, int limit) {
  const bool job = table == Table::job;
  try {
    Lease c(*this);
    // The id breaks ties between rows made within one second (created_at has whole seconds).
    const char* text = job ? "SELECT * FROM job_reports ORDER BY created_at DESC, id DESC LIMIT ?"
                           : "SELECT * FROM daily_reports ORDER BY created_at DESC, id DESC LIMIT ?";
    QList<QVariantMap> out;
    // The limit is bound like any value; in SQLite a negative one means no limit and 0 gives no
    // rows. A row that decoded() refuses ends the loop, and the call returns an empty list.
    for (const auto& row : sql::query(c.db, text, {limit})) out << decoded(row, job);
    return out;
  } catch (const std::exception& e) {
    count_failure(e);
    qCCritical(lc_report_storage).noquote()
        << QStringLiteral("[REPORT_STORAGE] Failed to get %1 reports history: %2")
               .arg(job ? QStringLiteral("job") : QStringLiteral("daily"), QString::fromUtf8(e.what()));
    return {};
  }
}

std::optional<QVariantMap> ReportStorage::active(Table table) {
  const bool job = table == Table::job;
  try {
    Lease c(*this);
    const char* text =
        job ? "SELECT * FROM job_reports WHERE status = 'ACTIVE' ORDER BY created_at DESC, id DESC LIMIT 1"
            : "SELECT * FROM daily_reports WHERE status = 'ACTIVE' ORDER BY created_at DESC, id DESC LIMIT 1";
    // When several rows are ACTIVE the newest wins. The status must match exactly, capitals
    // included; a daily row created without a status has it by default.
    auto row = sql::query_one(c.db, text);
    if (!row) return std::nullopt;
    return decoded(*row, job);
  } catch (const std::exception& e) {
    count_failure(e);
    qCCritical(lc_report_storage).noquote()
        << QStringLiteral("[REPORT_STORAGE] Failed to get active %1 report: %2")
               .arg(job ? QStringLiteral("job") : QStringLiteral("daily"), QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

}  // namespace halv
