#pragma once
// The live speed check beside the job tracker: keeps the job's maximum speed while it is
// IN_DELIVERY and cancels the job at the first speed above the limit, unless the last tracker
// reset was less than 10 s ago. Its maximum and violation belong to one job: a new job starts
// from nothing.
#include <functional>

#include <QString>
#include <QVariantMap>

#include "app/anticheat/anticheat_tracker.h"

namespace halv {

class JobAntiCheat {
 public:
  static constexpr double GRACE_PERIOD_S = 10.0;
  // Seconds of the wall clock; injectable so tests need not wait out the grace period.
  using Clock = std::function<double()>;

  explicit JobAntiCheat(AntiCheatTracker& tracker, Clock clock = {});

  // Runs on every snapshot step of the tracker (under the tracker's lock).
  void validate_telemetry(const QVariantMap& snapshot);
  void reset();
  // A new job: no maximum, no violation; the grace period of the last reset runs on.
  void start_job();
  void mark_violated(const QString& reason);
  void restore_max_speed(double kmh);

  bool is_violated() const { return violated_; }
  const QString& violation_reason() const { return reason_; }
  double max_speed_kmh() const { return max_speed_; }

 private:
  AntiCheatTracker& tracker_;
  Clock clock_;
  bool violated_ = false;
  QString reason_;
  double max_speed_ = 0.0;
  double grace_start_ = 0.0;
};

}  // namespace halv
