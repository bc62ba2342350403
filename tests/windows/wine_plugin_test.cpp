// The Windows build under Wine: gamesim.exe plays scenarios to NimbrelHalv.dll in a fresh Wine
// prefix, blockinfo.exe reads the block while the plug-in runs, and this (Linux) program talks to
// the plug-in's WebSocket server on 127.0.0.1:9001. The cross-built Windows test programs run
// here too.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.h"
#include "ws_test_client.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// The first candidate that is an executable file, looked up in PATH when it has no slash.
std::string find_program(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates) {
    if (c.find('/') != std::string::npos) {
      if (access(c.c_str(), X_OK) == 0) return c;
      continue;
    }
    std::string path = env_or("PATH", "/usr/bin:/bin");
    for (std::size_t start = 0; start <= path.size();) {
      const std::size_t end = path.find(':', start);
      const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
      const std::string full = (dir.empty() ? "." : dir) + "/" + c;
      if (access(full.c_str(), X_OK) == 0) return full;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return {};
}

// A child process with its standard input and its merged output on pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Child() {
    close_stdin();
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& output() const { return output_; }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // Reads output until it holds `text`; false at the time-out or when the output ends first.
  bool wait_for_output(const std::string& text, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return output_.find(text) != std::string::npos;
    }
    return true;
  }

  // The exit code (128 + signal when killed); -1 at the time-out, after which the child is killed.
  int wait(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (read_some(100)) {
      if (std::chrono::steady_clock::now() > deadline) break;
    }
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
        return -1;
      }
      read_some(50);
    }
  }

 private:
  // False when the output has ended.
  bool read_some(int timeout_ms) {
    if (stdout_ < 0) return false;
    pollfd p{stdout_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(stdout_, buffer, sizeof buffer);
    if (n <= 0) {
      ::close(stdout_);
      stdout_ = -1;
      return false;
    }
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
  std::string output_;
};

// The Wine prefix shared by every test of this program, and where the Windows build lies.
struct Wine {
  std::string wine, wineserver, prefix, user_dir, bin, plugins_dir;
  std::string problem;  // why the tests cannot run here

  static Wine& get() {
    static Wine w;
    return w;
  }

  // "Z:\..." for a path of this machine.
  static std::string windows_path(const std::string& unix_path) {
    std::string p = "Z:" + unix_path;
    for (char& c : p) {
      if (c == '/') c = '\\';
    }
    return p;
  }

  std::vector<std::string> command(const std::string& exe, std::vector<std::string> args = {}) const {
    std::vector<std::string> argv{wine, exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  std::string plugin() const { return windows_path(plugins_dir + "/NimbrelHalv.dll"); }
  std::string exe(const std::string& name) const { return bin + "/" + name + ".exe"; }
  std::string documents() const { return user_dir + "/Documents"; }
  std::string log_path() const { return documents() + "/Euro Truck Simulator 2/nimbrel_sdk.log"; }
  std::string token_path() const { return user_dir + "/AppData/Local/NimbrelHalv/command_token"; }

 private:
  Wine() {
    bin = env_or("NIMBREL_WINDOWS_BIN_DIR", NIMBREL_WINDOWS_BIN_DIR);
    for (const char* name : {"NimbrelHalv.dll", "gamesim.exe", "blockinfo.exe", "hold_mapping.exe"}) {
      if (!fs::exists(bin + "/" + name)) {
        problem = bin + "/" + name + " is missing: build the Windows targets first (scripts/test.sh does)";
        return;
      }
    }
    wine = find_program({env_or("NIMBREL_WINE", "wine64"), "/usr/lib/wine/wine64", "wine"});
    wineserver = find_program({env_or("NIMBREL_WINESERVER", "wineserver"), "/usr/lib/wine/wineserver64",
                               "/usr/lib/wine/wineserver"});
    if (wine.empty() || wineserver.empty()) {
      problem = "no wine64 / wineserver (Debian packages wine and wine64)";
      return;
    }
    // A fresh prefix of this run, quiet, with no window system and no offer to install Mono.
    prefix = fs::temp_directory_path() / "wine-prefix";
    fs::remove_all(prefix);
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Wine gives its programs the prefix's own folders for these.
    for (const char* name : {"LOCALAPPDATA", "TEMP", "TMP", "NIMBREL_WS_TOKEN"}) unsetenv(name);
    Child boot(command("wineboot", {"--init"}));
    const int code = boot.wait(180000);
    if (code != 0) {
      problem = "wineboot --init failed (" + std::to_string(code) + "): " + boot.output();
      return;
    }
    for (const auto& entry : fs::directory_iterator(prefix + "/drive_c/users")) {
      if (entry.path().filename() != "Public") user_dir = entry.path();
    }
    if (user_dir.empty()) {
      problem = "the new prefix has no user folder";
      return;
    }
    // Where the game expects its plug-ins: bin/win_x64/plugins under the game's folder.
    plugins_dir = prefix + "/drive_c/Games/Euro Truck Simulator 2/bin/win_x64/plugins";
    fs::create_directories(plugins_dir);
    fs::copy_file(bin + "/NimbrelHalv.dll", plugins_dir + "/NimbrelHalv.dll", fs::copy_options::overwrite_existing);
    fs::create_directories(documents() + "/Euro Truck Simulator 2");
  }
};

class WineEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    Wine& w = Wine::get();
    if (!w.wineserver.empty() && !w.prefix.empty()) {
      Child stop({w.wineserver, "-k"});
      stop.wait(30000);
    }
  }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new WineEnvironment);

class WinePlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    const Wine& w = Wine::get();
    if (!w.problem.empty()) {
      if (std::getenv("NIMBREL_REQUIRE_WINE")) FAIL() << w.problem;
      GTEST_SKIP() << w.problem;
    }
    fs::remove(w.log_path());
  }

  static const Wine& wine() { return Wine::get(); }

  static std::vector<std::string> gamesim(std::vector<std::string> args) {
    std::vector<std::string> all{"--plugin", wine().plugin()};
    all.insert(all.end(), args.begin(), args.end());
    return wine().command(wine().exe("gamesim"), all);
  }

  static std::string blockinfo() {
    Child c(wine().command(wine().exe("blockinfo")));
    const int code = c.wait(60000);
    std::string text = "exit " + std::to_string(code) + "\n" + c.output();
    std::erase(text, '\r');  // the console's text mode
    return text;
  }

  static std::string log_text() { return read_file(wine().log_path()); }
};

TEST_F(WinePlugin, DeliveryScenarioPlaysToTheDllAndLogsToDocuments) {
  Child sim(gamesim({"--scenario", Wine::windows_path(testing_support::scenario_path("job_delivered.jsonl")), "--fps",
                     "0"}));
  ASSERT_EQ(sim.wait(120000), 0) << sim.output();
  EXPECT_NE(sim.output().find("gamesim: plug-in initialised (eut2 1.18"), std::string::npos) << sim.output();
  EXPECT_NE(sim.output().find("plug-in shut down"), std::string::npos);

  const std::string log = log_text();
  ASSERT_FALSE(log.empty()) << "no log in " << wine().log_path();
  for (const char* line : {"Nimbrel Halvesta SDK v1.0.0", "Created new shared memory mapping (64 KB)",
                           "Shared memory initialized successfully",
                           "Nimbrel Halvesta Plugin LOADED (Shared Memory: Local\\NimbrelHalvestaSDK)",
                           "[TelemetryHandler] Job config: Apples (Praha -> Berlin), mass=18000 kg, income=12500",
                           "Job delivered: \xE2\x82\xAC" "12500, +540 XP, 351.4 km", "Nimbrel SDK shut down successfully"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // Text mode on Windows: every line ends in CR LF, and each starts with the local time.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] ===)")));
  const std::size_t lines = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  EXPECT_GT(lines, 20u);
  EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), '\r')), lines);

  // The mapping lives only while a process holds it: with the game gone, so is the block.
  const std::string after = blockinfo();
  EXPECT_NE(after.find("exit 1\nblockinfo: no block Local\\NimbrelHalvestaSDK"), std::string::npos) << after;
}

TEST_F(WinePlugin, RunningPluginPublishesItsBlockAndServesWebSocketClients) {
  // Long enough for the checks below; the simulator ends on its own and shuts the plug-in down.
  Child sim(gamesim({"--frames", "900", "--fps", "60", "--game-version", "1.49"}));
  ASSERT_TRUE(sim.wait_for_output("gamesim: plug-in initialised", 60000)) << sim.output();

  const std::string info = blockinfo();
  EXPECT_NE(info.find("exit 0\nblock Local\\NimbrelHalvestaSDK: 65536 bytes, layout version 1\n"), std::string::npos)
      << info;
  EXPECT_NE(info.find("plug-in 1.0.0, sdk active 1, paused 0, alive 1"), std::string::npos) << info;
  EXPECT_NE(info.find("game version 1.49\n"), std::string::npos) << info;
  std::smatch session;
  EXPECT_TRUE(std::regex_search(info, session, std::regex("session id ([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\n")))
      << info;
  EXPECT_NE(info.find("economy balance 0\n"), std::string::npos) << info;

  ws_test::Client client;
  int status = 0;
  for (int attempt = 0; attempt < 50 && (status = client.connect()) != 101; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(status, 101);
  // Snapshots keep coming, each a whole JSON object of the running game.
  for (int i = 0; i < 3; ++i) {
    const auto snapshot = client.next_matching([](const std::string& m) { return m.rfind("{\"common\"", 0) == 0; }, 10000);
    ASSERT_TRUE(snapshot.has_value()) << "snapshot " << i;
    const auto json = nlohmann::json::parse(*snapshot, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << *snapshot;
    EXPECT_TRUE(json.contains("common")) << *snapshot;
  }

  // The command token is the one the plug-in made in the prefix's local application data.
  const std::string token = std::string(testing_support::read_file(wine().token_path()).substr(0, 16));
  ASSERT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9]{16}"))) << wine().token_path();
  EXPECT_EQ(client.command(R"({"command":"modify_balance","amount":99,"token":"wrong-token-0000"})").value_or(""),
            "{\"error\":\"unauthorized\"}");
  const auto reply = client.command(R"({"command":"modify_balance","amount":1234,"token":")" + token + "\"}");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->rfind("{\"status\":\"ok\",\"command\":\"modify_balance\"", 0), 0u) << *reply;

  // The game thread executes it on its next frame.
  std::string changed;
  for (int attempt = 0; attempt < 20; ++attempt) {
    changed = blockinfo();
    if (changed.find("economy balance 1234\n") != std::string::npos) break;
  }
  EXPECT_NE(changed.find("economy balance 1234\n"), std::string::npos) << changed;
  EXPECT_NE(changed.find("last command 1, success 1"), std::string::npos) << changed;
  EXPECT_NE(changed.find(session.str(1)), std::string::npos) << "the same session";
  client.close();

  ASSERT_EQ(sim.wait(120000), 0) << sim.output();
  const std::string log = log_text();
  for (const char* line : {"[WebSocket] Server started on port 9001", "[WebSocket] Command token read from C:\\users\\",
                           "\\AppData\\Local\\NimbrelHalv\\command_token", "[WebSocket] Client connected (total: 1)",
                           "[WebSocket] Command executed: modify_balance"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find(token), std::string::npos) << "the token never reaches the log";
}

// What the host must survive: each case's result and log line, and the simulator's own exit.
TEST_F(WinePlugin, BadInputGivesItsResultAndLogLine) {
  struct Case {
    const char* name;
    const char* held_mapping_bytes;  // a stranger's mapping of the block's name, or null
    bool port_taken;
    bool documents_missing;
    int exit_code;  // gamesim: 0 ran, 4 init refused
    const char* sim_line;
    const char* log_line;
  };
  const Case cases[] = {
      {"port taken", nullptr, true, false, 0, "plug-in shut down", "[WebSocket] Failed to start server:"},
      {"mapping of 64 KiB held", "65536", false, false, 0, "plug-in shut down",
       "Using existing shared memory mapping (64 KB)"},
      {"mapping of 4 KiB held", "4096", false, false, 4, "scs_telemetry_init returned -7",
       "WARNING: Existing shared memory has wrong size. Waiting for other processes to release..."},
      {"mapping of 32 KiB held", "32768", false, false, 4, "scs_telemetry_init returned -7",
       "WARNING: Existing shared memory is 32KB, but we need 64KB. Closing and recreating..."},
      {"no Documents folder", nullptr, false, true, 0, "plug-in shut down", "Nimbrel Halvesta SDK v1.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Child> holder;
    if (c.held_mapping_bytes) {
      holder = std::make_unique<Child>(
          wine().command(wine().exe("hold_mapping"), {"Local\\NimbrelHalvestaSDK", c.held_mapping_bytes}));
      ASSERT_TRUE(holder->wait_for_output("holding", 60000)) << holder->output();
    }
    asio::io_context io;
    asio::ip::tcp::acceptor squatter(io);
    if (c.port_taken) {
      squatter.open(asio::ip::tcp::v4());
      // The earlier cases' connections may still be in TIME_WAIT on this port; a listener of
      // our own is still the port's only holder.
      squatter.set_option(asio::socket_base::reuse_address(true));
      squatter.bind({asio::ip::make_address("127.0.0.1"), 9001});
      squatter.listen();
    }
    const std::string documents = wine().documents();
    const std::string moved = documents + ".away";
    if (c.documents_missing) fs::rename(documents, moved);
    const std::string beside_dll = wine().plugins_dir + "/nimbrel_sdk.log";
    fs::remove(beside_dll);

    Child sim(gamesim({"--frames", "30", "--fps", "0"}));
    const int code = sim.wait(120000);
    if (c.documents_missing) fs::rename(moved, documents);
    EXPECT_EQ(code, c.exit_code) << sim.output();
    EXPECT_NE(sim.output().find(c.sim_line), std::string::npos) << sim.output();
    const std::string log = read_file(c.documents_missing ? beside_dll : wine().log_path());
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    if (holder) {
      holder->close_stdin();
      EXPECT_EQ(holder->wait(60000), 0);
    }
    fs::remove(beside_dll);
  }
}

// The Windows test programs: the platform layer on Win32, and the plug-in tests that do not
// depend on Linux, each loading the real DLL in-process.
TEST_F(WinePlugin, CrossBuiltTestProgramsPass) {
  // Cases of those programs that look at Linux itself.
  const std::map<std::string, std::string> linux_only = {
      // reads the plug-in's debugger output from stderr (OutputDebugString on Windows)
      {"plugin_events_gameplay_test", "-Gameplay.JobEventsDriveTheJobStateMachine"},
      // expects glibc's text for %p in the log line
      {"plugin_offsets_file_test", "-OffsetsAtInit.VersionFileIsReadByThePlugin"},
      // leaves a block without a holder in /dev/shm, which a Windows mapping cannot outlive
      {"plugin_spine_block_test", "-PluginBlock.StaleSmallerBlockNobodyHoldsIsReplaced"},
      // without a game image the chain starts at 0x29FB0A0: unmapped on Linux, but inside the
      // address space that Wine reserves (and reads whatever its protection)
      // not verified under Wine: there the client that flooded the server never gets the close
      // frame after its backlog is dropped (the backlog line itself is logged), and a socket
      // with writes still pending stays open in Wine's own server after it is closed with a reset
      {"plugin_ws_server_test",
       "-WsServer.AClientThatSendsButNeverReadsIsClosed:WsServer.AClientThatNeverAnswersTheCloseIsCutOff"},
      {"plugin_time_controller_test",
       "-TimeControl.AnUnresolvedChainIsLoggedOncePerOutcomeThenOnceAMinute:"
       "Chains/TimeControlBrokenChain.ReportsNotFoundAndTheGameRunsOn/no_image"},
  };
  std::vector<std::string> programs;
  for (const auto& entry : fs::directory_iterator(wine().bin)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 9 && name.compare(name.size() - 9, 9, "_test.exe") == 0) programs.push_back(name.substr(0, name.size() - 4));
  }
  std::sort(programs.begin(), programs.end());
  for (const char* needed : {"windows_platform_test", "plugin_snapshot_builder_test", "plugin_snapshot_push_test",
                             "plugin_time_controller_test"}) {
    EXPECT_NE(std::find(programs.begin(), programs.end(), needed), programs.end()) << needed;
  }
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    std::vector<std::string> args;
    if (const auto it = linux_only.find(program); it != linux_only.end()) args.push_back("--gtest_filter=" + it->second);
    Child run(wine().command(wine().exe(program), args));
    const int code = run.wait(300000);
    EXPECT_EQ(code, 0) << run.output();
    EXPECT_NE(run.output().find("[  PASSED  ]"), std::string::npos) << run.output();
  }
}

}  // namespace
