#pragma once
// The launcher's handlers for the manual finish and cancel of a job from the history page, the
// statistics loader and the rankings panel's fetches. Each returns at once and does its
// database or backend work on a worker thread; what reaches a widget or a toast is handed to
// the GUI thread. The views are reached through the callbacks given here, so this library
// needs no widget.
#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include "app/storage_helpers/worker_threads.h"

namespace halv {

class JobsStorage;
class JobTracker;
class RankingsService;
class SignalBridge;

// The nine figures of the statistics page, in its order.
struct StatsFigures {
  double distance_km = 0.0;
  int jobs = 0;
  QString rank = QStringLiteral("—");
  double avg_speed_kmh = 0.0;
  double cargo_tons = 0.0;
  double total_distance_km = 0.0;
  int total_jobs = 0;
  double total_avg_speed_kmh = 0.0;
  double total_cargo_tons = 0.0;
};

struct JobHandlerViews {
  // GUI thread.
  std::function<void(const StatsFigures&)> update_stats;
  std::function<void(const QList<QVariantMap>&)> update_incomplete_jobs;
  std::function<void(const QVariantMap& rankings, std::optional<qint64> my_rank)> update_rankings;
  // Toasts: kind is "success", "warning", "error" or "info". Null: the toast service.
  std::function<void(const QString& kind, const QString& message)> toast;
};

class JobHandlers {
 public:
  using LocalClock = std::function<QDateTime()>;
  static constexpr const char* kManualCancelReason = "Anulowano ręcznie";

  // Create on the GUI thread. `rankings` may be null (logged out); `tracker` may be null.
  JobHandlers(JobsStorage* storage, JobTracker* tracker, SignalBridge* bridge,
              std::shared_ptr<RankingsService> rankings, JobHandlerViews views, LocalClock local_now = {});

  void on_manual_finish_job(const QString& job_uuid);
  void on_manual_cancel_job(const QString& job_uuid);
  void load_stats();
  void on_refresh_rankings(const QString& period);
  void on_period_changed(const QString& period);

  // The cancelled records of `history` dated in the month of `now` (local time).
  static QList<QVariantMap> cancelled_this_month(const QList<QVariantMap>& history, const QDateTime& now);

  void wait_idle() { workers_.wait_all(); }

 private:
  void toast(const QString& kind, const QString& message) const;
  void refresh_history() const;
  std::optional<QVariantMap> active_row_by_uuid(const QString& job_uuid) const;

  JobsStorage* storage_;
  JobTracker* tracker_;
  SignalBridge* bridge_;
  std::shared_ptr<RankingsService> rankings_;
  JobHandlerViews views_;
  LocalClock local_now_;
  WorkerThreads workers_;
};

}  // namespace halv
