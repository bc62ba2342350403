// The event ring in the block: appending, wrapping past 32 records, and a reader draining it.
#include <gtest/gtest.h>

#include "events_ring_reader.h"
#include "test_support.h"

using namespace testing_support;
using namespace events_test;
using json = nlohmann::json;

namespace {

struct Ring : ::testing::Test {
  std::unique_ptr<gamesim::GameSim> sim = make_sim();
  BlockView block;
  void SetUp() override {
    ASSERT_EQ(sim->init(), SCS_RESULT_ok);
    ASSERT_TRUE(block.open());
  }
  // One tollgate record whose amount tells the records apart.
  void toll(int64_t amount) { sim->gameplay("player.tollgate.paid", json::array({{"pay.amount", nullptr, "s64", amount}})); }
  uint32_t write_index() const { return block.get<uint32_t>(L::kEventWriteIndex); }
  uint32_t read_index() const { return block.get<uint32_t>(L::kEventReadIndex); }
  uint32_t count() const { return block.get<uint32_t>(L::kEventCount); }
};

std::vector<int64_t> amounts(const std::vector<Record>& records) {
  std::vector<int64_t> out;
  for (const auto& r : records) out.push_back(r.get<int64_t>(L::payload::kTollAmount));
  return out;
}

}  // namespace

TEST_F(Ring, StartsEmptyAndFillsSlotsInOrder) {
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(write_index(), 0u);
  EXPECT_EQ(read_index(), 0u);
  for (int i = 1; i <= 3; ++i) toll(i);
  EXPECT_EQ(count(), 3u);
  EXPECT_EQ(write_index(), 3u);
  EXPECT_EQ(read_index(), 0u);
  const auto records = queued(block);
  EXPECT_EQ(amounts(records), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(records[0].slot, 0u);
  EXPECT_EQ(records[2].slot, 2u);
  sim->shutdown();
  EXPECT_NE(read_file(plugin_log_path()).find("Event added to queue: Tollgate (count: 3)"), std::string::npos);
}

TEST_F(Ring, WrapsPast32RecordsOverwritingTheOldest) {
  for (int i = 1; i <= 33; ++i) toll(i);
  EXPECT_EQ(count(), 32u);
  EXPECT_EQ(read_index(), 1u);
  EXPECT_EQ(write_index(), 1u);
  auto records = queued(block);
  ASSERT_EQ(records.size(), 32u);
  EXPECT_EQ(records.front().get<int64_t>(L::payload::kTollAmount), 2);  // record 1 is gone
  EXPECT_EQ(records.back().get<int64_t>(L::payload::kTollAmount), 33);
  EXPECT_EQ(records.back().slot, 0u);

  // Many more laps: the count never passes 32 and the newest 32 stay, in order.
  for (int i = 34; i <= 100; ++i) {
    toll(i);
    ASSERT_LE(count(), 32u);
  }
  records = queued(block);
  std::vector<int64_t> expected;
  for (int i = 69; i <= 100; ++i) expected.push_back(i);
  EXPECT_EQ(amounts(records), expected);
  EXPECT_EQ(write_index(), 100u % 32);
  EXPECT_EQ(read_index(), 100u % 32);
  sim->shutdown();
  EXPECT_NE(read_file(plugin_log_path()).find("Event added to queue: Tollgate (count: 32)"), std::string::npos);
}

TEST_F(Ring, ReaderDrainingKeepsTheRingConsistent) {
  for (int i = 1; i <= 30; ++i) toll(i);
  // A reader takes the 10 oldest, as a snapshot does.
  block.set<uint32_t>(L::kEventReadIndex, 10);
  block.set<uint32_t>(L::kEventCount, 20);
  for (int i = 31; i <= 35; ++i) toll(i);  // wraps the write index past slot 31
  EXPECT_EQ(count(), 25u);
  EXPECT_EQ(read_index(), 10u);
  EXPECT_EQ(write_index(), 3u);
  const auto records = queued(block);
  EXPECT_EQ(records.front().get<int64_t>(L::payload::kTollAmount), 11);
  EXPECT_EQ(records.back().get<int64_t>(L::payload::kTollAmount), 35);

  drain(block);
  toll(36);
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(amounts(queued(block)), (std::vector<int64_t>{36}));
}

TEST_F(Ring, OutOfRangeHeaderWordsAreKeptInsideTheRing) {
  // Another process may scribble on the header; a record must still land inside the ring.
  block.set<uint32_t>(L::kEventWriteIndex, 1000);
  block.set<uint32_t>(L::kEventReadIndex, 77);
  block.set<uint32_t>(L::kEventCount, 500);
  const uint32_t profile_word = block.get<uint32_t>(L::kProfile);
  toll(5);
  EXPECT_LT(write_index(), 32u);
  EXPECT_LT(read_index(), 32u);
  EXPECT_EQ(count(), 32u);
  EXPECT_EQ(block.get<uint32_t>(L::kProfile), profile_word);
  EXPECT_EQ(block.get<int64_t>(L::event_slot(1000 % 32) + L::payload::kTollAmount), 5);
}
