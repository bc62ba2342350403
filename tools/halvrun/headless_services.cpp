#include "headless_services.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "app/app_state.h"
#include "app/breaks/break_integration.h"
#include "app/breaks/clock_mode_manager.h"
#include "app/job_hash.h"
#include "app/jobs/job_clock.h"
#include "app/jobs/job_event_logger.h"
#include "app/jobs/job_tracker.h"
#include "app/signal_bridge.h"
#include "app/telemetry_callbacks.h"
#include "core/sdk_reader.h"
#include "core/websocket_client.h"
#include "platform/system.h"
#include "storage/jobs_storage.h"

namespace halv {

namespace {

QString km(double v) { return QString::number(v, 'f', 1) + " km"; }

QString route(const Job& job) { return job.from_city + " -> " + job.to_city; }

QString hours(const QVariant& seconds) {
  const qint64 s = seconds.toLongLong();
  return QStringLiteral("%1:%2").arg(s / 3600).arg(s % 3600 / 60, 2, 10, QLatin1Char('0'));
}

QString new_uuid() {
  const auto bytes = platform::random_uuid();
  QString hex;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += QLatin1Char('-');
    hex += QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0'));
  }
  return hex;
}

}  // namespace

HeadlessServices::HeadlessServices(HeadlessOptions options) : options_(std::move(options)) {
  if (!options_.print) options_.print = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
}

HeadlessServices::~HeadlessServices() { stop(); }

void HeadlessServices::print(const QString& line) { options_.print(line.toStdString()); }

std::optional<QVariantMap> HeadlessServices::last_completed_row() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_completed_row_;
}

bool HeadlessServices::start() {
  bridge_ = std::make_unique<SignalBridge>(nullptr);
  callbacks_ = std::make_unique<TelemetryCallbacks>(bridge_.get());
  storage_ = std::make_unique<JobsStorage>(options_.db_path);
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
  callbacks_->set_break_step([this](QVariantMap& snapshot) {
    clock_->update_from_telemetry(snapshot);
    breaks_->process_telemetry(snapshot);
    snapshot.insert(QStringLiteral("break_state"), breaks_->get_state());
  });

  tracker_ = std::make_unique<JobTracker>(options_.storage_dir);
  tracker_->set_signal_bridge(bridge_.get());
  tracker_->set_storage(storage_.get());
  tracker_->initialize_resume_from_db();
  tracker_->set_on_job_started([this](const std::optional<Job>& job, const QString& text) {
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
        print(QStringLiteral("[event] %1: %2 (odometer %3)").arg(type, description, km(odometer)));
      },
      Qt::DirectConnection);

  callbacks_->set_telemetry_step([this](const QVariantMap& snapshot) {
    tracker_->process_telemetry(snapshot);
    report_progress(snapshot);
    report_breaks(snapshot.value(QStringLiteral("break_state")).toMap(), false);
  });
  if (!options_.record_path.isEmpty()) {
    record_.open(options_.record_path.toStdString(), std::ios::out | std::ios::trunc);
    if (!record_) print("[record] cannot write " + options_.record_path);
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
    if (record_.is_open()) {
      const QJsonObject line{{"at_ms", record_start_.msecsTo(job_now())}, {"snapshot", QJsonObject::fromVariantMap(snapshot)}};
      record_ << QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString() << '\n';
      record_.flush();
    }
    callbacks_->on_telemetry_with_breaks(snapshot);
  });
  client_->start();
  return true;
}

void HeadlessServices::stop() {
  if (client_) client_->stop();
  client_.reset();
  if (breaks_) breaks_->shutdown();
  if (storage_) storage_->close();
}

void HeadlessServices::on_job_active(const QString& text) {
  const auto job = tracker_->get_current_job();
  if (!job) return;
  print(QStringLiteral("[job] cargo loaded, on the road: %1 | %2").arg(route(*job), text));
  job_hash_ = build_job_hash_from_data(job->from_city, job->to_city, job->cargo, job->income);
  job_uuid_ = new_uuid();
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
    job_uuid_ = row->value("job_uuid").toString().isEmpty() ? job_uuid_ : row->value("job_uuid").toString();
    const double stored = row->value("distance_driven_km").toDouble();
    if (stored > tracker_->get_accumulated_distance()) {
      tracker_->set_accumulated_distance(stored);
      tracker_->rebase_odometer();
      print("[db] resumed with " + km(stored) + " already driven");
    }
  }
  print(QStringLiteral("[db] active job row %1").arg(*id));
  job_id_ = *id;
  breaks_->on_job_started(*id, job_uuid_);
  last_printed_km_ = last_stored_km_ = -1.0;
}

void HeadlessServices::report_progress(const QVariantMap& snapshot) {
  if (tracker_->get_phase() != JobPhase::IN_DELIVERY) return;
  const double driven = tracker_->get_driven_distance_km().value_or(0.0);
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
  if (!always && (tracker_->get_phase() != JobPhase::IN_DELIVERY || minute == last_break_minute_)) return;
  last_break_minute_ = minute;
  const int required = s.value("required_break_min").toInt();
  print(QStringLiteral("[breaks] %1 %2: driving %3 today, %4 since the last break, work %5; %6")
            .arg(s.value("game_day_name").toString(), s.value("game_time").toString(), hours(s.value("daily_drive_sec")),
                 hours(s.value("since_break_sec")), hours(s.value("daily_work_sec")),
                 s.value("on_break").toBool() ? QStringLiteral("on a break")
                 : required > 0             ? QStringLiteral("a break of %1 min is due").arg(required)
                                            : QStringLiteral("no break due")));
}

void HeadlessServices::on_job_delivered() {
  const auto job = tracker_->get_current_job();
  if (!job) return;
  const double driven = tracker_->get_driven_distance_km().value_or(0.0);
  print(QStringLiteral("[job] delivered: %1, %2 driven").arg(route(*job), km(driven)));
  report_breaks(breaks_->get_state(), true);
  if (const auto logger = get_event_logger(); logger && logger->is_active()) {
    const QVariantMap s = logger->get_summary().value_or(QVariantMap());
    print(QStringLiteral("[journal] %1 entries, fines %2, tolls %3, net income %4")
              .arg(s.value("total_events").toLongLong())
              .arg(s.value("total_fines").toLongLong())
              .arg(s.value("total_tolls").toLongLong())
              .arg(s.value("net_income").toLongLong()));
  }
  if (job_hash_.isEmpty()) return;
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
    last_completed_row_ = storage_->get_completed_job_by_hash(job_hash_).value_or(*row);
  }
  job_hash_.clear();
  job_uuid_.clear();
  ++completed_;
}

void HeadlessServices::on_job_cancelled(const QString& reason) {
  print("[job] cancelled: " + reason);
  if (job_uuid_.isEmpty()) return;
  storage_->update_job_status(job_uuid_, QStringLiteral("cancelled"), QVariantMap{{"reason", reason}});
  if (job_id_) breaks_->on_job_ended(*job_id_);
  job_id_.reset();
  job_hash_.clear();
  job_uuid_.clear();
}

}  // namespace halv
