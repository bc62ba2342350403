/*
 * Checks a finished job given as a map and counts the outcomes. A record goes through the required
 * fields, then speed, distance and income, and the first failed check ends it through reject(),
 * which counts it under its reason. The counters are plain members without a lock, so checking,
 * reading and resetting them belong on one thread. One validator for the process is made by the
 * init function and handed out by the getter.
 */
#include "app/anticheat/backend_validator.h"

#include <cmath>
#include <memory>

#include <QLocale>
#include <QLoggingCategory>

#include "app/truthy.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_validator, "app.anticheat.backend_validator")

namespace {

std::unique_ptr<BackendValidator> g_validator;

// A field as a number: absent or null is `fallback`; a text that is no number, or a value
// that is not finite, gives nothing.
std::optional<double> number(const QVariantMap& job, const char* key, double fallback) {
  const QVariant v = job.value(QString::fromLatin1(key));
  if (!v.isValid() || v.isNull()) return fallback;
  bool ok = false;
  const double d = v.toDouble(&ok);
  // Qt reads the texts "nan" and "inf" as numbers with `ok` true, so finiteness needs its own
  // test.
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

// -5 as "-5.0", -5.25 as "-5.25": the shortest text that reads back, always with a point.
QString decimal_text(double v) {
  QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
  // Very large values come out in exponent form, such as "1e+20", and are left as they are.
  if (!s.contains('.') && !s.contains('e')) s += QStringLiteral(".0");
  return s;
}

}  // namespace

// The whole text is the key, so reasons that carry a figure count apart: 103.0 and 104.0 km/h make
// two entries, while two records without cargo share one.
std::pair<bool, std::optional<QString>> BackendValidator::reject(const QString& reason) {
  ++rejected_count_;
  ++rejection_reasons_[reason];
  return {false, reason};
}

std::pair<bool, std::optional<QString>> BackendValidator::validate_job(const QVariantMap& job) {
  ++validated_count_;
  for (const char* field : {"source_city", "destination_city", "cargo", "distance_km"}) {
    if (!is_truthy(job.value(QString::fromLatin1(field))))
      return reject(QStringLiteral("Missing required field: %1").arg(field));
  }
  // A speed, distance or income that is not a finite number cannot be checked against its
  // limit (NaN passes every comparison), so the record is refused.
  const auto max_speed = number(job, "max_speed_kmh", 0.0);
  if (!max_speed) return reject(QStringLiteral("Invalid field: max_speed_kmh"));
  // The comparison is strict: 102.0 passes and 102.5 is refused.
  if (*max_speed > EFFECTIVE_LIMIT_KMH) {
    const QString reason =
        QStringLiteral("Speed limit exceeded: %1 km/h (limit: 100.0 km/h)").arg(*max_speed, 0, 'f', 1);
    qCWarning(lc_validator).noquote() << "[BACKEND_VALIDATOR] ❌ Job rejected:" << reason;
    return reject(reason);
  }
  const auto distance = number(job, "distance_km", 0.0);
  if (!distance) return reject(QStringLiteral("Invalid field: distance_km"));
  // Exactly 0.1 passes; 0.05 is refused with "0.05 km", which is why two decimals are shown.
  if (*distance < MIN_DISTANCE_KM)
    return reject(QStringLiteral("Distance too short: %1 km (min: 0.1 km)").arg(*distance, 0, 'f', 2));
  const auto income = number(job, "income", 0.0);
  if (!income) return reject(QStringLiteral("Invalid field: income"));
  // Zero income passes; -5 is refused as "Invalid income: -5.0".
  if (*income < MIN_INCOME) return reject(QStringLiteral("Invalid income: %1").arg(decimal_text(*income)));
  qCDebug(lc_validator).noquote() << QStringLiteral("[BACKEND_VALIDATOR] ✅ Job valid: %1 → %2, %3 km, max %4 km/h")
                                         .arg(job.value("source_city").toString(), job.value("destination_city").toString())
                                         .arg(*distance, 0, 'f', 1)
                                         .arg(*max_speed, 0, 'f', 1);
  return {true, std::nullopt};
}

// validated_count counts the records checked, rejected ones included, so 40 checks with 3
// rejections give a rate of 0.075. Before the first check the rate is 0.0 instead of a division by
// zero.
QVariantMap BackendValidator::get_stats() const {
  QVariantMap reasons;
  for (auto it = rejection_reasons_.begin(); it != rejection_reasons_.end(); ++it) reasons.insert(it.key(), it.value());
  return {{"validated_count", validated_count_},
          {"rejected_count", rejected_count_},
          {"rejection_rate", validated_count_ ? double(rejected_count_) / double(validated_count_) : 0.0},
          {"rejection_reasons", reasons},
          {"speed_limit_kmh", SPEED_LIMIT_KMH},
          {"tolerance_kmh", TOLERANCE_KMH}};
}

void BackendValidator::reset_stats() {
  validated_count_ = 0;
  rejected_count_ = 0;
  rejection_reasons_.clear();
  qCInfo(lc_validator) << "[BACKEND_VALIDATOR] Stats reset";
}

// A second call destroys the earlier validator with its counts, so pointers obtained before it
// must not be used afterwards.
BackendValidator* init_backend_validator() {
  g_validator = std::make_unique<BackendValidator>();
  qCInfo(lc_validator) << "[BACKEND_VALIDATOR] Global validator initialized";
  return g_validator.get();
}

BackendValidator* get_backend_validator() { return g_validator.get(); }

}  // namespace halv
