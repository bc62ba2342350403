#pragma once
// What the connection and interface-refresh callbacks need of the job tracker. The job
// tracker of the job-tracking services offers these operations under the same names.
#include <optional>

#include <QString>
#include <QVariantMap>

#include "app/app_state.h"

namespace halv {

class JobTrackerView {
 public:
  virtual ~JobTrackerView() = default;
  virtual void process_telemetry(const QVariantMap& snapshot) = 0;
  virtual std::optional<Job> get_current_job() const = 0;
  virtual bool has_active_job() const = 0;
  virtual JobPhase get_phase() const = 0;
  virtual QString get_status_message() const = 0;
  virtual std::optional<double> get_driven_distance_km() const = 0;
  virtual double get_distance_to_dest_km() const = 0;
  virtual QString get_eta_real() const = 0;
  virtual bool is_speed_violated() const = 0;
  virtual double get_max_speed_kmh() const = 0;
  virtual double get_current_odometer() const = 0;
};

}  // namespace halv
