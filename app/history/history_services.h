#pragma once
// Three small services between the job database, the job tracker and the main window: loading
// and deleting history rows, cancelling active rows that no longer match the tracker, and the
// database side of a job's start check, completion and cancellation. Each operation runs on
// the caller's thread, waits for the database, and logs every failure instead of passing it on.
#include <chrono>
#include <functional>

#include <QList>
#include <QVariantMap>

#include "app/app_state.h"

namespace halv {

class JobsStorage;
class JobTracker;
class MainWindowServices;
class SignalBridge;

class HistoryService {
 public:
  HistoryService(JobsStorage* storage, MainWindowServices* main_window, SignalBridge* bridge);

  // Up to 200 rows into the main window's history view, handed over on the GUI thread.
  void load_jobs_from_db();
  // Items {"id", "is_active"}: active rows are removed, completed ones soft-deleted.
  void delete_jobs(const QList<QVariantMap>& items);

 private:
  JobsStorage* storage_;
  MainWindowServices* window_;
  SignalBridge* bridge_;
};

class CleanupService {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::chrono::minutes kStaleAfter{10};

  CleanupService(JobsStorage* storage, JobTracker* tracker, Clock clock = {});

  // Cancels active rows, other than the tracker's job, not updated for more than 10 minutes.
  void cleanup_stale_jobs();

 private:
  JobsStorage* storage_;
  JobTracker* tracker_;
  Clock clock_;
};

class JobService {
 public:
  JobService(JobsStorage* storage, SignalBridge* bridge);

  // Warns when the route was cancelled before (no save-scumming), else asks for a refresh.
  void start_tracking(const Job& job);
  // Moves the active row to the completed jobs, or records the delivery when there is none,
  // unless the route's newest record is a cancellation.
  void complete_job(const Job& job);
  // Cancels the job's active row with the tracker's reason; true when the database did.
  bool cancel_job(const Job& job, JobTracker& tracker);

 private:
  JobsStorage* storage_;
  SignalBridge* bridge_;
};

// The cancellation reason for a job the tracker cancelled for a broken rule: a teleport
// ("teleport_12.5km") or, for any other reason, the speed limit with the top speed.
QString violation_cancellation_reason(const QString& violation_reason, double max_speed_kmh);

// The services offered together.
struct JobHistoryServices {
  HistoryService history;
  CleanupService cleanup;
  JobService jobs;
};

}  // namespace halv
