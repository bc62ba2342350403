#pragma once
// The driving-time recorder as the application sees it: it feeds the rules engine whole game
// minutes from the game clock and the vehicle state from each snapshot, ends breaks that are
// interrupted or reach their target, reports each violation type once per job, records breaks
// in the job database and publishes the BreakState. Its counters survive restarts in
// break_state.json beside the job database.
//
// Every operation runs under one recursive lock: the callbacks run inside an operation and may
// call back (get_state, for instance).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include "app/breaks/break_manager.h"
#include "app/breaks/break_storage.h"
#include "app/breaks/break_validator.h"

namespace halv {

class ClockModeManager;

// The wall clock (local date-time) and a monotonic millisecond clock; tests inject both.
// Empty functions mean the system's clocks.
struct BreakClocks {
  std::function<QDateTime()> now;
  std::function<qint64()> monotonic_ms;
};

class BreakIntegration {
 public:
  using ViolationCallback = std::function<void(const QVariantMap& violation)>;
  using BreakStartedCallback = std::function<void(int target_min)>;
  using BreakEndedCallback = std::function<void(const QVariantMap& result)>;
  using BreakRequiredCallback = std::function<void(int required_min)>;

  using Clocks = BreakClocks;

  static constexpr double kNoClockWarningIntervalSec = 5.0;
  static constexpr int kShutdownWaitMs = 100;

  explicit BreakIntegration(const QString& db_path, Clocks clocks = Clocks());
  BreakIntegration(const BreakIntegration&) = delete;
  BreakIntegration& operator=(const BreakIntegration&) = delete;

  void set_clock_mode_manager(ClockModeManager* clock);
  void set_on_violation(ViolationCallback cb);
  void set_on_break_started(BreakStartedCallback cb);
  void set_on_break_ended(BreakEndedCallback cb);
  void set_on_break_required(BreakRequiredCallback cb);

  // `job_uuid` names the job's own record in the job database (active_jobs / completed_jobs);
  // the job's break totals go there when it ends. Without it no totals are written.
  void on_job_started(qint64 job_id, const QString& job_uuid = QString());
  void on_job_ended(qint64 job_id);
  // Writes the totals of a job this recorder is not on, from the breaks stored against it.
  void record_job_stats(qint64 job_id, const QString& job_uuid);

  void process_telemetry(const QVariantMap& frame, bool driving = false);

  QVariantMap start_break(int duration_min = 0, const std::optional<QVariantMap>& position = std::nullopt,
                          const std::optional<QDateTime>& game_time = std::nullopt, bool force = true,
                          std::optional<bool> engine_on = std::nullopt, std::optional<bool> parking_brake = std::nullopt);
  QVariantMap end_break(const std::optional<QVariantMap>& position = std::nullopt,
                        const std::optional<QDateTime>& game_time = std::nullopt);
  QVariantMap end_break_via_skip(int skipped_minutes);

  QVariantMap get_state();
  void reset();
  void reset_daily();
  void save_state();
  void shutdown();

  bool is_shutting_down() const;
  QString state_file_path() const { return state_file_; }
  // The game minute last counted (the break skip moves it after moving the clock).
  std::optional<qint64> last_game_minutes() const;
  void set_last_game_minutes(std::optional<qint64> minutes);
  int get_required_break_min() const;
  std::optional<qint64> active_job_id() const;

  // The rules engine and storage, for reading; call under no other lock of the caller.
  BreakStorage& storage() { return storage_; }

 private:
  void take_speed_and_odometer(const QVariantMap& frame);
  void take_engine_and_brake(const QVariantMap& frame);
  QVariantMap finish_break(bool interrupted, const QString& reason, const std::optional<QVariantMap>& position,
                           const std::optional<QDateTime>& game_time);
  qint64 monotonic_ms() const;
  // The mode a break needs starts and ends with the break: the clock is told of every change.
  void clock_follows_break();

  mutable std::recursive_mutex mutex_;
  Clocks clocks_;
  BreakManager manager_;
  BreakStorage storage_;
  BreakValidator validator_;
  ClockModeManager* clock_ = nullptr;
  QString state_file_;
  std::optional<qint64> active_job_id_;
  QString active_job_uuid_;
  std::optional<QDateTime> break_start_time_;
  bool shutting_down_ = false;
  std::optional<qint64> last_game_minutes_;
  qint64 last_time_base_ = 0;  // the clock's time base of last_game_minutes_
  ViolationCallback on_violation_;
  BreakStartedCallback on_break_started_;
  BreakEndedCallback on_break_ended_;
  BreakRequiredCallback on_break_required_;
  std::set<QString> reported_violations_;
  bool job_violated_ = false;  // a limit stood broken while the active job ran
  double speed_kmh_ = 0.0;
  double odometer_km_ = 0.0;
  qint64 game_minutes_ = 0;
  QString game_time_text_;
  int game_day_idx_ = -1;
  // The day's name in day_text_language_ for day_text_idx_, as get_state last gave it.
  int day_text_idx_ = -1;
  QString day_text_language_;
  QString day_text_;
  std::optional<qint64> last_no_clock_warning_ms_;
};

// The process-wide recorder. The first call must give the job database's path; without one
// it returns nothing and sets `error` to "db_path required on first call".
BreakIntegration* get_break_integration(const QString& db_path = QString(), QString* error = nullptr);

}  // namespace halv
