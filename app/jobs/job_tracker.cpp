/*
 * Turns the stream of game snapshots into the life of one job, from offer to delivery or
 * cancellation, and measures what was driven for it. process_telemetry is the way in for data: it
 * refreshes the figures, adds the distance, hands events and resumes to the helper objects, and
 * then runs the rule check and the journal. The pending, start, deliver and cancel steps move the
 * phase and pass the outcome to callbacks, the journal, the state file and the reports. State is
 * shared under one recursive mutex, so callbacks and helpers may call back into the tracker on the
 * same thread. Report work is posted with copied values, because it may run later on another
 * thread.
 */
#include "app/jobs/job_tracker.h"
#include "app/jobs/job_uuid.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "app/anticheat/job_anticheat.h"
#include "app/job_hash.h"
#include "app/jobs/job_clock.h"
#include "app/logging.h"
#include "app/jobs/job_event_logger.h"
#include "app/jobs/job_events.h"
#include "app/jobs/job_report_service.h"
#include "app/jobs/job_state_file.h"
#include "app/jobs/jobs_support.h"
#include "app/jobs/simple_job_tracker.h"
#include "app/translations.h"
#include "app/truthy.h"
#include "core/sdk_reader.h"
#include "nimbrel/block_layout.h"
#include "platform/system.h"
#include "storage/jobs_storage.h"

namespace halv {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

QString fixed1(double v) { return QString::number(v, 'f', 1); }

QString first_text(const QVariantMap& m, std::initializer_list<const char*> keys) {
  return to_text(first_set(m, keys));
}

// Runs a collaborator's call; an error there is logged and never ends the tracker's step.
template <class F>
void guarded(const char* what, F&& call) {
  // The `what` text is put straight before the error text, so callers end it with a colon and a
  // blank.
  try {
    call();
  } catch (const std::exception& e) {
    qCCritical(lc_job_tracker).noquote() << QString::fromUtf8(what) + QString::fromUtf8(e.what());
  } catch (...) {
    qCCritical(lc_job_tracker).noquote() << QString::fromUtf8(what) + "unknown error";
  }
}

}  // namespace

// Minute 0 is Monday 00:00 and the weeks wrap. Minute 1500 gives day 1 and 60 minutes into it, so
// "Tue 01:00"; minute 10080 is "Mon 00:00" again. A negative minute means the time is unknown.
QString game_time_text(qint64 game_minute) {
  static const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  if (game_minute < 0) return QStringLiteral("--:--");
  // Asked at every snapshot, for the same minute about twenty times.
  thread_local qint64 last_minute = -1;
  // One cache per thread needs no lock. The starting minute of -1 cannot match, because negative
  // minutes have returned already.
  thread_local QString last_text;
  if (game_minute == last_minute) return last_text;
  const qint64 day = (game_minute / 1440) % 7;
  const qint64 minute_of_day = game_minute % 1440;
  last_text = QStringLiteral("%1 %2:%3")
                  .arg(QString::fromLatin1(days[day]))
                  .arg(minute_of_day / 60, 2, 10, QLatin1Char('0'))
                  .arg(minute_of_day % 60, 2, 10, QLatin1Char('0'));
  last_minute = game_minute;
  return last_text;
}

// Reads two texts in the form game_time_text writes and gives the minutes from the first to the
// second, going forward within one week. Whole weeks in between cannot be seen: the same text
// twice gives 0. A text of another form, "--:--" included, gives nothing.
std::optional<qint64> game_minutes_between(const QString& from, const QString& to) {
  static const QStringList days{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  const auto minute_of_week = [](const QString& text) -> std::optional<qint64> {
    const QStringList parts = text.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 2) return std::nullopt;
    const qsizetype day = days.indexOf(parts[0]);
    const QStringList clock = parts[1].split(QLatin1Char(':'));
    bool hour_ok = false, minute_ok = false;
    const int hour = clock.value(0).toInt(&hour_ok), minute = clock.value(1).toInt(&minute_ok);
    // value() gives an empty text for a missing part, so a clock without a colon fails its
    // conversion here instead of reading past the list.
    if (day < 0 || clock.size() != 2 || !hour_ok || !minute_ok || hour > 23 || minute > 59) return std::nullopt;
    return day * 1440 + hour * 60 + minute;
  };
  const auto a = minute_of_week(from), b = minute_of_week(to);
  if (!a || !b) return std::nullopt;
  // The C++ remainder keeps the sign of the difference, hence the added week. From "Sun 23:00"
  // (10020) to "Mon 01:00" (60) the difference is -9960, which becomes 120 minutes.
  return ((*b - *a) % 10080 + 10080) % 10080;
}

// Maps the check's reason to the code word the reports store: "speed_101.0" gives
// "speed_violation". Teleport is looked for first, so a reason holding both words counts as a
// teleport.
QString violation_code_word(const QString& violation_reason) {
  if (violation_reason.contains(QStringLiteral("teleport"))) return QStringLiteral("teleport_detected");
  if (violation_reason.contains(QStringLiteral("speed"))) return QStringLiteral("speed_violation");
  return QStringLiteral("rule_violation");
}

// The speed checks' view of the tracker: its own queries, under their own names.
class JobTracker::AntiCheatView : public AntiCheatTracker {
 public:
  // Keeps a plain reference, so the view must not outlive its tracker. Its calls take the
  // tracker's lock again, which works within a tracker step because the mutex is recursive.
  explicit AntiCheatView(JobTracker& t) : t_(t) {}
  JobPhase get_phase() const override { return t_.get_phase(); }
  void _cancel_job_violation(const QString& reason_code) override { t_._cancel_job_violation(reason_code); }
  void mark_speed_violated(const QString& reason) override { t_.mark_speed_violated(reason); }
  std::optional<Job> get_current_job() const override { return t_.get_current_job(); }
  std::optional<double> get_driven_distance_km() const override { return t_.get_driven_distance_km(); }
  std::optional<double> get_current_odometer() const override { return t_.get_current_odometer(); }
  double get_max_speed_kmh() const override { return t_.get_max_speed_kmh(); }

 private:
  JobTracker& t_;
};

// Members are initialised in the order the class declares them, not the order written here.
// anti_cheat_view_ must therefore stay declared before anti_cheat_, which dereferences it. The
// clock handed to the check gives seconds, made from the job clock's milliseconds.
JobTracker::JobTracker(const QString& storage_dir)
    : anti_cheat_view_(std::make_unique<AntiCheatView>(*this)),
      events_(std::make_unique<JobEvents>(*this)),
      simple_(std::make_unique<SimpleJobTracker>(*this, storage_dir)),
      // The grace period runs on the job clock, as every other wait of job tracking.
      anti_cheat_(std::make_unique<JobAntiCheat>(*anti_cheat_view_,
                                                 [] { return job_now().toMSecsSinceEpoch() / 1000.0; })) {
  // A session that cannot be read becomes an empty text, which follow_game_session takes as no
  // news.
  session_source_ = [] { return get_sdk_reader().read_session_id().value_or(QString()); };
  ensure_event_logger();
}

// Defined in this file because AntiCheatView is a complete type only here.
JobTracker::~JobTracker() = default;

AntiCheatTracker& JobTracker::anti_cheat_view() { return *anti_cheat_view_; }

void JobTracker::set_on_job_started(JobStartedCallback cb) { Lock l(mutex_); on_job_started_ = std::move(cb); }
void JobTracker::set_on_job_loading(JobStatusCallback cb) { Lock l(mutex_); on_job_loading_ = std::move(cb); }
void JobTracker::set_on_job_active(JobStatusCallback cb) { Lock l(mutex_); on_job_active_ = std::move(cb); }
void JobTracker::set_on_job_delivered(JobCallback cb) { Lock l(mutex_); on_job_delivered_ = std::move(cb); }
void JobTracker::set_on_job_cancelled(JobCallback cb) { Lock l(mutex_); on_job_cancelled_ = std::move(cb); }
void JobTracker::set_on_status_changed(StatusChangedCallback cb) { Lock l(mutex_); on_status_changed_ = std::move(cb); }
void JobTracker::set_storage_callback(StorageCallback cb) { Lock l(mutex_); storage_callback_ = std::move(cb); }
void JobTracker::set_signal_bridge(SignalBridge* bridge) { Lock l(mutex_); signal_bridge_ = bridge; }
void JobTracker::set_storage(JobsStorage* storage) { Lock l(mutex_); storage_ = storage; }
void JobTracker::set_report_manager(JobReportService* manager) { Lock l(mutex_); report_manager_ = manager; }

// Posts work on the reports, or drops it when no manager is set. The pointer is read now and used
// when the work runs, so the manager must live until its posted work is done. Callers hold the
// tracker's lock; with a manager that runs work at once, the work runs under that lock too.
void JobTracker::report_work(std::function<void(JobReportService&)> work) {
  JobReportService* reports = report_manager_;
  if (!reports) return;
  reports->post([reports, work = std::move(work)] { work(*reports); });
}
void JobTracker::set_game_session_source(std::function<QString()> source) {
  Lock l(mutex_);
  session_source_ = std::move(source);
}
void JobTracker::set_on_cancelled_job_ended(JobCallback cb) { Lock l(mutex_); on_cancelled_job_ended_ = std::move(cb); }

std::optional<Job> JobTracker::get_current_job() const { Lock l(mutex_); return current_job_; }
JobPhase JobTracker::get_phase() const { Lock l(mutex_); return phase_; }

// A job counts as active up to its end, whether or not it is held. A cancelled job that is still
// being driven does not count here; following_cancelled_job answers for that one.
bool JobTracker::has_active_job() const {
  Lock l(mutex_);
  if (!current_job_) return false;
  switch (phase_) {
    case JobPhase::INITIALIZED:
    case JobPhase::PENDING:
    case JobPhase::WAITING_FOR_TRAILER:
    case JobPhase::WAITING_FOR_LOADING:
    case JobPhase::IN_DELIVERY: return true;
    default: return false;
  }
}

// Takes no lock itself, so callers must hold it. A reason that is neither the duplicate route nor
// a teleport is shown as speeding.
QString JobTracker::violation_text() const {
  const QString reason = anti_cheat_->violation_reason();
  // A route already recorded within 30 days is no speeding: it says what it is.
  if (reason == QLatin1String("duplicate_deleted"))
    return get_tr(QStringLiteral("violations.duplicate_route"),
                  QStringLiteral("⛔ Ta trasa była już anulowana - nie liczy się do rankingu"));
  if (reason.contains(QStringLiteral("teleport")))
    return get_tr(QStringLiteral("violations.teleport"), QStringLiteral("⚠️ Teleportacja wykryta! (zlecenie anulowane)"));
  return get_tr(QStringLiteral("violations.speed"), QStringLiteral("⚠️ Przekroczono prędkość! (zlecenie anulowane)"));
}

QString JobTracker::get_status_message() const {
  Lock l(mutex_);
  switch (phase_) {
    case JobPhase::NONE:
    case JobPhase::INITIALIZED: return {};
    case JobPhase::PENDING:
    case JobPhase::WAITING_FOR_LOADING:
      return get_tr(QStringLiteral("job_status.loading"), QStringLiteral("📦 Kieruj się po odbiór zlecenia"));
    case JobPhase::WAITING_FOR_TRAILER:
      return get_tr(QStringLiteral("job_status.pickup"), QStringLiteral("🚛 Podjedź po naczepę"));
    case JobPhase::IN_DELIVERY:
      if (is_speed_violated()) return violation_text();
      return get_tr(QStringLiteral("job_status.driving"), QStringLiteral("🚚 W drodze do celu"));
    case JobPhase::DELIVERED:
      return get_tr(QStringLiteral("job_status.delivered"), QStringLiteral("✅ Dostarczone!"));
    case JobPhase::CANCELLED: {
      // The manual cancellation is known by a word in the stored reason, compared in lower case.
      // It is tested before the violation, so a job cancelled by hand shows that even if the check
      // had marked it as well. cancel_current keeps the same order for the text it sends out.
      const QString reason = current_job_ ? current_job_->cancellation_reason.toLower() : QString();
      if (reason.contains(QStringLiteral("ręcznie")))
        return get_tr(QStringLiteral("job_status.cancelled_manual"), QStringLiteral("❌ Anulowano ręcznie"));
      if (is_speed_violated()) return violation_text();
      return get_tr(QStringLiteral("job_status.cancelled"), QStringLiteral("❌ Anulowane"));
    }
  }
  return {};
}

// A delivered job answers with the distance frozen at delivery, so later odometer steps cannot
// change it. Before the delivery phase there is no answer, even though a pending job already
// gathers distance in accumulated_distance_.
std::optional<double> JobTracker::get_driven_distance_km() const {
  Lock l(mutex_);
  if (phase_ == JobPhase::DELIVERED) return final_distance_;
  // A cancelled job keeps what was driven until it ended (the cancellation stores it).
  if (phase_ == JobPhase::IN_DELIVERY || phase_ == JobPhase::CANCELLED) return accumulated_distance_;
  return std::nullopt;
}

double JobTracker::get_accumulated_distance() const { Lock l(mutex_); return accumulated_distance_; }

double JobTracker::get_distance_to_dest_km() const {
  Lock l(mutex_);
  return distance_to_destination_ > 0.0 ? distance_to_destination_ : 0.0;
}

double JobTracker::get_max_speed_kmh() const { Lock l(mutex_); return anti_cheat_->max_speed_kmh(); }
// A held job is not being driven: the truck of the game's new run has no speed for it.
double JobTracker::get_current_speed_kmh() const { Lock l(mutex_); return job_held_ ? 0.0 : current_speed_; }
bool JobTracker::is_speed_violated() const { Lock l(mutex_); return anti_cheat_->is_violated(); }
QString JobTracker::get_violation_reason() const { Lock l(mutex_); return anti_cheat_->violation_reason(); }

// Started at game minute 1000 and now at 1150, the job has taken 150 minutes. A game clock that
// went back gives 0, not a negative duration. The fallback drops the started minute: 150 seconds
// give 2.
qint64 JobTracker::get_duration_minutes() const {
  Lock l(mutex_);
  if (!current_job_) return 0;
  // Game minutes, as every other time of the job; the job clock only when the game gives none.
  if (start_game_minute_ >= 0 && current_game_minute_ >= 0)
    return std::max<qint64>(0, current_game_minute_ - start_game_minute_);
  if (!current_job_->started_at) return 0;
  const qint64 seconds = current_job_->started_at->secsTo(job_now());
  return seconds > 0 ? seconds / 60 : 0;
}

QString JobTracker::get_start_profile_id() const { Lock l(mutex_); return start_profile_id_; }

// The game's own navigation time is preferred; without it the distance left is divided by an
// assumed average speed. Both are game time and are divided by kTimeScale to get real seconds.
// With neither above zero there is no estimate, and the two text methods below show their empty
// forms.
std::optional<double> JobTracker::eta_seconds() const {
  Lock l(mutex_);
  if (navigation_time_ > 0) return static_cast<double>(navigation_time_) / kTimeScale;
  if (distance_to_destination_ > 0.0) return distance_to_destination_ / kAverageSpeedKmh * 3600.0 / kTimeScale;
  return std::nullopt;
}

QString JobTracker::get_eta_real() const {
  const auto seconds = eta_seconds();
  if (!seconds) return {};
  // The text changes once a minute while it is asked for ten times a second: the local-time
  // conversion and formatting are done only when the arrival's minute moves.
  const qint64 at = job_now_msecs() + static_cast<qint64>(*seconds * 1000.0);
  // Plain division rounds toward zero, so times before the epoch need the shift to round down: -1
  // ms belongs to minute -1, not 0.
  const qint64 minute = at >= 0 ? at / 60000 : (at - 59999) / 60000;
  Lock l(mutex_);
  // The cached text and its minute belong together, so both are replaced under the lock.
  if (eta_text_.isEmpty() || eta_minute_ != minute) {
    eta_minute_ = minute;
    eta_text_ = QDateTime::fromMSecsSinceEpoch(minute * 60000).toString(QStringLiteral("HH:mm"));
  }
  return eta_text_;
}

// 3725 seconds give "1h 02m" and 125 seconds give "2m". Part minutes are cut off, so the last
// minute reads "0m".
QString JobTracker::get_time_remaining_str() const {
  const auto seconds = eta_seconds();
  if (!seconds || *seconds <= 0.0) return QStringLiteral("--");
  const qint64 total = static_cast<qint64>(*seconds);
  const qint64 h = total / 3600, m = (total % 3600) / 60;
  if (h > 0) return QStringLiteral("%1h %2m").arg(h).arg(m, 2, 10, QLatin1Char('0'));
  return QStringLiteral("%1m").arg(m);
}

std::optional<double> JobTracker::get_trip_consumption() const {
  Lock l(mutex_);
  if (!has_active_job()) {
    qCDebug(lc_job_tracker).noquote() << "[TRIP CONS] No active job";
    return std::nullopt;
  }
  const auto driven = get_driven_distance_km();
  // Under one kilometre the division would give huge or infinite figures.
  if (!driven || *driven < 1.0) {
    qCDebug(lc_job_tracker).noquote() << "[TRIP CONS] Not enough distance driven yet";
    return std::nullopt;
  }
  const double used = start_fuel_ - current_fuel_;
  // Refuelling can lift the level above the start value, and then no consumption can be worked
  // out. From 80 L down to 65 L over 50 km gives 15 / 50 * 100 = 30 L per 100 km.
  if (used <= 0.0) {
    qCDebug(lc_job_tracker).noquote() << "[TRIP CONS] No fuel used (or refuelled)";
    return std::nullopt;
  }
  const double per_100 = used / *driven * 100.0;
  qCDebug(lc_job_tracker).noquote() << "[TRIP CONS] " + fixed1(used) + " L over " + fixed1(*driven) + " km = " +
                                           fixed1(per_100) + " L/100km";
  return per_100;
}

// Takes the word before the first blank, "Tue" from "Tue 01:00". The unknown time "--:--" has no
// blank and gives an empty text.
QString JobTracker::get_game_weekday() const {
  Lock l(mutex_);
  const int blank = current_game_time_.indexOf(QLatin1Char(' '));
  return blank >= 0 ? current_game_time_.left(blank) : QString();
}

QVariantMap JobTracker::get_last_telemetry() const { Lock l(mutex_); return last_telemetry_; }
void JobTracker::set_current_cargo_mass(double mass) {
  Lock l(mutex_);
  if (current_job_) current_job_->cargo_mass = mass;
}
double JobTracker::get_current_odometer() const { Lock l(mutex_); return current_odometer_; }
double JobTracker::get_start_odometer() const { Lock l(mutex_); return start_odometer_; }
QString JobTracker::get_current_game_time() const { Lock l(mutex_); return current_game_time_; }
QString JobTracker::get_game_session() const { Lock l(mutex_); return game_session_; }
bool JobTracker::is_job_held() const { Lock l(mutex_); return job_held_; }

// Tells on_job_delivered whether the game's delivery may still count: a voided job goes to
// end_voided_job. It is voided either by being cancelled already or by the check's mark while it
// is still driven. The caller holds the lock.
bool JobTracker::is_voided() const {
  if (!current_job_) return false;
  if (phase_ == JobPhase::CANCELLED) return true;
  // A route already recorded within 30 days is still delivered: it only does not rank.
  return anti_cheat_->is_violated() && anti_cheat_->violation_reason() != QLatin1String("duplicate_deleted");
}

// True for a job the rules cancelled while the game goes on with it. Both the check's mark and a
// stored record are needed, so a job the player cancelled without a violation is not followed any
// further.
bool JobTracker::following_cancelled_job() const {
  return phase_ == JobPhase::CANCELLED && current_job_ && simple_->has_record() && anti_cheat_->is_violated();
}

void JobTracker::follow_game_session() {
  if (!session_source_) return;
  QString session;
  guarded("[JobTracker] Game session not read: ", [&] { session = session_source_(); });
  // An unread session must not pass for a new run, or a single failed read would hold a running
  // job.
  if (session.isEmpty() || session == game_session_) return;
  const bool new_run = !game_session_.isEmpty();
  game_session_ = session;
  // The first session seen has nothing before it to differ from, so it is just remembered. A job
  // already waiting for the game's offer stays as it is, while one held until shown falls through
  // and gets the stricter hold.
  if (!new_run || !current_job_ || (job_held_ && !held_until_shown_)) return;
  if (phase_ != JobPhase::IN_DELIVERY && !following_cancelled_job()) return;
  // The plug-in keeps the last run's job texts in a reused block, so the snapshots may still
  // show this job although the game now runs another save: only the game's own offer of it
  // in this run brings it back.
  job_held_ = true;
  held_until_shown_ = false;
  // Without a base the next odometer reading adds nothing. Otherwise the odometer of another
  // save's truck would be compared with this job's.
  last_odometer_ = -1.0;
  qCInfo(lc_job_tracker).noquote() << "[JobTracker] 🎮 The game was started anew - the job is held until the game "
                                      "offers it again: " +
                                          current_job_->from_city + " -> " + current_job_->to_city + " (" +
                                          fixed1(accumulated_distance_) + " km)";
}

// Ends either kind of hold. process_telemetry calls it for a job held until shown; a job held for
// a new game run is left alone there. Without a held job it does nothing, so an extra call does no
// harm.
void JobTracker::_resume_held_job() {
  Lock l(mutex_);
  if (!job_held_ || !current_job_) return;
  job_held_ = false;
  held_until_shown_ = false;
  // Counting goes on from the current reading, so what the odometer did during the hold is left
  // out. With 120 km gathered and a base of 50500.0, the next reading of 50500.4 makes 120.4 km.
  last_odometer_ = current_odometer_;
  qCInfo(lc_job_tracker).noquote() << "[JobTracker] ▶️ The held job is driven again: " +
                                          logged_text(current_job_->from_city) + " -> " +
                                          logged_text(current_job_->to_city) + " (" + fixed1(accumulated_distance_) +
                                          " km so far)";
}
// Ends a held job because another one took its place. It calls cancel_current directly, so the
// report gets the code "new_job_started" and no penalty, whatever the check may have marked. A job
// that is not held, or not in delivery, is left alone.
void JobTracker::end_replaced_job() {
  Lock l(mutex_);
  if (!current_job_ || !job_held_ || phase_ != JobPhase::IN_DELIVERY) return;
  job_held_ = false;
  held_until_shown_ = false;
  cancel_current(JobLifecycle::replaced_reason(), QStringLiteral("new_job_started"), 0.0);
}

StoredJobVerdict JobTracker::judge_followed_job() const {
  Lock l(mutex_);
  return lifecycle_.judge_followed(job_now_msecs());
}

// The milder hold: process_telemetry lifts it once a snapshot shows this job again, with no new
// offer needed. The distance is cut back to what it was when the job was last shown, but not below
// what the job brought along at its start. With 130 km gathered, 120 when last shown and 100
// brought along, 120 remain.
void JobTracker::hold_until_shown() {
  Lock l(mutex_);
  if (!current_job_ || job_held_ || phase_ != JobPhase::IN_DELIVERY) return;
  job_held_ = true;
  held_until_shown_ = true;
  last_odometer_ = -1.0;
  // What the odometer did while the game showed no job (another save's truck) is no driving of it.
  accumulated_distance_ = std::min(accumulated_distance_, std::max(distance_last_shown_, start_distance_km_));
  qCInfo(lc_job_tracker).noquote() << "[JobTracker] ⏸️ The game shows no job - the job is held until it shows it again: " +
                                          logged_text(current_job_->from_city) + " -> " +
                                          logged_text(current_job_->to_city) + " (" + fixed1(accumulated_distance_) +
                                          " km)";
}

StoredJobVerdict JobTracker::judge_stored_job(const QVariantMap& active_row) const {
  Lock l(mutex_);
  return lifecycle_.judge(active_row, job_now_msecs());
}

bool JobTracker::game_state_known() const {
  Lock l(mutex_);
  return lifecycle_.game_state_known(job_now_msecs());
}

// With gap_open_ set, update_distance_delta passes a step of 1 km or more to plausible_gap_km;
// without it such a step would be dropped as a jump.
void JobTracker::on_game_lost() {
  Lock l(mutex_);
  lifecycle_.game_lost();
  // The snapshots pause: the job is held as it is, and the odometer it comes back with is
  // judged as a gap.
  if (current_job_) gap_open_ = true;
}

SignalBridge* JobTracker::signal_bridge() const { Lock l(mutex_); return signal_bridge_; }
JobReportService* JobTracker::report_manager() const { Lock l(mutex_); return report_manager_; }
JobsStorage* JobTracker::storage() const { Lock l(mutex_); return storage_; }

// The order of the steps matters. The session is checked before the distance, so a new game run
// cannot add its odometer to the old job. The distance comes before the events, so a delivery in
// this snapshot includes the last stretch. An exception skips the rest of this snapshot, and the
// next one is taken in as usual.
void JobTracker::process_telemetry(const QVariantMap& snapshot) {
  Lock l(mutex_);
  try {
    // Stored first, because the distance step and resume_figures read the events of the current
    // snapshot from here.
    last_telemetry_ = snapshot;

    // The plug-in's snapshot names no profile; "profile"."id" and "profile_id" are read
    // when a producer does give one.
    QString profile = to_text(telemetry_value(snapshot, QStringLiteral("profile.id")));
    if (profile.isEmpty()) profile = to_text(telemetry_value(snapshot, QStringLiteral("profile_id")));
    // A switch needs two known and different profiles; a snapshot that names none does not reset
    // the job.
    if (!last_profile_id_.isEmpty() && !profile.isEmpty() && last_profile_id_ != profile) {
      qCInfo(lc_job_tracker).noquote() << "[JobTracker] 👤 Profile switch: " + last_profile_id_.left(8) + "... -> " +
                                              profile.left(8) + "...";
      // reset() also zeroes the odometer, speed and fuel, so it has to run before this snapshot's
      // figures are read below.
      reset();
    }
    last_profile_id_ = profile;

    // A value missing from the snapshot keeps its last reading, here and for the figures below.
    // Falling back to zero would look like an odometer that jumped.
    current_odometer_ = to_number(telemetry_value(snapshot, QStringLiteral("truck.odometer"), current_odometer_),
                                  current_odometer_);
    // The sign is dropped, so reversing counts as speed too.
    current_speed_ = std::fabs(
        to_number(telemetry_value(snapshot, QStringLiteral("truck.speed_kmh"), current_speed_), current_speed_));
    // Fuel: "vehicle"."fuel" where given, else the plug-in's truck fuel object (its amount).
    QVariant fuel = telemetry_value(snapshot, QStringLiteral("vehicle.fuel"));
    if (!fuel.isValid()) fuel = telemetry_value(snapshot, QStringLiteral("truck.fuel"), current_fuel_);
    current_fuel_ = to_number(fuel, current_fuel_);
    distance_to_destination_ =
        to_number(telemetry_value(snapshot, QStringLiteral("navigation.distance"), distance_to_destination_),
                  distance_to_destination_);
    navigation_time_ = static_cast<qint64>(to_number(
        telemetry_value(snapshot, QStringLiteral("navigation.time"), navigation_time_), double(navigation_time_)));
    // Game time: "navigation"."time_str" where given, else the plug-in's game minute.
    const QVariant time_text = telemetry_value(snapshot, QStringLiteral("navigation.time_str"));
    const QVariant game_minute = telemetry_value(snapshot, QStringLiteral("common.game_time"));
    // A missing minute keeps the last one, so the duration does not break off. A minute that is no
    // number becomes -1, which the time methods take as unknown.
    if (game_minute.isValid()) current_game_minute_ = static_cast<qint64>(to_number(game_minute, -1.0));
    if (time_text.isValid())
      current_game_time_ = to_text(time_text);
    else if (game_minute.isValid())
      current_game_time_ = game_time_text(static_cast<qint64>(to_number(game_minute, -1.0)));
    else
      current_game_time_ = QStringLiteral("--:--");

    follow_game_session();

    // A job the speed check cancelled is still the game's job: what is driven until the game
    // ends it is its distance.
    if ((has_active_job() || following_cancelled_job()) && !job_held_) {
      update_distance_delta(current_odometer_);
      // A start level of 0 means no fuel reading had come when the job started. The first real
      // level takes its place, or consumption would be worked out from an empty tank.
      if (phase_ == JobPhase::IN_DELIVERY && start_fuel_ == 0.0 && current_fuel_ > 0.0) {
        start_fuel_ = current_fuel_;
        qCDebug(lc_job_tracker).noquote() << "[JobTracker] Start fuel captured lazily: " + fixed1(start_fuel_) + " L";
      }
    }

    const QVariant events_value = snapshot.value(QStringLiteral("events"));
    const QVariantList events = events_value.typeId() == QMetaType::QVariantList ? events_value.toList() : QVariantList();
    if (!events.isEmpty()) {
      // Must come before process_events, so that kept costs find a followed job when they are
      // handled.
      take_up_job_of_kept_events(events, snapshot);
      events_->process_events(events, snapshot);
    }

    // Events can start or end a job themselves, so this start-or-resume step waits for a snapshot
    // without them. Kept events that need a job at once get it through take_up_job_of_kept_events.
    // A cancelled job that is still followed must not be replaced by a resume.
    if (!has_active_job() && events.isEmpty() && !following_cancelled_job()) simple_->on_app_start(snapshot);
    // The game's job state is taken in once a snapshot without events has run the resume, or
    // the tracker follows a job.
    if (events.isEmpty() || current_job_) {
      // The game's job and the tracker's are both turned into fingerprints by the same function
      // from route and cargo, so the two can be compared as text. No cargo means no job, shown by
      // an empty fingerprint.
      const QVariantMap game_job = snapshot.value(QStringLiteral("job")).toMap();
      const QString game_cargo = first_text(game_job, {"cargo", "cargo_name"});
      const QString game_hash =
          game_cargo.isEmpty() ? QString()
                               : build_job_hash_from_data(first_text(game_job, {"source_city", "from"}),
                                                          first_text(game_job, {"destination_city", "to"}), game_cargo);
      const QString tracker_hash =
          current_job_ ? build_job_hash_from_data(current_job_->from_city, current_job_->to_city, current_job_->cargo)
                       : QString();
      lifecycle_.took_game_state(job_now_msecs(), game_hash,
                                 static_cast<qint64>(to_number(game_job.value(QStringLiteral("income")))), tracker_hash);
      if (!tracker_hash.isEmpty() && game_hash == tracker_hash) {
        // A job held for a new game run is passed over here, because old job texts may still be in
        // the block. Its hold is not lifted by being shown.
        if (held_until_shown_) _resume_held_job();
        distance_last_shown_ = accumulated_distance_;
      }
    }

    if (simple_->has_record()) simple_->on_snapshot(snapshot);

    // During a hold the truck's speed and jumps are not this job's, so the rules must not judge
    // them.
    if (!job_held_) anti_cheat_->validate_telemetry(snapshot);

    // The phase is asked again because the check just above may have cancelled the job through
    // _cancel_job_violation. Running after the check also hands on the maximum speed as it stands
    // after this snapshot.
    if (has_active_job()) simple_->update_progress(accumulated_distance_, get_max_speed_kmh(), current_odometer_, snapshot);

    if (has_active_job()) {
      const qint64 now = job_now_msecs();
      // Journal entries are spaced by kJournalSnapshotSeconds; the time is noted after the entry
      // is taken.
      if (job_interval_due(last_journal_snapshot_, now, static_cast<qint64>(kJournalSnapshotSeconds * 1000.0))) {
        take_telemetry_snapshot(snapshot);
        last_journal_snapshot_ = now;
      }
    }
  } catch (const std::exception& e) {
    qCCritical(lc_job_tracker).noquote() << "[JobTracker] Error processing telemetry: " + QString::fromUtf8(e.what());
  }
}

void JobTracker::take_up_job_of_kept_events(const QVariantList& events, const QVariantMap& snapshot) {
  // With a job already followed, or a record already held, the kept events have their owner and
  // nothing stored may be taken up over it.
  if (has_active_job() || simple_->has_record()) return;
  namespace code = nimbrel::layout::event_code;
  const QList<QVariantMap> fresh = events_->new_events(events);
  const auto type_of = [](const QVariantMap& e) { return static_cast<qint64>(to_number(e.value(QStringLiteral("type")))); };
  QList<qint64> types;
  for (const QVariantMap& e : fresh) types << type_of(e);
  // With a toll followed by a delivery, the stored job is taken up by the delivery's revenue, and
  // process_events then books the toll and the delivery to it. With a toll alone, the job the game
  // shows is resumed instead.
  switch (JobLifecycle::owner_of_kept_events(types)) {
    case KeptEventsOwner::none: return;
    case KeptEventsOwner::ended_job:
      for (const QVariantMap& e : fresh) {
        const qint64 type = type_of(e);
        // The first end in the list picks the stored job; later ones are left to process_events.
        if (type != code::kJobDelivered && type != code::kJobCancelled) continue;
        qCInfo(lc_job_tracker).noquote() << "[JobTracker] The game's costs came before the end of a job nobody "
                                            "followed - the stored job is taken up first";
        // A cancellation tells no income: any stored job of the route.
        simple_->take_up_stored_job(type == code::kJobDelivered ? to_number(e.value(QStringLiteral("revenue"))) : 0.0,
                                    snapshot);
        return;
      }
      return;
    case KeptEventsOwner::shown_job:
      // The resume by the job the game shows; without one there is nothing to resume.
      if (first_text(snapshot.value(QStringLiteral("job")).toMap(), {"cargo", "cargo_name"}).isEmpty()) return;
      qCInfo(lc_job_tracker).noquote() << "[JobTracker] The game's costs came while nobody followed its job - "
                                          "the stored job is resumed first";
      simple_->on_app_start(snapshot);
      return;
  }
}

// Adds one odometer step to the job. From 1000.0 to 1000.4 adds 0.4 km. From 1000.0 to 1003.0 adds
// nothing unless a gap is open, and then plausible_gap_km decides. A falling odometer adds
// nothing. The base moves to the new reading in each of these cases, so one jump does not spoil
// the steps after it.
void JobTracker::update_distance_delta(double current_odometer) {
  // Written as a negated comparison so that NaN is turned away too. Leaving here keeps the base
  // and an open gap for the next usable reading.
  if (!(current_odometer > 0.0)) return;
  const qint64 now = job_now_msecs();
  if (last_odometer_ > 0.0) {
    const double delta = current_odometer - last_odometer_;
    if (gap_open_ && delta >= 1.0) {
      // The first odometer after a stretch the link did not carry: what lies between counts
      // when it is driving.
      accumulated_distance_ += plausible_gap_km(last_odometer_, current_odometer, now - last_odometer_at_ms_, last_telemetry_);
    } else if (delta > 0.0 && delta < 1.0) {
      accumulated_distance_ += delta;
    } else if (delta < 0.0) {
      qCDebug(lc_job_tracker).noquote() << "[JobTracker] Odometer decreased (" + fixed1(last_odometer_) + " -> " +
                                               fixed1(current_odometer) + "), resetting delta tracking";
    }
  }
  // The gap is closed after one judged reading, even if nothing was counted, so the next large
  // step is a jump again.
  gap_open_ = false;
  last_odometer_ = current_odometer;
  last_odometer_at_ms_ = now;
}

// Decides whether the kilometres between two readings with no snapshots in between were driven.
// The answer is the whole gap or 0; a gap that is too long is not shortened to a believable
// length. The events of the given snapshot may rule it out, so a caller with no events to judge by
// passes an empty map.
double JobTracker::plausible_gap_km(double from_km, double to_km, qint64 elapsed_ms, const QVariantMap& snapshot) const {
  const double gap = to_km - from_km;
  // Without a known earlier reading there is no gap to measure, and a falling odometer is none
  // either.
  if (!(from_km > 0.0) || !(gap > 0.0)) return 0.0;
  const QVariantList events = snapshot.value(QStringLiteral("events")).toList();
  for (const QVariant& e : events) {
    const int type = static_cast<int>(to_number(e.toMap().value(QStringLiteral("type"))));
    if (type == static_cast<int>(nimbrel::layout::event_code::kFerry) ||
        type == static_cast<int>(nimbrel::layout::event_code::kTrain)) {
      qCInfo(lc_job_tracker).noquote() << "[JobTracker] Odometer gap of " + QString::number(gap, 'f', 2) +
                                              " km with a ferry or train - no driving";
      return 0.0;
    }
  }
  // A clock set back gives a negative time, which counts as 0 and leaves just kGapSlackKm as the
  // allowance.
  const double seconds = static_cast<double>(std::max<qint64>(elapsed_ms, 0)) / 1000.0;
  // The allowance is the distance at kGapMaxKmh for the time passed, plus the slack. After 1800
  // seconds that is half of kGapMaxKmh plus kGapSlackKm.
  if (gap > kGapMaxKmh * seconds / 3600.0 + kGapSlackKm) {
    qCInfo(lc_job_tracker).noquote() << "[JobTracker] Odometer gap of " + QString::number(gap, 'f', 2) + " km in " +
                                            QString::number(seconds, 'f', 0) + " s is no driving - not counted";
    return 0.0;
  }
  qCInfo(lc_job_tracker).noquote() << "[JobTracker] Odometer gap of " + QString::number(gap, 'f', 2) + " km in " +
                                          QString::number(seconds, 'f', 0) + " s counted as driving";
  return gap;
}

// Brings back a resumed job's own distance and maximum speed from its stored data. _start_job must
// have set the odometer and zeroed the distance before, because this builds on both.
void JobTracker::resume_figures(const QVariantMap& data) {
  const double saved = to_number(data.value(QStringLiteral("distance_driven_km")));
  if (std::isfinite(saved) && saved > 0.0) accumulated_distance_ = saved;
  const double saved_odometer = to_number(data.value(QStringLiteral("current_odometer")));
  const QDateTime saved_at = QDateTime::fromString(to_text(data.value(QStringLiteral("last_update"))), Qt::ISODateWithMs);
  // What was driven after the last save is added when it passes as driving. With 200 km saved at
  // odometer 50000 and a reading of 50003 now, the job goes on with 203 km, provided enough time
  // has passed since the save. Without a valid save time the stretch cannot be judged and is left
  // out.
  if (saved_odometer > 0.0 && current_odometer_ > 0.0 && saved_at.isValid())
    accumulated_distance_ += plausible_gap_km(saved_odometer, current_odometer_,
                                              job_now_msecs() - saved_at.toMSecsSinceEpoch(), last_telemetry_);
  const double max_speed = to_number(data.value(QStringLiteral("max_speed_kmh")));
  if (max_speed > 0.0) anti_cheat_->restore_max_speed(max_speed);
  // Marks what the job brought along, so that adopt_stored_progress can tell it from what was
  // driven since the start.
  start_distance_km_ = accumulated_distance_;
  if (saved > 0.0)
    qCInfo(lc_job_tracker).noquote() << "[JobTracker] Resumed with its own figures: " + fixed1(accumulated_distance_) +
                                            " km driven";
}

// Merges progress from the store into the job that is already running. With 200 km stored at
// odometer 50000, a start at 50002 and 5 km driven since, the total is 200 + 2 + 5 = 207, if the 2
// km pass as driving. Data of another route or cargo is ignored.
void JobTracker::adopt_stored_progress(const QString& job_hash, double stored_km, double stored_odometer,
                                       std::optional<qint64> stored_at_ms, double max_speed_kmh) {
  Lock l(mutex_);
  if (!current_job_ ||
      build_job_hash_from_data(current_job_->from_city, current_job_->to_city, current_job_->cargo) != job_hash)
    return;
  // The maximum is restored before the distance is looked at, so it comes back even when no usable
  // distance is stored.
  anti_cheat_->restore_max_speed(max_speed_kmh);
  if (!std::isfinite(stored_km) || stored_km <= 0.0) return;
  // Takes away what the job brought along at its start, so that part is not counted twice.
  const double since_start = std::max(0.0, accumulated_distance_ - start_distance_km_);
  double gap = 0.0;
  if (stored_at_ms && start_odometer_ > 0.0)
    gap = plausible_gap_km(stored_odometer, start_odometer_, started_at_ms_ - *stored_at_ms, QVariantMap());
  const double total = stored_km + gap + since_start;
  // Makes a repeated call harmless. After the example above the brought part is 202 and the total
  // 207, so a second call works out 207 again and changes nothing. The small margin absorbs
  // rounding.
  if (total <= accumulated_distance_ + 0.001) return;  // the tracker's own figures hold it already
  accumulated_distance_ = total;
  start_distance_km_ = stored_km + gap;
  qCInfo(lc_job_tracker).noquote() << "[JobTracker] Accumulated distance set to " + fixed1(accumulated_distance_) + " km";
}

// Writes the truck's state into the open journal; without an active journal it does nothing.
// Speed, fuel and distances left are rounded to keep the entries short, while damage and location
// keep their full values.
void JobTracker::take_telemetry_snapshot(const QVariantMap& snapshot) {
  const auto logger = get_event_logger();
  if (!logger || !logger->is_active()) return;
  // The plug-in gives the truck's body wear as the cabin's and its placement as position and
  // orientation; "wear_body" and "placement" are read first where a producer gives them.
  QVariant body = telemetry_value(snapshot, QStringLiteral("truck.wear_body"));
  if (!body.isValid()) body = telemetry_value(snapshot, QStringLiteral("truck.wear.cabin"), 0.0);
  // Looks up one coordinate under the placement name first and under the plug-in's own path
  // second; with neither it is 0.
  const auto place = [&](const char* key, const char* position_path) {
    QVariant v = telemetry_value(snapshot, QStringLiteral("truck.placement.") + QLatin1String(key));
    if (!v.isValid()) v = telemetry_value(snapshot, QLatin1String(position_path), 0.0);
    return to_number(v);
  };
  const QVariantMap location{{"x", place("x", "truck.position.x")},
                             {"y", place("y", "truck.position.y")},
                             {"z", place("z", "truck.position.z")},
                             {"heading", place("heading", "truck.orientation.heading")}};
  const QVariantMap data{{"speed_kmh", round1(current_speed_)},
                         {"fuel_liters", round1(current_fuel_)},
                         {"damage_truck", to_number(body)},
                         {"distance_to_dest_km", round1(distance_to_destination_)},
                         {"location", location}};
  logger->log_event(job_event::TELEMETRY_SNAPSHOT, {{"snapshot_data", data}}, std::nullopt, current_odometer_,
                    get_driven_distance_km());
}

// Builds a job from data that names the same thing in different ways, such as an event, the game's
// job block or a stored row. State, type, times and fingerprint are left for the caller to fill
// in.
Job JobTracker::job_from_data(const QVariantMap& d) const {
  Job job;
  job.from_city = first_text(d, {"source_city", "from", "from_city"});
  job.from_company = first_text(d, {"source_company", "from_company"});
  job.to_city = first_text(d, {"destination_city", "to", "to_city"});
  job.to_company = first_text(d, {"destination_company", "to_company"});
  job.cargo = first_text(d, {"cargo", "cargo_name"});
  job.cargo_mass = to_number(first_set(d, {"cargo_mass", "mass", "cargoMass"}));
  job.income = static_cast<qint64>(to_number(first_set(d, {"income", "revenue_total"})));
  job.deadline = static_cast<qint64>(to_number(d.value(QStringLiteral("deadline"))));
  job.time_remaining = static_cast<qint64>(to_number(d.value(QStringLiteral("remaining"))));
  return job;
}

// Takes over an offered job before it is driven. The status text goes out first, even when the job
// is then not taken over. Taking over clears the holds, the hand-settled mark and the distance of
// the job before.
void JobTracker::_on_job_pending(const QVariantMap& job_data, const std::optional<QString>& status_text) {
  Lock l(mutex_);
  // A named sending company makes it a freight market job, whose trailer waits there; otherwise it
  // is a cargo market job.
  const bool freight = is_truthy(job_data.value(QStringLiteral("from_company"))) ||
                       is_truthy(job_data.value(QStringLiteral("source_company")));
  QString text;
  if (status_text)
    text = *status_text;
  else if (freight)
    text = get_tr(QStringLiteral("job_status.pickup"), QStringLiteral("🚛 Podjedź po odbiór naczepy"));
  else
    text = get_tr(QStringLiteral("job_status.loading"), QStringLiteral("📦 Kieruj się po odbiór zlecenia"));
  if (on_status_changed_) guarded("[JobTracker] Status callback failed: ", [&] { on_status_changed_(text, "PENDING"); });
  if (!on_job_started_) {
    qCWarning(lc_job_tracker).noquote() << "[JobTracker] No job-started callback - pending job not taken over";
    return;
  }
  Job job = job_from_data(job_data);
  job.state = JobPhase::PENDING;
  job.job_type = freight ? JobType::FREIGHT_MARKET : JobType::CARGO_MARKET;
  job.is_cargo_loaded = false;
  job.started_at = job_now();
  current_job_ = job;
  settled_by_hand_ = false;
  job_held_ = false;
  held_until_shown_ = false;
  phase_ = JobPhase::PENDING;
  // What is driven from the offer on is counted by the ordinary steps: a quick job keeps it.
  start_odometer_ = current_odometer_;
  last_odometer_ = current_odometer_;
  last_odometer_at_ms_ = job_now_msecs();
  gap_open_ = false;
  accumulated_distance_ = 0.0;
  // An offer is a new job: the maximum and a verdict of the job before do not carry into it.
  anti_cheat_->start_job();
  qCInfo(lc_job_tracker).noquote() << "[JobTracker] ⏳ Job pending: " + logged_text(job.from_city) + " -> " +
                                          logged_text(job.to_city);
  guarded("[JobTracker] Job-started callback failed: ", [&] { on_job_started_(job, text); });
}

// Puts a job into delivery, whether new, quick or resumed. The old phase, odometer base and
// distance are still needed when it is decided where counting starts, so they are overwritten
// after that. The journal comes before the callbacks, which get the job with its journal id.
void JobTracker::_start_job(const QVariantMap& job_data, const QString& kind, bool from_offer) {
  Lock l(mutex_);
  const QString upper = kind.toUpper();
  JobType type = JobType::CARGO_MARKET;
  if (upper.contains(QStringLiteral("FREIGHT"))) type = JobType::FREIGHT_MARKET;
  // Tested last, so CARGO wins when the kind names both. A kind that names neither, such as
  // RESUMED, stays a cargo market job.
  if (upper.contains(QStringLiteral("CARGO"))) type = JobType::CARGO_MARKET;

  QDateTime start = job_now();
  QString start_text = to_text(job_data.value(QStringLiteral("activated_at")));
  if (start_text.isEmpty()) start_text = to_text(job_data.value(QStringLiteral("created_at")));
  if (!start_text.isEmpty()) {
    // Puts a numeric offset in place of the Z before parsing. A text that still cannot be read
    // leaves the start at the present moment and does not stop the job.
    const QString iso = QString(start_text).replace(QLatin1Char('Z'), QStringLiteral("+00:00"));
    const QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (parsed.isValid())
      start = parsed;
    else
      qCWarning(lc_job_tracker).noquote() << "[JobTracker] Failed to parse start time '" + start_text +
                                                 "': not an ISO 8601 date-time";
  }

  Job job = job_from_data(job_data);
  job.state = JobPhase::IN_DELIVERY;
  job.job_type = type;
  job.is_cargo_loaded = true;
  job.started_at = start;
  // Decides more than the shown text: a resumed job takes its saved figures and keeps the check's
  // state, while a new one starts both afresh.
  job.resumed = upper == QStringLiteral("RESUMED");
  job.fingerprint = job.build_fingerprint();
  current_job_ = job;
  settled_by_hand_ = false;
  job_held_ = false;
  held_until_shown_ = false;

  // A quick job followed since its offer goes on from there; any other starts here.
  const bool since_offer = from_offer && phase_ == JobPhase::PENDING && start_odometer_ > 0.0 &&
                           start_odometer_ <= current_odometer_;
  // An offer taken at odometer 50000.0 and started at 50000.6 keeps the 0.6 km counted while
  // pending. An odometer now below the offer's reading points to another truck or save, so
  // counting starts anew.
  if (!since_offer) {
    start_odometer_ = current_odometer_;
    last_odometer_ = current_odometer_;
    last_odometer_at_ms_ = job_now_msecs();
    gap_open_ = false;
    accumulated_distance_ = 0.0;
  } else if (accumulated_distance_ > 0.0) {
    qCInfo(lc_job_tracker).noquote() << "[JobTracker] Quick job driven from its offer: " + fixed1(accumulated_distance_) +
                                            " km since then";
  }
  start_distance_km_ = 0.0;
  started_at_ms_ = job_now_msecs();
  // Runs after the odometer and distance are set above, since it replaces the zero distance and
  // measures the gap up to the current odometer.
  if (job.resumed) resume_figures(job_data);
  // Read after the saved figures are in, so a later hold_until_shown does not cut the brought
  // distance away.
  distance_last_shown_ = accumulated_distance_;
  start_fuel_ = current_fuel_;
  if (!job.resumed || start_game_minute_ < 0) start_game_minute_ = current_game_minute_;
  start_profile_id_ = last_profile_id_;
  phase_ = JobPhase::IN_DELIVERY;
  // The maximum speed and a violation belong to one job: a new job starts clean; a resumed
  // one keeps its own (its saved maximum is restored by the start-or-resume rules).
  if (!job.resumed) anti_cheat_->start_job();
  qCInfo(lc_job_tracker).noquote() << "[JobTracker] 🚀 JOB STARTED (" + kind + "): " + logged_text(job.from_city) +
                                          " -> " + logged_text(job.to_city);
  qCInfo(lc_job_tracker).noquote() << "[JobTracker] Start Odometer: " + fixed1(start_odometer_) +
                                          ", Start Fuel: " + fixed1(start_fuel_) + "L";

  // One journal a job, across every restart of the game or the program: the one still open
  // for this job, else the one an earlier run left in progress for it, else a new one.
  const auto logger = ensure_event_logger();
  const QVariantMap journal_job{{"from_city", job.from_city},
                                {"to_city", job.to_city},
                                {"cargo", job.cargo},
                                {"cargo_mass_kg", job.cargo_mass},
                                {"distance_km", round1(distance_to_destination_)},
                                {"income", job.income}};
  if (!logger->is_log_of(journal_job) && !logger->resume_job_log(journal_job)) {
    logger->start_job_log(new_job_uuid(), get_state().profile_name(), journal_job);
    // The spacing of telemetry entries belongs to one journal, so a new journal does not inherit
    // the last entry time of the one before.
    last_journal_snapshot_.reset();
  }
  // The local copy goes to the callbacks and the report work, while the tracker keeps its own, so
  // the id has to be put into both.
  job.job_uuid = logger->current_uuid();
  current_job_->job_uuid = job.job_uuid;

  QString error;
  // A failed save is logged and the job starts all the same; what is lost is the record
  // load_job_state would find after a restart.
  if (!save_job_state(job.fingerprint, QStringLiteral("IN_DELIVERY"),
                      QVariantMap{{"from", job.from_city},
                                  {"from_company", job.from_company},
                                  {"to", job.to_city},
                                  {"to_company", job.to_company},
                                  {"cargo", job.cargo},
                                  {"mass", job.cargo_mass},
                                  {"income", job.income},
                                  {"deadline", job.deadline}},
                      &error))
    qCWarning(lc_job_tracker).noquote() << "[JobTracker] Persistence save failed: " + error;

  const QString text =
      job.resumed ? get_tr(QStringLiteral("job_status.driving_resumed"), QStringLiteral("🚚 W drodze do celu (wznowione)"))
                  : get_tr(QStringLiteral("job_status.driving"), QStringLiteral("🚚 W drodze do celu"));
  // The callbacks get the local copy, so one that calls back and changes the tracker's job does
  // not alter what the next one receives.
  if (on_job_started_) guarded("[JobTracker] Job-started callback failed: ", [&] { on_job_started_(job, text); });
  if (on_job_active_) guarded("[JobTracker] Job-active callback failed: ", [&] { on_job_active_(job, text); });
  if (on_status_changed_)
    guarded("[JobTracker] Status callback failed: ", [&] { on_status_changed_(text, QStringLiteral("IN_DELIVERY")); });

  // Gathered now, because by the time the posted work runs the tracker may already have newer
  // figures.
  const QVariantMap report_start{{"source_city", job.from_city},
                                 {"destination_city", job.to_city},
                                 {"cargo", job.cargo},
                                 {"planned_km", get_distance_to_dest_km()},
                                 {"start_game_time", current_game_time_},
                                 {"cargo_mass", job.cargo_mass},
                                 {"revenue_planned", job.income}};
  const QString game_time = current_game_time_;
  const qint64 game_minute = current_game_minute_;
  // The work keeps a pointer to the tracker, so the tracker must outlive work that is still
  // waiting.
  report_work([this, job, report_start, game_time, game_minute](JobReportService& reports) {
    guarded("[JobTracker] Failed to handle V2 report: ", [&] {
      QString failure;
      // An empty answer from get_active_report can mean no report or a failed read. Comparing this
      // thread's failure count before and after the call tells them apart.
      const int failures = JobsStorage::transient_failures_on_this_thread();
      const auto active = reports.get_active_report();
      // Not read (the file busy or locked): the step runs again, rather than start a second report.
      if (failures != JobsStorage::transient_failures_on_this_thread()) return;
      bool ok = true;
      // The report of this very job goes on (the game or the program restarted meanwhile).
      const bool same_job = active && to_text(active->value(QStringLiteral("source_city"))) == job.from_city &&
                            to_text(active->value(QStringLiteral("destination_city"))) == job.to_city &&
                            to_text(active->value(QStringLiteral("cargo"))) == job.cargo &&
                            JobLifecycle::same_income(to_number(active->value(QStringLiteral("revenue_planned"))),
                                                      static_cast<double>(job.income));
      // An active report of another job does not stand in the way: a new one is asked for. Route,
      // cargo and income must match, so a second trip on the same route with another known pay
      // gets its own report.
      if (!active || !same_job) {
        ok = reports.start_job(report_start, &failure);
      } else {
        qCInfo(lc_job_tracker).noquote() << "[JobTracker] Report ID " + to_text(active->value(QStringLiteral("id"))) +
                                                " already active for resumed job - skipping start_job";
        ok = reports.update_mission_data(job.from_city, job.to_city, job.cargo, job.cargo_mass, job.income, &failure);
        // The resumed job runs on from the start its report keeps.
        if (const auto elapsed =
                game_minutes_between(to_text(active->value(QStringLiteral("start_game_time"))), game_time)) {
          Lock l(mutex_);
          if (start_game_minute_ < 0 && game_minute >= 0 && current_job_ && current_job_->job_uuid == job.job_uuid)
            start_game_minute_ = game_minute - *elapsed;
        }
      }
      if (!ok) qCCritical(lc_job_tracker).noquote() << "[JobTracker] Failed to handle V2 report: " + failure;
    });
  });
  if (storage_callback_) guarded("[JobTracker] Storage callback failed: ", [&] { storage_callback_(job, "started"); });
}

// Corrects the route and cargo of the running job in place; phase, distance and times stay as they
// are.
void JobTracker::_heal_job_data(const QString& source_city, const QString& destination_city, const QString& cargo,
                                double mass) {
  Lock l(mutex_);
  if (!current_job_) return;
  qCInfo(lc_job_tracker).noquote() << "[JobTracker] 💊 Healing job state: " + logged_text(source_city) + " -> " +
                                          logged_text(destination_city) + " (" + logged_text(cargo) +
                                          "), mass=" + number_text(mass);
  current_job_->from_city = source_city;
  current_job_->to_city = destination_city;
  current_job_->cargo = cargo;
  // A mass of 0 or less means it is not known and does not overwrite the one the job has.
  if (mass > 0.0) current_job_->cargo_mass = mass;
  // The income is copied from the job, because healing does not change it and the work may run
  // after the job is gone.
  report_work([source_city, destination_city, cargo, mass, income = current_job_->income](JobReportService& reports) {
    guarded("[JobTracker] Failed to sync healed data to report: ", [&] {
      QString failure;
      if (!reports.update_mission_data(source_city, destination_city, cargo, mass, income, &failure))
        qCWarning(lc_job_tracker).noquote() << "[JobTracker] Failed to sync healed data to report: " + failure;
    });
  });
  // Copied after the corrections. The job-started callback is used again to pass on the corrected
  // job; it does not mean a second start, and the phase is unchanged.
  const Job job = *current_job_;
  const QString text = get_status_message();
  if (on_job_started_) guarded("[JobTracker] Job-started callback failed: ", [&] { on_job_started_(job, text); });
}

// Records the game's delivery: phase and state file first, then the journal, the callbacks and the
// report. Without a job there is nothing to deliver and the call does nothing.
void JobTracker::on_job_delivered() {
  Lock l(mutex_);
  if (!current_job_) return;
  if (is_voided()) {
    end_voided_job("delivered");
    return;
  }
  qCInfo(lc_job_tracker).noquote() << "[JobTracker] ✅ JOB DELIVERED: " + logged_text(current_job_->from_city) + " -> " +
                                          logged_text(current_job_->to_city);
  // Frozen before the phase changes, because get_driven_distance_km answers from this field once
  // the phase is DELIVERED, and the report figures below are read through it.
  final_distance_ = accumulated_distance_;
  phase_ = JobPhase::DELIVERED;
  current_job_->state = JobPhase::DELIVERED;
  current_job_->finished_at = job_now();
  QString error;
  if (!clear_job_state(&error))
    qCWarning(lc_job_tracker).noquote() << "[JobTracker] Persistence clear failed (delivered): " + error;
  if (const auto logger = get_event_logger(); logger && logger->is_active())
    logger->log_event(job_event::JOB_DELIVERED,
                      {{"delivery_data", QVariantMap{{"delivery_time_minutes", get_duration_minutes()},
                                                     {"max_speed_kmh", round1(get_max_speed_kmh())},
                                                     {"distance_driven_km", round1(final_distance_)}}}},
                      std::nullopt, current_odometer_, final_distance_);
  // For a job settled by hand just the delivered callback is left out, so the delivery is not
  // recorded twice. The status text and the report are completed either way.
  const Job job = *current_job_;
  if (settled_by_hand_)
    qCInfo(lc_job_tracker).noquote() << "[JobTracker] Job was settled by hand - delivery not recorded again: " +
                                            job.from_city + " -> " + job.to_city;
  else if (on_job_delivered_)
    guarded("[JobTracker] Delivered callback failed: ", [&] { on_job_delivered_(job); });
  const QString text = get_tr(QStringLiteral("job_status.delivered"), QStringLiteral("✅ Dostarczone!"));
  if (on_status_changed_)
    guarded("[JobTracker] Status callback failed: ", [&] { on_status_changed_(text, QStringLiteral("DELIVERED")); });
  QVariantMap figures = drive_figures();
  figures.insert(QStringLiteral("base"), job.income);
  report_work([figures](JobReportService& reports) {
    guarded("[JobTracker] Failed to complete V2 report: ", [&] {
      QString failure;
      if (!reports.complete_job(figures, &failure))
        qCCritical(lc_job_tracker).noquote() << "[JobTracker] Failed to complete V2 report: " + failure;
    });
  });
}

// Depends on the phase, since it reads get_driven_distance_km: before delivery starts the distance
// would come out as 0. Its callers set DELIVERED or CANCELLED first.
QVariantMap JobTracker::drive_figures() const {
  return QVariantMap{{"driven_km", get_driven_distance_km().value_or(0.0)},
                     {"end_game_time", current_game_time_},
                     {"duration_minutes", get_duration_minutes()}};
}

// Takes the game's cancellation as well as the rules' one, which comes through
// _cancel_job_violation. A mark such as "speed_101.0" makes the report code "speed_violation"
// instead of "player_cancelled".
void JobTracker::on_job_cancelled(const QString& reason, double penalty) {
  Lock l(mutex_);
  if (!current_job_) return;
  // The job already has its cancellation; a second one means the game has now ended it, so its
  // final figures are taken.
  if (phase_ == JobPhase::CANCELLED) {
    end_voided_job("cancelled");
    return;
  }
  // A job the speed check voided and the game now cancels ends as the check's.
  cancel_current(reason, is_voided() ? violation_code_word(anti_cheat_->violation_reason()) : QStringLiteral("player_cancelled"),
                 penalty);
}

// The one place where a job becomes cancelled. The caller holds the lock and has made sure there
// is a job. The fields are filled in before the copy for the callback is made, so it sees the
// reason, penalty and end time.
void JobTracker::cancel_current(const QString& reason, const QString& reason_code, double penalty) {
  qCInfo(lc_job_tracker).noquote() << "[JobTracker] ❌ JOB CANCELLED: " + reason;
  const double driven = accumulated_distance_;
  // NaN, infinite or negative penalties become 0, so they reach neither the records nor the
  // rounding to a whole number below.
  if (!std::isfinite(penalty) || penalty < 0.0) penalty = 0.0;
  current_job_->cancellation_penalty = penalty;
  current_job_->cancellation_reason = reason;
  current_job_->state = JobPhase::CANCELLED;
  current_job_->finished_at = job_now();
  phase_ = JobPhase::CANCELLED;
  QString error;
  if (!clear_job_state(&error))
    qCWarning(lc_job_tracker).noquote() << "[JobTracker] Persistence clear failed (cancelled): " + error;
  if (const auto logger = get_event_logger(); logger && logger->is_active())
    logger->log_event(job_event::JOB_CANCELLED,
                      {{"cancel_data", QVariantMap{{"reason", reason},
                                                   {"distance_driven_km", round1(driven)},
                                                   {"time_elapsed_minutes", get_duration_minutes()},
                                                   {"penalty", static_cast<qint64>(std::llround(penalty))}}}},
                      std::nullopt, current_odometer_, std::nullopt);
  const Job job = *current_job_;
  if (on_job_cancelled_) guarded("[JobTracker] Cancelled callback failed: ", [&] { on_job_cancelled_(job); });
  QString text;
  if (reason.toLower().contains(QStringLiteral("ręcznie")))
    text = get_tr(QStringLiteral("job_status.cancelled_manual"), QStringLiteral("❌ Anulowano ręcznie"));
  else if (is_speed_violated())
    text = violation_text();
  else
    text = get_tr(QStringLiteral("job_status.cancelled"), QStringLiteral("❌ Anulowane"));
  if (on_status_changed_)
    guarded("[JobTracker] Status callback failed: ", [&] { on_status_changed_(text, QStringLiteral("CANCELLED")); });
  // Read after the phase is CANCELLED, so the distance is what was driven up to now. Should the
  // rules have cancelled a job still on the road, end_voided_job sends newer figures later.
  QVariantMap figures = drive_figures();
  figures.insert(QStringLiteral("penalty"), penalty);
  report_work([figures, reason_code, reason](JobReportService& reports) {
    guarded("[JobTracker] Failed to cancel V2 report: ", [&] {
      // The report's id is looked up when the work runs, after earlier posted work such as the
      // start has had its turn. With no active report there is nothing to cancel.
      const auto active = reports.get_active_report();
      if (!active) return;
      QString failure;
      if (!reports.cancel_job(active->value(QStringLiteral("id")), reason_code, reason, figures, &failure))
        qCCritical(lc_job_tracker).noquote() << "[JobTracker] Failed to cancel V2 report: " + failure;
    });
  });
}

// One job, one outcome: the game's end of a job the check cancelled records no delivery, no
// second cancellation and no second report; the cancelled row gets the final figures.
void JobTracker::end_voided_job(const char* what) {
  qCInfo(lc_job_tracker).noquote() << "[JobTracker] The game " + QString::fromLatin1(what) +
                                          " a job that was cancelled by the rules - it stays cancelled: " +
                                          current_job_->from_city + " -> " + current_job_->to_city + " (" +
                                          fixed1(accumulated_distance_) + " km)";
  // This does not loop: on_job_cancelled comes back here only for a job already in phase
  // CANCELLED, and this branch runs only for one that is not.
  if (phase_ != JobPhase::CANCELLED) {
    // Marked by the check but still driven: cancelled now, with the whole drive.
    on_job_cancelled(violation_text());
    return;
  }
  job_held_ = false;
  held_until_shown_ = false;
  // The end moves from the moment of the verdict to the moment the game let go of the job, in step
  // with the longer distance.
  current_job_->finished_at = job_now();
  // The journal closes with the whole drive, as the job's other records do.
  if (const auto logger = get_event_logger(); logger && logger->is_active())
    logger->log_event(job_event::JOB_CANCELLED,
                      {{"cancel_data", QVariantMap{{"reason", current_job_->cancellation_reason},
                                                   {"distance_driven_km", round1(accumulated_distance_)},
                                                   {"time_elapsed_minutes", get_duration_minutes()}}}},
                      std::nullopt, current_odometer_, std::nullopt);
  const Job job = *current_job_;
  // A callback of its own, so the listener can update the cancelled row instead of recording a
  // second cancellation.
  if (on_cancelled_job_ended_)
    guarded("[JobTracker] Cancelled-job callback failed: ", [&] { on_cancelled_job_ended_(job); });
  report_work([figures = drive_figures()](JobReportService& reports) {
    guarded("[JobTracker] Failed to update the cancelled V2 report: ", [&] {
      QString failure;
      if (!reports.update_cancelled_job(figures, &failure))
        qCWarning(lc_job_tracker).noquote() << "[JobTracker] Failed to update the cancelled V2 report: " + failure;
    });
  });
}

// Turns the check's code into a readable reason and cancels the job through the same path as the
// game's cancellation. A code naming neither speed nor teleport is quoted in a general text, so it
// is not lost.
void JobTracker::_cancel_job_violation(const QString& reason_code) {
  Lock l(mutex_);
  QString reason;
  if (reason_code.contains(QStringLiteral("speed")))
    reason = get_tr(QStringLiteral("violations.speed"), QStringLiteral("Przekroczenie prędkości (100 km/h)"));
  else if (reason_code.contains(QStringLiteral("teleport")))
    reason = get_tr(QStringLiteral("violations.teleport"), QStringLiteral("Wykryto teleportację"));
  else
    reason = QStringLiteral("Naruszenie zasad (%1)").arg(reason_code);
  // The check has marked the job violated: the cancellation carries the check's reason word.
  on_job_cancelled(reason);
}

// Marks the followed job as already settled, provided the fingerprint is its own. False tells the
// caller that this is not the job being followed. An empty fingerprint is turned away before it is
// compared.
bool JobTracker::settle_by_hand(const QString& job_hash) {
  Lock l(mutex_);
  if (!current_job_ || job_hash.isEmpty() ||
      build_job_hash_from_data(current_job_->from_city, current_job_->to_city, current_job_->cargo) != job_hash)
    return false;
  // Holds until the next offer, start or full reset; on_job_delivered reads it to avoid recording
  // the job again.
  settled_by_hand_ = true;
  qCInfo(lc_job_tracker).noquote() << "[JobTracker] Job settled by hand: " + logged_text(current_job_->from_city) + " -> " +
                                          logged_text(current_job_->to_city);
  return true;
}

bool JobTracker::is_settled_by_hand() const {
  Lock l(mutex_);
  return settled_by_hand_;
}

// Forgets the job without giving it an outcome: no delivery or cancellation is reported, and the
// state file and the active report are not touched. process_telemetry calls it on a profile
// switch.
void JobTracker::reset() {
  Lock l(mutex_);
  settled_by_hand_ = false;
  job_held_ = false;
  held_until_shown_ = false;
  // Closed while the job is still known, so entries of a later job cannot land in this journal.
  if (const auto logger = get_event_logger(); logger && logger->is_active()) logger->close_log();
  current_job_.reset();
  phase_ = JobPhase::NONE;
  last_profile_id_.clear();
  start_profile_id_.clear();
  // A negative odometer means no base yet and fails the tests for values above zero, so the next
  // reading sets a base and adds no distance.
  start_odometer_ = -1.0;
  current_odometer_ = 0.0;
  last_odometer_ = -1.0;
  accumulated_distance_ = 0.0;
  final_distance_ = 0.0;
  distance_to_destination_ = 0.0;
  navigation_time_ = 0;
  current_speed_ = 0.0;
  start_fuel_ = 0.0;
  current_fuel_ = 0.0;
  // The helpers hold their own memory of events, violations and the stored record, and it has to
  // go together with the job it belongs to.
  events_->reset();
  anti_cheat_->reset();
  simple_->clear();
  // Sent last, when the state is already empty, so a listener that asks the tracker back finds no
  // job. The empty job in the second call says the same.
  if (on_status_changed_) guarded("[JobTracker] Status callback failed: ", [&] { on_status_changed_({}, "NONE"); });
  if (on_job_started_) guarded("[JobTracker] Job-started callback failed: ", [&] { on_job_started_(std::nullopt, {}); });
  qCInfo(lc_job_tracker).noquote() << "[JobTracker] Full reset completed";
}

// Takes the present level as the new start, for instance after refuelling. get_trip_consumption
// then gives nothing until the level drops below it.
void JobTracker::reset_fuel_tracking() {
  Lock l(mutex_);
  start_fuel_ = current_fuel_;
  qCInfo(lc_job_tracker).noquote() << "[JobTracker] Fuel tracking reset - trip consumption will recalculate";
}

// Sets the distance outright; a negative, infinite or NaN value becomes 0, so it cannot spoil the
// sums built on it.
void JobTracker::set_accumulated_distance(double km) {
  Lock l(mutex_);
  accumulated_distance_ = std::isfinite(km) && km > 0.0 ? km : 0.0;
  qCInfo(lc_job_tracker).noquote() << "[JobTracker] Accumulated distance set to " + fixed1(accumulated_distance_) + " km";
}

// The next step is measured from the current reading: with the base at 500.0 and the odometer at
// 500.7, those 0.7 km are skipped. Without a reading the old base stays.
void JobTracker::rebase_odometer() {
  Lock l(mutex_);
  if (current_odometer_ > 0.0) last_odometer_ = current_odometer_;
}

void JobTracker::restore_max_speed_kmh(double kmh) {
  Lock l(mutex_);
  anti_cheat_->restore_max_speed(kmh);
}

// Marks the job without cancelling it: the phase stays and the job is driven on. Unless the reason
// is the duplicate route, is_voided then answers true and the game's delivery ends as a
// cancellation.
void JobTracker::mark_speed_violated(const QString& reason) {
  Lock l(mutex_);
  anti_cheat_->mark_violated(reason);
}

void JobTracker::initialize_resume_from_db() {
  Lock l(mutex_);
  simple_->initialize_from_db();
}

// Built at the first call and shared by the whole program; C++ makes that first construction safe
// when several threads call at once.
JobTracker& get_job_tracker() {
  static JobTracker tracker;
  return tracker;
}

}  // namespace halv
