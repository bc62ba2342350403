#pragma once
// The job database's work of the running program, off the threads that must never wait on the
// disk (the plug-in client's, the window's): one thread, tasks in submission order, so a job's
// start, its progress, its cancellation or delivery and the next job's start reach the database
// in the order they happened. A step that met a busy or locked file, a full disk or an I/O
// error is tried again, later, until it gets through or the program closes; what comes after
// it waits, so the order holds.
#include <condition_variable>
#include <functional>
#include <mutex>

#include "storage/serial_worker.h"

namespace halv {

class JobDbWorker {
 public:
  // `name`: the thread's, in its log lines (the reports database has a worker of its own).
  explicit JobDbWorker(std::string name = "job-db");
  ~JobDbWorker();
  JobDbWorker(const JobDbWorker&) = delete;
  JobDbWorker& operator=(const JobDbWorker&) = delete;

  // Runs `task` once.
  void post(std::function<void()> task);
  // Runs `task` under `key`: a queued task of the same key that has not run is dropped, and
  // `task` runs after everything posted so far.
  void post_latest(const std::string& key, std::function<void()> task);
  // Runs `task`, and again while its run met a failure that a later attempt may not meet, until
  // another task (not a keyed one) waits behind it: a job's start that cannot be written gives
  // way to the job's delivery, which stores the job whole. `give_way` false: until it gets
  // through (what comes after it waits), for steps that no later one makes good.
  void post_retrying(std::function<void()> task, bool give_way = true);
  // On the worker: runs `attempt` until it returns true, or returns false with no transient
  // failure met, or the worker stops, or (`give_way`) another task waits; waits between
  // attempts (0.5 s, doubling to 10 s). True when an attempt returned true.
  bool retry(const std::function<bool(int attempt)>& attempt, bool give_way = false);
  void wait_idle() { worker_.wait_idle(); }
  // True on the worker's own thread while it runs.
  bool on_worker() const { return worker_.on_worker(); }
  // Ends the waits between attempts: a step that still fails is left for the next start.
  // Queued tasks run once each, then the thread ends.
  void stop();
  bool stopping() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  SerialWorker worker_;
};

}  // namespace halv
