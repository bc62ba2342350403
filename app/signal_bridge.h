#pragma once
// The one Qt object through which worker threads reach the main window: a worker emits a
// signal and the connected slot runs later on the GUI thread. Create it on the GUI thread.
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "app/main_window_services.h"

namespace halv {

class SignalBridge : public QObject {
  Q_OBJECT

 public:
  // Keeps the window (not owned) and connects the signals that have slots here.
  explicit SignalBridge(MainWindowServices* window, QObject* parent = nullptr);

  MainWindowServices* window() const { return window_; }

 signals:
  void update_job_signal(const QVariantMap& job_panel_data);
  void update_connection_signal(bool connected);
  void add_log_signal(const QString& text);
  void job_finished_signal(const QVariantMap& job_log_data);
  void add_status_log_signal(const QString& message, const QString& entry_type);
  void refresh_history_signal();
  void refresh_stats_signal();
  // A job report was stored (created, completed or cancelled): the report list is rebuilt.
  void refresh_reports_signal();
  // `extra`: further fields of the day event ("amount" of a money event).
  void daily_report_event_signal(const QString& event_type, const QString& description, double game_time,
                                 double odometer, const QVariantMap& extra = QVariantMap());
  void update_breaks_signal(const QVariantMap& break_state);
  void status_message_signal(const QString& text);

 private slots:
  void on_update_job(const QVariantMap& data);
  void on_update_connection(bool connected);
  void on_add_log(const QString& text);
  void on_job_finished(const QVariantMap& data);
  void on_add_status_log(const QString& message, const QString& entry_type);
  void on_update_breaks(const QVariantMap& break_state);
  void on_status_message(const QString& text);

 private:
  MainWindowServices* window_;
};

}  // namespace halv
