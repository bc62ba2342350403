// blockinfo: shows what a running plug-in publishes in its shared-memory block.
#include <cstdio>
#include <cstring>

#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "platform/shared_memory.h"
#include "platform/system.h"

namespace L = nimbrel::layout;

// Opens the plug-in's shared-memory block by name, checks its size, maps it and prints selected
// fields as text on standard output, then unmaps it. Each failure prints one line and returns 1; a
// full report returns 0. The Wine tests search this output for exact pieces such as "economy
// balance 1234\n", so wording and line ends are part of its contract.
int main(int argc, char** argv) {
  const bool wait = argc > 1 && std::strcmp(argv[1], "--wait") == 0;
  platform::SharedMemoryHandle handle;
  // Without --wait the first failed open ends the program. With it, failures at tries 0 to 99 each
  // sleep 50 ms and the one at 100 gives up, so the sleeps add up to about 5 seconds.
  for (int tries = 0; !handle.open_existing(L::kBlockName, false); ++tries) {
    if (!wait || tries >= 100) {
      std::printf("blockinfo: no block %s (is the game running with the plug-in?)\n", L::kBlockName);
      return 1;
    }
    platform::sleep_ms(50);
  }
  // A larger block passes, since only the first kBlockSize bytes are mapped; a 4096-byte one is
  // refused before any field is read.
  if (handle.size() < L::kBlockSize) {
    std::printf("blockinfo: block %s is %zu bytes, expected %zu\n", L::kBlockName, handle.size(), L::kBlockSize);
    return 1;
  }
  const auto* block = static_cast<const uint8_t*>(handle.map(L::kBlockSize, false));
  if (!block) {
    std::printf("blockinfo: cannot map the block (error %d)\n", handle.last_error());
    return 1;
  }
  const uint32_t version = nimbrel::load<uint32_t>(block, 0);
  std::printf("block %s: %zu bytes, layout version %u%s\n", L::kBlockName, handle.size(), version,
              version == 0 ? " (not initialised)" : "");
  std::printf("  plug-in %u.%u.%u, sdk active %u, paused %u, alive %u\n",
              nimbrel::load<uint32_t>(block, L::kStatusVersionMajor),
              nimbrel::load<uint32_t>(block, L::kStatusVersionMinor),
              nimbrel::load<uint32_t>(block, L::kStatusVersionPatch), block[L::kStatusSdkActive],
              block[L::kStatusGamePaused], block[L::kPluginAlive]);
  // The precision bounds the print to the text's own length, so no terminating zero is needed.
  std::printf("  game version %.*s\n", static_cast<int>(nimbrel::load_text(block, L::kStatusGameVersion, 32).size()),
              nimbrel::load_text(block, L::kStatusGameVersion, 32).data());
  const auto session = nimbrel::load_text(block, L::kSessionId, L::kSessionIdSize);
  std::printf("  session id %.*s\n", static_cast<int>(session.size()), session.data());
  // uint64_t is a different type on Linux and Windows, so the cast makes it match %llu on both.
  std::printf("  last frame tick %llu ms\n",
              static_cast<unsigned long long>(nimbrel::load<uint64_t>(block, L::kStatusLastUpdateTick)));
  std::printf("  economy balance %lld\n", static_cast<long long>(nimbrel::load<int64_t>(block, L::kEconomyBalance)));
  const auto message = nimbrel::load_text(block, L::kCommandResultMessage, 256);
  std::printf("  last command %u, success %u, message \"%.*s\"\n", nimbrel::load<uint32_t>(block, L::kCommandResultId),
              block[L::kCommandResultSuccess], static_cast<int>(message.size()), message.data());
  platform::SharedMemoryHandle::unmap(const_cast<uint8_t*>(block), L::kBlockSize);
  return 0;
}
