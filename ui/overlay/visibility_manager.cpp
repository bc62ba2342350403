/*
 * Decides when the overlay window is shown, made transparent or hidden. Telemetry snapshots, the
 * player's switch and a watchdog timer all act through reveal and make_transparent, except that
 * switching off really hides the window. The player's preference, the auto-hide flag and the time
 * of the last snapshot are the state they share. Show and hide events of the window feed the flag
 * that says whether telemetry is wanted, and the main window's button is brought into line without
 * triggering it.
 */
#include "ui/overlay/visibility_manager.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QEvent>

#include "app/translations.h"
#include "ui/overlay/animation_manager.h"
#include "ui/overlay/monitor_manager.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay/overlay_settings.h"

namespace halv::overlay {
namespace {

// A value of zero counts as present: a parked truck at speed 0 still sends data, while a missing,
// invalid or null entry is none.
bool present(const QVariantMap& m, const QString& key) {
  const auto it = m.constFind(key);
  return it != m.constEnd() && it->isValid() && !it->isNull();
}

const char* py_bool(bool b) { return b ? "True" : "False"; }

}  // namespace

// The clock gives seconds with a fraction, the unit in which the watchdog measures its silence.
OverlayVisibilityManager::OverlayVisibilityManager(QWidget* overlay, OverlayAnimationManager* animation,
                                                   OverlayMonitorManager* monitor, QSettings* settings, QObject* parent)
    : QObject(parent),
      overlay_(overlay),
      animation_(animation),
      monitor_(monitor),
      settings_(settings),
      clock_([] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }) {
  auto_hide_enabled = read_stored_flag(settings_->value("overlay/auto_hide_enabled", false));
  watchdog_timer.setInterval(kWatchdogPeriodMs);
  connect(&watchdog_timer, &QTimer::timeout, this, &OverlayVisibilityManager::_check_telemetry_timeout);
  watchdog_timer.start();
  if (overlay_) overlay_->installEventFilter(this);
  // Has to follow the reading of the auto-hide flag, since the answer depends on it.
  refresh_wants_telemetry();
}

// Only observes: the event is passed on to the base class and not swallowed. Code that shows or
// hides the window therefore need not refresh the flag itself.
bool OverlayVisibilityManager::eventFilter(QObject* watched, QEvent* event) {
  if (watched == overlay_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
    refresh_wants_telemetry();
  return QObject::eventFilter(watched, event);
}

// exchange returns the previous value, so the signal goes out only on a real change. A transparent
// window still counts as visible here, which keeps the snapshots coming that can reveal it again.
void OverlayVisibilityManager::refresh_wants_telemetry() {
  const bool wanted = is_overlay_visible() || auto_hide_enabled;
  if (wants_telemetry_.exchange(wanted, std::memory_order_relaxed) != wanted) emit wants_telemetry_changed(wanted);
}

bool OverlayVisibilityManager::is_overlay_visible() const { return overlay_ && overlay_->isVisible(); }

// Visible to Qt is not enough: after make_transparent the window is still shown, but with opacity
// 0 it is not seen.
bool OverlayVisibilityManager::is_seen() const { return is_overlay_visible() && overlay_->windowOpacity() > 0.0; }

// Undoes both ways of being out of sight, a hidden window and a transparent one, so callers need
// not know which applies.
void OverlayVisibilityManager::reveal() {
  if (!overlay_) return;
  if (!overlay_->isVisible()) overlay_->show();
  overlay_->setWindowOpacity(animation_ ? animation_->get_opacity() : 1.0);
}

void OverlayVisibilityManager::make_transparent() {
  if (overlay_) overlay_->setWindowOpacity(0.0);
}

bool OverlayVisibilityManager::in_edit_mode() const {
  auto* om = qobject_cast<OverlayManager*>(overlay_.data());
  return om && om->edit_manager && om->edit_mode();
}

void OverlayVisibilityManager::set_user_visibility_preference(bool should_be_visible) {
  user_preference_ = should_be_visible;
  if (should_be_visible) {
    reveal();
  } else if (is_overlay_visible()) {
    // Switched off, the window goes away: a window merely made transparent would still be
    // fed and redrawn, and without a compositor it would stay on the screen. Auto-hide, which
    // may show it again from the next frame, still gets the frames.
    overlay_->hide();
  }
  sync_toggle_button_with_visibility(should_be_visible);
  emit visibility_changed(should_be_visible);
}

void OverlayVisibilityManager::set_auto_hide_enabled(bool enabled) {
  auto_hide_enabled = enabled;
  refresh_wants_telemetry();
  settings_->setValue("overlay/auto_hide_enabled", enabled);
  settings_->sync();
  qCInfo(lc_overlay).noquote() << "[OverlayVisibilityManager] Auto-hide " + QString(enabled ? "ENABLED" : "DISABLED");
  // Auto-hide may have left the window transparent, and with it off the overlay should not wait
  // for the game, so it comes back at once, but only if the player wants it.
  if (!enabled && user_preference_) {
    reveal();
    sync_toggle_button_with_visibility();
  }
}

void OverlayVisibilityManager::update_visibility_from_telemetry(const QVariant& telemetry, bool edit_mode) {
  // The type must match exactly. A rejected snapshot returns before the time is noted, so it does
  // not put off the watchdog's timeout.
  if (telemetry.typeId() != QMetaType::QVariantMap) {
    qCDebug(lc_overlay) << "[OverlayVisibilityManager] Ignoring telemetry that is not a dictionary";
    return;
  }
  ++telemetry_updates_;
  const QVariantMap t = telemetry.toMap();
  // Noted before the game's state is judged, so snapshots from a paused game also keep the
  // watchdog quiet.
  last_telemetry_time_ = clock_();

  // Read ten times a second: the keys are made once.
  static const QString sdk_active_key = QStringLiteral("sdk_active"), paused_key = QStringLiteral("paused"),
                       game_paused_key = QStringLiteral("game_paused"), speed_key = QStringLiteral("speed_kmh"),
                       minutes_key = QStringLiteral("game_minutes");
  const bool sdk_active = t.value(sdk_active_key).toBool();
  bool paused = false;
  // When both keys exist the first decides, even if it is false: paused=false with
  // game_paused=true reads as not paused.
  if (t.contains(paused_key))
    paused = t.value(paused_key).toBool();
  else if (t.contains(game_paused_key))
    paused = t.value(game_paused_key).toBool();
  bool speed_ok = false;
  const double speed = t.value(speed_key).toDouble(&speed_ok);
  if (speed_ok && speed > 1.0) paused = false;  // a moving truck is not paused, whatever the flags say
  // Either value is enough to treat the game as live when sdk_active is missing or false.
  const bool has_data = present(t, speed_key) || present(t, minutes_key);

  bool foreground = true, minimised = false;
  if (monitor_) {
    foreground = monitor_->is_game_foreground();
    minimised = monitor_->is_game_minimized();
  }
  const bool active = (sdk_active || has_data) && !paused && foreground && !minimised;

  // Compared as flags: the line is formed only for a change, not for every snapshot.
  const std::array<bool, 3> state{active, sdk_active, foreground};
  if (state != last_game_state_) {
    qCInfo(lc_overlay).noquote() << "[OverlayVisibilityManager] Game state change: " +
                                        QStringLiteral("active=%1, sdk_active=%2, foreground=%3")
                                            .arg(py_bool(active), py_bool(sdk_active), py_bool(foreground));
    last_game_state_ = state;
  }

  // Auto-hide also switches on: the preference becomes true, so an overlay the player had switched
  // off returns with the next active snapshot. With auto-hide off and the preference false, no
  // branch applies and the window stays as it is.
  if (active && auto_hide_enabled) {
    if (!is_seen()) {
      qCInfo(lc_overlay).noquote() << "[OverlayVisibilityManager] 🟢 AUTO-SHOWING overlay (game started)";
      reveal();
      user_preference_ = true;
      sync_toggle_button_with_visibility(true);
    }
  } else if (active && user_preference_) {
    if (!is_seen()) reveal();
  } else if (!active && auto_hide_enabled && !edit_mode) {
    // Only the opacity changes; the preference is kept, and edit mode holds this off so the window
    // does not vanish while widgets are being arranged.
    if (is_seen()) {
      qCInfo(lc_overlay).noquote() << "[OverlayVisibilityManager] 🔴 AUTO-HIDING overlay (game not active)";
      make_transparent();
    }
  } else if (!active && !auto_hide_enabled && user_preference_) {
    // Without auto-hide a paused or background game does not take the overlay away.
    if (!is_seen()) reveal();
  }
}

// Works in two stages: once a snapshot has arrived, only silence counts, and before that the game
// window itself is looked for.
void OverlayVisibilityManager::_check_telemetry_timeout() {
  if (in_edit_mode()) return;
  if (last_telemetry_time_) {
    const double elapsed = clock_() - *last_telemetry_time_;
    if (elapsed > kTelemetryTimeout && is_seen()) {
      qCInfo(lc_overlay).noquote() << QStringLiteral(
                                          "[OverlayVisibilityManager] 🔴 Telemetry timeout (%1s) - hiding overlay "
                                          "(game closed)")
                                          .arg(elapsed, 0, 'f', 1);
      make_transparent();
      // Forgetting the time makes the next ticks check for a game window until a new snapshot
      // arrives. The timeout itself does not ask whether auto-hide is on.
      last_telemetry_time_.reset();
    }
    return;
  }
  bool running = false;
  if (monitor_) {
    const std::optional<QRect> r = monitor_->get_game_window_rect();
    // A minimised window sits far off screen on some systems; such a place is no running game.
    running = r && r->x() > kPhantomLimit && r->y() > kPhantomLimit && !monitor_->is_game_minimized();
  }
  if (!running && auto_hide_enabled && is_seen()) {
    qCInfo(lc_overlay).noquote()
        << "[OverlayVisibilityManager] 🔴 No active game window detected (no telemetry yet) - hiding overlay";
    make_transparent();
  }
}

// A forced state wins, then the preference if asked for, and otherwise what is really seen.
void OverlayVisibilityManager::sync_toggle_button_with_visibility(std::optional<bool> forced_state,
                                                                  bool sync_with_preference) {
  auto* om = qobject_cast<OverlayManager*>(overlay_.data());
  if (!om || !om->parent_window) return;
  // The main window's OVERLAY button, found by its object name.
  auto* button = om->parent_window->findChild<QAbstractButton*>(QStringLiteral("OverlayToggleButton"));
  if (!button) return;
  const bool state = forced_state ? *forced_state : sync_with_preference ? user_preference_ : is_seen();
  // setChecked would otherwise emit the button's toggle signal as if the player had clicked it.
  // The earlier blocking state is put back afterwards and not simply cleared, in case the signals
  // were already blocked.
  const bool was_blocked = button->blockSignals(true);
  button->setChecked(state);
  button->setToolTip(state ? get_tr("overlay_hide", "Hide Overlay") : get_tr("overlay_show", "Show Overlay"));
  button->blockSignals(was_blocked);
}

}  // namespace halv::overlay
