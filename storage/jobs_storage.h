#pragma once
// The local job database `jobs_storage.db`: jobs in progress, every ended job (soft-deleted
// ones included), the game profiles seen, the driver statistics per period and the machine
// and user binding records.
//
// One `JobsStorage` holds one connection; its statements run on that connection's worker in
// submission order (see DbConnection), so the object may be shared by any number of threads.
// Every operation is awaited by its caller: it returns once its statements have run.
// Operations probe the connection first and reconnect by a full initialisation when it is
// unusable; without a connection they return their neutral result (nothing, false, 0 or an
// empty list). Statement errors are logged with the operation's tag, kept in `last_error`,
// and also give the neutral result: nothing throws to the caller.
//
// Rows are handed out as maps keyed by column name. Times of the job tables are UTC ISO 8601
// texts without zone ("2025-12-01T08:00:00.000005", the fraction left out when zero); the
// binding tables write local time in the same form.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include "platform/system.h"
#include "storage/db_connection.h"

namespace halv {

Q_DECLARE_LOGGING_CATEGORY(lc_storage)

// An `active_jobs` row.
using ActiveJobRow = QVariantMap;
// What one delivered job adds to the driver statistics.
struct DeliveryStats {
  double distance_km = 0.0;
  double cargo_tons = 0.0;
  double max_speed_kmh = 0.0;
  bool ranking = true;
};

// An `active_jobs` row with "is_active" 1, or a not-deleted `completed_jobs` row with "is_active" 0.
using JobHistoryRow = QVariantMap;
// A `driver_stats` row.
using DriverStatsRow = QVariantMap;
// A `profiles` row: profile_id, profile_name, total_distance_km, total_deliveries,
// wordpress_user_id, created_at, last_active.
using ProfileRecord = QVariantMap;

// The wall clock of the job tables (injectable so tests can place rows in time).
using StorageClock = std::function<std::chrono::system_clock::time_point()>;

// "2025-12-01T08:00:00.000005" (UTC); the fraction is left out when it is zero.
QString iso_utc(std::chrono::system_clock::time_point t);
// The same form in local time (binding tables).
QString iso_local(std::chrono::system_clock::time_point t);
// A stored UTC time read back (also with a trailing "Z" or "+00:00", or more than three
// fraction digits); nothing when it is no ISO 8601 date-time.
std::optional<QDateTime> parse_iso_utc(QString text);

// The folder of the job database (created with its parents): the per-user application data
// folder, then Nimbrel/Zorvik.
QString default_storage_dir();
// default_storage_dir() + "/jobs_storage.db".
QString default_db_path();

class JobsStorage {
 public:
  // The schema version this program writes into the file's user_version. A file with a
  // higher number comes from a newer program: it is used as it is and never migrated.
  static constexpr int SCHEMA_VERSION = 1;

  // Opens nothing. An empty path means default_db_path().
  explicit JobsStorage(const QString& db_path = QString());
  ~JobsStorage();
  JobsStorage(const JobsStorage&) = delete;
  JobsStorage& operator=(const JobsStorage&) = delete;

  const QString& db_path() const { return db_path_; }
  void set_clock(StorageClock clock);
  // Called (on the thread of the operation that noticed it) when the file at db_path() was no
  // longer the one the connection had open (deleted, or another file put in its place) and it
  // was opened anew: the operation then runs on the file now there.
  void set_on_file_changed(std::function<void(const QString& db_path)> cb);

  // --- connection, schema and migrations ---
  // Opens and prepares the file: machine-binding check, WAL, migrations, tables, machine
  // binding. True when a connection is open afterwards (also when it already was). The file's
  // pages are checked first (a damaged file is refused untouched) unless it is just as this
  // program's last clean close (`checkpoint`, `close`) left it, with no log beside it: then
  // the check ran when it was opened before that close.
  bool initialize();
  // Whether the last open checked the file's pages.
  bool checked_when_opened() const { return checked_when_opened_; }
  bool _ensure_connection();
  void close();
  void flush();
  // The open connection for statements of outside users (sync marking, user binding); null
  // when none is open.
  std::shared_ptr<DbConnection> connection() const;
  // The text of the last statement error of an operation, empty when the last one succeeded.
  QString last_error() const;
  // Failures that a later attempt may not meet (a busy or locked file, a full disk, an I/O
  // error, no connection): how many operations called from this thread met one so far. A
  // caller compares the count before and after a step to learn whether to try it again.
  static int transient_failures_on_this_thread();
  static bool is_transient(int sqlite_code);
  // Counts a failure of another database of the program (the reports) in the same count.
  static void note_transient_failure(int sqlite_code);
  // Copies the write-ahead log into the database file and empties it (the program's close),
  // so that the file alone holds every committed row, and notes the file as it is left then.
  // False when it could not run.
  bool checkpoint();

  // --- active jobs ---
  // job_data keys: source_city, destination_city, cargo, source_company, destination_company,
  // distance_km (planned length), cargo_mass_kg, income. Resumes the row of the same hash and
  // profile when there is one. Returns the row id.
  std::optional<qint64> start_active_job(const QVariantMap& job_data, const QString& job_hash, double odometer,
                                         const QString& profile_id = QString(),
                                         const std::optional<QString>& job_uuid = std::nullopt,
                                         const std::optional<QString>& job_fingerprint = std::nullopt,
                                         const std::optional<QString>& route_signature = std::nullopt);
  std::optional<ActiveJobRow> get_active_job(const QString& job_hash, const QString& profile_id = QString());
  QList<ActiveJobRow> get_active_jobs(int limit = 100, int offset = 0);
  QList<ActiveJobRow> get_active_jobs_for_profile(const QString& profile_id);
  // Driven distance and maximum speed never decrease; the odometer follows the caller.
  bool update_active_job_progress(const QString& job_hash, double distance_driven, double current_odometer,
                                  double max_speed_kmh, const QString& profile_id = QString());
  bool update_active_job_mass(const QString& job_hash, double cargo_mass_kg);
  // Status "cancelled" moves the row to completed_jobs (reason from details["reason"]);
  // any other status only sets the word.
  bool update_job_status(const QString& job_uuid, const QString& status, const QVariantMap& details = {});
  bool cancel_active_job_by_uuid(const QString& job_uuid, const QString& reason);
  // A cancelled row goes back to the active jobs with its uuid, figures and start (the game
  // still has the job it was cancelled for). False when there is no such cancelled row or the
  // route has an active row already.
  bool reopen_cancelled_job(const QString& job_uuid);
  bool delete_active_job(qint64 job_id);

  // --- completed jobs ---
  // job_data keys: source_city, destination_city, cargo, job_hash, profile_id, distance_km,
  // cargo_mass_kg, income, status ("completed" when absent), job_uuid (none when absent).
  // With `stats` the driver statistics count the job in the same transaction.
  std::optional<qint64> add_job(const QVariantMap& job_data, const std::optional<DeliveryStats>& stats = std::nullopt);
  QList<DbRow> get_jobs(int limit = 100, int offset = 0);
  QList<JobHistoryRow> get_all_jobs(int limit = 200, int offset = 0);
  // By uuid when given, else the first active row of the hash.
  // With `stats` the driver statistics count the job in the same transaction, so a delivery
  // is counted exactly when its row is completed.
  bool complete_active_job(const std::optional<QString>& job_hash,
                           const std::optional<QString>& job_uuid = std::nullopt,
                           const std::optional<DeliveryStats>& stats = std::nullopt);
  std::optional<DbRow> get_completed_job_by_hash(const QString& job_hash);
  // The completed_jobs row of a job uuid (soft-deleted rows included), or nothing.
  std::optional<DbRow> get_completed_job_by_uuid(const QString& job_uuid);
  bool delete_job(qint64 job_id);
  int delete_jobs(const QList<qint64>& job_ids);
  bool job_hash_exists_including_deleted(const QString& job_hash, int days = 30);
  int cleanup_old_deleted_jobs(int days = 30);

  // --- driver statistics ---
  bool increment_stats(double distance_km, double cargo_tons, double max_speed_kmh, bool is_ranking = true);
  std::optional<DriverStatsRow> get_stats(const QString& period_type, const QString& period_key);
  std::optional<DriverStatsRow> get_current_monthly_stats();
  std::optional<DriverStatsRow> get_total_stats();
  // Rebuilds the counters from the completed jobs, only into an empty table.
  int migrate_from_completed_jobs();
  int migrate_driver_stats();

  // --- profiles ---
  std::optional<ProfileRecord> get_profile_by_name(const QString& profile_name);
  std::optional<qint64> create_profile(const QString& profile_name);
  bool update_profile_stats(const QString& profile_name, std::optional<double> distance_km = std::nullopt,
                            std::optional<qint64> deliveries = std::nullopt);

 private:
  template <class R, class F>
  R run_op(const char* tag, const char* what, R neutral, F&& body);
  std::chrono::system_clock::time_point now() const;
  QString now_utc() const;
  QString now_local() const;
  void set_error(const QString& e) const;
  void note_failure(const DbError& e) const;
  // The file at db_path_ is the one conn_ opened (or that could not be told when it opened).
  bool opened_file_in_place() const;

  QString db_path_;
  StorageClock clock_;
  mutable std::mutex mutex_;  // guards conn_ and last_error_
  std::recursive_mutex init_mutex_;
  std::shared_ptr<DbConnection> conn_;
  std::optional<platform::FileIdentity> opened_file_;  // the file conn_ opened
  std::function<void(const QString&)> on_file_changed_;
  mutable QString last_error_;
  QHash<QString, QString> failures_logged_;  // operation -> its failure logged last
  bool checked_when_opened_ = false;
};

// Outcome of the user binding check. Only `denied` means the file belongs to another user;
// `error` means the check itself could not run (the file is not usable, not foreign).
enum class UserBindingResult { allowed, denied, error };

// Ties the database to the logged-in backend user: the first check records
// sha256("{user_id}:{user_secret}"), later checks compare against it.
UserBindingResult check_user_binding(DbConnection& connection, qint64 user_id, const QString& user_secret);
// The binding as the start-up checks it: the database is its user's, whatever secret it was
// bound with before. A row of the same user id whose key was made with another secret (an
// earlier backend address) is renewed with this one first; another user id is refused.
UserBindingResult check_user_owns_database(DbConnection& connection, qint64 user_id, const QString& user_secret);
// The user id the database is bound to; none when it is not bound or cannot be read.
std::optional<qint64> bound_user_id(DbConnection& connection);

}  // namespace halv
