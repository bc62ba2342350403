/*
 * Opens another party's named file mapping for reading and maps it on the first map() call; later
 * calls return the same view until close() or a new open() ends it.
 */
#include "platform/foreign_shared_memory.h"

#include <windows.h>

#include "platform/shared_memory.h"

namespace platform {

ForeignSharedMemory::~ForeignSharedMemory() { close(); }

bool ForeignSharedMemory::open(const std::string& name) {
  close();
  handle_ = OpenFileMappingA(FILE_MAP_READ, FALSE, shm_os_name(name).c_str());
  return handle_ != nullptr;
}

const uint8_t* ForeignSharedMemory::map() {
  if (view_) return view_;
  if (!handle_) return nullptr;
  void* view = MapViewOfFile(handle_, FILE_MAP_READ, 0, 0, 0);
  if (!view) return nullptr;
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(view, &info, sizeof info) == 0 || info.RegionSize == 0) {
    UnmapViewOfFile(view);
    return nullptr;
  }
  view_ = static_cast<const uint8_t*>(view);
  // Counted in whole pages: with 4096-byte pages, a 5000-byte mapping gives 8192.
  size_ = info.RegionSize;
  return view_;
}

void ForeignSharedMemory::close() {
  if (view_) UnmapViewOfFile(view_);
  view_ = nullptr;
  size_ = 0;
  if (handle_) CloseHandle(handle_);
  handle_ = nullptr;
}

}  // namespace platform
