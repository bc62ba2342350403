#pragma once
// The money record of the job being driven, in the reports database: planned data at the
// start, each cost as it occurs, revenue and profit at delivery, or the cancellation.
//
// Each change of a report (read, change, write back) runs under one lock, so costs added from
// two threads at once are all counted.
#include <mutex>
#include <optional>

#include <QLoggingCategory>
#include <QVariantMap>

#include "storage/report_storage.h"

namespace halv {

Q_DECLARE_LOGGING_CATEGORY(lc_job_report)

class JobReportManager {
 public:
  explicit JobReportManager(ReportStorage* storage, StorageClock clock = StorageClock());
  ReportStorage* storage() const { return storage_; }

  // "source_city", "destination_city", "cargo", "planned_km", "start_game_time", and, when
  // known, "cargo_mass" (kg) and "revenue_planned".
  qint64 start_job(const QVariantMap& job_data);
  void update_mission_data(const QString& source_city, const QString& destination_city, const QString& cargo,
                           double mass = 0, double income = 0);
  // `details`: "time", "location".
  void add_cost(const QString& cost_type, double amount, const QVariantMap& details = {});
  // "base", "cargo_bonus", "adr_bonus", "distance_bonus", "time_bonus", "driven_km", "end_game_time",
  // "duration_minutes" (game minutes).
  // False, with the reason in `error`, when the completed report could not be stored.
  bool complete_job(const QVariantMap& revenue_data, QString* error = nullptr);
  // `figures`: "driven_km", "end_game_time", "duration_minutes" and "penalty", the game's charge
  // for the cancellation, which becomes one of the job's costs. A cancelled job earned nothing:
  // its profit is minus its costs.
  void cancel_job(qint64 report_id, const QString& reason, const QString& details, const QVariantMap& figures = {});
  // The final "driven_km", "end_game_time" and "duration_minutes" of the job cancelled last in
  // this session (a job cancelled by the rules is driven on until the game ends it). False
  // when no report was cancelled.
  bool update_cancelled_job(const QVariantMap& figures);
  std::optional<JobReportRecord> get_active_report();
  QList<JobReportRecord> get_history(int limit = 50);

  std::optional<qint64> active_report_id() const;

  // The column a cost type adds to; empty for a type without one.
  static QString cost_column(const QString& cost_type);

 private:
  void cancel_locked(qint64 report_id, const QString& reason, const QString& details, const QVariantMap& figures = {});

  ReportStorage* storage_;
  StorageClock clock_;
  mutable std::mutex mutex_;
  std::optional<qint64> active_id_;
  std::optional<qint64> last_cancelled_id_;
};

}  // namespace halv
