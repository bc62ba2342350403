#pragma once
// Uploads the job journals of the journal folder and moves each uploaded file into its
// subfolder "synced". The uploads run on a worker thread with an event loop of its own, so
// they go on whatever the thread that queued them does.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include "storage/wordpress_client.h"

class QThread;
class QObject;

namespace halv {

Q_DECLARE_LOGGING_CATEGORY(lc_sync_manager)

class JobSyncManager {
 public:
  static constexpr int kRetryPauseMs = 5000;
  // Waits on the worker thread; tests give one that records the pause.
  using Pause = std::function<void(int ms)>;

  JobSyncManager(const QString& storage_dir, std::shared_ptr<WordPressClient> wp_client, Pause pause = {});
  ~JobSyncManager();
  JobSyncManager(const JobSyncManager&) = delete;
  JobSyncManager& operator=(const JobSyncManager&) = delete;

  void scan_for_unsynced();
  void add_to_queue(const QString& path);
  // One queue run on the calling thread (the worker runs them on its own).
  void process_queue();

  QString storage_dir() const { return storage_dir_; }
  QStringList queue() const;
  bool is_syncing() const;
  // Blocks until no run is under way and none is waiting to start.
  void wait_idle() const;

 private:
  bool upload_one(const QString& path);
  bool enqueue(const QString& path);  // false when the file does not exist
  void start_run();
  void pause(int ms);

  QString storage_dir_;
  std::shared_ptr<WordPressClient> wp_client_;
  Pause pause_;
  mutable std::mutex mutex_;
  mutable std::condition_variable idle_;
  QStringList sync_queue_;
  bool syncing_ = false;
  int pending_runs_ = 0;
  QThread* thread_ = nullptr;
  QObject* context_ = nullptr;
};

// Each user's journals lie in a folder of their own under the journal root, so that the
// queue of one login never holds another user's journals: "<root>/user_<id>".
QString user_journal_dir(const QString& journals_root, qint64 user_id);
// Journals in the root folder itself were written while no user was known (nobody logged in,
// a database bound to nobody yet, or an earlier version). Those whose job is this user's
// (`is_users_job` with the journal's "job_uuid": the job is in the user's own database) move
// into `user_dir`; the others stay where they are, for their own driver. Returns how many moved.
int adopt_unowned_journals(const QString& journals_root, const QString& user_dir,
                           const std::function<bool(const QString& job_uuid)>& is_users_job);

// The first call must give both and creates the manager; later calls return it.
std::shared_ptr<JobSyncManager> get_sync_manager(const QString& storage_dir = QString(),
                                                 std::shared_ptr<WordPressClient> wp_client = nullptr);

}  // namespace halv
