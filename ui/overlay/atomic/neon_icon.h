#pragma once
// A small painted icon in a neon look: glow stroke, gradient main stroke, glossy highlight
// and a few details, drawn on a 64-unit grid fitted into the widget.
#include <QColor>
#include <QString>
#include <QWidget>

#include "ui/overlay/overlay_host.h"

namespace halv::overlay::atomic {

class NeonIcon : public QWidget, public ColorModeAware {
  Q_OBJECT
 public:
  explicit NeonIcon(const QString& icon_name = QStringLiteral("speed"), const QString& color = QStringLiteral("#00D4FF"),
                    QWidget* parent = nullptr);
  QString icon_name;
  QColor color() const { return color_; }
  void set_color(const QString& color);
  void set_text_color_mode(const QString& mode) override;
  // Paints the icon into `rect` of any paint device (the widget and tests use it).
  static void paint_icon(QPainter& p, const QRectF& rect, const QString& name, const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

}  // namespace halv::overlay::atomic
