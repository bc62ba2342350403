// Saves the whole X screen ($DISPLAY) as a PNG: grab_screen OUT.png
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const QString out = QString::fromLocal8Bit(argv[1]);
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return 3;
  return screen->grabWindow(0).save(out, "PNG") ? 0 : 4;
}
