#pragma once
// Rankings for the user interface with little backend traffic: each list is kept for 300 s,
// the own rank until it is refreshed. Used from several worker threads at once, so the caches
// sit under a lock. Beside it, the offered queue with retries for the client's completion
// submission.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <QHash>
#include <QLoggingCategory>
#include <QString>
#include <QVariantMap>

#include "storage/wordpress_client.h"

namespace halv {

Q_DECLARE_LOGGING_CATEGORY(lc_rankings)

using RankingsClock = std::function<std::chrono::system_clock::time_point()>;

class RankingsService {
 public:
  static constexpr int CACHE_TTL_SECONDS = 300;

  explicit RankingsService(std::shared_ptr<WordPressClient> wp_client, RankingsClock clock = {});

  std::optional<RankingsData> get_rankings(const QString& period = QStringLiteral("monthly"), int limit = 100,
                                           bool force = false);
  std::optional<qint64> get_my_rank(const QString& period = QStringLiteral("monthly"), bool force = false);
  std::optional<RankingsData> refresh_rankings(const QString& period = QStringLiteral("monthly"), int limit = 100);
  void clear_cache();
  QVariantMap get_cache_info() const;

 private:
  std::chrono::system_clock::time_point now() const;

  std::shared_ptr<WordPressClient> wp_client_;
  RankingsClock clock_;
  mutable std::mutex mutex_;
  QHash<QString, RankingsData> rankings_;
  QHash<QString, std::chrono::system_clock::time_point> fetched_at_;
  QHash<QString, std::optional<qint64>> my_rank_;
};

std::shared_ptr<RankingsService> init_rankings_service(std::shared_ptr<WordPressClient> wp_client);
std::shared_ptr<RankingsService> get_rankings_service();

// (valid, reason) for a job record; without one the process-wide backend validator judges.
using JobValidator = std::function<std::pair<bool, QString>(const QVariantMap&)>;

class RankingsSync : public std::enable_shared_from_this<RankingsSync> {
 public:
  static constexpr int MAX_RETRIES = 3;
  static constexpr int RETRY_DELAY_SECONDS = 5;
  using Sleep = std::function<void(int ms)>;

  // `sleep` waits while the calling thread's events run; tests give one that only records.
  explicit RankingsSync(std::shared_ptr<WordPressClient> wp_client, JobValidator validator = {}, Sleep sleep = {});

  bool sync_job(const QVariantMap& job);
  void queue_job(const QVariantMap& job);
  QVariantMap sync_batch(const QList<QVariantMap>& jobs);
  QVariantMap get_stats() const;
  void reset_stats();

 private:
  void process_queue();
  void wait(int ms);

  std::shared_ptr<WordPressClient> wp_client_;
  JobValidator validator_;
  Sleep sleep_;
  mutable std::mutex mutex_;
  std::deque<QVariantMap> queue_;
  bool syncing_ = false;
  int synced_count_ = 0;
  int failed_count_ = 0;
};

std::shared_ptr<RankingsSync> init_rankings_sync(std::shared_ptr<WordPressClient> wp_client);
std::shared_ptr<RankingsSync> get_rankings_sync();

}  // namespace halv
