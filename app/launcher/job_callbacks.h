#pragma once
// The job tracker's life-cycle callbacks turned into log lines, the job panel's data, day-report
// events and the job database's records: which row is created, resumed, completed or cancelled.
#include <functional>
#include <mutex>
#include <optional>

#include <QString>
#include <QVariantMap>

#include "app/app_state.h"
#include "storage/online_job_records.h"

namespace halv {

class BreakIntegration;
class JobTracker;
class JobsStorage;
class SignalBridge;

// What the delivery needs of the tracker, taken on the thread that saw the delivery while the
// tracker still holds that job (it may move on to the next job before the database work runs).
struct DeliveryFigures {
  Job job;
  double driven_km = 0.0;
  double max_speed_kmh = 0.0;
  qint64 duration_minutes = 0;
  double odometer_km = 0.0;
  QString game_time = QStringLiteral("--:--");
  QString profile_id;
  QString profile_name;
  // The job the break recorder booked breaks to while this job ran.
  std::optional<qint64> break_job_id;
  // The route was already recorded within 30 days: stored and counted for the player, never
  // for the rankings.
  bool repeated_route = false;
  // The uuid of the completed row made when the job has no active row; empty: a new one.
  QString row_uuid;
  // A later attempt to store the same delivery: the player heard of it already, nothing is
  // announced again.
  bool retry = false;
};

class JobCallbacks {
 public:
  using DailyReportCallback =
      std::function<void(const QString& type, const QString& description, const QVariantMap& args)>;
  using Worker = std::function<void(std::function<void()>)>;
  using ProfileSource = std::function<QString()>;

  JobCallbacks(JobTracker* tracker, JobsStorage* storage, SignalBridge* bridge,
               ProfileSource profile_manager_id = {});
  // Takes its callbacks back from the tracker, which may outlive it.
  ~JobCallbacks();
  JobCallbacks(const JobCallbacks&) = delete;
  JobCallbacks& operator=(const JobCallbacks&) = delete;

  void set_daily_report_callback(DailyReportCallback cb);
  // The game profile's name for the rankings records; by default the state record's.
  void set_profile_name_source(ProfileSource source);
  // Breaks taken during a job are booked to that job's own row.
  void set_break_integration(BreakIntegration* breaks);
  // Runs the database steps; by default at once on the calling thread (the tracker's thread,
  // inside the tracker's own lock, so its figures cannot change under the rules).
  void set_worker(Worker worker);
  // The tracker's job-started, loading, active, delivered, cancelled and status callbacks.
  void register_with_tracker();

  void on_job_started(const std::optional<Job>& job, const QString& status);
  void on_job_loading(const Job& job, const QString& status);
  void on_job_active(const Job& job, const QString& status);
  void on_job_cancelled(const Job& job);
  void on_status_changed(const QString&, const QString&) {}
  DeliveryFigures capture_delivery(const Job& job) const;
  // True when the driver statistics counted the job with its completed row (one transaction,
  // so no crash between them can lose the count or make it twice). `stored` (when given) is
  // false when the job could not be stored: the player has been told, an active row stays,
  // and nothing is submitted (a later attempt that stores it submits it).
  // `cancelled` (when given) is true when the job's one outcome is a cancellation already
  // stored: the delivery records nothing and counts nothing.
  bool on_job_delivered(const DeliveryFigures& figures, bool* stored = nullptr, bool* cancelled = nullptr);
  // The game ended a job that the rules had cancelled: its cancelled row takes the final
  // figures, nothing else is recorded.
  void on_cancelled_job_ended(const Job& job);
  static constexpr double kRankingSpeedLimitKmh = 100.0;

  // The start-or-resume rules at the start of a delivery.
  void start_or_resume(const Job& job, double start_odometer, const QString& profile_id);
  QString profile_id() const;
  QString profile_name() const;
  // The record of the last delivery for the rankings (the row's own uuid, so a retry is the same job).
  std::optional<JobCompletionData> last_completion() const;
  // The database row the break recorder books this job's breaks to, when it has one.
  std::optional<qint64> booked_row_for(const Job& job) const;

  // The category text of a stored cancellation reason.
  static QString cancellation_category(const QString& reason, bool include_telemetry);

 private:
  void log(const QString& text) const;
  // Tells the player (a toast and the status bar) that the job is not in the database, and why.
  void job_not_saved(const QString& why) const;
  void panel(const QVariantMap& data) const;
  void refresh_history() const;
  void refresh_stats() const;
  void daily(const QString& type, const QString& description, const QVariantMap& args) const;
  void book_breaks_to(std::optional<qint64> id, const QString& uuid, const QString& hash);
  // `stored_id`/`stored_uuid`: the ended job's stored row, when the caller knows it.
  void end_break_booking(std::optional<qint64> job_id, const QString& hash, std::optional<qint64> stored_id = std::nullopt,
                         const QString& stored_uuid = QString());
  void mark_synced(const QString& row_uuid, std::optional<qint64> row_id) const;
  // The row is kept out of every later submission (the start-up's sync included).
  void keep_from_rankings(const QString& row_uuid, std::optional<qint64> row_id) const;
  // The newest cancelled row of the job's route takes the figures when they are larger.
  void store_cancelled_figures(const Job& job, double driven, double max_speed) const;
  void cancel_in_database(const Job& job, bool violated, const QString& code, double driven, double odometer,
                          double max_speed, const QString& profile);
  // The stored row's figures go to the tracker's job (`odometer_key`, `time_key`: where the row
  // keeps its last odometer and the time of it).
  void restore(const Job& job, const QVariantMap& row, const char* odometer_key, const char* time_key);

  JobTracker* tracker_;
  JobsStorage* storage_;
  SignalBridge* bridge_;
  ProfileSource profile_manager_id_;
  ProfileSource profile_name_;
  DailyReportCallback daily_;
  BreakIntegration* breaks_ = nullptr;
  Worker worker_;
  bool registered_ = false;
  mutable std::mutex mutex_;
  std::optional<qint64> booked_job_id_;
  QString booked_hash_;
  std::optional<JobCompletionData> last_completion_;
};

}  // namespace halv
