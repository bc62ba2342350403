#include "app/credential_store.h"

#include <memory>

#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace halv {

Q_LOGGING_CATEGORY(lc_credentials, "app.credentials")

namespace {

QString outcome(const QKeychain::Job* job) {
  switch (job->error()) {
    case QKeychain::NoError: return QStringLiteral("done");
    case QKeychain::EntryNotFound: return QStringLiteral("no such entry");
    default: return QStringLiteral("failed: ") + job->errorString();
  }
}

// Runs the job to its end or the time-out. Only the error code and qtkeychain's error text,
// which never holds the secret, are logged.
//
// A job that times out still has its call to the store pending (a prompt may be waiting for
// the player), and qtkeychain cannot cancel it: the answer arrives whenever the prompt is
// answered and is delivered to the job. So the job is not deleted here but handed to itself:
// it lives on until that answer, which is logged and dropped (its caller has moved on), and
// then goes. Later jobs wait behind it in qtkeychain's queue, each with its own time-out.
CredentialStatus run(std::unique_ptr<QKeychain::Job>& owned, int timeout_ms, const char* what,
                     const std::shared_ptr<bool>& waiting, CredentialProblem* problem) {
  *problem = CredentialProblem::none;
  if (*waiting) {
    // One wait at most: the store has not answered an earlier call (a locked keyring's prompt
    // may be open), and this one would only queue behind it.
    qCWarning(lc_credentials).noquote() << "[CREDENTIALS]" << what
                                        << "not tried: the credential store has not answered an earlier call";
    *problem = CredentialProblem::not_answering;
    return CredentialStatus::unavailable;
  }
  QKeychain::Job* job = owned.get();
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
    const QString name = QString::fromLatin1(what);
    *waiting = true;
    QObject::connect(job, &QKeychain::Job::finished, job, [job, name, waiting] {
      qCInfo(lc_credentials).noquote() << "[CREDENTIALS]" << name << "answered late, after its time-out ("
                                       << outcome(job) << "); the answer is not used";
      *waiting = false;
      job->deleteLater();
    });
    owned.release();
    *problem = CredentialProblem::not_answering;
    return CredentialStatus::unavailable;
  }
  switch (job->error()) {
    case QKeychain::NoError: return CredentialStatus::ok;
    case QKeychain::EntryNotFound: return CredentialStatus::not_found;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
      // The keyring stayed locked (its unlock prompt was dismissed).
      qCWarning(lc_credentials).noquote() << "[CREDENTIALS]" << what << "refused: the credential store is locked ("
                                          << job->errorString() << ")";
      *problem = CredentialProblem::locked;
      return CredentialStatus::unavailable;
    default:
      qCWarning(lc_credentials).noquote() << "[CREDENTIALS]" << what << "failed:" << job->errorString();
      *problem = CredentialProblem::no_store;
      return CredentialStatus::unavailable;
  }
}

CredentialStore* g_override = nullptr;

}  // namespace

CredentialStatus KeychainCredentialStore::read(const QString& key, QString* secret) {
  auto read_job = new QKeychain::ReadPasswordJob(service_);
  std::unique_ptr<QKeychain::Job> job(read_job);
  read_job->setKey(key);
  const CredentialStatus status = run(job, timeout_ms_, "read", waiting_, &last_problem_);
  if (status == CredentialStatus::ok && secret) *secret = read_job->textData();
  return status;
}

CredentialStatus KeychainCredentialStore::write(const QString& key, const QString& secret) {
  auto write_job = new QKeychain::WritePasswordJob(service_);
  std::unique_ptr<QKeychain::Job> job(write_job);
  write_job->setKey(key);
  write_job->setTextData(secret);
  return run(job, timeout_ms_, "write", waiting_, &last_problem_);
}

CredentialStatus KeychainCredentialStore::remove(const QString& key) {
  auto remove_job = new QKeychain::DeletePasswordJob(service_);
  std::unique_ptr<QKeychain::Job> job(remove_job);
  remove_job->setKey(key);
  const CredentialStatus status = run(job, timeout_ms_, "remove", waiting_, &last_problem_);
  return status == CredentialStatus::not_found ? CredentialStatus::ok : status;
}

CredentialStore& get_credential_store() {
  static KeychainCredentialStore keychain;
  return g_override ? *g_override : keychain;
}

void set_credential_store(CredentialStore* store) { g_override = store; }

}  // namespace halv
