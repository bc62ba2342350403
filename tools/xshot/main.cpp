// xshot OUT.png [WINDOW_ID]: the window (the whole screen without an id) as a PNG.
#include <cstdio>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

// Returns 2 for wrong arguments, 1 when there is no screen or the picture can't be taken or saved,
// and 0 on success.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: xshot OUT.png [WINDOW_ID]\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::fprintf(stderr, "xshot: no screen\n");
    return 1;
  }
  bool ok = true;
  // Base 0 accepts decimal and 0x-prefixed ids, so 0x1a and 26 name the same window.
  const WId window = argc > 2 ? QByteArray(argv[2]).toULongLong(&ok, 0) : 0;
  if (!ok) {
    std::fprintf(stderr, "xshot: bad window id %s\n", argv[2]);
    return 2;
  }
  const QPixmap picture = screen->grabWindow(window);
  if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "xshot: could not save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
