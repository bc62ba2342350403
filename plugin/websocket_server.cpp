#include "websocket_server.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <map>
#include <set>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>
#include <asio/steady_timer.hpp>

#include "command_protocol.h"
#include "globals.h"
#include "log.h"
#include "platform/command_token.h"
#include "platform/system.h"
#include "shared_memory_manager.h"
#include "nimbrel/logged_text.h"
#include "nimbrel/utf8.h"

namespace nimbrel {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Printable ASCII without spaces: what a request target may hold.
bool IsTokenText(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The opening handshake's request as the library parses it, with the one check it does not
// make: RFC 6455 is version 13, and the library would also speak the drafts (7, 8, and 76
// when the header is missing) or take "13, 8" for 13. A request for any other version is
// marked here and goes on as one for 13, so that the library's own checks of the handshake
// run on it; the validate handler then answers 426 with the version this server speaks.
class CheckedRequest : public websocketpp::http::parser::request {
 public:
  std::size_t consume(char const* buf, std::size_t len) {
    const std::size_t n = request::consume(buf, len);
    if (ready() && !checked_) {
      checked_ = true;
      if (websocketpp::processor::is_websocket_handshake(*this) && get_header("Sec-WebSocket-Version") != "13") {
        refused_version_ = LoggedText(get_header("Sec-WebSocket-Version"), 64);
        version_refused_ = true;
        replace_header("Sec-WebSocket-Version", "13");
      }
    }
    return n;
  }
  bool version_refused() const { return version_refused_; }
  const std::string& refused_version() const { return refused_version_; }  // escaped, bounded

 private:
  bool checked_ = false;
  bool version_refused_ = false;
  std::string refused_version_;
};

// RFC 6455's framing as the library reads it, except that a length written in a longer form
// than it needs is a protocol error (1002), which the library closes with 1011.
template <typename config>
class CheckedHybi13 : public websocketpp::processor::hybi13<config> {
 public:
  using websocketpp::processor::hybi13<config>::hybi13;
  std::size_t consume(uint8_t* buf, std::size_t len, websocketpp::lib::error_code& ec) override {
    namespace pe = websocketpp::processor::error;
    const std::size_t n = websocketpp::processor::hybi13<config>::consume(buf, len, ec);
    if (ec == pe::make_error_code(pe::non_minimal_encoding)) ec = pe::make_error_code(pe::protocol_violation);
    return n;
  }
};

}  // namespace

struct ServerConfig : websocketpp::config::asio {
  typedef ServerConfig type;
  typedef CheckedRequest request_type;
  struct transport_config : websocketpp::config::asio::transport_config {
    typedef CheckedRequest request_type;
  };
  typedef websocketpp::transport::asio::endpoint<transport_config> transport_type;
};

}  // namespace nimbrel

// The library picks the framing by the version asked for; this server speaks version 13 only
// (every handshake asks for it once CheckedRequest has looked at it).
template <>
websocketpp::connection<nimbrel::ServerConfig>::processor_ptr
websocketpp::connection<nimbrel::ServerConfig>::get_processor(int version) const {
  if (version != 13) return processor_ptr();
  return lib::make_shared<nimbrel::CheckedHybi13<nimbrel::ServerConfig>>(transport_con_type::is_secure(), m_is_server,
                                                                         m_msg_manager, lib::ref(m_rng));
}

namespace nimbrel {

struct WebSocketServer::Impl {
  using Endpoint = websocketpp::server<ServerConfig>;
  using Handle = websocketpp::connection_hdl;


  // How long Stop lets the closing handshakes run before it stops the loop.
  static constexpr std::chrono::milliseconds kCloseGrace{250};
  // How long Stop waits for the io thread to take the closing step.
  static constexpr std::chrono::milliseconds kCloseWait{2000};

  Impl();
  bool Start(uint16_t port);
  void Stop();
  // Closes every connection and the listener; false when the listener could not be closed.
  bool CloseAll();
  bool LoopEnded() {
    std::lock_guard<std::mutex> lock(loop_mutex_);
    return loop_ended_;
  }
  void Broadcast(std::string&& text);
  bool BroadcastBuilt(std::function<std::string()> build);
  bool BroadcastPerClient(std::function<ClientText()> prepare, bool built);
  bool HandOver(std::function<std::string()> build, std::function<ClientText()> prepare, bool counted);
  unsigned GetClientCount();
  void GetClientIds(std::vector<uint64_t>& out);
  void Run();
  bool OnValidate(Handle handle);
  void OnOpen(Handle handle);
  void OnClose(Handle handle);
  // Resets the socket of an ended connection at `when`, dropping what is still queued for it.
  void ResetLater(Handle handle, std::chrono::steady_clock::time_point when);
  // How long a client closed for not reading has to read up to its close frame.
  static constexpr std::chrono::seconds kCloseHandshakeWait{5};
  void OnMessage(Handle handle, Endpoint::message_ptr message);
  void Answer(Handle handle, const Endpoint::message_ptr& message);
  void SendTo(Handle handle, const std::string& text);
  // Queues one message, or closes the connection when that would put more than
  // kMaxQueuedBytes in its queue. False when nothing was queued.
  bool Queue(const Endpoint::connection_ptr& connection, const std::string& text);
  void SendToAll(const std::shared_ptr<const std::string>& text);
  void SendToEach(const ClientText& text_for);
  // io thread: sends what waits in builds_, in the order it was handed over.
  void DrainBuilds();
  // io thread: the poll runs while anyone is connected or anything waits.
  void StartPolling();
  void OnPollTick(const asio::error_code& ec);

  Endpoint server_;
  // Open connections and their ids.
  std::map<Handle, uint64_t, std::owner_less<Handle>> connections_;
  std::mutex connections_mutex_;
  std::atomic<unsigned> client_count_{0};
  std::atomic<unsigned> pending_builds_{0};
  std::thread io_thread_;
  std::atomic<bool> running_{false};
  std::mutex loop_mutex_;
  std::condition_variable loop_cv_;
  bool loop_ended_ = false;  // Run has returned
  uint16_t port_ = 0;
  std::string auth_token_;

  // A snapshot handed over by the game thread: built here (counted in pending_builds_), or
  // already built.
  struct Handover {
    std::function<std::string()> build;
    std::function<ClientText()> prepare;  // instead of build: a text per connection
    bool counted;
  };
  // The game thread only appends (an uncontended lock, no system call): waking the io thread
  // would cost it more than the rest of its frame. The io thread takes the list on its poll
  // tick, and before it answers a command, so that a push always leaves ahead of the reply
  // to a command sent after it.
  static constexpr std::chrono::milliseconds kBuildPoll{2};
  std::mutex builds_mutex_;
  std::vector<Handover> builds_;
  std::vector<Handover> taking_;  // io thread only
  std::unique_ptr<asio::steady_timer> poll_timer_;  // io thread only; gone before server_
  bool polling_ = false;                            // io thread only
  unsigned deferred_answers_ = 0;                   // io thread only
  // Closed for not reading; reset when they end. Io thread only.
  std::map<Handle, std::chrono::steady_clock::time_point, std::owner_less<Handle>> not_reading_;

  // Refusals that any local process can cause as often as it likes: only a few are logged
  // whole, the others are counted and their number logged at the end of a window of
  // kRefusalWindow, so that they cannot crowd the log's other lines out. Io thread only.
  struct Refusals {
    Refusals(const char* what_, const char* why_) : what(what_), why(why_) {}
    const char* what;  // "messages refused"
    const char* why;   // " (no valid token)", or ""
    uint64_t count = 0;  // counted, not logged, since the window opened
    std::chrono::steady_clock::time_point opened;
    std::unique_ptr<asio::steady_timer> timer;  // armed while a window is open
  };
  static constexpr std::chrono::seconds kRefusalWindow{10};
  // True when this refusal is to be logged whole, the first of a window; else it is counted.
  bool Refused(Refusals& refusals);
  // Counts a refusal that is not logged whole.
  void CountRefusal(Refusals& refusals);
  // Opens a window unless one is open: true when it did.
  bool OpenRefusalWindow(Refusals& refusals);
  // Logs the count of the window (when there is one) and closes it.
  void EndRefusalWindow(Refusals& refusals);
  Refusals refused_messages_{"messages refused", " (no valid token)"};
  Refusals refused_handshakes_{"opening handshakes refused", ""};
  // Connections whose first refused message was logged whole: their later ones are counted.
  std::set<Handle, std::owner_less<Handle>> refusal_logged_;
};

WebSocketServer::WebSocketServer() : impl_(std::make_unique<Impl>()) {}
WebSocketServer::~WebSocketServer() { impl_->Stop(); }
bool WebSocketServer::Start(uint16_t port) { return impl_->Start(port); }
void WebSocketServer::Stop() { impl_->Stop(); }
void WebSocketServer::Broadcast(const std::string& text) { impl_->Broadcast(std::string(text)); }
void WebSocketServer::Broadcast(std::string&& text) { impl_->Broadcast(std::move(text)); }
bool WebSocketServer::BroadcastBuilt(std::function<std::string()> build) { return impl_->BroadcastBuilt(std::move(build)); }
bool WebSocketServer::BroadcastPerClient(std::function<ClientText()> prepare, bool built) {
  return impl_->BroadcastPerClient(std::move(prepare), built);
}
void WebSocketServer::GetClientIds(std::vector<uint64_t>& out) { impl_->GetClientIds(out); }
bool WebSocketServer::CanBuildLater() const {
  return impl_->pending_builds_.load(std::memory_order_relaxed) < kMaxPendingBuilds;
}
unsigned WebSocketServer::GetClientCount() { return impl_->GetClientCount(); }

WebSocketServer::Impl::Impl() {
  server_.clear_access_channels(websocketpp::log::alevel::all);
  server_.clear_error_channels(websocketpp::log::elevel::all);
  server_.init_asio();
  // A restarted game must not wait for the old connections' TIME_WAIT to end; a port that
  // another program listens on still fails. Windows needs no such option for TIME_WAIT, and
  // there it would let the listener share a port that another program holds.
#ifndef _WIN32
  server_.set_reuse_addr(true);
#endif
  server_.set_validate_handler([this](Handle h) { return OnValidate(h); });
  server_.set_open_handler([this](Handle h) { OnOpen(h); });
  server_.set_close_handler([this](Handle h) { OnClose(h); });
  server_.set_message_handler([this](Handle h, Endpoint::message_ptr m) { OnMessage(h, m); });
}

bool WebSocketServer::Impl::Start(uint16_t port) {
  if (running_) {
    Log("[WebSocket] Server already running on port %d", static_cast<int>(port_));
    return false;
  }
  port_ = port;

  platform::CommandToken token = platform::load_command_token();
  auth_token_ = std::move(token.value);
  // Where the token came from, never the token itself.
  if (token.from_environment) {
    Log("[WebSocket] Command token taken from the environment variable NIMBREL_WS_TOKEN");
  } else if (auth_token_.empty()) {
    Log("[WebSocket] WARNING: No command token available (%s); every command will be refused", token.error.c_str());
  } else {
    Log("[WebSocket] Command token read from %s", token.path.c_str());
  }

  // A client may send frames of many megabytes: their buffers must leave with the client
  // rather than stay in the heap of the server's thread.
  platform::return_large_blocks_on_free(kMaxQueuedBytes);

  // A loop stopped with a poll still armed never ran its handler.
  poll_timer_.reset();
  for (Refusals* r : {&refused_messages_, &refused_handshakes_}) {
    r->timer.reset();
    r->count = 0;
  }
  refusal_logged_.clear();
  polling_ = false;
  deferred_answers_ = 0;
  try {
    server_.listen(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    server_.start_accept();
    running_ = true;
    io_thread_ = std::thread(&Impl::Run, this);
  } catch (const std::exception& e) {
    Log("[WebSocket] Failed to start server: %s", e.what());
    running_ = false;
    return false;
  }
  return true;
}

void WebSocketServer::Impl::Run() {
  Log("[WebSocket] Server started on port %d", static_cast<int>(port_));
  try {
    server_.run();
    Log("[WebSocket] Server stopped");
  } catch (const std::exception& e) {
    Log("[WebSocket] Server error: %s", e.what());
    running_ = false;
  } catch (...) {
    Log("[WebSocket] Server error: %s", "unknown exception");
    running_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(loop_mutex_);
    loop_ended_ = true;
  }
  loop_cv_.notify_all();
}

bool WebSocketServer::IsAllowedOrigin(std::string_view origin) {
  if (origin.empty() || origin == "null") return true;
  const std::size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
  std::string_view rest = origin.substr(scheme_end + 3);
  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(0, close + 1);
    rest.remove_prefix(close + 1);
  } else {
    const std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon);
  }
  if (!rest.empty()) {  // only ":port" may follow the host
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    for (const char c : rest.substr(1)) {
      if (c < '0' || c > '9') return false;
    }
  }
  return EqualsNoCase(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

bool WebSocketServer::IsValidKey(std::string_view key) {
  // 16 bytes in base64: 22 characters of the alphabet and "==" (the last character only
  // carries 2 bits, so it is one of A, Q, g, w).
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (std::size_t i = 0; i < 22; ++i) {
    if (!IsBase64Char(key[i])) return false;
  }
  return std::string_view("AQgw").find(key[21]) != std::string_view::npos;
}

bool WebSocketServer::IsValidHost(std::string_view host) { return IsTokenText(host); }

bool WebSocketServer::IsValidTarget(std::string_view target) { return IsTokenText(target) && target.front() == '/'; }

bool WebSocketServer::Impl::OnValidate(Handle handle) {
  try {
    Endpoint::connection_ptr connection = server_.get_con_from_hdl(handle);
    // A request that is not a well-formed opening handshake is refused before anything else.
    const char* bad = nullptr;
    const auto& request = connection->get_request();
    if (!IsValidTarget(request.get_uri())) {
      bad = "request target";
    } else if (!IsTokenText(request.get_method()) || !IsTokenText(request.get_version())) {
      bad = "request line";
    } else if (!IsValidHost(connection->get_request_header("Host"))) {
      bad = "Host header";
    } else if (!IsValidKey(connection->get_request_header("Sec-WebSocket-Key"))) {
      bad = "Sec-WebSocket-Key";
    }
    if (bad) {
      if (Refused(refused_handshakes_)) Log("[WebSocket] Connection refused: malformed %s", bad);
      connection->set_status(websocketpp::http::status_code::bad_request);
      return false;
    }
    if (request.version_refused()) {
      if (Refused(refused_handshakes_))
        Log("[WebSocket] Connection refused: Sec-WebSocket-Version \"%s\" is not 13", request.refused_version().c_str());
      connection->set_status(websocketpp::http::status_code::upgrade_required);
      connection->replace_header("Sec-WebSocket-Version", "13");
      return false;
    }
    const std::string& origin = connection->get_request_header("Origin");
    if (IsAllowedOrigin(origin)) return true;
    if (Refused(refused_handshakes_))
      Log("[WebSocket] Connection refused: origin %s is not local", LoggedText(origin, 256).c_str());
    connection->set_status(websocketpp::http::status_code::forbidden);
  } catch (const std::exception& e) {
    Log("[WebSocket] Connection refused: %s", e.what());
  }
  return false;
}

bool WebSocketServer::Impl::OpenRefusalWindow(Refusals& refusals) {
  if (refusals.timer) return false;
  try {
    refusals.timer = std::make_unique<asio::steady_timer>(server_.get_io_service(), kRefusalWindow);
    refusals.timer->async_wait([this, &refusals](const asio::error_code& ec) {
      if (!ec) EndRefusalWindow(refusals);
    });
    refusals.opened = std::chrono::steady_clock::now();
  } catch (const std::exception& e) {
    refusals.timer.reset();
    Log("[WebSocket] Failed to count refusals: %s", e.what());
  }
  return true;
}

void WebSocketServer::Impl::CountRefusal(Refusals& refusals) {
  OpenRefusalWindow(refusals);
  ++refusals.count;
}

bool WebSocketServer::Impl::Refused(Refusals& refusals) {
  if (OpenRefusalWindow(refusals)) return true;
  ++refusals.count;
  return false;
}

void WebSocketServer::Impl::EndRefusalWindow(Refusals& refusals) {
  if (refusals.count > 0) {
    const auto open_for = std::chrono::steady_clock::now() - refusals.opened;
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(open_for + std::chrono::milliseconds(999)).count();
    Log("[WebSocket] WARNING: %llu %s in the last %lld s%s", static_cast<unsigned long long>(refusals.count),
        refusals.what, seconds, refusals.why);
  }
  refusals.count = 0;
  refusals.timer.reset();
}

void WebSocketServer::Impl::OnOpen(Handle handle) {
  // Unique across servers too: a restarted server's client is never taken for an old one.
  static std::atomic<uint64_t> next_client_id{1};
  std::size_t total = 0;
  {
    // The game thread takes this lock at every push: the log line is written outside it.
    std::lock_guard<std::mutex> lock(connections_mutex_);
    connections_.emplace(handle, next_client_id.fetch_add(1, std::memory_order_relaxed));
    total = connections_.size();
    client_count_.store(static_cast<unsigned>(total), std::memory_order_relaxed);
  }
  Log("[WebSocket] Client connected (total: %zu)", total);
  StartPolling();
}

void WebSocketServer::Impl::OnClose(Handle handle) {
  if (const auto it = not_reading_.find(handle); it != not_reading_.end()) {
    const auto closed_at = it->second;
    not_reading_.erase(it);
    ResetLater(handle, closed_at + kCloseHandshakeWait);
  }
  refusal_logged_.erase(handle);
  std::size_t total = 0;
  {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    connections_.erase(handle);
    total = connections_.size();
    client_count_.store(static_cast<unsigned>(total), std::memory_order_relaxed);
  }
  Log("[WebSocket] Client disconnected (total: %zu)", total);
  // What the connection had queued goes back to the system with it, not only to the heap.
  platform::release_free_memory();
}

void WebSocketServer::Impl::ResetLater(Handle handle, std::chrono::steady_clock::time_point when) {
  websocketpp::lib::error_code ec;
  Endpoint::connection_ptr connection = server_.get_con_from_hdl(handle, ec);
  if (ec || !connection) return;
  // The library has ended the connection, but what it queued (its close frame last) may still
  // wait in the system for a client that does not read: the socket is kept until the client
  // had its time for the closing handshake, then reset, so that a client that wakes up later
  // finds the connection gone at once instead of one that neither talks nor ends. (Left to
  // the socket's destructor, the system would keep trying to deliver in the background.)
  try {
    auto timer = std::make_shared<asio::steady_timer>(server_.get_io_service(), when);
    timer->async_wait([connection, timer](const asio::error_code&) {
      asio::error_code socket_ec;
      asio::ip::tcp::socket& socket = connection->get_raw_socket();
      if (!socket.is_open()) return;
      socket.set_option(asio::socket_base::linger(true, 0), socket_ec);
      socket.close(socket_ec);
    });
  } catch (const std::exception& e) {
    Log("[WebSocket] Failed to end connection: %s", e.what());
  }
}

unsigned WebSocketServer::Impl::GetClientCount() {
  // After the loop has ended nothing is delivered: count no one, so that no snapshot is built
  // and no event leaves the ring for nothing.
  if (!running_) return 0;
  // Asked every frame: a plain read, kept equal to the set's size under its mutex.
  return client_count_.load(std::memory_order_relaxed);
}

void WebSocketServer::Impl::Broadcast(std::string&& text) {
  if (!running_) return;
  {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    if (connections_.empty()) return;
  }
  // The game thread only hands the text over; the sends run on the io thread, which alone
  // touches the connections' queues. Behind the snapshots still waiting, woken at once.
  try {
    {
      std::lock_guard<std::mutex> lock(builds_mutex_);
      builds_.push_back({[text = std::move(text)]() mutable { return std::move(text); }, nullptr, false});
    }
    asio::post(server_.get_io_service(), [this] { DrainBuilds(); });
  } catch (const std::exception& e) {
    Log("[WebSocket] Failed to send message: %s", e.what());
  }
}

void WebSocketServer::Impl::GetClientIds(std::vector<uint64_t>& out) {
  out.clear();
  if (!running_) return;
  std::lock_guard<std::mutex> lock(connections_mutex_);
  for (const auto& entry : connections_) out.push_back(entry.second);
}

bool WebSocketServer::Impl::BroadcastBuilt(std::function<std::string()> build) {
  return HandOver(std::move(build), nullptr, true);
}

bool WebSocketServer::Impl::BroadcastPerClient(std::function<ClientText()> prepare, bool built) {
  if (!HandOver(nullptr, std::move(prepare), !built)) return false;
  if (!built) return true;
  // Built here because that thread is behind: woken at once, as Broadcast does.
  try {
    asio::post(server_.get_io_service(), [this] { DrainBuilds(); });
  } catch (const std::exception& e) {
    Log("[WebSocket] Failed to send message: %s", e.what());  // sent with the next poll
  }
  return true;
}

bool WebSocketServer::Impl::HandOver(std::function<std::string()> build, std::function<ClientText()> prepare,
                                     bool counted) {
  if (!running_ || client_count_.load(std::memory_order_relaxed) == 0) return false;
  if (counted && pending_builds_.load(std::memory_order_relaxed) >= kMaxPendingBuilds) return false;
  if (counted) pending_builds_.fetch_add(1, std::memory_order_relaxed);
  try {
    std::lock_guard<std::mutex> lock(builds_mutex_);
    builds_.push_back({std::move(build), std::move(prepare), counted});
  } catch (const std::exception& e) {
    if (counted) pending_builds_.fetch_sub(1, std::memory_order_relaxed);
    Log("[WebSocket] Failed to send message: %s", e.what());
    return false;
  }
  return true;
}

void WebSocketServer::Impl::DrainBuilds() {
  {
    std::lock_guard<std::mutex> lock(builds_mutex_);
    if (builds_.empty()) return;
    taking_.swap(builds_);
  }
  // Emptied on every way out, so that both lists keep their room and nothing is sent twice.
  struct Clear {
    std::vector<Handover>& list;
    ~Clear() { list.clear(); }
  } clear{taking_};
  for (Handover& handover : taking_) {
    if (handover.counted) pending_builds_.fetch_sub(1, std::memory_order_relaxed);
    if (handover.prepare) {
      ClientText text_for;
      try {
        text_for = handover.prepare();
      } catch (const std::exception& e) {
        Log("[WebSocket] Failed to send message: %s", e.what());
        continue;
      }
      SendToEach(text_for);
      continue;
    }
    std::shared_ptr<const std::string> text;
    try {
      text = std::make_shared<const std::string>(handover.build());
    } catch (const std::exception& e) {
      Log("[WebSocket] Failed to send message: %s", e.what());
      continue;
    }
    SendToAll(text);
  }
}

void WebSocketServer::Impl::StartPolling() {
  if (polling_ || !running_) return;
  try {
    if (!poll_timer_) poll_timer_ = std::make_unique<asio::steady_timer>(server_.get_io_service());
    poll_timer_->expires_after(kBuildPoll);
    poll_timer_->async_wait([this](const asio::error_code& ec) { OnPollTick(ec); });
    polling_ = true;
  } catch (const std::exception& e) {
    Log("[WebSocket] Failed to send message: %s", e.what());
  }
}

void WebSocketServer::Impl::OnPollTick(const asio::error_code& ec) {
  polling_ = false;
  if (ec) return;
  DrainBuilds();
  // Without clients the poll stops (the loop must be able to end once everything is closed);
  // the next connection starts it again.
  if (client_count_.load(std::memory_order_relaxed) > 0) StartPolling();
}

void WebSocketServer::Impl::SendToAll(const std::shared_ptr<const std::string>& text) {
  if (!running_) return;
  // Lets a test end the event loop with an error, as a failing library would.
  if (platform::test_fault("ws_loop_error")) throw std::runtime_error("injected event loop failure");
  // The sends run outside the lock so that the game thread's next GetClientCount or Broadcast
  // never waits for them; a handle is a weak reference, so a connection gone meanwhile is
  // only skipped.
  std::vector<Handle> targets;
  {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    targets.reserve(connections_.size());
    for (const auto& entry : connections_) targets.push_back(entry.first);
  }
  for (const Handle& handle : targets) {
    websocketpp::lib::error_code ec;
    Endpoint::connection_ptr connection = server_.get_con_from_hdl(handle, ec);
    if (ec || !connection) {
      Log("[WebSocket] Failed to send message: %s", ec ? ec.message().c_str() : "connection gone");
      continue;
    }
    Queue(connection, *text);
  }
}

void WebSocketServer::Impl::SendToEach(const ClientText& text_for) {
  if (!running_ || !text_for) return;
  if (platform::test_fault("ws_loop_error")) throw std::runtime_error("injected event loop failure");
  std::vector<std::pair<Handle, uint64_t>> targets;
  {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    targets.assign(connections_.begin(), connections_.end());
  }
  std::string text;
  for (const auto& [handle, id] : targets) {
    websocketpp::lib::error_code ec;
    Endpoint::connection_ptr connection = server_.get_con_from_hdl(handle, ec);
    if (ec || !connection) {
      Log("[WebSocket] Failed to send message: %s", ec ? ec.message().c_str() : "connection gone");
      continue;
    }
    text.clear();
    try {
      if (!text_for(id, text)) continue;
    } catch (const std::exception& e) {
      Log("[WebSocket] Failed to send message: %s", e.what());
      continue;
    }
    Queue(connection, text);
  }
}

bool WebSocketServer::Impl::Queue(const Endpoint::connection_ptr& connection, const std::string& text) {
  // A connection that is closing takes nothing more (its close frame is queued already).
  if (connection->get_state() != websocketpp::session::state::open) return false;
  if (connection->get_buffered_amount() + text.size() > kMaxQueuedBytes) {
    // Pushes and replies alike: a client that does not read must not grow the game's memory.
    // It is closed rather than skipped, so that it never misses events without knowing; it
    // reconnects and starts again from a full snapshot.
    Log("[WebSocket] WARNING: Client is not reading (over %zu KiB queued); closing its connection",
        kMaxQueuedBytes / 1024);
    websocketpp::lib::error_code ec;
    connection->close(kBacklogCloseCode, kBacklogCloseReason, ec);
    try {
      not_reading_.emplace(connection->get_handle(), std::chrono::steady_clock::now());
    } catch (const std::exception&) {
      // not reset at its end: it still ends, only later
    }
    return false;
  }
  const websocketpp::lib::error_code ec = connection->send(text, websocketpp::frame::opcode::text);
  if (ec) Log("[WebSocket] Failed to send message: %s", ec.message().c_str());
  return !ec;
}

void WebSocketServer::Impl::SendTo(Handle handle, const std::string& text) {
  websocketpp::lib::error_code ec;
  Endpoint::connection_ptr connection = server_.get_con_from_hdl(handle, ec);
  if (ec || !connection) {
    Log("[WebSocket] Failed to send response: %s", ec ? ec.message().c_str() : "connection gone");
    return;
  }
  Queue(connection, text);
}

void WebSocketServer::Impl::OnMessage(Handle handle, Endpoint::message_ptr message) {
  // The whole of a text message must be UTF-8, however it was split into frames: the library
  // checks each frame as it comes, but lets a sequence cut at the message's very end through.
  if (message->get_opcode() == websocketpp::frame::opcode::text && !IsValidUtf8(message->get_payload())) {
    Log("[WebSocket] Closing a connection: its text message is not UTF-8");
    websocketpp::lib::error_code ec;
    server_.close(handle, websocketpp::close::status::invalid_payload, "Invalid UTF-8 in text message", ec);
    return;
  }
  // A push handed over before this command leaves first: the answer waits behind the sends
  // (run as a handler of their own, outside the connection's read), and so do the answers to
  // the commands after it.
  bool waiting = deferred_answers_ > 0;
  if (!waiting) {
    std::lock_guard<std::mutex> lock(builds_mutex_);
    waiting = !builds_.empty();
  }
  if (!waiting) return Answer(handle, message);
  ++deferred_answers_;
  asio::post(server_.get_io_service(), [this, handle, message] {
    --deferred_answers_;
    DrainBuilds();
    Answer(handle, message);
  });
}

void WebSocketServer::Impl::Answer(Handle handle, const Endpoint::message_ptr& message) {
  try {
    const std::string& text = message->get_payload();
    if (HasValidToken(text, auth_token_)) {
      Log("[WebSocket] Received: %s", LoggedClientText(text, auth_token_).c_str());
    } else if (refusal_logged_.insert(handle).second) {
      // A client's first message is shown whole (what a client that lacks the token sends);
      // its later ones only counted.
      Log("[WebSocket] Refused (no valid token): %s", LoggedClientText(text, auth_token_).c_str());
    } else {
      CountRefusal(refused_messages_);
    }
    uint8_t* block = g_shared_memory ? g_shared_memory->GetData() : nullptr;
    const CommandOutcome outcome = ApplyCommand(text, auth_token_, g_shared_memory != nullptr, block);
    SendTo(handle, outcome.reply);
    if (outcome.executed) Log("[WebSocket] Command executed: %s", outcome.command.c_str());
  } catch (const std::exception& e) {
    Log("[WebSocket] Failed to handle message: %s", e.what());
  }
}

bool WebSocketServer::Impl::CloseAll() {
  for (Refusals* r : {&refused_messages_, &refused_handshakes_}) {
    if (r->timer) {
      asio::error_code cancel_ec;
      r->timer->cancel(cancel_ec);
      EndRefusalWindow(*r);
    }
  }
  refusal_logged_.clear();
  {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    for (const auto& entry : connections_) {
      websocketpp::lib::error_code ec;
      server_.close(entry.first, websocketpp::close::status::going_away, "Server shutting down", ec);
    }
    connections_.clear();
    client_count_.store(0, std::memory_order_relaxed);
  }
  websocketpp::lib::error_code ec;
  server_.stop_listening(ec);
  if (!ec) return true;
  Log("[WebSocket] Error during shutdown: %s", ec.message().c_str());
  return false;
}

void WebSocketServer::Impl::Stop() {
  if (!running_) {
    if (io_thread_.joinable()) io_thread_.join();
    return;
  }
  running_ = false;
  // The acceptor and the connections belong to the io thread: close them there, unless the
  // loop has died meanwhile or does not get to it; then this thread does it once the io
  // thread is gone.
  auto closed = std::make_shared<std::promise<bool>>();
  std::future<bool> result = closed->get_future();
  asio::post(server_.get_io_service(), [this, closed] { closed->set_value(CloseAll()); });
  bool clean = false;
  bool closed_there = false;
  const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
  while (!closed_there && std::chrono::steady_clock::now() < deadline) {
    if (result.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
      clean = result.get();
      closed_there = true;
    } else if (LoopEnded()) {
      break;
    }
  }
  if (closed_there) {
    // Give the close frames a moment to go out: with the listener closed the loop ends by
    // itself once every connection has finished its closing handshake.
    std::unique_lock<std::mutex> lock(loop_mutex_);
    loop_cv_.wait_for(lock, kCloseGrace, [this] { return loop_ended_; });
  }
  server_.stop();
  if (io_thread_.joinable()) io_thread_.join();
  if (!closed_there) {
    // The io thread is gone: it either took the step at the last moment or never will.
    clean = result.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? result.get() : CloseAll();
  }
  if (clean) Log("[WebSocket] Server stopped gracefully");
}

}  // namespace nimbrel
