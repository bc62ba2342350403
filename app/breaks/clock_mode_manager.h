#pragma once
// The application's game clock. GAME_TIME follows the game's own minutes from each snapshot;
// APP_TIME paces the game clock itself through the plug-in's time control: once a second a
// multiplier that depends on the truck's speed, 0 while the game is paused, and the game's own
// clock while the truck stands still. The break recorder counts its minutes from here.
// When the plug-in reports that it cannot locate the game's clock (a game build it was not made
// for), APP_TIME runs on this program's own monotonic clock at real time instead, one minute a
// real minute, held while the game is paused or gone.
//
// update_from_telemetry runs on the plug-in client's thread; the tick, set_mode, set_time and
// the getters on the thread the object lives on (the GUI thread). One lock guards the shared
// fields; it is never held while signals are emitted or while set_time waits.
#include <functional>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include <QObject>
#include <QString>
#include <QVariantMap>

class QTimer;

namespace halv {

class SDKReader;

class ClockModeManager : public QObject {
  Q_OBJECT

 public:
  static constexpr int GAME_TIME = 0;
  static constexpr int APP_TIME = 1;
  static constexpr double SPEED_THRESHOLD_TIME_CONTROL = 5.0;  // km/h
  static constexpr int kTickIntervalMs = 1000;
  static constexpr double STANDARD_ETS2_SCALE = 0.31666666666666665;  // game min per real s at 1.0
  static constexpr double kResendThreshold = 0.01;
  static constexpr double kSyncMultiplier = 0.158;
  static constexpr int kSyncWaitBeforeMs = 100, kSyncWaitAfterMs = 300;
  static constexpr double kMaxSpeedKmh = 500.0;

  explicit ClockModeManager(QObject* parent = nullptr);
  ~ClockModeManager() override;

  void set_sdk_reader(SDKReader* reader);
  SDKReader* sdk_reader() const;
  void update_from_telemetry(const QVariantMap& frame);
  // `chosen`: the player picked the mode, and it is kept in the settings; a switch the program
  // makes on its own is not.
  void set_mode(int mode, bool chosen = true);
  int get_mode() const;
  void set_force_halv_time_control(bool force);
  bool force_halv_time_control() const;
  void set_time(int day, int hour, int minute, bool sync = true);
  void set_game_time(int hour, int minute);
  std::tuple<int, int, int> get_current_time() const;
  qint64 get_current_game_minutes() const;
  QString get_current_weekday() const;
  void set_user_multiplier(double multiplier);
  double get_user_multiplier() const;
  void on_game_disconnected();

  // The recorder's break: while one runs the clock counts in APP_TIME with its time control
  // forced on, the pace a break needs; when it ends the clock goes back to the mode the player
  // chose. Without a reader there is nothing to pace and the mode stays. Callable from any
  // thread; the switch itself runs on the clock's own thread.
  void set_break_running(bool running);
  bool break_running() const;
  // The clock's minutes with the time base they count on. The base changes whenever the
  // minutes jump to another source (game time again after real time, a time set, the game
  // going away): minutes across two bases are no time that passed.
  qint64 get_current_game_minutes(qint64* time_base) const;

  // The pacing step the 1000 ms timer runs in APP_TIME.
  void tick();
  // The last multiplier written to the plug-in, -1.0 when none.
  double last_multiplier() const;
  bool time_control_enabled() const;
  double current_speed_kmh() const;
  bool game_paused() const;
  // Whether the 1000 ms pacing timer runs (call on the clock's thread).
  bool pacing_active() const;
  QString status_text() const;

  // Game minutes per real minute for a speed in km/h (the speed-to-scale table).
  static double speed_to_scale(double speed_kmh);
  // The plug-in multiplier for a speed and user multiplier.
  static double multiplier_for(double speed_kmh, double user_multiplier = 1.0);
  static QString weekday_name(int day);

  // How set_time waits before and after its sync request; tests let the game run meanwhile.
  void set_wait_function(std::function<void(int ms)> wait);
  // The monotonic clock (ms) that real-time pacing counts on; tests inject their own.
  void set_monotonic_clock(std::function<qint64()> now_ms);
  // False once the plug-in has reported that it cannot pace or set the game's clock.
  bool game_clock_available() const;

 signals:
  void time_updated(int day, int hour, int minute);
  void app_time_updated(int day, int hour, int minute);
  void game_time_updated(int day, int hour, int minute);
  void weekday_updated(const QString& weekday);
  void mode_changed(int mode);
  void clock_status_changed(const QString& status);
  // Once, when the game's clock turns out not to be controllable: the text for the player.
  void game_clock_unavailable(const QString& message);
  void _internal_mode_request(int mode);

 private:
  struct Time {
    int day = 1, hour = 0, minute = 0;
    qint64 total = 0;
  };
  void apply_saved_mode(int mode);
  // The mode the break or the player asks for, applied on the clock's thread.
  void apply_break_mode();
  static Time from_total(qint64 total);
  static QString mode_name(int mode);

  // Each of these takes the lock itself unless named _locked.
  // True when this status is the first to say that the game's clock cannot be controlled.
  bool apply_status_locked(const QVariantMap& status);
  // APP_TIME without a controllable game clock: the clock moves on by the real time passed.
  void advance_real_time_locked();
  void announce_unavailable();
  // The plug-in's time control on at this pace; marked (and remembered) only once written, so
  // a failed write is tried again.
  bool send_multiplier(SDKReader* reader, double multiplier);
  QString status_line_locked() const;
  void emit_status();
  // only_if_changed: nothing when the clock and game minutes are those last emitted.
  void emit_current_time(bool only_if_changed = false);

  mutable std::mutex mutex_;
  int mode_ = GAME_TIME;
  int preferred_mode_ = GAME_TIME;
  int player_mode_ = GAME_TIME;  // the saved mode, then the player's last pick
  bool break_running_ = false;
  qint64 time_base_ = 0;
  bool mode_switch_pending_ = false;
  bool saved_mode_request_open_ = false;  // emitted, not yet applied
  bool game_connected_ = false;
  bool disconnected_ = false;  // by on_game_disconnected, until the next snapshot
  bool game_paused_ = false;
  QString status_;
  Time clock_;
  bool time_initialized_ = false;
  Time game_;
  QString weekday_;
  std::optional<std::pair<qint64, qint64>> emitted_;  // clock and game minutes last emitted
  double speed_kmh_ = 0.0;
  double user_multiplier_ = 1.0;
  SDKReader* reader_ = nullptr;
  bool time_control_enabled_ = false;
  double last_multiplier_ = -1.0;
  std::optional<qint64> last_tick_virtual_minutes_;
  int ticks_without_progress_ = 0;
  bool force_ = false;
  std::function<void(int)> wait_;
  std::function<qint64()> monotonic_ms_;
  bool clock_unavailable_ = false;
  std::optional<qint64> real_last_ms_;  // the monotonic time last counted
  qint64 real_base_minutes_ = 0;        // the clock when real-time counting (re)started
  qint64 real_elapsed_ms_ = 0;          // counted since then
  bool real_gap_ = false;               // the next step starts anew (the game was away)
  QTimer* timer_ = nullptr;
};

}  // namespace halv
