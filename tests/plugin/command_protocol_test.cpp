// WebSocket commands as a client sends them: the reply and exactly the block bytes written.
// No frame runs, so the game thread takes nothing and the bytes stay as the server wrote them.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "test_support.h"
#include "ws_test_client.h"

using namespace testing_support;
namespace L = nimbrel::layout;

namespace {

// The near-miss rows in the table spell their wrong tokens out, so a change here means changing
// them too: one drops the last character, one adds a g, one turns the final f into F. The longer
// one still contains this whole value, which gives the log check at the end something to catch.
constexpr const char* kToken = "cmd-token-abcdef";

// A block field expected after the command: offset, width in bytes, value.
struct Field {
  // Counted from the start of the block, as view.get and view.set take it; IndexOf turns it into a
  // position in the joined copy.
  std::size_t offset;
  // Put and Get know 1 and 4; a different number is handled as 8 bytes.
  int width;
  // Fields of 1 and 4 bytes are read back unsigned, so a negative command value is listed by its
  // bit pattern: minutes -20 is 4294967296 - 20, written 0xFFFFFFEC. The 8-byte balance is signed
  // and can be listed as -250.
  int64_t value;
};

// One message with its full effect. Replies are compared byte for byte, so they also pin how
// numbers are echoed: hour -1 comes back as 4294967295, and minutes 4294967306, which is 2^32 +
// 10, comes back as 10.
struct Case {
  const char* name;
  std::string message;  // "$T" stands for the right token
  std::string reply;
  std::vector<Field> fields;  // every other command byte stays as it was
  // Written before the snapshot is taken. A command that must store 0 would prove nothing on a
  // field already cleared to 0, so the quoted amount starts from 77 and has to end at 0.
  std::vector<Field> preset = {};
};

// The search starts at the front again after a replacement, so the loop ends because kToken holds
// no "$T" itself. A message without the mark comes back unchanged.
std::string WithToken(std::string text) {
  for (std::size_t at; (at = text.find("$T")) != std::string::npos;) text.replace(at, 2, kToken);
  return text;
}

// The bytes of the two regions that hold command fields.
std::vector<uint8_t> CommandBytes(const BlockView& view) {
  // The economy bytes come first and the time bytes follow directly, without the gap that lies
  // between them in the block. IndexOf relies on this order.
  std::vector<uint8_t> bytes(L::kEconomySize + L::kTimeSize);
  std::memcpy(bytes.data(), view.data() + L::kEconomy, L::kEconomySize);
  std::memcpy(bytes.data() + L::kEconomySize, view.data() + L::kTime, L::kTimeSize);
  return bytes;
}
// Gives the place of a block offset in the CommandBytes copy. The offset must lie in one of the
// two regions; one between them would yield an index that belongs to another field or to none.
std::size_t IndexOf(std::size_t offset) {
  return offset < L::kTime ? offset - L::kEconomy : L::kEconomySize + offset - L::kTime;
}

// The casts keep the low 8 or 32 bits, so a preset that is too wide for its field is cut without
// notice.
void Put(BlockView& view, const Field& f) {
  switch (f.width) {
    case 1: view.set<uint8_t>(f.offset, static_cast<uint8_t>(f.value)); break;
    case 4: view.set<uint32_t>(f.offset, static_cast<uint32_t>(f.value)); break;
    default: view.set<int64_t>(f.offset, f.value); break;
  }
}
// Widths 1 and 4 are widened without a sign, so the result can be compared directly with the
// unsigned pattern in Field::value.
int64_t Get(const BlockView& view, const Field& f) {
  switch (f.width) {
    case 1: return view.get<uint8_t>(f.offset);
    case 4: return view.get<uint32_t>(f.offset);
    default: return view.get<int64_t>(f.offset);
  }
}

// One server, one connection and one mapped block serve the whole table. The loop therefore resets
// the command fields for each row, and the log is examined once at the end for all rows together.
TEST(CommandProtocol, RepliesAndBlockBytes) {
  ets2_dir();
  // Has to be set before init, because the plug-in picks its token while starting.
  setenv("NIMBREL_WS_TOKEN", kToken, 1);
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  BlockView view;
  ASSERT_TRUE(view.open());
  ws_test::Client client;
  // 101 is the HTTP status for a completed switch to WebSocket.
  ASSERT_EQ(client.connect(), 101);

  // Left open on purpose: a row appends the quoted command name, its echoed fields and the closing
  // brace.
  const std::string ok = "{\"status\":\"ok\",\"command\":";
  const std::string unauthorized = "{\"error\":\"unauthorized\"}";
  // The long rows pin a limit of 256 bytes on the echoed text as it stands in the reply. 300 x
  // come back as 256. After 255 x the two-byte character would end at 257 and is dropped whole;
  // after 252 x the tab, six bytes once escaped, would end at 258 and goes too. The rest rows
  // store minutes, so 9h gives 9 * 60 = 540 and 45h gives 2700.
  const Case cases[] = {
      {"free fuel", R"({"command":"free_fuel","token":"$T"})", ok + "\"free_fuel\"}", {{648, 1, 1}}},
      {"free repair", R"({"token":"$T","command":"free_repair"})", ok + "\"free_repair\"}", {{649, 1, 1}}},
      {"cancel fine", R"({"command":"cancel_fine","token":"$T"})", ok + "\"cancel_fine\"}", {{640, 1, 1}}},
      {"blank before the colon", R"({"command" :"free_fuel","token":"$T"})",
       "{\"error\":\"No command specified\"}", {}},
      {"empty command", R"({"command":"","token":"$T"})", "{\"error\":\"No command specified\"}", {}},
      {"no token", R"({"command":"nope"})", unauthorized, {}},
      {"token one short", R"({"command":"free_fuel","token":"cmd-token-abcde"})", unauthorized, {}},
      {"token one longer", R"({"command":"free_fuel","token":"cmd-token-abcdefg"})", unauthorized, {}},
      {"wrong token", R"({"command":"free_fuel","token":"cmd-token-abcdeF"})", unauthorized, {}},
      {"empty token", R"({"command":"free_fuel","token":""})", unauthorized, {}},
      {"token with a blank", R"({"command":"free_fuel","token": "$T"})", ok + "\"free_fuel\"}", {{648, 1, 1}}},
      {"set hour 25", R"({"command":"set_time","hour":25,"token":"$T"})", ok + "\"set_time\",\"hour\":25}",
       {{2148, 4, 25}, {2144, 1, 1}}},
      {"set hour -1", R"({"command":"set_time","hour":-1,"token":"$T"})",
       ok + "\"set_time\",\"hour\":4294967295}", {{2148, 4, 4294967295}, {2144, 1, 1}}},
      {"balance -250", R"({"command":"modify_balance","amount":-250,"token":"$T"})",
       ok + "\"modify_balance\",\"amount\":-250}", {{632, 8, -250}, {624, 1, 1}}},
      {"balance quoted", R"({"command":"modify_balance","amount":"5","token":"$T"})",
       ok + "\"modify_balance\",\"amount\":0}", {{632, 8, 0}, {624, 1, 1}}, {{632, 8, 77}}},
      {"balance 12.9 and +7", R"({"command":"modify_balance","amount": 12.9 ,"token":"$T"})",
       ok + "\"modify_balance\",\"amount\":12}", {{632, 8, 12}, {624, 1, 1}}},
      {"balance out of range", R"({"command":"modify_balance","amount":9223372036854775808,"token":"$T"})",
       ok + "\"modify_balance\",\"amount\":0}", {{632, 8, 0}, {624, 1, 1}}, {{632, 8, 5}}},
      {"balance no end", R"({"token":"$T","command":"modify_balance","amount":40)",
       ok + "\"modify_balance\",\"amount\":0}", {{632, 8, 0}, {624, 1, 1}}, {{632, 8, 5}}},
      {"minutes low 32 bits", R"({"command":"modify_time","minutes":4294967306,"token":"$T"})",
       ok + "\"modify_time\",\"minutes\":10}", {{2140, 4, 10}, {2137, 1, 1}}},
      {"minutes negative", R"({"command":"modify_time","minutes":-20,"token":"$T"})",
       ok + "\"modify_time\",\"minutes\":-20}", {{2140, 4, 0xFFFFFFEC}, {2137, 1, 1}}},
      {"freeze false", R"({"command":"freeze_time","enabled":false,"token":"$T"})",
       ok + "\"freeze_time\",\"enabled\":false}", {{2152, 1, 0}}, {{2152, 1, 1}}},
      {"freeze 1", R"({"command":"freeze_time","enabled":1,"token":"$T"})",
       ok + "\"freeze_time\",\"enabled\":false}", {{2152, 1, 0}}, {{2152, 1, 1}}},
      {"freeze true", R"({"command":"freeze_time","enabled":true,"token":"$T"})",
       ok + "\"freeze_time\",\"enabled\":true}", {{2152, 1, 1}}},
      {"freeze quoted true", R"({"command":"freeze_time","enabled":"true","token":"$T"})",
       ok + "\"freeze_time\",\"enabled\":true}", {{2152, 1, 1}}},
      {"freeze 0 with a later true", R"({"command":"freeze_time","enabled":0,"note":"true","token":"$T"})",
       ok + "\"freeze_time\",\"enabled\":true}", {{2152, 1, 1}}},
      {"fast forward", R"({"command":"fast_forward","enabled":true,"token":"$T"})",
       ok + "\"fast_forward\",\"enabled\":true}", {{2153, 1, 1}}},
      {"reset fatigue", R"({"command":"reset_fatigue","token":"$T"})", ok + "\"reset_fatigue\"}", {{2132, 1, 1}}},
      {"reset work", R"({"command":"reset_work_time","token":"$T"})", ok + "\"reset_work_time\"}",
       {{2133, 1, 1}}},
      {"reset drive", R"({"command":"reset_drive_time","token":"$T"})", ok + "\"reset_drive_time\"}",
       {{2134, 1, 1}}},
      {"rest 9H", R"({"command":"rest","type":"9H","token":"$T"})", "{\"error\":\"Invalid rest type: 9H\"}", {}},
      {"rest empty", R"({"command":"rest","token":"$T"})", "{\"error\":\"Invalid rest type: \"}", {}},
      {"rest 30min", R"({"command":"rest","type":"30min","token":"$T"})",
       ok + "\"rest\",\"type\":\"30min\",\"mode\":\"fast_forward\"}", {{2153, 1, 1}}},
      {"rest 9h", R"({"command":"rest","type":"9h","token":"$T"})",
       ok + "\"rest\",\"type\":\"9h\",\"mode\":\"skip\",\"hours\":9}", {{2140, 4, 540}, {2137, 1, 1}, {2132, 1, 1}}},
      {"rest 24h", R"({"command":"rest","type":"24h","token":"$T"})",
       ok + "\"rest\",\"type\":\"24h\",\"mode\":\"skip\",\"hours\":24}",
       {{2140, 4, 1440}, {2137, 1, 1}, {2132, 1, 1}, {2133, 1, 1}}},
      {"rest 45h", R"({"command":"rest","type":"45h","token":"$T"})",
       ok + "\"rest\",\"type\":\"45h\",\"mode\":\"skip\",\"hours\":45}",
       {{2140, 4, 2700}, {2137, 1, 1}, {2132, 1, 1}, {2133, 1, 1}, {2134, 1, 1}}},
      {"unknown with backslash", R"({"command":"teleport\","token":"$T"})",
       "{\"error\":\"Unknown command: teleport\\\\\"}", {}},
      {"unknown with a tab", "{\"command\":\"a\tb\",\"token\":\"$T\"}", "{\"error\":\"Unknown command: a\\u0009b\"}",
       {}},
      {"case matters", R"({"command":"Free_Fuel","token":"$T"})", "{\"error\":\"Unknown command: Free_Fuel\"}", {}},
      {"not JSON at all", "free_fuel", unauthorized, {}},
      // Echoed names are cut to a bounded length, never inside a character or an escape.
      {"long name cut", "{\"command\":\"" + std::string(300, 'x') + "\",\"token\":\"$T\"}",
       "{\"error\":\"Unknown command: " + std::string(256, 'x') + "\"}", {}},
      {"long name cut before a character", "{\"command\":\"" + std::string(255, 'x') + "\xC5\x81\",\"token\":\"$T\"}",
       "{\"error\":\"Unknown command: " + std::string(255, 'x') + "\"}", {}},
      {"long rest type cut before an escape", "{\"command\":\"rest\",\"type\":\"" + std::string(252, 'x') + "\t\",\"token\":\"$T\"}",
       "{\"error\":\"Invalid rest type: " + std::string(252, 'x') + "\"}", {}},
  };

  int executed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clean command fields, then the case's own starting values.
    for (std::size_t o : {624, 640, 648, 649, 2132, 2133, 2134, 2137, 2144, 2152, 2153}) view.set<uint8_t>(o, 0);
    view.set<int64_t>(632, 0), view.set<int32_t>(2140, 0), view.set<uint32_t>(2148, 0);
    for (const Field& f : c.preset) Put(view, f);
    // Taken after the presets and before the command, so a difference later on can come from the
    // command alone.
    const std::vector<uint8_t> before = CommandBytes(view);

    // The block is read right after the reply arrives, so the server has to write its fields
    // before it answers.
    const auto reply = client.command(WithToken(c.message));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, c.reply);
    // With false as the third argument a parse error gives a discarded value instead of an
    // exception. This catches a row whose expected text is itself broken JSON.
    EXPECT_FALSE(nlohmann::json::parse(*reply, nullptr, false).is_discarded()) << *reply;
    if (reply->find("\"ok\"") != std::string::npos) ++executed;

    // Starts as the old bytes and takes over the current bytes of the listed fields. The last
    // comparison then concerns the unlisted bytes: if rest 9h also touched 2133, it would fail
    // there although 2140, 2137 and 2132 are right.
    std::vector<uint8_t> expected = before;
    for (const Field& f : c.fields) {
      EXPECT_EQ(Get(view, f), f.value) << "offset " << f.offset;
      for (int i = 0; i < f.width; ++i) expected[IndexOf(f.offset) + i] = CommandBytes(view)[IndexOf(f.offset) + i];
    }
    EXPECT_EQ(CommandBytes(view), expected) << "nothing else written";
  }
  {
    // Decodes the reply as a client would: the two backslashes on the wire become one. A missing
    // reply falls back to an empty object and fails the comparison below instead of throwing. The
    // command is unknown, so the executed count stays right.
    const auto backslash =
        nlohmann::json::parse(client.command(WithToken(R"({"command":"teleport\","token":"$T"})")).value_or("{}"));
    EXPECT_EQ(backslash.value("error", ""), "Unknown command: teleport\\");
  }

  client.close();
  view.close();
  sim->shutdown();
  unsetenv("NIMBREL_WS_TOKEN");

  const std::string log = read_log();
  EXPECT_EQ(log.find(kToken), std::string::npos) << "the token never reaches the log";
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = log.find("[WebSocket] Command executed: ", at)) != std::string::npos; ++at) ++lines;
  // One log line per "ok" reply. Refused, unknown and invalid commands must not leave such a line,
  // or the numbers differ.
  EXPECT_EQ(lines, static_cast<std::size_t>(executed));
  // The line break in the searched text shows that nothing follows the name, so the rest type is
  // not logged here.
  EXPECT_NE(log.find("[WebSocket] Command executed: rest\n"), std::string::npos);
  EXPECT_NE(log.find("[WebSocket] Received: {\"command\":\"free_fuel\",\"token\":\"\"}"), std::string::npos);
}

}  // namespace
