/*
 * Keeps an active job's start record, a short local id and the top speed reported through
 * update_progress. complete_job merges these with the completion data and submits the result. The
 * presence of local_id_ means a job is tracked; it is set and cleared together with job_ under
 * mutex_. It also tells one job from the next while a submission runs unlocked. A submitted job is
 * forgotten whether or not the API accepted it.
 */
#include "app/online/live_job_tracker.h"

#include <algorithm>
#include <cmath>

#include <QUuid>

#include "storage/backend_http.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_live_tracker, "app.services.live_job_tracker")

namespace {

std::mutex g_instance_mutex;
std::shared_ptr<LiveJobTracker> g_instance;

QString either(const QString& first, const QString& second) { return first.isEmpty() ? second : first; }

}  // namespace

LiveJobTracker::LiveJobTracker(std::shared_ptr<ZorvikAPIWrapper> api, QObject* parent)
    : QObject(parent), api_(std::move(api)) {}

// The caller must already hold mutex_. A std::mutex is not recursive, so locking it here would
// hang or worse.
void LiveJobTracker::forget_locked() {
  local_id_.reset();
  job_.reset();
  max_speed_kmh_ = 0.0;
}

bool LiveJobTracker::start_job(const LiveJobData& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The earlier job is dropped without being submitted. stop_job cannot be called for this, as it
  // would lock mutex_ a second time.
  if (local_id_) {
    qCWarning(lc_live_tracker).noquote()
        << "[LIVE_JOB_TRACKER] Job already active (ID=" + *local_id_ + "), stopping it first";
    qCInfo(lc_live_tracker).noquote() << "[LIVE_JOB_TRACKER] Stopping job " + *local_id_ + " (not completed)";
    forget_locked();
  }
  LiveJobData copy = job;
  // Overwrites whatever start time the caller passed in: tracking counts from this call.
  copy.started_at = backend::timestamp();
  job_ = copy;
  max_speed_kmh_ = 0.0;
  // The first eight hex digits of a random UUID. This id is separate from the job_uuid in the
  // record.
  local_id_ = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
  qCInfo(lc_live_tracker).noquote() << QStringLiteral("[LIVE_JOB_TRACKER] ✅ Tracking started (local ID: %1)").arg(*local_id_);
  return true;
}

// Works in three steps: merge into a local record under the lock, submit without it, then lock
// again to clear the job.
bool LiveJobTracker::complete_job(const JobCompletionData& completion) {
  QString submitted_id;
  JobCompletionData record;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!local_id_ || !job_) {
      qCWarning(lc_live_tracker).noquote() << "[LIVE_JOB_TRACKER] No active job to complete";
      return false;
    }
    submitted_id = *local_id_;
    // A reference into job_, valid only while this block holds the lock; everything needed later
    // is copied into record.
    const LiveJobData& start = *job_;
    record = completion;
    record.status = QStringLiteral("completed");
    record.completed_at = backend::timestamp();
    // The higher of the two wins: 92 seen while driving and 88 in the completion gives 92.
    record.max_speed_kmh = std::max(max_speed_kmh_, completion.max_speed_kmh);
    // Values from the completion win, and the start record fills in only those that are empty.
    record.source_city = either(completion.source_city, start.source_city);
    record.destination_city = either(completion.destination_city, start.destination_city);
    record.cargo = either(completion.cargo, start.cargo);
    record.job_uuid = either(completion.job_uuid, start.job_uuid);
    record.profile_name =
        (completion.profile_name && !completion.profile_name->isEmpty()) ? completion.profile_name : start.profile_name;
  }
  // The lock is not held while the request runs: start_job and stop_job must not wait for it.
  const bool ok = api_ && api_->complete_job(submitted_id, record);
  if (ok) {
    qCInfo(lc_live_tracker).noquote() << "[LIVE_JOB_TRACKER] ✅ Job submitted to rankings!";
  } else {
    qCCritical(lc_live_tracker).noquote() << "[LIVE_JOB_TRACKER] ❌ Failed to submit job to rankings";
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A job that became active during the submission is a new job and stays.
  if (local_id_ && *local_id_ == submitted_id) forget_locked();
  return ok;
}

void LiveJobTracker::stop_job() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!local_id_) return;
  qCInfo(lc_live_tracker).noquote() << "[LIVE_JOB_TRACKER] Stopping job " + *local_id_ + " (not completed)";
  forget_locked();
}

bool LiveJobTracker::is_tracking() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return local_id_.has_value();
}

std::optional<QString> LiveJobTracker::get_active_job_id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return local_id_;
}

// Returns a copy made under the lock, so the caller can keep it while the job changes or ends.
std::optional<LiveJobData> LiveJobTracker::current_job() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return job_;
}

void LiveJobTracker::update_progress(const QVariantMap& telemetry) {
  bool ok = false;
  double speed = telemetry.value(QStringLiteral("speed_kmh")).toDouble(&ok);
  // An unusable reading counts as 0 and so cannot raise the maximum: 60, 85, NaN, 70 leaves 85.
  if (!ok || !std::isfinite(speed)) speed = 0.0;
  std::lock_guard<std::mutex> lock(mutex_);
  // Readings that arrive while no job is active are ignored, so they cannot leak into the next
  // job's top speed.
  if (local_id_ && speed > max_speed_kmh_) max_speed_kmh_ = speed;
}

// Read under a single lock, so the id and speed belong to the same job. Without a job, job_id is
// an invalid QVariant; distance and timer_active are constants.
QVariantMap LiveJobTracker::get_stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {{"active", local_id_.has_value()},
          {"job_id", local_id_ ? QVariant(*local_id_) : QVariant()},
          {"max_speed_kmh", max_speed_kmh_},
          {"current_distance_km", 0.0},
          {"timer_active", false}};
}

std::shared_ptr<LiveJobTracker> init_live_job_tracker(std::shared_ptr<ZorvikAPIWrapper> api) {
  auto tracker = std::make_shared<LiveJobTracker>(std::move(api));
  // Only the pointer change is locked; callers that still hold the former tracker keep it alive.
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  g_instance = tracker;
  return tracker;
}

std::shared_ptr<LiveJobTracker> get_live_job_tracker() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  return g_instance;
}

}  // namespace halv
