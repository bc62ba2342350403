#pragma once
// The painted start-up card shown while the application loads. GUI thread only.
#include <QColor>
#include <QRect>
#include <QSplashScreen>
#include <QString>

class QWidget;

namespace halv {

class ZorvikSplashScreen : public QSplashScreen {
  Q_OBJECT

 public:
  static constexpr int kWidth = 400, kHeight = 250;
  // Where the status text is drawn: below the title bands, above the version band (220 to 240).
  static constexpr QRect kStatusBand{5, 140, kWidth - 10, 75};

  ZorvikSplashScreen();

  const QString& status() const { return status_; }
  // The card alone, as painted (400 x 250, transparent outside the rounded rectangle).
  static QPixmap paint_card();

 public slots:
  void showMessage(const QString& message, int alignment = Qt::AlignBottom | Qt::AlignHCenter,
                   const QColor& color = QColor(150, 150, 170));
  void setProgress(int /*percent*/) {}

 protected:
  void drawContents(QPainter* painter) override;
  void showEvent(QShowEvent* event) override;

 private:
  QString status_ = QStringLiteral("Uruchamianie...");
  int message_alignment_ = Qt::AlignBottom | Qt::AlignHCenter;
  QColor message_color_{150, 150, 170};
};

// Creates the Qt application object when there is none (with the program's arguments when the
// caller passes main's; they must outlive it), then shows a new current splash.
ZorvikSplashScreen* show_splash(int* argc = nullptr, char** argv = nullptr);
void update_splash(const QString& message);
// Closes the current splash at once, or once `main_window` is shown.
void hide_splash(QWidget* main_window = nullptr);
ZorvikSplashScreen* get_splash();

}  // namespace halv
