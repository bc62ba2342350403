#pragma once
// Registers the telemetry channels with the game and numbers them.
#include <cstdint>
#include <deque>

#include "globals.h"
#include "shared_memory_manager.h"

namespace nimbrel {

// What a channel callback is given as its context: the registration itself, so that the
// value finds its handler, its channel id and its dump entry without a look-up by name.
// One cache line each: what every delivery reads comes first.
struct alignas(64) ChannelSlot {
  TelemetryHandler* handler = nullptr;  // set for every slot handed to the game
  const char* seen_name = nullptr;  // the caller's pointer last found equal to `name`
  // The channel's dump entry as last checked, kept while the dump's generation is this one;
  // null with a current generation: a full table without the channel. 0: nothing kept.
  uint8_t* entry = nullptr;
  // What the value store keeps of it (TelemetryHandler::StoreFor); null: dump only.
  void (*store)(const void* value, uint32_t index, TelemetryHandler& handler, uint8_t encoding) = nullptr;
  uint64_t generation = 0;
  uint32_t index = 0;
  // Read only when a value takes the checked way.
  uint16_t channel_id = 0;
  SharedMemoryManager::DumpHint dump;
  const char* name = nullptr;  // as registered
};
static_assert(sizeof(ChannelSlot) == 64);

class ChannelManager {
 public:
  ChannelManager(const SdkRegistration* sdk, SharedMemoryManager* shared_memory);
  ~ChannelManager();

  void SetTelemetryHandler(TelemetryHandler* handler) { context_ = handler; }
  void RegisterAllChannels();
  // The channel's own id (1..168), 0 for a null name or a name the plug-in does not know.
  static uint16_t GetChannelId(const char* name);

  struct ChannelEntry {
    const char* name;
    scs_value_type_t type;
    scs_telemetry_channel_callback_t callback;
    scs_u32_t index_count;  // 0: not indexed; N: indices 0..N-1
  };

 private:
  void RegisterTable(const ChannelEntry* table, std::size_t count);
  void RegisterVehicleChannels();
  void RegisterTrailerChannels();
  void RegisterChannel(const char* name, scs_u32_t index, scs_value_type_t type,
                       scs_telemetry_channel_callback_t callback);

  const SdkRegistration* sdk_;
  SharedMemoryManager* shared_memory_;
  TelemetryHandler* context_ = nullptr;
  std::deque<ChannelSlot> slots_;  // one per registration; stable addresses
};

}  // namespace nimbrel
