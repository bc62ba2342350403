#pragma once
// A look at many command flag bytes at once: nearly every frame carries no command, and the
// flags lie in a few clusters of the block. Each aligned 8-byte word that holds flags is read
// once, with the bytes that are not flags masked off.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace nimbrel {

struct FlagWord {
  std::size_t offset = 0;  // of the word, a multiple of 8
  uint64_t mask = 0;       // the flag bytes within it (the block is little-endian)
};

// The words that hold the flags at `offsets`, each once, in block order.
template <std::size_t N>
constexpr auto FlagWordsOf(const std::array<std::size_t, N>& offsets) {
  std::array<FlagWord, N> words{};
  std::size_t count = 0;
  for (const std::size_t offset : offsets) {
    const std::size_t word = offset & ~std::size_t{7};
    const uint64_t byte = uint64_t{0xFF} << (8 * (offset & 7));
    std::size_t i = 0;
    while (i < count && words[i].offset != word) ++i;
    if (i == count) words[count++].offset = word;
    words[i].mask |= byte;
  }
  std::sort(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(count),
            [](const FlagWord& a, const FlagWord& b) { return a.offset < b.offset; });
  return std::pair{words, count};
}

// Whether any of the flags is set. Relaxed loads: a flag stored just after it is seen on the
// next frame, and the caller reads each flag again (acquire) before it takes the command.
// The block is mapped at a page boundary; a block that is not 8-aligned is read byte by byte.
template <const auto& kWords>
bool AnyFlagSet(uint8_t* block) {
  constexpr std::size_t kCount = kWords.second;
  if (reinterpret_cast<std::uintptr_t>(block) % alignof(uint64_t) != 0) [[unlikely]] {
    for (std::size_t w = 0; w < kCount; ++w) {
      for (std::size_t b = 0; b < 8; ++b) {
        if (((kWords.first[w].mask >> (8 * b)) & 0xFF) != 0 &&
            std::atomic_ref<uint8_t>(block[kWords.first[w].offset + b]).load(std::memory_order_relaxed) != 0) {
          return true;
        }
      }
    }
    return false;
  }
  return [block]<std::size_t... I>(std::index_sequence<I...>) {
    return ((std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(block + kWords.first[I].offset))
                 .load(std::memory_order_relaxed) &
             kWords.first[I].mask) |
            ... | uint64_t{0}) != 0;
  }(std::make_index_sequence<kCount>{});
}

}  // namespace nimbrel
