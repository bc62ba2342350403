/*
 * Shows and hides the overlay window by animating its opacity, and keeps the chosen opacity and
 * the animation switch in the settings. One animation object serves both directions, and its end
 * value tells them apart: 0.0 means the window is going away. Requests that match where the window
 * is already heading are ignored. Only a fade-out connects a completion step, which hides the
 * window and restores its opacity.
 */
#include "ui/overlay/animation_manager.h"

#include <QWidget>

#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_settings.h"

namespace halv::overlay {

OverlayAnimationManager::OverlayAnimationManager(QWidget* overlay, QSettings* settings, QObject* parent)
    : QObject(parent), overlay_(overlay), settings_(settings) {
  // Read before the settings migration runs, so an absent key means fully opaque.
  const QVariant stored = settings_->value("overlay/opacity", 1.0);
  if (const auto d = read_stored_real(stored)) {
    opacity_ = clamp_opacity(*d);
  } else {
    opacity_ = 1.0;
    qCWarning(lc_overlay) << "[OverlayAnimationManager] Stored opacity is not a number, using 1.0:" << stored;
  }
  animations_enabled_ = read_stored_flag(settings_->value("overlay/animations_enabled", true));
  animation_ = new QPropertyAnimation(overlay, "windowOpacity", this);
  animation_->setDuration(300);
  animation_->setEasingCurve(QEasingCurve::InOutCubic);
  if (overlay_) overlay_->setWindowOpacity(opacity_);
}

void OverlayAnimationManager::update_opacity(double opacity) {
  opacity_ = clamp_opacity(opacity);
  // A running fade keeps its end value; the new value applies from the next show.
  if (!is_animation_running() && overlay_) overlay_->setWindowOpacity(opacity_);
  settings_->setValue("overlay/opacity", opacity_);
  qCDebug(lc_overlay) << "[OverlayAnimationManager] Opacity updated:" << opacity_;
}

void OverlayAnimationManager::set_animations_enabled(bool enabled) {
  animations_enabled_ = enabled;
  settings_->setValue("overlay/animations_enabled", enabled);
  qCInfo(lc_overlay) << "[OverlayAnimationManager] Animations enabled:" << enabled;
}

bool OverlayAnimationManager::is_animation_running() const {
  return animation_->state() == QAbstractAnimation::Running;
}

void OverlayAnimationManager::stop_animation() {
  if (is_animation_running()) animation_->stop();
}

void OverlayAnimationManager::show_with_fade() {
  if (!overlay_) return;
  // Judges the window by where it is heading: during a fade-out the end value is 0.0, so a still
  // visible window is faded in again.
  const double target = is_animation_running() ? animation_->endValue().toDouble() : overlay_->windowOpacity();
  if (overlay_->isVisible() && target > 0.0) return;
  if (!animations_enabled_) {
    overlay_->show();
    overlay_->setWindowOpacity(opacity_);
    return;
  }
  stop_animation();
  // Made transparent before show, so the window does not flash at its old opacity.
  overlay_->setWindowOpacity(0.0);
  overlay_->show();
  animation_->setStartValue(0.0);
  animation_->setEndValue(opacity_);
  animation_->start();
  emit fade_in_started();
}

void OverlayAnimationManager::hide_with_fade() {
  if (!overlay_) return;
  const bool running = is_animation_running();
  const double target = running ? animation_->endValue().toDouble() : overlay_->windowOpacity();
  if (!overlay_->isVisible() || (running && target == 0.0)) return;
  if (!animations_enabled_) {
    overlay_->hide();
    return;
  }
  stop_animation();
  // Starts from the current opacity, so a fade-in cut off at 0.4 fades out from 0.4 without a
  // jump.
  animation_->setStartValue(overlay_->windowOpacity());
  animation_->setEndValue(0.0);
  // Attached exactly once, whatever happened to earlier fades.
  if (completion_) disconnect(completion_);
  completion_ = connect(animation_, &QPropertyAnimation::finished, this, &OverlayAnimationManager::on_fade_finished);
  animation_->start();
  emit fade_out_started();
}

// A fade-out interrupted by show_with_fade leaves its connection in place, so this can run at the
// end of a fade-in; the end value test keeps the window shown then.
void OverlayAnimationManager::on_fade_finished() {
  const double end = animation_->endValue().toDouble();
  if (end == 0.0) {
    if (overlay_) {
      overlay_->hide();
      // Restored after hiding, so the change is not seen; opacity_ also carries a value set during
      // the fade.
      overlay_->setWindowOpacity(opacity_);
    }
  } else {
    qCWarning(lc_overlay) << "[OverlayAnimationManager] NOT hiding - endValue=" << end;
  }
  if (completion_) disconnect(completion_);
  completion_ = {};
  emit fade_out_finished();
}

}  // namespace halv::overlay
