/*
 * Reads rankings through a cache and submits finished jobs to them. RankingsService answers from
 * its maps or asks the client and stores the reply. RankingsSync checks a job, sends it with
 * retries, and takes jobs singly, as a batch or from a queue worked off in the event loop. Both
 * release their mutex_ before a network call or a wait, so other callers are not held up. syncing_
 * keeps queue runs to one at a time, which matters because events are still handled during a wait.
 */
#include "app/online/rankings_service.h"

#include <QDateTime>
#include <QEventLoop>
#include <QTimer>

#include "app/anticheat/backend_validator.h"
#include "app/truthy.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_rankings, "app.services.rankings_service")

namespace {

std::mutex g_instance_mutex;
std::shared_ptr<RankingsService> g_service;
std::shared_ptr<RankingsSync> g_sync;

}  // namespace

RankingsService::RankingsService(std::shared_ptr<WordPressClient> wp_client, RankingsClock clock)
    : wp_client_(std::move(wp_client)), clock_(std::move(clock)) {}

std::chrono::system_clock::time_point RankingsService::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

// The limit is part of the key, so the same period with limits 50 and 100 makes two entries. force
// skips the lookup but still stores the new reply.
std::optional<RankingsData> RankingsService::get_rankings(const QString& period, int limit, bool force) {
  const QString key = period + QLatin1Char('_') + QString::number(limit);
  if (!force) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rankings_.contains(key) && fetched_at_.contains(key) &&
        now() - fetched_at_.value(key) < std::chrono::seconds(CACHE_TTL_SECONDS)) {
      qCDebug(lc_rankings).noquote() << "[RANKINGS_SERVICE] Using cached rankings: " + key;
      return rankings_.value(key);
    }
  }
  qCInfo(lc_rankings).noquote()
      << QStringLiteral("[RANKINGS_SERVICE] Fetching rankings from API: period=%1, limit=%2").arg(period).arg(limit);
  // Fetched without the lock, so two callers may ask for the same key at once; the later insert
  // then replaces the earlier.
  const std::optional<RankingsData> data = wp_client_ ? wp_client_->get_zorvik_rankings(period, limit) : std::nullopt;
  // An empty reply is not cached, and an entry already stored for this key is left as it was.
  if (!data || data->isEmpty()) {
    qCWarning(lc_rankings).noquote() << "[RANKINGS_SERVICE] No rankings data received";
    return std::nullopt;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rankings_.insert(key, *data);
    // Stamped after the reply has arrived, so the lifetime does not include the time spent on the
    // request.
    fetched_at_.insert(key, now());
  }
  qCInfo(lc_rankings).noquote()
      << QStringLiteral("[RANKINGS_SERVICE] Received %1 entries").arg(data->value("entries").toList().size());
  return data;
}

// A cached rank has no age limit: it is reused until force is set, refresh_rankings drops that
// period or clear_cache runs.
std::optional<qint64> RankingsService::get_my_rank(const QString& period, bool force) {
  if (!wp_client_ || !wp_client_->is_logged_in()) return std::nullopt;
  const QString key = QStringLiteral("my_rank_") + period;
  if (!force) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = my_rank_.constFind(key);
    // An entry without a rank is no cache hit, so a driver who is not ranked is looked up again on
    // each call.
    if (it != my_rank_.constEnd() && it->has_value()) {
      qCDebug(lc_rankings).noquote() << "[RANKINGS_SERVICE] Using cached rank: " + key;
      return *it;
    }
  }
  qCInfo(lc_rankings).noquote() << "[RANKINGS_SERVICE] Fetching my rank: period=" + period;
  const std::optional<qint64> rank = wp_client_->get_my_rank(period);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    my_rank_.insert(key, rank);
  }
  if (rank) {
    qCInfo(lc_rankings).noquote() << QStringLiteral("[RANKINGS_SERVICE] ✅ My rank: #%1").arg(*rank);
  } else {
    qCInfo(lc_rankings).noquote() << "[RANKINGS_SERVICE] Not in rankings (top 500)";
  }
  return rank;
}

std::optional<RankingsData> RankingsService::refresh_rankings(const QString& period, int limit) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const QString key = period + QLatin1Char('_') + QString::number(limit);
    // Dropped before fetching, so if the request fails a later get_rankings asks again instead of
    // serving the old list. Entries for the same period with other limits stay.
    rankings_.remove(key);
    fetched_at_.remove(key);
    // The rank is only forgotten here; the next get_my_rank fetches it.
    my_rank_.remove(QStringLiteral("my_rank_") + period);
  }
  return get_rankings(period, limit, true);
}

void RankingsService::clear_cache() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rankings_.clear();
    fetched_at_.clear();
    my_rank_.clear();
  }
  qCInfo(lc_rankings).noquote() << "[RANKINGS_SERVICE] Cache cleared";
}

// oldest_cache stays an invalid QVariant while nothing is cached. my_rank_cached also counts
// periods stored without a rank.
QVariantMap RankingsService::get_cache_info() const {
  std::lock_guard<std::mutex> lock(mutex_);
  QVariant oldest;
  for (auto it = fetched_at_.begin(); it != fetched_at_.end(); ++it) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(it.value().time_since_epoch()).count());
    if (!oldest.isValid() || t < oldest.toDateTime()) oldest = t;
  }
  QStringList keys = rankings_.keys();
  // Sorted so that the result does not depend on the container's order.
  keys.sort();
  return {{"rankings_cached", rankings_.size()},
          {"cache_keys", keys},
          {"my_rank_cached", my_rank_.size()},
          {"oldest_cache", oldest}};
}

std::shared_ptr<RankingsService> init_rankings_service(std::shared_ptr<WordPressClient> wp_client) {
  auto service = std::make_shared<RankingsService>(std::move(wp_client));
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  g_service = service;
  return service;
}

std::shared_ptr<RankingsService> get_rankings_service() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  return g_service;
}

RankingsSync::RankingsSync(std::shared_ptr<WordPressClient> wp_client, JobValidator validator, Sleep sleep)
    : wp_client_(std::move(wp_client)), validator_(std::move(validator)), sleep_(std::move(sleep)) {}

// Without an injected sleep, a local event loop runs for the given time, so timers and network
// replies are still handled while user input is held back. Other methods of this object may run
// meanwhile, so no lock may be held across this call.
void RankingsSync::wait(int ms) {
  if (sleep_) {
    sleep_(ms);
    return;
  }
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// A missing field or login returns false without changing the counters; failed_count_ rises only
// when the validator refuses the job or all attempts fail.
bool RankingsSync::sync_job(const QVariantMap& job) {
  for (const char* field : {"source_city", "destination_city", "cargo", "distance_km"}) {
    if (!is_truthy(job.value(QLatin1String(field)))) {
      qCWarning(lc_rankings).noquote() << QStringLiteral("[RANKINGS_SYNC] Missing required field: %1").arg(field);
      return false;
    }
  }
  // A validator given to the constructor takes precedence over the global one. With neither, the
  // job is sent without this check.
  JobValidator validator = validator_;
  if (!validator) {
    if (BackendValidator* backend_validator = get_backend_validator()) {
      validator = [backend_validator](const QVariantMap& record) {
        // Adapts the optional reason to the plain string that JobValidator returns.
        const auto [ok, why] = backend_validator->validate_job(record);
        return std::pair<bool, QString>(ok, why.value_or(QString()));
      };
    }
  }
  if (validator) {
    const auto [valid, reason] = validator(job);
    if (!valid) {
      qCWarning(lc_rankings).noquote() << "[RANKINGS_SYNC] ❌ Job validation failed: " + reason;
      // Locked only now because the validator is outside code that should not run under mutex_.
      std::lock_guard<std::mutex> lock(mutex_);
      ++failed_count_;
      return false;
    }
  }
  if (!wp_client_ || !wp_client_->is_logged_in()) {
    qCWarning(lc_rankings).noquote() << "[RANKINGS_SYNC] Not logged in - cannot sync job";
    return false;
  }
  // MAX_RETRIES counts the first try as well: a value of 3 means at most three sends with two
  // pauses between them, and none after the last.
  for (int attempt = 1; attempt <= MAX_RETRIES; ++attempt) {
    if (attempt > 1) {
      qCInfo(lc_rankings).noquote()
          << QStringLiteral("[RANKINGS_SYNC] Retrying in %1 s...").arg(RETRY_DELAY_SECONDS);
      wait(RETRY_DELAY_SECONDS * 1000);
    }
    if (wp_client_->sync_zorvik_job_completion(job)) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++synced_count_;
      qCInfo(lc_rankings).noquote() << QStringLiteral("[RANKINGS_SYNC] ✅ Job synced (attempt %1)").arg(attempt);
      return true;
    }
    qCWarning(lc_rankings).noquote() << QStringLiteral("[RANKINGS_SYNC] Attempt %1/%2 failed").arg(attempt).arg(MAX_RETRIES);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ++failed_count_;
  qCCritical(lc_rankings).noquote() << QStringLiteral("[RANKINGS_SYNC] Failed to sync job after %1 attempts").arg(MAX_RETRIES);
  return false;
}

void RankingsSync::queue_job(const QVariantMap& job) {
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(job);
    qCInfo(lc_rankings).noquote()
        << QStringLiteral("[RANKINGS_SYNC] Job queued for sync (queue size: %1)").arg(queue_.size());
    // syncing_ is read under the same lock as the push; a new run is scheduled only when none is
    // marked as active.
    start = !syncing_;
  }
  if (!start) return;
  // The pending callback does not keep the object alive and does nothing once it is gone.
  // weak_from_this works only if a shared_ptr owns the object; otherwise the queue would not be
  // started.
  std::weak_ptr<RankingsSync> weak = weak_from_this();
  // A task of the caller's event loop, as the queue's runs are.
  QTimer::singleShot(0, [weak] {
    if (auto self = weak.lock()) self->process_queue();
  });
}

void RankingsSync::process_queue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Several jobs queued in a row each schedule a callback. The first one works through them all,
    // and one that fires during its waits returns here.
    if (syncing_) return;
    syncing_ = true;
  }
  for (;;) {
    QVariantMap job;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) break;
      // The job leaves the queue before it is sent and is not put back on failure; the outcome
      // shows only in the counters and the log.
      job = queue_.front();
      queue_.pop_front();
    }
    // Called outside the lock, because sync_job locks mutex_ itself to update the counters.
    sync_job(job);
    bool more;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      more = !queue_.empty();
    }
    // Pauses a second only between jobs: three queued jobs make two pauses.
    if (more) wait(1000);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  syncing_ = false;
}

// Bypasses the queue and syncing_. failed counts every false from sync_job, missing fields and
// login included, so it can exceed the rise in failed_count_.
QVariantMap RankingsSync::sync_batch(const QList<QVariantMap>& jobs) {
  int synced = 0, failed = 0;
  for (const QVariantMap& job : jobs) {
    if (sync_job(job)) {
      ++synced;
    } else {
      ++failed;
    }
    // Runs after the last job too, so four jobs add two seconds of pauses in total.
    wait(500);
  }
  return {{"synced", synced}, {"failed", failed}};
}

QVariantMap RankingsSync::get_stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {{"synced_count", synced_count_},
          {"failed_count", failed_count_},
          {"queue_size", static_cast<int>(queue_.size())},
          {"syncing", syncing_}};
}

// Resets only the counters; queued jobs and a run in progress are not affected.
void RankingsSync::reset_stats() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    synced_count_ = 0;
    failed_count_ = 0;
  }
  qCInfo(lc_rankings).noquote() << "[RANKINGS_SYNC] Stats reset";
}

std::shared_ptr<RankingsSync> init_rankings_sync(std::shared_ptr<WordPressClient> wp_client) {
  // Created as a shared_ptr because queue_job relies on weak_from_this.
  auto sync = std::make_shared<RankingsSync>(std::move(wp_client));
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  g_sync = sync;
  return sync;
}

// Returns null until init_rankings_sync has run.
std::shared_ptr<RankingsSync> get_rankings_sync() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  return g_sync;
}

}  // namespace halv
