// The plug-in's job state machine and session manager, driven directly; they report only
// through the debugger output, which is captured here.
#include <string>

#include <gtest/gtest.h>

#include "job_state_machine.h"

using nimbrel::JobStateMachine;
using nimbrel::SessionManager;

namespace {

// One clock is shared by all tests of this program and is not reset between them, so a test that
// checks a tick sets it first.
uint64_t g_tick = 1000;

}  // namespace

// The plug-in's clock for this program: the tests move it by hand.
extern "C" uint64_t nimbrel_platform_tick_override(void) { return g_tick; }

namespace {

// gtest builds a new fixture for each test, so m begins without a job every time; only g_tick
// carries over.
struct Machine : ::testing::Test {
  JobStateMachine m;
  // With the default mass of 0 the machine stays in state 1, waiting for its cargo.
  void accept(float mass = 0.0f) {
    m.OnJobInitialized("Praha", "Agrominta", "Berlin", "Tesco", "Apples", mass, 12500, 0, 0.0f);
  }
  // Runs `step` and returns the debugger output it wrote.
  template <class F>
  static std::string debug_of(F step) {
    // gtest allows one stderr capture at a time, so a step passed in here must not start its own.
    testing::internal::CaptureStderr();
    step();
    return testing::internal::GetCapturedStderr();
  }
};

}  // namespace

TEST_F(Machine, StartsWithNoJob) {
  EXPECT_EQ(m.state(), JobStateMachine::kNone);
  EXPECT_EQ(m.job_kind(), JobStateMachine::kTrailerJob);
  EXPECT_STREQ(m.status_text(), "");
  EXPECT_STREQ(m.status_icon(), "");
  EXPECT_FALSE(m.tracking());
}

TEST_F(Machine, FreightMarketJobWaitsForTheTrailer) {
  // Differs from the clock's starting value of 1000, so the tick checked below must have been read
  // during this transition.
  g_tick = 5000;
  const std::string out = debug_of([&] { accept(); });
  EXPECT_EQ(m.state(), JobStateMachine::kInitialized);
  EXPECT_EQ(m.state_changed_tick(), 5000u);
  // The status puts the company before the city, the reverse of the argument order of
  // OnJobInitialized.
  EXPECT_STREQ(m.status_text(), "Skieruj sie po naczepe do: Agrominta, Praha");
  EXPECT_STREQ(m.status_icon(), "TRAILER");
  EXPECT_FALSE(m.tracking());
  EXPECT_STREQ(m.destination_city(), "Berlin");
  EXPECT_EQ(m.income(), 12500);
  EXPECT_NE(out.find("[JobStateMachine] OnJobInitialized: Praha → Berlin, cargo: Apples"), std::string::npos);
  EXPECT_NE(out.find("[JobStateMachine] State transition: 0 → 1"), std::string::npos);
  EXPECT_NE(out.find("[JobStateMachine] Status updated: Skieruj sie po naczepe do: Agrominta, Praha (icon=TRAILER, tracking=0)"),
            std::string::npos);
}

TEST_F(Machine, QuickJobWithCargoBecomesActive) {
  accept(18000.0f);
  m.set_job_kind(JobStateMachine::kQuickJob);
  // The kind is set to quick job just before this call and is a trailer job after it, so this call
  // does the loading step even though the mass equals the one given at acceptance.
  m.OnCargoMassChanged(18000.0f);
  EXPECT_EQ(m.state(), JobStateMachine::kActive);
  EXPECT_EQ(m.previous_state(), JobStateMachine::kInitialized);
  // The loading step replaces the quick-job kind before the status is made.
  EXPECT_EQ(m.job_kind(), JobStateMachine::kTrailerJob);
  EXPECT_STREQ(m.status_text(), "Naczepa podpieta! Szerokiej drogi!");
  EXPECT_STREQ(m.status_icon(), "GO");
  EXPECT_TRUE(m.tracking());
  EXPECT_TRUE(m.cargo_loaded());
}

TEST_F(Machine, CargoCountsAsLoadedOnlyAbove100Kg) {
  struct {
    float mass;
    bool loaded;
    uint8_t state;
  } const cases[] = {{0.0f, false, 1}, {100.0f, false, 1}, {100.1f, true, 2}, {50.0f, false, 2}, {20000.0f, true, 2}};
  accept();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mass);
    m.OnCargoMassChanged(c.mass);
    EXPECT_EQ(m.cargo_loaded(), c.loaded);
    EXPECT_EQ(m.state(), c.state);
    EXPECT_FLOAT_EQ(m.cargo_mass(), c.mass);
  }
}

// The loaded flag follows the mass alone, while the state changes only if a job is waiting. A
// maintainer must not read cargo_loaded() as proof that there is a job.
TEST_F(Machine, CargoWithoutAJobChangesNoState) {
  const std::string out = debug_of([&] { m.OnCargoMassChanged(5000.0f); });
  EXPECT_EQ(m.state(), JobStateMachine::kNone);
  EXPECT_TRUE(m.cargo_loaded());
  EXPECT_EQ(out.find("State transition"), std::string::npos);
}

// States 3 and 4 are passed through within a single call: the machine enters the final state,
// reports its status, then clears the job and returns to 0. Afterwards the final state can be seen
// only in previous_state() and in the debugger output.
TEST_F(Machine, DeliveryOrCancellationEndsTheJob) {
  struct {
    const char* name;
    bool loaded;  // driven (state 2) or still waiting (state 1)
    bool cancel;
    uint8_t final_state;
    const char* status;
  } const cases[] = {
      {"delivered while driving", true, false, 3, "Zlecenie dostarczone! Gratulacje! (icon=DONE, tracking=0)"},
      {"delivered while waiting", false, false, 3, "Zlecenie dostarczone! Gratulacje! (icon=DONE, tracking=0)"},
      {"cancelled while driving", true, true, 4, "Zlecenie anulowane (icon=CANCEL, tracking=0)"},
      {"cancelled while waiting", false, true, 4, "Zlecenie anulowane (icon=CANCEL, tracking=0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a machine of its own, since previous_state() and the job data would otherwise
    // carry over from the row before.
    JobStateMachine job;
    job.OnJobInitialized("Praha", "Agrominta", "Berlin", "Tesco", "Apples", 0.0f, 12500, 0, 0.0f);
    if (c.loaded) job.OnCargoMassChanged(18000.0f);
    const uint8_t from = job.state();
    // The capture begins after the setup, so the output holds only what the ending call wrote.
    const std::string out = debug_of([&] { c.cancel ? job.OnJobCancelled() : job.OnJobDelivered(); });
    EXPECT_EQ(job.state(), JobStateMachine::kNone);
    EXPECT_EQ(job.previous_state(), c.final_state);
    EXPECT_STREQ(job.status_text(), "");
    EXPECT_STREQ(job.status_icon(), "");
    EXPECT_FALSE(job.tracking());
    EXPECT_FALSE(job.cargo_loaded());
    EXPECT_STREQ(job.cargo(), "");
    EXPECT_EQ(job.income(), 0);
    // For a job delivered while driving, from is 2, so the two lines are "2 → 3" and then "3 → 0".
    const std::string first = "State transition: " + std::to_string(from) + " → " + std::to_string(c.final_state);
    const std::string second = "State transition: " + std::to_string(c.final_state) + " → 0";
    // Fatal on purpose: the position comparisons below mean nothing if this text is not there.
    ASSERT_NE(out.find(first), std::string::npos) << out;
    EXPECT_NE(out.find(c.status), std::string::npos) << out;
    // The final status must be written between the two transitions. Clearing the job first would
    // lose it, because the reset empties the status text.
    EXPECT_LT(out.find(first), out.find(c.status));
    EXPECT_LT(out.find(c.status), out.find(second));
    EXPECT_NE(out.find("[JobStateMachine] Status updated:  (icon=, tracking=0)"), std::string::npos) << out;
  }
}

TEST_F(Machine, EndingWithoutAJobOnlyWritesItsLine) {
  g_tick = 7000;
  const std::string out = debug_of([&] {
    m.OnJobDelivered();
    m.OnJobCancelled();
  });
  // Compared whole, so that an extra transition or status line would fail the test.
  EXPECT_EQ(out, "[JobStateMachine] OnJobDelivered\n[JobStateMachine] OnJobCancelled\n");
  EXPECT_EQ(m.state(), JobStateMachine::kNone);
  // Still 0 and not 7000: without a transition the clock's value is not stored.
  EXPECT_EQ(m.state_changed_tick(), 0u);
}

TEST_F(Machine, SecondInitialisationReplacesTheDataWithoutATransition) {
  g_tick = 100;
  accept();
  g_tick = 200;
  const std::string out =
      debug_of([&] { m.OnJobInitialized(nullptr, "Stokes", "Wien", nullptr, "Steel", 0.0f, 800, 0, 0.0f); });
  EXPECT_EQ(m.state(), JobStateMachine::kInitialized);
  // The tick stays at 100 although the clock moved to 200, because the state was already 1 and was
  // not entered again.
  EXPECT_EQ(m.state_changed_tick(), 100u);
  EXPECT_EQ(out.find("State transition"), std::string::npos);
  EXPECT_EQ(out.find("Status updated"), std::string::npos);
  // A null text is stored as an empty one, and it replaces the earlier "Praha" instead of leaving
  // it in place.
  EXPECT_STREQ(m.source_city(), "");
  EXPECT_STREQ(m.source_company(), "Stokes");
  EXPECT_STREQ(m.destination_city(), "Wien");
  EXPECT_STREQ(m.destination_company(), "");
  EXPECT_EQ(m.income(), 800);
  // The status still names the first job: an initialisation in state 1 makes no status update.
  EXPECT_STREQ(m.status_text(), "Skieruj sie po naczepe do: Agrominta, Praha");
}

// "Łódź" takes 7 bytes, so 18 copies fill 126 and byte 127 would be the first half of the next
// "Ł". The cut therefore falls at 126.
TEST_F(Machine, LongTextsAreCutTo127BytesOnACharacterBoundary) {
  std::string city;
  while (city.size() < 300) city += "Łódź";
  m.OnJobInitialized(city.c_str(), city.c_str(), "B", "D", "C", 0.0f, 0, 0, 0.0f);
  const std::string stored = m.source_city();
  EXPECT_LE(stored.size(), 127u);
  // A UTF-8 character has at most 4 bytes, so stepping back to a boundary gives up at most 3 of
  // the 127.
  EXPECT_GE(stored.size(), 124u);
  EXPECT_EQ(city.compare(0, stored.size(), stored), 0);
  // Continuation bytes have the form 10xxxxxx. If the first byte left out is not one of them, the
  // cut lies between two characters.
  EXPECT_NE(static_cast<unsigned char>(city[stored.size()]) & 0xC0, 0x80);
  // The fixed words take 27 bytes, and two names of 126 bytes with ", " between them bring the
  // text to 281, so the status has to be cut as well.
  EXPECT_LE(std::string(m.status_text()).size(), 255u);
}

TEST(Session, NeverStartedSoEndingDoesNothing) {
  testing::internal::CaptureStderr();
  {
    // The inner scope destroys the manager before the capture is read, so that its closing line is
    // part of the output.
    SessionManager s;
    EXPECT_FALSE(s.IsActive());
    s.EndSession();
    EXPECT_FALSE(s.IsActive());
    EXPECT_EQ(s.distance(), 0.0);
    EXPECT_EQ(s.duration(), 0u);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SessionManager] Initialized\n[SessionManager] Destroyed\n");
}
