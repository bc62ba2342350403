#pragma once
// Creates, reuses, maps and releases the plug-in's shared-memory block.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/shared_memory.h"

namespace nimbrel {

class SharedMemoryManager {
 public:
  SharedMemoryManager();
  ~SharedMemoryManager();
  SharedMemoryManager(const SharedMemoryManager&) = delete;
  SharedMemoryManager& operator=(const SharedMemoryManager&) = delete;

  bool Create();
  void Cleanup();
  // Clears `sdk_active` and the alive byte, unless another plug-in still writes the block.
  void ClearActiveFlags();
  uint8_t* GetData() const { return view_; }
  bool IsMapped() const { return view_ != nullptr; }

  // Commands taken from the block's command fields (commands.cpp).
  void ProcessCommands();
  void ReportCommandResult(const char* command, bool success, const char* message);

  // Frame tick and cargo mass from another telemetry block (cargo_bridge.cpp).
  void UpdateFromScsTelemetry();
  // Ends the thread that looks for the other block (shutdown); a later frame starts it again.
  static void StopOtherBlockFinder();

  // Where one channel's entry was last found in the channel dump: a hint checked against the
  // table on every use, so the table stays the one truth.
  struct DumpHint {
    int32_t entry = -1;       // entry index, -1: not known yet
    bool table_full = false;  // not in the table, and the table was full ...
    uint32_t full_count = 0;  // ... with this count
  };
  // One delivered channel value into the channel dump (channel_dump.cpp). With a hint the
  // entry is found without scanning the table.
  void WriteChannel(uint16_t channel_id, uint8_t encoding, uint32_t index, const void* value,
                    DumpHint* hint = nullptr);

 private:
  bool MapView();
  void ClearActiveFlagsLocked();

  platform::SharedMemoryHandle mapping_;
  uint8_t* view_ = nullptr;
  std::mutex lock_;

  // --- command results (commands.cpp) ---
  // Process-wide: outcome numbers and the failure-log limit run on across a shutdown and a
  // later init within one process.
  static inline std::atomic<uint32_t> next_command_id_{0};
  static inline std::atomic<int32_t> failure_log_count_{0};

  // --- cargo-mass bridge (cargo_bridge.cpp) ---
  // Its state is process-wide (the other block's view outlives a plug-in restart), kept in
  // cargo_bridge.cpp.

  // --- channel dump (channel_dump.cpp) ---
};

}  // namespace nimbrel
