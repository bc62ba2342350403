#pragma once
// The parts of the command token that do not depend on the system: its alphabet and the
// reading of the token file's text.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/command_token.h"

namespace platform::token_text {

// Appends characters [A-Za-z0-9] made from random bytes to `out` until it holds `length`;
// bytes that would favour some characters are skipped.
void append_from_random(const unsigned char* bytes, std::size_t count, std::size_t length, std::string* out);

// The token in the file's text: its first line, blanks around it removed (may be empty).
std::string_view first_line(std::string_view text);

// What reading the token file found.
enum class ReadResult { ok, missing, empty, failed };

struct CommandTokenFile {
  // Reads the token at `path` into `token`; `error` set when it fails.
  std::function<ReadResult(const std::string& path, std::string* token, std::string* error)> read;
  // Writes a new token to `path` (`replace`: over an empty file); false with `error` set.
  std::function<bool(const std::string& path, bool replace, std::string* error)> write;
};

// Reads the token file, making it when it is missing or empty; a few rounds, since another
// process may make or replace it at the same time. `result->path` must be set.
void read_or_create(const CommandTokenFile& file, CommandToken* result);

}  // namespace platform::token_text
