#include "memory_offsets.h"

namespace nimbrel {

bool LoadOffsetsFile(const char*, MemoryOffsets*) { return false; }
bool LoadOffsetsForVersion(const char*, MemoryOffsets*) { return false; }
bool IsValid(const MemoryOffsets& o) {
  return o.economy_balance || o.economy_fine_amount || o.economy_job_payment || o.profile_level ||
         o.profile_experience;
}

}  // namespace nimbrel
