// Turns the job values of the configuration into the block's job region and job events.
#include "telemetry_handler.h"

namespace nimbrel {

bool time_skip_detected = false;

void TelemetryHandler::DetectJob(uint8_t*) {}

void TelemetryHandler::ResetJobFlags() {}

}  // namespace nimbrel
