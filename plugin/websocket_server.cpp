#include "websocket_server.h"

namespace nimbrel {

WebSocketServer::WebSocketServer() = default;
WebSocketServer::~WebSocketServer() { Stop(); }
bool WebSocketServer::Start(uint16_t) { return false; }
void WebSocketServer::Stop() {}
void WebSocketServer::Broadcast(const std::string&) {}
unsigned WebSocketServer::GetClientCount() { return 0; }

}  // namespace nimbrel
