#pragma once
// Sends again, at start-up, every delivered job whose rankings submission did not go through,
// oldest first, and writes each outcome back into its row.
#include <memory>
#include <optional>

#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QVariantMap>

#include "storage/zorvik_api_wrapper.h"

namespace halv {

class JobsStorage;
Q_DECLARE_LOGGING_CATEGORY(lc_job_sync)

struct SyncCounts {
  int synced = 0;
  int failed = 0;
  int skipped = 0;
};

class JobSyncService {
 public:
  JobSyncService(std::shared_ptr<JobsStorage> db, std::shared_ptr<ZorvikAPIWrapper> api);

  SyncCounts sync_all_pending();
  QList<QVariantMap> get_unsynced_jobs();
  bool mark_job_synced(qint64 job_id, bool success, const std::optional<QString>& error = std::nullopt);
  bool sync_job_to_wordpress(const QVariantMap& row);

 private:
  std::shared_ptr<JobsStorage> db_;
  std::shared_ptr<ZorvikAPIWrapper> api_;
};

std::shared_ptr<JobSyncService> init_job_sync_service(std::shared_ptr<JobsStorage> db,
                                                      std::shared_ptr<ZorvikAPIWrapper> api);
std::shared_ptr<JobSyncService> get_job_sync_service();

}  // namespace halv
