#pragma once
// Part of the block layout; included through nimbrel/block_layout.h.
// The event ring: three header words and 32 fixed-size event records. The plug-in appends;
// the snapshot builder drains the oldest records by advancing the read index and lowering
// the count.
#include <cstddef>
#include <cstdint>

namespace nimbrel::layout {

// Ring header (absolute block offsets).
inline constexpr std::size_t kEventWriteIndex = 4552;  // u32: slot the next record goes to, 0..31
inline constexpr std::size_t kEventReadIndex = 4556;   // u32: slot of the oldest queued record, 0..31
inline constexpr std::size_t kEventCount = 4560;       // u32: queued records, 0..32
inline constexpr std::size_t kEventReserved = 4564;    // 4 bytes
inline constexpr std::size_t kEventSlots = 4568;       // first slot
inline constexpr uint32_t kEventSlotCount = 32;
inline constexpr std::size_t kEventRecordSize = 952;
inline constexpr std::size_t event_slot(uint32_t i) { return kEventSlots + kEventRecordSize * i; }

// EventRecord fields (offsets within a record).
inline constexpr std::size_t kRecordType = 0;            // u32 game event code
inline constexpr std::size_t kRecordTimestamp = 8;       // u64 tick ms (Job Removed: the value given)
inline constexpr std::size_t kRecordRealTimestamp = 16;  // u64 Unix ms, or Unix s for gameplay events
inline constexpr std::size_t kRecordPayload = 24, kRecordPayloadSize = 672;
inline constexpr std::size_t kRecordMessage = 696, kRecordMessageSize = 256;
inline constexpr std::size_t kRecordTextSize = 128;  // every text field of a payload

// Game event codes (shared with the application's event enumeration).
namespace event_code {
inline constexpr uint32_t kFine = 1, kTollgate = 2, kFerry = 3, kTrain = 4, kJobDelivered = 5, kJobCancelled = 6,
                          kRefuel = 7, kCargoDamage = 8, kFinedSpeeding = 9, kFinedRedLight = 10, kFinedCrash = 11,
                          kFinedWrongWay = 12, kJobInitialized = 16, kJobUpdated = 17, kJobRemoved = 18,
                          kTrailerConnected = 19, kTruckChanged = 20, kJobStarted = 21, kTrailerDisconnected = 22,
                          kJobFinished = 23;
}  // namespace event_code

// Payload fields by type (offsets within a record).
namespace payload {
// 1 Fine
inline constexpr std::size_t kFineOffence = 24;   // u32 offence index
inline constexpr std::size_t kFineAmount = 32;    // i64
inline constexpr std::size_t kFineLocation = 40;  // char[128]
// 2 Tollgate
inline constexpr std::size_t kTollAmount = 24;  // i64
// 3 Ferry, 4 Train
inline constexpr std::size_t kTransportSourceName = 24, kTransportTargetName = 152, kTransportSourceId = 280,
                             kTransportTargetId = 408;  // char[128] each
inline constexpr std::size_t kTransportAmount = 536;    // i64
// 5 Job Delivered
inline constexpr std::size_t kDeliveredRevenue = 24;         // i64
inline constexpr std::size_t kDeliveredXp = 32;              // i64
inline constexpr std::size_t kDeliveredTimeMinutes = 40;     // f32 delivery time / 60
inline constexpr std::size_t kDeliveredCargoDamage = 44;     // f32
inline constexpr std::size_t kDeliveredDistanceKm = 48;      // f32
inline constexpr std::size_t kDeliveredTime = 52;            // u32
inline constexpr std::size_t kDeliveredLate = 56;            // u8 (nothing sets it)
inline constexpr std::size_t kDeliveredAutoPark = 57;        // u8
inline constexpr std::size_t kDeliveredAutoLoad = 58;        // u8
// 6 Job Cancelled
inline constexpr std::size_t kCancelledPenalty = 24;  // i64
// 7 Refuel
inline constexpr std::size_t kRefuelStation = 24;  // char[128]
inline constexpr std::size_t kRefuelLiters = 152;  // f32
inline constexpr std::size_t kRefuelAmount = 160;  // i64
// 8 Cargo Damage
inline constexpr std::size_t kCargoDamageDamage = 24;   // f32
inline constexpr std::size_t kCargoDamagePenalty = 32;  // i64
// 16 Job Initialized, 17 Job Updated, 21 Job Started, 23 Job Finished
inline constexpr std::size_t kJobSourceCity = 24, kJobDestinationCity = 152, kJobCargo = 280,
                             kJobSourceCompany = 408, kJobDestinationCompany = 536;  // char[128] each
inline constexpr std::size_t kJobIncome = 664;        // i64
inline constexpr std::size_t kJobDistance = 672;      // f32 navigation distance, m
inline constexpr std::size_t kJobCargoMass = 676;     // f32 kg
inline constexpr std::size_t kJobDeliveryTime = 680;  // u64
// 19 Trailer Connected, 22 trailer disconnected
inline constexpr std::size_t kTrailerEventName = 24, kTrailerEventId = 152;  // char[128] each
// 20 Truck Changed
inline constexpr std::size_t kTruckEventBrand = 24, kTruckEventName = 152, kTruckEventId = 280;  // char[128]
}  // namespace payload

// The job region: filled by the job configuration and job detection, emptied by the job
// delivered and job cancelled events (absolute block offsets).
inline constexpr std::size_t kJobSourceCity = 1136, kJobSourceCompany = 1264, kJobDestinationCity = 1392,
                             kJobDestinationCompany = 1520, kJobCargo = 1648;  // char[128] each
inline constexpr std::size_t kJobIncome = 1776;         // i64
inline constexpr std::size_t kJobDeliveryTime = 1784;   // u32
inline constexpr std::size_t kJobReserved1 = 1788;      // u32
inline constexpr std::size_t kJobReserved2 = 1792;      // u8
inline constexpr std::size_t kJobReserved3 = 1796;      // u32
inline constexpr std::size_t kJobCargoLoaded = 1800;    // u8 bool
inline constexpr std::size_t kJobCargoMass = 1804;      // f32 kg

static_assert(event_slot(kEventSlotCount) == 35032);
static_assert(kRecordMessage + kRecordMessageSize == kEventRecordSize);
static_assert(kRecordPayload + kRecordPayloadSize == kRecordMessage);

}  // namespace nimbrel::layout
