/*
 * Paints a fixed card and shows it as a frameless window that stays on top. g_splash is the shared
 * state: show_splash sets it, and the other functions do nothing while it is null. Closing the
 * splash deletes it, and the QPointer then turns null by itself.
 */
#include "halvpro/splash.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QSplashScreen>

namespace halv {

namespace {

QPointer<QSplashScreen> g_splash;

QPixmap splash_picture() {
  QPixmap picture(400, 250);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient background(0, 0, 0, 250);
  background.setColorAt(0, QColor(0x1a, 0x1a, 0x2e));
  background.setColorAt(1, QColor(0x10, 0x10, 0x1c));
  painter.fillRect(picture.rect(), background);
  painter.setPen(QColor(0x00, 0xD4, 0xFF));
  QFont title = painter.font();
  title.setPointSize(20);
  title.setBold(true);
  painter.setFont(title);
  painter.drawText(QRect(0, 70, 400, 50), Qt::AlignCenter, QStringLiteral("Nimbrel Halvesta Pro"));
  painter.end();
  return picture;
}

}  // namespace

QSplashScreen* show_splash() {
  // A pixmap cannot be painted before the Qt application exists.
  if (!QCoreApplication::instance()) return nullptr;
  auto* splash = new QSplashScreen(splash_picture(), Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
  splash->setAttribute(Qt::WA_DeleteOnClose);
  splash->show();
  splash->raise();
  splash->activateWindow();
  g_splash = splash;
  update_splash(QStringLiteral("Uruchamianie..."));
  return splash;
}

void update_splash(const QString& message) {
  if (!g_splash) return;
  g_splash->showMessage(message, Qt::AlignBottom | Qt::AlignHCenter, QColor(0xe0, 0xe0, 0xe0));
  // Start-up work keeps the event loop from running, so the new text is painted by handling events
  // here.
  QCoreApplication::processEvents();
}

void hide_splash(QWidget* main_window) {
  if (!g_splash) return;
  // finish waits for the main window to appear before closing the splash.
  if (main_window)
    g_splash->finish(main_window);
  else
    g_splash->close();
  g_splash = nullptr;
}

QSplashScreen* get_splash() { return g_splash; }

}  // namespace halv
