#include "platform/foreign_shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/shared_memory.h"

namespace platform {

ForeignSharedMemory::~ForeignSharedMemory() { close(); }

bool ForeignSharedMemory::open(const std::string& name) {
  close();
  // Non-blocking and regular files only: anyone may create a name in /dev/shm, and a FIFO
  // there must not stall the game thread.
  fd_ = shm_open(shm_os_name(name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd_ < 0) return false;
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    close();
    return false;
  }
  return true;
}

const uint8_t* ForeignSharedMemory::map() {
  if (view_) return view_;
  if (fd_ < 0) return nullptr;
  struct stat st {};
  if (fstat(fd_, &st) != 0 || st.st_size <= 0) return nullptr;
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0);
  if (view == MAP_FAILED) return nullptr;
  view_ = static_cast<const uint8_t*>(view);
  size_ = size;
  return view_;
}

void ForeignSharedMemory::close() {
  if (view_) munmap(const_cast<uint8_t*>(view_), size_);
  view_ = nullptr;
  size_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
