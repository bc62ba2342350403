#pragma once
// The dashboard's central widget: five sub-tabs (job, times, breaks, reports, assistant). The
// job tab shows the current job and its status line, the times tab the game clock with its
// mode switch and the driving limits, the breaks tab the running break and the buttons that
// ask for breaks and rests, the reports tab the report history, the assistant tab the
// assistant's tips. The panel only shows and asks: the main window's handlers start, stop and
// skip breaks on its signals. Every operation runs on the GUI thread except add_event and
// _open_job_report, which any thread may call.
#include <array>
#include <functional>
#include <mutex>
#include <optional>

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include "app/assistant/suggestion.h"
#include "app/breaks/clock_mode_manager.h"
#include "app/main_window_services.h"
#include "ui/dashboard/day_file.h"
#include "ui/dashboard/report_export.h"

class QFrame;
class QScrollArea;
class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;
class QTabWidget;
class QTimer;
class QVBoxLayout;

namespace halv {

class AssistantTab;
class DailyReportManager;
class JobReportManager;
class ReportExporter;
class ReportHistory;

class JobPanel : public QWidget, public JobPanelServices {
  Q_OBJECT

 public:
  static constexpr int kCancelClearMs = 30000;

  // The day's events as the panel holds them (the day card shows them).
  struct DayEvent {
    QString type, day, time, description;
    std::optional<double> odometer, amount;
  };

  // `status_icon_dir` empty: the "status" folder of the installation's icons.
  explicit JobPanel(QWidget* parent = nullptr, const QString& status_icon_dir = QString());
  ~JobPanel() override;

  // Job tab.
  void update_job(const QVariantMap& job_data);
  void clear_job();
  void show_game_not_running();
  void apply_halv_icons(const QString& icons_folder);
  void retranslate();

  // Times and breaks tabs.
  void set_clock_mode_manager(ClockModeManager* manager);
  void sync_clock_mode(int mode);
  void update_clock_time(int day, int hour, int minute);
  void update_weekday(const QString& weekday);
  void update_clock_status(const QString& status);
  void update_breaks(const QVariantMap& break_state) override;
  void update_break_button_states(const QVariantMap& button_states);
  // The breaks tab's status line about how breaks are counted (shown once it has a text).
  void show_break_clock_note(const QString& text);

  // The day card: the day's events, its totals and its break total, kept in the day file.
  // add_event may be called from any thread; the record, its row and the file are made on the
  // GUI thread. An odometer or amount left out is null.
  void add_event(const QString& type, const QString& description, const QString& time = QString(),
                 std::optional<double> odometer = std::nullopt, std::optional<double> amount = std::nullopt);
  void start_work_day(const QString& game_time, const QString& game_day, double odometer,
                      const QVariantMap& job_data = QVariantMap());
  void update_daily_report_stats(const QVariantMap& break_state);
  void refresh_current_day_ui();
  // Empties the day after the driver confirms (no control offers it).
  void reset_day();
  // Exports asked whose report is still being read (on the reports database's worker).
  int exports_pending() const { return exports_pending_; }
  QList<DayEvent> day_events() const;
  QString day_start_time() const { return day_.start_time.value_or(QString()); }
  double day_start_odometer() const { return day_.start_odometer; }
  qint64 _total_breaks_today_sec = 0;
  // The dialogs of the day card's buttons and the reset; tests set their own. (The export's
  // messages are boxes that do not block: tests find them, see report_export.h.)
  struct DayDialogs {
    // Yes (true) or No for a question; No is the default button.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> confirm;
    // A save-file path, empty when cancelled.
    dashboard::SavePathChooser choose_path;
  };
  void set_day_dialogs(DayDialogs dialogs);

  // Reports tab: the report history and its services (the main window's), the daily report
  // made when a daily rest starts (from the break state read before it), and the post-job
  // report dialog. `_open_job_report` may be called from any thread: off the GUI thread it
  // is handed over there and returns at once; on it, it waits until the dialog is closed.
  void set_report_managers(JobReportManager* job_reports, DailyReportManager* daily_reports,
                           ReportExporter* exporter);
  void refresh_reports_history() override;
  QVariantMap generate_daily_report(const QVariantMap& break_state);
  void _open_job_report(const QVariantMap& report) override;

  // Assistant tab.
  void add_ai_suggestion(const Suggestion& suggestion);
  void remove_ai_suggestion(const QString& suggestion_id);
  void update_ai_status(bool active);

  // The monotonic clock of the cancel-clear (ms); tests set their own.
  void set_monotonic_clock(std::function<qint64()> now_ms);
  // Whether a clear after a cancellation is pending, and the check the timer runs.
  bool cancel_clear_pending() const { return cancel_clear_deadline_.has_value(); }
  void check_cancel_clear();
  // Where the skip button reads the running break from: the recorder's state, or nothing
  // (with the reason) when the recorder cannot be reached.
  using BreakStateSource = std::function<std::optional<QVariantMap>(QString* error)>;
  void set_break_state_source(BreakStateSource source);

  QString current_weekday() const { return current_weekday_; }
  ClockModeManager* clock_mode_manager() const { return clock_mode_manager_; }
  QString active_icon_folder() const { return active_icon_folder_; }
  QString shown_status_icon() const { return shown_icon_; }

  // Widgets the main window and the tests reach.
  QTabWidget* sub_tabs = nullptr;
  QWidget* status_row = nullptr;
  QLabel* status_icon = nullptr;
  QLabel* status_text = nullptr;
  QLabel* route_label = nullptr;
  QLabel* cargo_value = nullptr;
  QLabel* mass_value = nullptr;
  QLabel* distance_value = nullptr;
  QLabel* driven_value = nullptr;
  QLabel* eta_value = nullptr;

  QLabel* weekday_label = nullptr;
  QLabel* clock_label = nullptr;
  QLabel* clock_status_label = nullptr;
  QSlider* mode_switch = nullptr;
  QLabel* daily_drive_value = nullptr;
  QLabel* daily_work_value = nullptr;
  QLabel* since_daily_rest_value = nullptr;
  QLabel* week_drive_value = nullptr;
  QLabel* fortnight_drive_value = nullptr;
  QLabel* since_weekly_rest_value = nullptr;
  QLabel* eu_status_label = nullptr;

  QFrame* break_timer_frame = nullptr;
  QLabel* break_status_label = nullptr;
  QLabel* break_clock_note = nullptr;
  QLabel* break_timer_label = nullptr;
  QPushButton* skip_break_btn = nullptr;
  QLabel* since_break_value = nullptr;
  QLabel* required_break_value = nullptr;
  QPushButton* btn_15 = nullptr;
  QPushButton* btn_30 = nullptr;
  QPushButton* btn_45 = nullptr;
  QPushButton* btn_11h = nullptr;
  QPushButton* btn_24h = nullptr;
  QPushButton* btn_45h = nullptr;
  QPushButton* stop_break_btn = nullptr;

  // The reports tab: the day's part above the history, then the history.
  QVBoxLayout* reports_day_layout = nullptr;
  ReportHistory* report_history = nullptr;
  AssistantTab* assistant_tab = nullptr;

 signals:
  void start_break_requested(int minutes);
  void stop_break_requested();
  void skip_break_requested(int remaining_minutes);
  void clock_mode_changed(int mode);
  void add_event_signal(const QString& type, const QString& description, const QString& time, double odometer,
                        double amount);
  // A card's details button: the report details dialog with these events and accent colour.
  void report_details_requested(const QString& title, const QVariantList& events, const QString& accent);
  // The first break state shown (the program logs when the first game state reached the screen).
  void first_state_shown();

 private:
  QWidget* build_job_tab();
  QWidget* build_times_tab();
  QWidget* build_breaks_tab();
  QWidget* build_reports_tab();
  QWidget* build_assistant_tab();
  void set_standard_tab_titles();
  void set_waiting(QLabel* label, const QString& text);
  void set_value_style(QLabel* label, const QString& colour, int px, bool bold = true);
  void _set_status_icon(const QString& name);
  void apply_mode_styles(int mode);
  void on_mode_switch_changed(int value);
  void on_skip_clicked();
  void _add_event_row(const QString& type, const QString& description, const QString& time, double odometer,
                      double amount);
  void build_day_card(QWidget* tab, QVBoxLayout* layout);
  QFrame* build_card(bool job_card, QWidget* parent);
  void append_event_row(const QVariantMap& event);
  void clear_event_list();
  void update_day_card_job(const QVariantMap& job_data);
  void save_day();
  void load_day();
  void retranslate_day_card();
  void open_details(bool job_card);
  void export_report(bool job_card);
  void save_export(bool job_card, const std::optional<QVariantMap>& report);
  void start_cancel_clear();
  void stop_cancel_clear();

  // What the job tab shows, to be shown again in a new language.
  enum class JobShown { cleared, job, game_not_running };
  JobShown job_shown_ = JobShown::cleared;
  QVariantMap shown_job_;
  // The job the day card shows (its route and cargo), kept across a rebuild of the card.
  QVariantMap card_job_;
  int exports_pending_ = 0;
  QString status_icon_dir_;
  QHash<QString, QImage> icon_cache_;
  QString shown_icon_;
  QTimer* cancel_clear_timer_ = nullptr;
  std::optional<qint64> cancel_clear_deadline_;
  std::function<qint64()> now_ms_;
  BreakStateSource break_state_source_;
  QString active_icon_folder_;
  QPointer<ClockModeManager> clock_mode_manager_;
  QString current_weekday_;
  DayState day_;
  QString day_file_;
  JobReportManager* job_reports_ = nullptr;
  DailyReportManager* daily_reports_ = nullptr;
  // The report id and the totals last written to it, in whole minutes as the card shows them.
  std::optional<std::array<qint64, 4>> stored_day_minutes_;
  // The drive, work and break minutes the day card's totals show now.
  std::optional<std::array<qint64, 3>> shown_day_minutes_;
  ReportExporter* exporter_ = nullptr;
  DayDialogs dialogs_;
  // What add_event reads on the calling thread; written on the GUI thread.
  mutable std::mutex cross_thread_mutex_;
  QString weekday_copy_;
  ClockModeManager* clock_copy_ = nullptr;
  bool state_shown_ = false;

  // Captions re-read by retranslate.
  QLabel* cargo_title_ = nullptr;
  QLabel* mass_title_ = nullptr;
  QLabel* distance_title_ = nullptr;
  QLabel* driven_title_ = nullptr;
  QLabel* eta_title_ = nullptr;
  QLabel* times_title_ = nullptr;
  QLabel* game_clock_caption_ = nullptr;
  QLabel* label_game_ = nullptr;
  QLabel* label_app_ = nullptr;
  QLabel* desc_game_ = nullptr;
  QLabel* desc_app_ = nullptr;
  QLabel* daily_drive_title_ = nullptr;
  QLabel* daily_work_title_ = nullptr;
  QLabel* since_daily_rest_title_ = nullptr;
  QLabel* week_drive_title_ = nullptr;
  QLabel* fortnight_title_ = nullptr;
  QLabel* since_weekly_rest_title_ = nullptr;
  QLabel* since_break_title_ = nullptr;
  QLabel* required_title_ = nullptr;
  QList<QMetaObject::Connection> clock_connections_;

 public:
  // The day card's widgets (the reports tab).
  QLabel* job_card_title = nullptr;
  QLabel* day_title_label = nullptr;
  QLabel* day_route_label = nullptr;
  QLabel* day_cargo_label = nullptr;
  QPushButton* job_details_btn = nullptr;
  QPushButton* job_export_btn = nullptr;
  QLabel* daily_card_title = nullptr;
  QPushButton* day_details_btn = nullptr;
  QPushButton* day_export_btn = nullptr;
  QLabel* day_drive_label = nullptr;
  QLabel* day_work_label = nullptr;
  QLabel* day_breaks_label = nullptr;
  QLabel* day_rest_label = nullptr;
  QLabel* events_title = nullptr;
  QScrollArea* events_scroll = nullptr;
  QLabel* events_placeholder = nullptr;
  // The event rows, oldest first.
  QList<QFrame*> event_rows() const;

 private:
  QVBoxLayout* events_list_ = nullptr;
};

}  // namespace halv
