#pragma once
// One running program per user: an exclusive advisory lock on a file. The lock goes with the
// process, however it ends, so a crash leaves nothing to clean up.
#include <string>

namespace platform {

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  enum class Result { acquired, held_elsewhere, failed };
  // Creates the file when missing (mode 0600); `error` says why on failure.
  Result acquire(const std::string& path, std::string* error = nullptr);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
