/*
 * Guards a path with an exclusive flock, so that one holder at a time gets it. The lock belongs to
 * the open descriptor in fd_, not to the file's existence: the file stays behind after release.
 */
#include "platform/instance_lock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

InstanceLock::~InstanceLock() { release(); }

InstanceLock::Result InstanceLock::acquire(const std::string& path, std::string* error) {
  if (fd_ >= 0) return Result::acquired;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return Result::failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return Result::held_elsewhere;
    if (error) *error = std::strerror(e);
    return Result::failed;
  }
  fd_ = fd;
  return Result::acquired;
}

void InstanceLock::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
