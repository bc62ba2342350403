#include "ui/login/remembered_login.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QStringDecoder>

#include "app/credential_store.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_remembered, "ui.login.unified_login")

std::optional<QString> take_remembered_password(const QString& username, bool* store_unavailable) {
  QString stored;
  const CredentialStatus status = get_credential_store().read(username, &stored);
  if (store_unavailable) *store_unavailable = status == CredentialStatus::unavailable;
  if (status == CredentialStatus::ok) return stored;

  QSettings settings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro"));
  if (!settings.contains(QStringLiteral("login/password"))) return std::nullopt;
  const QByteArray encoded = settings.value(QStringLiteral("login/password")).toString().toLatin1();
  // The old form is a secret kept in the clear: it leaves the settings whatever happens next.
  settings.remove(QStringLiteral("login/password"));
  settings.sync();

  const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString password = decoded ? QString(utf8(*decoded)) : QString();
  if (!decoded || utf8.hasError() || password.isEmpty()) {
    qCWarning(lc_remembered).noquote() << "[UNIFIED_LOGIN] Could not decode saved password: not UTF-8 text in base64";
    return std::nullopt;
  }
  if (status == CredentialStatus::not_found &&
      get_credential_store().write(username, password) == CredentialStatus::ok) {
    qCInfo(lc_remembered).noquote() << "[UNIFIED_LOGIN] Saved password moved into the credential store";
  } else {
    qCWarning(lc_remembered).noquote()
        << "[UNIFIED_LOGIN] No credential store available: the saved password was removed from the settings "
           "and is no longer remembered";
  }
  return password;
}

}  // namespace halv
