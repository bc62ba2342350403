#pragma once
// The base of every overlay widget: identity, edit-mode drag with snapping to screen sides,
// resize from edges and corners, the scale ratio handed to subclasses, geometry in the store,
// the painted frame, the pin box, colour modes, scalable and coloured labels, and the readers
// of the overlay telemetry by dotted path.
#include <optional>
#include <vector>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "ui/overlay/overlay_host.h"

class QGraphicsDropShadowEffect;

namespace halv::overlay {

class BaseOverlayWidget : public QFrame, public ColorModeAware {
  Q_OBJECT

 public:
  static constexpr int RESIZE_MARGIN = 8;
  static constexpr int SNAP_MARGIN = 15;
  static constexpr int SNAP_ACTIVE_ZONE = 15;
  static constexpr int SNAP_HYSTERESIS = 10;
  static inline bool SNAP_ENABLED = false;  // set by the overlay window from its stored switch

  BaseOverlayWidget(const QString& widget_id, const QString& widget_type, QWidget* parent = nullptr);
  ~BaseOverlayWidget() override;

  const QString widget_id;
  const QString widget_type;
  bool edit_mode = false;
  bool locked = true;
  bool pinned_to_game = true;

  // Interaction and geometry.
  virtual void set_edit_mode(bool enabled);
  virtual bool is_resizable() const { return true; }
  void save_position();
  void load_position();
  // Where the player put the widget, which is what is stored. Keeping a pinned widget inside
  // the game window moves it for display only (`show_clamped_at`), so the layout comes back
  // when the game does; any other move is a new place.
  QPoint layout_position() const;
  void set_layout_position(const QPoint& pos);
  void show_clamped_at(const QPoint& pos);
  QString edge_at(const QPoint& local) const;
  QSize base_size() const { return base_size_; }

  // Presentation and services to subclasses.
  void set_initial_size(int width, int height);
  void register_scalable_label(QLabel* label, double base_size, double min_size = 8.0, double max_size = 72.0,
                               const QString& weight = QStringLiteral("normal"));
  void _scale_registered_labels(double ratio);
  void register_colored_label(QLabel* label, const QString& neon_color,
                              const QString& white_color = QStringLiteral("#FFFFFF"));
  QString resolve_color(const QString& neon_color, const QString& white_color = QStringLiteral("#FFFFFF")) const;
  void _apply_current_style();
  static QVariant _get_nested(const QVariant& data, const QString& path, const QVariant& default_value = QVariant());
  static std::optional<double> _safe_float(const QVariant& value);
  void set_pinned_to_game(bool pinned, bool save = true);
  QString color_mode() const { return _color_mode; }
  QCheckBox* pin_box() const { return pin_box_; }
  bool background_enabled() const { return background_; }
  QGraphicsDropShadowEffect* shadow() const { return shadow_; }

  // Overridable operations.
  virtual void retranslate() {}
  virtual void update_data(const QVariantMap& telemetry) { Q_UNUSED(telemetry); }
  virtual QVariantMap get_widget_settings() const { return {}; }
  virtual void apply_widget_settings(const QVariantMap& settings) { Q_UNUSED(settings); }
  virtual void set_background_enabled(bool enabled);
  void set_text_color_mode(const QString& mode) override;
  virtual void on_text_color_mode_changed(const QString& mode);
  virtual void on_scaled(double scale_ratio, const QSize& new_size) {
    Q_UNUSED(scale_ratio);
    Q_UNUSED(new_size);
  }
  // Timers a widget holds, stopped when the overlay closes.
  virtual QList<QTimer*> timers() const;

  // Screen-side snap of a top-left position for a widget of `size`, in the given screens'
  // coordinates (left and top sides win; right and bottom end one pixel short of flush).
  static QPoint snap_to_screen_edges(const QPoint& pos, const QSize& size, const QList<QRect>& screens,
                                     const QRect& primary);
  // The screens' rectangles in the parent's coordinates.
  QList<QRect> screen_rects() const;
  QRect primary_screen_rect() const;

 signals:
  void position_changed(int x, int y);
  void size_changed(int width, int height);
  void settings_changed(const QVariantMap& settings);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

  QString _color_mode = QStringLiteral("neon");
  QVariantMap _last_telemetry;

 private:
  struct ScalableLabel {
    QPointer<QLabel> label;
    double base, min, max;
    bool bold;
  };
  struct ColoredLabel {
    QPointer<QLabel> label;
    QString neon, white;
  };
  OverlayHost* host() const;
  void place_pin_box();
  void apply_binding(const ColoredLabel& b);
  void set_descendants_mouse_transparent(bool on);
  void drag_step(const QPoint& global);
  void resize_step(const QPoint& global);

  QSize base_size_;
  QPoint layout_pos_;
  std::optional<QPoint> clamped_at_;  // the display place while clamping holds the widget
  bool dragging_ = false;
  QPointF drag_offset_;
  std::optional<QPoint> last_applied_;
  bool snap_applied_ = false;
  bool resizing_ = false;
  QString resize_edge_;
  QPoint resize_press_global_;
  QRect resize_press_geometry_;
  bool background_ = false;
  QGraphicsDropShadowEffect* shadow_ = nullptr;
  QCheckBox* pin_box_ = nullptr;
  std::vector<ScalableLabel> scalable_;
  std::vector<ColoredLabel> colored_;
};

}  // namespace halv::overlay
