#pragma once
// The game's clock as the time controller's pointer chain finds it in game memory: a root
// pointer at the main module's base + 0x29FB0A0, six nodes each holding the next pointer at its
// level's offset, and the u32 game-minute counter. A test program holds one and answers the
// plug-in's main-module-base hook with module_base().
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace testing_support {

inline constexpr uintptr_t kChainBaseOffset = 0x29FB0A0;
inline constexpr std::size_t kLevelOffsets[] = {16, 16, 0, 40, 8, 24};

struct FakeGameImage {
  alignas(8) uint8_t nodes[6][64] = {};
  alignas(8) uint64_t root = 0;
  alignas(8) uint32_t counter = 0;

  void link() {
    root = reinterpret_cast<uint64_t>(&nodes[0]);
    for (int level = 0; level < 6; ++level) {
      const uint64_t next =
          level < 5 ? reinterpret_cast<uint64_t>(&nodes[level + 1]) : reinterpret_cast<uint64_t>(&counter);
      std::memcpy(&nodes[level][kLevelOffsets[level]], &next, sizeof next);
    }
  }
  void set_level_pointer(int level, uint64_t value) {
    std::memcpy(&nodes[level][kLevelOffsets[level]], &value, sizeof value);
  }
  uintptr_t module_base() const { return reinterpret_cast<uintptr_t>(&root) - kChainBaseOffset; }
};

}  // namespace testing_support
