#include "app/launcher/launcher.h"

#include <cmath>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSplashScreen>
#include <QThread>
#include <QTimer>

#include "app/admin_manager.h"
#include "app/anticheat/backend_validator.h"
#include "app/anticheat/speed_enforcer.h"
#include "app/app_state.h"
#include "app/breaks/break_integration.h"
#include "app/breaks/clock_mode_manager.h"
#include "app/jobs/job_tracker.h"
#include "app/reports/job_report_link.h"
#include "app/launcher/delivery_handlers.h"
#include "app/launcher/job_callbacks.h"
#include "app/launcher/launcher_handlers.h"
#include "app/launcher/pending_deliveries.h"
#include "app/launcher/update_offer.h"
#include "app/launcher/snapshot_dispatch.h"
#include "app/online/heartbeat_service.h"
#include "app/online/job_sync_service.h"
#include "app/online/live_job_tracker.h"
#include "app/online/rankings_service.h"
#include "app/online/sync_manager.h"
#include "app/jobs/job_event_logger.h"
#include "app/storage_helpers/job_handlers.h"
#include "app/storage_helpers/storage_helpers.h"
#include "app/launcher/overlay_setup.h"
#include "app/overlay_setup/overlay_telemetry.h"
#include "app/user_binding_secret.h"
#include "app/logging.h"
#include "app/notifications.h"
#include "app/signal_bridge.h"
#include "app/telemetry_callbacks.h"
#include "app/termination.h"
#include "app/translations.h"
#include "core/profiles/profile_manager.h"
#include "core/sdk_reader.h"
#include "core/update_checker.h"
#include "core/websocket_client.h"
#include "platform/process.h"
#include "storage/job_db_worker.h"
#include "storage/jobs_storage.h"
#include "storage/wordpress_client.h"
#include "storage/zorvik_api_wrapper.h"
#include "ui/main_window/modern_main_window.h"
#include "ui/main_window/page_shells.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/resource_paths.h"

Q_LOGGING_CATEGORY(lc_launcher, "app.launcher")

namespace halv {

namespace {

// The program's own event loop runs (GUI thread only): ending it from a close is for it alone,
// since Qt's exit outside that loop would end the next modal loop at once.
bool g_program_loop_running = false;

void info(const QString& line) { qCInfo(lc_launcher).noquote() << line; }
void warning(const QString& line) { qCWarning(lc_launcher).noquote() << line; }
void error(const QString& line) { qCCritical(lc_launcher).noquote() << line; }

// The folder that holds the application's "ui" folder: the program's own folder.
QString ui_dir() { return get_ui_dir(); }

void show_database_message(const QString& title, const QString& text, const QString& details) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
  box.setObjectName(QStringLiteral("DatabaseAccessMessage"));
  box.setInformativeText(details);
  box.exec();
}

}  // namespace

BackendSession BackendSession::from_client(std::shared_ptr<WordPressClient> client) {
  BackendSession session;
  if (!client) return session;
  session.user_id = client->user_id().isValid() ? client->user_id().toLongLong() : 0;
  session.display_name = client->display_name();
  session.username = client->username();
  session.base_url = client->base_url();
  session.session_open = client->is_logged_in();
  session.client = std::move(client);
  return session;
}

QApplication* ensure_application(int& argc, char** argv) {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  return new QApplication(argc, argv);
}

Launcher::Launcher(const QString& stylesheet, const BackendSession* client, QSplashScreen* splash)
    : stylesheet_(stylesheet), client_(client), splash_(splash) {}

Launcher::~Launcher() {
  termination_close_.reset();
  if (ws_) ws_->stop();
  if (profile_detection_.joinable()) profile_detection_.join();
  if (job_db_) job_db_->stop();  // a delivery thread waits for its first attempt
  if (delivery_) delivery_->wait_idle();  // its workers reach the bridge and the window
  clear_job_completed_callback();
  delete window_;  // its children: the bridge, the timers, the pages
  delete overlay_;
}

int Launcher::start() {
  // 1. The overlay component is built into the program.
  const bool overlay_available = true;
  info(QStringLiteral("[LAUNCHER] Overlay module available"));

  // 2. The Qt application and its application-wide look.
  QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app) {
    info(QStringLiteral("[LAUNCHER] Reusing existing QApplication from login"));
  } else {
    static int argc = 1;
    static char name[] = "NimbrelHalvPro";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    info(QStringLiteral("[LAUNCHER] Created new QApplication"));
  }
  QApplication::setApplicationName(QStringLiteral("Nimbrel Halvesta Pro"));
  QApplication::setOrganizationName(QStringLiteral("Nimbrel"));
  // The installed menu entry's name, so desktops match the program's windows to its entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("nimbrel-halvesta"));
  QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));
  info(QStringLiteral("[LAUNCHER] Global font set: Segoe UI 10pt (+1pt for readability)"));
  const QString icon_path = ui_dir() + QStringLiteral("/assets/app_icon.ico");
  if (QFileInfo::exists(icon_path)) {
    QApplication::setWindowIcon(QIcon(icon_path));
    info(QStringLiteral("[LAUNCHER] Global app icon set: ") + icon_path);
  } else {
    warning(QStringLiteral("[LAUNCHER] App icon not found: ") + icon_path);
  }
  app->setStyleSheet(stylesheet_);
  // A termination request from now on closes the application, also while a message box of
  // the start is open.
  watch_termination_requests();
  termination_close_ = std::make_unique<TerminationClose>([this] { on_termination_request(); });

  // 3. A fresh state record.
  reset_state();

  // 4. The job database and, when logged in, its owner.
  storage_ = std::make_unique<JobsStorage>();
  if (!storage_->initialize()) {
    // Nothing may be tracked without its rows: the start ends, and says why.
    const QString location = QDir::toNativeSeparators(storage_->db_path());
    error(QStringLiteral("[STORAGE] Database could not be opened: ") + storage_->last_error());
    if (splash_) splash_->close();
    show_database_message(QStringLiteral("Database Error"), QStringLiteral("The job database could not be opened."),
                          QStringLiteral("Database location: ") + location + QStringLiteral("\n\nError: ") +
                              storage_->last_error() +
                              QStringLiteral("\n\nThe file was left untouched. Move it aside or restore a backup, "
                                             "then start again."));
    return 1;
  }
  info(QStringLiteral("[STORAGE] Database initialized"));
  // A file deleted or replaced under the program (a cleaner, a sync tool, a restore) is opened
  // anew before anything more is stored; the player learns where the jobs go from now on.
  storage_->set_on_file_changed([](const QString& path) {
    const QString text = get_tr(QStringLiteral("messages.database_reopened"),
                                QStringLiteral("⚠️ Baza zleceń została usunięta lub podmieniona podczas pracy programu: "
                                               "otwarto ją na nowo i od teraz zlecenia są zapisywane w niej ({path})"))
                             .replace(QStringLiteral("{path}"), QDir::toNativeSeparators(path));
    qCWarning(lc_launcher).noquote() << "[STORAGE] Player told the job database was opened anew: " + path;
    get_notifications().show_warning(text, 8000);
  });
  // Every login is checked, whatever id it brought: a job of this file is never sent as
  // another user's.
  if (client_ && !check_database_owner()) return 1;
  // Nothing on the plug-in client's thread or the window's waits on this file: the job's
  // rows are written by one worker, in order, and a delivery is kept until it is stored.
  job_db_ = std::make_unique<JobDbWorker>();
  // Whose jobs this run records: the logged-in user's, else the one this database belongs to.
  // A journal and a delivery not stored yet carry them, as the database does.
  std::optional<qint64> data_owner;
  if (client_ && client_->user_id > 0) {
    data_owner = client_->user_id;
  } else if (const std::shared_ptr<DbConnection> connection = storage_->connection()) {
    data_owner = bound_user_id(*connection);
  }
  pending_deliveries_ = std::make_unique<PendingDeliveries>(QFileInfo(storage_->db_path()).absolutePath());
  pending_deliveries_->set_owner(data_owner);
  pending_deliveries_->reserve();

  // 5. The break recorder, beside the database.
  QString break_error;
  breaks_ = get_break_integration(storage_->db_path(), &break_error);
  if (breaks_)
    info(QStringLiteral("[LAUNCHER] ✅ Break system initialized early (EU 561/2006)"));
  else
    error(QStringLiteral("[LAUNCHER] Break system not available: ") + break_error);

  // 6. The main window, not shown yet; toasts show over it from now on.
  // The pages behind the other tabs join them once the window is painted: the dashboard comes first.
  window_ = new ModernMainWindow(ui_dir(), is_admin_mode(), nullptr, ModernMainWindow::Pages::after_first_paint);
  window_->setAttribute(Qt::WA_DeleteOnClose, false);
  get_notifications().set_parent(window_);

  // 7. The overlay, hidden until the user's preference and the game's state show it.
  overlay_ = initialize_overlay(window_, overlay_available);

  // 8. Signal bridge and plug-in client (not started).
  bridge_ = new SignalBridge(window_, window_);
  ws_ = std::make_unique<WebSocketClientSync>();

  // 9. The job tracker, with the bridge and the database; resume data from the database.
  JobTracker& tracker = get_job_tracker();
  tracker.set_signal_bridge(bridge_);
  tracker.set_storage(storage_.get());
  if (window_->job_report_manager) {
    report_link_ = std::make_unique<JobReportLink>(window_->job_report_manager, window_->report_storage);
    tracker.set_report_manager(report_link_.get());
    // The tracker stores reports on the client's thread; the list is rebuilt on the GUI thread.
    SignalBridge* bridge = bridge_;
    report_link_->set_on_stored([bridge] { emit bridge->refresh_reports_signal(); });
    ModernMainWindow* window = window_;
    QObject::connect(bridge_, &SignalBridge::refresh_reports_signal, window_, [window] {
      if (JobPanelServices* panel = window->job_panel()) panel->refresh_reports_history();
    });
    info(QStringLiteral("[LAUNCHER] ✅ Job report manager V2 injected into tracker"));
  }
  info(QStringLiteral("[LAUNCHER] ✅ Job tracker connected to storage"));
  tracker.initialize_resume_from_db();
  info(QStringLiteral("[LAUNCHER] ✅ Job resume blacklist initialized from database"));

  // 10. The job event logger. A journal is its driver's, as the database is: it goes into the
  // folder of the data's owner; with none known, into the journal root, from where only the
  // user whose database holds its job takes it.
  const QString journals_root = JobEventLogger::default_journal_dir();
  init_event_logger(data_owner ? user_journal_dir(journals_root, *data_owner) : journals_root);
  info(QStringLiteral("[LAUNCHER] ✅ Job event logger initialized (Main Memory JSON)"));

  // 11. The journal upload queue, with a backend client only: this user's journals alone.
  if (client_ && client_->client) {
    JobsStorage* jobs = storage_.get();
    adopt_unowned_journals(journals_root, get_event_logger()->storage_dir(), [jobs](const QString& uuid) {
      if (jobs->get_completed_job_by_uuid(uuid)) return true;
      for (const ActiveJobRow& row : jobs->get_active_jobs())
        if (row.value(QStringLiteral("job_uuid")).toString() == uuid) return true;
      return false;
    });
    get_sync_manager(get_event_logger()->storage_dir(), client_->client)->scan_for_unsynced();
    info(QStringLiteral("[LAUNCHER] ✅ Sync Manager initialized and scanning"));
  }
  // 12. The break, day-event and refresh handlers; the recorder's callbacks from now on.
  handlers_ = std::make_unique<LauncherHandlers>(LauncherHandlers::Services{
      window_, bridge_, breaks_, &tracker, storage_.get(), window_->daily_report_manager,
      [this]() -> std::optional<QString> { return profiles_ ? profiles_->get_current_profile_id() : std::nullopt; },
      [this](const QString& text, const QString& icon) {
        if (job_callbacks_) job_callbacks_->on_status_changed(text, icon);
      }});
  handlers_->connect_break_recorder();
  info(QStringLiteral("[LAUNCHER] ✅ Break system initialized (EU 561/2006 compliance)"));
  LauncherHandlers* handlers_ptr = handlers_.get();

  // 13. Login state of the window.
  if (client_) {
    window_->username = client_->display_name.isEmpty() ? client_->username : client_->display_name;
    window_->user_id = client_->user_id;
    window_->set_logged_in(true, window_->username, window_->user_id);
    info(QStringLiteral("[LAUNCHER] ✅ UI updated - logged in as %1 (ID: %2)").arg(window_->username).arg(window_->user_id));
    if (client_->client) {
      init_heartbeat_service(client_->client, heartbeat_source(tracker));
      info(QStringLiteral("[LAUNCHER] ✅ Heartbeat service started"));
      // Found on whichever thread met the refusal; the player is asked on the GUI thread.
      QPointer<ModernMainWindow> shown(window_);
      client_->client->set_on_session_lost([this, shown](const QString& reason) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, shown, reason] {
              if (shown) on_session_lost(reason);
            },
            Qt::QueuedConnection);
      });
    }
  } else {
    window_->set_logged_in(false);
    info(QStringLiteral("[LAUNCHER] ⚠️  UI updated - WordPress disconnected"));
  }
  // 11 and 14. Online services need a backend client.
  if (client_ && client_->client)
    start_online_services();
  else
    warning(QStringLiteral("[LAUNCHER] WordPress client not available - rankings disabled"));

  // 15. Ranking checks on the tracker's job.
  init_speed_enforcer(&tracker.anti_cheat_view(), window_, storage_->db_path());
  init_backend_validator();
  info(QStringLiteral("[LAUNCHER] ✅ Anti-cheat system initialized (100 km/h limit)"));

  // 16. The overlay's widgets and its wiring to the window.
  if (overlay_) {
    load_overlay_widgets(overlay_, window_);
    connect_overlay_signals(window_, overlay_);
  }

  // 17. The game profile: first detection on a worker, then a check every 5 s.
  profiles_ = std::make_unique<ProfileManager>(storage_.get());
  ProfileManager* profiles = profiles_.get();
  profile_detection_ = std::thread([profiles] { profiles->detect_profile(); });
  info(QStringLiteral("[LAUNCHER] ✅ Profile manager initialized"));
  // The first detection's result is read 0.3 s on; the start goes on meanwhile (until then a
  // job's rows ask the profile manager itself).
  QTimer::singleShot(300, window_, [profiles] {
    if (const std::optional<QString> id = profiles->get_current_profile_id(); id && !id->isEmpty()) {
      get_state().set_profile_id(*id);
      info(QStringLiteral("[LAUNCHER] Initial profile_id set: ") + id->left(8) + QStringLiteral("..."));
    } else {
      warning(QStringLiteral("[LAUNCHER] ⚠️ No initial profile_id detected"));
    }
  });
  profiles_->set_on_profile_changed(
      [this](const QString& old_name, const QString& new_name) { on_profile_changed(old_name, new_name); });
  // Like every timer here it first fires once the event loop runs, after the client started.
  profile_timer_ = new QTimer(window_);
  profile_timer_->setInterval(5000);
  QObject::connect(profile_timer_, &QTimer::timeout, window_, [profiles] { profiles->check_profile_change_sync(); });
  profile_timer_->start();
  info(QStringLiteral("[LAUNCHER] ✅ Profile change detection timer started (5s interval)"));

  // 18. The job callbacks: the job database's rows follow the tracker's life cycle; their day
  // events reach the daily report on the GUI thread through the bridge.
  JobTracker* job_tracker = &tracker;
  job_callbacks_ = std::make_unique<JobCallbacks>(job_tracker, storage_.get(), bridge_, [profiles] {
    return profiles->get_current_profile_id().value_or(QString());
  });
  job_callbacks_->set_break_integration(breaks_);
  job_callbacks_->set_profile_name_source([profiles] { return profiles->get_current_profile().value_or(QString()); });
  job_callbacks_->set_daily_report_callback(
      [handlers_ptr](const QString& type, const QString& description, const QVariantMap& args) {
        handlers_ptr->daily_report_job_event_args(type, description, args);
      });
  info(QStringLiteral("[LAUNCHER] ✅ Job callbacks daily report connected"));
  handlers_->connect_bridge();
  info(QStringLiteral("[LAUNCHER] ✅ SignalBridge daily report events connected"));

  // 19. The tracker's life-cycle callbacks; delivery goes through the launcher's handlers.
  JobDbWorker* job_db = job_db_.get();
  job_callbacks_->set_worker([job_db](std::function<void()> work) { job_db->post_retrying(std::move(work)); });
  job_callbacks_->register_with_tracker();
  JobCallbacks* job_callbacks = job_callbacks_.get();
  ModernMainWindow* shown_in = window_;
  DeliveryViews delivery_views;
  delivery_views.open_job_report = [shown_in](const QVariantMap& report) {
    JobPanelServices* panel = shown_in->job_panel();
    if (!panel) return false;
    panel->_open_job_report(report);
    return true;
  };
  delivery_ = std::make_unique<DeliveryHandlers>(job_callbacks, storage_.get(), bridge_, delivery_views);
  DeliveryHandlers* delivery = delivery_.get();
  delivery_->set_database_worker(job_db, pending_deliveries_.get());
  tracker.set_on_job_delivered([delivery](const Job& job) { delivery->on_job_delivered_sync(job); });
  // What an earlier run could not store comes first, before the game's next word.
  delivery_->store_pending_deliveries();

  // 20. Per-snapshot routing: the break recorder, then the game clock; the break state goes to
  // the GUI thread through the bridge.
  telemetry_callbacks_ = std::make_unique<TelemetryCallbacks>(bridge_);
  break_callbacks_ = std::make_unique<BreakCallbacks>(breaks_, &tracker, bridge_);
  BreakCallbacks* break_callbacks = break_callbacks_.get();
  telemetry_callbacks_->set_break_step([break_callbacks](QVariantMap& snapshot) { break_callbacks->on_telemetry(snapshot); });
  break_callbacks_->set_booked_row([job_callbacks](const Job& job) { return job_callbacks->booked_row_for(job); });
  ClockModeManager* clock = window_->clock_mode_manager;
  OverlayManager* overlay = overlay_;
  if (overlay) {
    overlay_reader_ = std::make_unique<SDKReader>();
    overlay_tracker_ = std::make_unique<OverlayTrackerAdapter>(tracker);
    SDKReader* reader = overlay_reader_.get();
    overlay_mapper_ = std::make_unique<OverlayTelemetryMapper>(overlay_tracker_.get(),
                                                               [reader] { return reader->get_supplementary_data(); });
  }
  OverlayTelemetryMapper* mapper = overlay_mapper_.get();
  dispatch_ = std::make_unique<SnapshotDispatch>(job_tracker, storage_.get(), bridge_);
  dispatch_->set_clock_mode_manager(clock);
  dispatch_->set_worker([job_db](std::function<void()> work) { job_db->post_retrying(std::move(work)); });
  // A progress write not run yet gives way to the next, which carries newer figures.
  dispatch_->set_progress_worker(
      [job_db](std::function<void()> work) { job_db->post_latest("progress", std::move(work)); });
  dispatch_->start_reader_poll(window_);
  SnapshotDispatch* dispatch = dispatch_.get();
  telemetry_callbacks_->set_telemetry_step([dispatch, overlay, mapper](const QVariantMap& snapshot) {
    dispatch->on_telemetry(snapshot);
    // The mapped copy goes to the GUI thread; update_telemetry queues it there. A hidden
    // overlay gets nothing, so nothing is mapped for it.
    if (overlay && mapper && overlay->visibility_manager->wants_telemetry())
      overlay->update_telemetry(mapper->map_for_overlay(snapshot));
  });

  // 21. Job active: the row's progress and the break recorder's job.
  tracker.set_on_job_active([job_callbacks, break_callbacks](const Job& job, const QString& status) {
    DeliveryHandlers::on_job_active_with_breaks(job_callbacks, break_callbacks, job, status);
  });
  info(QStringLiteral("[LAUNCHER] ✅ Break callbacks registered"));

  // 22. The plug-in client's callbacks.
  TelemetryCallbacks* callbacks = telemetry_callbacks_.get();
  ws_->set_on_telemetry([callbacks](QVariantMap& snapshot) { callbacks->on_telemetry_with_breaks(snapshot); });
  ws_->set_on_connect([callbacks] { callbacks->on_connect(); });
  ws_->set_on_disconnect([callbacks, job_tracker] {
    job_tracker->on_game_lost();
    callbacks->on_disconnect();
  });

  // 23. Menu mode (the game is gone or paused in its menu: the job is handed back to the
  // tracker's resume) and the economy events of the daily report.
  dispatch_->set_menu_mode_callback([handlers_ptr] { handlers_ptr->on_menu_mode_detected(); });
  menu_timer_ = new QTimer(window_);
  menu_timer_->setInterval(2000);
  QObject::connect(menu_timer_, &QTimer::timeout, window_, [dispatch] { dispatch->check_menu_mode(); });
  menu_timer_->start();
  dispatch_->set_fine_callback([handlers_ptr](qint64 a) { handlers_ptr->on_fine_event(a); });
  dispatch_->set_toll_callback([handlers_ptr](qint64 a) { handlers_ptr->on_toll_event(a); });
  dispatch_->set_fuel_callback([handlers_ptr](qint64 a) { handlers_ptr->on_fuel_event(a); });
  info(QStringLiteral("[LAUNCHER] ✅ Fine/Toll/Fuel event callbacks registered for daily report"));

  // 24. Job history wiring.
  storage_helpers_ = std::make_unique<StorageHelpers>(storage_.get(), &tracker, bridge_, window_);
  StorageHelpers* helpers = storage_helpers_.get();
  QObject::connect(bridge_, &SignalBridge::refresh_history_signal, window_, [helpers] { helpers->load_jobs_from_db(); });
  QObject::connect(window_, &ModernMainWindow::jobs_delete_requested, window_,
                   [helpers](const QVariantList& items) { helpers->on_delete_jobs(items); });

  // 25. Manual job control, statistics and rankings handlers.
  ModernMainWindow* window = window_;
  JobHandlerViews views;
  views.update_stats = [window](const StatsFigures& f) {
    window->update_stats(f.distance_km, f.jobs, f.rank, f.avg_speed_kmh, f.cargo_tons, f.total_distance_km,
                         f.total_jobs, f.total_avg_speed_kmh, f.total_cargo_tons);
  };
  views.update_incomplete_jobs = [window](const QList<QVariantMap>& rows) {
    if (window->stats_panel) window->stats_panel->update_incomplete_jobs(rows);
  };
  views.update_rankings = [window](const QVariantMap& rankings, std::optional<qint64> mine) {
    if (window->rankings_panel) window->rankings_panel->update_rankings(rankings, mine);
  };
  job_handlers_ = std::make_unique<JobHandlers>(storage_.get(), &tracker, bridge_, get_rankings_service(), views);
  JobHandlers* handlers = job_handlers_.get();
  if (window_->stats_enhanced) {
    QObject::connect(window_->stats_enhanced, &StatsEnhancedPanel::job_finished_manually, window_,
                     [handlers](const QString& uuid) { handlers->on_manual_finish_job(uuid); });
    QObject::connect(window_->stats_enhanced, &StatsEnhancedPanel::job_cancelled_manually, window_,
                     [handlers](const QString& uuid) { handlers->on_manual_cancel_job(uuid); });
    info(QStringLiteral("[LAUNCHER] ✅ Manual job control signals connected"));
  }

  // 26. The plug-in client's thread begins to connect.
  ws_->start();
  info(QStringLiteral("[LAUNCHER] WebSocket client started"));

  // 27. The refresh cycle: the first history and statistics loads and the stale-job clean-up.
  ui_refresh_timer_ = new QTimer(window_);
  ui_refresh_timer_->setInterval(1000);
  QObject::connect(ui_refresh_timer_, &QTimer::timeout, window_, [handlers_ptr] { handlers_ptr->update_ui_from_state(); });
  ui_refresh_timer_->start();
  // The history is reloaded every 5 s while a job is in delivery.
  history_refresh_timer_ = new QTimer(window_);
  history_refresh_timer_->setInterval(5000);
  QObject::connect(history_refresh_timer_, &QTimer::timeout, window_,
                   [handlers_ptr] { handlers_ptr->refresh_history_periodically(); });
  history_refresh_timer_->start();
  QTimer::singleShot(1000, window_, [helpers] { helpers->load_jobs_from_db(); });
  QTimer::singleShot(15000, window_, [helpers] { helpers->cleanup_stale_jobs(); });
  break_save_timer_ = new QTimer(window_);
  break_save_timer_->setInterval(60000);
  QObject::connect(break_save_timer_, &QTimer::timeout, window_,
                   [handlers_ptr] { handlers_ptr->save_break_state_periodically(); });
  break_save_timer_->start();
  info(QStringLiteral("[LAUNCHER] ✅ Periodic state persistence enabled (60s interval)"));
  QTimer::singleShot(2000, window_, [handlers] { handlers->load_stats(); });
  QObject::connect(bridge_, &SignalBridge::refresh_stats_signal, window_, [handlers] { handlers->load_stats(); });
  info(QStringLiteral("[LAUNCHER] ✅ Stats refresh signal connected"));

  // 28. The window's closing runs the exit clean-up; the rankings panel exists only with the
  // administrator tabs, and is fetched for only when the rankings service exists (logged in).
  // The main window's close ends the program, also while another window (the splash still
  // waiting for the window to show) would keep Qt's last-window rule from ending the loop.
  QObject::connect(window_, &ModernMainWindow::closing, window_, [this] {
    cleanup_on_exit();
    if (g_program_loop_running) QCoreApplication::exit(0);
  });
  auto connect_rankings_panel = [window, handlers] {
    RankingsPanel* panel = window->rankings_panel;
    if (!panel || !get_rankings_service()) return;
    QObject::connect(panel, &RankingsPanel::refresh_requested, panel,
                     [handlers](const QString& period) { handlers->on_refresh_rankings(period); });
    QObject::connect(panel, &RankingsPanel::period_changed, panel,
                     [handlers](const QString& period) { handlers->on_period_changed(period); });
    info(QStringLiteral("[LAUNCHER] ✅ Rankings panel signals connected"));
    QTimer::singleShot(2000, panel, [handlers] { handlers->on_period_changed(QStringLiteral("monthly")); });
  };
  QObject::connect(window_, &ModernMainWindow::admin_tabs_added, window_, connect_rankings_panel);
  connect_rankings_panel();

  // 29. The window appears once the loop runs.
  auto* ready = new QTimer(window_);
  ready->setSingleShot(true);
  QObject::connect(ready, &QTimer::timeout, window_, [this] { on_application_ready(); });
  ready->start(500);

  // 30. Update offers: a dialog per offer, one installation per download; the checks run
  // from now on.
  UpdateChecker& updates = get_update_checker();
  update_offer_ = std::make_unique<UpdateOffer>(&updates, window_);
  UpdateOffer* offers = update_offer_.get();
  QObject::connect(&updates, &UpdateChecker::update_available, window_,
                   [offers](const UpdateInfo& info) { offers->on_update_available(info); });
  updates.start();
  info(QStringLiteral("[LAUNCHER] ✅ Auto-update system started"));
  return 0;
}

bool Launcher::check_database_owner() {
  // The binding is the user's: the backend's address (another port, its name for its IP) is
  // no part of it, so the same user always gets their own database.
  const std::shared_ptr<DbConnection> connection = storage_->connection();
  const UserBindingResult result =
      connection ? check_user_owns_database(*connection, client_->user_id, user_binding_secret_fallback())
                 : UserBindingResult::error;
  const QString location = QDir::toNativeSeparators(storage_->db_path());
  switch (result) {
    case UserBindingResult::allowed:
      info(QStringLiteral("[STORAGE] ✅ Database access authorized for user %1").arg(client_->user_id));
      return true;
    case UserBindingResult::denied: {
      const std::optional<qint64> owner = connection ? bound_user_id(*connection) : std::nullopt;
      const QString owner_text = owner ? QString::number(*owner) : QStringLiteral("?");
      error(QStringLiteral("[STORAGE] ❌ DATABASE ACCESS DENIED - This database belongs to another user!"));
      error(QStringLiteral("[STORAGE] It belongs to user %1; logged in as user %2. The file was left untouched.")
                .arg(owner_text)
                .arg(client_->user_id));
      // Its jobs are that user's: they are kept for them, never deleted on a word of ours.
      show_database_message(QStringLiteral("Database Access Denied"),
                            QStringLiteral("This database belongs to another user!"),
                            QStringLiteral("The job database on this computer belongs to user %1; you are logged in "
                                           "as user %2.\n\nLog in with the account it belongs to. Its jobs were "
                                           "left untouched.\n\nDatabase location: ")
                                    .arg(owner_text)
                                    .arg(client_->user_id) +
                                location);
      return false;
    }
    case UserBindingResult::error:
      break;
  }
  // The check could not run: the file is unusable, which says nothing about its owner.
  error(QStringLiteral("[STORAGE] ❌ Database access could not be checked: ") + storage_->last_error());
  show_database_message(QStringLiteral("Database Error"), QStringLiteral("The job database could not be opened."),
                        QStringLiteral("Close other programs that may use it and start again.\n\n"
                                       "Database location: ") +
                            location);
  return false;
}

// The services over the logged-in client: rankings, the delivery notice, the
// live rankings tracker and the job synchronisation, which first runs 3 s later on a worker.
void Launcher::start_online_services() {
  const std::shared_ptr<WordPressClient> client = client_->client;
  init_rankings_service(client);
  init_job_completed_callback(init_rankings_sync(client), storage_.get(), window_);
  info(QStringLiteral("[LAUNCHER] ✅ Rankings system initialized"));
  const std::shared_ptr<ZorvikAPIWrapper> api = init_zorvik_api(client);
  init_live_job_tracker(api);
  info(QStringLiteral("[LAUNCHER] ✅ Live job tracking initialized"));
  // The launcher owns the database for the whole run; the service only borrows it.
  const std::shared_ptr<JobSyncService> job_sync =
      init_job_sync_service(std::shared_ptr<JobsStorage>(storage_.get(), [](JobsStorage*) {}), api);
  QTimer::singleShot(3000, window_, [job_sync] {
    std::thread([job_sync] {
      try {
        const SyncCounts counts = job_sync->sync_all_pending();
        if (counts.synced > 0)
          info(QStringLiteral("[LAUNCHER] ✅ Startup sync: %1 jobs synced to WordPress").arg(counts.synced));
      } catch (const std::exception& e) {
        error(QStringLiteral("[LAUNCHER] ❌ Startup sync failed: ") + QString::fromUtf8(e.what()));
      }
    }).detach();
  });
  info(QStringLiteral("[LAUNCHER] ✅ Job sync service initialized (will sync in 3s)"));
}

void Launcher::on_session_lost(const QString& reason) {
  if (!client_ || !client_->client || !client_->client->session_lost()) return;
  warning(QStringLiteral("[LAUNCHER] Backend session lost (%1) - asking for a login").arg(reason));
  const QString notice = get_tr(QStringLiteral("session_expired_notice"),
                                QStringLiteral("Twoja sesja wygasła i nie udało się jej odnowić. Zaloguj się ponownie: "
                                               "zlecenia jeszcze niewysłane zostaną wysłane po zalogowaniu."));
  std::shared_ptr<WordPressClient> fresh;
  if (client_->ask_login) {
    fresh = client_->ask_login(notice);
  } else {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Nimbrel Halvesta"), notice, QMessageBox::Ok, window_);
    box.setObjectName(QStringLiteral("SessionLostMessage"));
    box.exec();
  }
  if (!fresh) {
    warning(QStringLiteral("[LAUNCHER] No new login - jobs wait until the next start"));
    return;
  }
  if (!client_->client->adopt_session(*fresh)) {
    error(QStringLiteral("[LAUNCHER] The new login is another user's (%1) - not taken").arg(id_text(fresh->user_id())));
    QMessageBox::warning(window_, QStringLiteral("Nimbrel Halvesta"),
                         get_tr(QStringLiteral("session_other_user"),
                                QStringLiteral("To konto należy do innego użytkownika. Zaloguj się jako %1 albo "
                                               "uruchom program ponownie."))
                             .arg(client_->username));
    return;
  }
  info(QStringLiteral("[LAUNCHER] ✅ Logged in again - sending what failed"));
  resend_after_login();
}

void Launcher::resend_after_login() {
  if (const std::shared_ptr<JobSyncService> job_sync = get_job_sync_service()) {
    std::thread([job_sync] {
      const SyncCounts counts = job_sync->sync_all_pending();
      if (counts.synced > 0) info(QStringLiteral("[LAUNCHER] ✅ Sent again: %1 jobs").arg(counts.synced));
    }).detach();
  }
  if (const std::shared_ptr<JobSyncManager> journals = get_sync_manager()) journals->scan_for_unsynced();
}

void Launcher::on_profile_changed(const QString& old_name, const QString& new_name) {
  if (handlers_) handlers_->on_profile_changed(old_name, new_name);
}

void Launcher::on_application_ready() {
  info(QStringLiteral("[LAUNCHER] Application ready - finalizing startup"));
  window_->show();
  window_->raise();
  window_->activateWindow();
  if (overlay_) info(QStringLiteral("[LAUNCHER] Overlay initialized - will auto-show when game starts"));
  if (splash_) {
    splash_->finish(window_);
    info(QStringLiteral("[LAUNCHER] Splash screen finished - app is live"));
  }
}

void Launcher::cleanup_on_exit() {
  info(QStringLiteral("[LAUNCHER] Performing cleanup on exit..."));
  if (window_ && window_->clock_mode_manager && window_->clock_mode_manager->sdk_reader()) {
    info(QStringLiteral("[LAUNCHER] Disabling Halv Time Control..."));
    if (!window_->clock_mode_manager->sdk_reader()->disable_halv_time_control())
      info(QStringLiteral("[LAUNCHER] Time control was not active (plug-in block not open)"));
  }
  info(QStringLiteral("[LAUNCHER] Stopping WebSocket client..."));
  if (ws_) ws_->stop();
  info(QStringLiteral("[LAUNCHER] Cleanup complete"));
}

void Launcher::on_termination_request() {
  info(QStringLiteral("[LAUNCHER] Termination requested - closing the main window"));
  // Before the loop runs the start sees the request and ends (run_application); Qt's exit
  // now would end the next modal loop instead.
  if (!g_program_loop_running) return;
  if (!window_) {
    QCoreApplication::exit(0);
    return;
  }
  const bool was_visible = window_->isVisible();
  window_->close();
  // A window that was never shown does not end the loop by closing.
  if (!was_visible) QCoreApplication::exit(0);
}

void Launcher::tell_unsaved_deliveries() {
  if (!pending_deliveries_) return;
  const QList<PendingDelivery> left = pending_deliveries_->of_this_user();
  if (left.isEmpty()) return;
  QStringList routes;
  for (const PendingDelivery& e : left)
    routes << logged_text(e.figures.job.from_city) + QStringLiteral(" → ") + logged_text(e.figures.job.to_city);
  const QString where = pending_deliveries_->kept_in();
  QString text =
      where.isEmpty()
          ? get_tr(QStringLiteral("messages.jobs_unsaved_lost"),
                   QStringLiteral("⚠️ Dostarczone zlecenia nie zostały zapisane ani zachowane na dysku: {routes}"))
          : get_tr(QStringLiteral("messages.jobs_unsaved_at_exit"),
                   QStringLiteral("⚠️ Dostarczone zlecenia nie są jeszcze zapisane: {routes}. Są zachowane w {where} "
                                  "i zostaną zapisane przy następnym uruchomieniu."));
  text.replace(QStringLiteral("{routes}"), routes.join(QStringLiteral(", ")))
      .replace(QStringLiteral("{where}"), QDir::toNativeSeparators(where));
  warning(QStringLiteral("[DELIVERY] Player told at exit: %1 delivered job(s) not saved yet (%2)")
              .arg(left.size())
              .arg(where.isEmpty() ? QStringLiteral("in memory only") : "kept in " + where));
  // Nobody reads a box at a logout or a shutdown.
  if (termination_requested()) return;
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Nimbrel Halvesta"), text, QMessageBox::Ok);
  box.exec();
}

int Launcher::shutdown(int loop_code) {
  info(QStringLiteral("[LAUNCHER] Performing cleanup on exit..."));
  info(QStringLiteral("[LAUNCHER] Stopping WebSocket client..."));
  if (ws_) ws_->stop();
  if (ui_refresh_timer_) ui_refresh_timer_->stop();
  if (history_refresh_timer_) history_refresh_timer_->stop();
  if (menu_timer_) menu_timer_->stop();
  get_update_checker().stop();
  QThread::msleep(200);
  // The job database's last steps run once (a step that still fails stays for the next
  // start), then the deliveries' threads end.
  if (job_db_) job_db_->stop();
  if (delivery_) delivery_->wait_idle();
  if (pending_deliveries_) pending_deliveries_->save_if_unsaved();
  tell_unsaved_deliveries();
  if (breaks_) breaks_->shutdown();
  // The file alone then holds every row: a copy of it is the whole database.
  if (storage_) storage_->checkpoint();
  if (client_ && client_->client && client_->session_open) {
    client_->client->close();
    info(QStringLiteral("[LAUNCHER] WordPress client session closed"));
  }
  const std::vector<platform::ThreadInfo> threads = platform::list_threads();
  info(QStringLiteral("[CLEANUP] Active threads at exit: %1").arg(threads.size()));
  for (const platform::ThreadInfo& thread : threads)
    info(QStringLiteral("[CLEANUP]   - %1 (daemon=%2)")
             .arg(QString::fromStdString(thread.name), thread.main ? QStringLiteral("False") : QStringLiteral("True")));
  info(QStringLiteral("[LAUNCHER] Application closed"));
  return loop_code;
}

int run_application(const QString& stylesheet, const BackendSession* client, QSplashScreen* splash) {
  auto* launcher = new Launcher(stylesheet, client, splash);  // lives until the process ends
  const int started = launcher->start();
  if (termination_requested()) {
    // A request during the start (a message box of it closed): the ordinary close, without the loop.
    if (splash) splash->close();
    qCInfo(lc_launcher).noquote() << "[LAUNCHER] Termination requested during the start - closing";
    const int exit_code = launcher->shutdown(0);
    qCInfo(lc_launcher).noquote() << QStringLiteral("[LAUNCHER] Forcing process exit with code %1").arg(exit_code);
    platform::exit_now(exit_code);
  }
  if (started != 0) {
    if (splash) splash->close();
    return 1;
  }
  g_program_loop_running = true;
  const int code = QApplication::exec();
  g_program_loop_running = false;
  const int exit_code = launcher->shutdown(code);
  qCInfo(lc_launcher).noquote() << QStringLiteral("[LAUNCHER] Forcing process exit with code %1").arg(exit_code);
  platform::exit_now(exit_code);
}

}  // namespace halv
