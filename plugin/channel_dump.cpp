// Every delivered channel value, encoded, in the channel dump region.
#include "shared_memory_manager.h"

namespace nimbrel {

void SharedMemoryManager::WriteChannel(uint16_t, uint8_t, uint32_t, const void*) {}

}  // namespace nimbrel
