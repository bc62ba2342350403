#include "channel_manager.h"

#include "log.h"

namespace nimbrel {

ChannelManager::ChannelManager(const SdkRegistration* sdk, SharedMemoryManager* shared_memory)
    : sdk_(sdk), shared_memory_(shared_memory) {
  Log("ChannelManager initialized");
}

ChannelManager::~ChannelManager() {
  if (sdk_) Log("Channels unregistered");
  Log("ChannelManager destroyed");
}

void ChannelManager::RegisterAllChannels() {}

uint16_t ChannelManager::GetChannelId(const char*) { return 0; }

}  // namespace nimbrel
