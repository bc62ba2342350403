#pragma once
// Channel values, configuration events and the per-frame export into the block.
#include "globals.h"

namespace nimbrel {

class TelemetryHandler {
 public:
  TelemetryHandler(const SdkRegistration* sdk, SharedMemoryManager* shared_memory);
  ~TelemetryHandler();

  void OnConfiguration(const scs_telemetry_configuration_t* info);
  void OnFrame();

 private:
  const SdkRegistration* sdk_;
  SharedMemoryManager* shared_memory_;
};

}  // namespace nimbrel
