#pragma once
// Channel values, configuration events and the per-frame export into the block.
#include <cstdint>

#include "globals.h"

namespace nimbrel {

// Set when a jump of the game clock suggests the cargo was loaded; process-wide.
extern bool time_skip_detected;

class TelemetryHandler {
 public:
  TelemetryHandler(const SdkRegistration* sdk, SharedMemoryManager* shared_memory);
  ~TelemetryHandler();

  void OnConfiguration(const scs_telemetry_configuration_t* info);
  void OnFrame();

  // Job detection (job_detection.cpp): once per frame inside OnFrame, and the reset the
  // delivered/cancelled handlers call.
  void DetectJob(uint8_t* block);
  void ResetJobFlags();

 private:
  const SdkRegistration* sdk_;
  SharedMemoryManager* shared_memory_;

  // --- job state shared by the configuration handling and job detection ---
  char last_job_cargo_[128] = {};
  char last_job_source_city_[128] = {};
  char last_job_source_company_[128] = {};
  char last_job_destination_city_[128] = {};
  char last_job_destination_company_[128] = {};
  int64_t last_job_income_ = 0;
  uint32_t last_job_delivery_time_ = 0;
  bool job_initialized_ = false;
  bool job_from_config_ = false;
  bool job_started_ = false;
  uint32_t last_game_minutes_ = 0;
};

}  // namespace nimbrel
