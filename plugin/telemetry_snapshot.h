#pragma once
// The JSON snapshot of the block sent to WebSocket clients.
#include <string>

namespace nimbrel {

std::string BuildStateJson();
std::string QuoteJson(const char* text);

}  // namespace nimbrel
