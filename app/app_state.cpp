/*
 * Turns decoded snapshots into the typed fields of one shared record and hands out copies of them.
 * update_from_telemetry takes the groups in a fixed order and writes them into data_; the getters
 * and record() copy out under the same mutex_. The small converters in the unnamed namespace set
 * the tolerance: a missing or unconvertible value becomes zero, false or empty text, while a group
 * or an event list of the wrong shape stops the update. A group that is absent leaves its earlier
 * values standing, so the record can mix data from several snapshots.
 */
#include "app/app_state.h"

#include <cmath>
#include <initializer_list>
#include <string>

#include "app/truthy.h"

namespace halv {

// The name switches have no default, so a compiler with switch warnings on can point at a member
// added without a name. A number cast to JobPhase outside 0 to 7 reaches the return after the
// switch.
QString job_phase_name(JobPhase phase) {
  switch (phase) {
    case JobPhase::NONE: return "NONE";
    case JobPhase::INITIALIZED: return "INITIALIZED";
    case JobPhase::WAITING_FOR_TRAILER: return "WAITING_FOR_TRAILER";
    case JobPhase::WAITING_FOR_LOADING: return "WAITING_FOR_LOADING";
    case JobPhase::IN_DELIVERY: return "IN_DELIVERY";
    case JobPhase::DELIVERED: return "DELIVERED";
    case JobPhase::CANCELLED: return "CANCELLED";
    case JobPhase::PENDING: return "PENDING";
  }
  return {};
}

QString job_type_name(JobType type) {
  switch (type) {
    case JobType::UNKNOWN: return "UNKNOWN";
    case JobType::FREIGHT_MARKET: return "FREIGHT_MARKET";
    case JobType::QUICK_JOB: return "QUICK_JOB";
    case JobType::CARGO_MARKET: return "CARGO_MARKET";
    case JobType::EXTERNAL: return "EXTERNAL";
  }
  return {};
}

// The event codes have gaps, so a code cast straight from a snapshot may match no case: 12 gives
// the empty string, 16 gives "JOB_INITIALIZED".
QString event_type_name(EventType type) {
  switch (type) {
    case EventType::NONE: return "NONE";
    case EventType::FINE: return "FINE";
    case EventType::TOLLGATE: return "TOLLGATE";
    case EventType::FERRY: return "FERRY";
    case EventType::TRAIN: return "TRAIN";
    case EventType::JOB_DELIVERED: return "JOB_DELIVERED";
    case EventType::JOB_CANCELLED: return "JOB_CANCELLED";
    case EventType::REFUEL_START: return "REFUEL_START";
    case EventType::REFUEL_END: return "REFUEL_END";
    case EventType::CARGO_DAMAGE: return "CARGO_DAMAGE";
    case EventType::JOB_INITIALIZED: return "JOB_INITIALIZED";
    case EventType::TRAILER_CONNECTED: return "TRAILER_CONNECTED";
    case EventType::TRUCK_CHANGED: return "TRUCK_CHANGED";
    case EventType::JOB_STARTED: return "JOB_STARTED";
    case EventType::TRAILER_DISCONNECTED: return "TRAILER_DISCONNECTED";
    case EventType::JOB_FINISHED: return "JOB_FINISHED";
  }
  return {};
}

// Built from the current field values on each call and not stored in `fingerprint`. Empty fields
// keep their separators, so a job with no data gives "|||0". Companies and mass take no part: two
// jobs that agree in both cities, cargo and income share one key.
QString Job::build_fingerprint() const {
  return from_city + "|" + to_city + "|" + cargo + "|" + QString::number(income);
}

// The phases are listed by name because their numbers don't sort by activity: PENDING is 7, above
// DELIVERED (5) and CANCELLED (6), yet counts as active.
bool Job::is_active() const {
  switch (state) {
    case JobPhase::PENDING:
    case JobPhase::INITIALIZED:
    case JobPhase::WAITING_FOR_TRAILER:
    case JobPhase::WAITING_FOR_LOADING:
    case JobPhase::IN_DELIVERY:
      return true;
    default:
      return false;
  }
}

namespace {


// Keys are UTF-16 literals looked up without a copy: the snapshot is read ten times a second,
// some seventy keys each time.
QString key_of(const char16_t* key) {
  // The returned string points at the caller's characters instead of owning them, so the key must
  // outlive it. String literals do; a temporary buffer would leave it dangling.
  return QString::fromRawData(reinterpret_cast<const QChar*>(key), qsizetype(std::char_traits<char16_t>::length(key)));
}

// A key that is absent yields an invalid QVariant, which the converters below turn into 0, false
// or empty text. Callers therefore need no presence check of their own.
QVariant plain(const QVariantMap& m, const char16_t* key) { return m.value(key_of(key)); }

// The order of `keys` is their priority. A key that is present but whose value is_truthy rejects
// is passed over too, so a later spelling can still supply the value; if none does, the result is
// an invalid QVariant.
QVariant first_non_empty(const QVariantMap& m, std::initializer_list<const char16_t*> keys) {
  for (const char16_t* key : keys) {
    const QVariant v = m.value(key_of(key));
    if (is_truthy(v)) return v;
  }
  return {};
}

// Numeric text converts as well, so "12.5" gives 12.5. A double that is NaN or infinite passes
// through unchanged, unlike in to_integer.
double to_real(const QVariant& v) {
  bool ok = false;
  const double d = v.toDouble(&ok);
  return ok ? d : 0.0;
}

// Whole numbers as given; a real is cut toward zero (no rounding), out-of-range gives 0.
qint64 to_integer(const QVariant& v) {
  // Doubles are handled apart because QVariant's own toLongLong would round them: 2.7 must give 2,
  // not 3, and -2.7 gives -2.
  if (v.typeId() == QMetaType::Double) {
    const double d = v.toDouble();
    // Casting a double that doesn't fit in qint64 is undefined behaviour, so NaN, infinities and
    // magnitudes from 9.2e18, just under 2^63, are stopped before the cast.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
    return static_cast<qint64>(d);
  }
  bool ok = false;
  const qint64 i = v.toLongLong(&ok);
  if (ok) return i;
  // Numeric text too large for the signed type but within 64 unsigned bits is taken here and
  // wraps: "18446744073709551615" becomes -1.
  const qulonglong u = v.toULongLong(&ok);
  return ok ? static_cast<qint64>(u) : 0;
}

bool to_flag(const QVariant& v) { return is_truthy(v); }

QString to_text(const QVariant& v) { return (v.isValid() && !v.isNull()) ? v.toString() : QString(); }

// The value of a group key when present: nullopt when absent, an error when not an object.
bool group(const QVariantMap& snapshot, const char16_t* key, QVariantMap* out, bool* present, QString* error) {
  // `out` is written only when the key is present and holds a map, so the caller must look at
  // `present` before using it. A key that is present with a null value counts as not an object and
  // fails.
  const auto it = snapshot.constFind(key_of(key));
  *present = it != snapshot.cend();
  if (!*present) return true;
  if (it->typeId() != QMetaType::QVariantMap) {
    if (error) *error = QStringLiteral("group '%1' is not an object").arg(key_of(key));
    return false;
  }
  *out = it->toMap();
  return true;
}

}  // namespace

// Within a group that is present, a key that is missing sets its field to zero, false or empty
// text; it doesn't keep the former value. A sender must therefore repeat a whole group, not just
// what changed in it.
bool AppState::update_from_telemetry(const QVariantMap& snapshot, QString* error) {
  // Held until return so that record() can't see a half-applied snapshot. The mutex isn't
  // recursive: calling a getter of this object from inside this function would deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  // Set before the shape checks, so a snapshot that is then rejected moves this time as well.
  data_.last_update = QDateTime::currentDateTimeUtc();  // a moment; no local-time conversion per snapshot
  // Reused by all the groups below. After an absent group it still holds the previous group's map,
  // which is why each block is guarded by `present`.
  QVariantMap g;
  bool present = false;

  if (!group(snapshot, u"vehicle", &g, &present, error)) return false;
  if (present) {
    Vehicle& v = data_.vehicle;
    v.speed = to_real(plain(g, u"speed"));
    v.rpm = to_real(plain(g, u"rpm"));
    v.gear = to_integer(plain(g, u"gear"));
    v.fuel = to_real(plain(g, u"fuel"));
    v.fuel_capacity = to_real(plain(g, u"fuel_cap"));
    v.fuel_range = to_real(plain(g, u"fuel_range"));
    v.engine_on = to_flag(plain(g, u"engine"));
    v.parking_brake = to_flag(plain(g, u"parking"));
    v.cargo_mass = to_real(first_non_empty(g, {u"cargo_mass", u"mass"}));
  }

  if (!group(snapshot, u"truck", &g, &present, error)) return false;
  if (present) {
    // The odometer comes from the truck group in both layouts, so the vehicle block above leaves
    // it alone.
    data_.vehicle.odometer = to_real(plain(g, u"odometer"));
    // The plug-in sends no "vehicle" group: its flat keys and its truck object carry the
    // same values under their own names.
    if (!snapshot.contains(QStringLiteral("vehicle"))) {
      Vehicle& v = data_.vehicle;
      // Two different values are called "fuel": inside the truck object it is an object with
      // capacity and range, at the top level it is the level itself. toMap() on anything that
      // can't be a map gives an empty one, so capacity and range then read as 0.
      const QVariantMap fuel = plain(g, u"fuel").toMap();
      v.speed = to_real(plain(snapshot, u"speed"));
      v.rpm = to_real(plain(snapshot, u"rpm"));
      v.gear = to_integer(plain(snapshot, u"gear"));
      v.fuel = to_real(plain(snapshot, u"fuel"));
      v.fuel_capacity = to_real(plain(fuel, u"capacity"));
      v.fuel_range = to_real(plain(fuel, u"range"));
      v.engine_on = to_flag(plain(snapshot, u"engine"));
      v.parking_brake = to_flag(plain(snapshot, u"parking_brake"));
      // This reads the job object ahead of its own shape check. If "job" isn't an object the mass
      // becomes 0 here, and the update fails further down at the job group.
      v.cargo_mass = to_real(plain(plain(snapshot, u"job").toMap(), u"cargo_mass"));
    }
  }

  if (!group(snapshot, u"trailer", &g, &present, error)) return false;
  if (present) {
    Trailer& t = data_.trailer;
    t.attached = to_flag(plain(g, u"attached"));
    t.name = to_text(plain(g, u"name"));
    t.id = to_text(plain(g, u"id"));
    t.mass = to_real(plain(g, u"mass"));
    // The plug-in gives the trailer's damage as its wear ("wear"."body").
    t.damage = to_real(g.contains(QStringLiteral("damage")) ? plain(g, u"damage")
                                                             : plain(plain(g, u"wear").toMap(), u"body"));
  }

  if (!group(snapshot, u"navigation", &g, &present, error)) return false;
  if (present) {
    Navigation& n = data_.navigation;
    n.city = to_text(plain(g, u"city"));
    n.country = to_text(plain(g, u"country"));
    n.distance = to_real(plain(g, u"distance"));
    n.time_seconds = to_integer(plain(g, u"time"));
    n.speed_limit = to_real(plain(g, u"speed_limit"));
  }

  if (!group(snapshot, u"job", &g, &present, error)) return false;
  if (present) {
    // Writes through a reference and touches just the reported fields. The phase, job type,
    // fingerprint, uuid, start and finish times and cancellation data keep their values; replacing
    // the whole Job here would wipe them.
    Job& j = data_.job;
    j.from_city = to_text(first_non_empty(g, {u"sourceCity", u"from", u"source_city"}));
    j.from_company = to_text(first_non_empty(g, {u"source_company", u"sourceCompany"}));
    j.to_city = to_text(first_non_empty(g, {u"destinationCity", u"to", u"destination_city"}));
    j.to_company = to_text(first_non_empty(g, {u"destination_company", u"destinationCompany"}));
    j.cargo = to_text(first_non_empty(g, {u"cargo", u"cargo_name"}));
    j.cargo_mass = to_real(first_non_empty(g, {u"cargo_mass", u"mass"}));
    j.income = to_integer(first_non_empty(g, {u"income", u"revenue"}));
    j.deadline = to_integer(plain(g, u"deadline"));
    j.time_remaining = to_integer(plain(g, u"remaining"));
    j.damage = to_real(first_non_empty(g, {u"damage_percent", u"damage"}));
    j.is_cargo_loaded = to_flag(first_non_empty(g, {u"is_cargo_loaded", u"cargo_loaded"}));
    // A result of 0 can mean a reported zero or no key at all, so the fallback also asks whether
    // either key exists. A job object with offset_680 equal to 0 keeps 0 and ignores the top-level
    // value.
    j.cargo_load_indicator = to_real(first_non_empty(g, {u"offset_680", u"offset_43824"}));
    // The plug-in writes its load indicator at the top level, not in the job object.
    if (j.cargo_load_indicator == 0.0 && !g.contains(QStringLiteral("offset_680")) &&
        !g.contains(QStringLiteral("offset_43824")))
      j.cargo_load_indicator = to_real(plain(snapshot, u"offset_680"));
  }

  if (!group(snapshot, u"job_tracking", &g, &present, error)) return false;
  if (present) {
    data_.job_tracking_state = to_integer(plain(g, u"state"));
    data_.job_tracking_prev_state = to_integer(plain(g, u"prev_state"));
    data_.job_tracking_changed_ts = to_integer(plain(g, u"state_changed_ts"));
  }

  // No "events" key leaves the former list and count in place; a present but empty list clears the
  // stored one.
  const auto events = snapshot.constFind(QStringLiteral("events"));
  if (events != snapshot.cend()) {
    if (events->typeId() != QMetaType::QVariantList) {
      if (error) *error = QStringLiteral("'events' is not a list");
      return false;
    }
    // Collected aside and stored after the loop, so one malformed element leaves the former event
    // list whole.
    QList<GameEvent> list;
    for (const QVariant& element : events->toList()) {
      if (element.typeId() != QMetaType::QVariantMap) {
        if (error) *error = QStringLiteral("an element of 'events' is not an object");
        return false;
      }
      const QVariantMap e = element.toMap();
      GameEvent ev;
      // Kept as a plain integer, so a code that has no EventType member is preserved.
      ev.type = to_integer(plain(e, u"type"));
      // The plug-in names the type under "name".
      ev.type_name = to_text(e.contains(QStringLiteral("type_name")) ? plain(e, u"type_name") : plain(e, u"name"));
      ev.timestamp = to_integer(plain(e, u"timestamp"));
      ev.real_timestamp = to_integer(plain(e, u"real_timestamp"));
      ev.message = to_text(plain(e, u"message"));
      list.append(ev);
    }
    data_.events = list;
    // Taken from the snapshot, not from the list's size, and refreshed together with the list.
    data_.events_count = to_integer(plain(snapshot, u"events_count"));
  }
  return true;
}

// Use this when several fields must belong together: two separate getter calls can have an update
// between them. Qt's strings and lists share their data on copy, so the lock is held briefly.
AppStateRecord AppState::record() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_;
}

// Clears connected and the profile fields along with the telemetry, so whoever set them must set
// them again.
void AppState::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  data_ = AppStateRecord{};
}

// Returns by value: the copy is made before the lock_guard is destroyed, whereas a reference would
// be read after the lock is gone. A type with a comma outside parentheses, such as QHash<QString,
// int>, can't be passed, since the preprocessor would split it into two arguments.
#define HALV_FIELD_GETTER(type, name)              \
  type AppState::name() const {                    \
    std::lock_guard<std::mutex> lock(mutex_);      \
    return data_.name;                             \
  }
HALV_FIELD_GETTER(bool, connected)
HALV_FIELD_GETTER(bool, sdk_active)
HALV_FIELD_GETTER(bool, game_paused)
HALV_FIELD_GETTER(Vehicle, vehicle)
HALV_FIELD_GETTER(Trailer, trailer)
HALV_FIELD_GETTER(Navigation, navigation)
HALV_FIELD_GETTER(Job, job)
HALV_FIELD_GETTER(QList<GameEvent>, events)
HALV_FIELD_GETTER(qint64, events_count)
HALV_FIELD_GETTER(qint64, job_tracking_state)
HALV_FIELD_GETTER(qint64, job_tracking_prev_state)
HALV_FIELD_GETTER(qint64, job_tracking_changed_ts)
HALV_FIELD_GETTER(QString, profile_id)
HALV_FIELD_GETTER(QString, profile_name)
HALV_FIELD_GETTER(std::optional<QDateTime>, last_update)
#undef HALV_FIELD_GETTER

void AppState::set_connected(bool value) {
  std::lock_guard<std::mutex> lock(mutex_);
  data_.connected = value;
}

void AppState::set_profile_id(const QString& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  data_.profile_id = value;
}

void AppState::set_profile_name(const QString& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  data_.profile_name = value;
}

// A function-local static is built on first use, and the language guarantees a single construction
// even when threads race for the first call.
AppState& get_state() {
  static AppState state;
  return state;
}

void reset_state() { get_state().reset(); }

}  // namespace halv
