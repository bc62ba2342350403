#pragma once
// Saves a widget as the user would see it, into the build folder.
#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

inline QString save_screenshot(QWidget* w, const QString& name) {
  w->show();
  QCoreApplication::processEvents();
  const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
  QDir().mkpath(dir);
  const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
  w->grab().save(path);
  return path;
}
