/*
 * The common behaviour of an overlay panel: dragging and resizing in edit mode, stored geometry,
 * font scaling, colour modes and helpers that read telemetry. Mouse presses choose between a drag
 * and a resize, moves apply it step by step, and the release writes the result to the settings.
 * Two positions are kept apart throughout: where the player put the widget, and where it is shown
 * while held elsewhere; only the first is saved. Resizing rescales the registered labels, and a
 * colour mode change recolours the bound ones before the subclass hook and the nested widgets get
 * their turn. An OverlayHost, when there is one, clears guidelines and keeps pinned widgets inside
 * the game area.
 */
#include "ui/overlay/base_widget.h"

#include <algorithm>
#include <cmath>

#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include "app/translations.h"
#include "ui/dashboard/quiet_updates.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_settings.h"

namespace halv::overlay {

namespace {

struct DefaultGeometry {
  int x, y, w, h;
};

// The sizes apply when nothing is stored. The positions serve only as a fallback for single
// missing or unreadable entries, or when there is no primary screen, since load_position otherwise
// centres a new widget.
DefaultGeometry default_geometry(const QString& type) {
  if (type == QLatin1String("alerts")) return {50, 50, 260, 210};
  if (type == QLatin1String("assistant")) return {50, 280, 400, 120};
  if (type == QLatin1String("clock")) return {50, 420, 200, 80};
  if (type == QLatin1String("status")) return {50, 520, 300, 150};
  return {100, 100, 200, 100};
}

QString key_of(const QString& id, const char* name) {
  // Both placeholders are filled in one pass, so a percent sign inside an id is not expanded
  // again. The id "clock" and the name "x" give overlay/widgets/clock/x.
  return QStringLiteral("overlay/widgets/%1/%2").arg(id, QLatin1String(name));
}

// Some settings backends hand numbers back as text, so strings are trimmed and parsed: " 42 "
// gives 42, while "12.5" or "abc" gives nothing and lets the caller choose a default.
std::optional<int> read_int(const QVariant& v) {
  bool ok = false;
  const int i = v.typeId() == QMetaType::QString ? v.toString().trimmed().toInt(&ok) : v.toInt(&ok);
  if (!ok) return std::nullopt;
  return i;
}

// The selectors match the object name set in the constructor; renaming the widget would switch
// these rules off. The child rules reach direct children only.
constexpr char kSheet[] =
    "QWidget#overlay_widget { background: transparent; border: none; }"
    "QWidget#overlay_widget > QWidget, QWidget#overlay_widget > QLabel, QWidget#overlay_widget > QFrame,"
    "QWidget#overlay_widget > QCheckBox, QWidget#overlay_widget > QProgressBar"
    " { background: transparent !important; border: none; }";

constexpr char kPinSheet[] =
    "QCheckBox { background: rgba(0, 0, 0, 180); border: 1px solid rgba(0, 212, 255, 0.6);"
    " border-radius: 6px; padding: 2px; }"
    "QCheckBox::indicator { width: 14px; height: 14px; image: none; border: 2px solid rgba(0, 212, 255, 0.5);"
    " border-radius: 4px; background: rgba(0, 0, 0, 0.8); }"
    "QCheckBox::indicator:checked { border: 2px solid rgba(0, 212, 255, 0.9); background: rgba(0, 212, 255, 0.6); }";

}  // namespace

BaseOverlayWidget::BaseOverlayWidget(const QString& id, const QString& type, QWidget* parent)
    : QFrame(parent), widget_id(id), widget_type(type) {
  setObjectName(QStringLiteral("overlay_widget"));
  // resizeEvent measures its scale against this size until set_initial_size replaces it.
  base_size_ = size();
  // Qt holds later resize and setGeometry calls within these limits, so a stored width of 600 is
  // shown as 400 unless the limits are changed.
  setMinimumSize(100, 50);
  setMaximumSize(400, 400);
  resize(200, 100);
  setMouseTracking(false);
  setAttribute(Qt::WA_StyledBackground, true);

  shadow_ = new QGraphicsDropShadowEffect(this);
  shadow_->setOffset(0, 0);
  shadow_->setBlurRadius(20);
  shadow_->setColor(QColor(0, 0, 0, 180));
  shadow_->setEnabled(false);
  // The widget takes ownership of the effect, and installing another one would delete this one.
  setGraphicsEffect(shadow_);
  _apply_current_style();

  pin_box_ = new QCheckBox(QStringLiteral("📌"), this);
  pin_box_->setToolTip(get_tr(QStringLiteral("overlay_pin_widget_hint"), QStringLiteral("Keep widget inside game window")));
  pin_box_->setStyleSheet(QString::fromLatin1(kPinSheet));
  // Checked before the signal is connected, so building the widget does not write to the settings.
  pin_box_->setChecked(true);
  pin_box_->hide();
  pin_box_->raise();
  connect(pin_box_, &QCheckBox::toggled, this, [this](bool on) { set_pinned_to_game(on, true); });

  QSettings store(kOrg, kTrackerApp);
  // Passing false keeps a value just read from being written straight back.
  set_pinned_to_game(read_stored_flag(store.value(key_of(widget_id, "pinned"), true)), false);
}

BaseOverlayWidget::~BaseOverlayWidget() = default;

// The host may be the parent or the grandparent, and nothing further up is searched. Callers must
// expect null, for example for a widget without a parent.
OverlayHost* BaseOverlayWidget::host() const {
  QWidget* p = parentWidget();
  if (!p) return nullptr;
  if (auto* h = dynamic_cast<OverlayHost*>(p)) return h;
  if (p->parentWidget()) return dynamic_cast<OverlayHost*>(p->parentWidget());
  return nullptr;
}

// Screens are given in the parent's coordinates, the same as pos(). With the parent at global
// (1920, 0), a screen starting there comes out at (0, 0) and the one to its left at (-1920, 0).
QList<QRect> BaseOverlayWidget::screen_rects() const {
  const QPoint origin = parentWidget() ? parentWidget()->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
  QList<QRect> out;
  for (QScreen* s : QGuiApplication::screens()) out << s->geometry().translated(-origin);
  return out;
}

QRect BaseOverlayWidget::primary_screen_rect() const {
  QScreen* s = QGuiApplication::primaryScreen();
  // An invalid rectangle tells snap_to_screen_edges that there is no screen to fall back on.
  if (!s) return {};
  const QPoint origin = parentWidget() ? parentWidget()->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
  return s->geometry().translated(-origin);
}

// ---- edit mode -------------------------------------------------------------------------------

void BaseOverlayWidget::set_descendants_mouse_transparent(bool on) {
  // The search covers the whole subtree as it is now; labels added later during editing keep
  // taking the mouse until the next call.
  for (QWidget* w : findChildren<QWidget*>()) {
    if (w == pin_box_) continue;
    // Presses on labels and inner frames reach the widget itself; other controls keep theirs.
    if (qobject_cast<QLabel*>(w) || (qobject_cast<QFrame*>(w) && !qobject_cast<QCheckBox*>(w)))
      w->setAttribute(Qt::WA_TransparentForMouseEvents, on);
  }
}

void BaseOverlayWidget::set_edit_mode(bool enabled) {
  // Set before the style is applied, because _apply_current_style reads edit_mode to decide on the
  // shadow.
  edit_mode = enabled;
  locked = !enabled;
  if (enabled) {
    _apply_current_style();
    pin_box_->show();
    pin_box_->raise();
    place_pin_box();
    setCursor(Qt::SizeAllCursor);
    setMouseTracking(true);
    set_descendants_mouse_transparent(true);
  } else {
    _apply_current_style();
    pin_box_->hide();
    // Leaving edit mode also stores the geometry, so changes made without a mouse release are
    // kept.
    save_position();
    unsetCursor();
    setMouseTracking(false);
    set_descendants_mouse_transparent(false);
  }
  update();
}

QString BaseOverlayWidget::edge_at(const QPoint& p) const {
  if (!is_resizable()) return {};
  const bool left = p.x() < RESIZE_MARGIN, right = p.x() > width() - RESIZE_MARGIN;
  const bool top = p.y() < RESIZE_MARGIN, bottom = p.y() > height() - RESIZE_MARGIN;
  // Corners are tested before sides, as a corner also counts as two sides and would otherwise
  // resize along one axis only. An empty result means the press starts a drag.
  if (top && left) return QStringLiteral("top-left");
  if (top && right) return QStringLiteral("top-right");
  if (bottom && left) return QStringLiteral("bottom-left");
  if (bottom && right) return QStringLiteral("bottom-right");
  if (top) return QStringLiteral("top");
  if (bottom) return QStringLiteral("bottom");
  if (left) return QStringLiteral("left");
  if (right) return QStringLiteral("right");
  return {};
}

void BaseOverlayWidget::mousePressEvent(QMouseEvent* event) {
  if (!edit_mode || event->button() != Qt::LeftButton) {
    QFrame::mousePressEvent(event);
    return;
  }
  const QPoint local = event->position().toPoint();
  // A press on the pin box that arrives here is swallowed, so it does not start a drag.
  if (pin_box_->isVisible() && pin_box_->geometry().contains(local)) {
    event->accept();
    return;
  }
  const QString edge = edge_at(local);
  if (!edge.isEmpty()) {
    resizing_ = true;
    resize_edge_ = edge;
    // Pointer and geometry at the press are both kept so that each resize step is worked out from
    // the start, without rounding or clamping errors building up.
    resize_press_global_ = event->globalPosition().toPoint();
    resize_press_geometry_ = geometry();
  } else {
    dragging_ = true;
    // The distance from the widget's corner to the pointer, which keeps the grabbed spot under the
    // cursor during the drag.
    drag_offset_ = event->globalPosition() - QPointF(mapToGlobal(QPoint(0, 0)));
    last_applied_.reset();
    snap_applied_ = false;
  }
  event->accept();
}

void BaseOverlayWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!edit_mode) {
    QFrame::mouseMoveEvent(event);
    return;
  }
  if (dragging_) {
    drag_step(event->globalPosition().toPoint());
  } else if (resizing_) {
    resize_step(event->globalPosition().toPoint());
  } else if (locked) {
    setCursor(Qt::ArrowCursor);
  } else {
    // Moves without a pressed button arrive only because set_edit_mode turned mouse tracking on;
    // they just pick the cursor for the edge beneath.
    const QString e = edge_at(event->position().toPoint());
    Qt::CursorShape shape = Qt::SizeAllCursor;
    if (e == "top" || e == "bottom") shape = Qt::SizeVerCursor;
    else if (e == "left" || e == "right") shape = Qt::SizeHorCursor;
    else if (e == "top-left" || e == "bottom-right") shape = Qt::SizeFDiagCursor;
    else if (e == "top-right" || e == "bottom-left") shape = Qt::SizeBDiagCursor;
    setCursor(shape);
  }
  event->accept();
}

QPoint BaseOverlayWidget::snap_to_screen_edges(const QPoint& p, const QSize& size, const QList<QRect>& screens,
                                               const QRect& primary) {
  const int w = size.width(), h = size.height();
  // The widget's centre decides which screen it belongs to. The first match wins, and a centre on
  // no screen uses the primary one.
  const QPoint centre(p.x() + w / 2, p.y() + h / 2);
  QRect s = primary;
  for (const QRect& r : screens)
    if (r.contains(centre)) {
      s = r;
      break;
    }
  if (!s.isValid()) return p;
  QPoint out = p;
  // The axes snap independently, so a corner can catch both. The left and top edges win when both
  // sides are in reach, and a distance equal to SNAP_MARGIN no longer snaps.
  if (std::abs(p.x() - s.left()) < SNAP_MARGIN) out.setX(s.left());
  else if (std::abs(p.x() + w - s.right()) < SNAP_MARGIN) out.setX(s.right() - w);
  if (std::abs(p.y() - s.top()) < SNAP_MARGIN) out.setY(s.top());
  else if (std::abs(p.y() + h - s.bottom()) < SNAP_MARGIN) out.setY(s.bottom() - h);
  return out;
}

void BaseOverlayWidget::drag_step(const QPoint& global) {
  const QPointF raw = QPointF(global) - drag_offset_;
  QPoint p(qRound(raw.x()), qRound(raw.y()));
  // move() works in the parent's coordinates, while the pointer is global.
  if (parentWidget()) p = parentWidget()->mapFromGlobal(p);
  const QList<QRect> screens = screen_rects();
  QPoint pos = p;
  if (SNAP_ENABLED) {
    // How far the wanted place is from the one last applied; 0 on the first step of a drag, since
    // the press clears last_applied_.
    const int m = last_applied_ ? std::abs(p.x() - last_applied_->x()) + std::abs(p.y() - last_applied_->y()) : 0;
    const QPoint c = snap_to_screen_edges(p, size(), screens, primary_screen_rect());
    // How far snapping would shift the widget. It is 0 when no edge is near, and then c is p
    // itself, so taking c changes nothing.
    const int d = std::abs(c.x() - p.x()) + std::abs(c.y() - p.y());
    if (snap_applied_) {
      // A snapped widget lets go only when it is pulled past both thresholds; with a single one it
      // would flicker between the edge and the pointer.
      if (m < SNAP_HYSTERESIS || d < SNAP_ACTIVE_ZONE) {
        pos = c;
      } else {
        snap_applied_ = false;
        if (auto* h = host()) h->clear_guidelines();
      }
    } else if (d < SNAP_ACTIVE_ZONE) {
      pos = c;
      snap_applied_ = true;
    } else if (auto* h = host()) {
      h->clear_guidelines();
    }
  } else {
    snap_applied_ = false;
    if (auto* h = host()) h->clear_guidelines();
  }
  if (!screens.isEmpty()) {
    QRect u;
    for (const QRect& r : screens) u = u.united(r);
    // The widget may hang 50 pixels over the joined screens. With screens spanning 0 to 1919 and a
    // width of 200, x stays between -50 and 1769. The inner max matters for very wide widgets,
    // because std::clamp is undefined when its upper bound lies below the lower.
    pos.setX(std::clamp(pos.x(), u.left() - 50, std::max(u.left() - 50, u.right() - width() + 50)));
    pos.setY(std::clamp(pos.y(), u.top() - 50, std::max(u.top() - 50, u.bottom() - height() + 50)));
  }
  last_applied_ = pos;
  // Dragging ends any hold, so the dragged place becomes the player's own.
  set_layout_position(pos);
  update();
  emit position_changed(pos.x(), pos.y());
}

void BaseOverlayWidget::resize_step(const QPoint& global) {
  const QPoint d = global - resize_press_global_;
  QRect r = resize_press_geometry_;
  // Corner names contain both of their sides, so "top-left" passes two of these tests and moves
  // two edges.
  if (resize_edge_.contains("left")) r.setLeft(r.left() + d.x());
  if (resize_edge_.contains("right")) r.setRight(r.right() + d.x());
  if (resize_edge_.contains("top")) r.setTop(r.top() + d.y());
  if (resize_edge_.contains("bottom")) r.setBottom(r.bottom() + d.y());
  // At the minimum size the dragged edge gives way and the opposite one stays put; otherwise the
  // widget would be pushed along by the pointer.
  if (r.width() < minimumWidth()) {
    if (resize_edge_.contains("left")) r.setLeft(r.right() - minimumWidth());
    else r.setRight(r.left() + minimumWidth());
  }
  if (r.height() < minimumHeight()) {
    if (resize_edge_.contains("top")) r.setTop(r.bottom() - minimumHeight());
    else r.setBottom(r.top() + minimumHeight());
  }
  clamped_at_.reset();  // resized where the player sees it: that is its place now
  setGeometry(r);
  update();
  emit size_changed(r.width(), r.height());
}

void BaseOverlayWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (!edit_mode) {
    QFrame::mouseReleaseEvent(event);
    return;
  }
  if (event->button() == Qt::LeftButton) {
    if (dragging_) {
      dragging_ = false;
      last_applied_.reset();
      snap_applied_ = false;
      if (SNAP_ENABLED) {
        // The final snap ignores the thresholds used during the drag: an edge within SNAP_MARGIN
        // catches the widget on release.
        const QPoint s = snap_to_screen_edges(pos(), size(), screen_rects(), primary_screen_rect());
        if (s != pos()) set_layout_position(s);
      }
      // Settings are written once here and not on each move, after the last snap so that the
      // stored place is the one shown.
      save_position();
      if (auto* h = host()) h->clear_guidelines();
      _apply_current_style();
    } else if (resizing_) {
      resizing_ = false;
      save_position();
      _apply_current_style();
    }
  }
  event->accept();
}

void BaseOverlayWidget::leaveEvent(QEvent* event) {
  if (!edit_mode || locked) setCursor(Qt::ArrowCursor);
  QFrame::leaveEvent(event);
}

void BaseOverlayWidget::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // The scale is the mean of both ratios: going from 200x100 to 300x100 gives (1.5 + 1) / 2 =
  // 1.25. The max guards against dividing by zero.
  const double rw = double(width()) / std::max(1, base_size_.width());
  const double rh = double(height()) / std::max(1, base_size_.height());
  const double scale = std::clamp((rw + rh) / 2.0, 0.5, 3.5);
  // Labels are scaled first, so the on_scaled hook of a subclass can still adjust their fonts.
  _scale_registered_labels(scale);
  on_scaled(scale, size());
  place_pin_box();
  emit size_changed(width(), height());
}

void BaseOverlayWidget::moveEvent(QMoveEvent* event) {
  QFrame::moveEvent(event);
  place_pin_box();
  _apply_current_style();
}

// ---- geometry in the store -----------------------------------------------------------------

QPoint BaseOverlayWidget::layout_position() const {
  // The held place counts only while the widget is really there. If other code has moved it since,
  // the current position is taken as the layout.
  return clamped_at_ && pos() == *clamped_at_ ? layout_pos_ : pos();
}

void BaseOverlayWidget::set_layout_position(const QPoint& p) {
  // Without this, moving to the very point where the widget is held would still report the old
  // layout position.
  clamped_at_.reset();
  move(p);
}

void BaseOverlayWidget::show_clamped_at(const QPoint& p) {
  // Read before the fields below change, so repeated holds keep the first place: a widget laid out
  // at x = 1800, held at 1500 and then at 1400, still reports 1800. Being shown at the layout
  // position itself ends the hold.
  const QPoint layout = layout_position();
  if (p == layout) {
    set_layout_position(p);
    return;
  }
  layout_pos_ = layout;
  clamped_at_ = p;
  move(p);
}

void BaseOverlayWidget::save_position() {
  // Uses the layout position, so a temporary hold inside the game area does not overwrite the
  // player's choice.
  const QRect g(layout_position(), size());
  // A widget that has not been laid out yet must not replace good settings. At (0, 0) a 40x40
  // widget is skipped, while at (10, 0) it is saved. A skipped save leaves out the pinned flag
  // too.
  if (g.x() == 0 && g.y() == 0 && g.width() < 50 && g.height() < 50) {
    qCWarning(lc_overlay).noquote() << QStringLiteral(
                                           "[OVERLAY] %1: Skipping save - widget appears collapsed (pos=0,0 size=%2x%3)")
                                           .arg(widget_id)
                                           .arg(g.width())
                                           .arg(g.height());
    return;
  }
  if (g.width() < 20 || g.height() < 20) {
    qCWarning(lc_overlay).noquote()
        << QStringLiteral("[OVERLAY] %1: Skipping save - widget too small (%2x%3)").arg(widget_id).arg(g.width()).arg(g.height());
    return;
  }
  // The index of the first screen holding the centre, or 0 when none does.
  int screen = 0;
  const QList<QRect> screens = screen_rects();
  for (int i = 0; i < screens.size(); ++i)
    if (screens[i].contains(g.center())) {
      screen = i;
      break;
    }
  QSettings store(kOrg, kTrackerApp);
  store.setValue(key_of(widget_id, "x"), g.x());
  store.setValue(key_of(widget_id, "y"), g.y());
  store.setValue(key_of(widget_id, "width"), g.width());
  store.setValue(key_of(widget_id, "height"), g.height());
  store.setValue(key_of(widget_id, "screen"), screen);
  store.setValue(key_of(widget_id, "pinned"), pinned_to_game);
}

void BaseOverlayWidget::load_position() {
  const DefaultGeometry d = default_geometry(widget_type);
  QSettings store(kOrg, kTrackerApp);
  int x = d.x, y = d.y, w = d.w, h = d.h, screen = 0;
  // The x entry stands for the whole set: without it the widget is treated as new and centred.
  if (store.contains(key_of(widget_id, "x"))) {
    auto read = [&](const char* name, int def) {
      // Each entry falls back on its own, so one damaged value does not discard the others.
      const QString k = key_of(widget_id, name);
      if (!store.contains(k)) return def;
      if (const auto v = read_int(store.value(k))) return *v;
      qCWarning(lc_overlay).noquote() << "[OVERLAY] " + widget_id + ": stored " + name + " is not a whole number, using"
                                      << def;
      return def;
    };
    x = read("x", d.x);
    y = read("y", d.y);
    w = read("width", d.w);
    h = read("height", d.h);
    screen = read("screen", 0);
  } else if (QGuiApplication::primaryScreen()) {
    const QRect s = primary_screen_rect();
    // An alerts widget of 260x210 on a 1920x1080 screen at the origin lands at (830, 435).
    x = s.left() + (s.width() - w) / 2;
    y = s.top() + (s.height() - h) / 2;
  }
  // The loaded geometry is the player's layout, so an earlier hold no longer applies.
  clamped_at_.reset();
  setGeometry(x, y, w, h);
  // Logs the actual width and height, which may differ from the stored ones because of the size
  // limits. The screen number is only reported and does not affect placement.
  qCInfo(lc_overlay).noquote() << QStringLiteral("[OVERLAY] %1: Loaded position (%2, %3) size %4x%5 screen %6")
                                      .arg(widget_id)
                                      .arg(x)
                                      .arg(y)
                                      .arg(width())
                                      .arg(height())
                                      .arg(screen);
  place_pin_box();
}

// ---- presentation --------------------------------------------------------------------------

void BaseOverlayWidget::set_initial_size(int w, int h) { base_size_ = QSize(std::max(w, 1), std::max(h, 1)); }

// Sets the font to its base size at once; the widget's current scale reaches the label with the
// next resize. Registering a label again replaces its entry, so it is not scaled twice.
void BaseOverlayWidget::register_scalable_label(QLabel* label, double base, double min, double max,
                                                const QString& weight) {
  if (!label) return;
  QFont f = label->font();
  f.setPointSizeF(base);
  f.setBold(weight == QLatin1String("bold"));
  label->setFont(f);
  const ScalableLabel entry{label, base, min, max, weight == QLatin1String("bold")};
  for (auto& e : scalable_)
    if (e.label == label) {
      e = entry;
      return;
    }
  scalable_.push_back(entry);
}

void BaseOverlayWidget::_scale_registered_labels(double ratio) {
  // A label destroyed behind our back (a pooled row) leaves the registry here.
  std::erase_if(scalable_, [](const ScalableLabel& e) { return e.label.isNull(); });
  for (const auto& e : scalable_) {
    QFont f = e.label->font();
    // Starts from the base size and not the current one, so repeated resizes do not compound: base
    // 12 at ratio 1.25 gives 15, if max allows it. The caller must register min no greater than
    // max.
    f.setPointSizeF(std::clamp(e.base * ratio, e.min, e.max));
    f.setBold(e.bold);
    e.label->setFont(f);
  }
}

void BaseOverlayWidget::apply_binding(const ColoredLabel& b) {
  if (!b.label) return;
  // In white mode a binding without a white colour keeps its neon one.
  const QString c = _color_mode == QLatin1String("white") ? (b.white.isEmpty() ? b.neon : b.white) : b.neon;
  // Panels bind their colours again on every refresh; the same sheet set again would re-polish.
  dashboard::set_style_if_changed(b.label, QStringLiteral("QLabel { color: %1; }").arg(c));
}

// Colours the label immediately and remembers the pair for later mode changes. A second call for
// the same label updates its entry, so the list does not grow with each refresh.
void BaseOverlayWidget::register_colored_label(QLabel* label, const QString& neon, const QString& white) {
  if (!label) return;
  const ColoredLabel entry{label, neon, white};
  bool replaced = false;
  for (auto& e : colored_)
    if (e.label == label) {
      e = entry;
      replaced = true;
    }
  if (!replaced) colored_.push_back(entry);
  apply_binding(entry);
}

// For colours that are not bound to a label. Unlike a binding, white is returned here even when it
// is empty.
QString BaseOverlayWidget::resolve_color(const QString& neon, const QString& white) const {
  return _color_mode == QLatin1String("white") ? white : neon;
}

void BaseOverlayWidget::_apply_current_style() {
  if (shadow_) {
    const bool on = edit_mode || background_;
    shadow_->setBlurRadius(15);
    shadow_->setEnabled(on);
  }
  static const QString sheet = QString::fromLatin1(kSheet);
  // Setting a style sheet restyles the whole subtree, and this method runs on every move during a
  // drag, so an unchanged sheet is left alone.
  if (styleSheet() != sheet) setStyleSheet(sheet);
}

void BaseOverlayWidget::set_background_enabled(bool enabled) {
  background_ = enabled;
  _apply_current_style();
  update();
}

void BaseOverlayWidget::set_text_color_mode(const QString& mode) {
  const QString normalised = (mode == QLatin1String("white")) ? QStringLiteral("white") : QStringLiteral("neon");
  qCInfo(lc_overlay).noquote() << QStringLiteral("[THEME] %1: %2 -> %3 (requested %4)")
                                      .arg(widget_id, _color_mode, normalised, mode);
  // Stored before anything is recoloured, since apply_binding and resolve_color both read it.
  _color_mode = normalised;
  std::erase_if(colored_, [](const ColoredLabel& e) { return e.label.isNull(); });
  for (const auto& b : colored_) apply_binding(b);
  on_text_color_mode_changed(normalised);
  for (QWidget* w : findChildren<QWidget*>())
    if (auto* aware = dynamic_cast<ColorModeAware*>(w)) aware->set_text_color_mode(mode);
}

void BaseOverlayWidget::on_text_color_mode_changed(const QString& mode) {
  Q_UNUSED(mode);
  // Repeats the last telemetry so that colours chosen while updating follow the new mode without
  // waiting for fresh data.
  update_data(_last_telemetry);
}

// Includes timers of nested children; they remain owned by their parents.
QList<QTimer*> BaseOverlayWidget::timers() const { return findChildren<QTimer*>(); }

void BaseOverlayWidget::place_pin_box() {
  if (!pin_box_) return;
  pin_box_->adjustSize();
  // Sits 6 pixels from the top right: a box 30 wide in a widget of 200 goes to x = 164. On a
  // widget narrower than the box, x stays at 6.
  pin_box_->move(std::max(6, width() - pin_box_->width() - 6), 6);
}

void BaseOverlayWidget::set_pinned_to_game(bool pinned, bool save) {
  auto store_it = [&] {
    QSettings store(kOrg, kTrackerApp);
    store.setValue(key_of(widget_id, "pinned"), pinned);
  };
  if (pinned == pinned_to_game) {
    // An unchanged flag is still written when asked, because the stored value may be missing or
    // different.
    if (save) store_it();
    return;
  }
  pinned_to_game = pinned;
  if (pin_box_) {
    // Without the blocker, toggled would call back into this method with save set and write the
    // flag even when the caller passed false.
    const QSignalBlocker block(pin_box_);
    pin_box_->setChecked(pinned);
  }
  if (save) store_it();
  if (pinned) {
    // The flag is already set at this point, so the host sees the widget as pinned when it places
    // it.
    if (auto* h = host()) h->ensure_widget_within_game_rect(this);
  } else if (clamped_at_) {
    set_layout_position(layout_position());  // no longer held: back where the player put it
  }
}

void BaseOverlayWidget::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (!background_ && !edit_mode) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The inset of 1.5 is half the 3-pixel edit outline, which keeps the stroke from being cut off
  // at the widget's border.
  path.addRoundedRect(QRectF(1.5, 1.5, width() - 3.0, height() - 3.0), 20, 20);
  p.fillPath(path, QColor(15, 15, 25, 140));
  p.setPen(edit_mode ? QPen(QColor(0, 212, 255), 3) : QPen(QColor(0, 212, 255, 80), 2));
  p.drawPath(path);
  if (edit_mode) {
    // Visual markers only; edge_at decides what a press on a corner does.
    const QColor handle(0, 212, 255, 150);
    p.fillRect(2, 2, 8, 8, handle);
    p.fillRect(width() - 10, 2, 8, 8, handle);
    p.fillRect(2, height() - 10, 8, 8, handle);
    p.fillRect(width() - 10, height() - 10, 8, 8, handle);
  }
}

// ---- telemetry readers ---------------------------------------------------------------------

QVariant BaseOverlayWidget::_get_nested(const QVariant& data, const QString& path, const QVariant& default_value) {
  // Follows a dotted path through nested maps: "truck.speed" opens truck and then reads speed. A
  // missing key, a null value or a step into something that is not a QVariantMap gives the
  // default, while a stored 0 or false is returned as it is.
  if (data.typeId() != QMetaType::QVariantMap) return default_value;
  QVariant cur = data;
  for (const QString& key : path.split(QLatin1Char('.'))) {
    if (cur.typeId() != QMetaType::QVariantMap) return default_value;
    const QVariantMap m = cur.toMap();
    cur = m.value(key);  // missing gives an invalid (null) value
  }
  if (!cur.isValid() || cur.typeId() == QMetaType::Nullptr) return default_value;
  return cur;
}

// Turns a loosely typed value into a number or nothing, so callers can tell a missing reading from
// 0. True gives 1 and " 12.5 " gives 12.5; "n/a", maps and invalid values give nothing.
std::optional<double> BaseOverlayWidget::_safe_float(const QVariant& v) {
  double d = 0;
  bool ok = false;
  switch (v.typeId()) {
    case QMetaType::Bool:
      d = v.toBool() ? 1.0 : 0.0;
      ok = true;
      break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Float:
    case QMetaType::Double:
      d = v.toDouble(&ok);
      break;
    case QMetaType::QString:
    case QMetaType::QByteArray:
      // The conversion uses the C locale whatever the system setting, so "12,5" is not accepted.
      d = v.toString().trimmed().toDouble(&ok);
      break;
    default:
      break;
  }
  // NaN is turned away because it compares false with everything and would slip through later
  // range checks.
  if (!ok || std::isnan(d)) return std::nullopt;
  return d;
}

}  // namespace halv::overlay
