#pragma once
// The job tracker's live speed check, a companion object the tracker creates for itself. It is
// reached through this interface so that the check can live in a library of its own.
#include <memory>

#include <QString>
#include <QVariantMap>

#include "app/app_state.h"

namespace halv {

// What the check may ask of the tracker.
class JobSpeedCheckHost {
 public:
  virtual ~JobSpeedCheckHost() = default;
  virtual JobPhase get_phase() const = 0;
  // Cancels the tracker's job for a broken rule ("speed_101.0", ...).
  virtual void _cancel_job_violation(const QString& reason_code) = 0;
};

class JobSpeedCheck {
 public:
  virtual ~JobSpeedCheck() = default;
  virtual void validate_telemetry(const QVariantMap& snapshot) = 0;
  virtual void reset() = 0;
  virtual bool is_violated() const = 0;
  virtual QString violation_reason() const = 0;
  virtual double max_speed_kmh() const = 0;
  virtual void mark_violated(const QString& reason) = 0;
  virtual void restore_max_speed(double kmh) = 0;
};

// The check the tracker creates (null while none is built into the program).
std::unique_ptr<JobSpeedCheck> make_job_speed_check(JobSpeedCheckHost& host);

}  // namespace halv
