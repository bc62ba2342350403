#pragma once
// The rules engine of the driving-time recorder: counters of driving, work and rest in game
// seconds, the required-break ladder, breaks and their classification, the daily, weekly and
// fortnightly resets, the limits exceeded and the split-break buttons. It knows nothing of the
// game or the clock: the recorder feeds it whole game minutes and the vehicle state.
// Not thread-safe on its own: the recorder calls it under its lock.
#include <optional>
#include <utility>

#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace halv {

// Rule constants (seconds, and minutes where both forms are used).
inline constexpr qint64 DRIVE_BEFORE_BREAK_MAX = 16200;  // 4 h 30 min
inline constexpr int DRIVE_BEFORE_BREAK_MAX_MINUTES = 270;
inline constexpr int DRIVE_BEFORE_BREAK_MAX_MIN = DRIVE_BEFORE_BREAK_MAX_MINUTES;
inline constexpr int BREAK_SPLIT_FIRST_MIN = 15;
inline constexpr int BREAK_SPLIT_SECOND_MIN = 30;
inline constexpr int BREAK_TOTAL_TARGET_MIN = 45;
inline constexpr qint64 DAILY_REST_REGULAR_SEC = 39600;  // 11 h
inline constexpr int DAILY_REST_REGULAR_MIN = 660;
inline constexpr qint64 DAILY_REST_REDUCED_SEC = 32400;  // 9 h
inline constexpr int DAILY_REST_REDUCED_MIN = 540;
inline constexpr qint64 WEEKLY_REST_REDUCED_SEC = 86400;  // 24 h
inline constexpr int WEEKLY_REST_REDUCED_MIN = 1440;
inline constexpr qint64 WEEKLY_REST_REGULAR_SEC = 162000;  // 45 h
inline constexpr int WEEKLY_REST_REGULAR_MIN = 2700;
inline constexpr qint64 DAILY_DRIVE_LIMIT_NORMAL = 32400;    // 9 h
inline constexpr qint64 DAILY_DRIVE_LIMIT_EXTENDED = 36000;  // 10 h; no check uses it
inline constexpr qint64 WEEKLY_DRIVE_LIMIT = 201600;         // 56 h; no check uses it
inline constexpr qint64 FORTNIGHTLY_DRIVE_LIMIT = 324000;    // 90 h; no check uses it
inline constexpr qint64 DAILY_WORK_LIMIT_SEC = 46800;        // 13 h

struct BreakCounters {
  qint64 total_drive_sec = 0;
  qint64 total_work_sec = 0;
  qint64 since_break_sec = 0;
  qint64 daily_drive_sec = 0;
  qint64 daily_work_sec = 0;
  qint64 since_daily_rest_sec = 0;
  qint64 week_drive_sec = 0;
  qint64 since_weekly_rest_sec = 0;
  qint64 fortnight_drive_sec = 0;
  bool operator==(const BreakCounters&) const = default;
};

class BreakManager {
 public:
  void tick_drive(qint64 seconds);
  void tick_work(qint64 seconds);
  void tick_break(qint64 seconds);

  int get_required_break_min() const;

  // BreakStartResult: "status", "required_min", "on_break", and "reason" when blocked.
  QVariantMap start_break(int duration_min = 0, bool force = false, std::optional<bool> engine_on = std::nullopt,
                          std::optional<bool> parking_brake = std::nullopt);
  // BreakEndResult.
  QVariantMap end_break(bool interrupted = false, const QString& reason = QString());
  QVariantMap abort_break(const QString& reason);
  static bool is_break_valid(qint64 break_seconds, int required_min);
  std::pair<bool, QString> check_break_conditions(bool engine_on, bool parking_brake) const;

  QVariantMap get_break_button_states() const;
  bool on_break_button_selected(int minutes);
  void reset_break_button_locks();

  void reset_daily();
  void reset_weekly();
  void reset_fortnight();

  QVariantList get_violations() const;
  void update_vehicle_state(bool engine_on, bool parking_brake);
  QVariantMap get_break_status() const;
  QVariantMap get_state() const;
  void reset();

  // break_state.json. `now` is the wall clock of the save or of the age check.
  bool save_state(const QString& path, const QDateTime& now = QDateTime::currentDateTime()) const;
  bool load_state(const QString& path, const QDateTime& now = QDateTime::currentDateTime());

  const BreakCounters& counters() const { return c_; }
  bool on_break() const { return on_break_; }
  qint64 current_break_sec() const { return current_break_sec_; }
  int target_break_min() const { return target_break_min_; }
  bool engine_on() const { return engine_on_; }
  bool parking_brake() const { return parking_brake_; }
  bool break_15_used() const { return break_15_used_; }
  bool break_45_used() const { return break_45_used_; }
  bool interrupted() const { return interrupted_; }
  const QString& blocked_reason() const { return blocked_reason_; }

  static QString classify_break(qint64 seconds);

 private:
  // A break of these seconds counts as one of `minutes` (the validity tolerance).
  static bool reaches(qint64 break_seconds, int minutes);
  void clear_weekly_counters();
  BreakCounters c_;
  bool on_break_ = false;
  qint64 current_break_sec_ = 0;
  int target_break_min_ = 0;
  QString blocked_reason_;
  bool interrupted_ = false;
  bool engine_on_ = false;
  bool parking_brake_ = false;
  // break_15_used_: the split's first part (15 minutes or more) is taken; the 30 completes it.
  // break_45_used_: the break that runs completes the 45 (its 30 or 45 button was pressed).
  // selected_15_: the 15 button was pressed for the break that runs (not saved: a restored
  // break of 15 minutes is that part by its target).
  bool break_15_used_ = false;
  bool break_45_used_ = false;
  bool selected_15_ = false;
  // get_state is asked for with every snapshot; between game minutes its inputs rarely change,
  // so the last map is kept with the inputs it was built from.
  struct StateInputs {
    BreakCounters c;
    bool on_break = false;
    qint64 current_break_sec = 0;
    int target_break_min = 0;
    bool break_15_used = false, break_45_used = false, selected_15 = false;
    bool operator==(const StateInputs&) const = default;
  };
  mutable std::optional<StateInputs> state_inputs_;
  mutable QVariantMap state_;
};

}  // namespace halv
