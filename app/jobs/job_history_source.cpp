#include "app/jobs/job_history_source.h"

namespace halv {

std::vector<QVariantMap> recent_jobs_for_history(JobsStorage*, int, QString*) { return {}; }

}  // namespace halv
