/*
 * Runs work on its own threads and posts results as events to one QObject living on the creating
 * thread, with a done flag per thread that lets start() join finished ones without a long wait.
 */
#include "app/storage_helpers/worker_threads.h"

#include <exception>

#include <QDebug>
#include <QMetaObject>
#include <QTimer>

namespace halv {

WorkerThreads::WorkerThreads() : context_(new QObject()) {}

// Workers post through context_, so they are joined before it is deleted; the deletion also drops
// tasks still queued to it.
WorkerThreads::~WorkerThreads() {
  wait_all();
  delete context_;
}

void WorkerThreads::start(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Finished threads are joined here, so a long run keeps no dead threads.
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([work = std::move(work), done] {
    try {
      work();
    } catch (const std::exception& e) {
      qCritical().noquote() << "[WORKER] Unhandled error: " + QString::fromUtf8(e.what());
    } catch (...) {
      qCritical() << "[WORKER] Unhandled error";
    }
    done->store(true);
  });
  threads_.push_back(Worker{std::move(t), done});
}

void WorkerThreads::to_gui(std::function<void()> task) const {
  QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

// A worker has no event loop to fire a timer, so the timer is started on the creating thread.
void WorkerThreads::to_gui_later(int ms, std::function<void()> task) const {
  QMetaObject::invokeMethod(
      context_, [ctx = context_, ms, task = std::move(task)] { QTimer::singleShot(ms, ctx, task); },
      Qt::QueuedConnection);
}

void WorkerThreads::wait_all() {
  // Joining happens outside the lock, since a worker may call start() meanwhile; the next pass
  // collects what it added.
  for (;;) {
    std::vector<Worker> running;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running.swap(threads_);
    }
    if (running.empty()) return;
    for (auto& w : running) {
      if (!w.thread.joinable()) continue;
      // A thread cannot join itself.
      if (w.thread.get_id() == std::this_thread::get_id())
        w.thread.detach();
      else
        w.thread.join();
    }
  }
}

}  // namespace halv
