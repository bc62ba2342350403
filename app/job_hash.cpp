#include "app/job_hash.h"

#include <QCryptographicHash>

namespace halv {

QString build_job_fingerprint_hash(const QString& fingerprint) {
  return QString::fromLatin1(QCryptographicHash::hash(fingerprint.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString build_job_hash_from_data(const QString& source_city, const QString& destination_city,
                                 const QString& cargo, qint64 /*income*/) {
  return build_job_fingerprint_hash(source_city + "|" + destination_city + "|" + cargo);
}

QString build_job_hash(const Job& job) {
  return build_job_hash_from_data(job.from_city, job.to_city, job.cargo, job.income);
}

}  // namespace halv
