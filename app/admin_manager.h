#pragma once
// Administrator mode: a master password switches it on, and the "on" state survives restarts
// as a hash in the platform settings store that holds only for the same master password, the
// same user and the same computer. The hash is keyed by a random secret of this installation
// kept in the system's credential store, so nothing in the program or the settings is enough
// to make it; without a credential store the mode is not remembered. The master password
// itself is never kept: the settings hold a salted PBKDF2 hash of it, compared in constant
// time. GUI thread only.
#include <QObject>
#include <QString>

#include "app/credential_store.h"

class QSettings;

namespace halv {

// "pbkdf2_sha256$<iterations>$<salt hex>$<derived key hex>": the form of the
// "admin.master_password_hash" setting.
QString make_password_hash(const QString& password, int iterations = 600000);
// Constant-time check of a password against a hash of the form above; false for a malformed hash.
bool password_matches(const QString& password, const QString& stored_hash);

class AdminManager : public QObject {
  Q_OBJECT

 public:
  // Keys of the application's JSON settings that stand in for built-in texts.
  static inline const QString kMasterPasswordHashKey = QStringLiteral("admin.master_password_hash");
  static inline const QString kMachineSaltFallbackKey = QStringLiteral("admin.machine_salt_fallback");
  // The shipped master password, as its hash.
  static const QString kDefaultMasterPasswordHash;
  static inline const QString kDefaultMachineSaltFallback = QStringLiteral("nimbrel-host");

  // The process uses get_admin_manager(); a second object over the same store is what the next
  // start of the program sees. Reads the master password hash and loads the stored state.
  explicit AdminManager(QObject* parent = nullptr);
  ~AdminManager() override;

  bool verify_password(const QString& password);
  bool activate_admin_mode(const QString& password);
  void deactivate_admin_mode();
  bool is_admin_mode() const;
  void clear_admin_state();

  // "user@host", or the fallback setting when either part is unknown.
  QString machine_salt() const;
  // What "admin/mode_hash" holds while the mode is on; empty while the secret is not known.
  QString state_hash() const;
  // Where the secret lives in the credential store.
  static inline const QString kSecretKey = QStringLiteral("mode_secret");

 signals:
  void admin_mode_changed(bool active);

 private:
  void save_state();
  void load_state();
  // Reads the secret from the credential store, or with `create` makes and stores a new one
  // when there is none; not_found and unavailable leave it unknown.
  CredentialStatus load_secret(bool create);

  QSettings* store_;
  bool admin_mode_ = false;
  QString master_password_hash_;
  QByteArray secret_;
};

// The process's one manager (ADMIN_MANAGER), created on first use.
AdminManager& get_admin_manager();
bool is_admin_mode();

}  // namespace halv
