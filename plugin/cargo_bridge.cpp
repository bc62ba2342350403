// Frame tick and cargo mass taken from another telemetry plug-in's block.
#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "platform/foreign_shared_memory.h"
#include "platform/game_memory.h"
#include "platform/system.h"
#include "shared_memory_manager.h"

namespace nimbrel {

namespace L = layout;

namespace {

constexpr int kFetchEvery = 10;
// Above this the trailer counts as carrying cargo.
constexpr float kLoadedMassKg = 10.0f;

// The other plug-in's block, opened read-only; once mapped it stays mapped for the life of the
// process (or until this library is unloaded). It belongs to that plug-in: it is only read.
struct OtherBlock {
  platform::ForeignSharedMemory block;
  bool given_up = false;
};

// Process-wide; the game thread alone touches them.
int g_frame_counter = 0;
float g_cached_mass = 0.0f;
OtherBlock g_other;

void TryMapOtherBlock() {
  if (g_other.block.view() || g_other.given_up) return;
  // Not there (yet): looked for again at the next fetch.
  if (!g_other.block.is_open() && !g_other.block.open(L::kScsTelemetryBlockName)) return;
  if (!g_other.block.map()) {
    g_other.block.close();
    g_other.given_up = true;
  }
}

// The mass in the other block; false when it cannot be read there (a block too small to hold
// it, or one that shrank since it was mapped).
bool ReadOtherMass(float* mass) {
  if (g_other.block.mapped_size() < L::kScsTelemetryCargoMass + sizeof(float)) return false;
  return platform::read_memory(reinterpret_cast<uintptr_t>(g_other.block.view() + L::kScsTelemetryCargoMass),
                               mass, sizeof *mass);
}

float FetchMass(const uint8_t* block) {
  TryMapOtherBlock();
  if (g_other.block.view()) {
    float mass = 0.0f;
    if (ReadOtherMass(&mass)) return mass;
    g_other.block.close();
    g_other.given_up = true;
  }
  return load<float>(block, L::kVehicleCargoMass);
}

}  // namespace

void SharedMemoryManager::UpdateFromScsTelemetry() {
  uint8_t* block = view_;
  if (!block) return;
  store<uint64_t>(block, L::kStatusLastUpdateTick, platform::tick_ms());

  float mass = g_cached_mass;
  if (++g_frame_counter >= kFetchEvery) {
    g_frame_counter = 0;
    mass = FetchMass(block);
    g_cached_mass = mass;
  }
  store<float>(block, L::kJobCargoMass, mass);

  const bool attached = load<uint8_t>(block, L::kTrailerAttached) != 0;
  const uint8_t loaded = load<uint8_t>(block, L::kJobCargoLoaded);
  if (attached && mass > kLoadedMassKg) {
    if (loaded != 1) store<uint8_t>(block, L::kJobCargoLoaded, 1);
  } else if (mass <= kLoadedMassKg) {
    if (loaded != 0) store<uint8_t>(block, L::kJobCargoLoaded, 0);
  }
  store<float>(block, L::kCargoMassMirror, mass);
}

}  // namespace nimbrel
