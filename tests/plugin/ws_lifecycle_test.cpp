// The server object itself, in this process: start and stop rules, the client count, and the
// replies for a missing manager or block, which the loaded plug-in can never show.
#include <cstdlib>

#include <gtest/gtest.h>

#include "globals.h"
#include "log.h"
#include "shared_memory_manager.h"
#include "test_support.h"
#include "websocket_server.h"
#include "ws_test_client.h"

using namespace testing_support;

namespace {

// Runs the server directly in the test process, without a simulated game, so that each test
// decides when it starts and stops and which manager the global pointer names. Clients connect
// over the real port, and their replies, close codes and the server's client count are checked
// against the log and the state set up. A command's reply also serves as a synchronisation point
// with the server's thread.
constexpr const char* kToken = "lifecycle-token1";

class WsLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ets2_dir();
    setenv("NIMBREL_WS_TOKEN", kToken, 1);
  }
  void TearDown() override {
    // Tests point this global at managers on their own stack; clearing it here covers a failed
    // ASSERT that returns before the test's own reset.
    nimbrel::g_shared_memory = nullptr;
    unsetenv("NIMBREL_WS_TOKEN");
  }
  static std::string Log() {
    nimbrel::CloseLog();  // flushes; the next line opens it again
    return read_file(plugin_log_path());
  }
};

TEST_F(WsLifecycle, SecondStartIsRefusedAndStopTwiceIsHarmless) {
  nimbrel::WebSocketServer server;
  ASSERT_TRUE(server.Start(9001));
  EXPECT_FALSE(server.Start(9002));
  EXPECT_EQ(server.GetClientCount(), 0u);
  {
    ws_test::Client client;
    ASSERT_EQ(client.connect(9001), 101) << "still on the first port";
    // Waiting for the reply makes sure the server has registered the connection before the count
    // is read.
    client.command("{}");
    EXPECT_EQ(server.GetClientCount(), 1u);
    server.Stop();
    EXPECT_TRUE(client.wait_closed());
    EXPECT_EQ(client.close_code(), 1001);
  }
  EXPECT_EQ(server.GetClientCount(), 0u);
  server.Stop();
  server.Broadcast(std::string("{}"));  // not running: dropped
  const std::string log = Log();
  EXPECT_NE(log.find("[WebSocket] Server already running on port 9001"), std::string::npos);
  EXPECT_NE(log.find("[WebSocket] Server started on port 9001"), std::string::npos);
  // Equal first and last positions rule out a second occurrence, so the repeated Stop logged
  // nothing.
  EXPECT_EQ(log.find("Server stopped gracefully"), log.rfind("Server stopped gracefully")) << "logged once";
}

TEST_F(WsLifecycle, CommandsWithoutManagerOrBlock) {
  nimbrel::WebSocketServer server;
  ASSERT_TRUE(server.Start(9001));
  ws_test::Client client;
  ASSERT_EQ(client.connect(9001), 101);
  const std::string command = std::string("{\"command\":\"free_fuel\",\"token\":\"") + kToken + "\"}";

  nimbrel::g_shared_memory = nullptr;
  EXPECT_EQ(client.command(command).value_or(""), "{\"error\":\"Shared memory manager not available\"}");
  nimbrel::SharedMemoryManager unmapped;  // never created: GetData gives null
  nimbrel::g_shared_memory = &unmapped;
  EXPECT_EQ(client.command(command).value_or(""), "{\"error\":\"Shared memory data not available\"}");
  // The block is still unavailable here, yet the answer is "unauthorized": the token is checked
  // before the manager.
  EXPECT_EQ(client.command(R"({"command":"free_fuel","token":"x"})").value_or(""), "{\"error\":\"unauthorized\"}");

  nimbrel::SharedMemoryManager mapped;
  ASSERT_TRUE(mapped.Create());
  nimbrel::g_shared_memory = &mapped;
  EXPECT_EQ(client.command(command).value_or(""), "{\"status\":\"ok\",\"command\":\"free_fuel\"}");
  // The server stops before the pointer is cleared and the block released, so no command can still
  // be using them.
  client.close();
  server.Stop();
  nimbrel::g_shared_memory = nullptr;
  mapped.Cleanup();
}

TEST_F(WsLifecycle, BroadcastReachesEveryClientAsOneTextMessage) {
  nimbrel::WebSocketServer server;
  ASSERT_TRUE(server.Start(9001));
  std::vector<std::unique_ptr<ws_test::Client>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<ws_test::Client>());
    ASSERT_EQ(clients.back()->connect(9001), 101);
    clients.back()->command("{}");
  }
  EXPECT_EQ(server.GetClientCount(), 3u);
  const std::string big(200000, 'x');  // larger than one socket write
  server.Broadcast(big);
  for (auto& c : clients) EXPECT_EQ(c->next().value_or(""), big);
  clients[1]->close();
  // Two round trips on another connection give the server time to process the close before the
  // count is read.
  clients[0]->command("{}");
  clients[0]->command("{}");
  EXPECT_EQ(server.GetClientCount(), 2u);
  server.Stop();
}

}  // namespace
