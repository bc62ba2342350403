#pragma once
// The event-ring records the telemetry handler raises (configuration and trailer changes).
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "nimbrel/block_layout.h"

namespace nimbrel {

namespace telemetry_events {
inline constexpr uint32_t kJobInitialized = layout::event_code::kJobInitialized,
                          kTrailerConnected = layout::event_code::kTrailerConnected,
                          kTruckChanged = layout::event_code::kTruckChanged,
                          kTrailerDisconnected = layout::event_code::kTrailerDisconnected;
}  // namespace telemetry_events

struct JobEventData {
  std::string_view source_city, destination_city, cargo, source_company, destination_company;
  int64_t income = 0;
  float distance = 0;    // m
  float cargo_mass = 0;  // kg
  uint64_t delivery_time = 0;
};

namespace telemetry_events {
// Time stamps are the tick count and Unix time in ms; texts fill the payload's text slots
// 1, 2, 3 in order. Do nothing without an event handler.
void RaiseTextEvent(uint32_t type, std::initializer_list<std::string_view> texts, const char* message);
void RaiseJobEvent(uint32_t type, const JobEventData& job, const char* message);
}  // namespace telemetry_events

}  // namespace nimbrel
