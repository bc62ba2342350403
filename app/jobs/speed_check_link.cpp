/*
 * Links in a job speed check factory that ignores its host and yields a null pointer.
 */
#include "app/jobs/job_speed_check.h"

namespace halv {

std::unique_ptr<JobSpeedCheck> make_job_speed_check(JobSpeedCheckHost&) { return nullptr; }

}  // namespace halv
