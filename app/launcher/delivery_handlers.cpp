/*
 * Takes a delivered job from the tracker's report to the stored row, the report dialog, the driver
 * statistics and the notice, and keeps the break recorder in step with the job's life.
 * on_job_delivered_sync freezes the figures and the journal, puts them in the pending list, posts
 * the storing to the database worker and starts a second thread for what the player sees. The two
 * meet in one StoreOutcome, passed through a promise after the first storing attempt, so the
 * second thread does not wait for later retries. Steps wrapped in guarded log an exception and let
 * the next step run. Without set_database_worker the delivery's own thread stores the job a single
 * time.
 */
#include "app/launcher/delivery_handlers.h"
#include "app/translations.h"

#include <cmath>
#include <exception>

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include "app/breaks/break_integration.h"
#include "app/job_hash.h"
#include "app/jobs/job_event_logger.h"
#include "app/jobs/job_tracker.h"
#include "app/jobs/job_uuid.h"
#include "app/jobs/jobs_support.h"
#include "app/launcher/pending_deliveries.h"
#include "app/translations.h"
#include "storage/job_db_worker.h"
#include "app/logging.h"
#include "app/notifications.h"
#include "app/online/rankings_service.h"
#include "app/reports/post_job_report.h"
#include "app/signal_bridge.h"
#include "storage/jobs_storage.h"

namespace halv {

namespace {

// Runs body and turns an exception into one log line with the prefix, so a failing step cannot end
// the worker thread it runs on. The result is true when body ran to its end; a return inside body
// leaves just the lambda and still counts as success.
template <class F>
bool guarded(const QString& prefix, F&& body, bool debug = false) {
  const auto report = [&](const QString& what) {
    if (debug)
      qCDebug(lc_callbacks).noquote() << prefix + what;
    else
      qCCritical(lc_callbacks).noquote() << prefix + what;
  };
  // The second handler takes thrown values that are not derived from std::exception, which carry
  // no text to log.
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    report(QString::fromUtf8(e.what()));
  } catch (...) {
    report(QStringLiteral("unknown error"));
  }
  return false;
}

// Passed to the recorder as the position when the player starts or ends a break by hand, since
// start_break and end_break here have no coordinates to give.
const QVariantMap kZeroPosition{{"x", 0.0}, {"y", 0.0}, {"z", 0.0}};

// Guards g_completed: logging in and out replaces or clears the pointer while a delivery thread
// may be reading it.
std::mutex g_completed_mutex;
std::shared_ptr<JobCompletedCallback> g_completed;

}  // namespace

// --- break callbacks ---

BreakCallbacks::BreakCallbacks(BreakIntegration* breaks, JobTracker* tracker, SignalBridge* bridge)
    : breaks_(breaks), tracker_(tracker), bridge_(bridge) {
  qCInfo(lc_callbacks).noquote() << "[BREAK_CALLBACKS] Initialized";
}

qint64 BreakCallbacks::job_number(const Job& job) {
  const QString fingerprint = job.fingerprint.isEmpty() ? job.build_fingerprint() : job.fingerprint;
  return static_cast<qint64>(qHash(fingerprint, 0) % 100000000u);
}

// Changes the caller's snapshot in place, so it has to run before whoever reads "break_state" from
// it. During shutdown, or without a recorder, the snapshot is left without that key.
void BreakCallbacks::on_telemetry(QVariantMap& snapshot) {
  if (!breaks_ || breaks_->is_shutting_down()) return;
  const double speed = snapshot.value(QStringLiteral("vehicle")).toMap().value(QStringLiteral("speed")).toDouble();
  try {
    // The absolute value makes reversing count as driving: -3.0 is moving, 0.8 is standing. A
    // snapshot without a vehicle or a speed reads as 0.0, thus standing.
    breaks_->process_telemetry(snapshot, std::abs(speed) > 1.0);
  } catch (const std::exception& e) {
    // Shutdown can begin between the first check and this call, so the flag is read again: an
    // error is dropped when the recorder is going down and rethrown otherwise.
    if (!breaks_->is_shutting_down()) throw;
    qCDebug(lc_callbacks).noquote() << "[BREAK_CALLBACKS] Ignoring exception during shutdown: " +
                                           QString::fromUtf8(e.what());
    return;
  }
  snapshot.insert(QStringLiteral("break_state"), breaks_->get_state());
  const int required = breaks_->get_required_break_min();
  // Locked after the recorder's calls have returned, so the mutex covers the notice flag and is
  // not held while the recorder works.
  std::lock_guard<std::mutex> lock(mutex_);
  // The flag lets the log line appear once per required break instead of on every snapshot.
  // Requirements of 45, 45, 0 and 30 minutes log twice: at the first 45 and at the 30, because the
  // 0 between them clears the flag.
  if (required > 0 && !break_required_notice_) {
    break_required_notice_ = true;
    qCInfo(lc_callbacks).noquote() << QStringLiteral("[BREAK_CALLBACKS] ⚠️ Break required: %1 min").arg(required);
  } else if (required == 0) {
    break_required_notice_ = false;
  }
}

void BreakCallbacks::on_job_active(const Job& job, const QString&) {
  const qint64 number = job_number(job);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Remembered before the recorder is looked at, so current_job_number answers even when there
    // is no recorder or the booking is by row.
    current_job_ = number;
  }
  if (!breaks_) return;
  // The job callbacks book the recorder to the job's own row when there is one, so that the
  // break totals reach that row; the number stands in only for a job without a row.
  if (const std::optional<qint64> row = booked_row_ ? booked_row_(job) : std::nullopt;
      row && breaks_->active_job_id() == row) {
    qCInfo(lc_callbacks).noquote()
        << QStringLiteral("[BREAK_CALLBACKS] Job active - break tracking started (job_id=%1)").arg(*row);
    return;
  }
  // Reached when no row is booked for this job or the recorder is on another one: the job is then
  // tracked under its derived number.
  breaks_->on_job_started(number);
  qCInfo(lc_callbacks).noquote()
      << QStringLiteral("[BREAK_CALLBACKS] Job active - break tracking started (job_id=%1)").arg(number);
}

void BreakCallbacks::on_job_started(const Job& job, const QString&) {
  qCInfo(lc_callbacks).noquote() << "[BREAK_CALLBACKS] Job started: " + logged_text(job.from_city) + " → " +
                                        logged_text(job.to_city);
}

// Takes the number out and clears it under one lock, so a delivery and a cancellation reported for
// the same job end it once; the second call finds nothing. The recorder is called after the lock
// is released.
void BreakCallbacks::end_job(const char* line) {
  std::optional<qint64> number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    number = current_job_;
    current_job_.reset();
  }
  // A derived number of 0 is treated like no job at all.
  if (!number || *number == 0 || !breaks_) return;
  breaks_->on_job_ended(*number);
  qCInfo(lc_callbacks).noquote() << line;
}

void BreakCallbacks::on_job_delivered(const Job&) { end_job("[BREAK_CALLBACKS] Job delivered - break tracking stopped"); }
void BreakCallbacks::on_job_cancelled(const Job&) { end_job("[BREAK_CALLBACKS] Job cancelled - break tracking stopped"); }

// Passes the recorder's answer back unchanged. The Polish wording built below goes to the log
// alone, so callers have to interpret the reason codes themselves. Without a recorder the answer
// has the same shape as a refusal, with status "blocked".
QVariantMap BreakCallbacks::start_break() {
  if (!breaks_) return {{"status", "blocked"}, {"reason", "unknown"}};
  const QVariantMap result = breaks_->start_break(0, kZeroPosition, QDateTime::currentDateTime(), true);
  if (result.value("status").toString() == QLatin1String("started")) {
    qCInfo(lc_callbacks).noquote() << QStringLiteral("[BREAK_CALLBACKS] Break started - required: %1 min")
                                          .arg(result.value("required_min").toInt());
    return result;
  }
  const QString reason = result.value("reason").toString();
  // Starts as the raw code, so a reason without a wording below is still logged as it came, and an
  // empty one as "unknown".
  QString text = reason.isEmpty() ? QStringLiteral("unknown") : reason;
  if (reason == "engine_on")
    text = QStringLiteral("Silnik musi być wyłączony");
  else if (reason == "brake_off")
    text = QStringLiteral("Hamulec ręczny musi być zaciągnięty");
  else if (reason == "engine_and_brake")
    text = QStringLiteral("Silnik włączony i hamulec zwolniony");
  qCWarning(lc_callbacks).noquote() << "[BREAK_CALLBACKS] Break start blocked: " + text;
  return result;
}

// An invalid break is logged as a warning and its result is still returned, so the caller must
// look at "valid". Without a recorder the map is empty, which reads as not valid.
QVariantMap BreakCallbacks::end_break() {
  if (!breaks_) return {};
  const QVariantMap result = breaks_->end_break(kZeroPosition, QDateTime::currentDateTime());
  if (result.value("valid").toBool()) {
    qCInfo(lc_callbacks).noquote() << QStringLiteral("[BREAK_CALLBACKS] Break ended - valid: %1/%2 min")
                                          .arg(result.value("actual_min").toLongLong())
                                          .arg(result.value("required_min").toInt());
  } else {
    const QString reason = result.value("reason").toString();
    qCWarning(lc_callbacks).noquote() << "[BREAK_CALLBACKS] Break ended - invalid: " +
                                             (reason.isEmpty() ? QStringLiteral("unknown") : reason);
  }
  return result;
}

QVariantMap BreakCallbacks::get_break_state() { return breaks_ ? breaks_->get_state() : QVariantMap(); }

// Returns a copy made under the lock, since the number is set and cleared by the job callbacks,
// possibly on another thread.
std::optional<qint64> BreakCallbacks::current_job_number() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_job_;
}

bool BreakCallbacks::break_required_noticed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return break_required_notice_;
}

// --- job-completed notice ---

JobCompletedCallback::JobCompletedCallback(std::shared_ptr<RankingsSync> rankings_sync, JobsStorage* storage,
                                           QWidget* window)
    : rankings_sync_(std::move(rankings_sync)), storage_(storage), window_(window) {
  qCInfo(lc_callbacks).noquote() << "[JOB_COMPLETED_CALLBACK] Initialized";
}

// Needs just the two city names from the record. Without a window the delivery is logged and no
// toast is shown.
void JobCompletedCallback::on_job_delivered(const QVariantMap& record) {
  const QString route =
      record.value("source_city").toString() + " → " + record.value("destination_city").toString();
  qCInfo(lc_callbacks).noquote() << "[JOB_COMPLETED_CALLBACK] Job delivered: " + route;
  if (!window_) return;
  // The last argument lowers a failure to debug level: the job is stored by now, and a missing
  // toast loses nothing.
  guarded(
      QStringLiteral("[JOB_COMPLETED_CALLBACK] Notification not shown: "),
      [&] {
        get_notifications().show_success(
            get_tr(QStringLiteral("notices.job_completed"), QStringLiteral("Zlecenie ukończone!\n")) + route, 3000);
      },
      true);
}

// Copies a fixed set of ten keys, so other fields of the record do not get into a submission. A
// key the record lacks is still inserted, with an invalid QVariant, and the status is set to
// "completed" whatever the record says.
QVariantMap JobCompletedCallback::prepare_submission(const QVariantMap& record) {
  QVariantMap job;
  for (const char* key : {"source_city", "destination_city", "cargo", "distance_km", "cargo_mass_kg", "income",
                          "max_speed_kmh", "completed_at", "job_uuid", "profile_name"})
    job.insert(QString::fromLatin1(key), record.value(QString::fromLatin1(key)));
  job.insert("status", "completed");
  return job;
}

// A second call replaces the global instance. A delivery thread that already holds the earlier one
// keeps it alive through its own shared_ptr until it is finished.
std::shared_ptr<JobCompletedCallback> init_job_completed_callback(std::shared_ptr<RankingsSync> rankings_sync,
                                                                  JobsStorage* storage, QWidget* window) {
  auto created = std::make_shared<JobCompletedCallback>(std::move(rankings_sync), storage, window);
  {
    // The object is built before the lock is taken, which then covers just the pointer assignment.
    std::lock_guard<std::mutex> lock(g_completed_mutex);
    g_completed = created;
  }
  qCInfo(lc_callbacks).noquote() << "[JOB_COMPLETED_CALLBACK] Global callback initialized";
  return created;
}

// Hands out a shared_ptr copy, so the caller can go on using the object even if
// clear_job_completed_callback runs in the meantime. The result is null while nobody is logged in.
std::shared_ptr<JobCompletedCallback> get_job_completed_callback() {
  std::lock_guard<std::mutex> lock(g_completed_mutex);
  return g_completed;
}

void clear_job_completed_callback() {
  std::lock_guard<std::mutex> lock(g_completed_mutex);
  g_completed.reset();
}

// --- delivery ---

DeliveryHandlers::DeliveryHandlers(JobCallbacks* job_callbacks, JobsStorage* storage, SignalBridge* bridge,
                                   DeliveryViews views)
    : job_callbacks_(job_callbacks), storage_(storage), bridge_(bridge), views_(std::move(views)) {}

void DeliveryHandlers::on_job_active_with_breaks(JobCallbacks* jobs, BreakCallbacks* breaks, const Job& job,
                                                 const QString& status) {
  // The order matters when JobCallbacks has no worker: it then books the recorder to the job's row
  // within this call, and BreakCallbacks finds that booking instead of starting a second one under
  // the derived number.
  if (jobs) jobs->on_job_active(job, status);
  if (breaks) breaks->on_job_active(job, status);
}

// Both pointers are borrowed and have to outlive the deliveries in progress. If either is null,
// deliveries take the path without a worker and nothing is kept for a later attempt.
void DeliveryHandlers::set_database_worker(JobDbWorker* worker, PendingDeliveries* pending) {
  db_ = worker;
  pending_ = pending;
}

void DeliveryHandlers::on_job_delivered_sync(const Job& job) {
  if (!job_callbacks_) return;
  // Taken here: by the time the worker runs, the tracker and the journal may hold the next job.
  DeliveryFigures figures = job_callbacks_->capture_delivery(job);
  std::optional<QVariantMap> journal;
  if (const std::shared_ptr<JobEventLogger> logger = get_event_logger(); logger && logger->is_active())
    journal = logger->get_current_log();
  // Without a worker deliver gets no outcome, which tells it to store the job itself on its own
  // thread.
  if (!db_ || !pending_) {
    workers_.start([this, figures, journal] { deliver(figures, journal, std::nullopt); });
    return;
  }
  // Kept before anything else happens to it, so that no kill from here on loses it.
  figures.row_uuid = job.job_uuid.isEmpty() ? new_job_uuid() : job.job_uuid;
  // The row uuid is settled before the entry is added, so each attempt, in this run or a later
  // one, uses the same uuid and already_stored can recognise a row written earlier.
  const QString key = pending_->add(figures);
  // Shared, because the posted task has to be copyable and a promise can only be moved. The future
  // is shared for the same reason.
  auto first = std::make_shared<std::promise<StoreOutcome>>();
  std::shared_future<StoreOutcome> outcome = first->get_future().share();
  // Posted ahead of the thread below, which blocks on the outcome this task hands over.
  db_->post([this, key, first] { store_pending(key, false, first); });
  workers_.start([this, figures, journal, outcome] { deliver(figures, journal, outcome); });
}

// Passes no promise, because no delivery thread waits for these jobs; the player hears of them
// from store_pending itself. The key is copied into the task, since the list entry it comes from
// is gone by the time the worker runs.
void DeliveryHandlers::store_pending_deliveries() {
  if (!db_ || !pending_) return;
  for (const PendingDelivery& e : pending_->of_this_user()) {
    qCInfo(lc_callbacks).noquote() << "[DELIVERY] Storing a job delivered before the restart: " +
                                          e.figures.job.from_city + " -> " + e.figures.job.to_city +
                                          QStringLiteral(" (%1 km)").arg(e.figures.driven_km, 0, 'f', 1);
    const QString key = e.key;
    db_->post([this, key] { store_pending(key, true, nullptr); });
  }
}

// Has three answers: true, false, and empty for a lookup that failed. Callers must test for the
// empty one first, as reading it as "not stored" could store the job twice. Both uuids are tried,
// because the finished row may carry that of the active row or the one chosen for a new row.
std::optional<bool> DeliveryHandlers::already_stored(const QString& key) {
  const std::optional<PendingDelivery> e = pending_->get(key);
  if (!e || !storage_) return false;
  for (const QString& uuid : {e->active_uuid, e->figures.row_uuid}) {
    if (uuid.isEmpty()) continue;
    // An empty row can mean "not there" or "could not look". The failure count of this thread
    // tells them apart: 3 before and 3 after means the row is absent, 3 before and 4 after means
    // the lookup failed.
    const int failures = JobsStorage::transient_failures_on_this_thread();
    const std::optional<DbRow> row = storage_->get_completed_job_by_uuid(uuid);
    if (failures != JobsStorage::transient_failures_on_this_thread()) return std::nullopt;
    // A cancelled row is no stored delivery: the delivery's own path takes that cancellation
    // as the job's one record (with the whole drive) and says so.
    if (row && row->value(QStringLiteral("status")).toString() != QLatin1String("cancelled")) return true;
  }
  return false;
}

void DeliveryHandlers::store_pending(const QString& key, bool from_earlier_run,
                                     std::shared_ptr<std::promise<StoreOutcome>> first) {
  // Filled by the latest attempt. The waiting thread sees it as it was after the first one; the
  // messages at the end use its final state.
  StoreOutcome outcome;
  bool handed = false;
  // A promise accepts one value and throws on a second, so the flag makes later calls harmless
  // when the job is retried.
  const auto hand_over = [&] {
    if (first && !handed) first->set_value(outcome);
    handed = true;
  };
  int attempts = 0;
  // The lambda returns true when nothing is left to do and false to be tried again. An entry that
  // has disappeared therefore counts as done.
  const bool done = db_->retry([&](int attempt) {
    attempts = attempt + 1;
    if (attempt > 0) pending_->save_if_unsaved();
    const std::optional<PendingDelivery> e = pending_->get(key);
    if (!e) return true;
    const std::optional<bool> stored_before = already_stored(key);
    if (!stored_before) {
      // The waiting thread is released with all flags false, so it neither counts the job nor
      // announces it while the retries go on here.
      outcome = {};
      hand_over();
      return false;  // the lookup failed: tried again
    }
    if (*stored_before) {
      qCInfo(lc_callbacks).noquote() << "[DELIVERY] The delivered job is stored already: " +
                                            e->figures.job.from_city + " -> " + e->figures.job.to_city;
      // Reported as counted as well as stored, because the statistics were added with the row.
      // With counted left false, deliver would add the same kilometres a second time.
      outcome = {true, true};
      hand_over();
      return true;
    }
    // The active row it completes is named first: should the run end after the completion's
    // commit, the next start finds that row among the completed ones and stores nothing twice.
    if (e->active_uuid.isEmpty() && storage_) {
      // The same before-and-after count as in already_stored: a failed lookup must not pass for a
      // job without an active row.
      const int failures = JobsStorage::transient_failures_on_this_thread();
      const std::optional<ActiveJobRow> active =
          storage_->get_active_job(build_job_hash_from_data(e->figures.job.from_city, e->figures.job.to_city,
                                                            e->figures.job.cargo, e->figures.job.income),
                                   e->figures.profile_id);
      if (failures != JobsStorage::transient_failures_on_this_thread()) {
        outcome = {};
        hand_over();
        return false;
      }
      if (active && !active->value("job_uuid").toString().isEmpty())
        pending_->set_active_uuid(key, active->value("job_uuid").toString());
    }
    DeliveryFigures f = e->figures;
    // Marks a repeat so that JobCallbacks::on_job_delivered skips the log entry, the day event and
    // the error message. It is false just for attempt 0 of a delivery made in this run.
    f.retry = from_earlier_run || attempt > 0;
    bool stored = false, cancelled = false;
    // If the call throws, stored stays false and the lambda asks for another attempt.
    guarded(QStringLiteral("[LAUNCHER] Delivery handling failed: "),
            [&] { outcome.counted = job_callbacks_->on_job_delivered(f, &stored, &cancelled); });
    outcome.stored = stored;
    outcome.cancelled = cancelled;
    hand_over();
    return stored;
  });
  // Covers the path where the entry was gone and nothing was handed over. Otherwise the delivery
  // thread would wait until the promise is destroyed and then get an exception from the future.
  hand_over();
  // Copied before the entry is removed, because the messages below still need its cities.
  const std::optional<PendingDelivery> e = pending_->get(key);
  // The entry stays in the pending list, where store_pending_deliveries finds it at a later start.
  if (!done) {
    if (e)
      qCWarning(lc_callbacks).noquote() << "[DELIVERY] The delivered job is kept for a later attempt: " +
                                               e->figures.job.from_city + " -> " + e->figures.job.to_city;
    return;
  }
  pending_->remove(key);
  // A job whose one record is its cancellation is no stored delivery: nothing says it is.
  if (e && outcome.cancelled)
    qCInfo(lc_callbacks).noquote() << "[DELIVERY] The delivered job's one record is its cancellation: " +
                                          e->figures.job.from_city + " -> " + e->figures.job.to_city;
  // A job stored at the first attempt of this run is announced by deliver. One stored at the
  // second attempt has attempts equal to 2, and deliver was told it was not stored, so the success
  // message has to come from here.
  if (e && (from_earlier_run || attempts > 1) && !outcome.cancelled) {
    const QString route = e->figures.job.from_city + " → " + e->figures.job.to_city;
    qCInfo(lc_callbacks).noquote() << "[DELIVERY] ✅ The delivered job is stored now: " + route;
    const QString text = get_tr(QStringLiteral("messages.job_saved_later"), QStringLiteral("✅ Zlecenie zostało zapisane: {route}"))
                             .replace(QStringLiteral("{route}"), route);
    get_notifications().show_success(text, 5000);
    if (bridge_) {
      emit bridge_->status_message_signal(text);
      emit bridge_->refresh_history_signal();
      emit bridge_->refresh_stats_signal();
    }
  }
}

// Runs on a thread of workers_ with copies of the figures and the journal, so the tracker may
// already be on the next job. The steps are independent: a failed report does not keep the job
// from being counted, and a failed count does not suppress the notice.
void DeliveryHandlers::deliver(const DeliveryFigures& figures, const std::optional<QVariantMap>& journal,
                               const std::optional<std::shared_future<StoreOutcome>>& outcome) {
  const Job& job = figures.job;
  // 1. The post-job report from the journal.
  QString report_path;
  if (journal) {
    guarded(QStringLiteral("[LAUNCHER] Failed to generate post-job report: "), [&] {
      // If this throws, report_path stays empty and the dialog step is skipped.
      report_path = views_.write_report ? views_.write_report(*journal)
                                        : post_job::get_job_report_manager().generate_from_event_log(*journal);
    });
    qCInfo(lc_callbacks).noquote() << "[LAUNCHER] Post-job report generated at: " + report_path;
  }
  // 2. Job database and rankings: on the database's worker when there is one (its first
  // attempt's outcome), else here.
  bool counted = false, stored = false, cancelled = false;
  if (outcome) {
    // Blocks until the first storing attempt is over. If that attempt failed, the job counts as
    // not stored here even if a retry succeeds a moment later.
    const StoreOutcome o = outcome->get();
    counted = o.counted;
    stored = o.stored;
    cancelled = o.cancelled;
  } else {
    // A failure leaves the three flags false, so no statistics and no notice follow.
    guarded(QStringLiteral("[LAUNCHER] Delivery handling failed: "),
            [&] { counted = job_callbacks_->on_job_delivered(figures, &stored, &cancelled); });
  }
  // 3. The report dialog.
  if (!report_path.isEmpty()) {
    // The JSON reader of the job files keeps a stored 100.0 a real, as the dialog shows it.
    QString failure;
    // No document and no failure text together mean that the file does not exist, so the next line
    // supplies a text for the log.
    const std::optional<ordered_json> doc = read_json_file(report_path, &failure);
    if (!doc && failure.isEmpty()) failure = QStringLiteral("no such file: ") + report_path;
    if (doc && !doc->is_object()) failure = QStringLiteral("not a JSON object");
    if (!doc || !failure.isEmpty()) {
      qCCritical(lc_callbacks).noquote() << "[LAUNCHER] Failed to open report dialog: " + failure;
    } else if (views_.open_job_report) {
      // The dialog shows the file's own figures.
      const QVariantMap report = to_variant_map(*doc);
      // Copied so that the task queued for the GUI thread carries its own callback and report and
      // does not reach back into this object.
      auto open = views_.open_job_report;
      workers_.to_gui([open, report] { open(report); });
    }
  }
  // 4. Driver statistics.
  const double tonnes = job.cargo_mass > 0.0 ? job.cargo_mass / 1000.0 : 0.0;
  // A top speed exactly at the limit still qualifies. The same rule is applied in
  // JobCallbacks::on_job_delivered for the counting done with the row, so the two must be changed
  // together.
  const bool ranking = figures.max_speed_kmh <= kRankingSpeedLimitKmh && !figures.repeated_route;
  guarded(QStringLiteral("[DRIVER_STATS] Failed to increment stats: "), [&] {
    // A job whose outcome is a cancellation is no delivery of the driver's.
    if (cancelled) {
      qCInfo(lc_callbacks).noquote() << "[DRIVER_STATS] Job was cancelled - not counted";
      return;
    }
    // A job not stored yet is counted with its row when a later attempt stores it.
    if (!stored) {
      qCInfo(lc_callbacks).noquote() << "[DRIVER_STATS] Not counted yet: the job is not stored";
      return;
    }
    // Counted already, in the completion's own transaction.
    if (!counted) {
      // JobCallbacks without a database reports a job as stored but not counted, which leads here.
      // The exception ends this step alone and is logged by guarded.
      if (!storage_) throw std::runtime_error("no job database");
      if (!storage_->increment_stats(figures.driven_km, tonnes, figures.max_speed_kmh, ranking))
        throw std::runtime_error(storage_->last_error().toStdString());
    }
    qCInfo(lc_callbacks).noquote() << QStringLiteral("[DRIVER_STATS] Stats incremented: %1 km, ranking=%2")
                                          .arg(figures.driven_km, 0, 'f', 0)
                                          .arg(ranking ? "True" : "False");
  });
  // 5. The delivery notice, logged in only; not when the job could not be stored, so the
  // player keeps the toast that says so.
  if (const std::shared_ptr<JobCompletedCallback> notice = get_job_completed_callback(); notice && stored && !cancelled) {
    const QDateTime finished = job.finished_at ? *job.finished_at : QDateTime::currentDateTime();
    const QVariantMap record{{"source_city", job.from_city},
                             {"destination_city", job.to_city},
                             {"cargo", job.cargo},
                             {"distance_km", figures.driven_km},
                             {"cargo_mass_kg", job.cargo_mass},
                             {"income", job.income},
                             {"max_speed_kmh", figures.max_speed_kmh},
                             {"completed_at", finished.toString(Qt::ISODate)},
                             {"status", "completed"},
                             {"job_uuid", QString()},
                             {"profile_name", QString()}};
    // The toast code reads just the cities; the blank uuid and profile name in the record are not
    // looked at there.
    guarded(QStringLiteral("[JOB_COMPLETED_CALLBACK] Notice failed: "), [&] { notice->on_job_delivered(record); });
  }
  // 6. The statistics page reloads.
  if (bridge_) emit bridge_->refresh_stats_signal();
  qCInfo(lc_callbacks).noquote() << "[STATS] Stats refresh requested after job delivery";
}

}  // namespace halv
