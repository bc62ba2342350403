/*
 * Compares the end of a break with its remembered start and returns a verdict map.
 * start_break_validation stores the start, validate_break reads it without clearing it, and reset
 * drops it. The checks run in a fixed order (distance, game time against the claimed duration,
 * then length) and the first that applies decides the reason. A jump in place or time also raises
 * the suspicious count.
 */
#include "app/breaks/break_validator.h"

#include <cmath>

#include "app/breaks/breaks_logging.h"

namespace halv {

namespace {

// A missing, non-numeric or non-finite value counts as 0, so an axis absent at both ends adds
// nothing to the distance.
double coordinate(const QVariantMap& p, const char* key) {
  bool ok = false;
  const double v = p.value(QLatin1String(key)).toDouble(&ok);
  return ok && std::isfinite(v) ? v : 0.0;
}

// A duration as hours:minutes:seconds, with the fraction when there is one.
QString duration_text(qint64 ms) {
  // 5,430,250 ms gives "1:30:30.250000". Hours are neither padded nor wrapped at 24; the sign is
  // for an end that lies before the start.
  const QString sign = ms < 0 ? QStringLiteral("-") : QString();
  const qint64 a = ms < 0 ? -ms : ms;
  QString text = QStringLiteral("%1%2:%3:%4")
                     .arg(sign)
                     .arg(a / 3'600'000)
                     .arg(a / 60'000 % 60, 2, 10, QLatin1Char('0'))
                     .arg(a / 1000 % 60, 2, 10, QLatin1Char('0'));
  if (a % 1000 != 0) text += QStringLiteral(".%1").arg(a % 1000 * 1000, 6, 10, QLatin1Char('0'));
  return text;
}

QVariantMap verdict(bool valid, const char* reason, bool suspicious) {
  return {{"valid", valid}, {"reason", QString::fromLatin1(reason)}, {"suspicious", suspicious}};
}

}  // namespace

void BreakValidator::start_break_validation(const QVariantMap& position, const QDateTime& game_time) {
  start_position_ = position;
  start_game_time_ = game_time;
}

QVariantMap BreakValidator::validate_break(const QVariantMap& end_position, const QDateTime& end_game_time,
                                           qint64 s) {
  // Without a start, or with an invalid time at either end, there is nothing to compare: the break
  // passes and is not counted as suspicious.
  if (!start_position_ || !start_game_time_ || !start_game_time_->isValid() || !end_game_time.isValid()) {
    qCWarning(lc_break_validator).noquote() << "[BREAK_VALIDATOR] No break start data - cannot validate";
    return verdict(true, "", false);
  }
  const double dx = coordinate(end_position, "x") - coordinate(*start_position_, "x");
  const double dy = coordinate(end_position, "y") - coordinate(*start_position_, "y");
  const double dz = coordinate(end_position, "z") - coordinate(*start_position_, "z");
  const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  // Straight-line distance; exactly 100 still passes.
  if (distance > kMaxAllowedDistance) {
    qCWarning(lc_break_validator).noquote()
        << QStringLiteral("[BREAK_VALIDATOR] Teleportation detected: %1m > %2m")
               .arg(distance, 0, 'f', 1)
               .arg(kMaxAllowedDistance, 0, 'f', 1);
    ++suspicious_breaks_;
    return verdict(false, "teleportation", true);
  }
  const qint64 expected_ms = s * 1000;
  const qint64 actual_ms = start_game_time_->msecsTo(end_game_time);
  // Ten percent either way, bounds included: for 1800 s the game clock may have moved 27 to 33
  // minutes.
  const qint64 tolerance_ms = expected_ms / 10;
  if (actual_ms < expected_ms - tolerance_ms || actual_ms > expected_ms + tolerance_ms) {
    qCWarning(lc_break_validator).noquote()
        << QStringLiteral("[BREAK_VALIDATOR] Time progression suspicious: expected %1, got %2")
               .arg(duration_text(expected_ms), duration_text(actual_ms));
    ++suspicious_breaks_;
    return verdict(false, "time_manipulation", true);
  }
  if (s < kMinBreakSec) {
    qCWarning(lc_break_validator).noquote()
        << QStringLiteral("[BREAK_VALIDATOR] Break too short: %1s < %2s").arg(s).arg(kMinBreakSec);
    return verdict(false, "too_short", false);
  }
  // A long break stays valid yet carries a reason, so callers must read "valid" and not infer it
  // from the reason.
  if (s > kMaxBreakSec) {
    qCWarning(lc_break_validator).noquote()
        << QStringLiteral("[BREAK_VALIDATOR] Break too long: %1s > %2s").arg(s).arg(kMaxBreakSec);
    return verdict(true, "extended_break", false);
  }
  qCInfo(lc_break_validator).noquote() << QStringLiteral("[BREAK_VALIDATOR] Break validated successfully: %1s, %2m movement")
                                              .arg(s)
                                              .arg(distance, 0, 'f', 1);
  return verdict(true, "", false);
}

void BreakValidator::reset() {
  start_position_.reset();
  start_game_time_.reset();
}

}  // namespace halv
