/*
 * Turns gameplay events from the game into fixed-size records in the ring of the shared block, and
 * tells the job state machine, the session manager and the telemetry handler about jobs.
 * OnGameplayEvent chooses a handler by the event's id; the handler takes a zeroed, stamped record,
 * fills it from the attributes and hands it to AddEventRecord. The handlers for a started or
 * accepted job then read the job from the block, so its fields must be filled before the event
 * arrives. Delivery and cancellation store their record first, then clear the block, and notify
 * the other objects last.
 */
#include "event_handler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "log.h"
#include "nimbrel/logged_text.h"
#include "nimbrel/block_access.h"
#include "platform/system.h"
#include "job_state_machine.h"
#include "nimbrel/block_layout.h"
#include "shared_memory_manager.h"
#include "telemetry_handler.h"

namespace nimbrel {

namespace {

// The position in this table is the offence number stored in a record, so entries must stay in the
// same order as kOffenceNames. Too few entries would leave null pointers at the end, which
// OffenceIndex would pass to strcmp.
constexpr const char* kOffenceTexts[kOffenceGeneric] = {
    "crash",           "avoid_sleeping",   "wrong_way",         "speeding_camera",
    "no_lights",       "red_signal",       "speeding",          "avoid_weighing",
    "illegal_trailer", "avoid_inspection", "illegal_border_crossing", "hard_shoulder_violation",
    "damaged_vehicle_usage"};
// One entry longer than the table of texts: the last name serves everything that has no text of
// its own.
constexpr const char* kOffenceNames[kOffenceGeneric + 1] = {
    "Crash",           "Avoid Sleeping",   "Wrong Way",         "Speeding (Camera)",
    "No Lights",       "Red Signal",       "Speeding",          "Avoid Weighing",
    "Illegal Trailer", "Avoid Inspection", "Illegal Border Crossing", "Hard Shoulder Violation",
    "Damaged Vehicle Usage", "Generic"};

}  // namespace

// Returns string literals, so the pointer stays valid and needs no release. Codes without a case,
// such as 13 to 15 and 22, give "Unknown".
const char* GetEventTypeName(uint32_t code) {
  switch (code) {
    case 1: return "Fine";
    case 2: return "Tollgate";
    case 3: return "Ferry";
    case 4: return "Train";
    case 5: return "Job Delivered";
    case 6: return "Job Cancelled";
    case 7: return "Refuel";
    case 8: return "Cargo Damage";
    case 9: return "Fined: Speeding";
    case 10: return "Fined: Red Light";
    case 11: return "Fined: Crash";
    case 12: return "Fined: Wrong Way";
    case 16: return "Job Initialized";
    case 17: return "Job Updated";
    case 18: return "Job Removed";
    case 19: return "Trailer Connected";
    case 20: return "Truck Changed";
    case 21: return "Job Started";
    case 23: return "Job Finished";
    default: return "Unknown";
  }
}

// An index at or past kOffenceGeneric gets the generic name, so any number may be passed.
const char* GetOffenceName(uint32_t index) {
  return index < kOffenceGeneric ? kOffenceNames[index] : kOffenceNames[kOffenceGeneric];
}

// The match is exact and case-sensitive. "red_signal" gives 5, which GetOffenceName turns into
// "Red Signal"; a null or unknown text gives the generic index.
uint32_t OffenceIndex(const char* text) {
  if (!text) return kOffenceGeneric;
  for (uint32_t i = 0; i < kOffenceGeneric; ++i) {
    if (std::strcmp(text, kOffenceTexts[i]) == 0) return i;
  }
  return kOffenceGeneric;
}

// The manager is borrowed: the destructor does not release it. It may be null, and the methods
// check it before use.
EventHandler::EventHandler(SharedMemoryManager* shared_memory) : shared_memory_(shared_memory) {
  Log("EventHandler initialized");
}

EventHandler::~EventHandler() { Log("EventHandler destroyed"); }

// Writes one record at the write index and, when the ring is full, gives up the oldest. Without a
// block the record is dropped without a log line.
void EventHandler::AddEventRecord(const EventRecord& record) {
  uint8_t* block = shared_memory_ ? shared_memory_->GetData() : nullptr;
  if (!block) return;
  // The indexes live in memory another process can write: keep them in range so a bad value
  // never moves a copy outside the ring.
  uint32_t write = load<uint32_t>(block, layout::kEventWriteIndex) % layout::kEventSlotCount;
  uint32_t read = load<uint32_t>(block, layout::kEventReadIndex) % layout::kEventSlotCount;
  uint32_t count = load<uint32_t>(block, layout::kEventCount);
  // The count is clamped and not reduced by modulo like the indexes, because it may equal the slot
  // count: modulo would turn a full ring into an empty one.
  if (count > layout::kEventSlotCount) count = layout::kEventSlotCount;

  // The record is copied as raw bytes, before the write index and the count move on to include it.
  std::memcpy(block + layout::event_slot(write), &record, sizeof(EventRecord));
  write = (write + 1) % layout::kEventSlotCount;
  if (count < layout::kEventSlotCount) {
    ++count;
  } else {
    // In a full ring the write index stands on the oldest record. With 8 slots and both indexes at
    // 3, slot 3 is overwritten and both move to 4, while the count stays at 8.
    read = (read + 1) % layout::kEventSlotCount;
  }
  store<uint32_t>(block, layout::kEventWriteIndex, write);
  store<uint32_t>(block, layout::kEventReadIndex, read);
  store<uint32_t>(block, layout::kEventCount, count);
  Log("Event added to queue: %s (count: %d)", GetEventTypeName(record.type), static_cast<int>(count));
}

// Differs from AddEventRecord only by the log line in front, which appears even when there is no
// block to take the record.
void EventHandler::AddEventWithData(const EventRecord& record) {
  Log("Adding event with data: %s", GetEventTypeName(record.type));
  AddEventRecord(record);
}

void EventHandler::AddEvent(uint32_t type, uint64_t value) {
  // Zeroed first, so the payload and message reach shared memory as zeros and not as leftover
  // stack bytes. The caller's value becomes the timestamp as it is; the real timestamp is in
  // milliseconds here, in seconds in GameplayRecord.
  EventRecord record{};
  record.type = type;
  record.timestamp = value;
  record.real_timestamp = platform::unix_ms();
  AddEventRecord(record);
}

namespace {

namespace L = layout;

// Attribute look-up: the whole list is walked and the last attribute with this name and
// type wins; anything else leaves the caller's default.
const scs_value_t* FindAttribute(const scs_named_value_t* attributes, const char* name, scs_value_type_t type) {
  // The list ends at a null name, and a null list counts as empty. The result points into the
  // caller's list, so it is for use during the callback only.
  const scs_value_t* found = nullptr;
  for (const scs_named_value_t* a = attributes; a && a->name; ++a) {
    if (a->value.type == type && std::strcmp(a->name, name) == 0) found = &a->value;
  }
  return found;
}

// Leaves the output alone when the attribute is missing or has another type, so callers must set a
// default first.
void ReadS64(const scs_named_value_t* attributes, const char* name, int64_t* out) {
  if (const scs_value_t* v = FindAttribute(attributes, name, SCS_VALUE_TYPE_s64)) *out = v->value_s64.value;
}

// Does not convert: an integer or double attribute of this name counts as missing and the default
// stays.
void ReadFloat(const scs_named_value_t* attributes, const char* name, float* out) {
  if (const scs_value_t* v = FindAttribute(attributes, name, SCS_VALUE_TYPE_float)) *out = v->value_float.value;
}

// A string attribute into a text field; a null string counts as absent.
void ReadText(const scs_named_value_t* attributes, const char* name, char (&field)[L::kRecordTextSize]) {
  // The null check has to be part of the search. FindAttribute could return a last match with a
  // null string and so hide an earlier one that has text.
  const scs_value_t* found = nullptr;
  for (const scs_named_value_t* a = attributes; a && a->name; ++a) {
    if (a->value.type == SCS_VALUE_TYPE_string && a->value.value_string.value && std::strcmp(a->name, name) == 0) {
      found = &a->value;
    }
  }
  // Without a match the field keeps what the caller put there, such as "Unknown".
  if (found) store_text(field, 0, sizeof field, found->value_string.value);
}

// The size is deduced from the array, so the limit follows the field if its length changes.
template <std::size_t N>
void SetText(char (&field)[N], std::string_view text) {
  store_text(field, 0, N, text);
}

// printf into a text field, cut on a character boundary.
template <std::size_t N>
__attribute__((format(printf, 2, 3))) void FormatText(char (&field)[N], const char* format, ...) {
  // vsnprintf cuts at any byte and could split a character such as the euro sign, so the text is
  // built here first and store_text makes the cut to the field's size.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  store_text(field, 0, N, buffer);
}

// A gameplay-event record: tick ms and Unix seconds.
EventRecord GameplayRecord(uint32_t type) {
  // Zeroing matters to the handlers: an attribute the event lacks leaves 0 or an empty text in the
  // payload.
  EventRecord record{};
  record.type = type;
  record.timestamp = platform::tick_ms();
  record.real_timestamp = static_cast<uint64_t>(platform::unix_seconds());
  return record;
}

// Makes an owned copy, so the text stays the same when the block is changed or cleared afterwards.
std::string BlockText(const uint8_t* block, std::size_t offset) {
  return std::string(load_text(block, offset, L::kRecordTextSize));
}

}  // namespace

void EventHandler::OnGameplayEvent(scs_event_t event, const void* event_info, scs_context_t) {
  // The event type is checked before the cast below, because event_info is untyped and only a
  // gameplay event points to this structure.
  if (event != SCS_TELEMETRY_EVENT_gameplay || !event_info) return;
  const auto* info = static_cast<const scs_telemetry_gameplay_event_t*>(event_info);
  if (!info->id) return;
  // Logged before the id is matched: for an id that no branch below knows, this line is the only
  // trace. The text is escaped because it comes from outside the plug-in.
  Log("Gameplay Event ID: %s", LoggedText(info->id).c_str());

  // As a string_view the id is compared by content; comparing the raw pointer with a literal would
  // compare addresses.
  const std::string_view id = info->id;
  auto processing = [](uint32_t code) { Log("Processing event: %s", GetEventTypeName(code)); };
  if (id == "job.started") {
    processing(event_code::kJobStarted);
    OnJobStartedEvent();
  } else if (id == "job.finished") {
    processing(event_code::kJobFinished);
    OnJobFinishedEvent();
  } else if (id == "job.cancelled") {
    processing(event_code::kJobCancelled);
    OnJobCancelledEvent(info);
  } else if (id == "job.delivered") {
    processing(event_code::kJobDelivered);
    OnJobDeliveredEvent(info);
  } else if (id == "player.fined") {
    processing(event_code::kFine);
    OnFineEvent(info, event_code::kFine);
  } else if (id == "player.tollgate.paid") {
    processing(event_code::kTollgate);
    OnTollgateEvent(info);
  } else if (id == "ferry.use") {
    processing(event_code::kFerry);
    OnFerryEvent(info);
  } else if (id == "train.use") {
    processing(event_code::kTrain);
    OnTrainEvent(info);
  } else if (id == "refuel.pay") {
    processing(event_code::kRefuel);
    OnRefuelEvent(info);
  }
}

namespace {

// The job the configuration left in the block, as the state machine is told about it.
struct BlockJob {
  // Owns its strings, so the c_str() pointers given to the state machine hold for the whole call
  // even if the block changes meanwhile.
  std::string source_city, source_company, destination_city, destination_company, cargo;
  int64_t income = 0;
};

BlockJob ReadBlockJob(const uint8_t* block) {
  // Filled by position, so this order must follow the declaration in BlockJob. Five members are
  // strings, and swapping two of them would still compile.
  return BlockJob{BlockText(block, L::kJobSourceCity),      BlockText(block, L::kJobSourceCompany),
                  BlockText(block, L::kJobDestinationCity), BlockText(block, L::kJobDestinationCompany),
                  BlockText(block, L::kJobCargo),           load<int64_t>(block, L::kJobIncome)};
}

}  // namespace

// A non-null result means that both the state machine and the block exist, so callers use
// g_job_state_machine without checking it again. The handler name serves only as a label in the
// log.
uint8_t* EventHandler::BlockForStateMachine(const char* handler) const {
  // Whether the objects exist, not where they lie in memory.
  Log("[DEBUG] %s: g_job_state_machine = %s", handler, g_job_state_machine ? "present" : "null");
  if (!g_job_state_machine) {
    Log("[ERROR] %s: g_job_state_machine is nullptr!", handler);
    return nullptr;
  }
  Log("[DEBUG] %s: JobStateMachine exists, getting shared memory data", handler);
  uint8_t* block = shared_memory_ ? shared_memory_->GetData() : nullptr;
  Log("[DEBUG] %s: shared_memory data = %s", handler, block ? "mapped" : "null");
  if (!block) Log("[ERROR] %s: shared_memory->GetData() returned nullptr!", handler);
  return block;
}

void EventHandler::OnJobStartedEvent() {
  EventRecord record = GameplayRecord(event_code::kJobStarted);
  SetText(record.message, "Job started (Quick Job)");
  Log("Job started event (Quick Job - trailer connected)");
  // Stored before the state machine is looked up, so the event is kept in the ring even when there
  // is no machine to tell.
  AddEventRecord(record);

  uint8_t* block = BlockForStateMachine("ProcessJobStartedEvent");
  if (!block) return;
  const BlockJob job = ReadBlockJob(block);
  const float mass = load<float>(block, L::kVehicleCargoMass);
  Log("[DEBUG] ProcessJobStartedEvent: Calling OnJobInitialized with source=%s, dest=%s, cargo=%s, mass=%.1f",
      LoggedText(job.source_city).c_str(), LoggedText(job.destination_city).c_str(), LoggedText(job.cargo).c_str(),
      mass);
  // A quick job takes three calls: the job itself with its mass, then its kind, then the mass
  // again by itself. An accepted job gets only the first of them.
  g_job_state_machine->OnJobInitialized(job.source_city.c_str(), job.source_company.c_str(),
                                        job.destination_city.c_str(), job.destination_company.c_str(),
                                        job.cargo.c_str(), mass, job.income, 0, 0.0f);
  g_job_state_machine->set_job_kind(JobStateMachine::kQuickJob);
  Log("[DEBUG] ProcessJobStartedEvent: Calling OnCargoMassChanged with mass=%.1f", mass);
  g_job_state_machine->OnCargoMassChanged(mass);
  Log("[JobStateMachine] QUICK JOB detected \xE2\x86\x92 ACTIVE");
}

// This id is handled as the acceptance of a job and not as its end: the block keeps the job and
// the session goes on. Jobs end in the delivered and cancelled handlers.
void EventHandler::OnJobFinishedEvent() {
  EventRecord record = GameplayRecord(event_code::kJobFinished);
  SetText(record.message, "Job accepted (Freight Market)");
  Log("Job finished event (Freight Market job accepted)");
  AddEventRecord(record);

  uint8_t* block = BlockForStateMachine("ProcessJobFinishedEvent");
  if (!block) return;
  const BlockJob job = ReadBlockJob(block);
  Log("[DEBUG] ProcessJobFinishedEvent: Calling OnJobInitialized with source=%s, dest=%s, cargo=%s",
      LoggedText(job.source_city).c_str(), LoggedText(job.destination_city).c_str(), LoggedText(job.cargo).c_str());
  // The mass is passed as 0 here, whereas OnJobStartedEvent reads it from the block and reports
  // it.
  g_job_state_machine->OnJobInitialized(job.source_city.c_str(), job.source_company.c_str(),
                                        job.destination_city.c_str(), job.destination_company.c_str(),
                                        job.cargo.c_str(), 0.0f, job.income, 0, 0.0f);
  Log("[JobStateMachine] Job INITIALIZED (Freight Market)");
}

void EventHandler::OnFineEvent(const scs_telemetry_gameplay_event_t* info, uint32_t type) {
  EventRecord record = GameplayRecord(type);
  FinePayload& fine = record.payload.fine;
  // Defaults for an event without usable attributes: it is recorded as a generic offence with
  // amount 0.
  fine.offence = kOffenceGeneric;
  fine.amount = 0;

  const uint8_t* block = shared_memory_ ? shared_memory_->GetData() : nullptr;
  if (block) {
    const double x = load<double>(block, L::kMotionPositionX);
    const double y = load<double>(block, L::kMotionPositionY);
    const double z = load<double>(block, L::kMotionPositionZ);
    const std::string city = BlockText(block, L::kJobDestinationCity);
    // With a destination the location reads like "Near Lyon (10.5, 0.0, -3.2)". ClearJobAndTrailer
    // empties the city, so after a job has ended only the coordinates remain.
    if (!city.empty()) {
      FormatText(fine.location, "Near %s (%.1f, %.1f, %.1f)", city.c_str(), x, y, z);
    } else {
      FormatText(fine.location, "%.1f, %.1f, %.1f", x, y, z);
    }
  } else {
    SetText(fine.location, "Unknown");
  }
  SetText(record.message, "Fine issued");

  // One pass picks up both attributes. As in FindAttribute, a later attribute with the same name
  // and type replaces an earlier one.
  for (const scs_named_value_t* a = info->attributes; a && a->name; ++a) {
    if (a->value.type == SCS_VALUE_TYPE_string && a->value.value_string.value &&
        std::strcmp(a->name, "fine.offence") == 0) {
      // A null text counts as missing, like every other string attribute.
      const char* text = a->value.value_string.value;
      // The record holds only the index, so the wording of an unknown offence survives in the log
      // line alone.
      fine.offence = OffenceIndex(text);
      Log("[FINE] Offence type: %s -> %s", LoggedText(text).c_str(), GetOffenceName(fine.offence));
    } else if (a->value.type == SCS_VALUE_TYPE_s64 && std::strcmp(a->name, "fine.amount") == 0) {
      fine.amount = a->value.value_s64.value;
    }
  }

  const char* offence_name = GetOffenceName(fine.offence);
  // The cast matches %lld on platforms where int64_t is long. Offence 5 with amount 550 gives
  // "Fine: Red Signal (550)".
  FormatText(record.message, "Fine: %s (%lld)", offence_name, static_cast<long long>(fine.amount));
  Log("[FINE] event: \xE2\x82\xAC%lld for %s at %s", static_cast<long long>(fine.amount), offence_name,
      LoggedText(fine.location).c_str());
  AddEventRecord(record);
}

void EventHandler::OnTollgateEvent(const scs_telemetry_gameplay_event_t* info) {
  EventRecord record = GameplayRecord(event_code::kTollgate);
  // Read into a local so that the payload, the message and the log show the same amount, 0 when
  // the attribute is missing.
  int64_t amount = 0;
  ReadS64(info->attributes, "pay.amount", &amount);
  record.payload.tollgate.amount = amount;
  FormatText(record.message, "Tollgate passed (\xE2\x82\xAC%lld)", static_cast<long long>(amount));
  Log("Tollgate event: \xE2\x82\xAC%lld", static_cast<long long>(amount));
  AddEventRecord(record);
}

void EventHandler::OnFerryEvent(const scs_telemetry_gameplay_event_t* info) {
  OnTransportEvent(info, event_code::kFerry);
}

void EventHandler::OnTrainEvent(const scs_telemetry_gameplay_event_t* info) {
  OnTransportEvent(info, event_code::kTrain);
}

// Shared by ferry and train, which bring the same attributes; the type sets the record's code and
// chooses the wording.
void EventHandler::OnTransportEvent(const scs_telemetry_gameplay_event_t* info, uint32_t type) {
  EventRecord record = GameplayRecord(type);
  TransportPayload& t = record.payload.transport;
  // Only the names get a placeholder. The ids stay empty when missing, from the zeroed record, so
  // a reader can tell that no id was given.
  SetText(t.source_name, "Unknown");
  SetText(t.target_name, "Unknown");
  t.amount = 0;
  ReadS64(info->attributes, "pay.amount", &t.amount);
  ReadText(info->attributes, "source.name", t.source_name);
  ReadText(info->attributes, "target.name", t.target_name);
  ReadText(info->attributes, "source.id", t.source_id);
  ReadText(info->attributes, "target.id", t.target_id);

  const long long amount = static_cast<long long>(t.amount);
  // Anything but a ferry is worded as a train; the two callers pass no other code.
  if (type == event_code::kFerry) {
    // The names are taken from the record after they were cut to field size, so the message agrees
    // with the payload. The message may then be cut again to its own size.
    FormatText(record.message, "Ferry: %s \xE2\x86\x92 %s (\xE2\x82\xAC%lld)", t.source_name, t.target_name, amount);
    Log("Ferry event: %s \xE2\x86\x92 %s, \xE2\x82\xAC%lld", LoggedText(t.source_name).c_str(),
        LoggedText(t.target_name).c_str(), amount);
  } else {
    FormatText(record.message, "Train: %s \xE2\x86\x92 %s (\xE2\x82\xAC%lld)", t.source_name, t.target_name, amount);
    Log("Train crossing: %s \xE2\x86\x92 %s, \xE2\x82\xAC%lld", LoggedText(t.source_name).c_str(),
        LoggedText(t.target_name).c_str(), amount);
  }
  AddEventRecord(record);
}

void EventHandler::OnRefuelEvent(const scs_telemetry_gameplay_event_t* info) {
  EventRecord record = GameplayRecord(event_code::kRefuel);
  RefuelPayload& r = record.payload.refuel;
  // A fixed text, as no attribute is read for the station.
  SetText(r.station, "Gas Station");
  r.amount = 0;
  r.liters = 0.0f;
  // Refuelling uses the plain name "amount", unlike the "pay.amount" of tollgates, ferries and
  // trains.
  ReadS64(info->attributes, "amount", &r.amount);
  ReadFloat(info->attributes, "liters", &r.liters);
  const long long amount = static_cast<long long>(r.amount);
  FormatText(record.message, "Refueled: %.1f L (\xE2\x82\xAC%lld)", r.liters, amount);
  Log("Refuel event: %.1f L at %s (\xE2\x82\xAC%lld)", r.liters, r.station, amount);
  AddEventRecord(record);
}

// A delivered or cancelled job: the block forgets the job and its trailer.
void EventHandler::ClearJobAndTrailer(const char* event_id) {
  // Callers store the event's record before calling this. The event id is used only in the log
  // line at the end.
  uint8_t* block = shared_memory_ ? shared_memory_->GetData() : nullptr;
  if (!block) return;
  for (std::size_t text : {L::kJobSourceCity, L::kJobSourceCompany, L::kJobDestinationCity,
                           L::kJobDestinationCompany, L::kJobCargo}) {
    store_text(block, text, L::kRecordTextSize, "");
  }
  store<int64_t>(block, L::kJobIncome, 0);
  store<uint64_t>(block, L::kJobDeliveryTime, 0);  // the delivery time and the word after it
  store<uint8_t>(block, L::kJobReserved2, 0);
  store<uint32_t>(block, L::kJobReserved3, 0);
  store<uint8_t>(block, L::kJobCargoLoaded, 0);
  // Cleared together with the trailer's id and name, so no name is left behind for a detached
  // trailer. The callers add the matching disconnect event.
  store<uint8_t>(block, L::kTrailerAttached, 0);
  store_text(block, L::kTrailerId, L::kRecordTextSize, "");
  store_text(block, L::kTrailerName, L::kRecordTextSize, "");
  Log("[EventHandler] Cleared job and trailer data in shared memory (%s event)", event_id);
}

void EventHandler::OnJobDeliveredEvent(const scs_telemetry_gameplay_event_t* info) {
  EventRecord record = GameplayRecord(event_code::kJobDelivered);
  JobDeliveredPayload& d = record.payload.delivered;
  const scs_named_value_t* attributes = info->attributes;
  // The payload starts zeroed, so each attribute that is missing or of another type leaves 0 in
  // its field.
  ReadS64(attributes, "revenue", &d.revenue);
  if (const scs_value_t* v = FindAttribute(attributes, "earned.xp", SCS_VALUE_TYPE_s32)) d.earned_xp = v->value_s32.value;
  ReadFloat(attributes, "cargo.damage", &d.cargo_damage);
  ReadFloat(attributes, "distance.km", &d.distance_km);
  if (const scs_value_t* v = FindAttribute(attributes, "delivery.time", SCS_VALUE_TYPE_u32)) {
    d.delivery_time = v->value_u32.value;
    // Dividing by 60.0 keeps the fraction: 90 gives 1.5. Without the attribute both time fields
    // stay 0.
    d.delivery_time_minutes = static_cast<float>(d.delivery_time / 60.0);
  }
  // The game's boolean is written as exactly 1 or 0, giving the shared byte a fixed form.
  if (const scs_value_t* v = FindAttribute(attributes, "auto.park.used", SCS_VALUE_TYPE_bool)) {
    d.auto_park_used = v->value_bool.value ? 1 : 0;
  }
  if (const scs_value_t* v = FindAttribute(attributes, "auto.load.used", SCS_VALUE_TYPE_bool)) {
    d.auto_load_used = v->value_bool.value ? 1 : 0;
  }
  const long long revenue = static_cast<long long>(d.revenue), xp = static_cast<long long>(d.earned_xp);
  FormatText(record.message, "Job delivered: \xE2\x82\xAC%lld, +%lld XP, %.1f km", revenue, xp, d.distance_km);
  // Damage is logged as a percentage, 0.05 as 5.0%, while the record keeps the fraction as
  // received.
  Log("Job delivered: \xE2\x82\xAC%lld, +%lld XP, %.1f km, damage: %.1f%%, autopark: %d, autoload: %d", revenue, xp,
      d.distance_km, d.cargo_damage * 100.0f, d.auto_park_used, d.auto_load_used);
  AddEventRecord(record);

  // Without a block there is nothing to clear and AddEventRecord would drop the record, so the
  // step is skipped whole. With one, the ring holds the delivery first and the trailer's
  // disconnect after it.
  if (shared_memory_ && shared_memory_->GetData()) {
    ClearJobAndTrailer("job.delivered");
    EventRecord trailer = GameplayRecord(event_code::kTrailerDisconnected);
    SetText(trailer.message, "Trailer disconnected (job delivered)");
    AddEventRecord(trailer);
  }
  // These run even without a block, and each object is checked by itself, so one that is missing
  // does not hold back the others. They come last, when the block no longer holds the job.
  if (g_job_state_machine) g_job_state_machine->OnJobDelivered();
  if (g_session_manager) g_session_manager->EndSession();
  if (g_telemetry_handler) g_telemetry_handler->ResetJobFlags();
}

void EventHandler::OnJobCancelledEvent(const scs_telemetry_gameplay_event_t* info) {
  EventRecord record = GameplayRecord(event_code::kJobCancelled);
  // Read straight into the payload, whose zero stands when the game sends no penalty.
  ReadS64(info->attributes, "cancel.penalty", &record.payload.cancelled.penalty);
  const long long penalty = static_cast<long long>(record.payload.cancelled.penalty);
  FormatText(record.message, "Job cancelled (penalty: \xE2\x82\xAC%lld)", penalty);
  Log("Job cancelled (penalty: \xE2\x82\xAC%lld)", penalty);
  AddEventRecord(record);

  // The same sequence as after a delivery: clear first, then record the disconnect. A change to
  // how a job ends usually belongs in both handlers.
  if (shared_memory_ && shared_memory_->GetData()) {
    ClearJobAndTrailer("job.cancelled");
    EventRecord trailer = GameplayRecord(event_code::kTrailerDisconnected);
    SetText(trailer.message, "Trailer disconnected (job cancelled)");
    AddEventRecord(trailer);
  }
  // Only this call differs from the delivered case, telling the machine that the job was
  // cancelled; the session ends and the job flags are reset in the same way.
  if (g_job_state_machine) g_job_state_machine->OnJobCancelled();
  if (g_session_manager) g_session_manager->EndSession();
  if (g_telemetry_handler) g_telemetry_handler->ResetJobFlags();
}

}  // namespace nimbrel
