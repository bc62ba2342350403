// Writes the panels' icons: the single-value widgets' drawings under the names the panels load.
// The window's own pictures (stats, system, trailer, clock) are the line icons of make_pictures.
#include <QDir>
#include <QGuiApplication>

#include "ui/overlay/atomic/icon_art.h"

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 3) return 2;
  const QString dir = QString::fromLocal8Bit(argv[1]);
  const int size = QString::fromLocal8Bit(argv[2]).toInt();
  QDir().mkpath(dir + QStringLiteral("/overlay"));
  // file name -> drawing
  const QList<QPair<QString, QString>> icons = {
      {"clock_tab.png", "real_time"}, {"speed.png", "speed"}, {"fuel.png", "fuel"},
      {"cargo.png", "cargo"},         {"overlay/damage_premium.png", "engine"}};
  for (const auto& [file, drawing] : icons)
    if (!halv::overlay::atomic::paint_overlay_icon(drawing, size).save(dir + '/' + file)) return 1;
  return 0;
}
