// Building one snapshot from a full block: every text field at its longest, every number
// set, and a full event ring of the records with the most keys (10 taken per snapshot).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "telemetry_snapshot.h"

namespace {

namespace L = nimbrel::layout;
namespace P = nimbrel::layout::payload;

std::string LongText(char fill, std::size_t size) {
  std::string text(size - 1, fill);
  text[3] = '"';  // one escape per text, as a city name might hold
  return text;
}

std::vector<uint8_t> FullBlock() {
  std::vector<uint8_t> block(L::kBlockSize, 0);
  uint8_t* b = block.data();
  // Every real of the snapshot's regions: a value with all four decimals in use.
  for (std::size_t o = L::kVehicle + 4 * 0; o < L::kVehicle + L::kVehicleSize; o += 4) nimbrel::store<float>(b, o, 1234.5678f);
  nimbrel::store<int32_t>(b, L::kVehicleGear, 12);
  nimbrel::store<int32_t>(b, L::kVehicleDisplayedGear, 12);
  for (std::size_t o = L::kMotionHeading; o < L::kMotionWipers; o += 4) nimbrel::store<float>(b, o, -0.3141f);
  for (std::size_t o : {L::kMotionPositionX, L::kMotionPositionY, L::kMotionPositionZ}) {
    nimbrel::store<double>(b, o, -123456.789012);
  }
  for (std::size_t o = L::kWear; o < L::kWear + 20; o += 4) nimbrel::store<float>(b, o, 0.0123f);
  for (std::size_t o = L::kGauges; o < L::kGauges + L::kGaugesSize; o += 4) nimbrel::store<float>(b, o, 87.25f);
  std::memset(b + L::kLights, 1, L::kLightsSize);
  std::memset(b + L::kWarnings, 1, L::kWarningsSize);
  for (std::size_t o : {L::kJobSourceCity, L::kJobSourceCompany, L::kJobDestinationCity, L::kJobDestinationCompany,
                        L::kJobCargo, L::kTrailerName, L::kTrailerId}) {
    nimbrel::store_text(b, o, 128, LongText('c', 128));
  }
  nimbrel::store_text(b, L::kStatusGameVersion, 32, LongText('v', 32));
  nimbrel::store<int64_t>(b, L::kJobIncome, 123456789);
  nimbrel::store<uint8_t>(b, L::kJobCargoLoaded, 1);
  for (uint32_t i = 0; i < L::kEventSlotCount; ++i) {
    const std::size_t r = L::event_slot(i);
    nimbrel::store<uint32_t>(b, r + L::kRecordType, L::event_code::kJobDelivered);
    nimbrel::store<uint64_t>(b, r + L::kRecordTimestamp, 1234567890123ull);
    nimbrel::store<uint64_t>(b, r + L::kRecordRealTimestamp, 1734567890123ull);
    nimbrel::store<int64_t>(b, r + P::kDeliveredRevenue, 123456);
    nimbrel::store<float>(b, r + P::kDeliveredDistanceKm, 1234.5f);
  }
  // Half of the ring holds job events with three long texts instead.
  for (uint32_t i = 0; i < L::kEventSlotCount; i += 2) {
    const std::size_t r = L::event_slot(i);
    nimbrel::store<uint32_t>(b, r + L::kRecordType, L::event_code::kJobStarted);
    for (std::size_t o : {P::kJobCargo, P::kJobSourceCity, P::kJobDestinationCity}) {
      nimbrel::store_text(b, r + o, 128, LongText('e', 128));
    }
  }
  return block;
}

void Refill(uint8_t* b) {
  nimbrel::store<uint32_t>(b, L::kEventReadIndex, 0);
  nimbrel::store<uint32_t>(b, L::kEventCount, L::kEventSlotCount);
}

void BM_SnapshotFullBlock(benchmark::State& state) {
  std::vector<uint8_t> block = FullBlock();
  std::size_t size = 0;
  for (auto _ : state) {
    Refill(block.data());  // two stores: every snapshot takes 10 events
    std::string text = nimbrel::BuildSnapshotJson(block.data());
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SnapshotFullBlock);

void BM_SnapshotNoEvents(benchmark::State& state) {
  std::vector<uint8_t> block = FullBlock();
  nimbrel::store<uint32_t>(block.data(), L::kEventCount, 0);
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = nimbrel::BuildSnapshotJson(block.data());
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_SnapshotNoEvents);

}  // namespace

BENCHMARK_MAIN();
