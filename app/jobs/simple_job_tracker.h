#pragma once
// Decides when a job exists and when it is being driven, from the game's life-cycle events,
// and lets a job survive a restart of the application through current_job.json.
#include <optional>
#include <utility>
#include <set>

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "app/jobs/jobs_support.h"

namespace halv {

class JobTracker;

class SimpleJobTracker {
 public:
  static constexpr double DEBOUNCE_SECONDS = 3.0;
  static constexpr int HISTORY_HOURS = 48;
  static constexpr const char* STATUS_WAITING = "OCZEKUJE";
  static constexpr const char* STATUS_ACTIVE = "W_TRAKCIE";
  // The file is rewritten on every progress update but forced to the disk at most this often
  // (and at every step of the job's life): a sync costs far more than the write.
  static constexpr qint64 SYNC_INTERVAL_MS = 5000;

  // `storage_dir` holds current_job.json (when empty, "storage" under the program's data folder,
  // beside jobs_storage.db, so a job is resumed wherever the program is started from); it is
  // created here.
  SimpleJobTracker(JobTracker& tracker, const QString& storage_dir = QString());

  const QString& job_file() const { return job_file_; }

  void initialize_from_db();
  void on_event(qint64 event_type, const QVariantMap& event, const QVariantMap& snapshot);
  void on_app_start(const QVariantMap& snapshot);
  // Every snapshot while a record exists: a waiting job whose trailer the snapshot shows
  // attached once the debounce time has passed is activated (the trailer's own event may have
  // come before the offer, or in the same moment); a held job offered again is driven again.
  void on_snapshot(const QVariantMap& snapshot);
  void update_progress(double distance_km, double max_speed_kmh, double odometer,
                       const std::optional<QVariantMap>& snapshot);
  // The game delivered or cancelled a job while no record was followed (the program was down
  // or started after the game): the driven job kept in the file is taken up, with its figures,
  // when `income` (0: unknown) does not say it is another job.
  void take_up_stored_job(double income, const QVariantMap& snapshot);
  // The tracker's reset: no record, no file (the time of the last JOB_INITIALIZED stays).
  void clear();

  bool has_record() const { return record_.has_value(); }
  std::optional<QVariantMap> record() const;
  const std::set<QString>& history() const { return history_; }

  // "kraków|łódź|drewno": the three texts lower-cased and joined, the whole trimmed.
  static QString make_fingerprint(const QString& source_city, const QString& destination_city, const QString& cargo);

 private:
  ordered_json build_record(const QVariantMap& info, const QVariantMap& snapshot, const char* status) const;
  void create_job(const QVariantMap& info, const QVariantMap& snapshot, const char* status);
  // The record was made in the game run the block shows now (or either run is unknown).
  bool of_this_game_run() const;
  // Before a write replaces the file: a file that is not what this tracker wrote last and
  // cannot be read as a job record is moved aside, with a warning.
  void keep_foreign_damage();
  void activate_job(const QVariantMap& snapshot);
  bool heal_cities(const QVariantMap& snapshot);
  // `penalty`: what the game charged for a cancellation.
  void finish_job(bool delivered, double penalty = 0.0);
  void apply_to_tracker(bool resume);
  // The job file is missing or cannot be read: the driven job as its stored active row keeps
  // it (the route of `fingerprint`, any when empty; not of another `income`, 0: unknown), as a
  // record of the file's form. Read on the caller's thread (the snapshots'), never the window's.
  std::optional<ordered_json> stored_row_record(const QString& fingerprint, double income);
  // `life_cycle`: a step of the job's life (created, activated, healed), always made durable; a
  // progress update is only when the last sync is SYNC_INTERVAL_MS old.
  void save_file(bool life_cycle);
  bool sync_due(qint64 now_ms) const;
  std::optional<ordered_json> load_file();
  void delete_file();

  JobTracker& tracker_;
  QString job_file_;
  std::optional<ordered_json> record_;
  std::optional<QDateTime> last_initialized_;
  // The plug-in's own time stamp (ms) of that event, when it carries one.
  std::optional<qint64> last_initialized_stamp_;
  // The waiting job's trailer was coupled at its offer or within the debounce (a quick job):
  // it is driven from the odometer of its offer.
  bool coupled_at_offer_ = false;
  std::set<QString> history_;
  std::optional<qint64> last_sync_;  // job clock time (ms since the epoch) of the last durable write
  QByteArray written_;  // what the last successful write put in the file (empty: unknown)
  qint64 written_size_ = -1;  // the file's size and time after that write
  QDateTime written_time_;
  QString last_load_error_;  // an unreadable file is reported once, not at every snapshot
  // A write or a removal of the file that fails (a read-only folder) is logged once, not at
  // every snapshot, until one succeeds again: "save", "delete".
  QStringList failures_logged_;
  // The file a removal failed for (its size and time): it holds a job that ended or was
  // cleared, so it is no job record any more, and is not cleared again at every snapshot.
  std::optional<std::pair<qint64, QDateTime>> left_behind_;
  // Uuids of the jobs that ended in this run: their active rows, when not written yet (a busy
  // database), are no job to take up from the database.
  QSet<QString> ended_uuids_;
  // The game's job whose stored row was looked up last without a job file: asked once, not at
  // every snapshot.
  std::optional<QString> row_looked_up_for_;
};

}  // namespace halv
