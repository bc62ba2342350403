#pragma once
// A named shared-memory object that another program publishes, read but never owned: unlike
// SharedMemoryHandle it takes no part in this system's lifetime convention, so it neither
// removes the name nor locks the object, whoever made it and however.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class ForeignSharedMemory {
 public:
  ForeignSharedMemory() = default;
  ~ForeignSharedMemory();
  ForeignSharedMemory(const ForeignSharedMemory&) = delete;
  ForeignSharedMemory& operator=(const ForeignSharedMemory&) = delete;

  // Opens "Local\Name" (see shm_os_name) for reading. False when there is no such object.
  bool open(const std::string& name);
#ifdef _WIN32
  bool is_open() const { return handle_ != nullptr; }
#else
  bool is_open() const { return fd_ >= 0; }
#endif
  // Maps the whole object read-only; nullptr when that fails (an empty object included).
  // The object may shrink later: read the view through read_memory (game_memory.h), which
  // turns an access past its end into false.
  const uint8_t* map();
  const uint8_t* view() const { return view_; }
  std::size_t mapped_size() const { return size_; }
  // Unmaps the view and closes the object.
  void close();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  const uint8_t* view_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace platform
