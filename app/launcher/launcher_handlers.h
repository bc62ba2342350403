#pragma once
// The launcher's handlers for breaks, day events, money events, profile changes and menu mode,
// and the slots of its three refresh timers. They turn break starts and ends, violations, job
// events and counter rises into entries of the daily report and of the job panel's day events.
//
// Thread rule: additions to the daily report, the day's break total and every widget call
// except the job panel's add_event run on the GUI thread. A handler called elsewhere does the
// rest on its own thread and queues those steps, in their order, to the GUI thread.
#include <atomic>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include <QPointer>
#include <QString>
#include <QVariantMap>

class QObject;

namespace halv {

class BreakIntegration;
class DailyReportManager;
class JobTracker;
class JobsStorage;
class ModernMainWindow;
class SerialWorker;
class SignalBridge;

class LauncherHandlers {
 public:
  struct Services {
    ModernMainWindow* window = nullptr;
    SignalBridge* bridge = nullptr;
    BreakIntegration* breaks = nullptr;
    JobTracker* tracker = nullptr;
    JobsStorage* storage = nullptr;
    // The window's daily report manager; null when the reports database did not open.
    DailyReportManager* daily_reports = nullptr;
    // The profile manager's current profile id (already switched when a change is reported).
    std::function<std::optional<QString>()> current_profile_id;
    // The job tracker's status-changed callback (text, icon), when one is registered.
    std::function<void(const QString& text, const QString& icon)> status_changed;
  };

  // Create on the GUI thread: queued steps run on the thread it is created on.
  explicit LauncherHandlers(Services services);
  // Waits for the progress writes still running.
  ~LauncherHandlers();
  LauncherHandlers(const LauncherHandlers&) = delete;
  LauncherHandlers& operator=(const LauncherHandlers&) = delete;

  // Break recorder callbacks.
  void log_break_start(int target_minutes);
  void log_break_end(const QVariantMap& result);
  void log_violation(const QVariantMap& violation);

  // A job event for the daily report and the day events. `game_time` and `odometer_km` are
  // the caller's values ("--:--" or not above 0 count as missing), `raw_game_minutes` and
  // `odometer` their fallbacks, `extra` the fields the daily report keeps (`day`, `status` ...).
  void daily_report_job_event(const QString& event_type, const QString& description,
                              std::optional<QString> game_time, std::optional<double> odometer_km,
                              std::optional<double> raw_game_minutes, std::optional<double> odometer,
                              QVariantMap extra);
  // The job callbacks' form: "game_time", "odometer_km", "game_minutes" and "odometer" are
  // the values above, every other key an extra field.
  void daily_report_job_event_args(const QString& event_type, const QString& description, const QVariantMap& args);
  // The slot of the bridge's daily_report_event_signal: a count of game minutes and the odometer.
  void on_daily_report_event_signal(const QString& event_type, const QString& description, double game_minutes,
                                    double odometer, const QVariantMap& extra = {});

  void on_profile_changed(const QString& old_profile, const QString& new_profile);
  void on_menu_mode_detected();
  void on_fine_event(qint64 amount);
  void on_toll_event(qint64 amount);
  void on_fuel_event(qint64 amount);

  // Timer slots (1 s, 5 s, 60 s).
  void update_ui_from_state();
  void refresh_history_periodically();
  void save_break_state_periodically();

  // Registers the break handlers with the recorder and the signal slot with the bridge.
  void connect_break_recorder();
  void connect_bridge();

  // "HH:MM" of a count of game minutes, hours wrapping at 24 ("--:--" for none).
  static QString format_game_minutes(std::optional<double> minutes);

  // Progress writes started by the 1 s refresh, and a wait until all of them have ended.
  int progress_writes_started() const { return progress_writes_.load(); }
  void wait_for_progress_writes();

 private:
  bool progress_write_running();
  void on_gui(std::function<void()> step);
  QVariantMap break_state() const;
  void add_to_daily_report(const QString& type, const QString& description, const QString& game_time,
                           double odometer, bool auto_start, const QVariantMap& extra, const char* error_prefix);
  void money_event(const char* type, const QString& description, qint64 amount);

  Services s_;
  QObject* gui_ = nullptr;  // lives on the GUI thread; queued steps run in its thread
  std::mutex writes_mutex_;
  std::list<std::future<void>> writes_;
  // Runs the progress writes (one at a time: a write starts only when none runs), made at the
  // first: a thread of their own each would be made and ended every second of a job.
  std::unique_ptr<SerialWorker> progress_writer_;
  std::atomic<int> progress_writes_{0};
  bool registered_with_breaks_ = false;
};

}  // namespace halv
