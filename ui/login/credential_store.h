#pragma once
// The remembered login password lives in the system's credential store (the Secret Service on
// Linux), one entry per remembered user. Without a store, or when it is locked, nothing is
// remembered. The password itself is never logged.
#include <QString>

namespace halv {

enum class CredentialStatus { ok, not_found, unavailable };

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialStatus read(const QString& username, QString* password) = 0;
  virtual CredentialStatus write(const QString& username, const QString& password) = 0;
  // A missing entry counts as removed.
  virtual CredentialStatus remove(const QString& username) = 0;
};

// qtkeychain's client of the system store. Each call waits (with a time-out, so a store that
// shows an unlock prompt nobody answers cannot hang the login) on the calling thread.
class KeychainCredentialStore : public CredentialStore {
 public:
  static constexpr const char* kService = "Nimbrel Halvesta Pro login";
  explicit KeychainCredentialStore(int timeout_ms = 10000) : timeout_ms_(timeout_ms) {}
  CredentialStatus read(const QString& username, QString* password) override;
  CredentialStatus write(const QString& username, const QString& password) override;
  CredentialStatus remove(const QString& username) override;

 private:
  int timeout_ms_;
};

// The process's store: the keychain one unless a test set another (null: back to the keychain).
CredentialStore& get_credential_store();
void set_credential_store(CredentialStore* store);

}  // namespace halv
