#pragma once
// The job database's recent jobs as the simple tracker's history reads them (active jobs and
// not-deleted completed jobs, newest first): "source_city", "destination_city", "cargo" and
// the "completed_at", "started_at", "created_at" texts of each row.
#include <vector>

#include <QString>
#include <QVariantMap>

namespace halv {

class JobsStorage;

std::vector<QVariantMap> recent_jobs_for_history(JobsStorage* storage, int limit, QString* error);

}  // namespace halv
