/*
 * Turns random bytes into token characters, takes a token out of file text and runs the
 * read-or-create loop. The loop touches the file only through the two callbacks it is given;
 * comparing tokens stands apart from it.
 */
#include "token_text.h"

#include "platform/command_token.h"

namespace platform {

namespace token_text {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned kAlphabetSize = sizeof kAlphabet - 1;  // 62
}  // namespace

void append_from_random(const unsigned char* bytes, std::size_t count, std::size_t length, std::string* out) {
  // May stop short of `length` when bytes are dropped, so callers loop; byte 247 gives index 61,
  // '9', while 248 is skipped.
  for (std::size_t i = 0; i < count && out->size() < length; ++i) {
    // Rejection keeps every character equally likely (248 = 4 * 62).
    if (bytes[i] < 4 * kAlphabetSize) out->push_back(kAlphabet[bytes[i] % kAlphabetSize]);
  }
}

std::string_view first_line(std::string_view text) {
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string_view::npos) text = text.substr(0, end);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

void read_or_create(const CommandTokenFile& file, CommandToken* result) {
  // A successful write is followed by another read, so the value returned is what the file holds,
  // even when another process's token won.
  for (int attempt = 0; attempt < 3; ++attempt) {
    switch (file.read(result->path, &result->value, &result->error)) {
      case ReadResult::ok:
        result->error.clear();
        return;
      case ReadResult::failed:
        return;
      case ReadResult::missing:
        if (!file.write(result->path, false, &result->error)) return;
        break;
      case ReadResult::empty:
        if (!file.write(result->path, true, &result->error)) return;
        break;
    }
  }
  result->value.clear();
  result->error = "token file " + result->path + " could not be read back";
}

}  // namespace token_text

bool token_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differences gather in `diff` with no early return, so one unequal byte anywhere leaves it
    // non-zero.
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  // Keep the compiler from turning the loop into an early exit.
  volatile unsigned char sink = diff;
  return sink == 0;
}

}  // namespace platform
