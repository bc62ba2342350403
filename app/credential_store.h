#pragma once
// Secrets kept in the system's credential store (the Secret Service on Linux): the remembered
// login password, one entry per remembered user, and the installation's administrator mode
// secret. Without a store, or when it is locked, nothing is remembered. A secret is never logged.
#include <QString>

namespace halv {

enum class CredentialStatus { ok, not_found, unavailable };

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialStatus read(const QString& key, QString* secret) = 0;
  virtual CredentialStatus write(const QString& key, const QString& secret) = 0;
  // A missing entry counts as removed.
  virtual CredentialStatus remove(const QString& key) = 0;
};

// qtkeychain's client of the system store, the entries of one service. Each call waits (with a
// time-out, so a store that shows an unlock prompt nobody answers cannot hang the program) on
// the calling thread. A call that timed out leaves its job waiting for the store's answer,
// which is logged when it comes and not used.
class KeychainCredentialStore : public CredentialStore {
 public:
  static constexpr const char* kService = "Nimbrel Halvesta Pro login";
  static constexpr const char* kAdminService = "Nimbrel Halvesta Pro administrator mode";
  explicit KeychainCredentialStore(const char* service = kService, int timeout_ms = 10000)
      : service_(QString::fromLatin1(service)), timeout_ms_(timeout_ms) {}
  CredentialStatus read(const QString& key, QString* secret) override;
  CredentialStatus write(const QString& key, const QString& secret) override;
  CredentialStatus remove(const QString& key) override;

 private:
  QString service_;
  int timeout_ms_;
};

// The process's store of login passwords: the keychain one unless a test set another (null:
// back to the keychain).
CredentialStore& get_credential_store();
void set_credential_store(CredentialStore* store);

}  // namespace halv
