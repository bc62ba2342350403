/*
 * Takes the command token from the environment, or else from a file in the user's data folder. The
 * folders are made first, then the shared retry loop calls the reader and writer here. The writer
 * does not hand its token back; the loop reads it from the file.
 */
#include "platform/command_token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../common/token_text.h"
#include "platform/app_paths.h"

namespace platform {

namespace {

// Reading stops at this many bytes; a token line written here is 17 with its newline.
constexpr std::size_t kMaxFileBytes = 256;

std::string errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

bool random_token(std::string* out, std::string* error) {
  out->clear();
  unsigned char bytes[64];
  // Rejected bytes yield no character, so one batch of 64 may not fill the token; a call cut short
  // by a signal is repeated.
  while (out->size() < kCommandTokenLength) {
    const ssize_t n = getrandom(bytes, sizeof bytes, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno_text("getrandom", errno);
      return false;
    }
    token_text::append_from_random(bytes, static_cast<std::size_t>(n), kCommandTokenLength, out);
  }
  return true;
}

// mkdir -p with owner-only folders; existing folders keep their mode.
bool make_dirs(const std::string& dir, std::string* error) {
  // Starting at 1 skips the leading slash; the extra step at dir.size() makes the last folder.
  // "/a/b" gives "/a" at 2 and "/a/b" at 4.
  for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = errno_text(("mkdir " + part).c_str(), errno);
      return false;
    }
  }
  return true;
}

using token_text::ReadResult;

ReadResult read_token(const std::string& path, std::string* token, std::string* error) {
  // With O_NOFOLLOW a symbolic link in the file's place fails to open and reports `failed`, not
  // `missing`, so no write is tried.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::missing;
    *error = errno_text(("open " + path).c_str(), errno);
    return ReadResult::failed;
  }
  char buffer[kMaxFileBytes];
  std::size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  const std::string_view text = token_text::first_line(std::string_view(buffer, got));
  if (text.empty()) return ReadResult::empty;
  token->assign(text);
  return ReadResult::ok;
}

// Writes a new token beside `path` and puts it in place in one step: link() when no file
// exists (the first of two racing writers wins, the other reads the winner's value), rename()
// when an empty file is to be replaced.
bool write_token(const std::string& path, bool replace, std::string* error) {
  std::string token;
  if (!random_token(&token, error)) return false;
  std::string suffix;  // unique per writer, threads of one process included
  if (!random_token(&suffix, error)) return false;
  const std::string temp = path + ".new." + std::to_string(getpid()) + "." + suffix;
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = errno_text(("create " + temp).c_str(), errno);
    return false;
  }
  const std::string line = token + "\n";
  bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // fsync and close stand before `&& ok` so both run even after a failed write; the data is
  // flushed before the file gets its final name.
  ok = (fsync(fd) == 0) && ok;
  ok = (close(fd) == 0) && ok;
  if (!ok) {
    *error = errno_text(("write " + temp).c_str(), errno);
    unlink(temp.c_str());
    return false;
  }
  if (replace) {
    if (rename(temp.c_str(), path.c_str()) != 0) {
      *error = errno_text(("rename " + temp).c_str(), errno);
      unlink(temp.c_str());
      return false;
    }
    return true;
  }
  const int rc = link(temp.c_str(), path.c_str());
  // Saved at once because unlink may overwrite errno; the temporary name goes in either case, and
  // after a successful link the data lives on under `path`.
  const int err = errno;
  unlink(temp.c_str());
  if (rc != 0 && err != EEXIST) {
    *error = errno_text(("link " + path).c_str(), err);
    return false;
  }
  return true;  // ours, or another process's that got there first
}

}  // namespace

std::string command_token_path() { return local_app_data_dir() + "/NimbrelHalv/command_token"; }

CommandToken load_command_token() {
  CommandToken result;
  // An empty variable counts as unset; a set one is taken unchanged, without trimming, and no file
  // is touched.
  if (const char* env = std::getenv("NIMBREL_WS_TOKEN"); env && *env) {
    result.value = env;
    result.from_environment = true;
    return result;
  }
  result.path = command_token_path();
  const std::size_t slash = result.path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !make_dirs(result.path.substr(0, slash), &result.error)) {
    return result;
  }
  token_text::read_or_create({read_token, write_token}, &result);
  return result;
}

}  // namespace platform
