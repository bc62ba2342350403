#pragma once
// Judges a finished break by where the truck stood and how much game time passed, and counts
// the breaks it finds suspicious for the whole run.
#include <optional>

#include <QDateTime>
#include <QVariantMap>

namespace halv {

class BreakValidator {
 public:
  static constexpr double kMaxAllowedDistance = 100.0;  // game world units (metres)
  static constexpr qint64 kMinBreakSec = 900;
  static constexpr qint64 kMaxBreakSec = 3600;

  // Keeps a copy of the start position {"x","y","z"} and the start game time.
  void start_break_validation(const QVariantMap& position, const QDateTime& game_time);
  // {"valid", "reason", "suspicious"}.
  QVariantMap validate_break(const QVariantMap& end_position, const QDateTime& end_game_time,
                             qint64 break_duration_sec);
  void reset();  // the start data; the count stays
  QVariantMap get_stats() const { return {{"suspicious_breaks", suspicious_breaks_}}; }

 private:
  std::optional<QVariantMap> start_position_;
  std::optional<QDateTime> start_game_time_;
  qint64 suspicious_breaks_ = 0;
};

}  // namespace halv
