// Entry points: versions, parameters, what init leaves behind and what shutdown clears.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;
namespace L = nimbrel::layout;

namespace {
// Read by nimbrel_platform_test_fault below and raised by one test around a single init() call. It
// is global to the test program, so a value left at true would break the init of whatever test
// runs next.
std::atomic<bool> g_fail_handler_init{false};
}

// Fault hook with C linkage, so it is reached by its plain name. It answers 1 when the flag is up
// and the point is "handler_init", and 0 for any other point. With the flag down, the && stops
// before a string is built from point.
extern "C" int nimbrel_platform_test_fault(const char* point) {
  return g_fail_handler_init && std::string(point) == "handler_init";
}

TEST(PluginInit, SupportedApiVersionsAreAccepted) {
  // The major number sits in the upper 16 bits and the minor in the lower, so these are 1.0, 1.1
  // and 1.2.
  for (uint32_t version : {0x10000u, 0x10001u, 0x10002u}) {
    auto options = quiet_options();
    options.api_version = version;
    auto sim = make_sim(options);
    EXPECT_EQ(sim->init(), SCS_RESULT_ok) << std::hex << version;
    EXPECT_TRUE(block_exists());
    // Ends this run before the next version starts; otherwise block_exists() could be satisfied by
    // the block of the turn before.
    sim->shutdown();
  }
}

TEST(PluginInit, UnsupportedApiVersionFailsSilently) {
  // A log left by an earlier test would make the check after the loop fail, so it goes first.
  std::filesystem::remove(plugin_log_path());
  // 0x10003 lies one above the newest accepted version and 0xFFFF one below the oldest; 0x20000 is
  // the next major number.
  for (uint32_t version : {0x10003u, 0xFFFFu, 0x20000u, 0u}) {
    auto options = quiet_options();
    options.api_version = version;
    auto sim = make_sim(options);
    EXPECT_EQ(sim->init(), SCS_RESULT_unsupported) << std::hex << version;
    EXPECT_FALSE(block_exists());
    EXPECT_TRUE(sim->events().empty());
  }
  // Stands after the loop, so it covers the four refusals together: the version has to be turned
  // down before the log is opened.
  EXPECT_FALSE(std::filesystem::exists(plugin_log_path()));
}

TEST(PluginInit, NullParametersAreInvalid) {
  auto sim = make_sim();
  EXPECT_EQ(sim->init(/*pass_null_params=*/true), SCS_RESULT_invalid_parameter);
  EXPECT_FALSE(block_exists());
}

TEST(PluginInit, MissingRegistrationCallbackIsInvalidAndCreatesNoBlock) {
  struct Case {
    const char* name;
    void (*strip)(scs_telemetry_init_params_v100_t&);
  };
  // Each entry removes one callback from otherwise usable parameters, so the refusal can be put
  // down to that callback. The lambdas capture nothing, which lets them convert to the plain
  // function pointer in Case.
  const Case cases[] = {
      {"register_for_event", [](scs_telemetry_init_params_v100_t& p) { p.register_for_event = nullptr; }},
      {"register_for_channel", [](scs_telemetry_init_params_v100_t& p) { p.register_for_channel = nullptr; }},
  };
  ets2_dir();
  for (const Case& c : cases) {
    auto sim = make_sim();
    c.strip(sim->params());
    EXPECT_EQ(sim->init(), SCS_RESULT_invalid_parameter) << c.name;
    EXPECT_FALSE(block_exists()) << c.name;
    // The log can be read while the plug-in object still lives, because ERROR and IsValid are
    // among the keywords that flush a line at once.
    const std::string log = read_file(plugin_log_path());
    EXPECT_NE(log.find("ERROR: Telemetry interface missing required callbacks"), std::string::npos) << c.name;
    EXPECT_NE(log.find("IsValid() returned: false"), std::string::npos) << c.name;
  }
}

TEST(PluginInit, InitRegistersEventsAndStampsTheBlock) {
  auto options = quiet_options();
  options.game_version = SCS_MAKE_VERSION(1u, 49u);
  auto sim = make_sim(options);
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  // Event 2 is frame_end, which the plug-in leaves unregistered; the next line checks that.
  for (scs_event_t e : {1u, 3u, 4u, 5u, 6u}) EXPECT_EQ(sim->events().count(e), 1u) << e;
  EXPECT_EQ(sim->events().count(SCS_TELEMETRY_EVENT_frame_end), 0u);

  BlockView block;
  ASSERT_TRUE(block.open());
  struct stat st {};
  ASSERT_EQ(stat("/dev/shm/NimbrelHalvestaSDK", &st), 0);
  EXPECT_EQ(st.st_size, 65536);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Written as plain numbers instead of layout constants, so a constant that moves by mistake
  // shows up here. Word w lies at byte 4 * w: word 6, at byte 24, must hold 176.
  const uint32_t expected_words[41] = {1,     176,   65688, 1,     0,     0,     176,   240,   296,   400,   480,
                                       508,   529,   544,   680,   1136,  1816,  2088,  2156,  2192,  2736,  4552,
                                       35032, 35568, 0,     35976, 36168, 36184, 49276, 64832, 0,     624,   632,
                                       640,   468,   2152,  2137,  2140,  65392, 37728, 37544};
  for (int w = 0; w < 41; ++w) EXPECT_EQ(block.get<uint32_t>(4 * w), expected_words[w]) << "word " << w;
  // Words 41 to 43 fill the header up to byte 176, where the next group of checks starts.
  for (int w = 41; w < 44; ++w) EXPECT_EQ(block.get<uint32_t>(4 * w), 0u) << "word " << w;

  EXPECT_EQ(block.get<uint32_t>(176), 1u);
  EXPECT_EQ(block.get<uint32_t>(180), 0u);
  EXPECT_EQ(block.get<uint32_t>(184), 0u);
  EXPECT_EQ(block.get<uint8_t>(192), 1u);
  EXPECT_EQ(block.get<uint8_t>(64852), 1u);
  EXPECT_EQ(block.text(208, 32), "1.49");
}

TEST(PluginInit, PauseEventsSetThePausedByte) {
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  BlockView block;
  ASSERT_TRUE(block.open());
  sim->pause(true);
  // No frame runs between the pause event and this read, so the event itself has to write the
  // byte; waiting for the next frame's export would fail here.
  EXPECT_EQ(block.get<uint8_t>(193), 1u);
  sim->pause(false);
  EXPECT_EQ(block.get<uint8_t>(193), 0u);
}

TEST(PluginInit, ShutdownClearsActiveFlagsAndKeepsTheVersion) {
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  BlockView reader;  // a reader that keeps the block while the plug-in goes away
  ASSERT_TRUE(reader.open());
  sim->frames(3);
  sim->shutdown();
  EXPECT_TRUE(sim->events().empty()) << "every registered event is unregistered";
  EXPECT_EQ(reader.get<uint8_t>(192), 0u);
  EXPECT_EQ(reader.get<uint8_t>(64852), 0u);
  EXPECT_EQ(reader.get<uint32_t>(0), 1u);
  // The reader's mapping is the last hold on the block, so it must be closed before the name can
  // be expected to vanish.
  reader.close();
  EXPECT_FALSE(block_exists()) << "the last holder removes the block";
}

TEST(PluginInit, SessionIdHasUuidFormatAndChangesEveryRun) {
  // Version 4 form: the third group starts with 4 and the fourth with 8, 9, a or b.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::string previous;
  for (int run = 0; run < 2; ++run) {
    auto sim = make_sim();
    ASSERT_EQ(sim->init(), SCS_RESULT_ok);
    BlockView block;
    ASSERT_TRUE(block.open());
    const std::string id = block.text(37728, 64);
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    // 32 hex digits and 4 hyphens take bytes 0 to 35, so byte 36 must be the terminator.
    EXPECT_EQ(block.get<uint8_t>(37728 + 36), 0u);
    EXPECT_NE(block.get<uint64_t>(37888), 0u);
    EXPECT_NE(id, previous);
    previous = id;
  }
}

TEST(PluginInit, FailedHandlerInitReleasesTheBlock) {
  auto sim = make_sim();
  g_fail_handler_init = true;
  const scs_result_t result = sim->init();
  // Lowered before anything is checked, so a failed expectation cannot leave it up, and the second
  // init() at the end of the test runs without the fault.
  g_fail_handler_init = false;
  EXPECT_EQ(result, SCS_RESULT_generic_error);
  EXPECT_FALSE(block_exists()) << "no block left mapped and flagged active";
  EXPECT_NE(read_file(plugin_log_path()).find("FATAL: Exception during handler initialization: injected handler "
                                              "failure"),
            std::string::npos);
  // And the plug-in can start cleanly afterwards.
  EXPECT_EQ(sim->init(), SCS_RESULT_ok);
}

TEST(PluginInit, GamesimProgramRunsAScenarioAndExitsZero) {
  // The scenario's own frames, then 25 more.
  const std::string cmd = bin_dir() + "/gamesim --plugin " + plugin_path() + " --scenario " +
                          scenario_path("job_cancelled.jsonl") + " --frames 25 --fps 0 > gamesim.out 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file("gamesim.out");
  // The expected total is added up from the scenario file, so the file can change without this
  // test. Steps of 10 and 15 frames would give 25, and with the 25 from the command line "50
  // frames run".
  int scenario_frames = 0;
  for (const auto& line : read_lines(scenario_path("job_cancelled.jsonl"))) {
    if (line.empty() || line[0] == '#') continue;
    const auto step = nlohmann::json::parse(line);
    if (step.contains("frames")) scenario_frames += step["frames"].get<int>();
  }
  EXPECT_NE(read_file("gamesim.out").find(std::to_string(scenario_frames + 25) + " frames run"), std::string::npos)
      << read_file("gamesim.out");

  const std::string bad = bin_dir() + "/gamesim --plugin " + plugin_path() +
                          " --api-version 10003 --frames 1 > gamesim_bad.out 2>&1";
  const int status = std::system(bad.c_str());
  EXPECT_NE(status, 0);
  // -1 is the numeric value of SCS_RESULT_unsupported.
  EXPECT_NE(read_file("gamesim_bad.out").find("returned -1"), std::string::npos) << read_file("gamesim_bad.out");
}
