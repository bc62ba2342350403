#pragma once
// Part of the block layout; included through nimbrel/block_layout.h.
//
// The economy region and every command field of the block. The WebSocket thread writes a
// command's value fields first and its flag byte last (release store); the game thread reads
// the flag first, then the values, and clears the flag when it has taken the request.
#include <cstddef>
#include <cstdint>

namespace nimbrel::layout {

// economy (region kEconomy = 544, 136 bytes)
inline constexpr std::size_t kEconomyBalance = 544;             // i64
inline constexpr std::size_t kEconomyPendingFine = 552;         // i32
inline constexpr std::size_t kEconomyPendingFine2 = 568;        // u32, cleared together with the pending fine
inline constexpr std::size_t kEconomyIncomeSession = 584;       // i64
inline constexpr std::size_t kEconomyFuelCostsSession = 592;    // i64
inline constexpr std::size_t kEconomyRepairCostsSession = 600;  // i64
inline constexpr std::size_t kEconomyFineCostsSession = 608;    // i64
inline constexpr std::size_t kEconomyTollCostsSession = 616;    // i64

// economy command fields
inline constexpr std::size_t kCmdBalanceFlag = 624;        // u8, "modify_balance"
inline constexpr std::size_t kCmdBalanceAmount = 632;      // i64, never cleared by the game thread
inline constexpr std::size_t kCmdCancelFineFlag = 640;     // u8, "cancel_fine"
inline constexpr std::size_t kCmdEconomyReserved = 641;    // u8, reserved command byte
inline constexpr std::size_t kCmdFreeFuelFlag = 648;       // u8, "free_fuel"
inline constexpr std::size_t kCmdFreeRepairFlag = 649;     // u8, "free_repair"

// wear: seven reserved command bytes (LayoutInfo word 34 points at the first)
inline constexpr std::size_t kCmdWearReserved = 468, kCmdWearReservedCount = 7;

// time command fields (region kTime = 2088)
inline constexpr std::size_t kCmdResetFatigueFlag = 2132;     // u8
inline constexpr std::size_t kCmdResetWorkTimeFlag = 2133;    // u8
inline constexpr std::size_t kCmdResetDriveTimeFlag = 2134;   // u8
inline constexpr std::size_t kCmdResetWeekTimeFlag = 2135;    // u8
inline constexpr std::size_t kCmdResetFortnightFlag = 2136;   // u8
inline constexpr std::size_t kCmdAddMinutesFlag = 2137;       // u8
inline constexpr std::size_t kCmdAddMinutesValue = 2140;      // i32
inline constexpr std::size_t kCmdSetHourFlag = 2144;          // u8
inline constexpr std::size_t kCmdSetHourValue = 2148;         // u32
inline constexpr std::size_t kCmdFreezeTime = 2152;           // u8, 0 or 1: a toggle request
inline constexpr std::size_t kCmdFastForward = 2153;          // u8, 0 or 1

// time fields that only the reset commands change (the clock itself: telemetry.h)
inline constexpr std::size_t kTimeWorkTime = 2088;      // u32
inline constexpr std::size_t kTimeDriveTime = 2092;     // u32
inline constexpr std::size_t kTimeFatigue = 2108;       // 32 bits
inline constexpr std::size_t kTimeFatigueFlag = 2112;   // u8

// special_modes command bytes (region kSpecialModes = 35976)
inline constexpr std::size_t kCmdTeleportFlag = 36003;        // u8
inline constexpr std::size_t kCmdSpecialReserved1 = 36161;    // u8, reserved
inline constexpr std::size_t kCmdSpecialReserved2 = 36162;    // u8, reserved

static_assert(kCmdFreeRepairFlag < kEconomy + kEconomySize);
static_assert(kCmdFastForward < kTime + kTimeSize);
static_assert(kCmdWearReserved + kCmdWearReservedCount <= kWear + kWearSize);
static_assert(kCmdSpecialReserved2 < kSpecialModes + kSpecialModesSize);

}  // namespace nimbrel::layout
