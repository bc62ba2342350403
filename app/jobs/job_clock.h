#pragma once
// The wall clock of job tracking (start times, the activation debounce, journal times). Tests
// replace it so that waits of seconds or minutes take none.
#include <functional>
#include <optional>

#include <QDateTime>

namespace halv {

using JobClock = std::function<QDateTime()>;

// Now, as local date-time (convert with toUTC() where UTC is wanted).
QDateTime job_now();
// Now, as milliseconds since the epoch: for intervals, without the local-time conversion that
// a local date-time costs on every comparison.
qint64 job_now_msecs();
// Whether `interval_ms` has passed since `last_ms` (both job_now_msecs() times): the first time,
// and after the clock was set back, it has.
bool job_interval_due(const std::optional<qint64>& last_ms, qint64 now_ms, qint64 interval_ms);
// An empty clock restores the system clock.
void set_job_clock(JobClock clock);

// "2024-03-05T14:07:09" or, when the milliseconds are not 0, "2024-03-05T14:07:09.123000".
QString iso_time(const QDateTime& t);
// The same of the UTC time followed by "Z".
QString iso_time_utc_z(const QDateTime& t);

}  // namespace halv
