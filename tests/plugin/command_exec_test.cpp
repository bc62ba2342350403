// Command execution on the game thread: economy commands end to end over the WebSocket,
// and the clock handlers and outcome records on a real block held by a SharedMemoryManager.
#include <atomic>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "log.h"
#include "shared_memory_manager.h"
#include "test_support.h"
#include "ws_test_client.h"

using namespace testing_support;
namespace L = nimbrel::layout;

namespace {

// The end-to-end test puts this value into NIMBREL_WS_TOKEN and Cmd adds it to its messages. The
// two have to match, since a command with another token is answered with "unauthorized" and leaves
// the block untouched.
constexpr const char* kToken = "exec-token-12345";

// Takes the members of a JSON object without the braces and appends the token. The comma is left
// out for an empty body, which gives {"token":"..."} and stays valid JSON. The body goes in as it
// is, so quotes inside its strings must already be escaped.
std::string Cmd(const std::string& body) {
  return "{" + body + (body.empty() ? "" : ",") + "\"token\":\"" + kToken + "\"}";
}

// Counts matches that do not overlap, since each search resumes behind the previous match. The
// searched text must not be empty: the position would then never advance and the loop would not
// end.
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// --- the game thread's side, on a block of our own (no game, no time controller) ---

class ManagerBlock : public ::testing::Test {
 public:
  // The block belongs to manager_; block_ only points into it, so it is of use between a
  // successful Create and the Cleanup in TearDown.
  void SetUp() override {
    ets2_dir();
    ASSERT_TRUE(manager_.Create());
    block_ = manager_.GetData();
  }
  void TearDown() override { manager_.Cleanup(); }
  // Set and Get are public because the lambdas of the merge test call them through a ManagerBlock
  // reference, which protected access from the derived test class would not allow.
  template <class T>
  void Set(std::size_t offset, T value) { nimbrel::store<T>(block_, offset, value); }
  template <class T>
  T Get(std::size_t offset) { return nimbrel::load<T>(block_, offset); }
  // Writes the time fields directly, without a command, so it takes no outcome number. Days run
  // from 0 to 6; nothing is range-checked here.
  void Clock(uint32_t hour, uint32_t minute, uint32_t day) {
    Set<uint32_t>(L::kTimeHour, hour), Set<uint32_t>(L::kTimeMinute, minute), Set<uint32_t>(L::kTimeDayOfWeek, day);
  }
  std::string Message() { return std::string(nimbrel::load_text(block_, L::kCommandResultMessage, 256)); }

  nimbrel::SharedMemoryManager manager_;
  uint8_t* block_ = nullptr;
};

// First in this program: the failure-log limit counts from the start of the process.
TEST_F(ManagerBlock, OnlyTheFirstTenFailuresAreLogged) {
  // A null name and an empty reason are logged as "unknown" and "unknown reason", while the
  // message in the block stays empty. This failure takes number 1, so the ten below take 2 to 11.
  manager_.ReportCommandResult(nullptr, false, "");
  EXPECT_EQ(Get<uint32_t>(L::kCommandResultId), 1u);
  EXPECT_EQ(Get<uint8_t>(L::kCommandResultSuccess), 0);
  EXPECT_EQ(Message(), "");
  for (int i = 0; i < 10; ++i) {
    // 24 is the first hour out of range. The flag has to be set again on each pass because a
    // rejected command clears it too.
    Set<uint32_t>(L::kCmdSetHourValue, 24);
    Set<uint8_t>(L::kCmdSetHourFlag, 1);
    manager_.ProcessCommands();
    EXPECT_EQ(Get<uint8_t>(L::kCmdSetHourFlag), 0);
  }
  EXPECT_EQ(Get<uint32_t>(L::kCommandResultId), 11u) << "the 11th failure is published";
  EXPECT_EQ(Message(), "Invalid hour (must be 0-23)");
  nimbrel::CloseLog();
  const std::string log = read_file(plugin_log_path());
  EXPECT_NE(log.find("[COMMAND] unknown failed (id=1): unknown reason"), std::string::npos);
  // The unknown command and nine hour failures, numbers 2 to 10, make up the ten logged lines.
  // Number 11 reaches the block but not the log.
  EXPECT_EQ(Count(log, "[COMMAND] time.set_time_of_day failed (id="), 9u);
  EXPECT_NE(log.find("[COMMAND] time.set_time_of_day failed (id=10): Invalid hour (must be 0-23)"),
            std::string::npos);
  EXPECT_EQ(log.find("(id=11)"), std::string::npos);
}

TEST_F(ManagerBlock, AddMinutesCarriesDaysBothWays) {
  struct Case {
    uint32_t hour, minute, day;
    int32_t add;
    uint32_t want_hour, want_minute, want_day;
  };
  // The sum is split into whole days and a minute of the day that is never negative. From 0:10 on
  // day 0, -2890 gives -2880, exactly two days back: 0:00 on day 5. INT32_MIN is 1491308 days and
  // 128 minutes back, so the clock shows 1440 - 128 = 1312 minutes, or 21:52, after 1491309 day
  // steps; that is one more than a multiple of 7, hence day 6.
  const Case cases[] = {
      {23, 50, 6, 20, 0, 10, 0},
      {0, 10, 0, -20, 23, 50, 6},
      {0, 10, 0, -2890, 0, 0, 5},
      {12, 0, 3, 0, 12, 0, 3},
      {12, 0, 3, 1440 * 7 + 61, 13, 1, 3},
      {0, 0, 0, -1440, 0, 0, 6},
      {0, 0, 0, -1441, 23, 59, 5},
      // The most negative request: whole days are taken back without overflowing 32 bits.
      {0, 0, 0, INT32_MIN, 21, 52, 6},
  };
  manager_.ReportCommandResult("start", true, nullptr);  // the block now holds the last number
  for (const Case& c : cases) {
    Clock(c.hour, c.minute, c.day);
    const uint32_t id = Get<uint32_t>(L::kCommandResultId);
    Set<int32_t>(L::kCmdAddMinutesValue, c.add);
    Set<uint8_t>(L::kCmdAddMinutesFlag, 1);
    manager_.ProcessCommands();
    EXPECT_EQ(Get<uint32_t>(L::kTimeHour), c.want_hour) << c.add;
    EXPECT_EQ(Get<uint32_t>(L::kTimeMinute), c.want_minute) << c.add;
    EXPECT_EQ(Get<uint32_t>(L::kTimeDayOfWeek), c.want_day) << c.add;
    EXPECT_EQ(Get<uint8_t>(L::kCmdAddMinutesFlag), 0);
    // Adding 0 minutes also counts as a carried-out command and takes a number.
    EXPECT_EQ(Get<uint32_t>(L::kCommandResultId), id + 1);
    EXPECT_EQ(Get<uint8_t>(L::kCommandResultSuccess), 1);
  }
}

TEST_F(ManagerBlock, SetHourResetsAndNotImplementedBytes) {
  // Setting the hour also drops the minutes: 5:33 becomes 23:00, not 23:33.
  Clock(5, 33, 2);
  Set<uint32_t>(L::kCmdSetHourValue, 23);
  Set<uint8_t>(L::kCmdSetHourFlag, 1);
  manager_.ProcessCommands();
  EXPECT_EQ(Get<uint32_t>(L::kTimeHour), 23u);
  EXPECT_EQ(Get<uint32_t>(L::kTimeMinute), 0u);
  EXPECT_EQ(Get<uint8_t>(L::kCommandResultSuccess), 1);

  // Values other than 0 make each reset visible. The fatigue reset has to clear the flag beside
  // the value as well.
  Set<uint32_t>(L::kTimeFatigue, 77), Set<uint8_t>(L::kTimeFatigueFlag, 1);
  Set<uint32_t>(L::kTimeWorkTime, 500), Set<uint32_t>(L::kTimeDriveTime, 400);
  for (std::size_t flag : {L::kCmdResetFatigueFlag, L::kCmdResetWorkTimeFlag, L::kCmdResetDriveTimeFlag}) {
    Set<uint8_t>(flag, 1);
  }
  const uint32_t id = Get<uint32_t>(L::kCommandResultId);
  manager_.ProcessCommands();
  EXPECT_EQ(Get<uint32_t>(L::kTimeFatigue), 0u);
  EXPECT_EQ(Get<uint8_t>(L::kTimeFatigueFlag), 0);
  EXPECT_EQ(Get<uint32_t>(L::kTimeWorkTime), 0u);
  EXPECT_EQ(Get<uint32_t>(L::kTimeDriveTime), 0u);
  // Three flags handled in one call give three outcomes, although the block has room for the last
  // one only.
  EXPECT_EQ(Get<uint32_t>(L::kCommandResultId), id + 3);

  struct NotYet {
    std::size_t flag;
    const char* message;
  };
  const NotYet not_yet[] = {{L::kCmdTeleportFlag, "Teleportation command is not implemented yet"},
                            {L::kCmdResetWeekTimeFlag, "Week time reset is not implemented yet"},
                            {L::kCmdResetFortnightFlag, "Fortnight time reset is not implemented yet"}};
  // One command per pass, because a later outcome would overwrite the message. The flag is cleared
  // despite the failure, otherwise the same command would fail again on each frame.
  for (const NotYet& n : not_yet) {
    Set<uint8_t>(n.flag, 1);
    manager_.ProcessCommands();
    EXPECT_EQ(Get<uint8_t>(n.flag), 0);
    EXPECT_EQ(Get<uint8_t>(L::kCommandResultSuccess), 0);
    EXPECT_EQ(Message(), n.message);
  }
}

// A second request that lands while the game thread handles the first merges with it: it is
// carried out once, with its value, not a second time on the next frame.
std::function<void()> g_on_flag_seen;

TEST_F(ManagerBlock, ARequestLandingWhileTheFirstIsHandledMergesWithIt) {
  struct Case {
    const char* name;
    std::size_t flag;
    std::function<void(ManagerBlock&, int)> request;  // stores the value of request 1 or 2
    std::function<void(ManagerBlock&)> check;
  };
  // Only the second value may count. The balance ends at 1000 + 5 = 1005; 1015 would mean both
  // were added, and 1010 the first alone or the second twice. Likewise the minute is 20, not 50,
  // 30 or 40.
  const Case cases[] = {
      {"balance", L::kCmdBalanceFlag,
       [](ManagerBlock& t, int n) { t.Set<int64_t>(L::kCmdBalanceAmount, n == 1 ? 10 : 5); },
       [](ManagerBlock& t) { EXPECT_EQ(t.Get<int64_t>(L::kEconomyBalance), 1005); }},
      {"add minutes", L::kCmdAddMinutesFlag,
       [](ManagerBlock& t, int n) { t.Set<int32_t>(L::kCmdAddMinutesValue, n == 1 ? 30 : 20); },
       [](ManagerBlock& t) { EXPECT_EQ(t.Get<uint32_t>(L::kTimeMinute), 20u); }},
  };
  manager_.ReportCommandResult("start", true, nullptr);  // the block now holds the last number
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set<int64_t>(L::kEconomyBalance, 1000);
    Clock(10, 0, 1);
    c.request(*this, 1);
    Set<uint8_t>(c.flag, 1);
    int seen = 0;
    // Runs inside ProcessCommands, on the same thread, so the second request lands at a fixed
    // point without a real race. Only the first call injects it, but later calls are still
    // counted: seen must end at 1, which shows that the second frame found no flag.
    g_on_flag_seen = [&] {
      if (seen++) return;
      c.request(*this, 2);  // as the WebSocket thread writes: value first, then the flag
      // The release store makes the value written before it visible to a thread that reads the
      // flag with acquire.
      std::atomic_ref<uint8_t>(block_[c.flag]).store(1, std::memory_order_release);
    };
    const uint32_t id = Get<uint32_t>(L::kCommandResultId);
    manager_.ProcessCommands();
    manager_.ProcessCommands();  // the next frame
    // The callback holds references to locals of this pass and must not outlive it.
    g_on_flag_seen = nullptr;
    EXPECT_EQ(seen, 1);
    c.check(*this);
    EXPECT_EQ(Get<uint8_t>(c.flag), 0);
    EXPECT_EQ(Get<uint32_t>(L::kCommandResultId), id + 1);
  }
}

TEST_F(ManagerBlock, ReservedBytesAloneWriteNoOutcome) {
  const uint32_t id = Get<uint32_t>(L::kCommandResultId);
  // Each byte stays set for two passes, then goes back to 0 so that the next offset is tested
  // alone.
  for (std::size_t o : {std::size_t{641}, std::size_t{468}, std::size_t{474}, std::size_t{36161},
                        std::size_t{36162}}) {
    Set<uint8_t>(o, 1);
    manager_.ProcessCommands();
    manager_.ProcessCommands();
    EXPECT_EQ(Get<uint8_t>(o), 1) << o << " is no one's to clear";
    EXPECT_EQ(Get<uint32_t>(L::kCommandResultId), id) << o;
    Set<uint8_t>(o, 0);
  }
}

// --- end to end: WebSocket thread writes, the next frame executes ---

TEST(CommandExecution, EconomyCommandsRunOnTheNextFrame) {
  ets2_dir();
  // The token is in the environment before init, and is removed at the end so that no later test
  // in this process inherits it.
  setenv("NIMBREL_WS_TOKEN", kToken, 1);
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  BlockView view;
  ASSERT_TRUE(view.open());
  ws_test::Client client;
  // 101 is the HTTP status for switching protocols, so the WebSocket upgrade was accepted.
  ASSERT_EQ(client.connect(), 101);

  view.set<int64_t>(L::kEconomyBalance, 1000);
  uint32_t id = view.get<uint32_t>(L::kCommandResultId);
  // This only asserts that some reply came, which an error would satisfy too; the checks on the
  // block show what the command did.
  ASSERT_TRUE(client.command(Cmd("\"command\":\"modify_balance\",\"amount\":-250")));
  EXPECT_EQ(view.get<int64_t>(L::kEconomyBalance), 1000) << "nothing happens before the frame";
  sim->frames(1);
  EXPECT_EQ(view.get<int64_t>(L::kEconomyBalance), 750);
  EXPECT_EQ(view.get<uint8_t>(L::kCmdBalanceFlag), 0);
  EXPECT_EQ(view.get<int64_t>(L::kCmdBalanceAmount), -250) << "the amount field stays";
  EXPECT_EQ(view.get<uint32_t>(L::kCommandResultId), id + 1);
  EXPECT_EQ(view.get<uint8_t>(L::kCommandResultSuccess), 1);
  EXPECT_EQ(view.text(L::kCommandResultMessage, 256), "");

  // Two requests before one frame: the later amount wins, once.
  ASSERT_TRUE(client.command(Cmd("\"command\":\"modify_balance\",\"amount\":-100")));
  ASSERT_TRUE(client.command(Cmd("\"command\":\"modify_balance\",\"amount\":40")));
  sim->frames(1);
  // 750 + 40; applying both amounts would give 690.
  EXPECT_EQ(view.get<int64_t>(L::kEconomyBalance), 790);
  EXPECT_EQ(view.get<uint32_t>(L::kCommandResultId), id + 2);

  // The fine is held in two fields, and cancelling has to clear both.
  view.set<int32_t>(L::kEconomyPendingFine, 300);
  view.set<uint32_t>(L::kEconomyPendingFine2, 300);
  ASSERT_TRUE(client.command(Cmd("\"command\":\"cancel_fine\"")));
  ASSERT_TRUE(client.command(Cmd("\"command\":\"free_fuel\"")));
  ASSERT_TRUE(client.command(Cmd("\"command\":\"free_repair\"")));
  // Read after the three requests were sent but before the frame, since numbers are given out on
  // execution, not on arrival.
  id = view.get<uint32_t>(L::kCommandResultId);
  sim->frames(1);
  EXPECT_EQ(view.get<int32_t>(L::kEconomyPendingFine), 0);
  EXPECT_EQ(view.get<uint32_t>(L::kEconomyPendingFine2), 0u);
  for (std::size_t flag : {L::kCmdCancelFineFlag, L::kCmdFreeFuelFlag, L::kCmdFreeRepairFlag}) {
    EXPECT_EQ(view.get<uint8_t>(flag), 0) << flag;
  }
  EXPECT_EQ(view.get<uint32_t>(L::kCommandResultId), id + 3);

  // A frame without commands writes no outcome.
  sim->frames(5);
  EXPECT_EQ(view.get<uint32_t>(L::kCommandResultId), id + 3);

  // Wrong token: nothing written, nothing executed.
  const auto reply = client.command(R"({"command":"modify_balance","amount":5,"token":"nope"})");
  EXPECT_EQ(reply.value_or(""), "{\"error\":\"unauthorized\"}");
  // A frame has to pass before the check, as even an accepted command would not have changed the
  // balance until then.
  sim->frames(1);
  EXPECT_EQ(view.get<int64_t>(L::kEconomyBalance), 790);
  client.close();
  view.close();
  sim->shutdown();
  unsetenv("NIMBREL_WS_TOKEN");
}

}  // namespace

// The plug-in code calls this at named points. Outside the merge test g_on_flag_seen is empty and
// nothing happens; the result is 0 at every point, with or without a callback.
NIMBREL_TEST_HOOK int nimbrel_platform_test_fault(const char* point) {
  if (g_on_flag_seen && std::string(point) == "command_flag_seen") g_on_flag_seen();
  return 0;
}
