#pragma once
// The break recorder on the snapshot path and the job life cycle (BreakCallbacks), the logged-in
// user's delivery notice (JobCompletedCallback), and the launcher's delivery handler: post-job
// report, job database and rankings, report dialog, driver statistics, notice, statistics
// refresh, on a worker thread of its own.
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include <QString>
#include <QVariantMap>

#include "app/app_state.h"
#include "app/launcher/job_callbacks.h"
#include "app/storage_helpers/worker_threads.h"

class QWidget;

namespace halv {

class BreakIntegration;
class JobCallbacks;
class JobDbWorker;
class PendingDeliveries;
class JobTracker;
class JobsStorage;
class RankingsSync;
class SignalBridge;

class BreakCallbacks {
 public:
  // The job's own database row, when the job callbacks booked the recorder to it already.
  using BookedRow = std::function<std::optional<qint64>(const Job& job)>;

  BreakCallbacks(BreakIntegration* breaks, JobTracker* tracker, SignalBridge* bridge);

  void set_booked_row(BookedRow booked) { booked_row_ = std::move(booked); }

  // The WebSocket thread, for every snapshot: feeds the recorder and stores its BreakState
  // under "break_state". An error of the recorder outside its shutdown is passed on.
  void on_telemetry(QVariantMap& snapshot);
  void on_job_active(const Job& job, const QString& status);
  void on_job_started(const Job& job, const QString& status);
  void on_job_delivered(const Job& job);
  void on_job_cancelled(const Job& job);
  QVariantMap start_break();
  QVariantMap end_break();
  QVariantMap get_break_state();

  std::optional<qint64> current_job_number() const;
  bool break_required_noticed() const;
  // A number from the job's route, cargo and income: the same job gets the same number.
  static qint64 job_number(const Job& job);

 private:
  void end_job(const char* line);

  BreakIntegration* breaks_;
  JobTracker* tracker_;
  SignalBridge* bridge_;
  BookedRow booked_row_;
  mutable std::mutex mutex_;
  std::optional<qint64> current_job_;
  bool break_required_notice_ = false;
};

// Shows "Zlecenie ukończone!" with the route when a job was delivered and recorded; exists only
// while logged in.
class JobCompletedCallback {
 public:
  JobCompletedCallback(std::shared_ptr<RankingsSync> rankings_sync, JobsStorage* storage, QWidget* window);

  // The delivery worker's thread; the toast is shown on the GUI thread.
  void on_job_delivered(const QVariantMap& record);
  // The record the rankings submission would take from a delivery record.
  static QVariantMap prepare_submission(const QVariantMap& record);

 private:
  std::shared_ptr<RankingsSync> rankings_sync_;
  JobsStorage* storage_;
  QWidget* window_;
};

std::shared_ptr<JobCompletedCallback> init_job_completed_callback(std::shared_ptr<RankingsSync> rankings_sync,
                                                                  JobsStorage* storage, QWidget* window);
std::shared_ptr<JobCompletedCallback> get_job_completed_callback();
// Forgets the instance (logging out; tests).
void clear_job_completed_callback();

struct DeliveryViews {
  // GUI thread: opens the report dialog with the report file's contents; false when the job
  // panel has no report dialog.
  std::function<bool(const QVariantMap& report)> open_job_report;
  // Writes the post-job report from a journal copy; the file's path or empty. Null: the
  // process-wide post-job report manager.
  std::function<QString(const QVariantMap& journal)> write_report;
};

class DeliveryHandlers {
 public:
  static constexpr double kRankingSpeedLimitKmh = JobCallbacks::kRankingSpeedLimitKmh;

  // Create on the GUI thread.
  DeliveryHandlers(JobCallbacks* job_callbacks, JobsStorage* storage, SignalBridge* bridge, DeliveryViews views);

  // The tracker's delivered callback (WebSocket thread): takes the tracker's figures and the
  // journal now, while they still belong to this job, and returns at once.
  void on_job_delivered_sync(const Job& job);
  // The tracker's job-active callback: the job callbacks, then the break callbacks.
  static void on_job_active_with_breaks(JobCallbacks* jobs, BreakCallbacks* breaks, const Job& job,
                                        const QString& status);

  // The database work of a delivery on the job database's worker, after the job's own start
  // and before the next job's; each delivery is kept in `pending` (memory and its file) until
  // it is stored, and tried again while the database is busy or the disk full. Without it the
  // delivery's thread stores the job once.
  void set_database_worker(JobDbWorker* worker, PendingDeliveries* pending);
  // The deliveries an earlier run could not store (a kill, a full disk): each is stored once,
  // on the worker, before anything the game reports from now on.
  void store_pending_deliveries();

  void wait_idle() { workers_.wait_all(); }

 private:
  struct StoreOutcome {
    bool counted = false;  // the driver statistics counted it with its row
    bool stored = false;
    bool cancelled = false;  // its one outcome is a cancellation stored before
  };
  void deliver(const DeliveryFigures& figures, const std::optional<QVariantMap>& journal,
               const std::optional<std::shared_future<StoreOutcome>>& outcome);
  // On the worker: stores the kept delivery `key`; the first attempt's outcome goes to `first`.
  void store_pending(const QString& key, bool from_earlier_run, std::shared_ptr<std::promise<StoreOutcome>> first);
  // True when a completed row of this delivery exists already (a run that stored it ended
  // before it forgot the entry); nothing when the lookup failed.
  std::optional<bool> already_stored(const QString& key);

  JobCallbacks* job_callbacks_;
  JobsStorage* storage_;
  SignalBridge* bridge_;
  DeliveryViews views_;
  JobDbWorker* db_ = nullptr;
  PendingDeliveries* pending_ = nullptr;
  WorkerThreads workers_;
};

}  // namespace halv
