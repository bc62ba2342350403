/*
 * Looks for a user's remembered password in the credential store first and falls back to the
 * settings entry, which is copied into the store when the store answers that it has no entry. Both
 * functions go through the one store of get_credential_store(), and the problem text is chosen
 * from that store's last problem, so it belongs right after the read it explains.
 */
#include "ui/login/remembered_login.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QStringDecoder>

#include "app/credential_store.h"
#include "app/translations.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_remembered, "ui.login.unified_login")

std::optional<QString> take_remembered_password(const QString& username, bool* store_unavailable) {
  QString stored;
  CredentialStore& store = get_credential_store();
  const CredentialStatus status = store.read(username, &stored);
  if (store_unavailable) *store_unavailable = status == CredentialStatus::unavailable;
  // A stored entry wins: the settings are not even opened then.
  if (status == CredentialStatus::ok) return stored;

  QSettings settings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro"));
  if (!settings.contains(QStringLiteral("login/password"))) return std::nullopt;
  const QByteArray encoded = settings.value(QStringLiteral("login/password")).toString().toLatin1();
  // The abort flag makes a stray character fail the decoding; the default skips it and would yield
  // a different password. "YWJj" gives the bytes of "abc".
  const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString password = decoded ? QString(utf8(*decoded)) : QString();
  // hasError() is meaningful only after the conversion above has run.
  if (!decoded || utf8.hasError() || password.isEmpty()) {
    // Nothing anyone could log in with: it goes.
    settings.remove(QStringLiteral("login/password"));
    settings.sync();
    qCWarning(lc_remembered).noquote() << "[UNIFIED_LOGIN] Could not decode saved password: not UTF-8 text in base64";
    return std::nullopt;
  }
  // The old form leaves the settings only once the store holds it: a store that is locked or
  // answers late must not cost the player the password.
  if (status == CredentialStatus::not_found && store.write(username, password) == CredentialStatus::ok) {
    settings.remove(QStringLiteral("login/password"));
    settings.sync();
    qCInfo(lc_remembered).noquote() << "[UNIFIED_LOGIN] Saved password moved into the credential store";
  } else {
    qCWarning(lc_remembered).noquote()
        << "[UNIFIED_LOGIN] The credential store did not take the saved password: it stays in the settings until "
           "the store can hold it";
  }
  // Returned whether or not the move worked, so a login can go on while the store is locked; the
  // next call then finds the settings entry again.
  return password;
}

QString credential_store_problem_text() {
  // The last two problems leave the switch and share the general text below.
  switch (get_credential_store().last_problem()) {
    case CredentialProblem::locked:
      return get_tr(QStringLiteral("login_error_store_locked"),
                    QStringLiteral("The saved password cannot be read: the credential store is locked"));
    case CredentialProblem::not_answering:
      return get_tr(QStringLiteral("login_error_store_not_answering"),
                    QStringLiteral("The saved password cannot be read: the credential store is locked or not "
                                   "answering (its unlock prompt may be open)"));
    case CredentialProblem::none:
    case CredentialProblem::no_store:
      break;
  }
  return get_tr(QStringLiteral("login_error_store_unavailable"),
                QStringLiteral("The saved password cannot be read: no credential store is available"));
}

}  // namespace halv
