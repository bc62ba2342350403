/*
 * Builds the widgets' dictionary from a copy of the snapshot, in numbered steps where a later
 * write replaces an earlier one, so their order decides which source wins. Inputs are read from
 * the untouched snapshot or copies of its objects, while results go to `out`, so a converted value
 * is not converted twice. map_job() sets or blanks the job keys first, navigation then fills in
 * distances and times, and map_tracker() replaces those with the tracker's values where it has
 * them. The supplementary flags come last. Between calls the mapper keeps just its log flags and
 * the last pause state.
 */
#include "overlay_telemetry.h"

#include <cmath>
#include <exception>

#include <QLoggingCategory>
#include <QStringList>

namespace halv {

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lc_overlay_map, "app.overlay_setup")

namespace {

// A missing key or a value that is no map gives an empty map, so lookups can be chained without
// checks.
QVariantMap obj(const QVariantMap& m, const QString& key) { return m.value(key).toMap(); }

// Tells a present but empty object from a missing one, which obj() cannot.
bool is_obj(const QVariantMap& m, const QString& key) {
  return m.contains(key) && m.value(key).typeId() == QMetaType::QVariantMap;
}

// The nested object `object` of `out`, made a map if it is none, to be written in place: a
// copy written back would copy the whole object on every key.
QVariantMap& nested(QVariantMap& out, const QString& object) {
  // operator[] creates a missing key with an invalid value, which toMap() turns into an empty map.
  // A plain number or text under the key is lost the same way. The returned reference points into
  // `out`, so it must not be used after that entry is replaced.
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
  // 0.32 becomes 32. Zero, negative, NaN and non-numeric input all give 0.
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
  // Written as a negation so that NaN also gives `none`. Fractions are cut off: 125.9 minutes give
  // "02:05".
  if (!(minutes > 0)) return none;
  const auto total = static_cast<qint64>(minutes);
  return two_digits(total / 60) + QLatin1Char(':') + two_digits(total % 60);
}

// Seconds are dropped, not rounded: 3725 gives "01:02" and 59 gives "00:00", while 0 gives the
// dashes.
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
    // Only this copy gets the converted consumption. Step 6 reads the raw figure from `vehicle`
    // again; taking it from `out` would multiply by 100 twice.
    QVariantMap v = vehicle;
    if (vehicle.contains(u"fuel"_s)) v.insert(u"fuel_level_liters"_s, vehicle.value(u"fuel"_s));
    if (vehicle.contains(u"fuel_cap"_s)) v.insert(u"fuel_capacity_liters"_s, vehicle.value(u"fuel_cap"_s));
    if (vehicle.contains(u"fuel_range"_s)) v.insert(u"fuel_range_km"_s, vehicle.value(u"fuel_range"_s));
    if (vehicle.contains(u"fuel_consumption"_s))
      v.insert(u"fuel_consumption"_s, per_100_km(vehicle.value(u"fuel_consumption"_s)));
    out.insert(u"vehicle"_s, v);
  }

  // 3. Speed: the first form present wins; a vehicle speed below 70 is metres per second.
  if (!out.contains(u"truck"_s) || out.value(u"truck"_s).typeId() != QMetaType::QVariantMap)
    out.insert(u"truck"_s, QVariantMap{});
  // Stays empty when no source has a speed; then no speed key is written, so a missing value is
  // not shown as standing still.
  std::optional<double> speed;
  if (truck.contains(u"speed_kmh"_s)) speed = truck.value(u"speed_kmh"_s).toDouble();
  else if (snapshot.contains(u"speed_kmh"_s)) speed = snapshot.value(u"speed_kmh"_s).toDouble();
  else if (truck.contains(u"speed"_s)) speed = truck.value(u"speed"_s).toDouble();
  else if (vehicle.contains(u"speed"_s)) {
    // 25 becomes 90 km/h, while 80 is kept as 80. The magnitude is compared, so reversing at -5 is
    // converted too and ends as 18 after the sign is dropped below.
    const double s = vehicle.value(u"speed"_s).toDouble();
    speed = std::fabs(s) < 70.0 ? s * 3.6 : s;
  }
  if (speed) {
    const double kmh = std::fabs(*speed);
    out.insert(u"speed_kmh"_s, kmh);
    put(out, u"truck"_s, u"speed_kmh"_s, kmh);
  }

  // 4. Pause. The plug-in carries its pause flag as common.paused.
  QVariant paused = snapshot.value(u"paused"_s);
  if (!paused.isValid() && obj(snapshot, u"common"_s).contains(u"paused"_s)) paused = obj(snapshot, u"common"_s).value(u"paused"_s);
  // With neither source present both keys stay as the snapshot had them, so an unknown state is
  // not reported as running.
  if (paused.isValid()) {
    out.insert(u"paused"_s, paused.toBool());
    out.insert(u"game_paused"_s, paused.toBool());
  }

  // 5. Parking brake; the plug-in carries it as truck.brakes.parking.
  QVariant parking = truck.value(u"parking_brake"_s);
  if (!parking.isValid()) parking = vehicle.value(u"parking_brake"_s);
  if (!parking.isValid()) parking = obj(truck, u"brakes"_s).value(u"parking"_s);
  if (parking.isValid()) {
    out.insert(u"parking_brake"_s, parking.toBool());
    put(out, u"truck"_s, u"parking_brake"_s, parking.toBool());
    // `out` began as a copy of the snapshot, so the other entries of truck.brakes survive this
    // write.
    put(nested(out, u"truck"_s), u"brakes"_s, u"parking"_s, parking.toBool());
  }

  // 6. The remaining vehicle inputs.
  if (vehicle.contains(u"fuel"_s)) put(out, u"truck"_s, u"fuel"_s, vehicle.value(u"fuel"_s));
  if (vehicle.contains(u"fuel_range"_s)) put(out, u"truck"_s, u"fuel_range"_s, vehicle.value(u"fuel_range"_s));
  if (vehicle.contains(u"fuel_cap"_s)) put(out, u"truck"_s, u"fuel_capacity"_s, vehicle.value(u"fuel_cap"_s));
  if (vehicle.contains(u"fuel_consumption"_s))
    put(out, u"truck"_s, u"fuel_consumption_avg"_s, per_100_km(vehicle.value(u"fuel_consumption"_s)));
  if (vehicle.contains(u"rpm"_s)) put(out, u"truck"_s, u"engine_rpm"_s, vehicle.value(u"rpm"_s));
  if (vehicle.contains(u"gear"_s)) put(out, u"truck"_s, u"gear"_s, vehicle.value(u"gear"_s));

  // 7. The truck inputs, with the plug-in's own names where it carries the value elsewhere.
  if (truck.contains(u"odometer"_s)) put(out, u"truck"_s, u"odometer"_s, truck.value(u"odometer"_s));
  QVariant engine_on = truck.value(u"engine_on"_s);
  // The flat key wins even when it is false; the nested one is asked only if the flat one is
  // absent.
  if (!engine_on.isValid()) engine_on = obj(truck, u"engine"_s).value(u"enabled"_s);
  if (engine_on.isValid()) {
    out.insert(u"engine_on"_s, engine_on.toBool());
    put(out, u"truck"_s, u"engine_on"_s, engine_on.toBool());
  }
  const QVariantMap systems = obj(truck, u"systems"_s);
  double cruise = truck.value(u"cruise_control_speed"_s).toDouble();
  // The set speed under systems counts only while cruise control is active, as it may be present
  // when the control is off. Without a positive value nothing is written here.
  if (!(cruise > 0) && systems.value(u"cruise_control_active"_s).toBool())
    cruise = systems.value(u"cruise_control"_s).toDouble();
  if (cruise > 0) put(out, u"truck"_s, u"cruise_control_speed"_s, cruise);
  if (truck.value(u"speed_limit"_s).toDouble() > 0) {
    put(out, u"truck"_s, u"speed_limit"_s, truck.value(u"speed_limit"_s));
    // Provisional: a speed limit in the snapshot's navigation object replaces both copies in step
    // 10.
    put(out, u"navigation"_s, u"speed_limit"_s, truck.value(u"speed_limit"_s));
  }
  QVariant avg = truck.value(u"fuel_avg_consumption"_s);
  if (!avg.isValid() && is_obj(truck, u"fuel"_s)) avg = obj(truck, u"fuel"_s).value(u"avg_consumption"_s);
  // Replaces the average that step 6 took from the vehicle, so the truck's own figure wins when
  // both exist.
  if (avg.isValid()) put(out, u"truck"_s, u"fuel_consumption_avg"_s, per_100_km(avg));

  // 8. Fatigue, game clock.
  if (is_obj(snapshot, u"fatigue"_s))
    put(out, u"session"_s, u"work_time"_s,
        hh_mm_from_minutes(obj(snapshot, u"fatigue"_s).value(u"rest_stop_time"_s).toDouble(), QStringLiteral("00:00")));
  if (!is_obj(out, u"game"_s)) out.insert(u"game"_s, QVariantMap{});
  if (snapshot.contains(u"game_minutes"_s)) put(out, u"game"_s, u"time"_s, snapshot.value(u"game_minutes"_s));

  // 9. Job keys; the tracker is asked once.
  const bool active = tracker_ && tracker_->has_active_job();
  // Has to run before step 10, because without a job it resets distance and time keys that
  // navigation data may then fill. `active` is handed on to map_tracker() so that both act on the
  // same answer.
  map_job(snapshot, out, active);

  // 10. Navigation inputs (the snapshot's distance is km).
  const QVariantMap nav = obj(snapshot, u"navigation"_s);
  if (nav.contains(u"distance"_s)) {
    const double km = nav.value(u"distance"_s).toDouble();
    put(out, u"job"_s, u"remaining_distance"_s, km);
    double driven = 0.0;
    // `active` implies that tracker_ is not null. With 300 km left and 120 km driven the total is
    // 420 km; without a job it is just the distance left.
    if (active) driven = tracker_->get_driven_distance_km().value_or(0.0);
    put(out, u"job"_s, u"total_distance"_s, km + driven);
  }
  // The input is a duration in seconds, so 5400 shows as "01:30".
  if (nav.contains(u"time"_s)) put(out, u"job"_s, u"eta_time"_s, hh_mm_from_seconds(nav.value(u"time"_s).toDouble()));
  if (nav.contains(u"speed_limit"_s)) {
    put(out, u"truck"_s, u"speed_limit"_s, nav.value(u"speed_limit"_s));
    put(out, u"navigation"_s, u"speed_limit"_s, nav.value(u"speed_limit"_s));
  }

  // 11. Cruise control from a vehicle object.
  if (has_vehicle) {
    const double s = std::fabs(vehicle.value(u"speed"_s).toDouble());
    // Whenever there is a vehicle object this replaces the cruise speed of step 7, with 0 if its
    // cruise flag is false or missing.
    put(out, u"truck"_s, u"cruise_control_speed"_s, vehicle.value(u"cruise"_s).toBool() ? s : 0.0);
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
  const bool top_wear = is_obj(snapshot, u"wear"_s);
  // One source is used whole, not merged: a top-level wear object hides truck.wear here even if it
  // is empty.
  const QVariantMap wear = top_wear ? obj(snapshot, u"wear"_s) : obj(truck, u"wear"_s);
  if (!top_wear) qCDebug(lc_overlay_map) << "[MAP-OVERLAY] No wear data in telemetry (top level)";
  if (!wear.isEmpty()) {
    QVariantMap& t = nested(out, u"truck"_s);
    if (wear.contains(u"engine"_s)) t.insert(u"damage"_s, wear.value(u"engine"_s)), t.insert(u"damage_engine"_s, wear.value(u"engine"_s));
    if (wear.contains(u"cabin"_s)) t.insert(u"cabin_damage"_s, wear.value(u"cabin"_s)), t.insert(u"damage_cabin"_s, wear.value(u"cabin"_s));
    if (wear.contains(u"chassis"_s))
      t.insert(u"chassis_damage"_s, wear.value(u"chassis"_s)), t.insert(u"damage_chassis"_s, wear.value(u"chassis"_s));
    if (wear.contains(u"transmission"_s)) t.insert(u"damage_transmission"_s, wear.value(u"transmission"_s));
    // Front tyres at 0.10 and 0.20 give 0.15. The single wheels value is used only when neither
    // front tyre is reported.
    if (wear.contains(u"tire_fl"_s) || wear.contains(u"tire_fr"_s))
      t.insert(u"damage_wheels"_s, (wear.value(u"tire_fl"_s).toDouble() + wear.value(u"tire_fr"_s).toDouble()) / 2.0);
    else if (wear.contains(u"wheels"_s))
      t.insert(u"damage_wheels"_s, wear.value(u"wheels"_s));
    if (top_wear) {
      // The top-level values are laid over what truck.wear already holds, and the result then
      // becomes the top-level wear as well, so both paths read the same.
      QVariantMap& tw = nested(t, u"wear"_s);
      for (const QString& k : {u"engine"_s, u"transmission"_s, u"cabin"_s, u"chassis"_s, u"wheels"_s})
        if (wear.contains(k)) tw.insert(k, wear.value(k));
      const QVariantMap both = tw;  // `out` may not be written while `t` refers into it
      out.insert(u"wear"_s, both);
    }
  }

  // 15. Trailer; the plug-in carries its wear as trailer.wear.{body,chassis,wheels}.
  const QVariantMap trailer = obj(snapshot, u"trailer"_s);
  if (trailer.contains(u"mass"_s)) put(out, u"trailer"_s, u"mass_kg"_s, trailer.value(u"mass"_s));
  const QVariantMap trailer_wear = obj(trailer, u"wear"_s);
  const struct { const char* out_key; const char* flat; const char* nested; } trailer_keys[] = {
      {"damage", "wear_body", "body"}, {"chassis_damage", "wear_chassis", "chassis"}, {"wheels_damage", "wear_wheels", "wheels"}};
  for (const auto& k : trailer_keys) {
    // The flat key wins, and the nested one is a fallback. If both are missing, the output key is
    // left as the snapshot had it.
    if (trailer.contains(k.flat)) put(out, u"trailer"_s, k.out_key, trailer.value(k.flat));
    else if (trailer_wear.contains(k.nested)) put(out, u"trailer"_s, k.out_key, trailer_wear.value(k.nested));
  }

  // 16. The block's own flags win over the snapshot's.
  map_supplementary(out);
  return out;
}

// Adds the widgets' job names beside the snapshot's own, or blanks the job display. An active job
// with an empty job object is blanked too; map_tracker() can still fill in distances and estimates
// afterwards, since it looks only at `active`.
void OverlayTelemetryMapper::map_job(const QVariantMap& snapshot, QVariantMap& out, bool active) {
  const QVariantMap job = obj(snapshot, u"job"_s);
  if (active && !job.isEmpty()) {
    QVariantMap& j = nested(out, u"job"_s);
    if (job.contains(u"from"_s)) j.insert(u"source_city"_s, job.value(u"from"_s));
    if (job.contains(u"to"_s)) j.insert(u"destination_city"_s, job.value(u"to"_s));
    if (job.contains(u"cargo"_s)) j.insert(u"cargo_name"_s, job.value(u"cargo"_s));
    if (job.contains(u"mass"_s)) j.insert(u"cargo_mass"_s, job.value(u"mass"_s));
    // The plug-in carries the loaded cargo mass as a top-level offset_680.
    if (!job.contains(u"offset_680"_s) && snapshot.contains(u"offset_680"_s)) j.insert(u"offset_680"_s, snapshot.value(u"offset_680"_s));
    if (job.contains(u"offset_688"_s) && !offset_688_logged_) {
      offset_688_logged_ = true;
      qCInfo(lc_overlay_map).noquote() << "[TELEMETRY] 📊 offset_688 from WebSocket: " + job.value("offset_688").toString();
      qCInfo(lc_overlay_map).noquote() << "[TELEMETRY] 📊 Full job data keys: " + QStringList(job.keys()).join(", ");
      qCInfo(lc_overlay_map).noquote() << "[TELEMETRY] 📊 offset_43824: " + job.value("offset_43824").toString();
    }
    // Tests the output object, not `job`, so that a value just copied from the top level is logged
    // as well.
    if (j.contains(u"offset_680"_s) && !offset_680_logged_) {
      offset_680_logged_ = true;
      qCInfo(lc_overlay_map).noquote() << "[TELEMETRY] 📊 offset_680 (legacy) from WebSocket: " +
                                              j.value(u"offset_680"_s).toString();
    }
    return;
  }
  // Overwrites whatever job data the snapshot still carries, so that no finished job stays on
  // screen. Numbers become 0 and times become dashes.
  QVariantMap& j = nested(out, u"job"_s);
  for (const QString& k : {u"source_city"_s, u"destination_city"_s, u"cargo"_s, u"cargo_name"_s}) j.insert(k, QString());
  j.insert(u"cargo_mass"_s, 0);
  j.insert(u"remaining_distance"_s, 0);
  j.insert(u"eta_time"_s, QStringLiteral("--:--"));
  j.insert(u"eta_real"_s, QStringLiteral("--:--"));
  j.insert(u"time_remaining_str"_s, QStringLiteral("--"));
  QVariantMap& n = nested(out, u"navigation"_s);
  for (const QString& k : {u"distance"_s, u"time"_s, u"estimatedDistance"_s, u"estimatedTime"_s}) n.insert(k, 0);
}

// Runs after map_job() and the navigation step, because its values are meant to replace theirs.
// Under navigation distances are written in metres, under job and job_tracking in km.
void OverlayTelemetryMapper::map_tracker(const QVariantMap& snapshot, QVariantMap& out, bool active) {
  if (!is_obj(out, u"job_tracking"_s)) out.insert(u"job_tracking"_s, QVariantMap{});
  if (!active) {
    // Restores the distance that map_job() set to 0: 12.5 km become 12500 m.
    if (snapshot.contains(u"navigation_distance"_s))
      put(out, u"navigation"_s, u"distance"_s, snapshot.value(u"navigation_distance"_s).toDouble() * 1000.0);
    return;
  }
  // No null check is needed, since `active` is true only with a tracker.
  const double dest_km = tracker_->get_distance_to_dest_km();
  if (dest_km > 0) {
    put(out, u"job_tracking"_s, u"navigation_distance_km"_s, dest_km);
    put(out, u"navigation"_s, u"distance"_s, dest_km * 1000.0);
    put(out, u"navigation"_s, "estimatedDistance", dest_km * 1000.0);
    // Replaces the remaining distance of step 10. job.total_distance is left alone and still rests
    // on the snapshot's navigation distance.
    put(out, u"job"_s, u"remaining_distance"_s, dest_km);
    put(out, u"job"_s, u"planned_distance_km"_s, dest_km);
  } else if (obj(snapshot, u"navigation"_s).contains(u"distance"_s)) {
    // The plug-in's navigation distance is km; the widgets read metres.
    put(out, u"navigation"_s, u"distance"_s, obj(snapshot, u"navigation"_s).value(u"distance"_s).toDouble() * 1000.0);
  }
  // This and the next three write only when the tracker has a value, so otherwise the earlier
  // value or placeholder stands.
  if (const auto driven = tracker_->get_driven_distance_km()) put(out, u"job"_s, u"driven_distance"_s, *driven);
  if (const QString eta = tracker_->get_eta_real(); !eta.isEmpty()) put(out, u"job"_s, u"eta_real"_s, eta);
  if (const QString rest = tracker_->get_time_remaining_str(); !rest.isEmpty()) put(out, u"job"_s, u"time_remaining_str"_s, rest);
  if (const auto trip = tracker_->get_trip_consumption()) put(out, u"job"_s, u"trip_consumption"_s, *trip);
}

// Without a reader, or when it throws a std::exception, the output keeps what the steps before
// have set; a failed read does not cost the widgets their snapshot.
void OverlayTelemetryMapper::map_supplementary(QVariantMap& out) {
  if (!supplementary_) return;
  QVariantMap flags;
  try {
    flags = supplementary_();
  } catch (const std::exception& e) {
    qCDebug(lc_overlay_map).noquote() << QStringLiteral("[HYBRID] Failed to read SDK supplementary data: %1").arg(e.what());
    return;
  }
  // The flags go in at the top level under their own names. A game_paused flag thus replaces that
  // key from step 4, while `paused` keeps the snapshot's value.
  for (auto it = flags.cbegin(); it != flags.cend(); ++it) out.insert(it.key(), it.value());
  if (flags.contains(u"game_paused"_s)) {
    const bool now = flags.value(u"game_paused"_s).toBool();
    // The first flag seen counts as a change because nothing is stored yet: false, false, true
    // logs twice.
    if (!last_game_paused_ || *last_game_paused_ != now) {
      last_game_paused_ = now;
      qCInfo(lc_overlay_map).noquote() << QStringLiteral("[AUTO-HIDE] Game paused state changed: %1")
                                              .arg(now ? "True" : "False");
    }
  }
}

}  // namespace halv
