// Every delivered channel value, encoded, in the channel dump region.
#include <cstring>
#include <string_view>

#include "log.h"
#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "platform/system.h"
#include "shared_memory_manager.h"

namespace nimbrel {

namespace {

namespace enc = layout::encoding;

bool g_dump_full_reported = false;

std::size_t EncodedSize(uint8_t encoding) {
  switch (encoding) {
    case enc::kBool: return 1;
    case enc::kS32:
    case enc::kU32:
    case enc::kFloat: return 4;
    case enc::kU64:
    case enc::kS64:
    case enc::kDouble: return 8;
    case enc::kFVector:
    case enc::kEuler: return 12;
    case enc::kDVector:
    case enc::kFPlacement: return 24;
    case enc::kDPlacement: return 48;
    default: return 0;
  }
}

}  // namespace

static_assert(layout::kChannelDumpMaxEntries <= INT16_MAX, "entry indices fit the hint");

void SharedMemoryManager::WriteChannel(uint16_t channel_id, uint8_t encoding, uint32_t index, const void* value,
                                       DumpHint* hint) {
  if (!value || !view_) return;
  uint8_t* block = view_;
  uint32_t count = load<uint32_t>(block, layout::kChannelDumpCount);
  // A reused block may hold any count; never look past the table.
  const uint32_t known = count < layout::kChannelDumpMaxEntries ? count : layout::kChannelDumpMaxEntries;
  const auto matches = [&](std::size_t at) {
    return load<uint16_t>(block, at + layout::kEntryChannelId) == channel_id &&
           load<uint32_t>(block, at + layout::kEntryIndex) == index;
  };

  std::size_t entry = 0;
  bool found = false;
  if (hint && hint->entry >= 0 && static_cast<uint32_t>(hint->entry) < known &&
      matches(layout::channel_entry(static_cast<uint32_t>(hint->entry)))) {
    // The table only grows at its end, so the entry found first before is still the first.
    entry = layout::channel_entry(static_cast<uint32_t>(hint->entry));
    found = true;
  } else if (hint && hint->table_full && count == hint->full_count) {
    return;  // the same full table without this channel (reported when it filled)
  }
  for (uint32_t i = 0; !found && i < known; ++i) {
    const std::size_t at = layout::channel_entry(i);
    if (matches(at)) {
      entry = at;
      found = true;
      if (hint) hint->entry = static_cast<int16_t>(i);
    }
  }
  if (!found) {
    if (count >= layout::kChannelDumpMaxEntries) {
      if (!g_dump_full_reported) {
        Log("WARNING: Telemetry channel table full (max %u entries)", layout::kChannelDumpMaxEntries);
        g_dump_full_reported = true;
      }
      if (hint) *hint = DumpHint{-1, true, count};
      return;
    }
    entry = layout::channel_entry(count);
    std::memset(block + entry, 0, layout::kChannelEntrySize);
    store<uint16_t>(block, entry + layout::kEntryChannelId, channel_id);
    store<uint32_t>(block, entry + layout::kEntryIndex, index);
    store<uint32_t>(block, layout::kChannelDumpCount, count + 1);
    // An entry added to the table the plug-in knows moves none; to any other table, a new generation.
    if (block == dump_view_seen_ && count == dump_count_seen_) {
      dump_count_seen_ = count + 1;
    } else {
      ResyncDumpTable();
    }
    if (hint) *hint = DumpHint{static_cast<int16_t>(count), false, 0};
  }

  store<uint8_t>(block, entry + layout::kEntryEncoding, encoding);
  if (CountDumpWrite()) store<uint64_t>(block, entry + layout::kEntryLastUpdate, DumpStampTick());

  uint8_t* dst = block + entry + layout::kEntryValue;
  if (encoding == enc::kString) {
    // Cut on a character boundary so the text stays valid UTF-8 for JSON readers.
    const std::string_view text(static_cast<const char*>(value));
    const std::size_t n = utf8_fit(text, layout::kEntryValueSize - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = 0;
    return;
  }
  const std::size_t size = EncodedSize(encoding);
  if (size > 0) std::memcpy(dst, value, size);
}

void SharedMemoryManager::ResyncDumpTable() {
  ++dump_generation_;
  if (view_ != dump_view_seen_) frame_tick_ = 0;  // another block: no frame of it started yet
  dump_view_seen_ = view_;
  dump_count_seen_ = view_ ? load<uint32_t>(view_, layout::kChannelDumpCount) : 0;
}

}  // namespace nimbrel
