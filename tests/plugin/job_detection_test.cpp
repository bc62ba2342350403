// Job detection: the job region and the job events made from the configured job and the
// telemetry, on the path after a configured job and on the fallback path, and a delivered
// or cancelled job staying ended.
#include <algorithm>

#include <gtest/gtest.h>

#include "events_ring_reader.h"
#include "test_support.h"

using namespace testing_support;
using namespace events_test;
using json = nlohmann::json;
namespace P = nimbrel::layout::payload;

namespace {

json job_attrs(const std::string& cargo, const std::string& destination, const json& extra = json::array()) {
  json attrs = json::array({{"source.city", nullptr, "string", "Praha"},
                            {"source.company", nullptr, "string", "Agrominta"},
                            {"destination.company", nullptr, "string", "Tesco"},
                            {"income", nullptr, "u64", 12500},
                            {"delivery.time", nullptr, "u64", 52800}});
  if (!cargo.empty()) attrs.push_back({"cargo", nullptr, "string", cargo});
  if (!destination.empty()) attrs.push_back({"destination.city", nullptr, "string", destination});
  for (const auto& a : extra) attrs.push_back(a);
  return attrs;
}

json mass(double kg) { return json::array({{"cargo.mass", nullptr, "float", kg}}); }

// The other telemetry plug-in's block, which the plug-in's cargo-mass bridge reads after job
// detection in every frame. With a mass above 10 kg there and no trailer attached the bridge
// leaves the cargo-loaded byte alone, so what job detection writes there stays visible.
struct OtherTelemetryBlock {
  platform::SharedMemoryHandle handle;
  uint8_t* data = nullptr;
  OtherTelemetryBlock() {
    EXPECT_TRUE(handle.create(L::kScsTelemetryBlockName, L::kBlockSize));
    data = static_cast<uint8_t*>(handle.map(L::kBlockSize, true));
    EXPECT_NE(data, nullptr);
    if (data) nimbrel::store<float>(data, L::kScsTelemetryCargoMass, 1000.0f);
  }
  ~OtherTelemetryBlock() {
    platform::SharedMemoryHandle::unmap(data, L::kBlockSize);
    handle.close();
  }
};

struct Detection : ::testing::Test {
  OtherTelemetryBlock other;
  std::unique_ptr<gamesim::GameSim> sim = make_sim();
  BlockView block;
  void SetUp() override {
    ASSERT_EQ(sim->init(), SCS_RESULT_ok);
    ASSERT_TRUE(block.open());
    sim->set_channel("truck.navigation.distance", SCS_U32_NIL, 351000.0);
    sim->frames(12);  // the bridge has fetched the other block's mass
    drain(block);
  }
  void configure(const json& attrs) { sim->configuration("job", attrs); }
  // Runs frames and returns what was queued since the last call.
  std::vector<Record> run(int frames = 1) {
    sim->frames(frames);
    auto records = queued(block);
    drain(block);
    return records;
  }
  std::vector<uint32_t> run_types(int frames = 1) { return types_of(run(frames)); }
  uint8_t cargo_loaded() const { return block.get<uint8_t>(L::kJobCargoLoaded); }
  std::string text(std::size_t offset) const { return block.text(offset, 128); }
  std::string log_after_shutdown() {
    sim->shutdown();
    return read_file(plugin_log_path());
  }
};

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(Detection, ConfiguredJobStartsOnceWhenItsCargoPassesTenKg) {
  configure(job_attrs("Apples", "Berlin"));
  EXPECT_EQ(run_types(3), (std::vector<uint32_t>{16}));  // the configuration's announcement only
  configure(job_attrs("Apples", "Berlin", mass(10.0)));
  EXPECT_EQ(run_types(2), (std::vector<uint32_t>{}));    // exactly 10 kg is not a start

  configure(job_attrs("Apples", "Berlin", mass(12.0)));
  const auto records = run(1);
  ASSERT_EQ(types_of(records), (std::vector<uint32_t>{21}));
  const Record& r = records[0];
  EXPECT_EQ(r.message(), "Job started (cargo loaded)");
  EXPECT_EQ(r.text(P::kJobSourceCity), "Praha");
  EXPECT_EQ(r.text(P::kJobDestinationCity), "Berlin");
  EXPECT_EQ(r.text(P::kJobCargo), "Apples");
  EXPECT_EQ(r.text(P::kJobSourceCompany), "Agrominta");
  EXPECT_EQ(r.text(P::kJobDestinationCompany), "Tesco");
  EXPECT_EQ(r.get<int64_t>(P::kJobIncome), 12500);
  EXPECT_FLOAT_EQ(r.get<float>(P::kJobDistance), 351000.0f);
  EXPECT_FLOAT_EQ(r.get<float>(P::kJobCargoMass), 12.0f);
  EXPECT_EQ(r.get<uint64_t>(P::kJobDeliveryTime), 52800u);
  // Telemetry-made records carry Unix milliseconds.
  EXPECT_GT(r.real_timestamp(), 1'000'000'000'000ull);
  EXPECT_EQ(cargo_loaded(), 1);

  configure(job_attrs("Apples", "Berlin", mass(18000.0)));
  EXPECT_EQ(run_types(5), (std::vector<uint32_t>{}));  // started once
  EXPECT_EQ(count_of(log_after_shutdown(), "[JOB DETECT] Cargo mass 12.0 kg > 10.0 kg -> JOB_STARTED"), 1u);
}

TEST_F(Detection, GameClockJumpMarksTheCargoLoaded) {
  configure(job_attrs("Apples", "Berlin", json::array({{"cargo.loaded", nullptr, "bool", false}})));
  EXPECT_EQ(run_types(1), (std::vector<uint32_t>{16}));
  struct {
    uint32_t minutes;
    uint8_t loaded;
  } const steps[] = {{600, 0}, {601, 0}, {590, 0}, {700, 1}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.minutes);
    sim->set_channel("game.time", SCS_U32_NIL, s.minutes);
    EXPECT_EQ(run_types(2), (std::vector<uint32_t>{}));
    EXPECT_EQ(cargo_loaded(), s.loaded);
  }
  // The skip keeps counting: a configuration that clears the byte sees it set again next frame.
  configure(job_attrs("Apples", "Berlin", json::array({{"cargo.loaded", nullptr, "bool", false}})));
  EXPECT_EQ(cargo_loaded(), 0);
  run(1);
  EXPECT_EQ(cargo_loaded(), 1);

  const std::string log = log_after_shutdown();
  EXPECT_EQ(count_of(log, "[TIME DEBUG] Delta=1 mins (last=600, curr=601)"), 1u);
  EXPECT_EQ(count_of(log, "[TIME DEBUG] Delta="), 2u);  // 601 -> 590 goes backwards: delta 0, no line
  EXPECT_EQ(count_of(log, "[TIME DEBUG] Delta=110 mins (last=590, curr=700)"), 1u);
  EXPECT_EQ(count_of(log, "[JOB DETECT] ⏰ Time Skip Detected! Delta=110 mins. Assuming CARGO LOAD!"), 1u);
}

TEST_F(Detection, HeavyCargoMarksTheCargoLoadedAbove500Kg) {
  configure(job_attrs("Apples", "Berlin", mass(12.0)));
  run(1);  // started
  const struct {
    double kg;
    uint8_t loaded;
  } cases[] = {{500.0, 0}, {500.1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kg);
    configure(job_attrs("Apples", "Berlin", json::array({{"cargo.mass", nullptr, "float", c.kg},
                                                        {"cargo.loaded", nullptr, "bool", false}})));
    ASSERT_EQ(cargo_loaded(), 0);
    run(1);
    EXPECT_EQ(cargo_loaded(), c.loaded);
  }
}

TEST_F(Detection, UnconfiguredJobIsAnnouncedOnceAndNeverStarted) {
  // A configuration without a cargo announces nothing itself.
  configure(job_attrs("", "Berlin"));
  const auto records = run(3);
  ASSERT_EQ(types_of(records), (std::vector<uint32_t>{16}));
  EXPECT_EQ(records[0].message(), "Job initialized - waiting for cargo");
  EXPECT_EQ(records[0].text(P::kJobDestinationCity), "Berlin");
  EXPECT_EQ(records[0].text(P::kJobCargo), "");
  EXPECT_EQ(records[0].get<int64_t>(P::kJobIncome), 12500);
  EXPECT_FLOAT_EQ(records[0].get<float>(P::kJobDistance), 351000.0f);
  EXPECT_EQ(records[0].get<uint64_t>(P::kJobDeliveryTime), 52800u);

  configure(job_attrs("", "Berlin", mass(5000.0)));
  EXPECT_EQ(run_types(3), (std::vector<uint32_t>{}));
  EXPECT_EQ(text(L::kJobDestinationCity), "Berlin");
  const std::string log = log_after_shutdown();
  EXPECT_EQ(count_of(log, "[TELEMETRY] Job Initialized (fallback):  (Praha -> Berlin)"), 1u);
  EXPECT_EQ(count_of(log, "JOB_STARTED"), 0u);
}

TEST_F(Detection, CopyStepRestoresTheStoredJobButNeverEmptiesABlockText) {
  configure(job_attrs("Apples", "Berlin"));
  run(1);
  // Another writer changes the block: the stored texts and income come back next frame.
  nimbrel::store_text(block.data(), L::kJobCargo, 128, "Pears");
  block.set<int64_t>(L::kJobIncome, 1);
  run(1);
  EXPECT_EQ(text(L::kJobCargo), "Apples");
  EXPECT_EQ(block.get<int64_t>(L::kJobIncome), 12500);
  // A text the store does not hold is left as the block has it.
  nimbrel::store_text(block.data(), L::kJobSourceCompany, 128, "");
  configure(json::array({{"cargo", nullptr, "string", "Apples"}, {"destination.city", nullptr, "string", "Berlin"}}));
  run(1);
  EXPECT_EQ(text(L::kJobSourceCompany), "Agrominta");
}

// A delivered or cancelled job must not be copied back or announced again by the frames that
// follow; only the next configured job fills the job region again.
TEST(JobEnd, EndedJobStaysEndedUntilTheNextJobIsConfigured) {
  struct {
    const char* name;
    const char* ending;
    uint32_t ending_type;
    bool configured;  // announced by the configuration (else by detection)
  } const cases[] = {
      {"configured job delivered", "job.delivered", 5, true},
      {"configured job cancelled", "job.cancelled", 6, true},
      {"unconfigured job delivered", "job.delivered", 5, false},
      {"unconfigured job cancelled", "job.cancelled", 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = make_sim();
    ASSERT_EQ(sim->init(), SCS_RESULT_ok);
    BlockView b;
    ASSERT_TRUE(b.open());
    auto take = [&](int frames) {
      sim->frames(frames);
      auto r = types_of(queued(b));
      drain(b);
      return r;
    };
    sim->configuration("job", job_attrs(c.configured ? "Apples" : "", "Berlin", mass(18000.0)));
    EXPECT_EQ(take(2), c.configured ? (std::vector<uint32_t>{16, 21}) : (std::vector<uint32_t>{16}));

    sim->gameplay(c.ending, json::array());
    EXPECT_EQ(take(0), (std::vector<uint32_t>{c.ending_type, 22}));
    EXPECT_EQ(take(10), (std::vector<uint32_t>{}));  // nothing re-announced
    for (std::size_t t : {L::kJobSourceCity, L::kJobSourceCompany, L::kJobDestinationCity, L::kJobDestinationCompany,
                          L::kJobCargo}) {
      EXPECT_EQ(b.text(t, 128), "") << t;
    }
    EXPECT_EQ(b.get<int64_t>(L::kJobIncome), 0);
    EXPECT_EQ(b.get<uint8_t>(L::kJobCargoLoaded), 0);

    // The next job.
    sim->configuration("job", json::array({{"cargo", nullptr, "string", "Steel"},
                                           {"destination.city", nullptr, "string", "Wien"},
                                           {"cargo.mass", nullptr, "float", 9000.0},
                                           {"income", nullptr, "u64", 900}}));
    EXPECT_EQ(take(2), (std::vector<uint32_t>{16, 21}));
    EXPECT_EQ(b.text(L::kJobCargo, 128), "Steel");
    EXPECT_EQ(b.text(L::kJobDestinationCity, 128), "Wien");
    EXPECT_EQ(b.text(L::kJobSourceCity, 128), "");  // not the ended job's city
    EXPECT_EQ(b.get<int64_t>(L::kJobIncome), 900);
  }
}
