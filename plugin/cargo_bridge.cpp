// Frame tick and cargo mass taken from another telemetry plug-in's block.

#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "platform/game_memory.h"
#include "platform/shared_memory.h"
#include "platform/system.h"
#include "shared_memory_manager.h"

namespace nimbrel {

namespace L = layout;

namespace {

constexpr int kFetchEvery = 10;
// Above this the trailer counts as carrying cargo.
constexpr float kLoadedMassKg = 10.0f;

// The other plug-in's block, opened read-only; once mapped it stays mapped for the life of the
// process (or until this library is unloaded).
struct OtherBlock {
  platform::SharedMemoryHandle handle;
  const uint8_t* view = nullptr;
  std::size_t size = 0;
  bool given_up = false;

  void forget_view() {
    if (view) platform::SharedMemoryHandle::unmap(const_cast<uint8_t*>(view), size);
    view = nullptr;
    size = 0;
    handle.close();
  }
  ~OtherBlock() { forget_view(); }
};

// Process-wide; the game thread alone touches them.
int g_frame_counter = 0;
float g_cached_mass = 0.0f;
OtherBlock g_other;

void TryMapOtherBlock() {
  if (g_other.view || g_other.given_up) return;
  if (!g_other.handle.valid()) {
    // Not there (yet): looked for again at the next fetch.
    if (!g_other.handle.open_existing(L::kScsTelemetryBlockName, false)) return;
  }
  const std::size_t size = g_other.handle.size();
  void* view = size > 0 ? g_other.handle.map(size, false) : nullptr;
  if (!view) {
    g_other.handle.close();
    g_other.given_up = true;
    return;
  }
  g_other.view = static_cast<const uint8_t*>(view);
  g_other.size = size;
}

// The mass in the other block; false when it cannot be read there (a block too small to hold
// it would fault on access, so it is not read at all).
bool ReadOtherMass(float* mass) {
  if (g_other.size < L::kScsTelemetryCargoMass + sizeof(float)) return false;
  return platform::read_memory(reinterpret_cast<uintptr_t>(g_other.view + L::kScsTelemetryCargoMass), mass,
                               sizeof *mass);
}

float FetchMass(const uint8_t* block) {
  TryMapOtherBlock();
  if (g_other.view) {
    float mass = 0.0f;
    if (ReadOtherMass(&mass)) return mass;
    g_other.forget_view();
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
