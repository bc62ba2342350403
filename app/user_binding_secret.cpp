/*
 * Looks the secret up in the settings at each call, keeping no copy.
 */
#include "app/user_binding_secret.h"

#include "app/settings_manager.h"

namespace halv {

QString user_binding_secret_fallback() {
  return get_settings()
      .get(QStringLiteral("user_binding.secret_fallback"), QStringLiteral("nimbrel-offline-user"))
      .toString();
}

}  // namespace halv
