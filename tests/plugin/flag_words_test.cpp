// The frame's one look at many command flags: each flag alone is seen, no byte beside them is,
// in an aligned block and in one that is not.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "flag_words.h"

namespace {

// Flags in one word, across a word's end, alone in a word, and at a word's first and last byte.
constexpr std::array<std::size_t, 9> kFlags = {3, 4, 5, 14, 15, 16, 40, 63, 200};
constexpr auto kWords = nimbrel::FlagWordsOf(kFlags);

TEST(FlagWords, WordsHoldEachFlagOnce) {
  // 0..7, 8..15, 16..23, 40..47, 56..63, 200..207
  ASSERT_EQ(kWords.second, 6u);
  const nimbrel::FlagWord expected[] = {{0, 0x0000FFFFFF000000}, {8, 0xFFFF000000000000}, {16, 0xFF},
                                        {40, 0xFF},              {56, 0xFF00000000000000}, {200, 0xFF}};
  for (std::size_t i = 0; i < kWords.second; ++i) {
    EXPECT_EQ(kWords.first[i].offset, expected[i].offset) << i;
    EXPECT_EQ(kWords.first[i].mask, expected[i].mask) << i;
  }
}

TEST(FlagWords, EachFlagAloneIsSeenAndNoOtherByteIs) {
  alignas(8) std::array<uint8_t, 256 + 8> storage{};
  for (const std::size_t shift : {std::size_t{0}, std::size_t{1}}) {  // aligned, then not
    uint8_t* const block = storage.data() + shift;
    for (std::size_t at = 0; at < 256; ++at) {
      std::memset(storage.data(), 0, storage.size());
      block[at] = 0x80;
      const bool flag = std::find(kFlags.begin(), kFlags.end(), at) != kFlags.end();
      EXPECT_EQ(nimbrel::AnyFlagSet<kWords>(block), flag) << "byte " << at << ", shift " << shift;
    }
    std::memset(storage.data(), 0, storage.size());
    EXPECT_FALSE(nimbrel::AnyFlagSet<kWords>(block)) << shift;
    // Every byte but the flags set.
    std::memset(storage.data(), 0xFF, storage.size());
    for (const std::size_t at : kFlags) block[at] = 0;
    EXPECT_FALSE(nimbrel::AnyFlagSet<kWords>(block)) << shift;
  }
}

}  // namespace
