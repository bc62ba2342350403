/*
 * Carries job records between the database, the tracker and the window, with build_job_hash as the
 * key that ties a live job to its stored rows. A job is checked against earlier cancellations when
 * it starts, then its active row is completed or cancelled, while the cleanup cancels rows that
 * stopped being updated. Results reach the interface through bridge signals, except the history
 * rows, which are handed to the window directly. The collaborators are borrowed pointers: a null
 * window, bridge or tracker skips its part, a null database becomes a logged failure.
 */
#include "app/history/history_services.h"
#include "app/shown_words.h"
#include "app/translations.h"

#include <exception>

#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QThread>
#include <QTimeZone>

#include "app/job_hash.h"
#include "app/jobs/job_tracker.h"
#include "app/main_window_services.h"
#include "app/signal_bridge.h"
#include "app/truthy.h"
#include "storage/jobs_storage.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_history, "app.history")

namespace {

// Runs `body`; an exception of a collaborator becomes the service's failure line.
template <class F>
void guarded(const QString& failure_prefix, F&& body) {
  // The "no job database" errors thrown by the services below end here too. A return inside the
  // body leaves only the body, so the calling method goes on after guarded.
  try {
    body();
  } catch (const std::exception& e) {
    qCCritical(lc_history).noquote() << failure_prefix + QString::fromUtf8(e.what());
  } catch (...) {
    qCCritical(lc_history).noquote() << failure_prefix + "unknown error";
  }
}

QString one_decimal(double v) { return QString::number(v, 'f', 1); }

// No record, or a record without a status, counts as not cancelled.
bool is_cancelled(const std::optional<QVariantMap>& record) {
  return record && record->value(QStringLiteral("status")).toString() == u"cancelled";
}

// "2025-12-01T08:00:00.000005" (UTC, the job tables' form) or with a zone, "Z" included.
std::optional<QDateTime> parse_last_update(const QString& text) {
  QString value = text.trimmed();
  if (value.endsWith(u'Z')) value = value.left(value.size() - 1) + "+00:00";
  QDateTime parsed = QDateTime::fromString(value, Qt::ISODateWithMs);
  // "2025-12-01T08:00:00.123456+00:00" is retried as "2025-12-01T08:00:00.123+00:00". The cut
  // drops less than a millisecond, which does not matter against a limit of minutes.
  if (!parsed.isValid()) {
    // Qt reads at most milliseconds: cut a longer fraction, keeping any zone.
    static const QRegularExpression long_fraction(QStringLiteral(R"((\.\d{3})\d+)"));
    parsed = QDateTime::fromString(QString(value).replace(long_fraction, QStringLiteral("\\1")), Qt::ISODateWithMs);
  }
  if (!parsed.isValid()) return std::nullopt;
  // Setting the zone keeps the clock reading, so 08:00 becomes 08:00 UTC. Converting to UTC
  // instead would shift it by this machine's offset and make rows look older or newer than they
  // are.
  if (parsed.timeSpec() == Qt::LocalTime) parsed.setTimeZone(QTimeZone::utc());  // no zone: the tables' UTC
  return parsed;
}

}  // namespace

// "teleport_12.5km" gives "Teleportation detected (jump: 12.5km)"; without an underscore the jump
// is "unknown". start_tracking searches stored reasons for "Teleportation detected" and "Speed
// limit violated", so these words must stay the same in both places.
QString violation_cancellation_reason(const QString& violation_reason, double max_speed_kmh) {
  if (violation_reason.contains(u"teleport")) {
    const qsizetype underscore = violation_reason.indexOf(u'_');
    return "Teleportation detected (jump: " +
           (underscore >= 0 ? violation_reason.mid(underscore + 1) : QStringLiteral("unknown")) + ")";
  }
  // An empty reason ends here as well. A top speed of 104.26 is shown as 104.3.
  return "Speed limit violated (" + one_decimal(max_speed_kmh) + " km/h > 102 km/h)";
}

// ---------------------------------------------------------------- HistoryService

HistoryService::HistoryService(JobsStorage* storage, MainWindowServices* main_window, SignalBridge* bridge)
    : storage_(storage), window_(main_window), bridge_(bridge) {}

void HistoryService::load_jobs_from_db() {
  guarded(QStringLiteral("[STORAGE] ❌ Failed to load jobs: "), [&] {
    qCInfo(lc_history).noquote() << "[STORAGE] 🔄 Refreshing job history...";
    if (!storage_) throw std::runtime_error("no job database");
    const QList<QVariantMap> rows = storage_->get_all_jobs(200, 0);
    qCInfo(lc_history).noquote() << QStringLiteral("[STORAGE] Loaded %1 jobs from database").arg(rows.size());
    if (!window_) return;
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no event loop to post to, so the window is called
    // directly.
    if (!app || QThread::currentThread() == app->thread()) {
      window_->load_jobs_history(rows);
    } else {
      // The window's widgets belong to the GUI thread.
      MainWindowServices* window = window_;
      // Queued, so this method returns before the view is filled. The rows are captured by value
      // because the local list is gone by then; the window is captured as a bare pointer and must
      // still exist when the call runs. guarded covers only the posting, not the later call.
      QMetaObject::invokeMethod(app, [window, rows] { window->load_jobs_history(rows); }, Qt::QueuedConnection);
    }
  });
}

void HistoryService::delete_jobs(const QList<QVariantMap>& items) {
  if (items.isEmpty()) return;
  guarded(QStringLiteral("[STORAGE] ❌ Failed to delete jobs: "), [&] {
    if (!storage_) throw std::runtime_error("no job database");
    int deleted = 0;
    for (const QVariantMap& item : items) {
      const QVariant id = item.value(QStringLiteral("id"));
      bool ok = false;
      const qint64 row_id = id.toLongLong(&ok);
      // An item whose id is missing, null or not a number is passed over and the rest still go on.
      // It stays in the total of the log line: three items with one bad id give at most "2/3".
      if (!id.isValid() || id.isNull() || !ok) continue;
      // The flag decides which delete call receives the id, so it must come from the same row as
      // the id.
      const bool removed = is_truthy(item.value(QStringLiteral("is_active"))) ? storage_->delete_active_job(row_id)
                                                                             : storage_->delete_job(row_id);
      if (removed) ++deleted;
    }
    qCInfo(lc_history).noquote() << QStringLiteral("[STORAGE] ✅ Deleted %1/%2 jobs").arg(deleted).arg(items.size());
    // Sent even when nothing was deleted, so the view again shows what the database holds.
    if (bridge_) emit bridge_->refresh_history_signal();
  });
}

// ---------------------------------------------------------------- CleanupService

CleanupService::CleanupService(JobsStorage* storage, JobTracker* tracker, Clock clock)
    : storage_(storage), tracker_(tracker), clock_(clock ? std::move(clock) : Clock([] {
      // Used when the caller passes no clock; a clock of its own lets a caller choose what "now"
      // is.
      return std::chrono::system_clock::now();
    })) {}

void CleanupService::cleanup_stale_jobs() {
  guarded(QStringLiteral("[CLEANUP] ❌ Failed to cleanup stale jobs: "), [&] {
    if (!storage_) throw std::runtime_error("no job database");
    const QList<QVariantMap> rows = storage_->get_active_jobs(100, 0);
    if (rows.isEmpty()) return;
    // Stays empty without a tracker or a current job. The comparison below is then skipped and age
    // alone decides, so an empty hash in a row is never taken for a match.
    QString tracked_hash;
    if (tracker_)
      if (const std::optional<Job> job = tracker_->get_current_job()) tracked_hash = build_job_hash(*job);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count(), QTimeZone::utc());
    QList<QVariantMap> stale;
    for (const QVariantMap& row : rows) {
      if (!tracked_hash.isEmpty() && row.value(QStringLiteral("job_hash")).toString() == tracked_hash) continue;
      const std::optional<QDateTime> updated = parse_last_update(row.value(QStringLiteral("last_update")).toString());
      // A row whose age is unknown is left active rather than cancelled on a guess.
      if (!updated) {
        qCDebug(lc_history).noquote() << "[CLEANUP] Could not parse last_update: invalid time '" +
                                             row.value(QStringLiteral("last_update")).toString() + "'";
        continue;
      }
      // With a last update at 08:00:00.000, a row is kept at 08:10:00.000 (600000 ms) and stale
      // one millisecond later. A time in the future gives a negative age and is kept.
      if (updated->msecsTo(now) > std::chrono::milliseconds(kStaleAfter).count()) {
        qCWarning(lc_history).noquote() << QStringLiteral(
                                               "[CLEANUP] Job in DB doesn't match tracker: %1->%2 - marking as cancelled")
                                               .arg(row.value("source_city").toString(),
                                                    row.value("destination_city").toString());
        stale.append(row);
      }
    }
    if (stale.isEmpty()) return;
    qCInfo(lc_history).noquote()
        << QStringLiteral("[CLEANUP] Found %1 stale jobs (not updated in >10 minutes or not in tracker)").arg(stale.size());
    for (const QVariantMap& row : stale) {
      const QString uuid = row.value(QStringLiteral("job_uuid")).toString();
      // The status is changed by uuid, so a row without one cannot be cancelled here, though the
      // count logged above includes it.
      if (uuid.isEmpty()) continue;
      storage_->update_job_status(uuid, QStringLiteral("cancelled"),
                                  {{QStringLiteral("reason"), QStringLiteral("Stale job (not updated in >10 minutes)")}});
    }
  });
}

// ---------------------------------------------------------------- JobService

JobService::JobService(JobsStorage* storage, SignalBridge* bridge) : storage_(storage), bridge_(bridge) {}

void JobService::start_tracking(const Job& job) {
  guarded(QStringLiteral("[STORAGE] ❌ Failed to start tracking: "), [&] {
    if (!storage_) throw std::runtime_error("no job database");
    // The lookup goes by the job's hash, so loading an older save and taking the same job again
    // finds the record of its earlier cancellation.
    const std::optional<QVariantMap> record = storage_->get_completed_job_by_hash(build_job_hash(job));
    if (is_cancelled(record)) {
      qCWarning(lc_history).noquote()
          << "[ANTI-CHEAT] Job was CANCELLED - showing data with warning! " + job.from_city + " → " + job.to_city;
      const QString reason = record->value(QStringLiteral("cancellation_reason")).toString();
      // The stored reason is English text with numbers in it; only its fixed part is matched, to
      // pick a translated word for the player. Any other text, an empty one included, becomes
      // "unknown reason".
      const QString word =
          reason.contains(u"Speed limit violated")
              ? get_tr(QStringLiteral("notices.reason_speed"), QStringLiteral("przekroczono prędkość"))
          : reason.contains(u"Teleportation detected")
              ? get_tr(QStringLiteral("notices.reason_teleport"), QStringLiteral("wykryto teleportację"))
              : get_tr(QStringLiteral("notices.reason_unknown"), QStringLiteral("nieznany powód"));
      if (bridge_) {
        emit bridge_->add_log_signal(
            get_tr(QStringLiteral("notices.cancelled_save_scum"),
                   QString::fromUtf8("⚠️ Zlecenie było anulowane (%1) - save-scumming nie pomoże!"))
                .arg(word));
        // The job is still shown, but with tracking off and the distance and top speed of the
        // cancelled record, not of the new attempt. Without a stored top speed the message says
        // 0.0 km/h.
        emit bridge_->update_job_signal(QVariantMap{
            {"source_city", job.from_city},
            {"destination_city", job.to_city},
            {"cargo", job.cargo},
            {"income", job.income},
            {"cargo_mass_kg", job.cargo_mass},
            {"status_message", get_tr(QStringLiteral("job_status.cancelled_reason"),
                                      QString::fromUtf8("⚠️ Anulowane - %1 (%2 km/h)"))
                                   .arg(word, one_decimal(record->value(QStringLiteral("max_speed_kmh")).toDouble()))},
            {"tracking_active", false},
            {"navigation_distance", 0},
            {"driven_distance", record->value(QStringLiteral("distance_km")).toDouble()},
            {"eta_real", QString()},
        });
      }
      return;
    }
    // Nothing is written to the database on this path; the check passing only leads to a log line
    // and a refresh.
    qCInfo(lc_history).noquote()
        << "[JOB-SERVICE] start_tracking() - Anti-cheat check passed, job creation logic needs job_tracker";
    if (bridge_) emit bridge_->refresh_history_signal();
  });
}

void JobService::complete_job(const Job& job) {
  guarded(QStringLiteral("[STORAGE] ❌ Failed to complete job: "), [&] {
    if (!storage_) throw std::runtime_error("no job database");
    const QString hash = build_job_hash(job);
    // Tried before the check for a cancellation, so a job that has an active row is completed even
    // if the same hash was cancelled earlier.
    if (storage_->complete_active_job(hash)) {
      qCInfo(lc_history).noquote() << "[STORAGE] ✅ Job moved to completed_jobs";
      if (bridge_) emit bridge_->refresh_history_signal();
      return;
    }
    // Reached only when no active row was completed. Without this check, delivering a cancelled
    // job would fall through to add_job and be recorded as completed.
    if (is_cancelled(storage_->get_completed_job_by_hash(hash))) {
      qCWarning(lc_history).noquote()
          << "[ANTI-CHEAT] Job was CANCELLED - ignoring DELIVERED event! " + job.from_city + " → " + job.to_city;
      if (bridge_) {
        emit bridge_->add_log_signal(
            get_tr(QStringLiteral("notices.delivery_ignored"),
                   QStringLiteral("⚠️ Zlecenie było anulowane - dostarczenie zignorowane")));
        emit bridge_->refresh_history_signal();
      }
      return;
    }
    qCWarning(lc_history).noquote() << "[STORAGE] ⚠️ Active job not found, creating new completed job";
    // Built from the job alone, so the new record has no driven distance or top speed.
    storage_->add_job(QVariantMap{{"source_city", job.from_city},
                                  {"destination_city", job.to_city},
                                  {"cargo", job.cargo},
                                  {"cargo_mass_kg", job.cargo_mass},
                                  {"income", job.income},
                                  {"status", QStringLiteral("completed")}});
  });
}

bool JobService::cancel_job(const Job& job, JobTracker& tracker) {
  bool cancelled = false;
  guarded(QStringLiteral("[STORAGE] ❌ Failed to cancel job: "), [&] {
    if (!storage_) throw std::runtime_error("no job database");
    const QString hash = build_job_hash(job);
    const std::optional<QVariantMap> row = storage_->get_active_job(hash);
    // Both keys are needed: the progress update finds the row by hash, the status change by uuid.
    // A row without a uuid is treated like no row.
    const QString uuid = row ? row->value(QStringLiteral("job_uuid")).toString() : QString();
    if (uuid.isEmpty()) {
      qCWarning(lc_history).noquote() << "[STORAGE] ⚠️ Active job not found for cancellation";
      return;
    }
    // Stands unless the tracker reports a broken rule, which replaces it below.
    QString reason = cancelled_in_game_reason();
    if (tracker.is_speed_violated()) {
      const double max_speed = tracker.get_max_speed_kmh();
      reason = violation_cancellation_reason(tracker.get_violation_reason(), max_speed);
      const double driven = tracker.get_driven_distance_km().value_or(0.0);
      // The final figures go in before the status changes, as this call works on the active row. A
      // distance the tracker does not know is written as 0.0.
      storage_->update_active_job_progress(hash, driven, tracker.get_current_odometer(), max_speed);
      qCInfo(lc_history).noquote() << "[STORAGE] Saved final data before cancellation: " + one_decimal(driven) +
                                          " km, max_speed=" + one_decimal(max_speed) + " km/h";
    }
    cancelled = storage_->update_job_status(uuid, QStringLiteral("cancelled"), {{QStringLiteral("reason"), reason}});
    if (cancelled)
      qCInfo(lc_history).noquote() << "[STORAGE] ✅ Job cancelled in database (reason: " + reason + ")";
    else
      qCWarning(lc_history).noquote() << "[STORAGE] ⚠️ Could not cancel job in database";
    // Sent whether or not the database accepted the change; only the return value tells the two
    // apart.
    if (bridge_) emit bridge_->refresh_history_signal();
  });
  // Declared outside the guarded body so the result survives an exception: a missing database, a
  // missing row or a failed update leaves it false.
  return cancelled;
}

}  // namespace halv
