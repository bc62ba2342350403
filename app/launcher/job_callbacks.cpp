/*
 * Carries the tracker's job events into the log, the job panel, the day report, the job database,
 * the break recorder and the live rankings. What the tracker knows is read at once on the thread
 * that reports the event; the database work then runs through worker_ when one is set, or
 * directly. Rows are found by a hash of the job together with the profile, so a job taken up after
 * a restart gets its old row back. The booking of the recorder to a row is shared between threads
 * and guarded by mutex_. A delivery ends in one of three ways: stored, ignored in favour of an
 * earlier cancellation, or not stored and left to a later attempt.
 */
#include "app/launcher/job_callbacks.h"

#include <cmath>
#include <exception>
#include <stdexcept>

#include <QDateTime>

#include "app/breaks/break_integration.h"
#include "app/job_hash.h"
#include "app/jobs/job_clock.h"
#include "app/jobs/job_event_logger.h"
#include "app/jobs/job_lifecycle.h"
#include "app/jobs/job_tracker.h"
#include "app/jobs/job_uuid.h"
#include "app/logging.h"
#include "app/notifications.h"
#include "app/online/live_job_tracker.h"
#include "app/shown_words.h"
#include "app/signal_bridge.h"
#include "app/translations.h"
#include "storage/db_connection.h"
#include "storage/jobs_storage.h"

namespace halv {

namespace {

// Formats with one decimal, so 102.46 becomes "102.5". The result goes into logs, stored
// cancellation reasons and violation codes.
QString one(double v) { return QString::number(v, 'f', 1); }

// The key under which this code looks up a job's rows. Mass, uuid and times are not part of it, so
// the key is the same after a restart or when the mass becomes known late.
QString hash_of(const Job& job) { return build_job_hash_from_data(job.from_city, job.to_city, job.cargo, job.income); }

QString route(const Job& job) { return job.from_city + " → " + job.to_city; }

// A stored income that is missing or not a number converts to 0.0 before the comparison.
bool same_income(const QVariant& stored, qint64 income) {
  return JobLifecycle::same_income(stored.toDouble(), static_cast<double>(income));
}

// A stored job another took the place of: its row and its journal end cancelled.
void end_replaced(JobsStorage& storage, const DbRow& row) {
  // The one uuid names both the row and the journal. Without a journal logger just the row is
  // ended.
  const QString uuid = row.value("job_uuid").toString();
  storage.update_job_status(uuid, "cancelled", {{"reason", JobLifecycle::replaced_reason()}});
  if (const auto logger = get_event_logger())
    logger->end_job_log(uuid, JobLifecycle::replaced_reason(), row.value("distance_driven_km").toDouble());
}

// The mass is given under two keys with the same value. The map is the common base of the panel
// updates; callers add the state and the distances.
QVariantMap job_keys(const Job& job) {
  return {{"source_city", job.from_city}, {"destination_city", job.to_city}, {"cargo", job.cargo},
          {"income", job.income},         {"mass", job.cargo_mass},          {"cargo_mass_kg", job.cargo_mass}};
}

// A step whose failure matters little: logged at debug level.
template <class F>
void guarded_debug(const QString& prefix, F&& body) {
  // Catches std::exception alone; a thrown value of another type passes through to the caller.
  try {
    body();
  } catch (const std::exception& e) {
    qCDebug(lc_callbacks).noquote() << prefix + QString::fromUtf8(e.what());
  }
}

// Runs one database step; an error is logged with the rule's text and ends only that step.
template <class F>
void guarded(const QString& prefix, F&& body) {
  // A return inside body leaves the lambda and not the method around it. Code after a guarded call
  // therefore still runs, and results must travel through captured variables.
  try {
    body();
  } catch (const std::exception& e) {
    qCCritical(lc_callbacks).noquote() << prefix + QString::fromUtf8(e.what());
  } catch (...) {
    qCCritical(lc_callbacks).noquote() << prefix + "unknown error";
  }
}

}  // namespace

// Stores borrowed pointers and registers nothing. Events arrive after register_with_tracker has
// been called.
JobCallbacks::JobCallbacks(JobTracker* tracker, JobsStorage* storage, SignalBridge* bridge,
                           ProfileSource profile_manager_id)
    : tracker_(tracker), storage_(storage), bridge_(bridge), profile_manager_id_(std::move(profile_manager_id)) {}

// The registered lambdas hold this object's address, so they are replaced by empty ones before it
// goes. The tracker must therefore still exist at this point. An object that never registered
// leaves the tracker alone, as its callbacks may belong to someone else.
JobCallbacks::~JobCallbacks() {
  if (!registered_ || !tracker_) return;
  tracker_->set_on_job_started({});
  tracker_->set_on_job_loading({});
  tracker_->set_on_job_active({});
  tracker_->set_on_job_cancelled({});
  tracker_->set_on_cancelled_job_ended({});
  tracker_->set_on_status_changed({});
  tracker_->set_on_job_delivered({});
}

void JobCallbacks::set_daily_report_callback(DailyReportCallback cb) { daily_ = std::move(cb); }
void JobCallbacks::set_break_integration(BreakIntegration* breaks) { breaks_ = breaks; }
void JobCallbacks::set_profile_name_source(ProfileSource source) { profile_name_ = std::move(source); }
// Looked up at each event, so a worker set after the registration is used from the next event on.
// Without one the database work runs on the thread that reports the event.
void JobCallbacks::set_worker(Worker worker) { worker_ = std::move(worker); }

// Without a tracker registered_ stays false and the destructor has nothing to undo.
void JobCallbacks::register_with_tracker() {
  if (!tracker_) return;
  registered_ = true;
  tracker_->set_on_job_started([this](const std::optional<Job>& j, const QString& s) { on_job_started(j, s); });
  tracker_->set_on_job_loading([this](const Job& j, const QString& s) { on_job_loading(j, s); });
  tracker_->set_on_job_active([this](const Job& j, const QString& s) { on_job_active(j, s); });
  tracker_->set_on_job_cancelled([this](const Job& j) { on_job_cancelled(j); });
  tracker_->set_on_cancelled_job_ended([this](const Job& j) { on_cancelled_job_ended(j); });
  tracker_->set_on_status_changed([this](const QString& s, const QString& p) { on_status_changed(s, p); });
  // The figures are taken here, on the thread that saw the delivery, before anything else runs.
  tracker_->set_on_job_delivered([this](const Job& j) {
    const DeliveryFigures figures = capture_delivery(j);
    // The figures are copied into the task. This path passes no place for the stored flag, so
    // nothing here learns of a failure or tries again.
    if (worker_)
      worker_([this, figures] { on_job_delivered(figures); });
    else
      on_job_delivered(figures);
  });
}

void JobCallbacks::log(const QString& text) const {
  if (bridge_) emit bridge_->add_log_signal(text);
}

// Tells the player through a toast and the status line that the job is not in the database. An
// empty reason is shown as "?", so the message does not end in nothing.
void JobCallbacks::job_not_saved(const QString& why) const {
  const QString text = get_tr(QStringLiteral("messages.job_not_saved"), QStringLiteral("⚠️ Nie udało się zapisać zlecenia: {error}"))
                           .replace(QStringLiteral("{error}"), why.isEmpty() ? QStringLiteral("?") : why);
  qCWarning(lc_callbacks).noquote() << "[STORAGE] Player told the job was not saved: " + why;
  get_notifications().show_error(text);
  if (bridge_) emit bridge_->status_message_signal(text);
}
// An empty map clears the panel; on_job_started uses it that way for an event without a job.
void JobCallbacks::panel(const QVariantMap& data) const {
  if (bridge_) emit bridge_->update_job_signal(data);
}
void JobCallbacks::refresh_history() const {
  if (bridge_) emit bridge_->refresh_history_signal();
}
void JobCallbacks::refresh_stats() const {
  if (bridge_) emit bridge_->refresh_stats_signal();
}
void JobCallbacks::daily(const QString& type, const QString& description, const QVariantMap& args) const {
  if (!daily_) return;
  // A failing day report is logged here, so the storing that follows in the callers goes on.
  guarded(QStringLiteral("[JOB-CALLBACK] Daily report callback failed: "), [&] { daily_(type, description, args); });
}

// The application state comes first and the profile manager is asked when that is empty. The
// result may still be empty, and start_or_resume then skips the clean-up of other jobs.
QString JobCallbacks::profile_id() const {
  QString id = get_state().profile_id();
  if (id.isEmpty() && profile_manager_id_) id = profile_manager_id_();
  return id;
}

// Here the order is the other way round from profile_id: the configured source is asked first and
// the application state fills in when it gives nothing.
QString JobCallbacks::profile_name() const {
  const QString name = profile_name_ ? profile_name_() : QString();
  return name.isEmpty() ? get_state().profile_name() : name;
}

// Compares the hash too, so a booking left from another job is not handed out for this one. The
// lock is needed because the booking is written where the database work runs.
std::optional<qint64> JobCallbacks::booked_row_for(const Job& job) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (booked_job_id_ && booked_hash_ == hash_of(job)) return booked_job_id_;
  return std::nullopt;
}

std::optional<JobCompletionData> JobCallbacks::last_completion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_completion_;
}

// Turns a stored reason into a text for the player. With include_telemetry false a reason
// containing "Telemetry missing" is shown as unknown; reasons without a translation end up there
// as well.
QString JobCallbacks::cancellation_category(const QString& reason, bool include_telemetry) {
  if (include_telemetry || !reason.contains(QStringLiteral("Telemetry missing")))
    if (const std::optional<QString> shown = cancellation_reason_in_language(reason)) return *shown;
  return get_tr(QStringLiteral("cancellation_reasons.unknown"), QStringLiteral("nieznany powód"));
}

void JobCallbacks::on_job_started(const std::optional<Job>& job, const QString& status) {
  // An event without a job means there is nothing to show, so the panel is emptied.
  if (!job) {
    qCInfo(lc_callbacks).noquote() << "[JOB] Job panel cleared";
    panel({});
    return;
  }
  qCInfo(lc_callbacks).noquote() << "[JOB] NEW: " + logged_text(job->from_city) + " -> " + logged_text(job->to_city) +
                                        " (" + logged_text(job->cargo) +
                                        ") " + status;
  // A copy, because the mass may be filled in below while the caller's job is const.
  Job shown = *job;
  // A job announced without its mass takes it from the snapshot the tracker processed last.
  if (!(shown.cargo_mass > 0) && tracker_) {
    guarded_debug(QStringLiteral("[JOB] Mass from telemetry failed: "), [&] {
      const QVariantMap job_data = tracker_->get_last_telemetry().value(QStringLiteral("job")).toMap();
      QVariant mass = job_data.value(QStringLiteral("cargo_mass"));
      // "cargo_mass" is preferred, and "mass" is read when the first key is absent or null. A
      // "cargo_mass" of 0 is a value, so it does not lead to the second key.
      if (!mass.isValid() || mass.isNull()) mass = job_data.value(QStringLiteral("mass"));
      const double value = mass.toDouble();
      if (value > 0) {
        qCInfo(lc_callbacks).noquote() << QStringLiteral("[JOB] 💊 Got mass from telemetry: %1").arg(value);
        shown.cargo_mass = value;
        // Written to the tracker too, not just to the copy shown here, so the found mass is not
        // lost when this call ends.
        tracker_->set_current_cargo_mass(value);
      }
    });
  }
  log(get_tr("logs.new_job", "🆕 Nowe zlecenie: {source} → {dest}")
          .replace("{source}", shown.from_city)
          .replace("{dest}", shown.to_city));
  log("   " + status);
  // Built from the copy, so the panel shows the mass found in telemetry rather than the zero the
  // job was announced with.
  QVariantMap data = job_keys(shown);
  data.insert("state", job_phase_name(shown.state));
  data.insert("status_message", status);
  data.insert("tracking_active", shown.is_cargo_loaded);
  panel(data);
}

void JobCallbacks::on_job_loading(const Job& job, const QString& status) {
  qCInfo(lc_callbacks).noquote() << "[JOB] LOADING: " + logged_text(job.from_city) + " -> " + logged_text(job.to_city);
  log("📦 " + status);
}

// Reports the start of driving to the day report, then takes up or creates the database row, then
// starts the live tracking. The tracker is read before the database task is handed over, because
// the task may run when the tracker has moved on.
void JobCallbacks::on_job_active(const Job& job, const QString& status) {
  qCInfo(lc_callbacks).noquote() << "[JOB] ACTIVE: " + logged_text(job.from_city) + " -> " + logged_text(job.to_city) +
                                        " " + status;
  log(get_tr("logs.cargo_loaded", "🚚 Załadowano! W drodze do celu"));
  if (daily_) {
    // A job resumed after a restart of the program or the game started once already.
    bool fresh = !job.resumed && !status.contains("RESUME") && !status.contains("Wznowiono");
    // A job without a start time stays fresh. With one, 60 seconds still count as a new start and
    // 61 count as a resume, which keeps the day report from listing the same start twice.
    if (fresh && job.started_at) {
      const qint64 delta = job.started_at->secsTo(job_now());
      if (delta > 60) {
        qCInfo(lc_callbacks).noquote()
            << QStringLiteral("[JOB-CALLBACK] ⏭️ Skipping daily report event - job started %1s ago (RESUME)").arg(delta);
        fresh = false;
      }
    }
    if (fresh) {
      const double planned = tracker_ ? tracker_->get_distance_to_dest_km() : 0.0;
      QString text = job.from_city + " → " + job.to_city + " (" + job.cargo + ")";
      // The planned distance is added to the text when the tracker knows one; 0.0 stands for
      // unknown and is left out.
      if (planned > 0.0) text += " | 📏 " + QString::number(planned, 'f', 1) + " km";
      daily("job_start", text,
            {{"game_time", tracker_ ? tracker_->get_current_game_time() : QStringLiteral("--:--")},
             {"odometer_km", tracker_ ? tracker_->get_current_odometer() : 0.0},
             // The weekday in the one form every day event has ("Mon"); the views name it.
             {"day", tracker_ ? tracker_->get_game_weekday() : QString()},
             {"status", status}});
    } else {
      qCInfo(lc_callbacks).noquote() << "[JOB-CALLBACK] Daily report event skipped (Wait/Resume)";
    }
  }
  // Where the job's driving began (a quick job: at its offer).
  double odometer = tracker_ ? tracker_->get_start_odometer() : 0.0;
  // Falls back to the present reading when no start was recorded. The negated comparison also
  // catches a value that is not a number.
  if (!(odometer > 0.0) && tracker_) odometer = tracker_->get_current_odometer();
  // Read now and passed along, so that a profile switched before the worker gets to the task does
  // not put the row under the wrong player.
  const QString profile = profile_id();
  // Captures copies of the job, the odometer and the profile, since the caller's references may be
  // gone when the task runs. The object itself is captured by address and has to outlive the task.
  const auto run = [this, job, odometer, profile] { start_or_resume(job, odometer, profile); };
  if (worker_)
    worker_(run);
  else
    run();
  // The live rankings tracker exists only while logged in.
  if (const std::shared_ptr<LiveJobTracker> live = get_live_job_tracker()) {
    // A failure of the live tracking is logged here and does not affect the row, whose task has
    // been handed over already.
    guarded(QStringLiteral("[LIVE_JOB_TRACKER] Failed to start tracking: "), [&] {
      LiveJobData start;
      start.source_city = job.from_city;
      start.destination_city = job.to_city;
      start.cargo = job.cargo;
      start.distance_km = tracker_ ? tracker_->get_distance_to_dest_km() : 0.0;
      start.cargo_mass_kg = job.cargo_mass;
      start.income = static_cast<double>(job.income);
      start.profile_name = profile_name();
      // A job without a uuid gets a new one for the live tracking. This one is separate from the
      // uuid start_or_resume may create for the row.
      start.job_uuid = job.job_uuid.isEmpty() ? new_job_uuid() : job.job_uuid;
      live->start_job(start);
      qCInfo(lc_callbacks).noquote() << "[LIVE_JOB_TRACKER] Job tracking started";
    });
  }
}

// Gives the tracker back the progress kept in a row, so a resumed job continues from its stored
// distance and top speed instead of from zero. The caller names the odometer and time columns,
// which differ between active and completed rows.
void JobCallbacks::restore(const Job& job, const DbRow& row, const char* odometer_key, const char* time_key) {
  if (!tracker_) return;
  // The two kinds of row are told apart by this column: a row that has it is read as active, with
  // its distance there; otherwise the distance is in "distance_km".
  const bool active = row.contains(QStringLiteral("distance_driven_km"));
  const double distance = row.value(active ? "distance_driven_km" : "distance_km").toDouble();
  std::optional<qint64> at;
  // A time that is missing or cannot be parsed leaves at empty, and the tracker is told that the
  // moment is unknown.
  if (const auto when = parse_iso_utc(row.value(QString::fromLatin1(time_key)).toString())) at = when->toMSecsSinceEpoch();
  tracker_->adopt_stored_progress(hash_of(job), distance, row.value(QString::fromLatin1(odometer_key)).toDouble(), at,
                                  row.value("max_speed_kmh").toDouble());
}

// Ties the recorder to a database row so that break totals reach it. Without a recorder or an id
// the booking stays as it was.
void JobCallbacks::book_breaks_to(std::optional<qint64> id, const QString& uuid, const QString& hash) {
  if (!breaks_ || !id) return;
  // Held over the recorder's calls as well, so end_break_booking cannot slip in between ending the
  // old job and starting the new one.
  std::lock_guard<std::mutex> lock(mutex_);
  // With 41 booked and 42 coming, 41 is ended before 42 starts. Booking 42 again skips the end and
  // just starts it, so a resume does not close its own job.
  if (booked_job_id_ && *booked_job_id_ != *id) breaks_->on_job_ended(*booked_job_id_);
  booked_job_id_ = id;
  booked_hash_ = hash;
  breaks_->on_job_started(*id, uuid);
}

// Ends the recorder's job when it is still the one that ran when the job ended: a job that
// became active in between keeps its own booking. A job taken up and ended in one snapshot
// (its end replayed after a restart) is booked only after its end was seen: its booking is
// known by the job's hash. A job this program never booked (stored by a start that had not
// taken it up yet, its recorder state lost with a killed program) still gets its break totals,
// from the breaks recorded against its row.
void JobCallbacks::end_break_booking(std::optional<qint64> job_id, const QString& hash, std::optional<qint64> stored_id,
                                     const QString& stored_uuid) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The booking found by hash takes precedence over the id seen when the job ended, which is empty
  // or outdated if the booking was made afterwards.
  if (!hash.isEmpty() && booked_job_id_ && booked_hash_ == hash) job_id = booked_job_id_;
  if (!breaks_) return;
  // Taken when no job is known to this object or to the recorder, but the caller has a stored row.
  // It writes the totals straight to that row and changes no booking.
  if (!job_id && !booked_job_id_ && !breaks_->active_job_id() && stored_id && !stored_uuid.isEmpty()) {
    breaks_->record_job_stats(*stored_id, stored_uuid);
    return;
  }
  // Has to stand before the comparisons: two empty optionals compare equal, so an empty id would
  // match an idle recorder and then be dereferenced.
  if (!job_id) return;
  // If job 41 ends while the recorder is already on 42, the recorder is left running and the
  // breaks of 42 are not cut short.
  if (breaks_->active_job_id() == job_id) breaks_->on_job_ended(*job_id);
  // Checked apart from the recorder, so a booking is cleared even when the recorder has already
  // let go of the job.
  if (booked_job_id_ == job_id) {
    booked_job_id_.reset();
    booked_hash_.clear();
  }
}

// Finds the row this job should go on with, or makes one. The order of the checks is the rule: an
// active row wins over a cancelled one, a cancellation by the rules wins over a new row, and a
// route completed recently blocks a new row. Other active jobs of the profile are cancelled only
// when a new row is really about to be made.
void JobCallbacks::start_or_resume(const Job& job, double start_odometer, const QString& profile) {
  if (!storage_) return;
  guarded(QStringLiteral("[STORAGE] ❌ Failed to start tracking: "), [&] {
    const QString hash = hash_of(job);
    // Taken before both lookups, so one comparison further down covers the two of them.
    const int failures = JobsStorage::transient_failures_on_this_thread();
    const auto latest = storage_->get_completed_job_by_hash(hash);
    const bool latest_cancelled = latest && latest->value("status").toString() == "cancelled";
    if (latest_cancelled) {
      // Here the cancellation is just reported. Whether it is undone, kept as a violation or
      // ignored is decided below, once the active row is known.
      qCInfo(lc_callbacks).noquote() << "[JOB-CALLBACK] Previous job on this route was cancelled";
      log(get_tr("logs.previous_cancelled",
                 "ℹ️ Poprzednie zlecenie na tej trasie było anulowane ({reason}) - zaczynam od nowa")
              .replace("{reason}", cancellation_category(latest->value("cancellation_reason").toString(), false)));
    }
    qCInfo(lc_callbacks).noquote() << "[JOB-CALLBACK] Looking for active job: hash=" + hash.left(12) +
                                          ", profile=" + profile;
    // Limited to the profile, so that another player's active job on the same route is not picked
    // up.
    auto active = storage_->get_active_job(hash, profile);
    // Lookups that failed say nothing about the rows: the start waits for a later attempt
    // rather than make a second row or cancel this job's own.
    if (failures != JobsStorage::transient_failures_on_this_thread())
      throw std::runtime_error("the job database is busy or not available: " + storage_->last_error().toStdString());
    // The same route and cargo for another income is another job: the stored one was replaced.
    if (active && !same_income(active->value("income"), job.income)) {
      qCWarning(lc_callbacks).noquote() << "[JOB-CALLBACK] Stored job of this route has another income (" +
                                               active->value("income").toString() + ") - it was replaced";
      // Cancels the row and ends its journal. Clearing active afterwards lets the rest of the
      // method treat the route as having no job in progress.
      end_replaced(*storage_, *active);
      active.reset();
    }
    // A job cancelled only because the program did not see it (the game was not there yet,
    // or showed no job for a while) comes back with its row when the game still has it.
    if (!active && latest_cancelled && same_income(latest->value("income"), job.income) &&
        JobLifecycle::cancelled_unseen(latest->value("cancellation_reason").toString()) &&
        storage_->reopen_cancelled_job(latest->value("job_uuid").toString())) {
      // The reopening is the last part of the condition, because it changes the database: it runs
      // after the income and the kind of cancellation have been found to match.
      qCInfo(lc_callbacks).noquote() << "[STORAGE] 🔄 Job cancelled while it was not seen is the game's job - resumed";
      // Read again, so the reopened row takes the same resume branch as a row that had been active
      // throughout.
      active = storage_->get_active_job(hash, profile);
    }
    qCInfo(lc_callbacks).noquote() << QStringLiteral("[JOB-CALLBACK] Active job found: %1")
                                          .arg(active ? active->value("id").toString() : QStringLiteral("none"));
    if (active && !active->value("job_uuid").toString().isEmpty()) {
      // The status decides between resuming and starting: a row that was already driving has
      // progress to give back, one in another state is moved to IN_DELIVERY.
      const QString status = active->value("status").toString();
      const QString uuid = active->value("job_uuid").toString();
      // The stored row is older than a journal opened anew: the job keeps the row's uuid.
      if (const auto logger = get_event_logger(); logger && !job.job_uuid.isEmpty() && uuid != job.job_uuid &&
                                                  logger->current_uuid() == job.job_uuid)
        logger->adopt_job_uuid(uuid);
      const double distance = active->value("distance_driven_km").toDouble();
      const double max_speed = active->value("max_speed_kmh").toDouble();
      if (status == "IN_DELIVERY" || status == "in_progress" || status == "cancelled") {
        qCInfo(lc_callbacks).noquote() << "[JOB-CALLBACK] ✅ Will restore: saved_distance=" + one(distance) +
                                              " km, saved_max_speed=" + one(max_speed) + " km/h";
        // Comes before the panel update and the violation mark, so that what follows builds on the
        // adopted distance and speed.
        restore(job, *active, "odometer_current", "last_update");
        if (status == "cancelled") {
          // The violation belongs to the job and must outlast a restart, or a player could clear
          // it by restarting. A stored top speed of 104.2 gives the code "speed_104.2kmh".
          if (tracker_) tracker_->mark_speed_violated("speed_" + one(max_speed) + "kmh");
          qCWarning(lc_callbacks).noquote() << "[STORAGE] ⚠️ Active job is cancelled - resumed as violated";
        } else {
          qCInfo(lc_callbacks).noquote() << "[STORAGE] 🔄 Job RESUMED: accumulated_dist=" + one(distance) +
                                                " km, max_speed=" + one(max_speed) + " km/h";
          // The panel gets the stored distance at once, so a resumed job does not show zero until
          // the next update.
          QVariantMap data = job_keys(job);
          data.insert("state", "IN_DELIVERY");
          data.insert("status_message", tracker_ ? tracker_->get_status_message() : QString());
          data.insert("tracking_active", true);
          data.insert("driven_distance", distance);
          data.insert("navigation_distance", tracker_ ? tracker_->get_distance_to_dest_km() : 0.0);
          panel(data);
        }
      } else {
        // No progress is restored here: the row was waiting for its cargo, and the drive begins
        // now.
        storage_->update_job_status(uuid, "IN_DELIVERY");
        qCInfo(lc_callbacks).noquote() << "[STORAGE] Job set to IN_DELIVERY, start odometer " + one(start_odometer);
      }
      // Done for resumed and newly started rows alike, so the breaks from here on are added to
      // this row.
      book_breaks_to(active->value("id").toLongLong(), uuid, hash);
      refresh_history();
      return;
    }
    // Only the rules' own verdict holds across a resume: any other cancellation is no violation.
    if (latest_cancelled && JobLifecycle::cancelled_by_rules(latest->value("cancellation_reason").toString())) {
      const double distance = latest->value("distance_km").toDouble();
      const double max_speed = latest->value("max_speed_kmh").toDouble();
      // A completed row keeps its last odometer and time in other columns than an active row,
      // hence the different names from the call above.
      restore(job, *latest, "odometer_end", "completed_at");
      if (tracker_) tracker_->mark_speed_violated("speed_" + one(max_speed) + "kmh");
      qCWarning(lc_callbacks).noquote()
          << "[STORAGE] ⚠️ Found CANCELLED job in completed_jobs - resuming with violation: dist=" + one(distance) +
                 " km, max_speed=" + one(max_speed) + " km/h";
      // Ends without a new row and without a booking: the cancelled row remains the job's record,
      // and the delivery or end will add its figures there.
      return;
    }
    // Stays false when the check throws, so a failing check is logged and does not stop the
    // player's job from being recorded.
    bool recent = false;
    guarded(QStringLiteral("[ANTI-CHEAT] Error checking job_hash in completed_jobs: "),
            [&] { recent = storage_->job_hash_exists_including_deleted(hash, 30); });
    if (recent) {
      // This exact code is compared in capture_delivery to set repeated_route, which keeps the job
      // out of the rankings. A change here has to be made there too.
      if (tracker_) tracker_->mark_speed_violated("duplicate_deleted");
      qCWarning(lc_callbacks).noquote() << "[ANTI-CHEAT] Route completed within 30 days - job creation blocked";
      log(get_tr(QStringLiteral("violations.duplicate_route"),
                 QStringLiteral("⛔ Ta trasa była już anulowana - nie liczy się do rankingu")));
      // No row is created at this point. If the job is delivered after all, on_job_delivered finds
      // no active row and adds a completed one directly.
      return;
    }
    // Wrapped on its own, so that a failed clean-up is logged and the new row below is still made.
    guarded(QStringLiteral("[ANTI-CHEAT] Failed to cleanup other active jobs: "), [&] {
      // Without a profile there is no telling whose active jobs these are, so none is cancelled.
      if (profile.isEmpty()) return;
      for (const ActiveJobRow& other : storage_->get_active_jobs_for_profile(profile)) {
        const QString uuid = other.value("job_uuid").toString();
        // The cancellation goes by uuid, so a row without one cannot be addressed and is passed
        // over.
        if (uuid.isEmpty()) continue;
        qCWarning(lc_callbacks).noquote() << "[ANTI-CHEAT] Cancelling other active job of this profile: " +
                                                 other.value("source_city").toString() + " -> " +
                                                 other.value("destination_city").toString();
        end_replaced(*storage_, other);
      }
    });
    // The row takes the job's uuid, which its journal has.
    const QString uuid = job.job_uuid.isEmpty() ? new_job_uuid() : job.job_uuid;
    const QVariantMap record{{"source_city", job.from_city}, {"destination_city", job.to_city},
                             {"cargo", job.cargo},           {"distance_km", 0.0},
                             {"cargo_mass_kg", job.cargo_mass}, {"income", job.income},
                             {"status", "IN_DELIVERY"}};
    // The distance in the record starts at 0.0; the start odometer is passed separately as the
    // reading the drive is measured from.
    const auto id = storage_->start_active_job(record, hash, start_odometer, profile, uuid);
    if (id) {
      qCInfo(lc_callbacks).noquote() << QStringLiteral("[STORAGE] ✅ New job created and started tracking (ID: %1, odometer: %2)")
                                            .arg(*id)
                                            .arg(one(start_odometer));
      // Read back so the booking uses the uuid the row really has; if the read gives nothing, the
      // uuid sent with the insert is used.
      const auto row = storage_->get_active_job(hash, profile);
      book_breaks_to(id, row ? row->value("job_uuid").toString() : uuid, hash);
    } else {
      qCWarning(lc_callbacks).noquote() << "[STORAGE] ⚠️ Could not create job: " + storage_->last_error();
      // The job goes on in the game without a row, so the player is told now rather than finding
      // it missing later.
      job_not_saved(storage_->last_error());
    }
    refresh_history();
  });
}

// Collects what the tracker knows about the ended job into one value that can be kept, stored in a
// file and tried again. It must run on the thread that saw the delivery, before the tracker takes
// up the next job; everything after it works from this copy.
DeliveryFigures JobCallbacks::capture_delivery(const Job& job) const {
  DeliveryFigures f;
  f.job = job;
  f.profile_id = profile_id();
  f.profile_name = profile_name();
  // Remembers which job the recorder was on, so that end_break_booking can later tell whether the
  // recorder has moved to the next one.
  if (breaks_) f.break_job_id = breaks_->active_job_id();
  if (tracker_) {
    // An unknown distance becomes 0.0, which is then stored as the distance driven.
    f.driven_km = tracker_->get_driven_distance_km().value_or(0.0);
    f.max_speed_kmh = tracker_->get_max_speed_kmh();
    f.duration_minutes = tracker_->get_duration_minutes();
    f.odometer_km = tracker_->get_current_odometer();
    f.game_time = tracker_->get_current_game_time();
    f.repeated_route = tracker_->get_violation_reason() == QLatin1String("duplicate_deleted");
  }
  return f;
}

// Stores a delivery and then does what depends on it: ends the break booking, submits to the
// rankings and clears the panel. The result says whether the statistics were counted along with
// the row. Through the pointers, which may be null, the caller learns whether the job has its
// record and whether that record is a cancellation. It can be called again for the same figures
// until stored is true.
bool JobCallbacks::on_job_delivered(const DeliveryFigures& f, bool* stored, bool* cancelled) {
  const Job& job = f.job;
  if (f.retry) {
    qCInfo(lc_callbacks).noquote() << "[JOB] DELIVERED (storing again): " + logged_text(job.from_city) + " -> " +
                                          logged_text(job.to_city);
  } else {
    qCInfo(lc_callbacks).noquote() << "[JOB] DELIVERED: " + logged_text(job.from_city) + " -> " + logged_text(job.to_city);
    // Done on the first attempt alone. A retry would otherwise add a second "delivered" line and a
    // second job_end event to the day.
    log(get_tr("logs.job_delivered", "✅ Dostarczone: {source} → {dest}")
            .replace("{source}", job.from_city)
            .replace("{dest}", job.to_city));
    daily("job_end", job.from_city + " → " + job.to_city + " (" + QString::number(f.driven_km, 'f', 1) + " km)",
          {{"game_time", f.game_time}, {"odometer_km", f.odometer_km}});
  }
  QString row_uuid;
  // The two ids say which path stored the job: active_row_id is set when an active row was found,
  // completed_row_id when a completed row had to be added. Later steps prefer completed_row_id
  // over the uuid.
  std::optional<qint64> active_row_id;
  std::optional<qint64> completed_row_id;
  bool ignored = false;
  bool counted = false;
  // Passed into the storing calls so that the row and the driver's totals change together. 22000
  // kg goes in as 22.0 tonnes; the ranking flag needs a top speed within the limit and a route
  // that is not a repeat.
  const DeliveryStats stats{f.driven_km, job.cargo_mass > 0.0 ? job.cargo_mass / 1000.0 : 0.0, f.max_speed_kmh,
                            f.max_speed_kmh <= kRankingSpeedLimitKmh && !f.repeated_route};
  std::optional<QString> not_saved;  // why the delivery is not in the database
  // Without a database not_saved stays empty, so the delivery goes on to the rankings and is
  // reported as stored, though not as counted.
  if (storage_) {
    // Set first, so an exception anywhere in the step leaves a reason behind and the job is
    // treated as not stored. Just the branches that reach a record clear it.
    not_saved = QStringLiteral("the job database failed");  // until a step below stores it
    guarded(QStringLiteral("[STORAGE] ❌ Failed to complete job: "), [&] {
      const QString hash = hash_of(job);
      // The count is compared twice below, after each of the two lookups on which a decision
      // rests.
      const int failures = JobsStorage::transient_failures_on_this_thread();
      const auto active = storage_->get_active_job(hash, f.profile_id);
      // A lookup that failed says nothing about the row: nothing is decided on it.
      if (!active && failures != JobsStorage::transient_failures_on_this_thread()) {
        not_saved = storage_->last_error();
        return;
      }
      if (active) {
        row_uuid = active->value("job_uuid").toString();
        active_row_id = active->value("id").toLongLong();
        // The final figures as the tracker had them at the delivery.
        storage_->update_active_job_progress(hash, f.driven_km, f.odometer_km, f.max_speed_kmh, f.profile_id);
        // A mass of 0 means unknown and must not overwrite one already in the row.
        if (job.cargo_mass > 0.0) storage_->update_active_job_mass(hash, job.cargo_mass);
      }
      // Finishes the active row under its own uuid. It runs after the final figures are written,
      // since the completed row is made from what the active row holds.
      if (active && storage_->complete_active_job(hash, row_uuid, stats)) {
        counted = true;
        qCInfo(lc_callbacks).noquote() << "[STORAGE] ✅ Job moved to completed_jobs";
        not_saved.reset();
        refresh_history();
        return;
      }
      if (active) {
        // Picked up right away, before the next storage call can replace the error text.
        not_saved = storage_->last_error();
        qCWarning(lc_callbacks).noquote() << "[STORAGE] ⚠️ Job could not be completed: " + *not_saved;
      }
      // Asked when there was no active row or it could not be completed: the job may have been
      // cancelled before the delivery arrived.
      const auto latest = storage_->get_completed_job_by_hash(hash);
      // Without this check a failed lookup would look like a job with no row at all, and a second
      // row would be added below.
      if (!active && failures != JobsStorage::transient_failures_on_this_thread()) {
        not_saved = storage_->last_error();
        return;
      }
      // A cancelled row of this route for another income is another job's (the one this job replaced).
      if (latest && latest->value("status").toString() == "cancelled" && same_income(latest->value("income"), job.income)) {
        qCWarning(lc_callbacks).noquote() << "[ANTI-CHEAT] Job was CANCELLED - ignoring DELIVERED event! " +
                                                 job.from_city + " -> " + job.to_city;
        log("⚠️ " + get_tr("logs.job_delivered_ignored_cancelled",
                           "Zlecenie było anulowane - dostarczenie zignorowane"));
        // The cancelled row is this job's one record: it takes the whole drive.
        store_cancelled_figures(job, f.driven_km, f.max_speed_kmh);
        refresh_history();
        ignored = true;
        // Having the cancellation as its record counts as stored, which stops further attempts for
        // this delivery.
        not_saved.reset();
        return;
      }
      if (active) return;  // the write failed: the active row stays for the next start
      qCWarning(lc_callbacks).noquote() << "[STORAGE] ⚠️ Active job not found, creating new completed job";
      // Hash and profile are kept so the job is neither resubmitted nor exempt from the route rule;
      // the row and the submission share one uuid, so a failed submission is sent again by the
      // next start's sync.
      row_uuid = f.row_uuid.isEmpty() ? new_job_uuid() : f.row_uuid;
      completed_row_id = storage_->add_job({{"job_uuid", row_uuid},
                         {"source_city", job.from_city},
                         {"destination_city", job.to_city},
                         {"cargo", job.cargo},
                         {"job_hash", hash},
                         {"profile_id", f.profile_id},
                         {"distance_km", f.driven_km},
                         {"cargo_mass_kg", job.cargo_mass},
                         {"max_speed_kmh", f.max_speed_kmh},
                         {"income", job.income},
                         {"status", "completed"}}, stats);
      // The totals are counted inside add_job, so a row id also means the job was counted.
      counted = completed_row_id.has_value();
      if (completed_row_id)
        not_saved.reset();
      else
        not_saved = storage_->last_error();
      refresh_history();
    });
  }
  // A retry stays silent, so the player gets the error once however often the storing is tried.
  if (not_saved && !f.retry) job_not_saved(*not_saved);
  if (not_saved) {
    // Kept for a later attempt, which books the breaks and submits the job once stored.
    if (stored) *stored = false;
    return counted;
  }
  // Comes after the row has been completed, so the break totals reach the finished row. The row id
  // goes along just when an active row was counted; a row added directly has none to give here.
  end_break_booking(f.break_job_id, hash_of(job), counted ? active_row_id : std::nullopt, row_uuid);
  if (ignored) {
    // Both flags are true together: stored ends the retries, cancelled keeps the delivery out of
    // the statistics and the notice. last_completion_ is left unchanged.
    if (stored) *stored = true;
    if (cancelled) *cancelled = true;
    if (const std::shared_ptr<LiveJobTracker> live = get_live_job_tracker(); live && live->is_tracking())
      guarded(QStringLiteral("[LIVE_JOB_TRACKER] Failed to stop tracking: "), [&] { live->stop_job(); });
    return counted;
  }
  JobCompletionData c;
  c.distance_km = f.driven_km;
  c.cargo_mass_kg = job.cargo_mass;
  c.max_speed_kmh = f.max_speed_kmh;
  c.duration_minutes = static_cast<double>(f.duration_minutes);
  c.income = static_cast<double>(job.income);
  c.source_city = job.from_city;
  c.destination_city = job.to_city;
  c.cargo = job.cargo;
  // The submission carries the uuid of the row, so the two can be matched. A new one is made just
  // when no row uuid is known.
  c.job_uuid = row_uuid.isEmpty() ? new_job_uuid() : row_uuid;
  if (!f.profile_name.isEmpty()) c.profile_name = f.profile_name;
  {
    // Replaced as a whole under the lock, so last_completion cannot return a mix of two jobs.
    std::lock_guard<std::mutex> lock(mutex_);
    last_completion_ = c;
  }
  // Rankings: a blocking submission on this (the delivery's) thread. A route recorded within
  // 30 days is the player's own: never submitted, now or by a later start's sync.
  bool submitted = false;
  if (f.repeated_route) {
    qCInfo(lc_callbacks).noquote() << "[LIVE_JOB_TRACKER] Route already recorded within 30 days - not submitted to "
                                      "rankings";
    if (!not_saved) keep_from_rankings(row_uuid, completed_row_id);
    if (const std::shared_ptr<LiveJobTracker> live = get_live_job_tracker(); live && live->is_tracking())
      guarded(QStringLiteral("[LIVE_JOB_TRACKER] Failed to stop tracking: "), [&] { live->stop_job(); });
  } else if (const std::shared_ptr<LiveJobTracker> live = get_live_job_tracker(); live && live->is_tracking()) {
    guarded(QStringLiteral("[LIVE_JOB_TRACKER] Failed to submit to rankings: "), [&] {
      // Waits for the answer on this thread. A refusal or an exception leaves submitted false and
      // the stored row as it is, unsent.
      submitted = live->complete_job(c);
      if (submitted)
        qCInfo(lc_callbacks).noquote() << "[LIVE_JOB_TRACKER] ✅ Job submitted to rankings!";
      else
        qCWarning(lc_callbacks).noquote() << "[LIVE_JOB_TRACKER] ⚠️ Failed to submit - will retry at next startup";
    });
  }
  // Marked after the submission succeeded. Marking it earlier would hide a failed submission from
  // the next start's synchronisation.
  if (submitted) mark_synced(row_uuid, completed_row_id);
  panel({});
  // Set as the last step, so an exception on the way leaves the caller's flag as it was before the
  // call.
  if (stored) *stored = true;
  return counted;
}

// Only the row of this delivery is marked: an earlier unsent row of the same route keeps
// waiting for the start-up synchronisation.
void JobCallbacks::mark_synced(const QString& row_uuid, std::optional<qint64> row_id) const {
  // A row can be named by id or by uuid; with neither there is nothing to mark, and the method
  // ends quietly.
  if (!storage_ || (row_uuid.isEmpty() && !row_id)) return;
  guarded(QStringLiteral("[STORAGE] Failed to mark job as synced: "), [&] {
    // A missing connection is raised as an exception so that guarded logs it with the same prefix
    // as a failing statement. The job stays stored and is just not marked.
    if (!storage_->_ensure_connection()) throw std::runtime_error("no database connection");
    const std::shared_ptr<DbConnection> connection = storage_->connection();
    if (!connection) throw std::runtime_error("no database connection");
    connection->call([&](sqlite3* db) {
      // The id names exactly the row just added and is preferred. Jobs completed from an active
      // row have no such id, so they go by uuid. Clearing the error column removes what an earlier
      // failed sending left.
      if (row_id)
        sql::exec(db, "UPDATE completed_jobs SET synced_to_wordpress = 1, wordpress_sync_error = NULL WHERE id = ?",
                  {*row_id});
      else
        sql::exec(db,
                  "UPDATE completed_jobs SET synced_to_wordpress = 1, wordpress_sync_error = NULL WHERE job_uuid = ?",
                  {row_uuid});
      return 0;
    });
    qCInfo(lc_callbacks).noquote() << "[STORAGE] ✅ Job marked as synced to WordPress";
  });
}

// Works like mark_synced, with the same choice between id and uuid, but writes a mark that
// excludes the row for good together with the reason. Without it the next start would find the row
// unsent and submit the repeated route.
void JobCallbacks::keep_from_rankings(const QString& row_uuid, std::optional<qint64> row_id) const {
  if (!storage_ || (row_uuid.isEmpty() && !row_id)) return;
  guarded(QStringLiteral("[STORAGE] Failed to keep the job from the rankings: "), [&] {
    if (!storage_->_ensure_connection()) throw std::runtime_error("no database connection");
    const std::shared_ptr<DbConnection> connection = storage_->connection();
    if (!connection) throw std::runtime_error("no database connection");
    // -1: not sent and never to be sent (the sync takes only rows marked 0 or nothing).
    static const char* const kWhy = "Route recorded within 30 days - not for the rankings";
    connection->call([&](sqlite3* db) {
      if (row_id)
        sql::exec(db, "UPDATE completed_jobs SET synced_to_wordpress = -1, wordpress_sync_error = ? WHERE id = ?",
                  {QString::fromLatin1(kWhy), *row_id});
      else
        sql::exec(db,
                  "UPDATE completed_jobs SET synced_to_wordpress = -1, wordpress_sync_error = ? WHERE job_uuid = ?",
                  {QString::fromLatin1(kWhy), row_uuid});
      return 0;
    });
  });
}

// Raises the figures of the newest cancelled row of this job to those of the whole drive. If there
// is no such row, the statement changes nothing.
void JobCallbacks::store_cancelled_figures(const Job& job, double driven, double max_speed) const {
  if (!storage_) return;
  guarded(QStringLiteral("[STORAGE] Failed to store the cancelled job's figures: "), [&] {
    if (!storage_->_ensure_connection()) throw std::runtime_error("no database connection");
    const std::shared_ptr<DbConnection> connection = storage_->connection();
    if (!connection) throw std::runtime_error("no database connection");
    const QString hash = hash_of(job);
    connection->call([&](sqlite3* db) {
      // MAX keeps the larger value, so calling it twice does no harm: a row with 120.0 km and a
      // drive of 310.5 becomes 310.5, while a row with 400.0 stays at 400.0. COALESCE is needed
      // because SQLite's MAX of two values is NULL as soon as one of them is. The subquery picks a
      // single row, so older cancellations of the same route keep their figures.
      sql::exec(db,
                "UPDATE completed_jobs SET distance_km = MAX(COALESCE(distance_km, 0.0), ?), "
                "max_speed_kmh = MAX(COALESCE(max_speed_kmh, 0.0), ?) WHERE id = (SELECT id FROM completed_jobs "
                "WHERE job_hash = ? AND status = 'cancelled' ORDER BY completed_at DESC, id DESC LIMIT 1)",
                {driven, max_speed, hash});
      return 0;
    });
    qCInfo(lc_callbacks).noquote() << "[STORAGE] Cancelled job keeps its whole drive: " + one(driven) +
                                          " km, max_speed=" + one(max_speed) + " km/h";
  });
}

// For a job whose row was cancelled while the game went on driving it: adds the remaining drive
// once it ends. The figures are read before the task is handed over, as the tracker may be reset
// by the time it runs.
void JobCallbacks::on_cancelled_job_ended(const Job& job) {
  const double driven = tracker_ ? tracker_->get_driven_distance_km().value_or(0.0) : 0.0;
  const double max_speed = tracker_ ? tracker_->get_max_speed_kmh() : 0.0;
  const auto run = [=, this] {
    store_cancelled_figures(job, driven, max_speed);
    refresh_history();
  };
  if (worker_)
    worker_(run);
  else
    run();
}

// Takes the state of the job from the tracker, stops the live tracking and leaves the database
// part to the worker. The order matters: the values are read first, because the next job may
// replace them before the task is run.
void JobCallbacks::on_job_cancelled(const Job& job) {
  qCInfo(lc_callbacks).noquote() << "[JOB] CANCELLED: " + logged_text(job.from_city) + " -> " + logged_text(job.to_city);
  log(get_tr("logs.job_cancelled", "❌ Anulowane: {source} → {dest}")
          .replace("{source}", job.from_city)
          .replace("{dest}", job.to_city));
  // Without a tracker the day event still goes out, with "--:--" as the time and 0.0 as the
  // odometer.
  QVariantMap day_args{{"game_time", tracker_ ? tracker_->get_current_game_time() : QStringLiteral("--:--")},
                       {"odometer_km", tracker_ ? tracker_->get_current_odometer() : 0.0}};
  // The game's charge for the cancellation is the day's money too.
  if (job.cancellation_penalty > 0.0) day_args.insert("amount", static_cast<qint64>(std::llround(job.cancellation_penalty)));
  daily("job_cancelled", get_tr("day_events.job_cancelled", "❌ Anulowano: %1").arg(route(job)), day_args);
  const bool violated = tracker_ && tracker_->is_speed_violated();
  const QString code = tracker_ ? tracker_->get_violation_reason() : QString();
  const double driven = tracker_ ? tracker_->get_driven_distance_km().value_or(0.0) : 0.0;
  const double odometer = tracker_ ? tracker_->get_current_odometer() : 0.0;
  const double max_speed = tracker_ ? tracker_->get_max_speed_kmh() : 0.0;
  const QString profile = profile_id();
  // Noted now, so that end_break_booking ends this job and not one that starts before the task is
  // run.
  const std::optional<qint64> break_job = breaks_ ? breaks_->active_job_id() : std::nullopt;
  // Stopped without a submission: a cancelled job has no result to send.
  if (const std::shared_ptr<LiveJobTracker> live = get_live_job_tracker(); live && live->is_tracking()) {
    guarded(QStringLiteral("[LIVE_JOB_TRACKER] Failed to stop tracking: "), [&] {
      live->stop_job();
      qCInfo(lc_callbacks).noquote() << "[LIVE_JOB_TRACKER] Job tracking stopped (cancelled)";
    });
  }
  const auto run = [=, this] {
    cancel_in_database(job, violated, code, driven, odometer, max_speed, profile);
    end_break_booking(break_job, hash_of(job));  // after the move, so the totals reach the cancelled row
  };
  if (worker_)
    worker_(run);
  else
    run();
}

// Ends the active row as cancelled with a reason and shows the outcome in the panel. The panel is
// cleared instead whenever no cancelled row can be shown, be it through a missing row, a failed
// write or an exception.
void JobCallbacks::cancel_in_database(const Job& job, bool violated, const QString& code, double driven,
                                      double odometer, double max_speed, const QString& profile) {
  if (!storage_) {
    panel({});
    return;
  }
  // Set once the cancelled job is on the panel; the line after the guarded block depends on it.
  bool shown = false;
  guarded(QStringLiteral("[STORAGE] ❌ Failed to cancel job: "), [&] {
    const QString hash = hash_of(job);
    const auto active = storage_->get_active_job(hash, profile);
    if (!active || active->value("job_uuid").toString().isEmpty()) {
      qCWarning(lc_callbacks).noquote() << "[STORAGE] ⚠️ Active job not found for cancellation";
      // Cancelled already by the speed check while the game went on: that row is the job's.
      if (violated) {
        // The row has left the active jobs already, so just its distance and top speed are raised
        // to the final values.
        store_cancelled_figures(job, driven, max_speed);
        refresh_stats();
      }
      return;
    }
    QString reason = cancelled_in_game_reason();
    // Being replaced by another job is checked before a violation, so such a job keeps that reason
    // even if it was also marked.
    if (job.cancellation_reason == JobLifecycle::replaced_reason()) {
      reason = job.cancellation_reason;
    } else if (violated) {
      if (code.contains("teleport")) {
        // The part after the first underscore is the size of the jump: "teleport_12.5km" has it at
        // index 8, and what follows gives "Teleportation detected (jump: 12.5km)". A code without
        // an underscore gives "unknown".
        const int at = code.indexOf('_');
        reason = "Teleportation detected (jump: " + (at < 0 ? QStringLiteral("unknown") : code.mid(at + 1)) + ")";
      } else {
        reason = "Speed limit violated (" + one(max_speed) + " km/h > 102 km/h)";
      }
    }
    // What the job drove until it was cancelled, however it was cancelled.
    storage_->update_active_job_progress(hash, driven, odometer, max_speed, profile);
    qCInfo(lc_callbacks).noquote() << "[STORAGE] Saved final data before cancellation: " + one(driven) +
                                          " km, max_speed=" + one(max_speed) + " km/h";
    // Comes after the progress update, which works on the active row and would find none once the
    // job has been cancelled.
    if (storage_->update_job_status(active->value("job_uuid").toString(), "cancelled", {{"reason", reason}}))
      qCInfo(lc_callbacks).noquote() << "[STORAGE] ✅ Job cancelled in database (reason: " + reason + ")";
    else
      qCWarning(lc_callbacks).noquote() << "[STORAGE] ⚠️ Could not cancel job in database: " + storage_->last_error();
    refresh_history();
    // The statistics page lists the cancelled job among the unfinished ones at once.
    refresh_stats();
    // Read back so the panel shows what was really stored. If the cancellation did not go through,
    // the row is missing or has another status, and the panel is cleared below.
    const auto latest = storage_->get_completed_job_by_hash(hash);
    if (!latest || latest->value("status").toString() != "cancelled") return;
    QVariantMap data = job_keys(job);
    data.insert("state", "CANCELLED");
    // Here the category is asked for with telemetry reasons included, unlike in the log line of
    // start_or_resume, since the player should see why this very job ended.
    data.insert("status_message", "⚠️ " + get_tr("job_status.cancelled", "Anulowane") + " - " +
                                      cancellation_category(latest->value("cancellation_reason").toString(), true) +
                                      " (" + one(latest->value("max_speed_kmh").toDouble()) + " km/h)");
    data.insert("tracking_active", false);
    data.insert("navigation_distance", 0.0);
    double d = latest->value("distance_km").toDouble();
    // A row without a positive "distance_km" is asked for its driven distance; if that is missing
    // too, the panel shows 0.
    if (d <= 0.0) d = latest->value("distance_driven_km").toDouble();
    data.insert("driven_distance", d);
    data.insert("eta_real", QString());
    qCInfo(lc_callbacks).noquote() << "[JOB] Showing cancelled job in panel: " + route(job);
    panel(data);
    // Set after the panel call, so an exception on the way still leads to a cleared panel rather
    // than a stale job.
    shown = true;
  });
  if (!shown) panel({});
}

}  // namespace halv
