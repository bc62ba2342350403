/*
 * Turns game events about a job into a small state machine and a status text, icon and tracking
 * flag, and closes a driving session's figures. Initialisation stores the job and waits, a cargo
 * mass above the threshold makes it active, and delivery or cancellation shows a final status
 * before everything returns to no job. Each state change is followed by UpdateStatus, which
 * derives the status from the state and the stored job data, so the data must be in place first.
 * No locking is done here, so calls from several threads must be serialised outside.
 */
#include "job_state_machine.h"

#include <cstdio>
#include <cstring>

#include "log.h"
#include "nimbrel/logged_text.h"
#include "nimbrel/block_access.h"
#include "platform/system.h"

namespace nimbrel {

namespace {

// N is deduced from the array itself, so the bound given to store_text cannot drift from the
// field's declared size.
template <std::size_t N>
void CopyText(char (&field)[N], const char* text) {
  store_text(field, 0, N, text ? text : "");
}

}  // namespace

JobStateMachine::JobStateMachine() { DebugPrintf("[JobStateMachine] Initialized"); }
JobStateMachine::~JobStateMachine() { DebugPrintf("[JobStateMachine] Destroyed"); }

// Does not check whether the step is allowed and leaves the status as it was; callers test the
// state first and call UpdateStatus afterwards.
void JobStateMachine::TransitionTo(uint8_t state) {
  previous_state_ = state_;
  state_ = state;
  state_changed_tick_ = platform::tick_ms();
  DebugPrintf("[JobStateMachine] State transition: %d \xE2\x86\x92 %d", previous_state_, state_);
}

// State, job kind and status stay untouched, so a caller that wants the status to match must
// refresh it.
void JobStateMachine::ClearJobData() {
  std::memset(leading_, 0, sizeof leading_);
  std::memset(source_city_, 0, sizeof source_city_);
  std::memset(source_company_, 0, sizeof source_company_);
  std::memset(destination_city_, 0, sizeof destination_city_);
  std::memset(destination_company_, 0, sizeof destination_company_);
  std::memset(cargo_, 0, sizeof cargo_);
  cargo_mass_ = 0;
  income_ = 0;
  value1_ = 0;
  value2_ = 0;
  cargo_loaded_ = 0;
  own_trailer_ = 0;
  DebugPrintf("[JobStateMachine] Job data cleared");
}

void JobStateMachine::OnJobInitialized(const char* source_city, const char* source_company,
                                       const char* destination_city, const char* destination_company,
                                       const char* cargo, float cargo_mass, int64_t income, uint32_t value1,
                                       float value2) {
  DebugPrintf("[JobStateMachine] OnJobInitialized: %s \xE2\x86\x92 %s, cargo: %s",
              LoggedText(source_city ? source_city : "").c_str(),
              LoggedText(destination_city ? destination_city : "").c_str(), LoggedText(cargo ? cargo : "").c_str());
  // Clearing first also resets cargo_loaded_, so a load reported before this job counts as new at
  // the next mass report. The texts must not point into this object's own fields, which are
  // emptied here before the copies.
  ClearJobData();
  CopyText(source_city_, source_city);
  CopyText(source_company_, source_company);
  CopyText(destination_city_, destination_city);
  CopyText(destination_company_, destination_company);
  CopyText(cargo_, cargo);
  // Stored only: even 20000 kg given here leaves the job waiting until OnCargoMassChanged reports
  // a mass.
  cargo_mass_ = cargo_mass;
  income_ = income;
  value1_ = value1;
  value2_ = value2;
  // A second initialisation replaces the data of the job already waiting, silently.
  if (state_ != kInitialized) {
    TransitionTo(kInitialized);
    UpdateStatus();
  }
}

void JobStateMachine::OnCargoMassChanged(float cargo_mass) {
  cargo_mass_ = cargo_mass;
  // The threshold itself counts as unloaded: 100.0 takes the other branch, 100.5 this one.
  if (cargo_mass > kLoadedMassKg) {
    // Only the first report above the threshold acts; later ones just refresh the stored mass.
    if (cargo_loaded_) return;
    DebugPrintf("[JobStateMachine] Cargo loaded: %.1f kg", cargo_mass);
    cargo_loaded_ = 1;
    if (state_ == kInitialized) {
      DebugPrintf(own_trailer_ ? "[JobStateMachine] CARGO MARKET detected: Cargo loaded on own trailer \xE2\x86\x92 ACTIVE"
                               : "[JobStateMachine] WARNING: Cargo loaded without trailer");
      // Overwrites whatever set_job_kind stored while the job was waiting, and must precede
      // UpdateStatus, which picks the text by kind.
      job_kind_ = own_trailer_ ? kOwnTrailer : kTrailerJob;
      TransitionTo(kActive);
      UpdateStatus();
    }
  } else if (cargo_loaded_) {
    DebugPrintf("[JobStateMachine] Cargo unloaded");
    // The state stays as it is, so an active job remains active without cargo until it is
    // delivered or cancelled.
    cargo_loaded_ = 0;
  }
}

// Delivered or cancelled: the final state for one status update, then back to no job.
void JobStateMachine::EndJob(uint8_t final_state) {
  // Without a running job the event is ignored, so a second delivery report finds kNone and
  // changes nothing.
  if (state_ != kInitialized && state_ != kActive) return;
  TransitionTo(final_state);
  UpdateStatus();
  previous_state_ = final_state;
  state_ = kNone;
  state_changed_tick_ = platform::tick_ms();
  DebugPrintf("[JobStateMachine] State transition: %d \xE2\x86\x92 %d", final_state, kNone);
  ClearJobData();
  // With kNone this empties the text and icon and turns tracking off.
  UpdateStatus();
}

void JobStateMachine::OnJobDelivered() {
  DebugPrintf("[JobStateMachine] OnJobDelivered");
  EndJob(kDelivered);
}

void JobStateMachine::OnJobCancelled() {
  DebugPrintf("[JobStateMachine] OnJobCancelled");
  EndJob(kCancelled);
}

void JobStateMachine::UpdateStatus() {
  // Starts out empty, so a state without a case of its own yields an empty status.
  char text[1024] = {};
  const char* icon = "";
  uint8_t tracking = 0;
  switch (state_) {
    case kInitialized:
      if (own_trailer_) {
        std::snprintf(text, sizeof text, "Skieruj sie do miejsca zaladunku: %s, %s", source_company_, source_city_);
        icon = "LOAD";
      } else {
        std::snprintf(text, sizeof text, "Skieruj sie po naczepe do: %s, %s", source_company_, source_city_);
        icon = "TRAILER";
      }
      break;
    case kActive:
      std::snprintf(text, sizeof text, "%s",
                    job_kind_ == kQuickJob    ? "Quick Job rozpoczety! Szerokiej drogi!"
                    : job_kind_ == kOwnTrailer ? "Ladunek zaladowany! Szerokiej drogi!"
                                               : "Naczepa podpieta! Szerokiej drogi!");
      icon = "GO";
      tracking = 1;
      break;
    case kDelivered:
      std::snprintf(text, sizeof text, "Zlecenie dostarczone! Gratulacje!");
      icon = "DONE";
      break;
    case kCancelled:
      std::snprintf(text, sizeof text, "Zlecenie anulowane");
      icon = "CANCEL";
      break;
    default:
      break;
  }
  // Two names of up to 127 bytes plus the wording can exceed the 256-byte field; the text is cut
  // to fit here.
  CopyText(status_text_, text);
  CopyText(status_icon_, icon);
  tracking_ = tracking;
  DebugPrintf("[JobStateMachine] Status updated: %s (icon=%s, tracking=%d)", status_text_, status_icon_,
              tracking_ ? 1 : 0);
}

SessionManager::SessionManager() { DebugPrintf("[SessionManager] Initialized"); }

SessionManager::~SessionManager() {
  EndSession();
  DebugPrintf("[SessionManager] Destroyed");
}

void SessionManager::EndSession() {
  // Makes repeated calls harmless, including the destructor's call after an explicit end.
  if (!active_) return;
  DebugPrintf("[SessionManager] Ending session");
  active_ = 0;
  end_tick_ = platform::tick_ms();
  // An odometer that went backwards leaves the distance unchanged; from 1000.0 to 1250.5 it
  // becomes 250.5.
  if (current_odometer_ >= start_odometer_) distance_ = current_odometer_ - start_odometer_;
  if (end_tick_ != 0) duration_ = end_tick_ - start_tick_;
  DebugPrintf("[SessionManager] Session ended - Distance: %.2f km, Max Speed: %.1f km/h, Valid: %d", distance_,
              max_speed_, valid_);
}

}  // namespace nimbrel
