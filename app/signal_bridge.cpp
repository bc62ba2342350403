/*
 * Receives the bridge's own signals and passes each on to the main window or one of its panels.
 * The constructor connects seven signals to slots of the same object, and every slot makes its
 * window calls inside guarded, which logs exceptions instead of letting them out. A null window or
 * panel turns a delivery into a no-op.
 */
#include "app/signal_bridge.h"

#include "app/truthy.h"

#include <exception>

#include <QStringList>

#include "app/logging.h"

namespace halv {

namespace {

QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }


// Runs one call into the window; an error there is logged and never stops later deliveries.
template <class F>
void guarded(const char* prefix, F&& call) {
  // An exception must not travel out of a slot into Qt's event loop, which does not support it.
  // The second handler catches what is not derived from std::exception.
  try {
    call();
  } catch (const std::exception& e) {
    qCCritical(lc_bridge).noquote() << prefix + what(e);
  } catch (...) {
    qCCritical(lc_bridge).noquote() << QString::fromUtf8(prefix) + "unknown error";
  }
}

}  // namespace

// Sender and receiver are the same object, so the default connection type compares the emitting
// thread with the one this object lives in: the same thread calls the slot at once, another one
// queues it with copied arguments.
SignalBridge::SignalBridge(MainWindowServices* window, QObject* parent) : QObject(parent), window_(window) {
  connect(this, &SignalBridge::update_job_signal, this, &SignalBridge::on_update_job);
  connect(this, &SignalBridge::update_connection_signal, this, &SignalBridge::on_update_connection);
  connect(this, &SignalBridge::add_log_signal, this, &SignalBridge::on_add_log);
  connect(this, &SignalBridge::job_finished_signal, this, &SignalBridge::on_job_finished);
  connect(this, &SignalBridge::add_status_log_signal, this, &SignalBridge::on_add_status_log);
  connect(this, &SignalBridge::update_breaks_signal, this, &SignalBridge::on_update_breaks);
  connect(this, &SignalBridge::status_message_signal, this, &SignalBridge::on_status_message);
}

void SignalBridge::on_update_job(const QVariantMap& data) {
  guarded("[SignalBridge] Error: ", [&] {
    QString mass = QStringLiteral("N/A");
    // The mass is looked up for the log line alone, and the window gets the data untouched. The
    // first key whose value passes is_truthy wins, otherwise "N/A" is logged.
    for (const char* key : {"mass", "cargo_mass_kg", "cargo_mass"}) {
      const QVariant v = data.value(QString::fromLatin1(key));
      if (is_truthy(v)) {
        mass = v.toString();
        break;
      }
    }
    qCInfo(lc_bridge).noquote() << "[SignalBridge] Updating job panel. Keys: [" + data.keys().join(", ") +
                                       "], Mass found: " + mass;
    if (window_) window_->update_job(data);
  });
}

void SignalBridge::on_update_connection(bool connected) {
  guarded("[SignalBridge] Error: ", [&] {
    qCInfo(lc_bridge).noquote() << QStringLiteral("[SignalBridge] Connection: %1").arg(connected ? "True" : "False");
    if (window_) window_->set_game_connected(connected);
  });
}

void SignalBridge::on_add_log(const QString& text) {
  guarded("[SignalBridge] Error: ", [&] {
    if (window_) window_->add_log(text);
  });
}

// Logged ahead of the guarded call, so the request leaves a trace even when opening the summary
// fails.
void SignalBridge::on_job_finished(const QVariantMap& data) {
  qCInfo(lc_bridge).noquote() << "[SignalBridge] Job finished - requesting summary dialog";
  guarded("[SignalBridge] Error opening job summary: ", [&] {
    if (window_) window_->open_job_summary(data);
  });
}

void SignalBridge::on_add_status_log(const QString& message, const QString& entry_type) {
  guarded("[SignalBridge] Error adding log entry: ", [&] {
    if (!window_) return;
    if (JobPanelServices* panel = window_->job_panel()) panel->add_log_entry(message, entry_type);
  });
}

// The same state goes to both panels, and either may be absent without keeping the other from its
// update.
void SignalBridge::on_update_breaks(const QVariantMap& break_state) {
  guarded("[SignalBridge] Error updating breaks panel: ", [&] {
    if (!window_) return;
    if (JobPanelServices* panel = window_->job_panel()) panel->update_breaks(break_state);
    if (BreaksPanelServices* panel = window_->breaks_panel()) panel->update_break_state(break_state);
  });
}

void SignalBridge::on_status_message(const QString& text) {
  guarded("[SignalBridge] Error: ", [&] {
    if (window_) window_->show_status_message(text);
  });
}

}  // namespace halv
