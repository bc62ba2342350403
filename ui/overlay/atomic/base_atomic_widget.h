#pragma once
// The common base of the single-value widgets: a small title above one row of optional icon,
// value and optional unit. It redraws only when the extracted value changed, shrinks the
// value's font until the text fits, and colours the value by the class's rules.
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/overlay/atomic/neon_icon.h"
#include "ui/overlay/base_widget.h"

class QGraphicsDropShadowEffect;

namespace halv::overlay::atomic {

class BaseAtomicWidget : public BaseOverlayWidget {
  Q_OBJECT

 public:
  BaseAtomicWidget(const QString& widget_id, const QString& widget_type, const QString& title_key,
                   const QString& default_title, const QString& unit = QString(), QWidget* parent = nullptr,
                   int icon_base_size = 34);

  void update_data(const QVariantMap& telemetry) override;
  void set_text_color_mode(const QString& mode) override;
  void retranslate() override;
  void on_scaled(double scale_ratio, const QSize& new_size) override;
  QSize sizeHint() const override { return {100, 80}; }
  QSize minimumSizeHint() const override { return {60, 40}; }

  void set_titles_visible(bool visible);
  void set_icons_visible(bool visible);
  void set_icon(const QString& icon_text);

  // The class's own operations: telemetry to value (invalid = nothing), value to text and colour.
  virtual QVariant _extract_value(const QVariantMap& telemetry) const = 0;
  virtual QString _format_value(const QVariant& value) const = 0;
  virtual QString _get_value_color(const QVariant& value) const;

  QLabel* title_label() const { return title_label_; }
  QLabel* icon_label() const { return icon_label_; }
  QLabel* value_label() const { return value_label_; }
  QLabel* unit_label() const { return unit_label_; }
  NeonIcon* neon_icon() const { return neon_icon_; }
  QGraphicsDropShadowEffect* glow() const { return glow_; }
  const QVariant& last_value() const { return last_value_; }
  bool titles_visible() const { return titles_visible_; }
  bool icons_visible() const { return icons_visible_; }
  QString dim_color() const;

 signals:
  void value_changed(const QVariant& value);

 protected:
  void mouseMoveEvent(QMouseEvent* event) override { BaseOverlayWidget::mouseMoveEvent(event); }
  void mouseReleaseEvent(QMouseEvent* event) override { BaseOverlayWidget::mouseReleaseEvent(event); }
  void redraw_value(const QVariant& value);
  void fit_font();

  QString title_key_, default_title_, unit_;

 private:
  QVariant last_value_;
  // What the last fit_font() was given and gave: the same text in the same room needs no new
  // measuring (a value whose figure did not change is redrawn ten times a second).
  QString fitted_text_;
  double fitted_room_ = -1.0;
  QFont fitted_font_;
  bool titles_visible_ = true;
  bool icons_visible_ = false;
  QString icon_text_;
  int icon_base_size_;
  QImage loaded_image_;
  QVBoxLayout* outer_ = nullptr;
  QHBoxLayout* row_ = nullptr;
  QLabel* title_label_ = nullptr;
  NeonIcon* neon_icon_ = nullptr;
  QLabel* icon_label_ = nullptr;
  QLabel* value_label_ = nullptr;
  QLabel* unit_label_ = nullptr;
  QGraphicsDropShadowEffect* glow_ = nullptr;
};

// A finite number or nothing; non-finite telemetry is treated as missing.
std::optional<double> finite_number(const QVariant& v);

}  // namespace halv::overlay::atomic
