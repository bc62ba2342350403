/*
 * Keeps one on/off flag, switched on by a password check against a PBKDF2 hash and carried over
 * restarts as an HMAC in the settings store. The constructor reads the password hash before it
 * loads the state, because the HMAC covers that hash. Activating and deactivating set the flag,
 * save it and then emit the signal; at the next start the HMAC is computed again and compared with
 * the stored text. Its key comes from the credential store and stays cached in the object once it
 * has been read or written.
 */
#include "app/admin_manager.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <QLoggingCategory>
#include <QSettings>
#include <QStringList>
#include <QSysInfo>

#include "app/settings_manager.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_admin, "app.admin_manager")

const QString AdminManager::kDefaultMasterPasswordHash = QStringLiteral(
    "pbkdf2_sha256$600000$2b10ed1d0aaae7b7f84cddb1d6178f97$caf712449a0a83e1a4eda8fa1b5ba395006cc27873addd5a0e3740ba661cdd15");

namespace {

constexpr int kMaxIterations = 10000000;  // a setting must not stall the GUI thread for minutes
// Length of the HMAC key in raw bytes. A cached or stored secret of another size counts as absent.
constexpr int kSecretBytes = 32;
const QString kModeHashKey = QStringLiteral("admin/mode_hash");

QString flag_text(bool flag) { return flag ? QStringLiteral("true") : QStringLiteral("false"); }

// `out` gets its full size first, since OpenSSL writes straight into its buffer. After a false its
// bytes are not a key.
bool pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations, int length, QByteArray* out) {
  out->resize(length);
  return PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
                           iterations, EVP_sha256(), length, reinterpret_cast<unsigned char*>(out->data())) == 1;
}

// The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
// buffers and would run past the end of a shorter one.
bool equal_constant_time(const QByteArray& a, const QByteArray& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

// Built on the first call and then shared, so a start that needs no secret does not create it.
CredentialStore& secret_store() {
  static KeychainCredentialStore store(KeychainCredentialStore::kAdminService);
  return store;
}

struct ParsedHash {
  int iterations = 0;
  QByteArray salt, key;
};

// Fills `out` step by step, so after a false it may be half filled and must not be used. A text
// with a salt of 32 hex digits and a key of 64 gives 16 and 32 bytes; keys from 16 to 64 bytes are
// accepted.
bool parse_hash(const QString& text, ParsedHash* out) {
  const QStringList parts = text.split(u'$');
  if (parts.size() != 4 || parts[0] != u"pbkdf2_sha256") return false;
  bool ok = false;
  out->iterations = parts[1].toInt(&ok);
  // `ok` is false for text that is no number or does not fit an int. Zero is refused too, as
  // PBKDF2 needs at least one round.
  if (!ok || out->iterations < 1 || out->iterations > kMaxIterations) return false;
  out->salt = QByteArray::fromHex(parts[2].toLatin1());
  out->key = QByteArray::fromHex(parts[3].toLatin1());
  // fromHex skips what is not hex; a round trip tells a clean field from a damaged one.
  return !out->salt.isEmpty() && out->key.size() >= 16 && out->key.size() <= 64 && out->salt.toHex() == parts[2].toLower().toLatin1() &&
         out->key.toHex() == parts[3].toLower().toLatin1();
}

}  // namespace

// A new random salt goes into each call, so the same password gives a different text every time.
// On failure the result is empty, which parse_hash() refuses because it lacks the four parts. An
// iteration count above kMaxIterations gives a text that password_matches() refuses as well.
QString make_password_hash(const QString& password, int iterations) {
  QByteArray salt(16, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1) return {};
  QByteArray key;
  if (!pbkdf2(password.toUtf8(), salt, iterations, 32, &key)) return {};
  return QStringLiteral("pbkdf2_sha256$%1$%2$%3")
      .arg(iterations)
      .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(key.toHex()));
}

bool password_matches(const QString& password, const QString& stored_hash) {
  ParsedHash parsed;
  if (!parse_hash(stored_hash, &parsed)) return false;
  QByteArray key;
  // The derived key takes the length of the stored one, so a hash with a key of another permitted
  // length can still be compared.
  if (!pbkdf2(password.toUtf8(), parsed.salt, parsed.iterations, static_cast<int>(parsed.key.size()), &key))
    return false;
  return equal_constant_time(key, parsed.key);
}

AdminManager::AdminManager(QObject* parent)
    : QObject(parent), store_(new QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro"))) {
  // Must come before load_state(), whose HMAC is computed over this text. It is read once, so a
  // changed setting takes effect with the next object.
  master_password_hash_ = get_settings().get(kMasterPasswordHashKey, kDefaultMasterPasswordHash).toString();
  ParsedHash parsed;
  // Parsed here for the warning alone. The object still starts, and verify_password() then fails
  // for any password.
  if (!parse_hash(master_password_hash_, &parsed))
    qCWarning(lc_admin).noquote() << "[AdminManager] The master password setting is not a valid password hash - "
                                     "administrator mode cannot be switched on";
  load_state();
  qCInfo(lc_admin).noquote() << "AdminManager initialized. Admin mode: " + flag_text(admin_mode_);
}

// The settings object was created without a parent, so Qt does not delete it.
AdminManager::~AdminManager() { delete store_; }

// The first variable with a value wins. User "driver" on host "farm-pc" gives "driver@farm-pc";
// when either part changes, so does the message under the HMAC, and a saved state no longer
// matches.
QString AdminManager::machine_salt() const {
  QString user;
  for (const char* name : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
    user = qEnvironmentVariable(name);  // an empty value counts as unset
    if (!user.isEmpty()) break;
  }
  const QString host = QSysInfo::machineHostName();
  if (user.isEmpty() || host.isEmpty()) {
    qCWarning(lc_admin).noquote() << QStringLiteral("Could not generate machine salt: %1 is unknown")
                                         .arg(user.isEmpty() ? "the user name" : "the host name");
    return get_settings().get(kMachineSaltFallbackKey, kDefaultMachineSaltFallback).toString();
  }
  return user + "@" + host;
}

QString AdminManager::state_hash() const {
  if (secret_.size() != kSecretBytes) return {};
  // Bound to the stored password hash: a new master password voids the saved state.
  const QByteArray message = (master_password_hash_ + machine_salt()).toUtf8();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // HMAC returns null on failure. Otherwise `length` is 32 for SHA-256, and the result has 64 hex
  // digits.
  if (!HMAC(EVP_sha256(), secret_.constData(), static_cast<int>(secret_.size()),
            reinterpret_cast<const unsigned char*>(message.constData()), static_cast<size_t>(message.size()), digest,
            &length))
    return {};
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

CredentialStatus AdminManager::load_secret(bool create) {
  // Once known, the secret is taken from memory, so later saves do not ask the credential store
  // again.
  if (secret_.size() == kSecretBytes) return CredentialStatus::ok;
  QString text;
  CredentialStatus status = secret_store().read(kSecretKey, &text);
  const QByteArray secret = QByteArray::fromBase64(text.toLatin1());
  // A value that does not decode to 32 bytes is handled like a missing one: with `create` it is
  // overwritten, without it load_state() drops the saved hash.
  if (status == CredentialStatus::ok && secret.size() != kSecretBytes) status = CredentialStatus::not_found;
  if (status == CredentialStatus::ok) {
    secret_ = secret;
    return status;
  }
  // An unavailable store may still hold the secret, so a new one is made just for not_found.
  if (status != CredentialStatus::not_found || !create) return status;
  QByteArray fresh(kSecretBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), kSecretBytes) != 1) return CredentialStatus::unavailable;
  status = secret_store().write(kSecretKey, QString::fromLatin1(fresh.toBase64()));
  // Cached after the write has succeeded: a state hash keyed by a secret that was not stored could
  // not be checked after a restart.
  if (status == CredentialStatus::ok) secret_ = fresh;
  return status;
}

// An empty password is refused before the key derivation. Any other one costs the full iteration
// count of the stored hash on the calling thread.
bool AdminManager::verify_password(const QString& password) {
  if (password.isEmpty()) return false;
  if (password_matches(password, master_password_hash_)) {
    qCInfo(lc_admin).noquote() << "Admin password verified successfully";
    return true;
  }
  qCWarning(lc_admin).noquote() << "Failed admin password verification attempt";
  return false;
}

// The password is checked even when the mode is already on, so a wrong one returns false in both
// states. True means that the mode is on now, not that it was saved: save_state() logs its
// failures and returns nothing.
bool AdminManager::activate_admin_mode(const QString& password) {
  if (!verify_password(password)) return false;
  if (admin_mode_) {
    qCDebug(lc_admin).noquote() << "Admin mode already active - skipping activation";
    return true;
  }
  admin_mode_ = true;
  save_state();
  emit admin_mode_changed(true);
  qCInfo(lc_admin).noquote() << "Admin mode ACTIVATED";
  return true;
}

void AdminManager::deactivate_admin_mode() {
  if (!admin_mode_) {
    qCDebug(lc_admin).noquote() << "Admin mode already inactive - skipping deactivation";
    return;
  }
  admin_mode_ = false;
  save_state();
  emit admin_mode_changed(false);
  qCInfo(lc_admin).noquote() << "Admin mode DEACTIVATED";
}

bool AdminManager::is_admin_mode() const {
  qCDebug(lc_admin).noquote() << "[AdminManager.is_admin_mode] Called, returning: " + flag_text(admin_mode_);
  return admin_mode_;
}

// Unlike deactivate_admin_mode(), this removes the hash and emits the signal even when the mode is
// already off. The secret stays in the credential store and in memory for the next activation.
void AdminManager::clear_admin_state() {
  qCWarning(lc_admin).noquote() << "[AdminManager] Clearing admin state (manual reset)";
  admin_mode_ = false;
  store_->remove(kModeHashKey);
  store_->sync();
  emit admin_mode_changed(false);
  qCInfo(lc_admin).noquote() << "[AdminManager] Admin state cleared";
}

void AdminManager::save_state() {
  // Switching off stops at the first operand and does not touch the credential store. Switching on
  // passes true, so the first activation creates the secret.
  const bool remembered = admin_mode_ && load_secret(true) == CredentialStatus::ok;
  if (admin_mode_ && !remembered)
    qCWarning(lc_admin).noquote() << "[AdminManager] No credential store - admin mode will not be remembered after "
                                     "a restart";
  // Without a usable secret the key is removed rather than left, so an older hash does not decide
  // the next start.
  if (remembered)
    store_->setValue(kModeHashKey, state_hash());
  else
    store_->remove(kModeHashKey);
  // sync() writes the change out now, so that the status read next reflects this save.
  store_->sync();
  if (store_->status() != QSettings::NoError) {
    qCCritical(lc_admin).noquote() << QStringLiteral("Failed to save admin state: settings store error %1 (%2)")
                                          .arg(static_cast<int>(store_->status()))
                                          .arg(store_->fileName());
    return;
  }
  qCDebug(lc_admin).noquote() << "Admin state saved: " + flag_text(admin_mode_);
}

void AdminManager::load_state() {
  const QString stored = store_->value(kModeHashKey).toString();
  qCInfo(lc_admin).noquote() << "[AdminManager._load_state] Stored hash exists: " + flag_text(store_->contains(kModeHashKey));
  admin_mode_ = false;
  // Only a stored state asks the credential store: a start without one never waits on it.
  const CredentialStatus secret = stored.isEmpty() ? CredentialStatus::not_found : load_secret(false);
  if (!stored.isEmpty() && secret == CredentialStatus::unavailable) {
    // Kept: the store may only be locked now, and the hash is worthless without the secret.
    qCWarning(lc_admin).noquote() << "[AdminManager] No credential store - admin mode cannot be restored, starting "
                                     "with admin mode OFF";
  } else if (!stored.isEmpty()) {
    // The secret is tested first because state_hash() is empty without it. Another master
    // password, user, host or secret gives a different HMAC, and the stored hash is then removed.
    if (secret == CredentialStatus::ok && equal_constant_time(stored.toUtf8(), state_hash().toUtf8())) {
      admin_mode_ = true;
      qCInfo(lc_admin).noquote() << "[AdminManager] Admin mode restored from saved state";
    } else {
      qCWarning(lc_admin).noquote() << "[AdminManager] Admin mode hash mismatch - clearing state";
      store_->remove(kModeHashKey);
      store_->sync();
    }
  } else {
    qCInfo(lc_admin).noquote() << "[AdminManager] No saved admin state found - starting with admin mode OFF";
  }
  // Checked last, so an error from removing a mismatched hash is reported too.
  if (store_->status() != QSettings::NoError)
    qCCritical(lc_admin).noquote() << QStringLiteral("[AdminManager] Failed to load admin state: settings store error %1")
                                          .arg(static_cast<int>(store_->status()));
  qCInfo(lc_admin).noquote() << "[AdminManager._load_state] Final admin mode state: " + flag_text(admin_mode_);
}

// The object is not deleted at exit, so its destructor does not run. Changes of the state do not
// depend on it, as they are synced when they are made.
AdminManager& get_admin_manager() {
  static AdminManager* instance = new AdminManager();  // lives as long as the process
  return *instance;
}

bool is_admin_mode() { return get_admin_manager().is_admin_mode(); }

}  // namespace halv
