#include "telemetry_handler.h"

#include "log.h"

namespace nimbrel {

TelemetryHandler::TelemetryHandler(const SdkRegistration* sdk, SharedMemoryManager* shared_memory)
    : sdk_(sdk), shared_memory_(shared_memory) {
  Log("TelemetryHandler initialized");
}

TelemetryHandler::~TelemetryHandler() { Log("TelemetryHandler destroyed"); }

void TelemetryHandler::OnConfiguration(const scs_telemetry_configuration_t*) {}

void TelemetryHandler::OnFrame() {}

}  // namespace nimbrel
