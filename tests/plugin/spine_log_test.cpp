// The plug-in log: where it lies, how it starts, the line format.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "log.h"
#include "platform/system.h"
#include "test_support.h"

using namespace testing_support;

TEST(PluginLog, GoesToTheEts2FolderWithTheFirstLinesAndLineFormat) {
  ets2_dir();
  std::filesystem::create_directories(platform::game_documents_dir(platform::Game::ats));
  auto options = quiet_options();
  options.game = "ats";  // the ETS2 folder wins even for the other game
  auto sim = make_sim(options);
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  sim->shutdown();

  const auto lines = read_lines(plugin_log_path());
  ASSERT_GE(lines.size(), 4u);
  const std::regex format(R"(^\[\d{2}:\d{2}:\d{2}\.\d{3}\] .*$)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, format)) << line;
  EXPECT_EQ(lines[0].substr(15), std::string(43, '='));
  EXPECT_EQ(lines[1].substr(15), "Nimbrel Halvesta SDK v1.0.0");
  EXPECT_EQ(lines[2].substr(15), std::string(43, '='));
  EXPECT_EQ(lines[3].substr(15), "Loading memory offsets for game version: 65541");
  EXPECT_EQ(lines.back().substr(15), "Nimbrel SDK shut down successfully");
  EXPECT_FALSE(std::filesystem::exists(platform::game_documents_dir(platform::Game::ats) + "/nimbrel_sdk.log"));
}

TEST(PluginLog, FallsBackToTheAtsFolder) {
  const std::string ats = platform::game_documents_dir(platform::Game::ats);
  std::filesystem::create_directories(ats);
  std::filesystem::remove_all(ets2_dir(false));
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  sim->shutdown();
  EXPECT_TRUE(std::filesystem::exists(ats + "/nimbrel_sdk.log"));
  ets2_dir(true);
}

TEST(PluginLog, EveryStartEmptiesThePreviousLog) {
  ets2_dir();
  for (int run = 0; run < 2; ++run) {
    auto sim = make_sim();
    ASSERT_EQ(sim->init(), SCS_RESULT_ok);
    sim->shutdown();
  }
  const std::string log = read_file(plugin_log_path());
  const auto first = log.find("Nimbrel Halvesta SDK v1.0.0");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("Nimbrel Halvesta SDK v1.0.0", first + 1), std::string::npos);
}

TEST(PluginLog, ProfileWatchFiresOnTheSixtiethFrameOnly) {
  ets2_dir();
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  BlockView block;
  ASSERT_TRUE(block.open());
  // Baseline taken on frame 60.
  block.set<float>(35056, 5000.0f);
  block.set<uint32_t>(35060, 10);
  sim->frames(60);
  // Exactly 100 km less is not a change; checked on frame 120.
  block.set<float>(35056, 4900.0f);
  sim->frames(60);
  EXPECT_EQ(read_file(plugin_log_path()).find("Profile change detected"), std::string::npos);
  // Fewer deliveries is a change, but not before the next 60th frame.
  block.set<uint32_t>(35060, 9);
  sim->frames(59);
  sim->shutdown();
  EXPECT_EQ(read_file(plugin_log_path()).find("Profile change detected"), std::string::npos);

  auto again = make_sim();
  ASSERT_EQ(again->init(), SCS_RESULT_ok);
  BlockView b2;
  ASSERT_TRUE(b2.open());
  b2.set<float>(35056, 4700.0f);
  b2.set<uint32_t>(35060, 9);
  again->frames(1);  // the frame counter carries over: this is the 60th frame since the last check
  again->shutdown();
  EXPECT_NE(read_file(plugin_log_path()).find("[ANTI-CHEAT] Profile change detected! Distance: 4900.0 -> 4700.0, "
                                              "Deliveries: 9 -> 9"),
            std::string::npos);
}

TEST(PluginLog, RoutineLinesStayBufferedUntilAKeywordLine) {
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  BlockView block;
  ASSERT_TRUE(block.open());
  sim->pause(true);  // "Game PAUSED" holds no keyword
  EXPECT_EQ(read_file(plugin_log_path()).find("Game PAUSED"), std::string::npos);
  // A profile change logs an "[ANTI-CHEAT]" line on the next 60th frame, which flushes.
  block.set<uint32_t>(35060, 5);
  sim->frames(60);
  block.set<uint32_t>(35060, 4);
  sim->frames(60);
  const std::string log = read_file(plugin_log_path());
  EXPECT_NE(log.find("Game PAUSED"), std::string::npos);
  EXPECT_NE(log.find("[ANTI-CHEAT] Profile change detected!"), std::string::npos);
}

// The log writes its common conversions without printf: every line must still read exactly as
// printf writes it, cut at the same length.
TEST(PluginLog, LinesReadAsPrintfWritesThem) {
  ets2_dir();
  ASSERT_TRUE(nimbrel::OpenLog());
  const char* volatile null_text = nullptr;
  const std::string long_text(2000, 'x');
  std::vector<std::string> expected;
#define LOG_AND_EXPECT(...)                              \
  do {                                                   \
    char text[1024];                                     \
    std::snprintf(text, sizeof text, __VA_ARGS__);       \
    expected.push_back(text);                            \
    nimbrel::Log(__VA_ARGS__);                           \
  } while (0)
  LOG_AND_EXPECT("plain text, 100%% sure");
  LOG_AND_EXPECT("%d %d %d %d", INT_MIN, -1, 0, INT_MAX);
  LOG_AND_EXPECT("%u %lu %llu %zu", UINT_MAX, ULONG_MAX, ULLONG_MAX, SIZE_MAX);
  LOG_AND_EXPECT("%ld %lld|%s", LONG_MIN, LLONG_MIN, "");
  LOG_AND_EXPECT("[%s] <%s>", "text", null_text);
  LOG_AND_EXPECT("\xF0\x9F\x9A\x9B %s%%%s", "\xE2\x82\xAC", "end");
  LOG_AND_EXPECT("%.1f km, %5d, %-3s|, %x, %p", 12.25, 7, "a", 255u, static_cast<void*>(nullptr));
  LOG_AND_EXPECT("%s", long_text.c_str());
  LOG_AND_EXPECT("head %s tail %d", long_text.c_str(), 5);
  LOG_AND_EXPECT("%d%s", 42, long_text.c_str());
#undef LOG_AND_EXPECT
  nimbrel::CloseLog();

  const auto lines = read_lines(plugin_log_path());
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_GE(lines[i].size(), 15u);
    EXPECT_EQ(lines[i].substr(15), expected[i]) << "line " << i + 1;
  }
}

// A line is flushed at once exactly when it holds one of the keywords, wherever it stands.
TEST(PluginLog, KeywordLinesAreFlushedAtOnce) {
  ets2_dir();
  const struct {
    const char* line;
    bool flushed;
  } cases[] = {
      {"ERROR at the start", true},   {"a WARNING inside", true},      {"ends CRITICAL", true},
      {"x[ANTI-CHEAT]y", true},       {"a ===== rule", true},          {"IsValid", true},
      {"Offsets read", true},         {"was initialized", true},       {"EERROR twice", true},
      {"ERRO and Warning", false},    {"[ANTI CHEAT] ==", false},      {"Isvalid offset Initialized", false},
      // Longer lines are searched in blocks of sixteen bytes: keywords across and after a block's end.
      {"0123456789abcdERROR", true},  {"0123456789abcdefghijklmnopqrstu initialized", true},
      {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJK==", false},
      {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ===", true},
      {"EEEEEEEEEEEEEEEEIIIIIIIIIIIIIIIIiiiiiiii CRITICA OOffset", true},
      {"EEEEEEEEEEEEEEEEIIIIIIIIIIIIIIIIiiiiiiii CRITICA OOffse", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(nimbrel::OpenLog());
    nimbrel::Log("%s", c.line);
    EXPECT_EQ(read_file(plugin_log_path()).find(c.line) != std::string::npos, c.flushed) << c.line;
    nimbrel::CloseLog();
  }
}

// The flush rule looks at the whole message: a keyword may come from the format's own text,
// from a text given for %s, or run from one into the other. Integers never make one.
TEST(PluginLog, KeywordsAcrossTheFormatAndItsTexts) {
  ets2_dir();
  const std::string long_text(1020, 'a');
  const struct {
    std::function<void()> log;
    std::string line;  // the message as it must stand in the file
    bool flushed;
  } cases[] = {
      {[] { nimbrel::Log("Offset %d", 5); }, "Offset 5", true},
      {[] { nimbrel::Log("count %d of %u", -3, 4u); }, "count -3 of 4", false},
      {[] { nimbrel::Log("ERR%sOR", ""); }, "ERROR", true},
      {[] { nimbrel::Log("ERR%s", "OR here"); }, "ERROR here", true},
      {[] { nimbrel::Log("%sROR", "an ER"); }, "an ERROR", true},
      {[] { nimbrel::Log("%s%s", "WARN", "ING"); }, "WARNING", true},
      {[] { nimbrel::Log("%s and %s", "ERR", "OR"); }, "ERR and OR", false},
      {[] { nimbrel::Log("x %s y", "[ANTI-CHEAT]"); }, "x [ANTI-CHEAT] y", true},
      {[] { nimbrel::Log("=%s=", "="); }, "===", true},
      {[] { nimbrel::Log("ini%stialized", ""); }, "initialized", true},
      // The longest keyword, starting as far before the text as it can.
      {[] { nimbrel::Log("0123456789abcdefghij[ANTI-CHEAT%s", "] done"); }, "0123456789abcdefghij[ANTI-CHEAT] done",
       true},
      {[] { nimbrel::Log("0123456789abcdefghij[ANTI-CHEAT%s", ") done"); }, "0123456789abcdefghij[ANTI-CHEAT) done",
       false},
      {[] { nimbrel::Log("[ANTI%dCHEAT]", -1); }, "[ANTI-1CHEAT]", false},
      {[] { nimbrel::Log("==%d=", 7); }, "==7=", false},
      {[] { nimbrel::Log("==%%="); }, "==%=", false},
      // One format, other texts: only its own text is remembered.
      {[] { nimbrel::Log("%s done", "ERROR"); }, "ERROR done", true},
      {[] { nimbrel::Log("%s done", "fine"); }, "fine done", false},
      {[] { nimbrel::Log("%s done", "WARNING"); }, "WARNING done", true},
      // A message cut at its limit: a keyword past the cut is not in it.
      {[&long_text] { nimbrel::Log("%s WARNING", long_text.c_str()); }, long_text + " WA", false},
      {[&long_text] { nimbrel::Log("%s and more", (long_text.substr(0, 900) + "ERROR").c_str()); },
       long_text.substr(0, 900) + "ERROR and more", true},
  };
  // The whole message as a line of the file (CR LF on Windows).
  const auto in_file = [](const std::string& line) {
    const std::string text = read_file(plugin_log_path());
    const std::size_t at = text.find("] " + line);
    return at != std::string::npos && at + 2 + line.size() < text.size() &&
           (text[at + 2 + line.size()] == '\n' || text[at + 2 + line.size()] == '\r');
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(nimbrel::OpenLog());
    c.log();
    EXPECT_EQ(in_file(c.line), c.flushed) << c.line;
    nimbrel::CloseLog();
    EXPECT_TRUE(in_file(c.line)) << c.line;
  }
}

// Lines the flush rule still holds back reach the file when the process ends without closing
// the log, as a game that exits without shutting the plug-in down does.
TEST(PluginLog, HeldBackLinesReachTheFileAtExit) {
  ets2_dir();
  EXPECT_EXIT(
      {
        nimbrel::OpenLog();
        for (int i = 0; i < 3; ++i) nimbrel::Log("held back %d", i);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  const auto lines = read_lines(plugin_log_path());
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i)].substr(15), "held back " + std::to_string(i));
}
