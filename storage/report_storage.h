#pragma once
// The reports database `reports_v2.db`: job reports (money and costs of one job) and daily
// reports (one work day with its events). A plain store of records; the report managers decide
// what is written.
//
// Any thread may call an operation; SQLite's file locking orders the writers. On the worker
// (`post`) the operations share one connection, kept open while the worker lives, so the day's
// figures written every game minute do not open and close the file each time (the statements
// still commit one by one, as durable as before); on any other thread an operation opens a
// connection of its own and closes it. Failures are logged with the
// "[REPORT_STORAGE]" tag and give the operation's failure value; nothing throws.
//
// Dictionary keys name columns. Only keys that are columns of the table are written: others
// are dropped with a log line, and every value is a bound parameter.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "storage/jobs_storage.h"

struct sqlite3;

namespace halv {

class JobDbWorker;

Q_DECLARE_LOGGING_CATEGORY(lc_report_storage)

// A `job_reports` row with "cost_events" decoded into a list.
using JobReportRecord = QVariantMap;
// A `daily_reports` row with "events", "violations" and "jobs_completed" decoded.
using DailyReportRecord = QVariantMap;

// JSON text as the reports database keeps it: UTF-8, non-ASCII characters as they are,
// ", " between items and ": " after keys.
QString report_json_text(const QVariant& value);

// ~/.{app name in lower case}/history/reports_v2.db; the folders are created.
QString default_reports_db_path(const QString& app_name);

class ReportStorage {
 public:
  // Creates the tables when missing. `ok()` tells whether that worked.
  explicit ReportStorage(const QString& db_path, StorageClock clock = StorageClock());
  ~ReportStorage();  // runs the steps still queued
  ReportStorage(const ReportStorage&) = delete;
  ReportStorage& operator=(const ReportStorage&) = delete;

  bool ok() const { return ok_; }

  // The running program's work on this database, off the threads that must not wait on the
  // disk (the window's, the plug-in client's): one worker thread (made on first use), steps in
  // submission order. A step whose run met a busy or locked file, a full disk or an I/O error
  // runs again later, until it gets through or the worker stops; what comes after it waits.
  void post(std::function<void()> step);
  // A step under `key`, run once: a queued step of the same key that has not run is dropped (a
  // figure rewritten every few seconds is written once, with its latest value).
  void post_latest(const std::string& key, std::function<void()> step);
  // Waits until every step posted so far has run (tests; shutdown).
  void wait_for_writes();
  // Runs what is queued, once each, and ends the worker; later steps run at once on the caller.
  void stop_worker();
  const QString& db_path() const { return db_path_; }

  qint64 create_job_report(const QVariantMap& values);
  qint64 create_daily_report(const QVariantMap& values);
  // False, with the reason in `error` when given, when the row could not be written.
  bool update_job_report(qint64 id, const QVariantMap& values, QString* error = nullptr);
  bool update_daily_report(qint64 id, const QVariantMap& values, QString* error = nullptr);
  std::optional<JobReportRecord> get_job_report(qint64 id);
  std::optional<DailyReportRecord> get_daily_report(qint64 id);
  QList<JobReportRecord> get_job_reports_history(int limit = 50);
  QList<DailyReportRecord> get_daily_reports_history(int limit = 30);
  std::optional<JobReportRecord> get_active_job_report();
  std::optional<DailyReportRecord> get_active_daily_report();

  // The columns of each table, in table order (as created).
  static const QStringList& job_report_columns();
  static const QStringList& daily_report_columns();

 private:
  enum class Table { job, daily };
  qint64 create(Table table, const QVariantMap& values);
  bool update(Table table, qint64 id, const QVariantMap& values, QString* error);
  std::optional<QVariantMap> get_one(Table table, qint64 id);
  QList<QVariantMap> history(Table table, int limit);
  std::optional<QVariantMap> active(Table table);

  JobDbWorker& worker();
  bool worker_on_this_thread();
  class Lease;

  // The worker's connection: opened on its first operation, used on that thread only, and
  // dropped after a failure so that the next operation starts from a fresh one.
  sqlite3* kept_db_ = nullptr;

  QString db_path_;
  StorageClock clock_;
  bool ok_ = false;
  std::mutex worker_mutex_;
  std::unique_ptr<JobDbWorker> worker_;
};

}  // namespace halv
