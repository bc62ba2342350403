#pragma once
// One WebSocket connection to the plug-in's server, served on the thread that uses it: its
// handlers run only inside wait() and the other calls, with no event loop woken for them. Each
// message is handed over as the UTF-8 text it came in, read through a buffer the connection
// keeps. The library's types stay in the .cpp, which builds as C++17 (websocketpp 0.8's headers
// do not build as C++20).
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace halv {

class WsTransport {
 public:
  struct Limits {
    int handshake_timeout_ms = 5000;
    int close_wait_ms = 250;            // for the server's answer to our close frame
    std::size_t largest_message = 0;  // 0: the library's own limit
  };

  WsTransport();
  ~WsTransport();
  WsTransport(const WsTransport&) = delete;
  WsTransport& operator=(const WsTransport&) = delete;

  // Connects and runs the opening handshake. Empty on success, else why it failed.
  std::string open(const std::string& url, const Limits& limits);
  bool is_open() const;
  // Takes the oldest message received; false when none waits.
  bool take_message(std::string* message);
  // Serves the connection until a message waits, it ends, `timeout_ms` passes or `stop` is set
  // (looked at every 100 ms).
  void wait(int timeout_ms, const std::atomic<bool>* stop);
  // Empty on success, else why the text could not be queued.
  std::string send_text(const std::string& text);
  // The closing handshake with `code`, its answer waited for briefly; then the socket is closed.
  void close(int code);
  // The close frame the server sent (code 0 and no reason when none came).
  int remote_close_code() const;
  std::string remote_close_reason() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halv
