/*
 * Carries out the player's manual finish and cancel requests and loads the statistics and
 * rankings, all on worker threads. Each job reads or changes storage or asks the rankings service,
 * then hands its results to the GUI thread through to_gui, while history refreshes go through the
 * bridge's signal. Worker bodies capture this handler, so it must exist while they run; the GUI
 * closures hold copies of the views and do not touch it. Standard exceptions are caught and logged
 * inside each worker body.
 */
#include "app/storage_helpers/job_handlers.h"
#include "app/translations.h"

#include <exception>

#include <QLoggingCategory>
#include <QTimeZone>

#include "app/jobs/job_tracker.h"
#include "app/notifications.h"
#include "app/online/rankings_service.h"
#include "app/signal_bridge.h"
#include "storage/db_connection.h"
#include "storage/jobs_storage.h"

Q_LOGGING_CATEGORY(lc_job_handlers, "launcher")

namespace halv {

namespace {

QString short_uuid(const QString& uuid) { return uuid.left(8) + QStringLiteral("..."); }

// A missing column and a database NULL both read as an empty string, so callers need a single
// test.
QString text_of(const QVariantMap& row, const char* key) {
  const QVariant v = row.value(QLatin1String(key));
  return v.isNull() ? QString() : v.toString();
}

// Gives 0.0 for an absent row, a missing column or a value that is not a number.
double num(const std::optional<QVariantMap>& row, const char* key) {
  return row ? row->value(QLatin1String(key)).toDouble() : 0.0;
}

// A record's date: ISO 8601 (trailing "Z" as UTC), else its first 19 characters as
// "yyyy-MM-dd HH:mm:ss". Times without a zone are read as UTC, the job tables' convention.
std::optional<QDateTime> record_date(const QVariantMap& row) {
  QString text;
  // The first non-empty column decides, in this order. If its text cannot be parsed, the later
  // columns are not tried and the record has no date.
  for (const char* k : {"completed_at", "finished_at", "started_at"}) {
    text = text_of(row, k);
    if (!text.isEmpty()) break;
  }
  if (text.isEmpty()) return std::nullopt;
  QString iso = text.trimmed();
  if (iso.endsWith(QLatin1Char('Z'))) iso.chop(1), iso += QStringLiteral("+00:00");
  // Cuts fractions to milliseconds, the precision QDateTime keeps: "10:20:30.123456+00:00" becomes
  // "10:20:30.123+00:00".
  static const QRegularExpression long_fraction(QStringLiteral("(\\.\\d{3})\\d+"));
  iso.replace(long_fraction, QStringLiteral("\\1"));
  QDateTime t = QDateTime::fromString(iso, Qt::ISODateWithMs);
  // Starts again from the stored text, not the rewritten one. Nineteen characters are exactly the
  // length of the pattern, so a fraction or zone after them is dropped.
  if (!t.isValid()) t = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (!t.isValid()) return std::nullopt;
  // A text without a zone parses as local time. setTimeZone keeps the clock reading and only
  // relabels it, so 23:30 becomes 23:30 UTC; toTimeZone would shift the hours instead.
  if (t.timeSpec() == Qt::LocalTime) t.setTimeZone(QTimeZone::utc());
  return t;
}

}  // namespace

// The tracker, bridge and rankings may be null, as they are tested before use, but the storage is
// used without a test and must be given. An empty clock is replaced by the system's local time; a
// supplied one decides which month load_stats treats as current.
JobHandlers::JobHandlers(JobsStorage* storage, JobTracker* tracker, SignalBridge* bridge,
                         std::shared_ptr<RankingsService> rankings, JobHandlerViews views, LocalClock local_now)
    : storage_(storage),
      tracker_(tracker),
      bridge_(bridge),
      rankings_(std::move(rankings)),
      views_(std::move(views)),
      local_now_(local_now ? std::move(local_now) : LocalClock([] { return QDateTime::currentDateTime(); })) {}

// Callable from a worker: kind and message are copied into the closure because it runs after this
// call may have returned. A toast view, if set, replaces the notifications entirely, and an
// unrecognised kind is shown as information.
void JobHandlers::toast(const QString& kind, const QString& message) const {
  workers_.to_gui([views = views_, kind, message] {
    if (views.toast) return views.toast(kind, message);
    auto& n = get_notifications();
    if (kind == QLatin1String("success")) n.show_success(message);
    else if (kind == QLatin1String("warning")) n.show_warning(message);
    else if (kind == QLatin1String("error")) n.show_error(message);
    else n.show_info(message);
  });
}

void JobHandlers::refresh_history() const {
  if (bridge_) emit bridge_->refresh_history_signal();
}

// No value means either that no connection could be opened or that no active job has this uuid.
// The connection is fetched again after _ensure_connection, since the pointer read before it was
// null.
std::optional<QVariantMap> JobHandlers::active_row_by_uuid(const QString& job_uuid) const {
  const auto conn = storage_->connection();
  if (!conn && !storage_->_ensure_connection()) return std::nullopt;
  return storage_->connection()->call([&](sqlite3* db) {
    return sql::query_one(db, "SELECT * FROM active_jobs WHERE job_uuid = ?", {job_uuid});
  });
}

// An active job is completed through the storage. If there is none, the uuid is looked up among
// the completed jobs, where just the status is changed, so a job recorded there as cancelled can
// be turned into a finished one.
void JobHandlers::on_manual_finish_job(const QString& job_uuid) {
  qCInfo(lc_job_handlers).noquote() << "[LAUNCHER] Manual finish job requested: " + short_uuid(job_uuid);
  workers_.start([this, job_uuid] {
    try {
      if (const auto active = active_row_by_uuid(job_uuid)) {
        // Taken from the row before the job is completed, because the tracker identifies the job
        // by this hash afterwards.
        const QString hash = text_of(*active, "job_hash");
        if (storage_->complete_active_job(std::nullopt, job_uuid)) {
          // Told only after the storage has succeeded, so a failed completion leaves the tracker's
          // state as it was.
          if (tracker_) tracker_->settle_by_hand(hash);
          qCInfo(lc_job_handlers).noquote() << "[LAUNCHER] Job manually finished: " + short_uuid(job_uuid);
          refresh_history();
          toast(QStringLiteral("success"),
                get_tr(QStringLiteral("notices.finished_by_hand"), QStringLiteral("Zlecenie ręcznie zakończone")));
        } else {
          qCWarning(lc_job_handlers).noquote() << "[LAUNCHER] Failed to complete job " + short_uuid(job_uuid);
          toast(QStringLiteral("warning"),
                get_tr(QStringLiteral("notices.finish_failed"), QStringLiteral("Błąd zakończenia - zobacz logi")));
        }
        return;
      }
      // The result -1 is reserved for a uuid with no completed row. Any count from the update, 0
      // included, is therefore treated below as a job that was found.
      const int changed = storage_->connection()->call([&](sqlite3* db) {
        if (!sql::query_one(db, "SELECT id FROM completed_jobs WHERE job_uuid = ?", {job_uuid})) return -1;
        return sql::exec(db, "UPDATE completed_jobs SET status = 'completed' WHERE job_uuid = ?", {job_uuid});
      });
      if (changed >= 0) {
        qCInfo(lc_job_handlers).noquote() << "[LAUNCHER] Job " + short_uuid(job_uuid) + " status updated to completed";
        refresh_history();
        toast(QStringLiteral("success"),
              get_tr(QStringLiteral("notices.status_finished"), QStringLiteral("Status zmieniony na zakończone")));
      } else {
        qCWarning(lc_job_handlers).noquote() << "[LAUNCHER] Job " + short_uuid(job_uuid) + " not found in database";
        toast(QStringLiteral("warning"), QStringLiteral("Zlecenie nie znalezione w bazie"));
      }
    } catch (const std::exception& e) {
      qCCritical(lc_job_handlers).noquote() << "[LAUNCHER] Failed to manually finish job: " + QString::fromUtf8(e.what());
      toast(QStringLiteral("error"),
            get_tr(QStringLiteral("notices.finish_error"), QStringLiteral("Błąd zakończenia: ")) +
                QString::fromUtf8(e.what()));
    }
  });
}

// The storage is updated first, and the tracker, the history and the success message follow only
// if that worked. On failure the message carries the storage's last error, or a fixed text when it
// has none.
void JobHandlers::on_manual_cancel_job(const QString& job_uuid) {
  qCInfo(lc_job_handlers).noquote() << "[LAUNCHER] Manual cancel job requested: " + short_uuid(job_uuid);
  workers_.start([this, job_uuid] {
    try {
      // Read before the status changes, because the hash for the tracker comes from this row.
      // Without a row the cancellation is still attempted, and the tracker is simply not told.
      const auto active = active_row_by_uuid(job_uuid);
      if (!storage_->update_job_status(job_uuid, QStringLiteral("cancelled"),
                                       QVariantMap{{QStringLiteral("reason"), QString::fromUtf8(kManualCancelReason)}})) {
        // Nothing was cancelled: saying it was would be a failure reported as success.
        const QString why = storage_->last_error().isEmpty() ? QStringLiteral("no active job with this uuid")
                                                             : storage_->last_error();
        qCCritical(lc_job_handlers).noquote() << "[LAUNCHER] Failed to manually cancel job: " + why;
        toast(QStringLiteral("error"),
              get_tr(QStringLiteral("notices.cancel_error"), QStringLiteral("Błąd anulowania: ")) + why);
        return;
      }
      if (tracker_ && active) tracker_->settle_by_hand(text_of(*active, "job_hash"));
      qCInfo(lc_job_handlers).noquote() << "[LAUNCHER] Job manually cancelled: " + short_uuid(job_uuid);
      refresh_history();
      toast(QStringLiteral("success"),
            get_tr(QStringLiteral("notices.cancelled_by_hand"), QStringLiteral("Zlecenie ręcznie anulowane")));
    } catch (const std::exception& e) {
      qCCritical(lc_job_handlers).noquote() << "[LAUNCHER] Failed to manually cancel job: " + QString::fromUtf8(e.what());
      toast(QStringLiteral("error"),
            get_tr(QStringLiteral("notices.cancel_error"), QStringLiteral("Błąd anulowania: ")) +
                QString::fromUtf8(e.what()));
    }
  });
}

// Keeps the order of the history. The status is compared without regard to case, and a cancelled
// row without a readable date is left out, since it cannot be assigned to a month.
QList<QVariantMap> JobHandlers::cancelled_this_month(const QList<QVariantMap>& history, const QDateTime& now) {
  QList<QVariantMap> out;
  for (const QVariantMap& row : history) {
    if (text_of(row, "status").toLower() != QLatin1String("cancelled")) continue;
    const auto date = record_date(row);
    if (!date) continue;
    // The month is judged on the calendar of `now`, not in UTC. A job cancelled at 23:30 UTC on
    // the last day of a month falls at 01:30 the next day in a zone two hours ahead, so it counts
    // for the new month.
    const QDate local = date->toTimeZone(now.timeZone()).date();
    if (local.year() == now.date().year() && local.month() == now.date().month()) out << row;
  }
  return out;
}

// Gathers monthly figures, totals, unfinished jobs and rank in one worker, then delivers them
// together. A missing statistics row is no error: its figures keep their initial values. An
// exception skips the delivery, so the views keep what they showed.
void JobHandlers::load_stats() {
  workers_.start([this] {
    try {
      StatsFigures f;
      if (const auto month = storage_->get_current_monthly_stats()) {
        f.distance_km = num(month, "total_distance_km");
        f.jobs = month->value(QStringLiteral("total_jobs")).toInt();
        f.cargo_tons = num(month, "total_cargo_tons");
        const double count = num(month, "total_speed_count");
        // The average is the stored sum divided by its count, so a sum of 240 over 3 gives 80
        // km/h. A count of 0 gives 0 instead of a division by zero.
        f.avg_speed_kmh = count > 0 ? num(month, "total_speed_sum") / count : 0.0;
        qCInfo(lc_job_handlers).noquote() << QStringLiteral("[STATS-MONTHLY] %1 jobs, %2 km, avg_speed=%3 km/h")
                                                 .arg(f.jobs)
                                                 .arg(f.distance_km, 0, 'f', 0)
                                                 .arg(f.avg_speed_kmh, 0, 'f', 0);
      } else {
        qCInfo(lc_job_handlers) << "[STATS-MONTHLY] No stats found - initializing to zero";
      }
      if (const auto total = storage_->get_total_stats()) {
        f.total_distance_km = num(total, "ranking_distance_km");
        f.total_jobs = total->value(QStringLiteral("ranking_jobs")).toInt();
        f.total_cargo_tons = num(total, "ranking_cargo_tons");
        const double count = num(total, "ranking_speed_count");
        f.total_avg_speed_kmh = count > 0 ? num(total, "ranking_speed_sum") / count : 0.0;
        qCInfo(lc_job_handlers).noquote() << QStringLiteral("[STATS-TOTAL] %1 ranking jobs, %2 km, avg_speed=%3 km/h")
                                                 .arg(f.total_jobs)
                                                 .arg(f.total_distance_km, 0, 'f', 0)
                                                 .arg(f.total_avg_speed_kmh, 0, 'f', 0);
      } else {
        qCInfo(lc_job_handlers) << "[STATS-TOTAL] No ranking stats found - initializing to zero";
      }
      const QList<QVariantMap> active = storage_->get_active_jobs(100);
      const QList<QVariantMap> cancelled = cancelled_this_month(storage_->get_all_jobs(500), local_now_());
      // Active jobs come first, followed by this month's cancelled ones; the view receives them as
      // one list.
      QList<QVariantMap> incomplete = active;
      incomplete += cancelled;
      qCInfo(lc_job_handlers).noquote() << "[STATS-INCOMPLETE] Found " + QString::number(incomplete.size()) +
                                               " incomplete jobs (" + QString::number(active.size()) + " active, " +
                                               QString::number(cancelled.size()) + " cancelled)";
      // Without a rankings service or a rank, the text keeps its initial value; a rank of 7 reads
      // "#7".
      if (rankings_)
        if (const auto rank = rankings_->get_my_rank(QStringLiteral("monthly")))
          f.rank = QStringLiteral("#") + QString::number(*rank);
      // Figures and jobs travel by copy in a single closure, so the GUI thread shares no data with
      // the worker. Each view callback is optional.
      workers_.to_gui([views = views_, f, incomplete] {
        if (views.update_stats) views.update_stats(f);
        if (views.update_incomplete_jobs) views.update_incomplete_jobs(incomplete);
      });
      qCInfo(lc_job_handlers).noquote() << QStringLiteral("[STATS] ✅ Stats loaded: %1 km, %2 jobs, rank=%3")
                                               .arg(f.distance_km, 0, 'f', 0)
                                               .arg(f.jobs)
                                               .arg(f.rank);
    } catch (const std::exception& e) {
      qCCritical(lc_job_handlers).noquote() << "[STATS] Error loading stats: " + QString::fromUtf8(e.what());
    }
  });
}

// Fetches the rankings anew at the player's request and confirms with a toast. When no data comes
// back it ends without a message, and the rankings view is not called, so no empty table replaces
// the current one.
void JobHandlers::on_refresh_rankings(const QString& period) {
  if (!rankings_) return;
  workers_.start([this, period] {
    try {
      const auto data = rankings_->refresh_rankings(period);
      if (!data || data->isEmpty()) return;
      // Asked for after the refresh and for the same period, so that the player's own rank is
      // fetched after the table it is shown with.
      const auto mine = rankings_->get_my_rank(period, true);
      workers_.to_gui([views = views_, d = *data, mine] {
        if (views.update_rankings) views.update_rankings(d, mine);
      });
      toast(QStringLiteral("success"),
            get_tr(QStringLiteral("notices.rankings_refreshed"), QStringLiteral("Rankingi odświeżone")));
    } catch (const std::exception& e) {
      qCWarning(lc_job_handlers).noquote() << "[LAUNCHER] Rankings refresh failed: " + QString::fromUtf8(e.what());
    }
  });
}

// Unlike the refresh, this asks get_rankings for the newly chosen period and shows no toast, since
// changing the period is not a request to be confirmed. Empty data leaves the view alone, and
// errors are only logged.
void JobHandlers::on_period_changed(const QString& period) {
  if (!rankings_) return;
  workers_.start([this, period] {
    try {
      const auto data = rankings_->get_rankings(period, 100, true);
      if (!data || data->isEmpty()) return;
      const auto mine = rankings_->get_my_rank(period, true);
      workers_.to_gui([views = views_, d = *data, mine] {
        if (views.update_rankings) views.update_rankings(d, mine);
      });
    } catch (const std::exception& e) {
      qCWarning(lc_job_handlers).noquote() << "[LAUNCHER] Rankings fetch failed: " + QString::fromUtf8(e.what());
    }
  });
}

}  // namespace halv
