#include "app/telemetry_callbacks.h"

#include "app/app_state.h"
#include "app/logging.h"
#include "app/signal_bridge.h"

namespace halv {

void TelemetryCallbacks::set_break_step(BreakStep step) {
  std::lock_guard<std::mutex> lock(mutex_);
  break_step_ = std::move(step);
}

void TelemetryCallbacks::set_telemetry_step(TelemetryStep step) {
  std::lock_guard<std::mutex> lock(mutex_);
  telemetry_step_ = std::move(step);
}

void TelemetryCallbacks::on_telemetry_with_breaks(QVariantMap& snapshot) {
  BreakStep break_step;
  TelemetryStep telemetry_step;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    break_step = break_step_;
    telemetry_step = telemetry_step_;
  }
  if (break_step) break_step(snapshot);
  if (telemetry_step) telemetry_step(snapshot);
  const auto it = snapshot.constFind(QStringLiteral("break_state"));
  if (it == snapshot.cend() || !bridge_) return;
  QVariantMap state = it->toMap();
  // The panels read neither these nor the validator's frame counts; without them most
  // snapshots carry the state already shown, and the GUI thread is not woken for it.
  QVariantMap shown = state;
  shown.remove(QStringLiteral("odometer_km"));
  shown.remove(QStringLiteral("speed_kmh"));
  shown.remove(QStringLiteral("validator_stats"));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handed_over_any_ && shown == handed_over_) return;
    handed_over_ = std::move(shown);
    handed_over_any_ = true;
  }
  emit bridge_->update_breaks_signal(state);
}

void TelemetryCallbacks::on_connect() {
  qCInfo(lc_callbacks).noquote() << "[TELEMETRY] Connected to DLL WebSocket";
  get_state().set_connected(true);
  if (bridge_) emit bridge_->update_connection_signal(true);
}

void TelemetryCallbacks::on_disconnect() {
  qCInfo(lc_callbacks).noquote() << "[TELEMETRY] Disconnected from DLL WebSocket";
  get_state().set_connected(false);
  if (bridge_) emit bridge_->update_connection_signal(false);
}

}  // namespace halv
