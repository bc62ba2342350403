#include "storage/serial_worker.h"

#include <algorithm>
#include <exception>

#include <QLoggingCategory>
#include <QString>

Q_LOGGING_CATEGORY(lc_serial_worker, "storage.worker")

namespace halv {

SerialWorker::SerialWorker(std::string name) : name_(std::move(name)) {
  thread_ = std::thread([this] { loop(); });
}

SerialWorker::~SerialWorker() { stop(); }

void SerialWorker::post(std::function<void()> task) { post_latest(std::string(), std::move(task)); }

void SerialWorker::post_latest(const std::string& key, std::function<void()> task) {
  {
    std::unique_lock lock(mutex_);
    if (!stopping_) {
      // The newer one goes to the end: it never holds back what was posted in between.
      if (!key.empty()) std::erase_if(queue_, [&](const Task& queued) { return queued.key == key; });
      queue_.push_back({key, std::move(task)});
      cv_.notify_one();
      return;
    }
  }
  task();  // stopped: nothing is left behind unwritten
}

bool SerialWorker::has_queued_unkeyed() {
  std::lock_guard lock(mutex_);
  for (const Task& t : queue_)
    if (t.key.empty()) return true;
  return false;
}

void SerialWorker::wait_idle() {
  if (on_worker()) return;
  std::unique_lock lock(mutex_);
  idle_cv_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void SerialWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    cv_.notify_all();
  }
  if (!thread_.joinable()) return;
  // Stopped from one of its own tasks (its owner let go there): the thread cannot join itself.
  if (on_worker())
    thread_.detach();
  else
    thread_.join();
}

void SerialWorker::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) break;  // stopping, all done
    Task task = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    try {
      task.run();
    } catch (const std::exception& e) {
      qCCritical(lc_serial_worker).noquote() << QString::fromStdString("[" + name_ + "] task failed: ") + e.what();
    } catch (...) {
      qCCritical(lc_serial_worker).noquote() << QString::fromStdString("[" + name_ + "] task failed");
    }
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_cv_.notify_all();
  }
  busy_ = false;
  idle_cv_.notify_all();
}

}  // namespace halv
