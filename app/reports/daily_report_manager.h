#pragma once
// The report of the driver's work day: one daily report in the reports database with the day's
// start, its events and, once ended, its end and totals. A day survives restarts: the newest
// active report is continued.
//
// Each change of the active report (read, change, write back) runs under one lock, so events
// added from two threads at once are all kept.
#include <memory>
#include <mutex>
#include <optional>

#include <QLoggingCategory>
#include <QVariantMap>

#include "storage/report_storage.h"

namespace halv {

Q_DECLARE_LOGGING_CATEGORY(lc_daily_report)

class DailyReportManager {
 public:
  explicit DailyReportManager(ReportStorage* storage, StorageClock clock = StorageClock());

  qint64 start_work_day(const QString& game_time, double odometer);
  void add_event(const QString& event_type, const QString& description, const QString& game_time, double odometer,
                 bool auto_start = true, const QVariantMap& extra = {});
  void end_work_day(const QString& game_time, double odometer, const QVariantMap& stats);
  // The active report's running totals, as the day card shows them; nothing without an active
  // report (a total never starts a day). Written by the reports database's worker, so the
  // window that calls it never waits on the disk; a newer total replaces one not written yet.
  // `odometer`: the truck's now (0: unknown); the day's last odometer follows it.
  void record_day_totals(qint64 drive_sec, qint64 work_sec, qint64 break_sec, double odometer = 0);
  // Waits until the totals handed over so far are written (tests; shutdown).
  void wait_for_writes();
  std::optional<DailyReportRecord> get_active_report();
  QList<DailyReportRecord> get_history(int limit = 30);
  void reset_active_events();

  std::optional<qint64> active_report_id() const;
  // The database, whose worker takes the changes of callers that must not wait on it.
  ReportStorage* storage() const { return storage_; }

 private:
  qint64 start_locked(const QString& game_time, double odometer);

  ReportStorage* storage_;
  StorageClock clock_;
  mutable std::mutex mutex_;
  std::optional<qint64> active_id_;
};

}  // namespace halv
