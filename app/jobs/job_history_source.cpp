/*
 * Copies the rows the storage returns for `limit`, in its order; a null storage gives an empty
 * list and leaves `error` untouched.
 */
#include "app/jobs/job_history_source.h"

#include "storage/jobs_storage.h"

namespace halv {

std::vector<QVariantMap> recent_jobs_for_history(JobsStorage* storage, int limit, QString* error) {
  std::vector<QVariantMap> rows;
  if (!storage) return rows;
  for (const QVariantMap& row : storage->get_all_jobs(limit)) rows.push_back(row);
  if (error) *error = storage->last_error();
  return rows;
}

}  // namespace halv
