#pragma once
// Creates, reuses, maps and releases the plug-in's shared-memory block.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "platform/shared_memory.h"
#include "platform/system.h"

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
    int16_t entry = -1;       // entry index (the table holds fewer than 2^15), -1: not known yet
    bool table_full = false;  // not in the table, and the table was full ...
    uint32_t full_count = 0;  // ... with this count
  };
  // One delivered channel value into the channel dump (channel_dump.cpp). With a hint the
  // entry is found without scanning the table.
  void WriteChannel(uint16_t channel_id, uint8_t encoding, uint32_t index, const void* value,
                    DumpHint* hint = nullptr);
  // Where the hint says the channel's entry is, checked against the table (every frame of
  // every channel after its first): the entry; or null, with `skip` set when the table is the
  // same full table without this channel, else for WriteChannel to look.
  uint8_t* HintedEntry(uint16_t channel_id, uint32_t index, const DumpHint& hint, bool& skip) const;
  // Counts one write into the dump; true for the write that is stamped with a tick.
  static bool CountDumpWrite() {
    // Counted down: one instruction on the memory and one jump for the nine writes between.
    if (--dump_writes_until_tick_ != 0) return false;
    dump_writes_until_tick_ = kDumpWritesPerTick;
    return true;
  }
  // The tick a stamped dump write takes: the frame's, as the bridge stamped it into the block
  // at the frame's start (the values of a frame follow its start); before the first frame, the
  // clock's own. A read of the clock costs several nanoseconds, and a frame stamps dozens of
  // writes within microseconds of its start.
  static uint64_t DumpStampTick() { return frame_tick_ != 0 ? frame_tick_ : platform::tick_ms(); }
  // CountDumpWrite and its stamp for the entry at `entry`, once a frame of the block started
  // (false before: the caller counts and stamps the other way). The count runs across all
  // channels and frames, so no branch predictor can follow it: the tick is stored either way,
  // into the entry on the tenth write and into a sink on the nine between.
  static bool CountAndStampDumpWrite(uint8_t* entry) {
    const uint64_t tick = frame_tick_;
    if (tick == 0) [[unlikely]] return false;
    const int left = dump_writes_until_tick_ - 1;
    const std::uintptr_t tenth = std::uintptr_t{0} - static_cast<std::uintptr_t>(left == 0);  // all ones or 0
    dump_writes_until_tick_ = left + static_cast<int>(tenth & kDumpWritesPerTick);
    const auto sink = reinterpret_cast<std::uintptr_t>(stamp_sink_);
    const auto stamp = reinterpret_cast<std::uintptr_t>(entry + layout::kEntryLastUpdate);
    store<uint64_t>(reinterpret_cast<uint8_t*>(sink ^ ((sink ^ stamp) & tenth)), 0, tick);
    return true;
  }
  // Entries found in the dump may be kept by their callers, as pointers, while the generation
  // stays the same. A new one starts with every view, and whenever the table's count is not
  // the one the plug-in's own writes left (a reused block, a stray writer): the table may then
  // hold other entries anywhere.
  // 64 bits: no kept pointer ever meets its generation again after it ended.
  static uint64_t DumpGeneration() { return dump_generation_; }
  // Once per frame, before the channel values: the count checked against the plug-in's own.
  void CheckDumpTable() {
    const uint8_t* const block = view_;
    if (block == dump_view_seen_ && (!block || load<uint32_t>(block, layout::kChannelDumpCount) == dump_count_seen_))
      return;
    ResyncDumpTable();
  }

 private:
  bool MapView();
  void TakeCommands(uint8_t* block);  // ProcessCommands, once a command byte is set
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
  // Process-wide: only every 10th write, over all channels, is stamped.
  static constexpr int kDumpWritesPerTick = 10;
  static inline int dump_writes_until_tick_ = kDumpWritesPerTick;
  static inline uint64_t dump_generation_ = 1;
  // The tick of the frame under way (cargo_bridge.cpp); 0 until a frame of this block started.
  static inline uint64_t frame_tick_ = 0;
  static inline uint8_t stamp_sink_[8] = {};  // the ticks of the writes that are not stamped
  // The view and the count the plug-in's own dump writes last left.
  const uint8_t* dump_view_seen_ = nullptr;
  uint32_t dump_count_seen_ = 0;
  void ResyncDumpTable();
};

inline uint8_t* SharedMemoryManager::HintedEntry(uint16_t channel_id, uint32_t index, const DumpHint& hint,
                                                 bool& skip) const {
  uint8_t* const block = view_;
  if (!block) return nullptr;
  const uint32_t count = load<uint32_t>(block, layout::kChannelDumpCount);
  // A reused block may hold any count; never look past the table.
  const uint32_t known = count < layout::kChannelDumpMaxEntries ? count : layout::kChannelDumpMaxEntries;
  if (hint.entry >= 0 && static_cast<uint32_t>(hint.entry) < known) {
    // The table only grows at its end, so the entry found first before is still the first.
    uint8_t* const at = block + layout::channel_entry(static_cast<uint32_t>(hint.entry));
    if (load<uint16_t>(at, layout::kEntryChannelId) == channel_id && load<uint32_t>(at, layout::kEntryIndex) == index) {
      return at;
    }
  } else if (hint.table_full && count == hint.full_count) {
    skip = true;
  }
  return nullptr;
}

}  // namespace nimbrel
