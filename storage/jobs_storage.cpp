/*
 * Keeps active and completed jobs, driver statistics, profiles and the bindings to a machine and a
 * user in one SQLite file. Job and profile operations go through run_op, which makes sure of a
 * connection, runs the body on that connection's worker thread and turns a DbError into a neutral
 * result, last_error_ and, for transient codes, a per-thread count that JobDbWorker reads.
 * initialize checks the file, switches it to write-ahead logging, migrates it and only then
 * publishes the connection under mutex_. A finished or cancelled job moves from active_jobs to
 * completed_jobs in one transaction. close empties the log and leaves a note that lets the next
 * open skip the page check.
 */
#include "storage/jobs_storage.h"

#include <algorithm>
#include <filesystem>
#include <sqlite3.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>

#include "app/file_writer.h"
#include "app/hardware_id.h"
#include "platform/app_paths.h"
#include "storage/jobs_storage_schema.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_storage, "storage.jobs_storage")

namespace {

using Clock = std::chrono::system_clock;

// The fraction is left out when zero and otherwise has six digits: 1500 micros gives ".001500".
// Such texts sort in time order, because "…:05" is a prefix of "…:05.001500" and so comes before
// it; the SQL comparisons and ORDER BY clauses on time columns rely on this.
QString iso_of(const QDateTime& dt, qint64 micros) {
  QString text = dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  if (micros != 0) text += QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
  return text;
}

// Splits into whole seconds, given in milliseconds, and the entire sub-second part in
// microseconds. Integer division rounds toward zero, so a time before the epoch is corrected: -1
// us first gives secs 0 and frac -1, then secs -1 and frac 999999, hence ms -1000 and micros
// 999999.
void split_micros(Clock::time_point t, qint64& ms, qint64& micros) {
  const qint64 us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  qint64 secs = us / 1000000;
  qint64 frac = us % 1000000;
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  ms = secs * 1000;
  micros = frac;
}

QString short8(const QString& s) { return s.left(8); }

// A missing key and a stored NULL both read as 0.0, so callers cannot tell an absent figure from a
// zero one.
double num(const QVariantMap& m, const char* key) {
  const QVariant v = m.value(QString::fromLatin1(key));
  return v.isNull() ? 0.0 : v.toDouble();
}

QString text(const QVariantMap& m, const char* key) { return m.value(QString::fromLatin1(key)).toString(); }

// Only null is replaced; any other value passes through with its own type, so an integer column
// stays an integer when it is bound again.
QVariant or_zero(const QVariant& v) { return v.isNull() ? QVariant(0.0) : v; }

// The machine-binding check runs before the job database's own connection exists, over a
// short read-only connection of its own.
void check_hwid_binding(const QString& path, const QString& hwid) {
  // On a first run there is no file yet. A read-only open does not create one, so without this
  // return a new installation would log a warning about a failed open.
  if (!QFileInfo::exists(path)) return;
  sqlite3* db = nullptr;
  try {
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) throw DbError(rc, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc)));
    // Only a log line depends on this read: a short wait is enough.
    sqlite3_busy_timeout(db, 1000);
    if (!sql::table_exists(db, "hwid_binding")) {
      qCInfo(lc_storage) << "[STORAGE] No HWID binding found - will bind to this computer";
    } else {
      auto row = sql::query_one(db, "SELECT hwid FROM hwid_binding WHERE id = 1");
      if (!row) {
        qCInfo(lc_storage) << "[STORAGE] No HWID stored - will bind to this computer";
      } else {
        const QString stored = row->value("hwid").toString();
        if (stored == hwid) {
          qCInfo(lc_storage).noquote() << QStringLiteral("[STORAGE] ✅ HWID verified: %1...").arg(short8(hwid));
        } else {
          qCInfo(lc_storage).noquote() << QStringLiteral("[STORAGE] ℹ️ HWID changed (stored: %1..., current: %2...)")
                                              .arg(short8(stored), short8(hwid));
          qCInfo(lc_storage) << "[STORAGE] ℹ️ HWID binding disabled - continuing with existing database";
        }
      }
    }
  } catch (const DbError& e) {
    qCWarning(lc_storage).noquote() << "[STORAGE] Error checking HWID binding:" << e.message();
  }
  // Reached on success and on failure. A failed open can still leave a handle that has to be
  // closed, and a null one is accepted. This connection was never given to keep_statements, so its
  // statements are already finalized here.
  sqlite3_close(db);
}

// A file that already has a binding keeps the hwid first stored in it; only last_verified moves
// on. A DbError is logged and swallowed, so a binding that cannot be written does not make
// initialize fail.
void store_hwid(sqlite3* db, const QString& hwid, const QString& local_now) {
  try {
    sql::exec(db, schema::CREATE_HWID_BINDING);
    if (sql::query_one(db, "SELECT id FROM hwid_binding LIMIT 1")) {
      sql::exec(db, "UPDATE hwid_binding SET last_verified = ? WHERE id = 1", {local_now});
    } else {
      sql::exec(db, "INSERT INTO hwid_binding (id, hwid, bound_at, last_verified) VALUES (1, ?, ?, ?)",
                {hwid, local_now, local_now});
      qCInfo(lc_storage).noquote() << QStringLiteral("[STORAGE] 🔒 Database bound to HWID: %1...").arg(short8(hwid));
    }
  } catch (const DbError& e) {
    qCWarning(lc_storage).noquote() << "[STORAGE] Error storing HWID:" << e.message();
  }
}

// True when active_jobs still has its earlier form: a unique index on job_hash alone.
bool active_jobs_hash_unique_alone(sqlite3* db) {
  for (const DbRow& idx : sql::query(db, "SELECT name, \"unique\" AS u FROM pragma_index_list('active_jobs')")) {
    if (idx.value("u").toInt() != 1) continue;
    const DbRows cols = sql::query(db, "SELECT name FROM pragma_index_info(?)", {idx.value("name")});
    // The column count matters: an index over job_hash and a second column yields two rows here
    // and does not count as the earlier form.
    if (cols.size() == 1 && cols.front().value("name").toString() == QLatin1String("job_hash")) return true;
  }
  return false;
}

// Copies the rows into a table of the current form and swaps it in. SQLite rolls back table
// changes like row changes, so an error at any step leaves the old table and its rows in place,
// and initialize carries on with them.
void rebuild_active_jobs(sqlite3* db) {
  qCInfo(lc_storage) << "[MIGRATION] Rebuilding active_jobs table with correct UNIQUE constraint...";
  const QStringList stored = sql::column_names(db, "active_jobs");
  QStringList known;
  for (const char* c : schema::ACTIVE_JOBS_COLUMNS) known << QString::fromLatin1(c);
  for (const QString& c : stored) {
    if (!known.contains(c)) {
      // A column this program does not know: copying would drop it, so the table stays.
      qCWarning(lc_storage).noquote()
          << QStringLiteral("[MIGRATION] Error migrating active_jobs: unknown column %1 - table left unchanged").arg(c);
      return;
    }
  }
  // Only the constant column names of the current form ever reach the statement.
  QStringList common;
  // The list follows the order of the known columns and skips those the stored table lacks, which
  // then take the new table's defaults. The same list fills both places of the copy statement, so
  // values are matched by name and not by their position in the old table.
  for (const QString& c : known)
    if (stored.contains(c)) common << QStringLiteral("\"%1\"").arg(c);
  // Kept in a named QByteArray because exec takes a plain pointer, which Stmt still uses when it
  // hands the statement back to the cache at the end.
  const QByteArray copy =
      QStringLiteral("INSERT INTO active_jobs_new (%1) SELECT %1 FROM active_jobs").arg(common.join(',')).toUtf8();
  try {
    sql::Transaction tx(db);
    // The new table is built beside the old one and renamed, so references to active_jobs
    // from other tables (breaks_tracking) are left pointing at the new table.
    sql::exec(db, "DROP TABLE IF EXISTS active_jobs_new");
    sql::exec(db, schema::CREATE_ACTIVE_JOBS_NEW);
    sql::exec(db, copy.constData());
    // The name must be free before the rename. Dropping a table also drops its indexes, so this
    // has to happen before create_tables runs the index statements.
    sql::exec(db, "DROP TABLE active_jobs");
    sql::exec(db, "ALTER TABLE active_jobs_new RENAME TO active_jobs");
    tx.commit();
    qCInfo(lc_storage) << "[MIGRATION] ✅ active_jobs table migrated successfully";
  } catch (const DbError& e) {
    qCCritical(lc_storage).noquote() << "[MIGRATION] Error migrating active_jobs:" << e.message();
  }
}

// Each column is added by a statement with its own catch, so one failure does not keep the others
// from being added. A column that failed is still missing at the next initialize and is tried
// again then. The range is half open: end is not read.
void add_missing_columns(sqlite3* db, const char* table, const schema::ColumnAddition* begin,
                         const schema::ColumnAddition* end) {
  const QStringList have = sql::column_names(db, table);
  for (auto* a = begin; a != end; ++a) {
    if (have.contains(QString::fromLatin1(a->name))) continue;
    qCInfo(lc_storage).noquote() << QStringLiteral("[MIGRATION] Adding column %1 to %2").arg(a->name, table);
    try {
      sql::exec(db, a->statement);
    } catch (const DbError& e) {
      qCWarning(lc_storage).noquote() << QStringLiteral("[MIGRATION] Failed to add column %1: %2").arg(a->name, e.message());
    }
  }
}

void run_migrations(sqlite3* db) {
  // The rebuild comes first so that the additions below are checked against the table that stays.
  // In a new file neither table exists yet and all three steps are skipped; create_tables makes
  // the tables afterwards.
  if (sql::table_exists(db, "active_jobs") && active_jobs_hash_unique_alone(db)) rebuild_active_jobs(db);
  if (sql::table_exists(db, "completed_jobs"))
    add_missing_columns(db, "completed_jobs", std::begin(schema::COMPLETED_JOBS_ADDITIONS),
                        std::end(schema::COMPLETED_JOBS_ADDITIONS));
  if (sql::table_exists(db, "active_jobs"))
    add_missing_columns(db, "active_jobs", std::begin(schema::ACTIVE_JOBS_ADDITIONS),
                        std::end(schema::ACTIVE_JOBS_ADDITIONS));
  qCDebug(lc_storage) << "[MIGRATION] Table migration completed";
}

// Runs at each initialize, also on a file that already has these tables, so every statement listed
// in the schema must accept an object that exists. An exception here is not caught and makes the
// whole initialize fail.
void create_tables(sqlite3* db) {
  sql::exec(db, schema::CREATE_COMPLETED_JOBS);
  sql::exec(db, schema::CREATE_ACTIVE_JOBS);
  sql::exec(db, schema::CREATE_PROFILES);
  sql::exec(db, schema::CREATE_DRIVER_STATS);
  for (const char* s : schema::CREATE_INDEXES) sql::exec(db, s);
}

// --- driver statistics ---

struct StatsJob {
  double distance;
  double tons;
  // The peak speed of one job. The sums add up these peaks, so total_speed_sum divided by
  // total_speed_count is the mean of the peaks, not a mean driving speed.
  double max_speed;
  bool ranking;
};

// Adds one job to one period row, creating the row with the job's own figures when the update
// finds none. The factor r switches the ranking columns: for 300 km it adds 300 to
// total_distance_km in either case, and to ranking_distance_km 300 when r is 1 and 0 when r is 0.
// Call it inside a transaction.
void add_to_period(sqlite3* db, const QString& type, const QString& key, const StatsJob& j, const QString& at) {
  const double r = j.ranking ? 1.0 : 0.0;
  const int changed = sql::exec(db,
                                "UPDATE driver_stats SET total_jobs = total_jobs + 1, "
                                "total_distance_km = total_distance_km + ?, total_cargo_tons = total_cargo_tons + ?, "
                                "total_speed_sum = total_speed_sum + ?, total_speed_count = total_speed_count + 1, "
                                "ranking_jobs = ranking_jobs + ?, ranking_distance_km = ranking_distance_km + ?, "
                                "ranking_cargo_tons = ranking_cargo_tons + ?, ranking_speed_sum = ranking_speed_sum + ?, "
                                "ranking_speed_count = ranking_speed_count + ?, updated_at = ? "
                                "WHERE period_type = ? AND period_key = ?",
                                {j.distance, j.tons, j.max_speed, int(r), j.distance * r, j.tons * r, j.max_speed * r,
                                 int(r), at, type, key});
  if (changed > 0) return;
  sql::exec(db,
            "INSERT INTO driver_stats (period_type, period_key, total_jobs, total_distance_km, total_cargo_tons, "
            "total_speed_sum, total_speed_count, ranking_jobs, ranking_distance_km, ranking_cargo_tons, "
            "ranking_speed_sum, ranking_speed_count, created_at, updated_at) "
            "VALUES (?, ?, 1, ?, ?, ?, 1, ?, ?, ?, ?, ?, ?, ?)",
            {type, key, j.distance, j.tons, j.max_speed, int(r), j.distance * r, j.tons * r, j.max_speed * r, int(r),
             at, at});
}

// Touches three rows per job: its month, its year and the overall one. The caller must hold a
// transaction, or a failure midway would leave the periods disagreeing. The month format and the
// "all_time" key are also used by get_current_monthly_stats and get_total_stats, so change them
// together.
void add_job_to_stats(sqlite3* db, const QDate& date, const StatsJob& j, const QString& at) {
  add_to_period(db, QStringLiteral("monthly"), date.toString(QStringLiteral("yyyy-MM")), j, at);
  add_to_period(db, QStringLiteral("yearly"), date.toString(QStringLiteral("yyyy")), j, at);
  add_to_period(db, QStringLiteral("total"), QStringLiteral("all_time"), j, at);
}

// The date is the calendar day as written in the text. An offset such as "+02:00" is kept in iso
// but does not move the date, so the period a job counts for follows the written day.
struct ParsedTime {
  QDate date;
  QString iso;
};

// An ISO 8601 date-time as stored by this and earlier programs ("Z" read as "+00:00"), else
// the first 19 characters as "YYYY-MM-DD HH:MM:SS".
std::optional<ParsedTime> parse_job_time(QString t) {
  t = t.trimmed();
  if (t.endsWith('Z')) t = t.chopped(1) + QStringLiteral("+00:00");
  // Time, seconds, fraction and offset are each optional. Groups that did not match read as empty
  // and convert to 0, so a date alone becomes midnight and "T10:05" becomes "T10:05:00".
  static const QRegularExpression iso(
      QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,6}))?)?)?([+-]\d{2}:\d{2})?$)"));
  auto m = iso.match(t);
  if (!m.hasMatch()) {
    static const QRegularExpression plain(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$)"));
    // Looking at 19 characters only means that whatever follows the seconds is ignored. This
    // pattern has six groups, so the fraction and offset steps below do not apply to it.
    m = plain.match(t.left(19));
    if (!m.hasMatch()) return std::nullopt;
  }
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  const int h = m.captured(4).toInt(), mi = m.captured(5).toInt(), s = m.captured(6).toInt();
  // The patterns check only digits, so impossible values are refused here: month 13, hour 24 and
  // second 60 all give an empty result.
  if (!date.isValid() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  ParsedTime p;
  p.date = date;
  p.iso = date.toString(QStringLiteral("yyyy-MM-dd")) +
          QStringLiteral("T%1:%2:%3").arg(h, 2, 10, QLatin1Char('0')).arg(mi, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
  if (m.lastCapturedIndex() >= 7 && !m.captured(7).isEmpty()) {
    // Padding on the right keeps the decimal place: "5" becomes "500000", which is half a second,
    // where a plain conversion would give 5 microseconds. A fraction of zeros is dropped, as
    // iso_of does.
    const int micros = m.captured(7).leftJustified(6, QLatin1Char('0')).toInt();
    if (micros != 0) p.iso += QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
  }
  if (m.lastCapturedIndex() >= 8) p.iso += m.captured(8);
  return p;
}

// Fills an empty driver_stats from the completed jobs and returns how many were counted. With even
// one row present it does nothing, since adding the jobs to existing counters would count them
// twice. It opens its own transaction, so the caller must not have one open.
int rebuild_stats(sqlite3* db, const QString& fallback_iso, const QDate& fallback_date) {
  // COUNT(*) yields a row even for an empty table, which is why the optional is read without a
  // test.
  const qint64 have = sql::query_one(db, "SELECT COUNT(*) AS n FROM driver_stats")->value("n").toLongLong();
  if (have > 0) {
    qCInfo(lc_storage).noquote() << QStringLiteral("[DRIVER_STATS] Migration skipped - already have %1 stat records").arg(have);
    return 0;
  }
  // Only the 10000 most recently completed jobs that are not soft-deleted take part; older ones
  // stay out of the rebuilt counters. All columns are read because the loop looks for figures
  // under more than one name.
  const DbRows jobs = sql::query(
      db, "SELECT * FROM completed_jobs WHERE deleted_at IS NULL ORDER BY completed_at DESC LIMIT 10000");
  if (jobs.isEmpty()) {
    qCInfo(lc_storage) << "[DRIVER_STATS] No completed jobs to migrate";
    return 0;
  }
  int count = 0;
  sql::Transaction tx(db);
  for (const DbRow& job : jobs) {
    const QString status = job.value("status").toString().toLower();
    // Cancelled jobs share this table and are left out here. The comparison is made on the
    // lower-cased status, so differently written ones match too.
    if (status != QLatin1String("delivered") && status != QLatin1String("completed")) continue;
    StatsJob j{};
    // The first non-zero distance wins, so a row with distance_km 0 and distance_driven_km 412
    // counts as 412.
    for (const char* k : {"distance_km", "distance_driven_km"}) {
      if (const double d = num(job, k); d != 0.0) {
        j.distance = d;
        break;
      }
    }
    const QVariant mass = !job.value("cargo_mass").isNull() ? job.value("cargo_mass") : job.value("cargo_mass_kg");
    // Stored masses are in kilograms and the statistics in tons: 18500 becomes 18.5. A row with
    // neither mass column filled counts as 0.
    j.tons = (mass.isNull() ? 0.0 : mass.toDouble()) / 1000.0;
    j.max_speed = num(job, "max_speed_kmh");
    // The stored row has no ranking flag that this code reads, so it is derived from the peak
    // speed: 100.0 still ranks, 100.1 does not, and a row without a speed reads as 0 and ranks.
    j.ranking = j.max_speed <= 100.0;
    std::optional<ParsedTime> when;
    // The first non-empty column decides. If its text cannot be parsed, the later columns are not
    // consulted and the job is counted under the fallback time.
    for (const char* k : {"completed_at", "finished_at", "created_at"}) {
      const QString t = text(job, k);
      if (!t.isEmpty()) {
        when = parse_job_time(t);
        break;
      }
    }
    if (!when) when = ParsedTime{fallback_date, fallback_iso};
    add_job_to_stats(db, when->date, j, when->iso);
    ++count;
  }
  tx.commit();
  qCInfo(lc_storage).noquote() << QStringLiteral("[DRIVER_STATS] ✅ Migrated %1 jobs to driver_stats").arg(count);
  return count;
}

// An earlier driver_stats keyed by profile (no period_type) is replaced by the period form. Its
// rows are kept under another name rather than dropped, and the counters are rebuilt from the
// completed jobs.
void driver_stats_step(sqlite3* db, const QString& now_iso, const QDate& today) {
  // A DbError here is logged and goes no further, so jobs can be stored even when the statistics
  // could not be migrated.
  try {
    if (!sql::column_names(db, "driver_stats").contains(QLatin1String("period_type"))) {
      qCInfo(lc_storage) << "[DRIVER_STATS] Migrating table: adding period_type column...";
      sql::Transaction tx(db);
      // A copy kept by an earlier migration already has the name, so the rename would fail. In
      // that case the existing copy stays and the present table is dropped.
      if (sql::table_exists(db, "driver_stats_by_profile_old")) {
        sql::exec(db, "DROP TABLE driver_stats");
      } else {
        sql::exec(db, "ALTER TABLE driver_stats RENAME TO driver_stats_by_profile_old");
      }
      sql::exec(db, schema::CREATE_DRIVER_STATS);
      tx.commit();
      qCInfo(lc_storage) << "[DRIVER_STATS] ✅ Table migrated successfully";
      // Must follow the commit: rebuild_stats begins a transaction of its own, and SQLite does not
      // nest BEGIN. The tx object still in scope is marked done, so its destructor rolls nothing
      // back.
      rebuild_stats(db, now_iso, today);
    }
    qCInfo(lc_storage) << "[DRIVER_STATS] Table created/verified";
  } catch (const DbError& e) {
    qCCritical(lc_storage).noquote() << "[DRIVER_STATS] Migration error:" << e.message();
  }
}

DbRow with_active_flag(DbRow row, int active) {
  row.insert(QStringLiteral("is_active"), active);
  return row;
}

// The moves of an active row into completed_jobs. Both keep the row's uuid, so a uuid that
// already stands in completed_jobs fails the insert and the active row stays.
// A delivery's figures as the statistics take them, with the day they count for.
struct CountedDelivery {
  StatsJob job;
  QDate date;
  // Written as updated_at of the period rows, and as created_at of a row that the delivery
  // creates.
  QString at;
};

// Insert, delete and statistics share one commit, so a job is never in both tables or counted
// without having been moved. Expects a whole active_jobs row: values are taken by column name, and
// a name that is missing would be bound as NULL. It throws DbError on failure and leaves the
// handling to run_op.
void move_to_completed(sqlite3* db, const DbRow& a, const QString& now, bool cancelled, const QString& reason,
                       const std::optional<CountedDelivery>& count = std::nullopt) {
  sql::Transaction tx(db);
  if (cancelled) {
    // Companies, both odometer readings and the reason are stored only for a cancellation.
    // reopen_cancelled_job reads the companies and readings back to restore the active row, so a
    // column dropped here would be lost to it.
    sql::exec(db,
              "INSERT INTO completed_jobs (job_uuid, job_hash, source_city, destination_city, cargo, source_company, "
              "destination_company, profile_id, odometer_start, distance_km, cargo_mass_kg, max_speed_kmh, income, "
              "odometer_end, created_at, completed_at, status, cancellation_reason) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'cancelled', ?)",
              {a.value("job_uuid"), a.value("job_hash"), a.value("source_city"), a.value("destination_city"),
               a.value("cargo"), a.value("source_company"), a.value("destination_company"), a.value("profile_id"),
               a.value("odometer_start"), or_zero(a.value("distance_driven_km")), or_zero(a.value("cargo_mass_kg")),
               or_zero(a.value("max_speed_kmh")), or_zero(a.value("income")), a.value("odometer_current"),
               a.value("started_at"), now, reason});
  } else {
    sql::exec(db,
              "INSERT INTO completed_jobs (job_uuid, job_hash, source_city, destination_city, cargo, profile_id, "
              "distance_km, cargo_mass_kg, max_speed_kmh, income, created_at, completed_at, status, "
              "synced_to_wordpress) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'completed', 0)",
              {a.value("job_uuid"), a.value("job_hash"), a.value("source_city"), a.value("destination_city"),
               a.value("cargo"), a.value("profile_id"), or_zero(a.value("distance_driven_km")),
               or_zero(a.value("cargo_mass_kg")), or_zero(a.value("max_speed_kmh")), or_zero(a.value("income")),
               a.value("started_at"), now});
  }
  sql::exec(db, "DELETE FROM active_jobs WHERE id = ?", {a.value("id")});
  // Only complete_active_job passes figures to count. Cancellations come without them and leave
  // the statistics unchanged.
  if (count) add_job_to_stats(db, count->date, count->job, count->at);
  tx.commit();
}

}  // namespace

// The text carries no "Z" or offset, so readers have to know it is UTC. A time 1500000 us after
// the epoch splits into 1000 ms and 500000 micros and ends in "00:00:01.500000".
QString iso_utc(Clock::time_point t) {
  qint64 ms, micros;
  split_micros(t, ms, micros);
  return iso_of(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), micros);
}

// Reads back what iso_utc writes, and also accepts a trailing "Z" or "+00:00". Both marks are cut
// off before parsing, because the zone is set explicitly at the end.
std::optional<QDateTime> parse_iso_utc(QString text) {
  text = text.trimmed();
  if (text.endsWith(QLatin1Char('Z'))) text.chop(1);
  if (text.endsWith(QLatin1String("+00:00"))) text.chop(6);
  static const QRegularExpression long_fraction(QStringLiteral("(\\.\\d{3})\\d+"));
  // QDateTime holds milliseconds, so longer fractions are cut, not rounded: ".123456" becomes
  // ".123". Fractions of up to three digits are left as they are.
  text.replace(long_fraction, QStringLiteral("\\1"));
  QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!t.isValid()) return std::nullopt;
  // A text without a zone is parsed as local time. Setting the zone keeps the clock reading and
  // only declares it UTC; converting to UTC instead would shift it by the local offset.
  t.setTimeZone(QTimeZone::utc());
  return t;
}

// Used for the bound_at and last_verified columns of the two binding tables. Job, profile and
// statistics times come from iso_utc, so texts of the two kinds must not be compared with each
// other.
QString iso_local(Clock::time_point t) {
  qint64 ms, micros;
  split_micros(t, ms, micros);
  return iso_of(QDateTime::fromMSecsSinceEpoch(ms), micros);
}

QString default_storage_dir() {
  const QString dir = QDir(QString::fromStdString(platform::local_app_data_dir())).filePath(QStringLiteral("Nimbrel/Zorvik"));
  // A folder that already exists counts as success. On failure the path is still returned, and the
  // problem then shows when the database file is opened.
  if (!QDir().mkpath(dir))
    qCWarning(lc_storage).noquote() << "[STORAGE] Could not create the database folder:" << dir;
  return dir;
}

QString default_db_path() { return QDir(default_storage_dir()).filePath(QStringLiteral("jobs_storage.db")); }

// Opens nothing. The file is opened by initialize, or by the first operation through
// _ensure_connection.
JobsStorage::JobsStorage(const QString& db_path) : db_path_(db_path.isEmpty() ? default_db_path() : db_path) {}

JobsStorage::~JobsStorage() {
  std::shared_ptr<DbConnection> c;
  {
    std::lock_guard lock(mutex_);
    // Moved out under the lock and closed after it is released, because closing waits for the
    // connection's worker and other threads should not be held at mutex_ meanwhile.
    c = std::move(conn_);
  }
  // Closing without the checkpoint: the main object is not closed at shutdown, and the log
  // is replayed by the next open.
  if (c) c->close();
}

// Takes no lock, and now() reads clock_ without one, so set it before other threads use this
// object. An empty function means the system clock.
void JobsStorage::set_clock(StorageClock clock) { clock_ = std::move(clock); }

void JobsStorage::set_on_file_changed(std::function<void(const QString&)> cb) {
  std::lock_guard lock(mutex_);
  on_file_changed_ = std::move(cb);
}

Clock::time_point JobsStorage::now() const { return clock_ ? clock_() : Clock::now(); }
QString JobsStorage::now_utc() const { return iso_utc(now()); }
QString JobsStorage::now_local() const { return iso_local(now()); }

// Returns a copy of the shared pointer, so the connection object outlives the caller's use even if
// another thread resets conn_ meanwhile. The lock covers only the copy, not the work done on the
// connection.
std::shared_ptr<DbConnection> JobsStorage::connection() const {
  std::lock_guard lock(mutex_);
  return conn_;
}

QString JobsStorage::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

void JobsStorage::set_error(const QString& e) const {
  std::lock_guard lock(mutex_);
  last_error_ = e;
}

namespace {
// Only ever grows; a reader compares it before and after a step. It is raised on the thread that
// called the operation, not on the connection's worker, because DbError travels back through the
// future and is caught by the caller. JobDbWorker::retry therefore sees just the failures of
// operations called on its own thread.
thread_local int t_transient_failures = 0;
}  // namespace

bool JobsStorage::is_transient(int code) {
  // The low byte is the primary result code, and SQLite puts details in the higher ones.
  // SQLITE_IOERR_READ is 266, and 266 & 0xff is 10, which is SQLITE_IOERR, so detailed codes are
  // classed like their primary one.
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
      return true;
    default:
      return false;
  }
}

int JobsStorage::transient_failures_on_this_thread() { return t_transient_failures; }

void JobsStorage::note_transient_failure(int code) {
  if (is_transient(code)) ++t_transient_failures;
}

// Must run on the thread that made the call, or the count would go to a thread whose retry loop is
// not watching this operation.
void JobsStorage::note_failure(const DbError& e) const {
  set_error(e.message());
  if (is_transient(e.code())) ++t_transient_failures;
}

namespace {

// The note of a clean close beside the database: the file as that close left it.
QString closed_note_path(const QString& db_path) { return db_path + QStringLiteral("-closed"); }

// What tells the file as it is now: its identity, size, change time and header page start;
// empty when it cannot be read, or while a write-ahead log with rows waits beside it.
QByteArray file_state(const QString& db_path) {
  std::error_code ec;
  const std::filesystem::path path(QFile::encodeName(db_path).toStdString());
  const std::filesystem::path log(QFile::encodeName(db_path + QStringLiteral("-wal")).toStdString());
  // Rows in the log are part of the database but not of the main file, so the main file alone
  // would say nothing definite. A log of size 0, as a truncating checkpoint leaves it, does not
  // matter.
  if (std::filesystem::exists(log, ec) && std::filesystem::file_size(log, ec) != 0) return {};
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return {};
  const auto changed = std::filesystem::last_write_time(path, ec);
  if (ec) return {};
  const std::optional<platform::FileIdentity> identity = platform::file_identity(path.string());
  QFile file(db_path);
  if (!identity || !file.open(QIODevice::ReadOnly)) return {};
  // These 100 bytes are SQLite's file header. Reading just them keeps the state cheap to compute
  // for a large file.
  const QByteArray header = file.read(100);
  // Space-separated text, compared byte for byte with the stored note. A copied or replaced file
  // differs in its identity even when its contents are equal. Changing this format makes existing
  // notes stop matching, which costs one full page check at the next open.
  return QByteArray::number(qulonglong(identity->device)) + ' ' + QByteArray::number(qulonglong(identity->node)) + ' ' +
         QByteArray::number(qulonglong(size)) + ' ' + QByteArray::number(qlonglong(changed.time_since_epoch().count())) +
         ' ' + QCryptographicHash::hash(header, QCryptographicHash::Sha256).toHex();
}

// Notes the file as a clean close leaves it; with rows still in the log nothing is noted.
void note_clean_close(const QString& db_path) {
  const QString note = closed_note_path(db_path);
  const QByteArray state = file_state(db_path);
  QString error;
  // When no fresh note can be written, an earlier one must not stay behind. Without a note the
  // next open simply checks all pages.
  if (state.isEmpty() || !write_file_whole(note, state, FileDurability::renamed, &error)) QFile::remove(note);
}

// True when the file is as the last clean close left it. The note goes either way: once this
// run writes, only its own clean close may vouch for the file again.
bool left_as_closed(const QString& db_path) {
  const QString note = closed_note_path(db_path);
  const FileRead noted = read_small_file(note);
  QFile::remove(note);
  // Anything short of an exact match, including a missing or unreadable note on a first run, gives
  // false and so leads to the full check.
  return noted.status == FileReadStatus::read && !noted.bytes.isEmpty() && noted.bytes == file_state(db_path);
}

}  // namespace

// init_mutex_ is held throughout, so of two threads that find no connection one opens the file and
// the other then returns true with that connection. mutex_ is taken only for short moments, which
// leaves last_error and connection usable meanwhile. Each failure returns false with the reason in
// last_error_, and conn_ is not set.
bool JobsStorage::initialize() {
  std::lock_guard init(init_mutex_);
  if (auto c = connection(); c && !c->is_closed()) {
    qCDebug(lc_storage) << "[JOBS-STORAGE] Connection already exists, skipping initialization";
    return true;
  }
  const QString hwid = get_cached_hardware_id();
  // Read before anything opens the file, which puts an empty log beside it.
  checked_when_opened_ = !left_as_closed(db_path_);
  if (!checked_when_opened_)
    qCDebug(lc_storage).noquote() << "[JOBS-STORAGE] The file is as the last clean close left it - its pages were checked then";
  check_hwid_binding(db_path_, hwid);

  QString err;
  std::shared_ptr<DbConnection> conn = DbConnection::open(db_path_, &err);
  if (!conn) {
    qCCritical(lc_storage).noquote() << QStringLiteral("[JOBS-STORAGE] ❌ Cannot open %1: %2").arg(db_path_, err);
    set_error(err);
    return false;
  }
  // Damaged pages are found before anything is written: such a file is left exactly as it is
  // and refused like one that cannot be opened, instead of being written to and failing later.
  // The check reads every page; a file as the last clean close left it had it at its own open.
  QString damage;
  if (checked_when_opened_) {
    try {
      // A sound file yields the single row "ok". Otherwise each row names a problem, and the first
      // three are joined for the message so that a badly damaged file does not flood the log.
      damage = conn->call([](sqlite3* db) {
        QStringList problems;
        for (const QVariantMap& row : sql::query(db, "PRAGMA quick_check")) problems << row.value("quick_check").toString();
        return problems == QStringList{QStringLiteral("ok")} ? QString() : problems.mid(0, 3).join(QStringLiteral("; "));
      });
    } catch (const DbError& e) {
      // A check that could not be carried out is treated like a damaged file: the open is refused
      // and nothing gets written.
      damage = e.message();
    }
  }
  if (!damage.isEmpty()) {
    err = QStringLiteral("the database file is damaged (%1)").arg(damage);
    qCCritical(lc_storage).noquote() << QStringLiteral("[JOBS-STORAGE] ❌ Cannot open %1: %2").arg(db_path_, err);
    set_error(err);
    conn->close();
    return false;
  }
  const QString utc_now = now_utc();
  const QDate today = QDateTime::fromMSecsSinceEpoch(
                          std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count(),
                          Qt::UTC)
                          .date();
  const QString local_now = now_local();
  try {
    conn->call([&](sqlite3* db) {
      const auto mode = sql::query_one(db, "PRAGMA journal_mode=WAL");
      const QString got = mode ? mode->value("journal_mode").toString() : QString();
      if (got.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        throw DbError(SQLITE_CANTOPEN, QStringLiteral("write-ahead log not available (journal mode %1)").arg(got));
      // A newly created file reports 0.
      const int version = sql::query_one(db, "PRAGMA user_version")->value("user_version").toInt();
      const bool newer = version > SCHEMA_VERSION;
      // A file from a newer program skips the migrations, the statistics step and the version
      // change. create_tables and store_hwid still run on it.
      if (newer) {
        qCWarning(lc_storage).noquote()
            << QStringLiteral("[MIGRATION] Database schema %1 is newer than this program's (%2) - nothing is migrated")
                   .arg(version)
                   .arg(SCHEMA_VERSION);
      } else {
        run_migrations(db);
      }
      create_tables(db);
      if (!newer) {
        // Needs create_tables before it, because it looks at the columns of driver_stats, and an
        // absent table would look like the earlier form and fail at the rename.
        driver_stats_step(db, utc_now, today);
        if (version < SCHEMA_VERSION) sql::exec(db, "PRAGMA user_version = 1");
      }
      store_hwid(db, hwid, local_now);
    });
  } catch (const DbError& e) {
    qCCritical(lc_storage).noquote() << QStringLiteral("[JOBS-STORAGE] ❌ Initialization failed for %1: %2").arg(db_path_, e.message());
    set_error(e.message());
    conn->close();
    return false;
  }
  {
    // Published only after every step has succeeded, so other threads never get a connection to a
    // half-migrated file. The file's identity is noted at the same time for opened_file_in_place
    // to compare with later.
    std::lock_guard lock(mutex_);
    conn_ = conn;
    opened_file_ = platform::file_identity(QFile::encodeName(db_path_).toStdString());
    last_error_.clear();
  }
  qCInfo(lc_storage).noquote() << QStringLiteral("Jobs storage initialized: %1 (WAL mode enabled)").arg(db_path_);
  return true;
}

// False when the path now leads to another file or to none. If the identity could not be read at
// the open, there is nothing to compare and the file is taken to be in place.
bool JobsStorage::opened_file_in_place() const {
  // Read before taking the lock, so no thread waits at mutex_ for the disk.
  const auto now = platform::file_identity(QFile::encodeName(db_path_).toStdString());
  std::lock_guard lock(mutex_);
  return !opened_file_ || (now && *now == *opened_file_);
}

// Called ahead of each operation. An existing connection is kept only if it is open, answers a
// trivial statement and still belongs to the file at db_path_; otherwise it is dropped and
// initialize opens the path anew. Only the last of these cases sets file_changed and leads to the
// callback.
bool JobsStorage::_ensure_connection() {
  bool file_changed = false;
  if (std::shared_ptr<DbConnection> c = connection()) {
    bool drop = false;
    if (c->is_closed()) {
      qCInfo(lc_storage) << "[JOBS-STORAGE] Connection closed, reinitializing";
      drop = true;
    } else {
      try {
        c->call([](sqlite3* db) { return sql::exec(db, "SELECT 1"); });
        // Rows written now would go into a file nobody will read again.
        if (opened_file_in_place()) return true;
        qCWarning(lc_storage).noquote() << "[JOBS-STORAGE] ⚠️ The database file is not the one that was opened "
                                           "(deleted or replaced) - opening it anew: " + db_path_;
        drop = true;
        file_changed = true;
      } catch (const DbError& e) {
        qCWarning(lc_storage).noquote() << "[JOBS-STORAGE] Connection invalid, reinitializing:" << e.message();
        drop = true;
      }
    }
    if (drop) {
      {
        std::lock_guard lock(mutex_);
        // Several threads may find the same connection unusable. The one that still sees it in
        // conn_ removes it; for the others conn_ may already hold its replacement, which must
        // stay.
        if (conn_ == c)
          conn_.reset();
        else
          file_changed = false;  // another thread opened it anew already
      }
      // The old file's write-ahead log goes with its connection, before a new file is opened
      // beside it under the same name.
      if (file_changed) c->close();
    }
  }
  qCInfo(lc_storage) << "[JOBS-STORAGE] Reinitializing database connection...";
  if (initialize()) {
    qCInfo(lc_storage) << "[JOBS-STORAGE] ✅ Database connection reinitialized";
    std::function<void(const QString&)> told;
    {
      // The callback is copied under the lock and called after it, so it can use this object
      // without meeting a held mutex_.
      std::lock_guard lock(mutex_);
      told = on_file_changed_;
    }
    if (file_changed && told) told(db_path_);
    return true;
  }
  qCCritical(lc_storage).noquote() << "[JOBS-STORAGE] ❌ Failed to reinitialize connection:" << last_error();
  return false;
}

// Works only on a connection that is already there and does not open one. A failure is logged and
// goes no further, so close continues after it.
void JobsStorage::flush() {
  auto c = connection();
  if (!c) return;
  try {
    // Every write commits at once; a transaction left open by an outside user is committed here.
    c->call([](sqlite3* db) {
      if (!sqlite3_get_autocommit(db)) sql::exec(db, "COMMIT");
      return 0;
    });
    qCDebug(lc_storage) << "[STORAGE] Flushed pending commits";
  } catch (const DbError& e) {
    qCCritical(lc_storage).noquote() << "[STORAGE] ❌ Failed to flush:" << e.message();
  }
}

// Copies the log into the main file and cuts it to zero length while the connection stays open.
// False when there is no open connection, when a reader kept the log in use or when the statement
// failed.
bool JobsStorage::checkpoint() {
  auto c = connection();
  if (!c || c->is_closed()) return false;
  try {
    // busy: 1 when another connection's reader kept part of the log in use.
    const int busy = c->call([](sqlite3* db) {
      const auto row = sql::query_one(db, "PRAGMA wal_checkpoint(TRUNCATE)");
      // A missing answer is taken as busy, so the file is noted as clean only on a definite 0.
      return row ? row->value("busy").toInt() : 1;
    });
    if (busy != 0) {
      qCWarning(lc_storage).noquote() << "[STORAGE] WAL checkpoint failed: the log is in use by another connection";
      return false;
    }
    qCInfo(lc_storage).noquote() << "[STORAGE] WAL checkpoint done: " + db_path_;
    // The connection goes on being used after this. A later commit puts rows into the log, and
    // file_state then gives an empty result, so the note no longer matches.
    note_clean_close(db_path_);
    return true;
  } catch (const DbError& e) {
    qCWarning(lc_storage).noquote() << "[STORAGE] WAL checkpoint failed:" << e.message();
    return false;
  }
}

// The order matters: an open transaction is committed first, because its rows could not be
// checkpointed otherwise, then the log is emptied, then the connection is closed. A second call
// finds no connection and returns.
void JobsStorage::close() {
  auto c = connection();
  if (!c) return;
  if (!c->is_closed()) {
    flush();
    bool emptied = false;
    try {
      emptied = c->call([](sqlite3* db) {
        const auto row = sql::query_one(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        return row && row->value("busy").toInt() == 0;
      });
    } catch (const DbError& e) {
      qCWarning(lc_storage).noquote() << "[STORAGE] WAL checkpoint failed:" << e.message();
    }
    c->close();
    // The state is taken after the close, since SQLite may still change the file and remove the
    // log as the connection ends. If the checkpoint was incomplete no note is written, and the
    // next open checks the pages.
    if (emptied) note_clean_close(db_path_);
  }
  std::lock_guard lock(mutex_);
  // Another thread may have opened a new connection in the meantime; that one is left alone.
  if (conn_ == c) conn_.reset();
}

// Runs body(db) on the connection's worker and waits for it, so bodies may capture the caller's
// locals by reference. Only DbError is caught. The neutral value can look like an ordinary "not
// found"; last_error_, which is cleared on success, and the transient count tell the two apart.
template <class R, class F>
R JobsStorage::run_op(const char* tag, const char* what, R neutral, F&& body) {
  // No connection to be had (a file that cannot be opened now) is worth a later attempt.
  if (!_ensure_connection()) {
    ++t_transient_failures;
    return neutral;
  }
  // Another thread can close the storage between the check above and this line, so the pointer is
  // tested again.
  std::shared_ptr<DbConnection> c = connection();
  if (!c) {
    ++t_transient_failures;
    return neutral;
  }
  try {
    R result = c->call(std::forward<F>(body));
    set_error(QString());
    {
      std::lock_guard lock(mutex_);
      // Forgetting the message on success makes the next failure a logged one again, even if its
      // text is the same as before.
      failures_logged_.remove(QString::fromLatin1(what));
    }
    return result;
  } catch (const DbError& e) {
    // The same failure of an operation repeated (a busy or read-only file met every few
    // seconds) is one line until the operation succeeds again.
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      // Remembered per operation name. An operation without an entry starts with an empty text,
      // which differs from the error message, so its first failure is logged; a changed message is
      // logged too.
      QString& logged = failures_logged_[QString::fromLatin1(what)];
      first = logged != e.message();
      logged = e.message();
    }
    if (first) qCWarning(lc_storage).noquote() << QStringLiteral("%1 %2 failed: %3").arg(tag, what, e.message());
    note_failure(e);
    return neutral;
  }
}

// ---------------------------------------------------------------- active jobs

std::optional<qint64> JobsStorage::start_active_job(const QVariantMap& job_data, const QString& job_hash,
                                                    double odometer, const QString& profile_id,
                                                    const std::optional<QString>& job_uuid,
                                                    const std::optional<QString>& job_fingerprint,
                                                    const std::optional<QString>& route_signature) {
  const QString now = now_utc();
  // An absent value becomes an invalid QVariant, which is bound as NULL, while an empty string
  // that was passed is stored as an empty string.
  auto opt = [](const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(); };
  return run_op<std::optional<qint64>>(
      "[ACTIVE_JOB]", "start_active_job", std::nullopt, [&](sqlite3* db) -> std::optional<qint64> {
        // Starting the same job again resumes it: the id of the existing row is returned and
        // nothing is written, so its progress and start time stay. A row without a profile matches
        // whichever profile asks. Of several matches the lowest id, the oldest row, is taken.
        if (auto row = sql::query_one(db,
                                      "SELECT id FROM active_jobs WHERE job_hash = ? AND "
                                      "(profile_id = ? OR profile_id IS NULL OR profile_id = '') ORDER BY id LIMIT 1",
                                      {job_hash, profile_id})) {
          qCInfo(lc_storage).noquote() << QStringLiteral("[ACTIVE_JOB] Job %1... already active for profile %2, resuming")
                                              .arg(short8(job_hash), profile_id);
          return row->value("id").toLongLong();
        }
        // Driven distance and peak speed start at 0.0, which the MAX in update_active_job_progress
        // builds on. Both odometer columns begin with the same reading.
        sql::exec(db,
                  "INSERT INTO active_jobs (job_uuid, job_fingerprint, route_signature, job_hash, source_city, "
                  "destination_city, cargo, source_company, destination_company, distance_total_km, "
                  "distance_driven_km, cargo_mass_kg, income, odometer_start, odometer_current, profile_id, "
                  "started_at, last_update, status, max_speed_kmh) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0.0, ?, ?, ?, ?, ?, ?, ?, 'in_progress', 0.0)",
                  {opt(job_uuid), opt(job_fingerprint), opt(route_signature), job_hash, text(job_data, "source_city"),
                   text(job_data, "destination_city"), text(job_data, "cargo"), text(job_data, "source_company"),
                   text(job_data, "destination_company"), num(job_data, "distance_km"), num(job_data, "cargo_mass_kg"),
                   num(job_data, "income"), odometer, odometer, profile_id, now, now});
        // Belongs to the insert just above, because the connection's tasks run one at a time and
        // none can insert in between.
        const qint64 id = sql::last_insert_id(db);
        qCInfo(lc_storage).noquote() << QStringLiteral("[ACTIVE_JOB] Started job %1... (ID: %2)").arg(short8(job_hash)).arg(id);
        return id;
      });
}

std::optional<ActiveJobRow> JobsStorage::get_active_job(const QString& job_hash, const QString& profile_id) {
  return run_op<std::optional<ActiveJobRow>>("[ACTIVE_JOB]", "get_active_job", std::nullopt, [&](sqlite3* db) {
    // Without a profile the hash alone decides, across all profiles. With one, rows of that
    // profile and rows that have none both qualify.
    if (profile_id.isEmpty())
      return sql::query_one(db, "SELECT * FROM active_jobs WHERE job_hash = ? ORDER BY id LIMIT 1", {job_hash});
    return sql::query_one(db,
                          "SELECT * FROM active_jobs WHERE job_hash = ? AND "
                          "(profile_id = ? OR profile_id IS NULL OR profile_id = '') ORDER BY id LIMIT 1",
                          {job_hash, profile_id});
  });
}

// Newest first by comparing the ISO texts. SQLite reads a negative LIMIT as no limit, so -1
// returns all rows.
QList<ActiveJobRow> JobsStorage::get_active_jobs(int limit, int offset) {
  return run_op<QList<ActiveJobRow>>("[ACTIVE_JOB]", "get_active_jobs", {}, [&](sqlite3* db) {
    return sql::query(db, "SELECT * FROM active_jobs ORDER BY started_at DESC LIMIT ? OFFSET ?", {limit, offset});
  });
}

// Matches the profile exactly: unlike get_active_job it leaves out rows without a profile. An
// empty profile gives an empty list without touching the database.
QList<ActiveJobRow> JobsStorage::get_active_jobs_for_profile(const QString& profile_id) {
  if (profile_id.isEmpty()) return {};
  return run_op<QList<ActiveJobRow>>("[ACTIVE_JOB]", "get_active_jobs_for_profile", {}, [&](sqlite3* db) {
    return sql::query(db, "SELECT * FROM active_jobs WHERE profile_id = ? ORDER BY started_at DESC", {profile_id});
  });
}

bool JobsStorage::update_active_job_progress(const QString& job_hash, double distance_driven, double current_odometer,
                                             double max_speed_kmh, const QString& profile_id) {
  const QString now = now_utc();
  return run_op<bool>("[ACTIVE_JOB]", "update_active_job_progress", false, [&](sqlite3* db) {
    // Progress is rewritten every few seconds and the job file holds it too: its commit need not
    // wait for the disk. The write-ahead log keeps the file whole; the next fully synced commit
    // (a start, a completion) makes it durable with that one.
    const QByteArray was = "PRAGMA synchronous = " +
                           QByteArray::number(sql::query_one(db, "PRAGMA synchronous")->value("synchronous").toInt());
    // Has to happen outside a transaction, where SQLite lets this setting change. That holds here
    // because the storage's own transactions end within the task that opened them.
    sql::exec(db, "PRAGMA synchronous = NORMAL");
    // Restores the setting on every way out, including a throw from the update, since later tasks
    // share this connection and expect their commits to be synced. It uses sqlite3_exec, which
    // returns an error code, because a destructor must not throw.
    const struct SyncAsBefore {
      sqlite3* db;
      const QByteArray& pragma;
      ~SyncAsBefore() { sqlite3_exec(db, pragma.constData(), nullptr, nullptr, nullptr); }
    } sync_as_before{db, was};
    int changed;
    if (profile_id.isEmpty()) {
      // Distance and peak speed can only grow: with 120.5 stored, a report of 100 leaves 120.5.
      // COALESCE is needed because MAX with a NULL argument gives NULL. The odometer is
      // overwritten with the latest reading.
      changed = sql::exec(db,
                          "UPDATE active_jobs SET distance_driven_km = MAX(COALESCE(distance_driven_km, 0.0), ?), "
                          "odometer_current = ?, max_speed_kmh = MAX(COALESCE(max_speed_kmh, 0.0), ?), "
                          "last_update = ? WHERE job_hash = ?",
                          {distance_driven, current_odometer, max_speed_kmh, now, job_hash});
    } else {
      changed = sql::exec(db,
                          "UPDATE active_jobs SET distance_driven_km = MAX(COALESCE(distance_driven_km, 0.0), ?), "
                          "odometer_current = ?, max_speed_kmh = MAX(COALESCE(max_speed_kmh, 0.0), ?), "
                          "last_update = ? WHERE job_hash = ? AND "
                          "(profile_id = ? OR profile_id IS NULL OR profile_id = '')",
                          {distance_driven, current_odometer, max_speed_kmh, now, job_hash, profile_id});
    }
    if (changed > 0) {
      qCDebug(lc_storage).noquote() << QStringLiteral("[ACTIVE_JOB] Updated progress for %1...").arg(short8(job_hash));
      return true;
    }
    // No matching row is not a database error: the result is false, yet last_error_ is cleared and
    // no retry is caused.
    qCWarning(lc_storage).noquote() << QStringLiteral("[ACTIVE_JOB] No rows updated for %1...").arg(short8(job_hash));
    return false;
  });
}

// The hash alone selects the rows, so every active row with this hash gets the mass, whatever its
// profile.
bool JobsStorage::update_active_job_mass(const QString& job_hash, double cargo_mass_kg) {
  return run_op<bool>("[ACTIVE_JOB]", "update_active_job_mass", false, [&](sqlite3* db) {
    return sql::exec(db, "UPDATE active_jobs SET cargo_mass_kg = ? WHERE job_hash = ?", {cargo_mass_kg, job_hash}) > 0;
  });
}

// A status other than "cancelled" is just written into the active row. "cancelled", in exactly
// this spelling, instead moves the row to completed_jobs. False means that no such job was found
// or that the database failed.
bool JobsStorage::update_job_status(const QString& job_uuid, const QString& status, const QVariantMap& details) {
  const QString now = now_utc();
  return run_op<bool>("[ACTIVE_JOB]", "update_job_status", false, [&](sqlite3* db) {
    if (status != QLatin1String("cancelled"))
      return sql::exec(db, "UPDATE active_jobs SET status = ? WHERE job_uuid = ?", {status, job_uuid}) > 0;
    qCInfo(lc_storage).noquote() << QStringLiteral("[ACTIVE_JOB] Cancelling job %1...").arg(short8(job_uuid));
    auto row = sql::query_one(db, "SELECT * FROM active_jobs WHERE job_uuid = ?", {job_uuid});
    if (!row) {
      qCWarning(lc_storage).noquote() << QStringLiteral("[ACTIVE_JOB] Job %1... not found in active_jobs").arg(short8(job_uuid));
      return false;
    }
    // The default stands in only when the key is missing; a reason given as an empty string is
    // stored as it is.
    const QString reason = details.contains(QStringLiteral("reason")) ? details.value("reason").toString()
                                                                      : QStringLiteral("Unknown");
    move_to_completed(db, *row, now, true, reason);
    qCInfo(lc_storage).noquote() << QStringLiteral("[ACTIVE_JOB] Job %1... moved to completed_jobs (cancelled)").arg(short8(job_uuid));
    return true;
  });
}

bool JobsStorage::cancel_active_job_by_uuid(const QString& job_uuid, const QString& reason) {
  return update_job_status(job_uuid, QStringLiteral("cancelled"), {{QStringLiteral("reason"), reason}});
}

// The reverse of a cancellation: inserts an active row from the cancelled one and deletes the
// latter. False, with nothing changed, when no cancelled row has this uuid or the same job is
// active again.
bool JobsStorage::reopen_cancelled_job(const QString& job_uuid) {
  const QString now = now_utc();
  return run_op<bool>("[ACTIVE_JOB]", "reopen_cancelled_job", false, [&](sqlite3* db) {
    // Begun before the reads so that no other connection can write between the checks and the
    // move. The early returns leave the transaction uncommitted, and it is rolled back.
    sql::Transaction tx(db);
    const auto c = sql::query_one(db, "SELECT * FROM completed_jobs WHERE job_uuid = ? AND status = 'cancelled'",
                                  {job_uuid});
    if (!c) return false;
    // When the cancelled row has no profile, "profile_id = NULL" is true for no row, and only an
    // active row whose profile is NULL stands in the way.
    if (sql::query_one(db, "SELECT id FROM active_jobs WHERE job_hash = ? AND (profile_id = ? OR profile_id IS NULL)",
                       {c->value("job_hash"), c->value("profile_id")}))
      return false;
    const QVariant start = c->value("odometer_start").isNull() ? QVariant(0.0) : c->value("odometer_start");
    // Without an end reading the job resumes at its start reading: start 1000 and no end give 1000
    // for both.
    const QVariant current = c->value("odometer_end").isNull() ? start : c->value("odometer_end");
    // The cancelled row does not hold the planned distance, the fingerprint or the route
    // signature, so the first returns as 0.0 and the others are left out. distance_km holds the
    // driven distance and goes back to distance_driven_km. The job gets a new row id; its uuid
    // stays.
    sql::exec(db,
              "INSERT INTO active_jobs (job_uuid, job_hash, source_city, destination_city, cargo, source_company, "
              "destination_company, distance_total_km, distance_driven_km, cargo_mass_kg, income, odometer_start, "
              "odometer_current, profile_id, started_at, last_update, status, max_speed_kmh) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, 0.0, ?, ?, ?, ?, ?, ?, ?, ?, 'IN_DELIVERY', ?)",
              {job_uuid, c->value("job_hash"), c->value("source_city"), c->value("destination_city"), c->value("cargo"),
               c->value("source_company"), c->value("destination_company"), or_zero(c->value("distance_km")),
               or_zero(c->value("cargo_mass_kg")), or_zero(c->value("income")), start, current, c->value("profile_id"),
               c->value("created_at").isNull() ? QVariant(now) : c->value("created_at"), now,
               or_zero(c->value("max_speed_kmh"))});
    sql::exec(db, "DELETE FROM completed_jobs WHERE id = ?", {c->value("id")});
    tx.commit();
    qCInfo(lc_storage).noquote() << QStringLiteral("[ACTIVE_JOB] Job %1... reopened from its cancellation").arg(short8(job_uuid));
    return true;
  });
}

// Removes the row for good. Nothing is copied to completed_jobs, and the statistics do not change.
bool JobsStorage::delete_active_job(qint64 job_id) {
  return run_op<bool>("[ACTIVE_JOB]", "delete_active_job", false, [&](sqlite3* db) {
    if (sql::exec(db, "DELETE FROM active_jobs WHERE id = ?", {job_id}) == 0) return false;
    qCInfo(lc_storage).noquote() << QStringLiteral("[ACTIVE_JOB] Deleted job ID=%1").arg(job_id);
    return true;
  });
}

// ---------------------------------------------------------------- completed jobs

namespace {

// Day and timestamp come from the same instant, so they agree. The day is the UTC one, so around
// midnight a delivery may count for a different day, and at a month's end a different month, than
// the local calendar shows.
std::optional<CountedDelivery> counted(const std::optional<DeliveryStats>& stats, std::chrono::system_clock::time_point t) {
  if (!stats) return std::nullopt;
  return CountedDelivery{StatsJob{stats->distance_km, stats->cargo_tons, stats->max_speed_kmh, stats->ranking},
                         QDateTime::fromMSecsSinceEpoch(
                             std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(), Qt::UTC)
                             .date(),
                         iso_utc(t)};
}

}  // namespace

// Stores a completed job that need not have an active row. The statistics change only when stats
// is given; they use those figures, not the ones in job_data, and are committed together with the
// row.
std::optional<qint64> JobsStorage::add_job(const QVariantMap& job_data, const std::optional<DeliveryStats>& stats) {
  const QString now = now_utc();
  // Written with this-> because the local text named now hides the member function.
  const std::optional<CountedDelivery> count = counted(stats, this->now());
  const QString status = job_data.contains(QStringLiteral("status")) ? text(job_data, "status") : QStringLiteral("completed");
  return run_op<std::optional<qint64>>("[COMPLETED_JOB]", "add_job", std::nullopt, [&](sqlite3* db) -> std::optional<qint64> {
    sql::Transaction tx(db);
    // An empty uuid is stored as NULL, since a unique index accepts many NULLs but only one empty
    // text. completed_at and created_at both get the time of this call.
    sql::exec(db,
              "INSERT INTO completed_jobs (job_uuid, source_city, destination_city, cargo, job_hash, profile_id, "
              "distance_km, cargo_mass_kg, max_speed_kmh, income, status, completed_at, created_at) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {job_data.value(QStringLiteral("job_uuid")).toString().isEmpty() ? QVariant()
                                                                                : QVariant(text(job_data, "job_uuid")),
               text(job_data, "source_city"), text(job_data, "destination_city"), text(job_data, "cargo"),
               text(job_data, "job_hash"), text(job_data, "profile_id"), num(job_data, "distance_km"),
               num(job_data, "cargo_mass_kg"), num(job_data, "max_speed_kmh"), num(job_data, "income"), status, now,
               now});
    // Read before the statistics are updated: that step may insert into driver_stats, and the last
    // insert id would then be that of the period row.
    const qint64 id = sql::last_insert_id(db);
    if (count) add_job_to_stats(db, count->date, count->job, count->at);
    tx.commit();
    qCInfo(lc_storage).noquote() << QStringLiteral("[COMPLETED_JOB] Added job ID=%1").arg(id);
    return id;
  });
}

QList<DbRow> JobsStorage::get_jobs(int limit, int offset) {
  return run_op<QList<DbRow>>("[COMPLETED_JOB]", "get_jobs", {}, [&](sqlite3* db) {
    return sql::query(db, "SELECT * FROM completed_jobs WHERE deleted_at IS NULL ORDER BY completed_at DESC LIMIT ? OFFSET ?",
                      {limit, offset});
  });
}

QList<JobHistoryRow> JobsStorage::get_all_jobs(int limit, int offset) {
  // SQLite would take a negative limit as unlimited, so such a call is answered with an empty page
  // instead of the whole history.
  if (limit < 0 || offset < 0) return {};
  return run_op<QList<JobHistoryRow>>("[COMPLETED_JOB]", "get_all_jobs", {}, [&](sqlite3* db) {
    // The page is chosen on the keys alone, newest first, an active job before a completed one
    // of the same moment; the kept jobs come in the live-jobs index's order, so a deep page
    // skips index entries rather than reading and sorting whole rows. Only the page's rows
    // are read in full.
    const QList<DbRow> keys = sql::query(db,
                                         "SELECT 1 AS is_active, id, started_at AS at FROM active_jobs "
                                         "UNION ALL SELECT 0, id, completed_at FROM completed_jobs WHERE deleted_at IS NULL "
                                         "ORDER BY at DESC, is_active DESC, id DESC LIMIT ? OFFSET ?",
                                         {limit, offset});
    QStringList active_ids, completed_ids;
    // Ids are unique only within their own table, so an active job 7 and a completed job 7 can be
    // on the same page. Two lists here and two hashes below keep them apart.
    for (const DbRow& k : keys) (k.value("is_active").toInt() == 1 ? active_ids : completed_ids) << k.value("id").toString();
    QHash<qint64, DbRow> active, completed;
    const auto read = [db](const char* statement, const QStringList& ids, QHash<qint64, DbRow>* into) {
      if (ids.isEmpty()) return;
      // The ids travel as one JSON array such as "[3,7]" in a single parameter. The statement text
      // stays the same for every page size, so one prepared statement serves them all and no
      // parameter limit is met.
      for (DbRow& r : sql::query(db, statement, {QStringLiteral("[") + ids.join(QLatin1Char(',')) + QStringLiteral("]")})) {
        const qint64 id = r.value("id").toLongLong();
        into->insert(id, std::move(r));
      }
    };
    read("SELECT * FROM active_jobs WHERE id IN (SELECT value FROM json_each(?))", active_ids, &active);
    read("SELECT * FROM completed_jobs WHERE id IN (SELECT value FROM json_each(?))", completed_ids, &completed);
    QList<JobHistoryRow> page;
    page.reserve(keys.size());
    // The reads by id return rows in no promised order, so the page is put together by walking the
    // keys again.
    for (const DbRow& k : keys) {
      const int is_active = k.value("is_active").toInt();
      QHash<qint64, DbRow>& rows = is_active == 1 ? active : completed;
      auto it = rows.find(k.value("id").toLongLong());
      // A row that another connection deleted after the keys were read is skipped, which can make
      // the page shorter than the limit. Moving the row out is fine because a key occurs only
      // once.
      if (it != rows.end()) page.append(with_active_flag(std::move(*it), is_active));
    }
    return page;
  });
}

bool JobsStorage::complete_active_job(const std::optional<QString>& job_hash, const std::optional<QString>& job_uuid,
                                      const std::optional<DeliveryStats>& stats) {
  const QString now = now_utc();
  std::optional<CountedDelivery> count = counted(stats, this->now());
  return run_op<bool>("[COMPLETED_JOB]", "complete_active_job", false, [&](sqlite3* db) {
    std::optional<DbRow> row;
    // The uuid decides when it is given. The hash is used only if the uuid is absent or empty, not
    // as a second try when the uuid is not found.
    if (job_uuid && !job_uuid->isEmpty())
      row = sql::query_one(db, "SELECT * FROM active_jobs WHERE job_uuid = ?", {*job_uuid});
    else if (job_hash && !job_hash->isEmpty())
      row = sql::query_one(db, "SELECT * FROM active_jobs WHERE job_hash = ? ORDER BY id LIMIT 1", {*job_hash});
    const QString id_text = job_hash && !job_hash->isEmpty() ? short8(*job_hash)
                            : job_uuid && !job_uuid->isEmpty() ? short8(*job_uuid)
                                                               : QStringLiteral("unknown");
    if (!row) {
      qCWarning(lc_storage).noquote() << QStringLiteral("[ACTIVE_JOB] Cannot complete - job not found (id=%1...)").arg(id_text);
      return false;
    }
    if (count) {
      // The row and the statistics count one distance: the larger of the row's last progress
      // and the delivery's own (a progress write that did not get through leaves the row short).
      const double stored = or_zero(row->value("distance_driven_km")).toDouble();
      // With 240 stored and 250 delivered both become 250; with 260 stored both become 260. The
      // changed row copy is what move_to_completed inserts. Without stats the row's own distance
      // is stored and nothing is counted.
      count->job.distance = std::max(count->job.distance, stored);
      (*row)["distance_driven_km"] = count->job.distance;
    }
    move_to_completed(db, *row, now, false, QString(), count);
    qCInfo(lc_storage).noquote() << QStringLiteral("[COMPLETED_JOB] Moved job %1... to completed_jobs").arg(id_text);
    return true;
  });
}

// Soft-deleted and cancelled jobs are found as well, so a caller that cares has to look at status
// and deleted_at. The id settles which row is newest when completed_at is equal.
std::optional<DbRow> JobsStorage::get_completed_job_by_hash(const QString& job_hash) {
  return run_op<std::optional<DbRow>>("[COMPLETED_JOB]", "get_completed_job_by_hash", std::nullopt, [&](sqlite3* db) {
    return sql::query_one(db, "SELECT * FROM completed_jobs WHERE job_hash = ? ORDER BY completed_at DESC, id DESC LIMIT 1",
                          {job_hash});
  });
}

std::optional<DbRow> JobsStorage::get_completed_job_by_uuid(const QString& job_uuid) {
  if (job_uuid.isEmpty()) return std::nullopt;
  return run_op<std::optional<DbRow>>("[COMPLETED_JOB]", "get_completed_job_by_uuid", std::nullopt, [&](sqlite3* db) {
    return sql::query_one(db, "SELECT * FROM completed_jobs WHERE job_uuid = ? LIMIT 1", {job_uuid});
  });
}

// The row stays and is only marked, and the job's original status is overwritten. A second call
// matches nothing because of the deleted_at condition, so the first deletion time is kept and the
// result is false. The row itself goes when cleanup_old_deleted_jobs runs, after the number of
// days its caller gives.
bool JobsStorage::delete_job(qint64 job_id) {
  const QString now = now_utc();
  return run_op<bool>("[COMPLETED_JOB]", "delete_job", false, [&](sqlite3* db) {
    if (sql::exec(db, "UPDATE completed_jobs SET deleted_at = ?, status = 'deleted' WHERE id = ? AND deleted_at IS NULL",
                  {now, job_id}) == 0)
      return false;
    qCInfo(lc_storage).noquote() << QStringLiteral("[COMPLETED_JOB] Soft-deleted job ID=%1 (expires in 30 days)").arg(job_id);
    return true;
  });
}

// Each job is deleted in a commit of its own. One that fails does not undo or stop the others, and
// the result counts those actually marked.
int JobsStorage::delete_jobs(const QList<qint64>& job_ids) {
  int count = 0;
  for (qint64 id : job_ids)
    if (delete_job(id)) ++count;
  return count;
}

bool JobsStorage::job_hash_exists_including_deleted(const QString& job_hash, int days) {
  // Seven days means 168 hours before now. The threshold has the same text form as completed_at,
  // so the comparison of strings in the query is a comparison of times.
  const QString threshold = iso_utc(now() - std::chrono::hours(24) * days);
  return run_op<bool>("[COMPLETED_JOB]", "job_hash_exists_including_deleted", false, [&](sqlite3* db) {
    auto row = sql::query_one(db,
                              "SELECT status, deleted_at FROM completed_jobs WHERE job_hash = ? AND completed_at > ? "
                              "ORDER BY completed_at DESC LIMIT 1",
                              {job_hash, threshold});
    // Deleted and cancelled rows count as found, since the query filters on neither. A failed
    // query gives false as well, the same answer as an unknown hash.
    if (!row) return false;
    qCDebug(lc_storage).noquote() << QStringLiteral("[ANTI-CHEAT] Job hash %1... found (status=%2, deleted_at=%3)")
                                         .arg(short8(job_hash), row->value("status").toString(),
                                              row->value("deleted_at").isNull() ? QStringLiteral("None")
                                                                                 : row->value("deleted_at").toString());
    return true;
  });
}

// Deletes for good the rows whose deleted_at lies before the threshold; one exactly at it stays.
// Jobs that were not soft-deleted are never touched, and once a row is gone
// job_hash_exists_including_deleted no longer finds its hash.
int JobsStorage::cleanup_old_deleted_jobs(int days) {
  const QString threshold = iso_utc(now() - std::chrono::hours(24) * days);
  return run_op<int>("[CLEANUP]", "cleanup_old_deleted_jobs", 0, [&](sqlite3* db) {
    const int n = sql::exec(db, "DELETE FROM completed_jobs WHERE deleted_at IS NOT NULL AND deleted_at < ?", {threshold});
    if (n > 0)
      qCInfo(lc_storage).noquote()
          << QStringLiteral("[CLEANUP] Permanently deleted %1 old soft-deleted jobs (older than %2 days)").arg(n).arg(days);
    return n;
  });
}

// ---------------------------------------------------------------- driver statistics

bool JobsStorage::increment_stats(double distance_km, double cargo_tons, double max_speed_kmh, bool is_ranking) {
  // Handles its errors itself instead of through run_op, so each failure is logged, repeated ones
  // too.
  if (!_ensure_connection()) return false;
  auto c = connection();
  if (!c) return false;
  const auto t = now();
  const QString at = iso_utc(t);
  const QDate today =
      QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(),
                                     Qt::UTC)
          .date();
  try {
    c->call([&](sqlite3* db) {
      // All three period rows are updated in one commit, so a failure leaves none of them changed
      // and a later attempt does not count the job twice.
      sql::Transaction tx(db);
      add_job_to_stats(db, today, StatsJob{distance_km, cargo_tons, max_speed_kmh, is_ranking}, at);
      tx.commit();
      return 0;
    });
  } catch (const DbError& e) {
    qCCritical(lc_storage).noquote() << "[DRIVER_STATS] Failed to increment stats:" << e.message();
    note_failure(e);
    return false;
  }
  set_error(QString());
  qCInfo(lc_storage).noquote() << QStringLiteral("[DRIVER_STATS] Stats incremented: %1 km, ranking=%2")
                                      .arg(qRound64(distance_km))
                                      .arg(is_ranking ? QStringLiteral("True") : QStringLiteral("False"));
  return true;
}

// A period row appears with the first job counted in it, so an empty result can simply mean that
// nothing was driven in that period. A failed read gives the same result but leaves its message in
// last_error_.
std::optional<DriverStatsRow> JobsStorage::get_stats(const QString& period_type, const QString& period_key) {
  if (!_ensure_connection()) return std::nullopt;
  auto c = connection();
  if (!c) return std::nullopt;
  try {
    return c->call([&](sqlite3* db) {
      return sql::query_one(db, "SELECT * FROM driver_stats WHERE period_type = ? AND period_key = ?",
                            {period_type, period_key});
    });
  } catch (const DbError& e) {
    qCWarning(lc_storage).noquote()
        << QStringLiteral("[DRIVER_STATS] Error querying stats: %1. Table may need migration.").arg(e.message());
    set_error(e.message());
    return std::nullopt;
  }
}

std::optional<DriverStatsRow> JobsStorage::get_current_monthly_stats() {
  // The month is taken in UTC, as it is when deliveries are counted. Using the local month would
  // look for the wrong row around a month's end.
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count(), Qt::UTC);
  return get_stats(QStringLiteral("monthly"), t.date().toString(QStringLiteral("yyyy-MM")));
}

std::optional<DriverStatsRow> JobsStorage::get_total_stats() {
  return get_stats(QStringLiteral("total"), QStringLiteral("all_time"));
}

// Counts the completed jobs only while driver_stats is empty, so a repeated call returns 0 and
// changes nothing. A failure also returns 0, with the message in last_error_.
int JobsStorage::migrate_from_completed_jobs() {
  if (!_ensure_connection()) return 0;
  auto c = connection();
  if (!c) return 0;
  const auto t = now();
  const QString at = iso_utc(t);
  const QDate today =
      QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(),
                                     Qt::UTC)
          .date();
  try {
    return c->call([&](sqlite3* db) { return rebuild_stats(db, at, today); });
  } catch (const DbError& e) {
    qCCritical(lc_storage).noquote() << "[DRIVER_STATS] ❌ Migration failed:" << e.message();
    set_error(e.message());
    return 0;
  }
}

int JobsStorage::migrate_driver_stats() { return migrate_from_completed_jobs(); }

// ---------------------------------------------------------------- profiles

std::optional<ProfileRecord> JobsStorage::get_profile_by_name(const QString& profile_name) {
  return run_op<std::optional<ProfileRecord>>("[PROFILES]", "get_profile_by_name", std::nullopt,
                                              [&](sqlite3* db) -> std::optional<ProfileRecord> {
    auto row = sql::query_one(db, "SELECT * FROM profiles WHERE profile_name = ?", {profile_name});
    if (!row) return std::nullopt;
    // NULL totals are replaced in the returned row only, not in the table, so callers can do
    // arithmetic without testing for null.
    if (row->value("total_distance_km").isNull()) row->insert(QStringLiteral("total_distance_km"), 0.0);
    if (row->value("total_deliveries").isNull()) row->insert(QStringLiteral("total_deliveries"), 0);
    return row;
  });
}

std::optional<qint64> JobsStorage::create_profile(const QString& profile_name) {
  const QString now = now_utc();
  return run_op<std::optional<qint64>>("[PROFILES]", "create_profile", std::nullopt, [&](sqlite3* db) -> std::optional<qint64> {
    // The totals are left to the table's defaults, so readers and update_profile_stats allow for
    // NULL in them.
    sql::exec(db, "INSERT INTO profiles (profile_name, created_at, last_active) VALUES (?, ?, ?)", {profile_name, now, now});
    const qint64 id = sql::last_insert_id(db);
    qCInfo(lc_storage).noquote() << QStringLiteral("[PROFILES] Created new profile: %1 (ID: %2)").arg(profile_name).arg(id);
    return id;
  });
}

// The figures are added, not set: 1000 km stored and 250 given make 1250. An absent figure adds
// nothing, and last_active is renewed in either case. True means that the statement ran, also when
// no profile has this name.
bool JobsStorage::update_profile_stats(const QString& profile_name, std::optional<double> distance_km,
                                       std::optional<qint64> deliveries) {
  const QString now = now_utc();
  return run_op<bool>("[PROFILES]", "update_profile_stats", false, [&](sqlite3* db) {
    sql::exec(db,
              "UPDATE profiles SET total_distance_km = COALESCE(total_distance_km, 0.0) + ?, "
              "total_deliveries = COALESCE(total_deliveries, 0) + ?, last_active = ? WHERE profile_name = ?",
              {distance_km.value_or(0.0), deliveries.value_or(0), now, profile_name});
    return true;
  });
}

// ---------------------------------------------------------------- user binding

namespace {
// SHA-256 in hex over the id and the secret joined by a colon: id 7 with secret "abc" hashes
// "7:abc". Only this digest is stored, not the secret. Stored keys are compared with it as text,
// so another form here would no longer match existing bindings.
QString user_key(qint64 user_id, const QString& user_secret) {
  return QString::fromLatin1(
      QCryptographicHash::hash(QStringLiteral("%1:%2").arg(user_id).arg(user_secret).toUtf8(), QCryptographicHash::Sha256)
          .toHex());
}
}  // namespace

// Only reads: a missing table is not created and nothing gets bound. No table, no row, an id that
// is not a number and a failed read all give an empty result. The row with the lowest id is the
// one that counts, as in the checks below.
std::optional<qint64> bound_user_id(DbConnection& connection) {
  try {
    return connection.call([&](sqlite3* db) -> std::optional<qint64> {
      if (!sql::table_exists(db, "user_binding")) return std::nullopt;
      auto row = sql::query_one(db, "SELECT user_id FROM user_binding ORDER BY id LIMIT 1");
      if (!row) return std::nullopt;
      bool ok = false;
      const qint64 id = row->value("user_id").toLongLong(&ok);
      return ok ? std::optional<qint64>(id) : std::nullopt;
    });
  } catch (const DbError& e) {
    qCWarning(lc_storage).noquote() << "[USER_BINDING] Cannot read the binding:" << e.message();
    return std::nullopt;
  }
}

UserBindingResult check_user_owns_database(DbConnection& connection, qint64 user_id, const QString& user_secret) {
  // Ids start at 1. Anything lower is answered with error, not denied, and before the database is
  // touched, so no binding can be created for it.
  if (user_id <= 0) {
    qCCritical(lc_storage).noquote() << QStringLiteral("[USER_BINDING] No valid user id (%1) - the check cannot run").arg(user_id);
    return UserBindingResult::error;
  }
  const QString key = user_key(user_id, user_secret);
  try {
    connection.call([&](sqlite3* db) {
      if (!sql::table_exists(db, "user_binding")) return;
      auto row = sql::query_one(db, "SELECT id, user_key, user_id FROM user_binding ORDER BY id LIMIT 1");
      if (!row || row->value("user_key").toString() == key) return;
      bool ok = false;
      // A row of the same user whose key differs, as after a change of the secret, gets the new
      // key, so the check below finds a match. A row of another user is left as it is and is
      // denied there.
      if (row->value("user_id").toLongLong(&ok) != user_id || !ok) return;
      sql::exec(db, "UPDATE user_binding SET user_key = ? WHERE id = ?", {key, row->value("id")});
      qCInfo(lc_storage).noquote() << QStringLiteral("[USER_BINDING] Binding of user %1 renewed").arg(user_id);
    });
  } catch (const DbError& e) {
    qCCritical(lc_storage).noquote() << "[USER_BINDING] Error checking user binding:" << e.message();
    return UserBindingResult::error;
  }
  // Decides the outcome and also creates the binding if there is none yet; the task above leaves a
  // database without a table or row alone.
  return check_user_binding(connection, user_id, user_secret);
}

// The first user to check an unbound database becomes its owner. After that the same key renews
// last_verified and is allowed, while a different key is denied and nothing is written.
UserBindingResult check_user_binding(DbConnection& connection, qint64 user_id, const QString& user_secret) {
  const QString key = user_key(user_id, user_secret);
  const QString now = iso_local(Clock::now());
  try {
    return connection.call([&](sqlite3* db) {
      // Shared by the two unbound cases, a missing table and a table without a row. An exception
      // from the insert leaves the task and ends as error.
      auto bind = [&] {
        sql::exec(db, "INSERT INTO user_binding (user_key, user_id, bound_at, last_verified) VALUES (?, ?, ?, ?)",
                  {key, user_id, now, now});
        qCInfo(lc_storage).noquote() << QStringLiteral("[USER_BINDING] 🔒 Database bound to WordPress user %1").arg(user_id);
        return UserBindingResult::allowed;
      };
      if (!sql::table_exists(db, "user_binding")) {
        sql::exec(db, schema::CREATE_USER_BINDING);
        return bind();
      }
      auto row = sql::query_one(db, "SELECT id, user_key, user_id FROM user_binding ORDER BY id LIMIT 1");
      if (!row) return bind();
      if (row->value("user_key").toString() == key) {
        sql::exec(db, "UPDATE user_binding SET last_verified = ? WHERE id = ?", {now, row->value("id")});
        qCInfo(lc_storage).noquote() << QStringLiteral("[USER_BINDING] ✅ User verified: %1").arg(user_id);
        return UserBindingResult::allowed;
      }
      qCCritical(lc_storage) << "[USER_BINDING] ❌ DATABASE ACCESS DENIED!";
      qCCritical(lc_storage).noquote() << QStringLiteral("[USER_BINDING] This database belongs to user %1, you are user %2")
                                              .arg(row->value("user_id").toString())
                                              .arg(user_id);
      qCCritical(lc_storage) << "[USER_BINDING] If you copied this database from another user, it will NOT work.";
      return UserBindingResult::denied;
    });
  } catch (const DbError& e) {
    qCCritical(lc_storage).noquote() << "[USER_BINDING] Error checking user binding:" << e.message();
    // Kept apart from denied so that a caller can tell a database that could not be read from one
    // that belongs to somebody else.
    return UserBindingResult::error;
  }
}

}  // namespace halv
