#pragma once
// What the application's services call on the main window and its dashboard. The main
// window (ui/) implements it; services reach it only through this interface and the signal
// bridge. Every operation touches widgets and runs on the GUI thread.
#include <QList>
#include <QString>
#include <QVariantMap>

class QWidget;

namespace halv {

class JobPanelServices {
 public:
  virtual ~JobPanelServices() = default;
  // Shows the break, driving and rest times and the game day and time; nothing for an empty map.
  virtual void update_breaks(const QVariantMap& break_state) = 0;
  // The status log of break and violation entries ("break", "success", "violation"). The
  // dashboard's job panel has no such log, so by default it shows nothing.
  virtual void add_log_entry(const QString& /*message*/, const QString& /*entry_type*/) {}
  // Opens the post-job report dialog with a delivered job's report file (its JSON object).
  // Any thread may call it; a panel without that dialog does nothing.
  virtual void _open_job_report(const QVariantMap& /*report*/) {}
  // Rebuilds the list of stored reports (GUI thread); a panel without that list does nothing.
  virtual void refresh_reports_history() {}
};

class BreaksPanelServices {
 public:
  virtual ~BreaksPanelServices() = default;
  virtual void update_break_state(const QVariantMap& break_state) = 0;
};

class MainWindowServices {
 public:
  virtual ~MainWindowServices() = default;
  // The window as a widget: the parent of the toasts, which are centred on it.
  virtual QWidget* widget() = 0;
  // Shows the job panel data; an empty map clears the panel.
  virtual void update_job(const QVariantMap& job_panel_data) = 0;
  virtual void set_game_connected(bool connected) = 0;
  virtual void add_log(const QString& text) = 0;
  // A line in the window's status bar, until the next one replaces it.
  virtual void show_status_message(const QString& /*text*/) {}
  // Opens the job summary dialog (modal).
  virtual void open_job_summary(const QVariantMap& job_log_data) = 0;
  // Hands the job history rows (JobHistoryRow) to the statistics page and shows the toast of
  // how many jobs were loaded. A window without that page does nothing.
  virtual void load_jobs_history(const QList<QVariantMap>& /*rows*/) {}
  // Null when the window has no such panel.
  virtual JobPanelServices* job_panel() = 0;
  virtual BreaksPanelServices* breaks_panel() = 0;
};

}  // namespace halv
