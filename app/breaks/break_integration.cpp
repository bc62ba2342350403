/*
 * Feeds game time and truck state into the break manager and acts on its answers.
 * process_telemetry reads speed, engine and brake from a frame, asks the clock for the game minute
 * and books the minutes since last_game_minutes_ as break, driving or work. Breaks begin in
 * start_break and close in finish_break, which the normal end, skip, job end and reset paths
 * share. One recursive mutex guards the state; callbacks run while it is held, so they may call
 * back in on the same thread, but a slow one holds up telemetry.
 */
#include "app/breaks/break_integration.h"

#include <chrono>
#include <cmath>
#include <thread>

#include <QDir>
#include <QFileInfo>

#include "app/breaks/snapshot_number.h"
#include "app/breaks/breaks_logging.h"
#include "app/breaks/clock_mode_manager.h"
#include "app/translations.h"
#include "app/truthy.h"

namespace halv {

namespace {


using namespace Qt::Literals::StringLiterals;

// The first present, non-zero number among (object, key) pairs; else 0. The keys are literals
// (u""_s): looked up at every snapshot, they are not made anew each time.
double first_nonzero(std::initializer_list<std::pair<const QVariantMap*, QString>> places) {
  for (const auto& [object, key] : places) {
    // A zero counts as absent: a first place with 0 lets a later one with 80 win, and the order of
    // the pairs decides between several non-zero numbers.
    const auto v = snapshot_number(object->value(key));
    if (v && *v != 0.0) return *v;
  }
  return 0.0;
}

// Text is true only as "true", "1", "yes" or "on", in upper or lower case; other text, such as
// "off", is false. Values of other types go by is_truthy.
bool flag_value(const QVariant& v) {
  if (v.typeId() == QMetaType::QString) {
    const QString t = v.toString().toLower();
    return t == "true" || t == "1" || t == "yes" || t == "on";
  }
  return is_truthy(v);
}

// Searched in truck, vehicle, then the frame, each under `keys` in order; the first key present
// wins, but an object only when it holds `inner` (whose value is taken).
std::optional<bool> find_flag(const QVariantMap& frame, std::initializer_list<QString> keys, const QString& inner) {
  const QVariantMap truck = frame.value(u"truck"_s).toMap();
  const QVariantMap vehicle = frame.value(u"vehicle"_s).toMap();
  for (const QVariantMap* object : {&truck, &vehicle, &frame}) {
    for (const QString& key : keys) {
      const auto it = object->constFind(key);
      if (it == object->constEnd()) continue;
      if (it->typeId() == QMetaType::QVariantMap) {
        // An object without `inner` does not end the search: {"engine": {"rpm": 900}} is passed
        // over when "enabled" is sought, and a later key or object may still answer.
        const QVariantMap m = it->toMap();
        if (m.contains(inner)) return flag_value(m.value(inner));
        continue;
      }
      return flag_value(*it);
    }
  }
  return std::nullopt;
}

// Index 0 is Monday. An index outside 0 to 6 gives "?" instead of reading past the tables.
QString day_text(int index) {
  static const char* const keys[] = {"breaks_day_mon", "breaks_day_tue", "breaks_day_wed", "breaks_day_thu",
                                     "breaks_day_fri", "breaks_day_sat", "breaks_day_sun"};
  static const char* const defaults[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  if (index < 0 || index > 6) return QStringLiteral("?");
  return get_tr(QLatin1String(keys[index]), QLatin1String(defaults[index]));
}

// Steady time does not jump when the system time is set, so intervals measured with it stay right.
qint64 steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

BreakIntegration::BreakIntegration(const QString& db_path, Clocks clocks)
    : clocks_(std::move(clocks)), storage_(db_path) {
  // Without a clock from the caller the system time is used. This must come before load_state
  // below, which calls clocks_.now.
  if (!clocks_.now) clocks_.now = [] { return QDateTime::currentDateTime(); };
  // The state file lies beside the database: for /data/trips.db it is /data/break_state.json.
  state_file_ = QDir(QFileInfo(db_path).absolutePath()).filePath(QStringLiteral("break_state.json"));
  manager_.load_state(state_file_, clocks_.now());
  // A breach the saved counters already show was reported by the run that saved them.
  for (const QVariant& v : manager_.get_violations()) reported_violations_.insert(v.toMap().value("type").toString());
  qCInfo(lc_break_integration).noquote() << "[BREAK_V2] Initialized - using ClockModeManager as time source";
}

qint64 BreakIntegration::monotonic_ms() const { return clocks_.monotonic_ms ? clocks_.monotonic_ms() : steady_ms(); }

// The pointer is kept and used by later calls, so the clock must live as long as it stays set
// here.
void BreakIntegration::set_clock_mode_manager(ClockModeManager* clock) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  clock_ = clock;
  qCInfo(lc_break_integration).noquote() << "[BREAK_V2] ClockModeManager connected";
  // A break restored from the state file goes on counting as it counted before.
  clock_follows_break();
}

void BreakIntegration::set_on_violation(ViolationCallback cb) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  on_violation_ = std::move(cb);
}
void BreakIntegration::set_on_break_started(BreakStartedCallback cb) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  on_break_started_ = std::move(cb);
}
void BreakIntegration::set_on_break_ended(BreakEndedCallback cb) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  on_break_ended_ = std::move(cb);
}
void BreakIntegration::set_on_break_required(BreakRequiredCallback cb) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  on_break_required_ = std::move(cb);
}

// Clearing last_game_minutes_ makes the next snapshot a new starting point, so minutes that passed
// before it are not counted. job_violated_ starts as false, but a limit still broken sets it again
// at the next counted minute.
void BreakIntegration::on_job_started(qint64 job_id, const QString& job_uuid) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  active_job_id_ = job_id;
  active_job_uuid_ = job_uuid;
  last_game_minutes_.reset();
  job_violated_ = false;
  qCInfo(lc_break_integration).noquote() << QStringLiteral("[BREAK_V2] Job %1 started").arg(job_id);
}

void BreakIntegration::on_job_ended(qint64 job_id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The running break is finished while active_job_id_ is still set, because finish_break stores
  // the row under that id. The job's stats are updated after that.
  if (manager_.on_break()) finish_break(true, QStringLiteral("job_ended"), std::nullopt, std::nullopt);
  if (active_job_id_) storage_.update_job_break_stats(*active_job_id_, active_job_uuid_, job_violated_);
  job_violated_ = false;
  active_job_id_.reset();
  active_job_uuid_.clear();
  last_game_minutes_.reset();
  qCInfo(lc_break_integration).noquote() << QStringLiteral("[BREAK_V2] Job %1 ended").arg(job_id);
}

// Works on the id it is given: active_job_id_ and job_violated_ are neither read nor changed, and
// the violated flag goes in as false.
void BreakIntegration::record_job_stats(qint64 job_id, const QString& job_uuid) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  storage_.update_job_break_stats(job_id, job_uuid, false);
}

void BreakIntegration::take_speed_and_odometer(const QVariantMap& frame) {
  const QVariantMap truck = frame.value(u"truck"_s).toMap();
  const QVariantMap vehicle = frame.value(u"vehicle"_s).toMap();
  // A negative speed is made positive; otherwise a truck reported at -5 would fail the driving
  // test of more than 1 km/h.
  speed_kmh_ = std::fabs(first_nonzero({{&truck, u"speed_kmh"_s},
                                        {&truck, u"speed"_s},
                                        {&vehicle, u"speed_kmh"_s},
                                        {&vehicle, u"speed"_s},
                                        {&frame, u"speed_kmh"_s},
                                        {&frame, u"speed"_s}}));
  odometer_km_ = first_nonzero({{&truck, u"odometer"_s}, {&truck, u"odometer_km"_s}, {&frame, u"odometer"_s}});
}

void BreakIntegration::take_engine_and_brake(const QVariantMap& frame) {
  const auto engine = find_flag(frame, {u"engine_on"_s, u"engine"_s, u"engineOn"_s}, u"enabled"_s);
  const auto brake = find_flag(
      frame, {u"parking_brake"_s, u"parking"_s, u"parkBrake"_s, u"motorbrake"_s, u"handbrake"_s}, u"parking"_s);
  // A frame that lacks a flag keeps the manager's last value, so a partial frame neither stops the
  // engine nor releases the brake.
  manager_.update_vehicle_state(engine.value_or(manager_.engine_on()), brake.value_or(manager_.parking_brake()));
}

void BreakIntegration::process_telemetry(const QVariantMap& frame, bool driving_flag) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Once shutdown has begun, snapshots no longer change the counters that are about to be saved.
  if (shutting_down_) return;
  // The vehicle state of every snapshot: a break asked for between two game minutes (or while
  // the clock stands) is judged on the truck as it is now.
  take_speed_and_odometer(frame);
  take_engine_and_brake(frame);
  // Without a clock no time can be counted, but the vehicle state above is already up to date. The
  // warning is repeated at most once per kNoClockWarningIntervalSec, not at every snapshot.
  if (!clock_) {
    const qint64 now = monotonic_ms();
    if (!last_no_clock_warning_ms_ ||
        now - *last_no_clock_warning_ms_ >= static_cast<qint64>(kNoClockWarningIntervalSec * 1000)) {
      last_no_clock_warning_ms_ = now;
      qCWarning(lc_break_integration).noquote()
          << "[BREAK_V2] No ClockModeManager - cannot process (waiting for connection)";
    }
    return;
  }
  // time_base tells which source the minutes come from; it is compared with last_time_base_ below
  // before any difference is trusted as elapsed time.
  qint64 time_base = 0;
  const qint64 minutes = clock_->get_current_game_minutes(&time_base);
  // Zero or less is not used as a time: the game time shown and last_game_minutes_ stay as they
  // were.
  if (minutes <= 0) return;
  // The text is formed once a game minute, not at every snapshot of it.
  if (minutes != game_minutes_ || game_time_text_.isEmpty())
    game_time_text_ = QStringLiteral("%1:%2")
                          .arg(minutes % 1440 / 60, 2, 10, QLatin1Char('0'))
                          .arg(minutes % 60, 2, 10, QLatin1Char('0'));
  game_minutes_ = minutes;
  // Day 0 is Monday: minute 1500 gives 1500 / 1440 = 1, a Tuesday, and the text above reads
  // "01:00".
  game_day_idx_ = static_cast<int>(minutes / 1440 % 7);

  // Checked before any minute is booked: when the conditions fail, the break ends first, and
  // minutes elapsed since the last count go to driving or work instead of the break.
  if (manager_.on_break()) {
    const auto [ok, reason] = manager_.check_break_conditions(manager_.engine_on(), manager_.parking_brake());
    if (!ok) {
      qCWarning(lc_break_integration).noquote() << "[BREAK_V2] Break conditions violated: " + reason;
      finish_break(true, reason, std::nullopt, std::nullopt);
    }
  }

  // The first reading only sets the mark, as there is nothing yet to measure from.
  if (!last_game_minutes_) {
    last_game_minutes_ = minutes;
    last_time_base_ = time_base;
    qCInfo(lc_break_integration).noquote() << QStringLiteral("[BREAK_V2] First time update: %1 min").arg(minutes);
    return;
  }
  if (time_base != last_time_base_) {
    // The clock's minutes follow another source now (a mode switch, a time set, the game
    // back): the step between the two is no time that passed.
    last_game_minutes_ = minutes;
    last_time_base_ = time_base;
    qCInfo(lc_break_integration).noquote()
        << QStringLiteral("[BREAK_V2] Clock source changed - counting on from %1 min").arg(minutes);
    return;
  }
  const qint64 elapsed_min = minutes - *last_game_minutes_;
  // A step back, say from 600 to 590, only moves the mark; nothing is taken off the counters.
  if (elapsed_min < 0) {
    last_game_minutes_ = minutes;
    qCDebug(lc_break_integration).noquote() << "[BREAK_V2] Time went backwards, resync";
    return;
  }
  // Further snapshots within the same game minute end here, so ticks, break-required calls and
  // breach reports wait until the minute changes.
  if (elapsed_min == 0) return;
  last_game_minutes_ = minutes;
  // The manager counts in seconds: a step of 3 game minutes is booked as 180.
  const qint64 elapsed_sec = elapsed_min * 60;

  const bool engine = manager_.engine_on();
  // Driving needs more than 1 km/h and either a running engine or the caller's flag. It is tested
  // before work below, so a minute is never booked as both; standing with the engine on is work,
  // standing with it off is neither.
  const bool driving = speed_kmh_ > 1.0 && (engine || driving_flag);
  const bool working = engine;

  if (manager_.on_break()) {
    manager_.tick_break(elapsed_sec);
    const int target = manager_.target_break_min();
    // A target of 0 sets no end by time. With a target of 45 the break completes at 2700 seconds
    // or at the first step beyond, since a step can span several minutes.
    if (target > 0 && manager_.current_break_sec() >= static_cast<qint64>(target) * 60) {
      qCInfo(lc_break_integration).noquote() << QStringLiteral("[BREAK_V2] Break target reached: %1/%2 min")
                                                    .arg(manager_.current_break_sec() / 60)
                                                    .arg(target);
      finish_break(false, QStringLiteral("completed"), std::nullopt, std::nullopt);
    }
  } else {
    if (driving) manager_.tick_drive(elapsed_sec);
    else if (working) manager_.tick_work(elapsed_sec);
    // The callback runs again at each counted step while a break is due, so its receiver must cope
    // with repeats.
    const int required = manager_.get_required_break_min();
    if (required > 0 && on_break_required_) on_break_required_(required);
  }

  // One report per breach: a type is reported when its breach begins and may be again only
  // after the breach has ended (a break, a new day), whatever jobs start meanwhile.
  const QVariantList violations = manager_.get_violations();
  std::set<QString> breached;
  for (const QVariant& v : violations) breached.insert(v.toMap().value("type").toString());
  for (auto it = reported_violations_.begin(); it != reported_violations_.end();)
    it = breached.count(*it) ? std::next(it) : reported_violations_.erase(it);
  // A job driven while a limit stands broken is not compliant, even when the breach began before it.
  if (active_job_id_ && !breached.empty()) job_violated_ = true;
  for (const QVariant& v : violations) {
    const QVariantMap violation = v.toMap();
    const QString type = violation.value("type").toString();
    if (reported_violations_.count(type)) continue;
    // Noted before the callback runs, so a callback that leads back into this method does not get
    // the same breach again.
    reported_violations_.insert(type);
    qCWarning(lc_break_integration).noquote() << "[BREAK_V2] ⚠️ VIOLATION: " + violation.value("description").toString();
    if (on_violation_) on_violation_(violation);
  }
}

QVariantMap BreakIntegration::start_break(int duration_min, const std::optional<QVariantMap>& position,
                                          const std::optional<QDateTime>& game_time, bool force,
                                          std::optional<bool> engine_on, std::optional<bool> parking_brake) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Only the three button lengths are checked against the button locks; other durations go
  // straight to the manager. `force` is passed on after this check, so it does not lift a lock.
  if (duration_min == 15 || duration_min == 30 || duration_min == 45) {
    const QString key = QStringLiteral("btn_%1_enabled").arg(duration_min);
    if (!manager_.get_break_button_states().value(key).toBool())
      return {{"status", "blocked"}, {"reason", QStringLiteral("Button %1 min is locked").arg(duration_min)}};
  }
  const QVariantMap result = manager_.start_break(duration_min, force, engine_on, parking_brake);
  if (result.value("status").toString() != QLatin1String("started")) {
    qCWarning(lc_break_integration).noquote()
        << "[BREAK_V2] Break START BLOCKED. Reason: " + result.value("reason").toString();
    qCWarning(lc_break_integration).noquote() << QStringLiteral("[BREAK_V2] Vehicle state: engine_on=%1, parking_brake=%2")
                                                     .arg(manager_.engine_on() ? "True" : "False",
                                                          manager_.parking_brake() ? "True" : "False");
    return result;
  }
  break_start_time_ = clocks_.now();
  // The mark moves to the present minute, so time that passed before the break and was not yet
  // counted is not credited to it.
  if (clock_) last_game_minutes_ = clock_->get_current_game_minutes(&last_time_base_);
  if (duration_min == 15 || duration_min == 30 || duration_min == 45) manager_.on_break_button_selected(duration_min);
  // The validator needs both a place and a time to start from; when either is absent the break
  // runs without it.
  if (position && game_time) validator_.start_break_validation(*position, *game_time);
  const int target = result.value("required_min").toInt();
  clock_follows_break();
  if (on_break_started_) on_break_started_(target);
  qCInfo(lc_break_integration).noquote() << QStringLiteral("[BREAK_V2] Break started - target %1 min").arg(target);
  return result;
}

// Takes no lock itself: the callers hold mutex_ already. With no break running it passes on the
// manager's answer, stores nothing and calls no callback.
QVariantMap BreakIntegration::finish_break(bool interrupted, const QString& reason,
                                           const std::optional<QVariantMap>& position,
                                           const std::optional<QDateTime>& game_time) {
  if (!manager_.on_break()) return manager_.end_break(interrupted, reason);
  QVariantMap result = manager_.end_break(interrupted, reason);
  // A break nothing required is no row of the job's breaks, yet its start was reported: its end
  // is reported too.
  const bool required = result.value("required_min").toInt() > 0;
  // The validator can only lower the verdict: a failed check sets valid to false with its own
  // reason, a passed one leaves the manager's result alone. An interrupted break is not checked.
  if (!interrupted && position && game_time) {
    const QVariantMap verdict = validator_.validate_break(*position, *game_time, result.value("seconds").toLongLong());
    if (!verdict.value("valid").toBool()) {
      result.insert("valid", false);
      result.insert("reason", verdict.value("reason"));
    }
  }
  // A row needs a required break, a known start time and an active job; a break taken outside a
  // job is still reported through the callback below.
  if (required && break_start_time_ && active_job_id_) {
    storage_.save_break(active_job_id_, *break_start_time_, clocks_.now(), result.value("required_min").toInt(),
                        result.value("actual_min").toLongLong(), result.value("valid").toBool(),
                        result.value("reason").toString());
  }
  // Cleared only now, as the row above needs the start time. The clock is told before the callback
  // runs, so a receiver that asks for the state finds the break closed.
  break_start_time_.reset();
  validator_.reset();
  clock_follows_break();
  if (on_break_ended_) on_break_ended_(result);
  qCInfo(lc_break_integration).noquote() << QStringLiteral("[BREAK_V2] Break ended: %1/%2 min")
                                                .arg(result.value("actual_min").toLongLong())
                                                .arg(result.value("required_min").toInt());
  return result;
}

QVariantMap BreakIntegration::end_break(const std::optional<QVariantMap>& position,
                                        const std::optional<QDateTime>& game_time) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return finish_break(false, QString(), position, game_time);
}

// The skipped time is added to the break before it ends: 45 minutes add 2700 seconds and give the
// reason "skipped_45m".
QVariantMap BreakIntegration::end_break_via_skip(int skipped_minutes) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const qint64 skipped_sec = static_cast<qint64>(skipped_minutes) * 60;
  qCInfo(lc_break_integration).noquote()
      << QStringLiteral("[BREAK_V2] Ending break via skip: +%1 min (%2s)").arg(skipped_minutes).arg(skipped_sec);
  // When the break is already over, the caller still gets a valid result with the skipped minutes
  // as the time taken, and no second row or callback follows.
  if (!manager_.on_break()) {
    qCInfo(lc_break_integration).noquote() << "[BREAK_V2] Break already ended (likely by telemetry during skip)";
    return {{"valid", true}, {"actual_min", skipped_minutes}, {"required_min", 0}, {"status", "ended"}};
  }
  // A skip of zero or less adds nothing, yet the break still ends.
  if (skipped_sec > 0) manager_.tick_break(skipped_sec);
  return finish_break(false, QStringLiteral("skipped_%1m").arg(skipped_minutes), std::nullopt, std::nullopt);
}

QVariantMap BreakIntegration::get_state() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // QVariantMap orders its keys by name; the key set is what the readers rely on.
  QVariantMap state = manager_.get_state();
  state.insert("validator_stats", validator_.get_stats());
  // Without a job the key stays in the map with a null value, so readers can rely on finding it.
  state.insert("active_job_id", active_job_id_ ? QVariant(*active_job_id_) : QVariant());
  state.insert("game_time", game_time_text_);
  state.insert("game_time_raw", game_minutes_);
  // Asked at every snapshot; looked up again only for another day or language.
  const QString language = get_language_manager().get_language();
  if (game_day_idx_ != day_text_idx_ || language != day_text_language_ || day_text_.isNull()) {
    day_text_ = day_text(game_day_idx_);
    day_text_idx_ = game_day_idx_;
    day_text_language_ = language;
  }
  state.insert("game_day", day_text_);
  state.insert("game_day_name", day_text_);
  state.insert("game_day_idx", game_day_idx_);
  state.insert("odometer_km", odometer_km_);
  state.insert("speed_kmh", speed_kmh_);
  return state;
}

void BreakIntegration::reset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Done before the counters and the job id are cleared, so the row and the callback still carry
  // the real minutes and the job.
  if (manager_.on_break()) finish_break(true, QStringLiteral("reset"), std::nullopt, std::nullopt);
  manager_.reset();
  validator_.reset();
  active_job_id_.reset();
  active_job_uuid_.clear();
  job_violated_ = false;
  break_start_time_.reset();
  last_game_minutes_.reset();
  qCInfo(lc_break_integration).noquote() << "[BREAK_V2] Reset";
}

// Forgetting the reported breaches lets one that still stands be reported again. The state is
// saved at once, so a restart does not bring back the counters from before the reset.
void BreakIntegration::reset_daily() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  qCInfo(lc_break_integration).noquote() << "[BREAK_V2] Manual daily reset requested";
  manager_.reset_daily();
  reported_violations_.clear();
  manager_.save_state(state_file_, clocks_.now());
}

void BreakIntegration::save_state() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  manager_.save_state(state_file_, clocks_.now());
}

// Runs in two steps: the flag is set under the lock, then the state is saved after a wait. A
// second call returns at once, without waiting for the first to save.
void BreakIntegration::shutdown() {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (shutting_down_) return;
    qCInfo(lc_break_integration).noquote() << "[BREAK_V2] Shutdown...";
    shutting_down_ = true;
  }
  // The lock is free during the wait, so calls already queued for it can get through; snapshots
  // among them return at the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(kShutdownWaitMs));
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!manager_.save_state(state_file_, clocks_.now()))
    qCCritical(lc_break_integration).noquote() << "[BREAK_V2] Error saving state: the state file was not written";
  qCInfo(lc_break_integration).noquote() << "[BREAK_V2] Shutdown complete";
}

bool BreakIntegration::is_shutting_down() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return shutting_down_;
}

std::optional<qint64> BreakIntegration::last_game_minutes() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return last_game_minutes_;
}

// The clock's present source is taken over as well; otherwise the next snapshot could see a
// changed source and replace the given minutes with its own.
void BreakIntegration::set_last_game_minutes(std::optional<qint64> minutes) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  last_game_minutes_ = minutes;
  if (clock_) clock_->get_current_game_minutes(&last_time_base_);
}

// Call it after the manager's break state has changed, with mutex_ held: it passes on what
// on_break says at that moment.
void BreakIntegration::clock_follows_break() {
  if (clock_) clock_->set_break_running(manager_.on_break());
}

int BreakIntegration::get_required_break_min() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return manager_.get_required_break_min();
}

std::optional<qint64> BreakIntegration::active_job_id() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return active_job_id_;
}

// One instance serves the whole process, and only the call that creates it uses db_path; later
// calls may leave it empty. An empty path on the first call gives null, and a later call with a
// path can still create the instance. The static unique_ptr owns it, so callers must not delete
// the pointer.
BreakIntegration* get_break_integration(const QString& db_path, QString* error) {
  static std::mutex mutex;
  static std::unique_ptr<BreakIntegration> instance;
  std::lock_guard<std::mutex> lock(mutex);
  if (!instance) {
    if (db_path.isEmpty()) {
      if (error) *error = QStringLiteral("db_path required on first call");
      qCCritical(lc_break_integration).noquote() << "[BREAK_V2] db_path required on first call";
      return nullptr;
    }
    instance = std::make_unique<BreakIntegration>(db_path);
  }
  return instance.get();
}

}  // namespace halv
