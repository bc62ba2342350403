// Clock and rest commands sent over the plug-in's WebSocket server: the time controller takes
// them on the next frame and answers each in the block's command result.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.h"
#include "ws_test_client.h"

using namespace testing_support;
namespace L = nimbrel::layout;

namespace {

// Sends clock and rest commands from a WebSocket client into a simulated game and checks what they
// leave in the shared block. A command is confirmed in two steps: the server replies "ok", and
// after one more simulated frame the outcome stands in the block as a result id, a success flag
// and a message. The tests read the id before sending and compare against it afterwards, so
// results left by earlier commands do not matter.
constexpr const char* kToken = "time-cmd-token-1";

// Splices bare JSON members in after the token, so the body has no braces and must not be empty:
// "command":"reset_fatigue" becomes {"token":"time-cmd-token-1","command":"reset_fatigue"}.
std::string Command(const std::string& body) {
  return std::string("{\"token\":\"") + kToken + "\"," + body + "}";
}

class TimeCommandsOverWebSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NIMBREL_WS_TOKEN", kToken, 1);
    sim_ = make_sim();
    ASSERT_EQ(sim_->init(), SCS_RESULT_ok);
    sim_->set_channel("game.time", SCS_U32_NIL, 3000);
    ASSERT_TRUE(block_.open());
    ASSERT_EQ(client_.connect(), 101);
    sim_->frames(2);
  }
  void TearDown() override {
    // The client and the block view are let go before the game they talk to is destroyed.
    client_.disconnect();
    block_.close();
    sim_.reset();
    unsetenv("NIMBREL_WS_TOKEN");
  }
  // Sends the command, waits for the server's "ok", then lets the game thread run one frame.
  void send_and_frame(const std::string& body) {
    const auto reply = client_.command(Command(body));
    ASSERT_TRUE(reply.has_value()) << body;
    ASSERT_NE(reply->find("\"status\":\"ok\""), std::string::npos) << *reply;
    sim_->frames(1);
  }
  uint32_t command_id() const { return block_.get<uint32_t>(L::kCommandResultId); }
  std::string message() const { return block_.text(L::kCommandResultMessage, L::kCommandResultMessageSize); }

  std::unique_ptr<gamesim::GameSim> sim_;
  BlockView block_;
  ws_test::Client client_;
};

struct WsCase {
  const char* name;
  const char* body;
  // Each outcome raises the result id by one but overwrites the same result fields, so after a
  // frame with several only the last message can be read.
  uint32_t outcomes;         // outcomes the frame publishes
  const char* last_message;  // the last of them; all are failures
};

void PrintTo(const WsCase& c, std::ostream* os) { *os << c.name; }

// Longer rests publish more outcomes: 30min one, 9h two, 24h three, 45h four. A 45h rest thus
// moves the id by 4 and ends on the drive time message; publishing in another order would change
// the expected text.
const WsCase kNotImplemented[] = {
    {"modify_time", R"("command":"modify_time","minutes":30)", 1, "Game time modification is not implemented yet"},
    {"set_time", R"("command":"set_time","hour":5)", 1, "Setting time of day is not implemented yet"},
    {"reset_fatigue", R"("command":"reset_fatigue")", 1, "Fatigue reset is not implemented yet"},
    {"reset_work_time", R"("command":"reset_work_time")", 1, "Work time reset is not implemented yet"},
    {"reset_drive_time", R"("command":"reset_drive_time")", 1, "Drive time reset is not implemented yet"},
    {"fast_forward", R"("command":"fast_forward","enabled":true)", 1, "Fast-forward mode is not implemented yet"},
    {"rest_30min", R"("command":"rest","type":"30min")", 1, "Fast-forward mode is not implemented yet"},
    {"rest_9h", R"("command":"rest","type":"9h")", 2, "Fatigue reset is not implemented yet"},
    {"rest_24h", R"("command":"rest","type":"24h")", 3, "Work time reset is not implemented yet"},
    {"rest_45h", R"("command":"rest","type":"45h")", 4, "Drive time reset is not implemented yet"},
};

class TimeCommandsNotImplemented : public TimeCommandsOverWebSocket,
                                   public ::testing::WithParamInterface<WsCase> {};

TEST_P(TimeCommandsNotImplemented, AnsweredInTheCommandResult) {
  const WsCase& c = GetParam();
  const uint32_t id = command_id();
  send_and_frame(c.body);
  EXPECT_EQ(command_id(), id + c.outcomes);
  EXPECT_EQ(block_.get<uint8_t>(L::kCommandResultSuccess), 0u);
  EXPECT_EQ(message(), c.last_message);
  // A command answered with a failure must not leave a request flag raised in the block either.
  for (std::size_t flag : {L::kCmdResetFatigueFlag, L::kCmdResetWorkTimeFlag, L::kCmdResetDriveTimeFlag,
                           L::kCmdAddMinutesFlag, L::kCmdSetHourFlag, L::kCmdFastForward}) {
    EXPECT_EQ(block_.get<uint8_t>(flag), 0u) << flag;
  }
  // Nothing of the clock changed: the game's own time is exported as it was.
  EXPECT_EQ(block_.get<uint32_t>(L::kTimeGameMinutes), 3000u);
  // 3000 minutes are two days of 1440 plus 120, hence 02:00.
  EXPECT_EQ(block_.get<uint32_t>(L::kTimeHour), 2u);
  EXPECT_EQ(block_.get<uint32_t>(L::kTimeMinute), 0u);
}

INSTANTIATE_TEST_SUITE_P(Commands, TimeCommandsNotImplemented, ::testing::ValuesIn(kNotImplemented),
                         [](const auto& info) { return std::string(info.param.name); });

// With "enabled" true the command flips the state rather than setting it, so sending it twice
// freezes and then unfreezes. The frozen flag is read one frame after the result.
TEST_F(TimeCommandsOverWebSocket, FreezeTimeTogglesAndSucceeds) {
  const uint32_t id = command_id();
  send_and_frame(R"("command":"freeze_time","enabled":true)");
  EXPECT_EQ(command_id(), id + 1);
  EXPECT_EQ(block_.get<uint8_t>(L::kCommandResultSuccess), 1u);
  EXPECT_EQ(message(), "");
  sim_->frames(1);
  EXPECT_EQ(block_.get<uint8_t>(L::kSpecialTimeFrozen), 1u);

  send_and_frame(R"("command":"freeze_time","enabled":true)");
  sim_->frames(1);
  EXPECT_EQ(command_id(), id + 2);
  EXPECT_EQ(block_.get<uint8_t>(L::kCommandResultSuccess), 1u);
  EXPECT_EQ(block_.get<uint8_t>(L::kSpecialTimeFrozen), 0u);

  // "enabled" false asks for nothing.
  send_and_frame(R"("command":"freeze_time","enabled":false)");
  sim_->frames(1);
  EXPECT_EQ(command_id(), id + 2);
  EXPECT_EQ(block_.get<uint8_t>(L::kSpecialTimeFrozen), 0u);
}

}  // namespace
