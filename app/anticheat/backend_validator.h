#pragma once
// The last check before a finished job goes to the rankings: required fields present, maximum
// speed at most 102 km/h, distance at least 0.1 km, income not negative.
#include <optional>
#include <utility>

#include <QMap>
#include <QString>
#include <QVariantMap>

namespace halv {

class BackendValidator {
 public:
  static constexpr double SPEED_LIMIT_KMH = 100.0;
  static constexpr double TOLERANCE_KMH = 2.0;
  static constexpr double EFFECTIVE_LIMIT_KMH = 102.0;
  static constexpr double MIN_DISTANCE_KM = 0.1;
  static constexpr double MIN_INCOME = 0.0;

  // (valid, reason of a rejection). Runs on the upload's thread only.
  std::pair<bool, std::optional<QString>> validate_job(const QVariantMap& job);
  QVariantMap get_stats() const;
  void reset_stats();

 private:
  std::pair<bool, std::optional<QString>> reject(const QString& reason);

  qint64 validated_count_ = 0;
  qint64 rejected_count_ = 0;
  QMap<QString, qint64> rejection_reasons_;
};

BackendValidator* init_backend_validator();
// Null before init.
BackendValidator* get_backend_validator();

}  // namespace halv
