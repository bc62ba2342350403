#pragma once
// Game-memory offsets read from the hand-edited offsets file.
#include <cstddef>
#include <cstdint>
#include <string>

namespace nimbrel {

// Every offset the file may name, in file-key order. X(key)
#define NIMBREL_MEMORY_OFFSET_FIELDS(X)                                                                     \
  X(economy_balance) X(economy_fine_amount) X(economy_job_payment) X(economy_last_job_payment)               \
  X(economy_last_fine_amount) X(economy_last_refuel_cost) X(economy_total_income) X(economy_total_expenses)  \
  X(economy_loan_amount) X(profile_level) X(profile_experience) X(profile_experience_next_level)             \
  X(profile_total_distance_km) X(profile_total_deliveries) X(profile_total_fines) X(profile_total_collisions) \
  X(profile_skill_adr) X(profile_skill_long_distance) X(profile_skill_high_value) X(profile_skill_fragile)   \
  X(profile_skill_just_in_time) X(profile_skill_eco_driving) X(vehicle_engine_wear)                          \
  X(vehicle_transmission_wear) X(vehicle_chassis_wear) X(vehicle_cabin_damage) X(vehicle_tire_fl)           \
  X(vehicle_tire_fr) X(vehicle_tire_rl1) X(vehicle_tire_rr1) X(vehicle_tire_rl2) X(vehicle_tire_rr2)        \
  X(vehicle_suspension_fl) X(vehicle_suspension_fr) X(vehicle_suspension_rl1) X(vehicle_suspension_rr1)     \
  X(vehicle_suspension_rl2) X(vehicle_suspension_rr2) X(vehicle_fuel_level) X(vehicle_fuel_capacity)        \
  X(ai_vehicle_array_base) X(ai_vehicle_array_size) X(game_time_minutes) X(game_time_multiplier)

// All 0 until a file sets them.
struct MemoryOffsets {
#define NIMBREL_DECLARE_OFFSET(key) uint64_t key = 0;
  NIMBREL_MEMORY_OFFSET_FIELDS(NIMBREL_DECLARE_OFFSET)
#undef NIMBREL_DECLARE_OFFSET
};
static_assert(sizeof(MemoryOffsets) == 44 * sizeof(uint64_t));

// The default file: <Documents>/Euro Truck Simulator 2/nimbrel_memory_offsets.json, or the bare
// file name (working folder) when there is no Documents folder. Both games use the ETS2 folder.
std::string GetDefaultOffsetsPath();
// Reads `path` (the default file when null or empty) into `offsets`. False when the file cannot
// be opened; otherwise IsValid of the result. Entries the file lacks keep their values.
bool LoadOffsetsFile(const char* path, MemoryOffsets* offsets);
// Reads nimbrel_memory_offsets_<version>.json when it exists, else the default file. True when
// either could be opened (a file was read), whatever it held.
bool LoadOffsetsForVersion(const char* version, MemoryOffsets* offsets);
// True when any of the economy or profile offsets that matter is set.
bool IsValid(const MemoryOffsets& offsets);

}  // namespace nimbrel
