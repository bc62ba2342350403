#pragma once
// Process-level services of the desktop program: the termination request (SIGTERM, SIGINT)
// as a readable descriptor, the names of the process's threads, and the immediate exit.
#include <string>
#include <vector>

namespace platform {

// Installs handlers for SIGTERM and SIGINT that make the returned descriptor readable (one
// byte per signal); -1 when that failed. Installed once; later calls return the same one.
int termination_request_fd();
// Reads the pending bytes of that descriptor; true when there was a request.
bool take_termination_request();

struct ThreadInfo {
  std::string name;
  bool main = false;  // the process's first thread
};
// The threads of this process as the system lists them (empty when it cannot tell).
std::vector<ThreadInfo> list_threads();

// Ends the process at once with `code`: no destructors, no exit handlers.
[[noreturn]] void exit_now(int code);

}  // namespace platform
