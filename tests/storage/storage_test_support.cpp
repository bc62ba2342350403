/*
 * Helpers that reach a database file past the storage code: each raw call opens its own SQLite
 * connection, does one job and closes it on return or on a throw from its work. The rest build UTC
 * time points and job maps.
 */
#include "storage_test_support.h"

#include <sqlite3.h>
#include <stdexcept>

#include <QDateTime>

namespace storage_testing {

namespace {
struct Raw {
  sqlite3* db = nullptr;
  explicit Raw(const QString& path) {
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
  }
  ~Raw() { sqlite3_close(db); }
};
}  // namespace

void raw_exec(const QString& path, const char* script) {
  Raw r(path);
  char* err = nullptr;
  if (sqlite3_exec(r.db, script, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied before it is freed. The script stops at its first failing statement,
    // and earlier ones stay applied unless it opened a transaction itself.
    std::string e = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error(e);
  }
}

halv::DbRows raw_query(const QString& path, const char* sql, const QVariantList& params) {
  Raw r(path);
  return halv::sql::query(r.db, sql, params);
}

QStringList raw_columns(const QString& path, const char* table) {
  Raw r(path);
  return halv::sql::column_names(r.db, table);
}

// Month and day count from 1, and Qt::UTC keeps the result independent of the machine's time zone.
std::chrono::system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s) {
  const QDateTime t(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

QVariantMap job_data(const QString& from, const QString& to, const QString& cargo, double distance, double mass,
                     double income) {
  return {{"source_city", from},       {"destination_city", to}, {"cargo", cargo},
          {"source_company", "Co A"},  {"destination_company", "Co B"},
          {"distance_km", distance},   {"cargo_mass_kg", mass},  {"income", income}};
}

}  // namespace storage_testing
