#pragma once
// The plug-in's process-wide objects: created by scs_telemetry_init in a fixed order and
// destroyed by scs_telemetry_shutdown. Null while they do not exist; every user checks.
#include "sdk/scs_sdk.h"

namespace nimbrel {

class SharedMemoryManager;
class TelemetryHandler;
struct ChannelSlot;
class EventHandler;
class ChannelManager;
class TimeController;
class JobStateMachine;
class SessionManager;
class WebSocketServer;
struct MemoryOffsets;

// The four registration callbacks the game hands over at init.
struct SdkRegistration {
  scs_telemetry_register_for_event_t register_for_event = nullptr;
  scs_telemetry_unregister_from_event_t unregister_from_event = nullptr;
  scs_telemetry_register_for_channel_t register_for_channel = nullptr;
  scs_telemetry_unregister_from_channel_t unregister_from_channel = nullptr;
};

extern SdkRegistration* g_sdk;
extern SharedMemoryManager* g_shared_memory;
extern TelemetryHandler* g_telemetry_handler;
extern EventHandler* g_event_handler;
extern ChannelManager* g_channel_manager;
extern TimeController* g_time_controller;
extern JobStateMachine* g_job_state_machine;
extern SessionManager* g_session_manager;
extern WebSocketServer* g_websocket_server;
extern MemoryOffsets g_memory_offsets;
// Game version as the SDK passed it ((major << 16) | minor), 0 when unknown.
extern scs_u32_t g_game_version;

}  // namespace nimbrel
