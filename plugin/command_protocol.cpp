/*
 * Turns one client message into values and flag bytes in the shared block and builds the JSON
 * reply. ApplyCommand reads the command name, checks the token, then that a manager and a block
 * exist, and only then chooses a branch by name. A branch that carries a value stores it before
 * raising its flag, so a reader that sees the flag also finds the value. The remaining functions
 * read keys out of the message or prepare client text for replies and the log. Nothing is kept
 * between calls except what lands in the block.
 */
#include "command_protocol.h"

#include <atomic>
#include <cstdio>
#include <limits>

#include "nimbrel/block_layout.h"
#include "platform/command_token.h"
#include "nimbrel/logged_text.h"
#include "nimbrel/utf8.h"

namespace nimbrel {

namespace L = layout;

namespace {

// Start of the value of `"key":` (blanks and tabs skipped), npos when the key is absent.
std::size_t ValueStart(std::string_view text, std::string_view key) {
  // The 3 extra bytes are two quotes and the colon: `hour` becomes `"hour":`, 7 bytes. The closing
  // quote keeps `hour` from matching `hours`. The first match in the text wins.
  std::string pattern;
  pattern.reserve(key.size() + 3);
  pattern += '"';
  pattern += key;
  pattern += "\":";
  const std::size_t at = text.find(pattern);
  if (at == std::string_view::npos) return at;
  std::size_t p = at + pattern.size();
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  return p;
}

// Compares bytes directly, so the result depends on no locale and a byte above 0x7F is never a
// space.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Base-10 like strtoll, but out of range gives 0.
int64_t ParseInt(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  uint64_t magnitude = 0;
  // The negative side reaches one further than the positive: 2^63 against 2^63 - 1.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  bool any = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    any = true;
    const unsigned digit = static_cast<unsigned>(s[i] - '0');
    // Tested before multiplying, so the magnitude cannot wrap. With the positive limit and
    // 922337203685477580 read so far, a digit 7 still passes, while a digit 8 lowers the quotient
    // to ...579 and gives 0.
    if (magnitude > (limit - digit) / 10) return 0;
    magnitude = magnitude * 10 + digit;
  }
  // No digit at all, as in an empty value, a lone sign or a quoted number, gives 0. Text after the
  // digits is ignored, so `12abc` gives 12.
  if (!any) return 0;
  // 2^63 has no positive int64_t form to negate, so that one magnitude is mapped to the minimum
  // directly.
  if (negative) return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                                         : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

// Relaxed order is enough here because the flag stored afterwards with release order publishes the
// value.
template <class T>
void StoreValue(uint8_t* block, std::size_t offset, T value) {
  // Naturally aligned in the page-aligned block; an atomic store so that a game-thread read
  // racing a second request sees one value or the other, never a mix.
  std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset)).store(value, std::memory_order_relaxed);
}

// Call this after the command's values are stored: the release order pairs with the acquire load
// on the game thread.
void StoreFlag(uint8_t* block, std::size_t offset, uint8_t value) {
  std::atomic_ref<uint8_t>(block[offset]).store(value, std::memory_order_release);
}

// Leaves the object open so that the caller can append fields; the caller must add the closing
// brace. The command goes in unescaped because callers pass only a name that has matched a
// literal.
std::string Ok(std::string_view command) {
  std::string reply = "{\"status\":\"ok\",\"command\":\"";
  reply += command;
  reply += '"';
  return reply;
}

}  // namespace

// Backslashes are kept as they stand and do not protect a quote. A missing key, an unquoted value
// and an unclosed string all give an empty string, which callers cannot tell from an empty value.
std::string GetJsonString(std::string_view text, std::string_view key) {
  const std::size_t p = ValueStart(text, key);
  if (p == std::string_view::npos || p >= text.size() || text[p] != '"') return {};
  const std::size_t end = text.find('"', p + 1);
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(p + 1, end - p - 1));
}

int64_t GetJsonInt(std::string_view text, std::string_view key) {
  const std::size_t p = ValueStart(text, key);
  if (p == std::string_view::npos) return 0;
  // The value runs to the next comma or brace, and without either the result is 0. `"amount": -250
  // }` is cut to `-250 `, trimmed and read as -250.
  const std::size_t end = text.find_first_of(",}", p);
  if (end == std::string_view::npos) return 0;
  std::string_view value = text.substr(p, end - p);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return ParseInt(value);
}

bool GetJsonBool(std::string_view text, std::string_view key) {
  const std::size_t p = ValueStart(text, key);
  if (p == std::string_view::npos) return false;
  const std::string_view rest = text.substr(p);
  // The word that comes first after the key decides. In `"enabled":false,"x":true` false stands at
  // 0 and true at 10, so the result is false.
  const std::size_t t = rest.find("true");
  if (t == std::string_view::npos) return false;
  const std::size_t f = rest.find("false");
  return f == std::string_view::npos || t < f;
}

std::string EscapeJsonBody(std::string_view text) {
  std::string out;
  out.reserve(text.size() < kMaxEchoedBytes ? text.size() : kMaxEchoedBytes);
  for (std::size_t i = 0; i < text.size();) {
    bool complete = false;
    const std::size_t n = Utf8SequenceAt(text, i, &complete);
    const auto c = static_cast<unsigned char>(text[i]);
    char code[8];
    std::string_view piece = text.substr(i, n);
    if (!complete) {
      piece = kReplacementCharacter;
    } else if (c == '\\') {
      piece = "\\\\";
    } else if (c < 0x20) {
      std::snprintf(code, sizeof code, "\\u%04x", c);
      piece = std::string_view(code, 6);
    }
    // Whole characters and escapes only, so the cut text stays valid UTF-8 and valid JSON.
    if (out.size() + piece.size() > kMaxEchoedBytes) break;
    // A run of bad bytes ends after 85 replacement characters of three bytes, 255 in all, since
    // another would make 258.
    out += piece;
    i += n;
  }
  return out;
}

std::string RedactToken(std::string_view text, std::string_view token) {
  if (token.empty()) return std::string(text);
  // Cutting one copy out can join the pieces around it into a new one, so the text is built
  // up one byte at a time and every copy that appears at its end is cut at once: no copy is
  // left at the end, in one pass.
  std::string out;
  out.reserve(text.size());
  const std::size_t n = token.size();
  for (const char c : text) {
    out += c;
    // The last byte is compared first, so the full comparison runs only where a copy could end.
    // With token `abc`, the text `aabcbc` shrinks to `a` after four bytes and to nothing after
    // six.
    if (c == token.back() && out.size() >= n && out.compare(out.size() - n, n, token) == 0) out.resize(out.size() - n);
  }
  return out;
}

std::string LoggedClientText(std::string_view text, std::string_view token, std::size_t max_bytes) {
  // Every byte of the result comes from at least one byte of the text, so more than
  // max_bytes of it are never needed; a copy of the token that begins among them is cut out
  // whole when the window also holds the token's remaining bytes.
  const std::size_t window = max_bytes + (token.empty() ? 0 : token.size() - 1);
  // For 960 bytes and a 32-byte token the window is 991. The token is cut out before escaping,
  // because an escape inside a copy would keep the search from matching it.
  return LoggedText(RedactToken(text.substr(0, window < text.size() ? window : text.size()), token), max_bytes);
}

// Both sides must be non-empty, so a message without a token cannot match an installation that has
// none.
bool HasValidToken(std::string_view text, std::string_view auth_token) {
  const std::string token = GetJsonString(text, "token");
  return !token.empty() && !auth_token.empty() && platform::token_equals(token, auth_token);
}

CommandOutcome ApplyCommand(std::string_view text, std::string_view auth_token, bool have_manager, uint8_t* block) {
  CommandOutcome out;
  // Filled before the token check, so a refused message also reports its command name, as raw
  // client text.
  out.command = GetJsonString(text, "command");
  if (!HasValidToken(text, auth_token)) {
    out.reply = "{\"error\":\"unauthorized\"}";
    return out;
  }
  const std::string& command = out.command;
  if (command.empty()) {
    out.reply = "{\"error\":\"No command specified\"}";
    return out;
  }
  if (!have_manager) {
    out.reply = "{\"error\":\"Shared memory manager not available\"}";
    return out;
  }
  if (!block) {
    out.reply = "{\"error\":\"Shared memory data not available\"}";
    return out;
  }

  // Set for all branches at once; the two that write nothing set it back to false.
  out.executed = true;
  auto simple_flag = [&](std::size_t flag) {
    StoreFlag(block, flag, 1);
    out.reply = Ok(command) + "}";
  };
  if (command == "modify_balance") {
    const int64_t amount = GetJsonInt(text, "amount");
    StoreValue<int64_t>(block, L::kCmdBalanceAmount, amount);
    StoreFlag(block, L::kCmdBalanceFlag, 1);
    out.reply = Ok(command) + ",\"amount\":" + std::to_string(amount) + "}";
  } else if (command == "cancel_fine") {
    simple_flag(L::kCmdCancelFineFlag);
  } else if (command == "free_fuel") {
    simple_flag(L::kCmdFreeFuelFlag);
  } else if (command == "free_repair") {
    simple_flag(L::kCmdFreeRepairFlag);
  } else if (command == "modify_time") {
    // Keeps the low 32 bits, so 4294967295 becomes -1. The reply echoes the narrowed value, which
    // is the one stored.
    const auto minutes = static_cast<int32_t>(static_cast<uint32_t>(GetJsonInt(text, "minutes")));
    StoreValue<int32_t>(block, L::kCmdAddMinutesValue, minutes);
    StoreFlag(block, L::kCmdAddMinutesFlag, 1);
    out.reply = Ok(command) + ",\"minutes\":" + std::to_string(minutes) + "}";
  } else if (command == "set_time") {
    // The range is checked on the game thread, which refuses 24 and above; -1 arrives there as
    // 4294967295 and is refused too.
    const auto hour = static_cast<uint32_t>(GetJsonInt(text, "hour"));
    StoreValue<uint32_t>(block, L::kCmdSetHourValue, hour);
    StoreFlag(block, L::kCmdSetHourFlag, 1);
    out.reply = Ok(command) + ",\"hour\":" + std::to_string(hour) + "}";
  } else if (command == "freeze_time" || command == "fast_forward") {
    const bool enabled = GetJsonBool(text, "enabled");
    // Storing 0 also withdraws an earlier request that the game thread has not yet seen.
    StoreFlag(block, command == "freeze_time" ? L::kCmdFreezeTime : L::kCmdFastForward, enabled ? 1 : 0);
    out.reply = Ok(command) + ",\"enabled\":" + (enabled ? "true" : "false") + "}";
  } else if (command == "reset_fatigue") {
    simple_flag(L::kCmdResetFatigueFlag);
  } else if (command == "reset_work_time") {
    simple_flag(L::kCmdResetWorkTimeFlag);
  } else if (command == "reset_drive_time") {
    simple_flag(L::kCmdResetDriveTimeFlag);
  } else if (command == "rest") {
    const std::string type = GetJsonString(text, "type");
    struct Skip {
      const char* type;
      int32_t minutes;
      int hours;
      int resets;  // 1: fatigue; 2: + work time; 3: + drive time
    };
    // Minutes are hours times 60, as 9 x 60 = 540, and each longer rest includes the resets of the
    // shorter ones.
    static constexpr Skip kSkips[] = {{"9h", 540, 9, 1}, {"24h", 1440, 24, 2}, {"45h", 2700, 45, 3}};
    // Short rests leave the clock and the counters alone and only ask for fast forward.
    if (type == "15min" || type == "30min" || type == "45min") {
      StoreFlag(block, L::kCmdFastForward, 1);
      out.reply = Ok(command) + ",\"type\":\"" + type + "\",\"mode\":\"fast_forward\"}";
      return out;
    }
    for (const Skip& skip : kSkips) {
      if (type != skip.type) continue;
      StoreValue<int32_t>(block, L::kCmdAddMinutesValue, skip.minutes);
      // The flags are raised one by one, so the game thread may move the clock in one frame and do
      // the resets in the next.
      StoreFlag(block, L::kCmdAddMinutesFlag, 1);
      StoreFlag(block, L::kCmdResetFatigueFlag, 1);
      if (skip.resets >= 2) StoreFlag(block, L::kCmdResetWorkTimeFlag, 1);
      if (skip.resets >= 3) StoreFlag(block, L::kCmdResetDriveTimeFlag, 1);
      out.reply = Ok(command) + ",\"type\":\"" + type + "\",\"mode\":\"skip\",\"hours\":" +
                  std::to_string(skip.hours) + "}";
      return out;
    }
    out.executed = false;
    out.reply = "{\"error\":\"Invalid rest type: " + EscapeJsonBody(type) + "\"}";
  } else {
    // Nothing was written, and the name matched no literal, so it is escaped before it is echoed.
    out.executed = false;
    out.reply = "{\"error\":\"Unknown command: " + EscapeJsonBody(command) + "\"}";
  }
  return out;
}

}  // namespace nimbrel
