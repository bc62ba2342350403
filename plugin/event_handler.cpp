#include "event_handler.h"

#include <cstring>

#include "log.h"
#include "nimbrel/block_access.h"
#include "platform/system.h"
#include "shared_memory_manager.h"

namespace nimbrel {

namespace {

constexpr const char* kOffenceTexts[kOffenceGeneric] = {
    "crash",           "avoid_sleeping",   "wrong_way",         "speeding_camera",
    "no_lights",       "red_signal",       "speeding",          "avoid_weighing",
    "illegal_trailer", "avoid_inspection", "illegal_border_crossing", "hard_shoulder_violation",
    "damaged_vehicle_usage"};
constexpr const char* kOffenceNames[kOffenceGeneric + 1] = {
    "Crash",           "Avoid Sleeping",   "Wrong Way",         "Speeding (Camera)",
    "No Lights",       "Red Signal",       "Speeding",          "Avoid Weighing",
    "Illegal Trailer", "Avoid Inspection", "Illegal Border Crossing", "Hard Shoulder Violation",
    "Damaged Vehicle Usage", "Generic"};

}  // namespace

const char* GetEventTypeName(uint32_t code) {
  switch (code) {
    case 1: return "Fine";
    case 2: return "Tollgate";
    case 3: return "Ferry";
    case 4: return "Train";
    case 5: return "Job Delivered";
    case 6: return "Job Cancelled";
    case 7: return "Refuel";
    case 8: return "Cargo Damage";
    case 9: return "Fined: Speeding";
    case 10: return "Fined: Red Light";
    case 11: return "Fined: Crash";
    case 12: return "Fined: Wrong Way";
    case 16: return "Job Initialized";
    case 17: return "Job Updated";
    case 18: return "Job Removed";
    case 19: return "Trailer Connected";
    case 20: return "Truck Changed";
    case 21: return "Job Started";
    case 23: return "Job Finished";
    default: return "Unknown";
  }
}

const char* GetOffenceName(uint32_t index) {
  return index < kOffenceGeneric ? kOffenceNames[index] : kOffenceNames[kOffenceGeneric];
}

uint32_t OffenceIndex(const char* text) {
  if (!text) return kOffenceGeneric;
  for (uint32_t i = 0; i < kOffenceGeneric; ++i) {
    if (std::strcmp(text, kOffenceTexts[i]) == 0) return i;
  }
  return kOffenceGeneric;
}

EventHandler::EventHandler(SharedMemoryManager* shared_memory) : shared_memory_(shared_memory) {
  Log("EventHandler initialized");
}

EventHandler::~EventHandler() { Log("EventHandler destroyed"); }

void EventHandler::AddEventRecord(const EventRecord& record) {
  uint8_t* block = shared_memory_ ? shared_memory_->GetData() : nullptr;
  if (!block) return;
  // The indexes live in memory another process can write: keep them in range so a bad value
  // never moves a copy outside the ring.
  uint32_t write = load<uint32_t>(block, layout::kEventWriteIndex) % layout::kEventSlotCount;
  uint32_t read = load<uint32_t>(block, layout::kEventReadIndex) % layout::kEventSlotCount;
  uint32_t count = load<uint32_t>(block, layout::kEventCount);
  if (count > layout::kEventSlotCount) count = layout::kEventSlotCount;

  std::memcpy(block + layout::event_slot(write), &record, sizeof(EventRecord));
  write = (write + 1) % layout::kEventSlotCount;
  if (count < layout::kEventSlotCount) {
    ++count;
  } else {
    read = (read + 1) % layout::kEventSlotCount;
  }
  store<uint32_t>(block, layout::kEventWriteIndex, write);
  store<uint32_t>(block, layout::kEventReadIndex, read);
  store<uint32_t>(block, layout::kEventCount, count);
  Log("Event added to queue: %s (count: %d)", GetEventTypeName(record.type), static_cast<int>(count));
}

void EventHandler::AddEventWithData(const EventRecord& record) {
  Log("Adding event with data: %s", GetEventTypeName(record.type));
  AddEventRecord(record);
}

void EventHandler::AddEvent(uint32_t type, uint64_t value) {
  EventRecord record{};
  record.type = type;
  record.timestamp = value;
  record.real_timestamp = platform::unix_ms();
  AddEventRecord(record);
}

void EventHandler::OnGameplayEvent(scs_event_t, const void*, scs_context_t) {}

}  // namespace nimbrel
