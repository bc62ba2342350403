#include "app/telemetry_callbacks.h"

#include "app/app_state.h"
#include "app/logging.h"
#include "app/signal_bridge.h"

namespace halv {

namespace {

// The panels read neither the truck's motion nor the validator's frame counts; without them
// most snapshots carry the state already shown, and the GUI thread is not woken for it.
bool shown_key(const QString& key) {
  return key != QLatin1String("odometer_km") && key != QLatin1String("speed_kmh") &&
         key != QLatin1String("validator_stats");
}

// Both maps in key order, the keys the panels do not read skipped on either side.
bool same_shown_state(const QVariantMap& a, const QVariantMap& b) {
  auto x = a.cbegin(), y = b.cbegin();
  while (true) {
    while (x != a.cend() && !shown_key(x.key())) ++x;
    while (y != b.cend() && !shown_key(y.key())) ++y;
    if (x == a.cend() || y == b.cend()) return x == a.cend() && y == b.cend();
    if (x.key() != y.key() || x.value() != y.value()) return false;
    ++x, ++y;
  }
}

}  // namespace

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
  const QVariantMap state = it->toMap();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handed_over_any_ && same_shown_state(state, handed_over_)) return;
    handed_over_ = state;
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
