#pragma once
// Part of the block layout; included through nimbrel/block_layout.h.
//
// Time-control requests and their status, the freeze flag, and the cargo-mass mirror.
// R = request field written by a client (the desktop application or any other process, at any
// time and without a lock: value fields first, the flag byte last); S = status written by the
// plug-in's time controller on the game thread.
#include <cstddef>
#include <cstdint>

namespace nimbrel::layout {

// halv_time_control (region kHalvTimeControl = 37544, 104 bytes)
inline constexpr std::size_t kHtcEnabled = 37544;              // u8 bool, R: the virtual clock drives the game clock
inline constexpr std::size_t kHtcCmdSyncNow = 37545;           // u8 bool, R; cleared by S: set virtual clock to target once
inline constexpr std::size_t kHtcTimeMultiplier = 37548;       // f32, R: factor on the game's normal clock rate
inline constexpr std::size_t kHtcTargetMinutes = 37552;        // u32, R: game minute for a sync
inline constexpr std::size_t kHtcGameMinutes = 37556;          // u32, S: the block's game time, every frame
inline constexpr std::size_t kHtcVirtualMinutes = 37560;       // u32, S: the virtual clock
inline constexpr std::size_t kHtcOffsetFound = 37564;          // u8 bool, S: the game clock was located
inline constexpr std::size_t kHtcActivelyControlling = 37565;  // u8 bool, S: the last write into the game was confirmed
inline constexpr std::size_t kHtcLastSyncTimestamp = 37568;    // u64, S: tick (ms) of the last confirmed write
inline constexpr std::size_t kHtcLastSyncedMinutes = 37576;    // u32, S: the minutes written then
inline constexpr std::size_t kHtcAccumulatedFraction = 37580;  // f32, S: part of a minute not yet in the virtual clock
inline constexpr std::size_t kHtcLastError = 37584, kHtcLastErrorSize = 64;  // char[64], S

// Offsets inside halv_time_control, for readers that locate the region through LayoutInfo word 40.
inline constexpr std::size_t kHtcRelEnabled = 0, kHtcRelCmdSyncNow = 1, kHtcRelTimeMultiplier = 4,
                             kHtcRelTargetMinutes = 8, kHtcRelGameMinutes = 12, kHtcRelVirtualMinutes = 16,
                             kHtcRelOffsetFound = 20, kHtcRelActivelyControlling = 21,
                             kHtcRelLastSyncTimestamp = 24, kHtcRelLastSyncedMinutes = 32,
                             kHtcRelAccumulatedFraction = 36, kHtcRelLastError = 40;

// break_time_skip (region kBreakTimeSkip = 37648, 80 bytes): add minutes to the game clock once
inline constexpr std::size_t kSkipCmd = 37648;                 // u8 bool, R: 1 = add the minutes now; cleared by S
inline constexpr std::size_t kSkipMinutesToAdd = 37652;        // u32, R
inline constexpr std::size_t kSkipInProgress = 37656;          // u8 bool, S
inline constexpr std::size_t kSkipCompleted = 37657;           // u8 bool, S: kept until the next skip
inline constexpr std::size_t kSkipResultGameMinutes = 37660;   // u32, S
inline constexpr std::size_t kSkipLastError = 37664, kSkipLastErrorSize = 64;  // char[64], S

inline constexpr std::size_t kSkipRelCmd = 0, kSkipRelMinutesToAdd = 4, kSkipRelInProgress = 8,
                             kSkipRelCompleted = 9, kSkipRelResultGameMinutes = 12, kSkipRelLastError = 16;

// special_modes (region kSpecialModes = 35976, 192 bytes); its command bytes are in commands.h
inline constexpr std::size_t kSpecialTimeFrozen = 36000;       // u8 bool: the freeze toggle's state, every frame
inline constexpr std::size_t kSpecialFastForward2x = 36001;    // u8, reserved (0)
inline constexpr std::size_t kSpecialFastForward4x = 36002;    // u8, reserved (0)

// Cargo mass: the plug-in mirrors the mass it uses at kCargoMassMirror (43824, f32 kg), the same
// offset at which another telemetry plug-in publishes it in its own block.
inline constexpr const char* kScsTelemetryBlockName = "Local\\SCSTelemetry";
inline constexpr std::size_t kScsTelemetryCargoMass = 43824;   // f32 kg in that block

static_assert(kHtcLastError + kHtcLastErrorSize == kHalvTimeControl + kHalvTimeControlSize);
static_assert(kHtcLastError - kHalvTimeControl == kHtcRelLastError);
static_assert(kSkipLastError + kSkipLastErrorSize == kBreakTimeSkip + kBreakTimeSkipSize);
static_assert(kSkipLastError - kBreakTimeSkip == kSkipRelLastError);
static_assert(kSpecialFastForward4x < kSpecialModes + kSpecialModesSize);
static_assert(kCargoMassMirror + 4 <= kChannelDump);

}  // namespace nimbrel::layout
