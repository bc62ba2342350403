#include "telemetry_snapshot.h"

#include <cstring>
#include <memory>

#include "globals.h"
#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "shared_memory_manager.h"
#include "websocket_server.h"

namespace nimbrel {

// Kept apart from the builder (snapshot_builder.cpp), which needs no plug-in object.
std::string BuildStateJson() { return BuildSnapshotJson(g_shared_memory ? g_shared_memory->GetData() : nullptr); }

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
    copy.reset(new uint8_t[L::kBlockSize]);
  } catch (...) {
    return false;  // no memory: no snapshot this time, the events wait in the ring
  }
  std::memcpy(copy.get(), block, L::kBlockSize);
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
