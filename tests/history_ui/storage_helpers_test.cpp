// The job history wiring and the launcher's job handlers over a real job database file in a
// temporary folder, a real job tracker, the history page offscreen and the local HTTPS test
// backend for the rankings.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "app/job_hash.h"
#include "app/jobs/job_clock.h"
#include "app/jobs/job_tracker.h"
#include "app/main_window_services.h"
#include "app/online/rankings_service.h"
#include "app/signal_bridge.h"
#include "app/storage_helpers/job_handlers.h"
#include "app/storage_helpers/storage_helpers.h"
#include "app_test_support.h"
#include "backend_fixture.h"
#include "screenshot.h"
#include "storage/db_connection.h"
#include "storage/jobs_storage.h"
#include "ui/history/stats_enhanced_panel.h"

using namespace std::chrono_literals;

namespace halv {
namespace {

// Runs the history loading, deletion, clean-up, manual finish and cancel, statistics and rankings
// against a real database file and job tracker, with recorders in place of the window. Requests
// are started on a helper object, and their results come back to this window or to the handler
// views through the event loop. A test therefore waits for the work with wait_idle() and then
// spins events until the expected call has been counted. Stored rows and tracker state are set up
// separately, and the fixture's clock decides how old a row is.
class PageWindow : public MainWindowServices {
 public:
  QWidget* widget() override { return nullptr; }
  void update_job(const QVariantMap&) override {}
  void set_game_connected(bool) override {}
  void add_log(const QString& text) override { logs << text; }
  void open_job_summary(const QVariantMap&) override {}
  JobPanelServices* job_panel() override { return nullptr; }
  BreaksPanelServices* breaks_panel() override { return nullptr; }
  void load_jobs_history(const QList<QVariantMap>& rows) override {
    // Recorded at the call itself, so a test can prove that rows from a background load are handed
    // over on the thread that owns the widgets.
    on_gui_thread = QThread::currentThread() == qApp->thread();
    ++loads;
    if (page) page->load_jobs(rows);
    last = rows;
  }
  // Not owned, and null in tests that need only the rows. A page set here must outlive the helper
  // that loads into it.
  StatsEnhancedPanel* page = nullptr;
  QList<QVariantMap> last;
  QStringList logs;
  int loads = 0;
  bool on_gui_thread = false;
};

QVariantMap route(const QString& from, const QString& to, const QString& cargo) {
  return {{"source_city", from}, {"destination_city", to}, {"cargo", cargo}, {"income", 5000},
          {"cargo_mass_kg", 12000}, {"distance_km", 400}};
}
// Only the two cities and the cargo go into the hash, so routes that differ in income or mass
// share one.
QString hash_of(const QVariantMap& r) {
  return build_job_hash_from_data(r["source_city"].toString(), r["destination_city"].toString(),
                                  r["cargo"].toString());
}

class StorageHelpersTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use storage, bridge
  // and tracker without checking them.
  void SetUp() override {
    app_testing::ensure_app_in_polish();
    ASSERT_TRUE(dir.isValid());
    now = std::chrono::system_clock::now();
    storage = std::make_unique<JobsStorage>(dir.path() + "/jobs_storage.db");
    // The lambda reads the member on each call, so `now += 9min` in a test ages the stored rows at
    // once, without real waiting.
    storage->set_clock([this] { return now; });
    ASSERT_TRUE(storage->initialize());
    bridge = std::make_unique<SignalBridge>(&window);
    tracker = std::make_unique<JobTracker>(dir.path() + "/tracker");
  }
  // The helper keeps plain pointers to the fixture's members, so a test holds it in a local
  // variable that ends before they do. With the default grace of zero, clean-up has no start-up
  // delay.
  std::unique_ptr<StorageHelpers> helpers(std::chrono::milliseconds grace = 0ms) {
    StorageHelpers::Options o;
    o.grace_period = grace;
    o.wall_clock = [this] { return now; };
    return std::make_unique<StorageHelpers>(storage.get(), tracker.get(), bridge.get(), &window, o);
  }
  // Writes the stored row only; the tracker learns nothing of it. The result is dereferenced
  // unchecked, so the start must succeed.
  qint64 start(const QVariantMap& r, const QString& uuid, const QString& profile = "p1") {
    return *storage->start_active_job(r, hash_of(r), 1000.0, profile, uuid);
  }
  // The counterpart of start(): the tracker gets the job and no row is written here. Tests of a
  // job known to both call the two with the same route.
  void track(const QVariantMap& r) {
    tracker->_start_job(r, "cargo_market");
    ASSERT_TRUE(tracker->get_current_job().has_value());
  }
  // The statement must return a row, as COUNT(*) does even over an empty table, because the result
  // is dereferenced unchecked. It goes through the storage's own connection.
  int count(const char* sql_text) {
    return storage->connection()->call([&](sqlite3* db) { return sql::query_one(db, sql_text)->first().toInt(); });
  }
  // Members are destroyed from the bottom up: the tracker and the bridge go before the window the
  // bridge points to, and the storage goes before the folder that holds its file.
  QTemporaryDir dir;
  std::chrono::system_clock::time_point now;
  std::unique_ptr<JobsStorage> storage;
  PageWindow window;
  std::unique_ptr<SignalBridge> bridge;
  std::unique_ptr<JobTracker> tracker;
};

// Not a timed test: the figures are printed for the closing note.
TEST_F(StorageHelpersTest, TenThousandJobsLoadWithoutBlockingTheWindow) {
  // One transaction around all the inserts spares a separate commit for each of the 10000 rows.
  storage->connection()->call([](sqlite3* db) {
    sql::Transaction tx(db);
    for (int i = 0; i < 10000; ++i) {
      // Days stay within 1 to 28, so every month gets a valid date. For i = 13 this gives
      // 2025-02-14T13:00:00.
      const QString day = QString("2025-%1-%2T%3:00:00")
                              .arg(i % 12 + 1, 2, 10, QChar('0'))
                              .arg(i % 28 + 1, 2, 10, QChar('0'))
                              .arg(i % 24, 2, 10, QChar('0'));
      // Every ninth row, beginning with the first, is cancelled, so the load meets both states.
      // The running number keeps each job_uuid distinct.
      sql::exec(db,
                "INSERT INTO completed_jobs (source_city, destination_city, cargo, distance_km, cargo_mass_kg, "
                "completed_at, created_at, job_uuid, job_hash, profile_id, max_speed_kmh, status) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {QString("City%1").arg(i % 97), QString("Town%1").arg(i % 89), "Cargo", 50.0 + i % 900, 1000.0 * (i % 30),
                 day, day, QString("seed-%1").arg(i), QString("h%1").arg(i), QVariant(), 40.0 + i % 70,
                 i % 9 == 0 ? "cancelled" : "completed"});
    }
    tx.commit();
  });
  StatsEnhancedPanel page;
  page.resize(1300, 760);
  // The page is shown so that filling and laying out a visible table counts towards the stall.
  page.show();
  window.page = &page;
  auto h = helpers();

  // The GUI thread's longest gap between two 1 ms timer ticks while the load runs.
  qint64 longest_gap_us = 0;
  QElapsedTimer tick_clock;
  tick_clock.start();
  qint64 last_tick = 0;
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    // Nanoseconds become microseconds. Ticks at 1000 and 9000 give a gap of 8000, printed as 8 ms.
    const qint64 t = tick_clock.nsecsElapsed() / 1000;
    longest_gap_us = std::max(longest_gap_us, t - last_tick);
    last_tick = t;
  });
  ticker.start();
  QElapsedTimer load_clock;
  load_clock.start();
  // Set again right before the load, so that time spent on the preparation is not taken for a
  // stall.
  last_tick = tick_clock.nsecsElapsed() / 1000;
  h->load_jobs_from_db();
  ASSERT_TRUE(app_testing::wait_until([&] { return window.loads == 1; }, 20000));
  const qint64 load_ms = load_clock.elapsed();
  // A tick held up by the filling of the table can fire only when events run again; without this
  // spin the longest gap could be missed.
  app_testing::spin(20);
  ticker.stop();
  std::cout << "[history-load] 10000 seeded jobs: load " << load_ms << " ms, longest GUI stall "
            << longest_gap_us / 1000.0 << " ms" << std::endl;
  EXPECT_TRUE(window.on_gui_thread);
  // Of 10000 stored jobs 200 reach the table, and the label counts those shown, not those stored.
  EXPECT_EQ(page.jobs_table->rowCount(), 200);
  EXPECT_EQ(page.total_jobs_label->text(), "Wszystkie zlecenia: 200");
  save_screenshot(&page, "history_page_seeded");
}

// Items may be a map with an id, a bare number or a number as text; whatever cannot be matched is
// skipped without stopping the rest.
TEST_F(StorageHelpersTest, DeleteHardForActiveSoftForCompletedAndOddItemsSkipped) {
  const qint64 active = start(route("Berlin", "Praha", "Apples"), "uuid-a");
  const qint64 done = *storage->add_job(route("Wien", "Brno", "Steel"));
  const qint64 text_id = *storage->add_job(route("Oslo", "Bergen", "Fish"));
  auto h = helpers();
  app_testing::LogCapture log;
  // Three of the five can be deleted. "abc" is no id, and 999 names no active row, so the log
  // reads 3/5 and the window's message counts 3.
  h->on_delete_jobs({QVariantMap{{"id", active}, {"is_active", true}}, done, QString::number(text_id), "abc",
                     QVariantMap{{"id", 999}, {"is_active", true}}});
  h->wait_idle();
  // The reload and the log line are separate calls to the window, so both are awaited before
  // either is read.
  ASSERT_TRUE(app_testing::wait_until([&] { return window.loads == 1 && window.logs.size() == 1; }, 5000));
  EXPECT_TRUE(log.contains("[STORAGE] Deleted 3/5 jobs")) << log.dump();
  EXPECT_EQ(window.logs.first(), "🗑️ Usunięto 3 zleceń");
  EXPECT_EQ(count("SELECT COUNT(*) FROM active_jobs"), 0);
  // The two finished jobs keep their rows, marked as deleted with a time, while the active one is
  // gone from its table altogether.
  EXPECT_EQ(count("SELECT COUNT(*) FROM completed_jobs WHERE status = 'deleted' AND deleted_at IS NOT NULL"), 2);
  // The reloaded history leaves out rows marked as deleted, so nothing remains to show.
  EXPECT_TRUE(window.last.isEmpty());
}

// What the game's block shows: its job (none when `r` is empty).
QVariantMap game_snapshot(const QVariantMap& r) {
  // The job entry is present in either case; an empty map in it is how the game says that it has
  // no job.
  QVariantMap job;
  if (!r.isEmpty())
    job = {{"source_city", r["source_city"]}, {"destination_city", r["destination_city"]}, {"cargo", r["cargo"]},
           {"income", r["income"]}};
  return {{"job", job}, {"truck", QVariantMap{{"odometer", 1000.0}}}};
}

// Walks one helper through the whole sequence: grace period, waiting for the game, a mismatch with
// the tracker, old age, a job only the game knows, and no job at all.
TEST_F(StorageHelpersTest, CleanupRunsOnceTheGracePeriodIsOverAndTheGameHasToldItsJobState) {
  const QVariantMap mine = route("Berlin", "Praha", "Apples");
  track(mine);
  start(mine, "uuid-mine");
  start(route("Wien", "Brno", "Steel"), "uuid-other");
  // Both rows are now equally old, 9 minutes, so when only one of them goes the reason is the
  // mismatch with the tracker and not its age.
  now += 9min;
  StorageHelpers::Options o;
  // The grace period and the recheck interval run in real time, unlike the row ages, so they are
  // kept short.
  o.grace_period = 300ms;
  o.recheck_interval = 100ms;
  o.wall_clock = [this] { return now; };
  auto h = std::make_unique<StorageHelpers>(storage.get(), tracker.get(), bridge.get(), &window, o);
  app_testing::LogCapture log;
  h->cleanup_stale_jobs();  // asked at start-up, inside the grace period
  h->cleanup_stale_jobs();  // a second ask does not run it twice
  EXPECT_TRUE(log.contains("[CLEANUP] Skipping cleanup - app started")) << log.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM active_jobs"), 2);
  // The game is not there yet: nothing is judged, however long it takes.
  ASSERT_TRUE(app_testing::wait_until(
      [&] { return log.contains("[CLEANUP] Waiting for the game's job state before judging stored jobs"); }, 5000));
  // Twice the grace period and six recheck intervals: time enough for a wrong clean-up to show
  // itself.
  app_testing::spin(600);
  EXPECT_EQ(count("SELECT COUNT(*) FROM active_jobs"), 2);
  EXPECT_FALSE(log.contains("[CLEANUP] Found")) << log.dump();
  // The game shows the tracker's job: its state is taken in, and the other row is judged once
  // the game's state has held a moment.
  auto job_clock = std::make_shared<QDateTime>(QDateTime::currentDateTime());
  // The job clock is global and now moves only when the test moves it. The lambda holds its own
  // share of the time value, so it stays valid even if a failed ASSERT leaves the test early.
  set_job_clock([job_clock] { return *job_clock; });
  tracker->process_telemetry(game_snapshot(mine));
  // Real time passes but the job clock stands still, so the game's state has not held at all as
  // far as the rules can tell.
  app_testing::spin(300);
  EXPECT_EQ(count("SELECT COUNT(*) FROM active_jobs"), 2) << "the game's state is too fresh\n" << log.dump();
  // The clock moves before each snapshot and the loop runs once more at the limit, so the total
  // always exceeds it. With a limit of 10000 ms there would be three steps, ending at 12000.
  for (qint64 held = 0; held <= JobLifecycle::kSettleMs; held += 4000) {
    *job_clock = job_clock->addMSecs(4000);
    tracker->process_telemetry(game_snapshot(mine));
  }
  ASSERT_TRUE(app_testing::wait_until([&] { return window.loads == 1; }, 5000)) << log.dump();
  h->wait_idle();
  // Clean-up was asked for twice during the grace period, and a single finding shows that the
  // requests were merged.
  EXPECT_EQ(log.count("[CLEANUP] Found 1 stale jobs"), 1) << log.dump();
  EXPECT_TRUE(log.contains("[CLEANUP] Job in DB doesn't match tracker: Wien->Brno - marking as cancelled"));
  // A stale job is not lost: it moves to the finished jobs as cancelled, with a reason that tells
  // it from one cancelled by hand.
  const auto cancelled = storage->get_completed_job_by_hash(hash_of(route("Wien", "Brno", "Steel")));
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ((*cancelled)["cancellation_reason"].toString(), StorageHelpers::kStaleReason);
  EXPECT_EQ(count("SELECT COUNT(*) FROM active_jobs"), 1);  // the tracker's own, 9 minutes old

  // Raises the age of the remaining row from 9 to 11 minutes, which crosses the limit: now even
  // the job that the tracker holds is stale.
  now += 2min;
  h->cleanup_stale_jobs();
  h->wait_idle();
  EXPECT_EQ(count("SELECT COUNT(*) FROM active_jobs"), 0);
  EXPECT_TRUE(log.contains("[CLEANUP] Stale job found: Berlin->Praha (last update: 11 min ago)")) << log.dump();

  // The game shows a job the tracker has not taken up yet: its stored row is the game's.
  tracker->reset();
  // Stored at the current fixture time, so this row is fresh and its age cannot be what decides
  // the next two checks.
  start(route("Gdansk", "Lodz", "Fish"), "uuid-lone");
  // One snapshot with the job clock standing still is too little for the tracker to take the job
  // up, so the row can be kept only by comparison with the game itself.
  tracker->process_telemetry(game_snapshot(route("Gdansk", "Lodz", "Fish")));
  h->cleanup_stale_jobs();
  h->wait_idle();
  EXPECT_EQ(count("SELECT COUNT(*) FROM active_jobs"), 1);
  // The game shows no job: every active record is stale.
  tracker->process_telemetry(game_snapshot({}));
  h->cleanup_stale_jobs();
  h->wait_idle();
  EXPECT_EQ(count("SELECT COUNT(*) FROM active_jobs"), 0);
  EXPECT_TRUE(log.contains("[CLEANUP] Job in DB but not in tracker: Gdansk->Lodz - marking as cancelled"));
  // An empty function takes the test's clock out again, so that later tests do not run on frozen
  // time.
  set_job_clock({});
}

// Adds recorders for the four views that the handlers report to. The counters let a test wait for
// a call even when the values it brings equal those already held.
class JobHandlersTest : public StorageHelpersTest {
 protected:
  // Without a rankings service the handlers still work, and the rank in the statistics stays a
  // dash. The views capture the fixture, so the handlers must end before it does.
  std::unique_ptr<JobHandlers> handlers(std::shared_ptr<RankingsService> rankings = nullptr) {
    JobHandlerViews v;
    v.toast = [this](const QString& kind, const QString& message) { toasts << kind + ": " + message; };
    v.update_stats = [this](const StatsFigures& f) { figures = f, ++stats_calls; };
    v.update_incomplete_jobs = [this](const QList<QVariantMap>& rows) { incomplete = rows; };
    v.update_rankings = [this](const QVariantMap& r, std::optional<qint64> mine) {
      rankings_shown = r, my_rank = mine, ++ranking_calls;
    };
    return std::make_unique<JobHandlers>(storage.get(), tracker.get(), bridge.get(), std::move(rankings), v,
                                         [this] { return local_now; });
  }
  // wait_idle() covers the work, but the toast arrives through the event loop and needs the second
  // wait. The count is the total since the test began, not the number of new toasts, hence 1, 2,
  // 3, 4 in successive calls.
  void settle(JobHandlers& h, int toast_count) {
    h.wait_idle();
    ASSERT_TRUE(app_testing::wait_until([&] { return toasts.size() >= toast_count; }, 5000));
  }
  QStringList toasts;
  StatsFigures figures;
  int stats_calls = 0;
  QList<QVariantMap> incomplete;
  QVariantMap rankings_shown;
  std::optional<qint64> my_rank;
  int ranking_calls = 0;
  // Taken once per test and separate from `now`, which drives the storage; moving one does not
  // move the other.
  QDateTime local_now = QDateTime::currentDateTime();
};

// A job closed by hand can still be delivered in the game afterwards, and the tracker's mark keeps
// that delivery from being reported as a second one.
TEST_F(JobHandlersTest, ManualFinishIsKnownToTheTrackerSoTheGamesDeliveryAddsNoSecondRecord) {
  const QVariantMap r = route("Berlin", "Praha", "Apples");
  track(r);
  start(r, "uuid-fin");
  int delivered_callbacks = 0;
  // Stands in for the code that would store a delivery, so a count of 0 means that no second
  // record would be written.
  tracker->set_on_job_delivered([&](const Job&) { ++delivered_callbacks; });
  QSignalSpy refresh(bridge.get(), &SignalBridge::refresh_history_signal);
  auto h = handlers();
  h->on_manual_finish_job("uuid-fin");
  settle(*h, 1);
  EXPECT_EQ(toasts.last(), "success: Zlecenie ręcznie zakończone");
  EXPECT_EQ(count("SELECT COUNT(*) FROM completed_jobs WHERE job_uuid = 'uuid-fin' AND status = 'completed'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM active_jobs"), 0);
  EXPECT_TRUE(tracker->is_settled_by_hand());
  // The game's own delivery arrives after the manual finish and is swallowed, because the job is
  // marked as settled by hand.
  tracker->on_job_delivered();
  EXPECT_EQ(delivered_callbacks, 0);
  // The next job is reported as usual.
  track(route("Wien", "Brno", "Steel"));
  // Starting another job cleared the mark, so this delivery gets through and the count becomes 1.
  tracker->on_job_delivered();
  EXPECT_EQ(delivered_callbacks, 1);
  ASSERT_TRUE(app_testing::wait_until([&] { return refresh.count() == 1; }, 2000));
}

// Covers the other places a uuid can be found: among the finished jobs, nowhere, and among the
// active ones for a cancel.
TEST_F(JobHandlersTest, ManualFinishOfCompletedOrUnknownAndManualCancel) {
  const QVariantMap r = route("Wien", "Brno", "Steel");
  start(r, "uuid-c");
  // The cancel moves the row out of the active jobs, so the finish below has to find it among the
  // finished ones and change its status there.
  ASSERT_TRUE(storage->update_job_status("uuid-c", "cancelled", {{"reason", "User cancelled in game"}}));
  auto h = handlers();
  h->on_manual_finish_job("uuid-c");
  settle(*h, 1);
  EXPECT_EQ(toasts.last(), "success: Status zmieniony na zakończone");
  EXPECT_EQ(count("SELECT COUNT(*) FROM completed_jobs WHERE job_uuid = 'uuid-c' AND status = 'completed'"), 1);
  h->on_manual_finish_job("uuid-none");
  settle(*h, 2);
  EXPECT_EQ(toasts.last(), "warning: Zlecenie nie znalezione w bazie");

  const QVariantMap other = route("Oslo", "Bergen", "Fish");
  // The tracker must hold this same job, or the cancel would have nothing to mark as settled by
  // hand.
  track(other);
  start(other, "uuid-x");
  h->on_manual_cancel_job("uuid-x");
  settle(*h, 3);
  EXPECT_EQ(toasts.last(), "success: Zlecenie ręcznie anulowane");
  EXPECT_EQ((*storage->get_completed_job_by_hash(hash_of(other)))["cancellation_reason"].toString(), "Anulowano ręcznie");
  EXPECT_TRUE(tracker->is_settled_by_hand());
  // Nothing to cancel is not reported as a success.
  h->on_manual_cancel_job("uuid-x");
  settle(*h, 4);
  // The first cancel already removed the active row. Only the beginning of the message is
  // compared, since the rest is the detail of the failure.
  EXPECT_TRUE(toasts.last().startsWith("error: Błąd anulowania: ")) << toasts.last().toStdString();
}

// Starts from an empty database, where the average over no jobs must be 0 and not a division by
// zero, and then adds known figures.
TEST_F(JobHandlersTest, StatisticsFromTheStoredRows) {
  auto h = handlers();
  h->load_stats();
  settle(*h, 0);
  ASSERT_TRUE(app_testing::wait_until([&] { return stats_calls == 1; }, 5000));
  EXPECT_EQ(figures.jobs, 0);
  EXPECT_EQ(figures.avg_speed_kmh, 0.0);
  EXPECT_EQ(figures.rank, "—");

  // Both records count towards the first group: 100 + 50 = 150 km, 24.5 + 10 = 34.5 t, and an
  // average speed of (100 + 120) / 2 = 110. Only the one passed with true enters the totals, which
  // therefore stay at 100 km and one job.
  ASSERT_TRUE(storage->increment_stats(100.0, 24.5, 100.0, true));
  ASSERT_TRUE(storage->increment_stats(50.0, 10.0, 120.0, false));
  start(route("Berlin", "Praha", "Apples"), "uuid-active");
  start(route("Wien", "Brno", "Steel"), "uuid-gone");
  ASSERT_TRUE(storage->update_job_status("uuid-gone", "cancelled", {{"reason", "x"}}));
  start(route("Oslo", "Bergen", "Fish"), "uuid-old");
  ASSERT_TRUE(storage->update_job_status("uuid-old", "cancelled", {{"reason", "x"}}));
  // The same month of another year is not this month.
  storage->connection()->call([](sqlite3* db) {
    // The date is moved back directly in the table, because cancelling always stamps the present.
    // It keeps its month and loses a year, so a comparison by month alone would wrongly list the
    // job.
    return sql::exec(db, "UPDATE completed_jobs SET completed_at = ? WHERE job_uuid = 'uuid-old'",
                     {QDateTime::currentDateTimeUtc().addYears(-1).toString(Qt::ISODate)});
  });
  h->load_stats();
  h->wait_idle();
  ASSERT_TRUE(app_testing::wait_until([&] { return stats_calls == 2; }, 5000));
  EXPECT_DOUBLE_EQ(figures.distance_km, 150.0);
  EXPECT_EQ(figures.jobs, 2);
  EXPECT_DOUBLE_EQ(figures.avg_speed_kmh, 110.0);
  EXPECT_DOUBLE_EQ(figures.cargo_tons, 34.5);
  EXPECT_DOUBLE_EQ(figures.total_distance_km, 100.0);
  EXPECT_EQ(figures.total_jobs, 1);
  EXPECT_DOUBLE_EQ(figures.total_avg_speed_kmh, 100.0);
  // The active job comes first, then this month's cancelled one; the row moved back a year is left
  // out.
  ASSERT_EQ(incomplete.size(), 2);
  EXPECT_EQ(incomplete[0]["job_uuid"].toString(), "uuid-active");
  EXPECT_EQ(incomplete[1]["job_uuid"].toString(), "uuid-gone");
}

// Changing the period loads quietly, while a refresh asked for by the user also confirms with a
// toast.
TEST_F(JobHandlersTest, RankingsAndOwnRankFromTheTestBackend) {
  auto backend = backend_testing::start_backend();
  ASSERT_TRUE(backend);
  // The local server has to be trusted before the client makes its first HTTPS request, or the
  // connection would be refused.
  backend_testing::trust(*backend);
  auto service = std::make_shared<RankingsService>(backend_testing::logged_in_client(*backend));
  auto h = handlers(service);
  h->on_period_changed("monthly");
  h->wait_idle();
  ASSERT_TRUE(app_testing::wait_until([&] { return ranking_calls == 1; }, 10000));
  EXPECT_EQ(rankings_shown["entries"].toList().size(), 3);
  EXPECT_EQ(my_rank, 2);
  EXPECT_TRUE(toasts.isEmpty());
  h->on_refresh_rankings("yearly");
  settle(*h, 1);
  EXPECT_EQ(toasts.last(), "success: Rankingi odświeżone");
  // The statistics fetch the own rank through the same service and show it as "#2", without
  // another call to the rankings view.
  h->load_stats();
  h->wait_idle();
  ASSERT_TRUE(app_testing::wait_until([&] { return stats_calls == 1; }, 10000));
  EXPECT_EQ(figures.rank, "#2");

  // A failing backend leaves the panel as it is.
  backend->script("GET", "/rankings/zorvik/global", backend_testing::Script::json(500, {}));
  h->on_refresh_rankings("monthly");
  h->wait_idle();
  // Gives a late call time to arrive, since the test is about one that must not come.
  app_testing::spin(50);
  // The two calls are the period change and the yearly refresh; the failed request added none, so
  // the panel keeps its last good table.
  EXPECT_EQ(ranking_calls, 2);
}

}  // namespace
}  // namespace halv
