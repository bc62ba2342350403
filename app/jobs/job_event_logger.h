#pragma once
// The job event journal: one JSON file per job with what happened during it (the job's data,
// fines, tolls, ferries, trains, refuels, damage, a telemetry snapshot every 30 s) and a
// running summary of money and distance. One process-wide logger writes it.
#include <memory>
#include <mutex>
#include <optional>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "app/jobs/jobs_support.h"

namespace halv {

namespace job_event {
inline constexpr const char* JOB_INITIALIZED = "job_initialized";
inline constexpr const char* JOB_STARTED = "job_started";
inline constexpr const char* JOB_DELIVERED = "job_delivered";
inline constexpr const char* JOB_CANCELLED = "job_cancelled";
inline constexpr const char* FINE = "fine";
inline constexpr const char* TOLL = "toll";
inline constexpr const char* FERRY = "ferry";
inline constexpr const char* TRAIN = "train";
inline constexpr const char* REFUEL = "refuel";
inline constexpr const char* ACCIDENT = "accident";
inline constexpr const char* DAMAGE = "damage";
inline constexpr const char* TELEMETRY_SNAPSHOT = "telemetry_snapshot";

extern const QStringList LIFECYCLE_EVENTS;
extern const QStringList FINANCIAL_EVENTS;
extern const QStringList INCIDENT_EVENTS;
extern const QStringList TELEMETRY_EVENTS;
extern const QStringList ALL_EVENT_TYPES;

// Payload key -> field -> type name of an event name; empty for "damage",
// "telemetry_snapshot" and unknown names.
QVariantMap get_event_schema(const QString& event_type);
}  // namespace job_event

class JobEventLogger {
 public:
  // An empty folder: "storage/job_events" under the program's data folder (beside
  // jobs_storage.db), wherever the program was started from. The folder is created.
  explicit JobEventLogger(const QString& storage_dir = QString());
  // That default folder: the root of every user's journal folder.
  static QString default_journal_dir();

  const QString& storage_dir() const { return storage_dir_; }

  // Opens a new journal (an open one is replaced without being closed).
  void start_job_log(const QString& job_uuid, const QString& profile_name, const QVariantMap& job_data);
  // `event_data` holds the payload, one key with an object ("fine_data": {...}).
  void log_event(const QString& event_type, const QVariantMap& event_data,
                 const std::optional<QString>& game_time = std::nullopt,
                 std::optional<double> odometer_km = std::nullopt,
                 std::optional<double> distance_driven_km = std::nullopt);
  // The journal still in progress of the job `job_data` names (its route, cargo and income), on
  // disk from an earlier run of the program: taken up as the open one. False when there is none.
  bool resume_job_log(const QVariantMap& job_data);
  // The open journal is in progress and belongs to the job `job_data` names.
  bool is_log_of(const QVariantMap& job_data) const;
  // The open journal's uuid (empty when none is open).
  QString current_uuid() const;
  // The job's uuid is another (its stored row is older than this journal): the open journal
  // takes it, and its file the name that goes with it.
  void adopt_job_uuid(const QString& job_uuid);
  // The journal in progress of the job `job_uuid` (the open one, or one on disk) ends as
  // cancelled for `reason`, with `distance_km` driven. False when there is none.
  bool end_job_log(const QString& job_uuid, const QString& reason, double distance_km);
  std::optional<QVariantMap> get_current_log() const;
  std::optional<QVariantMap> get_summary() const;
  void close_log();
  bool is_active() const;
  std::optional<QString> get_log_file_path() const;

  // "a/b:c" -> "a-b-c": the characters a file name cannot hold become hyphens.
  static QString clean_uuid(const QString& job_uuid);

 private:
  void write_locked();
  void append_locked(const QString& event_type, const QVariantMap& event_data, const std::optional<QString>& game_time,
                     std::optional<double> odometer_km, std::optional<double> distance_driven_km);
  void update_summary_locked(const QString& event_type, const ordered_json& payload);

  QString storage_dir_;
  mutable std::mutex mutex_;
  std::optional<ordered_json> log_;
  std::optional<QString> file_path_;
  std::optional<QDateTime> started_at_;  // UTC
};

// The process-wide logger: `init_event_logger` replaces any earlier one; `get_event_logger`
// gives it or null; `ensure_event_logger` creates one with the default folder when there is
// none. A user keeps the logger it took alive for as long as it holds it.
std::shared_ptr<JobEventLogger> init_event_logger(const QString& storage_dir = QString());
std::shared_ptr<JobEventLogger> get_event_logger();
std::shared_ptr<JobEventLogger> ensure_event_logger();
// Forgets the process-wide logger (tests).
void clear_event_logger();

}  // namespace halv
