#pragma once
// Converts physical points and rectangles into the overlay window's logical coordinates
// through the screen mappings, snaps the game rectangle to its monitor's edges, applies the
// calibration, chooses the rectangle a pinned widget must stay inside and moves it back in.
#include <functional>
#include <optional>
#include <utility>

#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>
#include <QWidget>

#include "ui/overlay/geometry_manager.h"

namespace halv::overlay {

class OverlayManager;

// What the mapping reads of the overlay window, gathered once per call.
struct PositionContext {
  QVector<ScreenMapping> mappings;
  QPoint overlay_origin;  // the window's top-left, global logical pixels
  QSize overlay_size;
  std::optional<QRect> game_rect;  // physical pixels
  bool game_foreground = false;
  bool game_minimised = false;
  bool edit_mode = false;
  Calibration padding;  // the game rectangle's inset
  std::function<Calibration(const QString& screen_key)> calibration;
};

// Snapping reaches this far (physical pixels) from a monitor edge.
inline constexpr int kEdgeSnapPixels = 200;

const ScreenMapping* screen_mapping_for_physical_point(const PositionContext& ctx, int x, int y);
std::optional<QPoint> physical_to_overlay_point(const PositionContext& ctx, int x, int y);
std::optional<QRect> convert_physical_rect_to_overlay(const PositionContext& ctx, const QRect& rect);
std::optional<QRect> local_game_rect(const PositionContext& ctx);
QRect apply_padding_and_calibration(const QRect& rect, const Calibration& calibration, const Calibration& padding);
// The clamp rectangle when the widget's screen is known (`screen_rect` in overlay coordinates
// and the key of that screen); the source is "overlay", "game" or "screen".
std::pair<std::optional<QRect>, QString> effective_clamp_rect(const PositionContext& ctx,
                                                              const std::optional<QRect>& screen_rect,
                                                              const QString& screen_key);
QPoint clamp_position(const std::optional<QRect>& clamp, const QSize& widget_size, const QPoint& pos);

class OverlayPositionManager : public QObject {
  Q_OBJECT
 public:
  explicit OverlayPositionManager(QWidget* overlay, QObject* parent = nullptr);

  PositionContext context() const;
  const ScreenMapping* screen_mapping_for_physical_point(int x, int y) const;
  std::optional<QPoint> physical_to_overlay_point(int x, int y) const;
  std::optional<QRect> convert_physical_rect_to_overlay(const QRect& rect) const;
  std::optional<QRect> get_local_game_rect() const;
  QRect apply_padding_and_calibration(const QRect& rect, const QScreen* screen,
                                      const std::optional<Calibration>& base_padding = std::nullopt) const;
  std::pair<std::optional<QRect>, QScreen*> get_local_screen_rect(const QWidget* widget) const;
  std::pair<std::optional<QRect>, QString> get_effective_clamp_rect(const QWidget* widget) const;
  QPoint clamp_position_to_game_rect(const QWidget* widget, const QPoint& pos) const;
  void ensure_widget_within_game_rect(QWidget* widget);

 private:
  OverlayManager* overlay_;
};

}  // namespace halv::overlay
