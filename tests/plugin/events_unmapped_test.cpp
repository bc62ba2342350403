// The event handler without a mapped block: records are lost, but the job events still reach
// the job state machine, and nothing faults.
#include <string>

#include <gtest/gtest.h>

#include "event_handler.h"
#include "job_state_machine.h"
#include "log.h"
#include "shared_memory_manager.h"
#include "test_support.h"

// Runs the event handler over a shared memory manager that was never created, so each record has
// nowhere to go, and checks through the state machine and the log what still works. Job events
// reach the machine through the global pointer, which has to be set before the first event and is
// cleared while the machine still exists. A second test pins the texts for event codes and
// offences, including the fallbacks for numbers without a name.
TEST(EventsUnmapped, RecordsAreLostButTheJobStillEnds) {
  nimbrel::SharedMemoryManager never_created;
  nimbrel::EventHandler handler(&never_created);
  nimbrel::JobStateMachine machine;
  nimbrel::g_job_state_machine = &machine;

  handler.AddEvent(nimbrel::event_code::kJobRemoved, 5);
  nimbrel::EventRecord record{};
  record.type = nimbrel::event_code::kTollgate;
  handler.AddEventWithData(record);

  machine.OnJobInitialized("Praha", "Agrominta", "Berlin", "Tesco", "Apples", 0.0f, 1, 0, 0.0f);
  ASSERT_EQ(machine.state(), nimbrel::JobStateMachine::kInitialized);

  // The zeroed second entry has a null name, which ends the attribute list.
  scs_named_value_t attrs[2] = {};
  attrs[0].name = "fine.offence";
  attrs[0].value.type = SCS_VALUE_TYPE_string;
  attrs[0].value.value_string.value = "speeding";
  const scs_telemetry_gameplay_event_t fine{"player.fined", attrs};
  handler.OnGameplayEvent(SCS_TELEMETRY_EVENT_gameplay, &fine, nullptr);
  const scs_telemetry_gameplay_event_t started{"job.started", nullptr};
  handler.OnGameplayEvent(SCS_TELEMETRY_EVENT_gameplay, &started, nullptr);
  EXPECT_EQ(machine.state(), nimbrel::JobStateMachine::kInitialized);  // no block: nothing to read

  const scs_telemetry_gameplay_event_t delivered{"job.delivered", nullptr};
  handler.OnGameplayEvent(SCS_TELEMETRY_EVENT_gameplay, &delivered, nullptr);
  // Delivery passes through kDelivered and comes to rest in kNone, so only previous_state() still
  // shows how the job ended.
  EXPECT_EQ(machine.state(), nimbrel::JobStateMachine::kNone);
  EXPECT_EQ(machine.previous_state(), nimbrel::JobStateMachine::kDelivered);
  nimbrel::g_job_state_machine = nullptr;

  // The log has to be flushed before the file is read, or the searches below could miss lines.
  nimbrel::FlushLog();
  const std::string log = testing_support::read_file(testing_support::plugin_log_path());
  EXPECT_NE(log.find("[ERROR] ProcessJobStartedEvent: shared_memory->GetData() returned nullptr!"), std::string::npos);
  EXPECT_EQ(log.find("Event added to queue"), std::string::npos);
  // This line is logged even though the record is lost; only the "added to queue" line depends on
  // the block.
  EXPECT_NE(log.find("Adding event with data: Tollgate"), std::string::npos);
}

TEST(EventsUnmapped, NamesOfCodesAndOffences) {
  // Gaps such as 13 and 15 and the largest uint32_t give "Unknown". So does 22, although that code
  // is queued after a job ends.
  const struct {
    uint32_t code;
    const char* name;
  } codes[] = {{0, "Unknown"},  {1, "Fine"},          {5, "Job Delivered"},     {8, "Cargo Damage"},
               {12, "Fined: Wrong Way"}, {13, "Unknown"}, {15, "Unknown"},  {16, "Job Initialized"},
               {18, "Job Removed"}, {21, "Job Started"}, {22, "Unknown"},         {23, "Job Finished"},
               {24, "Unknown"}, {0xFFFFFFFFu, "Unknown"}};
  for (const auto& c : codes) EXPECT_STREQ(nimbrel::GetEventTypeName(c.code), c.name) << c.code;
  EXPECT_STREQ(nimbrel::GetOffenceName(0), "Crash");
  EXPECT_STREQ(nimbrel::GetOffenceName(3), "Speeding (Camera)");
  EXPECT_STREQ(nimbrel::GetOffenceName(12), "Damaged Vehicle Usage");
  // 12 still has its own name; 13 and 1000 both fall back to "Generic".
  EXPECT_STREQ(nimbrel::GetOffenceName(13), "Generic");
  EXPECT_STREQ(nimbrel::GetOffenceName(1000), "Generic");
}
