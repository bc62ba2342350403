#pragma once
// Remembers the one job being driven while the user is logged in, so that it can be submitted
// to the rankings the moment it is delivered. Used from the thread that drives the job tracker
// and from the delivery worker at once, so its state sits under a lock.
#include <memory>
#include <mutex>
#include <optional>

#include <QLoggingCategory>
#include <QObject>
#include <QVariantMap>

#include "storage/online_job_records.h"
#include "storage/zorvik_api_wrapper.h"

namespace halv {

Q_DECLARE_LOGGING_CATEGORY(lc_live_tracker)

class LiveJobTracker : public QObject {
  Q_OBJECT
 public:
  explicit LiveJobTracker(std::shared_ptr<ZorvikAPIWrapper> api, QObject* parent = nullptr);

  bool start_job(const LiveJobData& job);
  // Blocks for the length of the submission.
  bool complete_job(const JobCompletionData& completion);
  void stop_job();
  bool is_tracking() const;
  std::optional<QString> get_active_job_id() const;
  void update_progress(const QVariantMap& telemetry);
  QVariantMap get_stats() const;
  // The record held for the current job, if any.
  std::optional<LiveJobData> current_job() const;

 private:
  void forget_locked();

  std::shared_ptr<ZorvikAPIWrapper> api_;
  mutable std::mutex mutex_;
  std::optional<QString> local_id_;
  std::optional<LiveJobData> job_;
  double max_speed_kmh_ = 0.0;
};

std::shared_ptr<LiveJobTracker> init_live_job_tracker(std::shared_ptr<ZorvikAPIWrapper> api);
std::shared_ptr<LiveJobTracker> get_live_job_tracker();

}  // namespace halv
