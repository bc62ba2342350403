#pragma once
// One thread that runs posted tasks one at a time in submission order, so that a caller on a
// thread that must not wait (the plug-in client's, the window's) hands its disk work over and
// goes on. A task posted under a key replaces a queued task of the same key that has not run
// yet (and takes its turn after everything posted before it): a figure rewritten every few
// seconds is written once with its latest value.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace halv {

class SerialWorker {
 public:
  explicit SerialWorker(std::string name);
  // Runs what is queued, then joins.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(std::function<void()> task);
  void post_latest(const std::string& key, std::function<void()> task);
  // Waits until every task posted before the call has run (at once on the worker itself).
  void wait_idle();
  // Runs what is queued and ends the thread; later posts run at once on the caller.
  void stop();
  bool on_worker() const { return std::this_thread::get_id() == thread_.get_id(); }
  // True when a task posted without a key waits behind the running one.
  bool has_queued_unkeyed();

 private:
  struct Task {
    std::string key;
    std::function<void()> run;
  };
  void loop();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<Task> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace halv
