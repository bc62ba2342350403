/*
 * Turns each incoming telemetry snapshot into the follow-up work of a running job and watches for
 * the moments when snapshots stop or carry no job. A snapshot is stored first, then compared with
 * the last economy counters, then handed to the tracker and the clock; only after that is the
 * tracker asked whether to write progress, check the speed or end a stale job. Database work goes
 * through replaceable workers, so those steps carry copied values. A timer separately reads a
 * second telemetry block, which is merged with the stored snapshot on request. One mutex guards
 * what the snapshot, timer and menu paths share.
 */
#include "app/launcher/snapshot_dispatch.h"

#include <exception>

#include "app/anticheat/speed_enforcer.h"
#include "app/breaks/clock_mode_manager.h"
#include "app/job_hash.h"
#include "app/jobs/job_clock.h"
#include "app/jobs/job_tracker.h"
#include "app/logging.h"
#include "app/signal_bridge.h"
#include "core/scs_telemetry_mmap.h"
#include "core/sdk_reader.h"
#include "storage/jobs_storage.h"

namespace halv {

using namespace Qt::Literals::StringLiterals;

namespace {

// The records' reason word for a job ended because the game sent no job data any more.
const QString kTelemetryMissingReason = QStringLiteral("Telemetry missing - auto cancel");

// Returns the first non-empty text in key order, so a key that is present but empty counts as
// missing: with cargo "" and cargo_name "Steel" the result is "Steel".
QString first_text(const QVariantMap& m, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    const QString v = m.value(QString::fromLatin1(k)).toString();
    if (!v.isEmpty()) return v;
  }
  return {};
}

// Snapshots without job data, counted while the tracker has an active job, before that job is
// judged.
constexpr int kStaleSnapshots = 30;
constexpr qint64 kProgressIntervalMs = 2000;
constexpr qint64 kMenuSilenceMs = 5000;

}  // namespace

// A missing "job" entry becomes an empty map, so all three texts are empty and the answer is
// false. Cargo with only a source city is enough; two cities without cargo are not.
bool snapshot_has_job_data(const QVariantMap& snapshot) {
  const QVariantMap job = snapshot.value(QStringLiteral("job")).toMap();
  const QString cargo = first_text(job, {"cargo", "cargo_name"});
  const QString from = first_text(job, {"source_city", "sourceCity", "from"});
  const QString to = first_text(job, {"destination_city", "destinationCity", "to"});
  return !cargo.isEmpty() && (!from.isEmpty() || !to.isEmpty());
}

SnapshotDispatch::SnapshotDispatch(JobTracker* tracker, JobsStorage* storage, SignalBridge* bridge)
    : tracker_(tracker), storage_(storage), bridge_(bridge) {}

// The timer's callback uses this object, so the poll has to end before the members are destroyed.
SnapshotDispatch::~SnapshotDispatch() { stop_reader_poll(); }

QVariantMap merge_telemetry_data(const QVariantMap& snapshot, const QVariantMap& reader_record) {
  if (snapshot.isEmpty() && reader_record.isEmpty()) return {};
  QVariantMap merged = snapshot;
  if (reader_record.isEmpty()) return merged;
  // The snapshot wins: a reader value is taken only where the snapshot has no such key, even if
  // the snapshot's value is zero or empty.
  for (const char* key : {"position", "fines"}) {
    const QString k = QString::fromLatin1(key);
    if (reader_record.contains(k) && !merged.contains(k)) merged.insert(k, reader_record.value(k));
  }
  // Truck values are filled in only when both sides have a truck; a truck known to the reader
  // alone is not added.
  if (snapshot.contains("truck") && reader_record.contains("truck")) {
    QVariantMap truck = snapshot.value("truck").toMap();
    const QVariantMap from_reader = reader_record.value("truck").toMap();
    for (const char* key : {"position_x", "position_y", "position_z", "adblue_amount", "adblue_capacity",
                            "cruise_control_speed", "speed_limit", "fuel_avg_consumption"}) {
      const QString k = QString::fromLatin1(key);
      if (from_reader.contains(k) && !truck.contains(k)) truck.insert(k, from_reader.value(k));
    }
    merged.insert("truck", truck);
  }
  if (reader_record.contains("fatigue") && !merged.contains("fatigue"))
    merged.insert("fatigue", reader_record.value("fatigue"));
  return merged;
}

void SnapshotDispatch::start_reader_poll(QObject* context, std::unique_ptr<SCSTelemetryMMAP> reader) {
  try {
    // If opening throws, reader_ stays null and no timer is created, and merged_record() then
    // returns an empty map.
    reader_ = reader ? std::move(reader) : std::make_unique<SCSTelemetryMMAP>();
  } catch (const std::exception& e) {
    qCWarning(lc_callbacks).noquote() << "[HYBRID] SDK reader not available: " + QString::fromUtf8(e.what());
    qCInfo(lc_callbacks).noquote() << "[HYBRID] Fallback to WebSocket-only mode";
    return;
  }
  // The context owns the timer. If it is destroyed first, the QPointer turns null and
  // stop_reader_poll() does not delete the timer a second time.
  poll_timer_ = new QTimer(context);
  poll_timer_->setInterval(100);
  QObject::connect(poll_timer_, &QTimer::timeout, poll_timer_, [this] { poll_reader(); });
  poll_timer_->start();
  qCInfo(lc_callbacks).noquote() << "[HYBRID] SDK telemetry reader started (100ms polling)";
}

void SnapshotDispatch::stop_reader_poll() {
  // The timer goes before the reader, so no further tick is started for a reader that is being
  // closed.
  if (poll_timer_) {
    poll_timer_->stop();
    delete poll_timer_.data();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!reader_) return;
  try {
    reader_->close();
  } catch (...) {
  }
  reader_.reset();
  // Cleared with the reader, so that a poll started again offers no merged record until its own
  // first block has been read.
  have_block_ = false;
  qCInfo(lc_callbacks).noquote() << "[HYBRID] SDK reader stopped";
}

void SnapshotDispatch::poll_reader() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!reader_) return;
  try {
    // Only a successful read sets the flag, and a later failed one does not clear it.
    if (reader_->read_block()) have_block_ = true;
  } catch (const std::exception& e) {
    qCDebug(lc_callbacks).noquote() << "[HYBRID] SDK poll error: " + QString::fromUtf8(e.what());
  }
}

// Built and merged when asked for, from the latest snapshot and the block's latest bytes: the
// 100 ms tick only reads the block, for a record that may never be read.
QVariantMap SnapshotDispatch::merged_record() const {
  // The lock spans the whole merge, because the snapshot is replaced by on_telemetry() and the
  // block by the poll tick.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!have_block_ || !reader_) return {};  // no block read yet
  return merge_telemetry_data(latest_snapshot_, reader_->map_of_block());
}

// With a worker set, the work may run after this returns, so callers must capture what it needs by
// value and not count on its result.
void SnapshotDispatch::run(std::function<void()> work) {
  if (worker_)
    worker_(std::move(work));
  else
    work();
}

void SnapshotDispatch::economy_step() {
  std::optional<QVariantMap> record;
  try {
    record = economy_ ? economy_() : get_sdk_reader().read_economy_data();
  } catch (const std::exception& e) {
    qCDebug(lc_callbacks).noquote() << "[TELEMETRY] Fine/toll/fuel tracking error: " + QString::fromUtf8(e.what());
    // The last counter values stay as they were, so the next successful read reports the whole
    // rise since then.
    return;
  }
  const QVariantMap e = record.value_or(QVariantMap());
  // Read at every snapshot: literal keys, not texts made anew each time.
  qint64 fine = e.value(u"pending_fine_amount"_s).toLongLong();
  // The pending fine has priority; the last fine is used only when the pending one is missing,
  // zero or negative.
  if (fine <= 0) fine = e.value(u"last_fine_amount"_s).toLongLong();
  struct Counter {
    qint64 current;
    qint64* last;
    const AmountCallback* cb;
    const char* line;
  } counters[] = {
      {fine, &last_fine_, &on_fine_, "[TELEMETRY] 🚨 NEW FINE DETECTED: %1€"},
      {e.value(u"toll_costs_session"_s).toLongLong(), &last_toll_, &on_toll_, "[TELEMETRY] 💳 NEW TOLL PAYMENT: %1€"},
      {e.value(u"fuel_costs_session"_s).toLongLong(), &last_fuel_, &on_fuel_, "[TELEMETRY] ⛽ NEW REFUEL: %1€"},
  };
  for (Counter& c : counters) {
    // A zero or missing reading is skipped and keeps the old value for comparison, so a record
    // without data does not reset a counter.
    if (c.current <= 0 || c.current == *c.last) continue;
    // The callback gets the difference, not the total: toll readings 40, 40, 65 report 40,
    // nothing, then 25. A drop from 65 to 10 reports nothing but becomes the new base, so a
    // following 18 reports 8.
    const qint64 rise = c.current - *c.last;
    *c.last = c.current;
    if (rise <= 0) continue;
    qCInfo(lc_callbacks).noquote() << QString::fromUtf8(c.line).arg(rise);
    if (*c.cb) {
      // The base has already moved, so a callback that throws is not given the same amount again,
      // and the remaining counters are still handled.
      try {
        (*c.cb)(rise);
      } catch (const std::exception& ex) {
        qCDebug(lc_callbacks).noquote() << "[TELEMETRY] Fine/toll/fuel tracking error: " + QString::fromUtf8(ex.what());
      }
    }
  }
}

void SnapshotDispatch::on_telemetry(const QVariantMap& snapshot) {
  const qint64 now = job_now_msecs();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_snapshot_ = now;
    latest_snapshot_ = snapshot;  // implicitly shared: the merge works on its own copy
  }
  // exchange() clears the flag and tells whether it was set, so the return is logged once per menu
  // stay.
  if (in_menu_.exchange(false)) qCInfo(lc_callbacks).noquote() << "[TELEMETRY] 🎮 Back to game! Disabling menu mode";
  // Runs before the tracker check, so fines, tolls and fuel are reported even without a tracker or
  // a job.
  economy_step();
  const bool has_job = snapshot_has_job_data(snapshot);
  if (!tracker_) return;
  // The tracker takes the snapshot first, so the job, distance and phase asked for below already
  // include it.
  tracker_->process_telemetry(snapshot);
  if (clock_) clock_->update_from_telemetry(snapshot);
  if (has_job) {
    empty_job_count_ = 0;
    if (!tracker_->has_active_job()) return;
    bool due = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The slot is taken when it is found due, not when the write succeeds; a failed write
      // therefore waits for the next interval.
      due = job_interval_due(last_progress_write_, now, kProgressIntervalMs);
      if (due) last_progress_write_ = now;
    }
    const auto job = tracker_->get_current_job();
    if (due && job && storage_) {
      const double driven = tracker_->get_driven_distance_km().value_or(0.0);
      const double odometer = tracker_->get_current_odometer();
      const double max_speed = tracker_->get_max_speed_kmh();
      const QString hash = build_job_hash_from_data(job->from_city, job->to_city, job->cargo, job->income);
      JobsStorage* storage = storage_;
      // Copies the figures and shares the failure flag, so the write touches neither the tracker
      // nor this object when a worker runs it later. The storage is a plain pointer and must
      // outlive the queued work.
      auto write = [=, logged = progress_failure_logged_] {
        if (driven <= 0.001) return;
        // The count is taken before the update, so that a rise afterwards reveals a transient
        // failure even when last_error() is empty.
        const int failures = JobsStorage::transient_failures_on_this_thread();
        if (storage->update_active_job_progress(hash, driven, odometer, max_speed)) {
          logged->store(false);
          qCDebug(lc_callbacks).noquote() << QStringLiteral("[DB] Progress updated: %1 km, max_speed=%2 km/h")
                                                 .arg(driven, 0, 'f', 1)
                                                 .arg(max_speed, 0, 'f', 1);
          return;
        }
        const QString why = storage->last_error();
        // A job without an active row (its start was refused, or it is being completed) has
        // nothing to update: that is no error. The next write carries the figures again.
        if (why.isEmpty() && failures == JobsStorage::transient_failures_on_this_thread())
          qCDebug(lc_callbacks).noquote() << "[DB] Progress not written: the job has no active row";
        else if (!logged->exchange(true))
          qCCritical(lc_callbacks).noquote() << "[DB] Failed to update progress: " +
                                                    (why.isEmpty() ? QStringLiteral("the job database is not available")
                                                                   : why);
      };
      if (progress_worker_)
        progress_worker_(std::move(write));
      else
        run(std::move(write));
    }
    // A job is judged once it is driven: an offer, or a trailer not attached yet, gets no verdict.
    if (SpeedEnforcer* enforcer = get_speed_enforcer(); enforcer && tracker_->get_phase() == JobPhase::IN_DELIVERY)
      enforcer->check_speed(tracker_->get_current_speed_kmh(), tracker_->get_max_speed_kmh());
    return;
  }
  if (!tracker_->has_active_job()) return;
  const int count = ++empty_job_count_;
  // Equality makes the rule fire once, at the 30th empty snapshot; counts 31 and up do nothing
  // until job data sets the counter back to 0.
  if (count != kStaleSnapshots) return;
  const auto job = tracker_->get_current_job();
  // The life-cycle owner decides: a job the game may still have (another save, the menu) is
  // held, as menu mode holds it; only a job the game is shown not to have is ended.
  if (tracker_->judge_followed_job() != StoredJobVerdict::gone) {
    if (job)
      qCWarning(lc_callbacks).noquote() << QStringLiteral("[FALLBACK] No job data (income=0) after %1 packets but tracker has job - held: %2→%3")
                                               .arg(count)
                                               .arg(logged_text(job->from_city), logged_text(job->to_city));
    tracker_->hold_until_shown();
    return;
  }
  // The rows are cancelled with the telemetry reason before the tracker's own cancellation runs,
  // so that the stored reason says why (the tracker's path would store a game cancellation).
  if (storage_) {
    JobsStorage* storage = storage_;
    SignalBridge* bridge = bridge_;
    run([storage, bridge] {
      // Works on up to 20 active rows, not only the followed job's.
      const QList<ActiveJobRow> rows = storage->get_active_jobs(20);
      bool failed = false;
      for (const ActiveJobRow& row : rows) {
        const QString uuid = row.value("job_uuid").toString();
        if (uuid.isEmpty()) continue;
        if (!storage->update_job_status(uuid, "cancelled", {{"reason", kTelemetryMissingReason}})) {
          qCCritical(lc_callbacks).noquote() << "[FALLBACK] Failed to cancel stale active jobs: " + storage->last_error();
          // One failed row does not stop the others, but the history refresh is then not sent.
          failed = true;
        }
      }
      if (!failed && bridge) emit bridge->refresh_history_signal();
    });
  }
  if (job) {
    qCWarning(lc_callbacks).noquote() << QStringLiteral("[FALLBACK] No job data (income=0) after %1 packets but tracker has job - cancelling: %2→%3")
                                             .arg(count)
                                             .arg(job->from_city, job->to_city);
    tracker_->on_job_cancelled(kTelemetryMissingReason);  // the journal and the report say why too
  }
}

void SnapshotDispatch::check_menu_mode() {
  // Without a callback the mode is never entered, and while it is on the callback is not repeated.
  if (!on_menu_ || in_menu_.load()) return;
  std::optional<qint64> last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last = last_snapshot_;
  }
  // Silence is measured from a received snapshot, so none yet means no menu mode. Exactly 5000 ms
  // is still the game; 5001 ms is the menu.
  if (!last || job_now_msecs() - *last <= kMenuSilenceMs) return;
  qCWarning(lc_callbacks).noquote() << "[TELEMETRY] 🎮 MENU MODE DETECTED (no telemetry for 5s)";
  in_menu_ = true;
  try {
    // Called after the mutex is released, so the callback may use merged_record(), which takes the
    // same non-recursive lock. The flag is already set, so a throwing callback is not retried
    // until a snapshot has cleared it.
    on_menu_();
  } catch (const std::exception& e) {
    qCCritical(lc_callbacks).noquote() << "[TELEMETRY] Menu mode callback error: " + QString::fromUtf8(e.what());
  }
}

}  // namespace halv
