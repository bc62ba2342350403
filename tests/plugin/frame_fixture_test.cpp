// What the plug-in writes, byte for byte, over a long drive: the block after every frame, every
// snapshot a client receives, and the log, compared with a recorded fixture. Times that are not
// the game's own (Unix time, the session id, the log's clock) are masked; the tick clock is
// this test's. Set NIMBREL_RECORD_FIXTURE=1 to record the fixture anew.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support.h"
#include "ws_test_client.h"

using namespace testing_support;
using nlohmann::json;
namespace L = nimbrel::layout;

namespace {

uint64_t g_tick = 5'000'000;

}  // namespace

extern "C" __attribute__((visibility("default"))) uint64_t nimbrel_platform_tick_override(void) { return g_tick; }

namespace {

constexpr const char* kToken = "fixture-token-01";

uint64_t Fnv(std::string_view bytes) {
  uint64_t h = 1469598103934665603ull;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::string Hex(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// A value of the channel's type that changes every frame.
json ValueFor(scs_value_type_t type, int frame, int salt) {
  const double r = 0.25 * frame + salt;
  switch (type) {
    case SCS_VALUE_TYPE_bool: return (frame + salt) % 2 == 0;
    case SCS_VALUE_TYPE_s32:
    case SCS_VALUE_TYPE_s64: return frame * 3 - 100 + salt;
    case SCS_VALUE_TYPE_u32:
    case SCS_VALUE_TYPE_u64: return frame * 3 + salt;
    case SCS_VALUE_TYPE_float:
    case SCS_VALUE_TYPE_double: return r;
    case SCS_VALUE_TYPE_fvector:
    case SCS_VALUE_TYPE_dvector:
    case SCS_VALUE_TYPE_euler: return json::array({r, -r, r / 2});
    case SCS_VALUE_TYPE_fplacement:
    case SCS_VALUE_TYPE_dplacement:
      return {{"x", r}, {"y", r + 1}, {"z", -r}, {"heading", 0.1}, {"pitch", 0.2}, {"roll", 0.3}};
    case SCS_VALUE_TYPE_string: return "text " + std::to_string(frame);
    default: return 0;
  }
}

class Recorder {
 public:
  explicit Recorder(gamesim::GameSim& sim, BlockView& block) : sim_(sim), block_(block) {}

  void Frame() {
    g_tick += 16;
    sim_.frames(1);
    std::string bytes(reinterpret_cast<const char*>(block_.data()), L::kBlockSize);
    std::fill_n(bytes.begin() + L::kSessionId, L::kSessionIdSize, '\0');
    for (uint32_t i = 0; i < L::kEventSlotCount; ++i) {
      std::fill_n(bytes.begin() + L::event_slot(i) + L::kRecordRealTimestamp, 8, '\0');
    }
    lines_.push_back("frame " + std::to_string(++frames_) + " " + Hex(Fnv(bytes)));
  }
  void Frames(int count) {
    for (int i = 0; i < count; ++i) Frame();
  }
  void Play(const std::string& scenario) {
    std::ifstream in(scenario_path(scenario));
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      const json step = json::parse(line);
      if (step.contains("frames")) {
        Frames(step["frames"].get<int>());
      } else if (!step.contains("sleep_ms")) {
        std::string error;
        ASSERT_TRUE(sim_.play_step(step, &error)) << error;
      }
    }
  }
  void EveryChannel(int count) {
    for (int f = 0; f < count; ++f) {
      int salt = 0;
      for (const gamesim::RegisteredChannel& c : sim_.channels()) {
        sim_.set_channel(c.name, c.index, ValueFor(c.type, f, ++salt % 7));
      }
      Frame();
    }
  }
  std::vector<std::string>& lines() { return lines_; }
  int frames() const { return frames_; }

 private:
  gamesim::GameSim& sim_;
  BlockView& block_;
  std::vector<std::string> lines_;
  int frames_ = 0;
};

std::string MaskSnapshot(std::string text) {
  static const std::regex real(R"("real_timestamp":\d+)");
  static const std::regex session(R"("session_id":"[^"]*")");
  text = std::regex_replace(text, real, "\"real_timestamp\":0");
  return std::regex_replace(text, session, "\"session_id\":\"\"");
}

// The log without its clock, the session id and this test's folders. Lines of the server's
// thread interleave with the game thread's at their own pace: they are compared as a set.
std::pair<std::string, std::string> MaskLog(const std::string& path) {
  static const std::regex session(R"(Session ID generated: \S+)");
  // Where the job state machine lives: it moves from run to run (and with the allocator).
  static const std::regex object(R"((g_job_state_machine = )0x[0-9a-f]+)");
  // Where the block is mapped: anywhere in the address space, not only at 0x7f..., once a
  // loaded machine has mapped enough beside it.
  static const std::regex address(R"(0x[0-9a-f]{9,16})");
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::string game, server;
  std::vector<std::string> server_lines;
  for (std::string line : read_lines(path)) {
    if (line.size() > 15 && line[0] == '[' && line[13] == ']') line = line.substr(15);
    line = std::regex_replace(line, session, "Session ID generated: -");
    line = std::regex_replace(line, object, "$1-");
    line = std::regex_replace(line, address, "0x-");
    if (!home.empty()) {
      for (std::size_t at; (at = line.find(home)) != std::string::npos;) line.replace(at, home.size(), "~");
    }
    if (line.rfind("[WebSocket]", 0) == 0) {
      server_lines.push_back(line);
    } else {
      game += line + "\n";
    }
  }
  std::sort(server_lines.begin(), server_lines.end());
  for (const std::string& line : server_lines) server += line + "\n";
  return {game, server};
}

std::string FixturePath() { return source_dir() + "/tests/plugin/fixtures/frame_fixture.txt"; }

TEST(FrameFixture, ALongDriveWritesTheRecordedBytes) {
  setenv("NIMBREL_WS_TOKEN", kToken, 1);
  ets2_dir();
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  BlockView block;
  ASSERT_TRUE(block.open());
  ws_test::Client client;
  ASSERT_EQ(client.connect(), 101);
  ASSERT_TRUE(client.command("{}"));  // registered before the first frame

  Recorder rec(*sim, block);
  rec.Play("telemetry_config.jsonl");
  rec.Play("telemetry_drive.jsonl");
  rec.EveryChannel(300);
  rec.Play("job_delivered.jsonl");
  sim->pause(true);
  rec.Frames(30);
  sim->pause(false);
  rec.Play("job_cancelled.jsonl");
  rec.EveryChannel(120);
  sim->gameplay("player.fined", json::parse(R"([["fine.offence", null, "string", "speeding"], ["fine.amount", null, "s64", 300]])"));
  sim->gameplay("player.tollgate.paid", json::parse(R"([["pay.amount", null, "s64", 42]])"));
  rec.Frames(60);

  const std::size_t pushes = static_cast<std::size_t>(rec.frames() / 6);
  ASSERT_TRUE(client.wait_received(pushes + 1, 20000)) << client.received() << " of " << pushes + 1;
  client.close();
  sim->shutdown();
  unsetenv("NIMBREL_WS_TOKEN");

  std::vector<std::string>& lines = rec.lines();
  for (std::size_t i = 0;; ++i) {
    auto m = client.next(0);
    if (!m) break;
    if (m->rfind("{\"common\"", 0) != 0) continue;
    lines.push_back("snapshot " + std::to_string(i) + " " + Hex(Fnv(MaskSnapshot(*m))));
  }
  const auto [game_log, server_log] = MaskLog(plugin_log_path());
  lines.push_back("log " + Hex(Fnv(game_log)));
  lines.push_back("server log " + Hex(Fnv(server_log)));

  if (const char* record = std::getenv("NIMBREL_RECORD_FIXTURE"); record && *record == '1') {
    std::ofstream out(FixturePath());
    for (const std::string& line : lines) out << line << "\n";
    GTEST_SKIP() << "fixture recorded: " << lines.size() << " lines";
  }
  const std::vector<std::string> expected = read_lines(FixturePath());
  ASSERT_FALSE(expected.empty()) << FixturePath();
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], expected[i]) << "line " << i + 1;
}

}  // namespace
