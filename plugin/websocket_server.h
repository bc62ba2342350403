#pragma once
// Local WebSocket server on 127.0.0.1: snapshots out to every client, commands in.
// The game thread calls Start, Broadcast, GetClientCount and Stop; everything else runs on
// the server's own io thread, which Stop joins before anything it uses is released.
//
// The library's types stay inside websocket_server.cpp: that file is compiled as C++17,
// the newest standard the library's headers build under.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

class WebSocketServer {
 public:
  WebSocketServer();
  ~WebSocketServer();
  WebSocketServer(const WebSocketServer&) = delete;
  WebSocketServer& operator=(const WebSocketServer&) = delete;

  bool Start(uint16_t port);
  void Stop();
  // Queues the text for every open connection; never waits for the network.
  void Broadcast(const std::string& text);
  void Broadcast(std::string&& text);
  // Runs `build` on the server's thread and sends what it gives to every client, so that the
  // game thread does not build the text. False (and `build` dropped unrun) when nobody would
  // receive it, or when kMaxPendingBuilds are still waiting for that thread.
  bool BroadcastBuilt(std::function<std::string()> build);
  // As BroadcastBuilt, for a text that differs by connection: `prepare` runs once on the
  // server's thread and gives the writer that, for each open connection's id, writes that
  // connection's text (false: nothing for it this time).
  // With `built` true the texts are built already (prepare only hands over the writer): it is
  // queued even while kMaxPendingBuilds wait, like Broadcast.
  using ClientText = std::function<bool(uint64_t client, std::string& out)>;
  bool BroadcastPerClient(std::function<ClientText()> prepare, bool built = false);
  // False while kMaxPendingBuilds wait for the server's thread.
  bool CanBuildLater() const;
  static constexpr unsigned kMaxPendingBuilds = 8;
  // Connections a push would reach: 0 once the server no longer runs.
  unsigned GetClientCount();
  // Ids of the open connections (each connection's id is new, never reused), in `out`.
  void GetClientIds(std::vector<uint64_t>& out);

  // A handshake's Origin header may come from a loopback page or a local file only.
  static bool IsAllowedOrigin(std::string_view origin);
  // The opening handshake's parts that must be well formed: a Sec-WebSocket-Key of 16 bytes
  // in base64, a Host and a request target (starting with "/") of printable ASCII.
  static bool IsValidKey(std::string_view key);
  static bool IsValidHost(std::string_view host);
  static bool IsValidTarget(std::string_view target);

  // Bytes waiting in the library's send queue of one connection (pushes and replies) beyond
  // which that connection is closed with kBacklogCloseCode.
  static constexpr std::size_t kMaxQueuedBytes = 1 << 20;
  static constexpr uint16_t kBacklogCloseCode = 1008;  // policy violation
  static constexpr const char* kBacklogCloseReason = "Client is not reading";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nimbrel
