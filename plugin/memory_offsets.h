#pragma once
// Game-memory offsets read from the offsets file.
#include <cstdint>

namespace nimbrel {

struct MemoryOffsets {
  uint64_t economy_balance = 0;
  uint64_t economy_fine_amount = 0;
  uint64_t economy_job_payment = 0;
  uint64_t profile_level = 0;
  uint64_t profile_experience = 0;
  uint64_t vehicle_engine_wear = 0;
  uint64_t ai_vehicle_array_base = 0;
};

bool LoadOffsetsFile(const char* path, MemoryOffsets* offsets);
bool LoadOffsetsForVersion(const char* version, MemoryOffsets* offsets);
bool IsValid(const MemoryOffsets& offsets);

}  // namespace nimbrel
