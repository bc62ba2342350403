#pragma once
// Unaligned little-endian access to the block, and text fields that are cut to fit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace nimbrel {

template <class T>
inline T load(const void* block, std::size_t offset) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(block) + offset, sizeof(T));
  return value;
}

template <class T>
inline void store(void* block, std::size_t offset, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(static_cast<uint8_t*>(block) + offset, &value, sizeof(T));
}

// Length of the longest prefix of `text` that fits `max_bytes` without splitting a UTF-8
// sequence: a cut character would make the JSON built from the field invalid.
inline std::size_t utf8_fit(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  std::size_t cut = max_bytes;
  // Step back over continuation bytes to the lead byte of the last character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// Copies `text` into a field of `field_size` bytes: at most field_size-1 bytes and a NUL,
// the rest of the field zeroed.
inline void store_text(void* block, std::size_t offset, std::size_t field_size, std::string_view text) {
  if (field_size == 0) return;
  auto* dst = static_cast<char*>(block) + offset;
  const std::size_t n = utf8_fit(text, field_size - 1);
  if (n) std::memcpy(dst, text.data(), n);  // an empty view may carry a null pointer
  std::memset(dst + n, 0, field_size - n);
}

// Reads a text field that may be caught mid-update: stops at the first NUL or the field's end.
inline std::string_view load_text(const void* block, std::size_t offset, std::size_t field_size) {
  const auto* src = static_cast<const char*>(block) + offset;
  std::size_t n = 0;
  while (n < field_size && src[n] != '\0') ++n;
  return {src, n};
}

}  // namespace nimbrel
