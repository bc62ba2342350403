// Writes the single-value widgets' icons as PNG files: make_overlay_icons <folder> [size].
#include <cstdio>

#include <QDir>
#include <QGuiApplication>

#include "ui/overlay/atomic/icon_art.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_overlay_icons <folder> [size]\n");
    return 2;
  }
  // Qt picks its platform plugin while QGuiApplication is constructed, so this must come first;
  // offscreen lets the tool run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString dir = QString::fromLocal8Bit(argv[1]);
  // Text that is not a number converts to 0 and so becomes 16, as does "8".
  const int size = argc > 2 ? std::max(16, QString::fromLocal8Bit(argv[2]).toInt()) : 64;
  if (!QDir().mkpath(dir)) return 1;
  for (const QString& name : halv::overlay::atomic::overlay_icon_names())
    if (!halv::overlay::atomic::paint_overlay_icon(name, size).save(dir + "/" + name + ".png")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(dir + "/" + name + ".png"));
      // The first failure ends the run; icons already written stay on disk.
      return 1;
    }
  return 0;
}
