#include "app/credential_store.h"

#include <memory>

#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace halv {

Q_LOGGING_CATEGORY(lc_credentials, "app.credentials")

namespace {

// Runs the job to its end or the time-out. Only the error code and qtkeychain's error text,
// which never holds the secret, are logged.
CredentialStatus run(QKeychain::Job* job, int timeout_ms, const char* what) {
  job->setAutoDelete(false);
  // Never fall back to a plain file: without a real store nothing is remembered.
  job->setInsecureFallback(false);
  QEventLoop loop;
  bool finished = false;
  QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
  job->start();
  if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
  if (!finished) {
    qCWarning(lc_credentials).noquote() << "[CREDENTIALS]" << what << "timed out: credential store not answering";
    return CredentialStatus::unavailable;
  }
  switch (job->error()) {
    case QKeychain::NoError: return CredentialStatus::ok;
    case QKeychain::EntryNotFound: return CredentialStatus::not_found;
    default:
      qCWarning(lc_credentials).noquote() << "[CREDENTIALS]" << what << "failed:" << job->errorString();
      return CredentialStatus::unavailable;
  }
}

CredentialStore* g_override = nullptr;

}  // namespace

CredentialStatus KeychainCredentialStore::read(const QString& key, QString* secret) {
  auto job = std::make_unique<QKeychain::ReadPasswordJob>(service_);
  job->setKey(key);
  const CredentialStatus status = run(job.get(), timeout_ms_, "read");
  if (status == CredentialStatus::ok && secret) *secret = job->textData();
  return status;
}

CredentialStatus KeychainCredentialStore::write(const QString& key, const QString& secret) {
  auto job = std::make_unique<QKeychain::WritePasswordJob>(service_);
  job->setKey(key);
  job->setTextData(secret);
  return run(job.get(), timeout_ms_, "write");
}

CredentialStatus KeychainCredentialStore::remove(const QString& key) {
  auto job = std::make_unique<QKeychain::DeletePasswordJob>(service_);
  job->setKey(key);
  const CredentialStatus status = run(job.get(), timeout_ms_, "remove");
  return status == CredentialStatus::not_found ? CredentialStatus::ok : status;
}

CredentialStore& get_credential_store() {
  static KeychainCredentialStore keychain;
  return g_override ? *g_override : keychain;
}

void set_credential_store(CredentialStore* store) { g_override = store; }

}  // namespace halv
