/*
 * Turns a telemetry map into the single reading that each panel shows. The work is split into
 * three overrides that share one value: _extract_value looks it up, often along several fallback
 * paths, _format_value writes it as text, and _get_value_color picks a colour from it. An invalid
 * QVariant is the agreed sign for "no reading", and where a widget can return one, its formatter
 * turns it into "--". The helpers at the top do the lookups, reject bad numbers and log them. The
 * speed and cruise widgets also keep a unit choice in QSettings.
 */
#include "ui/overlay/atomic/atomic_widgets.h"

#include <cmath>
#include <mutex>
#include <set>

#include <QSettings>

#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_settings.h"

namespace halv::overlay::atomic {

namespace {

// Miles per kilometre, so 100 km/h becomes 62.1371 and is shown as "62".
constexpr double kMph = 0.621371;

// Callers treat an invalid result as "this path is absent" and go on to their next fallback.
QVariant at(const QVariantMap& t, const char* path) {
  return BaseOverlayWidget::_get_nested(QVariant(t), QString::fromLatin1(path));
}

// Tells a missing or null section from one that is present with the wrong shape. With "truck"
// absent, null or a map this is true; with "truck" set to 5 it is false.
bool is_object_or_absent(const QVariantMap& t, const char* key) {
  const auto it = t.constFind(QString::fromLatin1(key));
  return it == t.cend() || it->typeId() == QMetaType::QVariantMap || it->typeId() == QMetaType::Nullptr ||
         !it->isValid();
}

// A present value that is not a finite number is shown as the widget's fallback; said once per
// widget type and path so a bad feed does not flood the log.
void note_bad(const char* type, const char* path, const QVariant& v) {
  static std::mutex m;
  static std::set<std::string> said;
  // The key joins both names, as in "atomic_rpm|truck.rpm", so two widgets that read the same bad
  // path are each reported once. The set is never emptied, which keeps a pair silent for the rest
  // of the process.
  const std::string key = std::string(type) + '|' + path;
  // The set is shared by all widgets, so both the test and the insert must happen under the lock.
  std::lock_guard lock(m);
  if (!said.insert(key).second) return;
  qCWarning(lc_overlay).noquote() << QStringLiteral("[ATOMIC] %1: %2 is not a finite number, ignoring:")
                                         .arg(QLatin1String(type), QLatin1String(path))
                                  << v;
}

// Absent and bad values both come back empty, but only a bad one is logged. Callers that must tell
// the two apart have to test isValid on the variant first.
std::optional<double> num(const char* type, const char* path, const QVariant& v) {
  if (!v.isValid()) return std::nullopt;
  const auto d = finite_number(v);
  if (!d) note_bad(type, path, v);
  return d;
}

// Whole part, written without a float-to-int conversion that huge values would overflow.
QString whole(double d) {
  // Truncates toward zero and does not round: 62.9 gives "62" and -0.4 gives "0".
  const double w = std::trunc(d);
  return QString::number(w == 0 ? 0.0 : w, 'f', 0);  // no "-0" for small negatives
}

bool white(const QString& mode) { return mode == QLatin1String("white"); }

// Gives "--" for a missing, empty or structured value, and only the structured one is logged. A
// plain number is accepted and written as text, so 42 becomes "42".
QString job_text(const QVariantMap& t, const char* type, const char* path) {
  const QVariant v = at(t, path);
  if (!v.isValid()) return QStringLiteral("--");
  if (v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantList) {
    note_bad(type, path, v);
    return QStringLiteral("--");
  }
  const QString s = v.toString();
  return s.isEmpty() || s == QLatin1String("--") ? QStringLiteral("--") : s;
}

}  // namespace

// ---- speed and cruise control --------------------------------------------------------------

SpeedUnitWidget::SpeedUnitWidget(const QString& id, const QString& type, const QString& title_key,
                                 const QString& title, const char* store_app, QWidget* parent)
    : BaseAtomicWidget(id, type, title_key, title, QStringLiteral("km/h"), parent), store_app_(store_app) {
  // The key contains the widget id, so two widgets of the same type can keep different units. The
  // stored unit has to be read before show_unit, since the base constructor was given "km/h"
  // whatever the user chose.
  QSettings store(kOrg, store_app_);
  speed_unit = store.value(QStringLiteral("overlay/widgets/%1/speed_unit").arg(id), "kmh").toString();
  show_unit();
}

void SpeedUnitWidget::show_unit() {
  if (unit_label()) unit_label()->setText(is_mph() ? QStringLiteral("mph") : QStringLiteral("km/h"));
}

// The base version runs first, so the unit text set here is the one that remains.
void SpeedUnitWidget::retranslate() {
  BaseAtomicWidget::retranslate();
  show_unit();
}

// Settings without a speed_unit entry put the widget back to "kmh", and that is saved too.
void SpeedUnitWidget::apply_widget_settings(const QVariantMap& settings) {
  speed_unit = settings.value("speed_unit", "kmh").toString();
  show_unit();
  QSettings store(kOrg, store_app_);
  store.setValue(QStringLiteral("overlay/widgets/%1/speed_unit").arg(widget_id), speed_unit);
  // Feeds the last telemetry through again so that the number changes together with its unit label
  // and does not wait for the next update. Before any telemetry has arrived there is nothing to
  // redraw.
  if (!_last_telemetry.isEmpty()) update_data(_last_telemetry);
}

SpeedWidget::SpeedWidget(const QString& id, QWidget* parent)
    : SpeedUnitWidget(id, "atomic_speed", "overlay_atomic_speed", "SPEED", kZorvikApp, parent) {}

// Only an absent path leads to the next one. A path that is present but holds a bad value ends the
// search and gives 0. With no speed anywhere the result is also 0, not an invalid value.
QVariant SpeedWidget::_extract_value(const QVariantMap& t) const {
  double kmh = 0;
  QVariant v = at(t, "truck.speed_kmh");
  const char* path = "truck.speed_kmh";
  // The assignment inside the call keeps path in step with the lookup, so a warning names the key
  // that really supplied the value.
  if (!v.isValid()) v = at(t, path = "speed_kmh");
  if (!v.isValid()) v = at(t, path = "truck.speed");
  if (v.isValid()) {
    kmh = num("atomic_speed", path, v).value_or(0);
  } else if (const auto ms = num("atomic_speed", "vehicle.speed", at(t, "vehicle.speed"))) {
    // vehicle.speed is judged by its size: below 70 either way it is taken as metres per second,
    // otherwise as km/h already. So 20 becomes 72, -10 becomes -36, and 80 stays 80.
    kmh = std::abs(*ms) < 70 ? *ms * 3.6 : *ms;
  }
  return is_mph() ? kmh * kMph : kmh;
}

QString SpeedWidget::_format_value(const QVariant& v) const { return v.isValid() ? whole(v.toDouble()) : "--"; }

// The limits apply to the number as displayed, after any conversion to mph. A speed of 100 km/h is
// red in km/h mode, but as 62 mph it falls in the yellow band.
QString SpeedWidget::_get_value_color(const QVariant& v) const {
  if (!v.isValid() || v.toDouble() == 0) return dim_color();
  const double d = v.toDouble();
  if (std::trunc(d) >= 100) return "#FF0055";
  if (d > 50) return white(_color_mode) ? "#FFE066" : "#FFD700";
  return white(_color_mode) ? "#FFFFFF" : "#00FF88";
}

CruiseControlWidget::CruiseControlWidget(const QString& id, QWidget* parent)
    : SpeedUnitWidget(id, "atomic_cruise_control", "overlay_atomic_cruise_control", "CRUISE", kTrackerApp, parent) {}

QVariant CruiseControlWidget::_extract_value(const QVariantMap& t) const {
  const auto d = num("atomic_cruise_control", "truck.cruise_control_speed", at(t, "truck.cruise_control_speed"));
  // Zero or less is treated like a missing value, so the panel shows "--" and the faint colour and
  // never a "0".
  if (!d || *d <= 0) return {};
  return is_mph() ? *d * kMph : *d;
}

QString CruiseControlWidget::_format_value(const QVariant& v) const {
  return v.isValid() ? whole(v.toDouble()) : "--";
}

QString CruiseControlWidget::_get_value_color(const QVariant& v) const {
  return v.isValid() ? "#00D4FF" : "rgba(255, 255, 255, 100)";
}

// ---- gear and revolutions --------------------------------------------------------------------

GearWidget::GearWidget(const QString& id, QWidget* parent)
    : BaseAtomicWidget(id, "atomic_gear", "overlay_atomic_gear", "GEAR", QString(), parent) {}

QVariant GearWidget::_extract_value(const QVariantMap& t) const {
  QVariant v = at(t, "truck.gear");
  if (!v.isValid()) v = at(t, "gear");
  if (!v.isValid()) v = at(t, "vehicle.gear");
  if (!v.isValid()) return qlonglong(0);
  // Only integer variants count as gears. The explicit list is needed because toLongLong would
  // also convert doubles, booleans and numeric text.
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
      return v.toLongLong();
    default:
      return qlonglong(0);  // 2.0, a text or anything else is not a gear
  }
}

QString GearWidget::_format_value(const QVariant& v) const {
  if (!v.isValid()) return "--";
  const qlonglong g = v.toLongLong();
  // Every negative gear is shown as "R", so -1 and -2 look the same.
  return g == 0 ? "N" : g < 0 ? "R" : QString::number(g);
}

QString GearWidget::_get_value_color(const QVariant& v) const {
  if (!v.isValid() || v.toLongLong() == 0) return "#FFD700";
  if (v.toLongLong() < 0) return white(_color_mode) ? "#FF6B6B" : "#FF0055";
  return white(_color_mode) ? "#FFFFFF" : "#00D4FF";
}

RPMWidget::RPMWidget(const QString& id, QWidget* parent)
    : BaseAtomicWidget(id, "atomic_rpm", "overlay_atomic_rpm", "RPM", QString(), parent) {}

QVariant RPMWidget::_extract_value(const QVariantMap& t) const {
  QVariant v = at(t, "truck.rpm");
  const char* path = "truck.rpm";
  if (!v.isValid()) v = at(t, path = "engine_rpm");
  if (!v.isValid()) v = at(t, path = "vehicle.rpm");
  if (!v.isValid()) return 0.0;
  // Truncated here and not just in the formatter, so that the colour limits see the number on
  // screen: 1500.9 becomes 1500 and stays below the "over 1500" colour.
  return std::trunc(num("atomic_rpm", path, v).value_or(0));
}

QString RPMWidget::_format_value(const QVariant& v) const { return v.isValid() ? whole(v.toDouble()) : "--"; }

QString RPMWidget::_get_value_color(const QVariant& v) const {
  if (!v.isValid() || v.toDouble() == 0) return dim_color();
  if (v.toDouble() > 2000) return white(_color_mode) ? "#FF6B6B" : "#FF0055";
  if (v.toDouble() > 1500) return white(_color_mode) ? "#FFD700" : "#FFA500";
  return white(_color_mode) ? "#FFFFFF" : "#00FF88";
}

// ---- fuel --------------------------------------------------------------------------------------

FuelLevelWidget::FuelLevelWidget(const QString& id, QWidget* parent)
    : BaseAtomicWidget(id, "atomic_fuel_level", "overlay_atomic_fuel_level", "FUEL", "%", parent) {}

QVariant FuelLevelWidget::_extract_value(const QVariantMap& t) const {
  QVariant amount = at(t, "truck.fuel.amount"), capacity = at(t, "truck.fuel.capacity");
  // Amount and capacity are replaced as a pair, so an amount from one section is never divided by
  // the capacity of another.
  if (!amount.isValid()) {
    amount = at(t, "fuel.level");
    capacity = at(t, "fuel.capacity");
  }
  // The flat keys are tried only if "truck" is a map, null or missing. If it is something else,
  // the amount stays invalid and the level ends as 0. A malformed "vehicle" section is replaced by
  // 0 for the amount and 1 for the capacity.
  if (!amount.isValid() && is_object_or_absent(t, "truck")) {
    const bool vehicle_ok = is_object_or_absent(t, "vehicle");
    amount = at(t, "truck.fuel_amount");
    if (!amount.isValid()) amount = vehicle_ok ? at(t, "vehicle.fuel") : QVariant(0);
    if (!amount.isValid()) amount = 0;
    capacity = at(t, "truck.fuel_capacity");
    if (!capacity.isValid()) capacity = vehicle_ok ? at(t, "vehicle.fuel_cap") : QVariant(1);
    if (!capacity.isValid()) capacity = 1;
  }
  const auto a = num("atomic_fuel_level", "fuel amount", amount), c = num("atomic_fuel_level", "fuel capacity", capacity);
  // Guards the division: a missing or bad operand, or a capacity of 0, gives 0 percent. Otherwise
  // 300 of 600 gives 50. The result is not limited to 100.
  if (!a || !c || *c == 0) return 0.0;
  return *a / *c * 100.0;
}

QString FuelLevelWidget::_format_value(const QVariant& v) const { return v.isValid() ? whole(v.toDouble()) : "--"; }

QString FuelLevelWidget::_get_value_color(const QVariant& v) const {
  if (!v.isValid()) return dim_color();
  // Compares the truncated percentage so the colour agrees with the digits: 19.9 is shown as "19"
  // and is red, 49.9 as "49" and is still in the middle band.
  const double w = std::trunc(v.toDouble());
  if (w < 20) return "#FF0055";
  if (w < 50) return white(_color_mode) ? "#FFD700" : "#FFA500";
  return white(_color_mode) ? "#FFFFFF" : "#00FF88";
}

FuelAmountWidget::FuelAmountWidget(const QString& id, QWidget* parent)
    : BaseAtomicWidget(id, "atomic_fuel_amount", "overlay_atomic_fuel_amount", "FUEL", "L", parent) {}

QVariant FuelAmountWidget::_extract_value(const QVariantMap& t) const {
  const QVariant direct = at(t, "truck.fuel.amount");
  if (direct.isValid()) {
    const auto d = num("atomic_fuel_amount", "truck.fuel.amount", direct);
    // A bad value here gives an invalid result and does not fall through to the other sections.
    return d ? QVariant(*d) : QVariant();
  }
  QVariant v;
  if (is_object_or_absent(t, "fuel")) {
    v = at(t, "fuel.level");
    if (!v.isValid()) v = 0;
  } else if (is_object_or_absent(t, "truck")) {
    v = at(t, "truck.fuel");
    if (!v.isValid()) v = at(t, "truck.fuel_amount");
    if (!v.isValid()) v = 0;
  } else if (is_object_or_absent(t, "vehicle")) {
    v = at(t, "vehicle.fuel");
    if (!v.isValid()) v = at(t, "vehicle.fuel_level_liters");
    if (!v.isValid()) v = 0;
  } else {
    v = 0;
  }
  const auto d = finite_number(v);
  return d && *d > 0 ? *d : 0.0;
}

QString FuelAmountWidget::_format_value(const QVariant& v) const {
  // Zero is shown as "--", like a missing amount. A small positive amount such as 0.4 passes this
  // test and is rounded to "0".
  if (!v.isValid() || v.toDouble() <= 0) return "--";
  return QString::number(std::nearbyint(v.toDouble()), 'f', 0);  // an exact half goes to the even neighbour
}

QString FuelAmountWidget::_get_value_color(const QVariant&) const {
  return white(_color_mode) ? "#FFFFFF" : "#00D4FF";
}

FuelRangeWidget::FuelRangeWidget(const QString& id, QWidget* parent)
    : BaseAtomicWidget(id, "atomic_fuel_range", "overlay_atomic_fuel_range", "RANGE", "km", parent, 40) {}

QVariant FuelRangeWidget::_extract_value(const QVariantMap& t) const {
  QVariant v = at(t, "truck.fuel.range");
  const char* path = "truck.fuel.range";
  if (!v.isValid()) {
    if (is_object_or_absent(t, "fuel")) v = at(t, path = "fuel.range");
    else if (is_object_or_absent(t, "vehicle")) v = at(t, path = "vehicle.fuel_range");
    else {
      v = at(t, path = "truck.fuel_range");
      if (!v.isValid()) v = 0.0;
    }
  }
  if (!v.isValid()) return {};
  const auto d = num("atomic_fuel_range", path, v);
  // A value that is present but not a finite number becomes invalid, so it is shown as "--" and
  // not as a range of 0.
  return d ? QVariant(*d) : QVariant();
}

QString FuelRangeWidget::_format_value(const QVariant& v) const { return v.isValid() ? whole(v.toDouble()) : "--"; }

QString FuelRangeWidget::_get_value_color(const QVariant& v) const {
  if (!v.isValid() || v.toDouble() == 0) return "rgba(255, 255, 255, 100)";
  // Exactly 200 still gets the warning colour; only more than 200 is green. A range of 0 was
  // already given the faint colour above.
  return v.toDouble() > 200 ? "#00FF88" : "#FFA500";
}

// ---- wear ----------------------------------------------------------------------------------

DamageWidgetBase::DamageWidgetBase(const QString& id, const QString& type, const QString& part,
                                   const QString& title_key, const QString& title, double threshold, QWidget* parent)
    : BaseAtomicWidget(id, type, title_key, title, "%", parent), part_(part), threshold_(threshold) {}

// For the part "engine" this reads truck.wear.engine first and truck.damage_engine if that is
// absent. With neither present the default of 0 shows an undamaged part.
QVariant DamageWidgetBase::_extract_value(const QVariantMap& t) const {
  const QString wear_path = "truck.wear." + part_, flat_path = "truck.damage_" + part_;
  QVariant v = _get_nested(QVariant(t), wear_path);
  if (!v.isValid()) v = _get_nested(QVariant(t), flat_path, 0);
  const std::string type = widget_type.toStdString(), path = wear_path.toStdString();
  const double d = num(type.c_str(), path.c_str(), v).value_or(0);
  // Values up to and including 1 are read as a fraction and larger ones as a percentage already:
  // 0.25 becomes 25, 1.0 becomes 100, and 7 stays 7.
  return d <= 1.0 ? d * 100.0 : d;
}

QString DamageWidgetBase::_format_value(const QVariant& v) const { return whole(v.toDouble()); }

QString DamageWidgetBase::_get_value_color(const QVariant& v) const {
  // Compares the untruncated value, and the threshold itself counts as damaged: with a threshold
  // of 5, 4.9 is green and 5.0 is red. The wheels use 10, the other parts 5.
  return v.toDouble() < threshold_ ? "#00FF88" : "#FF0055";
}

DamageEngineWidget::DamageEngineWidget(const QString& id, QWidget* parent)
    : DamageWidgetBase(id, "atomic_damage_engine", "engine", "overlay_atomic_dmg_engine", "ENG DMG", 5, parent) {}
DamageWheelsWidget::DamageWheelsWidget(const QString& id, QWidget* parent)
    : DamageWidgetBase(id, "atomic_damage_wheels", "wheels", "overlay_atomic_dmg_wheels", "WHEEL DMG", 10, parent) {}
DamageCabinWidget::DamageCabinWidget(const QString& id, QWidget* parent)
    : DamageWidgetBase(id, "atomic_damage_cabin", "cabin", "overlay_atomic_dmg_cabin", "CABIN DMG", 5, parent) {}
DamageChassisWidget::DamageChassisWidget(const QString& id, QWidget* parent)
    : DamageWidgetBase(id, "atomic_damage_chassis", "chassis", "overlay_atomic_dmg_chassis", "CHAS DMG", 5, parent) {}
DamageTransmissionWidget::DamageTransmissionWidget(const QString& id, QWidget* parent)
    : DamageWidgetBase(id, "atomic_damage_transmission", "transmission", "overlay_atomic_dmg_trans", "TRANS DMG", 5,
                       parent) {}

// ---- job -----------------------------------------------------------------------------------

JobSourceWidget::JobSourceWidget(const QString& id, QWidget* parent)
    : BaseAtomicWidget(id, "atomic_job_source", "overlay_atomic_job_source", "FROM", QString(), parent) {}
QVariant JobSourceWidget::_extract_value(const QVariantMap& t) const {
  return job_text(t, "atomic_job_source", "job.source_city");
}
QString JobSourceWidget::_format_value(const QVariant& v) const { return v.isValid() ? v.toString() : "--"; }
QString JobSourceWidget::_get_value_color(const QVariant&) const { return "#00D4FF"; }

JobDestinationWidget::JobDestinationWidget(const QString& id, QWidget* parent)
    : BaseAtomicWidget(id, "atomic_job_destination", "overlay_atomic_job_dest", "TO", QString(), parent) {}
QVariant JobDestinationWidget::_extract_value(const QVariantMap& t) const {
  return job_text(t, "atomic_job_destination", "job.destination_city");
}
QString JobDestinationWidget::_format_value(const QVariant& v) const { return v.isValid() ? v.toString() : "--"; }
QString JobDestinationWidget::_get_value_color(const QVariant&) const { return "#FF00F5"; }

JobCargoWidget::JobCargoWidget(const QString& id, QWidget* parent)
    : BaseAtomicWidget(id, "atomic_job_cargo", "overlay_atomic_job_cargo", "CARGO", QString(), parent) {}
QVariant JobCargoWidget::_extract_value(const QVariantMap& t) const { return job_text(t, "atomic_job_cargo", "job.cargo"); }
QString JobCargoWidget::_format_value(const QVariant& v) const { return v.isValid() ? v.toString() : "--"; }
QString JobCargoWidget::_get_value_color(const QVariant&) const { return "#FFFFFF"; }

namespace {
// Remaining km: the navigation distance (metres) when present, else the job's own figure.
double remaining_km(const char* type, const QVariantMap& t) {
  const QVariant nav = at(t, "navigation.distance");
  // A navigation distance that is present but bad gives 0 and does not fall back to the job's
  // figure. A good one is converted, so 12500 becomes 12.5.
  if (nav.isValid()) return num(type, "navigation.distance", nav).value_or(0) / 1000.0;
  return num(type, "job.remaining_distance", at(t, "job.remaining_distance")).value_or(0);
}
}  // namespace

JobProgressWidget::JobProgressWidget(const QString& id, QWidget* parent)
    : BaseAtomicWidget(id, "atomic_job_progress", "overlay_atomic_job_progress", "PROGRESS", "%", parent) {}
QVariant JobProgressWidget::_extract_value(const QVariantMap& t) const {
  const double total = num("atomic_job_progress", "job.total_distance", at(t, "job.total_distance")).value_or(0);
  const double remaining = remaining_km("atomic_job_progress", t);
  // With no usable total there is nothing to divide by, so progress stays at 0. This covers a
  // missing, bad, zero or negative total.
  if (!(total > 0)) return 0.0;
  // With 500 in total and 125 left this gives 75. The clamp matters when the remaining distance
  // exceeds the total, for example after a detour, which would otherwise give a negative
  // percentage.
  return std::clamp((total - remaining) / total * 100.0, 0.0, 100.0);
}
QString JobProgressWidget::_format_value(const QVariant& v) const { return whole(v.toDouble()); }
QString JobProgressWidget::_get_value_color(const QVariant&) const { return "#00FF88"; }

JobDistanceWidget::JobDistanceWidget(const QString& id, QWidget* parent)
    : BaseAtomicWidget(id, "atomic_job_distance", "overlay_atomic_job_dist", "LEFT", "km", parent) {}
// Missing data gives 0 here, not an invalid value, so the panel shows "0" and never "--".
QVariant JobDistanceWidget::_extract_value(const QVariantMap& t) const { return remaining_km("atomic_job_distance", t); }
QString JobDistanceWidget::_format_value(const QVariant& v) const { return whole(v.toDouble()); }
QString JobDistanceWidget::_get_value_color(const QVariant&) const { return "#FFFFFF"; }

JobETAWidget::JobETAWidget(const QString& id, QWidget* parent)
    : BaseAtomicWidget(id, "atomic_job_eta", "overlay_atomic_job_eta", "ARRIVAL", QString(), parent) {}
QVariant JobETAWidget::_extract_value(const QVariantMap& t) const {
  const QVariant v = at(t, "job.eta_real");
  if (!v.isValid()) return QStringLiteral("--:--");
  if (v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantList) {
    note_bad("atomic_job_eta", "job.eta_real", v);
    return QStringLiteral("--:--");
  }
  // Scalars pass through as text without a check of their form. Unlike job_text, an empty string
  // stays empty.
  return v.toString();
}
QString JobETAWidget::_format_value(const QVariant& v) const { return v.toString(); }
QString JobETAWidget::_get_value_color(const QVariant&) const { return "#FFD700"; }

JobTimeLeftWidget::JobTimeLeftWidget(const QString& id, QWidget* parent)
    : BaseAtomicWidget(id, "atomic_job_time_left", "overlay_atomic_job_time_left", "TIME LEFT", QString(), parent) {}
// The result has one of two types, and the formatter relies on that: a QString is ready to show, a
// double is a number of seconds.
QVariant JobTimeLeftWidget::_extract_value(const QVariantMap& t) const {
  const QVariant s = at(t, "job.time_remaining_str");
  if (s.typeId() == QMetaType::QString && !s.toString().isEmpty() && s.toString() != QLatin1String("--"))
    return s.toString();
  const auto nav = num("atomic_job_time_left", "navigation.time", at(t, "navigation.time"));
  // A navigation time of 68400 gives 3600 seconds, which the formatter writes as "1h 00m". Zero
  // and negative times go on to the "--" below.
  if (nav && *nav > 0) return *nav / 19.0;  // game seconds at the map scale, as real seconds
  return QStringLiteral("--");
}
QString JobTimeLeftWidget::_format_value(const QVariant& v) const {
  if (v.typeId() == QMetaType::QString) return v.toString();
  // Bounded before the whole-number conversion; a century of seconds is plenty.
  const qint64 secs = qint64(std::min(v.toDouble(), 3.2e9));
  // Leftover seconds are dropped: 3599 gives "59m" and 30 gives "0m". Minutes are padded to two
  // digits only after an hour part, so 3900 gives "1h 05m".
  const qint64 h = secs / 3600, m = (secs % 3600) / 60;
  return h >= 1 ? QStringLiteral("%1h %2m").arg(h).arg(m, 2, 10, QLatin1Char('0')) : QStringLiteral("%1m").arg(m);
}
QString JobTimeLeftWidget::_get_value_color(const QVariant&) const { return "#00D4FF"; }

// ---- clocks and odometer ---------------------------------------------------------------------

RealTimeWidget::RealTimeWidget(const QString& id, QWidget* parent)
    : BaseAtomicWidget(id, "atomic_real_time", "overlay_atomic_real_time", "REAL", QString(), parent) {}
QVariant RealTimeWidget::_extract_value(const QVariantMap&) const {
  // Telemetry plays no part in the value. The clock member, when set, stands in for the system
  // time.
  const QTime now = clock ? clock() : QTime::currentTime();
  return now.toString(QStringLiteral("HH:mm"));
}
QString RealTimeWidget::_format_value(const QVariant& v) const { return v.toString(); }
QString RealTimeWidget::_get_value_color(const QVariant&) const { return "#FFFFFF"; }

GameTimeWidget::GameTimeWidget(const QString& id, QWidget* parent)
    : BaseAtomicWidget(id, "atomic_game_time", "overlay_atomic_game_time", "GAME", QString(), parent) {}
QVariant GameTimeWidget::_extract_value(const QVariantMap& t) const {
  // The game time may come as a map with hour and minute or as a plain count of minutes. The first
  // path present decides, even if its value turns out to be unusable.
  QVariant v = at(t, "common.game_time");
  if (!v.isValid()) v = at(t, "game_minutes");
  if (!v.isValid()) v = at(t, "time");
  auto hhmm = [](qint64 h, qint64 m) {
    return QStringLiteral("%1:%2").arg(h, 2, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0'));
  };
  if (v.typeId() == QMetaType::QVariantMap) {
    const QVariantMap o = v.toMap();
    // The remainder keeps a huge number within the range of qint64 before the conversion. A
    // missing or bad field counts as 0, so hour 7 with no minute gives "07:00".
    const qint64 h = qint64(std::fmod(finite_number(o.value("hour")).value_or(0), 1e6));
    const qint64 m = qint64(std::fmod(finite_number(o.value("minute")).value_or(0), 1e6));
    return hhmm(h, m);
  }
  // Text and booleans are excluded before the number check, so neither can pass as a minute count.
  // They end at "--:--" without a warning.
  const bool numeric = v.typeId() != QMetaType::QString && v.typeId() != QMetaType::Bool;
  if (const auto d = numeric ? finite_number(v) : std::nullopt) {
    // Modulo on the double first, so a huge count cannot overflow the whole-number conversion.
    qint64 minutes = qint64(std::fmod(std::trunc(*d), 1440.0));
    // fmod keeps the sign of its input, so a negative count needs one day added: -30 becomes 1410
    // and is shown as "23:30". A count of 1530 leaves 90 and gives "01:30".
    if (minutes < 0) minutes += 1440;
    return hhmm(minutes / 60, minutes % 60);
  }
  if (v.isValid() && numeric) note_bad("atomic_game_time", "common.game_time", v);
  return QStringLiteral("--:--");
}
QString GameTimeWidget::_format_value(const QVariant& v) const { return v.toString(); }
QString GameTimeWidget::_get_value_color(const QVariant&) const { return "#FFD700"; }

OdometerWidget::OdometerWidget(const QString& id, QWidget* parent)
    : BaseAtomicWidget(id, "atomic_odometer", "overlay_atomic_odometer", "ODO", "km", parent) {}
QVariant OdometerWidget::_extract_value(const QVariantMap& t) const {
  const QVariant v = at(t, "truck.odometer");
  // A missing odometer is shown as "0", while one that is present but bad becomes invalid below
  // and is shown as "--".
  if (!v.isValid()) return 0.0;
  const auto d = num("atomic_odometer", "truck.odometer", v);
  return d ? QVariant(*d) : QVariant();
}
QString OdometerWidget::_format_value(const QVariant& v) const { return v.isValid() ? whole(v.toDouble()) : "--"; }
QString OdometerWidget::_get_value_color(const QVariant&) const { return "#FFFFFF"; }

}  // namespace halv::overlay::atomic
