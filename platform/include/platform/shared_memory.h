#pragma once
// Named shared memory with the lifetime rules of a Windows file mapping: an object lives
// while some process holds it. On Linux every holder keeps a shared flock on the object,
// so a creator can tell a block that another process still uses from a stale leftover.
#include <cstddef>
#include <string>

namespace platform {

// Error numbers reported with the Windows meanings the callers log.
inline constexpr int kErrSizeMismatch = 87;    // object smaller than the view asked for
inline constexpr int kErrAlreadyExists = 183;  // create found an object of that name

// "Local\Name" or "Global\Name" -> "/Name".
std::string shm_os_name(const std::string& name);

class SharedMemoryHandle {
 public:
  SharedMemoryHandle() = default;
  ~SharedMemoryHandle();
  SharedMemoryHandle(const SharedMemoryHandle&) = delete;
  SharedMemoryHandle& operator=(const SharedMemoryHandle&) = delete;
  SharedMemoryHandle(SharedMemoryHandle&& other) noexcept;
  SharedMemoryHandle& operator=(SharedMemoryHandle&& other) noexcept;

  // Opens an existing object that some process still holds. False (error set) when none;
  // a leftover that no one holds is left in place (only create replaces it).
  bool open_existing(const std::string& name, bool writable);
  // Creates the object with `size` bytes, owner-only. When another holder keeps an object of
  // that name alive, that one is opened instead and already_existed() is true (its size kept).
  bool create(const std::string& name, std::size_t size);
  // Releases the hold; the last holder removes the name.
  void close();

  // The plug-in that writes the block holds it as its publisher as well, so that a second
  // plug-in on the same block (a second game) can tell, when it ends, whether the first
  // still writes it. False when the hold cannot be taken.
  bool hold_as_publisher();
  // True when another handle holds the object as its publisher.
  bool other_publishers();

#ifdef _WIN32
  bool valid() const { return handle_ != nullptr; }
#else
  bool valid() const { return fd_ >= 0; }
#endif
  bool already_existed() const { return existed_; }
  int last_error() const { return error_; }
  std::size_t size() const;  // current size of the object, 0 when unknown

  // Maps `size` bytes. nullptr with kErrSizeMismatch when the object is smaller.
  void* map(std::size_t size, bool writable);
  // Maps read-only and unmaps at once: tells whether a view of `size` bytes would work.
  bool test_map(std::size_t size);
  static void unmap(void* view, std::size_t size);

 private:
#ifdef _WIN32
  void* handle_ = nullptr;     // the file mapping
  void* publisher_ = nullptr;  // the named object that marks us as a publisher
  int publisher_slot_ = -1;
#else
  int fd_ = -1;
#endif
  bool existed_ = false;
  int error_ = 0;
  std::string os_name_;
};

}  // namespace platform
