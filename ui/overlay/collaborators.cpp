#include "ui/overlay/collaborators.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "ui/overlay/animation_manager.h"
#include "ui/overlay/base_widget.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay/overlay_settings.h"

namespace halv::overlay {

// ---- geometry ------------------------------------------------------------------------------

OverlayGeometryManager::OverlayGeometryManager(QWidget* overlay, QSettings* settings, QObject* parent)
    : QObject(parent), overlay_(overlay), settings_(settings) {
  native_override_manual_ = read_stored_flag(settings_->value("overlay_native_override_manual", false));
}

void OverlayGeometryManager::setup_geometry() {
  if (!overlay_) return;
  QRect all;
  for (QScreen* s : QGuiApplication::screens()) all = all.united(s->geometry());
  if (all.isValid()) overlay_->setGeometry(all);
}

void OverlayGeometryManager::refresh_screen_mappings() { setup_geometry(); }

void OverlayGeometryManager::set_native_override_manual(bool on) {
  native_override_manual_ = on;
  settings_->setValue("overlay_native_override_manual", on);
}

// ---- monitor -------------------------------------------------------------------------------

OverlayMonitorManager::OverlayMonitorManager(QWidget*, OverlayGeometryManager*, QObject* parent) : QObject(parent) {}

// ---- visibility ----------------------------------------------------------------------------

OverlayVisibilityManager::OverlayVisibilityManager(QWidget* overlay, OverlayAnimationManager* animation,
                                                   OverlayMonitorManager*, QSettings* settings, QObject* parent)
    : QObject(parent), overlay_(overlay), animation_(animation), settings_(settings) {
  auto_hide_ = read_stored_flag(settings_->value("overlay/auto_hide_enabled", false));
}

void OverlayVisibilityManager::update_visibility_from_telemetry(const QVariantMap&, bool edit_mode) {
  ++telemetry_updates_;
  last_edit_mode_ = edit_mode;
}

void OverlayVisibilityManager::set_user_visibility_preference(bool v) {
  user_preference_ = v;
  if (!overlay_) return;
  // Once shown, the window stays shown and only its opacity hides it, so telemetry keeps
  // reaching the visibility rules.
  if (v) {
    if (!overlay_->isVisible()) overlay_->show();
    overlay_->setWindowOpacity(animation_->get_opacity());
  } else if (overlay_->isVisible()) {
    overlay_->setWindowOpacity(0.0);
  }
}

void OverlayVisibilityManager::set_auto_hide_enabled(bool enabled) {
  auto_hide_ = enabled;
  settings_->setValue("overlay/auto_hide_enabled", enabled);
  if (!enabled && user_preference_ && overlay_) overlay_->setWindowOpacity(animation_->get_opacity());
}

// ---- position ------------------------------------------------------------------------------

OverlayPositionManager::OverlayPositionManager(QWidget*, QObject* parent) : QObject(parent) {}

void OverlayPositionManager::ensure_widget_within_game_rect(QWidget*) {}

// ---- edit mode -----------------------------------------------------------------------------

OverlayEditManager::OverlayEditManager(OverlayManager* overlay, QObject* parent) : QObject(parent), overlay_(overlay) {}

void OverlayEditManager::set_edit_mode(bool enabled) {
  if (enabled == edit_mode_) return;
  edit_mode_ = enabled;
  overlay_->set_input_transparent(!enabled);
  overlay_->setMouseTracking(enabled);
  overlay_->widgets_manager->apply_to_all_widgets("set_edit_mode", [enabled](BaseOverlayWidget* w) {
    w->set_edit_mode(enabled);
    return true;
  });
  if (enabled) {
    overlay_->raise();
    overlay_->activateWindow();
  } else {
    clear_guidelines();
    overlay_->edit_overlay->hide();
    overlay_->custom_cursor->hide();
    overlay_->_save_all_positions();
  }
  qCInfo(lc_overlay) << "[OVERLAY] Edit mode" << (enabled ? "ON" : "OFF");
}

void OverlayEditManager::clear_guidelines() {
  if (overlay_->edit_overlay) overlay_->edit_overlay->update();
}

// ---- presets -------------------------------------------------------------------------------

LayoutPresetManager::LayoutPresetManager(QObject* parent) : QObject(parent) {}

void LayoutPresetManager::load_from_settings(QSettings* settings) {
  bool ok = false;
  const int n = settings->value("overlay/presets/count", 0).toInt(&ok);
  count_ = ok ? std::clamp(n, 0, 5) : 0;
}

// ---- child layers ------------------------------------------------------------------------

EditModeOverlay::EditModeOverlay(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  setAttribute(Qt::WA_NoSystemBackground, true);
}

CustomCursorWidget::CustomCursorWidget(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  setFixedSize(24, 24);
}

void CustomCursorWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath arrow;
  arrow.moveTo(2, 2);
  arrow.lineTo(2, 20);
  arrow.lineTo(7, 15);
  arrow.lineTo(11, 22);
  arrow.lineTo(14, 20);
  arrow.lineTo(10, 13);
  arrow.lineTo(17, 13);
  arrow.closeSubpath();
  p.fillPath(arrow, QColor(0, 212, 255, 220));
  p.setPen(QPen(Qt::white, 1));
  p.drawPath(arrow);
}

}  // namespace halv::overlay
