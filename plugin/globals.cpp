// The plug-in's process-wide objects (see globals.h).
#include "globals.h"

#include "memory_offsets.h"

namespace nimbrel {

// Defines the shared pointers as null constants, so they are null before any code runs, and since
// they are raw pointers, nothing is destroyed automatically at unload.
SdkRegistration* g_sdk = nullptr;
SharedMemoryManager* g_shared_memory = nullptr;
TelemetryHandler* g_telemetry_handler = nullptr;
EventHandler* g_event_handler = nullptr;
ChannelManager* g_channel_manager = nullptr;
TimeController* g_time_controller = nullptr;
JobStateMachine* g_job_state_machine = nullptr;
SessionManager* g_session_manager = nullptr;
WebSocketServer* g_websocket_server = nullptr;
// Held by value, so it needs the full type from memory_offsets.h and, unlike the pointers above,
// has no null state to check.
MemoryOffsets g_memory_offsets;
scs_u32_t g_game_version = 0;

}  // namespace nimbrel
