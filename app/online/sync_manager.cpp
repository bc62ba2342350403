/*
 * Journal paths gather in sync_queue_; a run copies that queue, uploads the files one after
 * another and moves the accepted ones into "synced". Callers add paths and post a run to context_,
 * which lives on the worker thread. mutex_ guards the queue, syncing_ and pending_runs_ but is not
 * held during an upload, so queueing does not wait for the network. A path leaves the queue when
 * upload_one() returns true and otherwise stays for a later run. The free functions at the end
 * sort journals into user folders and hold the one shared manager.
 */
#include "app/online/sync_manager.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include "storage/backend_http.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_sync_manager, "app.job.sync_manager")

namespace {
std::mutex g_instance_mutex;
std::shared_ptr<JobSyncManager> g_instance;
}  // namespace

JobSyncManager::JobSyncManager(const QString& storage_dir, std::shared_ptr<WordPressClient> wp_client, Pause pause)
    : storage_dir_(storage_dir), wp_client_(std::move(wp_client)), pause_(std::move(pause)) {
  if (!QDir().mkpath(storage_dir_))
    qCCritical(lc_sync_manager).noquote() << "[SYNC_MANAGER] Cannot create the journal folder: " + storage_dir_;
  thread_ = new QThread;
  thread_->setObjectName(QStringLiteral("journal-upload"));
  // It has no parent, because an object with one cannot move to another thread. Once the thread
  // finishes, deleteLater destroys it there, so the destructor leaves it alone.
  context_ = new QObject;
  context_->moveToThread(thread_);
  QObject::connect(thread_, &QThread::finished, context_, &QObject::deleteLater);
  thread_->start();
  qCInfo(lc_sync_manager).noquote() << "[SYNC_MANAGER] Initialized - monitoring: " + storage_dir_;
}

// Posted runs capture `this`, so the thread must end before the members go. quit() also ends the
// loop in pause(), which cuts retry waits short, but a batch under way still tries its remaining
// files before wait() returns.
JobSyncManager::~JobSyncManager() {
  thread_->quit();
  thread_->wait();
  delete thread_;
}

void JobSyncManager::pause(int ms) {
  if (pause_) {
    pause_(ms);
    return;
  }
  // The nested loop keeps handling events, so a posted run can start inside this wait;
  // process_queue() then sees syncing_ set and returns at once.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void JobSyncManager::scan_for_unsynced() {
  qCInfo(lc_sync_manager).noquote() << "[SYNC_MANAGER] Scanning for unsynced logs...";
  const QFileInfoList files =
      QDir(storage_dir_).entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
  // Every file is queued before the one run starts: the worker could otherwise begin with the
  // first file alone, and the rest would wait for a queueing that never comes before the next start.
  for (const QFileInfo& f : files) enqueue(f.filePath());
  if (!files.isEmpty()) start_run();
}

bool JobSyncManager::enqueue(const QString& path) {
  if (!QFileInfo::exists(path)) {
    qCWarning(lc_sync_manager).noquote() << "[SYNC_MANAGER] Cannot add to queue - file not found: " + path;
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A path already queued still counts as success, so add_to_queue() starts a run that retries it.
  if (!sync_queue_.contains(path)) {
    sync_queue_.append(path);
    qCInfo(lc_sync_manager).noquote() << "[SYNC_MANAGER] Added to queue: " + QFileInfo(path).fileName();
  }
  return true;
}

void JobSyncManager::add_to_queue(const QString& path) {
  if (enqueue(path)) start_run();
}

void JobSyncManager::start_run() {
  {
    // Counted before the call is posted; otherwise wait_idle() could see zero while a run is still
    // waiting to start.
    std::lock_guard<std::mutex> lock(mutex_);
    ++pending_runs_;
  }
  QMetaObject::invokeMethod(context_, [this] {
    process_queue();
    std::lock_guard<std::mutex> lock(mutex_);
    --pending_runs_;
    idle_.notify_all();
  });
}

void JobSyncManager::wait_idle() const {
  std::unique_lock<std::mutex> lock(mutex_);
  // syncing_ is tested too, because a direct call of process_queue() is not counted in
  // pending_runs_. Must not be called on the worker thread, which would then wait for itself.
  idle_.wait(lock, [this] { return pending_runs_ == 0 && !syncing_; });
}

QStringList JobSyncManager::queue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sync_queue_;
}

bool JobSyncManager::is_syncing() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return syncing_;
}

void JobSyncManager::process_queue() {
  QStringList batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (syncing_ || sync_queue_.isEmpty()) return;
    syncing_ = true;
    // The copy lets paths be added during the run. With a, b and c queued and only b failing,
    // there is one pause and the queue ends as b alone.
    batch = sync_queue_;
  }
  qCInfo(lc_sync_manager).noquote() << QStringLiteral("[SYNC_MANAGER] Starting sync process (%1 files)").arg(batch.size());
  for (const QString& path : batch) {
    if (upload_one(path)) {
      std::lock_guard<std::mutex> lock(mutex_);
      sync_queue_.removeAll(path);
    } else {
      pause(kRetryPauseMs);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    syncing_ = false;
  }
  idle_.notify_all();
  qCInfo(lc_sync_manager).noquote() << "[SYNC_MANAGER] Sync process finished";
}

// True means the path is finished with, not that it was uploaded: a journal without job_uuid also
// returns true, as a retry could not help. It stays in the folder, so the next scan queues it
// again.
bool JobSyncManager::upload_one(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    qCCritical(lc_sync_manager).noquote() << "[SYNC_MANAGER] ❌ Error syncing file " + name + ": " + file.errorString();
    return false;
  }
  QVariantMap journal;
  if (file.size() > backend::kMaxReplyBytes || !backend::parse_object(file.readAll(), &journal)) {
    qCCritical(lc_sync_manager).noquote() << "[SYNC_MANAGER] ❌ Error syncing file " + name + ": not a JSON object";
    return false;
  }
  // Windows does not rename a file that is still open.
  file.close();
  const QString uuid = journal.value("job_uuid").toString();
  if (uuid.isEmpty()) {
    qCCritical(lc_sync_manager).noquote() << "[SYNC_MANAGER] Invalid log file (no job_uuid): " + name;
    return true;
  }
  qCInfo(lc_sync_manager).noquote() << "[SYNC_MANAGER] Syncing job " + uuid + "...";
  if (!wp_client_ || !wp_client_->upload_job_log(uuid, journal)) {
    qCWarning(lc_sync_manager).noquote() << "[SYNC_MANAGER] ❌ Failed to sync: " + name + " (will retry later)";
    return false;
  }
  const QString synced_dir = QDir(storage_dir_).filePath(QStringLiteral("synced"));
  const QString target = QDir(synced_dir).filePath(name);
  if (!QDir().mkpath(synced_dir)) {
    qCCritical(lc_sync_manager).noquote() << "[SYNC_MANAGER] ❌ Error syncing file " + name + ": cannot create " + synced_dir;
    return false;
  }
  // An earlier copy of the same journal is replaced; otherwise this one would be uploaded again
  // at every start.
  if (QFileInfo::exists(target) && !QFile::remove(target)) {
    qCCritical(lc_sync_manager).noquote() << "[SYNC_MANAGER] ❌ Error syncing file " + name + ": cannot replace " + target;
    return false;
  }
  // QFile::rename does not overwrite, hence the removal above. If the move fails, the journal
  // stays queued and is sent again in a later run.
  if (!QFile::rename(path, target)) {
    qCCritical(lc_sync_manager).noquote() << "[SYNC_MANAGER] ❌ Error syncing file " + name + ": cannot move it to " + synced_dir;
    return false;
  }
  qCInfo(lc_sync_manager).noquote() << "[SYNC_MANAGER] ✅ Synced and moved: " + name;
  return true;
}

QString user_journal_dir(const QString& journals_root, qint64 user_id) {
  return QDir(journals_root).filePath(QStringLiteral("user_%1").arg(user_id));
}

int adopt_unowned_journals(const QString& journals_root, const QString& user_dir,
                           const std::function<bool(const QString& job_uuid)>& is_users_job) {
  // With both paths the same folder, each file would be its own target and fail as already
  // existing.
  if (QDir(journals_root).absolutePath() == QDir(user_dir).absolutePath()) return 0;
  const QFileInfoList files =
      QDir(journals_root).entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
  int moved = 0;
  for (const QFileInfo& f : files) {
    QFile file(f.filePath());
    QVariantMap journal;
    if (!file.open(QIODevice::ReadOnly) || file.size() > backend::kMaxReplyBytes ||
        !backend::parse_object(file.readAll(), &journal))
      continue;
    file.close();
    const QString uuid = journal.value("job_uuid").toString();
    if (uuid.isEmpty() || !is_users_job(uuid)) continue;
    const QString target = QDir(user_dir).filePath(f.fileName());
    // The user folder is created only once a journal belongs in it. An existing file of the same
    // name is kept, and the journal stays in the root.
    if (!QDir().mkpath(user_dir) || QFileInfo::exists(target) || !QFile::rename(f.filePath(), target)) {
      qCWarning(lc_sync_manager).noquote() << "[SYNC_MANAGER] Cannot move " + f.fileName() + " to " + user_dir;
      continue;
    }
    ++moved;
  }
  // The difference also includes unreadable files and failed moves: 5 files with 2 moved report 3.
  if (files.size() > moved)
    qCInfo(lc_sync_manager).noquote()
        << QStringLiteral("[SYNC_MANAGER] %1 journal(s) of no known user kept aside (not sent with this login)")
               .arg(files.size() - moved);
  return moved;
}

std::shared_ptr<JobSyncManager> get_sync_manager(const QString& storage_dir, std::shared_ptr<WordPressClient> wp_client) {
  // Held through the creation, so two first calls at once cannot build two managers.
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (g_instance) return g_instance;
  if (storage_dir.isEmpty() || !wp_client) {
    qCCritical(lc_sync_manager).noquote() << "[SYNC_MANAGER] SyncManager must be initialized with storage_dir and wp_client first";
    return nullptr;
  }
  g_instance = std::make_shared<JobSyncManager>(storage_dir, std::move(wp_client));
  return g_instance;
}

}  // namespace halv
