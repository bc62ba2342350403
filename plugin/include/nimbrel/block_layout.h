#pragma once
// Layout of the plug-in's shared-memory block "Local\NimbrelHalvestaSDK": 65536 bytes,
// little-endian, every field at a fixed byte offset. The plug-in writes it; the desktop
// application reads it (and writes the time-control request fields). Both include this file.
#include <cstddef>
#include <cstdint>

namespace nimbrel::layout {

inline constexpr const char* kBlockName = "Local\\NimbrelHalvestaSDK";
inline constexpr std::size_t kBlockSize = 65536;

// Region offsets and sizes.
inline constexpr std::size_t kLayoutInfo = 0, kLayoutInfoSize = 176;
inline constexpr std::size_t kStatus = 176, kStatusSize = 64;
inline constexpr std::size_t kVehicle = 240, kVehicleSize = 56;
inline constexpr std::size_t kMotion = 296, kMotionSize = 104;
inline constexpr std::size_t kWear = 400, kWearSize = 80;
inline constexpr std::size_t kGauges = 480, kGaugesSize = 28;
inline constexpr std::size_t kLights = 508, kLightsSize = 21;
inline constexpr std::size_t kWarnings = 529, kWarningsSize = 15;
inline constexpr std::size_t kEconomy = 544, kEconomySize = 136;
inline constexpr std::size_t kNavigation = 680, kNavigationSize = 456;
inline constexpr std::size_t kJob = 1136, kJobSize = 680;
inline constexpr std::size_t kTrailer = 1816, kTrailerSize = 272;
inline constexpr std::size_t kTime = 2088, kTimeSize = 68;
inline constexpr std::size_t kWipersCopies = 2156, kWipersCopiesSize = 36;
inline constexpr std::size_t kReserved19 = 2192;
inline constexpr std::size_t kReserved20 = 2736;
inline constexpr std::size_t kEventQueue = 4552, kEventQueueSize = 30480;
inline constexpr std::size_t kProfile = 35032, kProfileSize = 64;
inline constexpr std::size_t kTruckConfig = 35568, kTruckConfigSize = 408;
inline constexpr std::size_t kSpecialModes = 35976, kSpecialModesSize = 192;
inline constexpr std::size_t kReserved26 = 36168;
inline constexpr std::size_t kReserved27 = 36184;
inline constexpr std::size_t kHalvTimeControl = 37544, kHalvTimeControlSize = 104;
inline constexpr std::size_t kBreakTimeSkip = kHalvTimeControl + 104, kBreakTimeSkipSize = 80;
inline constexpr std::size_t kSessionTracking = 37728, kSessionTrackingSize = 168;
inline constexpr std::size_t kCargoMassMirror = 43824;
inline constexpr std::size_t kChannelDump = 49276, kChannelDumpSize = 15556;
inline constexpr std::size_t kCommunication = 64832, kCommunicationSize = 298;
inline constexpr std::size_t kJobTracking = 65392;
inline constexpr std::size_t kJobTrackingDeclaredSize = 296;  // only 144 bytes lie inside the block

// LayoutInfo: 44 u32 words at offset 0.
inline constexpr std::size_t kLayoutWords = 44;
inline constexpr uint32_t kLayoutVersion = 1;
inline constexpr uint32_t kDeclaredTotalSize = 65688;  // job_tracking's declared end, past the block
namespace word {
inline constexpr int version = 0, header_size = 1, total_size = 2, version_major = 3, version_minor = 4,
                     version_patch = 5;
inline constexpr int status = 6, vehicle = 7, motion = 8, wear = 9, gauges = 10, lights = 11, warnings = 12,
                     economy = 13, navigation = 14, job = 15, trailer = 16, time = 17, wipers = 18,
                     reserved19 = 19, reserved20 = 20, event_queue = 21, profile = 22, truck_config = 23,
                     reserved24 = 24, special_modes = 25, reserved26 = 26, reserved27 = 27, channel_dump = 28,
                     communication = 29, reserved30 = 30;
inline constexpr int cmd_balance_flag = 31, cmd_balance_amount = 32, cmd_cancel_fine_flag = 33,
                     cmd_wear_reserved = 34, cmd_freeze_time = 35, cmd_minutes_flag = 36, cmd_minutes_value = 37;
inline constexpr int job_tracking = 38, session_tracking = 39, halv_time_control = 40;
inline constexpr int last_written = 40;
}  // namespace word

// The values Create writes into words 0..40 (41..43 stay untouched).
inline constexpr uint32_t kLayoutInfoValues[word::last_written + 1] = {
    kLayoutVersion, 176, kDeclaredTotalSize, 1, 0, 0,
    kStatus, kVehicle, kMotion, kWear, kGauges, kLights, kWarnings, kEconomy, kNavigation, kJob, kTrailer, kTime,
    kWipersCopies, kReserved19, kReserved20, kEventQueue, kProfile, kTruckConfig, 0, kSpecialModes, kReserved26,
    kReserved27, kChannelDump, kCommunication, 0,
    624, 632, 640, 468, 2152, 2137, 2140,
    kJobTracking, kSessionTracking, kHalvTimeControl};

// status
inline constexpr std::size_t kStatusVersionMajor = 176, kStatusVersionMinor = 180, kStatusVersionPatch = 184;
inline constexpr std::size_t kStatusSdkActive = 192;     // u8
inline constexpr std::size_t kStatusGamePaused = 193;    // u8
inline constexpr std::size_t kStatusLastUpdateTick = 200;  // u64, ms
inline constexpr std::size_t kStatusGameVersion = 208, kStatusGameVersionSize = 32;  // char[32]

// profile (nothing in this system writes it)
inline constexpr std::size_t kProfileDistance = 35056;    // f32
inline constexpr std::size_t kProfileDeliveries = 35060;  // u32

// session_tracking
inline constexpr std::size_t kSessionId = 37728, kSessionIdSize = 64;  // char[64]
inline constexpr std::size_t kSessionCreatedTick = 37888;               // u64

// communication
inline constexpr std::size_t kPluginAlive = 64852;              // u8
inline constexpr std::size_t kCommandResult = 64868;            // CommandResult record
inline constexpr std::size_t kCommandResultId = 64868;          // u32
inline constexpr std::size_t kCommandResultSuccess = 64872;     // u8
inline constexpr std::size_t kCommandResultMessage = 64873, kCommandResultMessageSize = 256;

// job_tracking
inline constexpr std::size_t kJobTrackingActive = 65411;  // u8, read by the snapshot

static_assert(sizeof(kLayoutInfoValues) / sizeof(uint32_t) == word::last_written + 1);
static_assert(kCommandResultMessage + kCommandResultMessageSize <= kCommunication + kCommunicationSize);
static_assert(kJobTrackingActive < kBlockSize);

}  // namespace nimbrel::layout

// Field offsets of the larger regions, each kept beside the code that fills the region.
#include "nimbrel/layout/telemetry.h"
#include "nimbrel/layout/events.h"
#include "nimbrel/layout/commands.h"
#include "nimbrel/layout/time_control.h"
