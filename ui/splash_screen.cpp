/*
 * Paints the start-up card in code and keeps one current splash for the free functions to work on.
 * show_splash makes the application object if there is none, closes the splash before it and shows
 * a new one; update_splash and hide_splash act on the shared pointer and do nothing when it is
 * null. A message goes through showMessage, which stores its alignment and colour, and
 * drawContents reads them back on the repaint.
 */
#include "ui/splash_screen.h"

#include <QApplication>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "app/translucent_window.h"
#include "nimbrel_version.h"

namespace halv {

namespace {

// Turns null by itself when the splash is deleted, so a later call never meets a dangling address.
QPointer<ZorvikSplashScreen> g_splash;

void draw_band(QPainter& painter, const QString& text, int point_size, bool bold, const QColor& color, int top,
               int bottom) {
  QFont font(QStringLiteral("Segoe UI"), point_size);
  font.setBold(bold);
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(QRect(0, top, ZorvikSplashScreen::kWidth, bottom - top), Qt::AlignCenter, text);
}

// Arguments for a Qt application made here without the program's own.
int g_argc = 1;
// QApplication holds on to argc and argv for its whole life, so they live at namespace scope and
// not inside show_splash.
char g_program_name[] = "nimbrel";
char* g_argv[] = {g_program_name, nullptr};

}  // namespace

QPixmap ZorvikSplashScreen::paint_card() {
  QPixmap card(kWidth, kHeight);
  card.fill(Qt::transparent);
  QPainter painter(&card);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  QLinearGradient gradient(0, 0, 0, kHeight);
  gradient.setColorAt(0, QColor(15, 15, 25));
  gradient.setColorAt(1, QColor(5, 5, 15));
  QPainterPath card_shape;
  card_shape.addRoundedRect(QRectF(0, 0, kWidth, kHeight), 15, 15);
  painter.fillPath(card_shape, gradient);

  painter.setPen(QPen(QColor(0, 180, 255, 100), 1));
  painter.setBrush(Qt::NoBrush);
  // One pixel in from each edge (400 - 2 = 398, 250 - 2 = 248), with the radius one less than the
  // card's 15, so the outline runs inside the filled shape.
  painter.drawRoundedRect(QRectF(1, 1, 398, 248), 14, 14);

  draw_band(painter, QStringLiteral("NIMBREL"), 24, true, QColor(0, 200, 255), 50, 100);
  draw_band(painter, QStringLiteral("TRACKER"), 14, false, QColor(180, 180, 200), 100, 130);
  draw_band(painter, QStringLiteral("v" NIMBREL_VERSION), 9, false, QColor(100, 100, 120), 220, 240);
  return card;
}

ZorvikSplashScreen::ZorvikSplashScreen() : QSplashScreen(paint_card(), Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Shaped to the card's rounded corners: without a compositor the transparent corners of a
  // translucent window show black.
  setMask(pixmap().mask());
}

void ZorvikSplashScreen::showEvent(QShowEvent* event) {
  QSplashScreen::showEvent(event);
  renew_translucency_after_map(this);
}

void ZorvikSplashScreen::drawContents(QPainter* painter) {
  // The status sits in its own band between the title and the version line, so a message at
  // the bottom never runs over the version.
  painter->setPen(message_color_);
  painter->drawText(kStatusBand, message_alignment_ | Qt::TextWordWrap, message());
}

void ZorvikSplashScreen::showMessage(const QString& message, int alignment, const QColor& color) {
  status_ = message;
  message_alignment_ = alignment;
  message_color_ = color;
  // The base class repaints at once, so the alignment and colour that drawContents uses must be
  // stored before this call.
  QSplashScreen::showMessage(message, alignment, color);
  // Loading code may not return to the event loop for a while; this lets the new text reach the
  // screen.
  QCoreApplication::processEvents();
}

ZorvikSplashScreen* show_splash(int* argc, char** argv) {
  if (!QCoreApplication::instance()) {
    if (argc && argv)
      new QApplication(*argc, argv);
    else
      new QApplication(g_argc, g_argv);
  }
  if (g_splash) g_splash->close();
  g_splash = new ZorvikSplashScreen();
  g_splash->setAttribute(Qt::WA_DeleteOnClose);
  g_splash->show();
  g_splash->raise();
  g_splash->activateWindow();
  g_splash->showMessage(QStringLiteral("Uruchamianie..."));
  QCoreApplication::processEvents();
  return g_splash;
}

void update_splash(const QString& message) {
  if (g_splash) g_splash->showMessage(message);
}

void hide_splash(QWidget* main_window) {
  if (!g_splash) return;
  ZorvikSplashScreen* splash = g_splash;
  // Cleared before finish, which waits for the window to appear, so a call to update_splash during
  // that wait finds no splash.
  g_splash = nullptr;
  if (main_window)
    splash->finish(main_window);
  else
    splash->close();
}

ZorvikSplashScreen* get_splash() { return g_splash; }

}  // namespace halv
