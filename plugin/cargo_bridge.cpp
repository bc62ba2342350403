// Frame tick and cargo mass taken from another telemetry plug-in's block.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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
// It is looked for by a thread of its own, so that the game thread never waits for the
// system's answer: the game thread only reads a mapping that is already there.
struct OtherBlock {
  platform::ForeignSharedMemory block;  // the finder's until `mapped` is set, then the game thread's
  std::atomic<bool> mapped{false};
  std::atomic<bool> given_up{false};
};

// Process-wide; apart from the finder's part of OtherBlock, the game thread alone touches them.
int g_frame_counter = 0;
float g_cached_mass = 0.0f;
OtherBlock g_other;

class Finder {
 public:
  ~Finder() { Stop(); }
  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) return;
    stop_ = false;
    // The first look is the caller's, so a block that is already there is used at once.
    if (!g_other.mapped.load(std::memory_order_acquire) && !g_other.given_up.load(std::memory_order_acquire)) {
      TryMapOtherBlock();
    }
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (...) {
      // No thread to be had: the own block's mass is used, as without the other block.
    }
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }
  bool running() const { return thread_.joinable(); }

 private:
  static constexpr std::chrono::milliseconds kLookEvery{100};
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (!g_other.mapped.load(std::memory_order_acquire) && !g_other.given_up.load(std::memory_order_acquire)) {
        lock.unlock();
        TryMapOtherBlock();
        lock.lock();
      }
      wake_.wait_for(lock, kLookEvery, [this] { return stop_; });
    }
  }
  static void TryMapOtherBlock() {
    // Not there (yet): looked for again a moment later.
    if (!g_other.block.is_open() && !g_other.block.open(L::kScsTelemetryBlockName)) return;
    if (!g_other.block.map()) {
      g_other.block.close();
      g_other.given_up.store(true, std::memory_order_release);
      return;
    }
    g_other.mapped.store(true, std::memory_order_release);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

Finder g_finder;

// The mass in the other block; false when it cannot be read there (a block too small to hold
// it, or one that shrank since it was mapped).
bool ReadOtherMass(float* mass) {
  if (g_other.block.mapped_size() < L::kScsTelemetryCargoMass + sizeof(float)) return false;
  return platform::read_memory(reinterpret_cast<uintptr_t>(g_other.block.view() + L::kScsTelemetryCargoMass),
                               mass, sizeof *mass);
}

float FetchMass(const uint8_t* block) {
  if (g_other.mapped.load(std::memory_order_acquire)) {
    float mass = 0.0f;
    if (ReadOtherMass(&mass)) return mass;
    g_other.given_up.store(true, std::memory_order_release);
    g_other.mapped.store(false, std::memory_order_release);
    g_other.block.close();
  } else if (!g_finder.running() && !g_other.given_up.load(std::memory_order_acquire)) {
    g_finder.Start();
    float mass = 0.0f;
    if (g_other.mapped.load(std::memory_order_acquire) && ReadOtherMass(&mass)) return mass;
  }
  return load<float>(block, L::kVehicleCargoMass);
}

}  // namespace

void SharedMemoryManager::StopOtherBlockFinder() { g_finder.Stop(); }

void SharedMemoryManager::UpdateFromScsTelemetry() {
  uint8_t* block = view_;
  if (!block) return;
  frame_tick_ = platform::tick_ms();
  store<uint64_t>(block, L::kStatusLastUpdateTick, frame_tick_);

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
