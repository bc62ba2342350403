#pragma once
// The start-up wiring's callbacks for the plug-in client: connection changes and the
// per-snapshot routing. The break recorder and the telemetry routing register their steps
// here as they come into being; the client runs all of this on its own thread.
#include <functional>
#include <mutex>

#include <QVariantMap>

namespace halv {

class SignalBridge;

class TelemetryCallbacks {
 public:
  // The break callbacks' per-snapshot step: adds the BreakState under "break_state".
  using BreakStep = std::function<void(QVariantMap& snapshot)>;
  // The telemetry callbacks' per-snapshot routing (job tracker, clock modes, overlay ...).
  using TelemetryStep = std::function<void(const QVariantMap& snapshot)>;

  explicit TelemetryCallbacks(SignalBridge* bridge) : bridge_(bridge) {}

  void set_break_step(BreakStep step);
  void set_telemetry_step(TelemetryStep step);

  // Runs after AppState has taken the snapshot: the break step, the routing, then the
  // BreakState to the GUI thread when it differs from the one handed over last in what the
  // panels show (the truck's odometer and speed, which move with every snapshot, are not
  // shown there). An error raised here is the client's to log.
  void on_telemetry_with_breaks(QVariantMap& snapshot);
  void on_connect();
  void on_disconnect();

 private:
  SignalBridge* bridge_;
  std::mutex mutex_;
  BreakStep break_step_;
  TelemetryStep telemetry_step_;
  QVariantMap handed_over_;  // the last BreakState sent
  bool handed_over_any_ = false;
};

}  // namespace halv
