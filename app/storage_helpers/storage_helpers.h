#pragma once
// Connects the job database with the main window's job history page: reloads the history on
// request, cancels active records that can no longer be current after start-up, and deletes
// the jobs the user checked. Every operation returns at once; the database work runs on a
// short-lived worker thread, results reach the window on the GUI thread.
#include <atomic>
#include <chrono>
#include <functional>

#include <QList>
#include <QVariant>
#include <QVariantList>

#include "app/storage_helpers/worker_threads.h"

namespace halv {

class JobsStorage;
class JobTracker;
class MainWindowServices;
class SignalBridge;

class StorageHelpers {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr int kHistoryLimit = 200;
  static constexpr std::chrono::minutes kStaleAfter{10};
  static constexpr const char* kStaleReason =
      "Job was not active/updated when app started (likely cancelled/delivered while app was off)";

  struct Options {
    std::chrono::milliseconds grace_period{30000};
    // How often the clean-up looks again while the game has not told its job state.
    std::chrono::milliseconds recheck_interval{5000};
    WallClock wall_clock;      // UTC now for the stale test
    SteadyClock steady_clock;  // time since start for the grace period
  };

  // Create on the GUI thread. `storage` and `tracker` must outlive this object.
  StorageHelpers(JobsStorage* storage, JobTracker* tracker, SignalBridge* bridge, MainWindowServices* window,
                 Options options);
  StorageHelpers(JobsStorage* storage, JobTracker* tracker, SignalBridge* bridge, MainWindowServices* window)
      : StorageHelpers(storage, tracker, bridge, window, Options{}) {}

  void load_jobs_from_db();
  // Asked inside the grace period after start, it runs once the grace period is over, and then
  // once the game is there and has told its job state (the job tracker's life-cycle owner
  // judges each stored job; a job the game may still have is never cancelled).
  void cleanup_stale_jobs();
  // Items: {"id", "is_active"} maps, or bare row ids (numbers or texts that read as one).
  void on_delete_jobs(const QVariantList& items);

  // Joins the running workers (tests).
  void wait_idle() { workers_.wait_all(); }

 private:
  void run_cleanup();
  // Runs the clean-up again after `wait` on the GUI thread; one wait at a time.
  void defer_cleanup(std::chrono::milliseconds wait);

  JobsStorage* storage_;
  JobTracker* tracker_;
  SignalBridge* bridge_;
  MainWindowServices* window_;
  Options options_;
  std::chrono::steady_clock::time_point started_;
  std::atomic<bool> cleanup_deferred_{false};
  std::atomic<bool> waiting_logged_{false};
  WorkerThreads workers_;
};

}  // namespace halv
