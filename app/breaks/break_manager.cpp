/*
 * Counts driving, work and rest in seconds and turns each finished break into the resets it earns.
 * While no break runs, the drive and work ticks raise the counters; start_break switches that off
 * and lets tick_break collect rest instead, until end_break weighs the rested seconds and clears
 * the counters they cover. The required break, the violations and the button states are computed
 * from those counters and the split flags on request, so they follow a reset at once. save_state
 * and load_state carry the counters, a running break and the split flags through a JSON file, and
 * refuse a damaged file as a whole.
 */
#include "app/breaks/break_manager.h"

#include <cmath>
#include <limits>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "app/breaks/breaks_logging.h"
#include "app/file_writer.h"

namespace halv {

namespace {

// The slack applies where a break is measured against a target in minutes: a 15-minute break
// counts from 890 s. The 9, 11, 24 and 45 hour rests are compared exactly, without it.
constexpr qint64 kValidityToleranceSec = 10;
constexpr double kStateMaxAgeHours = 24.0;

// Both figures are in seconds. The type is the stable key; the description is text for display.
QVariantMap violation(const char* type, const QString& description, qint64 limit, qint64 actual) {
  return {{"type", QString::fromLatin1(type)},
          {"description", description},
          {"limit_sec", limit},
          {"actual_sec", actual}};
}

// "2025-12-01T08:15:30" with ".250000" unless the fraction is zero.
QString iso_local(const QDateTime& t) {
  // No zone or offset is written, so the text means local time and parse_iso_local reads it back
  // as such.
  QString text = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  const int ms = t.time().msec();
  // Milliseconds are written as six digits of microseconds, padded on the left: 5 ms becomes 5000
  // and then ".005000". Without the padding it would read back as half a second.
  if (ms != 0) text += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QLatin1Char('0'));
  return text;
}

// Reads what iso_local writes, and also accepts a space instead of the T and a fraction of one to
// six digits. Any other shape, an empty string included, gives nullopt.
std::optional<QDateTime> parse_iso_local(const QString& text) {
  static const QRegularExpression re(
      QStringLiteral(R"(^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}:\d{2})(?:\.(\d{1,6}))?$)"));
  const auto m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  QDateTime t = QDateTime::fromString(m.captured(1) + 'T' + m.captured(2), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  // The pattern checks digits only; a month 13 or an hour 25 gets past it and is caught here.
  if (!t.isValid()) return std::nullopt;
  if (m.capturedLength(3) > 0) {
    // Padding on the right gives the digits their place value: ".25" becomes 250000 and so 250 ms.
    // Digits below a millisecond are dropped.
    const QString fraction = m.captured(3).leftJustified(6, QLatin1Char('0'));
    t = t.addMSecs(fraction.toInt() / 1000);
  }
  return t;
}

// A counter of the state file: a whole, non-negative number of seconds. Anything else makes
// the file unusable (counters of the wrong kind would break every later minute).
bool read_counter(const QJsonObject& o, const char* key, qint64* out, QString* error) {
  const QJsonValue v = o.value(QLatin1String(key));
  // An absent or null key counts as zero, so a file without this counter still loads.
  if (v.isUndefined() || v.isNull()) {
    *out = 0;
    return true;
  }
  // JSON numbers arrive as doubles. The cap of 9.0e15 lies below 2^53, so every accepted whole
  // number is held exactly and the cast to qint64 cannot overflow.
  const double d = v.toDouble(std::numeric_limits<double>::quiet_NaN());
  if (!v.isDouble() || !std::isfinite(d) || d < 0 || d > 9.0e15 || d != std::floor(d)) {
    *error = QStringLiteral("invalid value for %1").arg(QLatin1String(key));
    return false;
  }
  *out = static_cast<qint64>(d);
  return true;
}

// Takes true and false as well as the numbers 0 and 1; a missing or null key means false. A 2 or
// the string "true" is an error, and the caller then rejects the whole file.
bool read_flag(const QJsonObject& o, const char* key, bool* out, QString* error) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) {
    *out = false;
    return true;
  }
  if (v.isBool()) {
    *out = v.toBool();
    return true;
  }
  if (v.isDouble() && (v.toDouble() == 0 || v.toDouble() == 1)) {
    *out = v.toDouble() != 0;
    return true;
  }
  *error = QStringLiteral("invalid value for %1").arg(QLatin1String(key));
  return false;
}

// Used for log texts; the state file needs lowercase JSON literals and has its own helper in
// save_state.
const char* py_bool(bool b) { return b ? "True" : "False"; }

}  // namespace

// Driving is work too, so one call raises both kinds of counter: 60 s of driving adds 60 to
// daily_drive_sec and to daily_work_sec. Calling tick_work for the same minute would count its
// work twice. During a break nothing moves.
void BreakManager::tick_drive(qint64 seconds) {
  if (on_break_) return;
  c_.total_drive_sec += seconds;
  c_.total_work_sec += seconds;
  c_.since_break_sec += seconds;
  c_.daily_drive_sec += seconds;
  c_.daily_work_sec += seconds;
  c_.since_daily_rest_sec += seconds;
  c_.week_drive_sec += seconds;
  c_.since_weekly_rest_sec += seconds;
  c_.fortnight_drive_sec += seconds;
}

// Work without driving leaves since_break_sec alone, so it brings the required break no closer,
// though it does use up the daily work limit.
void BreakManager::tick_work(qint64 seconds) {
  if (on_break_) return;
  c_.daily_work_sec += seconds;
  c_.total_work_sec += seconds;
  c_.since_daily_rest_sec += seconds;
}

// The counterpart of the other two ticks: it counts only while a break runs, so a given second
// goes to rest or to work, not to both.
void BreakManager::tick_break(qint64 seconds) {
  if (!on_break_) {
    qCDebug(lc_break_manager).noquote()
        << QStringLiteral("[BREAKS] tick_break: Ignoruję +%1s - nie jestem na przerwie").arg(seconds);
    return;
  }
  current_break_sec_ += seconds;
}

// After 4 h 30 min of driving the break asked for is the one that clears the counter: the whole
// 45, or the 30 that completes a split whose 15 is already taken (a 15 alone clears nothing).
int BreakManager::get_required_break_min() const {
  // Reaching the limit is enough here: at exactly 16200 s a break is required, while
  // get_violations reports one only above that value.
  if (c_.since_break_sec < DRIVE_BEFORE_BREAK_MAX) return 0;
  return break_15_used_ ? BREAK_SPLIT_SECOND_MIN : BREAK_TOTAL_TARGET_MIN;
}

bool BreakManager::reaches(qint64 break_seconds, int minutes) { return is_break_valid(break_seconds, minutes); }

// Refuses in a fixed order: a break already running, then engine or brake, then no break being
// due. A duration_min of zero or less takes the target from get_required_break_min. Each refusal
// carries its own reason, and none of them touches a running break or the counters.
QVariantMap BreakManager::start_break(int duration_min, bool force, std::optional<bool> engine_arg,
                                      std::optional<bool> brake_arg) {
  if (on_break_) {
    qCWarning(lc_break_manager).noquote() << "[BREAKS] Cannot start break - already on break";
    return {{"status", "blocked"}, {"required_min", 0}, {"on_break", true}, {"reason", "already_on_break"}};
  }
  // A value passed by the caller wins over the state last given to update_vehicle_state, for this
  // call only; it is not stored.
  const bool engine = engine_arg.value_or(engine_on_);
  const bool brake = brake_arg.value_or(parking_brake_);
  if (engine || !brake) {
    const QString reason = engine && !brake ? QStringLiteral("engine_and_brake")
                           : engine         ? QStringLiteral("engine_on")
                                            : QStringLiteral("brake_off");
    // Kept for get_break_status until a break starts or another reason replaces it. The other two
    // refusals leave it unchanged.
    blocked_reason_ = reason;
    qCWarning(lc_break_manager).noquote() << "[BREAKS] Cannot start break - " + reason;
    return {{"status", "blocked"}, {"required_min", 0}, {"on_break", false}, {"reason", reason}};
  }
  int required = duration_min > 0 ? duration_min : get_required_break_min();
  if (required == 0 && !force) {
    qCWarning(lc_break_manager).noquote() << "[BREAKS] Cannot start break - no break required yet";
    return {{"status", "blocked"}, {"required_min", 0}, {"on_break", false}, {"reason", "not_required"}};
  }
  // Forced with nothing due and no duration given: the target becomes 15 minutes, the shortest
  // break that counts as part of a split.
  if (required == 0) {
    required = BREAK_SPLIT_FIRST_MIN;
    qCInfo(lc_break_manager).noquote() << "[BREAKS] Break started manually (forced) - minimum: 15 min";
  }
  // From here the drive and work ticks are ignored and tick_break counts from zero. Seconds,
  // interruption and reason are cleared so nothing of an earlier break shows in this one.
  on_break_ = true;
  current_break_sec_ = 0;
  interrupted_ = false;
  blocked_reason_.clear();
  target_break_min_ = required;
  qCInfo(lc_break_manager).noquote() << QStringLiteral("[BREAKS] Break started - target: %1 min (engine=%2, brake=%3)")
                                            .arg(required)
                                            .arg(py_bool(engine), py_bool(brake));
  return {{"status", "started"}, {"required_min", required}, {"on_break", true}};
}

// Tests run from the longest rest down, since each threshold includes the longer ones. They are
// exact: 2695 s is labelled as 30min+, although end_break accepts it as a full 45 through the
// tolerance. The label is for display and decides no reset.
QString BreakManager::classify_break(qint64 s) {
  if (s >= WEEKLY_REST_REGULAR_SEC) return QStringLiteral("Odpoczynek tygodniowy (45h+)");
  if (s >= WEEKLY_REST_REDUCED_SEC) return QStringLiteral("Odpoczynek tygodniowy (24h+)");
  if (s >= DAILY_REST_REGULAR_SEC) return QStringLiteral("Odpoczynek dzienny (11h+)");
  if (s >= DAILY_REST_REDUCED_SEC) return QStringLiteral("Odpoczynek dzienny (9h+)");
  if (s >= BREAK_TOTAL_TARGET_MIN * 60) return QStringLiteral("Przerwa kwalifikowana (45min+)");
  if (s >= BREAK_SPLIT_SECOND_MIN * 60) return QStringLiteral("Przerwa (30min+)");
  if (s >= BREAK_SPLIT_FIRST_MIN * 60) return QStringLiteral("Przerwa (15min+)");
  return QStringLiteral("Przerwa krótka");
}

// Takes a snapshot of the break, closes it, then applies the largest reset the rested time earns.
// The interrupted flag and the reason affect only the returned text, not what the break counts
// for.
QVariantMap BreakManager::end_break(bool interrupted, const QString& reason) {
  // This answer lacks "seconds" and "target_min", which the normal result has, so a caller must
  // not rely on them when no break was running.
  if (!on_break_) {
    qCWarning(lc_break_manager).noquote() << "[BREAKS] Cannot end break - no break in progress";
    return {{"valid", false},        {"required_min", 0},     {"actual_min", 0},        {"reset_counters", false},
            {"reset_daily", false},  {"reset_weekly", false}, {"reset_fortnight", false}, {"kind", QStringLiteral("—")}};
  }
  const qint64 total = current_break_sec_;
  const qint64 actual_min = total / 60;
  // Must be read before the resets below, which zero since_break_sec and would make it 0.
  const int required_min = get_required_break_min();
  const QString kind = classify_break(total);
  qCInfo(lc_break_manager).noquote()
      << QStringLiteral("[BREAKS] Break ended: %1 min (%2s), kind=%3").arg(actual_min).arg(total).arg(kind);

  // What the break counts for follows from the time rested, however it ended (by its target,
  // by hand, or by the engine or brake): a rest of 9 h or more is a daily rest (reduced below
  // 11 h), 24 h a weekly one, 45 h a fortnightly one.
  const bool reset_fortnight = total >= WEEKLY_REST_REGULAR_SEC;
  // Each longer rest implies the shorter ones: 100000 s sets the weekly and daily flags but not
  // the fortnight one.
  const bool reset_weekly = total >= WEEKLY_REST_REDUCED_SEC || reset_fortnight;
  const bool reset_daily = total >= DAILY_REST_REDUCED_SEC || reset_weekly;
  qCInfo(lc_break_manager).noquote() << QStringLiteral("[BREAKS] Reset flags: daily=%1, weekly=%2, fortnight=%3")
                                            .arg(py_bool(reset_daily), py_bool(reset_weekly), py_bool(reset_fortnight));
  const bool qualifies = total >= BREAK_TOTAL_TARGET_MIN * 60;
  const bool first_part_before = break_15_used_;
  // The pressed 15 button has served its purpose; whether the first part was really taken is
  // decided below from the time rested.
  selected_15_ = false;
  const int target = target_break_min_;

  on_break_ = false;
  current_break_sec_ = 0;

  // With a target, valid means the target was met within the tolerance: 2690 s passes for 45
  // minutes. It is separate from reset_counters: a 15-minute break that meets its target is valid
  // yet clears nothing. Without a target, a full 45 minutes or a daily rest is needed.
  const bool valid = target > 0 ? is_break_valid(total, target) : (qualifies || reset_daily);

  // The order matters: the first match wins, so the longest rest must be tested first. A 25-hour
  // rest would otherwise stop at the daily reset and leave the week's driving standing.
  bool reset_counters = true;
  if (reset_fortnight) {
    // The local flags have the same names as the methods and hide them, hence the explicit this.
    this->reset_fortnight();
  } else if (reset_weekly) {
    this->reset_weekly();
  } else if (reset_daily) {
    this->reset_daily();
  } else if (first_part_before && reaches(total, BREAK_SPLIT_SECOND_MIN)) {
    // The second part of the split. After an earlier break of 900 s, one of 1800 s clears the
    // driving time here; the same 1800 s with no first part falls through to the last branch and
    // becomes the first part itself.
    c_.since_break_sec = 0;
    reset_break_button_locks();
    qCInfo(lc_break_manager).noquote()
        << "[BREAKS] ✅ 45-min break requirement completed (full or split) - since_break_sec reset";
  } else if (reaches(total, BREAK_TOTAL_TARGET_MIN)) {
    c_.since_break_sec = 0;
    reset_break_button_locks();
    qCInfo(lc_break_manager).noquote() << "[BREAKS] ✅ Manual 45-min break completed - since_break_sec reset";
  } else {
    // Not the whole 45: the buttons open for the next break. A break of 15 minutes or more is
    // the split's first part; a shorter one is no part at all.
    reset_counters = false;
    break_45_used_ = false;
    // A first part once taken survives a second break that is too short, so the driver still needs
    // only the 30. Without one, 890 s is enough to earn it and 889 s is not.
    break_15_used_ = first_part_before || reaches(total, BREAK_SPLIT_FIRST_MIN);
    if (target == BREAK_SPLIT_FIRST_MIN && !break_15_used_)
      qCInfo(lc_break_manager).noquote() << "[BREAKS] 🔄 15-min break was too short - split status reset (allow retry)";
    else if (target == BREAK_SPLIT_SECOND_MIN && first_part_before)
      qCInfo(lc_break_manager).noquote() << "[BREAKS] 🔄 30-min break was too short - split status reset (allow retry)";
  }
  target_break_min_ = 0;

  QVariantMap result{{"valid", valid},
                     {"required_min", required_min},
                     {"target_min", target},
                     {"actual_min", actual_min},
                     {"reset_counters", reset_counters},
                     {"reset_daily", reset_daily},
                     {"reset_weekly", reset_weekly},
                     {"reset_fortnight", reset_fortnight},
                     {"kind", kind},
                     {"seconds", total}};
  // The key is present only for an interrupted break or one given a reason, so its absence marks a
  // plain ending.
  if (interrupted || !reason.isEmpty()) result.insert("reason", reason.isEmpty() ? QStringLiteral("interrupted") : reason);
  return result;
}

// Ends the break through end_break, so the rest taken so far still counts. The reason is stored
// even when no break runs, and in that case the map holds "status" and "reason" instead of a break
// result.
QVariantMap BreakManager::abort_break(const QString& reason) {
  blocked_reason_ = reason;
  if (!on_break_) {
    qCWarning(lc_break_manager).noquote() << "[BREAKS] Cannot abort break - no break in progress";
    return {{"status", "no_break"}, {"reason", reason}};
  }
  qCInfo(lc_break_manager).noquote() << "[BREAKS] Break aborted: " + reason;
  // end_break leaves this flag alone, so get_break_status shows the interruption until the next
  // break starts.
  interrupted_ = true;
  return end_break(true, reason);
}

// The required minutes are widened to 64 bits before multiplying, so a large target cannot
// overflow an int.
bool BreakManager::is_break_valid(qint64 break_seconds, int required_min) {
  return break_seconds >= static_cast<qint64>(required_min) * 60 - kValidityToleranceSec;
}

// Judges the values passed in, not the stored vehicle state, and changes nothing. The text
// explains the failed condition to the user and is empty when both hold.
std::pair<bool, QString> BreakManager::check_break_conditions(bool engine_on, bool parking_brake) const {
  if (engine_on && !parking_brake) return {false, QStringLiteral("Silnik włączony i hamulec ręczny zwolniony.")};
  if (engine_on) return {false, QStringLiteral("Silnik został włączony.")};
  if (!parking_brake) return {false, QStringLiteral("Hamulec ręczny został zwolniony.")};
  return {true, QString()};
}

// Either 15 and 45 are open together, or 30 alone, or nothing: once break_45_used_ is set all
// three stay locked until end_break or a reset clears it.
QVariantMap BreakManager::get_break_button_states() const {
  // The 15 pressed for the break that runs counts as used: the next button is its 30.
  const bool first = break_15_used_ || selected_15_;
  const bool open = !first && !break_45_used_;
  return {{"btn_15_enabled", open},
          {"btn_30_enabled", first && !break_45_used_},
          {"btn_45_enabled", open}};
}

// Records the choice and its locks only; the break itself is started by start_break. False means
// the button was locked or the number is not 15, 30 or 45, and no flag has changed.
bool BreakManager::on_break_button_selected(int minutes) {
  const QVariantMap states = get_break_button_states();
  const auto locked = [&](const char* key) {
    if (states.value(QLatin1String(key)).toBool()) return false;
    qCWarning(lc_break_manager).noquote() << QStringLiteral("[BREAKS] Button %1 min is locked!").arg(minutes);
    return true;
  };
  switch (minutes) {
    case 15:
      if (locked("btn_15_enabled")) return false;
      // The part is taken once this break has reached its 15 minutes (end_break).
      selected_15_ = true;
      qCInfo(lc_break_manager).noquote() << "[BREAKS] 15 min selected - split part 1, 30 min now unlocked";
      return true;
    case 30:
      if (locked("btn_30_enabled")) return false;
      // The 30 completes the 45, so it sets the same flag as the 45 button and locks everything
      // while the break runs.
      break_45_used_ = true;
      qCInfo(lc_break_manager).noquote() << "[BREAKS] 30 min selected - split part 2 complete (15+30=45)";
      return true;
    case 45:
      if (locked("btn_45_enabled")) return false;
      break_45_used_ = true;
      qCInfo(lc_break_manager).noquote() << "[BREAKS] 45 min selected - full break, all buttons locked";
      return true;
    default: return false;
  }
}

void BreakManager::reset_break_button_locks() {
  break_15_used_ = false;
  selected_15_ = false;
  break_45_used_ = false;
}

// The week and fortnight driving, the time since the weekly rest and the totals keep running
// through a daily rest.
void BreakManager::reset_daily() {
  c_.daily_drive_sec = 0;
  c_.daily_work_sec = 0;
  c_.since_break_sec = 0;
  c_.since_daily_rest_sec = 0;
  reset_break_button_locks();
  qCInfo(lc_break_manager).noquote() << "[BREAKS] Break button locks RESET (after 11h daily rest)";
  qCInfo(lc_break_manager).noquote() << "[BREAKS] ✅ Daily reset applied (incl. button locks)";
}

// A weekly rest clears everything a daily rest does, plus the week's driving and the time since
// the last weekly rest; the fortnight reset adds its own counter on top.
void BreakManager::clear_weekly_counters() {
  c_.week_drive_sec = 0;
  c_.daily_drive_sec = 0;
  c_.daily_work_sec = 0;
  c_.since_break_sec = 0;
  c_.since_daily_rest_sec = 0;
  c_.since_weekly_rest_sec = 0;
  reset_break_button_locks();
}

void BreakManager::reset_weekly() {
  clear_weekly_counters();
  qCInfo(lc_break_manager).noquote() << "[BREAKS] ✅ Weekly reset applied";
}

// The weekly part leaves fortnight_drive_sec alone, so it is cleared here. The two totals survive
// even this reset; only reset() or loading a file replaces them.
void BreakManager::reset_fortnight() {
  clear_weekly_counters();
  c_.fortnight_drive_sec = 0;
  qCInfo(lc_break_manager).noquote() << "[BREAKS] ✅ Fortnight reset applied";
}

// Computed afresh from the counters, with no memory of earlier reports: an entry stays while its
// limit is exceeded and disappears with the reset that clears its counter. Exactly 16200 s is not
// yet a violation; 16260 s is.
QVariantList BreakManager::get_violations() const {
  QVariantList list;
  if (c_.since_break_sec > DRIVE_BEFORE_BREAK_MAX)
    list << violation("drive_time_continuous", QStringLiteral("Przekroczono 4.5h jazdy ciągłej bez przerwy"),
                      DRIVE_BEFORE_BREAK_MAX, c_.since_break_sec);
  if (c_.daily_drive_sec > DAILY_DRIVE_LIMIT_NORMAL)
    list << violation("drive_time_daily", QStringLiteral("Przekroczono 9h jazdy dziennej"), DAILY_DRIVE_LIMIT_NORMAL,
                      c_.daily_drive_sec);
  if (c_.daily_work_sec > DAILY_WORK_LIMIT_SEC)
    list << violation("work_time_daily", QStringLiteral("Przekroczono 13h łącznego czasu pracy"),
                      DAILY_WORK_LIMIT_SEC, c_.daily_work_sec);
  return list;
}

// Only remembers the values as defaults for start_break and for the status. It does not end a
// running break; abort_break has to be called for that.
void BreakManager::update_vehicle_state(bool engine_on, bool parking_brake) {
  engine_on_ = engine_on;
  parking_brake_ = parking_brake;
}

// can_start_break reflects engine and brake alone, so it can be true during a break, when
// start_break would still refuse.
QVariantMap BreakManager::get_break_status() const {
  return {{"on_break", on_break_},
          {"current_break_sec", current_break_sec_},
          {"target_break_min", target_break_min_},
          {"since_break_sec", c_.since_break_sec},
          {"blocked_reason", blocked_reason_},
          {"interrupted", interrupted_},
          {"engine_on", engine_on_},
          {"parking_brake", parking_brake_},
          {"can_start_break", !engine_on_ && parking_brake_}};
}

// Although const, this writes the cached map, so even a read needs the recorder's lock.
QVariantMap BreakManager::get_state() const {
  // Every member that feeds the map below must be listed here, including those used by the
  // violations and button states. One left out would let a stale map be returned after it changed.
  const StateInputs inputs{c_, on_break_, current_break_sec_, target_break_min_, break_15_used_, break_45_used_,
                           selected_15_};
  // Before the first call the stored inputs are empty and compare unequal, so the map is built.
  if (state_inputs_ == inputs) return state_;
  state_inputs_ = inputs;
  state_ = QVariantMap{{"total_work_sec", c_.total_work_sec},
          {"total_drive_sec", c_.total_drive_sec},
          {"since_break_sec", c_.since_break_sec},
          {"daily_drive_sec", c_.daily_drive_sec},
          {"daily_work_sec", c_.daily_work_sec},
          {"week_drive_sec", c_.week_drive_sec},
          {"fortnight_drive_sec", c_.fortnight_drive_sec},
          {"since_daily_rest_sec", c_.since_daily_rest_sec},
          {"since_weekly_rest_sec", c_.since_weekly_rest_sec},
          {"on_break", on_break_},
          {"current_break_sec", current_break_sec_},
          {"required_break_min", get_required_break_min()},
          {"target_break_min", target_break_min_},
          {"violations", get_violations()},
          {"button_states", get_break_button_states()}};
  return state_;
}

// Assigning a fresh object also forgets the vehicle state. The parking brake then reads as
// released, so start_break without explicit arguments is blocked until update_vehicle_state is
// called.
void BreakManager::reset() {
  *this = BreakManager();
  qCInfo(lc_break_manager).noquote() << "[BREAKS] Full reset triggered";
}

// Vehicle state, blocked reason, interruption and the pressed 15 button are not written. Returns
// false after logging if the folder or the file cannot be written.
bool BreakManager::save_state(const QString& path, const QDateTime& now) const {
  // Written by hand: the file keeps its keys in a fixed order, which QJsonObject would sort.
  const auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
  QString text = QStringLiteral("{\n  \"saved_at\": \"%1\",\n").arg(iso_local(now));
  const std::pair<const char*, qint64> counters[] = {
      {"total_work_sec", c_.total_work_sec},     {"total_drive_sec", c_.total_drive_sec},
      {"since_break_sec", c_.since_break_sec},   {"since_daily_rest_sec", c_.since_daily_rest_sec},
      {"since_weekly_rest_sec", c_.since_weekly_rest_sec}, {"daily_drive_sec", c_.daily_drive_sec},
      {"daily_work_sec", c_.daily_work_sec},     {"week_drive_sec", c_.week_drive_sec},
      {"fortnight_drive_sec", c_.fortnight_drive_sec}};
  // The key names must match those in load_state, where a missing counter silently reads as zero.
  // Each line ends in a comma, so a new field belongs before break_45_used, which closes the
  // object.
  for (const auto& [key, value] : counters) text += QStringLiteral("  \"%1\": %2,\n").arg(QLatin1String(key)).arg(value);
  text += QStringLiteral("  \"on_break\": %1,\n").arg(b(on_break_));
  text += QStringLiteral("  \"current_break_sec\": %1,\n").arg(current_break_sec_);
  text += QStringLiteral("  \"target_break_min\": %1,\n").arg(target_break_min_);
  text += QStringLiteral("  \"break_15_used\": %1,\n").arg(b(break_15_used_));
  text += QStringLiteral("  \"break_45_used\": %1\n}").arg(b(break_45_used_));

  const QString folder = QFileInfo(path).absolutePath();
  QString error;
  if (!QDir().mkpath(folder)) {
    error = QStringLiteral("cannot create the folder %1").arg(folder);
  } else {
    write_file_whole(path, text.toUtf8(), FileDurability::synced, &error);
  }
  // An empty error text is the sign of success for both the folder and the write.
  if (!error.isEmpty()) {
    qCCritical(lc_break_manager).noquote() << "[BREAKS] Failed to save state: " + error;
    return false;
  }
  qCInfo(lc_break_manager).noquote() << "[BREAKS] State saved to " + path;
  return true;
}

// Returns true only when the state was taken. A missing or outdated file is left as it is, while a
// damaged one goes through fail and is moved aside; in all these cases the current state stays
// unchanged.
bool BreakManager::load_state(const QString& path, const QDateTime& now) {
  if (!QFileInfo::exists(path)) {
    qCInfo(lc_break_manager).noquote() << "[BREAKS] No saved state found at " + path;
    return false;
  }
  // A file that cannot be taken is moved aside, so the next save does not replace it unseen.
  const auto fail = [&path](const QString& e) {
    qCCritical(lc_break_manager).noquote() << "[BREAKS] Failed to load state: " + e;
    const QString kept = keep_unreadable_copy(path);
    if (kept.isEmpty())
      qCWarning(lc_break_manager).noquote() << "[BREAKS] The unreadable state file could not be moved aside: " + path;
    else
      qCWarning(lc_break_manager).noquote() << "[BREAKS] The unreadable state file was kept as " + kept;
    return false;
  };
  const FileRead file = read_small_file(path);
  if (!file.ok()) return fail(file.error);
  QJsonParseError parse_error{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.bytes, &parse_error);
  if (parse_error.error != QJsonParseError::NoError) return fail(parse_error.errorString());
  if (!doc.isObject()) return fail(QStringLiteral("the file holds no JSON object"));
  const QJsonObject o = doc.object();
  // A missing or non-string saved_at becomes an empty string, which the parser rejects, so a file
  // without a save time is treated as damaged.
  const auto saved_at = parse_iso_local(o.value("saved_at").toString());
  if (!saved_at) return fail(QStringLiteral("missing or unreadable saved_at"));
  // Milliseconds to hours: 90,000,000 ms is 25.0 h and is ignored, while exactly 24.0 h is still
  // accepted.
  const double age_hours = static_cast<double>(saved_at->msecsTo(now)) / 3'600'000.0;
  if (age_hours > kStateMaxAgeHours) {
    qCWarning(lc_break_manager).noquote()
        << QStringLiteral("[BREAKS] Saved state is %1h old - ignoring").arg(age_hours, 0, 'f', 1);
    return false;
  }

  // Everything is checked before anything is taken: a bad file leaves the counters as they were.
  BreakCounters c;
  qint64 current_break_sec = 0, target = 0;
  bool on_break = false, used_15 = false, used_45 = false;
  QString error;
  const std::pair<const char*, qint64*> counters[] = {
      {"total_work_sec", &c.total_work_sec},       {"total_drive_sec", &c.total_drive_sec},
      {"since_break_sec", &c.since_break_sec},     {"since_daily_rest_sec", &c.since_daily_rest_sec},
      {"since_weekly_rest_sec", &c.since_weekly_rest_sec}, {"daily_drive_sec", &c.daily_drive_sec},
      {"daily_work_sec", &c.daily_work_sec},       {"week_drive_sec", &c.week_drive_sec},
      {"fortnight_drive_sec", &c.fortnight_drive_sec}, {"current_break_sec", &current_break_sec},
      {"target_break_min", &target}};
  for (const auto& [key, out] : counters)
    if (!read_counter(o, key, out, &error)) return fail(error);
  // The target was read as 64 bits but is kept in an int, so the range is checked before the
  // narrowing cast below.
  if (target > std::numeric_limits<int>::max()) return fail(QStringLiteral("invalid value for target_break_min"));
  if (!read_flag(o, "on_break", &on_break, &error)) return fail(error);
  // A file with neither key still loads and leaves the split flags as they are. If only one is
  // present, the other reads as false.
  const bool has_split = o.contains("break_15_used") || o.contains("break_45_used");
  if (has_split && (!read_flag(o, "break_15_used", &used_15, &error) || !read_flag(o, "break_45_used", &used_45, &error)))
    return fail(error);

  // Past this point nothing can fail, so the members change together. A saved break resumes with
  // its seconds and target, and tick_break carries on from there.
  c_ = c;
  on_break_ = on_break;
  current_break_sec_ = current_break_sec;
  target_break_min_ = static_cast<int>(target);
  if (has_split) {
    break_15_used_ = used_15;
    break_45_used_ = used_45;
    qCInfo(lc_break_manager).noquote()
        << QStringLiteral("[BREAKS] Split flags loaded: break_15_used=%1, break_45_used=%2").arg(py_bool(used_15), py_bool(used_45));
  }
  qCInfo(lc_break_manager).noquote()
      << QStringLiteral("[BREAKS] State loaded from %1 (saved %2h ago)").arg(path).arg(age_hours, 0, 'f', 1);
  if (on_break_)
    qCInfo(lc_break_manager).noquote() << QStringLiteral("[BREAKS] Break in progress restored: %1:%2, target %3 min")
                                              .arg(current_break_sec_ / 60)
                                              .arg(current_break_sec_ % 60, 2, 10, QLatin1Char('0'))
                                              .arg(target_break_min_);
  return true;
}

}  // namespace halv
