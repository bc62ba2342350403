#pragma once
// The parts of the command token that do not depend on the system: its alphabet and the
// reading of the token file's text.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::token_text {

// Appends characters [A-Za-z0-9] made from random bytes to `out` until it holds `length`;
// bytes that would favour some characters are skipped.
void append_from_random(const unsigned char* bytes, std::size_t count, std::size_t length, std::string* out);

// The token in the file's text: its first line, blanks around it removed (may be empty).
std::string_view first_line(std::string_view text);

}  // namespace platform::token_text
