#include "platform/shared_memory.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

std::string shm_os_name(const std::string& name) {
  std::string base = name;
  for (const char* prefix : {"Local\\", "Global\\"}) {
    const std::string p(prefix);
    if (base.rfind(p, 0) == 0) {
      base = base.substr(p.size());
      break;
    }
  }
  for (char& c : base) {
    if (c == '/' || c == '\\') c = '_';
  }
  return "/" + base;
}

namespace {

// True when no other open description holds the object: a Windows mapping would be gone.
bool nobody_else_holds(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  return false;
}

void hold_shared(int fd) { flock(fd, LOCK_SH); }

// Anyone may create a name in /dev/shm: only a plain file is a block (a FIFO would block).
bool is_regular(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

SharedMemoryHandle::~SharedMemoryHandle() { close(); }

SharedMemoryHandle::SharedMemoryHandle(SharedMemoryHandle&& other) noexcept { *this = std::move(other); }

SharedMemoryHandle& SharedMemoryHandle::operator=(SharedMemoryHandle&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    existed_ = other.existed_;
    error_ = other.error_;
    os_name_ = std::move(other.os_name_);
  }
  return *this;
}

bool SharedMemoryHandle::open_existing(const std::string& name, bool writable) {
  close();
  os_name_ = shm_os_name(name);
  existed_ = false;
  const int fd = shm_open(os_name_.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  if (!is_regular(fd)) {
    ::close(fd);
    error_ = EINVAL;
    return false;
  }
  if (nobody_else_holds(fd)) {
    // A leftover of a process that ended without cleaning up: not a live block.
    shm_unlink(os_name_.c_str());
    ::close(fd);
    error_ = ENOENT;
    return false;
  }
  hold_shared(fd);
  fd_ = fd;
  existed_ = true;
  error_ = 0;
  return true;
}

bool SharedMemoryHandle::create(const std::string& name, std::size_t size) {
  close();
  os_name_ = shm_os_name(name);
  existed_ = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = shm_open(os_name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        error_ = errno;
        ::close(fd);
        shm_unlink(os_name_.c_str());
        return false;
      }
      hold_shared(fd);
      fd_ = fd;
      error_ = 0;
      return true;
    }
    if (errno != EEXIST) {
      error_ = errno;
      return false;
    }
    fd = shm_open(os_name_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // removed meanwhile: try creating again
      error_ = errno;
      return false;
    }
    if (!is_regular(fd)) {
      ::close(fd);
      error_ = EINVAL;
      return false;
    }
    if (nobody_else_holds(fd)) {
      shm_unlink(os_name_.c_str());
      ::close(fd);
      continue;
    }
    hold_shared(fd);
    fd_ = fd;
    existed_ = true;
    error_ = kErrAlreadyExists;
    return true;
  }
  error_ = EEXIST;
  return false;
}

void SharedMemoryHandle::close() {
  if (fd_ < 0) return;
  // Upgrading succeeds only when we are the last holder; then the name goes with us.
  if (nobody_else_holds(fd_)) shm_unlink(os_name_.c_str());
  ::close(fd_);
  fd_ = -1;
}

std::size_t SharedMemoryHandle::size() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
  return static_cast<std::size_t>(st.st_size);
}

void* SharedMemoryHandle::map(std::size_t size, bool writable) {
  if (fd_ < 0) {
    error_ = EBADF;
    return nullptr;
  }
  // Mapping past the end of a smaller object would fault on first access.
  if (this->size() < size) {
    error_ = kErrSizeMismatch;
    return nullptr;
  }
  void* view = mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd_, 0);
  if (view == MAP_FAILED) {
    error_ = errno;
    return nullptr;
  }
  return view;
}

bool SharedMemoryHandle::test_map(std::size_t size) {
  void* view = map(size, false);
  if (!view) return false;
  unmap(view, size);
  return true;
}

void SharedMemoryHandle::unmap(void* view, std::size_t size) {
  if (view) munmap(view, size);
}

}  // namespace platform
