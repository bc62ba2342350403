#pragma once
// JobTracker follows one delivery job from the moment the game offers it until it is
// delivered or cancelled. It is fed every snapshot on the WebSocket client's thread, measures
// the driven distance by odometer deltas, estimates the arrival and the trip consumption,
// decides the job's phase and reports each change through the callbacks the start-up sets.
// Its companions (event routing, simple tracker, speed check) run inside its operations under
// its one recursive lock and call back into it.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include "app/app_state.h"
#include "app/anticheat/anticheat_tracker.h"
#include "app/jobs/job_lifecycle.h"
#include "app/shown_words.h"

namespace halv {

class JobAntiCheat;
class JobEvents;
class JobEventLogger;
class JobReportService;
class JobsStorage;
class SignalBridge;
class SimpleJobTracker;

class JobTracker {
 public:
  using JobStartedCallback = std::function<void(const std::optional<Job>& job, const QString& status)>;
  using JobStatusCallback = std::function<void(const Job& job, const QString& status)>;
  using JobCallback = std::function<void(const Job& job)>;
  using StatusChangedCallback = std::function<void(const QString& status, const QString& phase_name)>;
  using StorageCallback = std::function<void(const Job& job, const QString& what)>;

  // `storage_dir`: the folder of current_job.json ("storage" under the working folder when
  // empty).
  explicit JobTracker(const QString& storage_dir = QString());
  ~JobTracker();
  JobTracker(const JobTracker&) = delete;
  JobTracker& operator=(const JobTracker&) = delete;

  void set_on_job_started(JobStartedCallback cb);
  void set_on_job_loading(JobStatusCallback cb);
  void set_on_job_active(JobStatusCallback cb);
  void set_on_job_delivered(JobCallback cb);
  void set_on_job_cancelled(JobCallback cb);
  // The game delivered or cancelled a job that was already cancelled by the rules: its final
  // figures (driven distance, maximum speed) belong to the cancelled record.
  void set_on_cancelled_job_ended(JobCallback cb);
  void set_on_status_changed(StatusChangedCallback cb);
  void set_storage_callback(StorageCallback cb);
  void set_signal_bridge(SignalBridge* bridge);
  void set_storage(JobsStorage* storage);
  void set_report_manager(JobReportService* manager);
  // The game's run, as the plug-in's block names it (default: the block's session identifier
  // through the process-wide reader); empty when unknown.
  void set_game_session_source(std::function<QString()> source);

  // Queries.
  std::optional<Job> get_current_job() const;
  // The current job's cargo mass, when a job is current (one learnt after the job began).
  void set_current_cargo_mass(double mass);
  JobPhase get_phase() const;
  bool has_active_job() const;
  QString get_status_message() const;
  std::optional<double> get_driven_distance_km() const;
  double get_accumulated_distance() const;
  double get_distance_to_dest_km() const;
  double get_max_speed_kmh() const;
  double get_current_speed_kmh() const;
  bool is_speed_violated() const;
  QString get_violation_reason() const;
  qint64 get_duration_minutes() const;
  QString get_start_profile_id() const;
  QString get_eta_real() const;
  QString get_time_remaining_str() const;
  std::optional<double> get_trip_consumption() const;
  QString get_game_weekday() const;
  QVariantMap get_last_telemetry() const;
  double get_current_odometer() const;
  double get_start_odometer() const;
  QString get_current_game_time() const;
  // The game run of the latest snapshot (empty when unknown).
  QString get_game_session() const;
  // The game was started anew while this job was driven: it is held, nothing of the new run
  // counts for it, until the game offers this job again and its trailer is attached.
  bool is_job_held() const;
  // The life-cycle owner's verdict on a stored active row, from what the game shows now.
  StoredJobVerdict judge_stored_job(const QVariantMap& active_row) const;
  // The life-cycle owner's verdict on the job the tracker follows.
  StoredJobVerdict judge_followed_job() const;
  // The game shows no job while this one is driven (another save, no job data): it is held,
  // nothing counts for it since the game last showed it, until the game shows it again.
  void hold_until_shown();
  // The game is there and the tracker has taken in the job state it shows.
  bool game_state_known() const;
  // The link to the game is gone (the client's disconnect): nothing it showed holds any more.
  void on_game_lost();
  SignalBridge* signal_bridge() const;
  JobReportService* report_manager() const;
  JobsStorage* storage() const;
  SimpleJobTracker& simple_tracker() { return *simple_; }
  // The tracker as the speed checks see it (the live check here, the start-up's enforcer).
  AntiCheatTracker& anti_cheat_view();

  // Commands.
  void process_telemetry(const QVariantMap& snapshot);
  void on_job_delivered();
  // `reason`: the records' reason word (the game's own cancellation by default); `penalty`: what
  // the game charged for the cancellation.
  void on_job_cancelled(const QString& reason = cancelled_in_game_reason(), double penalty = 0.0);
  void reset();
  void reset_fuel_tracking();
  void set_accumulated_distance(double km);
  // The job of `job_hash` has a stored row with `stored_km` driven up to `stored_odometer` at
  // `stored_at_ms` (job clock): when the tracker started the job without those figures (a new
  // record of the same job), they are taken, with the plausible gap up to the odometer the
  // tracker started from and what it has counted since. Nothing is counted twice.
  void adopt_stored_progress(const QString& job_hash, double stored_km, double stored_odometer,
                             std::optional<qint64> stored_at_ms, double max_speed_kmh);
  void rebase_odometer();
  void restore_max_speed_kmh(double kmh);
  void mark_speed_violated(const QString& reason);
  // The user finished or cancelled the job of this hash by hand, so its database record is
  // already closed. When it is the job held now, its later delivery by the game is followed
  // as usual but not reported again (no second record). True when the held job matched.
  bool settle_by_hand(const QString& job_hash);
  bool is_settled_by_hand() const;
  void initialize_resume_from_db();

  // Called by the companions.
  void _on_job_pending(const QVariantMap& job_data, const std::optional<QString>& status_text = std::nullopt);
  // `from_offer`: a quick job, its trailer coupled from the offer on: it is driven from the
  // odometer of its offer, and what was driven since then counts.
  void _start_job(const QVariantMap& job_data, const QString& kind, bool from_offer = false);
  void _heal_job_data(const QString& source_city, const QString& destination_city, const QString& cargo,
                      double mass = 0.0);
  void _cancel_job_violation(const QString& reason_code);
  void _resume_held_job();
  // Another job took the held job's place (the game offers its route for another income): the
  // held job ends cancelled as replaced, with what it had driven.
  void end_replaced_job();

  // Real seconds until arrival, or nothing (game time runs 19 times faster).
  std::optional<double> eta_seconds() const;

  static constexpr double kTimeScale = 19.0;
  static constexpr double kAverageSpeedKmh = 55.0;
  static constexpr double kJournalSnapshotSeconds = 30.0;
  // An odometer gap the program did not follow (killed, the link lost, the game restarted)
  // counts as driving up to this speed over the real time that passed.
  static constexpr double kGapMaxKmh = 150.0;
  static constexpr double kGapSlackKm = 0.1;

 private:
  void update_distance_delta(double current_odometer);
  // The part of the odometer's move from `from_km` to `to_km` over `elapsed_ms` that counts as
  // driving: all of it when it is plausible driving (no ferry or train in `snapshot`'s events,
  // no faster than kGapMaxKmh), else none.
  double plausible_gap_km(double from_km, double to_km, qint64 elapsed_ms, const QVariantMap& snapshot) const;
  // A resumed record's own figures (distance, last odometer and time, maximum speed).
  void resume_figures(const QVariantMap& job_data);
  void follow_game_session();
  // Costs and incidents the game sent while no job was followed (kept by the plug-in for its
  // next reader) count for the stored job: it is taken up before they are handled.
  void take_up_job_of_kept_events(const QVariantList& events, const QVariantMap& snapshot);
  // A job whose outcome the speed check already decided (cancelled): the game's delivery or
  // cancellation ends it as that, and nothing else.
  bool is_voided() const;
  bool following_cancelled_job() const;
  void end_voided_job(const char* what);
  // `reason_code`: the report's reason word ("player_cancelled", or the speed check's own).
  void cancel_current(const QString& reason, const QString& reason_code, double penalty);
  // The drive's figures as the job's report keeps them.
  QVariantMap drive_figures() const;
  // The job report's work, handed to the reports database's worker: never run under this lock
  // on the caller's thread while that database is busy. It takes values; what it hands back to
  // the tracker, it hands back under the lock.
  void report_work(std::function<void(JobReportService&)> work);
  void take_telemetry_snapshot(const QVariantMap& snapshot);
  QString violation_text() const;
  Job job_from_data(const QVariantMap& job_data) const;

  mutable std::recursive_mutex mutex_;
  JobLifecycle lifecycle_;
  mutable qint64 eta_minute_ = 0;  // the arrival minute (ms since the epoch / 60000) eta_text_ shows
  mutable QString eta_text_;
  std::optional<Job> current_job_;
  bool settled_by_hand_ = false;
  bool job_held_ = false;
  bool held_until_shown_ = false;  // held by hold_until_shown (not by a new game run)
  double distance_last_shown_ = 0.0;  // the distance when a snapshot last showed the job
  QString game_session_;
  std::function<QString()> session_source_;
  JobPhase phase_ = JobPhase::NONE;
  QString last_profile_id_;
  QString start_profile_id_;
  double start_odometer_ = -1.0;
  double current_odometer_ = 0.0;
  double last_odometer_ = -1.0;
  qint64 last_odometer_at_ms_ = 0;  // job clock of last_odometer_
  // The next odometer comes after a stretch the tracker did not see (the link was lost).
  bool gap_open_ = false;
  qint64 started_at_ms_ = 0;        // job clock when the job was started or resumed here
  double start_distance_km_ = 0.0;  // what it had driven then
  double accumulated_distance_ = 0.0;
  double final_distance_ = 0.0;
  double distance_to_destination_ = 0.0;
  qint64 navigation_time_ = 0;
  double current_speed_ = 0.0;
  double start_fuel_ = 0.0;
  double current_fuel_ = 0.0;
  QString current_game_time_ = QStringLiteral("--:--");
  // Game minutes: of the latest snapshot, and of the job's start (-1 when unknown).
  qint64 current_game_minute_ = -1;
  qint64 start_game_minute_ = -1;
  QVariantMap last_telemetry_;
  std::optional<qint64> last_journal_snapshot_;  // job clock, ms since the epoch
  JobsStorage* storage_ = nullptr;
  JobReportService* report_manager_ = nullptr;
  SignalBridge* signal_bridge_ = nullptr;

  JobStartedCallback on_job_started_;
  JobStatusCallback on_job_loading_;
  JobStatusCallback on_job_active_;
  JobCallback on_job_delivered_;
  JobCallback on_job_cancelled_;
  JobCallback on_cancelled_job_ended_;
  StatusChangedCallback on_status_changed_;
  StorageCallback storage_callback_;

  class AntiCheatView;
  std::unique_ptr<AntiCheatView> anti_cheat_view_;
  std::unique_ptr<JobEvents> events_;
  std::unique_ptr<SimpleJobTracker> simple_;
  std::unique_ptr<JobAntiCheat> anti_cheat_;
};

// The process-wide tracker, created on the first call.
JobTracker& get_job_tracker();

// "Mon 10:00" of a game minute (minute 0 is Monday 00:00).
QString game_time_text(qint64 game_minute);
// The game minutes from one "Mon 10:00" text to a later one (within a week), or nothing when
// either is not such a text.
std::optional<qint64> game_minutes_between(const QString& from, const QString& to);
// The report's reason word of a job the speed checks cancelled, from the check's reason
// ("speed_123.4", "teleport_…").
QString violation_code_word(const QString& violation_reason);

}  // namespace halv
