#include "overlay_telemetry.h"

#include <cmath>
#include <exception>

#include <QLoggingCategory>
#include <QStringList>

namespace halv {

Q_LOGGING_CATEGORY(lc_overlay_map, "app.overlay_setup")

namespace {

QVariantMap obj(const QVariantMap& m, const QString& key) { return m.value(key).toMap(); }

bool is_obj(const QVariantMap& m, const QString& key) {
  return m.contains(key) && m.value(key).typeId() == QMetaType::QVariantMap;
}

// The nested object `object` of `out`, made a map if it is none, to be written in place: a
// copy written back would copy the whole object on every key.
QVariantMap& nested(QVariantMap& out, const QString& object) {
  QVariant& v = out[object];
  if (v.typeId() != QMetaType::QVariantMap) v = v.toMap();
  return *static_cast<QVariantMap*>(v.data());
}

// Writes `value` under `key` of the nested object `object` of `out`, creating the object.
void put(QVariantMap& out, const QString& object, const QString& key, const QVariant& value) {
  nested(out, object).insert(key, value);
}

// Input in litres per km; the widgets show litres per 100 km.
double per_100_km(const QVariant& v) {
  const double x = v.toDouble();
  return x > 0 ? x * 100.0 : 0.0;
}

// At least two digits ("07", "123"); formed by hand, as it is asked for on every snapshot.
QString two_digits(qint64 n) {
  if (n < 0 || n > 99) return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
  const QChar digits[2] = {QChar(char16_t(u'0' + n / 10)), QChar(char16_t(u'0' + n % 10))};
  return QString(digits, 2);
}

QString hh_mm_from_minutes(double minutes, const QString& none) {
  if (!(minutes > 0)) return none;
  const auto total = static_cast<qint64>(minutes);
  return two_digits(total / 60) + QLatin1Char(':') + two_digits(total % 60);
}

QString hh_mm_from_seconds(double seconds) {
  if (!(seconds > 0)) return QStringLiteral("--:--");
  const auto total = static_cast<qint64>(seconds);
  return two_digits(total / 3600) + QLatin1Char(':') + two_digits((total % 3600) / 60);
}

}  // namespace

QVariantMap OverlayTelemetryMapper::map_for_overlay(const QVariantMap& snapshot) {
  // 1. Every key of the snapshot stands unless given a new value below.
  QVariantMap out = snapshot;
  const bool has_vehicle = is_obj(snapshot, QStringLiteral("vehicle"));
  const QVariantMap vehicle = obj(snapshot, QStringLiteral("vehicle"));
  const QVariantMap truck = obj(snapshot, QStringLiteral("truck"));

  // 2. The vehicle object's own keys under the widgets' names.
  if (has_vehicle) {
    QVariantMap v = vehicle;
    if (vehicle.contains("fuel")) v.insert("fuel_level_liters", vehicle.value("fuel"));
    if (vehicle.contains("fuel_cap")) v.insert("fuel_capacity_liters", vehicle.value("fuel_cap"));
    if (vehicle.contains("fuel_range")) v.insert("fuel_range_km", vehicle.value("fuel_range"));
    if (vehicle.contains("fuel_consumption"))
      v.insert("fuel_consumption", per_100_km(vehicle.value("fuel_consumption")));
    out.insert("vehicle", v);
  }

  // 3. Speed: the first form present wins; a vehicle speed below 70 is metres per second.
  if (!out.contains("truck") || out.value("truck").typeId() != QMetaType::QVariantMap)
    out.insert("truck", QVariantMap{});
  std::optional<double> speed;
  if (truck.contains("speed_kmh")) speed = truck.value("speed_kmh").toDouble();
  else if (snapshot.contains("speed_kmh")) speed = snapshot.value("speed_kmh").toDouble();
  else if (truck.contains("speed")) speed = truck.value("speed").toDouble();
  else if (vehicle.contains("speed")) {
    const double s = vehicle.value("speed").toDouble();
    speed = std::fabs(s) < 70.0 ? s * 3.6 : s;
  }
  if (speed) {
    const double kmh = std::fabs(*speed);
    out.insert("speed_kmh", kmh);
    put(out, "truck", "speed_kmh", kmh);
  }

  // 4. Pause. The plug-in carries its pause flag as common.paused.
  QVariant paused = snapshot.value("paused");
  if (!paused.isValid() && obj(snapshot, "common").contains("paused")) paused = obj(snapshot, "common").value("paused");
  if (paused.isValid()) {
    out.insert("paused", paused.toBool());
    out.insert("game_paused", paused.toBool());
  }

  // 5. Parking brake; the plug-in carries it as truck.brakes.parking.
  QVariant parking = truck.value("parking_brake");
  if (!parking.isValid()) parking = vehicle.value("parking_brake");
  if (!parking.isValid()) parking = obj(truck, "brakes").value("parking");
  if (parking.isValid()) {
    out.insert("parking_brake", parking.toBool());
    put(out, "truck", "parking_brake", parking.toBool());
    put(nested(out, "truck"), "brakes", "parking", parking.toBool());
  }

  // 6. The remaining vehicle inputs.
  if (vehicle.contains("fuel")) put(out, "truck", "fuel", vehicle.value("fuel"));
  if (vehicle.contains("fuel_range")) put(out, "truck", "fuel_range", vehicle.value("fuel_range"));
  if (vehicle.contains("fuel_cap")) put(out, "truck", "fuel_capacity", vehicle.value("fuel_cap"));
  if (vehicle.contains("fuel_consumption"))
    put(out, "truck", "fuel_consumption_avg", per_100_km(vehicle.value("fuel_consumption")));
  if (vehicle.contains("rpm")) put(out, "truck", "engine_rpm", vehicle.value("rpm"));
  if (vehicle.contains("gear")) put(out, "truck", "gear", vehicle.value("gear"));

  // 7. The truck inputs, with the plug-in's own names where it carries the value elsewhere.
  if (truck.contains("odometer")) put(out, "truck", "odometer", truck.value("odometer"));
  QVariant engine_on = truck.value("engine_on");
  if (!engine_on.isValid()) engine_on = obj(truck, "engine").value("enabled");
  if (engine_on.isValid()) {
    out.insert("engine_on", engine_on.toBool());
    put(out, "truck", "engine_on", engine_on.toBool());
  }
  const QVariantMap systems = obj(truck, "systems");
  double cruise = truck.value("cruise_control_speed").toDouble();
  if (!(cruise > 0) && systems.value("cruise_control_active").toBool())
    cruise = systems.value("cruise_control").toDouble();
  if (cruise > 0) put(out, "truck", "cruise_control_speed", cruise);
  if (truck.value("speed_limit").toDouble() > 0) {
    put(out, "truck", "speed_limit", truck.value("speed_limit"));
    put(out, "navigation", "speed_limit", truck.value("speed_limit"));
  }
  QVariant avg = truck.value("fuel_avg_consumption");
  if (!avg.isValid() && is_obj(truck, "fuel")) avg = obj(truck, "fuel").value("avg_consumption");
  if (avg.isValid()) put(out, "truck", "fuel_consumption_avg", per_100_km(avg));

  // 8. Fatigue, game clock.
  if (is_obj(snapshot, "fatigue"))
    put(out, "session", "work_time",
        hh_mm_from_minutes(obj(snapshot, "fatigue").value("rest_stop_time").toDouble(), QStringLiteral("00:00")));
  if (!is_obj(out, "game")) out.insert("game", QVariantMap{});
  if (snapshot.contains("game_minutes")) put(out, "game", "time", snapshot.value("game_minutes"));

  // 9. Job keys; the tracker is asked once.
  const bool active = tracker_ && tracker_->has_active_job();
  map_job(snapshot, out, active);

  // 10. Navigation inputs (the snapshot's distance is km).
  const QVariantMap nav = obj(snapshot, "navigation");
  if (nav.contains("distance")) {
    const double km = nav.value("distance").toDouble();
    put(out, "job", "remaining_distance", km);
    double driven = 0.0;
    if (active) driven = tracker_->get_driven_distance_km().value_or(0.0);
    put(out, "job", "total_distance", km + driven);
  }
  if (nav.contains("time")) put(out, "job", "eta_time", hh_mm_from_seconds(nav.value("time").toDouble()));
  if (nav.contains("speed_limit")) {
    put(out, "truck", "speed_limit", nav.value("speed_limit"));
    put(out, "navigation", "speed_limit", nav.value("speed_limit"));
  }

  // 11. Cruise control from a vehicle object.
  if (has_vehicle) {
    const double s = std::fabs(vehicle.value("speed").toDouble());
    put(out, "truck", "cruise_control_speed", vehicle.value("cruise").toBool() ? s : 0.0);
  }

  // 12. Once per run: what the snapshot offers.
  if (!keys_logged_) {
    keys_logged_ = true;
    QString line = QStringLiteral("[MAP-OVERLAY-DEBUG] Available keys: ") + QStringList(snapshot.keys()).join(", ");
    for (const char* extra : {"economy", "profile"})
      if (snapshot.contains(extra))
        line += QStringLiteral(" %1: %2").arg(extra, QStringList(obj(snapshot, extra).keys()).join(", "));
    qCInfo(lc_overlay_map).noquote() << line;
  }

  // 13. The tracker's distances and estimates.
  map_tracker(snapshot, out, active);

  // 14. Wear. The plug-in carries it inside truck, not at the top level.
  const bool top_wear = is_obj(snapshot, "wear");
  const QVariantMap wear = top_wear ? obj(snapshot, "wear") : obj(truck, "wear");
  if (!top_wear) qCDebug(lc_overlay_map) << "[MAP-OVERLAY] No wear data in telemetry (top level)";
  if (!wear.isEmpty()) {
    QVariantMap& t = nested(out, "truck");
    if (wear.contains("engine")) t.insert("damage", wear.value("engine")), t.insert("damage_engine", wear.value("engine"));
    if (wear.contains("cabin")) t.insert("cabin_damage", wear.value("cabin")), t.insert("damage_cabin", wear.value("cabin"));
    if (wear.contains("chassis"))
      t.insert("chassis_damage", wear.value("chassis")), t.insert("damage_chassis", wear.value("chassis"));
    if (wear.contains("transmission")) t.insert("damage_transmission", wear.value("transmission"));
    if (wear.contains("tire_fl") || wear.contains("tire_fr"))
      t.insert("damage_wheels", (wear.value("tire_fl").toDouble() + wear.value("tire_fr").toDouble()) / 2.0);
    else if (wear.contains("wheels"))
      t.insert("damage_wheels", wear.value("wheels"));
    if (top_wear) {
      QVariantMap& tw = nested(t, "wear");
      for (const char* k : {"engine", "transmission", "cabin", "chassis", "wheels"})
        if (wear.contains(k)) tw.insert(k, wear.value(k));
      const QVariantMap both = tw;  // `out` may not be written while `t` refers into it
      out.insert("wear", both);
    }
  }

  // 15. Trailer; the plug-in carries its wear as trailer.wear.{body,chassis,wheels}.
  const QVariantMap trailer = obj(snapshot, "trailer");
  if (trailer.contains("mass")) put(out, "trailer", "mass_kg", trailer.value("mass"));
  const QVariantMap trailer_wear = obj(trailer, "wear");
  const struct { const char* out_key; const char* flat; const char* nested; } trailer_keys[] = {
      {"damage", "wear_body", "body"}, {"chassis_damage", "wear_chassis", "chassis"}, {"wheels_damage", "wear_wheels", "wheels"}};
  for (const auto& k : trailer_keys) {
    if (trailer.contains(k.flat)) put(out, "trailer", k.out_key, trailer.value(k.flat));
    else if (trailer_wear.contains(k.nested)) put(out, "trailer", k.out_key, trailer_wear.value(k.nested));
  }

  // 16. The block's own flags win over the snapshot's.
  map_supplementary(out);
  return out;
}

void OverlayTelemetryMapper::map_job(const QVariantMap& snapshot, QVariantMap& out, bool active) {
  const QVariantMap job = obj(snapshot, "job");
  if (active && !job.isEmpty()) {
    QVariantMap& j = nested(out, "job");
    if (job.contains("from")) j.insert("source_city", job.value("from"));
    if (job.contains("to")) j.insert("destination_city", job.value("to"));
    if (job.contains("cargo")) j.insert("cargo_name", job.value("cargo"));
    if (job.contains("mass")) j.insert("cargo_mass", job.value("mass"));
    // The plug-in carries the loaded cargo mass as a top-level offset_680.
    if (!job.contains("offset_680") && snapshot.contains("offset_680")) j.insert("offset_680", snapshot.value("offset_680"));
    if (job.contains("offset_688") && !offset_688_logged_) {
      offset_688_logged_ = true;
      qCInfo(lc_overlay_map).noquote() << "[TELEMETRY] 📊 offset_688 from WebSocket: " + job.value("offset_688").toString();
      qCInfo(lc_overlay_map).noquote() << "[TELEMETRY] 📊 Full job data keys: " + QStringList(job.keys()).join(", ");
      qCInfo(lc_overlay_map).noquote() << "[TELEMETRY] 📊 offset_43824: " + job.value("offset_43824").toString();
    }
    if (j.contains("offset_680") && !offset_680_logged_) {
      offset_680_logged_ = true;
      qCInfo(lc_overlay_map).noquote() << "[TELEMETRY] 📊 offset_680 (legacy) from WebSocket: " +
                                              j.value("offset_680").toString();
    }
    return;
  }
  QVariantMap& j = nested(out, "job");
  for (const char* k : {"source_city", "destination_city", "cargo", "cargo_name"}) j.insert(k, QString());
  j.insert("cargo_mass", 0);
  j.insert("remaining_distance", 0);
  j.insert("eta_time", QStringLiteral("--:--"));
  j.insert("eta_real", QStringLiteral("--:--"));
  j.insert("time_remaining_str", QStringLiteral("--"));
  QVariantMap& n = nested(out, "navigation");
  for (const char* k : {"distance", "time", "estimatedDistance", "estimatedTime"}) n.insert(k, 0);
}

void OverlayTelemetryMapper::map_tracker(const QVariantMap& snapshot, QVariantMap& out, bool active) {
  if (!is_obj(out, "job_tracking")) out.insert("job_tracking", QVariantMap{});
  if (!active) {
    if (snapshot.contains("navigation_distance"))
      put(out, "navigation", "distance", snapshot.value("navigation_distance").toDouble() * 1000.0);
    return;
  }
  const double dest_km = tracker_->get_distance_to_dest_km();
  if (dest_km > 0) {
    put(out, "job_tracking", "navigation_distance_km", dest_km);
    put(out, "navigation", "distance", dest_km * 1000.0);
    put(out, "navigation", "estimatedDistance", dest_km * 1000.0);
    put(out, "job", "remaining_distance", dest_km);
    put(out, "job", "planned_distance_km", dest_km);
  } else if (obj(snapshot, "navigation").contains("distance")) {
    // The plug-in's navigation distance is km; the widgets read metres.
    put(out, "navigation", "distance", obj(snapshot, "navigation").value("distance").toDouble() * 1000.0);
  }
  if (const auto driven = tracker_->get_driven_distance_km()) put(out, "job", "driven_distance", *driven);
  if (const QString eta = tracker_->get_eta_real(); !eta.isEmpty()) put(out, "job", "eta_real", eta);
  if (const QString rest = tracker_->get_time_remaining_str(); !rest.isEmpty()) put(out, "job", "time_remaining_str", rest);
  if (const auto trip = tracker_->get_trip_consumption()) put(out, "job", "trip_consumption", *trip);
}

void OverlayTelemetryMapper::map_supplementary(QVariantMap& out) {
  if (!supplementary_) return;
  QVariantMap flags;
  try {
    flags = supplementary_();
  } catch (const std::exception& e) {
    qCDebug(lc_overlay_map).noquote() << QStringLiteral("[HYBRID] Failed to read SDK supplementary data: %1").arg(e.what());
    return;
  }
  for (auto it = flags.cbegin(); it != flags.cend(); ++it) out.insert(it.key(), it.value());
  if (flags.contains("game_paused")) {
    const bool now = flags.value("game_paused").toBool();
    if (!last_game_paused_ || *last_game_paused_ != now) {
      last_game_paused_ = now;
      qCInfo(lc_overlay_map).noquote() << QStringLiteral("[AUTO-HIDE] Game paused state changed: %1")
                                              .arg(now ? "True" : "False");
    }
  }
}

}  // namespace halv
