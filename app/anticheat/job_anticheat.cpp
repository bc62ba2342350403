/*
 * Follows the telemetry of a job, keeps its highest speed and has the tracker cancel it at the
 * first speed above the limit outside the grace period. The maximum is updated before the
 * violation and grace tests, so it goes on rising during both. reset() starts the grace period,
 * while start_job() clears the job's figures and leaves that period running.
 */
#include "app/anticheat/job_anticheat.h"

#include <cmath>

#include <QDateTime>
#include <QLoggingCategory>

namespace halv {

Q_LOGGING_CATEGORY(lc_anticheat, "app.anticheat.job_anticheat")

JobAntiCheat::JobAntiCheat(AntiCheatTracker& tracker, Clock clock)
    : tracker_(tracker),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; })) {}

void JobAntiCheat::validate_telemetry(const QVariantMap& snapshot) {
  if (tracker_.get_phase() != JobPhase::IN_DELIVERY) return;
  const QVariant raw = snapshot.value(QStringLiteral("truck")).toMap().value(QStringLiteral("speed_kmh"));
  bool ok = false;
  double speed = raw.toDouble(&ok);
  // A missing or unreadable speed is no speed; NaN must not slip past the comparisons.
  if (!ok || !std::isfinite(speed)) speed = 0.0;
  // A negative speed counts by its size: -104 is treated as 104.
  speed = std::fabs(speed);
  // The maximum is the job's own figure, stored with it whether or not the job counts.
  if (speed > max_speed_) max_speed_ = speed;
  if (violated_) return;
  const double limit = SPEED_LIMIT_KMH + SPEED_TOLERANCE_KMH;
  if (speed <= limit) return;
  // Zero means that reset() has not run, so there is no grace. After a reset at 1000 s, 101 km/h
  // passes at 1004 s and is a violation at 1010 s, since 10.0 is no longer below the limit.
  if (grace_start_ > 0) {
    const double elapsed = clock_() - grace_start_;
    if (elapsed < GRACE_PERIOD_S) {
      qCDebug(lc_anticheat).noquote() << QStringLiteral("[ANTI-CHEAT] Speeding (%1) but in grace period (%2s)")
                                             .arg(speed, 0, 'f', 1)
                                             .arg(elapsed, 0, 'f', 1);
      return;
    }
  }
  // Set before the tracker is called, so a call back into this object already sees the violation.
  // Later snapshots stop at this flag and do not cancel again.
  violated_ = true;
  reason_ = QStringLiteral("speed_%1").arg(speed, 0, 'f', 1);
  qCWarning(lc_anticheat).noquote() << QStringLiteral("[ANTI-CHEAT] Speed limit violated! %1 km/h > %2 km/h")
                                           .arg(speed, 0, 'f', 1)
                                           .arg(limit, 0, 'f', 1);
  tracker_._cancel_job_violation(reason_);
}

void JobAntiCheat::reset() {
  violated_ = false;
  reason_.clear();
  max_speed_ = 0.0;
  grace_start_ = clock_();
  qCDebug(lc_anticheat) << "[JobAntiCheat] Reset (grace period started)";
}

void JobAntiCheat::start_job() {
  violated_ = false;
  reason_.clear();
  max_speed_ = 0.0;
}

void JobAntiCheat::mark_violated(const QString& reason) {
  violated_ = true;
  reason_ = reason;
}

void JobAntiCheat::restore_max_speed(double kmh) { max_speed_ = kmh; }

}  // namespace halv
