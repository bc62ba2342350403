/*
 * Keeps the money side of a job in one database row, from start_job through add_cost to
 * complete_job or a cancellation. active_id_ names the row that costs and mission data go to, and
 * last_cancelled_id_ the one that update_cancelled_job may still correct. Both are guarded by
 * mutex_, which is held over each read, change and write back. The derived figures follow one
 * rule: cost_total is the sum of the costs booked, and profit is revenue minus that total.
 * cancel_locked does the cancelling for both cancel_job and start_job.
 */
#include "app/reports/job_report_manager.h"

#include <algorithm>

namespace halv {

Q_LOGGING_CATEGORY(lc_job_report, "reports.job_report")

namespace {
StorageClock or_system(StorageClock c) {
  return c ? std::move(c) : StorageClock([] { return std::chrono::system_clock::now(); });
}
// A missing key or a value that is no number gives 0, which is why the callers test for > 0 when
// they mean "known".
double num(const QVariantMap& m, const char* key) { return m.value(QLatin1String(key)).toDouble(); }
QString text_or(const QVariantMap& m, const char* key, const QString& fallback) {
  // The fallback stands in for a missing or null value; a text that is present but empty is kept
  // empty.
  const QVariant v = m.value(QLatin1String(key));
  return v.isNull() || !v.isValid() ? fallback : v.toString();
}
}  // namespace

JobReportManager::JobReportManager(ReportStorage* storage, StorageClock clock)
    : storage_(storage), clock_(or_system(std::move(clock))) {
  if (!storage_) return;
  // A job left running by an earlier session goes on collecting costs in its old row. The last
  // cancelled id is not restored, so a cancellation can be corrected just in the session that made
  // it.
  if (auto active = storage_->get_active_job_report()) {
    active_id_ = active->value(QStringLiteral("id")).toLongLong();
    qCInfo(lc_job_report).noquote()
        << QStringLiteral("[JOB_REPORT] Found active report from previous session: ID %1").arg(*active_id_);
  }
}

// The comparison is exact, including case: "fuel" has a column, "Fuel" has none.
QString JobReportManager::cost_column(const QString& cost_type) {
  // The game's charge for a cancelled job counts with the fines ("fines/other" in the export).
  if (cost_type == QLatin1String("fine") || cost_type == QLatin1String("fines") || cost_type == QLatin1String("penalty"))
    return QStringLiteral("cost_fines");
  if (cost_type == QLatin1String("fuel")) return QStringLiteral("cost_fuel");
  if (cost_type == QLatin1String("toll")) return QStringLiteral("cost_toll");
  // A rail crossing is a paid crossing like a ferry; the journal counts both as ferry costs.
  if (cost_type == QLatin1String("ferry") || cost_type == QLatin1String("train")) return QStringLiteral("cost_ferry");
  if (cost_type == QLatin1String("damage")) return QStringLiteral("cost_damage");
  // The empty name tells add_cost to raise the total alone.
  return {};
}

std::optional<qint64> JobReportManager::active_report_id() const {
  std::lock_guard lock(mutex_);
  return active_id_;
}

qint64 JobReportManager::start_job(const QVariantMap& job_data) {
  if (!storage_) return -1;
  std::lock_guard lock(mutex_);
  // The old job is closed before the new row is created, so two jobs do not stay active side by
  // side. This calls cancel_locked and not cancel_job, because the mutex is already held here.
  if (active_id_) cancel_locked(*active_id_, QStringLiteral("new_job_started"), QStringLiteral("Auto-cancelled due to new job start"));
  QVariantMap row{{"status", "ACTIVE"},
                  {"source_city", job_data.value("source_city")},
                  {"destination_city", job_data.value("destination_city")},
                  {"cargo", job_data.value("cargo")},
                  {"distance_planned_km", job_data.value("planned_km")},
                  {"start_datetime", iso_local(clock_())},
                  {"start_game_time", text_or(job_data, "start_game_time", "--:--")},
                  {"cost_events", QVariantList()}};
  // The job's offer, as far as the game has told it.
  if (num(job_data, "cargo_mass") > 0) row.insert("cargo_mass", num(job_data, "cargo_mass"));
  // A figure of 0 is taken as not told and left out of the row; update_mission_data can supply it
  // later.
  if (num(job_data, "revenue_planned") > 0) row.insert("revenue_planned", num(job_data, "revenue_planned"));
  const qint64 id = storage_->create_job_report(row);
  // A failed creation leaves -1 active: later costs and the completion find no report.
  active_id_ = id;
  if (id >= 0) qCInfo(lc_job_report).noquote() << QStringLiteral("[JOB_REPORT] Started new job report: ID %1").arg(id);
  return id;
}

void JobReportManager::update_mission_data(const QString& source_city, const QString& destination_city,
                                           const QString& cargo, double mass, double income) {
  if (!storage_) return;
  std::lock_guard lock(mutex_);
  if (!active_id_) return;
  // Collects just what the caller knows. Empty texts and amounts of 0 or less are left out, so a
  // partial message does not wipe a city or an income stored before.
  QVariantMap fields;
  if (!source_city.isEmpty()) fields.insert("source_city", source_city);
  if (!destination_city.isEmpty()) fields.insert("destination_city", destination_city);
  if (!cargo.isEmpty()) fields.insert("cargo", cargo);
  if (mass > 0) fields.insert("cargo_mass", mass);
  if (income > 0) fields.insert("revenue_planned", income);
  // With nothing known there is nothing to write, and the database is left alone.
  if (fields.isEmpty()) return;
  storage_->update_job_report(*active_id_, fields);
  qCDebug(lc_job_report).noquote() << QStringLiteral("[JOB_REPORT] Updated mission data for ID %1: %2")
                                          .arg(*active_id_)
                                          .arg(report_json_text(fields));
}

void JobReportManager::add_cost(const QString& cost_type, double amount, const QVariantMap& details) {
  if (!storage_) return;
  std::lock_guard lock(mutex_);
  if (!active_id_) {
    qCDebug(lc_job_report).noquote() << "[JOB_REPORT] No active job to add cost to";
    return;
  }
  // The row is read afresh for each cost, because the new column value, total and profit are
  // worked out from what is stored.
  auto report = storage_->get_job_report(*active_id_);
  if (!report) return;
  QVariantList entries = report->value("cost_events").toList();
  // The entry keeps the type as the caller gave it, so a "train" cost stays recognisable here
  // although its amount goes to the ferry column.
  entries << QVariantMap{{"type", cost_type},
                         {"amount", amount},
                         {"time", text_or(details, "time", "--:--")},
                         {"location", text_or(details, "location", "Unknown")},
                         {"timestamp", iso_local(clock_())}};
  QVariantMap update{{"cost_events", entries}};
  // A type without a column of its own still counts in the total.
  const QString column = cost_column(cost_type);
  // Adds to what the column holds: a fuel cost of 50 on a stored 200 gives 250, and a cost_total
  // of 300 becomes 350 below.
  if (!column.isEmpty()) update.insert(column, num(*report, column.toLatin1().constData()) + amount);
  const double total = num(*report, "cost_total") + amount;
  update.insert("cost_total", total);
  const double revenue = num(*report, "revenue_total");
  // A running job has no revenue yet, so its profit is left alone until complete_job works it out
  // from the total kept here.
  if (revenue > 0) update.insert("profit", revenue - total);
  storage_->update_job_report(*active_id_, update);
  qCInfo(lc_job_report).noquote()
      << QStringLiteral("[JOB_REPORT] Added %1 cost: %2 € to report %3")
             .arg(cost_type, QString::number(amount), QString::number(*active_id_));
}

// Closes the active report with its revenue. On failure it returns false with the reason, and
// whether the report stays active depends on the kind of failure.
bool JobReportManager::complete_job(const QVariantMap& revenue_data, QString* error) {
  const auto refuse = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (!storage_) return refuse(QStringLiteral("no reports database"));
  std::lock_guard lock(mutex_);
  // With no active id there is no row to close, for instance when the job was already completed or
  // cancelled.
  if (!active_id_) {
    qCWarning(lc_job_report).noquote() << "[JOB_REPORT] Cannot complete job - no active report id";
    return refuse(QStringLiteral("no active report id"));
  }
  auto report = storage_->get_job_report(*active_id_);
  // The stored costs are needed for the profit, so an unreadable row stops the completion.
  // active_id_ is kept, and the call can be made again.
  if (!report) return refuse(QStringLiteral("the job report %1 could not be read").arg(*active_id_));
  const double base = num(revenue_data, "base");
  const double cargo_bonus = num(revenue_data, "cargo_bonus");
  // Only the base and the cargo bonus are also stored by themselves; the other three bonuses show
  // up in the total alone. Base 10000, cargo 500, distance 300 and time 200 make 11000, and with
  // costs of 1500 the profit is 9500.
  const double revenue = base + cargo_bonus + num(revenue_data, "adr_bonus") + num(revenue_data, "distance_bonus") +
                         num(revenue_data, "time_bonus");
  const double profit = revenue - num(*report, "cost_total");
  QString failure;
  QVariantMap update{{"status", "COMPLETED"},
                     {"end_datetime", iso_local(clock_())},
                     {"end_game_time", text_or(revenue_data, "end_game_time", "--:--")},
                     {"distance_driven_km", num(revenue_data, "driven_km")},
                     {"revenue_base", base},
                     {"revenue_cargo_bonus", cargo_bonus},
                     {"revenue_total", revenue},
                     {"profit", profit}};
  // Without the key the column is not touched, rather than set to 0. The cast cuts fractions off:
  // 95.7 minutes are stored as 95.
  if (revenue_data.contains("duration_minutes"))
    update.insert("duration_minutes", static_cast<qint64>(num(revenue_data, "duration_minutes")));
  // Read after the lookup and right before the write, so that just a transient failure of the
  // write itself keeps the report active.
  const int failures = JobsStorage::transient_failures_on_this_thread();
  const bool stored = storage_->update_job_report(*active_id_, update, &failure);
  if (!stored) {
    qCCritical(lc_job_report).noquote()
        << QStringLiteral("[JOB_REPORT] Job report %1 could not be stored: %2").arg(*active_id_).arg(failure);
    // A busy or locked file lets a later attempt through: the report stays active for it.
    if (failures == JobsStorage::transient_failures_on_this_thread()) active_id_.reset();
    return refuse(failure);
  }
  qCInfo(lc_job_report).noquote()
      << QStringLiteral("[JOB_REPORT] Completed job report %1. Profit: %2 €").arg(*active_id_).arg(profit);
  // The id is dropped after the write has succeeded and the log line has used it; later costs are
  // then no longer booked to this job.
  active_id_.reset();
  return true;
}

// Takes the id from the caller, so a report other than the active one can be cancelled too.
void JobReportManager::cancel_job(qint64 report_id, const QString& reason, const QString& details,
                                  const QVariantMap& figures) {
  if (!storage_) return;
  std::lock_guard lock(mutex_);
  cancel_locked(report_id, reason, details, figures);
}

namespace {
// What a job drove and how long it ran, as far as the caller tells it.
void insert_drive(QVariantMap& update, const QVariantMap& figures) {
  // Tests whether the key is there and not whether the value is above 0: a job cancelled before it
  // moved stores 0 km, while a missing key leaves the column as it was.
  if (figures.contains("driven_km")) update.insert("distance_driven_km", num(figures, "driven_km"));
  if (figures.contains("end_game_time")) update.insert("end_game_time", text_or(figures, "end_game_time", "--:--"));
  if (figures.contains("duration_minutes"))
    update.insert("duration_minutes", static_cast<qint64>(num(figures, "duration_minutes")));
}
}  // namespace

// The caller must hold mutex_ and have checked storage_; neither is tested here.
void JobReportManager::cancel_locked(qint64 report_id, const QString& reason, const QString& details,
                                     const QVariantMap& figures) {
  // The row may be missing. The update below is then still issued, with costs of 0 and without the
  // penalty, since there is no stored list or total to add it to.
  const auto report = storage_->get_job_report(report_id);
  QVariantMap update{{"status", "CANCELLED"},
                     {"end_datetime", iso_local(clock_())},
                     {"cancel_reason", reason},
                     {"cancel_details", details}};
  insert_drive(update, figures);
  // Starts from the costs already booked. With 300 stored and a penalty of 1200, cost_total
  // becomes 1500 and the profit -1500.
  double costs = report ? num(*report, "cost_total") : 0.0;
  const double penalty = num(figures, "penalty");
  if (report && penalty > 0) {
    // The game's charge for the cancellation is a cost of the job like a fine.
    QVariantList entries = report->value("cost_events").toList();
    entries << QVariantMap{{"type", "penalty"},
                           {"amount", penalty},
                           {"time", text_or(figures, "end_game_time", "--:--")},
                           {"location", text_or(figures, "location", "Unknown")},
                           {"timestamp", iso_local(clock_())}};
    update.insert("cost_events", entries);
    const QString column = cost_column(QStringLiteral("penalty"));
    // cost_column sends the penalty to the fines column, on top of the fines already there, in the
    // same way as add_cost does.
    update.insert(column, num(*report, column.toLatin1().constData()) + penalty);
    costs += penalty;
    update.insert("cost_total", costs);
  }
  // Nothing earned: the revenue stays 0 and the costs were paid.
  update.insert("revenue_total", 0.0);
  // Set even without a penalty, so the costs paid up to the cancellation show as a loss.
  update.insert("profit", -costs);
  storage_->update_job_report(report_id, update);
  qCInfo(lc_job_report).noquote()
      << QStringLiteral("[JOB_REPORT] Cancelled job report %1. Reason: %2").arg(QString::number(report_id), reason);
  // Remembered so that update_cancelled_job can add the final drive after active_id_ has been
  // cleared.
  last_cancelled_id_ = report_id;
  // An empty active_id_ does not equal a number, and cancelling another report leaves the running
  // job active.
  if (active_id_ == report_id) active_id_.reset();
}

bool JobReportManager::update_cancelled_job(const QVariantMap& figures) {
  if (!storage_) return false;
  std::lock_guard lock(mutex_);
  if (!last_cancelled_id_) return false;
  const auto report = storage_->get_job_report(*last_cancelled_id_);
  // Only a row that still exists and is still marked as cancelled may be changed, so a completed
  // report cannot get its drive overwritten this way.
  if (!report || report->value("status").toString() != QLatin1String("CANCELLED")) return false;
  QVariantMap update;
  // Uses the same keys as the cancellation. With 420.5 km stored, a new figure of 400 is raised to
  // 420.5 before the write, while 455 goes through as it is.
  insert_drive(update, figures);
  // The drive only grows: a figure taken at the cancellation is never lowered.
  if (update.contains("distance_driven_km"))
    update.insert("distance_driven_km", std::max(num(*report, "distance_driven_km"), num(update, "distance_driven_km")));
  // No usable figures means that there is nothing to correct, and this counts as success.
  if (update.isEmpty()) return true;
  storage_->update_job_report(*last_cancelled_id_, update);
  qCInfo(lc_job_report).noquote() << QStringLiteral("[JOB_REPORT] Cancelled job report %1 keeps its whole drive: %2 km")
                                         .arg(*last_cancelled_id_)
                                         .arg(num(update, "distance_driven_km"), 0, 'f', 1);
  return true;
}

std::optional<JobReportRecord> JobReportManager::get_active_report() {
  // active_report_id takes the lock itself and gives it back before the row is read, so this
  // method must not be called with mutex_ held.
  const auto id = active_report_id();
  if (!storage_ || !id) return std::nullopt;
  return storage_->get_job_report(*id);
}

QList<JobReportRecord> JobReportManager::get_history(int limit) {
  return storage_ ? storage_->get_job_reports_history(limit) : QList<JobReportRecord>{};
}

}  // namespace halv
