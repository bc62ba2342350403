#pragma once
// Secrets kept in the system's credential store (the Secret Service on Linux): the remembered
// login password, one entry per remembered user, and the installation's administrator mode
// secret. Without a store, or when it is locked, nothing is remembered. A secret is never logged.
#include <memory>

#include <QString>

namespace halv {

enum class CredentialStatus { ok, not_found, unavailable };
// Why the last call was `unavailable`, as the player is told.
enum class CredentialProblem { none, no_store, locked, not_answering };

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialStatus read(const QString& key, QString* secret) = 0;
  virtual CredentialStatus write(const QString& key, const QString& secret) = 0;
  // A missing entry counts as removed.
  virtual CredentialStatus remove(const QString& key) = 0;
  virtual CredentialProblem last_problem() const { return CredentialProblem::none; }
};

// qtkeychain's client of the system store, the entries of one service. Each call waits (with a
// time-out, so a store that shows an unlock prompt nobody answers cannot hang the program) on
// the calling thread. A call that timed out leaves its job waiting for the store's answer,
// which is logged when it comes and not used. Until it comes, later calls do not wait again:
// they are `unavailable` at once (the store is locked behind a prompt, or not answering).
class KeychainCredentialStore : public CredentialStore {
 public:
  static constexpr const char* kService = "Nimbrel Halvesta Pro login";
  static constexpr const char* kAdminService = "Nimbrel Halvesta Pro administrator mode";
  explicit KeychainCredentialStore(const char* service = kService, int timeout_ms = 10000)
      : service_(QString::fromLatin1(service)), timeout_ms_(timeout_ms) {}
  CredentialStatus read(const QString& key, QString* secret) override;
  CredentialStatus write(const QString& key, const QString& secret) override;
  CredentialStatus remove(const QString& key) override;
  CredentialProblem last_problem() const override { return last_problem_; }

 private:
  QString service_;
  int timeout_ms_;
  CredentialProblem last_problem_ = CredentialProblem::none;
  // Set while a call that timed out still waits for its answer; shared with that call's job,
  // which may outlive the store.
  std::shared_ptr<bool> waiting_ = std::make_shared<bool>(false);
};

// The process's store of login passwords: the keychain one unless a test set another (null:
// back to the keychain).
CredentialStore& get_credential_store();
void set_credential_store(CredentialStore* store);

}  // namespace halv
