/*
 * Connects a headless run to the online backend: start() logs in and builds the services, and the
 * job callbacks then feed the live tracker and the rankings. The callbacks test live_, which is
 * set only after a successful login, so without one they do nothing. Slow calls run on threads
 * kept in workers_, guarded by mutex_. The destructor joins those threads before it closes the
 * client.
 */
#include "online_link.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUuid>

#include "app/jobs/job_tracker.h"
#include "app/online/heartbeat_service.h"
#include "app/online/job_sync_service.h"
#include "app/online/live_job_tracker.h"
#include "app/online/rankings_service.h"
#include "app/online/sync_manager.h"
#include "headless_services.h"
#include "storage/jobs_storage.h"
#include "storage/wordpress_client.h"
#include "storage/zorvik_api_wrapper.h"

namespace halv {

namespace {
QString new_uuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
// An empty profile name becomes nullopt, so the job data carries no name instead of an empty one.
std::optional<QString> profile_name() {
  const QString name = get_state().profile_name();
  return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
}
}  // namespace

// services is held by reference, so it must outlive this object and the worker threads.
OnlineLink::OnlineLink(OnlineLinkOptions options, HeadlessServices& services)
    : options_(std::move(options)), services_(services) {}

OnlineLink::~OnlineLink() {
  // The threads are swapped out under the lock and joined after it is released, so the mutex is
  // not held during a long wait. The join is needed because the workers use live_, job_sync_ and
  // print() through this, and destroying a joinable std::thread ends the process.
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  if (client_) {
    // The session ends now, while the application exists: its connections need it to close.
    client_->close();
    // Delivers the pending deleteLater() requests at once, since no event loop may run after this
    // point to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

void OnlineLink::print(const QString& line) const {
  if (options_.print) options_.print(line);
}

bool OnlineLink::start() {
  QString host = options_.host;
  while (host.endsWith('/')) host.chop(1);
  // No token cache: the demo logs in with the given user.
  client_ = std::make_shared<WordPressClient>(host + WordPressClient::kApiPath, QStringList{});
  const QVariantMap result = client_->login(options_.username, options_.password);
  // A failed login is recognised by the "error" key. client_ stays set, so the destructor still
  // closes it, while live_ stays null.
  if (result.contains("error")) {
    print("[online] login failed: " + result.value("error").toString());
    return false;
  }
  print(QStringLiteral("[online] logged in as %1 (user %2)").arg(client_->display_name(), id_text(client_->user_id())));
  uploads_ = std::make_shared<JobSyncManager>(options_.journal_dir, client_);
  uploads_->scan_for_unsynced();
  heartbeat_ = init_heartbeat_service(client_, heartbeat_source(services_.tracker()));
  init_rankings_service(client_);
  init_rankings_sync(client_);
  // The request wrapper comes first because both the live tracker and the job synchronisation take
  // it.
  api_ = init_zorvik_api(client_);
  live_ = init_live_job_tracker(api_);
  // The runner owns the database; the service only borrows it.
  job_sync_ = init_job_sync_service(std::shared_ptr<JobsStorage>(&services_.storage(), [](JobsStorage*) {}), api_);
  if (heartbeat_->is_enabled()) print("[online] heartbeat every 30 s to " + heartbeat_->heartbeat_url());
  // The timer fires through the event loop of the calling thread, so that loop must be running.
  // The synchronisation itself goes to a worker and does not hold the loop up. Its thread calls
  // print(), so the print callback must accept calls from other threads.
  QTimer::singleShot(3000, [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.emplace_back([this] {
      const SyncCounts counts = job_sync_->sync_all_pending();
      print(QStringLiteral("[online] start-up sync: %1 synced, %2 failed, %3 skipped")
                .arg(counts.synced)
                .arg(counts.failed)
                .arg(counts.skipped));
    });
  });
  return true;
}

void OnlineLink::on_job_active(const Job& job) {
  if (!live_) return;
  LiveJobData data;
  data.source_city = job.from_city;
  data.destination_city = job.to_city;
  data.cargo = job.cargo;
  data.distance_km = services_.tracker().get_distance_to_dest_km();
  data.cargo_mass_kg = job.cargo_mass;
  data.income = static_cast<double>(job.income);
  data.profile_name = profile_name();
  data.job_uuid = new_uuid();
  live_->start_job(data);
}

// The values are gathered on the calling thread and copied into the worker, so later changes in
// the tracker cannot alter a submission under way.
void OnlineLink::on_job_delivered(const Job& job, const QVariantMap& completed_row) {
  if (!live_ || !live_->is_tracking()) return;
  JobTracker& tracker = services_.tracker();
  JobCompletionData data;
  // A missing driven distance is submitted as 0.0 km.
  data.distance_km = tracker.get_driven_distance_km().value_or(0.0);
  data.cargo_mass_kg = job.cargo_mass;
  data.max_speed_kmh = tracker.get_max_speed_kmh();
  data.duration_minutes = static_cast<double>(tracker.get_duration_minutes());
  data.income = static_cast<double>(job.income);
  data.source_city = job.from_city;
  data.destination_city = job.to_city;
  data.cargo = job.cargo;
  data.job_uuid = new_uuid();
  data.profile_name = profile_name();
  const qint64 row_id = completed_row.value("id").toLongLong();
  // Guards workers_ while the thread is added. Finished threads stay in the vector until the
  // destructor joins them.
  std::lock_guard<std::mutex> lock(mutex_);
  workers_.emplace_back([this, data, row_id] {
    // The row is marked after a successful submission and not before, so a failed one leaves it
    // unmarked.
    if (live_->complete_job(data)) {
      // The row of this delivery only, by its id.
      const bool marked = job_sync_ && job_sync_->mark_job_synced(row_id, true);
      print(QStringLiteral("[online] job submitted to the rankings; row %1 %2").arg(row_id).arg(
          marked ? "marked as synchronised" : "not marked"));
    } else {
      print("[online] ⚠️ Failed to submit - will retry at next startup");
    }
  });
}

void OnlineLink::on_job_cancelled() {
  if (live_ && live_->is_tracking()) live_->stop_job();
}

}  // namespace halv
