#pragma once
// The per-snapshot work of the running program beyond the break recorder: economy counters
// (fines, tolls, fuel), the job tracker and game clock, the progress write of the active job,
// the speed check, the stale-job rule, and the menu-mode watch run from the GUI thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include "core/scs_telemetry_mmap.h"
#include <QVariantMap>

namespace halv {

class ClockModeManager;

class JobTracker;
class JobsStorage;
class SignalBridge;

// The snapshot's job as the dispatch reads it: cargo and at least one city make job data.
bool snapshot_has_job_data(const QVariantMap& snapshot);

// The latest snapshot completed with what only the second block reader has (position, fines,
// a few truck values, fatigue); neither input is changed.
QVariantMap merge_telemetry_data(const QVariantMap& snapshot, const QVariantMap& reader_record);

class SnapshotDispatch {
 public:
  using AmountCallback = std::function<void(qint64 amount)>;
  using EconomySource = std::function<std::optional<QVariantMap>()>;
  using Worker = std::function<void(std::function<void()>)>;

  SnapshotDispatch(JobTracker* tracker, JobsStorage* storage, SignalBridge* bridge);
  ~SnapshotDispatch();
  SnapshotDispatch(const SnapshotDispatch&) = delete;
  SnapshotDispatch& operator=(const SnapshotDispatch&) = delete;

  void set_clock_mode_manager(ClockModeManager* clock) { clock_ = clock; }
  // Default: the plug-in's block through the process-wide reader.
  void set_economy_source(EconomySource source) { economy_ = std::move(source); }
  void set_fine_callback(AmountCallback cb) { on_fine_ = std::move(cb); }
  void set_toll_callback(AmountCallback cb) { on_toll_ = std::move(cb); }
  void set_fuel_callback(AmountCallback cb) { on_fuel_ = std::move(cb); }
  void set_menu_mode_callback(std::function<void()> cb) { on_menu_ = std::move(cb); }
  // Runs the database steps; by default at once on the calling thread.
  void set_worker(Worker worker) { worker_ = std::move(worker); }
  // Runs the progress write, which carries the latest figures whenever it runs (so a worker
  // may drop a queued one for a newer one); by default the worker above.
  void set_progress_worker(Worker worker) { progress_worker_ = std::move(worker); }

  // The WebSocket thread, after the break step.
  void on_telemetry(const QVariantMap& snapshot);
  // The GUI thread, every 2 s: menu mode after more than 5 s without a snapshot.
  void check_menu_mode();
  bool in_menu() const { return in_menu_.load(); }

  // GUI thread: opens the second block reader and polls it every 100 ms under `context`;
  // without a reader the program runs on the WebSocket alone. `reader` null: a new one.
  void start_reader_poll(QObject* context, std::unique_ptr<SCSTelemetryMMAP> reader = nullptr);
  void stop_reader_poll();
  // One tick of the poll (GUI thread).
  void poll_reader();
  // The latest snapshot with what the latest poll adds to it.
  QVariantMap merged_record() const;
  int empty_job_count() const { return empty_job_count_.load(); }

 private:
  void economy_step();
  void run(std::function<void()> work);

  JobTracker* tracker_;
  JobsStorage* storage_;
  SignalBridge* bridge_;
  ClockModeManager* clock_ = nullptr;
  EconomySource economy_;
  AmountCallback on_fine_, on_toll_, on_fuel_;
  std::function<void()> on_menu_;
  Worker worker_;
  Worker progress_worker_;
  mutable std::mutex mutex_;
  std::optional<qint64> last_snapshot_;  // job clock, ms since the epoch
  std::atomic<bool> in_menu_{false};
  std::atomic<int> empty_job_count_{0};
  std::optional<qint64> last_progress_write_;
  // The progress write's failure is logged once until a write gets through again (a busy or
  // read-only file fails every write).
  std::shared_ptr<std::atomic<bool>> progress_failure_logged_ = std::make_shared<std::atomic<bool>>(false);
  qint64 last_fine_ = 0, last_toll_ = 0, last_fuel_ = 0;
  std::unique_ptr<SCSTelemetryMMAP> reader_;
  QPointer<QTimer> poll_timer_;
  QVariantMap latest_snapshot_;
  bool have_block_ = false;  // the reader has read its block at least once
};

}  // namespace halv
