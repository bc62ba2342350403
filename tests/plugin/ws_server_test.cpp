// The WebSocket server as a client meets it: pushes, replies, start and stop, handshakes,
// bad input, and what the frame loop does for clients that get nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"
#include "ws_test_client.h"

#ifdef __linux__
#include <malloc.h>
#endif

using namespace testing_support;
namespace L = nimbrel::layout;

namespace {

constexpr const char* kToken = "server-test-tok1";
std::atomic<bool> g_loop_error{false};

bool IsSnapshot(const std::string& m) { return m.rfind("{\"common\"", 0) == 0; }

class WsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ets2_dir();
    setenv("NIMBREL_WS_TOKEN", kToken, 1);
    sim_ = make_sim();
    ASSERT_EQ(sim_->init(), SCS_RESULT_ok);
  }
  void TearDown() override {
    g_loop_error = false;
    sim_.reset();
    unsetenv("NIMBREL_WS_TOKEN");
  }

  // Connects and waits until the server has registered the connection: the reply to a
  // message comes after the open handler has run.
  std::unique_ptr<ws_test::Client> Connect() {
    auto client = std::make_unique<ws_test::Client>();
    EXPECT_EQ(client->connect(), 101);
    EXPECT_EQ(client->command("{}").value_or("none"), "{\"error\":\"unauthorized\"}");
    return client;
  }
  // Runs one frame; true when it pushed a snapshot to `client` (a push is queued during the
  // frame, so it reaches the client before the reply to a message sent afterwards).
  bool FramePushes(ws_test::Client& client) {
    sim_->frames(1);
    client.send("{}");
    bool pushed = false;
    for (;;) {
      auto m = client.next();
      if (!m) return pushed;
      if (!IsSnapshot(*m)) return pushed;
      pushed = true;
    }
  }
  std::vector<std::string> Snapshots(ws_test::Client& client) {
    client.send("{}");
    std::vector<std::string> out;
    for (;;) {
      auto m = client.next();
      if (!m || !IsSnapshot(*m)) return out;
      out.push_back(*m);
    }
  }

  std::unique_ptr<gamesim::GameSim> sim_;
};

TEST_F(WsServer, OnePushEverySixFramesEachValidJsonInKeyOrder) {
  auto client = Connect();
  sim_->frames(600);
  const auto snapshots = Snapshots(*client);
  ASSERT_EQ(snapshots.size(), 100u);
  const std::vector<std::string> keys = {"common", "truck", "navigation", "trailer", "job", "events",
                                         "speed", "rpm", "gear", "fuel", "engine", "parking_brake",
                                         "game_minutes", "tracking_active", "is_cargo_loaded", "offset_680"};
  for (const auto& text : snapshots) {
    const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << text;
    std::vector<std::string> got;
    for (const auto& item : json.items()) got.push_back(item.key());
    ASSERT_EQ(got, keys);
    EXPECT_EQ(text.find_first_of(" \t\n\r"), std::string::npos) << "no white space outside texts";
  }
}

// The game thread does not wake the server's thread for a push: the server's own poll sends it,
// to a client that never writes anything.
TEST_F(WsServer, APushReachesAClientThatSendsNothing) {
  auto client = Connect();
  const std::size_t before = client->received();
  sim_->frames(6);
  ASSERT_TRUE(client->wait_received(before + 1, 3000));
  auto m = client->next();
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(IsSnapshot(*m)) << *m;
}

TEST_F(WsServer, NoClientNoSnapshotAndTheCountResumesWhereItStopped) {
  auto first = Connect();
  int guard = 0;
  while (!FramePushes(*first) && ++guard < 7) {
  }
  ASSERT_LT(guard, 7);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(FramePushes(*first));  // the count now stands at 3
  first->close();
  // The server runs its close handler just after it has answered the closing handshake.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sim_->frames(50);  // no client: the count stands still
  auto second = Connect();
  EXPECT_FALSE(FramePushes(*second));
  EXPECT_FALSE(FramePushes(*second));
  EXPECT_TRUE(FramePushes(*second));
}

TEST_F(WsServer, TwoClientsGetTheSamePushesAndOnlyTheSenderGetsTheReply) {
  auto a = Connect();
  auto b = Connect();
  sim_->frames(60);
  const auto from_a = Snapshots(*a);
  const auto from_b = Snapshots(*b);
  ASSERT_EQ(from_a.size(), 10u);
  EXPECT_EQ(from_a, from_b);

  const std::string command = std::string("{\"command\":\"free_fuel\",\"token\":\"") + kToken + "\"}";
  EXPECT_EQ(a->command(command).value_or(""), "{\"status\":\"ok\",\"command\":\"free_fuel\"}");
  EXPECT_FALSE(b->next(300).has_value()) << "the reply went to the sender alone";
}

TEST_F(WsServer, StopClosesEveryConnectionWithGoingAway) {
  std::vector<std::unique_ptr<ws_test::Client>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(Connect());
  sim_->shutdown();
  for (auto& c : clients) {
    ASSERT_TRUE(c->wait_closed());
    EXPECT_EQ(c->close_code(), 1001);
    EXPECT_EQ(c->close_reason(), "Server shutting down");
  }
  const std::string log = read_file(plugin_log_path());
  EXPECT_NE(log.find("[WebSocket] Server stopped gracefully"), std::string::npos);
  EXPECT_NE(log.find("[WebSocket] Client connected (total: 3)"), std::string::npos);
}

TEST_F(WsServer, ClosingTheOnlyClientStopsPushesAtOnce) {
  auto client = Connect();
  client->close();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server's close handler
  // No snapshot is built any more: queued events stay in the ring.
  BlockView view;
  ASSERT_TRUE(view.open());
  view.set<uint32_t>(L::kEventWriteIndex, 3);
  view.set<uint32_t>(L::kEventCount, 3);
  sim_->frames(60);
  EXPECT_EQ(view.get<uint32_t>(L::kEventCount), 3u);
  view.close();
  sim_->shutdown();
  const std::string log = read_file(plugin_log_path());
  EXPECT_NE(log.find("[WebSocket] Client disconnected (total: 0)"), std::string::npos);
}

#ifdef __linux__
// Resident size of this process (the plug-in runs inside it), in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

TEST_F(WsServer, AClientsLargeFramesLeaveMemoryWithIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks by design";
#endif
  // What this test process trims itself (its main heap, free blocks everywhere) does not count:
  // what stays is what the heap of the server's thread keeps.
  auto settle = [] {
    malloc_trim(0);
    return ResidentKiB();
  };
  auto small = Connect();
  const long before = settle();
  {
    auto big = Connect();
    const std::string frame(16 << 20, 'x');
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(big->send(frame));
      ASSERT_EQ(big->reply(20000).value_or("none"), "{\"error\":\"unauthorized\"}");
    }
    big->close();
  }
  // The other client stays open: its end must not be what gives the memory back.
  const long margin = 8 << 10;
  long after = settle();
  for (int i = 0; i < 600 && after > before + margin; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = settle();
  }
  EXPECT_LE(after, before + margin) << "resident KiB before " << before << ", after " << after;
  EXPECT_EQ(small->command("{}").value_or("none"), "{\"error\":\"unauthorized\"}");
}
#endif  // glibc's heap; Windows' own gives large blocks back by itself

TEST_F(WsServer, HandshakeOriginMustBeLocal) {
  struct Case {
    const char* origin;
    int status;
  };
  const Case cases[] = {
      {"", 101},  // no Origin header: the desktop application
      {"null", 101},
      {"http://localhost", 101},
      {"http://localhost:3000", 101},
      {"https://LocalHost:8443", 101},
      {"http://127.0.0.1:9001", 101},
      {"http://[::1]:8080", 101},
      {"http://evil.example", 403},
      {"https://localhost.evil.example", 403},
      {"http://127.0.0.1.evil.example", 403},
      {"http://localhost:80@evil.example", 403},
      {"http://localhost:abc", 403},
      {"http://[::1].evil", 403},
      {"file://", 403},
      {"localhost", 403},
  };
  for (const Case& c : cases) {
    ws_test::Client client;
    ws_test::Client::Options options;
    options.origin = c.origin;
    EXPECT_EQ(client.connect(options), c.status) << c.origin;
  }
  // A refused page never became a client.
  auto client = Connect();
  sim_->frames(6);
  EXPECT_EQ(Snapshots(*client).size(), 1u);
}

// The head (status line and headers) of the server's answer to a request written byte for byte.
std::string RawHandshakeHead(const std::string& request) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), 9001}, ec);
  if (ec) return {};
  asio::write(socket, asio::buffer(request), ec);
  if (ec) return {};
  std::string head;
  char c;
  while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
    if (asio::read(socket, asio::buffer(&c, 1), ec) != 1) break;
    head += c;
  }
  return head;
}

int StatusOf(const std::string& head) {
  return head.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(head.c_str() + 9) : 0;
}

// The HTTP status the server answers an opening handshake with, written byte for byte.
int RawHandshakeStatus(const std::string& request) { return StatusOf(RawHandshakeHead(request)); }

TEST_F(WsServer, AMalformedOpeningHandshakeIsRefusedWith400) {
  struct Case {
    const char* what;
    std::string target, host, key;
    int status;
  };
  const std::string good_key = "dGhlIHNhbXBsZSBub25jZQ==";
  const Case cases[] = {
      {"well formed", "/", "127.0.0.1:9001", good_key, 101},
      {"a path and a query", "/live?x=1", "localhost:9001", "AAAAAAAAAAAAAAAAAAAAAA==", 101},
      {"a key of 2 binary bytes", "/", "127.0.0.1:9001", "\x01\xfe", 400},
      {"a key that is not base64", "/", "127.0.0.1:9001", "!!notbase64!!", 400},
      {"a key of 2 bytes in base64", "/", "127.0.0.1:9001", "AQI=", 400},
      {"a key of 17 bytes", "/", "127.0.0.1:9001", "dGhlIHNhbXBsZSBub25jZSE=", 400},
      {"a key without its padding", "/", "127.0.0.1:9001", "dGhlIHNhbXBsZSBub25jZQ", 400},
      {"a key with bits beyond 16 bytes", "/", "127.0.0.1:9001", "dGhlIHNhbXBsZSBub25jZR==", 400},
      {"a binary Host", "/", "\x01\x02\xff", good_key, 400},
      {"an empty Host", "/", "", good_key, 400},
      {"a binary path", "/\x01\xff", "127.0.0.1:9001", good_key, 400},
      {"a path of high bytes", "/\xc3\xa9", "127.0.0.1:9001", good_key, 400},
  };
  for (const Case& c : cases) {
    const std::string request = "GET " + c.target + " HTTP/1.1\r\nHost: " + c.host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + c.key +
                                "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    EXPECT_EQ(RawHandshakeStatus(request), c.status) << c.what;
  }
  // No Host at all.
  EXPECT_EQ(RawHandshakeStatus("GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                               good_key + "\r\nSec-WebSocket-Version: 13\r\n\r\n"),
            400);
  // None of them became a client.
  auto client = Connect();
  sim_->frames(6);
  EXPECT_EQ(Snapshots(*client).size(), 1u);
}

// RFC 6455 is version 13: any other version asked for (a draft's, a list, none, no number)
// gets 426 with the version this server speaks (4.2.2, 4.4), and no request a 500.
TEST_F(WsServer, OnlyVersion13IsUpgradedAndOthersGet426WithTheVersionSpoken) {
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:9001\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const auto version = [&](const std::string& v) { return head + "Sec-WebSocket-Version: " + v + "\r\n\r\n"; };
  const Case cases[] = {
      {"13", version("13"), 101},
      {"a draft: 7", version("7"), 426},
      {"a draft: 8", version("8"), 426},
      {"a list holding 13", version("13, 8"), 426},
      {"a list starting with 8", version("8, 13"), 426},
      {"0", version("0"), 426},
      {"12", version("12"), 426},
      {"14", version("14"), 426},
      {"13 and more", version("13abc"), 426},
      {"no number", version("abc"), 426},
      {"negative", version("-1"), 426},
      {"empty", version(""), 426},
      {"two headers", head + "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Version: 8\r\n\r\n", 426},
      {"none", head + "\r\n", 426},
      {"draft 76 (two keys, eight bytes after the head)",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:9001\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\nSec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n\r\n^n:ds[4U",
       400},
      {"draft 76 cut before its eight bytes",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:9001\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\nSec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n\r\n",
       400},
      {"not an upgrade", "GET / HTTP/1.1\r\nHost: 127.0.0.1:9001\r\n\r\n", 426},
  };
  for (const Case& c : cases) {
    const std::string answer = RawHandshakeHead(c.request);
    EXPECT_EQ(StatusOf(answer), c.status) << c.what << ": " << answer;
    if (c.status == 426 && c.what != std::string("not an upgrade")) {
      EXPECT_NE(answer.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos) << c.what << ": " << answer;
    }
  }
  // None of them became a client; the refusals are in the log, the first one whole.
  auto client = Connect();
  sim_->frames(6);
  EXPECT_EQ(Snapshots(*client).size(), 1u);
  client->close();
  sim_->shutdown();
  const std::string log = read_file(plugin_log_path());
  EXPECT_NE(log.find("[WebSocket] Connection refused: Sec-WebSocket-Version \"7\" is not 13"), std::string::npos) << log;
  EXPECT_NE(log.find("opening handshakes refused in the last"), std::string::npos) << log;
}

// A payload length written in a longer form than it needs is a protocol error (RFC 6455 5.2).
TEST_F(WsServer, AFrameLengthThatCouldBeShorterClosesWith1002) {
  using Length = ws_test::Client::Length;
  struct Case {
    std::size_t size;
    Length length;
    bool closed;
  };
  const Case cases[] = {
      {2, Length::bits16, true},      {125, Length::bits16, true},    {126, Length::bits16, false},
      {2, Length::bits64, true},      {126, Length::bits64, true},    {65535, Length::bits64, true},
      {65536, Length::bits64, false}, {65535, Length::shortest, false},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.size) + " bytes in the " +
                             (c.length == Length::bits16 ? "16" : c.length == Length::bits64 ? "64" : "shortest") +
                             "-bit form";
    ws_test::Client client;
    ASSERT_EQ(client.connect(), 101) << what;
    std::string payload = "{}";
    payload.resize(c.size, ' ');
    client.send_raw(ws_test::Client::frame(payload, ws_test::kText, true, c.length));
    if (c.closed) {
      EXPECT_TRUE(client.wait_closed(5000)) << what;
      EXPECT_EQ(client.close_code(), 1002) << what;
    } else {
      EXPECT_EQ(client.reply().value_or("none"), "{\"error\":\"unauthorized\"}") << what;
      EXPECT_EQ(client.close_code(), 0) << what;
    }
  }
}

// A local process without the token sends a million small frames: the log hears of the first
// whole and of the others as counts, a few lines however long it lasts; a client that comes
// later and the commands of one with the token are logged as always.
TEST_F(WsServer, AMillionUnauthenticatedFramesGrowTheLogByAFewLines) {
  constexpr std::size_t kFrames = 1'000'000, kBatch = 10'000;
  ws_test::Client::Options options;
  options.keep = false;  // the replies are only counted
  ws_test::Client flood;
  ASSERT_EQ(flood.connect(options), 101);
  std::string batch;
  for (std::size_t i = 0; i < kBatch; ++i) batch += ws_test::Client::frame("{\"command\":\"free_fuel\"}");
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t sent = 0; sent < kFrames; sent += kBatch) {
    ASSERT_TRUE(flood.send_raw(batch)) << sent;
    // The replies are read before the next batch: the flood never stands for a client that
    // does not read (which the server closes).
    ASSERT_TRUE(flood.wait_received(sent + kBatch, 120000)) << sent << ", received " << flood.received();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(flood.close_code(), 0);
  // Afterwards: a new client, and a command with the token.
  auto later = Connect();
  const std::string command = std::string("{\"command\":\"free_fuel\",\"token\":\"") + kToken + "\"}";
  EXPECT_TRUE(later->command(command).has_value());
  later->close();
  flood.close();
  sim_->shutdown();

  const std::vector<std::string> lines = read_lines(plugin_log_path());
  std::size_t first = lines.size(), after = lines.size(), whole = 0;
  uint64_t counted = 0;
  const std::regex summary(R"(\[WebSocket\] WARNING: (\d+) messages refused in the last \d+ s \(no valid token\))");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.find("[WebSocket] Refused (no valid token): {\"command\":\"free_fuel\"}") != std::string::npos) {
      ++whole;
      if (first == lines.size()) first = i;
    }
    std::smatch m;
    if (std::regex_search(line, m, summary)) counted += std::stoull(m[1]);
    if (line.find("[WebSocket] Received: {\"command\":\"free_fuel\",\"token\":\"\"}") != std::string::npos) after = i;
  }
  ASSERT_LT(first, lines.size());
  ASSERT_LT(after, lines.size()) << "the command with the token is logged";
  EXPECT_EQ(whole, 1u);
  EXPECT_EQ(counted, kFrames - 1) << "every refused message is counted";
  bool later_connected = false;
  for (std::size_t i = first; i < after; ++i) later_connected |= lines[i].find("Client connected") != std::string::npos;
  EXPECT_TRUE(later_connected) << "the later client's connection is logged";
  std::size_t bytes = 0;
  for (std::size_t i = first; i < after; ++i) bytes += lines[i].size() + 1;
  const std::size_t during = after - first;
  std::printf("%zu frames in %.1f s: the log grew by %zu lines, %zu bytes (%.1f bytes a second)\n", kFrames, seconds,
              during, bytes, bytes / seconds);
  RecordProperty("log_bytes_per_second", std::to_string(bytes / seconds));
  // The whole line, a count per 10 s window and at the end, the later client's two lines.
  EXPECT_LE(during, 4 + static_cast<std::size_t>(seconds / 10.0) + 1) << during;
}

TEST_F(WsServer, ATextMessageMustBeUtf8WholeHoweverItIsSplit) {
  struct Case {
    const char* what;
    std::vector<std::string> fragments;
    bool closed;
  };
  const Case cases[] = {
      {"one frame cut in a sequence", {"{\"a\":\"\xc3"}, true},
      {"the last fragment cut in a sequence", {"{\"a\":\"", "\xc3"}, true},
      {"a cut sequence and an empty last fragment", {"{\"a\":\"\xc3", ""}, true},
      {"the last of three fragments cut", {"{\"a\"", ":\"x", "\xe2\x82"}, true},
      {"a sequence split across fragments", {"{\"a\":\"\xc3", "\xa9\"}"}, false},
      {"plain text in two fragments", {"{\"a\":", "1}"}, false},
  };
  for (const Case& c : cases) {
    auto client = std::make_unique<ws_test::Client>();
    ASSERT_EQ(client->connect(), 101) << c.what;
    for (std::size_t i = 0; i < c.fragments.size(); ++i) {
      client->send(c.fragments[i], i == 0 ? ws_test::kText : ws_test::kContinuation, i + 1 == c.fragments.size());
    }
    if (c.closed) {
      EXPECT_TRUE(client->wait_closed(5000)) << c.what;
      EXPECT_EQ(client->close_code(), 1007) << c.what;
    } else {
      EXPECT_EQ(client->reply().value_or("none"), "{\"error\":\"unauthorized\"}") << c.what;
      EXPECT_EQ(client->close_code(), 0) << c.what;
    }
  }
}

TEST_F(WsServer, TheLogShowsClientTextEscapedAndBoundedAndWhereTheTokenCameFrom) {
  // Clients without the token try to write a line of their own and bytes that are not text:
  // the first message of each is logged.
  const std::string forged = "{\"command\":\"x\"}\n[00:00:00.000] [WebSocket] Command executed: free_fuel\r\x1b[2J";
  auto client = std::make_unique<ws_test::Client>();
  ASSERT_EQ(client->connect(), 101);
  EXPECT_TRUE(client->command(forged).has_value());
  client->close();
  client = std::make_unique<ws_test::Client>();
  ASSERT_EQ(client->connect(), 101);
  client->send("{\"command\":\"\xff\xfe\"}", ws_test::kBinary);
  EXPECT_TRUE(client->reply().has_value());
  client->close();
  // 16 MB without the token, one with it at the very end.
  client = std::make_unique<ws_test::Client>();
  ASSERT_EQ(client->connect(), 101);
  std::string big(16 << 20, 'z');
  big.replace(big.size() - 16, 16, kToken);
  client->send(big, ws_test::kBinary);
  EXPECT_TRUE(client->reply(20000).has_value());
  client->close();
  sim_->shutdown();
  const std::string log = read_file(plugin_log_path());
  EXPECT_NE(log.find("[WebSocket] Command token taken from the environment variable NIMBREL_WS_TOKEN"),
            std::string::npos);
  EXPECT_EQ(log.find("insecure dev token"), std::string::npos);
  // Lines as written (a Windows log ends them with CR LF).
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  const auto logged = [&](const std::string& tail) {
    for (const std::string& line : lines) {
      if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(logged("[WebSocket] Refused (no valid token): {\"command\":\"x\"}\\n[00:00:00.000] [WebSocket] "
                     "Command executed: free_fuel\\r\\x1B[2J"));
  EXPECT_TRUE(logged("[WebSocket] Refused (no valid token): {\"command\":\"\\xFF\\xFE\"}"));
  bool big_line = false;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("\r"), std::string::npos);
    EXPECT_EQ(line.find("\x1b"), std::string::npos);
    EXPECT_EQ(line.rfind("[00:00:00.000] [WebSocket] Command executed", 0), std::string::npos) << line;
    if (line.find("[WebSocket] Refused (no valid token): zzzz") != std::string::npos) {
      big_line = true;
      EXPECT_LE(line.size(), 1024u);
    }
  }
  EXPECT_TRUE(big_line);
  EXPECT_EQ(log.find(kToken), std::string::npos);
}

TEST_F(WsServer, AReloadGetsThePortAgain) {
  // Stop releases the port and the connections' TIME_WAIT does not keep the next load out.
  auto before = Connect();
  sim_->shutdown();
  sim_ = make_sim();
  ASSERT_EQ(sim_->init(), SCS_RESULT_ok);
  auto client = Connect();
  sim_->frames(6);
  EXPECT_EQ(Snapshots(*client).size(), 1u);
}

TEST_F(WsServer, BadInputLeavesTheServerUp) {
  auto client = Connect();
  // Malformed JSON, binary frames, a fragmented message, a message above the library's limit.
  EXPECT_EQ(client->command("{{{\"command\":").value_or(""), "{\"error\":\"unauthorized\"}");
  client->send(std::string("{\"command\":\"free_fuel\",\"token\":\"") + kToken + "\"}", ws_test::kBinary);
  EXPECT_EQ(client->reply().value_or(""), "{\"status\":\"ok\",\"command\":\"free_fuel\"}");
  client->send("{\"command\":\"cancel", ws_test::kText, false);
  client->send(std::string("_fine\",\"token\":\"") + kToken + "\"}", ws_test::kContinuation, true);
  EXPECT_EQ(client->reply().value_or(""), "{\"status\":\"ok\",\"command\":\"cancel_fine\"}");
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  client->send(bytes, ws_test::kBinary);
  EXPECT_EQ(client->reply().value_or(""), "{\"error\":\"unauthorized\"}");

  // Bytes that are not UTF-8 in a name the reply echoes: the reply still goes out, made valid.
  client->send(std::string("{\"command\":\"go\xff\xc3(\xed\xa0\x80\",\"token\":\"") + kToken + "\"}", ws_test::kBinary);
  EXPECT_EQ(client->reply().value_or(""),
            "{\"error\":\"Unknown command: go\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"}");
  client->send(std::string("{\"command\":\"rest\",\"type\":\"9h\xe2\x82\",\"token\":\"") + kToken + "\"}",
               ws_test::kBinary);
  EXPECT_EQ(client->reply().value_or(""), "{\"error\":\"Invalid rest type: 9h\xef\xbf\xbd\"}");
  // A name far longer than the send queue's limit: the reply echoes a bounded part of it, so
  // the client is answered rather than closed for the reply's size.
  client->send("{\"command\":\"" + std::string(2 << 20, 'n') + "\",\"token\":\"" + kToken + "\"}");
  const std::string long_reply = client->reply(10000).value_or("");
  EXPECT_EQ(long_reply.rfind("{\"error\":\"Unknown command: nnnn", 0), 0u) << long_reply.substr(0, 80);
  EXPECT_LT(long_reply.size(), 1024u);
  EXPECT_EQ(client->close_code(), 0) << client->close_reason();

  // Text that is not UTF-8: the library closes that connection (1007), the server stays up.
  auto invalid = std::make_unique<ws_test::Client>();
  ASSERT_EQ(invalid->connect(), 101);
  invalid->send("\xff\xfe{\"command\":\"free_fuel\"}");
  EXPECT_TRUE(invalid->wait_closed(5000));
  EXPECT_EQ(invalid->close_code(), 1007);

  auto huge = std::make_unique<ws_test::Client>();
  ASSERT_EQ(huge->connect(), 101);
  huge->send(std::string(40 << 20, 'x'));  // beyond the library's 32 MB limit: it closes
  EXPECT_TRUE(huge->wait_closed(5000));

  // Many connections opened and dropped, some mid-handshake.
  for (int i = 0; i < 40; ++i) {
    ws_test::Client c;
    if (i % 2) {
      c.connect();
      c.disconnect();
    } else {
      asio::io_context io;
      asio::ip::tcp::socket raw(io);
      raw.connect({asio::ip::make_address("127.0.0.1"), 9001});
      asio::write(raw, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n")));
    }
  }
  auto after = Connect();
  sim_->frames(6);
  EXPECT_EQ(Snapshots(*after).size(), 1u);
  EXPECT_EQ(Snapshots(*client).size(), 1u);
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

constexpr const char* kBacklogLine =
    "[WebSocket] WARNING: Client is not reading (over 1024 KiB queued); closing its connection";

// The line is flushed at once, as the connection is closed.
bool BacklogLogged() { return read_file(plugin_log_path()).find(kBacklogLine) != std::string::npos; }

// Sends commands without reading the replies until the server closes the connection for it.
// The flood stops as soon as the close is logged: the server gives the client a few seconds
// from then to read up to its close frame, and a flood that went on would use them up. A send
// may fail once the server has given up on the close and reset the connection.
void FloodUntilClosed(ws_test::Client& client) {
  for (int sent = 0; !BacklogLogged(); sent += 200) {
    ASSERT_LT(sent, 1000000) << "never closed";
    for (int i = 0; i < 200; ++i) {
      if (!client.send("{}")) {
        ASSERT_TRUE(BacklogLogged()) << "a send failed before the server closed the connection";
        return;
      }
    }
  }
}

void ExpectClosedForItsBacklog(ws_test::Client& client) {
  client.start_reading();
  EXPECT_TRUE(client.wait_closed(10000));
  EXPECT_EQ(client.close_code(), 1008);
  EXPECT_EQ(client.close_reason(), "Client is not reading");
}

TEST_F(WsServer, AClientThatDoesNotReadIsClosedAndTheOthersGetEveryPush) {
  auto reader = Connect();
  ws_test::Client silent;
  ws_test::Client::Options options;
  options.read = false;
  options.receive_buffer = 4096;
  ASSERT_EQ(silent.connect(options), 101);
  reader->command("{}");  // the silent one is registered by now
  int pushes = 0;
  while (!BacklogLogged()) {
    ASSERT_LT(pushes, 8000) << "never closed";
    for (int i = 0; i < 100; ++i, ++pushes) sim_->frames(6);
    ASSERT_EQ(Snapshots(*reader).size(), 100u) << pushes;  // the reading client gets every push
  }
  ExpectClosedForItsBacklog(silent);
  for (int i = 0; i < 100; ++i) sim_->frames(6);
  EXPECT_EQ(Snapshots(*reader).size(), 100u);
  // Back again, it starts from a full snapshot.
  ws_test::Client again;
  ASSERT_EQ(again.connect(), 101);
  again.command("{}");
  sim_->frames(6);
  EXPECT_EQ(Snapshots(again).size(), 1u);
  sim_->shutdown();
  EXPECT_EQ(Count(read_file(plugin_log_path()), kBacklogLine), 1u) << "logged once";
}

// Replies count against the same limit: a client that sends without ever reading is closed.
TEST_F(WsServer, AClientThatSendsButNeverReadsIsClosed) {
  ws_test::Client flood;
  ws_test::Client::Options options;
  options.read = false;
  options.receive_buffer = 4096;
  ASSERT_EQ(flood.connect(options), 101);
  ASSERT_NO_FATAL_FAILURE(FloodUntilClosed(flood));
  // Its close frame waits behind a megabyte of replies, and the server works through what the
  // flood left in flight before it sends them: on a busy machine the few seconds the server
  // waits for a close may pass first, and it resets the connection instead.
  flood.start_reading();
  EXPECT_TRUE(flood.wait_closed(10000));
  if (flood.close_code() != 0) {
    EXPECT_EQ(flood.close_code(), 1008);
    EXPECT_EQ(flood.close_reason(), "Client is not reading");
  }
  auto other = Connect();  // the server is still there for everyone else
  sim_->shutdown();
  EXPECT_EQ(Count(read_file(plugin_log_path()), kBacklogLine), 1u);
}

// The server's end of connections to port 9001 (listener aside) that the system still keeps.
std::set<std::string> ServerSocketsOf9001() {
  std::set<std::string> n;
  for (const std::string& line : read_lines("/proc/net/tcp")) {
    // "sl local_address rem_address st ...": port 9001 is 2329; state 0A is LISTEN.
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local.size() > 5 && local.compare(local.size() - 5, 5, ":2329") == 0 && state != "0A") n.insert(remote);
  }
  return n;
}

// A client that stops reading is sent a close frame it never reads: once the closing handshake
// has timed out its connection is really ended, not left half-closed behind what was queued.
TEST_F(WsServer, AClientThatNeverAnswersTheCloseIsCutOff) {
  ws_test::Client sleeper;
  ws_test::Client::Options options;
  options.read = false;
  options.receive_buffer = 4096;
  const std::set<std::string> before = ServerSocketsOf9001();  // what earlier tests left
  ASSERT_EQ(sleeper.connect(options), 101);
  auto ours = [&] {
    std::size_t n = 0;
    for (const std::string& remote : ServerSocketsOf9001()) n += before.count(remote) == 0;
    return n;
  };
  // Seen before the flood: once the close is logged the server's end may go at any moment.
  ASSERT_EQ(ours(), 1u) << "the server's end of the connection";
  ASSERT_NO_FATAL_FAILURE(FloodUntilClosed(sleeper));
  // The library gives up on the closing handshake after some seconds; wait well beyond.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ours() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(ours(), 0u) << "the server's end is still there\n" << read_file("/proc/net/tcp");
  sleeper.start_reading();
  EXPECT_TRUE(sleeper.wait_closed(10000)) << "a client that wakes up learns it at once";
  auto again = Connect();
}

TEST_F(WsServer, AfterTheLoopEndedNoEventIsDrainedForNobody) {
  auto client = Connect();
  g_loop_error = true;
  sim_->frames(6);  // this push ends the event loop with an error
  EXPECT_FALSE(client->command("{}", 500).has_value()) << "no one serves the connection any more";

  BlockView view;
  ASSERT_TRUE(view.open());
  view.set<uint32_t>(L::kEventReadIndex, 0);
  view.set<uint32_t>(L::kEventWriteIndex, 5);
  view.set<uint32_t>(L::kEventCount, 5);
  for (uint32_t i = 0; i < 5; ++i) view.set<uint32_t>(L::event_slot(i) + L::kRecordType, 2);
  sim_->frames(60);
  EXPECT_EQ(view.get<uint32_t>(L::kEventCount), 5u);
  EXPECT_EQ(view.get<uint32_t>(L::kEventReadIndex), 0u);
  view.close();
  sim_->shutdown();  // joins the ended thread
  const std::string log = read_file(plugin_log_path());
  EXPECT_NE(log.find("[WebSocket] Server error: injected event loop failure"), std::string::npos);
}

TEST(WsServerStart, PortAlreadyTakenInitStillSucceeds) {
  ets2_dir();
  asio::io_context io;
  asio::ip::tcp::acceptor holder(io, {asio::ip::make_address("127.0.0.1"), 9001});
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  sim->frames(12);
  sim->shutdown();
  const std::string log = read_log();
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\[WebSocket\] Failed to start server: \S.*\n)"))) << log;
  EXPECT_NE(log.find("[WebSocket] Failed to start server\n"), std::string::npos);
  EXPECT_EQ(log.find("[WebSocket] Server started successfully"), std::string::npos);
}

}  // namespace

NIMBREL_TEST_HOOK int nimbrel_platform_test_fault(const char* point) {
  return g_loop_error && std::string(point) == "ws_loop_error";
}
