#include "halvpro/login.h"

#include <memory>

#include "app/launcher/launcher.h"
#include "storage/wordpress_client.h"
#include "ui/login/run_with_login.h"

namespace halv {

int run_with_login(const QString& stylesheet, QSplashScreen* splash) {
  return run_with_login(stylesheet, splash,
                        [](const QString& sheet, std::shared_ptr<WordPressClient> client, QSplashScreen* shown) {
                          // The launcher keeps a pointer for the rest of the run, which ends the process.
                          static std::shared_ptr<WordPressClient> kept;
                          static BackendSession session;
                          kept = client;
                          session.user_id = client->user_id().isValid() ? client->user_id().toLongLong() : 0;
                          session.display_name = client->display_name();
                          session.username = client->username();
                          session.base_url = client->base_url();
                          session.session_open = client->is_logged_in();
                          return run_application(sheet, &session, shown);
                        });
}

}  // namespace halv
