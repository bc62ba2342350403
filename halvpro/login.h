#pragma once
// The direct-launch path: silent login with the remembered credentials, else the login window;
// a login starts the application.
#include <QString>

class QSplashScreen;

namespace halv {

int run_with_login(const QString& stylesheet, QSplashScreen* splash);

}  // namespace halv
