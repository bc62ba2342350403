// Snapshots as a connected client receives them from the plug-in run by the simulator: the
// event ring drained across pushes, events kept while no one listens, real producers' data.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "telemetry_snapshot.h"
#include "test_support.h"
#include "ws_test_client.h"

using namespace testing_support;
namespace L = nimbrel::layout;

namespace {
uint64_t g_tick = 1'000'000;  // the plug-in's tick clock: moved by the tests only
}  // namespace

NIMBREL_TEST_HOOK uint64_t nimbrel_platform_tick_override(void) { return g_tick; }

namespace {

bool IsSnapshot(const std::string& m) { return m.rfind("{\"common\"", 0) == 0; }

class SnapshotPush : public ::testing::Test {
 protected:
  void SetUp() override {
    ets2_dir();
    sim_ = make_sim();
    ASSERT_EQ(sim_->init(), SCS_RESULT_ok);
    ASSERT_TRUE(view_.open());
  }
  void TearDown() override {
    view_.close();
    sim_.reset();
  }
  std::unique_ptr<ws_test::Client> Connect() {
    auto client = std::make_unique<ws_test::Client>();
    EXPECT_EQ(client->connect(), 101);
    EXPECT_TRUE(client->command("{}").has_value());  // registered by the server from here on
    return client;
  }
  // The snapshots pushed so far, parsed.
  std::vector<nlohmann::json> Pushed(ws_test::Client& client) {
    client.send("{}");
    std::vector<nlohmann::json> out;
    for (;;) {
      auto m = client.next();
      if (!m || !IsSnapshot(*m)) return out;
      out.push_back(nlohmann::json::parse(*m));
    }
  }
  void Queue(uint32_t n, uint32_t type = L::event_code::kTollgate, uint64_t first_stamp = 5000) {
    const uint32_t write = view_.get<uint32_t>(L::kEventWriteIndex);
    for (uint32_t i = 0; i < n; ++i) {
      const std::size_t r = L::event_slot((write + i) % L::kEventSlotCount);
      std::memset(view_.data() + r, 0, L::kEventRecordSize);
      view_.set<uint32_t>(r + L::kRecordType, type);
      view_.set<uint64_t>(r + L::kRecordTimestamp, first_stamp + i);
    }
    view_.set<uint32_t>(L::kEventWriteIndex, (write + n) % L::kEventSlotCount);
    view_.set<uint32_t>(L::kEventCount, view_.get<uint32_t>(L::kEventCount) + n);
  }

  std::unique_ptr<gamesim::GameSim> sim_;
  BlockView view_;
};

TEST_F(SnapshotPush, TwentyFiveQueuedEventsArriveAsTenTenAndFive) {
  auto client = Connect();
  Queue(25);
  sim_->frames(24);
  const auto snapshots = Pushed(*client);
  ASSERT_EQ(snapshots.size(), 4u);
  std::vector<std::size_t> sizes;
  uint64_t next = 5000;
  for (const auto& s : snapshots) {
    sizes.push_back(s["events"].size());
    for (const auto& e : s["events"]) EXPECT_EQ(e["timestamp"].get<uint64_t>(), next++);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{10, 10, 5, 0}));
  client->close();
}

TEST_F(SnapshotPush, EventsWaitWhileNoClientListens) {
  Queue(12);
  sim_->frames(120);
  EXPECT_EQ(view_.get<uint32_t>(L::kEventCount), 12u) << "no snapshot without a client";
  auto client = Connect();
  sim_->frames(6);
  const auto snapshots = Pushed(*client);
  ASSERT_EQ(snapshots.size(), 1u);
  ASSERT_EQ(snapshots[0]["events"].size(), 10u);
  EXPECT_EQ(snapshots[0]["events"][0]["timestamp"], 5000);
  EXPECT_EQ(view_.get<uint32_t>(L::kEventCount), 2u);
  client->close();
}

// The tollgate timestamps of the events in `snapshots`, in the order they came.
std::vector<uint64_t> Stamps(const std::vector<nlohmann::json>& snapshots) {
  std::vector<uint64_t> out;
  for (const auto& s : snapshots) {
    for (const auto& e : s["events"]) out.push_back(e["timestamp"].get<uint64_t>());
  }
  return out;
}

std::vector<uint64_t> Range(uint64_t first, uint64_t n) {
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < n; ++i) out.push_back(first + i);
  return out;
}

TEST_F(SnapshotPush, EachConnectedClientGetsEveryEventOnce) {
  auto a = Connect();
  auto b = Connect();
  Queue(25);
  sim_->frames(24);
  for (ws_test::Client* client : {a.get(), b.get()}) {
    const auto snapshots = Pushed(*client);
    ASSERT_EQ(snapshots.size(), 4u);
    std::vector<std::size_t> sizes;
    for (const auto& s : snapshots) sizes.push_back(s["events"].size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{10, 10, 5, 0}));
    EXPECT_EQ(Stamps(snapshots), Range(5000, 25));
  }
  EXPECT_EQ(view_.get<uint32_t>(L::kEventCount), 0u);
  a->close();
  b->close();
}

TEST_F(SnapshotPush, AClientThatComesJustAfterAnotherStillGetsTheEventsQueuedBeforeEither) {
  Queue(4);  // the job taken in the game before any program connected
  auto first = Connect();
  sim_->frames(6);
  EXPECT_EQ(Stamps(Pushed(*first)), Range(5000, 4));
  auto second = Connect();
  sim_->frames(6);
  EXPECT_EQ(Stamps(Pushed(*second)), Range(5000, 4));
  EXPECT_EQ(Stamps(Pushed(*first)), std::vector<uint64_t>{}) << "nothing twice";
  // From here on both get each new event once.
  Queue(3);
  sim_->frames(12);
  for (ws_test::Client* client : {first.get(), second.get()}) EXPECT_EQ(Stamps(Pushed(*client)), Range(5000, 3));
  EXPECT_EQ(view_.get<uint32_t>(L::kEventCount), 0u);
  // A client that leaves takes nothing from the one that stays.
  first->close();
  Queue(2);
  sim_->frames(6);
  EXPECT_EQ(Stamps(Pushed(*second)), Range(5000, 2));
  // Long after the first came, a new client starts with what no one was sent yet: the old
  // events are not played again to, say, a program that reconnects.
  g_tick += nimbrel::kLateJoinWindowMs;
  auto late = Connect();
  Queue(1);
  sim_->frames(6);
  EXPECT_EQ(Stamps(Pushed(*late)), Range(5000, 1));
  EXPECT_EQ(Stamps(Pushed(*second)), Range(5000, 1));
  late->close();
  second->close();
}

TEST_F(SnapshotPush, CarriesWhatTheProducersWrote) {
  auto client = Connect();
  sim_->configuration("job", nlohmann::json::array({
                                 {"cargo", nullptr, "string", "Ap\"ples\\"},
                                 {"source.city", nullptr, "string", "Łódź"},
                                 {"destination.city", nullptr, "string", "Kraków"},
                                 {"income", nullptr, "u64", 5000},
                             }));
  sim_->gameplay("player.tollgate.paid", nlohmann::json::array({{"pay.amount", nullptr, "s64", 35}}));
  sim_->frames(6);
  const auto snapshots = Pushed(*client);
  ASSERT_EQ(snapshots.size(), 1u);
  const auto& s = snapshots[0];
  EXPECT_EQ(s["job"]["cargo"], "Ap\"ples\\");
  EXPECT_EQ(s["job"]["source_city"], "Łódź");
  EXPECT_EQ(s["job"]["income"], 5000);
  EXPECT_TRUE(s["common"]["sdk_active"].get<bool>());
  bool tollgate = false;
  for (const auto& e : s["events"]) {
    if (e["type"] == 2) {
      tollgate = true;
      EXPECT_EQ(e["name"], "Tollgate");
      EXPECT_EQ(e["pay"], 35);
    }
  }
  EXPECT_TRUE(tollgate) << s["events"].dump();
  client->close();
}

TEST_F(SnapshotPush, AGameTextThatIsNotUtf8StillGoesOut) {
  auto client = Connect();
  sim_->configuration("job", nlohmann::json::array({
                                 {"cargo", nullptr, "string", "Apples"},
                                 {"source.city", nullptr, "string", "\xC5\x81\xC3"},  // cut after "Ł"
                                 {"destination.city", nullptr, "string", "Kraków"},
                             }));
  sim_->frames(12);
  const auto snapshots = Pushed(*client);
  ASSERT_EQ(snapshots.size(), 2u);
  for (const auto& s : snapshots) {
    EXPECT_EQ(s["job"]["source_city"], "\xC5\x81\xEF\xBF\xBD");
    EXPECT_EQ(s["job"]["destination_city"], "Kraków");
  }
  client->close();
}

// A job's end sent to a program that then went away (killed as the game delivered) may never
// have been handled: the next program to connect gets it again, first, unless the one that
// went had been offered a later job after it. Stamps: 7000 the job end, 8000 the next offer,
// 9000 tollgates.
struct ReplayCase {
  const char* name;
  uint32_t end_type;
  bool offer_sent_before_leaving;  // the next job offered to the program that went
  bool offer_queued_while_away;    // ... or offered while no program listened
  bool new_one_joins_long_after;   // the next program comes after another stayed connected
  std::vector<uint64_t> next_reader_gets;
};

class JobEndReplay : public SnapshotPush, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(JobEndReplay, ToTheNextReader) {
  const ReplayCase& c = GetParam();
  auto gone = Connect();
  std::unique_ptr<ws_test::Client> stays;
  if (c.new_one_joins_long_after) stays = Connect();
  Queue(1, c.end_type, 7000);
  Queue(1, L::event_code::kTollgate, 9000);
  if (c.offer_sent_before_leaving) Queue(1, L::event_code::kJobInitialized, 8000);
  sim_->frames(6);
  ASSERT_FALSE(Stamps(Pushed(*gone)).empty());
  gone->close();
  if (c.offer_queued_while_away) Queue(1, L::event_code::kJobInitialized, 8000);
  if (c.new_one_joins_long_after) g_tick += nimbrel::kLateJoinWindowMs;
  auto next = Connect();
  sim_->frames(6);
  EXPECT_EQ(Stamps(Pushed(*next)), c.next_reader_gets);
  sim_->frames(12);
  EXPECT_EQ(Stamps(Pushed(*next)), std::vector<uint64_t>{}) << "once to each reader";
  next->close();
  if (stays) stays->close();
}

INSTANTIATE_TEST_SUITE_P(
    SnapshotPush, JobEndReplay,
    ::testing::Values(ReplayCase{"Delivered", L::event_code::kJobDelivered, false, false, false, {7000}},
                      ReplayCase{"Cancelled", L::event_code::kJobCancelled, false, false, false, {7000}},
                      ReplayCase{"ThenAnOfferWhileAway", L::event_code::kJobDelivered, false, true, false,
                                 {7000, 8000}},
                      ReplayCase{"NotAfterALaterOffer", L::event_code::kJobDelivered, true, false, false, {}},
                      ReplayCase{"NotAfterALaterOfferThoughAnotherCameWhileAway", L::event_code::kJobDelivered, true,
                                 true, false, {8000}},
                      ReplayCase{"NotToOneJoiningARunningRun", L::event_code::kJobDelivered, false, false, true,
                                 {}}),
    [](const ::testing::TestParamInfo<ReplayCase>& info) { return std::string(info.param.name); });

}  // namespace
