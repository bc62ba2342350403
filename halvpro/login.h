#pragma once
// The direct-launch path. The login window is not part of the application yet: the path
// ends as a cancelled login does.
#include <QString>

class QSplashScreen;

namespace halv {

int run_with_login(const QString& stylesheet, QSplashScreen* splash);

}  // namespace halv
