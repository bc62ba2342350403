/*
 * Switches the overlay between letting the mouse through and taking it for editing, and draws the
 * two aids shown meanwhile, a painted cursor and dashed guide lines. A change of mode runs through
 * set_edit_mode, which turns the window itself over first, then the aids and the keyboard focus,
 * and last the widgets. The window in front is remembered on entry and used once on exit, so the
 * two halves belong together. The cursor follows the mouse by its own timer, while the guide layer
 * repaints only when it is handed new lines.
 */
#include "ui/overlay/edit_manager.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPolygon>
#include <QWindow>

#include "ui/overlay/base_widget.h"
#include "ui/overlay/desktop_access.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_manager.h"

namespace halv::overlay {

OverlayEditManager::OverlayEditManager(OverlayManager* overlay, QObject* parent) : QObject(parent), overlay_(overlay) {}

void OverlayEditManager::set_edit_mode(bool enabled) {
  // A repeated call must stop here: a second enable would find the overlay itself in front and
  // overwrite the remembered window with 0.
  if (enabled == edit_mode_) return;
  edit_mode_ = enabled;
  qCInfo(lc_overlay).noquote() << "[OverlayEdit] Edit mode " + QString(enabled ? "ENABLED" : "DISABLED");
  // In edit mode the window takes the mouse and may be activated.
  overlay_->set_input_transparent(!enabled);
  overlay_->setAttribute(Qt::WA_ShowWithoutActivating, !enabled);

  if (enabled) {
    overlay_->show();
    if (overlay_->edit_overlay) {
      overlay_->edit_overlay->show();
      overlay_->edit_overlay->raise();
    }
    if (CustomCursorWidget* cursor = overlay_->custom_cursor) {
      cursor->start_tracking();
      // start_tracking shows the cursor, so hiding has to come after it. The timer keeps running,
      // and the hidden cursor stays at the mouse position.
      if (!overlay_->custom_cursor_enabled()) {
        cursor->hide();
        qCDebug(lc_overlay) << "[OverlayEdit] Custom cursor tracking started but hidden (user preference)";
      }
    }
    force_foreground();
  } else {
    if (overlay_->edit_overlay) overlay_->edit_overlay->hide();
    overlay_->clear_guidelines();
    if (overlay_->custom_cursor) overlay_->custom_cursor->stop_tracking();
    overlay_->setCursor(Qt::ArrowCursor);
    overlay_->_save_all_positions();
    give_focus_back();
  }

  overlay_->widgets_manager->apply_to_all_widgets("set_edit_mode", [enabled](BaseOverlayWidget* w) {
    w->set_edit_mode(enabled);
    return true;
  });
}

void OverlayEditManager::force_foreground() {
  // Edit mode goes on without the forced foreground when the window system refuses.
  platform::DesktopWindows* desk = overlay_desktop();
  if (!desk) {
    qCWarning(lc_overlay) << "[OverlayEdit] Failed to force foreground: no window system";
  } else {
    const platform::NativeWindow handle = overlay_->winId();
    const platform::NativeWindow in_front = desk->foreground_window();
    // If the overlay is already in front there is no other window to return to, and 0 makes
    // give_focus_back do nothing.
    focus_before_edit_ = in_front != handle ? in_front : 0;
    desk->make_topmost(handle);
    desk->set_foreground_window(handle);
  }
  // These Qt calls run in both cases, so edit mode still asks for activation and focus without a
  // desktop layer.
  overlay_->activateWindow();
  overlay_->raise();
  overlay_->setFocus();
  overlay_->setCursor(Qt::ArrowCursor);
}

void OverlayEditManager::give_focus_back() {
  // Outside edit mode the overlay never holds the keyboard: the window manager passes it over
  // the overlay, so it would stay there, away from the game, until the player clicks the game.
  const platform::NativeWindow before = focus_before_edit_;
  // Cleared before any early return, so a remembered handle serves one edit session and never
  // leaks into the next.
  focus_before_edit_ = 0;
  QWindow* own = overlay_->windowHandle();
  // Focus is handed back only while the overlay still holds it. If the player has moved to another
  // window during editing, that choice stands.
  if (!before || !own || QGuiApplication::focusWindow() != own) return;
  platform::DesktopWindows* desk = overlay_desktop();
  if (!desk || !desk->set_foreground_window(before))
    qCWarning(lc_overlay) << "[OverlayEdit] The window in front before edit mode did not get the focus back";
}

void OverlayEditManager::update_guidelines(const QList<int>& h, const QList<int>& v) {
  if (overlay_->edit_overlay) overlay_->edit_overlay->show_guidelines(h, v);
}

void OverlayEditManager::clear_guidelines() {
  if (overlay_->edit_overlay) overlay_->edit_overlay->clear_guidelines();
}

// ---- painted cursor ----------------------------------------------------------------------------

CustomCursorWidget::CustomCursorWidget(QWidget* parent) : QWidget(parent) {
  setFixedSize(CURSOR_SIZE, CURSOR_SIZE);
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  setAttribute(Qt::WA_TranslucentBackground, true);
  // Hints only: as a child it stays a child widget.
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  hide();
  // About 60 moves a second.
  update_timer.setInterval(16);
  connect(&update_timer, &QTimer::timeout, this, &CustomCursorWidget::update_position);
}

void CustomCursorWidget::start_tracking() {
  update_timer.start();
  show();
  raise();
  qCInfo(lc_overlay) << "[CustomCursor] Started tracking";
}

void CustomCursorWidget::stop_tracking() {
  update_timer.stop();
  hide();
  qCInfo(lc_overlay) << "[CustomCursor] Stopped tracking";
}

void CustomCursorWidget::update_position() {
  const QPoint global = QCursor::pos();
  // A child is moved in its parent's coordinates, so the global mouse position is converted first;
  // without a parent it is used as it is.
  move(parentWidget() ? parentWidget()->mapFromGlobal(global) : global);  // the tip is the hot spot
}

void CustomCursorWidget::paintEvent(QPaintEvent*) {
  // The tip is at 0,0 and the shape reaches 12,20. With the shadow shifted by 1 it ends at 13,21,
  // inside the 24 pixel square.
  static const QPolygon arrow({{0, 0}, {0, 16}, {4, 12}, {8, 20}, {12, 18}, {7, 11}, {12, 11}});
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0, 0, 0, 150), 1));
  p.setBrush(QColor(0, 0, 0, 100));
  // The shadow goes first so that the white arrow covers all but its offset rim.
  p.drawPolygon(arrow.translated(1, 1));
  p.setPen(QPen(QColor(0, 212, 255), 1));
  p.setBrush(Qt::white);
  p.drawPolygon(arrow);
}

// ---- guideline layer -----------------------------------------------------------------------

EditModeOverlay::EditModeOverlay(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  setAttribute(Qt::WA_TranslucentBackground, true);
  if (parent) setGeometry(parent->rect());
  hide();
}

void EditModeOverlay::show_guidelines(const QList<int>& h, const QList<int>& v) {
  h_lines_ = h;
  v_lines_ = v;
  // One non-empty list is enough to show the layer; two empty ones hide it, just as
  // clear_guidelines does.
  if (!h.isEmpty() || !v.isEmpty()) {
    show();
    raise();
    update();
  } else {
    hide();
  }
}

void EditModeOverlay::clear_guidelines() {
  h_lines_.clear();
  v_lines_.clear();
  hide();
}

void EditModeOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0, 212, 255, 100), 1, Qt::DashLine));
  // Horizontal guides are y values and vertical ones x values, both in this layer's own
  // coordinates, each drawn across its full extent.
  for (int y : h_lines_) p.drawLine(0, y, width(), y);
  for (int x : v_lines_) p.drawLine(x, 0, x, height());
}

}  // namespace halv::overlay
