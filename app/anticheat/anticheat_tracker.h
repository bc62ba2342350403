#pragma once
// What the speed checks need of the job tracker. The tracker implements it; the checks hold
// a reference back to it and change its job only through these calls.
#include <optional>

#include <QString>

#include "app/app_state.h"

namespace halv {

// The job package's ranking speed rule.
inline constexpr double SPEED_LIMIT_KMH = 100.0;
inline constexpr double SPEED_TOLERANCE_KMH = 0.0;

class AntiCheatTracker {
 public:
  virtual ~AntiCheatTracker() = default;
  virtual JobPhase get_phase() const = 0;
  // Cancels the tracker's job for a rule violation (reason code such as "speed_101.0").
  virtual void _cancel_job_violation(const QString& reason_code) = 0;
  // Marks the job violated without cancelling it.
  virtual void mark_speed_violated(const QString& reason) = 0;
  virtual std::optional<Job> get_current_job() const = 0;
  virtual std::optional<double> get_driven_distance_km() const = 0;
  virtual std::optional<double> get_current_odometer() const = 0;
  virtual double get_max_speed_kmh() const = 0;
};

}  // namespace halv
