#pragma once
// The backend services beside the headless runner, wired as the start-up does after a login:
// heartbeat, rankings, request wrapper, live job tracker, job synchronisation 3 s later on a
// worker thread, and the journal upload queue. Each delivered job goes to the rankings on a
// worker thread of its own.
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QString>
#include <QVariantMap>

#include "app/app_state.h"

namespace halv {

class HeadlessServices;
class HeartbeatService;
class JobSyncManager;
class JobSyncService;
class JobsStorage;
class LiveJobTracker;
class WordPressClient;
class ZorvikAPIWrapper;

struct OnlineLinkOptions {
  QString host;      // https://host[:port]
  QString username;
  QString password;
  QString journal_dir;
  std::function<void(const QString& line)> print;
};

class OnlineLink {
 public:
  OnlineLink(OnlineLinkOptions options, HeadlessServices& services);
  ~OnlineLink();  // waits for the submissions under way
  OnlineLink(const OnlineLink&) = delete;
  OnlineLink& operator=(const OnlineLink&) = delete;

  // Logs in and creates the services; false (with the reason printed) when the login failed.
  bool start();
  void on_job_active(const Job& job);
  void on_job_delivered(const Job& job, const QVariantMap& completed_row);
  void on_job_cancelled();

 private:
  void print(const QString& line) const;

  OnlineLinkOptions options_;
  HeadlessServices& services_;
  std::shared_ptr<WordPressClient> client_;
  std::shared_ptr<ZorvikAPIWrapper> api_;
  std::shared_ptr<LiveJobTracker> live_;
  std::shared_ptr<JobSyncService> job_sync_;
  std::shared_ptr<HeartbeatService> heartbeat_;
  std::shared_ptr<JobSyncManager> uploads_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
};

}  // namespace halv
