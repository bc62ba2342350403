/*
 * Decides whether a job is still the one the game shows, from the last state given to
 * took_game_state() and from how long states have arrived without a gap. judge() answers for a
 * stored row and judge_followed() for the tracker's own job; both are undecided while the state is
 * stale. The static functions use no state: they sort cancel reasons, compare incomes and assign
 * kept events to a job.
 */
#include "app/jobs/job_lifecycle.h"

#include <cmath>

#include "nimbrel/block_layout.h"

namespace halv {

void JobLifecycle::took_game_state(qint64 at_ms, const QString& game_hash, qint64 game_income,
                                   const QString& tracker_hash) {
  // Must come before last_state_ is overwritten: it asks whether the previous state is still
  // fresh. If not, the settling time starts anew at `at_ms`.
  if (!game_state_known(at_ms)) known_since_ = at_ms;
  last_state_ = at_ms;
  game_hash_ = game_hash;
  game_income_ = game_income;
  tracker_hash_ = tracker_hash;
}

void JobLifecycle::game_lost() {
  known_since_.reset();
  last_state_.reset();
}

bool JobLifecycle::game_state_known(qint64 now_ms) const {
  // The last test rejects a `now_ms` that lies before the stored state.
  return last_state_ && now_ms - *last_state_ <= kStateFreshMs && now_ms >= *last_state_;
}

StoredJobVerdict JobLifecycle::judge(const QVariantMap& row, qint64 now_ms) const {
  const QString hash = row.value(QStringLiteral("job_hash")).toString();
  // The tracker's own job is decided by its own path (resumed, driven, delivered, cancelled),
  // whatever the game shows meanwhile.
  if (!hash.isEmpty() && hash == tracker_hash_ && game_state_known(now_ms)) return StoredJobVerdict::current;
  if (!game_state_known(now_ms) || !known_since_ || now_ms - *known_since_ < kSettleMs)
    return StoredJobVerdict::undecided;
  // The same hash with a different income is another job, so such a row falls through to gone.
  if (!hash.isEmpty() && hash == game_hash_ &&
      same_income(row.value(QStringLiteral("income")).toDouble(), static_cast<double>(game_income_)))
    return StoredJobVerdict::current;
  return StoredJobVerdict::gone;
}

StoredJobVerdict JobLifecycle::judge_followed(qint64 now_ms) const {
  if (tracker_hash_.isEmpty() || !game_state_known(now_ms)) return StoredJobVerdict::undecided;
  if (game_hash_ == tracker_hash_) return StoredJobVerdict::current;
  // An empty game hash is no proof of another job, so it stays undecided however long it lasts.
  if (!game_hash_.isEmpty() && known_since_ && now_ms - *known_since_ >= kSettleMs) return StoredJobVerdict::gone;
  return StoredJobVerdict::undecided;
}

bool JobLifecycle::cancelled_by_rules(const QString& reason) {
  return reason.contains(QStringLiteral("Speed limit violated")) ||
         reason.contains(QStringLiteral("Teleportation detected"));
}

bool JobLifecycle::cancelled_unseen(const QString& reason) {
  return reason.contains(QStringLiteral("not active/updated when app started")) ||
         reason.contains(QStringLiteral("Telemetry missing"));
}

bool JobLifecycle::same_income(double stored, double offered) {
  // An income of zero or less counts as unknown and matches anything. Otherwise 1000 and 1000.4
  // are the same, 1000 and 1001 are not.
  return !(stored > 0.0) || !(offered > 0.0) || std::abs(stored - offered) < 0.5;
}

KeptEventsOwner JobLifecycle::owner_of_kept_events(const QList<qint64>& types) {
  namespace code = nimbrel::layout::event_code;
  bool costs = false;
  for (const qint64 type : types) {
    switch (type) {
      case code::kJobDelivered:
      // The first life-cycle event decides: a fine then a delivery gives ended_job, a delivery
      // then a fine gives none, and a fine alone gives shown_job.
      case code::kJobCancelled: return costs ? KeptEventsOwner::ended_job : KeptEventsOwner::none;
      case code::kJobInitialized:
      case code::kTrailerConnected:
      case code::kTruckChanged: return KeptEventsOwner::none;
      case code::kFine:
      case code::kFinedSpeeding: case code::kFinedRedLight: case code::kFinedCrash: case code::kFinedWrongWay:
      case 13: case 14: case 15:
      case code::kTollgate:
      case code::kFerry:
      case code::kTrain:
      case code::kRefuel:
      case code::kCargoDamage: costs = true; break;
      default: break;
    }
  }
  return costs ? KeptEventsOwner::shown_job : KeptEventsOwner::none;
}

QString JobLifecycle::replaced_reason() {
  return QStringLiteral("Replaced by a new route (one route per profile)");
}

}  // namespace halv
