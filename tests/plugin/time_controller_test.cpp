// The time controller inside the real plug-in: the game's minute counter lives in a fake game
// image in this test program (reached through the main-module base hook), and the tick clock is
// this program's own, so simulated seconds pass without waiting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <regex>
#include <sstream>

#include "fake_game_image.h"
#include "test_support.h"

using namespace testing_support;
namespace L = nimbrel::layout;

namespace {

// A global because the plug-in reaches it by address through the hook below. It has to outlive the
// simulator of each test, and start() resets it.
FakeGameImage g_image;
bool g_image_present = false;
// Not reset between tests: run() only adds to it, so the clock does not go backwards within this
// program.
uint64_t g_tick = 10'000'000;

}  // namespace

// The plug-in has to ask again on later attempts: one test below switches the image on while the
// controller is already searching, and expects it to be found.
NIMBREL_TEST_HOOK uintptr_t nimbrel_platform_main_module_base(void) {
  // Without the image the chain starts in the unmapped first pages of the address space.
  return g_image_present ? g_image.module_base() : 0;
}

// The tick moves in run() alone, between frames, so time stands still while a frame is being
// processed.
NIMBREL_TEST_HOOK uint64_t nimbrel_platform_tick_override(void) { return g_tick; }

namespace {

// Drives the controller through the block and the tick clock. A test calls start(), writes
// requests into the block, lets frames pass with run() and then compares the block with the
// counter in the image. Requests take effect in a frame, not when they are written.
class TimeControl : public ::testing::Test {
 protected:
  // The game's clock: the SDK's game time and, when the image is present, the counter.
  void start(uint32_t game_minutes, bool with_image = true) {
    // The assignment replaces the whole image including its pointers, so link() has to come after
    // it to join the chain again.
    g_image = FakeGameImage{};
    g_image.link();
    g_image.counter = game_minutes;
    g_image_present = with_image;
    sim_ = make_sim();
    ASSERT_EQ(sim_->init(), SCS_RESULT_ok);
    sim_->set_channel("game.time", SCS_U32_NIL, game_minutes);
    ASSERT_TRUE(block_.open());
    // Two frames before the test begins, so that the SDK's game time has arrived. They count in
    // frames_run().
    run(2);
  }
  void TearDown() override {
    // The view is closed before the simulator it looks into is destroyed.
    block_.close();
    sim_.reset();
    g_image_present = false;
  }
  // `count` frames, `ms` of tick time before each.
  void run(int count, uint64_t ms = 20) {
    for (int i = 0; i < count; ++i) {
      g_tick += ms;
      sim_->frames(1);
    }
  }
  // Integer division: 10000 ms in steps of 20 gives 500 frames. A total that is not a multiple of
  // the step would lose its remainder.
  void run_for_ms(uint64_t total, uint64_t ms = 20) { run(static_cast<int>(total / ms), ms); }
  void enable(float multiplier) {
    block_.set<float>(L::kHtcTimeMultiplier, multiplier);
    block_.set<uint8_t>(L::kHtcEnabled, 1);
  }
  std::string log() {
    // Shutting down ends the simulation, so this comes last in a test. It also brings the line
    // about the destroyed controller into the log.
    sim_->shutdown();
    return read_file(plugin_log_path());
  }
  // Goes up by one for each answered command, so the difference between two readings is the number
  // of answers.
  uint32_t command_id() { return block_.get<uint32_t>(L::kCommandResultId); }

  std::unique_ptr<gamesim::GameSim> sim_;
  BlockView block_;
};

struct RateCase {
  const char* name;
  float multiplier;
  uint64_t real_ms;
  uint32_t minutes_gained;  // 0.31666666 game minutes per real second x multiplier, whole minutes
};

// The minutes are cut, not rounded: 0.31666666 x 40 s x 1.0 is 12.67, and the counter gains 12.
const RateCase kRates[] = {
    {"normal_rate_10s", 1.0f, 10'000, 3},    // 3.17
    {"normal_rate_40s", 1.0f, 40'000, 12},   // 12.67
    {"double_rate", 2.0f, 40'000, 25},       // 25.33
    {"half_rate", 0.5f, 40'000, 6},          // 6.33
    {"app_standstill_rate", 0.1579f, 70'000, 3},  // 3.50
    {"stopped", 0.0f, 40'000, 0},
};

// gtest finds this by argument type and prints the name in a failure message instead of the raw
// bytes of the case.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class TimeControlRate : public TimeControl, public ::testing::WithParamInterface<RateCase> {};

TEST_P(TimeControlRate, VirtualClockAdvancesTheGameCounter) {
  const RateCase& c = GetParam();
  start(5000);
  enable(c.multiplier);
  // The frame in which control begins. It is run on its own so that the measured time starts with
  // the virtual clock already at 5000.
  run(1);
  run_for_ms(c.real_ms);
  EXPECT_EQ(g_image.counter, 5000 + c.minutes_gained);
  EXPECT_EQ(block_.get<uint32_t>(L::kHtcVirtualMinutes), 5000 + c.minutes_gained);
  // The SDK channel is not changed by the test, so the game minute stays at 5000 while the virtual
  // clock and the counter move ahead of it.
  EXPECT_EQ(block_.get<uint32_t>(L::kHtcGameMinutes), 5000u);
  EXPECT_EQ(block_.get<uint8_t>(L::kHtcOffsetFound), 1u);
  EXPECT_EQ(block_.get<uint8_t>(L::kHtcActivelyControlling), 1u);
  EXPECT_EQ(block_.get<uint32_t>(L::kHtcLastSyncedMinutes), 5000 + c.minutes_gained);
  EXPECT_GT(block_.get<uint64_t>(L::kHtcLastSyncTimestamp), 0u);
  EXPECT_EQ(block_.text(L::kHtcLastError, L::kHtcLastErrorSize), "");
  // The part of a minute not yet written. At normal rate 40 s make 12.67 minutes, so about 0.67 is
  // left over here.
  const float fraction = block_.get<float>(L::kHtcAccumulatedFraction);
  EXPECT_GE(fraction, 0.0f);
  EXPECT_LT(fraction, 1.0f);
  const std::string text = log();
  EXPECT_NE(text.find("HalvTimeControl: ✅ Pointer chain SUCCESS!"), std::string::npos);
  EXPECT_NE(text.find("HalvTimeControl: ACTIVATED with multiplier"), std::string::npos);
  // Where the game's image and heap lie stays out of the log: offsets only.
  EXPECT_NE(text.find("HalvTimeControl: Base: module + 0x29FB0A0"), std::string::npos);
  EXPECT_NE(text.find("  Writing 5000 minutes to the game clock"), std::string::npos);
  // Eight or more hex digits count as an address. The module offset 0x29FB0A0 has seven and is
  // allowed.
  static const std::regex address("0x[0-9A-Fa-f]{8,}");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) EXPECT_FALSE(std::regex_search(line, address)) << line;
}

INSTANTIATE_TEST_SUITE_P(Multipliers, TimeControlRate, ::testing::ValuesIn(kRates),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimeControl, OneMinuteTakesAbout3158MsAtNormalRate) {
  start(5000);
  enable(1.0f);
  run(1);
  // 3.1 s x 0.31666666 is 0.98 minutes, just short of a whole one.
  run_for_ms(3100, 10);
  EXPECT_EQ(g_image.counter, 5000u);
  // 3.3 s make 1.045 minutes. The minute is full at about 3158 ms, which leaves more than the 50
  // ms write interval before the check.
  run_for_ms(200, 10);
  EXPECT_EQ(g_image.counter, 5001u);
}

TEST_F(TimeControl, StoppedClockHoldsTheGameCounter) {
  start(5000);
  enable(0.0f);
  run(3);
  g_image.counter = 5003;  // the game's own clock moved on
  // Five frames of 20 ms are 100 ms, twice the write interval, so at least one write falls among
  // them and puts 5000 back.
  run(5);
  EXPECT_EQ(g_image.counter, 5000u);
}

TEST_F(TimeControl, WritesAreAtMostOnePer50Ms) {
  start(5000);
  enable(0.0f);
  run(5);
  run(1, 100);  // writes now
  // A marker that stands until the next write. It would fail the plausibility check, being below
  // 1000 and far from the SDK's 5000, yet it is overwritten: the value is not judged again once
  // the address is known.
  g_image.counter = 1;
  run(4, 10);  // 40 ms: the last write was less than 50 ms ago
  EXPECT_EQ(g_image.counter, 1u);
  // Now exactly 50 ms have passed since the last write, which is enough.
  run(1, 10);
  EXPECT_EQ(g_image.counter, 5000u);
}

TEST_F(TimeControl, SyncSetsTheClockToTheTargetMinute) {
  start(5000);
  enable(1.0f);
  run(3);
  block_.set<uint32_t>(L::kHtcTargetMinutes, 720);
  block_.set<uint8_t>(L::kHtcCmdSyncNow, 1);
  // A 60 ms step exceeds the 50 ms write interval, so the sync can reach the counter in this one
  // frame.
  run(1, 60);
  EXPECT_EQ(g_image.counter, 720u);
  EXPECT_EQ(block_.get<uint32_t>(L::kHtcVirtualMinutes), 720u);
  EXPECT_EQ(block_.get<uint8_t>(L::kHtcCmdSyncNow), 0u);
  // The clock runs on from the new minute.
  run_for_ms(10'000);
  // 10 s at normal rate make 3.17 minutes, counted from 720 and not from the old clock.
  EXPECT_EQ(g_image.counter, 723u);
  EXPECT_NE(log().find("HalvTimeControl: Force synced to 720 minutes"), std::string::npos);
}

TEST_F(TimeControl, TrackingFollowsTheGameAndLeavesItsCounterAlone) {
  start(5000);
  enable(1.0f);
  run_for_ms(10'000);
  ASSERT_EQ(g_image.counter, 5003u);
  block_.set<uint8_t>(L::kHtcEnabled, 0);
  sim_->set_channel("game.time", SCS_U32_NIL, 5010);
  g_image.counter = 5010;
  // Compared after each frame, so that a virtual clock which lags behind and catches up later
  // would also be noticed.
  for (int i = 0; i < 5; ++i) {
    run(1);
    EXPECT_EQ(block_.get<uint32_t>(L::kHtcVirtualMinutes), block_.get<uint32_t>(L::kHtcGameMinutes));
  }
  EXPECT_EQ(block_.get<uint32_t>(L::kHtcVirtualMinutes), 5010u);
  EXPECT_EQ(block_.get<uint8_t>(L::kHtcActivelyControlling), 0u);
  // Tracking drops the 0.17 of a minute left over from the 10 s under control.
  EXPECT_EQ(block_.get<float>(L::kHtcAccumulatedFraction), 0.0f);
  // The SDK still says 5010, so a stray write in the next ten frames would pull the counter back
  // from 5011 and be seen.
  g_image.counter = 5011;
  run(10);
  EXPECT_EQ(g_image.counter, 5011u);
  // Enabled again: the virtual clock starts from the last tracked minute.
  enable(1.0f);
  run(2);
  // 5011 was the counter's own value; the last tracked minute was the SDK's 5010, and that is what
  // the controller writes.
  EXPECT_EQ(g_image.counter, 5010u);
  EXPECT_NE(log().find("HalvTimeControl: Disabled - switching to TRACKING mode"), std::string::npos);
}

TEST_F(TimeControl, BreakSkipAddsMinutesOnce) {
  start(1000);  // 1000 itself is accepted only because the SDK agrees
  block_.set<uint32_t>(L::kSkipMinutesToAdd, 45);
  // The skip is requested without enabling the virtual clock: it looks up the counter by itself
  // and needs no running controller.
  block_.set<uint8_t>(L::kSkipCmd, 1);
  run(1);
  EXPECT_EQ(g_image.counter, 1045u);
  EXPECT_EQ(block_.get<uint32_t>(L::kSkipResultGameMinutes), 1045u);
  EXPECT_EQ(block_.get<uint8_t>(L::kSkipCompleted), 1u);
  EXPECT_EQ(block_.get<uint8_t>(L::kSkipCmd), 0u);
  EXPECT_EQ(block_.get<uint8_t>(L::kSkipInProgress), 0u);
  EXPECT_EQ(block_.text(L::kSkipLastError, L::kSkipLastErrorSize), "");
  // The virtual minute shows the result in the same frame, although the SDK channel still reports
  // 1000.
  EXPECT_EQ(block_.get<uint32_t>(L::kHtcVirtualMinutes), 1045u);
  run(5);
  EXPECT_EQ(g_image.counter, 1045u);  // once only
  EXPECT_EQ(block_.get<uint8_t>(L::kSkipCompleted), 1u);  // kept until the next skip
  EXPECT_NE(log().find("BreakTimeSkip: Skipping 45 minutes (from 1000 to 1045)"), std::string::npos);
}

TEST_F(TimeControl, BreakSkipWhileTheVirtualClockRunsMovesIt) {
  start(5000);
  enable(1.0f);
  run(3);
  block_.set<uint32_t>(L::kSkipMinutesToAdd, 540);
  block_.set<uint8_t>(L::kSkipCmd, 1);
  run(1);
  // The skip must move the virtual clock as well as the counter. Otherwise the next regular write
  // would set the counter back to about 5000.
  EXPECT_EQ(g_image.counter, 5540u);
  run_for_ms(10'000);
  EXPECT_EQ(g_image.counter, 5543u);
}

struct AcceptCase {
  const char* name;
  uint32_t counter, sdk_minutes;
  bool accepted;
};

// The counter is accepted if it is above 1000, or if it is less than 60 minutes from the SDK's
// time. 441 against 500 is 59 apart and passes, 440 is 60 apart and fails; 1000 is not above 1000,
// so against 0 it fails too.
const AcceptCase kAcceptance[] = {
    {"near_sdk_below", 500, 530, true},     {"near_sdk_above", 530, 500, true},
    {"59_apart", 441, 500, true},           {"60_apart", 440, 500, false},
    {"far_from_sdk", 500, 600, false},      {"above_1000_any_sdk", 1500, 0, true},
    {"exactly_1000_far", 1000, 0, false},   {"1001", 1001, 90000, true},
    {"zero_with_sdk_zero", 0, 0, true},
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class TimeControlAcceptance : public TimeControl, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(TimeControlAcceptance, CounterValueMustLookLikeGameTime) {
  const AcceptCase& c = GetParam();
  start(c.sdk_minutes);
  // Replaces the value start() wrote. This is early enough, because the address is not looked for
  // until something asks for it in the frames below.
  g_image.counter = c.counter;
  // Multiplier 0 holds the last tracked minute, so an accepted counter changes to exactly
  // sdk_minutes: 1500 becomes 0, for example, and 1001 becomes 90000.
  enable(0.0f);
  run(2, 60);
  EXPECT_EQ(block_.get<uint8_t>(L::kHtcOffsetFound), c.accepted ? 1u : 0u);
  if (c.accepted) {
    EXPECT_EQ(g_image.counter, c.sdk_minutes);  // held at the last tracked minute
  } else {
    EXPECT_EQ(g_image.counter, c.counter);  // nothing written
    EXPECT_EQ(block_.text(L::kHtcLastError, L::kHtcLastErrorSize),
              "Game time offset not found - check memory_offsets.json");
    EXPECT_EQ(block_.get<uint8_t>(L::kHtcActivelyControlling), 0u);
    EXPECT_NE(log().find("doesn't look like game time"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Values, TimeControlAcceptance, ::testing::ValuesIn(kAcceptance),
                         [](const auto& info) { return std::string(info.param.name); });

struct BrokenChainCase {
  const char* name;
  int level;          // -1: no image at all
  uint64_t pointer;   // what that level holds instead of the next node
  const char* log_line;
};

// A null is reported at the level that holds it, but a bad address shows one step later: 0x1000 at
// level 3 is read without trouble and fails when level 4 is reached through it.
const BrokenChainCase kBrokenChains[] = {
    {"no_image", -1, 0, "HalvTimeControl: ❌ Failed to read first pointer at module + 0x29FB0A0"},
    {"null_at_level_3", 3, 0, "HalvTimeControl: ❌ Null pointer at level 3"},
    {"unmapped_at_level_4", 3, 0x1000, "HalvTimeControl: ❌ Failed at level 4 (offset 0x8)"},
    {"unmapped_counter", 5, 0x2000, "HalvTimeControl: ❌ Failed to read final address"},
};

void PrintTo(const BrokenChainCase& c, std::ostream* os) { *os << c.name; }

class TimeControlBrokenChain : public TimeControl, public ::testing::WithParamInterface<BrokenChainCase> {};

TEST_P(TimeControlBrokenChain, ReportsNotFoundAndTheGameRunsOn) {
  const BrokenChainCase& c = GetParam();
  start(5000, c.level >= 0);
  // The chain is broken after start() and before the first request, so the controller meets it
  // broken on its first attempt.
  if (c.level >= 0) g_image.set_level_pointer(c.level, c.pointer);
  enable(1.0f);
  // The skip is requested along with the virtual clock because both need the address, and each
  // reports the failure in its own error field.
  block_.set<uint32_t>(L::kSkipMinutesToAdd, 45);
  block_.set<uint8_t>(L::kSkipCmd, 1);
  run(30);
  EXPECT_EQ(block_.get<uint8_t>(L::kHtcOffsetFound), 0u);
  EXPECT_EQ(block_.get<uint8_t>(L::kHtcActivelyControlling), 0u);
  EXPECT_EQ(block_.text(L::kHtcLastError, L::kHtcLastErrorSize),
            "Game time offset not found - check memory_offsets.json");
  EXPECT_EQ(block_.text(L::kSkipLastError, L::kSkipLastErrorSize), "Game time address not found");
  // A failed skip is taken off the block but not marked as completed, so a client can tell it from
  // one that worked.
  EXPECT_EQ(block_.get<uint8_t>(L::kSkipCmd), 0u);
  EXPECT_EQ(block_.get<uint8_t>(L::kSkipInProgress), 0u);
  EXPECT_EQ(block_.get<uint8_t>(L::kSkipCompleted), 0u);
  EXPECT_EQ(g_image.counter, 5000u);
  // Two frames from start() and the 30 above: the broken chain must not stop the game's frames.
  EXPECT_EQ(sim_->frames_run(), 32u);
  const std::string text = log();
  EXPECT_NE(text.find(c.log_line), std::string::npos) << c.log_line;
  EXPECT_NE(text.find("Nimbrel SDK shut down successfully"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Chains, TimeControlBrokenChain, ::testing::ValuesIn(kBrokenChains),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts without overlap, as the search goes on behind each hit. The text searched for must not be
// empty, since its length is the step.
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Any local client can enable the controller: an unresolvable chain must not fill the log.
TEST_F(TimeControl, AnUnresolvedChainIsLoggedOncePerOutcomeThenOnceAMinute) {
  start(5000, false);
  enable(1.0f);
  // The first attempt logs its lines. The remaining 3000 frames of 20 ms are 60000 ms, so the last
  // of them completes the minute and writes the summary.
  run(3001);  // a minute of frames and a bit: one summary line
  g_image_present = true;
  // start() has linked the image even though it was hidden, so making it visible and clearing
  // level 3 gives a chain that fails in a different place.
  g_image.set_level_pointer(3, 0);
  run(100);  // another outcome: its lines, once
  // Repairs level 3. The 99 repeats still pending are logged when the outcome changes, without
  // waiting for the minute to pass.
  g_image.link();
  run(2);  // found
  const std::string text = log();
  // One for each outcome: no image, null at level 3, and success.
  EXPECT_EQ(Count(text, "HalvTimeControl: Resolving pointer chain for game time..."), 3u) << text;
  EXPECT_EQ(Count(text, "HalvTimeControl: ❌ Failed to read first pointer at module + 0x29FB0A0"), 1u);
  EXPECT_EQ(Count(text, "HalvTimeControl: ❌ Null pointer at level 3"), 1u);
  EXPECT_EQ(Count(text, "HalvTimeControl: ✅ Pointer chain SUCCESS!"), 1u);
  // A minute of repeats, then those of the second outcome before the chain was found.
  EXPECT_EQ(Count(text, "HalvTimeControl: (same outcome 3000 more times)"), 1u) << text;
  EXPECT_EQ(Count(text, "HalvTimeControl: (same outcome 99 more times)"), 1u);
  EXPECT_EQ(Count(text, "more times)"), 2u);
}

// Another process may leave any bits in the multiplier: none of them may run the clock wild.
struct BadMultiplierCase {
  const char* name;
  float multiplier;
};

// NaN needs its own case because it compares false with any limit, so a check for "too small or
// too large" would let it through. 1500 is an ordinary finite number that is still refused.
const BadMultiplierCase kBadMultipliers[] = {
    {"nan", std::numeric_limits<float>::quiet_NaN()},
    {"plus_infinity", std::numeric_limits<float>::infinity()},
    {"minus_infinity", -std::numeric_limits<float>::infinity()},
    {"huge", 1e30f},
    {"above_a_thousand", 1500.0f},
    {"negative", -2.0f},
};

void PrintTo(const BadMultiplierCase& c, std::ostream* os) { *os << c.name; }

class TimeControlBadMultiplier : public TimeControl, public ::testing::WithParamInterface<BadMultiplierCase> {};

TEST_P(TimeControlBadMultiplier, HoldsTheClockLikeTheStopValue) {
  start(5000);
  enable(GetParam().multiplier);
  // Ten seconds would give 3 minutes at normal rate, so a clock that still runs would be seen.
  run_for_ms(10'000);
  EXPECT_EQ(g_image.counter, 5000u);
  EXPECT_EQ(block_.get<uint32_t>(L::kHtcVirtualMinutes), 5000u);
  // The comparison also proves that no NaN has got into the fraction, as NaN equals nothing.
  EXPECT_EQ(block_.get<float>(L::kHtcAccumulatedFraction), 0.0f);
  // A sync still works, and a sane multiplier afterwards runs the clock again.
  block_.set<uint32_t>(L::kHtcTargetMinutes, 720);
  block_.set<uint8_t>(L::kHtcCmdSyncNow, 1);
  // The multiplier is still unusable at this point: setting the clock to a target does not depend
  // on it.
  run(1, 60);
  EXPECT_EQ(g_image.counter, 720u);
  block_.set<float>(L::kHtcTimeMultiplier, 1.0f);
  run_for_ms(10'000);
  EXPECT_EQ(g_image.counter, 723u);
  const std::string text = log();
  EXPECT_NE(text.find("HalvTimeControl: ⚠️ Unusable multiplier"), std::string::npos);
  // Logged once, not once a frame.
  EXPECT_EQ(text.find("Unusable multiplier"), text.rfind("Unusable multiplier"));
}

INSTANTIATE_TEST_SUITE_P(Values, TimeControlBadMultiplier, ::testing::ValuesIn(kBadMultipliers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimeControl, FreezeToggleIsPublishedAndAnsweredAsSuccess) {
  start(5000);
  const uint32_t id = command_id();
  block_.set<uint8_t>(L::kCmdFreezeTime, 1);
  // Two frames for one request: if the flag were not cleared after the first, the second would
  // toggle the state back and raise the id again.
  run(2);
  EXPECT_EQ(block_.get<uint8_t>(L::kCmdFreezeTime), 0u);
  EXPECT_EQ(block_.get<uint8_t>(L::kSpecialTimeFrozen), 1u);
  EXPECT_EQ(command_id(), id + 1);  // the time controller took it; command processing saw nothing
  EXPECT_EQ(block_.get<uint8_t>(L::kCommandResultSuccess), 1u);
  EXPECT_EQ(block_.text(L::kCommandResultMessage, L::kCommandResultMessageSize), "");
  // The same flag again: it switches between frozen and running and does not carry the wanted
  // state.
  block_.set<uint8_t>(L::kCmdFreezeTime, 1);
  run(2);
  EXPECT_EQ(block_.get<uint8_t>(L::kSpecialTimeFrozen), 0u);
  EXPECT_EQ(command_id(), id + 2);
  EXPECT_EQ(block_.get<uint8_t>(L::kCommandResultSuccess), 1u);
  // The game clock is not touched by the flag.
  EXPECT_EQ(g_image.counter, 5000u);
  const std::string text = log();
  EXPECT_NE(text.find("Time FROZEN at 5000 minutes"), std::string::npos);
  EXPECT_NE(text.find("Time UNFROZEN"), std::string::npos);
}

struct TimeCommandCase {
  std::size_t flag;
  const char* name;
  const char* message;
};

// The rows stand in the order in which the controller answers, and the check with all flags set
// relies on the last row being answered last.
const TimeCommandCase kTimeCommands[] = {
    {L::kCmdAddMinutesFlag, "time.modify_minutes", "Game time modification is not implemented yet"},
    {L::kCmdSetHourFlag, "time.set_time_of_day", "Setting time of day is not implemented yet"},
    {L::kCmdResetFatigueFlag, "time.reset_fatigue", "Fatigue reset is not implemented yet"},
    {L::kCmdResetWorkTimeFlag, "time.reset_work_time", "Work time reset is not implemented yet"},
    {L::kCmdResetDriveTimeFlag, "time.reset_drive_time", "Drive time reset is not implemented yet"},
    {L::kCmdResetWeekTimeFlag, "time.reset_week_time", "Week time reset is not implemented yet"},
    {L::kCmdResetFortnightFlag, "time.reset_fortnight_time", "Fortnight time reset is not implemented yet"},
    {L::kCmdFastForward, "time.fast_forward", "Fast-forward mode is not implemented yet"},
};

TEST_F(TimeControl, OtherTimeCommandsAreAnsweredAsNotImplemented) {
  start(5000);
  for (const TimeCommandCase& c : kTimeCommands) {
    const uint32_t id = command_id();
    // Both values are filled in for every command, though they belong to the first two rows, so
    // those are refused even with plausible input.
    block_.set<int32_t>(L::kCmdAddMinutesValue, 30);
    block_.set<uint32_t>(L::kCmdSetHourValue, 5);
    block_.set<uint8_t>(c.flag, 1);
    run(1);
    EXPECT_EQ(block_.get<uint8_t>(c.flag), 0u) << c.name;
    EXPECT_EQ(command_id(), id + 1) << c.name;  // answered once, by the time controller
    EXPECT_EQ(block_.get<uint8_t>(L::kCommandResultSuccess), 0u) << c.name;
    EXPECT_EQ(block_.text(L::kCommandResultMessage, L::kCommandResultMessageSize), c.message);
  }
  // All at once: each answered, the last outcome is the last in the controller's order.
  const uint32_t id = command_id();
  for (const TimeCommandCase& c : kTimeCommands) block_.set<uint8_t>(c.flag, 1);
  run(1);
  // One answer per row of the table, so this number has to follow when a row is added or removed.
  EXPECT_EQ(command_id(), id + 8);
  EXPECT_EQ(block_.text(L::kCommandResultMessage, L::kCommandResultMessageSize),
            "Fast-forward mode is not implemented yet");
  EXPECT_EQ(g_image.counter, 5000u);
  const std::string text = log();
  for (const TimeCommandCase& c : kTimeCommands) {
    // The search text ends at "(id=" because the number behind it depends on how many commands
    // have been answered before.
    EXPECT_NE(text.find(std::string("[COMMAND] ") + c.name + " failed (id="), std::string::npos) << c.name;
  }
}

TEST_F(TimeControl, StatusIsWrittenWithoutAnyRequest) {
  start(4321);
  run(1);
  EXPECT_EQ(block_.get<uint32_t>(L::kHtcGameMinutes), 4321u);
  EXPECT_EQ(block_.get<uint32_t>(L::kHtcVirtualMinutes), 4321u);
  EXPECT_EQ(block_.get<uint8_t>(L::kHtcOffsetFound), 0u);  // not looked for until asked
  EXPECT_EQ(block_.get<uint8_t>(L::kSpecialTimeFrozen), 0u);
  EXPECT_EQ(g_image.counter, 4321u);
  const std::string text = log();
  EXPECT_NE(text.find("TimeController initialized"), std::string::npos);
  EXPECT_NE(text.find("TimeController destroyed"), std::string::npos);
  // With neither the clock enabled nor a skip requested, the controller must not even try to walk
  // the chain.
  EXPECT_EQ(text.find("Resolving pointer chain"), std::string::npos);
}

}  // namespace
