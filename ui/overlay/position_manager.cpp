/*
 * Turns physical screen coordinates into the overlay window's own and decides where a widget may
 * sit. The free functions do the arithmetic on a PositionContext, so they need no live window;
 * OverlayPositionManager fills that context from the overlay and calls them. The usual path runs
 * from the game rectangle through snapping, conversion and calibration to a clamp rectangle, and
 * from there to a corrected widget position. An empty optional at any stage means there is no
 * place to give, and the next choice is tried or the position is left alone.
 */
#include "ui/overlay/position_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QGuiApplication>
#include <QScreen>

#include "ui/overlay/base_widget.h"
#include "ui/overlay/overlay_manager.h"

namespace halv::overlay {

// The first match wins if mappings overlap. The result points into ctx.mappings, so it is valid
// only while that context lives and its list is unchanged.
const ScreenMapping* screen_mapping_for_physical_point(const PositionContext& ctx, int x, int y) {
  for (const ScreenMapping& m : ctx.mappings)
    if (m.native.contains(QPoint(x, y))) return &m;  // edges included
  return nullptr;
}

std::optional<QPoint> physical_to_overlay_point(const PositionContext& ctx, int x, int y) {
  const ScreenMapping* m = screen_mapping_for_physical_point(ctx, x, y);
  if (!m) return std::nullopt;
  // The distance from the monitor's physical corner is divided by its scale and added to its
  // logical corner. With native x 1920, logical x 1920 and scale 1.5, physical x 2220 gives 1920 +
  // 300 / 1.5 = 2120, from which the overlay's origin is then taken.
  const double lx = m->logical.x() + (x - m->native.x()) / m->scale_x;
  const double ly = m->logical.y() + (y - m->native.y()) / m->scale_y;
  // Nearest whole pixel, a half going to the even neighbour (the default rounding mode).
  return QPoint(static_cast<int>(std::nearbyint(lx - ctx.overlay_origin.x())),
                static_cast<int>(std::nearbyint(ly - ctx.overlay_origin.y())));
}

std::optional<QRect> convert_physical_rect_to_overlay(const PositionContext& ctx, const QRect& r) {
  const std::optional<QPoint> a = physical_to_overlay_point(ctx, r.left(), r.top());
  // The second corner is the last pixel inside the rectangle. For x 0 and width 1920 that is 1919,
  // still on the monitor, while 1920 would belong to the neighbour or to no mapping at all.
  const std::optional<QPoint> b = physical_to_overlay_point(ctx, r.left() + r.width() - 1, r.top() + r.height() - 1);
  // Each corner is converted by the monitor it lies on, so a rectangle across two monitors may use
  // two scales. One corner outside all of them makes the whole result empty.
  if (!a || !b) return std::nullopt;
  const int left = std::min(a->x(), b->x()), top = std::min(a->y(), b->y());
  return QRect(left, top, std::max(1, std::max(a->x(), b->x()) - left), std::max(1, std::max(a->y(), b->y()) - top));
}

// Positive calibration moves an edge outwards and a positive inset moves it inwards. With inset 10
// and calibration 3 on both sides, left 0 becomes 7 and right 1919 becomes 1912. QRect's edge
// setters leave the opposite edge in place, so the order of the four does not matter. The result
// may be empty; local_game_rect checks for that.
QRect apply_padding_and_calibration(const QRect& rect, const Calibration& cal, const Calibration& inset) {
  QRect r = rect;
  r.setLeft(r.left() + inset.left - cal.left);
  r.setTop(r.top() + inset.top - cal.top);
  r.setRight(r.right() + cal.right - inset.right);
  r.setBottom(r.bottom() + cal.bottom - inset.bottom);
  return r;
}

std::optional<QRect> local_game_rect(const PositionContext& ctx) {
  if (!ctx.game_rect) return std::nullopt;
  QRect g = *ctx.game_rect;
  // The centre picks the monitor because the corners of a maximised window can hang over onto a
  // neighbour.
  const ScreenMapping* m = screen_mapping_for_physical_point(ctx, g.x() + g.width() / 2, g.y() + g.height() / 2);
  if (m) {
    // A maximised or nearly full-screen game window snaps onto its monitor, so pinned
    // widgets may use the whole screen.
    const QRect n = m->native;
    // Each edge snaps on its own: with the monitor starting at 0, a left edge at -8 or 150 goes to
    // 0 and one at 250 stays. This must come before the conversion, which would find no mapping,
    // or the neighbour's, for a corner just off the monitor.
    if (std::abs(g.left() - n.left()) <= kEdgeSnapPixels) g.setLeft(n.left());
    if (std::abs(g.top() - n.top()) <= kEdgeSnapPixels) g.setTop(n.top());
    if (std::abs(g.right() - n.right()) <= kEdgeSnapPixels) g.setRight(n.right());
    if (std::abs(g.bottom() - n.bottom()) <= kEdgeSnapPixels) g.setBottom(n.bottom());
  }
  const std::optional<QRect> local = convert_physical_rect_to_overlay(ctx, g);
  if (!local) return std::nullopt;
  const QString key = m ? m->key : QStringLiteral("primary");
  const Calibration cal = ctx.calibration ? ctx.calibration(key) : Calibration{};
  const QRect r = apply_padding_and_calibration(*local, cal, ctx.padding);
  // A large inset can use up the whole rectangle; returning nothing lets effective_clamp_rect fall
  // back to the screen.
  if (r.width() <= 0 || r.height() <= 0) return std::nullopt;
  return r;
}

// Edit mode comes first, so widgets can be placed anywhere in the overlay, then a game in front
// and not minimised, then the widget's screen. The inset belongs to the game rectangle only; the
// screen gets calibration alone.
std::pair<std::optional<QRect>, QString> effective_clamp_rect(const PositionContext& ctx,
                                                              const std::optional<QRect>& screen_rect,
                                                              const QString& key) {
  if (ctx.edit_mode) return {QRect(QPoint(0, 0), ctx.overlay_size), QStringLiteral("overlay")};
  if (ctx.game_rect && ctx.game_foreground && !ctx.game_minimised)
    if (const std::optional<QRect> g = local_game_rect(ctx)) return {g, QStringLiteral("game")};
  if (screen_rect) {
    const Calibration cal = ctx.calibration ? ctx.calibration(key) : Calibration{};
    return {apply_padding_and_calibration(*screen_rect, cal, Calibration{}), QStringLiteral("screen")};
  }
  return {std::nullopt, QStringLiteral("screen")};
}

// In a rectangle from x 0 with width 800, a widget 200 wide may go as far as 600, so x 700 becomes
// 600 and x -20 becomes 0. Without a rectangle the position comes back unchanged.
QPoint clamp_position(const std::optional<QRect>& clamp, const QSize& size, const QPoint& pos) {
  if (!clamp) return pos;
  const QRect& r = *clamp;
  // A widget larger than the rectangle sits at its left or top edge.
  const int max_x = r.left() + std::max(0, r.width() - size.width());
  const int max_y = r.top() + std::max(0, r.height() - size.height());
  return QPoint(std::max(r.left(), std::min(pos.x(), max_x)), std::max(r.top(), std::min(pos.y(), max_y)));
}

// ---- the manager over the overlay window ---------------------------------------------------

OverlayPositionManager::OverlayPositionManager(QWidget* overlay, QObject* parent)
    : QObject(parent), overlay_(qobject_cast<OverlayManager*>(overlay)) {}

// Without an overlay the context stays at its defaults, with no mappings and no game, so
// conversions give nothing. The calibration function keeps a bare pointer to the geometry manager,
// so a context must not outlive it.
PositionContext OverlayPositionManager::context() const {
  PositionContext ctx;
  if (!overlay_) return ctx;
  const OverlayGeometryManager* geo = overlay_->geometry_manager;
  ctx.mappings = geo->screen_mappings;
  ctx.overlay_origin = overlay_->geometry().topLeft();
  ctx.overlay_size = overlay_->size();
  ctx.game_rect = overlay_->game_window_rect();
  ctx.game_foreground = overlay_->game_window_foreground();
  ctx.game_minimised = overlay_->game_window_minimised();
  // The edit manager is tested first, so edit_mode() is not asked while there is none.
  ctx.edit_mode = overlay_->edit_manager && overlay_->edit_mode();
  const QMap<QString, int>& pad = overlay_->game_rect_padding;
  // A side missing from the map counts as 0. The values are given by position, in the order top,
  // bottom, left, right.
  ctx.padding = Calibration{pad.value("top"), pad.value("bottom"), pad.value("left"), pad.value("right")};
  ctx.calibration = [geo](const QString& key) { return geo->calibration_for_key(key); };
  return ctx;
}

// Searches the geometry manager's own list and not context(), because a pointer into a temporary
// context would dangle as soon as this returned.
const ScreenMapping* OverlayPositionManager::screen_mapping_for_physical_point(int x, int y) const {
  if (!overlay_) return nullptr;
  for (const ScreenMapping& m : overlay_->geometry_manager->screen_mappings)
    if (m.native.contains(QPoint(x, y))) return &m;
  return nullptr;
}

std::optional<QPoint> OverlayPositionManager::physical_to_overlay_point(int x, int y) const {
  return halv::overlay::physical_to_overlay_point(context(), x, y);
}

std::optional<QRect> OverlayPositionManager::convert_physical_rect_to_overlay(const QRect& rect) const {
  return halv::overlay::convert_physical_rect_to_overlay(context(), rect);
}

std::optional<QRect> OverlayPositionManager::get_local_game_rect() const { return local_game_rect(context()); }

QRect OverlayPositionManager::apply_padding_and_calibration(const QRect& rect, const QScreen* screen,
                                                            const std::optional<Calibration>& base_padding) const {
  const Calibration cal = overlay_ ? overlay_->geometry_manager->_get_calibration_for_screen(screen) : Calibration{};
  return halv::overlay::apply_padding_and_calibration(rect, cal, base_padding.value_or(Calibration{}));
}

// The widget's centre decides its screen, with the primary screen as the fallback for no widget or
// a centre off every screen. Subtracting the window's origin turns global coordinates into overlay
// ones.
std::pair<std::optional<QRect>, QScreen*> OverlayPositionManager::get_local_screen_rect(const QWidget* widget) const {
  QScreen* screen = nullptr;
  if (widget) screen = QGuiApplication::screenAt(widget->mapToGlobal(widget->rect().center()));
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return {std::nullopt, nullptr};
  const QPoint origin = overlay_ ? overlay_->geometry().topLeft() : QPoint();
  return {screen->geometry().translated(-origin), screen};
}

// The early test repeats the first two choices of effective_clamp_rect, so a change to that order
// has to be made in both places.
std::pair<std::optional<QRect>, QString> OverlayPositionManager::get_effective_clamp_rect(const QWidget* widget) const {
  const PositionContext ctx = context();
  // The widget's screen is looked up only when neither edit mode nor the game decides.
  if (ctx.edit_mode || (ctx.game_rect && ctx.game_foreground && !ctx.game_minimised && local_game_rect(ctx)))
    return effective_clamp_rect(ctx, std::nullopt, QString());
  const auto [rect, screen] = get_local_screen_rect(widget);
  if (!screen) return effective_clamp_rect(ctx, std::nullopt, QString());
  return effective_clamp_rect(ctx, rect, screen_key(screen));
}

// The widget must not be null here: its size is read whatever rectangle was found.
QPoint OverlayPositionManager::clamp_position_to_game_rect(const QWidget* widget, const QPoint& pos) const {
  return clamp_position(get_effective_clamp_rect(widget).first, widget->size(), pos);
}

void OverlayPositionManager::ensure_widget_within_game_rect(QWidget* widget) {
  if (!widget) return;
  auto* base = qobject_cast<BaseOverlayWidget*>(widget);
  if (base && !base->pinned_to_game) return;  // a widget without the flag counts as pinned
  const std::optional<QRect> clamp = get_effective_clamp_rect(widget).first;
  if (!clamp) return;
  // Clamped from where the player put it, for display only: the stored layout survives the
  // game going to another monitor and is shown again when the game comes back.
  const QPoint target = clamp_position(clamp, widget->size(), base ? base->layout_position() : widget->pos());
  if (target == widget->pos()) return;
  // A plain widget has no stored layout, so its own position is overwritten and the next clamp
  // starts from there.
  if (base) base->show_clamped_at(target);
  else widget->move(target);
}

}  // namespace halv::overlay
