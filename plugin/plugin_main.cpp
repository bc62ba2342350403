// The library's entry points and the frame loop the game drives.
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "channel_manager.h"
#include "event_handler.h"
#include "globals.h"
#include "job_state_machine.h"
#include "log.h"
#include "nimbrel/logged_text.h"
#include "memory_offsets.h"
#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "platform/system.h"
#include "sdk/scs_sdk.h"
#include "shared_memory_manager.h"
#include "telemetry_handler.h"
#include "telemetry_snapshot.h"
#include "time_controller.h"
#include "websocket_server.h"

namespace nimbrel {

namespace {

namespace L = layout;

// The success message in Init spells out port 9001 as text, so a change here has to be made there
// too.
constexpr uint16_t kWebSocketPort = 9001;
// Counted in frames, not in time: at 60 frames per second the profile check runs about once a
// second.
constexpr int kProfileWatchEvery = 60;
// Also in frames: at 60 frames per second connected clients get about ten snapshots a second.
constexpr int kBroadcastEvery = 6;

// Holds copies of the game's four callback pointers. g_sdk points here between a successful init
// and shutdown and is null otherwise, so nothing keeps a pointer into the init parameters.
SdkRegistration g_registration_record;

// Process-wide: they keep their values across a shutdown and a later init.
int g_profile_watch_counter = 0;
// Advances only while a client is connected and keeps its value in between. If it stopped at 4,
// the second frame after the next client joins sends a snapshot.
int g_broadcast_counter = 0;
// While this and the delivery count below are both 0 there is no baseline, and CheckProfileChange
// only records what it reads.
float g_last_profile_distance = 0.0f;
uint32_t g_last_profile_deliveries = 0;

// Takes the pointer by reference so that the caller's global itself becomes null. The callbacks
// test these globals before use, and deleting a null pointer does nothing, so a partly built set
// can go through here as well.
template <class T>
void Destroy(T*& object) {
  delete object;
  object = nullptr;
}

// Compares the profile totals in the block with those of the previous check and treats a fall as a
// switch to another profile. A switch cancels the job and ends an active session. The new values
// become the baseline in either case, so one switch is reported once.
void CheckProfileChange() {
  if (!g_shared_memory || !g_shared_memory->IsMapped()) return;
  const uint8_t* block = g_shared_memory->GetData();
  const float distance = load<float>(block, L::kProfileDistance);
  const uint32_t deliveries = load<uint32_t>(block, L::kProfileDeliveries);
  const bool have_baseline = g_last_profile_distance > 0.0f || g_last_profile_deliveries != 0;
  // Distance may fall by up to 100 without effect, while any fall in deliveries counts. With a
  // last distance of 5000, a reading of 4950 passes because 4900 is not above it, but 4850
  // triggers the change.
  if (have_baseline &&
      (g_last_profile_distance - 100.0f > distance || deliveries < g_last_profile_deliveries)) {
    Log("[ANTI-CHEAT] Profile change detected! Distance: %.1f -> %.1f, Deliveries: %u -> %u",
        g_last_profile_distance, distance, g_last_profile_deliveries, deliveries);
    if (g_job_state_machine) {
      g_job_state_machine->OnJobCancelled();
      Log("[ANTI-CHEAT] Job cancelled due to profile change");
    }
    if (g_session_manager && g_session_manager->IsActive()) {
      g_session_manager->EndSession();
      Log("[ANTI-CHEAT] Session ended due to profile change");
    }
  }
  g_last_profile_distance = distance;
  g_last_profile_deliveries = deliveries;
}

// Runs the work of one frame. The snapshot goes out last, so it is read from the block after this
// frame's handler, time, command and telemetry steps.
void OnFrameStart(scs_event_t, const void*, scs_context_t) {
  if (!g_shared_memory || !g_telemetry_handler) return;
  // Counts 59 frames without a check, then checks on the 60th and starts again from 0.
  if (++g_profile_watch_counter >= kProfileWatchEvery) {
    g_profile_watch_counter = 0;
    CheckProfileChange();
  }
  g_telemetry_handler->OnFrame();
  if (g_time_controller) g_time_controller->Update();
  g_shared_memory->ProcessCommands();
  g_shared_memory->UpdateFromScsTelemetry();
  if (g_websocket_server && g_websocket_server->GetClientCount() > 0) {
    if (++g_broadcast_counter >= kBroadcastEvery) {
      g_broadcast_counter = 0;
      PushSnapshot(*g_websocket_server, g_shared_memory->GetData());
    }
  }
}

// Serves both the paused and the started event. Every event other than paused stores 0, so
// registering it for a further event would mark the game as running.
void OnPauseChange(scs_event_t event, const void*, scs_context_t) {
  if (!g_shared_memory || !g_shared_memory->IsMapped()) return;
  const bool paused = event == SCS_TELEMETRY_EVENT_paused;
  store<uint8_t>(g_shared_memory->GetData(), L::kStatusGamePaused, paused ? 1 : 0);
  Log("Game %s", paused ? "PAUSED" : "UNPAUSED");
}

// A null record or a null id is logged as empty text. The record is then passed on unchanged, so
// OnConfiguration receives the null pointer too.
void OnConfigurationEvent(scs_event_t, const void* event_info, scs_context_t) {
  if (!g_telemetry_handler) return;
  const auto* info = static_cast<const scs_telemetry_configuration_t*>(event_info);
  Log("Configuration event: %s", LoggedText(info && info->id ? info->id : "").c_str());
  g_telemetry_handler->OnConfiguration(info);
}

void OnGameplayEventCallback(scs_event_t event, const void* event_info, scs_context_t context) {
  if (g_event_handler) g_event_handler->OnGameplayEvent(event, event_info, context);
}

// Has to run before the shared memory is released: four of these objects were constructed with the
// g_shared_memory pointer.
void DestroyHandlers() {
  Destroy(g_telemetry_handler);
  Destroy(g_event_handler);
  Destroy(g_channel_manager);
  Destroy(g_time_controller);
  Destroy(g_job_state_machine);
  Destroy(g_session_manager);
}

// Cleanup runs explicitly and again from the destructor; the second run finds no view left to
// unmap.
void ReleaseSharedMemory() {
  if (!g_shared_memory) return;
  g_shared_memory->Cleanup();
  Destroy(g_shared_memory);
}

// A failed init must leave nothing behind: no block flagged active, no registration, no log handle.
scs_result_t FailInit(scs_result_t result) {
  // Handlers go before the block they point to. The WebSocket server needs no step here, because
  // Init creates it after the last place that can fail.
  DestroyHandlers();
  ReleaseSharedMemory();
  g_sdk = nullptr;
  CloseLog();
  return result;
}

// Starts from all zeros because the loaders leave entries alone that the file lacks; without the
// reset, a second init in the same process would keep offsets from the previous run. The result
// tells whether a file was loaded, and Init checks the offsets themselves with IsValid.
bool LoadMemoryOffsets() {
  g_memory_offsets = MemoryOffsets{};
  bool loaded = false;
  if (g_game_version != 0) {
    char version_text[32];
    // The version goes into the file name as one packed decimal number. Game version 1.14 is 65536
    // + 14, which gives nimbrel_memory_offsets_65550.json.
    std::snprintf(version_text, sizeof version_text, "%u", g_game_version);
    Log("Loading memory offsets for game version: %s", version_text);
    if (LoadOffsetsForVersion(version_text, &g_memory_offsets)) {
      Log("Memory offsets file loaded from version-specific file");
      loaded = true;
    } else if (LoadOffsetsFile(nullptr, &g_memory_offsets)) {
      Log("Memory offsets file loaded from default file");
      loaded = true;
    } else {
      Log("WARNING: Memory offsets file not found. Using defaults (0 = invalid)");
      Log("Create memory_offsets.json in Documents\\Euro Truck Simulator 2\\ or Documents\\American Truck "
          "Simulator\\");
    }
  } else {
    Log("WARNING: Game version unknown, loading default offsets");
    // LoadOffsetsFile also returns false for a file it could read but that holds no valid offsets,
    // so here false does not have to mean that the file is absent.
    loaded = LoadOffsetsFile(nullptr, &g_memory_offsets);
  }
  return loaded;
}

// Builds everything in order of dependence: log, offsets, callback record, shared memory,
// handlers, registrations, status flags and last the server. Failures up to the handlers go
// through FailInit, which takes down what exists so far.
scs_result_t Init(scs_u32_t version, const scs_telemetry_init_params_v100_t* params) {
  // Versions compare as packed numbers, so 1.0 to 1.2 is 65536 to 65538. Both rejections come
  // before OpenLog and leave nothing to undo.
  if (version < SCS_MAKE_VERSION(1u, 0u) || version > SCS_MAKE_VERSION(1u, 2u)) return SCS_RESULT_unsupported;
  if (!params) return SCS_RESULT_invalid_parameter;

  OpenLog();
  DebugOut("scs_telemetry_init: entry point reached.");
  Log("===========================================");
  Log("Nimbrel Halvesta SDK v%d.%d.%d", 1, 0, 0);
  Log("===========================================");

  // Must be set before LoadMemoryOffsets, which picks the file by it.
  g_game_version = params->common.game_version;
  const bool offsets_loaded = LoadMemoryOffsets();
  const bool offsets_valid = IsValid(g_memory_offsets);
  Log("Offset validation check: economy_balance=%p, vehicle_engine_wear=%p, profile_level=%p, "
      "ai_vehicle_array_base=%p",
      reinterpret_cast<void*>(g_memory_offsets.economy_balance),
      reinterpret_cast<void*>(g_memory_offsets.vehicle_engine_wear),
      reinterpret_cast<void*>(g_memory_offsets.profile_level),
      reinterpret_cast<void*>(g_memory_offsets.ai_vehicle_array_base));
  Log(">>> CHECKPOINT 1: offsets done");
  FlushLog();
  Log("IsValid() returned: %s", offsets_valid ? "true" : "false");
  FlushLog();
  if (offsets_loaded && !offsets_valid) Log("Memory offsets file found but all offsets are zero (not yet discovered)");

  g_registration_record.register_for_event = params->register_for_event;
  g_registration_record.unregister_from_event = params->unregister_from_event;
  g_registration_record.register_for_channel = params->register_for_channel;
  g_registration_record.unregister_from_channel = params->unregister_from_channel;
  g_sdk = &g_registration_record;
  // Only the two register callbacks are required. The unregister pointers may be null, which is
  // why Shutdown tests the one it uses.
  if (!params->register_for_event || !params->register_for_channel) {
    Log("ERROR: Telemetry interface missing required callbacks");
    return FailInit(SCS_RESULT_invalid_parameter);
  }

  // Exceptions are caught here although scs_telemetry_init catches them too: the outer handlers
  // only log and return an error, while FailInit also releases the block and closes the log.
  try {
    g_shared_memory = new SharedMemoryManager();
    if (!g_shared_memory->Create()) {
      Log("ERROR: Failed to initialize shared memory");
      return FailInit(SCS_RESULT_generic_error);
    }
  } catch (const std::exception& e) {
    Log("FATAL: Exception during shared memory initialization: %s", e.what());
    return FailInit(SCS_RESULT_generic_error);
  } catch (...) {
    Log("FATAL: Unknown exception during shared memory initialization");
    return FailInit(SCS_RESULT_generic_error);
  }
  Log("Nimbrel Halvesta Plugin LOADED (Shared Memory: %s)", L::kBlockName);

  try {
    // Each object is stored in its global as soon as it is built, so if a later constructor
    // throws, FailInit can still find and delete the earlier ones.
    g_telemetry_handler = new TelemetryHandler(g_sdk, g_shared_memory);
    // Throws with only the telemetry handler built, which takes the catch below through the
    // cleanup of a partial set.
    if (platform::test_fault("handler_init")) throw std::runtime_error("injected handler failure");
    g_event_handler = new EventHandler(g_shared_memory);
    g_channel_manager = new ChannelManager(g_sdk, g_shared_memory);
    g_channel_manager->SetTelemetryHandler(g_telemetry_handler);
    g_time_controller = new TimeController(g_shared_memory);
    g_job_state_machine = new JobStateMachine();
    g_session_manager = new SessionManager();
    Log("Job State Machine and Session Manager initialized");
  } catch (const std::exception& e) {
    Log("FATAL: Exception during handler initialization: %s", e.what());
    return FailInit(SCS_RESULT_generic_error);
  } catch (...) {
    Log("FATAL: Unknown exception during handler initialization");
    return FailInit(SCS_RESULT_generic_error);
  }

  if (offsets_valid) {
    Log("Valid offsets loaded - offset scanner will not auto-start");
  } else {
    Log("No valid offsets found - auto-starting offset scanner");
    Log("The scanner will automatically find offsets while you play the game");
    Log("Found offsets will be saved to nimbrel_memory_offsets.json");
  }

  // Registered only now that the handlers exist, since the game may call back from here on.
  g_sdk->register_for_event(SCS_TELEMETRY_EVENT_frame_start, OnFrameStart, nullptr);
  g_sdk->register_for_event(SCS_TELEMETRY_EVENT_paused, OnPauseChange, nullptr);
  g_sdk->register_for_event(SCS_TELEMETRY_EVENT_started, OnPauseChange, nullptr);
  g_sdk->register_for_event(SCS_TELEMETRY_EVENT_configuration, OnConfigurationEvent, nullptr);
  g_sdk->register_for_event(SCS_TELEMETRY_EVENT_gameplay, OnGameplayEventCallback, nullptr);
  Log("Event callbacks registered");

  g_channel_manager->RegisterAllChannels();
  Log("Telemetry channels registered");

  char version_text[32] = "unknown";
  // Create already wrote the version and the SDK flag; kPluginAlive follows here, once handlers
  // and registrations are in place. The packed game version is split for display: 65550 becomes
  // "1.14".
  if (uint8_t* block = g_shared_memory->GetData()) {
    store<uint32_t>(block, L::kStatusVersionMajor, 1);
    store<uint32_t>(block, L::kStatusVersionMinor, 0);
    store<uint32_t>(block, L::kStatusVersionPatch, 0);
    store<uint8_t>(block, L::kStatusSdkActive, 1);
    store<uint8_t>(block, L::kPluginAlive, 1);
    std::snprintf(version_text, sizeof version_text, "%d.%d", static_cast<int>(g_game_version >> 16),
                  static_cast<int>(g_game_version & 0xFFFF));
    store_text(block, L::kStatusGameVersion, L::kStatusGameVersionSize, version_text);
  }
  Log("Nimbrel SDK initialized successfully!");
  Log("Game version: %s", version_text);
  Log("Shared memory: %d KB", static_cast<int>(L::kBlockSize / 1024));

  // In the first run of the process this only records a baseline. After a shutdown and a new init,
  // it compares with the totals the previous run left behind.
  CheckProfileChange();
  // A new block and a new server: no connection of the last run is known, and its records
  // are gone with its block.
  ForgetEventCursors();

  // The server is optional. When it fails to start or throws, its pointer goes back to null,
  // OnFrameStart skips the broadcast, and init still reports success.
  try {
    g_websocket_server = new WebSocketServer();
    if (g_websocket_server->Start(kWebSocketPort)) {
      Log("[WebSocket] Server started successfully on port 9001");
    } else {
      Log("[WebSocket] Failed to start server");
      Destroy(g_websocket_server);
    }
  } catch (const std::exception& e) {
    Log("[WebSocket] Exception during server initialization: %s", e.what());
    Destroy(g_websocket_server);
  } catch (...) {
    Log("[WebSocket] Unknown exception during server initialization");
    Destroy(g_websocket_server);
  }
  return SCS_RESULT_ok;
}

// Takes things down in the reverse sense of Init: callbacks first, so that no new frame reaches
// objects about to go, then the server, the handlers and the block. The log closes last because
// the earlier steps write to it. Each step tests for null, so it also copes with a failed init.
void Shutdown() {
  Log("Shutting down Nimbrel SDK...");
  if (g_sdk && g_sdk->unregister_from_event) {
    // Covers event ids 1 to 6 in one loop, including frame_end, which Init does not register; the
    // results are ignored.
    for (scs_event_t event = SCS_TELEMETRY_EVENT_frame_start; event <= SCS_TELEMETRY_EVENT_gameplay; ++event) {
      g_sdk->unregister_from_event(event);
    }
  }
  if (g_websocket_server) {
    g_websocket_server->Stop();
    Destroy(g_websocket_server);
    Log("[WebSocket] Server stopped");
  }
  Destroy(g_telemetry_handler);
  Destroy(g_event_handler);
  Destroy(g_channel_manager);
  Destroy(g_session_manager);
  Destroy(g_job_state_machine);
  Destroy(g_time_controller);
  // A static call outside the null test below, so the finder is stopped even when no block exists.
  SharedMemoryManager::StopOtherBlockFinder();
  if (g_shared_memory) {
    g_shared_memory->ClearActiveFlags();
    ReleaseSharedMemory();
  }
  g_sdk = nullptr;
  Log("Nimbrel SDK shut down successfully");
  CloseLog();
}

// Runs when the library is loaded, before the game can call scs_telemetry_init, and passes on the
// address of a function that lies inside this module.
__attribute__((constructor)) void OnProcessAttach() {
  SetModuleAddress(reinterpret_cast<const void*>(&OnProcessAttach));
}

}  // namespace
}  // namespace nimbrel

// The library's only exports.
#ifdef _WIN32
#define NIMBREL_EXPORT __declspec(dllexport)
#else
// Keeps the entry points exported even when the library is built with hidden default visibility.
#define NIMBREL_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// The C boundary to the game: no C++ exception may cross it, so each one becomes a generic error
// code.
NIMBREL_EXPORT scs_result_t scs_telemetry_init(const scs_u32_t version,
                                              const scs_telemetry_init_params_v100_t* params) {
  try {
    return nimbrel::Init(version, params);
  } catch (const std::exception& e) {
    nimbrel::DebugOut("FATAL: Exception in scs_telemetry_init");
    nimbrel::DebugOut(e.what());
    char line[1100];
    // Text that does not fit is cut at 1099 characters, and then the closing line break is lost as
    // well.
    std::snprintf(line, sizeof line, "FATAL EXCEPTION: %s\n", e.what());
    nimbrel::LogRaw(line);
    return SCS_RESULT_generic_error;
  } catch (...) {
    nimbrel::DebugOut("FATAL: Unknown exception in scs_telemetry_init");
    nimbrel::LogRaw("FATAL EXCEPTION: Unknown exception\n");
    return SCS_RESULT_generic_error;
  }
}

NIMBREL_EXPORT void scs_telemetry_shutdown(void) {
  try {
    nimbrel::Shutdown();
  } catch (...) {
    nimbrel::DebugOut("FATAL: Unknown exception in scs_telemetry_shutdown");
  }
}

}  // extern "C"
