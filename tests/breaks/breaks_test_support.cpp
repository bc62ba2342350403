/*
 * Helpers that fill a job database in a temporary folder and inspect its file with plain SQL. Each
 * query opens a second SQLite connection on the same path while the storage object keeps its own
 * open. exec, rows and column all go through run, which collects the rows and reports success.
 * snapshot builds telemetry maps and does not touch the database.
 */
#include "breaks_test_support.h"

#include <sqlite3.h>

#include <QDir>

namespace breaks_testing {

namespace {

struct Db {
  sqlite3* db = nullptr;
  explicit Db(const QString& path) { sqlite3_open(path.toUtf8().constData(), &db); }
  ~Db() { sqlite3_close(db); }
};

// Compiles only the first statement in sql. Rows read before a failing step stay in out although
// the result is then false.
bool run(const QString& path, const QString& sql, const QVariantList& params, QList<QVariantMap>* out) {
  Db d(path);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(d.db, sql.toUtf8().constData(), -1, &s, nullptr) != SQLITE_OK) return false;
  for (int i = 0; i < params.size(); ++i) {
    const QVariant& p = params[i];
    // SQLite counts parameters from 1. Text is bound as SQLITE_TRANSIENT because the UTF-8 buffer
    // is a temporary that dies with the statement.
    if (p.isNull()) sqlite3_bind_null(s, i + 1);
    else if (p.typeId() == QMetaType::QString) sqlite3_bind_text(s, i + 1, p.toString().toUtf8().constData(), -1, SQLITE_TRANSIENT);
    else sqlite3_bind_int64(s, i + 1, p.toLongLong());
  }
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    QVariantMap row;
    for (int c = 0; c < sqlite3_column_count(s); ++c) {
      QVariant v;
      switch (sqlite3_column_type(s, c)) {
        case SQLITE_INTEGER: v = static_cast<qint64>(sqlite3_column_int64(s, c)); break;
        case SQLITE_FLOAT: v = sqlite3_column_double(s, c); break;
        case SQLITE_TEXT: v = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c))); break;
        default: break;
      }
      row.insert(QString::fromUtf8(sqlite3_column_name(s, c)), v);
      // The position key keeps columns of the same name apart and lets column() ask for #0
      // whatever the first column is called.
      row.insert(QStringLiteral("#%1").arg(c), v);
    }
    if (out) out->append(row);
  }
  // Must come before d is destroyed: sqlite3_close refuses a connection that still has unfinalized
  // statements.
  sqlite3_finalize(s);
  return rc == SQLITE_DONE;
}

}  // namespace

JobDatabase::JobDatabase() {
  path_ = QDir(dir_.path()).filePath("jobs_storage.db");
  storage_ = std::make_unique<halv::JobsStorage>(path_);
  storage_->initialize();
}

// Runs before the members are destroyed, so the database is closed before dir_ removes its folder.
JobDatabase::~JobDatabase() { storage_->close(); }

bool JobDatabase::exec(const QString& sql, const QVariantList& params) const { return run(path_, sql, params, nullptr); }

QList<QVariantMap> JobDatabase::rows(const QString& sql, const QVariantList& params) const {
  QList<QVariantMap> out;
  run(path_, sql, params, &out);
  return out;
}

QVariantList JobDatabase::column(const QString& sql, const QVariantList& params) const {
  QVariantList out;
  for (const QVariantMap& r : rows(sql, params)) out << r.value("#0");
  return out;
}

qint64 JobDatabase::add_completed_job(const QString& uuid) {
  const QVariantMap job{{"source_city", "Praha"}, {"destination_city", "Berlin"}, {"cargo", "Apples " + uuid}};
  storage_->start_active_job(job, "hash-" + uuid, 1000.0, "profile", uuid);
  storage_->complete_active_job(std::nullopt, uuid);
  // Gives 0 when no row matches, since value(0) of an empty list is an invalid variant.
  return column("SELECT id FROM completed_jobs WHERE job_uuid = ?", {uuid}).value(0).toLongLong();
}

// truck.speed is in m/s and the flat speed in km/h: 72 km/h gives 20 and 72. A missing parking
// brake reads false under brakes but leaves out the flat key.
QVariantMap snapshot(const Frame& f) {
  QVariantMap truck{{"odometer", f.odometer}};
  if (f.speed_kmh) {
    truck.insert("speed_kmh", *f.speed_kmh);
    truck.insert("speed", *f.speed_kmh / 3.6);
  }
  if (f.engine) truck.insert("engine", QVariantMap{{"enabled", *f.engine}, {"brake", false}, {"wipers", false}});
  truck.insert("brakes", QVariantMap{{"parking", f.parking_brake.value_or(false)}});
  QVariantMap frame{{"truck", truck}};
  if (f.speed_kmh) frame.insert("speed", *f.speed_kmh);
  if (f.engine) frame.insert("engine", *f.engine);
  if (f.parking_brake) frame.insert("parking_brake", *f.parking_brake);
  if (f.game_minutes) frame.insert("game_minutes", *f.game_minutes);
  return frame;
}

}  // namespace breaks_testing
