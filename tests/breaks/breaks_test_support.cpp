#include "breaks_test_support.h"

#include <sqlite3.h>

#include <QDir>

namespace breaks_testing {

namespace {

// The job database's completed_jobs table as the job database creates it.
constexpr const char* kCompletedJobs =
    "CREATE TABLE IF NOT EXISTS completed_jobs ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, source_city TEXT NOT NULL, destination_city TEXT NOT NULL, "
    "cargo TEXT, distance_km REAL DEFAULT 0.0, cargo_mass_kg REAL DEFAULT 0.0, completed_at TEXT NOT NULL, "
    "created_at TEXT NOT NULL, job_uuid TEXT UNIQUE, job_hash TEXT, profile_id TEXT, odometer_start REAL, "
    "odometer_end REAL, source_company TEXT, destination_company TEXT, synced_to_vps BOOLEAN DEFAULT 0, "
    "synced_to_wordpress BOOLEAN DEFAULT 0, vps_sync_error TEXT, wordpress_sync_error TEXT, "
    "max_speed_kmh REAL DEFAULT 0.0, cancellation_reason TEXT, income REAL DEFAULT 0.0, "
    "delivery_rating REAL DEFAULT 0.0, damage REAL DEFAULT 0.0, status TEXT DEFAULT 'delivered', "
    "deleted_at TEXT DEFAULT NULL)";

struct Db {
  sqlite3* db = nullptr;
  explicit Db(const QString& path) { sqlite3_open(path.toUtf8().constData(), &db); }
  ~Db() { sqlite3_close(db); }
};

bool run(const QString& path, const QString& sql, const QVariantList& params, QList<QVariantMap>* out) {
  Db d(path);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(d.db, sql.toUtf8().constData(), -1, &s, nullptr) != SQLITE_OK) return false;
  for (int i = 0; i < params.size(); ++i) {
    const QVariant& p = params[i];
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
      row.insert(QStringLiteral("#%1").arg(c), v);
    }
    if (out) out->append(row);
  }
  sqlite3_finalize(s);
  return rc == SQLITE_DONE;
}

}  // namespace

JobDatabase::JobDatabase() {
  path_ = QDir(dir_.path()).filePath("jobs_storage.db");
  exec("PRAGMA journal_mode=WAL");
  exec(kCompletedJobs);
}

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

qint64 JobDatabase::add_completed_job(const QString& uuid, qint64 id) const {
  const QString sql = id >= 0
                          ? "INSERT INTO completed_jobs (id, source_city, destination_city, completed_at, created_at, "
                            "job_uuid) VALUES (?, 'Praha', 'Berlin', '2026-12-21T10:00:00', '2026-12-21T08:00:00', ?)"
                          : "INSERT INTO completed_jobs (source_city, destination_city, completed_at, created_at, "
                            "job_uuid) VALUES ('Praha', 'Berlin', '2026-12-21T10:00:00', '2026-12-21T08:00:00', ?)";
  if (id >= 0) exec(sql, {id, uuid.isEmpty() ? QVariant() : QVariant(uuid)});
  else exec(sql, {uuid.isEmpty() ? QVariant() : QVariant(uuid)});
  return column("SELECT MAX(id) FROM completed_jobs").value(0).toLongLong();
}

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
