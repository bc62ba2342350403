/*
 * Selects completed jobs not yet flagged as synced, rebuilds a submission from each row and passes
 * it to the API wrapper. sync_all_pending drives the run: login check, query, then submit and mark
 * row by row. A failure stores its error text but leaves the flag alone, so the job is selected
 * again on the next run. Database errors are caught in the method that meets them and come back as
 * an empty list or false.
 */
#include "app/online/job_sync_service.h"

#include <mutex>

#include "app/truthy.h"
#include "storage/db_connection.h"
#include "storage/jobs_storage.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_job_sync, "app.services.job_sync_service")

namespace {

std::mutex g_instance_mutex;
std::shared_ptr<JobSyncService> g_instance;

// A missing, null or non-numeric value gives 0, so the caller cannot tell it from a stored zero.
double real(const QVariantMap& row, const char* key) {
  bool ok = false;
  const double d = row.value(QLatin1String(key)).toDouble(&ok);
  return ok ? d : 0.0;
}

// SQL NULL and a missing column both become an empty string, so callers need only isEmpty.
QString text(const QVariantMap& row, const char* key) {
  const QVariant v = row.value(QLatin1String(key));
  return v.isNull() ? QString() : v.toString();
}

}  // namespace

JobSyncService::JobSyncService(std::shared_ptr<JobsStorage> db, std::shared_ptr<ZorvikAPIWrapper> api)
    : db_(std::move(db)), api_(std::move(api)) {}

QList<QVariantMap> JobSyncService::get_unsynced_jobs() {
  // The connection has to be ensured before connection() is dereferenced below.
  if (!db_ || !db_->_ensure_connection()) return {};
  try {
    const DbRows rows = db_->connection()->call([](sqlite3* db) {
      // Unsynced can be stored as NULL, 0 or an empty string. NULL needs its own IS NULL test
      // because comparing it with = is never true in SQL. The id settles the order of jobs
      // completed at the same time.
      return sql::query(db,
                        "SELECT * FROM completed_jobs WHERE (synced_to_wordpress IS NULL OR synced_to_wordpress = 0 "
                        "OR synced_to_wordpress = '') AND status = ? ORDER BY completed_at ASC, id ASC",
                        {QStringLiteral("completed")});
    });
    qCInfo(lc_job_sync).noquote() << QStringLiteral("[JOB_SYNC] Found %1 unsynced jobs").arg(rows.size());
    return rows;
  } catch (const std::exception& e) {
    qCCritical(lc_job_sync).noquote() << "[JOB_SYNC] Error reading unsynced jobs:" << e.what();
    return {};
  }
}

// Returns false when there is no database or a statement throws. A failed job keeps its old
// synced_to_wordpress value, so get_unsynced_jobs still finds it.
bool JobSyncService::mark_job_synced(qint64 job_id, bool success, const std::optional<QString>& error) {
  if (!db_ || !db_->_ensure_connection()) return false;
  try {
    db_->connection()->call([&](sqlite3* db) {
      // Only the row that was sent: its id, never every row that shares its hash.
      if (success) {
        // Success also clears the error text an earlier failed attempt may have left.
        sql::exec(db, "UPDATE completed_jobs SET synced_to_wordpress = 1, wordpress_sync_error = NULL WHERE id = ?",
                  {job_id});
      } else {
        // A missing or empty message is replaced, so a failed row always has some text to show.
        sql::exec(db, "UPDATE completed_jobs SET wordpress_sync_error = ? WHERE id = ?",
                  {error && !error->isEmpty() ? *error : QStringLiteral("Unknown error"), job_id});
      }
      return 0;
    });
    return true;
  } catch (const std::exception& e) {
    qCCritical(lc_job_sync).noquote() << "[JOB_SYNC] Error marking job" << job_id << ":" << e.what();
    return false;
  }
}

// Converts one row and submits it without touching the database; marking the outcome is left to
// the caller.
bool JobSyncService::sync_job_to_wordpress(const QVariantMap& row) {
  JobCompletionData d;
  d.distance_km = real(row, "distance_km");
  // Falls back when the first distance is zero or unreadable: with distance_km 0 and
  // distance_driven_km 412.5, 412.5 is submitted.
  if (d.distance_km == 0.0) d.distance_km = real(row, "distance_driven_km");
  d.max_speed_kmh = real(row, "max_speed_kmh");
  d.income = real(row, "income");
  d.cargo_mass_kg = real(row, "cargo_mass_kg");
  d.source_city = text(row, "source_city");
  d.destination_city = text(row, "destination_city");
  d.cargo = text(row, "cargo");
  d.job_uuid = text(row, "job_uuid");
  // The row keeps only the game profile's id; it stands in for the name.
  const QString profile = text(row, "profile_id");
  if (!profile.isEmpty()) d.profile_name = profile;
  const qint64 id = row.value("id").toLongLong();
  // sync_all_pending filters such rows out beforehand; this check covers direct calls.
  if (d.job_uuid.isEmpty()) {
    qCWarning(lc_job_sync).noquote() << QStringLiteral("[JOB_SYNC] ⚠️ Skipping job %1 - no job_uuid").arg(id);
    return false;
  }
  return api_ && api_->complete_job(id, d);
}

SyncCounts JobSyncService::sync_all_pending() {
  SyncCounts counts;
  // Checked before the query, so without a login no row is read or marked as failed, and the
  // counts come back as zeros.
  if (!api_ || !api_->wp_client() || !api_->wp_client()->is_logged_in()) {
    qCWarning(lc_job_sync).noquote() << "[JOB_SYNC] ⚠️ Not logged in - skipping sync";
    return counts;
  }
  const QList<QVariantMap> rows = get_unsynced_jobs();
  if (rows.isEmpty()) {
    qCInfo(lc_job_sync).noquote() << "[JOB_SYNC] ✅ All jobs are already synced";
    return counts;
  }
  qCInfo(lc_job_sync).noquote() << QStringLiteral("[JOB_SYNC] 🔄 Syncing %1 jobs to WordPress...").arg(rows.size());
  for (const QVariantMap& row : rows) {
    const QString uuid = text(row, "job_uuid");
    const qint64 id = row.value("id").toLongLong();
    // A skipped row is not marked, so it keeps its state and is counted as skipped again on the
    // next run.
    if (uuid.isEmpty()) {
      ++counts.skipped;
      continue;
    }
    // The try block covers a single row, so an exception marks that job as failed and the loop
    // goes on with the next.
    try {
      if (sync_job_to_wordpress(row)) {
        mark_job_synced(id, true);
        // Counts what the API accepted; the result of mark_job_synced does not change it.
        ++counts.synced;
        qCInfo(lc_job_sync).noquote() << "[JOB_SYNC] ✅ Synced job " + uuid.left(8);
      } else {
        mark_job_synced(id, false, QStringLiteral("API returned False"));
        ++counts.failed;
        qCWarning(lc_job_sync).noquote() << "[JOB_SYNC] ❌ Job " + uuid.left(8) + " not accepted";
      }
    } catch (const std::exception& e) {
      mark_job_synced(id, false, QString::fromUtf8(e.what()));
      ++counts.failed;
      qCCritical(lc_job_sync).noquote() << "[JOB_SYNC] Error syncing job " + uuid.left(8) + ": " + e.what();
    }
  }
  qCInfo(lc_job_sync).noquote() << QStringLiteral("[JOB_SYNC] 📊 Sync complete: %1 synced, %2 failed, %3 skipped")
                                       .arg(counts.synced)
                                       .arg(counts.failed)
                                       .arg(counts.skipped);
  return counts;
}

std::shared_ptr<JobSyncService> init_job_sync_service(std::shared_ptr<JobsStorage> db,
                                                      std::shared_ptr<ZorvikAPIWrapper> api) {
  auto service = std::make_shared<JobSyncService>(std::move(db), std::move(api));
  // The lock covers only the pointer change, which get_job_sync_service may be reading from
  // another thread.
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  g_instance = service;
  return service;
}

// Returns null until init_job_sync_service has run.
std::shared_ptr<JobSyncService> get_job_sync_service() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  return g_instance;
}

}  // namespace halv
