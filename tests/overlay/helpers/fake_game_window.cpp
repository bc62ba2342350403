// Stands in for the game's window: a top-level window with the game's title, painted like a
// road at dusk so screenshots of the overlay over it read as they would over the game.
// Every mouse press it receives is printed as "press X Y" (screen coordinates), so tests can
// tell whether a click reached the game.
// Usage: fake_game_window [--title TEXT] [--rect X,Y,W,H]
#include <QApplication>
#include <QCommandLineParser>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <cstdio>

namespace {

class GameScene : public QWidget {
 protected:
  void mousePressEvent(QMouseEvent* e) override {
    const QPoint at = e->globalPosition().toPoint();
    std::printf("press %d %d\n", at.x(), at.y());
    std::fflush(stdout);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int horizon = height() * 45 / 100;
    QLinearGradient sky(0, 0, 0, horizon);
    sky.setColorAt(0, QColor(40, 60, 110));
    sky.setColorAt(1, QColor(220, 140, 90));
    p.fillRect(0, 0, width(), horizon, sky);
    p.fillRect(0, horizon, width(), height() - horizon, QColor(60, 80, 50));
    QPolygon road({{width() / 2 - 20, horizon}, {width() / 2 + 20, horizon}, {width() * 9 / 10, height()},
                   {width() / 10, height()}});
    p.setBrush(QColor(55, 55, 60));
    p.setPen(Qt::NoPen);
    p.drawPolygon(road);
    p.setPen(QPen(QColor(235, 235, 200), 4, Qt::DashLine));
    p.drawLine(width() / 2, horizon, width() / 2, height());
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser cli;
  cli.addOption({"title", "window title", "text", "Euro Truck Simulator 2"});
  // Not "--geometry": Qt takes that one for itself on X11.
  cli.addOption({"rect", "x,y,width,height", "rect", "100,100,800,600"});
  cli.process(app);
  const QStringList g = cli.value("rect").split(',');
  GameScene w;
  w.setWindowTitle(cli.value("title"));
  if (g.size() == 4) w.setGeometry(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt());
  w.show();
  return app.exec();
}
