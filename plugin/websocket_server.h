#pragma once
// Local WebSocket server: snapshots out, commands in.
#include <cstdint>
#include <string>

namespace nimbrel {

class WebSocketServer {
 public:
  WebSocketServer();
  ~WebSocketServer();
  bool Start(uint16_t port);
  void Stop();
  void Broadcast(const std::string& text);
  unsigned GetClientCount();
};

}  // namespace nimbrel
