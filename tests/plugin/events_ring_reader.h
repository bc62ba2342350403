#pragma once
// Reads the block's event ring from outside the plug-in, as the snapshot builder does.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace events_test {

namespace L = nimbrel::layout;

struct Record {
  uint32_t slot = 0;
  uint8_t bytes[L::kEventRecordSize] = {};
  uint32_t type() const { return get<uint32_t>(L::kRecordType); }
  uint64_t timestamp() const { return get<uint64_t>(L::kRecordTimestamp); }
  uint64_t real_timestamp() const { return get<uint64_t>(L::kRecordRealTimestamp); }
  std::string message() const { return text(L::kRecordMessage, L::kRecordMessageSize); }
  template <class T>
  T get(std::size_t offset) const { return nimbrel::load<T>(bytes, offset); }
  std::string text(std::size_t offset, std::size_t size = L::kRecordTextSize) const {
    return std::string(nimbrel::load_text(bytes, offset, size));
  }
  // True when every payload byte outside [from, to) is zero.
  bool payload_zero_outside(std::size_t from, std::size_t to) const {
    for (std::size_t i = L::kRecordPayload; i < L::kRecordMessage; ++i) {
      if ((i < from || i >= to) && bytes[i] != 0) return false;
    }
    return true;
  }
};

// The queued records, oldest first.
inline std::vector<Record> queued(const testing_support::BlockView& b) {
  std::vector<Record> out;
  const uint32_t read = b.get<uint32_t>(L::kEventReadIndex);
  const uint32_t count = b.get<uint32_t>(L::kEventCount);
  for (uint32_t i = 0; i < count && i < L::kEventSlotCount; ++i) {
    Record r;
    r.slot = (read + i) % L::kEventSlotCount;
    std::memcpy(r.bytes, b.data() + L::event_slot(r.slot), L::kEventRecordSize);
    out.push_back(r);
  }
  return out;
}

inline std::vector<uint32_t> types_of(const std::vector<Record>& records) {
  std::vector<uint32_t> out;
  for (const auto& r : records) out.push_back(r.type());
  return out;
}

// Takes everything out of the ring, as the snapshot builder does.
inline void drain(testing_support::BlockView& b) {
  const uint32_t read = b.get<uint32_t>(L::kEventReadIndex);
  const uint32_t count = b.get<uint32_t>(L::kEventCount);
  b.set<uint32_t>(L::kEventReadIndex, (read + count) % L::kEventSlotCount);
  b.set<uint32_t>(L::kEventCount, 0);
}

}  // namespace events_test
