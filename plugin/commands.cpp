// Commands that the WebSocket thread leaves in the block, executed on the game thread.
#include <array>
#include <atomic>
#include <cstring>

#include "log.h"
#include "platform/system.h"
#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "flag_words.h"
#include "shared_memory_manager.h"

namespace nimbrel {

namespace L = layout;

namespace {

// The WebSocket thread stores a flag last with release order; reading it with acquire order
// makes the value stored before it visible. The flag is cleared only after the command has
// been carried out (ClearFlag), so a request that lands meanwhile merges with this one
// instead of running again on the next frame.
bool FlagSet(uint8_t* block, std::size_t offset) {
  if (std::atomic_ref<uint8_t>(block[offset]).load(std::memory_order_acquire) == 0) return false;
  platform::test_fault("command_flag_seen");
  return true;
}

void ClearFlag(uint8_t* block, std::size_t offset) {
  std::atomic_ref<uint8_t>(block[offset]).store(0, std::memory_order_relaxed);
}

template <class T>
T LoadValue(uint8_t* block, std::size_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset)).load(std::memory_order_relaxed);
}

// Every command flag byte the frame looks at: single flags, the wear region's reserved bytes,
// and the time region's run from the fatigue reset to the add-minutes flag.
constexpr std::size_t kSingleFlags[] = {
    L::kCmdBalanceFlag,  L::kCmdCancelFineFlag,   L::kCmdEconomyReserved,  L::kCmdFreeFuelFlag,
    L::kCmdFreeRepairFlag, L::kCmdTeleportFlag,   L::kCmdSpecialReserved1, L::kCmdSpecialReserved2,
    L::kCmdSetHourFlag,  L::kCmdFreezeTime,       L::kCmdFastForward};
constexpr std::size_t kTimeRun = L::kCmdAddMinutesFlag - L::kCmdResetFatigueFlag + 1;
constexpr auto kCommandFlagWords = FlagWordsOf([] {
  std::array<std::size_t, std::size(kSingleFlags) + L::kCmdWearReservedCount + kTimeRun> flags{};
  std::size_t n = 0;
  for (const std::size_t flag : kSingleFlags) flags[n++] = flag;
  for (std::size_t i = 0; i < L::kCmdWearReservedCount; ++i) flags[n++] = L::kCmdWearReserved + i;
  for (std::size_t i = 0; i < kTimeRun; ++i) flags[n++] = L::kCmdResetFatigueFlag + i;
  return flags;
}());

// Adds signed minutes to the block's clock, carrying whole days into the day of week.
void AddMinutes(uint8_t* block, int32_t minutes) {
  const auto hour = static_cast<int32_t>(load<uint32_t>(block, L::kTimeHour));
  const auto minute = static_cast<int32_t>(load<uint32_t>(block, L::kTimeMinute));
  uint32_t day = load<uint32_t>(block, L::kTimeDayOfWeek);
  // 32-bit two's-complement arithmetic, as the clock fields are 32 bits wide.
  int32_t t = static_cast<int32_t>(static_cast<uint32_t>(hour) * 60u + static_cast<uint32_t>(minutes) +
                                   static_cast<uint32_t>(minute));
  if (t < 0) {
    const int32_t k = static_cast<int32_t>((static_cast<uint32_t>(-(t + 1))) / 1440u) + 1;
    // k x 1440 can pass INT32_MAX when t is near INT32_MIN; the sum itself always fits.
    t = static_cast<int32_t>(int64_t{t} + int64_t{k} * 1440);
    day = (day + static_cast<uint32_t>(k % 7) * 6u) % 7u;
  } else if (t >= 1440) {
    const int32_t k = t / 1440;
    t -= k * 1440;
    day = (day + static_cast<uint32_t>(k % 7)) % 7u;
  }
  store<uint32_t>(block, L::kTimeHour, static_cast<uint32_t>(t / 60));
  store<uint32_t>(block, L::kTimeMinute, static_cast<uint32_t>(t % 60));
  store<uint32_t>(block, L::kTimeDayOfWeek, day);
}

}  // namespace

void SharedMemoryManager::ProcessCommands() {
  uint8_t* block = view_;
  if (!block || !AnyFlagSet<kCommandFlagWords>(block)) return;
  TakeCommands(block);
}

// Kept apart, so that the check above (nearly every frame) saves no registers.
[[gnu::noinline]] void SharedMemoryManager::TakeCommands(uint8_t* block) {

  // Each set byte: read its value, act, clear the byte, then publish the outcome.
  if (FlagSet(block, L::kCmdBalanceFlag)) {
    const auto amount = LoadValue<int64_t>(block, L::kCmdBalanceAmount);
    const auto balance = load<uint64_t>(block, L::kEconomyBalance);
    store<uint64_t>(block, L::kEconomyBalance, balance + static_cast<uint64_t>(amount));
    ClearFlag(block, L::kCmdBalanceFlag);
    ReportCommandResult("economy.modify_balance", true, nullptr);
  }
  if (FlagSet(block, L::kCmdCancelFineFlag)) {
    store<uint32_t>(block, L::kEconomyPendingFine, 0);
    store<uint32_t>(block, L::kEconomyPendingFine2, 0);
    ClearFlag(block, L::kCmdCancelFineFlag);
    ReportCommandResult("economy.cancel_fine", true, nullptr);
  }
  const auto acknowledge = [block, this](std::size_t flag, const char* command) {
    if (!FlagSet(block, flag)) return;
    ClearFlag(block, flag);
    ReportCommandResult(command, true, nullptr);
  };
  acknowledge(L::kCmdFreeFuelFlag, "economy.free_fuel");
  acknowledge(L::kCmdFreeRepairFlag, "economy.free_repair");
  if (FlagSet(block, L::kCmdAddMinutesFlag)) {
    AddMinutes(block, LoadValue<int32_t>(block, L::kCmdAddMinutesValue));
    ClearFlag(block, L::kCmdAddMinutesFlag);
    ReportCommandResult("time.add_minutes", true, nullptr);
  }
  if (FlagSet(block, L::kCmdSetHourFlag)) {
    const auto hour = LoadValue<uint32_t>(block, L::kCmdSetHourValue);
    if (hour < 24) {
      store<uint32_t>(block, L::kTimeHour, hour);
      store<uint32_t>(block, L::kTimeMinute, 0);
    }
    ClearFlag(block, L::kCmdSetHourFlag);
    if (hour < 24) {
      ReportCommandResult("time.set_time_of_day", true, nullptr);
    } else {
      ReportCommandResult("time.set_time_of_day", false, "Invalid hour (must be 0-23)");
    }
  }
  acknowledge(L::kCmdFreezeTime, "time.freeze");
  acknowledge(L::kCmdFastForward, "time.fast_forward");
  if (FlagSet(block, L::kCmdResetFatigueFlag)) {
    store<uint32_t>(block, L::kTimeFatigue, 0);
    store<uint8_t>(block, L::kTimeFatigueFlag, 0);
    ClearFlag(block, L::kCmdResetFatigueFlag);
    ReportCommandResult("time.reset_fatigue", true, nullptr);
  }
  if (FlagSet(block, L::kCmdResetWorkTimeFlag)) {
    store<uint32_t>(block, L::kTimeWorkTime, 0);
    ClearFlag(block, L::kCmdResetWorkTimeFlag);
    ReportCommandResult("time.reset_work_time", true, nullptr);
  }
  if (FlagSet(block, L::kCmdResetDriveTimeFlag)) {
    store<uint32_t>(block, L::kTimeDriveTime, 0);
    ClearFlag(block, L::kCmdResetDriveTimeFlag);
    ReportCommandResult("time.reset_drive_time", true, nullptr);
  }
  const auto refuse = [block, this](std::size_t flag, const char* command, const char* message) {
    if (!FlagSet(block, flag)) return;
    ClearFlag(block, flag);
    ReportCommandResult(command, false, message);
  };
  refuse(L::kCmdTeleportFlag, "special_modes.teleport", "Teleportation command is not implemented yet");
  refuse(L::kCmdResetWeekTimeFlag, "time.reset_week_time", "Week time reset is not implemented yet");
  refuse(L::kCmdResetFortnightFlag, "time.reset_fortnight_time", "Fortnight time reset is not implemented yet");
}

void SharedMemoryManager::ReportCommandResult(const char* command, bool success, const char* message) {
  uint8_t* block = view_;
  if (!block) return;
  const uint32_t id = next_command_id_.fetch_add(1, std::memory_order_relaxed) + 1;
  store<uint32_t>(block, L::kCommandResultId, id);
  store<uint8_t>(block, L::kCommandResultSuccess, success ? 1 : 0);
  store_text(block, L::kCommandResultMessage, L::kCommandResultMessageSize, message ? message : "");
  if (success) return;
  if (failure_log_count_.fetch_add(1, std::memory_order_relaxed) < 10) {
    Log("[COMMAND] %s failed (id=%u): %s", command ? command : "unknown", id,
        message && *message ? message : "unknown reason");
  }
}

}  // namespace nimbrel
