/*
 * Flattens the nested snapshot into the single-level map that the assistant's rules read, filling
 * gaps from a second source where there is one. Absent numbers come out as 0, apart from the fuel
 * keys, which are left out as a set.
 */
#include "app/assistant/assistant_feed.h"

#include "app/truthy.h"

namespace halv {

QVariantMap assistant_telemetry(const QVariantMap& snapshot, const QVariantMap& break_state) {
  // An empty result tells the copilot and the telemetry-based rules that there is nothing to
  // judge.
  if (snapshot.isEmpty()) return {};
  const QVariantMap truck = snapshot.value(QStringLiteral("truck")).toMap();
  const QVariantMap fuel = truck.value(QStringLiteral("fuel")).toMap();
  const QVariantMap navigation = snapshot.value(QStringLiteral("navigation")).toMap();
  const QVariantMap job = snapshot.value(QStringLiteral("job")).toMap();

  QVariantMap t;
  const QVariant speed = snapshot.value(QStringLiteral("speed"));
  // Tests for presence, not for zero: a reported standstill stays 0 and isn't replaced by the
  // break state's speed.
  t.insert("speed", speed.isValid() ? speed.toDouble() : break_state.value(QStringLiteral("speed_kmh")).toDouble());
  t.insert("speed_limit", navigation.value(QStringLiteral("speed_limit")).toDouble());
  const double capacity = fuel.value(QStringLiteral("capacity")).toDouble();
  if (capacity > 0) {
    const QVariant level = snapshot.contains(QStringLiteral("fuel")) ? snapshot.value(QStringLiteral("fuel"))
                                                                     : fuel.value(QStringLiteral("amount"));
    t.insert("fuel", level.toDouble());
    t.insert("fuel_capacity", capacity);
    // The range goes in as reported, while the average below is scaled: 0.3 litres per km becomes
    // 30 per 100 km.
    t.insert("fuel_range", fuel.value(QStringLiteral("range")).toDouble());
    // The game gives litres per km.
    t.insert("fuel_avg_consumption", fuel.value(QStringLiteral("avg_consumption")).toDouble() * 100.0);
  }
  // Any one sign is enough, so a job object that names a cargo or a destination counts even while
  // tracking isn't active.
  const bool has_job = is_truthy(snapshot.value(QStringLiteral("tracking_active"))) ||
                       !job.value(QStringLiteral("cargo")).toString().isEmpty() ||
                       !job.value(QStringLiteral("destination_city")).toString().isEmpty();
  t.insert("has_job", has_job);
  t.insert("cargo_mass", job.value(QStringLiteral("cargo_mass")).toDouble());
  t.insert("income", job.value(QStringLiteral("income")).toDouble());
  t.insert("navigation_distance", navigation.value(QStringLiteral("distance")).toDouble());
  return t;
}

}  // namespace halv
