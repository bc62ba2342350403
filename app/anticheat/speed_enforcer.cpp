/*
 * Compares speeds with the limit and, at the first excess, warns the player, tells the tracker and
 * cancels the job's database row on a worker thread. check_speed() passes an excess to
 * on_violation(), whose latch lets one through until reset(). One mutex guards the latch, the
 * counters and the thread list, and it is not held during calls to the tracker or the
 * notifications. The destructor joins the workers, because destroying a std::thread that is still
 * joinable ends the program.
 */
#include "app/anticheat/speed_enforcer.h"
#include "app/translations.h"

#include <memory>

#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QMetaObject>

#include "app/job_hash.h"
#include "app/notifications.h"
#include "storage/jobs_storage.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_enforcer, "app.anticheat.speed_enforcer")

namespace {
std::unique_ptr<SpeedEnforcer> g_enforcer;
}

SpeedEnforcer::SpeedEnforcer(AntiCheatTracker* tracker, MainWindowServices* main_window, const QString& db_path)
    : tracker_(tracker), main_window_(main_window), db_path_(db_path) {
  qCInfo(lc_enforcer) << "[SPEED_ENFORCER] Initialized (limit: 100.0 km/h, NO TOLERANCE)";
}

SpeedEnforcer::~SpeedEnforcer() { wait_for_soft_cancels(); }

bool SpeedEnforcer::check_speed(double current_kmh, double max_kmh) {
  {
    // Held for the counter alone: on_violation() locks the same mutex, which is not recursive, so
    // keeping it would deadlock.
    std::lock_guard lock(mutex_);
    ++total_checks_;
  }
  // The maximum first: once any speed above the limit was seen, the check stays false.
  if (max_kmh > EFFECTIVE_LIMIT_KMH) {
    on_violation(max_kmh, QStringLiteral("maksymalna"));
    return false;
  }
  // Catches a current speed that the caller's maximum does not include yet. The test is strict:
  // 100.0 passes and 100.1 does not.
  if (current_kmh > EFFECTIVE_LIMIT_KMH) {
    on_violation(current_kmh, QStringLiteral("bieżąca"));
    return false;
  }
  return true;
}

void SpeedEnforcer::on_violation(double speed, const QString& kind) {
  {
    std::lock_guard lock(mutex_);
    // Test and set share one lock, so two threads cannot both get past. Later excesses still make
    // check_speed() return false but cause no second warning, and violations_count_ counts latched
    // violations rather than failed checks.
    if (latched_) return;
    latched_ = true;
    violation_speed_ = speed;
    violation_time_ = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    ++violations_count_;
  }
  // One rounded text serves the log, the toast and the tracker's reason: 104.26 becomes "104.3"
  // and then "speed_104.3kmh".
  const QString s1 = QString::number(speed, 'f', 1);
  qCWarning(lc_enforcer).noquote()
      << QStringLiteral("[SPEED_ENFORCER] ⚠️ VIOLATION DETECTED! Speed (%1): %2 km/h (limit: 100.0 km/h)").arg(kind, s1);

  if (main_window_) {
    // The toast service hands its calls to the GUI thread itself; the window's log line is
    // queued there, since this runs on the WebSocket thread.
    get_notifications().show_error(
        get_tr(QStringLiteral("notices.speed_limit"),
               QStringLiteral("⚠️ PRZEKROCZENIE LIMITU PRĘDKOŚCI!\n\nPrędkość: %1 km/h\nLimit: 100.0 km/h\n\n"
                              "Zlecenie NIE zostanie zaliczone do rankingu!"))
            .arg(s1),
        4000);
    const QString line = get_tr(QStringLiteral("notices.speed_limit_line"),
                                QStringLiteral("🚨 PRZEKROCZENIE LIMITU: %1 km/h (limit: 100.0 km/h)"))
                             .arg(s1);
    if (QCoreApplication* app = QCoreApplication::instance()) {
      // A local copy lets the queued call capture the window instead of `this`, so it does not
      // depend on the enforcer still existing. The window itself must live until the call has run.
      MainWindowServices* window = main_window_;
      QMetaObject::invokeMethod(app, [window, line] { window->add_log(line); }, Qt::QueuedConnection);
    } else {
      qCCritical(lc_enforcer) << "[SPEED_ENFORCER] Error showing violation warning: no application object";
    }
  }

  // Without a tracker the violation is latched and shown, but there is no job to mark or cancel.
  if (!tracker_) return;
  tracker_->mark_speed_violated(QStringLiteral("speed_%1kmh").arg(s1));
  if (auto job = tracker_->get_current_job()) {
    qCWarning(lc_enforcer).noquote() << QStringLiteral("[SPEED_ENFORCER] SOFT CANCEL: %1 → %2 (driver can continue, but won't count)")
                                            .arg(job->from_city, job->to_city);
    soft_cancel(*job, speed);
  }
}

void SpeedEnforcer::soft_cancel(const Job& job, double speed) {
  // These figures are read on the calling thread and before the lock, so the worker does not touch
  // the tracker and the mutex is not held during its calls. An unknown distance or odometer
  // becomes 0.0.
  const double distance = tracker_->get_driven_distance_km().value_or(0.0);
  const double odometer = tracker_->get_current_odometer().value_or(0.0);
  const double max_speed = tracker_->get_max_speed_kmh();
  const QString path = db_path_;
  std::lock_guard lock(mutex_);
  // The worker captures copies and not `this`. It is added to the list under the lock so that
  // wait_for_soft_cancels() can find and join it.
  workers_.emplace_back([job, speed, distance, odometer, max_speed, path] {
    // A storage object of its own: its own connection on the same file, which the
    // write-ahead log lets run beside the main object's writes.
    JobsStorage storage(path);
    if (!storage.initialize()) {
      qCCritical(lc_enforcer).noquote() << "[SPEED_ENFORCER] Failed to mark job as cancelled:" << storage.last_error();
      return;
    }
    const QString hash = build_job_hash_from_data(job.from_city, job.to_city, job.cargo, job.income);
    // The last figures are written and the row is looked up by its hash before the status changes
    // to cancelled.
    storage.update_active_job_progress(hash, distance, odometer, max_speed);
    auto row = storage.get_active_job(hash);
    // Without a row or a job_uuid there is nothing to cancel, and the worker just closes its
    // storage.
    if (row && !row->value(QStringLiteral("job_uuid")).toString().isEmpty()) {
      const QString reason = QStringLiteral("Speed limit violated (%1 km/h > 102 km/h)").arg(speed, 0, 'f', 1);
      if (storage.update_job_status(row->value(QStringLiteral("job_uuid")).toString(), QStringLiteral("cancelled"),
                                    {{QStringLiteral("reason"), reason}}))
        qCInfo(lc_enforcer).noquote() << QStringLiteral("[SPEED_ENFORCER] ✅ Job marked as cancelled in DB (reason: %1)").arg(reason);
      else if (!storage.last_error().isEmpty())
        qCCritical(lc_enforcer).noquote() << "[SPEED_ENFORCER] Failed to mark job as cancelled:" << storage.last_error();
    }
    storage.close();
  });
}

// The list is swapped out under the lock and joined outside it, so speed checks are not blocked
// while the database work finishes. Workers added after the swap are left for the next call.
void SpeedEnforcer::wait_for_soft_cancels() {
  std::vector<std::thread> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(workers_);
  }
  for (auto& t : pending)
    if (t.joinable()) t.join();
}

bool SpeedEnforcer::is_job_valid() const {
  std::lock_guard lock(mutex_);
  return !latched_;
}

// Empty while nothing is latched. A speed of 104.5 gives exceeded_by 4.5; the timestamp is the
// local time at which the latch was set.
std::optional<QVariantMap> SpeedEnforcer::get_violation_info() const {
  std::lock_guard lock(mutex_);
  if (!latched_) return std::nullopt;
  return QVariantMap{{"speed_kmh", violation_speed_},
                     {"limit_kmh", SPEED_LIMIT_KMH},
                     {"timestamp", violation_time_ ? QVariant(*violation_time_) : QVariant()},
                     {"exceeded_by", violation_speed_ - SPEED_LIMIT_KMH}};
}

QVariantMap SpeedEnforcer::get_stats() const {
  std::lock_guard lock(mutex_);
  return {{"total_checks", total_checks_},
          {"violations_count", violations_count_},
          {"speed_limit_kmh", SPEED_LIMIT_KMH},
          {"tolerance_kmh", TOLERANCE_KMH},
          {"effective_limit_kmh", EFFECTIVE_LIMIT_KMH}};
}

// Clears the latch and its details, so the next excess is reported again. The two counters keep
// their totals, and workers already started run on.
void SpeedEnforcer::reset() {
  std::lock_guard lock(mutex_);
  latched_ = false;
  violation_speed_ = 0.0;
  violation_time_.reset();
  qCDebug(lc_enforcer) << "[SPEED_ENFORCER] Reset for new job";
}

// Replacing an earlier enforcer runs its destructor, so this call waits for that one's database
// work, and pointers to it become invalid.
SpeedEnforcer* init_speed_enforcer(AntiCheatTracker* tracker, MainWindowServices* main_window, const QString& db_path) {
  g_enforcer = std::make_unique<SpeedEnforcer>(tracker, main_window, db_path);
  qCInfo(lc_enforcer) << "[SPEED_ENFORCER] Global enforcer initialized";
  return g_enforcer.get();
}

SpeedEnforcer* get_speed_enforcer() { return g_enforcer.get(); }

}  // namespace halv
