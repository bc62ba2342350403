#pragma once
// The start-up splash of launcher mode: a painted card with one line of status text.
#include <QString>

class QSplashScreen;
class QWidget;

namespace halv {

// Shows the splash (the Qt application must exist) and keeps it as the current one.
QSplashScreen* show_splash();
void update_splash(const QString& message);
void hide_splash(QWidget* main_window = nullptr);
QSplashScreen* get_splash();

}  // namespace halv
