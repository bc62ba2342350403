#pragma once
// Job identity: the lower-case hex SHA-256 of "source|destination|cargo" (UTF-8). The income
// is not part of it: the same route and cargo with another payment is the same job.
#include <QString>

#include "app/app_state.h"

namespace halv {

QString build_job_hash_from_data(const QString& source_city, const QString& destination_city,
                                 const QString& cargo, qint64 income = 0);
QString build_job_hash(const Job& job);
// The same digest of any fingerprint text (a Job fingerprint includes the income).
QString build_job_fingerprint_hash(const QString& fingerprint);

}  // namespace halv
