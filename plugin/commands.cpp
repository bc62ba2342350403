// Commands that the WebSocket thread leaves in the block, executed on the game thread.
#include "shared_memory_manager.h"

namespace nimbrel {

void SharedMemoryManager::ProcessCommands() {}
void SharedMemoryManager::ReportCommandResult(const char*, bool, const char*) {}

}  // namespace nimbrel
