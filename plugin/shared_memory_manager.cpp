/*
 * Obtains the named shared memory block, maps it and fills in its header, status and session
 * fields. Create first looks for a usable existing block, makes one if needed and leaves the
 * mapping of the view, with its retries, to MapView. Data in a block that already carries a
 * version is kept, while a block without one is zeroed. Cleanup undoes this under the lock and
 * also runs from the destructor. Whenever the view changes, the dump table is resynced to it.
 */
#include "shared_memory_manager.h"

#include <cstdio>
#include <cstring>

#include "log.h"
#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "platform/system.h"

namespace nimbrel {

namespace L = layout;

namespace {

constexpr int kSizeKb = static_cast<int>(L::kBlockSize / 1024);
constexpr std::size_t kSmallBlockSize = 32768;
// Limits the size-mismatch path in MapView. The path for other errors tests for 2 before it
// counts, which also comes to three tries, so the two have to change together.
constexpr int kMapAttempts = 3;

// Joins the bytes with the most significant first, so 12 34 56 78 prints as 12345678. The text has
// 36 characters and fits the buffer with its terminator. The casts before the shifts keep a byte
// of 0x80 or more from overflowing a signed int.
std::string FormatSessionId(const std::array<uint8_t, 16>& u) {
  const uint32_t d1 = (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
  const unsigned d2 = (unsigned(u[4]) << 8) | u[5];
  const unsigned d3 = (unsigned(u[6]) << 8) | u[7];
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", d1, d2, d3, u[8], u[9],
                u[10], u[11], u[12], u[13], u[14], u[15]);
  return text;
}

}  // namespace

SharedMemoryManager::SharedMemoryManager() = default;

SharedMemoryManager::~SharedMemoryManager() { Cleanup(); }

bool SharedMemoryManager::Create() {
  // 1. An existing block of the right size is kept; a smaller one must go first.
  platform::SharedMemoryHandle existing;
  bool have_mapping = false;
  if (existing.open_existing(L::kBlockName, true)) {
    if (existing.test_map(L::kBlockSize)) {
      mapping_ = std::move(existing);
      have_mapping = true;
      Log("Using existing shared memory mapping (%d KB)", kSizeKb);
    } else if (existing.last_error() == platform::kErrSizeMismatch) {
      // If 32 KB can be mapped, the block is merely the smaller size: drop the handle and wait
      // once before creating a new one.
      if (existing.test_map(kSmallBlockSize)) {
        Log("WARNING: Existing shared memory is 32KB, but we need 64KB. Closing and recreating...");
        existing.close();
        platform::sleep_ms(500);
      } else {
        Log("WARNING: Existing shared memory has wrong size. Waiting for other processes to release...");
        existing.close();
        // Up to five probes, 500 ms apart, so at most about 2.5 seconds. A probe that creates the
        // name afresh shows that no other process holds the old block. Each probe is closed again,
        // and the block to keep is created in step 2, even if the wait ran out.
        for (int attempt = 1; attempt <= 5; ++attempt) {
          platform::sleep_ms(500);
          platform::SharedMemoryHandle probe;
          if (probe.create(L::kBlockName, L::kBlockSize)) {
            const bool was_there = probe.already_existed();
            probe.close();
            if (!was_there) {
              Log("Old shared memory released after %d attempts", attempt);
              break;
            }
          }
        }
      }
    } else {
      // Read before close() so that the message reports the error of the failed test.
      const int error = existing.last_error();
      existing.close();
      Log("WARNING: Could not verify existing mapping (error %d), will create new", error);
    }
  }

  // 2. Create the mapping.
  if (!have_mapping) {
    if (!mapping_.create(L::kBlockName, L::kBlockSize)) {
      Log("ERROR: Could not create file mapping object (%d)", mapping_.last_error());
      return false;
    }
    // Creating a name that still exists attaches to the block already there. If its size does not
    // fit, MapView deals with it.
    if (mapping_.already_existed()) {
      Log("Created new shared memory mapping (replaced existing, %d KB)", kSizeKb);
    } else {
      Log("Created new shared memory mapping (%d KB)", kSizeKb);
    }
  }

  // 3. Map the view.
  if (!MapView()) return false;
  if (!mapping_.hold_as_publisher()) Log("WARNING: Could not mark the shared memory as written by this plug-in");

  // 4. A block that another process kept alive keeps its data; a fresh one is zeroed.
  const uint32_t version = load<uint32_t>(view_, 0);
  // The first word is the layout version, and 0 means that no plug-in has set the block up yet.
  // Zeroing in any other case would wipe data that is still in use.
  if (version == 0) {
    std::memset(view_, 0, L::kBlockSize);
    Log("Initializing new shared memory structure");
  } else {
    Log("Reusing existing shared memory structure (version %u)", version);
  }

  // 5. Header and status words.
  for (int w = 0; w <= L::word::last_written; ++w) store<uint32_t>(view_, 4u * w, L::kLayoutInfoValues[w]);
  store<uint32_t>(view_, L::kStatusVersionMajor, 1);
  store<uint32_t>(view_, L::kStatusVersionMinor, 0);
  store<uint32_t>(view_, L::kStatusVersionPatch, 0);
  store<uint8_t>(view_, L::kStatusSdkActive, 1);

  // 6. A new session identifier at every start.
  const std::string session_id = FormatSessionId(platform::random_uuid());
  store_text(view_, L::kSessionId, L::kSessionIdSize, session_id);
  store<uint64_t>(view_, L::kSessionCreatedTick, platform::tick_ms());
  Log("[ANTI-CHEAT] Session ID generated: %s", session_id.c_str());

  // 7., 8.
  Log("Shared memory layout: channel_dump offset=%zu bytes, communication offset=%zu bytes", L::kChannelDump,
      L::kCommunication);
  // This is the word that the next Create tests to choose between reusing and zeroing the block.
  store<uint32_t>(view_, 0, L::kLayoutVersion);
  // The offsets in this and the next two messages are literals, so a layout change has to be
  // carried over by hand. The job texts lie 128 bytes apart: 1136, 1264, 1392 and so on.
  Log("[JOB OFFSETS] job=%zu, source_city=%zu, source_company=%zu, dest_city=%zu, dest_company=%zu, cargo=%zu",
      std::size_t{1136}, std::size_t{1136}, std::size_t{1264}, std::size_t{1392}, std::size_t{1520},
      std::size_t{1648});
  Log("[VEHICLE MASS OFFSETS] vehicle=%zu, truck_mass_kg=%zu, cargo_mass_kg=%zu, total_mass_kg=%zu (0x%X)",
      std::size_t{240}, std::size_t{288}, std::size_t{292}, std::size_t{296}, 296u);
  Log("TelemetryChannelEntry sizeof=%zu, offsets: channel_id=%zu, encoding=%zu, index=%zu, last_update=%zu",
      std::size_t{81}, std::size_t{0}, std::size_t{2}, std::size_t{5}, std::size_t{9});
  Log("Shared memory initialized successfully");
  ResyncDumpTable();  // a fresh block was zeroed
  return true;
}

// Returns true with view_ set. On a size mismatch it replaces the handle before trying again; on
// other errors it keeps the handle and just waits. Both ways share one counter.
bool SharedMemoryManager::MapView() {
  int attempts = 0;
  for (;;) {
    int error = 0;
    if (mapping_.test_map(L::kBlockSize)) {
      if ((view_ = static_cast<uint8_t*>(mapping_.map(L::kBlockSize, true)))) {
        ResyncDumpTable();
        return true;
      }
      error = mapping_.last_error();
    } else {
      error = mapping_.last_error();
    }

    if (error == platform::kErrSizeMismatch) {
      // The first two mismatches go round again with a reopened or new handle; the third gives up
      // and closes it.
      ++attempts;
      Log("WARNING: MapViewOfFile failed with error 87 (size mismatch on attempt %d). Closing handle...", attempts);
      mapping_.close();
      platform::sleep_ms(500);
      if (mapping_.open_existing(L::kBlockName, true)) {
        if (mapping_.test_map(L::kBlockSize)) {
          Log("Opened existing shared memory mapping (%d KB)", kSizeKb);
        } else if (mapping_.last_error() == platform::kErrSizeMismatch) {
          Log("WARNING: Existing mapping still has wrong size. Waiting longer...");
          mapping_.close();
          platform::sleep_ms(1000);
          if (!mapping_.create(L::kBlockName, L::kBlockSize)) {
            Log("ERROR: Could not create file mapping object (%d)", mapping_.last_error());
            return false;
          }
          Log("Created new shared memory mapping after wait (%d KB)", kSizeKb);
        }
      } else {
        if (!mapping_.create(L::kBlockName, L::kBlockSize)) {
          Log("ERROR: Could not create file mapping object (%d)", mapping_.last_error());
          return false;
        }
        Log("Created new shared memory mapping (%d KB)", kSizeKb);
      }
      if (attempts >= kMapAttempts) {
        Log("ERROR: Could not map view of file after %d attempts (%d)", kMapAttempts, error);
        mapping_.close();
        return false;
      }
      continue;
    }

    // With the same error each time, the counter goes from 0 to 1 to 2 with 100 ms waits, and the
    // third failure ends here.
    if (attempts >= 2) {
      Log("ERROR: Could not map view of file after %d attempts (%d)", kMapAttempts, error);
      mapping_.close();
      return false;
    }
    ++attempts;
    Log("WARNING: Could not map view of file (attempt %d/%d, error %d), retrying...", attempts, kMapAttempts, error);
    platform::sleep_ms(100);
  }
}

void SharedMemoryManager::ClearActiveFlags() {
  std::lock_guard<std::mutex> guard(lock_);
  ClearActiveFlagsLocked();
}

// The caller must hold lock_. The mutex is not recursive, so Cleanup, which already holds it,
// calls this and not ClearActiveFlags.
void SharedMemoryManager::ClearActiveFlagsLocked() {
  // A second game's plug-in on the same block must not mark the first one's block inactive.
  if (!view_ || mapping_.other_publishers()) return;
  store<uint8_t>(view_, L::kStatusSdkActive, 0);
  store<uint8_t>(view_, L::kPluginAlive, 0);
}

// The order matters: the flags are written while the view is still mapped, and view_ is null
// before the dump table is resynced, so the table is not left on unmapped memory. A repeated call
// skips the view and only closes the mapping again.
void SharedMemoryManager::Cleanup() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (view_) {
      ClearActiveFlagsLocked();
      platform::SharedMemoryHandle::unmap(view_, L::kBlockSize);
      view_ = nullptr;
      ResyncDumpTable();
    }
    mapping_.close();
  }
  Log("Shared memory cleaned up");
}

}  // namespace nimbrel
