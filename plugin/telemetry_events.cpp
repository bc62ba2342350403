// Raising the telemetry handler's records through the event handler's ring.
#include "telemetry_events.h"

#include <cstring>

#include "event_handler.h"
#include "globals.h"
#include "nimbrel/block_access.h"
#include "platform/system.h"

namespace nimbrel::telemetry_events {

namespace {

// Builds event records on the stack and hands them to the global event handler. Both raising
// functions follow one path: they leave at once when there is no handler, take a stamped record
// from the shared helper, fill one view of its payload, and pass the record on. Text payloads are
// addressed by slot offset, job payloads through named fields.
EventRecord NewRecord(uint32_t type, const char* message) {
  EventRecord record{};
  record.type = type;
  record.timestamp = platform::tick_ms();
  record.real_timestamp = platform::unix_ms();
  store_text(record.message, 0, sizeof(record.message), message ? message : "");
  return record;
}

}  // namespace

void RaiseTextEvent(uint32_t type, std::initializer_list<std::string_view> texts, const char* message) {
  if (!g_event_handler) return;
  EventRecord record = NewRecord(type, message);
  // The payload's text slots are consecutive char[128] fields for every type raised here.
  std::size_t slot = 0;
  for (std::string_view text : texts) {
    // Three slots are the limit: texts go to byte offsets 0, 128 and 256, and a fourth or later
    // one is dropped instead of running past them.
    if (slot >= 3) break;
    store_text(record.payload.bytes, slot * layout::kRecordTextSize, layout::kRecordTextSize, text);
    ++slot;
  }
  g_event_handler->AddEventWithData(record);
}

void RaiseJobEvent(uint32_t type, const JobEventData& job, const char* message) {
  if (!g_event_handler) return;
  EventRecord record = NewRecord(type, message);
  // A reference into the record, so the stores below fill the record that is passed on.
  JobPayload& p = record.payload.job;
  store_text(p.source_city, 0, sizeof(p.source_city), job.source_city);
  store_text(p.destination_city, 0, sizeof(p.destination_city), job.destination_city);
  store_text(p.cargo, 0, sizeof(p.cargo), job.cargo);
  store_text(p.source_company, 0, sizeof(p.source_company), job.source_company);
  store_text(p.destination_company, 0, sizeof(p.destination_company), job.destination_company);
  p.income = job.income;
  p.distance = job.distance;
  p.cargo_mass = job.cargo_mass;
  p.delivery_time = job.delivery_time;
  g_event_handler->AddEventWithData(record);
}

}  // namespace nimbrel::telemetry_events
