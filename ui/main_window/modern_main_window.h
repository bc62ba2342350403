#pragma once
// The application's one main window: a title row (logo, title, version, chat button with its
// unread badge, OVERLAY toggle), the page tabs, the administrator tabs while administrator
// mode is on, and a status bar. It owns the pages and the game clock, offers the slots the
// start-up wiring and the signal bridge call, saves its geometry when it closes and then emits
// `closing`.
#include <memory>
#include <vector>

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "app/main_window_services.h"
#include "nimbrel_version.h"

class QLabel;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTimer;

namespace halv {

class AICopilot;
class DailyReportManager;
class JobReportManager;
class ReportExporter;
class ReportStorage;
class BreaksPanel;
class MainWindowHandlers;
class ClockModeManager;
class JobCreatorPanel;
class DispatchListManager;
class JobPanel;
class OverlayPanel;
class ProfilePanel;
class RankingsPanel;
class SettingsPanel;
class MainWindowTheme;
class ChatWindow;
class StatsEnhancedPanel;
class StatsPanel;
class TimeControlPanel;

class ModernMainWindow : public QMainWindow, public MainWindowServices {
  Q_OBJECT

 public:
  static constexpr const char* APP_VERSION = NIMBREL_VERSION;
  static constexpr int kWidth = 830;
  static constexpr int kHeight = 800;
  static constexpr int kUnreadPollMs = 5000;

  // When the pages of the tabs not shown first join their tabs: at once, or once the window
  // has been painted (the start shows the dashboard sooner). They are built either way, with
  // everything the start-up wiring reaches; only their tabs hold stand-ins until then.
  enum class Pages { at_once, after_first_paint };

  // `ui_dir` is the folder of the window's pictures (assets/ below it); `admin_mode` builds
  // the administrator tabs at once.
  explicit ModernMainWindow(const QString& ui_dir, bool admin_mode = false, QWidget* parent = nullptr,
                            Pages pages = Pages::at_once);
  ~ModernMainWindow() override;

  // MainWindowServices
  QWidget* widget() override { return this; }
  void load_jobs_history(const QList<QVariantMap>& rows) override;
  void update_job(const QVariantMap& job_data) override;
  void set_game_connected(bool connected) override;
  void add_log(const QString&) override {}
  void show_status_message(const QString& text) override;
  void open_job_summary(const QVariantMap& job_log_data) override;
  JobPanelServices* job_panel() override;
  BreaksPanelServices* breaks_panel() override;

  void update_stats(double distance_km, int jobs, const QVariant& rank, double avg_speed_kmh = 0,
                    double total_cargo_tons = 0, double total_distance_km = 0, int total_jobs = 0,
                    double total_avg_speed_kmh = 0, double total_cargo_tons_all = 0);
  void set_logged_in(bool logged_in, const QString& username = QString(), qint64 user_id = 0);
  void retranslate();
  void on_admin_mode_changed(bool enabled);

  // Members the start-up wiring reads.
  QTabWidget* tabs = nullptr;
  QStatusBar* status_bar = nullptr;
  JobPanel* job_panel_page = nullptr;
  BreaksPanel* breaks_panel_page = nullptr;
  StatsPanel* stats_panel = nullptr;
  StatsEnhancedPanel* stats_enhanced = nullptr;
  OverlayPanel* overlay_panel = nullptr;
  SettingsPanel* settings_panel = nullptr;
  JobCreatorPanel* job_creator = nullptr;
  QWidget* profile_rankings_widget = nullptr;
  ProfilePanel* profile_panel = nullptr;
  RankingsPanel* rankings_panel = nullptr;
  TimeControlPanel* time_control_panel = nullptr;
  QPushButton* overlay_btn = nullptr;
  QPushButton* chat_btn = nullptr;
  QLabel* chat_unread_badge = nullptr;
  QTimer* chat_unread_timer = nullptr;
  QLabel* main_title_label = nullptr;
  QLabel* version_label = nullptr;
  // The reports database and its managers, owned by the window; all four null when the
  // database could not be opened.
  ReportStorage* report_storage = nullptr;
  JobReportManager* job_report_manager = nullptr;
  DailyReportManager* daily_report_manager = nullptr;
  ReportExporter* report_exporter = nullptr;
  ClockModeManager* clock_mode_manager = nullptr;
  AICopilot* ai_copilot = nullptr;
  // Starting, stopping and skipping breaks on the panels' requests.
  MainWindowHandlers* break_handlers = nullptr;
  QString current_theme;
  QPointer<QWidget> _overlay;
  std::unique_ptr<MainWindowTheme> theme;
  QPointer<ChatWindow> chat_window;
  QString username;
  qint64 user_id = 0;

 signals:
  void toggle_overlay_requested();
  void closing();
  void jobs_delete_requested(const QVariantList& items);
  void admin_tabs_added();
  void scan_save_requested(const QString& path);
  void create_job_requested(const QVariantMap& job);

 public:
  // The badge's poll (every 5 s): asks the chat service on a worker, unless the chat window
  // is open; the count reaches `show_unread_count` on the GUI thread.
  void update_unread_badge();
  // The badge for `total` unread messages: hidden at 0, "99+" above 99.
  void show_unread_count(int total);
  bool unread_request_running() const { return unread_request_running_; }
  // Applies a theme (style sheet, background, tab icons); the settings page's choice.
  void load_theme(const QString& theme_id);
  void apply_theme();
  // Puts the pages still waiting into their tabs, where their stand-ins were (same place, icon,
  // text); the tab shown stays shown. Runs by itself after the first paint, or when a tab is
  // chosen before that.
  void place_pages();
  bool pages_placed() const { return held_pages_.empty(); }

 // On a screen whose free area is smaller than the window's minimum with its frame, the window
  // takes that area (its pages scroll); elsewhere the minimum stays 830 x 800. Done when the
  // window is shown (again once the window manager has framed it), never while the player
  // moves or sizes it.
  void fit_to_screen();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  // A fit waits for the window manager's frame after a show.
  bool fit_pending_ = false;
  void place_chat_badge(const QWidget* chat_box);
  // The length of the job list the last "jobs loaded" toast told of (-1 before the first).
  qsizetype toasted_job_count_ = -1;
  void build_ui();
  void set_up_reports();
  QWidget* build_title_row(QWidget* parent);
  QIcon tab_icon(const QString& file) const;
  void on_chat_clicked();
  void on_overlay_button_clicked();
  void on_overlay_toggled(bool enabled);
  void on_widget_toggled(const QString& widget_type, bool enabled);
  void on_jobs_delete_requested(const QVariantList& items);
  void _add_admin_tabs();
  void _remove_admin_tabs();
  int settings_tab_index() const;
  // The tab of a page, or of its stand-in while the page waits; -1 for none.
  int page_index(const QWidget* page) const;
  void add_page(QWidget* page, const QIcon& icon, const QString& text);

  struct HeldPage {
    QWidget* page;
    QWidget* stand_in;
  };
  Pages pages_ = Pages::at_once;
  // The waiting pages' parent: a widget of its own, never shown, so nothing of them is polished
  // or measured with the window's first show.
  std::unique_ptr<QWidget> page_holder_;
  std::vector<HeldPage> held_pages_;
  bool placing_scheduled_ = false;
  bool placing_ = false;

  QString ui_dir_;
  bool admin_mode_ = false;
  QWidget* dashboard_tab_ = nullptr;
  bool unread_request_running_ = false;
  std::unique_ptr<DispatchListManager> dispatch_lists_;
};

}  // namespace halv
