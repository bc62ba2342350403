/*
 * Paints a small named icon that scales with its widget and can be recoloured at run time. A paint
 * event passes the widget's rectangle, name and colour to the static paint_icon, which fits a
 * centred 64-unit grid into the rectangle and has draw_shape stroke the outline twice, for the
 * glow and for the main line. A glossy highlight follows, then draw_details adds the parts
 * peculiar to some names. The two drawing helpers rely on paint_icon to set up the painter
 * beforehand and to restore it afterwards.
 */
#include "ui/overlay/atomic/neon_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace halv::overlay::atomic {

NeonIcon::NeonIcon(const QString& name, const QString& color, QWidget* parent)
    : QWidget(parent), icon_name(name), color_(QColor::fromString(color)) {
  setMinimumSize(16, 16);
}

// update() only queues a repaint, so several colour changes in a row cost one paint.
void NeonIcon::set_color(const QString& color) {
  color_ = QColor::fromString(color);
  update();
}

void NeonIcon::set_text_color_mode(const QString& mode) {
  // Any mode other than "white" selects cyan, and either way a colour set earlier is replaced. The
  // eight-digit form is alpha first: C8 is 200 of 255, a slightly transparent white.
  set_color(mode == QLatin1String("white") ? QStringLiteral("#C8FFFFFF") : QStringLiteral("#00D4FF"));
}

namespace {

// The shape of each name, drawn twice (glow, then main stroke).
void draw_shape(QPainter& p, const QString& n) {
  // Pen and brush come from the caller, so one set of calls serves both passes. A name without a
  // branch draws nothing here.
  if (n == "speed") {
    p.drawEllipse(QRectF(4, 4, 56, 56));
    p.drawEllipse(QRectF(8, 8, 48, 48));
    QPainterPath arc;
    arc.arcMoveTo(QRectF(12, 12, 40, 40), -30);
    arc.arcTo(QRectF(12, 12, 40, 40), -30, 240);
    p.drawPath(arc);
  } else if (n == "fuel") {
    p.drawRoundedRect(QRectF(16, 12, 28, 44), 3, 3);
    p.drawRect(QRectF(20, 20, 20, 14));
    const QPointF pts[] = {{44, 40}, {50, 40}, {52, 30}, {48, 28}, {44, 30}};
    p.drawPolyline(pts, 5);
  } else if (n == "gear" || n == "chassis") {
    p.drawEllipse(QRectF(14, 14, 36, 36));
    p.drawEllipse(QRectF(22, 22, 20, 20));
    p.drawEllipse(QRectF(28, 28, 8, 8));
  } else if (n == "damage" || n == "engine") {
    p.drawRect(QRectF(14, 26, 36, 22));
    p.drawRect(QRectF(12, 20, 40, 6));
    p.drawEllipse(QRectF(16, 32, 8, 8));
    p.drawEllipse(QRectF(40, 36, 6, 6));
  } else if (n == "location") {
    QPainterPath path(QPointF(32, 58));
    path.cubicTo(QPointF(48, 42), QPointF(54, 32), QPointF(54, 22));
    path.arcTo(QRectF(10, 4, 44, 44), 0, 180);
    path.cubicTo(QPointF(10, 32), QPointF(16, 42), QPointF(32, 58));
    p.drawPath(path);
    p.drawEllipse(QRectF(26, 16, 12, 12));
  } else if (n == "time") {
    p.drawEllipse(QRectF(6, 6, 52, 52));
    p.drawEllipse(QRectF(10, 10, 44, 44));
  } else if (n == "cargo") {
    p.drawRect(QRectF(12, 12, 40, 40));
    p.drawRect(QRectF(20, 12, 6, 40));
    p.drawRect(QRectF(38, 12, 6, 40));
    p.drawLine(QPointF(12, 32), QPointF(52, 32));
  }
}

// The branches move and rotate the painter without undoing it, so this must stay the last drawing
// step before paint_icon restores the state. Names such as chassis, damage and time have an
// outline but no details.
void draw_details(QPainter& p, const QString& n, const QColor& c) {
  if (n == "speed") {
    p.setPen(QPen(c, 1));
    p.translate(32, 32);
    // Thirteen ticks go from -120 to 120 degrees in steps of 20. Every third one is longer, at
    // -120, -60, 0, 60 and 120; save and restore keep the rotations from adding up.
    for (int i = 0; i <= 12; ++i) {
      p.save();
      p.rotate(-120 + 20 * i);
      const double len = i % 3 == 0 ? 5 : 3;
      p.drawLine(QPointF(0, -22), QPointF(0, -22 + len));
      p.restore();
    }
    // Rotation is clockwise from straight up, so the needle rests on the long tick at 60 degrees.
    p.rotate(60);
    p.setBrush(QColor("#FF0000"));
    const QPointF needle[] = {{-1, 0}, {1, 0}, {0, -24}};
    p.drawPolygon(needle, 3);
    p.setBrush(QColor("#FFFFFF"));
    p.drawEllipse(QRectF(-2, -2, 4, 4));
  } else if (n == "fuel") {
    p.setPen(QPen(c, 3));
    QPainterPath hose(QPointF(44, 50));
    hose.quadTo(QPointF(54, 50), QPointF(50, 40));
    p.drawPath(hose);
    QColor wave = c;
    wave.setAlpha(100);
    p.setBrush(wave);
    QPainterPath w(QPointF(20, 28));
    w.quadTo(QPointF(25, 26), QPointF(30, 28));
    w.quadTo(QPointF(35, 30), QPointF(40, 28));
    w.lineTo(40, 34);
    w.lineTo(20, 34);
    w.closeSubpath();
    p.drawPath(w);
  } else if (n == "gear") {
    p.translate(32, 32);
    p.setPen(Qt::NoPen);
    p.setBrush(c.lighter(120));
    // Here the rotations are meant to add up: ten steps of 36 make a full turn, so the three dots
    // below start from the original orientation.
    for (int i = 0; i < 10; ++i) {
      p.rotate(36);
      p.drawRect(QRectF(-3, -22, 6, 5));
    }
    p.setBrush(Qt::white);
    for (int i = 0; i < 3; ++i) {
      p.rotate(120);
      p.drawEllipse(QRectF(12, 0, 2, 2));
    }
  } else if (n == "engine") {
    p.setPen(QPen(c, 2));
    p.drawLine(QPointF(20, 32), QPointF(40, 36));
    p.drawLine(QPointF(20, 40), QPointF(40, 42));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(18, 20, 2, 2));
    p.drawRect(QRectF(44, 20, 2, 2));
  } else if (n == "location") {
    p.setPen(QPen(c, 2));
    p.setBrush(Qt::NoBrush);
    // drawArc counts in sixteenths of a degree, hence the factor 16; this arc runs from 45 to 135
    // degrees, over the top.
    p.drawArc(QRectF(12, -4, 40, 20), 45 * 16, 90 * 16);
    p.drawArc(QRectF(4, -12, 56, 30), 50 * 16, 80 * 16);
  } else if (n == "cargo") {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (const QPointF& pt : {QPointF(13, 13), QPointF(49, 13), QPointF(13, 49), QPointF(49, 49)})
      p.drawEllipse(QRectF(pt, QSizeF(2, 2)));
  }
}

}  // namespace

void NeonIcon::paint_icon(QPainter& p, const QRectF& rect, const QString& raw_name, const QColor& c) {
  const QString n = raw_name.toLower();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double side = std::min(rect.width(), rect.height());
  // An empty rectangle would give a scale of 0, and the centring step below divides by it.
  if (side <= 0) {
    p.restore();
    return;
  }
  const double s = side / 64.0;
  p.translate(rect.topLeft());
  p.scale(s, s);
  // This runs after scaling, so the offset is in grid units. A 200 by 100 rectangle has s =
  // 1.5625, is 128 units wide and shifts the icon by 32 units to the middle.
  p.translate((rect.width() / s - 64) / 2, (rect.height() / s - 64) / 2);

  QColor glow = c;
  glow.setAlpha(60);
  p.setPen(QPen(glow, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  draw_shape(p, n);

  QLinearGradient g(0, 0, 0, 64);
  g.setColorAt(0, QColor("#FFFFFF"));
  g.setColorAt(0.5, c);
  g.setColorAt(1, c.darker(200));
  p.setPen(QPen(QBrush(g), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  draw_shape(p, n);

  // The highlight does not depend on the name, so even an unknown name shows this faint ellipse.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 40));
  p.drawEllipse(QRectF(10, 5, 44, 20));

  // A starting state for the details: branches that set no pen or brush of their own get solid
  // fills in the icon's colour.
  p.setBrush(c);
  p.setPen(Qt::NoPen);
  draw_details(p, n, c);
  p.restore();
}

void NeonIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint_icon(p, QRectF(rect()), icon_name, color_);
}

}  // namespace halv::overlay::atomic
