#pragma once
// The login path of a direct start: a silent login with the remembered credentials, else the
// login window. The application itself is started through `run_application`, so this library
// needs nothing of the launcher.
#include <functional>
#include <memory>

#include <QString>

class QSplashScreen;

namespace halv {

class WordPressClient;

using RunApplication =
    std::function<int(const QString& stylesheet, std::shared_ptr<WordPressClient> client, QSplashScreen* splash)>;

// The exit code: run_application's after a login, 0 when the window is cancelled, 1 on a fatal
// error.
int run_with_login(const QString& stylesheet, QSplashScreen* splash, const RunApplication& run_application);

}  // namespace halv
