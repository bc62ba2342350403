// What the plug-in's log keeps of a client's message: the token cut out, control characters and
// bytes that are not UTF-8 escaped, and only a bounded start of the message looked at.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "command_protocol.h"

namespace {

// Bytes this program asks the heap for while `counting` is on.
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_allocated{0};

}  // namespace

void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocated.fetch_add(size, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using nimbrel::LoggedClientText;

constexpr const char* kToken = "tok-0123456789ab";

TEST(LoggedClientText, EscapesWhatIsNotTextAndCutsTheToken) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const std::string token = kToken;
  const Case cases[] = {
      {"plain", "{\"command\":\"free_fuel\"}", "{\"command\":\"free_fuel\"}"},
      {"a new line and a fake entry", "x\n[12:00:00.000] [WebSocket] Command executed: y",
       "x\\n[12:00:00.000] [WebSocket] Command executed: y"},
      {"carriage return, tab, backslash", "a\rb\tc\\d", "a\\rb\\tc\\\\d"},
      {"other control bytes", std::string("a\x01" "b\x1b[2Jc\x7f", 9) + std::string(1, '\0') + "e",
       "a\\x01b\\x1B[2Jc\\x7F\\x00e"},
      {"UTF-8 stays", "Łódź → Kraków", "Łódź → Kraków"},
      {"bytes that are not UTF-8", "a\xff\xfe" "b", "a\\xFF\\xFEb"},
      {"a cut sequence", "a\xc3", "a\\xC3"},
      {"a lead byte before ASCII", "\xe2\x82" "A", "\\xE2\\x82A"},
      {"a surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"the token", "{\"token\":\"" + token + "\",\"command\":\"x\"}", "{\"token\":\"\",\"command\":\"x\"}"},
      {"the token around a copy of itself", token.substr(0, 5) + token + token.substr(5), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LoggedClientText(c.in, token), c.out) << c.what;
}

TEST(LoggedClientText, KeepsABoundedStartAndNeverSplitsAnEscapeOrACharacter) {
  const std::string token = kToken;
  EXPECT_EQ(LoggedClientText(std::string(5000, 'a'), token), std::string(nimbrel::kMaxLoggedMessageBytes, 'a'));
  // An escape or a character that would cross the limit is left out whole.
  EXPECT_EQ(LoggedClientText("abcd\n", {}, 5), "abcd");
  EXPECT_EQ(LoggedClientText("abcd\xc5\x81", {}, 5), "abcd");
  EXPECT_EQ(LoggedClientText("abc\xc5\x81", {}, 5), "abc\xc5\x81");
  // A token that begins just before the limit and ends beyond it is still cut out.
  for (std::size_t at = 0; at < 40; ++at) {
    const std::string text = std::string(100 - at, 'x') + token + std::string(50, 'y');
    const std::string logged = LoggedClientText(text, token, 100);
    EXPECT_EQ(logged.find(token.substr(0, 4)), std::string::npos) << at << ": " << logged;
    EXPECT_LE(logged.size(), 100u);
  }
}

TEST(LoggedClientText, A16MegabyteMessageCostsOnlyWhatIsLogged) {
  std::string big(16 << 20, 'x');
  big.replace(big.size() / 2, 16, kToken);
  g_allocated = 0;
  g_counting = true;
  const std::string logged = LoggedClientText(big, kToken);
  g_counting = false;
  EXPECT_EQ(logged.size(), nimbrel::kMaxLoggedMessageBytes);
  // The redaction and the escaping work on the logged start only: a few KiB, never a copy of
  // the whole message.
  EXPECT_LT(g_allocated.load(), 8u * 1024u) << g_allocated.load();
}

}  // namespace
