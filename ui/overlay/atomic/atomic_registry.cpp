/*
 * Keeps three parallel tables keyed by type id: an ordered id list, a hash of factory functions
 * and a hash of display records. register_type is the one place that writes them and it fills all
 * three together, so an id found in the list can be looked up in both hashes. Category queries
 * walk the list, while create_widget goes through the factory hash and calls what it finds. The
 * icons folder at the end is separate process-wide state with no link to the tables.
 */
#include "ui/overlay/atomic/atomic_registry.h"

#include <QCoreApplication>
#include <QSet>

#include "ui/overlay/atomic/atomic_widgets.h"
#include "ui/overlay/overlay_log.h"

namespace halv::overlay::atomic {

void AtomicWidgetRegistry::register_type(const QString& type, WidgetClass cls, const QString& class_name,
                                         const QString& category, const QString& description, const QString& icon) {
  // This check has to come before the inserts below, because afterwards every id would look like a
  // repeat. A repeated id replaces both its factory and its record but adds no second list entry.
  if (classes_.contains(type))
    qCWarning(lc_overlay).noquote() << "[ATOMIC] Widget type '" + type + "' already registered, overwriting";
  else
    order_ << type;  // a replaced entry keeps its place
  classes_.insert(type, std::move(cls));
  metadata_.insert(type, {category, description, icon, class_name});
  qCDebug(lc_overlay).noquote() << "[ATOMIC] Registered " + type;
}

// Null means the id is unknown. Otherwise the pointer leads into the hash itself, and a later
// register_type can move or overwrite the entry, so use it at once and do not store it.
const WidgetClass* AtomicWidgetRegistry::get_widget_class(const QString& type) const {
  const auto it = classes_.constFind(type);
  return it == classes_.cend() ? nullptr : &*it;
}

// The pointer has the same short lifetime as the one from get_widget_class.
const AtomicMetadata* AtomicWidgetRegistry::get_metadata(const QString& type) const {
  const auto it = metadata_.constFind(type);
  return it == metadata_.cend() ? nullptr : &*it;
}

// The result follows order_, not the alphabet: "Vehicle" gives speed, gear, rpm, cruise control
// and then odometer, which is registered last. An unknown category gives an empty list.
QStringList AtomicWidgetRegistry::get_types_by_category(const QString& category) const {
  QStringList out;
  for (const QString& t : order_)
    if (metadata_.value(t).category == category) out << t;
  return out;
}

QStringList AtomicWidgetRegistry::get_categories() const {
  QSet<QString> set;
  for (const QString& t : order_) set.insert(metadata_.value(t).category);
  QStringList out(set.begin(), set.end());
  // QSet drops the duplicates but has no stable order, so the sort is what makes the result
  // repeatable: Damage, Fuel, Job, Time, Vehicle for the built-in types.
  out.sort();
  return out;
}

// An unknown id is logged and gives null, so callers must check the result. The registry keeps no
// pointer to the widgets it creates.
BaseOverlayWidget* AtomicWidgetRegistry::create_widget(const QString& type, const QString& id, QWidget* parent) const {
  const WidgetClass* cls = get_widget_class(type);
  if (!cls) {
    qCCritical(lc_overlay).noquote() << "[ATOMIC] Unknown widget type: " + type;
    return nullptr;
  }
  return (*cls)(id, parent);
}

namespace {
// W must derive from BaseOverlayWidget and have a constructor taking an id and a parent; a class
// without them fails to compile here.
template <class W>
WidgetClass make() {
  return [](const QString& id, QWidget* parent) -> BaseOverlayWidget* { return new W(id, parent); };
}
}  // namespace

AtomicWidgetRegistry& get_atomic_registry() {
  // The language runs this initialiser once, even if several threads arrive together. The object
  // is never deleted, so the reference stays valid until the process ends. Later register_type
  // calls take no lock.
  static AtomicWidgetRegistry* registry = [] {
    auto* r = new AtomicWidgetRegistry;
    r->register_type("atomic_speed", make<SpeedWidget>(), "SpeedWidget", "Vehicle", "Current speed", "overlay/speed.png");
    r->register_type("atomic_gear", make<GearWidget>(), "GearWidget", "Vehicle", "Current gear", "overlay/gear.png");
    r->register_type("atomic_rpm", make<RPMWidget>(), "RPMWidget", "Vehicle", "Engine RPM", "overlay/rpm.png");
    r->register_type("atomic_cruise_control", make<CruiseControlWidget>(), "CruiseControlWidget", "Vehicle",
                     "Cruise control speed", "overlay/cruise.png");
    r->register_type("atomic_fuel_level", make<FuelLevelWidget>(), "FuelLevelWidget", "Fuel", "Fuel percentage",
                     "overlay/fuel.png");
    r->register_type("atomic_fuel_amount", make<FuelAmountWidget>(), "FuelAmountWidget", "Fuel", "Fuel in liters",
                     "overlay/fuel.png");
    r->register_type("atomic_fuel_range", make<FuelRangeWidget>(), "FuelRangeWidget", "Fuel", "Remaining range",
                     "overlay/range.png");
    r->register_type("atomic_damage_engine", make<DamageEngineWidget>(), "DamageEngineWidget", "Damage",
                     "Engine damage", "overlay/engine.png");
    r->register_type("atomic_damage_wheels", make<DamageWheelsWidget>(), "DamageWheelsWidget", "Damage",
                     "Wheels damage", "overlay/wheels.png");
    r->register_type("atomic_damage_cabin", make<DamageCabinWidget>(), "DamageCabinWidget", "Damage", "Cabin damage",
                     "overlay/cabin.png");
    r->register_type("atomic_damage_chassis", make<DamageChassisWidget>(), "DamageChassisWidget", "Damage",
                     "Chassis damage", "overlay/chassis.png");
    r->register_type("atomic_damage_transmission", make<DamageTransmissionWidget>(), "DamageTransmissionWidget",
                     "Damage", "Transmission damage", "overlay/transmission.png");
    r->register_type("atomic_job_source", make<JobSourceWidget>(), "JobSourceWidget", "Job", "Source city",
                     "overlay/source.png");
    r->register_type("atomic_job_destination", make<JobDestinationWidget>(), "JobDestinationWidget", "Job",
                     "Destination city", "overlay/destination.png");
    r->register_type("atomic_job_progress", make<JobProgressWidget>(), "JobProgressWidget", "Job", "Job progress",
                     "overlay/progress.png");
    r->register_type("atomic_job_distance", make<JobDistanceWidget>(), "JobDistanceWidget", "Job",
                     "Distance remaining", "overlay/job_distance.png");
    r->register_type("atomic_job_eta", make<JobETAWidget>(), "JobETAWidget", "Job", "Arrival time", "overlay/eta.png");
    r->register_type("atomic_job_time_left", make<JobTimeLeftWidget>(), "JobTimeLeftWidget", "Job", "Time remaining",
                     "overlay/time_left.png");
    r->register_type("atomic_job_cargo", make<JobCargoWidget>(), "JobCargoWidget", "Job", "Cargo name",
                     "overlay/cargo.png");
    r->register_type("atomic_real_time", make<RealTimeWidget>(), "RealTimeWidget", "Time", "Real time",
                     "overlay/real_time.png");
    r->register_type("atomic_game_time", make<GameTimeWidget>(), "GameTimeWidget", "Time", "Game time",
                     "overlay/game_time.png");
    r->register_type("atomic_odometer", make<OdometerWidget>(), "OdometerWidget", "Vehicle", "Odometer",
                     "overlay/odometer.png");
    return r;
  }();
  return *registry;
}

namespace {
// Returned by reference so that the getter and the setter work on the same string.
QString& icons_override() {
  static QString p;
  return p;
}
}  // namespace

QString get_icons_path() {
  // An empty path counts as no override, so set_icons_path with an empty string brings back the
  // default folder. The default needs a QCoreApplication object to exist already.
  if (!icons_override().isEmpty()) return icons_override();
  return QCoreApplication::applicationDirPath() + QStringLiteral("/ui/assets/icons");
}

void set_icons_path(const QString& path) { icons_override() = path; }

}  // namespace halv::overlay::atomic
