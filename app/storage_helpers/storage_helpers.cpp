/*
 * Moves job rows between the database, the history page and the job tracker's judgement, with
 * database calls made inside workers and window calls queued back to the GUI thread. The clean-up
 * passes two gates, the grace period and a known game state, and a closed gate arms one shared
 * timer that enters the clean-up again from the top. What passes both is judged row by row in a
 * worker, and rows found stale are set to cancelled. Cancelling and deleting both end in a reload,
 * so the page shows what the database holds afterwards.
 */
#include "app/storage_helpers/storage_helpers.h"
#include "app/translations.h"

#include <cmath>
#include <exception>
#include <memory>

#include <QDateTime>
#include <QLoggingCategory>
#include <QTimeZone>

#include "app/job_hash.h"
#include "app/jobs/job_tracker.h"
#include "app/main_window_services.h"
#include "app/signal_bridge.h"
#include "storage/jobs_storage.h"

Q_LOGGING_CATEGORY(lc_storage_helpers, "storage_helpers")

namespace halv {

namespace {

// A missing key, a null value and an empty text all come out as an empty string, so callers need
// only isEmpty().
QString text_of(const QVariantMap& row, const char* key) {
  const QVariant v = row.value(QLatin1String(key));
  return v.isNull() ? QString() : v.toString();
}

// A delete item as (row id, active flag); nothing when it names no row.
std::optional<std::pair<qint64, bool>> delete_item(const QVariant& item) {
  bool ok = false;
  // An id that is missing or does not read as a whole number drops the item. A missing or null
  // flag counts as false: {"id": 7} gives (7, false) and so goes to delete_job().
  if (item.typeId() == QMetaType::QVariantMap) {
    const QVariantMap m = item.toMap();
    const qint64 id = m.value(QStringLiteral("id")).toLongLong(&ok);
    if (!ok) return std::nullopt;
    const QVariant flag = m.value(QStringLiteral("is_active"));
    return std::make_pair(id, flag.isValid() && !flag.isNull() && flag.toBool());
  }
  // A text carries no flag: " 42 " gives (42, false), while "42a" and an empty text give nothing.
  if (item.typeId() == QMetaType::QString) {
    const qint64 id = item.toString().trimmed().toLongLong(&ok);
    if (ok) return std::make_pair(id, false);
    return std::nullopt;
  }
  // Other types, a double among them, fall through to nothing and are not rounded to a row id.
  if (item.typeId() == QMetaType::Int || item.typeId() == QMetaType::LongLong || item.typeId() == QMetaType::UInt ||
      item.typeId() == QMetaType::ULongLong) {
    return std::make_pair(item.toLongLong(), false);
  }
  return std::nullopt;
}

}  // namespace

StorageHelpers::StorageHelpers(JobsStorage* storage, JobTracker* tracker, SignalBridge* bridge,
                               MainWindowServices* window, Options options)
    : storage_(storage), tracker_(tracker), bridge_(bridge), window_(window), options_(std::move(options)) {
  // Empty clocks are filled in before started_ is read from one of them, since calling an empty
  // std::function throws.
  if (!options_.wall_clock) options_.wall_clock = [] { return std::chrono::system_clock::now(); };
  if (!options_.steady_clock) options_.steady_clock = [] { return std::chrono::steady_clock::now(); };
  started_ = options_.steady_clock();
}

void StorageHelpers::load_jobs_from_db() {
  qCDebug(lc_storage_helpers) << "[STORAGE] 🔄 Refreshing job history...";
  workers_.start([this] {
    try {
      const QList<QVariantMap> rows = storage_->get_all_jobs(kHistoryLimit);
      qCDebug(lc_storage_helpers).noquote() << "[STORAGE] Loaded " + QString::number(rows.size()) +
                                                   " jobs from database";
      // Without a window the rows are only counted in the log. The queued call holds its own
      // copies of the pointer and the rows, so it uses nothing of this object or of the worker
      // when it runs.
      if (window_) workers_.to_gui([window = window_, rows] { window->load_jobs_history(rows); });
    } catch (const std::exception& e) {
      qCCritical(lc_storage_helpers).noquote() << "[STORAGE] Failed to load jobs: " + QString::fromUtf8(e.what());
    }
  });
}

// Entered by outside requests and by the timer of defer_cleanup(); both gates are tested anew each
// time, and the database is not touched until both are open.
void StorageHelpers::cleanup_stale_jobs() {
  const auto since_start = options_.steady_clock() - started_;
  if (since_start < options_.grace_period) {
    const double seconds = std::chrono::duration<double>(since_start).count();
    qCDebug(lc_storage_helpers).noquote()
        << QStringLiteral("[CLEANUP] Skipping cleanup - app started %1s ago (grace period: %2s)")
               .arg(seconds, 0, 'f', 0)
               .arg(std::chrono::duration_cast<std::chrono::seconds>(options_.grace_period).count());
    // Run once when the grace period is over rather than never.
    defer_cleanup(std::chrono::duration_cast<std::chrono::milliseconds>(options_.grace_period - since_start));
    return;
  }
  // A stored job is judged only against a game that is there and has told its job state: a
  // save that takes a minute to load, or a game restarted later, finds its job still stored.
  if (!tracker_ || !tracker_->game_state_known()) {
    // The flag is never set back, so this line is logged once per object although the recheck
    // comes round again and again.
    if (!waiting_logged_.exchange(true))
      qCInfo(lc_storage_helpers).noquote() << "[CLEANUP] Waiting for the game's job state before judging stored jobs";
    defer_cleanup(options_.recheck_interval);
    return;
  }
  workers_.start([this] { run_cleanup(); });
}

void StorageHelpers::defer_cleanup(std::chrono::milliseconds wait) {
  // The first request sets the wait and later ones are dropped, because the one run to come judges
  // the stored rows for all of them.
  if (cleanup_deferred_.exchange(true)) return;
  // Casting to milliseconds cuts off the fraction and the added one makes up for it: with 12.7 ms
  // of grace left, wait is 12 and the timer gets 13, so it is not set to end before the grace
  // period does.
  workers_.to_gui_later(static_cast<int>(wait.count()) + 1, [this] {
    // Cleared before the clean-up is entered: a gate that is still closed calls defer_cleanup()
    // again from inside, and a set flag would turn that call away and end the rechecks.
    cleanup_deferred_ = false;
    cleanup_stale_jobs();
  });
}

void StorageHelpers::run_cleanup() {
  try {
    const QList<QVariantMap> active = storage_->get_active_jobs(10);
    if (active.isEmpty()) {
      qCDebug(lc_storage_helpers) << "[CLEANUP] No active jobs in DB";
      return;
    }
    // Read once before the loop, so the rows are all compared with the same job even if the
    // tracker moves on meanwhile.
    const std::optional<Job> current = tracker_ ? tracker_->get_current_job() : std::nullopt;
    const QString current_hash =
        current ? build_job_hash_from_data(current->from_city, current->to_city, current->cargo) : QString();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(options_.wall_clock().time_since_epoch()).count(),
        QTimeZone::utc());
    QList<QVariantMap> stale;
    int undecided = 0;
    for (const QVariantMap& row : active) {
      const QString route = text_of(row, "source_city") + "->" + text_of(row, "destination_city");
      const StoredJobVerdict verdict = tracker_ ? tracker_->judge_stored_job(row) : StoredJobVerdict::undecided;
      // An undecided row keeps its status and is only counted; the count asks for another round
      // after the loop.
      if (verdict == StoredJobVerdict::undecided) {
        ++undecided;
        continue;
      }
      // This verdict is enough on its own and the row's age is not looked at. Whether there is a
      // current job only picks the wording of the log line.
      if (verdict == StoredJobVerdict::gone) {
        if (!current)
          qCWarning(lc_storage_helpers).noquote() << "[CLEANUP] Job in DB but not in tracker: " + route +
                                                         " - marking as cancelled";
        else
          qCWarning(lc_storage_helpers).noquote() << "[CLEANUP] Job in DB doesn't match tracker: " + route +
                                                         " - marking as cancelled";
        stale << row;
        continue;
      }
      // The game's job: only the tracker's own record can be too old (the game shows a job the
      // tracker has not taken up yet: its resume decides).
      if (current_hash != text_of(row, "job_hash")) continue;
      // started_at stands in for a record without a last update. With neither there is no age to
      // judge, and the row stays active.
      QString last = text_of(row, "last_update");
      if (last.isEmpty()) last = text_of(row, "started_at");
      if (last.isEmpty()) continue;
      const auto when = parse_iso_utc(last);
      if (!when) {
        qCWarning(lc_storage_helpers).noquote() << "[CLEANUP] Failed to parse date '" + last +
                                                       "': not an ISO 8601 date-time";
        continue;
      }
      const qint64 age_s = when->secsTo(now);
      // Compared in whole seconds with 600: a row 600 s old is kept and one 601 s old is stale. A
      // time ahead of now gives a negative age and is kept too.
      if (age_s > std::chrono::duration_cast<std::chrono::seconds>(kStaleAfter).count()) {
        qCInfo(lc_storage_helpers).noquote() << "[CLEANUP] Stale job found: " + route + " (last update: " +
                                                    QString::number(age_s / 60) + " min ago)";
        stale << row;
      }
    }
    // Rows the game has not told about yet (its state is too fresh) are judged a little later.
    if (undecided > 0) workers_.to_gui([this] { defer_cleanup(options_.recheck_interval); });
    // The recheck for undecided rows is already queued at this point, so leaving here does not
    // lose it.
    if (stale.isEmpty()) {
      qCDebug(lc_storage_helpers).noquote() << "[CLEANUP] All " + QString::number(active.size()) +
                                                   " active jobs have recent updates";
      return;
    }
    qCInfo(lc_storage_helpers).noquote() << "[CLEANUP] Found " + QString::number(stale.size()) +
                                                " stale jobs (not updated in >10 minutes or not in tracker)";
    for (const QVariantMap& row : stale) {
      const QString uuid = text_of(row, "job_uuid");
      // The status is changed by uuid, so a row without one is passed over.
      if (uuid.isEmpty()) continue;
      if (storage_->update_job_status(uuid, QStringLiteral("cancelled"),
                                      QVariantMap{{QStringLiteral("reason"), QString::fromUtf8(kStaleReason)}}))
        qCInfo(lc_storage_helpers).noquote() << "[CLEANUP] ✅ Marked stale job " + uuid.left(8) + "... as cancelled";
    }
    // The reload is started from the GUI thread half a second later and takes a worker of its own,
    // so this one can end without waiting for it. It is queued even if no update succeeded.
    workers_.to_gui_later(500, [this] { load_jobs_from_db(); });
  } catch (const std::exception& e) {
    qCCritical(lc_storage_helpers).noquote() << "[CLEANUP] Failed to cleanup stale jobs: " +
                                                    QString::fromUtf8(e.what());
  }
}

void StorageHelpers::on_delete_jobs(const QVariantList& items) {
  qCInfo(lc_storage_helpers).noquote() << "[STORAGE] on_delete_jobs called with " + QString::number(items.size()) +
                                              " items";
  workers_.start([this, items] {
    try {
      // A connection of its own; the file's locking orders its writes with the shared one.
      auto second = std::make_unique<JobsStorage>(storage_->db_path());
      int count = 0;
      // If the connection cannot be opened nothing is deleted, but the steps after this block
      // still run: zero deletions are reported and the page is reloaded.
      if (second->initialize()) {
        for (const QVariant& item : items) {
          const auto parsed = delete_item(item);
          if (!parsed) continue;
          const auto [id, is_active] = *parsed;
          // The flag chooses the delete call. A failed delete of an active job is logged with its
          // id, while a failed plain delete shows only as a lower count.
          if (is_active) {
            if (second->delete_active_job(id))
              ++count;
            else
              qCWarning(lc_storage_helpers).noquote() << "[STORAGE] Failed to delete active job " +
                                                             QString::number(id) + ": " + second->last_error();
          } else if (second->delete_job(id)) {
            ++count;
          }
        }
      } else {
        qCCritical(lc_storage_helpers).noquote() << "[STORAGE] Failed to delete jobs: " + second->last_error();
      }
      // Items that named no row still count in the total: three items, one unreadable and two
      // deleted, give 2/3.
      qCInfo(lc_storage_helpers).noquote() << "[STORAGE] Deleted " + QString::number(count) + "/" +
                                                  QString::number(items.size()) + " jobs";
      if (bridge_)
        emit bridge_->add_log_signal(
            get_tr(QStringLiteral("notices.deleted_jobs"), QStringLiteral("🗑️ Usunięto %1 zleceń")).arg(count));
      // Closed before the reload is queued, so the history is read after this connection has let
      // go of the file.
      second->close();
      second.reset();
      workers_.to_gui([this] { load_jobs_from_db(); });
    } catch (const std::exception& e) {
      qCCritical(lc_storage_helpers).noquote() << "[STORAGE] Failed to delete jobs: " + QString::fromUtf8(e.what());
    }
  });
}

}  // namespace halv
