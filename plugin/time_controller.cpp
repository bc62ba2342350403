/*
 * Reads time commands and settings from the shared block and carries them out on the game's own
 * minute counter in memory. Each Update publishes the frozen state, takes the one-shot commands,
 * advances a virtual clock that is written over the counter while control is enabled, and last
 * serves a pending time skip. The counter is reached by a chain of pointers from the main module,
 * resolved when control or a skip first needs it and kept once found. While control is disabled
 * the virtual clock follows the SDK's minutes, so control starts from the current time.
 */
#include "time_controller.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flag_words.h"
#include "log.h"
#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "platform/game_memory.h"
#include "platform/system.h"
#include "shared_memory_manager.h"

namespace nimbrel {

namespace L = layout;

namespace {

// Where the game build this was made for keeps its minute counter.
constexpr uintptr_t kChainBaseOffset = 0x29FB0A0;
// Each offset is added to the pointer read last, and the eight bytes at the sum are the next
// pointer. With the first read at the module base plus kChainBaseOffset, that makes seven pointer
// reads.
constexpr uintptr_t kChainOffsets[] = {16, 16, 0, 40, 8, 24};
// Added to the last pointer without another read: the sum is the counter's own address.
constexpr uintptr_t kFinalOffset = 0;

// Game minutes per real second at the game's normal rate (19 per real minute).
constexpr float kGameMinutesPerSecond = 0.31666666f;
// Least time between two writes to the counter; the virtual clock still advances on the frames
// between them.
constexpr uint64_t kWriteEveryMs = 50;
// Paces the status line and the line of a good write; a write that fails or reads back differently
// is logged at once.
constexpr uint64_t kLogEveryMs = 5000;
constexpr uint64_t kChainRepeatLogMs = 60000;
// Beyond a thousand times the normal rate (a game day in under five real seconds) a multiplier is
// no speed anybody asked for but stray bits; such a value, like a non-finite or negative one,
// holds the clock as the stop value 0.0 does.
constexpr float kMaxMultiplier = 1000.0f;

// Process-wide pacing; touched on the game thread only.
uint64_t g_last_status_log_tick = 0;
uint64_t g_last_write_tick = 0;
uint64_t g_last_write_log_tick = 0;
// Process-wide, so the first-write notice appears once even if a second TimeController is made.
bool g_first_write_logged = false;

unsigned long long Hex(uintptr_t v) { return static_cast<unsigned long long>(v); }

// Flag bytes are written by other threads and processes: read once, cleared after acting.
uint8_t LoadFlag(uint8_t* block, std::size_t offset) {
  // Acquire pairs with a release store by the side that sets the flag: the parameters it wrote
  // before the flag, such as the minutes to add, are then visible here.
  return std::atomic_ref<uint8_t>(block[offset]).load(std::memory_order_acquire);
}
void ClearFlag(uint8_t* block, std::size_t offset) {
  // Release makes the results stored before this visible to a reader that sees the flag cleared
  // with an acquire load.
  std::atomic_ref<uint8_t>(block[offset]).store(0, std::memory_order_release);
}

struct NotImplementedCommand {
  std::size_t flag;
  const char* name;
  const char* message;
};

// Used twice: TakeSetTimeCommands answers each entry with a failure, and kTimeFlagWords takes its
// flags from here, so a new row needs no change elsewhere.
constexpr NotImplementedCommand kNotImplemented[] = {
    {L::kCmdAddMinutesFlag, "time.modify_minutes", "Game time modification is not implemented yet"},
    {L::kCmdSetHourFlag, "time.set_time_of_day", "Setting time of day is not implemented yet"},
    {L::kCmdResetFatigueFlag, "time.reset_fatigue", "Fatigue reset is not implemented yet"},
    {L::kCmdResetWorkTimeFlag, "time.reset_work_time", "Work time reset is not implemented yet"},
    {L::kCmdResetDriveTimeFlag, "time.reset_drive_time", "Drive time reset is not implemented yet"},
    {L::kCmdResetWeekTimeFlag, "time.reset_week_time", "Week time reset is not implemented yet"},
    {L::kCmdResetFortnightFlag, "time.reset_fortnight_time", "Fortnight time reset is not implemented yet"},
    {L::kCmdFastForward, "time.fast_forward", "Fast-forward mode is not implemented yet"},
};

// Whole minutes of a non-negative fraction, kept within the counter's range.
uint32_t WholeMinutes(float fraction) {
  // Written as a negation so that NaN gives 0 too, along with zero and negative values.
  if (!(fraction > 0.0f)) return 0;
  // As a float this constant rounds to 4294967296, so whatever passes below it fits the counter;
  // converting a larger float to uint32_t would be undefined.
  if (fraction >= 4294967295.0f) return UINT32_MAX;
  return static_cast<uint32_t>(fraction);
}

}  // namespace

TimeController::TimeController(SharedMemoryManager* shared_memory) : shared_memory_(shared_memory) {
  Log("TimeController initialized");
}

TimeController::~TimeController() { Log("TimeController destroyed"); }

bool TimeController::SafeRead32(uintptr_t address, uint32_t* out) {
  return address != 0 && out && platform::read_memory(address, out, sizeof *out);
}

bool TimeController::SafeRead64(uintptr_t address, uint64_t* out) {
  return address != 0 && out && platform::read_memory(address, out, sizeof *out);
}

bool TimeController::SafeWrite32(uintptr_t address, uint32_t value) {
  return address != 0 && platform::write_memory(address, &value, sizeof value);
}

// A success is kept and returned at once from then on; a failure is tried again at the next call,
// which is every frame while control is enabled. The lines are gathered first, as
// ReportChainOutcome compares them as a whole.
bool TimeController::ResolvePointerChain() {
  if (offset_found_) return true;
  chain_trace_.clear();
  const bool found = TryPointerChain();
  ReportChainOutcome(found);
  return found;
}

// Follows the chain and accepts the end only if the number there is plausible as game minutes. A
// failed read or a null pointer at any level ends the attempt.
bool TimeController::TryPointerChain() {
  Trace("HalvTimeControl: Resolving pointer chain for game time...");
  const uintptr_t base = platform::main_module_base();
  const uintptr_t first = base + kChainBaseOffset;
  // Offsets only: where the game's image and heap lie in memory stays out of the log.
  Trace("HalvTimeControl: Base: module + 0x%llX", Hex(kChainBaseOffset));

  uint64_t pointer = 0;
  if (!SafeRead64(first, &pointer)) {
    Trace("HalvTimeControl: ❌ Failed to read first pointer at module + 0x%llX", Hex(kChainBaseOffset));
    return false;
  }
  if (pointer == 0) {
    Trace("HalvTimeControl: ❌ Null first pointer");
    return false;
  }
  Trace("HalvTimeControl: [module + 0x%llX] -> pointer", Hex(kChainBaseOffset));

  int level = 0;
  for (uintptr_t offset : kChainOffsets) {
    const uintptr_t address = static_cast<uintptr_t>(pointer) + offset;
    uint64_t next = 0;
    if (!SafeRead64(address, &next)) {
      Trace("HalvTimeControl: ❌ Failed at level %d (offset 0x%llX)", level, Hex(offset));
      return false;
    }
    if (next == 0) {
      Trace("HalvTimeControl: ❌ Null pointer at level %d", level);
      return false;
    }
    Trace("HalvTimeControl: Level %d: [pointer + 0x%llX] -> pointer", level, Hex(offset));
    pointer = next;
    ++level;
  }
  const uintptr_t final_address = static_cast<uintptr_t>(pointer) + kFinalOffset;
  Trace("HalvTimeControl: Final: pointer + 0x%llX", Hex(kFinalOffset));
  // Set before the value is checked, so the address means something only while offset_found_ is
  // true; its users test that or resolve the chain first.
  game_time_address_ = final_address;

  uint32_t value = 0;
  if (!SafeRead32(final_address, &value)) {
    Trace("HalvTimeControl: ❌ Failed to read final address");
    Trace("HalvTimeControl: ❌ Pointer chain resolution FAILED");
    return false;
  }
  const uint8_t* block = shared_memory_ ? shared_memory_->GetData() : nullptr;
  const uint32_t sdk_minutes = block ? load<uint32_t>(block, L::kTimeGameMinutes) : 0;
  Trace("HalvTimeControl: Final address read: value=%d, SDK=%d", static_cast<int>(value), static_cast<int>(sdk_minutes));

  // The unsigned difference wraps and the cast makes it a signed distance: value 5 against SDK 10
  // gives -5, not 4294967291.
  const int64_t difference = static_cast<int32_t>(value - sdk_minutes);
  // Either test is enough. A value of 400 passes with the SDK at 380 (distance 20) but not at 500
  // (distance 100); 1001 passes whatever the SDK says. Without a block the SDK minutes count as 0.
  if (value > 1000 || std::llabs(difference) < 60) {
    offset_found_ = true;
    Trace("HalvTimeControl: ✅ Pointer chain SUCCESS!");
    return true;
  }
  Trace("HalvTimeControl: ⚠️ Value %d doesn't look like game time", static_cast<int>(value));
  Trace("HalvTimeControl: ❌ Pointer chain resolution FAILED");
  return false;
}

// Only gathers the line for ReportChainOutcome, which decides whether it is logged. Text beyond
// 1023 bytes is cut.
void TimeController::Trace(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  chain_trace_.emplace_back(line);
}

void TimeController::ReportChainOutcome(bool found) {
  // The same failure every frame would write the same lines every frame: they are logged
  // when the outcome changes, and the repeats are counted once a minute.
  const uint64_t now = platform::tick_ms();
  const bool same = !found && chain_trace_ == last_chain_trace_;
  if (same) {
    ++chain_repeats_;
    if (now - chain_repeats_since_ < kChainRepeatLogMs) return;
  }
  if (chain_repeats_ > 0) Log("HalvTimeControl: (same outcome %u more times)", chain_repeats_);
  chain_repeats_ = 0;
  chain_repeats_since_ = now;
  // A repeat that gets here has had its minute's count logged; the lines themselves are not
  // written again.
  if (same) return;
  for (const std::string& line : chain_trace_) Log("%s", line.c_str());
  last_chain_trace_ = found ? std::vector<std::string>{} : chain_trace_;
}

void TimeController::Update() {
  uint8_t* block = shared_memory_ ? shared_memory_->GetData() : nullptr;
  if (!block) return;
  // Stored before the commands are taken, so a toggle made in this call shows in the block from
  // the next one.
  store<uint8_t>(block, L::kSpecialTimeFrozen, frozen_ ? 1 : 0);
  TakeTimeCommands(block);
  UpdateHalvTimeControl();
  // Runs after the clock control, and leaves its target in virtual_minutes_ for the next frame's
  // control to go on from.
  ServeBreakTimeSkip(block);
}

// The time commands' flags: freeze and those not carried out here.
constexpr auto kTimeFlagWords = FlagWordsOf([] {
  // The freeze flag takes the first place and the table's flags follow from index 1; the array is
  // built at compile time.
  std::array<std::size_t, 1 + std::size(kNotImplemented)> flags{L::kCmdFreezeTime};
  for (std::size_t i = 0; i < std::size(kNotImplemented); ++i) flags[i + 1] = kNotImplemented[i].flag;
  return flags;
}());

void TimeController::TakeTimeCommands(uint8_t* block) {
  // Nearly every frame carries none of these: one look at all of them first (a flag set just
  // after it is taken on the next frame).
  if (AnyFlagSet<kTimeFlagWords>(block)) TakeSetTimeCommands(block);
}

// Kept apart, so that the check above saves no registers.
[[gnu::noinline]] void TimeController::TakeSetTimeCommands(uint8_t* block) {
  // The command is a toggle: the same flag freezes and unfreezes, depending on frozen_.
  if (LoadFlag(block, L::kCmdFreezeTime)) {
    if (frozen_) {
      frozen_ = false;
      Log("Time UNFROZEN");
    } else {
      frozen_ = true;
      frozen_at_minutes_ = load<uint32_t>(block, L::kTimeGameMinutes);
      Log("Time FROZEN at %d minutes", static_cast<int>(frozen_at_minutes_));
    }
    ClearFlag(block, L::kCmdFreezeTime);
    // shared_memory_ needs no null check here, since Update goes on only with a block obtained
    // from it.
    shared_memory_->ReportCommandResult("time.freeze", true, nullptr);
  }
  for (const NotImplementedCommand& command : kNotImplemented) {
    if (!LoadFlag(block, command.flag)) continue;
    ClearFlag(block, command.flag);
    shared_memory_->ReportCommandResult(command.name, false, command.message);
  }
}

float TimeController::EffectiveMultiplier(float requested) {
  if (std::isfinite(requested) && requested >= 0.0f && requested <= kMaxMultiplier) {
    // A usable value rearms the message, so the same bad value is logged again if it comes back
    // later.
    bad_multiplier_logged_ = false;
    return requested;
  }
  uint32_t bits = 0;
  std::memcpy(&bits, &requested, sizeof bits);
  // Compared by bits because a NaN never equals itself and would otherwise be logged every frame.
  if (!bad_multiplier_logged_ || bits != logged_bad_multiplier_bits_) {
    Log("HalvTimeControl: ⚠️ Unusable multiplier %g (0x%08X) - clock held as with 0.00", static_cast<double>(requested),
        bits);
    bad_multiplier_logged_ = true;
    logged_bad_multiplier_bits_ = bits;
  }
  return 0.0f;
}

void TimeController::UpdateHalvTimeControl() {
  uint8_t* block = shared_memory_ ? shared_memory_->GetData() : nullptr;
  if (!block) return;

  const uint32_t game_minutes = load<uint32_t>(block, L::kTimeGameMinutes);
  store<uint32_t>(block, L::kHtcGameMinutes, game_minutes);
  store<uint8_t>(block, L::kHtcOffsetFound, offset_found_ ? 1 : 0);

  if (!LoadFlag(block, L::kHtcEnabled)) {
    if (controlling_) {
      Log("HalvTimeControl: Disabled - switching to TRACKING mode");
      controlling_ = false;
    }
    // Following the SDK's minutes while disabled is what lets control begin without a jump.
    virtual_minutes_ = game_minutes;
    accumulated_fraction_ = 0.0f;
    store<float>(block, L::kHtcAccumulatedFraction, 0.0f);
    store<uint8_t>(block, L::kHtcActivelyControlling, 0);
    store<uint32_t>(block, L::kHtcVirtualMinutes, virtual_minutes_);
    return;
  }

  // Returning here leaves controlling_ false, so timing starts only once the address is known.
  if (!offset_found_ && !ResolvePointerChain()) {
    store_text(block, L::kHtcLastError, L::kHtcLastErrorSize, "Game time offset not found - check memory_offsets.json");
    store<uint8_t>(block, L::kHtcActivelyControlling, 0);
    return;
  }
  store<uint8_t>(block, L::kHtcOffsetFound, 1);

  const float multiplier = EffectiveMultiplier(load<float>(block, L::kHtcTimeMultiplier));
  if (!controlling_) {
    controlling_ = true;
    // Elapsed time counts from activation; an older tick would add all the time spent disabled in
    // one step.
    last_tick_ = platform::tick_ms();
    Log("HalvTimeControl: ACTIVATED with multiplier %.2f (starting at %d minutes)", static_cast<double>(multiplier),
        static_cast<int>(virtual_minutes_));
  }

  bool synced = false;
  if (LoadFlag(block, L::kHtcCmdSyncNow)) {
    // Read before the flag is cleared, as the requester may then write another target.
    virtual_minutes_ = load<uint32_t>(block, L::kHtcTargetMinutes);
    ClearFlag(block, L::kHtcCmdSyncNow);
    Log("HalvTimeControl: Force synced to %d minutes", static_cast<int>(virtual_minutes_));
    synced = true;
  }

  const uint64_t now = platform::tick_ms();
  const uint64_t elapsed = now - last_tick_;
  last_tick_ = now;
  uint32_t in_memory = 0;
  if (!SafeRead32(game_time_address_, &in_memory)) in_memory = 0;

  // At multiplier 1, a 50 ms frame adds about 0.016 minutes, so a game minute takes some 3.16
  // seconds.
  accumulated_fraction_ += static_cast<float>(elapsed) / 1000.0f * kGameMinutesPerSecond * multiplier;
  if (!std::isfinite(accumulated_fraction_)) accumulated_fraction_ = 0.0f;

  if (now - g_last_status_log_tick > kLogEveryMs) {
    Log("HalvTimeControl: mem=%d, virtual=%d, mult=%.2f, frac=%.2f", static_cast<int>(in_memory), static_cast<int>(virtual_minutes_), static_cast<double>(multiplier),
        static_cast<double>(accumulated_fraction_));
    g_last_status_log_tick = now;
  }

  if (accumulated_fraction_ >= 1.0f || synced) {
    const uint32_t whole = WholeMinutes(accumulated_fraction_);
    // Only whole minutes move on: 2.7 adds 2 and keeps 0.7 for later frames. After a sync with 0.4
    // gathered, nothing is added and the target stands.
    accumulated_fraction_ -= static_cast<float>(whole);
    if (accumulated_fraction_ < 0.0f) accumulated_fraction_ = 0.0f;
    virtual_minutes_ += whole;
  }
  store<float>(block, L::kHtcAccumulatedFraction, accumulated_fraction_);

  // Written even when the virtual minute has not changed: the repeated write is how multiplier 0
  // holds the clock.
  if (now - g_last_write_tick >= kWriteEveryMs) {
    g_last_write_tick = now;
    uint32_t before = 0;
    if (!SafeRead32(game_time_address_, &before)) before = 0;
    if (!g_first_write_logged) {
      Log("HalvTimeControl: First game time write - this may affect framerate display!");
      Log("  Writing %d minutes to the game clock", static_cast<int>(virtual_minutes_));
      g_first_write_logged = true;
    }
    bool ok = SafeWrite32(game_time_address_, virtual_minutes_);
    uint32_t after = 0;
    if (!SafeRead32(game_time_address_, &after)) after = 0;
    if (now - g_last_write_log_tick > kLogEveryMs || !ok || after != virtual_minutes_) {
      Log("HalvTimeControl WRITE: before=%d, target=%d, after=%d, success=%d", static_cast<int>(before),
          static_cast<int>(virtual_minutes_), static_cast<int>(after), ok ? 1 : 0);
      g_last_write_log_tick = now;
    }
    // Control is reported as active only when the counter reads back as the minute written.
    if (ok && after == virtual_minutes_) {
      store<uint8_t>(block, L::kHtcActivelyControlling, 1);
      store_text(block, L::kHtcLastError, L::kHtcLastErrorSize, "");
      store<uint32_t>(block, L::kHtcLastSyncedMinutes, virtual_minutes_);
      store<uint64_t>(block, L::kHtcLastSyncTimestamp, now);
    } else {
      // Second attempt with the four bytes made writable, their protection put back afterwards. If
      // that cannot be done, ok keeps the first attempt's result.
      platform::ProtectionToken token;
      if (platform::make_writable(game_time_address_, sizeof(uint32_t), &token)) {
        ok = SafeWrite32(game_time_address_, virtual_minutes_);
        platform::restore_protection(token);
      }
      if (!ok) {
        char text[L::kHtcLastErrorSize];
        std::snprintf(text, sizeof text, "Write failed (wrote %d)", static_cast<int>(virtual_minutes_));
        store_text(block, L::kHtcLastError, L::kHtcLastErrorSize, text);
        store<uint8_t>(block, L::kHtcActivelyControlling, 0);
      }
    }
  }
  store<uint32_t>(block, L::kHtcVirtualMinutes, virtual_minutes_);
}

// Adds the requested minutes to the counter once, whether or not the clock control is enabled. The
// outcome is left in the completed flag and the error text.
void TimeController::ServeBreakTimeSkip(uint8_t* block) {
  if (!LoadFlag(block, L::kSkipCmd)) return;
  store<uint8_t>(block, L::kSkipInProgress, 1);
  store<uint8_t>(block, L::kSkipCompleted, 0);
  if (!offset_found_ && !ResolvePointerChain()) {
    store_text(block, L::kSkipLastError, L::kSkipLastErrorSize, "Game time address not found");
  } else {
    uint32_t current = 0;
    // If the counter cannot be read, the SDK's minutes serve as the start. From 10000, a skip of
    // 480 gives 10480.
    if (!SafeRead32(game_time_address_, &current)) current = load<uint32_t>(block, L::kTimeGameMinutes);
    const uint32_t minutes = load<uint32_t>(block, L::kSkipMinutesToAdd);
    const uint32_t target = minutes + current;
    Log("BreakTimeSkip: Skipping %d minutes (from %d to %d)", static_cast<int>(minutes), static_cast<int>(current),
        static_cast<int>(target));
    if (SafeWrite32(game_time_address_, target)) {
      store<uint32_t>(block, L::kSkipResultGameMinutes, target);
      store<uint8_t>(block, L::kSkipCompleted, 1);
      store_text(block, L::kSkipLastError, L::kSkipLastErrorSize, "");
      // Without this an active control would write its old minute back and undo the skip.
      virtual_minutes_ = target;
      store<uint32_t>(block, L::kHtcVirtualMinutes, target);
    } else {
      store_text(block, L::kSkipLastError, L::kSkipLastErrorSize, "Write failed");
    }
  }
  // Cleared after a failure too, so a skip is tried once per request; the result fields are
  // already stored by then.
  ClearFlag(block, L::kSkipCmd);
  store<uint8_t>(block, L::kSkipInProgress, 0);
}

}  // namespace nimbrel
