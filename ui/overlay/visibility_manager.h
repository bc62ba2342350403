#pragma once
// Decides whether the player sees the overlay: the user's wish, auto-hide (follow the game)
// and a watchdog that makes the overlay transparent when telemetry stops or no game window
// exists. The user's switching off hides the window; auto-hide and the watchdog only make it
// transparent, so that the frames which may show it again keep coming.
#include <array>
#include <atomic>
#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QVariant>
#include <QWidget>

namespace halv::overlay {

class OverlayAnimationManager;
class OverlayMonitorManager;

class OverlayVisibilityManager : public QObject {
  Q_OBJECT
 public:
  // Wall-clock seconds; tests put their own clock in place.
  using Clock = std::function<double()>;

  OverlayVisibilityManager(QWidget* overlay, OverlayAnimationManager* animation, OverlayMonitorManager* monitor,
                           QSettings* settings, QObject* parent = nullptr);

  void set_user_visibility_preference(bool should_be_visible);
  bool get_user_preference() const { return user_preference_; }
  void set_auto_hide_enabled(bool enabled);
  bool is_auto_hide_enabled() const { return auto_hide_enabled; }
  void update_visibility_from_telemetry(const QVariant& telemetry, bool edit_mode = false);
  void sync_toggle_button_with_visibility(std::optional<bool> forced_state = std::nullopt,
                                          bool sync_with_preference = false);
  bool is_overlay_visible() const;
  // Whether snapshots are worth mapping for the overlay: while its window is shown, and while
  // auto-hide may show it. A plain flag, read from the plug-in client's thread.
  bool wants_telemetry() const { return wants_telemetry_.load(std::memory_order_relaxed); }
  // The overlay is seen: shown and not fully transparent.
  bool is_seen() const;
  void _check_telemetry_timeout();

  void set_clock(Clock clock) { clock_ = std::move(clock); }
  // The monitor manager is looked up through this; null counts as "no monitor manager".
  void set_monitor_manager(OverlayMonitorManager* monitor) { monitor_ = monitor; }
  std::optional<double> last_telemetry_time() const { return last_telemetry_time_; }
  int telemetry_updates() const { return telemetry_updates_; }

  bool auto_hide_enabled = false;
  static constexpr double kTelemetryTimeout = 3.0;
  static constexpr int kWatchdogPeriodMs = 1000;
  static constexpr int kPhantomLimit = -30000;
  QTimer watchdog_timer;

 signals:
  void visibility_changed(bool visible);
  // Whether snapshots (and the game-window state they are judged by) are needed changed.
  void wants_telemetry_changed(bool wanted);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh_wants_telemetry();
  void reveal();
  void make_transparent();
  bool in_edit_mode() const;

  QPointer<QWidget> overlay_;
  OverlayAnimationManager* animation_;
  OverlayMonitorManager* monitor_;
  QSettings* settings_;
  Clock clock_;
  bool user_preference_ = false;
  std::optional<std::array<bool, 3>> last_game_state_;  // active, sdk_active, foreground
  std::optional<double> last_telemetry_time_;
  int telemetry_updates_ = 0;
  std::atomic<bool> wants_telemetry_{false};
};

}  // namespace halv::overlay
