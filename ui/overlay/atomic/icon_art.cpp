/*
 * Paints each overlay icon into a transparent square image, entirely from vector outlines laid out
 * on a 64-unit grid. paint_overlay_icon looks up a colour and an outline by name, scales the
 * painter from grid units to pixels, then builds the picture in layers: a wide translucent stroke,
 * a narrower gradient stroke and, for a few names, a solid accent. The name strings tie the parts
 * together, so a new icon needs an entry in the name list, a branch in shape_of and, unless it is
 * to be cyan, a place in a colour group. Nothing is shared between calls except constant lists.
 */
#include "ui/overlay/atomic/icon_art.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace halv::overlay::atomic {

// The list is built once on the first call and lives until the program ends, so callers may keep
// the reference.
const QStringList& overlay_icon_names() {
  static const QStringList names = {"speed",  "gear",        "rpm",          "cruise",   "fuel",      "range",
                                    "engine", "wheels",      "cabin",        "chassis",  "transmission",
                                    "source", "destination", "progress",     "job_distance", "eta",
                                    "time_left", "cargo",    "real_time",    "game_time", "odometer"};
  return names;
}

namespace {

// The groups are tested in turn and a name in none of them gets cyan, which here covers speed,
// gear, rpm, cruise and odometer as well as unknown names.
QColor colour_of(const QString& n) {
  static const QStringList fuel = {"fuel", "range"};
  static const QStringList damage = {"engine", "wheels", "cabin", "chassis", "transmission"};
  static const QStringList job = {"source", "destination", "progress", "job_distance", "cargo"};
  static const QStringList time = {"eta", "time_left", "real_time", "game_time"};
  if (fuel.contains(n)) return QColor("#00FF88");
  if (damage.contains(n)) return QColor("#FF4D7A");
  if (job.contains(n)) return QColor("#FF00F5");
  if (time.contains(n)) return QColor("#FFD700");
  return QColor("#00D4FF");
}

QPainterPath clock_face(double cx, double cy, double r) {
  QPainterPath p;
  p.addEllipse(QPointF(cx, cy), r, r);
  return p;
}

// The outline of each icon on a 64-unit grid; stroked twice (glow, then the main stroke).
QPainterPath shape_of(const QString& n) {
  QPainterPath p;
  if (n == "speed" || n == "cruise" || n == "rpm") {
    // arcMoveTo puts the pen on the arc's start; without it arcTo would first draw a line from the
    // path's origin. Qt angles run counter-clockwise from three o'clock, so -30 plus a sweep of
    // 240 ends at 210 and leaves the dial open at the bottom.
    p.arcMoveTo(QRectF(8, 10, 48, 48), -30);
    p.arcTo(QRectF(8, 10, 48, 48), -30, 240);
    const double angle = n == "rpm" ? 150 : n == "cruise" ? 90 : 45;  // needle direction
    QPainterPath needle;
    needle.moveTo(32, 34);
    // The needle starts at (32, 34), the centre of the arc's rectangle. For speed, 20 units at 45
    // degrees end near (46.1, 19.9), up and to the right, because fromPolar already allows for y
    // growing downwards.
    needle.lineTo(QLineF::fromPolar(20, angle).translated(32, 34).p2());
    p.addPath(needle);
    if (n == "cruise") {
      p.moveTo(18, 56);
      p.lineTo(46, 56);
      p.moveTo(40, 51);
      p.lineTo(46, 56);
      p.lineTo(40, 61);
    }
  } else if (n == "gear") {
    // Eight short teeth, 45 degrees apart, run from the rim at radius 18 out to 26; the circle
    // drawn afterwards joins their inner ends.
    for (int i = 0; i < 8; ++i) {
      const QLineF spoke = QLineF::fromPolar(26, i * 45.0).translated(32, 32);
      const QLineF inner = QLineF::fromPolar(18, i * 45.0).translated(32, 32);
      p.moveTo(inner.p2());
      p.lineTo(spoke.p2());
    }
    p.addEllipse(QPointF(32, 32), 18, 18);
    p.addEllipse(QPointF(32, 32), 7, 7);
  } else if (n == "fuel") {
    p.addRoundedRect(QRectF(14, 10, 28, 46), 4, 4);
    p.addRect(QRectF(19, 17, 18, 12));
    p.moveTo(42, 40);
    p.lineTo(50, 40);
    p.lineTo(52, 22);
    p.lineTo(46, 16);
  } else if (n == "range") {
    p.moveTo(24, 8);  // a fuel drop
    p.cubicTo(14, 22, 10, 30, 24, 38);
    p.cubicTo(38, 30, 34, 22, 24, 8);
    p.moveTo(10, 52);  // and the road ahead
    p.lineTo(54, 52);
    p.moveTo(46, 45);
    p.lineTo(54, 52);
    p.lineTo(46, 59);
  } else if (n == "engine") {
    p.addRect(QRectF(14, 22, 36, 26));
    p.addRect(QRectF(20, 14, 16, 8));
    p.moveTo(14, 32);
    p.lineTo(6, 32);
    p.moveTo(50, 30);
    p.lineTo(58, 30);
    p.lineTo(58, 42);
    p.lineTo(50, 42);
  } else if (n == "wheels") {
    p.addEllipse(QPointF(32, 32), 24, 24);
    p.addEllipse(QPointF(32, 32), 8, 8);
    for (int i = 0; i < 5; ++i) {
      // Starting at 90 degrees points the first spoke straight up, and steps of 72 spread the five
      // evenly over the full turn.
      p.moveTo(QLineF::fromPolar(8, 90 + i * 72.0).translated(32, 32).p2());
      p.lineTo(QLineF::fromPolar(20, 90 + i * 72.0).translated(32, 32).p2());
    }
  } else if (n == "cabin") {
    p.moveTo(10, 50);
    p.lineTo(10, 18);
    p.lineTo(40, 18);
    p.lineTo(54, 34);
    p.lineTo(54, 50);
    p.closeSubpath();
    p.addRect(QRectF(16, 24, 20, 12));
    p.addEllipse(QPointF(20, 52), 5, 5);
    p.addEllipse(QPointF(44, 52), 5, 5);
  } else if (n == "chassis") {
    p.moveTo(8, 24);
    p.lineTo(56, 24);
    p.moveTo(8, 40);
    p.lineTo(56, 40);
    for (double x : {12.0, 28.0, 44.0, 54.0}) {
      p.moveTo(x, 24);
      p.lineTo(x, 40);
    }
    p.addEllipse(QPointF(18, 48), 5, 5);
    p.addEllipse(QPointF(46, 48), 5, 5);
  } else if (n == "transmission") {
    for (double x : {16.0, 32.0, 48.0}) {
      p.moveTo(x, 12);
      p.lineTo(x, 52);
    }
    p.moveTo(16, 32);
    p.lineTo(48, 32);
  } else if (n == "source") {
    p.moveTo(32, 58);
    // The right-hand curve ends at (50, 24), exactly where the arc's rectangle has its zero-degree
    // point, and the arc ends at (14, 24), where the left-hand curve takes over. Change one of
    // these and arcTo bridges the gap with a visible straight line.
    p.cubicTo(44, 44, 50, 34, 50, 24);
    p.arcTo(QRectF(14, 6, 36, 36), 0, 180);
    p.cubicTo(14, 34, 20, 44, 32, 58);
    p.addEllipse(QPointF(32, 24), 6, 6);
  } else if (n == "destination") {
    p.moveTo(16, 58);
    p.lineTo(16, 8);
    p.lineTo(50, 16);
    p.lineTo(16, 26);
  } else if (n == "progress") {
    p.addRoundedRect(QRectF(6, 24, 52, 16), 6, 6);
    p.moveTo(12, 32);
    p.lineTo(36, 32);
  } else if (n == "job_distance") {
    p.moveTo(20, 58);
    p.lineTo(28, 6);
    p.moveTo(44, 58);
    p.lineTo(36, 6);
    // Each value gives a dash six units long, for example from 52 up to 46 for y = 48.
    for (double y : {48.0, 32.0, 18.0}) {
      p.moveTo(32, y + 4);
      p.lineTo(32, y - 2);
    }
  } else if (n == "eta") {
    p.addPath(clock_face(28, 32, 20));
    p.moveTo(28, 32);
    p.lineTo(28, 20);
    p.moveTo(28, 32);
    p.lineTo(36, 36);
    p.moveTo(50, 32);
    p.lineTo(60, 32);
    p.moveTo(55, 27);
    p.lineTo(60, 32);
    p.lineTo(55, 37);
  } else if (n == "time_left") {
    p.moveTo(18, 8);
    p.lineTo(46, 8);
    // Both halves pass through (32, 32), so one continuous line makes two triangles that meet at
    // the waist.
    p.lineTo(32, 32);
    p.lineTo(46, 56);
    p.lineTo(18, 56);
    p.lineTo(32, 32);
    p.closeSubpath();
  } else if (n == "cargo") {
    p.addRect(QRectF(10, 14, 44, 36));
    p.moveTo(10, 26);
    p.lineTo(54, 26);
    p.moveTo(32, 14);
    p.lineTo(32, 50);
  } else if (n == "real_time" || n == "game_time") {
    p.addPath(clock_face(32, 32, 24));
    p.moveTo(32, 32);
    p.lineTo(32, 16);
    p.moveTo(32, 32);
    p.lineTo(44, 38);
    if (n == "game_time") {
      // Twelve hour ticks sit outside the face, from its radius of 24 out to 29, and are what
      // tells game_time from real_time.
      for (int i = 0; i < 12; ++i) {
        p.moveTo(QLineF::fromPolar(24, i * 30.0).translated(32, 32).p2());
        p.lineTo(QLineF::fromPolar(29, i * 30.0).translated(32, 32).p2());
      }
    }
  } else if (n == "odometer") {
    p.addRoundedRect(QRectF(6, 20, 52, 24), 4, 4);
    for (double x : {19.0, 32.0, 45.0}) {
      p.moveTo(x, 20);
      p.lineTo(x, 44);
    }
  }
  // An unknown name reaches this point with an empty path, so its image stays fully transparent.
  return p;
}

}  // namespace

QImage paint_overlay_icon(const QString& name, int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so it has to be cleared before anything is blended
  // onto it.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // From here on coordinates and pen widths are in grid units: at size 128 the factor is 2 and the
  // 8-unit glow becomes 16 pixels wide.
  p.scale(size / 64.0, size / 64.0);
  const QColor c = colour_of(name);
  const QPainterPath shape = shape_of(name);
  QColor glow = c;
  glow.setAlpha(70);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(glow, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(shape);
  // The gradient spans the whole grid and not the shape's own bounds, so a given height has the
  // same shade in icons of the same colour.
  QLinearGradient g(0, 0, 0, 64);
  g.setColorAt(0, Qt::white);
  g.setColorAt(0.45, c);
  g.setColorAt(1, c.darker(160));
  p.setPen(QPen(QBrush(g), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(shape);
  // Small solid accents where a shape needs a focal point.
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  if (name == "speed" || name == "rpm" || name == "cruise") p.drawEllipse(QPointF(32, 34), 3.5, 3.5);
  if (name == "progress") p.drawRoundedRect(QRectF(10, 28, 26, 8), 3, 3);
  if (name == "destination") {
    // The same triangle as the outline in shape_of, filled half transparently; the two sets of
    // points must be changed together.
    QPainterPath flag(QPointF(16, 8));
    flag.lineTo(50, 16);
    flag.lineTo(16, 26);
    flag.closeSubpath();
    QColor f = c;
    f.setAlpha(110);
    p.fillPath(flag, f);
  }
  return img;
}

}  // namespace halv::overlay::atomic
