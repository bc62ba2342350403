/*
 * Stores breaks in an SQLite file and writes a job's break totals into its completed-job row. Each
 * public operation opens a Connection, prepares a Statement on it, binds, steps, and lets scope
 * release both, so the object itself carries just the path between calls. Errors travel up from
 * the helpers through a QString pointer; the public method logs them and returns a plain failure
 * value or nothing. The constructor runs init_tables first, and the later calls rely on the table
 * and the added columns being there.
 */
#include "app/breaks/break_storage.h"

#include <sqlite3.h>

#include <memory>

#include <QStringList>

#include "app/breaks/breaks_logging.h"

namespace halv {

namespace {

// One connection for one operation; closed on every way out.
class Connection {
 public:
  // A failed open can still leave a handle, which holds the error text and must be closed, so the
  // destructor deals with it too. db_ stays null when SQLite could not even allocate the handle.
  bool open(const QString& path, QString* error) {
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
      *error = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("cannot open the database");
      return false;
    }
    // While another connection holds the lock, a statement here retries for up to 5000 ms before
    // it fails as busy.
    sqlite3_busy_timeout(db_, BreakStorage::kBusyTimeoutMs);
    return true;
  }
  // Statements are declared after their Connection in every method, so they are finalized before
  // this runs.
  ~Connection() {
    if (db_) sqlite3_close_v2(db_);
  }
  sqlite3* get() const { return db_; }
  QString error() const { return QString::fromUtf8(sqlite3_errmsg(db_)); }

 private:
  sqlite3* db_ = nullptr;
};

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Returns null with *error set when the SQL does not compile, for instance on a missing table.
// Callers must test the result before they bind to it.
Statement prepare(const Connection& c, const char* sql, QString* error) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(c.get(), sql, -1, &s, nullptr) != SQLITE_OK) {
    *error = c.error();
    sqlite3_finalize(s);
    return nullptr;
  }
  return Statement(s);
}

bool exec(const Connection& c, const char* sql, QString* error) {
  char* message = nullptr;
  // The message is allocated by SQLite and has to go back through sqlite3_free, which accepts
  // null.
  if (sqlite3_exec(c.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
    *error = message ? QString::fromUtf8(message) : c.error();
    sqlite3_free(message);
    return false;
  }
  return true;
}

void bind_text(sqlite3_stmt* s, int index, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once. The local buffer is gone when this
  // function returns, before the statement is stepped.
  sqlite3_bind_text(s, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

// Goes by the storage class of the value itself, not by the declared column type. A BOOLEAN column
// therefore comes back as the integer 0 or 1, a TIMESTAMP as the text that was written, and NULL
// as an invalid QVariant.
QVariant column_value(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER: return static_cast<qint64>(sqlite3_column_int64(s, i));
    case SQLITE_FLOAT: return sqlite3_column_double(s, i);
    case SQLITE_TEXT:
      return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
    case SQLITE_BLOB:
      return QByteArray(static_cast<const char*>(sqlite3_column_blob(s, i)), sqlite3_column_bytes(s, i));
    default: return QVariant();
  }
}

// Steps through every row; false on an error.
bool read_rows(sqlite3_stmt* s, QList<QVariantMap>* rows, QString* error, sqlite3* db) {
  for (;;) {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) {
      *error = QString::fromUtf8(sqlite3_errmsg(db));
      return false;
    }
    QVariantMap row;
    for (int i = 0; i < sqlite3_column_count(s); ++i)
      row.insert(QString::fromUtf8(sqlite3_column_name(s, i)), column_value(s, i));
    // Rows read before an error stay in the list; the public readers drop them by returning an
    // empty list.
    rows->append(row);
  }
}

// Does nothing when the table is already there, whatever columns it has. AUTOINCREMENT keeps the
// id of a deleted row from being given out again.
constexpr const char* kCreateBreaksTracking =
    "CREATE TABLE IF NOT EXISTS breaks_tracking ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "job_id INTEGER, "
    "break_start TIMESTAMP, "
    "break_end TIMESTAMP, "
    "required_min INTEGER, "
    "actual_min INTEGER, "
    "valid BOOLEAN, "
    "reason TEXT, "
    "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
    "FOREIGN KEY (job_id) REFERENCES active_jobs(id))";

// The break columns of completed_jobs, in the order they are added. Constants only.
constexpr struct {
  // Looked up among the existing columns; it must be the same column that `add` creates, or the
  // ALTER would be tried again at each start and fail as a duplicate.
  const char* name;
  // The default also applies to rows that already exist, so older jobs read as 0 breaks, 0 minutes
  // and compliant.
  const char* add;
} kBreakColumns[] = {
    {"total_breaks", "ALTER TABLE completed_jobs ADD COLUMN total_breaks INTEGER DEFAULT 0"},
    {"total_break_time_min", "ALTER TABLE completed_jobs ADD COLUMN total_break_time_min INTEGER DEFAULT 0"},
    {"eu_compliant", "ALTER TABLE completed_jobs ADD COLUMN eu_compliant BOOLEAN DEFAULT TRUE"},
};

const char* py_bool(bool b) { return b ? "True" : "False"; }

}  // namespace

// Milliseconds are padded to six digits: 5 ms becomes 5000 and then ".005000". The fixed-width
// fields make text order equal time order, which the ORDER BY break_start queries need; a time
// without a fraction is a prefix of the same second with one and sorts before it.
QString BreakStorage::timestamp_text(const QDateTime& t) {
  QString text = t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  const int ms = t.time().msec();
  if (ms != 0) text += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QLatin1Char('0'));
  return text;
}

// A failure is logged and not thrown. The object stays usable, and each later call opens the file
// again and reports its own error.
BreakStorage::BreakStorage(const QString& db_path) : db_path_(db_path) {
  QString error;
  if (init_tables(&error)) {
    qCInfo(lc_break_storage).noquote() << "[BREAKS_STORAGE] Tables initialized successfully";
  } else {
    qCCritical(lc_break_storage).noquote() << "[BREAKS_STORAGE] Failed to initialize tables: " + error;
  }
}

// Can run at every start, since each step is skipped when its result is already present.
// completed_jobs is not created here and has to exist first.
bool BreakStorage::init_tables(QString* error) {
  Connection c;
  if (!c.open(db_path_, error)) return false;
  if (!exec(c, kCreateBreaksTracking, error)) return false;
  QStringList columns;
  {
    Statement s = prepare(c, "PRAGMA table_info(completed_jobs)", error);
    if (!s) return false;
    QList<QVariantMap> rows;
    if (!read_rows(s.get(), &rows, error, c.get())) return false;
    for (const QVariantMap& row : rows) columns << row.value("name").toString();
  }
  if (columns.isEmpty()) {
    *error = QStringLiteral("no such table: completed_jobs");
    return false;
  }
  // Each column is added by its own statement. If one fails, those before it stay, and the next
  // start adds just what is still absent.
  for (const auto& column : kBreakColumns)
    if (!columns.contains(QLatin1String(column.name)) && !exec(c, column.add, error)) return false;
  return true;
}

qint64 BreakStorage::save_break(std::optional<qint64> job_id, const QDateTime& break_start,
                                const QDateTime& break_end, int required_min, qint64 actual_min, bool valid,
                                const QString& reason) {
  QString error;
  Connection c;
  // Stays -1 through every failure path; the ids the table gives out start at 1.
  qint64 id = -1;
  if (c.open(db_path_, &error)) {
    Statement s = prepare(c,
                          "INSERT INTO breaks_tracking (job_id, break_start, break_end, required_min, actual_min, "
                          "valid, reason) VALUES (?, ?, ?, ?, ?, ?, ?)",
                          &error);
    if (s) {
      // A break outside a job is stored with NULL, which no `job_id = ?` matches. Such a row turns
      // up in get_recent_breaks but in no job's list or totals.
      if (job_id) sqlite3_bind_int64(s.get(), 1, *job_id);
      else sqlite3_bind_null(s.get(), 1);
      bind_text(s.get(), 2, timestamp_text(break_start));
      bind_text(s.get(), 3, timestamp_text(break_end));
      sqlite3_bind_int(s.get(), 4, required_min);
      sqlite3_bind_int64(s.get(), 5, actual_min);
      sqlite3_bind_int(s.get(), 6, valid ? 1 : 0);
      bind_text(s.get(), 7, reason);
      // The last row id belongs to the connection, and this one is private to the call, so an
      // insert made elsewhere cannot be mistaken for it.
      if (sqlite3_step(s.get()) == SQLITE_DONE) id = sqlite3_last_insert_rowid(c.get());
      else error = c.error();
    }
  }
  if (id < 0) {
    qCCritical(lc_break_storage).noquote() << "[BREAKS_STORAGE] Failed to save break: " + error;
    return -1;
  }
  qCInfo(lc_break_storage).noquote() << QStringLiteral("[BREAKS_STORAGE] Break saved: ID=%1, valid=%2, %3/%4 min")
                                            .arg(id)
                                            .arg(py_bool(valid))
                                            .arg(actual_min)
                                            .arg(required_min);
  return id;
}

// An empty list means either no breaks or a failure; the log line is what tells them apart.
QList<QVariantMap> BreakStorage::get_job_breaks(qint64 job_id) {
  QString error;
  Connection c;
  QList<QVariantMap> rows;
  if (c.open(db_path_, &error)) {
    Statement s = prepare(c, "SELECT * FROM breaks_tracking WHERE job_id = ? ORDER BY break_start ASC", &error);
    if (s) {
      sqlite3_bind_int64(s.get(), 1, job_id);
      if (read_rows(s.get(), &rows, &error, c.get())) return rows;
    }
  }
  qCCritical(lc_break_storage).noquote() << "[BREAKS_STORAGE] Failed to get job breaks: " + error;
  return {};
}

// Reads by job_id and writes by job_uuid. The totals are computed afresh from the rows, so a
// repeated call replaces the old numbers and does not add to them.
void BreakStorage::update_job_break_stats(qint64 job_id, const QString& job_uuid, bool violated) {
  if (job_uuid.isEmpty()) {
    qCWarning(lc_break_storage).noquote()
        << QStringLiteral("[BREAKS_STORAGE] Job %1 break stats not written: its completed-job record is not known")
               .arg(job_id);
    return;
  }
  QString error;
  Connection c;
  // Captures `error` by reference, so it logs the text as it stands at the moment of the call.
  const auto failed = [&] {
    qCCritical(lc_break_storage).noquote() << "[BREAKS_STORAGE] Failed to update job break stats: " + error;
  };
  if (!c.open(db_path_, &error)) return failed();
  qint64 total_breaks = 0, total_minutes = 0;
  bool compliant = true;
  {
    Statement s = prepare(c,
                          "SELECT COUNT(*), COALESCE(SUM(actual_min), 0), "
                          "MIN(CASE WHEN valid = 0 THEN 0 ELSE 1 END) FROM breaks_tracking WHERE job_id = ?",
                          &error);
    if (!s) return failed();
    sqlite3_bind_int64(s.get(), 1, job_id);
    // An aggregate without GROUP BY yields one row even when nothing matches, so any other result
    // is an error.
    if (sqlite3_step(s.get()) != SQLITE_ROW) {
      error = c.error();
      return failed();
    }
    total_breaks = sqlite3_column_int64(s.get(), 0);
    total_minutes = sqlite3_column_int64(s.get(), 1);
    // One invalid break pulls the minimum to 0: breaks of 15 min (valid) and 20 min (invalid) give
    // 2 breaks, 35 min, not compliant. With no breaks the minimum is NULL, which counts as
    // compliant unless `violated` is set.
    compliant = !violated && (sqlite3_column_type(s.get(), 2) == SQLITE_NULL || sqlite3_column_int64(s.get(), 2) == 1);
  }
  Statement u = prepare(c,
                        "UPDATE completed_jobs SET total_breaks = ?, total_break_time_min = ?, eu_compliant = ? "
                        "WHERE job_uuid = ?",
                        &error);
  if (!u) return failed();
  sqlite3_bind_int64(u.get(), 1, total_breaks);
  sqlite3_bind_int64(u.get(), 2, total_minutes);
  sqlite3_bind_int(u.get(), 3, compliant ? 1 : 0);
  bind_text(u.get(), 4, job_uuid);
  if (sqlite3_step(u.get()) != SQLITE_DONE) {
    error = c.error();
    return failed();
  }
  // SQLite counts matched rows even when their values stay the same, so 0 means there is no such
  // record. Nothing is queued: the call has to be repeated once the record exists.
  if (sqlite3_changes(c.get()) == 0) {
    qCInfo(lc_break_storage).noquote()
        << QStringLiteral("[BREAKS_STORAGE] Job %1 break stats: no completed-job record with uuid %2 yet").arg(job_id).arg(job_uuid);
    return;
  }
  qCInfo(lc_break_storage).noquote()
      << QStringLiteral("[BREAKS_STORAGE] Job %1 break stats updated: %2 breaks, %3 min, EU compliant: %4")
             .arg(job_id)
             .arg(total_breaks)
             .arg(total_minutes)
             .arg(py_bool(compliant));
}

// Newest break_start first, across all jobs. SQLite takes a negative limit as no limit.
QList<QVariantMap> BreakStorage::get_recent_breaks(int limit) {
  QString error;
  Connection c;
  QList<QVariantMap> rows;
  if (c.open(db_path_, &error)) {
    Statement s = prepare(c, "SELECT * FROM breaks_tracking ORDER BY break_start DESC LIMIT ?", &error);
    if (s) {
      sqlite3_bind_int(s.get(), 1, limit);
      if (read_rows(s.get(), &rows, &error, c.get())) return rows;
    }
  }
  qCCritical(lc_break_storage).noquote() << "[BREAKS_STORAGE] Failed to get recent breaks: " + error;
  return {};
}

}  // namespace halv
