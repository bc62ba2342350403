#pragma once
// Saves a widget as the user would see it, into the build folder.
#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>

inline QString save_screenshot(QWidget* w, const QString& name) {
  w->show();
  QCoreApplication::processEvents();
  const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
  QDir().mkpath(dir);
  const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
  w->grab().save(path);
  return path;
}

// The program's default theme on the whole application, as the player sees the pages.
inline void apply_program_theme() {
  QFile sheet(QCoreApplication::applicationDirPath() + QStringLiteral("/ui/styles/halv_pro.qss"));
  if (sheet.open(QIODevice::ReadOnly)) qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

// Pixels of `image` inside `rect` whose colour lies within `tolerance` of `colour` per channel.
inline int pixels_near(const QImage& image, const QRect& rect, const QColor& colour, int tolerance = 24) {
  int n = 0;
  const QRect r = rect.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
          std::abs(c.blue() - colour.blue()) <= tolerance)
        ++n;
    }
  return n;
}
