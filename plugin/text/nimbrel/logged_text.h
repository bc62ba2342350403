#pragma once
// The one way text from outside (a client's message, the game's names, the backend's fields,
// the clipboard) enters a log line or a dialog, in the plug-in and the desktop program alike:
// escaped so it can neither start a line of its own nor put bytes that are not text there,
// and cut to a bound so it can neither grow the log nor the memory with its size.
#include <cstddef>
#include <string>
#include <string_view>

#include "nimbrel/utf8.h"

namespace nimbrel {

inline constexpr std::size_t kMaxLoggedTextBytes = 960;

// `text` with every byte that is a control character, a backslash or not UTF-8 written as an
// escape (\n, \r, \t, \\, \xNN), cut after at most `max_bytes` of the result between whole
// characters and escapes. Only the start of `text` that can fit is looked at, so the work
// stays bounded whatever the text's size.
inline std::string LoggedText(std::string_view text, std::size_t max_bytes = kMaxLoggedTextBytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Every byte of the result comes from at least one byte of the text.
  if (text.size() > max_bytes) text = text.substr(0, max_bytes);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    bool complete = c >= 0x20 && c != 0x7F && c != '\\';
    std::size_t n = 1;
    if (c >= 0x80) n = Utf8SequenceAt(text, i, &complete);
    char code[4];
    std::string_view piece = text.substr(i, n);
    if (!complete) {
      n = 1;  // the first byte escaped; what follows it is looked at again
      switch (c) {
        case '\n': piece = "\\n"; break;
        case '\r': piece = "\\r"; break;
        case '\t': piece = "\\t"; break;
        case '\\': piece = "\\\\"; break;
        default:
          code[0] = '\\', code[1] = 'x', code[2] = kHex[c >> 4], code[3] = kHex[c & 15];
          piece = std::string_view(code, 4);
      }
    }
    if (out.size() + piece.size() > max_bytes) break;
    out += piece;
    i += n;
  }
  return out;
}

}  // namespace nimbrel
