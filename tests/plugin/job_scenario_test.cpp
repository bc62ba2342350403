// Whole jobs played from the simulator's scenarios: the records they leave in the ring, each
// exactly once, and the block's job region after the job has ended.
#include <gtest/gtest.h>

#include "events_ring_reader.h"
#include "test_support.h"

using namespace testing_support;
using namespace events_test;
namespace P = nimbrel::layout::payload;

namespace {

// Plays one scenario from start to finish while it is being constructed. By the time a test sees
// the object the job has ended, records holds the queued events in ring order, and block still
// shows the shared memory as the job left it.
struct Played {
  std::unique_ptr<gamesim::GameSim> sim = make_sim();
  BlockView block;
  std::vector<Record> records;
  // The block can be opened only after init(), because the plug-in creates it there. The checks
  // are EXPECT because gtest's ASSERT macros return from the function, which a constructor does
  // not allow; a failed step is reported and the next one still runs.
  explicit Played(const std::string& scenario) {
    EXPECT_EQ(sim->init(), SCS_RESULT_ok);
    EXPECT_TRUE(block.open());
    std::string error;
    EXPECT_TRUE(sim->play_file(scenario_path(scenario), &error)) << error;
    records = queued(block);
  }
  // The pointer refers into records, so it is valid only while this object lives. It is null when
  // no record has the type, which is why the tests assert on it before reading fields.
  const Record* first(uint32_t type) const {
    for (const auto& r : records) {
      if (r.type() == type) return &r;
    }
    return nullptr;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.message());
    return out;
  }
  // Reads the live block and not the copied records: the job's data must be gone from the block
  // even though the ring still holds it in its events.
  void expect_job_region_empty() const {
    for (std::size_t t : {L::kJobSourceCity, L::kJobSourceCompany, L::kJobDestinationCity, L::kJobDestinationCompany,
                          L::kJobCargo}) {
      EXPECT_EQ(block.text(t, 128), "") << t;
    }
    EXPECT_EQ(block.get<int64_t>(L::kJobIncome), 0);
  }
};

}  // namespace

TEST(JobScenario, DeliveredJobLeavesItsLifeInTheRing) {
  Played p("job_delivered.jsonl");
  // Type 22 appears twice because the trailer is reported once for the end of the job and once for
  // the configuration change; the messages below tell the two apart.
  EXPECT_EQ(types_of(p.records), (std::vector<uint32_t>{20, 16, 23, 21, 19, 1, 2, 5, 22, 22}));
  EXPECT_EQ(p.messages(), (std::vector<std::string>{
                              "Truck changed", "Job initialized from config", "Job accepted (Freight Market)",
                              "Job started (cargo loaded)", "Trailer connected (config)", "Fine: Speeding (300)",
                              "Tollgate passed (€42)", "Job delivered: €12500, +540 XP, 351.4 km",
                              "Trailer disconnected (job delivered)", "Trailer disconnected (config)"}));

  const Record* started = p.first(21);
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->text(P::kJobCargo), "Apples");
  EXPECT_EQ(started->text(P::kJobDestinationCompany), "Tesco");
  EXPECT_FLOAT_EQ(started->get<float>(P::kJobCargoMass), 18000.0f);
  EXPECT_FLOAT_EQ(started->get<float>(P::kJobDistance), 351000.0f);

  const Record* fine = p.first(1);
  ASSERT_NE(fine, nullptr);
  EXPECT_EQ(fine->get<uint32_t>(P::kFineOffence), 6u);
  EXPECT_EQ(fine->get<int64_t>(P::kFineAmount), 300);
  EXPECT_EQ(fine->text(P::kFineLocation), "Near Berlin (-30120.9, 51.5, -9022.1)");

  const Record* delivered = p.first(5);
  ASSERT_NE(delivered, nullptr);
  // The same duration in two units: 23.5 minutes times 60 is 1410 seconds.
  EXPECT_EQ(delivered->get<uint32_t>(P::kDeliveredTime), 1410u);
  EXPECT_FLOAT_EQ(delivered->get<float>(P::kDeliveredTimeMinutes), 23.5f);
  EXPECT_EQ(delivered->get<int64_t>(P::kDeliveredXp), 540);

  p.expect_job_region_empty();
}

TEST(JobScenario, CancelledJobLeavesItsLifeInTheRing) {
  Played p("job_cancelled.jsonl");
  // The first five types match those of the delivered job; then 6 takes the place of 1, 2 and 5,
  // and the two trailer records close the list as before.
  EXPECT_EQ(types_of(p.records), (std::vector<uint32_t>{20, 16, 23, 21, 19, 6, 22, 22}));
  const Record* cancelled = p.first(6);
  ASSERT_NE(cancelled, nullptr);
  EXPECT_EQ(cancelled->get<int64_t>(P::kCancelledPenalty), 2400);
  EXPECT_EQ(cancelled->message(), "Job cancelled (penalty: €2400)");
  EXPECT_EQ(p.first(16)->text(P::kJobCargo), "Steel Coils");
  p.expect_job_region_empty();
}
