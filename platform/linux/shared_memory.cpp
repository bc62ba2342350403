#include "platform/shared_memory.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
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

// Where glibc keeps the objects of shm_open: the name of "/Name" is this folder + "/Name".
constexpr const char* kShmDir = "/dev/shm";

std::string shm_path(const std::string& os_name) { return kShmDir + os_name; }

// An exclusive try: it succeeds only when no other open description holds the object.
bool nobody_else_holds(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

// The holder's shared lock. Non-blocking with a short retry: an exclusive lock is only ever
// held for a moment by a last holder removing the name, or by a probe as above; a stranger
// holding one for good must not hang the caller.
bool hold_shared(int fd) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    usleep(1000);
  }
  return false;
}

// True while the name still leads to the object open on fd: it may have been removed, or
// removed and made anew, before the caller took hold.
bool name_leads_to(int fd, const std::string& os_name) {
  struct stat by_fd {}, by_name {};
  return fstat(fd, &by_fd) == 0 && stat(shm_path(os_name).c_str(), &by_name) == 0 &&
         by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

// Anyone may create a name in /dev/shm: only a plain file is a block (a FIFO would block).
bool is_regular(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// A private name for an object that is made and held before it gets its real name.
std::string private_name(const std::string& os_name) {
  static std::atomic<unsigned> counter{0};
  return os_name + ".new." + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1));
}

// The result of opening a name that exists.
enum class Opened { held, leftover, gone, failed };

// Opens the object under the name and takes hold of it, unless no one holds it (a leftover;
// then fd is closed unless `keep_leftover`, which keeps it with the exclusive lock taken).
Opened open_and_hold(const std::string& os_name, bool writable, bool keep_leftover, int* out_fd, int* error) {
  const int fd = shm_open(os_name.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno;
    return errno == ENOENT ? Opened::gone : Opened::failed;
  }
  if (!is_regular(fd)) {
    ::close(fd);
    *error = EINVAL;
    return Opened::failed;
  }
  if (nobody_else_holds(fd)) {
    // Objects are held from before they have their name, so this is a leftover of a process
    // that ended without cleaning up.
    if (keep_leftover) {
      *out_fd = fd;
    } else {
      ::close(fd);
    }
    *error = ENOENT;
    return Opened::leftover;
  }
  if (!hold_shared(fd)) {
    *error = errno ? errno : EWOULDBLOCK;
    ::close(fd);
    return Opened::failed;
  }
  if (!name_leads_to(fd, os_name)) {  // its last holder removed it meanwhile
    ::close(fd);
    *error = ENOENT;
    return Opened::gone;
  }
  *out_fd = fd;
  return Opened::held;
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
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = -1;
    switch (open_and_hold(os_name_, writable, false, &fd, &error_)) {
      case Opened::held:
        fd_ = fd;
        existed_ = true;
        error_ = 0;
        return true;
      case Opened::gone:
        continue;  // removed while we looked: perhaps made anew
      case Opened::leftover:
        // Not a live block. Only a creator replaces it; an opener leaves the name alone.
        return false;
      case Opened::failed:
        return false;
    }
  }
  error_ = ENOENT;
  return false;
}

bool SharedMemoryHandle::create(const std::string& name, std::size_t size) {
  close();
  os_name_ = shm_os_name(name);
  existed_ = false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Made, sized and held under a private name, then given its name in one step: no one can
    // ever see it unheld and take it for a leftover.
    const std::string draft = private_name(os_name_);
    int fd = shm_open(draft.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      error_ = errno;
      return false;
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || flock(fd, LOCK_SH) != 0) {
      error_ = errno;
      ::close(fd);
      shm_unlink(draft.c_str());
      return false;
    }
    const int linked = link(shm_path(draft).c_str(), shm_path(os_name_).c_str());
    const int link_error = errno;
    shm_unlink(draft.c_str());
    if (linked == 0) {
      fd_ = fd;
      error_ = 0;
      return true;
    }
    ::close(fd);
    if (link_error != EEXIST) {
      error_ = link_error;
      return false;
    }

    // The name is taken: a block another process holds is used as it is; a leftover goes.
    switch (open_and_hold(os_name_, true, true, &fd, &error_)) {
      case Opened::held:
        fd_ = fd;
        existed_ = true;
        error_ = kErrAlreadyExists;
        return true;
      case Opened::leftover:
        // Our exclusive lock keeps everyone else from taking hold until the name is gone.
        if (name_leads_to(fd, os_name_)) shm_unlink(os_name_.c_str());
        ::close(fd);
        continue;
      case Opened::gone:
        continue;
      case Opened::failed:
        return false;
    }
  }
  error_ = EEXIST;
  return false;
}

bool SharedMemoryHandle::hold_as_publisher() {
  // A read lock on the first byte, apart from the holder's flock: every publisher holds one,
  // so a publisher can tell whether another one still writes the block.
  struct flock range {};
  range.l_type = F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  return fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &range) == 0;
}

bool SharedMemoryHandle::other_publishers() {
  if (fd_ < 0) return false;
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  if (fcntl(fd_, F_OFD_SETLK, &range) != 0) return true;
  range.l_type = F_RDLCK;  // back to the shared form: a conversion of our own lock
  fcntl(fd_, F_OFD_SETLK, &range);
  return false;
}

void SharedMemoryHandle::close() {
  if (fd_ < 0) return;
  // Upgrading succeeds only when we are the last holder; then the name goes with us, unless
  // it already leads to another object.
  if (nobody_else_holds(fd_) && name_leads_to(fd_, os_name_)) shm_unlink(os_name_.c_str());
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
