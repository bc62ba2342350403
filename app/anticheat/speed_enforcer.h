#pragma once
// The start-up wiring's speed check: at the first speed or maximum speed above 100 km/h it
// latches for the rest of the run, warns the player, marks the tracker's job violated and
// cancels the job's row in the job database from a worker thread (the player may drive on;
// the job does not count).
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QString>
#include <QVariantMap>

#include "app/anticheat/anticheat_tracker.h"
#include "app/main_window_services.h"

namespace halv {

class SpeedEnforcer {
 public:
  static constexpr double SPEED_LIMIT_KMH = 100.0;
  static constexpr double TOLERANCE_KMH = 0.0;
  static constexpr double EFFECTIVE_LIMIT_KMH = 100.0;

  // `db_path` empty: the default job database file.
  SpeedEnforcer(AntiCheatTracker* tracker, MainWindowServices* main_window, const QString& db_path = QString());
  ~SpeedEnforcer();  // waits for soft cancels still running

  // True while the job is within the limit.
  bool check_speed(double current_kmh, double max_kmh);
  bool is_job_valid() const;
  std::optional<QVariantMap> get_violation_info() const;
  QVariantMap get_stats() const;
  void reset();

  // Waits until the database work of earlier violations has finished.
  void wait_for_soft_cancels();

 private:
  void on_violation(double speed, const QString& kind);
  void soft_cancel(const Job& job, double speed);

  AntiCheatTracker* tracker_;
  MainWindowServices* main_window_;
  QString db_path_;
  mutable std::mutex mutex_;
  bool latched_ = false;
  double violation_speed_ = 0.0;
  std::optional<QString> violation_time_;
  qint64 total_checks_ = 0;
  qint64 violations_count_ = 0;
  std::vector<std::thread> workers_;
};

SpeedEnforcer* init_speed_enforcer(AntiCheatTracker* tracker, MainWindowServices* main_window,
                                   const QString& db_path = QString());
// Null before init.
SpeedEnforcer* get_speed_enforcer();

}  // namespace halv
