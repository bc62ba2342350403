#include "app/job_hash.h"

#include <QCryptographicHash>

namespace halv {

QString build_job_fingerprint_hash(const QString& fingerprint) {
  // The tracker asks for the same job's hash at every snapshot: the last few answers of each
  // thread are kept.
  struct Answer {
    QString fingerprint, hash;
  };
  thread_local Answer answers[4];
  thread_local unsigned next = 0;
  for (const Answer& a : answers)
    if (!a.hash.isNull() && a.fingerprint == fingerprint) return a.hash;
  Answer& a = answers[next++ % 4];
  a.fingerprint = fingerprint;
  a.hash = QString::fromLatin1(QCryptographicHash::hash(fingerprint.toUtf8(), QCryptographicHash::Sha256).toHex());
  return a.hash;
}

QString build_job_hash_from_data(const QString& source_city, const QString& destination_city,
                                 const QString& cargo, qint64 /*income*/) {
  return build_job_fingerprint_hash(source_city + "|" + destination_city + "|" + cargo);
}

QString build_job_hash(const Job& job) {
  return build_job_hash_from_data(job.from_city, job.to_city, job.cargo, job.income);
}

}  // namespace halv
