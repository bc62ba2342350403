#pragma once
// The program's one reader of termination requests (SIGTERM, SIGINT: a logout, a shutdown, a
// session manager). Whatever window is up, a request ends the run through that stage's ordinary
// close: the stage on screen (the login window, the start-up, the main window) says what its
// close is, and a request first closes any modal window above it (a message box), whose own
// event loop would otherwise keep the stage from ending.
#include <functional>

class QWidget;

namespace halv {

// Starts reading the requests on the GUI thread (once; the Qt application must exist).
// Signals that arrive before are kept and read then.
void watch_termination_requests();

// True once a request arrived in this run.
bool termination_requested();

// The current stage's close for as long as it lives; the previous stage's close again after.
// `own` is the stage's window when it runs modally itself (the login window): the modal windows
// above it are closed, it is left to `close`.
class TerminationClose {
 public:
  explicit TerminationClose(std::function<void()> close, QWidget* own = nullptr);
  ~TerminationClose();
  TerminationClose(const TerminationClose&) = delete;
  TerminationClose& operator=(const TerminationClose&) = delete;

 private:
  friend void watch_termination_requests();
  static void on_request();

  std::function<void()> close_;
  QWidget* own_;
  TerminationClose* previous_;
};

}  // namespace halv
