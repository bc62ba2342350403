#include "telemetry_snapshot.h"

namespace nimbrel {

std::string BuildStateJson() { return "{}"; }
std::string QuoteJson(const char* text) { return std::string("\"") + (text ? text : "") + "\""; }

}  // namespace nimbrel
