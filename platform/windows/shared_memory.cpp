#include "platform/shared_memory.h"

#include <windows.h>

#include <string>
#include <utility>

namespace platform {

// Windows uses the name as it is ("Local\Name" is the session's own namespace).
std::string shm_os_name(const std::string& name) { return name; }

namespace {

// Every publisher keeps one named object of this family alive; a publisher finds the others by
// opening the names. Kernel objects die with their last handle, so a crashed game frees its slot.
constexpr int kPublisherSlots = 8;

std::string publisher_name(const std::string& mapping, int slot) {
  return mapping + ".publisher." + std::to_string(slot);
}

void close_handle(void*& handle) {
  if (handle) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

SharedMemoryHandle::~SharedMemoryHandle() { close(); }

SharedMemoryHandle::SharedMemoryHandle(SharedMemoryHandle&& other) noexcept { *this = std::move(other); }

SharedMemoryHandle& SharedMemoryHandle::operator=(SharedMemoryHandle&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    publisher_ = std::exchange(other.publisher_, nullptr);
    publisher_slot_ = std::exchange(other.publisher_slot_, -1);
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
  handle_ = OpenFileMappingA(writable ? FILE_MAP_READ | FILE_MAP_WRITE : FILE_MAP_READ, FALSE, os_name_.c_str());
  if (!handle_) {
    error_ = static_cast<int>(GetLastError());
    return false;
  }
  existed_ = true;
  error_ = 0;
  return true;
}

bool SharedMemoryHandle::create(const std::string& name, std::size_t size) {
  close();
  os_name_ = shm_os_name(name);
  existed_ = false;
  const unsigned long long bytes = size;
  // Backed by the paging file; the default security of the process's token keeps other
  // users out. An object of that name that another process holds is opened as it is.
  handle_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                               static_cast<DWORD>(bytes & 0xFFFFFFFFu), os_name_.c_str());
  const DWORD error = GetLastError();
  if (!handle_) {
    error_ = static_cast<int>(error);
    return false;
  }
  existed_ = error == ERROR_ALREADY_EXISTS;
  error_ = existed_ ? kErrAlreadyExists : 0;
  return true;
}

bool SharedMemoryHandle::hold_as_publisher() {
  if (!handle_) return false;
  if (publisher_) return true;
  for (int slot = 0; slot < kPublisherSlots; ++slot) {
    HANDLE h = CreateMutexA(nullptr, FALSE, publisher_name(os_name_, slot).c_str());
    if (!h) continue;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {  // another publisher's slot
      CloseHandle(h);
      continue;
    }
    publisher_ = h;
    publisher_slot_ = slot;
    return true;
  }
  return false;
}

bool SharedMemoryHandle::other_publishers() {
  if (!handle_) return false;
  for (int slot = 0; slot < kPublisherSlots; ++slot) {
    if (slot == publisher_slot_) continue;
    if (HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, publisher_name(os_name_, slot).c_str())) {
      CloseHandle(h);
      return true;
    }
  }
  return false;
}

void SharedMemoryHandle::close() {
  close_handle(publisher_);
  publisher_slot_ = -1;
  // The object itself goes when its last handle closes.
  close_handle(handle_);
}

std::size_t SharedMemoryHandle::size() const {
  if (!handle_) return 0;
  // Windows tells a section's size only through a view of it (in whole pages).
  void* view = MapViewOfFile(handle_, FILE_MAP_READ, 0, 0, 0);
  if (!view) return 0;
  MEMORY_BASIC_INFORMATION info{};
  const std::size_t size = VirtualQuery(view, &info, sizeof info) ? info.RegionSize : 0;
  UnmapViewOfFile(view);
  return size;
}

void* SharedMemoryHandle::map(std::size_t size, bool writable) {
  if (!handle_) {
    error_ = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if (this->size() < size) {
    error_ = kErrSizeMismatch;
    return nullptr;
  }
  void* view = MapViewOfFile(handle_, writable ? FILE_MAP_READ | FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, size);
  if (!view) {
    const DWORD error = GetLastError();
    // A view past the end of the section: the same meaning as the size check above.
    error_ = error == ERROR_ACCESS_DENIED && this->size() < size ? kErrSizeMismatch : static_cast<int>(error);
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

void SharedMemoryHandle::unmap(void* view, std::size_t) {
  if (view) UnmapViewOfFile(view);
}

}  // namespace platform
