#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "core/ws_transport.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>

namespace halv {

// The connection and the asio context that serves it: made anew for each connection, so
// nothing of an ended connection ever runs again.
struct WsTransport::Impl {
  using Endpoint = websocketpp::client<websocketpp::config::asio_client>;

  asio::io_context io;
  Endpoint endpoint;
  Endpoint::connection_ptr con;
  std::deque<std::string> inbox;
  Limits limits;
  bool opened = false;  // the opening handshake succeeded
  bool ended = false;   // failed, closed, or dropped
  std::string failure;  // why it could not be opened

  Impl() {
    endpoint.clear_access_channels(websocketpp::log::alevel::all);
    endpoint.clear_error_channels(websocketpp::log::elevel::all);
    endpoint.init_asio(&io);
  }
  ~Impl() {
    // The socket goes first, so that what was pending on it finishes while this object lives.
    if (con) {
      asio::error_code ec;
      con->get_raw_socket().close(ec);
      io.restart();
      io.poll(ec);
    }
  }

  template <class Done>
  void run_until(const Done& done, int timeout_ms, const std::atomic<bool>* stop) {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
      if (stop && stop->load()) return;
      const auto now = steady_clock::now();
      if (now >= deadline) return;
      const steady_clock::duration step = std::min<steady_clock::duration>(deadline - now, std::chrono::milliseconds(100));
      if (io.stopped()) io.restart();
      // Nothing left to serve (cannot happen while the connection is open): no busy loop.
      if (io.run_one_for(step) == 0 && io.stopped())
        std::this_thread::sleep_for(std::min<steady_clock::duration>(step, std::chrono::milliseconds(10)));
    }
  }
};

WsTransport::WsTransport() : impl_(std::make_unique<Impl>()) {}
WsTransport::~WsTransport() = default;

std::string WsTransport::open(const std::string& url, const Limits& limits) {
  Impl& t = *impl_;
  t.limits = limits;
  websocketpp::lib::error_code ec;
  t.con = t.endpoint.get_connection(url, ec);
  if (ec) {
    t.con.reset();
    return ec.message();
  }
  t.con->set_open_handshake_timeout(limits.handshake_timeout_ms);
  t.con->set_close_handshake_timeout(limits.close_wait_ms);
  if (limits.largest_message) t.con->set_max_message_size(limits.largest_message);
  // The handlers belong to the connection, which belongs to `t`: they never outlive it.
  t.con->set_open_handler([&t](websocketpp::connection_hdl) { t.opened = true; });
  t.con->set_fail_handler([&t](websocketpp::connection_hdl) {
    t.ended = true;
    t.failure = t.con->get_ec().message();
  });
  t.con->set_close_handler([&t](websocketpp::connection_hdl) { t.ended = true; });
  t.con->set_message_handler([&t](websocketpp::connection_hdl, Impl::Endpoint::message_ptr message) {
    t.inbox.push_back(std::move(message->get_raw_payload()));
  });
  t.endpoint.connect(t.con);
  // The handshake's own time-out ends it; the margin only bounds a connect that hangs.
  t.run_until([&t] { return t.opened || t.ended; }, limits.handshake_timeout_ms + 1000, nullptr);
  if (is_open()) return std::string();
  return t.failure.empty() ? std::string("connection not established") : t.failure;
}

bool WsTransport::is_open() const {
  const Impl& t = *impl_;
  return t.opened && !t.ended && t.con && t.con->get_state() == websocketpp::session::state::open;
}

bool WsTransport::take_message(std::string* message) {
  Impl& t = *impl_;
  if (t.inbox.empty()) return false;
  *message = std::move(t.inbox.front());
  t.inbox.pop_front();
  return true;
}

void WsTransport::wait(int timeout_ms, const std::atomic<bool>* stop) {
  Impl& t = *impl_;
  if (!t.con) return;
  t.run_until([&t] { return !t.inbox.empty() || t.ended; }, timeout_ms, stop);
}

std::string WsTransport::send_text(const std::string& text) {
  Impl& t = *impl_;
  if (!is_open()) return "not connected";
  const websocketpp::lib::error_code ec = t.con->send(text, websocketpp::frame::opcode::text);
  return ec ? ec.message() : std::string();
}

void WsTransport::close(int code) {
  Impl& t = *impl_;
  if (is_open()) {
    websocketpp::lib::error_code ec;
    t.con->close(static_cast<websocketpp::close::status::value>(code), std::string(), ec);
    if (!ec) t.run_until([&t] { return t.ended; }, t.limits.close_wait_ms, nullptr);
  }
  t.inbox.clear();
}

int WsTransport::remote_close_code() const {
  const Impl& t = *impl_;
  if (!t.con) return 0;
  const int code = t.con->get_remote_close_code();
  // The library's stand-ins for "no close frame came" are not the server's.
  return code == websocketpp::close::status::no_status || code == websocketpp::close::status::abnormal_close ? 0 : code;
}

std::string WsTransport::remote_close_reason() const { return impl_->con ? impl_->con->get_remote_close_reason() : std::string(); }

}  // namespace halv
