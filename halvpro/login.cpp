#include "halvpro/login.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lc_login, "halvpro.login")

namespace halv {

int run_with_login(const QString& /*stylesheet*/, QSplashScreen* /*splash*/) {
  qCInfo(lc_login).noquote() << "[UNIFIED_LOGIN] Login window not available in this version - login cancelled";
  return 0;
}

}  // namespace halv
