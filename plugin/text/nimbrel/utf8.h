#pragma once
// UTF-8 checks for the texts the plug-in sends: a text frame must hold valid UTF-8, or the
// library refuses to send it at all.
#include <cstddef>
#include <string_view>

namespace nimbrel {

// The bytes at text[i] that belong to one sequence (at least 1): a whole well-formed
// sequence (`complete` true), or the longest start of one that the next byte does not
// continue (`complete` false). Each incomplete start is one bad sequence, replaced by one
// U+FFFD, as Unicode recommends.
inline std::size_t Utf8SequenceAt(std::string_view text, std::size_t i, bool* complete) {
  const auto c = static_cast<unsigned char>(text[i]);
  *complete = c < 0x80;
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;   // no overlong forms
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  std::size_t k = 1;
  for (; k < n && i + k < text.size(); ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if (k == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) break;
  }
  *complete = k == n;
  return k;
}

// True when the whole of `text` is well-formed UTF-8 (a sequence cut at the end included).
inline bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    bool complete = false;
    i += Utf8SequenceAt(text, i, &complete);
    if (!complete) return false;
  }
  return true;
}

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace nimbrel
