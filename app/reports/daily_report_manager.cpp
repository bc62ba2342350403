/*
 * Keeps the work day's report up to date in the reports database, using active_id_ to remember
 * which row is being written. The constructor takes over a row still active from an earlier run,
 * start_locked creates a new one, add_event extends it and end_work_day closes it and clears the
 * id. mutex_ guards active_id_ and is held across the read and write back of a row.
 * record_day_totals differs: it takes the lock just to copy the id and leaves the write to the
 * storage's worker. active_id_ has three states: empty (no day), -1 (creation failed) and a real
 * row id.
 */
#include "app/reports/daily_report_manager.h"

#include <QDateTime>

namespace halv {

Q_LOGGING_CATEGORY(lc_daily_report, "reports.daily_report")

namespace {
StorageClock or_system(StorageClock c) {
  // An empty clock is replaced here once, so the rest of the class can call clock_() without a
  // check.
  return c ? std::move(c) : StorageClock([] { return std::chrono::system_clock::now(); });
}
QString local_date(std::chrono::system_clock::time_point t) {
  const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // The date is the calendar day in the machine's own time zone: 23:30 UTC on 5 January is already
  // "2026-01-06" on a machine at UTC+1.
  return QDateTime::fromMSecsSinceEpoch(ms).date().toString(QStringLiteral("yyyy-MM-dd"));
}
}  // namespace

DailyReportManager::DailyReportManager(ReportStorage* storage, StorageClock clock)
    : storage_(storage), clock_(or_system(std::move(clock))) {
  if (!storage_) return;
  // Taking over the stored id means that the next event goes on with that row instead of opening a
  // second day.
  if (auto active = storage_->get_active_daily_report()) {
    active_id_ = active->value(QStringLiteral("id")).toLongLong();
    qCInfo(lc_daily_report).noquote()
        << QStringLiteral("[DAILY_REPORT] Found active report from previous session: ID %1").arg(*active_id_);
  }
}

std::optional<qint64> DailyReportManager::active_report_id() const {
  std::lock_guard lock(mutex_);
  return active_id_;
}

qint64 DailyReportManager::start_work_day(const QString& game_time, double odometer) {
  // std::mutex cannot be locked twice by one thread, so the work sits in start_locked, which
  // add_event also calls with the lock already held.
  std::lock_guard lock(mutex_);
  return start_locked(game_time, odometer);
}

// The caller must hold mutex_. Returns the new row's id, or a negative number on failure;
// active_id_ is set as a side effect, and add_event goes by that rather than by the return value.
qint64 DailyReportManager::start_locked(const QString& game_time, double odometer) {
  if (!storage_) return -1;
  // One reading of the clock serves both the date and the start time, so the two cannot fall on
  // different days around midnight.
  const auto now = clock_();
  // Taken before the creation so that a change afterwards can be put down to this call. With 3
  // before and 4 after, a failed creation clears active_id_; with 3 and 3 it leaves -1 there.
  const int failures_before = JobsStorage::transient_failures_on_this_thread();
  const qint64 id = storage_->create_daily_report({{"date", local_date(now)},
                                                   {"status", "ACTIVE"},
                                                   {"start_datetime", iso_local(now)},
                                                   {"start_game_time", game_time},
                                                   {"start_odometer", odometer},
                                                   {"events", QVariantList()},
                                                   {"violations", QVariantList()},
                                                   {"jobs_completed", QVariantList()}});
  // A failed creation leaves -1 active: later events find no report and are dropped. One that
  // met a held file leaves none, so that the worker's next attempt of the step creates it.
  if (id < 0 && JobsStorage::transient_failures_on_this_thread() != failures_before)
    active_id_.reset();
  else
    active_id_ = id;
  if (id >= 0) qCInfo(lc_daily_report).noquote() << QStringLiteral("[DAILY_REPORT] Started new daily report: ID %1").arg(id);
  return id;
}

void DailyReportManager::add_event(const QString& event_type, const QString& description, const QString& game_time,
                                   double odometer, bool auto_start, const QVariantMap& extra) {
  if (!storage_) return;
  std::lock_guard lock(mutex_);
  // An id of -1 counts as present here, so a day whose creation failed for good is not created
  // again with each event; the lookup below then finds no row and the event is dropped.
  if (!active_id_) {
    if (!auto_start) {
      qCDebug(lc_daily_report).noquote()
          << QStringLiteral("[DAILY_REPORT] Skipping event %1 - no active report and auto_start=False").arg(event_type);
      return;
    }
    // The event that opens the day also gives it its starting game time and odometer.
    start_locked(game_time, odometer);
    if (!active_id_) return;  // the file is held: the step runs again
  }
  auto report = storage_->get_daily_report(*active_id_);
  if (!report) return;
  QVariantMap event{{"type", event_type},
                    {"description", description},
                    {"time", game_time},
                    {"odometer", odometer},
                    {"timestamp", iso_local(clock_())}};
  // The extras go in last, so an extra named like a standard field, such as "time", replaces that
  // field's value.
  for (auto it = extra.cbegin(); it != extra.cend(); ++it) event.insert(it.key(), it.value());
  // The stored list is read, extended and written back as a whole. Without the lock held since the
  // top of the method, two threads could read the same list and one event would be lost.
  QVariantList events = report->value(QStringLiteral("events")).toList();
  events << event;
  QVariantMap update{{"events", events}};
  // The day reaches as far as its latest event: its distance is from the first odometer to
  // the last one seen.
  if (odometer > 0) {
    // Fills in a start that was unknown when the day began: with 0 stored, a first event at 1200
    // makes 1200 the start. A start above 0 is left alone.
    if (!(report->value(QStringLiteral("start_odometer")).toDouble() > 0)) update.insert("start_odometer", odometer);
    // Equality counts, so an event at a standstill still moves the end time on. With 1500 stored,
    // an event at 1500 updates the time, while one at 1400 changes neither field.
    if (odometer >= report->value(QStringLiteral("end_odometer")).toDouble()) {
      update.insert("end_odometer", odometer);
      update.insert("end_game_time", game_time);
    }
  }
  // A violation is the day's as soon as it happens, not only when the day is ended.
  if (event_type == QLatin1String("violation")) {
    // The violation is already in the events list; this second, shorter entry feeds the list and
    // count that end_work_day falls back on.
    QVariantList violations = report->value(QStringLiteral("violations")).toList();
    violations << QVariantMap{{"description", description},
                              {"time", game_time},
                              {"odometer", odometer}};
    update.insert("violations", violations);
    update.insert("violations_count", violations.size());
  }
  // The event and the figures derived from it go out in one update call, under the same lock as
  // the read above.
  storage_->update_daily_report(*active_id_, update);
}

void DailyReportManager::end_work_day(const QString& game_time, double odometer, const QVariantMap& stats) {
  if (!storage_) return;
  std::lock_guard lock(mutex_);
  if (!active_id_) {
    qCWarning(lc_daily_report).noquote() << "[DAILY_REPORT] No active daily report to end";
    return;
  }
  // A list in the statistics replaces the stored one and is not merged with it: two stored
  // violations and one in the statistics end as a count of 1.
  QVariantList violations = stats.value(QStringLiteral("violations")).toList();
  // The day's own violations stay when the statistics name none.
  if (violations.isEmpty())
    if (const auto report = storage_->get_daily_report(*active_id_))
      violations = report->value(QStringLiteral("violations")).toList();
  // The statistics use other key names than the report's columns, for example "daily_drive_sec"
  // for total_drive_sec. A missing figure is stored as 0.
  storage_->update_daily_report(*active_id_, {{"status", "COMPLETED"},
                                              {"end_datetime", iso_local(clock_())},
                                              {"end_game_time", game_time},
                                              {"end_odometer", odometer},
                                              {"total_drive_sec", stats.value("daily_drive_sec", 0)},
                                              {"total_work_sec", stats.value("daily_work_sec", 0)},
                                              {"total_break_sec", stats.value("total_breaks_sec", 0)},
                                              {"violations", violations},
                                              {"violations_count", violations.size()}});
  qCInfo(lc_daily_report).noquote() << QStringLiteral("[DAILY_REPORT] Completed daily report %1").arg(*active_id_);
  // Cleared last, because the update and the log line still need the id. From here on, an event
  // with auto_start opens a new day.
  active_id_.reset();
}

void DailyReportManager::record_day_totals(qint64 drive_sec, qint64 work_sec, qint64 break_sec, double odometer) {
  if (!storage_) return;
  // The id is fixed at the time of the call. If the day ends before the worker gets to the write,
  // the totals still go to the day they were measured for.
  std::optional<qint64> id;
  {
    std::lock_guard lock(mutex_);
    // -1 stands for a failed creation, so there is no row that could take the totals.
    if (!active_id_ || *active_id_ < 0) return;
    id = active_id_;
  }
  // The task captures this local pointer and not the manager, so it reads none of the manager's
  // members and needs no lock. The storage has to outlive the queued task.
  ReportStorage* storage = storage_;
  storage_->post_latest("day-totals", [storage, id = *id, drive_sec, work_sec, break_sec, odometer] {
    // The totals replace the stored ones and are not added to them. The end odometer joins them
    // just when it has grown: with 1500 stored, 1520 is written and 1480 is left out.
    QVariantMap update{{"total_drive_sec", drive_sec}, {"total_work_sec", work_sec}, {"total_break_sec", break_sec}};
    // The day reaches as far as the truck has driven, also after its last event.
    if (odometer > 0)
      if (const auto report = storage->get_daily_report(id);
          report && odometer > report->value(QStringLiteral("end_odometer")).toDouble())
        update.insert("end_odometer", odometer);
    storage->update_daily_report(id, update);
  });
}

void DailyReportManager::wait_for_writes() {
  if (storage_) storage_->wait_for_writes();
}

std::optional<DailyReportRecord> DailyReportManager::get_active_report() {
  // The lock is released again before the row is read, so a day that ends in between comes back as
  // the completed row.
  std::optional<qint64> id = active_report_id();
  if (!storage_ || !id) return std::nullopt;
  return storage_->get_daily_report(*id);
}

QList<DailyReportRecord> DailyReportManager::get_history(int limit) {
  return storage_ ? storage_->get_daily_reports_history(limit) : QList<DailyReportRecord>{};
}

void DailyReportManager::reset_active_events() {
  if (!storage_) return;
  std::lock_guard lock(mutex_);
  if (!active_id_) return;
  // Just the events list is emptied; the violations, their count and the odometer readings of the
  // day stay as they are.
  storage_->update_daily_report(*active_id_, {{"events", QVariantList()}});
  qCInfo(lc_daily_report).noquote() << QStringLiteral("[DAILY_REPORT] Reset events for report %1").arg(*active_id_);
}

}  // namespace halv
