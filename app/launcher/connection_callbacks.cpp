/*
 * Passes game link events and telemetry on to the application state, the signal bridge and the job
 * tracker, and builds the window's periodic refresh from what the tracker and the break
 * integration report. The two classes share no members of their own; they meet only in the tracker
 * and bridge given to both. Telemetry flows in through the tracker, and the refresh later reads
 * the results back out of it. The collaborators are held as plain pointers that are not owned, and
 * a null one skips its step.
 */
#include "app/launcher/connection_callbacks.h"

#include <thread>

#include <QLoggingCategory>

#include "app/app_state.h"
#include "app/breaks/break_integration.h"
#include "app/job_hash.h"
#include "app/signal_bridge.h"
#include "storage/jobs_storage.h"
#include "ui/main_window/modern_main_window.h"
#include "ui/main_window/page_shells.h"

Q_LOGGING_CATEGORY(lc_connection, "app.callbacks.connection")

namespace halv {

ConnectionCallbacks::ConnectionCallbacks(JobTrackerView* tracker, SignalBridge* bridge, QObject* cleanup_service,
                                         StateGetter state)
    : tracker_(tracker), bridge_(bridge), cleanup_service_(cleanup_service), state_(std::move(state)) {}

void ConnectionCallbacks::on_connect() {
  qCInfo(lc_connection).noquote() << "[MAIN] Connected to DLL WebSocket";
  // The getter is called at each event, so the state object is looked up when needed rather than
  // kept from construction.
  if (state_) state_().set_connected(true);
  if (bridge_) emit bridge_->update_connection_signal(true);
}

void ConnectionCallbacks::on_disconnect() {
  qCInfo(lc_connection).noquote() << "[MAIN] Disconnected from DLL WebSocket";
  if (state_) state_().set_connected(false);
  if (bridge_) emit bridge_->update_connection_signal(false);
}

void ConnectionCallbacks::on_telemetry(const QVariantMap& snapshot) {
  {
    // The lock covers only the copy. It is released before the tracker runs, because std::mutex is
    // not recursive and a tracker path that came back to last_telemetry() would otherwise
    // deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    last_telemetry_ = snapshot;
  }
  if (tracker_) tracker_->process_telemetry(snapshot);
}

QVariantMap ConnectionCallbacks::last_telemetry() const {
  // Returns a copy made under the lock, so the caller can read it while new telemetry arrives; the
  // map is empty until the first snapshot.
  std::lock_guard<std::mutex> lock(mutex_);
  return last_telemetry_;
}

UICallbacks::UICallbacks(JobTrackerView* tracker, JobsStorage* storage, SignalBridge* bridge,
                         ModernMainWindow* window)
    : tracker_(tracker), storage_(storage), bridge_(bridge), window_(window) {}

void UICallbacks::update_ui_from_state() {
  if (tracker_ && window_) {
    const std::optional<Job> job = tracker_->get_current_job();
    if (job && tracker_->has_active_job()) {
      const std::optional<double> driven = tracker_->get_driven_distance_km();
      // An unknown driven distance goes to the window as an invalid QVariant, which stays distinct
      // from a real 0 km; 12.5 km goes through as 12.5.
      QVariantMap data{{"source_city", job->from_city},
                       {"destination_city", job->to_city},
                       {"cargo", job->cargo},
                       {"income", job->income},
                       {"cargo_mass_kg", job->cargo_mass},
                       {"state", job_phase_name(job->state)},
                       {"status_message", tracker_->get_status_message()},
                       {"tracking_active", job->is_cargo_loaded},
                       {"navigation_distance", tracker_->get_distance_to_dest_km()},
                       {"driven_distance", driven ? QVariant(*driven) : QVariant()},
                       {"eta_real", tracker_->get_eta_real()}};
      window_->update_job(data);
      // Progress is stored only in the delivery phase and while no speed violation is reported;
      // the window is updated in either case.
      if (storage_ && tracker_->get_phase() == JobPhase::IN_DELIVERY && !tracker_->is_speed_violated()) {
        const QString hash = build_job_hash_from_data(job->from_city, job->to_city, job->cargo, job->income);
        const double distance = driven.value_or(0.0);
        const double odometer = tracker_->get_current_odometer();
        const double max_speed = tracker_->get_max_speed_kmh();
        // Everything the thread needs is read from the tracker beforehand and captured by value,
        // so it touches neither the tracker nor this object. It does keep the raw storage pointer,
        // so the storage must outlive it.
        JobsStorage* storage = storage_;
        // The shared connection runs it after whatever other threads queued; never joined.
        std::thread([storage, hash, distance, odometer, max_speed] {
          if (!storage->update_active_job_progress(hash, distance, odometer, max_speed))
            qCDebug(lc_connection).noquote() << "[STORAGE] Failed to update progress: no active record";
        }).detach();
      }
    }
  }
  // Breaks are refreshed even when there is no active job.
  BreakIntegration* breaks = get_break_integration();
  if (!breaks || !window_) return;
  const QVariantMap state = breaks->get_state();
  qCInfo(lc_connection).noquote() << QStringLiteral("[UI] Break state: game_time=%1 game_day=%2")
                                         .arg(state.value("game_time").toString(), state.value("game_day").toString());
  if (JobPanelServices* panel = window_->job_panel()) panel->update_breaks(state);
  if (BreaksPanelServices* panel = window_->breaks_panel()) panel->update_break_state(state);
}

void UICallbacks::refresh_history_periodically() {
  if (bridge_) emit bridge_->refresh_history_signal();
}

}  // namespace halv
