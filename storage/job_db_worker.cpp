/*
 * Runs database tasks in order on one SerialWorker thread and repeats those that met a transient
 * failure. That is read from JobsStorage's per-thread counter, so a task need not report it; the
 * stop flag and condition variable end a wait between attempts early.
 */
#include "storage/job_db_worker.h"

#include <algorithm>
#include <chrono>

#include "storage/jobs_storage.h"

namespace halv {

JobDbWorker::JobDbWorker(std::string name) : worker_(std::move(name)) {}

JobDbWorker::~JobDbWorker() { stop(); }

void JobDbWorker::post(std::function<void()> task) { worker_.post(std::move(task)); }

void JobDbWorker::post_latest(const std::string& key, std::function<void()> task) {
  worker_.post_latest(key, std::move(task));
}

void JobDbWorker::post_retrying(std::function<void()> task, bool give_way) {
  worker_.post([this, give_way, task = std::move(task)] {
    retry([&](int) {
      const int before = JobsStorage::transient_failures_on_this_thread();
      task();
      return JobsStorage::transient_failures_on_this_thread() == before;
    }, give_way);
  });
}

bool JobDbWorker::retry(const std::function<bool(int attempt)>& attempt, bool give_way) {
  std::chrono::milliseconds wait(500);
  for (int n = 0;; ++n) {
    const int before = JobsStorage::transient_failures_on_this_thread();
    if (attempt(n)) return true;
    // An unchanged counter means the attempt failed for a reason that another try would not cure.
    if (JobsStorage::transient_failures_on_this_thread() == before) return false;
    if (give_way && worker_.has_queued_unkeyed()) return false;
    std::unique_lock lock(mutex_);
    if (cv_.wait_for(lock, wait, [&] { return stopping_; })) return false;
    // The waits run 500, 1000, 2000, 4000, 8000 and then 10000 ms.
    wait = std::min<std::chrono::milliseconds>(wait * 2, std::chrono::seconds(10));
  }
}

void JobDbWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set before the worker is stopped, so a waiting retry wakes up.
    stopping_ = true;
  }
  cv_.notify_all();
  worker_.stop();
}

bool JobDbWorker::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

}  // namespace halv
