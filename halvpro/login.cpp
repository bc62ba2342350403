/*
 * Connects a finished login to the launcher. The call inside run_with_login goes to the overload
 * that takes a callback, which receives the logged-in client, wraps it in a session and runs the
 * application.
 */
#include "halvpro/login.h"

#include <memory>

#include "app/launcher/launcher.h"
#include "storage/wordpress_client.h"
#include "ui/login/login_window.h"
#include "ui/login/run_with_login.h"

namespace halv {

int run_with_login(const QString& stylesheet, QSplashScreen* splash) {
  return run_with_login(stylesheet, splash,
                        [](const QString& sheet, std::shared_ptr<WordPressClient> client, QSplashScreen* shown) {
                          // The launcher keeps a pointer for the rest of the run, which ends the process.
                          static BackendSession session;
                          session = BackendSession::from_client(std::move(client));
                          // Lets the running application ask for a new login: the window is modal,
                          // and cancelling it yields a null client.
                          session.ask_login = [](const QString& notice) -> std::shared_ptr<WordPressClient> {
                            UnifiedLoginWindow window(nullptr, QStringLiteral("halvesta"));
                            window.show_notice(notice);
                            return window.exec() == QDialog::Accepted ? window.wordpress_client() : nullptr;
                          };
                          return run_application(sheet, &session, shown);
                        });
}

}  // namespace halv
