#pragma once
// The process-wide record of what the game last reported through the plug-in's snapshots,
// with the job record and the enumerations that job tracking and event routing share.
#include <mutex>
#include <optional>
#include <type_traits>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace halv {

enum class JobPhase : int {
  NONE = 0,
  INITIALIZED = 1,
  WAITING_FOR_TRAILER = 2,
  WAITING_FOR_LOADING = 3,
  IN_DELIVERY = 4,
  DELIVERED = 5,
  CANCELLED = 6,
  PENDING = 7,
};

enum class JobType : int { UNKNOWN = 0, FREIGHT_MARKET = 1, QUICK_JOB = 2, CARGO_MARKET = 3, EXTERNAL = 4 };

// The game event codes of the plug-in's event ring.
enum class EventType : int {
  NONE = 0,
  FINE = 1,
  TOLLGATE = 2,
  FERRY = 3,
  TRAIN = 4,
  JOB_DELIVERED = 5,
  JOB_CANCELLED = 6,
  REFUEL_START = 7,
  REFUEL_END = 8,
  CARGO_DAMAGE = 9,
  JOB_INITIALIZED = 16,
  TRAILER_CONNECTED = 19,
  TRUCK_CHANGED = 20,
  JOB_STARTED = 21,
  TRAILER_DISCONNECTED = 22,
  JOB_FINISHED = 23,
};

// The enumerations compare equal to plain integers (an event's numeric "type" from a snapshot
// is compared with EventType members directly).
template <class E, class I>
  requires(std::is_enum_v<E> && std::is_integral_v<I> &&
           (std::is_same_v<E, JobPhase> || std::is_same_v<E, JobType> || std::is_same_v<E, EventType>))
constexpr bool operator==(E a, I b) {
  return static_cast<long long>(a) == static_cast<long long>(b);
}

// Member names as text ("IN_DELIVERY"); "" for a value without a member.
QString job_phase_name(JobPhase phase);
QString job_type_name(JobType type);
QString event_type_name(EventType type);

struct Job {
  QString from_city;
  QString from_company;
  QString to_city;
  QString to_company;
  QString cargo;
  double cargo_mass = 0.0;
  qint64 income = 0;
  qint64 deadline = 0;
  qint64 time_remaining = 0;
  double damage = 0.0;
  JobPhase state = JobPhase::NONE;
  JobType job_type = JobType::UNKNOWN;
  bool is_cargo_loaded = false;
  double cargo_load_indicator = 0.0;
  QString fingerprint;
  std::optional<QDateTime> started_at;
  std::optional<QDateTime> finished_at;
  bool resumed = false;
  // The job's one uuid: its journal's, its stored row's (empty until the tracker starts it).
  QString job_uuid;
  QString cancellation_reason;
  // What the game charged for cancelling the job (0 when it charged nothing).
  double cancellation_penalty = 0.0;

  // The job tracker's key: from_city|to_city|cargo|income.
  QString build_fingerprint() const;
  bool is_active() const;
  bool is_in_delivery() const { return state == JobPhase::IN_DELIVERY; }
  bool has_data() const { return !from_city.isEmpty() && !to_city.isEmpty(); }
};

struct Vehicle {
  double speed = 0.0;
  double rpm = 0.0;
  qint64 gear = 0;
  double fuel = 0.0;
  double fuel_capacity = 0.0;
  double fuel_range = 0.0;
  bool engine_on = false;
  bool parking_brake = false;
  double odometer = 0.0;
  double cargo_mass = 0.0;
  double total_mass = 0.0;
};

struct Trailer {
  bool attached = false;
  QString name;
  QString id;
  double mass = 0.0;
  double damage = 0.0;
};

struct Navigation {
  QString city;
  QString country;
  double distance = 0.0;
  qint64 time_seconds = 0;
  double speed_limit = 0.0;
};

struct GameEvent {
  qint64 type = 0;
  QString type_name;
  qint64 timestamp = 0;
  qint64 real_timestamp = 0;
  QString message;
};

// The fields of AppState, in their order; `AppState::record` gives a consistent copy.
struct AppStateRecord {
  bool connected = false;
  bool sdk_active = false;
  bool game_paused = false;
  Vehicle vehicle;
  Trailer trailer;
  Navigation navigation;
  Job job;
  QList<GameEvent> events;
  qint64 events_count = 0;
  qint64 last_processed_event_timestamp = 0;
  qint64 job_tracking_state = 0;
  qint64 job_tracking_prev_state = 0;
  qint64 job_tracking_changed_ts = 0;
  QString profile_id;
  QString profile_name;
  std::optional<QDateTime> last_update;
};

// Guarded by one lock: an update holds it for the whole snapshot, every other access reads or
// writes a single field under it.
class AppState {
 public:
  // Applies one decoded snapshot. False, with `error` set, when a group is not an object or
  // "events" is not a list of objects; groups applied before the failing one stay applied.
  bool update_from_telemetry(const QVariantMap& snapshot, QString* error = nullptr);

  AppStateRecord record() const;
  void reset();

  bool connected() const;
  void set_connected(bool value);
  bool sdk_active() const;
  bool game_paused() const;
  Vehicle vehicle() const;
  Trailer trailer() const;
  Navigation navigation() const;
  Job job() const;
  QList<GameEvent> events() const;
  qint64 events_count() const;
  qint64 job_tracking_state() const;
  qint64 job_tracking_prev_state() const;
  qint64 job_tracking_changed_ts() const;
  QString profile_id() const;
  void set_profile_id(const QString& value);
  QString profile_name() const;
  void set_profile_name(const QString& value);
  std::optional<QDateTime> last_update() const;

 private:
  mutable std::mutex mutex_;
  AppStateRecord data_;
};

// The one instance, created with all defaults on the first call.
AppState& get_state();
// Gives the one instance every default again (the instance itself stays, so a reference
// fetched earlier never dangles).
void reset_state();

}  // namespace halv
