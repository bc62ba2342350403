/*
 * Turns SIGTERM and SIGINT into bytes in a pipe, so that ordinary code can wait on a descriptor,
 * and also lists threads and ends the process. termination_request_fd() must run first: it creates
 * the pipe in g_pipe and installs the handlers. take_termination_request() then drains it, and
 * reports false while there is no pipe.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace platform {

namespace {

int g_pipe[2] = {-1, -1};

void on_signal(int) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a request; nothing else to do in a handler.
  [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

int termination_request_fd() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Non-blocking at both ends: the handler cannot stall on a full pipe, and draining stops at an
    // empty one.
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      g_pipe[0] = g_pipe[1] = -1;
      return;
    }
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  });
  return g_pipe[0];
}

bool take_termination_request() {
  if (g_pipe[0] < 0) return false;
  char buffer[64];
  bool any = false;
  while (read(g_pipe[0], buffer, sizeof buffer) > 0) any = true;
  return any;
}

std::vector<ThreadInfo> list_threads() {
  std::vector<ThreadInfo> threads;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return threads;
  const std::string self = std::to_string(getpid());
  while (dirent* entry = readdir(dir)) {
    const std::string id = entry->d_name;
    if (id == "." || id == "..") continue;
    std::ifstream comm("/proc/self/task/" + id + "/comm");
    ThreadInfo info;
    std::getline(comm, info.name);
    // On Linux the main thread's id equals the process id.
    info.main = id == self;
    threads.push_back(info);
  }
  closedir(dir);
  return threads;
}

// Skips atexit handlers and static destructors.
void exit_now(int code) { std::_Exit(code); }

}  // namespace platform
