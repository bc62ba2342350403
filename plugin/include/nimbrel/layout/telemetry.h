#pragma once
// Part of the block layout; included through nimbrel/block_layout.h.
// Fields the telemetry export and the configuration events fill, by absolute block offset.
#include <cstddef>
#include <cstdint>

namespace nimbrel::layout {

inline constexpr std::size_t kTextFieldSize = 128;  // every char[128] text of these regions

// vehicle
inline constexpr std::size_t kVehicleSpeed = 240;             // f32 m/s
inline constexpr std::size_t kVehicleSpeedKmh = 244;          // f32 km/h
inline constexpr std::size_t kVehicleEngineRpm = 248;         // f32
inline constexpr std::size_t kVehicleRpmLimit = 252;          // f32 (always 0)
inline constexpr std::size_t kVehicleGear = 256;              // i32
inline constexpr std::size_t kVehicleDisplayedGear = 260;     // i32
inline constexpr std::size_t kVehicleEngineEnabled = 264;     // u8 bool
inline constexpr std::size_t kVehicleParkingBrake = 265;      // u8 bool
inline constexpr std::size_t kVehicleCruiseControl = 266;     // u8 bool
inline constexpr std::size_t kVehicleCruiseControlSpeed = 268;  // f32 km/h
inline constexpr std::size_t kVehicleFuelAmount = 272;        // f32 l
inline constexpr std::size_t kVehicleFuelCapacity = 276;      // f32 l
inline constexpr std::size_t kVehicleFuelRange = 280;         // f32
inline constexpr std::size_t kVehicleFuelAverage = 284;       // f32
inline constexpr std::size_t kVehicleTruckMass = 288;         // f32 kg (always 0)
inline constexpr std::size_t kVehicleCargoMass = 292;         // f32 kg

// motion
inline constexpr std::size_t kMotionTotalMass = 296;  // f32 kg (always 0)
inline constexpr std::size_t kMotionPositionX = 304, kMotionPositionY = 312, kMotionPositionZ = 320;  // f64 m
inline constexpr std::size_t kMotionHeading = 328, kMotionPitch = 332, kMotionRoll = 336;  // f32 rad
inline constexpr std::size_t kMotionSteeringAngle = 340;  // f32
inline constexpr std::size_t kMotionAcceleration = 344;   // 3 x f32
inline constexpr std::size_t kMotionVelocity = 356;       // 3 x f32 m/s
inline constexpr std::size_t kMotionAngularVelocity = 368;  // 3 x f32
inline constexpr std::size_t kMotionThrottle = 380;       // f32 0..1
inline constexpr std::size_t kMotionBrake = 384;          // f32 0..1
inline constexpr std::size_t kMotionClutch = 388;         // f32 0..1
inline constexpr std::size_t kMotionWipers = 392;         // u8 bool
inline constexpr std::size_t kMotionWipersCopy = 393;     // u8 bool

// wear
inline constexpr std::size_t kWearEngine = 400, kWearTransmission = 404, kWearCabin = 408, kWearChassis = 412,
                             kWearWheels = 416;  // f32 0..1
inline constexpr std::size_t kWearReserved = 420, kWearReservedCount = 6;  // 6 x f32, written 0
inline constexpr std::size_t kWearSuspension = 444, kWearSuspensionCount = 6;  // f32 wheels 0..5

// gauges
inline constexpr std::size_t kGaugesReserved = 480;  // f32, written 0
inline constexpr std::size_t kGaugesOilTemperature = 484, kGaugesWaterTemperature = 488,
                             kGaugesBrakeTemperature = 492, kGaugesOilPressure = 496,
                             kGaugesAirPressure = 500;  // f32

// lights (u8 bool each unless noted)
inline constexpr std::size_t kLightsParking = 508, kLightsLowBeam = 509, kLightsHighBeam = 510,
                             kLightsBeacon = 511, kLightsBrake = 512, kLightsReverse = 513, kLightsHazard = 514,
                             kLightsLeftBlinker = 515, kLightsRightBlinker = 516;
inline constexpr std::size_t kLightsReserved = 517, kLightsReservedSize = 3;  // written 0
inline constexpr std::size_t kLightsEngineBrake = 520;
inline constexpr std::size_t kLightsRetarder = 521;  // u8 level 0..255
inline constexpr std::size_t kLightsDifferentialLock = 522, kLightsLiftAxle = 523;

// warnings (u8 bool each)
inline constexpr std::size_t kWarningsReserved = 529;  // written 0
inline constexpr std::size_t kWarningsOilPressure = 530, kWarningsWaterTemperature = 531,
                             kWarningsBatteryVoltage = 532, kWarningsBrakes = 533;
inline constexpr std::size_t kWarningsReserved2 = 534;  // written 0
inline constexpr std::size_t kWarningsFuel = 535, kWarningsAdBlue = 536, kWarningsAirPressure = 537,
                             kWarningsAnyTemperature = 538;

// navigation
inline constexpr std::size_t kNavigationDistanceKm = 680;   // f32 km
inline constexpr std::size_t kNavigationTime = 684;         // u32 s
inline constexpr std::size_t kNavigationSpeedLimitKmh = 688;  // f32 km/h
inline constexpr std::size_t kNavigationWaypointDistance = 692;  // f32, written by nobody

// trailer
inline constexpr std::size_t kTrailerAttached = 1816;  // u8 bool
inline constexpr std::size_t kTrailerName = 1817;      // char[128]
inline constexpr std::size_t kTrailerId = 1945;        // char[128]
inline constexpr std::size_t kTrailerMass = 2076;      // f32 kg (always 0)
inline constexpr std::size_t kTrailerWear = 2080;      // f32

// time: the game clock (the rest of the region belongs to the time control)
inline constexpr std::size_t kTimeGameMinutes = 2116;  // u32 minutes
inline constexpr std::size_t kTimeHour = 2120;         // u32 0..23
inline constexpr std::size_t kTimeMinute = 2124;       // u32 0..59
inline constexpr std::size_t kTimeDayOfWeek = 2128;    // u32 0..6

// wipers copies (u8 bool each)
inline constexpr std::size_t kWipersCopy1 = 2156, kWipersCopy2 = 2157, kWipersCopy3 = 2158;

// truck_config
inline constexpr std::size_t kTruckBrand = 35568;  // char[128]
inline constexpr std::size_t kTruckName = 35696;   // char[128]
inline constexpr std::size_t kTruckId = 35824;     // char[128]
inline constexpr std::size_t kTruckOdometer = 35952;  // f32

// channel_dump: u32 count, then packed 81-byte TelemetryChannelEntry records
inline constexpr std::size_t kChannelDumpCount = 49276;  // u32
inline constexpr std::size_t kChannelDumpEntries = 49280;
inline constexpr std::size_t kChannelEntrySize = 81;
inline constexpr uint32_t kChannelDumpMaxEntries = 192;
// Fields within one entry.
inline constexpr std::size_t kEntryChannelId = 0;   // u16
inline constexpr std::size_t kEntryEncoding = 2;    // u8
inline constexpr std::size_t kEntryIndex = 5;       // u32
inline constexpr std::size_t kEntryLastUpdate = 9;  // u64 tick ms
inline constexpr std::size_t kEntryValue = 17, kEntryValueSize = 64;
inline constexpr std::size_t channel_entry(uint32_t i) { return kChannelDumpEntries + kChannelEntrySize * i; }

// Value encodings of a channel entry.
namespace encoding {
inline constexpr uint8_t kBool = 1, kS32 = 2, kU32 = 3, kU64 = 4, kS64 = 5, kFloat = 6, kDouble = 7, kFVector = 8,
                         kDVector = 9, kEuler = 10, kFPlacement = 11, kDPlacement = 12, kString = 13;
}  // namespace encoding

static_assert(kVehicleCargoMass + 4 == kVehicle + kVehicleSize);
static_assert(kTrailerWear + 8 == kTrailer + kTrailerSize);
static_assert(kTruckOdometer + 4 + 20 == kTruckConfig + kTruckConfigSize);
static_assert(channel_entry(kChannelDumpMaxEntries) == kChannelDump + kChannelDumpSize);

}  // namespace nimbrel::layout
