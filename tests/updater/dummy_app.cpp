// Stands in for the desktop application: records how it was started, then ends at once, after a
// while, or never (NIMBREL_DUMMY_MODE = "", "exit_after_ms:N", "stay").
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (const char* record = std::getenv("NIMBREL_DUMMY_RECORD")) {
    char cwd[PATH_MAX] = "";
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    if (FILE* f = std::fopen(record, "a")) {
      std::fprintf(f, "pid=%d ppid=%d sid=%d argc=%d stdin_tty=%d cwd=%s args=", getpid(), getppid(), getsid(0), argc,
                   isatty(0), cwd);
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s%s", i > 1 ? " " : "", argv[i]);
      std::fprintf(f, "\n");
      std::fclose(f);
    }
  }
  const char* mode = std::getenv("NIMBREL_DUMMY_MODE");
  if (mode && std::strcmp(mode, "stay") == 0) {
    for (;;) pause();
  }
  if (mode && std::strncmp(mode, "exit_after_ms:", 14) == 0) usleep(static_cast<useconds_t>(std::atoi(mode + 14)) * 1000u);
  return 0;
}
