#pragma once
// Channel values, configuration events and the per-frame export into the block.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "globals.h"
#include "value_store.h"

namespace nimbrel {

struct JobEventData;

// Set when a jump of the game clock suggests the cargo was loaded; process-wide.
extern bool time_skip_detected;

class TelemetryHandler {
 public:
  TelemetryHandler(const SdkRegistration* sdk, SharedMemoryManager* shared_memory);
  ~TelemetryHandler();

  void OnConfiguration(const scs_telemetry_configuration_t* info);
  void OnFrame();

  // One encoded channel value (the channel callbacks' common path): dumped, then stored.
  void WriteChannelValue(const char* name, uint8_t encoding, uint32_t index, const void* value);
  // The same for a value delivered to a registration: found by its slot when name and index
  // are the registered ones.
  void WriteChannelValue(ChannelSlot& slot, const char* name, uint8_t encoding, uint32_t index, const void* value);
  void ProcessChannelValue(uint16_t channel_id, uint8_t encoding, uint32_t index, const void* value);
  // What the value store keeps of one channel: a function per channel id, null for the
  // channels that are only dumped. A registration looks it up once.
  using StoreFn = void (*)(const void* value, uint32_t index, TelemetryHandler& handler, uint8_t encoding);
  static constexpr std::size_t kStoreTableSize = 169;
  static StoreFn StoreFor(uint16_t channel_id);
  static void WarnUnhandledChannel(const char* name);

  // The SDK channel callbacks, one per value type; the context is the ChannelSlot.
  static void OnBoolChannel(scs_string_t name, scs_u32_t index, const scs_value_t* value, scs_context_t context);
  static void OnS32Channel(scs_string_t name, scs_u32_t index, const scs_value_t* value, scs_context_t context);
  static void OnU32Channel(scs_string_t name, scs_u32_t index, const scs_value_t* value, scs_context_t context);
  static void OnFloatChannel(scs_string_t name, scs_u32_t index, const scs_value_t* value, scs_context_t context);
  static void OnFVectorChannel(scs_string_t name, scs_u32_t index, const scs_value_t* value,
                               scs_context_t context);
  static void OnFPlacementChannel(scs_string_t name, scs_u32_t index, const scs_value_t* value,
                                  scs_context_t context);
  static void OnDPlacementChannel(scs_string_t name, scs_u32_t index, const scs_value_t* value,
                                  scs_context_t context);

  const ValueStore& values() const { return values_.get(); }

 private:
  // A value delivered to its registration: kSize bytes of kEncoding.
  template <uint8_t kEncoding, std::size_t kSize>
  static void Deliver(const char* name, uint32_t index, const void* value, ChannelSlot& slot);
  template <uint8_t kEncoding, std::size_t kSize>
  static void WriteEntry(uint8_t* entry, uint32_t index, const void* value, ChannelSlot& slot);
  template <uint8_t kEncoding, std::size_t kSize>
  static void DeliverChecked(const char* name, uint32_t index, const void* value, ChannelSlot& slot);
  template <uint8_t kEncoding, std::size_t kSize>
  static void WriteEntryBeforeFrame(uint8_t* entry, uint32_t index, const void* value, ChannelSlot& slot);
  void KeepEntry(ChannelSlot& slot);
  void DeliverLookedUp(ChannelSlot& slot, uint8_t encoding, uint32_t index, const void* value);

 public:

  // Job detection (job_detection.cpp): once per frame inside OnFrame, and the reset the
  // delivered/cancelled handlers call.
  void DetectJob(uint8_t* block);
  void ResetJobFlags();

 private:
  // What DetectJob sets off (job_detection.cpp).
  bool JobFallbackChange(bool present);
  void JobClockMoved(uint8_t* block);
  void JobCargoLoaded(uint8_t* block);
  void JobRemovedFromConfig();
  void JobRemoved();
  // The job announced last (by its configuration or the fallback), kept for its events.
  void RememberJob(std::string_view cargo, std::string_view source_city, std::string_view source_company,
                   std::string_view destination_city, std::string_view destination_company, int64_t income,
                   uint32_t delivery_time);
  JobEventData RememberedJob(float distance, float cargo_mass) const;

 private:
  uint8_t* BlockData() const;
  void OnTruckConfiguration(uint8_t* block, const scs_named_value_t* attributes);
  void OnTrailerConfiguration(uint8_t* block, const scs_named_value_t* attributes);
  void OnJobConfiguration(uint8_t* block, const scs_named_value_t* attributes);
  void ExportDrive(uint8_t* block) const;
  void ExportCondition(uint8_t* block) const;
  void ExportEveryFrame(uint8_t* block);
  void ExportTrailer(uint8_t* block);

  const SdkRegistration* sdk_;
  SharedMemoryManager* shared_memory_;

  // Latest channel and configuration values (channel callbacks, configuration events),
  // with the groups written since the last export marked.
  MarkedValueStore values_{};
  // The block the last export went to: a new one takes every group.
  const uint8_t* exported_to_ = nullptr;

  // --- job state shared by the configuration handling and job detection ---
  char last_job_cargo_[128] = {};
  char last_job_source_city_[128] = {};
  char last_job_source_company_[128] = {};
  char last_job_destination_city_[128] = {};
  char last_job_destination_company_[128] = {};
  int64_t last_job_income_ = 0;
  uint32_t last_job_delivery_time_ = 0;
  bool job_initialized_ = false;
  // Trailer state last announced (trailer configuration and per-frame export).
  bool last_trailer_attached_ = false;
  bool job_from_config_ = false;
  bool job_started_ = false;
  uint32_t last_game_minutes_ = 0;

  // The block's clock fields for the game minute last exported.
  struct GameClock {
    uint32_t minutes = 0, hour = 0, minute = 0, day_of_week = 0;
    static GameClock Of(uint32_t minutes) { return {minutes, (minutes / 60) % 24, minutes % 60, (minutes / 1440) % 7}; }
  } clock_;

  // trailer.connected state last written to the diagnostic line.
  uint8_t last_trailer_state_logged_ = 0;
};

}  // namespace nimbrel
