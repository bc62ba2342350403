#pragma once
// Drives the game's own clock: finds its minute counter in game memory through a fixed pointer
// chain and, while a client asks for it, overwrites it with a virtual clock of its own.
// Game thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "globals.h"
#include "log.h"

namespace nimbrel {

class TimeController {
 public:
  explicit TimeController(SharedMemoryManager* shared_memory);
  ~TimeController();
  TimeController(const TimeController&) = delete;
  TimeController& operator=(const TimeController&) = delete;

  // Once per frame, after the per-frame export and before command processing.
  void Update();
  void UpdateHalvTimeControl();
  bool ResolvePointerChain();

  // Guarded access to game memory: a null or unmapped address gives false, never a fault.
  static bool SafeRead32(uintptr_t address, uint32_t* out);
  static bool SafeRead64(uintptr_t address, uint64_t* out);
  static bool SafeWrite32(uintptr_t address, uint32_t value);

 private:
  void TakeTimeCommands(uint8_t* block);
  void TakeSetTimeCommands(uint8_t* block);  // TakeTimeCommands, once one of its flags is set
  void ServeBreakTimeSkip(uint8_t* block);
  float EffectiveMultiplier(float requested);
  bool TryPointerChain();
  void Trace(const char* format, ...) NIMBREL_PRINTF_FORMAT(2, 3);
  void ReportChainOutcome(bool found);

  SharedMemoryManager* shared_memory_;
  bool frozen_ = false;
  uint32_t frozen_at_minutes_ = 0;
  bool controlling_ = false;
  uint64_t last_tick_ = 0;
  uint32_t virtual_minutes_ = 0;
  // Kept here, not read back from the block, where another process could leave any bits.
  float accumulated_fraction_ = 0.0f;
  uintptr_t game_time_address_ = 0;
  bool offset_found_ = false;
  // Bits of the last unusable multiplier that was logged, so a stuck value is logged once.
  uint32_t logged_bad_multiplier_bits_ = 0;
  bool bad_multiplier_logged_ = false;
  // Trace lines of the current look-up, those of the last failed one, and how often that
  // failure came again since it was last logged.
  std::vector<std::string> chain_trace_;
  std::vector<std::string> last_chain_trace_;
  unsigned chain_repeats_ = 0;
  uint64_t chain_repeats_since_ = 0;
};

}  // namespace nimbrel
