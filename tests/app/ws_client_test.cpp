// The WebSocket client against a server of this test on loopback: what it does with messages
// that are not snapshots, silence, no server at all, failing callbacks, and stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <iterator>
#include <thread>
#include <vector>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>

#include "app/app_state.h"
#include "app_test_support.h"
#include "core/json_variant.h"
#include "core/websocket_client.h"

using namespace halv;
using app_testing::spin;
using app_testing::wait_until;

namespace {

// Accepts connections and sends each new one the scripted messages.
class ScriptServer {
 public:
  // Listening on port 0 lets the system choose a free port, which url() then reports. The server
  // works on the thread that created it, so it accepts and answers only while the test runs the
  // event loop in wait_until() or spin().
  explicit ScriptServer(QStringList first_messages = {}) : script_(std::move(first_messages)) {
    server_ = std::make_unique<QWebSocketServer>("test", QWebSocketServer::NonSecureMode);
    EXPECT_TRUE(server_->listen(QHostAddress::LocalHost, 0));
    QObject::connect(server_.get(), &QWebSocketServer::newConnection, [this] {
      // One signal may stand for several waiting connections, so all of them are taken.
      while (QWebSocket* socket = server_->nextPendingConnection()) {
        ++connections;
        // Owned by the server and deleted with it.
        socket->setParent(server_.get());
        last_ = socket;
        // Sent on acceptance, so a client that reconnects is greeted with the same messages again.
        for (const QString& m : script_) socket->sendTextMessage(m);
        QObject::connect(socket, &QWebSocket::textMessageReceived, [this](const QString& m) { received.append(m); });
        QObject::connect(socket, &QWebSocket::disconnected, [this, socket] { close_codes.append(socket->closeCode()); });
      }
    });
  }
  QString url() const { return QString("ws://127.0.0.1:%1").arg(server_->serverPort()); }
  void send(const QString& m) {
    // Without a live connection the message is dropped silently. The QPointer becomes null when
    // the socket is deleted, so no stale pointer is used.
    if (last_) last_->sendTextMessage(m);
  }
  // Affects connections accepted from now on; those already greeted keep what they got.
  void set_script(QStringList s) { script_ = std::move(s); }
  // A plain int is enough: the server's handlers and the test share one thread, unlike the
  // counters of the client's callbacks.
  int connections = 0;
  QStringList received;
  QList<int> close_codes;  // as each connection ended

 private:
  QStringList script_;
  std::unique_ptr<QWebSocketServer> server_;
  QPointer<QWebSocket> last_;
};

// Records what the client's callbacks do on the client's thread. The atomics can be polled
// cheaply; the order of calls is a list and needs the mutex for writing and reading.
struct Counters {
  std::atomic<int> connects{0}, disconnects{0}, snapshots{0}, events{0};
  std::mutex mutex;
  QStringList order;
  void note(const QString& s) {
    std::lock_guard<std::mutex> lock(mutex);
    order << s;
  }
  QStringList get_order() {
    std::lock_guard<std::mutex> lock(mutex);
    return order;
  }
  // The client keeps functions that point to this object, so it must have stopped calling them
  // before the object goes out of scope.
  void attach(WebSocketClientSync& client) {
    client.set_on_connect([this] { ++connects; note("connect"); });
    client.set_on_disconnect([this] { ++disconnects; note("disconnect"); });
    client.set_on_telemetry([this](QVariantMap& m) {
      ++snapshots;
      // Notes the number of events in the snapshot: one with three events reads "telemetry:3".
      note("telemetry:" + QString::number(m.value("events").toList().size()));
    });
    client.set_on_event([this](const QVariantMap& e) {
      ++events;
      note("event:" + e.value("type").toString());
    });
  }
};

class WsClient : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    reset_state();
  }
};

}  // namespace

TEST_F(WsClient, SnapshotThenItsEventsInOrder) {
  ScriptServer server({R"({"job":{"source_city":"Hamburg"},"events":[{"type":1},{"type":2},{"type":5}]})",
                       R"({"events":[]})"});
  WebSocketClientSync client(server.url());
  Counters c;
  c.attach(client);
  client.start();
  ASSERT_TRUE(wait_until([&] { return c.snapshots == 2; }, 5000));
  // A snapshot is handed over whole, with its events still in it, and then each event separately.
  // The second snapshot has to wait until the first one's events are done.
  EXPECT_EQ(c.get_order(), QStringList({"connect", "telemetry:3", "event:1", "event:2", "event:5", "telemetry:0"}));
  EXPECT_TRUE(client.is_connected());
  EXPECT_TRUE(get_state().connected());
  // The second snapshot has no job, so the city stays; it has an empty events list, so the events
  // go.
  EXPECT_EQ(get_state().job().from_city, "Hamburg");
  EXPECT_TRUE(get_state().events().isEmpty());
  client.stop();
  EXPECT_FALSE(client.is_running());
  EXPECT_EQ(c.disconnects, 0) << "stopping calls no disconnect callback";
}

// A burst arrives in a few reads, many messages each: every one is handed over, in order.
TEST_F(WsClient, EveryMessageOfABurstArrivesInOrder) {
  QStringList script;
  // The running number makes a lost, doubled or swapped message visible. The empty list keeps
  // event callbacks out of it.
  for (int i = 0; i < 30; ++i) script << QString(R"({"events":[],"n":%1})").arg(i);
  ScriptServer server(script);
  WebSocketClientSync client(server.url());
  std::mutex mutex;
  QList<int> seen;
  client.set_on_telemetry([&](QVariantMap& m) {
    std::lock_guard<std::mutex> lock(mutex);
    seen << m.value("n").toInt();
  });
  client.start();
  ASSERT_TRUE(wait_until(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size() == 30;
      },
      10000));
  client.stop();
  // Taken after stop(), not before: a callback waiting for this mutex would hold up the very
  // thread that stop() waits for.
  std::lock_guard<std::mutex> lock(mutex);
  // The -1 stands for an entry that does not exist, a number no message carries.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(seen.value(i, -1), i);
}

// The three cases fail at successive stages: reading the JSON, finding an object at the top, and
// applying its groups to the state. All end alike, with a log line, a disconnect callback and a
// new connection.
TEST_F(WsClient, MessagesThatAreNotSnapshotsCountAsALostConnection) {
  struct Case {
    const char* name;
    const char* message;
    const char* logged;
  } cases[] = {
      {"not JSON", "hello there", "[WS] Connection error: message is not valid JSON"},
      {"not an object", "[1,2,3]", "[WS] Connection error: message is not a JSON object"},
      {"a group of the wrong type", R"({"truck":{"odometer":42},"job":"Hamburg"})",
       "[WS] Connection error: snapshot not applied: group 'job' is not an object"},
  };
  for (const Case& k : cases) {
    reset_state();
    app_testing::LogCapture log;
    ScriptServer server({k.message});
    WebSocketClientSync client(server.url());
    Counters c;
    c.attach(client);
    QElapsedTimer clock;
    client.start();
    ASSERT_TRUE(wait_until([&] { return c.disconnects == 1; }, 5000)) << k.name;
    // Started once the loss is noticed, so it measures just the pause before the next connection.
    // The bounds of 0.4 and 1.5 s leave room for polling.
    clock.start();
    // A new connection about 0.5 s later; the server greets it the same way.
    ASSERT_TRUE(wait_until([&] { return server.connections == 2; }, 3000)) << k.name;
    EXPECT_GE(clock.elapsed(), 400) << k.name;
    EXPECT_LT(clock.elapsed(), 1500) << k.name;
    // The second connection has already been sent the bad message, and its loss is the second
    // disconnect awaited below. Later connections get nothing, which ends the cycle.
    server.set_script({});
    ASSERT_TRUE(wait_until([&] { return c.disconnects == 2; }, 3000)) << k.name;
    client.stop();
    // A rejected message does not reach the telemetry callback, not even in the third case, where
    // part of it is already in the state.
    EXPECT_EQ(c.snapshots, 0) << k.name;
    EXPECT_TRUE(log.contains(k.logged)) << k.name << "\n" << log.dump();
    if (QString(k.name) == "a group of the wrong type") {
      EXPECT_EQ(get_state().vehicle().odometer, 42.0) << "groups before the failing one stay applied";
    }
  }
}

// A connection that carries no snapshot for 2.5 s is dead (the game or the loopback stalls):
// it is dropped and made again at once. A feed that sends only when asked keeps it.
TEST_F(WsClient, ASilentServerIsLeftAndConnectedAgainUnlessSilenceIsAllowed) {
  {
    // With no script the server accepts connections and stays silent.
    ScriptServer server;
    app_testing::LogCapture log;
    WebSocketClientSync client(server.url());
    Counters c;
    c.attach(client);
    client.start();
    ASSERT_TRUE(wait_until([&] { return c.connects == 1; }, 3000));
    ASSERT_TRUE(wait_until([&] { return c.disconnects >= 1 && c.connects >= 2; }, 8000)) << log.dump();
    EXPECT_TRUE(log.contains("[WS] No snapshot for 2.5 s - connecting again"));
    EXPECT_GE(server.connections, 2);
    EXPECT_EQ(c.snapshots, 0);
    client.stop();
  }
  ScriptServer server;
  WebSocketClientSync client(server.url());
  // Zero switches the silence limit off; it is set before the client starts.
  client.set_silence_ms(0);
  Counters c;
  c.attach(client);
  client.start();
  ASSERT_TRUE(wait_until([&] { return c.connects == 1; }, 3000));
  // Longer than the 2.5 s limit, so a limit still in force would have ended the connection by now.
  spin(3500);
  EXPECT_TRUE(client.is_connected());
  EXPECT_EQ(c.snapshots, 0);
  EXPECT_EQ(c.disconnects, 0);
  EXPECT_EQ(server.connections, 1);
  QElapsedTimer clock;
  clock.start();
  // The server lives on this thread, which stop() blocks, so it cannot answer the closing
  // handshake. stop() must return in reasonable time without that answer.
  client.stop();
  EXPECT_LT(clock.elapsed(), 1500);
}

TEST_F(WsClient, WithoutAServerItRetriesEveryTwoSeconds) {
  quint16 port = 0;
  {
    // Borrows a free port from the system and gives it back at the end of the block, which yields
    // a port where connecting is refused.
    QWebSocketServer probe("probe", QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port = probe.serverPort();
  }  // nothing listens there now
  app_testing::LogCapture log;
  WebSocketClientSync client(QString("ws://127.0.0.1:%1").arg(port));
  Counters c;
  c.attach(client);
  client.start();
  spin(4500);  // attempts at about 0, 2 and 4 s
  // The fourth attempt would come at about 6 s, so 4.5 s lies clear of both neighbours and the
  // count is exactly 3.
  EXPECT_EQ(log.count("[WS] Connection failed: "), 3) << log.dump();
  EXPECT_EQ(c.connects, 0);
  EXPECT_FALSE(client.is_connected());
  // Stopping during the retry wait returns within about 0.1 s.
  QElapsedTimer clock;
  clock.start();
  client.stop();
  EXPECT_LT(clock.elapsed(), 400);
  EXPECT_FALSE(client.is_running());
  EXPECT_TRUE(log.contains("[WS] Background thread started"));
  EXPECT_TRUE(log.contains("[WS] Background thread stopped"));
}

TEST_F(WsClient, StoppingClosesWithACloseFrame) {
  ScriptServer server;
  // Declared outside the block, so it outlives the client whose callbacks point to it.
  Counters c;
  {
    WebSocketClientSync client(server.url());
    c.attach(client);
    client.start();
    ASSERT_TRUE(wait_until([&] { return c.connects == 1; }, 3000));
    // Stopped from another thread, so that this one can serve the closing handshake.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      client.stop();
      stopped = true;
    });
    EXPECT_TRUE(wait_until([&] { return stopped.load(); }, 3000));
    stopper.join();
  }
  // The server may learn of the end only after stop() has returned, so this needs a wait of its
  // own.
  ASSERT_TRUE(wait_until([&] { return !server.close_codes.isEmpty(); }, 3000));
  // The client gives the code for an endpoint that is going away, which lets the server tell a
  // deliberate stop from a broken connection.
  EXPECT_EQ(server.close_codes, QList<int>({QWebSocketProtocol::CloseCodeGoingAway}));
}

// A callback that does not return holds the client thread: stop and the destructor each give
// it 2 s at most, and say so.
std::atomic<bool> g_stuck_callback_done{false};

TEST_F(WsClient, AStuckThreadIsWaitedForTwoSecondsAtMost) {
  app_testing::LogCapture log;
  ScriptServer server({R"({"events":[]})"});
  std::atomic<bool> entered{false};
  QElapsedTimer clock;
  {
    WebSocketClientSync client(server.url());
    // Only process-wide state here: the callback outlives this scope.
    client.set_on_telemetry([&entered](QVariantMap&) {
      static std::atomic<bool>* flag = nullptr;
      if (!flag) flag = &entered;
      flag->store(true);
      flag = nullptr;
      // Longer than the 2 s of stop() and the 2 s of the destructor together, so the thread is
      // still busy when both waits run out.
      std::this_thread::sleep_for(std::chrono::milliseconds(4500));
      g_stuck_callback_done = true;
    });
    client.start();
    ASSERT_TRUE(wait_until([&] { return entered.load(); }, 5000));
    clock.start();
    client.stop();
    EXPECT_LT(clock.elapsed(), 2500);
    EXPECT_TRUE(log.contains("[WS] Background thread did not stop within 2 s")) << log.dump();
    EXPECT_FALSE(log.contains("[WS] Background thread stopped"));
    // Restarted at the end of the block, so what is read after it is the destructor's time alone.
    clock.restart();
  }
  EXPECT_LT(clock.elapsed(), 2500) << "the destructor waits no longer either";
  // Let the late thread finish before the next test.
  ASSERT_TRUE(wait_until([] { return g_stuck_callback_done.load(); }, 6000));
  // The flag is set inside the callback, a little before the thread itself ends; this gives it
  // time to finish.
  spin(200);
}

TEST_F(WsClient, StopWithoutStartOnlyLogs) {
  app_testing::LogCapture log;
  WebSocketClientSync client;
  EXPECT_EQ(client.client().url(), "ws://127.0.0.1:9001");
  client.stop();
  client.stop();
  // Both calls write the line although no thread ran: stop() may be called without start() and
  // more than once.
  EXPECT_EQ(log.count("[WS] Background thread stopped"), 2);
  EXPECT_FALSE(log.contains("[WS] Background thread started"));
}

// Every callback may fail; the client thread goes on receiving. (A failing disconnect
// callback would otherwise end the receive loop for good.)
TEST_F(WsClient, FailingCallbacksNeverEndTheClientThread) {
  app_testing::LogCapture log;
  ScriptServer server({R"({"events":[{"type":1}]})", "not json"});
  WebSocketClientSync client(server.url());
  std::atomic<int> connects{0}, disconnects{0}, snapshots{0}, events{0};
  client.set_on_connect([&] {
    // Only the first call throws, so the client gets past connecting on its next attempt.
    if (++connects == 1) throw std::runtime_error("connect boom");
  });
  client.set_on_disconnect([&] {
    ++disconnects;
    throw std::runtime_error("disconnect boom");
  });
  client.set_on_telemetry([&](QVariantMap&) {
    ++snapshots;
    throw std::runtime_error("telemetry boom");
  });
  client.set_on_event([&](const QVariantMap&) {
    ++events;
    // Caught only by a handler for everything, which has no message to quote; the log then says
    // "unknown error".
    throw 42;  // not even an exception class
  });
  client.start();
  // The first connect fails in its callback and counts as a failed attempt; the next one
  // (2 s later) succeeds, gets a snapshot and then a bad message, loses the connection,
  // and the client connects again.
  ASSERT_TRUE(wait_until([&] { return disconnects >= 2 && connects >= 4; }, 12000))
      << "connects " << connects << ", disconnects " << disconnects << "\n" << log.dump();
  EXPECT_TRUE(client.is_running());
  EXPECT_GE(snapshots, 2);
  // Events are still handed over after the telemetry callback has thrown for their snapshot.
  EXPECT_GE(events, 2);
  EXPECT_TRUE(log.contains("[WS] Connection failed: connect boom"));
  EXPECT_TRUE(log.contains("[WS] Error in telemetry callback: telemetry boom"));
  EXPECT_TRUE(log.contains("[WS] Error in event callback: unknown error"));
  EXPECT_TRUE(log.contains("[WS] Error in disconnect callback: disconnect boom"));
  EXPECT_FALSE(log.contains("[WS] Loop ended"));
  client.stop();
}

TEST_F(WsClient, CommandsCarryTheInstallationTokenFirst) {
  setenv("NIMBREL_WS_TOKEN", "probe-token-1234", 1);
  ScriptServer server({R"({"speed":1.0})"});
  WebSocketClientSync client(server.url());
  // Removed right after construction: the token expected below shows that the constructor has
  // already read it, and later tests do not inherit it.
  unsetenv("NIMBREL_WS_TOKEN");
  app_testing::LogCapture log;
  std::atomic<int> replies{0};
  std::optional<QVariantMap> reply;
  // Before a connection exists the command is not queued: the call returns no value and logs why.
  EXPECT_FALSE(client.client().send_command("free_fuel").has_value());
  EXPECT_TRUE(log.contains("[WS] Cannot send command - not connected"));
  // Commands go out on the client's thread, from within a callback.
  client.set_on_telemetry([&](QVariantMap&) {
    // Keeps the client's thread inside this callback until the server's answer arrives, which is
    // the return value.
    reply = client.client().send_command("modify_balance", {{"amount", 500}});
    ++replies;
  });
  client.start();
  ASSERT_TRUE(wait_until([&] { return server.received.size() == 1; }, 5000));
  // The whole text is compared, so the order counts: command, token, then the arguments. A
  // QJsonObject would sort its keys and put "amount" first.
  EXPECT_EQ(server.received[0], R"({"command":"modify_balance","token":"probe-token-1234","amount":500})");
  server.send(R"({"status":"ok","command":"modify_balance"})");
  // replies rises after reply has been written, so once it is 1 this thread can read reply.
  ASSERT_TRUE(wait_until([&] { return replies == 1; }, 5000));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->value("status").toString(), "ok");
  client.stop();
  EXPECT_FALSE(log.contains("probe-token-1234")) << "the token is never logged";
}

namespace {

// Equal values of the same types, all the way down (QVariant's own == takes 1 for 1.0).
bool same(const QVariant& a, const QVariant& b, QString* where, const QString& path = QStringLiteral("$")) {
  // Types come first because the plain comparison at the end would accept an integer 1 for a real
  // 1.0.
  if (a.typeId() != b.typeId()) {
    *where = path + ": " + a.typeName() + " / " + b.typeName();
    return false;
  }
  if (a.typeId() == QMetaType::QVariantMap) {
    const QVariantMap x = a.toMap(), y = b.toMap();
    // Both key lists are sorted, so the order in which the keys were inserted plays no part.
    if (x.keys() != y.keys()) {
      *where = path + ": keys differ";
      return false;
    }
    for (auto it = x.cbegin(); it != x.cend(); ++it)
      if (!same(it.value(), y.value(it.key()), where, path + "." + it.key())) return false;
    return true;
  }
  if (a.typeId() == QMetaType::QVariantList) {
    const QVariantList x = a.toList(), y = b.toList();
    if (x.size() != y.size()) {
      *where = path + ": lengths differ";
      return false;
    }
    for (int i = 0; i < x.size(); ++i)
      if (!same(x[i], y[i], where, path + "[" + QString::number(i) + "]")) return false;
    return true;
  }
  // NaN is unequal to itself, so two of them need this case to count as the same.
  if (a.typeId() == QMetaType::Double && std::isnan(a.toDouble()) && std::isnan(b.toDouble())) return true;
  // The recursion stops at the first difference, so the path names the innermost place, such as
  // "$.o.b" for key "b" inside "o".
  if (a != b) *where = path + ": " + a.toString() + " / " + b.toString();
  return a == b;
}

}  // namespace

// The snapshot reader gives exactly what Qt's reader gives, or leaves the text to it.
TEST(SnapshotReader, ReadsWhatQtReadsOrLeavesItToQt) {
  const QByteArray snapshot =
      R"({"common":{"game_time":606,"paused":false,"scale":19.0},"truck":{"brand":"Scania","odometer":1000.2345,)"
      R"("speed_kmh":79.2,"gear":-1,"engine":true,"fuel":{"amount":799.9,"capacity":1200}},"trailer":{"attached":true,)"
      R"("name":"Profi Liner","wear":{"body":0.0}},"job":{"source_city":"Praha","destination_city":"Kraków","cargo":"Jabłka 🍎",)"
      R"("income":52500,"cargo_mass":18000.0},"navigation":{"distance":399997.8,"time":19999},"events":[],"profile":null})";
  struct Case {
    const char* name;
    QByteArray text;
    // False covers texts Qt refuses as well as texts it accepts, such as a list at the top. In
    // both cases the reader must say that it did not read them.
    bool fast;  // read without Qt's reader
  };
  const Case cases[] = {
      {"a snapshot", snapshot, true},
      {"empty object", "{}", true},
      {"whitespace around", "{ \"a\" : 1 }\n", true},
      {"integers and reals", R"({"i":5,"r":5.0,"e":1e2,"neg":-0,"nz":-0.0,"small":-12,"frac":0.1,"half":-2.5,)"
                             R"("big":1e18,"bigger":1e19,"tiny":1e-300})", true},
      {"the edges of qint64",
       R"({"max":9223372036854775807,"min":-9223372036854775808,"over":9223372036854775808,"u":18446744073709551615,)"
       R"("huge":123456789012345678901234567890,"low":-9223372036854775809})",
       true},
      {"escapes", R"({"s":"a\"b\\c\/d\n\t\u00e9\ud83d\ude9a\u0000end"})", true},
      {"nested lists", R"({"l":[1,[2,[3,{"k":[]}]],"x",true,null]})", true},
      {"repeated keys keep the last", R"({"k":1,"k":2,"o":{"a":1},"o":{"b":2}})", true},
      {"non-ASCII keys", "{\"\xc5\xbc\xc3\xb3\xc5\x82w\":1}", true},
      {"not an object", "[1,2,3]", false},
      {"a string", "\"x\"", false},
      {"not JSON", "hello there", false},
      {"cut short", R"({"a":1)", false},
      {"trailing text", R"({"a":1} x)", false},
      {"a second object", R"({"a":1}{"b":2})", false},
      {"bad UTF-8", "{\"a\":\"\xff\xfe\"}", false},
      {"a lone surrogate", R"({"a":"\ud800"})", false},
      {"control byte in a string", "{\"a\":\"x\ty\"}", false},
      {"a number too large", R"({"a":1e400})", false},
      {"byte-order mark", "\xef\xbb\xbf{\"a\":1}", false},
      {"empty", "", false},
      {"deep", QByteArray(600, '[').prepend("{\"a\":") + QByteArray(600, ']') + "}", false},
  };
  // Texts read before are shared from the reader's cache: every case is read twice, and after a
  // snapshot of more distinct texts than the cache keeps.
  QByteArray many = "{";
  // Gives 5000 different keys but only the seven values "v0" to "v6", so new and repeated texts
  // are mixed.
  for (int i = 0; i < 5000; ++i) many += "\"k" + QByteArray::number(i) + "\":\"v" + QByteArray::number(i % 7) + "\",";
  // The last member has no comma after it, which closes the list the loop leaves open.
  many += "\"end\":\"\"}";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({"more texts than the cache keeps", many, true});
  // Beyond what the indexing reader takes at once: the event reader reads it the same way.
  QByteArray large = "{\"events\":[";
  // Each message alone has 80 characters, so 3000 events make well over 240,000 bytes.
  for (int i = 0; i < 3000; ++i) large += "{\"type\":" + QByteArray::number(i) + ",\"message\":\"" + QByteArray(80, 'm') + "\"},";
  large += "null]}";
  all.push_back({"a text larger than any snapshot", large, true});
  // The second round comes after the two big texts, so the small cases are read once before and
  // once after the cache has been overfilled.
  for (const Case& c : cases) all.push_back({c.name, c.text, c.fast});
  for (const Case& c : all) {
    QVariantMap fast;
    const bool read = read_json_object(c.text, &fast);
    EXPECT_EQ(read, c.fast) << c.name;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(c.text, &error);
    // There is nothing to compare: the caller would hand such a text to Qt.
    if (!read) continue;
    ASSERT_EQ(error.error, QJsonParseError::NoError) << c.name << ": read here, refused by Qt";
    ASSERT_TRUE(doc.isObject()) << c.name;
    QString where;
    // On a difference the path and both values are printed, which finds the spot in a large text.
    EXPECT_TRUE(same(fast, doc.object().toVariantMap(), &where)) << c.name << " at " << where.toStdString();
  }
}
