#include "app/jobs/job_clock.h"

#include <mutex>

namespace halv {

namespace {
std::mutex g_mutex;
JobClock g_clock;

// The installed clock, copied out so that it runs without the lock.
JobClock installed_clock() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_clock;
}

}  // namespace

QDateTime job_now() {
  const JobClock clock = installed_clock();
  return clock ? clock() : QDateTime::currentDateTime();
}

qint64 job_now_msecs() {
  const JobClock clock = installed_clock();
  return clock ? clock().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

bool job_interval_due(const std::optional<qint64>& last_ms, qint64 now_ms, qint64 interval_ms) {
  return !last_ms || now_ms - *last_ms >= interval_ms || now_ms < *last_ms;
}

void set_job_clock(JobClock clock) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_clock = std::move(clock);
}

QString iso_time(const QDateTime& t) {
  QString text = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  const int ms = t.time().msec();
  // Microseconds, as the record files have always been written.
  if (ms != 0) text += QLatin1Char('.') + QString::number(ms).rightJustified(3, QLatin1Char('0')) + QStringLiteral("000");
  return text;
}

QString iso_time_utc_z(const QDateTime& t) { return iso_time(t.toUTC()) + QLatin1Char('Z'); }

}  // namespace halv
