// The launcher's handlers around a delivery: breaks booked to the job they were taken in, the
// delivery handler's report, statistics and notice on its worker thread, the rankings
// submission against the local HTTPS backend, the update offers and the second block reader.
#include <gtest/gtest.h>

#include <chrono>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QProgressBar>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include "app/translations.h"
#include "app/app_state.h"
#include "app/breaks/break_integration.h"
#include "app/job_hash.h"
#include "app/jobs/job_event_logger.h"
#include "app/jobs/job_state_file.h"
#include "app/jobs/job_tracker.h"
#include "app/launcher/delivery_handlers.h"
#include "app/online/job_sync_service.h"
#include "app/launcher/job_callbacks.h"
#include "app/launcher/snapshot_dispatch.h"
#include "app/launcher/update_offer.h"
#include "app/notifications.h"
#include "app/online/live_job_tracker.h"
#include "app/online/rankings_service.h"
#include "app/reports/job_report_link.h"
#include "app/reports/job_report_manager.h"
#include "app/reports/post_job_report.h"
#include "app/signal_bridge.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "backend_fixture.h"
#include "core/scs_telemetry_mmap.h"
#include "core/update_checker.h"
#include "platform/shared_memory.h"
#include "snapshot_replay.h"
#include "storage/jobs_storage.h"
#include "storage/db_connection.h"
#include "storage/report_storage.h"
#include "storage/zorvik_api_wrapper.h"
#include "test_support.h"

namespace {

using namespace halv;

// The job is already in delivery with its cargo loaded, so a test can hand it straight to the
// active and delivered handlers without driving it through a tracker. The first four values are
// the ones the tests pass to build_job_hash_from_data, which is how they find its row again. The
// mass is in kilograms: 24500.0 shows up as 24.5 tonnes in the statistics.
Job make_job(const char* from, const char* to, const char* cargo, qint64 income, double mass = 0.0) {
  Job job;
  job.from_city = from;
  job.to_city = to;
  job.cargo = cargo;
  job.income = income;
  job.cargo_mass = mass;
  job.state = JobPhase::IN_DELIVERY;
  job.is_cargo_loaded = true;
  return job;
}

// One job database, tracker, bridge and the launcher's job and break callbacks over it.
class Delivery : public ::testing::Test {
 protected:
  // The process-wide parts (state, job completed callback, live tracker, event logger) are reset
  // first, so that nothing from an earlier test reaches the objects built below. The storage is
  // initialised before the tracker and the callbacks get it.
  void SetUp() override {
    app_testing::ensure_app();
    reset_state();
    clear_job_state();
    clear_job_completed_callback();
    init_live_job_tracker(nullptr);
    init_event_logger(temp.filePath("job_events"));
    // database_path() is virtual and is called from here rather than from a constructor, where an
    // override in a derived fixture would not be reached. The full-disk fixture relies on this.
    storage = std::make_unique<JobsStorage>(database_path());
    ASSERT_TRUE(storage->initialize());
    bridge = std::make_unique<SignalBridge>(nullptr);
    tracker = std::make_unique<JobTracker>(temp.filePath("storage"));
    tracker->set_storage(storage.get());
    // The recorder opens the same database file as the storage. Its job numbers can therefore be
    // compared with the ids of the rows the storage returns.
    breaks = std::make_unique<BreakIntegration>(database_path());
    callbacks = std::make_unique<JobCallbacks>(tracker.get(), storage.get(), bridge.get());
    callbacks->set_break_integration(breaks.get());
    callbacks->register_with_tracker();
    break_callbacks = std::make_unique<BreakCallbacks>(breaks.get(), tracker.get(), bridge.get());
    JobCallbacks* jobs = callbacks.get();
    // The break callbacks learn from the job callbacks which row a job was given, so a break is
    // booked to the id of that row. When a job has no row, its route's number is used instead.
    break_callbacks->set_booked_row([jobs](const Job& job) { return jobs->booked_row_for(job); });
    // With a direct connection the counter rises in the thread that emits the signal, without an
    // event loop. The delivery handler works on a thread of its own, which is why the counter is
    // atomic.
    QObject::connect(bridge.get(), &SignalBridge::refresh_stats_signal, bridge.get(), [this] { ++stats_refreshes; },
                     Qt::DirectConnection);
  }
  // The order matters: the worker uses the callbacks, the storage and the bridge through plain
  // pointers, so it must be idle and its handlers gone before the callbacks are destroyed. The
  // global callbacks and loggers are cleared last, so the next test starts without them.
  void TearDown() override {
    if (handlers) handlers->wait_idle();
    handlers.reset();
    callbacks.reset();
    breaks->shutdown();
    clear_job_completed_callback();
    init_live_job_tracker(nullptr);
    clear_event_logger();
    clear_job_state();
  }
  virtual QString database_path() const { return temp.filePath("jobs_storage.db"); }
  // Only tests that need the worker call this. The others call the job callbacks directly and see
  // the result as soon as the call returns. The views are moved into the handlers, and default
  // views leave the report writer and the dialog unset.
  void make_handlers(DeliveryViews views = {}) {
    handlers = std::make_unique<DeliveryHandlers>(callbacks.get(), storage.get(), bridge.get(), std::move(views));
    DeliveryHandlers* h = handlers.get();
    tracker->set_on_job_delivered([h](const Job& job) { h->on_job_delivered_sync(job); });
  }
  // Takes the launcher's own route for a job that became active: one call gives the job its active
  // row and books the breaks to it. The tests check both results afterwards.
  void activate(const Job& job) {
    DeliveryHandlers::on_job_active_with_breaks(callbacks.get(), break_callbacks.get(), job, "🚚 W drodze");
  }

  // Members are destroyed in reverse order, so the folder, declared first, is removed only after
  // the storage and the other objects with files in it are gone. Keep it first.
  QTemporaryDir temp;
  std::unique_ptr<JobsStorage> storage;
  std::unique_ptr<SignalBridge> bridge;
  std::unique_ptr<JobTracker> tracker;
  std::unique_ptr<BreakIntegration> breaks;
  std::unique_ptr<JobCallbacks> callbacks;
  std::unique_ptr<BreakCallbacks> break_callbacks;
  std::unique_ptr<DeliveryHandlers> handlers;
  std::atomic<int> stats_refreshes{0};
};

// The job database on a small disk that the test fills while a job runs.
class DeliveryOnAFullDisk : public Delivery {
 protected:
  // Only the database lies on the small disk. The journals and the tracker's own files stay in the
  // temporary folder, so filling the disk makes the database writes fail and leaves the rest
  // working.
  QString database_path() const override { return QDir(disk.path()).filePath("jobs_storage.db"); }
  app_testing::SmallDisk disk{1024};
};

// The recorder stores a break against its active job: that must be the job being driven, and
// none between two jobs.
TEST_F(Delivery, BreaksAreBookedToTheJobDuringWhichTheyWereTaken) {
  const Job a = make_job("Praha", "Berlin", "Apples", 12500);
  const Job b = make_job("Wien", "Graz", "Milk", 900);
  activate(a);
  const auto row_a = storage->get_active_job(build_job_hash_from_data("Praha", "Berlin", "Apples", 12500));
  ASSERT_TRUE(row_a);
  EXPECT_EQ(breaks->active_job_id(), row_a->value("id").toLongLong()) << "the job's own row";
  // A delivery has two steps: capture_delivery takes the job's figures at that moment, and
  // on_job_delivered stores them and ends the booking. They are separate so that the second can
  // run later, as in the late delivery below.
  callbacks->on_job_delivered(callbacks->capture_delivery(a));
  EXPECT_FALSE(breaks->active_job_id()) << "a break after the delivery is not the delivered job's";
  activate(b);
  const auto row_b = storage->get_active_job(build_job_hash_from_data("Wien", "Graz", "Milk", 900));
  ASSERT_TRUE(row_b);
  EXPECT_EQ(breaks->active_job_id(), row_b->value("id").toLongLong());
  callbacks->on_job_cancelled(b);
  EXPECT_FALSE(breaks->active_job_id()) << "nor after a cancellation";

  // The same route again within 30 days gets no row: its route's number stands in, the same
  // for the same job, and its end still ends the booking.
  activate(a);
  EXPECT_EQ(breaks->active_job_id(), BreakCallbacks::job_number(a));
  // The number follows from the job's values and not from the object: a job built anew from the
  // same four values must give the number the booking already holds.
  EXPECT_EQ(break_callbacks->current_job_number(),
            BreakCallbacks::job_number(make_job("Praha", "Berlin", "Apples", 12500)));
  EXPECT_NE(BreakCallbacks::job_number(a), BreakCallbacks::job_number(b));
  callbacks->on_job_delivered(callbacks->capture_delivery(a));
  EXPECT_FALSE(breaks->active_job_id());

  // A delivery handled late, after the next job became active, leaves that job's booking alone.
  const Job c = make_job("Lyon", "Nice", "Wood", 700);
  const Job d = make_job("Roma", "Bari", "Wine", 800);
  activate(c);
  // The figures are taken while c is still the booked job and are handled only after d has
  // replaced it. Ending the booking must therefore check whose booking it is; clearing it
  // unconditionally would lose the breaks taken during d.
  const DeliveryFigures late = callbacks->capture_delivery(c);
  activate(d);
  const auto row_d = storage->get_active_job(build_job_hash_from_data("Roma", "Bari", "Wine", 800));
  ASSERT_TRUE(row_d);
  callbacks->on_job_delivered(late);
  EXPECT_EQ(breaks->active_job_id(), row_d->value("id").toLongLong());
}

// A program killed right after the game delivered leaves the job's active row and the breaks
// recorded against it, but not its recorder's state: the next start stores the delivery before
// it has taken the job up, and the job still gets its break totals.
TEST_F(Delivery, ADeliveryStoredByTheNextStartGetsTheBreaksTheKilledProgramRecorded) {
  const Job a = make_job("Praha", "Berlin", "Apples", 12500);
  activate(a);
  const auto row = storage->get_active_job(build_job_hash_from_data("Praha", "Berlin", "Apples", 12500));
  ASSERT_TRUE(row);
  const qint64 id = row->value("id").toLongLong();
  ASSERT_EQ(breaks->active_job_id(), id);
  // One valid break of 45 minutes out of 45 required, written directly against the active row as
  // the killed program's recorder would have left it. It leads to the totals checked at the end: 1
  // break, 45 minutes, compliant.
  storage->connection()->call([id](sqlite3* db) {
    return sql::exec(db, "INSERT INTO breaks_tracking (job_id, required_min, actual_min, valid) VALUES (?, 45, 45, 1)",
                     {id});
  });
  // Captured before the recorder is replaced, as these are the figures that outlive the killed
  // program.
  DeliveryFigures figures = callbacks->capture_delivery(a);

  // The next start: a recorder and callbacks that never booked the job.
  callbacks.reset();
  breaks->shutdown();
  breaks = std::make_unique<BreakIntegration>(database_path());
  callbacks = std::make_unique<JobCallbacks>(tracker.get(), storage.get(), bridge.get());
  callbacks->set_break_integration(breaks.get());
  // Marks the figures as a delivery stored again by a later start. With the break job id removed
  // as well, and a recorder that has no active job, the break totals can be reached only through
  // the job's active row.
  figures.retry = true;
  figures.break_job_id.reset();
  ASSERT_FALSE(breaks->active_job_id());
  callbacks->on_job_delivered(figures);

  const auto stored = storage->connection()->call([](sqlite3* db) {
    return sql::query_one(db, "SELECT status, total_breaks, total_break_time_min, eu_compliant FROM completed_jobs");
  });
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->value("status").toString(), "completed");
  EXPECT_EQ(stored->value("total_breaks").toInt(), 1);
  EXPECT_EQ(stored->value("total_break_time_min").toInt(), 45);
  EXPECT_EQ(stored->value("eu_compliant").toInt(), 1);
}

TEST_F(Delivery, TheSnapshotGetsTheBreakStateUntilTheRecorderShutsDown) {
  QVariantMap snapshot{{"truck", QVariantMap{{"speed_kmh", 0.0}, {"odometer", 1000.0}}}};
  // The map is passed by reference and the break state is written into it, so whoever handles the
  // same snapshot next finds it there. After the shutdown the snapshot passes through without that
  // key.
  break_callbacks->on_telemetry(snapshot);
  ASSERT_TRUE(snapshot.contains("break_state"));
  EXPECT_TRUE(snapshot.value("break_state").toMap().contains("on_break"));
  breaks->shutdown();
  QVariantMap later{{"truck", QVariantMap{{"speed_kmh", 0.0}}}};
  break_callbacks->on_telemetry(later);
  EXPECT_FALSE(later.contains("break_state"));
}

// The statistics rule, the journal's report and its dialog, and the notice, per delivery.
TEST_F(Delivery, TheDeliveryHandlerCountsReportsAndRefreshesOnItsWorker) {
  set_language("pl");  // the notice's Polish text
  post_job::JobReportManager reports(temp.filePath("job_reports"));
  // The counter and the flag are atomic because the view callbacks are called by the delivery
  // handler, which has a worker thread. The flag records which thread the dialog callback really
  // ran on.
  std::atomic<int> opened{0};
  std::atomic<bool> opened_on_gui{false};
  QString opened_uuid;
  QVariantMap opened_premium;
  QString bad_report = temp.filePath("broken.json");
  {
    // The inner block closes the file before anything reads it. Its text is cut-off JSON, so the
    // path exists but the report in it cannot be parsed.
    QFile f(bad_report);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{ not json");
  }
  bool write_bad = false;
  DeliveryViews views;
  // write_bad is captured by reference and set anew for each case, so one set of handlers can
  // return either a real report made from the journal or the path of the broken file.
  views.write_report = [&](const QVariantMap& journal) {
    return write_bad ? bad_report : reports.generate_from_event_log(journal);
  };
  views.open_job_report = [&](const QVariantMap& report) {
    // The dialog must be opened on the application's thread, although the report is prepared by
    // the delivery handler's worker. Widgets may be used on the GUI thread only.
    opened_on_gui = QThread::currentThread() == QCoreApplication::instance()->thread();
    opened_uuid = report.value("job_uuid").toString();
    opened_premium = report.value("premium_data").toMap();
    ++opened;
    return true;
  };
  make_handlers(views);
  QWidget window;
  get_notifications().set_parent(&window);
  // Inputs and expected results side by side. The maximum speed decides the ranking: 100.0 still
  // ranks and 100.1 does not. The tonnes are the mass divided by 1000, so 24500.0 gives 24.5. The
  // journal, the broken report and the login vary independently of the ranking.
  struct Case {
    const char* name;
    double max_speed;
    double mass;
    bool journal;
    bool bad_report;
    bool logged_in;
    bool ranking;
    double tonnes;
    QList<int> refuels;  // costs of the refuels during the job
  } cases[] = {
      {"exactly 100 km/h counts", 100.0, 24500.0, true, false, true, true, 24.5, {}},
      {"100.1 km/h does not", 100.1, 10000.0, true, false, false, false, 10.0, {200, 50}},
      {"no journal: no report, still counted", 80.0, 0.0, false, false, false, true, 0.0, {}},
      {"an unreadable report opens no dialog", 90.0, 1000.0, true, true, false, true, 1.0, {}},
  };
  int n = 0;
  // The database is kept across the cases, so the expected totals add up. After the second case
  // all jobs carry 34.5 tonnes and the ranking ones 24.5; at the end it is 4 jobs with 35.5
  // tonnes, of which 3 with 25.5 tonnes rank.
  double ranking_tonnes = 0.0, all_tonnes = 0.0;
  int ranking_jobs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    write_bad = c.bad_report;
    if (c.logged_in)
      init_job_completed_callback(nullptr, storage.get(), &window);
    else
      clear_job_completed_callback();
    // The destination is numbered (Ort 1, Ort 2 and so on) so that every case is a new route. A
    // repeated route would fall under the 30-day rule and would not rank.
    const Job job = make_job("Praha", QString("Ort %1").arg(n).toUtf8().constData(), "Apples", 1000, c.mass);
    // The journal is the source of the report. A case without one closes any journal still open,
    // since otherwise its delivery could be reported from the previous case's events.
    const auto logger = get_event_logger();
    if (c.journal) {
      logger->start_job_log(QString("uuid-%1").arg(n), "driver", {{"cargo", "Apples"}});
      for (int cost : c.refuels)
        logger->log_event("refuel", {{"refuel_data", QVariantMap{{"fuel_added_liters", 100.0}, {"fuel_cost", cost}}}});
    } else if (logger->is_active())
      logger->close_log();
    // Puts the maximum speed straight into the tracker, where the delivery takes it from, so the
    // case needs no drive at that speed.
    tracker->restore_max_speed_kmh(c.max_speed);
    const int opened_before = opened, refreshes_before = stats_refreshes;
    // Empties the toast so that the previous case's notice cannot pass for this one's. This
    // matters most for the case that is logged out and expects no notice.
    if (ToastNotification* t = get_notifications().toast()) t->clear();
    handlers->on_job_delivered_sync(job);
    handlers->wait_idle();
    // An idle worker is not enough: what it passed on to the GUI thread runs only when the event
    // loop does. Without these 100 ms the dialog and the notice could still be waiting.
    app_testing::spin(100);
    EXPECT_EQ(stats_refreshes, refreshes_before + 1);
    EXPECT_EQ(opened, opened_before + (c.journal && !c.bad_report ? 1 : 0));
    if (c.journal && !c.bad_report) {
      EXPECT_TRUE(opened_on_gui);
      EXPECT_EQ(opened_uuid, QString("uuid-%1").arg(n));
      // The dialog shows the fuel the job paid for, as the job's report holds it.
      int fuel = 0;
      for (int cost : c.refuels) fuel += cost;
      // Two refuels of 200 and 50 must give 250 in the second case; the first case has no refuels
      // and gives 0.
      EXPECT_EQ(opened_premium.value("fuel_cost").toInt(), fuel);
    }
    all_tonnes += c.tonnes;
    if (c.ranking) {
      ++ranking_jobs;
      ranking_tonnes += c.tonnes;
    }
    const auto total = storage->get_total_stats();
    ASSERT_TRUE(total);
    EXPECT_EQ(total->value("total_jobs").toInt(), n);
    EXPECT_EQ(total->value("ranking_jobs").toInt(), ranking_jobs);
    EXPECT_NEAR(total->value("total_cargo_tons").toDouble(), all_tonnes, 1e-9);
    EXPECT_NEAR(total->value("ranking_cargo_tons").toDouble(), ranking_tonnes, 1e-9);
    ToastNotification* toast = get_notifications().toast();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->text().contains("Zlecenie ukończone!"), c.logged_in) << toast->text().toStdString();
    if (c.logged_in) {
      EXPECT_TRUE(toast->text().contains(job.from_city + " → " + job.to_city));
    }
    // The job's income was 1000 while 0 is passed here, so the row is found only if the income
    // does not set the hash apart. The route and the cargo are what identify the job.
    EXPECT_TRUE(storage->get_completed_job_by_hash(build_job_hash_from_data(job.from_city, job.to_city, job.cargo, 0)))
        << "the database step ran";
  }
  set_language("en");
}

// A whole job replayed through the tracker while logged in to the local backend: the
// submission carries the row's own uuid and marks only that row as sent.
class OnlineDelivery : public backend_testing::BackendSuite<OnlineDelivery> {
 protected:
  void TearDown() override {
    init_live_job_tracker(nullptr);
    clear_job_completed_callback();
    clear_event_logger();
    clear_job_state();
  }
};

TEST_F(OnlineDelivery, ASubmittedJobIsMarkedAndARefusedOneWaitsForTheNextStart) {
  replay::FakeClock clock;
  std::vector<replay::Step> steps;
  std::string error;
  ASSERT_TRUE(replay::load(replay::replay_path("job_delivered.jsonl"), &steps, &error)) << error;
  const QString hash = build_job_hash_from_data("Praha", "Berlin", "Apples", 12500);
  struct Case {
    const char* name;
    int status;
    bool synced;
  } cases[] = {{"accepted", 200, true}, {"refused", 500, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_state();
    clear_job_state();
    // Requests and scripted answers outlive a case because the backend is shared. Without clearing
    // them, the second case would count the first one's submission. The accepted case uses the
    // backend's standard answer and only the refused one scripts its own.
    backend_->clear_requests();
    backend_->clear_scripts();
    if (c.status != 200) backend_->script("POST", "/rankings/zorvik/submit", backend_testing::Script::json(c.status, {}));
    QTemporaryDir dir;
    init_event_logger(dir.filePath("job_events"));
    init_live_job_tracker(init_zorvik_api(*client_));
    JobsStorage storage(dir.filePath("jobs_storage.db"));
    ASSERT_TRUE(storage.initialize());
    // The same route delivered 40 days ago and never sent: this delivery's mark is not its.
    const auto real_now = std::chrono::system_clock::now();
    // Forty days lies outside the 30-day window, so the older row does not keep the new delivery
    // out of the rankings. The empty clock set afterwards returns the storage to the real time, so
    // the replayed job is stored as of today.
    storage.set_clock([&] { return real_now - std::chrono::hours(24 * 40); });
    const auto older = storage.add_job({{"source_city", "Praha"}, {"destination_city", "Berlin"}, {"cargo", "Apples"},
                                        {"job_hash", hash}, {"status", "completed"}, {"distance_km", 300.0}});
    storage.set_clock({});
    ASSERT_TRUE(older);
    SignalBridge bridge(nullptr);
    JobTracker tracker(dir.filePath("storage"));
    tracker.set_storage(&storage);
    JobCallbacks callbacks(&tracker, &storage, &bridge);
    callbacks.register_with_tracker();
    DeliveryHandlers handlers(&callbacks, &storage, &bridge, {});
    tracker.set_on_job_delivered([&](const Job& job) { handlers.on_job_delivered_sync(job); });
    tracker.set_on_job_active([&](const Job& job, const QString& status) {
      // The null stands for the break callbacks: this test runs without a break recorder, and the
      // job callbacks still have to get the active job.
      DeliveryHandlers::on_job_active_with_breaks(&callbacks, nullptr, job, status);
    });
    SnapshotDispatch dispatch(&tracker, &storage, &bridge);
    dispatch.set_economy_source([] { return std::optional<QVariantMap>(); });
    // From here each snapshot takes the program's own path: the dispatch passes it to the tracker,
    // the tracker reports the active job and the delivery, and the handlers store and submit it.
    replay::Replay feed([&](QVariantMap& s) { dispatch.on_telemetry(s); });
    ASSERT_TRUE(feed.play(steps, &error)) << error;
    // The row is stored, submitted and marked on the worker. Reading the database earlier could
    // find the row missing or not yet marked.
    handlers.wait_idle();
    const auto row = storage.get_completed_job_by_hash(hash);
    ASSERT_TRUE(row);
    const QList<backend_testing::RecordedRequest> sent = backend_->requests_to("/rankings/zorvik/submit");
    ASSERT_GE(sent.size(), 1);
    // The backend must receive the uuid that the row itself holds, since only then can the answer
    // be matched to this row and not to the older one with the same hash.
    EXPECT_EQ(sent.front().json().value("job_uuid").toString(), row->value("job_uuid").toString());
    EXPECT_NEAR(sent.front().json().value("distance_km").toDouble(), 2.2, 1e-6);
    EXPECT_EQ(row->value("synced_to_wordpress").toInt() == 1, c.synced);
    EXPECT_NE(row->value("id").toLongLong(), *older);
    bool seen_older = false;
    for (const DbRow& r : storage.get_jobs(100)) {
      if (r.value("id").toLongLong() != *older) continue;
      seen_older = true;
      EXPECT_TRUE(r.contains("synced_to_wordpress"));
      EXPECT_EQ(r.value("synced_to_wordpress").toInt(), 0);
    }
    EXPECT_TRUE(seen_older);
    // The two handlers capture locals that are destroyed before the tracker, which was declared
    // earlier. Clearing them first leaves the tracker nothing to call that no longer exists.
    tracker.set_on_job_delivered({});
    tracker.set_on_job_active({});
    storage.close();
  }
}

// A delivery is counted in the driver statistics in the same transaction that completes its
// row, whether its active row was there or is stored anew (the active row lost on the way).
// The row and the live submission share one uuid, so when the submission is refused the next
// start's sync sends the same job again.
TEST_F(OnlineDelivery, ADeliveryIsCountedWithItsRowAndARefusedOneIsSentAgainByTheNextStart) {
  replay::FakeClock clock;
  std::vector<replay::Step> steps;
  std::string error;
  ASSERT_TRUE(replay::load(replay::replay_path("job_delivered.jsonl"), &steps, &error)) << error;
  const QString hash = build_job_hash_from_data("Praha", "Berlin", "Apples", 12500);
  for (const bool active_row_lost : {false, true}) {
    SCOPED_TRACE(active_row_lost ? "active row lost" : "active row kept");
    reset_state();
    clear_job_state();
    backend_->clear_requests();
    backend_->clear_scripts();
    backend_->script("POST", "/rankings/zorvik/submit", backend_testing::Script::json(500, {}));
    QTemporaryDir dir;
    init_event_logger(dir.filePath("job_events"));
    const std::shared_ptr<ZorvikAPIWrapper> api = init_zorvik_api(*client_);
    init_live_job_tracker(api);
    JobsStorage storage(dir.filePath("jobs_storage.db"));
    ASSERT_TRUE(storage.initialize());
    SignalBridge bridge(nullptr);
    JobTracker tracker(dir.filePath("storage"));
    tracker.set_storage(&storage);
    // The job callbacks alone, as the delivery's worker runs them: nothing counts afterwards.
    JobCallbacks callbacks(&tracker, &storage, &bridge);
    // Runs the work at once in the calling thread. When the replay returns, the row is stored and
    // the submission answered, so this test needs no waiting.
    callbacks.set_worker([](const std::function<void()>& work) { work(); });
    callbacks.register_with_tracker();
    tracker.set_on_job_active([&](const Job& job, const QString& status) {
      DeliveryHandlers::on_job_active_with_breaks(&callbacks, nullptr, job, status);
      // Another program's clean-up, say.
      if (const auto active = storage.get_active_job(hash); active && active_row_lost)
        storage.delete_active_job(active->value("id").toLongLong());
    });
    SnapshotDispatch dispatch(&tracker, &storage, &bridge);
    dispatch.set_economy_source([] { return std::optional<QVariantMap>(); });
    replay::Replay feed([&](QVariantMap& s) { dispatch.on_telemetry(s); });
    ASSERT_TRUE(feed.play(steps, &error)) << error;
    const auto row = storage.get_completed_job_by_hash(hash);
    ASSERT_TRUE(row);
    const auto total = storage.get_total_stats();
    ASSERT_TRUE(total);
    EXPECT_EQ(total->value("total_jobs").toInt(), 1) << "counted with its row";
    EXPECT_NEAR(total->value("total_distance_km").toDouble(), 2.2, 1e-6);
    const QString uuid = row->value("job_uuid").toString();
    EXPECT_FALSE(uuid.isEmpty()) << "the completed row has its uuid";
    const QList<backend_testing::RecordedRequest> refused = backend_->requests_to("/rankings/zorvik/submit");
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.front().json().value("job_uuid").toString(), uuid);
    EXPECT_EQ(row->value("synced_to_wordpress").toInt(), 0);
    // The next start: the sync sends the same job, and it is marked.
    backend_->clear_scripts();
    // The service wants a shared pointer, but the storage is a local variable. The empty deleter
    // keeps the service from destroying an object it does not own.
    JobSyncService sync(std::shared_ptr<JobsStorage>(&storage, [](JobsStorage*) {}), api);
    EXPECT_EQ(sync.sync_all_pending().synced, 1);
    const QList<backend_testing::RecordedRequest> sent = backend_->requests_to("/rankings/zorvik/submit");
    // The backend still holds the refused request, as only the scripts were cleared. Two requests
    // therefore mean one live submission and one by the sync, and the last of them is the sync's.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent.back().json().value("job_uuid").toString(), uuid);
    EXPECT_EQ(storage.get_completed_job_by_hash(hash)->value("synced_to_wordpress").toInt(), 1);
    tracker.set_on_job_delivered({});
    tracker.set_on_job_active({});
    storage.close();
  }
}

// The launcher's services around one replayed job while logged in: tracker, job callbacks,
// delivery handler, dispatch, the job database and the reports database.
struct OnlineProgram {
  // Once built, the program is ready to be fed: the database is open, the tracker has its storage
  // and its report manager, and the delivery and active handlers are set. The global event logger
  // and live tracker are not part of it, so a test sets them up before it plays a job.
  explicit OnlineProgram(const QString& folder)
      : storage(folder + "/jobs_storage.db"), report_storage(folder + "/reports.db"), reports(&report_storage),
        report_link(&reports), tracker(folder + "/storage"), callbacks(&tracker, &storage, &bridge),
        handlers(&callbacks, &storage, &bridge, {}), dispatch(&tracker, &storage, &bridge) {
    // A fatal assertion returns from the function and cannot be used in a constructor, so a
    // database that does not open is recorded as a failure and the construction goes on.
    EXPECT_TRUE(storage.initialize());
    tracker.set_storage(&storage);
    tracker.set_report_manager(&report_link);
    callbacks.register_with_tracker();
    tracker.set_on_job_delivered([this](const Job& job) { handlers.on_job_delivered_sync(job); });
    tracker.set_on_job_active([this](const Job& job, const QString& status) {
      DeliveryHandlers::on_job_active_with_breaks(&callbacks, nullptr, job, status);
    });
    dispatch.set_economy_source([] { return std::optional<QVariantMap>(); });
  }
  // The worker has to finish while the storage is still open. The handlers capture this object, so
  // they are taken off the tracker before its members start to go.
  ~OnlineProgram() {
    handlers.wait_idle();
    tracker.set_on_job_delivered({});
    tracker.set_on_job_active({});
    storage.close();
  }
  // Returns only after the worker is idle, so the caller may read the rows, reports and requests
  // straight away. The result and the error text are those of the replay, not of the delivery.
  bool play(const std::vector<replay::Step>& steps, std::string* error) {
    replay::Replay feed([&](QVariantMap& s) { dispatch.on_telemetry(s); });
    const bool ok = feed.play(steps, error);
    handlers.wait_idle();
    return ok;
  }
  QStringList report_statuses() {
    QStringList statuses;
    for (const JobReportRecord& r : report_storage.get_job_reports_history(10)) statuses << r.value("status").toString();
    return statuses;
  }

  // The order of the members is their order of construction, and most take the address of earlier
  // ones: the reports need the report storage, the callbacks the tracker, the handlers the
  // callbacks. Destruction runs backwards, so no object outlives one it points to. Reordering them
  // would break both.
  JobsStorage storage;
  ReportStorage report_storage;
  JobReportManager reports;
  JobReportLink report_link;
  SignalBridge bridge{nullptr};
  JobTracker tracker;
  JobCallbacks callbacks;
  DeliveryHandlers handlers;
  SnapshotDispatch dispatch;
};

// Driven at 162 km/h, the job is cancelled by the speed check; the game goes on with it, and
// then delivers or cancels it. The job has one outcome in every store: one cancelled row with
// the whole drive, one cancelled report, nothing in the driver statistics, nothing submitted.
TEST_F(OnlineDelivery, AJobTheSpeedCheckCancelledHasOneOutcomeWhateverTheGameDoes) {
  replay::FakeClock clock;
  std::vector<replay::Step> steps;
  std::string error;
  ASSERT_TRUE(replay::load(replay::replay_path("job_delivered.jsonl"), &steps, &error)) << error;
  // The snapshot at 1000.9 km shows 162 km/h; for the second case the game's delivery becomes
  // its cancellation.
  const auto edited = [&](bool delivered) {
    // Works on a copy, so the second case starts from the recorded steps and not from those edited
    // for the first.
    std::vector<replay::Step> out = steps;
    for (replay::Step& step : out) {
      if (step.kind != replay::Step::snapshot) continue;
      // Qt's JSON objects and arrays are values: truck and events are copies taken out of the
      // snapshot. Each has to be put back after the change, and the snapshot written back to the
      // step's text, or the edit would be lost.
      QJsonObject snap = QJsonDocument::fromJson(step.text.toUtf8()).object();
      QJsonObject truck = snap["truck"].toObject();
      // Comparing doubles exactly works here because the number read from the text and the literal
      // 1000.9 round to the same double. The distance is not touched, only the speed shown at that
      // point.
      if (truck["odometer"].toDouble() == 1000.9) truck["speed_kmh"] = 162.0;
      snap["truck"] = truck;
      QJsonArray events = snap["events"].toArray();
      for (qsizetype i = 0; i < events.size(); ++i)
        if (!delivered && events[i].toObject()["type"].toInt() == 5)
          events[i] = QJsonObject{{"type", 6}, {"name", "Job Cancelled"}, {"timestamp", 105500},
                                  {"real_timestamp", 1772719205}, {"penalty", 500}};
      snap["events"] = events;
      step.text = QString::fromUtf8(QJsonDocument(snap).toJson(QJsonDocument::Compact));
    }
    return out;
  };
  const QString hash = build_job_hash_from_data("Praha", "Berlin", "Apples", 12500);
  // With true the speed check cancels the job and the recorded delivery still follows. With false
  // the game's event of type 5 has been replaced by one of type 6. Both must leave the same stores
  // behind.
  for (const bool delivered : {true, false}) {
    SCOPED_TRACE(delivered ? "then delivered" : "then cancelled in the game");
    const std::vector<replay::Step> played = edited(delivered);
    reset_state();
    clear_job_state();
    backend_->clear_requests();
    QTemporaryDir dir;
    init_event_logger(dir.filePath("job_events"));
    init_live_job_tracker(init_zorvik_api(*client_));
    app_testing::LogCapture log;
    OnlineProgram program(dir.path());
    ASSERT_TRUE(program.play(played, &error)) << error;
    EXPECT_TRUE(log.contains("[ANTI-CHEAT] Speed limit violated! 162.0 km/h")) << log.dump();
    const QList<DbRow> rows = program.storage.get_jobs(10);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.front().value("status").toString(), "cancelled");
    // The replay gives the same 2.2 km when it is delivered normally. The distance driven after
    // the speed check cancelled the job is therefore part of the row too.
    EXPECT_NEAR(rows.front().value("distance_km").toDouble(), 2.2, 1e-6) << "the distance driven";
    EXPECT_DOUBLE_EQ(rows.front().value("max_speed_kmh").toDouble(), 162.0);
    EXPECT_TRUE(program.storage.get_active_jobs(10).isEmpty());
    EXPECT_EQ(program.report_statuses(), QStringList{"CANCELLED"});
    const auto total = program.storage.get_total_stats();
    // There may be no statistics at all when no job was ever counted, so both a missing record and
    // a count of zero are right.
    EXPECT_TRUE(!total || total->value("total_jobs").toInt() == 0) << "a cancelled job is not counted";
    EXPECT_TRUE(backend_->requests_to("/rankings/zorvik/submit").isEmpty());
    EXPECT_TRUE(program.storage.get_completed_job_by_hash(hash));
  }
}

// A route already recorded within 30 days: the delivery is stored and counted for the player's
// own statistics with its maximum speed, and never submitted, neither now nor by the next
// start's sync.
TEST_F(OnlineDelivery, ARouteRecordedWithin30DaysIsKeptForThePlayerButNeverRanks) {
  replay::FakeClock clock;
  std::vector<replay::Step> steps;
  std::string error;
  ASSERT_TRUE(replay::load(replay::replay_path("job_delivered.jsonl"), &steps, &error)) << error;
  const QString hash = build_job_hash_from_data("Praha", "Berlin", "Apples", 12500);
  reset_state();
  clear_job_state();
  backend_->clear_requests();
  QTemporaryDir dir;
  init_event_logger(dir.filePath("job_events"));
  const std::shared_ptr<ZorvikAPIWrapper> api = init_zorvik_api(*client_);
  init_live_job_tracker(api);
  OnlineProgram program(dir.path());
  const auto real_now = std::chrono::system_clock::now();
  // Ten days lies inside the 30-day window, unlike the 40 days used above, so the replayed
  // delivery repeats a recent route. The real time is restored before the replay.
  program.storage.set_clock([&] { return real_now - std::chrono::hours(24 * 10); });
  const auto older = program.storage.add_job({{"source_city", "Praha"}, {"destination_city", "Berlin"},
                                              {"cargo", "Apples"}, {"job_hash", hash}, {"status", "completed"},
                                              {"distance_km", 300.0}, {"job_uuid", "older-uuid"}});
  program.storage.set_clock({});
  ASSERT_TRUE(older);
  // At this point the older row is the only one, so the update needs no condition. Marked as sent,
  // it is nothing the sync could pick up, and a sync count of 0 at the end speaks for the new
  // delivery alone.
  ASSERT_TRUE(program.storage.connection()->call([](sqlite3* db) {
    return sql::exec(db, "UPDATE completed_jobs SET synced_to_wordpress = 1");
  }) >= 0);
  app_testing::LogCapture log;
  ASSERT_TRUE(program.play(steps, &error)) << error;
  EXPECT_TRUE(log.contains("[ANTI-CHEAT] Route completed within 30 days")) << log.dump();
  std::optional<DbRow> row;
  // Both rows share the same hash, so the new delivery is told apart by its id.
  for (const DbRow& r : program.storage.get_jobs(10))
    if (r.value("id").toLongLong() != *older) row = r;
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value("status").toString(), "completed");
  EXPECT_NEAR(row->value("distance_km").toDouble(), 2.2, 1e-6);
  EXPECT_DOUBLE_EQ(row->value("max_speed_kmh").toDouble(), 85.0);
  const auto total = program.storage.get_total_stats();
  ASSERT_TRUE(total);
  // One and not two: the older row was added directly and never went through a delivery, so it is
  // not in the driver statistics. The speed sum of 85.0 is likewise this one job's maximum speed.
  EXPECT_EQ(total->value("total_jobs").toInt(), 1) << "the player's own statistics";
  EXPECT_DOUBLE_EQ(total->value("total_speed_sum").toDouble(), 85.0);
  EXPECT_EQ(total->value("ranking_jobs").toInt(), 0) << "not for the rankings";
  EXPECT_TRUE(backend_->requests_to("/rankings/zorvik/submit").isEmpty());
  // The next start's sync leaves it alone as well.
  JobSyncService sync(std::shared_ptr<JobsStorage>(&program.storage, [](JobsStorage*) {}), api);
  EXPECT_EQ(sync.sync_all_pending().synced, 0);
  EXPECT_TRUE(backend_->requests_to("/rankings/zorvik/submit").isEmpty());
}

// Each offer opens its own dialog; only the newest follows the download, which is installed once.
TEST(UpdateOffers, TwoOffersOneInstall) {
  app_testing::ensure_app();
  UpdateChecker checker(QStringLiteral("1.0.0"), QStringLiteral("https://127.0.0.1:9/none"));
  QStringList log;
  // Qt takes a plain function as its message handler, so the lambda cannot capture the log. It
  // reaches the list through this static pointer, which is set to null at the end because the list
  // itself is a local variable.
  static QStringList* sink = nullptr;
  sink = &log;
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
    if (sink) *sink << m;
  });
  QWidget window;
  window.resize(600, 400);
  window.show();
  UpdateOffer offers(&checker, &window);
  UpdateInfo first;
  first.version = QStringLiteral("1.1.0");
  first.changelog = QStringLiteral("Poprawki");
  offers.on_update_available(first);
  // A QPointer turns null when its dialog is deleted. The assertion below therefore also shows
  // that the second offer did not destroy the first dialog.
  QPointer<UpdateDialog> older = offers.current_dialog();
  UpdateInfo second = first;
  second.version = QStringLiteral("1.2.0");
  offers.on_update_available(second);
  QPointer<UpdateDialog> newer = offers.current_dialog();
  ASSERT_TRUE(older && newer);
  EXPECT_NE(older.data(), newer.data());
  EXPECT_TRUE(older->isVisible() && newer->isVisible());
  // Each offer holds the window until it is answered.
  EXPECT_TRUE(older->isModal() && newer->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), newer.data());
  // Accepting the earlier offer downloads it; the newest dialog shows the download.
  emit older->update_accepted();
  EXPECT_TRUE(newer->is_downloading());
  EXPECT_FALSE(older->is_downloading());
  emit checker.download_progress(40);
  EXPECT_EQ(newer->progress_bar()->value(), 40);
  EXPECT_NE(older->progress_bar()->value(), 40);
  // The signals are emitted by hand, so nothing is downloaded. The path leads to no file, and the
  // attempt to install it is seen through the log lines that name it. Two dialogs that both
  // reacted would give two such lines.
  emit checker.download_finished(QStringLiteral("/nonexistent/update.exe"));
  app_testing::spin(100);
  qInstallMessageHandler(previous);
  sink = nullptr;
  EXPECT_TRUE(older->update_button()->isEnabled()) << "the earlier dialog keeps its buttons";
  int installs = 0;
  for (const QString& line : log)
    if (line.contains("/nonexistent/update.exe")) ++installs;
  EXPECT_EQ(installs, 1) << log.join("\n").toStdString();
  EXPECT_TRUE(log.join("\n").contains("[LAUNCHER] Update available: v1.2.0"));
  const QPixmap shot = newer->grab();
  EXPECT_TRUE(shot.save(QString::fromStdString(testing_support::bin_dir()) + "/../update_offer_newer.png"));
  delete older.data();
  delete newer.data();
}

TEST(ReaderMerge, OnlyMissingFieldsComeFromTheSecondReader) {
  // The job is present but empty. A key the snapshot has is kept even then, so the second reader's
  // cargo must not appear in the merged record.
  const QVariantMap snapshot{{"truck", QVariantMap{{"speed", 20.0}, {"speed_limit", 50}}}, {"job", QVariantMap()}};
  const QVariantMap reader{{"truck", QVariantMap{{"speed", 99.0}, {"speed_limit", 90}, {"position_x", 1.5},
                                                {"fuel_avg_consumption", 0.3}, {"gear", 5}}},
                           {"position", QVariantMap{{"x", 1.5}}},
                           {"fatigue", 0.2},
                           {"job", QVariantMap{{"cargo", "X"}}}};
  const QVariantMap merged = merge_telemetry_data(snapshot, reader);
  const QVariantMap truck = merged.value("truck").toMap();
  EXPECT_EQ(truck.value("speed").toDouble(), 20.0) << "the snapshot wins";
  EXPECT_EQ(truck.value("speed_limit").toInt(), 50);
  EXPECT_EQ(truck.value("position_x").toDouble(), 1.5);
  EXPECT_EQ(truck.value("fuel_avg_consumption").toDouble(), 0.3);
  EXPECT_FALSE(truck.contains("gear")) << "only the listed truck fields";
  EXPECT_TRUE(merged.contains("position"));
  EXPECT_EQ(merged.value("fatigue").toDouble(), 0.2);
  EXPECT_TRUE(merged.value("job").toMap().isEmpty());
  EXPECT_EQ(snapshot.value("truck").toMap().size(), 2) << "the input is unchanged";
  EXPECT_TRUE(merge_telemetry_data({}, {}).isEmpty());
  EXPECT_EQ(merge_telemetry_data(snapshot, {}), snapshot);
}

TEST(ReaderMerge, WithoutABlockThePollMergesNothing) {
  app_testing::ensure_app();
  QObject context;
  SnapshotDispatch dispatch(nullptr, nullptr, nullptr);
  dispatch.set_economy_source([] { return std::optional<QVariantMap>(); });
  dispatch.start_reader_poll(&context);
  dispatch.on_telemetry({{"truck", QVariantMap{{"speed", 1.0}}}});
  // Gives the poll time to run in the event loop. A snapshot has arrived by then, yet without a
  // block there is nothing to merge it with and the record stays empty.
  app_testing::spin(350);
  EXPECT_TRUE(dispatch.merged_record().isEmpty());
  dispatch.stop_reader_poll();
}

TEST(ReaderMerge, ThePollReadsTheBlockAndTheRecordIsBuiltOnlyWhenAsked) {
  app_testing::ensure_app();
  constexpr std::size_t size = SCSTelemetryMMAP::kViewSize;
  platform::SharedMemoryHandle block;
  ASSERT_TRUE(block.create("Local\\SCSTelemetryETS2", size));
  auto* view = static_cast<uint8_t*>(block.map(size, true));
  ASSERT_NE(view, nullptr);
  // Every field not written below reads as zero, whatever the memory held before. Only the version
  // and the speed limit carry values.
  std::memset(view, 0, size);
  const uint32_t version = 7;
  // The reader gives the limit in km/h: 25 m/s times 3.6 is the 90.0 expected in the merged
  // record.
  const float speed_limit = 25.0f;  // m/s
  std::memcpy(view, &version, sizeof version);
  std::memcpy(view + 12, &speed_limit, sizeof speed_limit);

  auto owned = std::make_unique<SCSTelemetryMMAP>();
  // The dispatch takes over the reader, so this plain pointer is kept only to look at its
  // counters. It is used before the poll is stopped, while the dispatch still holds the reader.
  SCSTelemetryMMAP* reader = owned.get();
  QObject context;
  SnapshotDispatch dispatch(nullptr, nullptr, nullptr);
  dispatch.set_economy_source([] { return std::optional<QVariantMap>(); });
  dispatch.start_reader_poll(&context, std::move(owned));
  // Two polls connect the reader and read the block, but the count of built records stays at 0. It
  // rises to 1 only when merged_record is asked for.
  dispatch.poll_reader();
  dispatch.poll_reader();
  EXPECT_TRUE(reader->is_connected());
  EXPECT_EQ(reader->maps_built(), 0u) << "no record is built for nobody";
  dispatch.on_telemetry({{"truck", QVariantMap{{"speed", 1.0}}}});
  const QVariantMap merged = dispatch.merged_record();
  EXPECT_EQ(reader->maps_built(), 1u);
  EXPECT_NEAR(merged.value("truck").toMap().value("speed_limit").toDouble(), 90.0, 1e-4);
  EXPECT_EQ(merged.value("truck").toMap().value("speed"), 1.0) << "the snapshot's own value stays";
  // The poll is stopped before the view is unmapped, so no later poll reads the block while the
  // test takes it down.
  dispatch.stop_reader_poll();
  platform::SharedMemoryHandle::unmap(view, size);
}

}  // namespace

// The database refuses the job (disk full): one error toast and one status-bar line say so and
// why, no success notice covers them, and the active row stays for the next start to complete.
TEST_F(DeliveryOnAFullDisk, AJobThatCannotBeStoredIsToldAndItsActiveRowKept) {
  // The test needs a real small disk. Where one cannot be mounted it is skipped with the reason
  // instead of failing.
  if (!disk.mounted()) GTEST_SKIP() << disk.why().toStdString();
  make_handlers();
  QWidget window;
  get_notifications().set_parent(&window);
  init_job_completed_callback(nullptr, storage.get(), &window);  // logged in: a delivery notice is due
  std::vector<QString> status_lines;
  QObject::connect(bridge.get(), &SignalBridge::status_message_signal, bridge.get(),
                   [&](const QString& text) { status_lines.push_back(text); }, Qt::DirectConnection);
  // The toast may not exist yet, and then the text counts as empty. That lets the waits below ask
  // again and again from the start.
  const auto toast_text = [] {
    ToastNotification* t = get_notifications().toast();
    return t ? t->text() : QString();
  };
  // The second half of the text is SQLite's own message for a full database, so the player is told
  // the cause and not just the failure.
  const QString expected = QString::fromUtf8("⚠️ The job could not be saved: database or disk is full");

  // Delivered while the disk is full.
  const Job job = make_job("Praha", "Berlin", "Apples", 12500, 18000.0);
  const QString hash = build_job_hash_from_data("Praha", "Berlin", "Apples", 12500);
  activate(job);
  // The row has to exist before the disk is filled. Otherwise the later check that it was kept
  // would have nothing to look at.
  ASSERT_TRUE(storage->get_active_job(hash, callbacks->profile_id()));
  disk.fill();
  {
    app_testing::LogCapture log;
    handlers->on_job_delivered_sync(job);
    handlers->wait_idle();
    EXPECT_TRUE(app_testing::wait_until([&] { return toast_text() == expected; }, 10000)) << toast_text().toStdString();
    // The right text is already showing, but a second toast could still be on its way. Running the
    // event loop a little longer makes the count of exactly one meaningful.
    app_testing::spin(100);
    EXPECT_EQ(status_lines, std::vector<QString>{expected});
    EXPECT_EQ(log.count("Toast notification shown: "), 1) << log.dump();
    EXPECT_FALSE(log.contains("[STORAGE] ✅ Job moved to completed_jobs")) << log.dump();
  }
  {
    // Over the window's background, as the player sees the toast once it has faded in.
    app_testing::spin(800);
    ToastNotification* toast = get_notifications().toast();
    // Only the toast's children are drawn, without the window's own background, so the picture is
    // first filled with a dark colour.
    QPixmap shot(toast->size());
    shot.fill(QColor("#1a1a2e"));
    toast->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    shot.save(QStringLiteral(NIMBREL_BIN_DIR) + "/../pipeline_job_not_saved_toast.png");
  }
  // Room is made again before the database is read, so the checks show what the failed delivery
  // left behind and not the effects of a disk that is still full.
  disk.make_room();
  EXPECT_TRUE(storage->get_active_job(hash, callbacks->profile_id())) << "kept for the next start";
  EXPECT_FALSE(storage->get_completed_job_by_hash(hash));

  // A new job that cannot get its row is told the same way.
  status_lines.clear();
  // The same text is expected a second time. Without clearing the toast and the status lines, the
  // first failure's message would satisfy the wait at once.
  get_notifications().toast()->clear();
  disk.fill();
  activate(make_job("Wien", "Graz", "Milk", 900));
  EXPECT_TRUE(app_testing::wait_until([&] { return toast_text() == expected; }, 10000)) << toast_text().toStdString();
  EXPECT_EQ(status_lines, std::vector<QString>{expected});
  disk.make_room();
}
