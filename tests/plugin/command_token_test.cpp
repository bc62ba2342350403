// The command token: from the environment, else the installation's owner-only token file,
// which the plug-in and the application share.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/command_token.h"
#include "test_support.h"
#include "ws_test_client.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Gives a test a start with neither an environment token nor a token folder, so the first load has
// to create both the folder and the file.
class CommandToken : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("NIMBREL_WS_TOKEN");
    // Removes whatever stands at the folder's path with its content, including the plain file that
    // two of the tests put there.
    fs::remove_all(fs::path(platform::command_token_path()).parent_path());
  }
  void TearDown() override { unsetenv("NIMBREL_WS_TOKEN"); }
  // The mask drops the file type and keeps the permission bits. If stat fails, the zeroed struct
  // makes the result 0, which matches none of the expected modes.
  static unsigned Mode(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }
  // The temporary stream closes at the end of the statement, so a load that follows sees the full
  // text. Binary mode keeps \r\n as given. The folder must exist already, otherwise nothing is
  // written and no error shows.
  static void Write(const std::string& text) {
    std::ofstream(platform::command_token_path(), std::ios::binary | std::ios::trunc) << text;
  }
};

TEST_F(CommandToken, FileIsCreatedOwnerOnlyWithARandomValueAndKept) {
  const auto first = platform::load_command_token();
  EXPECT_FALSE(first.from_environment);
  EXPECT_EQ(first.error, "");
  // regex_match covers the whole string, so the value is exactly 16 letters or digits. On failure
  // the message prints the length and not the token.
  EXPECT_TRUE(std::regex_match(first.value, std::regex("[A-Za-z0-9]{16}"))) << first.value.size();
  EXPECT_EQ(first.path, platform::command_token_path());
  EXPECT_NE(first.path.find("/AppData/Local/NimbrelHalv/command_token"), std::string::npos) << first.path;
  EXPECT_EQ(Mode(first.path), 0600u);
  EXPECT_EQ(Mode(fs::path(first.path).parent_path().string()), 0700u);
  EXPECT_EQ(read_file(first.path), first.value + "\n");
  EXPECT_EQ(platform::load_command_token().value, first.value) << "one token per installation";

  fs::remove(first.path);
  // A value that is fixed, or derived from the user or the path, would come out the same again and
  // fail here.
  EXPECT_NE(platform::load_command_token().value, first.value) << "a new file gets a new random value";
}

TEST_F(CommandToken, EnvironmentFirstThenFileAndEditedOrEmptyFiles) {
  setenv("NIMBREL_WS_TOKEN", "from-env", 1);
  auto t = platform::load_command_token();
  EXPECT_TRUE(t.from_environment);
  EXPECT_EQ(t.value, "from-env");
  EXPECT_FALSE(fs::exists(platform::command_token_path())) << "no file needed";

  setenv("NIMBREL_WS_TOKEN", "", 1);  // empty counts as unset
  t = platform::load_command_token();
  EXPECT_FALSE(t.from_environment);
  EXPECT_EQ(t.value.size(), 16u);

  // Only the first line counts. Blanks and the carriage return around it are trimmed while inner
  // blanks stay, so the result is "my own token".
  Write("  my own token \r\nsecond line\n");
  EXPECT_EQ(platform::load_command_token().value, "my own token");
  // The first line is empty here, which must not become an empty token.
  Write("\n");
  t = platform::load_command_token();
  EXPECT_EQ(t.value.size(), 16u) << "an empty file is replaced";
  EXPECT_EQ(Mode(t.path), 0600u);
}

// SetUp left no file, so the eight threads compete to create it. Those that lose have to return
// the winner's value and not the one they may have made themselves.
TEST_F(CommandToken, RacingFirstStartsAgreeOnOneValue) {
  std::string values[8];
  std::vector<std::thread> threads;
  // Each thread writes its own array element, so no lock is needed, and the array outlives the
  // threads because they are joined below.
  for (auto& v : values) threads.emplace_back([&v] { v = platform::load_command_token().value; });
  for (auto& t : threads) t.join();
  for (const auto& v : values) EXPECT_EQ(v, values[0]);
  // Agreement alone would also hold for eight empty strings after eight failures.
  EXPECT_EQ(values[0].size(), 16u);
}

TEST_F(CommandToken, UnusableFolderGivesNoTokenAndAnError) {
  const fs::path dir = fs::path(platform::command_token_path()).parent_path();
  // Creates the levels above the folder and not the folder itself, as its name is about to be
  // taken by a plain file.
  fs::create_directories(dir.parent_path());
  std::ofstream(dir.string()) << "a file where the folder should be";
  const auto t = platform::load_command_token();
  EXPECT_EQ(t.value, "");
  EXPECT_NE(t.error, "");
  fs::remove(dir);
}

TEST_F(CommandToken, EqualityTable) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Covers a difference in the last character, a shorter right side, an empty side and letter
  // case. Two empty strings count as equal, so a caller without a token must refuse by a check of
  // its own.
  const Case cases[] = {{"abc", "abc", true}, {"abc", "abd", false}, {"abc", "ab", false},
                        {"", "", true},       {"abc", "", false},    {"Abc", "abc", false}};
  for (const Case& c : cases) EXPECT_EQ(platform::token_equals(c.a, c.b), c.equal) << c.a << "/" << c.b;
}

TEST_F(CommandToken, PluginUsesTheFileTokenAndNeverLogsIt) {
  ets2_dir();
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  // Has to come after init: called earlier, this load would create the file and the test would not
  // show that the plug-in does.
  const std::string token = platform::load_command_token().value;  // the file the plug-in made
  ASSERT_EQ(token.size(), 16u);
  ws_test::Client client;
  ASSERT_EQ(client.connect(), 101);
  EXPECT_EQ(client.command("{\"command\":\"free_fuel\",\"token\":\"" + token + "\"}").value_or(""),
            "{\"status\":\"ok\",\"command\":\"free_fuel\"}");
  // Drops the first character and appends an x, so the length stays 16 and the content has to
  // decide.
  EXPECT_EQ(client.command("{\"command\":\"free_fuel\",\"token\":\"" + token.substr(1) + "x\"}").value_or(""),
            "{\"error\":\"unauthorized\"}");
  // The token split around a copy of itself: one cut would leave the whole token behind.
  const std::string nested = token.substr(0, 8) + token + token.substr(8);
  // With a token ABCDEFGHabcdefgh, nested is ABCDEFGH + ABCDEFGHabcdefgh + abcdefgh. Taking out
  // the inner copy joins the halves into the token again, so the log text must be cleaned until no
  // copy remains. The reply's content does not matter here.
  EXPECT_TRUE(client.command("{\"command\":\"" + nested + "\",\"note\":\"" + nested + nested + "\"}").has_value());
  client.close();
  sim->shutdown();
  const std::string log = read_file(plugin_log_path());
  // The line says where the token came from, and nothing of an insecure built-in one.
  EXPECT_EQ(log.find("insecure dev token"), std::string::npos);
  EXPECT_NE(log.find("[WebSocket] Command token read from " + platform::command_token_path()), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
}

TEST_F(CommandToken, PluginWithoutAnyTokenRefusesEveryCommand) {
  const fs::path dir = fs::path(platform::command_token_path()).parent_path();
  fs::create_directories(dir.parent_path());
  std::ofstream(dir.string()) << "x";
  ets2_dir();
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  ws_test::Client client;
  ASSERT_EQ(client.connect(), 101);
  // The plug-in's own token is empty in this state and token_equals accepts two empty strings, so
  // this row shows that an empty token is refused even then.
  EXPECT_EQ(client.command(R"({"command":"free_fuel","token":""})").value_or(""), "{\"error\":\"unauthorized\"}");
  EXPECT_EQ(client.command(R"({"command":"free_fuel","token":"x"})").value_or(""), "{\"error\":\"unauthorized\"}");
  client.close();
  sim->shutdown();
  // Frees the name again so that later tests can have a folder there.
  fs::remove(dir);
  EXPECT_NE(read_file(plugin_log_path()).find("every command will be refused"), std::string::npos);
}

}  // namespace
