#pragma once
// The spine of the desktop application: builds every service in a fixed order on the GUI
// thread, connects them to each other and to the main window, starts the plug-in client and
// the timers, shows the window, runs the event loop and shuts down.
//
// Services that are not part of the application yet (overlay set-up, backend
// services, update checker) are skipped with a log line each.
#include <functional>
#include <memory>
#include <thread>

#include <QPointer>
#include <QString>

class QApplication;
class QSplashScreen;
class QTimer;

namespace halv {

class BreakIntegration;
class TerminationClose;
class JobHandlers;
class LauncherHandlers;
class JobsStorage;
class JobDbWorker;
class PendingDeliveries;
class StorageHelpers;
namespace overlay {
class OverlayManager;
}
using overlay::OverlayManager;
class OverlayTelemetryMapper;
class OverlayTrackerAdapter;
class SDKReader;
class ModernMainWindow;
class ProfileManager;
class SignalBridge;
class TelemetryCallbacks;
class JobCallbacks;
class SnapshotDispatch;
class WebSocketClientSync;

class WordPressClient;
class BreakCallbacks;
class DeliveryHandlers;
class UpdateOffer;
class JobReportLink;

// The logged-in backend client and what the launcher reads of it. Without a client (tests of
// the database owner check) the online services stay off.
struct BackendSession {
  qint64 user_id = 0;
  QString display_name;
  QString username;
  QString base_url;
  bool session_open = false;
  std::shared_ptr<WordPressClient> client;
  // Asks the player to log in again after the session was lost (the login window, with
  // `notice` on it); the fresh client, or none when the player cancelled. Unset: a message only.
  std::function<std::shared_ptr<WordPressClient>(const QString& notice)> ask_login;

  static BackendSession from_client(std::shared_ptr<WordPressClient> client);
};

class Launcher {
 public:
  Launcher(const QString& stylesheet, const BackendSession* client, QSplashScreen* splash);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // Start-up steps up to the event loop. 0 when the application is ready to run; 1 when the
  // start ended (the job database belongs to another user or cannot be checked).
  int start();
  // The shutdown after the event loop returned `loop_code`: returns the process's exit code.
  int shutdown(int loop_code);

  ModernMainWindow* main_window() const { return window_; }
  OverlayManager* overlay() const { return overlay_; }
  SignalBridge* bridge() const { return bridge_; }
  JobsStorage* storage() const { return storage_.get(); }
  WebSocketClientSync* ws_client() const { return ws_.get(); }
  BreakIntegration* break_integration() const { return breaks_; }

  // The main window's `closing` slot: time control off, client stopped.
  void cleanup_on_exit();
  void on_application_ready();
  // SIGTERM and SIGINT close the window as the user's close does; during the start, the start
  // ends and the program closes as after its loop.
  void on_termination_request();
  void on_profile_changed(const QString& old_name, const QString& new_name);
  // At the end of the run: deliveries still not in the job database are told to the player
  // again (where they are kept, and that the next start stores them), in a box when the player
  // closed the window; in the log only at a termination request.
  void tell_unsaved_deliveries();
  // The backend session expired and no silent login renewed it (GUI thread): the player is
  // told and asked to log in; after that login what failed is sent again.
  void on_session_lost(const QString& reason);

 private:
  bool check_database_owner();
  // Sends again what waits for the backend: unsynced jobs, journals not uploaded.
  void resend_after_login();

  QString stylesheet_;
  const BackendSession* client_;
  QPointer<QSplashScreen> splash_;
  std::unique_ptr<JobsStorage> storage_;
  BreakIntegration* breaks_ = nullptr;
  ModernMainWindow* window_ = nullptr;
  SignalBridge* bridge_ = nullptr;
  std::unique_ptr<WebSocketClientSync> ws_;
  std::unique_ptr<TelemetryCallbacks> telemetry_callbacks_;
  std::unique_ptr<JobCallbacks> job_callbacks_;
  std::unique_ptr<SnapshotDispatch> dispatch_;
  QTimer* menu_timer_ = nullptr;
  // The overlay is a top-level window of its own: the launcher deletes it after the window.
  OverlayManager* overlay_ = nullptr;
  std::unique_ptr<SDKReader> overlay_reader_;
  std::unique_ptr<OverlayTrackerAdapter> overlay_tracker_;
  std::unique_ptr<OverlayTelemetryMapper> overlay_mapper_;
  QTimer* ui_refresh_timer_ = nullptr;
  QTimer* history_refresh_timer_ = nullptr;
  QTimer* break_save_timer_ = nullptr;
  std::unique_ptr<TerminationClose> termination_close_;
  std::unique_ptr<ProfileManager> profiles_;
  std::thread profile_detection_;
  QTimer* profile_timer_ = nullptr;
  // Last, so their workers are joined before the database and the window go.
  std::unique_ptr<StorageHelpers> storage_helpers_;
  std::unique_ptr<JobHandlers> job_handlers_;
  std::unique_ptr<BreakCallbacks> break_callbacks_;
  std::unique_ptr<DeliveryHandlers> delivery_;
  std::unique_ptr<UpdateOffer> update_offer_;
  // The tracker's view of the window's job report manager.
  std::unique_ptr<JobReportLink> report_link_;
  void start_online_services();
  // The job database's worker and the deliveries not stored yet: they go before the
  // callbacks and the database they use.
  std::unique_ptr<PendingDeliveries> pending_deliveries_;
  std::unique_ptr<JobDbWorker> job_db_;
  // First to go: it waits for its progress writes while the database still exists.
  std::unique_ptr<LauncherHandlers> handlers_;
};

// Creates the Qt application when none runs yet (the splash usually made it).
QApplication* ensure_application(int& argc, char** argv);

// Runs the whole application and ends the process with the event loop's exit code; returns
// (1) only when the start failed.
int run_application(const QString& stylesheet, const BackendSession* client, QSplashScreen* splash);

}  // namespace halv
