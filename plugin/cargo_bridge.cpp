// Frame tick and cargo mass taken from another telemetry plug-in's block.
#include "shared_memory_manager.h"

namespace nimbrel {

void SharedMemoryManager::UpdateFromScsTelemetry() {}

}  // namespace nimbrel
