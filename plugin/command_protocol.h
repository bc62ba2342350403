#pragma once
// The text protocol of the WebSocket commands: key readers, token check, command table and
// replies. Messages are not parsed as JSON; keys are found by substring search, so a client
// must write `"key":value` with nothing between the key's closing quote and the colon.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel {

// Readers of `"key":` in `text`; a missing key gives "", 0 or false.
std::string GetJsonString(std::string_view text, std::string_view key);
int64_t GetJsonInt(std::string_view text, std::string_view key);
bool GetJsonBool(std::string_view text, std::string_view key);

// A text as the body of a JSON string for echoed names: bytes that are not UTF-8 replaced by
// U+FFFD, backslash doubled, control bytes as \u00xx, and cut after at most kMaxEchoedBytes
// of the result, so that a reply never grows with what a client sent. (Echoed names cannot
// hold a double quote: the string reader stops at the first.)
inline constexpr std::size_t kMaxEchoedBytes = 256;
std::string EscapeJsonBody(std::string_view text);

// `text` with every occurrence of `token` cut out, for the log: also those that cutting
// another one out brings together.
std::string RedactToken(std::string_view text, std::string_view token);

// What the log shows of a client's message: the token cut out (RedactToken) and every byte
// that is a control character, a backslash or not UTF-8 written as an escape (\n, \r, \t,
// \\, \xNN), so a client can neither start a log line nor put bytes that are not text in
// it. Only the start of the message that fits in `max_bytes` of the result is looked at, so
// the work and the memory stay bounded whatever the message's size.
inline constexpr std::size_t kMaxLoggedMessageBytes = 960;
std::string LoggedClientText(std::string_view text, std::string_view token,
                             std::size_t max_bytes = kMaxLoggedMessageBytes);

// Whether the message carries the installation's token (never with an empty one).
bool HasValidToken(std::string_view text, std::string_view auth_token);

struct CommandOutcome {
  std::string reply;
  std::string command;    // the command name as received
  bool executed = false;  // fields were written: "Command executed" is logged
};

// Checks and writes one command into the block. `have_manager` false or `block` null give
// the error replies. Value fields are stored before flag bytes; flags with release order.
CommandOutcome ApplyCommand(std::string_view text, std::string_view auth_token, bool have_manager, uint8_t* block);

}  // namespace nimbrel
