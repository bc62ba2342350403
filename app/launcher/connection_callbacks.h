#pragma once
// Two callback classes of the start-up wiring that nothing connects: the launcher uses the
// telemetry callbacks for the game link and its own refresh timers for the window. They are
// kept for wiring that wants the link and the refresh as separate objects.
#include <functional>
#include <mutex>

#include <QObject>
#include <QVariantMap>

#include "app/launcher/tracker_view.h"

namespace halv {

class AppState;
class JobsStorage;
class ModernMainWindow;
class SignalBridge;

class ConnectionCallbacks {
 public:
  using StateGetter = std::function<AppState&()>;

  // The clean-up service is kept and not used.
  ConnectionCallbacks(JobTrackerView* tracker, SignalBridge* bridge, QObject* cleanup_service, StateGetter state);

  void on_connect();
  void on_disconnect();
  // Keeps the snapshot as the last one and hands it to the job tracker.
  void on_telemetry(const QVariantMap& snapshot);
  QVariantMap last_telemetry() const;

 private:
  JobTrackerView* tracker_;
  SignalBridge* bridge_;
  QObject* cleanup_service_;
  StateGetter state_;
  mutable std::mutex mutex_;
  QVariantMap last_telemetry_;
};

// The 1 s window refresh and the 5 s history request, on the GUI thread.
class UICallbacks {
 public:
  UICallbacks(JobTrackerView* tracker, JobsStorage* storage, SignalBridge* bridge, ModernMainWindow* window);

  void update_ui_from_state();
  void refresh_history_periodically();

 private:
  JobTrackerView* tracker_;
  JobsStorage* storage_;
  SignalBridge* bridge_;
  ModernMainWindow* window_;
};

}  // namespace halv
