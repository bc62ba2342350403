/*
 * Declares a tracker for one job at a time and a holder for one driving session's figures. Job
 * events enter through the On... methods, which store data, move the state and refresh the status
 * that the getters expose. Job data, state and status are separate groups of fields, and clearing
 * the first does not touch the other two.
 */
#pragma once
// The plug-in's own view of the current job and driving session. Both report only through
// the debugger output; nothing else reads their state.
#include <cstdint>

namespace nimbrel {

class JobStateMachine {
 public:
  // A job runs from kInitialized through kActive to kDelivered or kCancelled, and may also end
  // straight from kInitialized. The two final states last only while EndJob runs; afterwards
  // state() gives kNone and previous_state() tells how the job ended.
  enum State : uint8_t { kNone = 0, kInitialized = 1, kActive = 2, kDelivered = 3, kCancelled = 4 };
  // Selects the wording of the active status; any value other than kOwnTrailer and kQuickJob gets
  // the trailer text.
  enum JobKind : uint8_t { kTrailerJob = 0, kOwnTrailer = 2, kQuickJob = 3 };
  static constexpr float kLoadedMassKg = 100.0f;

  JobStateMachine();
  ~JobStateMachine();

  // Null texts count as empty; texts are cut to 127 bytes.
  void OnJobInitialized(const char* source_city, const char* source_company, const char* destination_city,
                        const char* destination_company, const char* cargo, float cargo_mass, int64_t income,
                        uint32_t value1, float value2);
  // Expects the current total mass, not a difference, since the value replaces the stored one.
  void OnCargoMassChanged(float cargo_mass);
  void OnJobDelivered();
  void OnJobCancelled();
  void ClearJobData();
  // Needed after set_job_kind too if the text of an active job is to follow the new kind.
  void UpdateStatus();

  void set_job_kind(uint8_t kind) { job_kind_ = kind; }

  uint8_t state() const { return state_; }
  uint8_t previous_state() const { return previous_state_; }
  uint8_t job_kind() const { return job_kind_; }
  uint64_t state_changed_tick() const { return state_changed_tick_; }
  bool cargo_loaded() const { return cargo_loaded_ != 0; }
  bool tracking() const { return tracking_ != 0; }
  float cargo_mass() const { return cargo_mass_; }
  int64_t income() const { return income_; }
  // The text getters point into this object: the pointers last as long as it does, but the next
  // job event may change what they show.
  const char* source_city() const { return source_city_; }
  const char* source_company() const { return source_company_; }
  const char* destination_city() const { return destination_city_; }
  const char* destination_company() const { return destination_company_; }
  const char* cargo() const { return cargo_; }
  const char* status_text() const { return status_text_; }
  const char* status_icon() const { return status_icon_; }

 private:
  void TransitionTo(uint8_t state);
  // Expects kDelivered or kCancelled and always leaves kNone behind when a job was waiting or
  // active.
  void EndJob(uint8_t final_state);

  // Job data (cleared together by ClearJobData).
  uint8_t leading_[64] = {};
  char source_city_[128] = {};
  char source_company_[128] = {};
  char destination_city_[128] = {};
  char destination_company_[128] = {};
  char cargo_[128] = {};
  float cargo_mass_ = 0;
  int64_t income_ = 0;
  uint32_t value1_ = 0;
  float value2_ = 0;
  // State.
  uint8_t state_ = kNone;
  uint8_t previous_state_ = kNone;
  // Outlives the job: ClearJobData does not reset it.
  uint8_t job_kind_ = kTrailerJob;
  uint64_t state_changed_tick_ = 0;
  // Remembers which side of kLoadedMassKg the last report was on, so that only a crossing triggers
  // the loading step.
  uint8_t cargo_loaded_ = 0;  // job data
  uint8_t own_trailer_ = 0;   // job data; nothing in the plug-in sets it
  // Status.
  char status_text_[256] = {};
  char status_icon_[16] = {};
  uint8_t tracking_ = 0;
  uint8_t further_flag_ = 0;
};

class SessionManager {
 public:
  SessionManager();
  ~SessionManager();
  bool IsActive() const { return active_ != 0; }
  // Does nothing unless a session is active; the destructor calls it as well.
  void EndSession();

  double distance() const { return distance_; }
  // In the unit of platform::tick_ms, as the difference of end and start ticks.
  uint64_t duration() const { return duration_; }

 private:
  uint8_t active_ = 0;
  uint64_t start_tick_ = 0;
  uint64_t end_tick_ = 0;
  double start_odometer_ = 0.0;
  double current_odometer_ = 0.0;
  double distance_ = 0.0;
  float max_speed_ = 0.0f;
  uint8_t valid_ = 1;
  uint8_t second_flag_ = 1;
  float speed_limit_ = 100.0f;
  uint64_t duration_ = 0;
  uint64_t further_value_ = 0;
  uint8_t further_flag_ = 0;
};

}  // namespace nimbrel
