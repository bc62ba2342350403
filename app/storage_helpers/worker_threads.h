#pragma once
// Short-lived worker threads for one owner, and the hand-over of their results to the thread
// that created the owner (the GUI thread). The owner joins what is still running when it goes.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QObject>
#include <QPointer>

namespace halv {

class WorkerThreads {
 public:
  WorkerThreads();
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Runs `work` on a new thread; any exception it lets through is logged there.
  void start(std::function<void()> work);
  // Queues `task` to the creating thread's event loop.
  void to_gui(std::function<void()> task) const;
  // Runs `task` on the creating thread after `ms` milliseconds.
  void to_gui_later(int ms, std::function<void()> task) const;
  // Joins every thread started so far (tests; shutdown).
  void wait_all();

 private:
  QObject* context_;
  std::mutex mutex_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> threads_;
};

}  // namespace halv
