#pragma once
// Gameplay events and the event ring of the block.
#include <cstddef>
#include <cstdint>

#include "globals.h"
#include "nimbrel/layout/events.h"

namespace nimbrel {

namespace event_code = layout::event_code;

// Payload layouts by record type. Text fields are NUL-terminated char[128]; fill them with
// store_text so a cut never splits a UTF-8 character.
struct FinePayload {  // 1
  uint32_t offence;   // index into the offence table
  uint32_t reserved;
  int64_t amount;
  char location[128];
};
struct TollgatePayload {  // 2
  int64_t amount;
};
struct TransportPayload {  // 3 Ferry, 4 Train
  char source_name[128];
  char target_name[128];
  char source_id[128];
  char target_id[128];
  int64_t amount;
};
struct JobDeliveredPayload {  // 5
  int64_t revenue;
  int64_t earned_xp;
  float delivery_time_minutes;  // delivery time / 60
  float cargo_damage;
  float distance_km;
  uint32_t delivery_time;
  uint8_t late;
  uint8_t auto_park_used;
  uint8_t auto_load_used;
};
struct JobCancelledPayload {  // 6
  int64_t penalty;
};
struct RefuelPayload {  // 7
  char station[128];
  float liters;
  uint32_t reserved;
  int64_t amount;
};
struct CargoDamagePayload {  // 8
  float damage;
  uint32_t reserved;
  int64_t penalty;
};
struct JobPayload {  // 16 Job Initialized, 17 Job Updated, 21 Job Started, 23 Job Finished
  char source_city[128];
  char destination_city[128];
  char cargo[128];
  char source_company[128];
  char destination_company[128];
  int64_t income;
  float distance;    // navigation distance to the destination, m
  float cargo_mass;  // kg
  uint64_t delivery_time;
  uint32_t reserved;
  uint8_t reserved2;
};
struct TrailerPayload {  // 19 Trailer Connected, 22 trailer disconnected
  char name[128];
  char id[128];
};
struct TruckPayload {  // 20 Truck Changed
  char brand[128];
  char name[128];
  char id[128];
};

union EventPayload {
  uint8_t bytes[layout::kRecordPayloadSize];  // first and largest: `EventRecord r{}` zeroes it all
  FinePayload fine;
  TollgatePayload tollgate;
  TransportPayload transport;
  JobDeliveredPayload delivered;
  JobCancelledPayload cancelled;
  RefuelPayload refuel;
  CargoDamagePayload cargo_damage;
  JobPayload job;
  TrailerPayload trailer;
  TruckPayload truck;
};

// One slot of the ring, byte for byte. `EventRecord record{};` gives the zero-filled record
// every producer starts from.
struct EventRecord {
  uint32_t type;
  uint32_t reserved;
  uint64_t timestamp;       // tick count ms
  uint64_t real_timestamp;  // Unix time: ms (telemetry handler, AddEvent) or s (gameplay events)
  EventPayload payload;
  char message[layout::kRecordMessageSize];
};

static_assert(sizeof(EventRecord) == layout::kEventRecordSize);
static_assert(offsetof(EventRecord, type) == layout::kRecordType);
static_assert(offsetof(EventRecord, timestamp) == layout::kRecordTimestamp);
static_assert(offsetof(EventRecord, real_timestamp) == layout::kRecordRealTimestamp);
static_assert(offsetof(EventRecord, payload) == layout::kRecordPayload);
static_assert(offsetof(EventRecord, message) == layout::kRecordMessage);
static_assert(layout::kRecordPayload + offsetof(FinePayload, amount) == layout::payload::kFineAmount);
static_assert(layout::kRecordPayload + offsetof(FinePayload, location) == layout::payload::kFineLocation);
static_assert(layout::kRecordPayload + offsetof(TransportPayload, amount) == layout::payload::kTransportAmount);
static_assert(layout::kRecordPayload + offsetof(JobDeliveredPayload, delivery_time) ==
              layout::payload::kDeliveredTime);
static_assert(layout::kRecordPayload + offsetof(JobDeliveredPayload, auto_load_used) ==
              layout::payload::kDeliveredAutoLoad);
static_assert(layout::kRecordPayload + offsetof(RefuelPayload, liters) == layout::payload::kRefuelLiters);
static_assert(layout::kRecordPayload + offsetof(RefuelPayload, amount) == layout::payload::kRefuelAmount);
static_assert(layout::kRecordPayload + offsetof(CargoDamagePayload, penalty) ==
              layout::payload::kCargoDamagePenalty);
static_assert(layout::kRecordPayload + offsetof(JobPayload, source_company) == layout::payload::kJobSourceCompany);
static_assert(layout::kRecordPayload + offsetof(JobPayload, income) == layout::payload::kJobIncome);
static_assert(layout::kRecordPayload + offsetof(JobPayload, distance) == layout::payload::kJobDistance);
static_assert(layout::kRecordPayload + offsetof(JobPayload, cargo_mass) == layout::payload::kJobCargoMass);
static_assert(layout::kRecordPayload + offsetof(JobPayload, delivery_time) == layout::payload::kJobDeliveryTime);
static_assert(layout::kRecordPayload + offsetof(TruckPayload, id) == layout::payload::kTruckEventId);

// Offence indexes of a Fine record (the game's "fine.offence" texts, in table order).
inline constexpr uint32_t kOffenceGeneric = 13;

// Name of a game event code ("Unknown" for codes without one, 22 included).
const char* GetEventTypeName(uint32_t code);
// Name of an offence index ("Generic" for 13 and anything out of range).
const char* GetOffenceName(uint32_t index);
// Offence index of a "fine.offence" text (13 for null or any other text).
uint32_t OffenceIndex(const char* text);

class EventHandler {
 public:
  explicit EventHandler(SharedMemoryManager* shared_memory);
  ~EventHandler();
  EventHandler(const EventHandler&) = delete;
  EventHandler& operator=(const EventHandler&) = delete;

  // Appends a filled record to the ring; the oldest record is overwritten when the ring is
  // full. Nothing happens while the block is not mapped.
  void AddEventRecord(const EventRecord& record);
  // The telemetry handler's path: logs the type, then AddEventRecord.
  void AddEventWithData(const EventRecord& record);
  // A zero-filled record of `type` with `value` as its timestamp (Job Removed).
  void AddEvent(uint32_t type, uint64_t value);

  // The SDK's gameplay-event callback lands here (game thread).
  void OnGameplayEvent(scs_event_t event, const void* event_info, scs_context_t context);

 private:
  void OnJobStartedEvent();
  void OnJobFinishedEvent();
  // The block, when the state machine and the block both exist (logged otherwise).
  uint8_t* BlockForStateMachine(const char* handler) const;
  void OnFineEvent(const scs_telemetry_gameplay_event_t* info, uint32_t type);
  void OnTollgateEvent(const scs_telemetry_gameplay_event_t* info);
  void OnFerryEvent(const scs_telemetry_gameplay_event_t* info);
  void OnTrainEvent(const scs_telemetry_gameplay_event_t* info);
  void OnTransportEvent(const scs_telemetry_gameplay_event_t* info, uint32_t type);
  void OnRefuelEvent(const scs_telemetry_gameplay_event_t* info);
  void OnJobDeliveredEvent(const scs_telemetry_gameplay_event_t* info);
  void OnJobCancelledEvent(const scs_telemetry_gameplay_event_t* info);
  void ClearJobAndTrailer(const char* event_id);

  SharedMemoryManager* shared_memory_;
};

}  // namespace nimbrel
