#pragma once
// Registers the telemetry channels with the game and numbers them.
#include <cstdint>

#include "globals.h"

namespace nimbrel {

class ChannelManager {
 public:
  ChannelManager(const SdkRegistration* sdk, SharedMemoryManager* shared_memory);
  ~ChannelManager();

  void SetTelemetryHandler(TelemetryHandler* handler) { context_ = handler; }
  void RegisterAllChannels();
  static uint16_t GetChannelId(const char* name);

 private:
  const SdkRegistration* sdk_;
  SharedMemoryManager* shared_memory_;
  TelemetryHandler* context_ = nullptr;
};

}  // namespace nimbrel
