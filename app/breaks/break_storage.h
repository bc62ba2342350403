#pragma once
// One row per recorded break in the job database's breaks_tracking table, three break columns
// of completed_jobs, and a job's break totals written into its own completed-job record. Every
// operation opens a connection of its own to the file and closes it before it returns, so it
// works beside the job database's own connection (the write-ahead log lets them share).
#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace halv {

class BreakStorage {
 public:
  static constexpr int kBusyTimeoutMs = 5000;

  explicit BreakStorage(const QString& db_path);  // prepares the table and columns

  const QString& db_path() const { return db_path_; }

  // The new row's id, or -1 on failure.
  qint64 save_break(std::optional<qint64> job_id, const QDateTime& break_start, const QDateTime& break_end,
                    int required_min, qint64 actual_min, bool valid, const QString& reason = QString());
  // The job's rows keyed by column name, oldest break_start first; empty on failure.
  QList<QVariantMap> get_job_breaks(qint64 job_id);
  // Totals over the rows of `job_id`, written into the completed-job record whose job_uuid is
  // `job_uuid`. Without a uuid nothing is written: the recorder's job number is no row id.
  // `violated`: a driving-time limit was broken while the job ran; such a job is not EU
  // compliant whatever its breaks were.
  void update_job_break_stats(qint64 job_id, const QString& job_uuid, bool violated = false);
  QList<QVariantMap> get_recent_breaks(int limit = 10);

  // "2025-12-01 08:15:30.250000"; the fraction only when it is not zero.
  static QString timestamp_text(const QDateTime& t);

 private:
  bool init_tables(QString* error);

  QString db_path_;
};

}  // namespace halv
