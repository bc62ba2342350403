#include "telemetry_snapshot.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "globals.h"
#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "shared_memory_manager.h"
#include "websocket_server.h"

namespace nimbrel {

// Kept apart from the builder (snapshot_builder.cpp), which needs no plug-in object.
std::string BuildStateJson() { return BuildSnapshotJson(g_shared_memory ? g_shared_memory->GetData() : nullptr); }

namespace {

// Copies of the block reused from one snapshot to the next: a fresh 64 KB allocation would
// cost the game thread its page faults every time.
class CopyPool {
 public:
  std::shared_ptr<uint8_t[]> Take() {
    std::unique_ptr<uint8_t[]> buffer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        buffer = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!buffer) buffer.reset(new uint8_t[layout::kBlockSize]);
    return std::shared_ptr<uint8_t[]>(buffer.release(), [this](uint8_t* b) { Give(b); });
  }

 private:
  void Give(uint8_t* b) {
    std::unique_ptr<uint8_t[]> buffer(b);
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      if (free_.size() < WebSocketServer::kMaxPendingBuilds + 1) free_.push_back(std::move(buffer));
    } catch (...) {
      // not kept: freed
    }
  }
  std::mutex mutex_;
  std::vector<std::unique_ptr<uint8_t[]>> free_;
};

CopyPool g_copies;

}  // namespace

bool PushSnapshot(WebSocketServer& server, uint8_t* block) {
  if (!block) return false;
  namespace L = layout;
  if (!server.CanBuildLater()) {
    // The server's thread is behind: built here, as nothing may be skipped.
    if (server.GetClientCount() == 0) return false;
    server.Broadcast(BuildSnapshotJson(block));
    return true;
  }
  // The block as it stands now; the text is built from this copy on the server's thread.
  std::shared_ptr<uint8_t[]> copy;
  try {
    copy = g_copies.Take();
  } catch (...) {
    return false;  // no memory: no snapshot this time, the events wait in the ring
  }
  CopySnapshotFields(block, copy.get());
  if (!server.BroadcastBuilt([copy] { return BuildSnapshotJson(copy.get()); })) return false;
  // The events that snapshot carries leave the ring here, on the game thread, as the builder
  // takes them out of its copy.
  const uint32_t count = load<uint32_t>(block, L::kEventCount);
  if (count != 0) {
    const uint32_t n = count < kSnapshotMaxEvents ? count : kSnapshotMaxEvents;
    const uint32_t r = load<uint32_t>(block, L::kEventReadIndex);
    store<uint32_t>(block, L::kEventReadIndex, (r + n) % L::kEventSlotCount);
    store<uint32_t>(block, L::kEventCount, count - n);
  }
  return true;
}

}  // namespace nimbrel
