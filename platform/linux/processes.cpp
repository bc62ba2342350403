/*
 * Finds this user's processes by their executable through /proc, kills one by id, and starts
 * programs that outlive the caller. start_detached() forks twice: the child opens a new session,
 * forks the grandchild and exits, and the grandchild executes the program. The parent reaps the
 * child, then reads the pipe, where end of file means the exec went through and two integers name
 * the failed step and its errno.
 */
#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>

namespace platform {

namespace {

// The real user id from /proc/<pid>/status; -1 when unreadable (ended, or not ours to see).
long long status_uid(const std::string& proc_dir) {
  std::ifstream in(proc_dir + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) == 0) return std::strtoll(line.c_str() + 4, nullptr, 10);
  }
  return -1;
}

std::string exe_of(const std::string& proc_dir) {
  char buf[4096];
  const ssize_t n = readlink((proc_dir + "/exe").c_str(), buf, sizeof buf - 1);
  // readlink adds no terminating zero, so the string is built from the length.
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  // A program whose file was replaced since it started still runs from the old one.
  static const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::vector<int64_t> own_processes_of_executable(const std::string& executable_path) {
  std::vector<int64_t> found;
  DIR* dir = opendir("/proc");
  if (!dir) return found;
  const long long me = static_cast<long long>(getuid());
  const long long self = static_cast<long long>(getpid());
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long long pid = std::strtoll(entry->d_name, &end, 10);
    // Skips entries that are not purely numeric, and this process itself.
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    const std::string proc_dir = std::string("/proc/") + entry->d_name;
    if (status_uid(proc_dir) != me) continue;
    // An exact text match against the resolved link, so a path that goes through a symlink finds
    // nothing.
    if (exe_of(proc_dir) != executable_path) continue;
    found.push_back(pid);
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

bool kill_process(int64_t pid, std::string* error) {
  // To kill(), zero or a negative id means a process group or every process it may signal, so
  // these must not get through.
  if (pid <= 0) {
    if (error) *error = "invalid process id";
    return false;
  }
  if (kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
    if (error) *error = errno_text("kill");
    return false;
  }
  return true;
}

bool start_detached(const std::string& program, const std::string& working_dir, std::string* error,
                    const std::vector<std::string>& arguments) {
  // Made before the fork: the child may only make async-signal-safe calls.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The grandchild reports a failed exec through this pipe; a successful exec closes it silently.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = errno_text("pipe");
    return false;
  }
  const pid_t child = fork();
  if (child < 0) {
    if (error) *error = errno_text("fork");
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    close(report[0]);
    const auto fail = [&](int stage) {
      // Two integers are far below PIPE_BUF, so the report arrives whole or not at all.
      const int codes[2] = {stage, errno};
      ssize_t ignored = write(report[1], codes, sizeof codes);
      (void)ignored;
      // Unlike exit, this neither runs the parent's atexit handlers nor flushes its copied stdio
      // buffers.
      _exit(127);
    };
    if (setsid() < 0) fail(1);
    // The grandchild is no session leader, so it cannot gain a controlling terminal by opening
    // one. Once its parent exits it is no longer ours to reap.
    const pid_t grandchild = fork();
    if (grandchild < 0) fail(2);
    if (grandchild > 0) _exit(0);
    if (chdir(working_dir.c_str()) != 0) fail(3);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) fail(4);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    // If a standard descriptor was closed before, null_fd may itself be 0, 1 or 2 and must stay
    // open.
    if (null_fd > 2) close(null_fd);
    // The signal mask survives exec; without this the program would inherit whatever the calling
    // thread had blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(program.c_str(), argv.data());
    fail(5);
  }
  // Our own copy of the write end must go, or the read below would never see end of file.
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int codes[2] = {0, 0};
  ssize_t n;
  do {
    // Blocks until the grandchild has executed the program or failed.
    n = read(report[0], codes, sizeof codes);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof codes)) {
    static const char* const stages[] = {"", "setsid", "fork", "chdir", "open /dev/null", "exec"};
    const int stage = codes[0] >= 1 && codes[0] <= 5 ? codes[0] : 5;
    if (error) *error = std::string(stages[stage]) + ": " + std::strerror(codes[1]);
    return false;
  }
  // No report came, but the child itself ended badly, for example by a signal before it could
  // fork.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (error) *error = "the starter process failed";
    return false;
  }
  return true;
}

}  // namespace platform
