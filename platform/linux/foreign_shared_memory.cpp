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
  fd_ = shm_open(shm_os_name(name).c_str(), O_RDONLY, 0);
  return fd_ >= 0;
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
