// Turns the job values of the configuration into the block's job region and job events.
#include <cstring>
#include <utility>

#include "event_handler.h"
#include "log.h"
#include "nimbrel/logged_text.h"
#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "telemetry_events.h"
#include "platform/system.h"
#include "telemetry_handler.h"

namespace nimbrel {

bool time_skip_detected = false;

namespace {

namespace L = layout;

constexpr uint32_t kTimeSkipMinutes = 1;      // a larger jump of the game clock counts as a skip
constexpr float kCargoLoadedMassKg = 500.0f;  // above: the cargo is on the trailer
constexpr float kJobStartMassKg = 10.0f;      // above: an announced job has started

template <std::size_t N>
void ClearText(char (&dst)[N]) {
  std::memset(dst, 0, N);
}

}  // namespace

// Once per frame. Only the checks stand here; what a change sets off (log lines, events) is
// a call of its own, so a frame without one saves no registers.
void TelemetryHandler::DetectJob(uint8_t* block) {
  if (!block || !shared_memory_) return;
  const ValueStore& s = values();
  const bool present = s.job_cargo[0] != '\0' || s.job_destination_city[0] != '\0';
  bool removed = false;

  if (!job_from_config_) {
    // Fallback: nothing announced the job, so announce it here; its start is never reported.
    if (present != job_initialized_) removed = JobFallbackChange(present);
  } else {
    if (present) {
      // An unchanged clock moves nothing: no delta, no skip.
      if (!job_started_ && s.game_time != 0 && s.game_time != last_game_minutes_) JobClockMoved(block);
      if (s.cargo_mass > kCargoLoadedMassKg) store<uint8_t>(block, L::kJobCargoLoaded, 1);
    }
    if (time_skip_detected && present) store<uint8_t>(block, L::kJobCargoLoaded, 1);
    if (!job_started_ && job_initialized_ && s.cargo_mass > kJobStartMassKg) JobCargoLoaded(block);
    store<float>(block, L::kJobCargoMass, s.cargo_mass);
    if (!present && job_initialized_) {
      JobRemovedFromConfig();
      removed = true;
    }
  }
  if (removed) JobRemoved();

  // Copy step: the store's job into the block. An empty store text never empties the block.
  if (s.job_cargo[0] == '\0' && s.job_destination_city[0] == '\0') return;
  const std::pair<std::size_t, const char*> texts[] = {{L::kJobSourceCity, s.job_source_city},
                                                       {L::kJobSourceCompany, s.job_source_company},
                                                       {L::kJobDestinationCity, s.job_destination_city},
                                                       {L::kJobDestinationCompany, s.job_destination_company},
                                                       {L::kJobCargo, s.job_cargo}};
  static_assert(sizeof(s.job_cargo) == L::kRecordTextSize);
  for (const auto& [offset, text] : texts) {
    // The store's fields are always written whole (the text, then zeros): the field as it is.
    if (text[0] != '\0') std::memcpy(block + offset, text, L::kRecordTextSize);
  }
  if (s.job_income > 0) store<int64_t>(block, L::kJobIncome, s.job_income);
}

// The fallback's job appeared (announced here) or went: true when it went.
[[gnu::noinline]] bool TelemetryHandler::JobFallbackChange(bool present) {
  const ValueStore& s = values();
  if (!present) {
    Log("[TELEMETRY] Job Removed (fallback)");
    job_initialized_ = false;
    ClearText(last_job_cargo_);
    ClearText(last_job_source_city_);
    ClearText(last_job_destination_city_);
    return true;
  }
  Log("[TELEMETRY] Job Initialized (fallback): %s (%s -> %s)", LoggedText(s.job_cargo).c_str(),
      LoggedText(s.job_source_city).c_str(), LoggedText(s.job_destination_city).c_str());
  RememberJob(s.job_cargo, s.job_source_city, s.job_source_company, s.job_destination_city, s.job_destination_company,
              s.job_income, s.job_delivery_time);
  if (g_event_handler) {
    const JobEventData job = RememberedJob(s.navigation_distance, s.cargo_mass);
    telemetry_events::RaiseJobEvent(event_code::kJobInitialized, job, "Job initialized - waiting for cargo");
    Log("[TELEMETRY] \xE2\x9C\x85 JOB_INITIALIZED event sent with FULL DATA!");
  }
  return false;
}

// The game clock moved while an announced job waits for its cargo: loading at a company
// skips the clock forward.
[[gnu::noinline]] void TelemetryHandler::JobClockMoved(uint8_t* block) {
  const uint32_t now = values().game_time;
  if (last_game_minutes_ != 0) {
    const uint32_t delta = now >= last_game_minutes_ ? now - last_game_minutes_ : 0;
    if (delta != 0) {
      Log("[TIME DEBUG] Delta=%u mins (last=%u, curr=%u)", delta, last_game_minutes_, now);
    }
    if (delta > kTimeSkipMinutes) {
      Log("[JOB DETECT] \xE2\x8F\xB0 Time Skip Detected! Delta=%u mins. Assuming CARGO LOAD!", delta);
      time_skip_detected = true;
      store<uint8_t>(block, L::kJobCargoLoaded, 1);
    }
  }
  last_game_minutes_ = now;
}

[[gnu::noinline]] void TelemetryHandler::JobCargoLoaded(uint8_t* block) {
  const ValueStore& s = values();
  Log("[JOB DETECT] Cargo mass %.1f kg > %.1f kg -> JOB_STARTED", s.cargo_mass, kJobStartMassKg);
  if (g_event_handler) {
    const JobEventData job = RememberedJob(s.navigation_distance, s.cargo_mass);
    telemetry_events::RaiseJobEvent(event_code::kJobStarted, job, "Job started (cargo loaded)");
  }
  store<uint8_t>(block, L::kJobCargoLoaded, 1);
  job_started_ = true;
}

[[gnu::noinline]] void TelemetryHandler::JobRemovedFromConfig() {
  Log("[TELEMETRY] Job removed (primary path) - resetting flags");
  job_initialized_ = false;
}

[[gnu::noinline]] void TelemetryHandler::JobRemoved() {
  job_started_ = false;
  time_skip_detected = false;
  if (g_event_handler) g_event_handler->AddEvent(event_code::kJobRemoved, platform::tick_ms());
}

void TelemetryHandler::RememberJob(std::string_view cargo, std::string_view source_city,
                                   std::string_view source_company, std::string_view destination_city,
                                   std::string_view destination_company, int64_t income, uint32_t delivery_time) {
  store_text(last_job_cargo_, 0, sizeof last_job_cargo_, cargo);
  store_text(last_job_source_city_, 0, sizeof last_job_source_city_, source_city);
  store_text(last_job_source_company_, 0, sizeof last_job_source_company_, source_company);
  store_text(last_job_destination_city_, 0, sizeof last_job_destination_city_, destination_city);
  store_text(last_job_destination_company_, 0, sizeof last_job_destination_company_, destination_company);
  last_job_income_ = income;
  last_job_delivery_time_ = delivery_time;
  job_initialized_ = true;
}

JobEventData TelemetryHandler::RememberedJob(float distance, float cargo_mass) const {
  JobEventData job;
  job.source_city = last_job_source_city_;
  job.destination_city = last_job_destination_city_;
  job.cargo = last_job_cargo_;
  job.source_company = last_job_source_company_;
  job.destination_company = last_job_destination_company_;
  job.income = last_job_income_;
  job.distance = distance;
  job.cargo_mass = cargo_mass;
  job.delivery_time = last_job_delivery_time_;
  return job;
}

void TelemetryHandler::ResetJobFlags() {
  Log("[TelemetryHandler] Resetting job event flags (called from EventHandler)");
  job_started_ = false;
  job_initialized_ = false;
  time_skip_detected = false;
  // The job was delivered or cancelled. The store would keep it "present" and the next frame
  // would copy it back into the block (and re-announce it on the fallback path), so the
  // ended job is forgotten here; the next job configuration fills the store again.
  ClearText(NIMBREL_EDIT(values_, job_source_city));
  ClearText(NIMBREL_EDIT(values_, job_source_company));
  ClearText(NIMBREL_EDIT(values_, job_destination_city));
  ClearText(NIMBREL_EDIT(values_, job_destination_company));
  ClearText(NIMBREL_EDIT(values_, job_cargo));
  NIMBREL_EDIT(values_, job_income) = 0;
  NIMBREL_EDIT(values_, job_delivery_time) = 0;
  NIMBREL_EDIT(values_, cargo_mass) = 0;
}

}  // namespace nimbrel
