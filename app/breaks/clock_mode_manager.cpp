/*
 * Keeps one clock in whole minutes that follows the game, is paced through the plug-in at a rate
 * depending on speed, or counts real time when the plug-in reports that the game's clock cannot be
 * paced. Telemetry frames bring speed, pause and game minutes; the timer's tick sends the pace and
 * reads the plug-in's status back. Both meet in fields guarded by mutex_, which is let go before
 * signals are emitted or the reader is called. Mode changes and breaks decide which source rules,
 * and time_base_ rises at jumps so that they are not taken for elapsed time.
 */
#include "app/breaks/clock_mode_manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QThread>
#include <QTimer>

#include "app/breaks/snapshot_number.h"
#include "app/breaks/breaks_logging.h"
#include "app/settings_manager.h"
#include "app/translations.h"
#include "app/truthy.h"
#include "core/sdk_reader.h"

namespace halv {

namespace {

// Rows must stay in rising order of speed: speed_to_scale interpolates between neighbours and uses
// the first and last rows as its limits.
constexpr struct {
  double speed, scale;
} kScaleTable[] = {{0.0, 3.0}, {30.0, 5.0}, {60.0, 7.0}, {80.0, 10.0}};


// A zero or unreadable value under the first key falls through to the second, whose number is used
// as it is; with neither, the speed is 0.
double speed_of(const QVariantMap& m, const char* kmh_key, const char* plain_key) {
  const auto kmh = snapshot_number(m.value(QLatin1String(kmh_key)));
  if (kmh && *kmh != 0.0) return *kmh;
  return snapshot_number(m.value(QLatin1String(plain_key))).value_or(0.0);
}

QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// The steady clock does not move when the system time is changed. Its absolute value has no
// meaning here; only differences are used.
qint64 steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const QString kModeKey = QStringLiteral("clock.mode");
// Set once the player has picked a mode: only then is a stored mode the player's own choice.
const QString kModeChosenKey = QStringLiteral("clock.mode_chosen");

}  // namespace

// The saved mode is noted but not switched to yet. The switch waits for the first snapshot, so
// that the clock has a time to go on from.
ClockModeManager::ClockModeManager(QObject* parent) : QObject(parent) {
  wait_ = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
  monotonic_ms_ = steady_ms;
  timer_ = new QTimer(this);
  timer_->setInterval(kTickIntervalMs);
  connect(timer_, &QTimer::timeout, this, &ClockModeManager::tick);
  // Always queued: the timer must be started and stopped on the clock's own thread.
  connect(this, &ClockModeManager::_internal_mode_request, this, &ClockModeManager::apply_saved_mode,
          Qt::QueuedConnection);

  const QVariant saved = get_settings().get(kModeKey, GAME_TIME);
  bool ok = false;
  const int mode = saved.toInt(&ok);
  // Anything that is not a number or not a known mode falls back to GAME_TIME.
  if (ok && (mode == GAME_TIME || mode == APP_TIME)) {
    preferred_mode_ = mode;
    player_mode_ = mode;
    qCInfo(lc_clock_mode).noquote() << "[CLOCK_MODE_V2] Loaded saved mode: " + mode_name(mode);
  } else {
    preferred_mode_ = GAME_TIME;
    qCWarning(lc_clock_mode).noquote()
        << "[CLOCK_MODE_V2] Failed to load settings: clock.mode is not a known mode: " + saved.toString();
  }
  mode_switch_pending_ = true;
  qCInfo(lc_clock_mode).noquote() << "[CLOCK_MODE_V2] Manager initialized - DLL is single source of truth";
}

ClockModeManager::~ClockModeManager() = default;

// Days count from 1: a total of 1500 is day 2, 01:00, since 1500 / 1440 is 1 and the remaining 60
// minutes make one hour.
ClockModeManager::Time ClockModeManager::from_total(qint64 total) {
  Time t;
  t.total = total;
  t.day = static_cast<int>(total / 1440 + 1);
  t.hour = static_cast<int>(total % 1440 / 60);
  t.minute = static_cast<int>(total % 60);
  return t;
}

QString ClockModeManager::mode_name(int mode) {
  return mode == APP_TIME ? QStringLiteral("APP_TIME") : QStringLiteral("GAME_TIME");
}

QString ClockModeManager::weekday_name(int day) {
  static const char* const names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  // The second modulo keeps the index in 0 to 6 for days below 1, as C++ gives a negative
  // remainder there. Day 1 and day 8 are Monday, day 0 is Sunday.
  const int index = ((day - 1) % 7 + 7) % 7;
  return QString::fromLatin1(names[index]);
}

// Linear between two rows: 45 km/h lies halfway between 30 and 60, so the scale is 5 + 0.5 * 2 =
// 6.
double ClockModeManager::speed_to_scale(double speed) {
  const auto& last = kScaleTable[std::size(kScaleTable) - 1];
  if (!(speed < last.speed)) return last.scale;  // NaN counts as fast: never below the table
  if (speed <= kScaleTable[0].speed) return kScaleTable[0].scale;
  for (std::size_t i = 0; i + 1 < std::size(kScaleTable); ++i) {
    const auto& low = kScaleTable[i];
    const auto& high = kScaleTable[i + 1];
    if (low.speed <= speed && speed < high.speed)
      return low.scale + (speed - low.speed) / (high.speed - low.speed) * (high.scale - low.scale);
  }
  return last.scale;
}

double ClockModeManager::multiplier_for(double speed, double user_multiplier) {
  // A scale of 6 means six game seconds per real second, or 0.1 game minute. The result is that
  // rate relative to STANDARD_ETS2_SCALE, which is the form the plug-in call receives.
  const double minutes_per_second = speed_to_scale(speed) / 60.0 * user_multiplier;
  return minutes_per_second / STANDARD_ETS2_SCALE;
}

// An empty function is allowed: set_time then syncs without waiting.
void ClockModeManager::set_wait_function(std::function<void(int)> wait) {
  std::lock_guard<std::mutex> lock(mutex_);
  wait_ = std::move(wait);
}

void ClockModeManager::set_monotonic_clock(std::function<qint64()> now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  monotonic_ms_ = now_ms ? std::move(now_ms) : std::function<qint64()>(steady_ms);
  // Readings of two different clocks cannot be subtracted, so real-time counting starts from a new
  // base.
  real_last_ms_.reset();
}

bool ClockModeManager::game_clock_available() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !clock_unavailable_;
}

// The reader is not owned here. Methods copy the pointer under the lock and call it after letting
// go, so it has to outlive calls already under way, even after it is replaced.
void ClockModeManager::set_sdk_reader(SDKReader* reader) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reader_ = reader;
  }
  qCInfo(lc_clock_mode).noquote() << "[CLOCK_MODE_V2] SDK reader connected";
}

SDKReader* ClockModeManager::sdk_reader() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reader_;
}

// Parses the frame without the lock, changes the state in one locked section, and collects what
// must be announced in flags. The signals follow after unlocking, because a directly connected
// slot may call a getter that takes the same non-recursive mutex.
void ClockModeManager::update_from_telemetry(const QVariantMap& frame) {
  SDKReader* reader = sdk_reader();

  double speed = 0.0;
  // The first map present decides, even if it holds no speed: "truck", then "vehicle", then the
  // frame itself.
  if (frame.value("truck").typeId() == QMetaType::QVariantMap) {
    speed = speed_of(frame.value("truck").toMap(), "speed_kmh", "speed");
  } else if (frame.value("vehicle").typeId() == QMetaType::QVariantMap) {
    speed = speed_of(frame.value("vehicle").toMap(), "speed_kmh", "speed");
  } else {
    speed = speed_of(frame, "speed_kmh", "speed");
  }
  // Reversing can come as a negative speed; the pace depends on its size alone.
  speed = std::clamp(std::fabs(speed), 0.0, kMaxSpeedKmh);

  std::optional<bool> paused;
  // A true "game_paused" settles it, but a false one does not: "paused" and then the reader are
  // asked. If none of them tells, the previous pause state stays.
  if (is_truthy(frame.value("game_paused"))) {
    paused = true;
  } else if (frame.contains("paused")) {
    paused = is_truthy(frame.value("paused"));
  } else if (reader) {
    paused = reader->read_game_paused();
  }

  std::optional<qint64> game_minutes;
  // The bounds come before the cast, as converting a double outside the integer range is
  // undefined. A rejected or absent value leaves the last game time in place.
  if (const auto m = snapshot_number(frame.value("game_minutes")); m && *m >= 0 && *m < 4.0e12)
    game_minutes = static_cast<qint64>(*m);

  bool app_time = false;
  bool unavailable = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    app_time = mode_ == APP_TIME;
    unavailable = clock_unavailable_;
  }
  // The reader has its own lock; its status is fetched before ours is taken.
  std::optional<QVariantMap> status;
  if (app_time && reader && !unavailable) status = reader->get_halv_time_status();

  bool status_changed = false;
  bool restart_pacing = false;
  bool request_mode = false;
  bool newly_unavailable = false;
  int requested_mode = GAME_TIME;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!game_connected_) qCInfo(lc_clock_mode).noquote() << "[CLOCK_MODE_V2] 📶 First telemetry received";
    // A game that comes back after a disconnect gets its pacing back.
    restart_pacing = disconnected_ && mode_ == APP_TIME;
    // Back from away: the status line says what the clock does again.
    if (disconnected_) status_changed = true;
    disconnected_ = false;
    speed_kmh_ = speed;
    if (paused && *paused != game_paused_) {
      game_paused_ = *paused;
      status_changed = true;
    }
    game_connected_ = true;
    if (game_minutes) game_ = from_total(*game_minutes);

    if (mode_ == APP_TIME) {
      if (status) newly_unavailable = apply_status_locked(*status);
      if (clock_unavailable_) {
        // Snapshots move the real-time count forward too, so it does not depend on the tick alone.
        advance_real_time_locked();
      } else if (clock_.total == 0 && game_.total > 0) {
        // A total of 0 means that no time is known yet. The game's minutes stand in until the
        // plug-in reports some.
        clock_ = game_;
        qCDebug(lc_clock_mode).noquote() << "[CLOCK_MODE_V2] DLL time not available, using game time from telemetry";
      }
    } else {
      clock_ = game_;
    }

    // The first snapshot sets the clock from the game in either mode, overriding what the branches
    // above chose. The new time base tells readers that this is a starting point and not time
    // passed.
    if (!time_initialized_) {
      clock_ = game_;
      time_initialized_ = true;
      ++time_base_;
      qCInfo(lc_clock_mode).noquote() << QStringLiteral("[CLOCK_MODE_V2] ✅ Time initialized: Day %1, %2:%3")
                                             .arg(clock_.day)
                                             .arg(two(clock_.hour), two(clock_.minute));
      if (mode_switch_pending_) {
        mode_switch_pending_ = false;
        // The request travels through the event queue. This flag stays set until some set_mode
        // call clears it, so a mode chosen in between makes apply_saved_mode give up.
        saved_mode_request_open_ = true;
        request_mode = true;
        requested_mode = preferred_mode_;
      }
    }
  }
  if (newly_unavailable) announce_unavailable();
  if (status_changed) emit_status();
  if (restart_pacing) QMetaObject::invokeMethod(timer_, qOverload<>(&QTimer::start), Qt::QueuedConnection);
  if (request_mode) emit _internal_mode_request(requested_mode);
  // Ten snapshots a second mostly carry the same minute: the panels hear of a new one only.
  emit_current_time(true);
}

// The clock's time from the plug-in's time-control status.
bool ClockModeManager::apply_status_locked(const QVariantMap& status) {
  // Returns true just once, on the change to unavailable, so the notice is not repeated. None of
  // the methods here clears the flag again. The caller must hold mutex_.
  if (clock_unavailable_) return false;
  if (SDKReader::game_clock_unavailable(status)) {
    // Its virtual minutes stand still from now on: counting them would stop every break.
    clock_unavailable_ = true;
    real_last_ms_.reset();
    qCWarning(lc_clock_mode).noquote()
        << "[CLOCK_MODE_V2] ⚠️ The game's clock cannot be paced on this game build (" +
               status.value("last_error").toString() + ") - application time runs in real time";
    return true;
  }
  const bool controlling = status.value("actively_controlling").toBool() || status.value("enabled").toBool();
  const qint64 virtual_minutes = status.value("virtual_minutes").toLongLong();
  const qint64 plugin_game_minutes = status.value("game_minutes").toLongLong();
  const qint64 before = clock_.total;
  // While the plug-in controls the clock, its virtual minutes are taken whatever they are.
  // Otherwise they count when above 0, and the plug-in's game minutes serve only a clock that has
  // no time yet.
  if (controlling) {
    clock_ = from_total(virtual_minutes);
    // Steps of one minute are normal progress; larger ones are logged as a sync.
    if (std::llabs(clock_.total - before) > 1)
      qCInfo(lc_clock_mode).noquote() << QStringLiteral("[CLOCK_MODE_V2] 🏁 DLL sync: %1 min (Day %2, %3:%4)")
                                             .arg(clock_.total)
                                             .arg(clock_.day)
                                             .arg(two(clock_.hour), two(clock_.minute));
  } else if (virtual_minutes > 0) {
    clock_ = from_total(virtual_minutes);
  } else if (plugin_game_minutes > 0 && clock_.total <= 0) {
    clock_ = from_total(plugin_game_minutes);
  }
  return false;
}

void ClockModeManager::advance_real_time_locked() {
  // Real time counts on from the game's time, so not before the game has told it.
  if (!clock_unavailable_ || mode_ != APP_TIME || !time_initialized_) return;
  const qint64 now = monotonic_ms_();
  // The first call after a reset fixes the base and adds nothing. Later calls build on it, so
  // setting real_last_ms_ empty is how other methods restart the count.
  if (!real_last_ms_) {
    real_last_ms_ = now;
    real_base_minutes_ = clock_.total > 0 ? clock_.total : game_.total;
    real_elapsed_ms_ = 0;
    clock_ = from_total(real_base_minutes_);
    return;
  }
  // The first interval after a disconnect spans the time away and is dropped. real_last_ms_ moves
  // on in every case, so paused time is not added later either.
  const qint64 step = real_gap_ ? 0 : now - *real_last_ms_;
  real_last_ms_ = now;
  real_gap_ = false;
  // Held while the game is paused or gone, as the paced clock is.
  if (step > 0 && !game_paused_ && game_connected_) real_elapsed_ms_ += step;
  // Elapsed time is kept in milliseconds so that part minutes are not lost between calls: base 600
  // with 150,000 ms gives 602, and the remaining 30 s count towards the next minute.
  clock_ = from_total(real_base_minutes_ + real_elapsed_ms_ / 60000);
}

void ClockModeManager::announce_unavailable() {
  // A mode kept from before, that the player never picked, is not kept as the player's choice.
  // Written on the clock's own thread: the snapshot thread does not wait on the disk.
  // Driving then counts in game time, as the player never chose otherwise.
  const auto forget_unchosen_mode = [this] {
    SettingsManager& settings = get_settings();
    // Both conditions are needed: APP_TIME that the player did pick stays saved.
    if (settings.get(kModeKey, GAME_TIME).toInt() == APP_TIME && !settings.get(kModeChosenKey, false).toBool()) {
      settings.set(kModeKey, GAME_TIME);
      qCInfo(lc_clock_mode).noquote() << "[CLOCK_MODE_V2] Saved APP_TIME was not the player's choice: GAME_TIME saved";
      {
        std::lock_guard<std::mutex> lock(mutex_);
        player_mode_ = GAME_TIME;
      }
      // Called with the lock released, as it takes mutex_ itself. It returns the clock to
      // GAME_TIME unless a break is running, in which case the switch comes when the break ends.
      apply_break_mode();
    }
  };
  if (QThread::currentThread() == thread())
    forget_unchosen_mode();
  else
    QMetaObject::invokeMethod(this, forget_unchosen_mode, Qt::QueuedConnection);
  emit game_clock_unavailable(get_tr(
      "ui.breaks.real_time_notice",
      QStringLiteral("⏱️ Zegara gry nie da się sterować w tej wersji gry: przerwy liczą się w czasie rzeczywistym.")));
  emit_status();
}

// One pacing step on the clock's own thread. The real-time and paused cases finish early.
// Otherwise the plug-in gets its pace or is switched off, its status is read into the clock, a
// standing clock is logged, and status and time are sent out.
void ClockModeManager::tick() {
  SDKReader* reader = nullptr;
  bool paused = false;
  bool slow = false;
  bool unavailable = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The single shot that set_mode starts can arrive after the mode has changed back.
    if (mode_ != APP_TIME) return;
    reader = reader_;
    paused = game_paused_;
    // Standing still normally ends pacing. With force_ set, as during a break, the clock is paced
    // at speed 0 as well, where the scale is 3.
    slow = speed_kmh_ <= SPEED_THRESHOLD_TIME_CONTROL && !force_;
    unavailable = clock_unavailable_;
  }

  if (unavailable) {
    // Real time runs on without the game: a game that hangs or crashed is away for the clock
    // too (its frame tick stands), and the clock holds until its next snapshot.
    if (reader && !reader->is_game_there()) {
      bool away = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        away = disconnected_;
      }
      // Called once per absence: each call raises time_base_ and announces the disconnect again.
      if (!away) on_game_disconnected();
      return;
    }
    // Nothing to pace: the plug-in is asked to leave the game's clock alone, and the clock
    // counts real time.
    if (reader) reader->disable_halv_time_control();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      time_control_enabled_ = false;
      // -1.0 stands for "no pace sent".
      last_multiplier_ = -1.0;
      advance_real_time_locked();
    }
    emit_status();
    emit_current_time();
    return;
  }

  bool newly_unavailable = false;
  // Fetches the status before locking and just notes a change to unavailable, because
  // announce_unavailable takes the lock itself and must run outside it.
  const auto read_clock = [&] {
    std::optional<QVariantMap> status;
    if (reader) status = reader->get_halv_time_status();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!status) return status;
    if (apply_status_locked(*status)) newly_unavailable = true;
    return status;
  };

  if (paused) {
    // The plug-in's virtual clock stands still while the game is paused.
    if (reader) send_multiplier(reader, 0.0);
    read_clock();
    if (newly_unavailable) announce_unavailable();
    emit_status();
    emit_current_time();
    return;
  }

  if (slow) {
    // Standing still: the game runs its own clock and the plug-in reports the game's minutes.
    if (reader && reader->disable_halv_time_control()) {
      std::lock_guard<std::mutex> lock(mutex_);
      time_control_enabled_ = false;
      last_multiplier_ = -1.0;
    }
  } else if (reader) {
    double speed = 0.0, user = 1.0, last = -1.0;
    bool enabled = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      speed = speed_kmh_;
      user = user_multiplier_;
      last = last_multiplier_;
      enabled = time_control_enabled_;
    }
    const double multiplier = multiplier_for(speed, user);
    // Changes within the threshold are not sent, unless control is not marked as enabled, as after
    // a mode switch, a stop or a failed write.
    if (std::fabs(multiplier - last) > kResendThreshold || !enabled) {
      // Marked only once written, so a failed write is tried again on the next tick.
      if (send_multiplier(reader, multiplier)) {
        qCDebug(lc_clock_mode).noquote()
            << QStringLiteral("[CLOCK_MODE_V2] DLL multiplier: %1").arg(multiplier, 0, 'f', 3);
      }
    }
  }

  qint64 before = 0;
  bool enabled = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken before read_clock, so that `unchanged` below tells whether the plug-in's status moved
    // the clock.
    before = clock_.total;
  }
  std::optional<QVariantMap> status = read_clock();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled = time_control_enabled_;
  }
  if (enabled) {
    bool unchanged = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      unchanged = clock_.total == before;
    }
    // The clock holds whole minutes, so standing still between two ticks is usual. The plug-in's
    // own minutes are compared with those of the previous tick, and every tenth tick in a row
    // without progress is logged. This check changes no time.
    if (unchanged) {
      status = reader ? reader->get_halv_time_status() : std::nullopt;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!status) {
        qCWarning(lc_clock_mode).noquote()
            << "[CLOCK_MODE_V2] ⚠️ Time not updating although time control is enabled (no status from the DLL)";
      } else {
        const qint64 vm = status->value("virtual_minutes").toLongLong();
        if (last_tick_virtual_minutes_ && *last_tick_virtual_minutes_ == vm) {
          ++ticks_without_progress_;
          if (ticks_without_progress_ % 10 == 0)
            qCDebug(lc_clock_mode).noquote()
                << QStringLiteral("[CLOCK_MODE_V2] No time progress for %1 ticks (virtual_minutes=%2, multiplier=%3)")
                       .arg(ticks_without_progress_)
                       .arg(vm)
                       .arg(last_multiplier_, 0, 'f', 3);
        } else {
          ticks_without_progress_ = 0;
        }
      }
    }
  } else {
    double speed = 0.0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      speed = speed_kmh_;
    }
    qCDebug(lc_clock_mode).noquote()
        << QStringLiteral("[CLOCK_MODE_V2] Time control disabled (speed=%1 km/h)").arg(speed, 0, 'f', 1);
  }
  if (newly_unavailable) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Fixes the real-time base in the same tick that found the clock unavailable, before the
      // announcement and the time signals go out.
      advance_real_time_locked();
    }
    announce_unavailable();
  }
  emit_status();
  emit_current_time();
  // Remembered for the comparison in the next tick. Without a status it is cleared, so the stall
  // check never compares across a gap.
  std::lock_guard<std::mutex> lock(mutex_);
  if (status) last_tick_virtual_minutes_ = status->value("virtual_minutes").toLongLong();
  else last_tick_virtual_minutes_.reset();
}

// The order is the priority: a pause hides the mode, and GAME_TIME hides the unavailable clock.
// The caller must hold mutex_.
QString ClockModeManager::status_line_locked() const {
  if (game_paused_) return get_tr("ui.times.status_paused", QStringLiteral("⏸️ Pauza w grze"));
  if (mode_ == GAME_TIME) return get_tr("ui.times.status_game", QStringLiteral("🎮 Aktywny: czas z gry"));
  if (clock_unavailable_)
    return get_tr("ui.times.status_real_time", QStringLiteral("⏱️ Czas rzeczywisty (zegar gry niesterowalny)"));
  const QString speed_text = QString::number(SPEED_THRESHOLD_TIME_CONTROL, 'f', 1);
  // Shows the pace with the user's factor included: 45 km/h with a factor of 1.5 reads 9.0.
  const QString scale_text = QString::number(speed_to_scale(speed_kmh_) * user_multiplier_, 'f', 1);
  QString text = speed_kmh_ <= SPEED_THRESHOLD_TIME_CONTROL
                     ? get_tr("ui.times.status_stopped_threshold", QStringLiteral("📱 Zatrzymany (< {speed} km/h)"))
                     : get_tr("ui.times.status_active_scale", QStringLiteral("📱 Aktywny: 1:{scale}"));
  // Both placeholders are replaced in either text, so a translation may use one, both or none.
  return text.replace(QStringLiteral("{speed}"), speed_text).replace(QStringLiteral("{scale}"), scale_text);
}

QString ClockModeManager::status_text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

// Stores the line before sending it, so status_text returns the same text the signal carries.
void ClockModeManager::emit_status() {
  QString text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    text = status_line_locked();
    status_ = text;
  }
  emit clock_status_changed(text);
}

void ClockModeManager::emit_current_time(bool only_if_changed) {
  Time clock, game;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clock = clock_;
    game = game_;
    // Both totals are compared, because the game's time can move while the clock stands.
    // Unconditional calls record the pair too, which keeps the next conditional call from
    // repeating it.
    const std::pair<qint64, qint64> now{clock.total, game.total};
    if (only_if_changed && emitted_ == now) return;
    emitted_ = now;
    weekday_ = weekday_name(clock.day);
  }
  // The signals carry local copies, so all of them describe the same moment even if another thread
  // changes the clock meanwhile.
  emit time_updated(clock.day, clock.hour, clock.minute);
  emit app_time_updated(clock.day, clock.hour, clock.minute);
  emit weekday_updated(weekday_name(clock.day));
  emit game_time_updated(game.day, game.hour, game.minute);
}

// The saved mode arrives queued; a mode chosen meanwhile is newer and stays.
void ClockModeManager::apply_saved_mode(int mode) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!saved_mode_request_open_) return;
    // A break that runs (one restored with the recorder) keeps its own mode until it ends.
    if (break_running_ && reader_) mode = APP_TIME;
  }
  // Not marked as chosen: loading a saved mode must not turn it into the player's own pick.
  set_mode(mode, false);
}

// The flag changes at once, but the mode switch may be queued. apply_break_mode reads the flag
// again when it runs, so if a break starts and ends before that, the latest state wins.
void ClockModeManager::set_break_running(bool running) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (break_running_ == running) return;
    break_running_ = running;
  }
  if (QThread::currentThread() == thread())
    apply_break_mode();
  else
    QMetaObject::invokeMethod(this, &ClockModeManager::apply_break_mode, Qt::QueuedConnection);
}

bool ClockModeManager::break_running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return break_running_;
}

// Brings the mode in line with break_running_ and player_mode_. It can be called repeatedly, but
// on the clock's own thread, since set_mode starts and stops the timer.
void ClockModeManager::apply_break_mode() {
  bool running = false;
  int player = GAME_TIME;
  SDKReader* reader = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running = break_running_;
    player = player_mode_;
    reader = reader_;
  }
  // Without a reader there is no plug-in to pace, and the mode stays as it is.
  if (!reader) return;
  if (!running) {
    // Done even if the player's mode is APP_TIME too: without the force, a standing truck gets the
    // game's own clock back.
    if (force_halv_time_control()) set_force_halv_time_control(false);
    if (get_mode() != player) {
      set_mode(player, false);
      qCInfo(lc_clock_mode).noquote() << "[CLOCK_MODE_V2] Break over: back to " + mode_name(player);
    }
    return;
  }
  if (get_mode() != APP_TIME) {
    // The program's own switch for the break: not the player's choice, so not saved.
    set_mode(APP_TIME, false);
    qCInfo(lc_clock_mode).noquote() << "[CLOCK_MODE_V2] Break: APP_TIME until it ends";
  }
  // Makes tick treat a standing truck like a moving one; otherwise the next tick would switch
  // pacing off in the middle of a break.
  set_force_halv_time_control(true);
  if (!game_clock_available()) {
    qCInfo(lc_clock_mode).noquote() << "[CLOCK_MODE_V2] ⏱️ Game clock not controllable - the break counts in real time";
    return;
  }
  // The pace the clock last sent, or the sync pace when a fresh switch left none.
  double multiplier = last_multiplier();
  // -1.0 means that nothing was sent yet, and a pause leaves 0.0. Neither would move the clock.
  if (multiplier <= 0) multiplier = kSyncMultiplier;
  send_multiplier(reader, multiplier);
  qCInfo(lc_clock_mode).noquote()
      << QStringLiteral("[CLOCK_MODE_V2] ⏱️ Enabled HalvTimeControl (multiplier=%1) for the break").arg(multiplier, 0, 'f', 3);
}

// Records the pace after the reader has accepted it, so a failed write leaves the old values and
// can be retried. It locks mutex_ itself, so callers must not hold it.
bool ClockModeManager::send_multiplier(SDKReader* reader, double multiplier) {
  if (!reader->enable_halv_time_control(multiplier)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  time_control_enabled_ = true;
  last_multiplier_ = multiplier;
  return true;
}

// `chosen` marks the player's own pick, which is saved; switches for a break or from the saved
// setting pass false. Any call, even with an unknown mode, cancels a saved mode still waiting to
// be applied.
void ClockModeManager::set_mode(int mode, bool chosen) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    saved_mode_request_open_ = false;
    mode_switch_pending_ = false;
  }
  int old_mode = GAME_TIME;
  SDKReader* reader = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old_mode = mode_;
    reader = reader_;
  }
  if (mode != GAME_TIME && mode != APP_TIME) {
    qCWarning(lc_clock_mode).noquote() << QStringLiteral("[CLOCK_MODE_V2] Unknown mode %1 ignored").arg(mode);
    return;
  }
  // Comes before the check for an unchanged mode. If a break has already switched to APP_TIME and
  // the player picks it, the choice is still saved and outlasts the break.
  if (chosen) {
    get_settings().set(kModeKey, mode);
    get_settings().set(kModeChosenKey, true);
    std::lock_guard<std::mutex> lock(mutex_);
    player_mode_ = mode;
  }
  if (mode == old_mode) {
    // Sent without a change as well, so listeners can bring their display in line.
    emit mode_changed(mode);
    return;
  }
  qCInfo(lc_clock_mode).noquote() << "[CLOCK_MODE_V2] Mode changed: " + mode_name(old_mode) + " → " + mode_name(mode);
  if (mode == GAME_TIME) {
    // Stopped before the plug-in is switched off, so no timer tick can turn pacing on again.
    timer_->stop();
    if (reader) reader->disable_halv_time_control();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      mode_ = GAME_TIME;
      // Real-time counting leaves the game's clock behind: back to it is a step, not time.
      if (time_initialized_ && clock_.total != game_.total) {
        clock_ = game_;
        ++time_base_;
      }
      if (reader) time_control_enabled_ = false;
    }
    emit_status();
    qCInfo(lc_clock_mode).noquote() << "[CLOCK_MODE_V2] Switched to GAME_TIME mode - DLL disabled";
  } else {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      mode_ = APP_TIME;
      // Forgets the old pace, so the first tick that paces the clock writes it anew.
      last_multiplier_ = -1.0;
      time_control_enabled_ = false;
      // Real time counts from the switch on, from the clock's minute now.
      real_last_ms_.reset();
      advance_real_time_locked();
    }
    timer_->start();
    // An extra early tick, besides those of the timer started above.
    QTimer::singleShot(100, this, &ClockModeManager::tick);
    emit_status();
    qCInfo(lc_clock_mode).noquote() << "[CLOCK_MODE_V2] Switched to APP_TIME mode - DLL handling sync automatically";
  }
  emit mode_changed(mode);
  emit_current_time();
}

int ClockModeManager::get_mode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mode_;
}

bool ClockModeManager::force_halv_time_control() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return force_;
}

void ClockModeManager::set_force_halv_time_control(bool force) {
  SDKReader* reader = nullptr;
  bool slow = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    force_ = force;
    reader = reader_;
    slow = speed_kmh_ <= SPEED_THRESHOLD_TIME_CONTROL;
  }
  qCInfo(lc_clock_mode).noquote() << (force ? "[CLOCK_MODE_V2] 🔒 Force HalvTimeControl enabled"
                                            : "[CLOCK_MODE_V2] 🔓 Force HalvTimeControl disabled");
  // At a standstill the game gets its clock back at once. While driving nothing is sent, as tick
  // goes on pacing.
  if (!force && slow && reader) {
    reader->disable_halv_time_control();
    std::lock_guard<std::mutex> lock(mutex_);
    time_control_enabled_ = false;
    last_multiplier_ = -1.0;
  }
}

// Out-of-range parts are clamped, not carried over: minute 75 becomes 59. Day 2, 01:30 gives 1440
// + 90 = 1530. With `sync` the call blocks its thread for the two waits.
void ClockModeManager::set_time(int day, int hour, int minute, bool sync) {
  day = std::max(day, 1);
  hour = std::clamp(hour, 0, 23);
  minute = std::clamp(minute, 0, 59);
  const qint64 total = static_cast<qint64>(day - 1) * 1440 + hour * 60 + minute;
  SDKReader* reader = nullptr;
  std::function<void(int)> wait;
  bool unavailable = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = from_total(total);
    // The game's time is set as well, so that in GAME_TIME a snapshot without minutes does not put
    // the old time back.
    game_ = clock_;
    ++time_base_;
    reader = reader_;
    wait = wait_;
    unavailable = clock_unavailable_;
    real_last_ms_.reset();  // real-time counting goes on from the time set
  }
  qCInfo(lc_clock_mode).noquote()
      << QStringLiteral("[CLOCK_MODE_V2] Time set to Day %1, %2:%3").arg(day).arg(two(hour), two(minute));
  if (sync && reader && unavailable) {
    qCWarning(lc_clock_mode).noquote()
        << "[CLOCK_MODE_V2] ⚠️ Sync to DLL skipped: the game's clock cannot be set on this game build";
  } else if (sync && reader) {
    if (reader->enable_halv_time_control(kSyncMultiplier)) {
      std::lock_guard<std::mutex> lock(mutex_);
      time_control_enabled_ = true;
    }
    qCInfo(lc_clock_mode).noquote() << "[CLOCK_MODE_V2] ⏱️ Enabled HalvTimeControl for sync";
    // The lock is not held during the waits, so snapshots and getters on other threads go on.
    if (wait) wait(kSyncWaitBeforeMs);
    // A failed sync is just logged; the clock keeps the time set above until a later snapshot or
    // status replaces it.
    if (reader->sync_game_time(total)) {
      qCInfo(lc_clock_mode).noquote() << QStringLiteral("[CLOCK_MODE_V2] ✅ Synced to DLL: %1 min").arg(total);
    } else {
      qCWarning(lc_clock_mode).noquote() << "[CLOCK_MODE_V2] ⚠️ Sync to DLL failed";
    }
    if (wait) wait(kSyncWaitAfterMs);
  }
  emit_current_time();
}

void ClockModeManager::set_game_time(int hour, int minute) {
  int day = 1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    day = clock_.day;
  }
  // Keeps the clock's present day, so a time earlier than now moves the clock back within that
  // day.
  set_time(day, hour, minute, true);
}

std::tuple<int, int, int> ClockModeManager::get_current_time() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {std::max(clock_.day, 1), std::max(clock_.hour, 0), std::max(clock_.minute, 0)};
}

qint64 ClockModeManager::get_current_game_minutes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clock_.total;
}

// Minutes and base are read under one lock and so belong together. If two readings have the same
// base, their difference is counted time; a different base means a jump in between, such as a set
// time or a disconnect.
qint64 ClockModeManager::get_current_game_minutes(qint64* time_base) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (time_base) *time_base = time_base_;
  return clock_.total;
}

QString ClockModeManager::get_current_weekday() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // weekday_ is filled when the time is first emitted; before that the day is worked out here.
  return weekday_.isEmpty() ? weekday_name(clock_.day) : weekday_;
}

void ClockModeManager::set_user_multiplier(double multiplier) {
  // Tested before the clamp, which would let NaN through. Valid factors end up within 0.1 to 10,
  // so 25 becomes 10.
  if (!std::isfinite(multiplier)) multiplier = 1.0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    user_multiplier_ = std::clamp(multiplier, 0.1, 10.0);
    multiplier = user_multiplier_;
  }
  qCInfo(lc_clock_mode).noquote() << QStringLiteral("[CLOCK_MODE_V2] User multiplier set to %1").arg(multiplier, 0, 'f', 2);
  emit_status();
}

double ClockModeManager::get_user_multiplier() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return user_multiplier_;
}

void ClockModeManager::on_game_disconnected() {
  SDKReader* reader = nullptr;
  bool app_time = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Real time counts up to here; the time the game is away does not.
    advance_real_time_locked();
    real_gap_ = true;
    game_connected_ = false;
    disconnected_ = true;
    // Readers must not take the minutes before and after the absence for one continuous stretch.
    ++time_base_;
    app_time = mode_ == APP_TIME;
    reader = reader_;
  }
  if (app_time) {
    // update_from_telemetry starts the timer again with the first snapshot after the absence.
    timer_->stop();
    if (reader) {
      reader->disable_halv_time_control();
      std::lock_guard<std::mutex> lock(mutex_);
      time_control_enabled_ = false;
    }
  }
  const QString text = get_tr("ui.times.status_disconnected", QStringLiteral("❌ Gra rozłączona"));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Written directly, because status_line_locked has no text for an absent game. The next
    // snapshot replaces it.
    status_ = text;
  }
  emit clock_status_changed(text);
  qCInfo(lc_clock_mode).noquote() << "[CLOCK_MODE_V2] Game disconnected";
}

double ClockModeManager::last_multiplier() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_multiplier_;
}

bool ClockModeManager::time_control_enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Tells what was last successfully asked of the plug-in or reset here; the plug-in itself is not
  // queried.
  return time_control_enabled_;
}

}  // namespace halv

namespace halv {

// False in GAME_TIME, and also in APP_TIME while the game is away.
bool ClockModeManager::pacing_active() const { return timer_->isActive(); }

double ClockModeManager::current_speed_kmh() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The value from the last snapshot; a disconnect does not reset it, nor the pause state.
  return speed_kmh_;
}

bool ClockModeManager::game_paused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return game_paused_;
}

}  // namespace halv
