#pragma once
// What the main window does for the dashboard: the game clock and the assistant wired to the
// job panel and the break recorder; starting, stopping and skipping breaks on the panels'
// requests; and its closing. The window owns one MainWindowHandlers and connects the panels'
// signals to it. Everything runs on the GUI thread.
#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include "ui/dashboard/job_panel.h"

class QCloseEvent;
class QStatusBar;
class QWidget;

namespace halv {

class AICopilot;
class BreakIntegration;
class BreaksPanel;

class MainWindowHandlers : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDailyRestMin = 660;

  // What the handlers reach outside the window; empty members mean the process-wide services
  // (the break recorder, the shared-memory block's time control status).
  struct Services {
    std::function<BreakIntegration*(QString* error)> recorder;
    std::function<std::optional<QVariantMap>()> time_control_status;
  };

  MainWindowHandlers(JobPanel* job_panel, ClockModeManager* clock, QStatusBar* status_bar, QObject* parent = nullptr,
                     Services services = Services());

  // Connects the request signals of both panels to the handlers below.
  void connect_panels(BreaksPanel* breaks_panel);

  void on_start_break_requested(int minutes);
  void on_stop_break_requested();
  void _on_skip_break_requested(int remaining_minutes);

 private:
  BreakIntegration* recorder(QString* error) const;
  // Whether the plug-in can set the game's clock, as far as it has told.
  bool game_clock_settable() const;

  QPointer<JobPanel> job_panel_;
  QPointer<ClockModeManager> clock_;
  QPointer<QStatusBar> status_bar_;
  Services services_;
};

// The clock handed to the job panel and the recorder, the assistant's tips to the job panel,
// and the assistant started. A recorder that cannot be reached is logged; the window goes on.
void connect_clock_and_assistant(JobPanel* job_panel, ClockModeManager* clock, BreakIntegration* recorder,
                                 AICopilot* copilot);

// The window's closing: its geometry stored under window/geometry (Nimbrel, HalvestaPro),
// then `emit_closing`, then the overlay closed, then the event accepted.
void close_main_window(QWidget* window, QCloseEvent* event, const std::function<void()>& emit_closing,
                       QWidget* overlay);

}  // namespace halv
