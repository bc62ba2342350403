/*
 * Wires the job tracker, break recorder, databases, reports and assistant to one WebSocket client
 * and prints each step of a job. Every snapshot is recorded if asked, then goes through the break
 * step, which adds break_state, and the telemetry step, which drives the tracker and the progress
 * lines. The tracker's callbacks carry a job from its active row to its completed or cancelled
 * state, sharing job_hash_, job_uuid_ and job_id_ as its identity. start() connects all of this
 * before the client runs, and stop() halts the client before closing what its callbacks use.
 */
#include "headless_services.h"
#include "app/jobs/job_uuid.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/app_state.h"
#include "app/assistant/ai_copilot.h"
#include "app/assistant/assistant_feed.h"
#include "app/breaks/break_integration.h"
#include "app/breaks/clock_mode_manager.h"
#include "app/job_hash.h"
#include "app/jobs/job_clock.h"
#include "app/jobs/job_event_logger.h"
#include "app/jobs/job_tracker.h"
#include "app/reports/daily_report_manager.h"
#include "app/reports/job_report_link.h"
#include "app/reports/job_report_manager.h"
#include "app/reports/post_job_report.h"
#include "app/shown_words.h"
#include "app/signal_bridge.h"
#include "app/telemetry_callbacks.h"
#include "core/sdk_reader.h"
#include "core/websocket_client.h"
#include "platform/system.h"
#include "storage/jobs_storage.h"
#include "storage/report_storage.h"

namespace halv {

namespace {

QString km(double v) { return QString::number(v, 'f', 1) + " km"; }

QString route(const Job& job) { return job.from_city + " -> " + job.to_city; }

// Formats seconds as hours and minutes and drops the rest: 3900 s give 3900 / 3600 = 1 and 300 /
// 60 = 5, shown as "1:05".
QString hours(const QVariant& seconds) {
  const qint64 s = seconds.toLongLong();
  return QStringLiteral("%1:%2").arg(s / 3600).arg(s % 3600 / 60, 2, 10, QLatin1Char('0'));
}

// The job report as the tracker fills it, printed once the tracker has completed it.
class PrintingReportLink : public JobReportLink {
 public:
  // The manager is passed to the base class and also kept here, because complete_job() needs it to
  // read the active id and the stored record.
  PrintingReportLink(JobReportManager* manager, std::function<void(const QString&)> print)
      : JobReportLink(manager), manager_(manager), print_(std::move(print)) {}
  bool complete_job(const QVariantMap& data, QString* error) override {
    // Taken before the base call, which completes the report; afterwards the id is needed to find
    // that report in the history or to name it in the error line.
    const auto id = manager_->active_report_id();
    const bool ok = JobReportLink::complete_job(data, error);
    if (!ok && id)
      print_(QStringLiteral("[report] job report %1 could not be stored: %2")
                 .arg(QString::number(*id), error && !error->isEmpty() ? *error : QStringLiteral("unknown error")));
    if (!ok || !id) return ok;
    // The stored record is read back, so the printed sums are those in the database. Only the five
    // newest reports are searched; if the id is not among them, nothing is printed and the result
    // of the completion is still returned.
    const QList<JobReportRecord> newest = manager_->get_history(5);
    for (const JobReportRecord& r : newest) {
      if (r.value("id").toLongLong() != *id) continue;
      print_(QStringLiteral("[report] job report %1: revenue %2, costs %3 (fuel %4, tolls %5, ferries %6, fines %7), "
                            "profit %8")
                 .arg(QString::number(*id), QString::number(r.value("revenue_total").toDouble(), 'f', 2),
                      QString::number(r.value("cost_total").toDouble(), 'f', 2),
                      QString::number(r.value("cost_fuel").toDouble(), 'f', 2),
                      QString::number(r.value("cost_toll").toDouble(), 'f', 2),
                      QString::number(r.value("cost_ferry").toDouble(), 'f', 2),
                      QString::number(r.value("cost_fines").toDouble(), 'f', 2),
                      QString::number(r.value("profit").toDouble(), 'f', 2)));
    }
    return ok;
  }

 private:
  JobReportManager* manager_;
  std::function<void(const QString&)> print_;
};

}  // namespace

HeadlessServices::HeadlessServices(HeadlessOptions options) : options_(std::move(options)) {
  if (!options_.print) options_.print = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
}

HeadlessServices::~HeadlessServices() { stop(); }

void HeadlessServices::print(const QString& line) { options_.print(line.toStdString()); }

// Returns a copy taken under the mutex that on_job_delivered() holds while storing the row, so a
// caller never sees a half-written map. Empty until a first job has been completed and read back.
std::optional<QVariantMap> HeadlessServices::last_completed_row() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_completed_row_;
}

bool HeadlessServices::start() {
  bridge_ = std::make_unique<SignalBridge>(nullptr);
  callbacks_ = std::make_unique<TelemetryCallbacks>(bridge_.get());
  storage_ = std::make_unique<JobsStorage>(options_.db_path);
  // Failure ends the start before the clock, tracker or client exist. The accessors that
  // dereference those members must not be used then, and stop() tests each pointer for this
  // reason.
  if (!storage_->initialize()) {
    print("[db] cannot open the job database " + storage_->db_path() + ": " + storage_->last_error());
    return false;
  }
  print("[db] job database " + storage_->db_path());
  init_event_logger(options_.journal_dir);
  // The block reader: the application's other way into the plug-in's block.
  const auto sdk_active = get_sdk_reader().read_sdk_active();
  print(sdk_active ? QStringLiteral("[block] the plug-in's block is there (SDK active: %1)").arg(*sdk_active ? "yes" : "no")
                   : QStringLiteral("[block] no block yet"));

  // The game clock is the break recorder's only time source.
  clock_ = std::make_unique<ClockModeManager>();
  // The clock gets its reader and the recorder gets the clock before any snapshot can arrive,
  // since the break step below uses both.
  clock_->set_sdk_reader(&get_sdk_reader());
  breaks_ = std::make_unique<BreakIntegration>(storage_->db_path());
  breaks_->set_clock_mode_manager(clock_.get());
  breaks_->set_on_violation([this](const QVariantMap& v) {
    print("[breaks] violation: " + v.value("type").toString() + " " + v.value("message").toString());
  });
  breaks_->set_on_break_started([this](int target) { print(QStringLiteral("[breaks] break started (%1 min)").arg(target)); });
  breaks_->set_on_break_ended([this](const QVariantMap& r) {
    print(QStringLiteral("[breaks] break ended after %1 min").arg(r.value("actual_min").toLongLong()));
  });
  // The order matters: the clock takes the snapshot's time first, the recorder then counts with
  // that clock, and its state is put into the snapshot last. The telemetry step reads break_state
  // from there instead of asking the recorder again.
  callbacks_->set_break_step([this](QVariantMap& snapshot) {
    clock_->update_from_telemetry(snapshot);
    breaks_->process_telemetry(snapshot);
    snapshot.insert(QStringLiteral("break_state"), breaks_->get_state());
  });

  tracker_ = std::make_unique<JobTracker>(options_.storage_dir);
  tracker_->set_signal_bridge(bridge_.get());
  tracker_->set_storage(storage_.get());
  // Creates the report link, so it has to run before the link is handed to the tracker. Without a
  // reports database the link stays null and the tracker runs without a report manager.
  start_reports();
  if (report_link_) tracker_->set_report_manager(report_link_.get());
  tracker_->initialize_resume_from_db();
  tracker_->set_on_job_started([this](const std::optional<Job>& job, const QString& text) {
    // Only a job still in the PENDING phase is announced as accepted; one reported here in another
    // phase prints nothing.
    if (job && job->state == JobPhase::PENDING)
      print(QStringLiteral("[job] accepted: %1, %2 (%3 kg), income %4 | %5")
                .arg(route(*job), job->cargo)
                .arg(job->cargo_mass, 0, 'f', 0)
                .arg(job->income)
                .arg(text));
  });
  tracker_->set_on_job_active([this](const Job&, const QString& text) { on_job_active(text); });
  tracker_->set_on_job_delivered([this](const Job&) { on_job_delivered(); });
  tracker_->set_on_job_cancelled([this](const Job& job) { on_job_cancelled(job.cancellation_reason); });
  // Day-report events are the game events the tracker turned into records (fines, tolls ...).
  QObject::connect(
      bridge_.get(), &SignalBridge::daily_report_event_signal, bridge_.get(),
      [this](const QString& type, const QString& description, double, double odometer) {
        // With the direct connection this runs inside the emit, on the emitting thread, so the day
        // event is stored with the tracker's game time of that very moment.
        print(QStringLiteral("[event] %1: %2 (odometer %3)").arg(type, description, km(odometer)));
        // Money events alone never open a work day.
        const bool opens_day = type != QLatin1String("fine") && type != QLatin1String("toll") &&
                               type != QLatin1String("refuel");
        day_event(type, description, odometer, opens_day);
      },
      Qt::DirectConnection);

  // The tracker goes first, because the progress line, the assistant and the break line read the
  // phase, distance and time it has just updated.
  callbacks_->set_telemetry_step([this](const QVariantMap& snapshot) {
    tracker_->process_telemetry(snapshot);
    report_progress(snapshot);
    feed_assistant(snapshot);
    report_breaks(snapshot.value(QStringLiteral("break_state")).toMap(), false);
  });
  if (!options_.record_path.isEmpty()) {
    record_.open(options_.record_path.toStdString(), std::ios::out | std::ios::trunc);
    if (!record_) print("[record] cannot write " + options_.record_path);
    // The start time comes from the same job clock as the at_ms values below, so the offsets stay
    // consistent. If the file could not be opened, is_open() stays false and the run goes on
    // without recording.
    record_start_ = job_now();
  }
  client_ = std::make_unique<WebSocketClientSync>(options_.url);
  client_->set_on_connect([this] {
    callbacks_->on_connect();
    print("[game] connected to " + client_->client().url());
  });
  client_->set_on_disconnect([this] {
    callbacks_->on_disconnect();
    print(QStringLiteral("[game] disconnected"));
  });
  client_->set_on_telemetry([this](QVariantMap& snapshot) {
    ++snapshots_;
    // Recorded before the callbacks run, since they insert break_state into this same map; the
    // file so holds the snapshot as it was received. Flushing after each line keeps the earlier
    // lines if the program is interrupted.
    if (record_.is_open()) {
      const QJsonObject line{{"at_ms", record_start_.msecsTo(job_now())}, {"snapshot", QJsonObject::fromVariantMap(snapshot)}};
      record_ << QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString() << '\n';
      record_.flush();
    }
    callbacks_->on_telemetry_with_breaks(snapshot);
  });
  // Started last, when every callback and service is in place, because snapshots may arrive from
  // here on.
  client_->start();
  return true;
}

// Opens the reports database and builds the managers on it, creating its folder first. When it
// cannot be opened, the managers and the link stay null, day_event() does nothing, and jobs are
// still tracked; the assistant is started in either case.
void HeadlessServices::start_reports() {
  const QString folder = options_.storage_dir.isEmpty() ? QStringLiteral("storage") : options_.storage_dir;
  const QString path = options_.reports_db.isEmpty() ? folder + "/reports_v2.db" : options_.reports_db;
  QDir().mkpath(QFileInfo(path).absolutePath());
  reports_ = std::make_unique<ReportStorage>(path);
  if (reports_->ok()) {
    job_reports_ = std::make_unique<JobReportManager>(reports_.get());
    daily_reports_ = std::make_unique<DailyReportManager>(reports_.get());
    report_link_ = std::make_unique<PrintingReportLink>(job_reports_.get(), [this](const QString& l) { print(l); });
    print("[reports] reports database " + path);
  } else {
    print("[reports] the reports database cannot be opened, reports are off: " + path);
  }
  // The assistant lives on this (the GUI) thread; its timer evaluates every 5 s.
  copilot_ = std::make_unique<AICopilot>();
  QObject::connect(copilot_.get(), &AICopilot::suggestion_added, copilot_.get(),
                   [this](const Suggestion& s) { print("[tip] " + s.title + " " + s.message); });
  copilot_->start();
}

void HeadlessServices::day_event(const QString& type, const QString& description, std::optional<double> odometer,
                                 bool auto_start) {
  if (!daily_reports_) return;
  const QVariantMap breaks = breaks_ ? breaks_->get_state() : QVariantMap();
  // The time falls back in steps: the tracker's game time, then the recorder's, then "--:--", so
  // an event is kept even when no clock is known yet.
  QString time = tracker_->get_current_game_time();
  if (time.isEmpty()) time = breaks.value("game_time").toString();
  if (time.isEmpty()) time = QStringLiteral("--:--");
  QVariantMap extra;
  const QString day = breaks.value("game_day_name").toString();
  if (!day.isEmpty()) extra.insert("day", day);
  // An event without its own odometer takes the tracker's current reading. auto_start is false for
  // fines, tolls and refuels.
  daily_reports_->add_event(type, description, time, odometer.value_or(tracker_->get_current_odometer()), auto_start,
                            extra);
}

// The assistant's inputs, once a second, handed to its own thread.
void HeadlessServices::feed_assistant(const QVariantMap& snapshot) {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // A feed at 10,000 ms blocks the next ones until 11,000 ms. The stored time begins at 0, so the
  // first snapshot passes.
  if (!copilot_ || now - last_assistant_feed_ms_ < 1000) return;
  last_assistant_feed_ms_ = now;
  const QVariantMap breaks = snapshot.value(QStringLiteral("break_state")).toMap();
  const QVariantMap telemetry = assistant_telemetry(snapshot, breaks);
  // The queued call copies both maps and runs later in the assistant's thread, so this thread
  // never touches its state. The assistant is also the context object, and Qt drops calls still
  // waiting for it when it is destroyed.
  AICopilot* copilot = copilot_.get();
  QMetaObject::invokeMethod(
      copilot,
      [copilot, telemetry, breaks] {
        copilot->update_telemetry(telemetry);
        copilot->update_break_state(breaks);
      },
      Qt::QueuedConnection);
}

// The report file from the open journal, written before the job's records are completed.
void HeadlessServices::write_post_job_report() {
  const auto logger = get_event_logger();
  if (!logger || !logger->is_active()) return;
  const auto journal = logger->get_current_log();
  if (!journal) return;
  const QString folder = (options_.storage_dir.isEmpty() ? QStringLiteral("storage") : options_.storage_dir) +
                         QStringLiteral("/job_reports");
  post_job::JobReportManager files(folder);
  const QString path = files.generate_from_event_log(*journal);
  if (path.isEmpty()) {
    print(QStringLiteral("[report] the post-job report was not written"));
    return;
  }
  const QVariantMap scores = get_job_ai_analyzer().analyze_job(*journal);
  const QVariantMap summary = journal->value("summary").toMap();
  print(QStringLiteral("[report] %1: %2, eco %3, safety %4, net profit %5 | %6")
            .arg(path, summary.value("status").toString(), scores.value("eco_score").toString(),
                 scores.value("safety_score").toString(), summary.value("net_income").toString(),
                 scores.value("ai_comment").toString()));
}

// Runs from the destructor too, so it may be called a second time or after a failed start. The
// client stops first because its snapshots reach the recorder and the database, which are shut
// down after it.
void HeadlessServices::stop() {
  if (copilot_) copilot_->stop();
  if (client_) client_->stop();
  client_.reset();
  if (breaks_) breaks_->shutdown();
  if (storage_) storage_->close();
}

void HeadlessServices::on_job_active(const QString& text) {
  const auto job = tracker_->get_current_job();
  if (!job) return;
  print(QStringLiteral("[job] cargo loaded, on the road: %1 | %2").arg(route(*job), text));
  day_event(QStringLiteral("job_start"), QStringLiteral("Zlecenie: %1 (%2)").arg(route(*job), job->cargo), std::nullopt,
            true);
  // The hash is built from route, cargo and income alone, so the same job gives the same hash
  // after a restart and finds its existing row. The uuid is new each time and may be replaced by
  // the stored one below.
  job_hash_ = build_job_hash_from_data(job->from_city, job->to_city, job->cargo, job->income);
  job_uuid_ = new_job_uuid();
  const QVariantMap data{{"source_city", job->from_city},        {"destination_city", job->to_city},
                         {"cargo", job->cargo},                  {"source_company", job->from_company},
                         {"destination_company", job->to_company}, {"distance_km", tracker_->get_distance_to_dest_km()},
                         {"cargo_mass_kg", job->cargo_mass},     {"income", job->income}};
  const auto id = storage_->start_active_job(data, job_hash_, tracker_->get_current_odometer(), get_state().profile_id(),
                                             job_uuid_, job->fingerprint);
  if (!id) {
    print("[db] the job's row was not written: " + storage_->last_error());
    return;
  }
  // A job the database already follows (a restart of the program) goes on from its distance.
  if (const auto row = storage_->get_active_job(job_hash_)) {
    // A stored uuid wins over the new one, so a resumed job keeps its identity in the break
    // records and at completion. The new one remains only if the row has none.
    job_uuid_ = row->value("job_uuid").toString().isEmpty() ? job_uuid_ : row->value("job_uuid").toString();
    const double stored = row->value("distance_driven_km").toDouble();
    // Distance is only ever raised: with 120 km stored and 3 km counted since the restart, the
    // tracker goes on from 120, while a smaller stored value is ignored.
    if (stored > tracker_->get_accumulated_distance()) {
      tracker_->set_accumulated_distance(stored);
      tracker_->rebase_odometer();
      print("[db] resumed with " + km(stored) + " already driven");
    }
  }
  print(QStringLiteral("[db] active job row %1").arg(*id));
  job_id_ = *id;
  // Comes after the lookup above, so the recorder gets the final uuid; on_job_ended() later closes
  // the same row id.
  breaks_->on_job_started(*id, job_uuid_);
  // At -1 the next progress call both stores and prints, even at 0 km, since 0 - (-1) is above
  // either step.
  last_printed_km_ = last_stored_km_ = -1.0;
  if (options_.on_job_active) options_.on_job_active(*job);
}

void HeadlessServices::report_progress(const QVariantMap& snapshot) {
  if (tracker_->get_phase() != JobPhase::IN_DELIVERY) return;
  const double driven = tracker_->get_driven_distance_km().value_or(0.0);
  // Limits database writes to one per 0.1 km: after 12.0 km was stored, 12.05 is skipped and 12.15
  // is written. The hash names the row, so nothing is stored without one.
  if (driven - last_stored_km_ >= 0.1 && !job_hash_.isEmpty()) {
    storage_->update_active_job_progress(job_hash_, driven, tracker_->get_current_odometer(),
                                         tracker_->get_max_speed_kmh(), get_state().profile_id());
    last_stored_km_ = driven;
  }
  if (last_printed_km_ < 0.0 || driven - last_printed_km_ >= 0.5) {
    print(QStringLiteral("[drive] %1 driven, %2 km/h, %3 to go, arrival in %4, game time %5")
              .arg(km(driven))
              .arg(tracker_->get_current_speed_kmh(), 0, 'f', 0)
              .arg(km(tracker_->get_distance_to_dest_km()), tracker_->get_time_remaining_str(),
                   tracker_->get_current_game_time()));
    last_printed_km_ = driven;
  }
  (void)snapshot;
}

// The driver's counters once per game minute while a job runs (and when asked).
void HeadlessServices::report_breaks(const QVariantMap& s, bool always) {
  if (s.isEmpty()) return;
  const qint64 minute = s.value("game_time_raw").toLongLong();
  // Snapshots come more often than game minutes change, so a minute already printed is skipped.
  // Delivery passes always to get a closing line whatever the phase or minute.
  if (!always && (tracker_->get_phase() != JobPhase::IN_DELIVERY || minute == last_break_minute_)) return;
  last_break_minute_ = minute;
  const int required = s.value("required_break_min").toInt();
  // A break under way hides the one that is due; a due break is named only while the driver is not
  // resting.
  print(QStringLiteral("[breaks] %1 %2: driving %3 today, %4 since the last break, work %5; %6")
            .arg(s.value("game_day_name").toString(), s.value("game_time").toString(), hours(s.value("daily_drive_sec")),
                 hours(s.value("since_break_sec")), hours(s.value("daily_work_sec")),
                 s.value("on_break").toBool() ? QStringLiteral("on a break")
                 : required > 0             ? QStringLiteral("a break of %1 min is due").arg(required)
                                            : QStringLiteral("no break due")));
}

// Finishes a job in a fixed order: printed lines, report file and day event first, then the row's
// final progress, its completion and the read-back. The job's identity is cleared only at the end,
// as each database step needs it.
void HeadlessServices::on_job_delivered() {
  const auto job = tracker_->get_current_job();
  if (!job) return;
  const double driven = tracker_->get_driven_distance_km().value_or(0.0);
  print(QStringLiteral("[job] delivered: %1, %2 driven").arg(route(*job), km(driven)));
  report_breaks(breaks_->get_state(), true);
  write_post_job_report();
  day_event(QStringLiteral("job_end"), QStringLiteral("Dostarczono: %1 (%2)").arg(route(*job), job->cargo), std::nullopt,
            true);
  if (const auto logger = get_event_logger(); logger && logger->is_active()) {
    const QVariantMap s = logger->get_summary().value_or(QVariantMap());
    print(QStringLiteral("[journal] %1 entries, fines %2, tolls %3, net income %4")
              .arg(s.value("total_events").toLongLong())
              .arg(s.value("total_fines").toLongLong())
              .arg(s.value("total_tolls").toLongLong())
              .arg(s.value("net_income").toLongLong()));
  }
  // Without a hash no row was begun for this job, so there is nothing to complete.
  if (job_hash_.isEmpty()) return;
  // Progress is normally stored in steps of 0.1 km, so the last stretch and the final top speed
  // are written here before the row is completed.
  storage_->update_active_job_progress(job_hash_, driven, tracker_->get_current_odometer(), tracker_->get_max_speed_kmh(),
                                       get_state().profile_id());
  if (!storage_->complete_active_job(job_hash_, job_uuid_)) {
    print("[db] the job was not completed: " + storage_->last_error());
    return;
  }
  const auto row = storage_->get_completed_job_by_hash(job_hash_);
  if (!row) {
    print(QStringLiteral("[db] the completed row was not found"));
    return;
  }
  print(QStringLiteral("[db] completed_jobs row %1: %2 -> %3, %4, %5, income %6, max %7 km/h, status %8")
            .arg(row->value("id").toLongLong())
            .arg(row->value("source_city").toString(), row->value("destination_city").toString(),
                 row->value("cargo").toString(), km(row->value("distance_km").toDouble()))
            .arg(row->value("income").toDouble(), 0, 'f', 0)
            .arg(row->value("max_speed_kmh").toDouble(), 0, 'f', 1)
            .arg(row->value("status").toString()));
  if (job_id_) breaks_->on_job_ended(*job_id_);
  job_id_.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Read again after on_job_ended(), so changes made to the row in the meantime are included;
    // the earlier copy serves if this read finds nothing. The hash is still needed here and is
    // cleared just below.
    last_completed_row_ = storage_->get_completed_job_by_hash(job_hash_).value_or(*row);
  }
  job_hash_.clear();
  job_uuid_.clear();
  if (options_.on_job_delivered) options_.on_job_delivered(*job, *row);
  // Counted last, because halvrun quits once this is above zero; by then the row is kept and the
  // delivery hook has returned.
  ++completed_;
}

void HeadlessServices::on_job_cancelled(const QString& reason) {
  print("[job] cancelled: " + reason);
  // The day report gets the reason in Polish, or the raw text if it has no translation. The
  // database below stores the raw reason.
  day_event(QStringLiteral("job_cancelled"), "Anulowano: " + cancellation_reason_in_language(reason, QStringLiteral("pl")).value_or(reason),
            std::nullopt, true);
  if (options_.on_job_cancelled) options_.on_job_cancelled();
  // No uuid means the job was cancelled before its cargo was loaded, so there is no row to update
  // and no break record to close. The day event and the hook above apply to such a job as well.
  if (job_uuid_.isEmpty()) return;
  storage_->update_job_status(job_uuid_, QStringLiteral("cancelled"), QVariantMap{{"reason", reason}});
  if (job_id_) breaks_->on_job_ended(*job_id_);
  job_id_.reset();
  job_hash_.clear();
  job_uuid_.clear();
}

}  // namespace halv
