#include "ui/main_window/modern_main_window.h"
#include "ui/retranslate_texts.h"

#include <algorithm>
#include <functional>
#include <thread>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSignalBlocker>
#include <QStyle>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/breaks/break_integration.h"
#include "app/assistant/ai_copilot.h"
#include "app/online/chat_service.h"
#include "app/reports/daily_report_manager.h"
#include "app/reports/job_report_manager.h"
#include "app/reports/report_exporter.h"
#include "app/settings_manager.h"
#include "storage/report_storage.h"
#include "app/breaks/clock_mode_manager.h"
#include "app/notifications.h"
#include "app/translations.h"
#include "core/sdk_reader.h"
#include "ui/admin/job_creator_panel.h"
#include "ui/admin/time_control_panel.h"
#include "ui/built_in_place.h"
#include "ui/dashboard/breaks_panel.h"
#include "ui/dashboard/job_panel.h"
#include "ui/dashboard/job_summary_dialog.h"
#include "ui/dashboard/main_window_handlers.h"
#include "ui/main_window/page_shells.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/pages/chat_window.h"
#include "ui/pages/main_window_theme.h"
#include "ui/pages/system_tab.h"

Q_LOGGING_CATEGORY(lc_window, "ui.main_window")

namespace halv {

namespace {

// The names are given outright, so the window reads the same settings as the login code whatever
// application name is set on QCoreApplication.
QSettings window_settings() { return QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")); }

// The title's text in its horizontal gradient #00FF41, #00D4FF, #FF9800 across the text itself.
// Style sheets give a label's text one colour (a gradient brush there is laid over each glyph, and
// the themes set the title's colour), so the label paints its text; the themes still set its font.
class GradientTitle : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    const QRect area = contentsRect();
    // The gradient spans the rectangle the text really takes, not the label. For text from x 0 to
    // 200 in a label 300 wide the middle colour falls at 100, not at 150.
    const QRect used = painter.fontMetrics().boundingRect(area, int(alignment()), text());
    QLinearGradient gradient(used.left(), 0, used.right(), 0);
    gradient.setColorAt(0.0, QColor(0x00, 0xFF, 0x41));
    gradient.setColorAt(0.5, QColor(0x00, 0xD4, 0xFF));
    gradient.setColorAt(1.0, QColor(0xFF, 0x98, 0x00));
    painter.setPen(QPen(QBrush(gradient), 1));
    painter.drawText(area, int(alignment()), text());
  }
};

// Calls back when the watched widget moves or changes size.
class FollowWidget : public QObject {
 public:
  FollowWidget(QObject* parent, std::function<void()> changed) : QObject(parent), changed_(std::move(changed)) {}
  // Qt sends both events after the geometry has changed, so the callback already reads the new
  // position. Returning false lets the watched widget handle the event as usual.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) changed_();
    return false;
  }

 private:
  std::function<void()> changed_;
};

// The chat icon: a rounded speech bubble with a tail, drawn in green on a transparent 32 x 32.
QIcon chat_icon() {
  QPixmap picture(32, 32);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(100, 200, 100));
  QPainterPath bubble;
  bubble.addRoundedRect(QRectF(4, 4, 24, 18), 4, 4);
  QPainterPath tail;
  tail.moveTo(10, 22);
  tail.lineTo(8, 28);
  tail.lineTo(14, 22);
  tail.closeSubpath();
  // The tail's upper edge lies on the bubble's lower edge (y = 4 + 18 = 22); united, the two are
  // filled as one shape.
  painter.drawPath(bubble.united(tail));
  // Painting has to end before the pixmap is copied into the icon.
  painter.end();
  return QIcon(picture);
}

}  // namespace

// The order matters: the report managers exist before build_ui hands them to the job panel,
// current_theme is known before the panel's icons are chosen, and retranslate comes last because
// it uses nearly every widget that build_ui makes.
ModernMainWindow::ModernMainWindow(const QString& ui_dir, bool admin_mode, QWidget* parent, Pages pages)
    : QMainWindow(parent), pages_(pages), ui_dir_(ui_dir), admin_mode_(admin_mode) {
  set_up_reports();
  current_theme = window_settings().value(QStringLiteral("window/theme"), QStringLiteral("halv_pro")).toString();

  SystemTab::set_app_version(QLatin1String(APP_VERSION));
  theme = std::make_unique<MainWindowTheme>(ui_dir_);
  theme->load_background(current_theme);
  // The application's style sheet is in place before the widgets exist, so each is polished
  // once as it is built rather than again when a sheet arrives afterwards.
  const bool themed = theme->load_theme(current_theme);
  build_ui();
  if (themed) theme->apply_tab_icons(tabs, page_index(stats_panel));
  apply_theme();

  // Empty on a first start; the size set in build_ui then stays. A restored size may not suit the
  // present screen, which fit_to_screen corrects when the window is shown.
  const QByteArray geometry = window_settings().value(QStringLiteral("window/geometry")).toByteArray();
  if (!geometry.isEmpty() && restoreGeometry(geometry))
    qCInfo(lc_window).noquote() << "[WINDOW] Restored window geometry from previous session";

  connect(&get_language_manager(), &LanguageManager::language_changed, this, [this] { retranslate(); });
  // build_ui gives the tabs fixed texts; this first pass puts the chosen language in before
  // anything is shown.
  retranslate();
}

ModernMainWindow::~ModernMainWindow() {
  // The holder has no parent, so the window's own clean-up of children would not reach it.
  page_holder_.reset();  // pages that never joined their tabs
  // The panel that holds the managers goes with the window's children, and uses none of them
  // on the way. What the reports database's worker still holds is written before they go.
  if (report_storage) report_storage->stop_worker();
  // The two managers were built on the storage, so the storage goes last.
  delete report_exporter;
  delete daily_report_manager;
  delete job_report_manager;
  delete report_storage;
}

// Opens the reports database and builds the managers on it. When it cannot be opened the window
// still comes up, only without report objects, so code that uses them has to allow for their
// absence.
void ModernMainWindow::set_up_reports() {
  const QString path = default_reports_db_path(get_settings().app_name());
  auto storage = std::make_unique<ReportStorage>(path);
  if (!storage->ok()) {
    qCWarning(lc_window).noquote() << "[WINDOW] Failed to initialize reports system: the database " + path +
                                          " could not be opened";
    return;
  }
  // Ownership passes to the plain pointer only after ok() has been checked; on the early return
  // above the unique_ptr deletes the storage. From here the destructor is responsible for all four
  // objects.
  report_storage = storage.release();
  job_report_manager = new JobReportManager(report_storage);
  daily_report_manager = new DailyReportManager(report_storage);
  report_exporter = new ReportExporter();
  qCInfo(lc_window).noquote() << "[WINDOW] Reports system V2 initialized: " + path;
}

namespace {
// A tab shows its text as written: "&" would otherwise mark a shortcut and vanish.
QString as_tab_text(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }
}  // namespace

QIcon ModernMainWindow::tab_icon(const QString& file) const {
  const QString path = ui_dir_ + QStringLiteral("/assets/icons/") + file;
  // A missing file gives a null icon, so the tab shows its text alone.
  return QFileInfo::exists(path) ? QIcon(path) : QIcon();
}

// Creates every widget once, in order of dependence: scroll area and title row, tab widget, clock,
// pages, their connections and then the tabs. Pages made with `later` as parent may wait outside
// the window until the first paint; the dashboard is built straight into the tabs because it is
// what the user sees first.
void ModernMainWindow::build_ui() {
  setWindowTitle(QStringLiteral("📊 Nimbrel Halvesta"));
  const QString icon_path = ui_dir_ + QStringLiteral("/assets/app_icon.ico");
  if (QFileInfo::exists(icon_path))
    setWindowIcon(QIcon(icon_path));
  else
    qCWarning(lc_window).noquote() << "[WINDOW] App icon not found: " + icon_path;
  // This minimum holds until the window is shown; fit_to_screen lowers it on a screen with less
  // room.
  setMinimumSize(kWidth, kHeight);
  resize(kWidth, kHeight);

  auto* window_scroll = new QScrollArea(this);
  window_scroll->setObjectName(QStringLiteral("WindowScroll"));
  window_scroll->setWidgetResizable(true);
  window_scroll->setFrameShape(QFrame::NoFrame);
  window_scroll->setAttribute(Qt::WA_TranslucentBackground);
  window_scroll->viewport()->setAutoFillBackground(false);
  window_scroll->setStyleSheet(QStringLiteral("QScrollArea#WindowScroll { background: transparent; border: none; }"));
  setCentralWidget(window_scroll);
  QWidget* central = scroll_content(window_scroll);
  central->setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(build_title_row(central));
  tabs = new QTabWidget(central);
  tabs->setObjectName(QStringLiteral("MainTabs"));
  // Narrower tabs than the theme's, so that all eight of administrator mode fit the window's
  // minimum width without scroll arrows (the bar keeps its own space around icon and text);
  // the theme's colours still apply.
  tabs->setStyleSheet(
      QStringLiteral("#MainTabs > QTabBar { font-size: 11px; }"
                     "#MainTabs > QTabBar::tab { padding: 6px 0px; margin-right: 1px; }"));
  layout->addWidget(tabs);
  QWidget* in_tabs = tab_page_parent(tabs);
  // The holder is never shown. Without it `later` is the tabs' own page parent and add_page
  // inserts the real pages directly.
  if (pages_ == Pages::after_first_paint) page_holder_ = std::make_unique<QWidget>();
  QWidget* later = page_holder_ ? page_holder_.get() : in_tabs;
  status_bar = new QStatusBar(this);
  setStatusBar(status_bar);
  // The pages keep the window's minimum; on a screen too small for it the window scrolls them.
  central->setMinimumSize(kWidth, kHeight - status_bar->sizeHint().height());

  // The game clock lives with the dashboard; it reaches the plug-in through the block reader.
  clock_mode_manager = new ClockModeManager(this);
  clock_mode_manager->set_sdk_reader(&get_sdk_reader());

  stats_panel = new StatsPanel(later);
  connect(stats_panel, &StatsPanel::submit_pending_requested, this, [](const QString& uuid) {
    qCInfo(lc_window).noquote() << "[WINDOW] Submit pending job requested: " + uuid.left(8);
    get_notifications().show_info(QStringLiteral("Zdawanie zlecenia..."));
  });
  // Not a tab: a hidden child of the window, reached through breaks_panel() and wired to the same
  // break handlers as the job panel.
  breaks_panel_page = new BreaksPanel(this);
  breaks_panel_page->hide();

  auto* scroll = new QScrollArea(in_tabs);
  scroll->setObjectName(QStringLiteral("DashboardScroll"));
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The page shows the window's background, not the viewport's default grey.
  scroll->setStyleSheet(QStringLiteral(
      "QScrollArea#DashboardScroll { background: transparent; border: none; }"
      " QWidget#DashboardPage { background: transparent; }"));
  scroll->viewport()->setAutoFillBackground(false);
  QWidget* page = scroll_content(scroll);
  page->setObjectName(QStringLiteral("DashboardPage"));
  page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  auto* page_layout = new QVBoxLayout(page);
  page_layout->setContentsMargins(20, 20, 20, 20);
  page_layout->setSpacing(20);
  page_layout->setSizeConstraint(QLayout::SetMinimumSize);
  job_panel_page = new JobPanel(page);
  // These pointers are unset when the reports database could not be opened.
  job_panel_page->set_report_managers(job_report_manager, daily_report_manager, report_exporter);
  page_layout->addWidget(job_panel_page);
  connect(job_panel_page, &JobPanel::first_state_shown, this,
          [] { qCInfo(lc_window).noquote() << "[WINDOW] First game state shown"; });
  // The clock to the panel and the recorder, the assistant's tips to the panel; the break
  // requests of both panels to the window's handlers.
  ai_copilot = new AICopilot(this);
  // Needs the job panel, the clock and the assistant to exist already, which fixes the order of
  // their creation.
  connect_clock_and_assistant(job_panel_page, clock_mode_manager, get_break_integration(), ai_copilot);
  break_handlers = new MainWindowHandlers(job_panel_page, clock_mode_manager, status_bar, this);
  break_handlers->connect_panels(breaks_panel_page);
  job_panel_page->apply_halv_icons(current_theme == QLatin1String("halv_pro")
                                       ? ui_dir_ + QStringLiteral("/assets/icons/halv_pro")
                                       : QString());
  // The tab's page is the scroll area, not the panel inside it, so tab lookups for the dashboard
  // must use this pointer.
  dashboard_tab_ = scroll;

  stats_enhanced = new StatsEnhancedPanel(later);
  connect(stats_enhanced->jobs_table, &JobsTableWidget::jobs_deleted, this, &ModernMainWindow::on_jobs_delete_requested);
  overlay_panel = new OverlayPanel(later);
  connect(overlay_panel, &OverlayPanel::overlay_toggled, this, &ModernMainWindow::on_overlay_toggled);
  connect(overlay_panel, &OverlayPanel::widget_toggled, this, &ModernMainWindow::on_widget_toggled);
  // The overlay set-up wires these to the overlay itself; the window only notes them.
  const auto note = [](const QString& text) { qCInfo(lc_window).noquote() << text; };
  connect(overlay_panel, &OverlayPanel::overlay_autohide_toggled, this,
          [note](bool on) { note(QStringLiteral("[WINDOW] Overlay auto-hide: %1").arg(on ? "True" : "False")); });
  connect(overlay_panel, &OverlayPanel::overlay_edit_mode_toggled, this,
          [note](bool on) { note(QStringLiteral("[WINDOW] Overlay edit mode: %1").arg(on ? "True" : "False")); });
  connect(overlay_panel, &OverlayPanel::widget_pin_toggled, this, [note](const QString& type, bool pinned) {
    note(QStringLiteral("[WINDOW] Widget %1 pinned: %2").arg(type, pinned ? "True" : "False"));
  });
  connect(overlay_panel, &OverlayPanel::ungroup_requested, this,
          [note](const QString& group) { note(QStringLiteral("[WINDOW] Ungroup requested: %1").arg(group)); });
  connect(overlay_panel, &OverlayPanel::ungroup_all_requested, this,
          [note] { note(QStringLiteral("[WINDOW] Ungroup all requested")); });
  settings_panel = new SettingsPanel(later);
  connect(settings_panel, &SettingsPanel::admin_mode_changed, this, &ModernMainWindow::on_admin_mode_changed);
  connect(settings_panel, &SettingsPanel::theme_changed, this, &ModernMainWindow::load_theme);

  tabs->addTab(dashboard_tab_, tab_icon(QStringLiteral("dashboard.png")), QStringLiteral("Dashboard"));
  add_page(stats_panel, tab_icon(QStringLiteral("stats.png")), QStringLiteral("Statystyki"));
  add_page(stats_enhanced, tab_icon(QStringLiteral("history.png")), QStringLiteral("Historia"));
  add_page(overlay_panel, tab_icon(QStringLiteral("overlay_tab.png")), QStringLiteral("Overlay"));
  add_page(settings_panel, tab_icon(QStringLiteral("system.png")), QStringLiteral("Ustawienia"));
  // A tab chosen before the first paint shows its page at once.
  connect(tabs, &QTabWidget::currentChanged, this, [this] { place_pages(); });

  // Comes after the settings tab is in place, because two of the admin tabs are inserted in front
  // of it.
  if (admin_mode_) _add_admin_tabs();
  status_bar->showMessage(get_tr(QStringLiteral("messages.ready"), QStringLiteral("Gotowy")));
}

void ModernMainWindow::add_page(QWidget* page, const QIcon& icon, const QString& text) {
  if (!page_holder_) {
    tabs->addTab(page, icon, text);
    return;
  }
  auto* stand_in = new QWidget(tab_page_parent(tabs));
  tabs->addTab(stand_in, icon, text);
  held_pages_.push_back({page, stand_in});
}

int ModernMainWindow::page_index(const QWidget* page) const {
  if (!page) return -1;
  for (const HeldPage& held : held_pages_)
    if (held.page == page) return tabs->indexOf(held.stand_in);
  return tabs->indexOf(page);
}

void ModernMainWindow::place_pages() {
  if (held_pages_.empty() || placing_) return;
  placing_ = true;
  // Inserting and removing tabs can change the current tab several times; listeners should not see
  // these passing states.
  const QSignalBlocker quiet(tabs);
  QWidget* shown = tabs->currentWidget();
  for (const HeldPage& held : held_pages_) {
    // Looked up for each page, so tabs inserted since, such as those of administrator mode, do not
    // matter.
    const int at = tabs->indexOf(held.stand_in);
    tabs->insertTab(at, held.page, tabs->tabIcon(at), tabs->tabText(at));
    tabs->setTabToolTip(at, tabs->tabToolTip(at + 1));
    if (shown == held.stand_in) shown = held.page;
    tabs->removeTab(at + 1);
    // removeTab only takes the page out of the tab widget; the widget itself still has to be
    // deleted.
    delete held.stand_in;
  }
  held_pages_.clear();
  tabs->setCurrentWidget(shown);
  // By now each held page has been given a new parent by the tab widget, so the holder goes
  // without taking any with it. Its absence also makes later add_page calls insert directly.
  page_holder_.reset();
  placing_ = false;
}

// Builds the row above the tabs: logo, title, version, chat button with its unread badge, and
// overlay button. It also starts the polling for unread messages, so the badge must exist before
// the end of this method.
QWidget* ModernMainWindow::build_title_row(QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(15, 10, 15, 10);
  layout->setSpacing(15);

  auto* logo = new QLabel(row);
  logo->setFixedSize(48, 48);
  // An unreadable or missing picture gives a null pixmap, and the logo falls back to an emoji in a
  // large font.
  const QPixmap logo_picture(ui_dir_ + QStringLiteral("/assets/app_icon.png"));
  if (!logo_picture.isNull()) {
    logo->setPixmap(logo_picture.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  } else {
    logo->setText(QStringLiteral("📊"));
    QFont font = logo->font();
    font.setPointSize(24);
    logo->setFont(font);
  }
  layout->addWidget(logo);

  main_title_label = new GradientTitle(QStringLiteral("Nimbrel Halvesta"), row);
  main_title_label->setObjectName(QStringLiteral("DashboardTitle"));
  QFont title_font(QStringLiteral("Rajdhani"), 22, QFont::Bold);
  main_title_label->setFont(title_font);
  layout->addWidget(main_title_label);
  // The stretch takes all spare width, which keeps the title at the left and the rest at the right
  // edge.
  layout->addStretch(1);

  version_label = new QLabel(QStringLiteral("v") + QLatin1String(APP_VERSION), row);
  version_label->setObjectName(QStringLiteral("VersionLabel"));
  version_label->setStyleSheet(QStringLiteral("font-size: 9pt; color: #666; padding: 4px 8px;"));
  layout->addWidget(version_label);
  layout->addSpacing(10);

  auto* chat_box = new QWidget(row);
  chat_box->setFixedSize(40, 36);
  chat_btn = new QPushButton(chat_box);
  chat_btn->setFixedSize(40, 36);
  chat_btn->setCursor(Qt::PointingHandCursor);
  chat_btn->setIcon(chat_icon());
  chat_btn->setIconSize(QSize(24, 24));
  chat_btn->setStyleSheet(QStringLiteral(
      "QPushButton { background: transparent; border: none; }"
      " QPushButton:hover { background: rgba(100, 200, 100, 0.1); border-radius: 6px; }"
      " QPushButton:pressed { background: rgba(100, 200, 100, 0.2); }"));
  connect(chat_btn, &QPushButton::clicked, this, &ModernMainWindow::on_chat_clicked);
  // The badge sits over the button's top right corner and reaches past the button's box, so it
  // belongs to the row (inside the box its "99+" would be cut to "9"); it follows the box.
  chat_unread_badge = new QLabel(row);
  chat_unread_badge->setAlignment(Qt::AlignCenter);
  // The layout places the box only later and again on each resize, and the badge is in no layout,
  // so it has to be told. The filter is a child of the box and goes with it.
  chat_box->installEventFilter(new FollowWidget(chat_box, [this, chat_box] { place_chat_badge(chat_box); }));
  chat_unread_badge->setStyleSheet(QStringLiteral(
      "QLabel { color: white; font-weight: bold; font-size: 10px;"
      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ff4d4f, stop:1 #ff1744);"
      " border-radius: 9px; border: 2px solid #1a1a1a; }"));
  chat_unread_badge->hide();
  layout->addWidget(chat_box);

  overlay_btn = new QPushButton(QStringLiteral("OVERLAY"), row);
  overlay_btn->setObjectName(QStringLiteral("OverlayToggleButton"));
  // Checkable, so the button itself holds the on or off state that on_overlay_button_clicked
  // reads.
  overlay_btn->setCheckable(true);
  overlay_btn->setFixedSize(110, 36);
  overlay_btn->setCursor(Qt::PointingHandCursor);
  QFont button_font(QStringLiteral("Rajdhani"));
  button_font.setBold(true);
  button_font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  overlay_btn->setFont(button_font);
  overlay_btn->setStyleSheet(QStringLiteral(
      "QPushButton#OverlayToggleButton { font-size: 13px; font-weight: bold; color: #00D4FF;"
      " background: rgba(0, 212, 255, 0.1); border: 1px solid rgba(0, 212, 255, 0.5); border-radius: 6px; }"
      " QPushButton#OverlayToggleButton:hover { background: rgba(0, 212, 255, 0.2);"
      " border: 1px solid rgba(0, 212, 255, 1.0); color: white; }"
      " QPushButton#OverlayToggleButton:checked { background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
      " stop:0 rgba(0, 212, 255, 0.3), stop:1 rgba(157, 78, 221, 0.3)); border: 1px solid #9D4EDD;"
      " color: white; }"));
  connect(overlay_btn, &QPushButton::clicked, this, &ModernMainWindow::on_overlay_button_clicked);
  layout->addWidget(overlay_btn);

  chat_unread_timer = new QTimer(this);
  chat_unread_timer->setInterval(kUnreadPollMs);
  connect(chat_unread_timer, &QTimer::timeout, this, &ModernMainWindow::update_unread_badge);
  chat_unread_timer->start();
  // The first count is asked for at once instead of after a whole timer interval.
  update_unread_badge();
  return row;
}

// Asks the chat service for the number of unread messages and passes the answer to
// show_unread_count. A tick is skipped while the chat window is open or an earlier request is
// still out, so slow answers do not pile up threads.
void ModernMainWindow::update_unread_badge() {
  if (chat_window && chat_window->isVisible()) return;
  // One request at a time, on a worker: the window never waits on the network. The count
  // comes back to the GUI thread; a window gone by then takes nothing.
  if (unread_request_running_) return;
  // Set and cleared on the GUI thread only, so it needs no lock. Each path through the worker has
  // to post the callback, or polling would stop for good.
  unread_request_running_ = true;
  // The worker merely carries this pointer along; it is tested and followed back on the GUI
  // thread, where the window is destroyed too.
  QPointer<ModernMainWindow> self(this);
  std::thread([self] {
    std::optional<QVariantMap> counts;
    QString error;
    try {
      counts = get_chat_service().fetch_unread_count();
    } catch (const std::exception& e) {
      // The text is kept for the callback, because an exception that left the thread's function
      // would end the process.
      error = QString::fromUtf8(e.what());
    }
    // The call is posted to the application object rather than to the window, since the window may
    // be gone by the time the worker finishes.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, counts, error] {
          if (!self) return;
          self->unread_request_running_ = false;
          if (!error.isEmpty()) {
            qCDebug(lc_window).noquote() << "[WINDOW] Error updating chat badge: " + error;
            return;
          }
          // A failed request keeps the count shown.
          if (counts) self->show_unread_count(counts->value(QStringLiteral("total_unread"), 0).toInt());
        },
        Qt::QueuedConnection);
  }).detach();
}

// Shows the count on the badge. It tests the chat window again because the user may have opened it
// while the request was running.
void ModernMainWindow::show_unread_count(int total) {
  // Nothing while the chat window is open: it keeps its last value.
  if (chat_window && chat_window->isVisible()) return;
  // Zero or a negative count hides the badge. isHidden tells whether it was hidden explicitly,
  // which is right even while the whole window is not on screen.
  if (total <= 0) {
    if (!chat_unread_badge->isHidden()) chat_unread_badge->hide();
    return;
  }
  // 99 is shown as "99", 100 and above as "99+".
  const QString text = total > 99 ? QStringLiteral("99+") : QString::number(total);
  if (chat_unread_badge->text() != text) {
    chat_unread_badge->setText(text);
    // A new text may need another width, and no move or resize of the box would trigger the
    // placing.
    place_chat_badge(chat_btn->parentWidget());
  }
  if (chat_unread_badge->isHidden()) chat_unread_badge->show();
}

// Expects the box and the badge to have the same parent, since the box's position is used as it is
// for the badge. The font is polished first, as the style sheet sets its size and the text is
// measured with it.
void ModernMainWindow::place_chat_badge(const QWidget* chat_box) {
  // 18 x 18 at (26, -2) of the button's box; wider, as a pill, when its text needs it.
  chat_unread_badge->ensurePolished();
  const int text_width = chat_unread_badge->fontMetrics().horizontalAdvance(chat_unread_badge->text());
  // A text 7 px wide gives 17 and so the minimum of 18; one 20 px wide gives 30.
  const int width = std::max(18, text_width + 10);  // the 2 px border and a little air on each side
  // With the box at (700, 10) the badge lands at (726, 8), in the coordinates of the title row.
  chat_unread_badge->setGeometry(QRect(chat_box->pos() + QPoint(26, -2), QSize(width, 18)));
  // Keeps the badge above the box, which it overlaps.
  chat_unread_badge->raise();
}

// Toggles the chat window: a visible one is hidden, otherwise it is placed and shown. It is
// created on the first click and reused afterwards, with this window as its parent.
void ModernMainWindow::on_chat_clicked() {
  if (!chat_window) chat_window = new ChatWindow(this);
  else if (chat_window->isVisible()) {
    chat_window->hide();
    return;
  }
  // Beside its button wherever the window is (maximised or moved since the last time).
  chat_window->place_beside(chat_btn);
  chat_window->show();
}

// Runs when the settings panel reports another theme. Tab icons and background are renewed only if
// the theme could be loaded; the object names and the overlay button's style are refreshed either
// way.
void ModernMainWindow::load_theme(const QString& theme_id) {
  current_theme = theme_id;
  if (theme->load_theme(theme_id)) {
    theme->apply_tab_icons(tabs, page_index(stats_panel));
    // The background is painted in paintEvent, so a repaint has to be asked for.
    update();
  }
  apply_theme();
}

// Sets the object names that style sheet selectors match on. It is called after the widgets are
// built and again after each theme change.
void ModernMainWindow::apply_theme() {
  setObjectName(QStringLiteral("ZorvikMainWindow"));
  if (overlay_btn) {
    overlay_btn->setObjectName(QStringLiteral("OverlayToggleButton"));
    // Unpolishing and polishing makes the style evaluate its rules for the button anew.
    overlay_btn->style()->unpolish(overlay_btn);
    overlay_btn->style()->polish(overlay_btn);
  }
}

void ModernMainWindow::paintEvent(QPaintEvent* event) {
  // The waiting pages join their tabs once this first picture is out.
  if (!held_pages_.empty() && !placing_scheduled_) {
    // One timer is enough: further paints before it fires must not queue more. The zero delay lets
    // this paint event finish before the tabs are rearranged.
    placing_scheduled_ = true;
    QTimer::singleShot(0, this, [this] { place_pages(); });
  }
  QPainter painter(this);
  // The theme's background goes first, beneath whatever the base class and the child widgets draw.
  theme->paint(painter, size());
  // The base class may open its own painter on this window, and only one can be active on it at a
  // time.
  painter.end();
  QMainWindow::paintEvent(event);
}

// Qt switches a checkable button before it emits clicked, so isChecked() is already the new state.
// The panel is brought in line first, then the request goes out to listeners.
void ModernMainWindow::on_overlay_button_clicked() {
  overlay_panel->set_overlay_enabled(overlay_btn->isChecked(), false);
  emit toggle_overlay_requested();
}

// The other direction: the panel's switch is mirrored on the title row's button.
void ModernMainWindow::on_overlay_toggled(bool enabled) {
  // The button's signals stay quiet while it merely follows the panel. The earlier blocking state
  // is put back afterwards, so a block set by a caller survives.
  const bool blocked = overlay_btn->blockSignals(true);
  overlay_btn->setChecked(enabled);
  overlay_btn->blockSignals(blocked);
}

// Adds or removes one overlay widget to match its switch in the panel. Without an overlay, or when
// the overlay is already in the wanted state, nothing is changed and nothing is saved.
void ModernMainWindow::on_widget_toggled(const QString& widget_type, bool enabled) {
  auto* overlay = qobject_cast<overlay::OverlayManager*>(_overlay.data());
  if (!overlay) return;
  // The panel's switch stands for the first widget of a type: the type "speed" would give the id
  // "speed_1".
  const QString widget_id = widget_type + QStringLiteral("_1");
  const bool present = overlay->widgets().contains(widget_id);
  if (enabled) {
    if (present) {
      qCWarning(lc_window).noquote() << QStringLiteral("[WINDOW] Widget %1 already exists - skipping").arg(widget_id);
      return;
    }
    overlay->add_widget(widget_type, widget_id);
  } else {
    if (!present) {
      qCWarning(lc_window).noquote() << QStringLiteral("[WINDOW] Widget %1 not found - cannot remove").arg(widget_id);
      return;
    }
    overlay->remove_widget(widget_id);
  }
  // Reached only after a real change, so the saved list follows the widgets now in the overlay.
  overlay->_save_enabled_widgets();
}

// Logs the ids and passes the request on; the window deletes nothing itself. An item without an
// "id" shows up as an empty entry in the log, but is still passed along.
void ModernMainWindow::on_jobs_delete_requested(const QVariantList& items) {
  QStringList ids;
  for (const QVariant& item : items) ids << item.toMap().value(QStringLiteral("id")).toString();
  qCInfo(lc_window).noquote() << QStringLiteral("[WINDOW] Jobs delete requested: %1 (%2)")
                                     .arg(items.size())
                                     .arg(ids.join(QStringLiteral(", ")));
  emit jobs_delete_requested(items);
}

// Fills the history table on each call, even when no toast follows. After a toast for 12 rows
// another list of 12 stays silent, and one of 13 is announced.
void ModernMainWindow::load_jobs_history(const QList<QVariantMap>& rows) {
  stats_enhanced->load_jobs(rows);
  // The list is reloaded every 5 s during a delivery: the toast tells of a list of another
  // length only, so it does not come back over the job panel with every reload.
  if (rows.size() == toasted_job_count_) return;
  toasted_job_count_ = rows.size();
  get_notifications().show_success(
      get_tr(QStringLiteral("notices.jobs_loaded"), QStringLiteral("Załadowano zleceń: %1")).arg(rows.size()));
}

void ModernMainWindow::update_job(const QVariantMap& job_data) { job_panel_page->update_job(job_data); }

// Tells the settings panel of the connection; the clock hears only of its loss.
void ModernMainWindow::set_game_connected(bool connected) {
  if (settings_panel) settings_panel->set_game_connected(connected);
  // The clock holds while the game is away; its next snapshot brings it back.
  if (!connected && clock_mode_manager) clock_mode_manager->on_game_disconnected();
}

JobPanelServices* ModernMainWindow::job_panel() { return job_panel_page; }

// Modal: the call returns once the user has closed the summary, and the dialog goes with it.
void ModernMainWindow::open_job_summary(const QVariantMap& job_log_data) {
  JobSummaryDialog dialog(job_log_data, this);
  dialog.exec();
}
BreaksPanelServices* ModernMainWindow::breaks_panel() { return breaks_panel_page; }

// Passes the figures through unchanged, except that a null rank becomes an empty text.
void ModernMainWindow::update_stats(double distance_km, int jobs, const QVariant& rank, double avg_speed_kmh,
                                    double total_cargo_tons, double total_distance_km, int total_jobs,
                                    double total_avg_speed_kmh, double total_cargo_tons_all) {
  stats_panel->update_stats(distance_km, jobs, rank.isNull() ? QString() : rank.toString(), avg_speed_kmh, total_cargo_tons, total_distance_km, total_jobs,
                            total_avg_speed_kmh, total_cargo_tons_all);
}

void ModernMainWindow::set_logged_in(bool logged_in, const QString& name, qint64 id) {
  if (settings_panel) settings_panel->set_logged_in(logged_in, name, id);
}

int ModernMainWindow::settings_tab_index() const { return page_index(settings_panel); }

// Adds those of the three admin tabs that do not exist yet, so repeated calls make no duplicates.
// The starting order of five tabs becomes dashboard 0, job creator 1, statistics 2, history 3,
// overlay 4, profile and rankings 5, time control 6 and settings 7.
void ModernMainWindow::_add_admin_tabs() {
  if (!admin_mode_) {
    qCWarning(lc_window).noquote() << "[WINDOW] Attempted to add admin tabs without admin mode";
    return;
  }
  if (!job_creator) {
    job_creator = new JobCreatorPanel(tab_page_parent(tabs));
    connect(job_creator, &JobCreatorPanel::scan_requested, this, &ModernMainWindow::scan_save_requested);
    connect(job_creator, &JobCreatorPanel::create_job_requested, this, &ModernMainWindow::create_job_requested);
    // Looked up as a language change does, so a tab added later is in the chosen language.
    tabs->insertTab(1, job_creator, tab_icon(QStringLiteral("cargo.png")),
                    as_tab_text(get_tr(QStringLiteral("ui.tabs.job_creator"), QStringLiteral("Generator Zleceń"))));
    // The page's list buttons keep their lists in the dispatch-list store; one store for the
    // window's lifetime, whichever page is shown.
    if (!dispatch_lists_) dispatch_lists_ = std::make_unique<DispatchListManager>();
    // The store belongs to the window and outlives the page, so switching administrator mode off
    // and on hands the new page the same store.
    job_creator->set_dispatch_manager(dispatch_lists_.get());
  }
  if (!profile_rankings_widget) {
    profile_rankings_widget = new QWidget(tab_page_parent(tabs));
    auto* layout = new QHBoxLayout(profile_rankings_widget);
    layout->setContentsMargins(0, 0, 0, 0);
    profile_panel = new ProfilePanel(profile_rankings_widget);
    rankings_panel = new RankingsPanel(profile_rankings_widget);
    // The stretch factors 1 and 2 give the profile a third of the width and the rankings two
    // thirds.
    layout->addWidget(profile_panel, 1);
    layout->addWidget(rankings_panel, 2);
    // Asked for only now, because the job creator tab has just moved settings from 4 to 5.
    // Inserting at that index puts the new tab directly in front of settings.
    const int at = settings_tab_index();
    if (at >= 0)
      tabs->insertTab(
          at, profile_rankings_widget, tab_icon(QStringLiteral("stats.png")),
          as_tab_text(get_tr(QStringLiteral("ui.tabs.profile_rankings"), QStringLiteral("Profil & Rankingi"))));
    else
      tabs->addTab(
          profile_rankings_widget, tab_icon(QStringLiteral("stats.png")),
          as_tab_text(get_tr(QStringLiteral("ui.tabs.profile_rankings"), QStringLiteral("Profil & Rankingi"))));
  }
  if (!time_control_panel) {
    time_control_panel = new TimeControlPanel(tab_page_parent(tabs));
    const QIcon icon = tab_icon(QStringLiteral("clock.png"));
    // The same looked-up text as a language change gives, so a tab added later is in the chosen language.
    const QString text = get_tr(QStringLiteral("ui.tabs.time_control"), QStringLiteral("Kontrola czasu"));
    // Looked up once more, since the profile tab may have pushed settings on to 6.
    const int at = settings_tab_index();
    if (at >= 0)
      tabs->insertTab(at, time_control_panel, icon, text);
    else
      tabs->addTab(time_control_panel, icon, text);
  }
  // Sent on every pass in administrator mode, even if all tabs were there already, so a listener
  // must cope with repeats.
  emit admin_tabs_added();
}

// Takes out the admin tabs that exist and is harmless to call when there are none.
void ModernMainWindow::_remove_admin_tabs() {
  if (job_creator) {
    tabs->removeTab(tabs->indexOf(job_creator));
    // removeTab leaves the page alive, so it is deleted here. This is put off until control is
    // back in the event loop, as the call can come from a signal handler still running.
    job_creator->deleteLater();
    // A null pointer tells _add_admin_tabs to build the page anew and retranslate to pass it over.
    job_creator = nullptr;
    qCInfo(lc_window).noquote() << "[WINDOW] Removed Generator Zleceń tab (admin mode off)";
  }
  if (profile_rankings_widget) {
    tabs->removeTab(tabs->indexOf(profile_rankings_widget));
    profile_rankings_widget->deleteLater();
    profile_rankings_widget = nullptr;
    // The two panels are children of the page and go with it; their pointers must not outlast
    // them.
    profile_panel = nullptr;
    rankings_panel = nullptr;
    qCInfo(lc_window).noquote() << "[WINDOW] Removed Profil & Rankingi tab (admin mode off)";
  }
  if (time_control_panel) {
    tabs->removeTab(tabs->indexOf(time_control_panel));
    time_control_panel->deleteLater();
    time_control_panel = nullptr;
    qCInfo(lc_window).noquote() << "[WINDOW] Removed Time Control tab (admin mode off)";
  }
}

void ModernMainWindow::on_admin_mode_changed(bool enabled) {
  qCInfo(lc_window).noquote() << QStringLiteral("[WINDOW] Admin mode changed: %1")
                                     .arg(enabled ? QStringLiteral("True") : QStringLiteral("False"));
  // Has to be set before the call below, as _add_admin_tabs refuses to work without it.
  admin_mode_ = enabled;
  if (enabled)
    _add_admin_tabs();
  else
    _remove_admin_tabs();
}

void ModernMainWindow::show_status_message(const QString& text) { status_bar->showMessage(text); }

// Puts all texts into the current language: window title, tabs, tooltips, then each panel. It runs
// at the end of construction and on every language change, so it has to work with held pages and
// with admin tabs absent.
void ModernMainWindow::retranslate() {
  QString title = get_tr(QStringLiteral("ui.app_title"), QStringLiteral("📊 Nimbrel Halvesta"));
  // The "halv_pro" theme shows the title without its emoji: "📊 Nimbrel Halvesta" becomes "Nimbrel
  // Halvesta", the leading space trimmed too.
  if (current_theme == QStringLiteral("halv_pro")) title = title.remove(QStringLiteral("📊")).trimmed();
  setWindowTitle(title);
  status_bar->showMessage(get_tr(QStringLiteral("messages.ready"), QStringLiteral("Gotowy")));
  const struct {
    QWidget* page;
    const char* key;
    const char* fallback;
  } pages[] = {{dashboard_tab_, "ui.tabs.dashboard", "Dashboard"},
               {stats_panel, "ui.tabs.stats", "Statystyki"},
               {stats_enhanced, "ui.tabs.history", "Historia"},
               {overlay_panel, "ui.tabs.overlay", "Overlay"},
               {settings_panel, "ui.tabs.settings", "Ustawienia"},
               {job_creator, "ui.tabs.job_creator", "Generator Zleceń"},
               {profile_rankings_widget, "ui.tabs.profile_rankings", "Profil & Rankingi"}};
  for (const auto& p : pages) {
    const int index = page_index(p.page);
    if (index >= 0) tabs->setTabText(index, as_tab_text(get_tr(QLatin1String(p.key), QString::fromUtf8(p.fallback))));
  }
  if (time_control_panel) {
    const int index = tabs->indexOf(time_control_panel);
    if (index >= 0)
      tabs->setTabText(index,
                       as_tab_text(get_tr(QStringLiteral("ui.tabs.time_control"), QStringLiteral("Kontrola czasu"))));
  }
  chat_btn->setToolTip(get_tr(QStringLiteral("messages.chat_tooltip"), QStringLiteral("Otwórz czat")));
  overlay_btn->setToolTip(get_tr(QStringLiteral("ui.overlay.tooltip"), QStringLiteral("Pokaż/Ukryj Overlay")));
  overlay_panel->retranslate();
  settings_panel->retranslate();
  job_panel_page->retranslate();
  stats_enhanced->retranslate();
  stats_panel->retranslate();
  // The profile and rankings panels exist only in administrator mode, unlike the panels above.
  if (profile_panel) profile_panel->retranslate();
  if (rankings_panel) rankings_panel->retranslate();
  main_title_label->setText(get_tr(QStringLiteral("ui.app_title"), QStringLiteral("Nimbrel Halvesta")));
  // The fixed texts the pages built once follow too.
  retranslate_texts(this);
  // Held pages are not yet children of the window, so the pass over the window does not reach
  // them.
  if (page_holder_) retranslate_texts(page_holder_.get());
  qCInfo(lc_window).noquote() << "[WINDOW] UI retranslated";
}

// Shrinks and moves the window so that it lies, frame included, within the screen area left free
// by panels and taskbars. It never enlarges the window, and leaves a position that already fits
// alone.
void ModernMainWindow::fit_to_screen() {
  const QScreen* shown_on = screen();
  if (!shown_on) return;
  const QRect free = shown_on->availableGeometry();
  // The title bar and borders the window manager adds (none before it framed the window).
  const QSize frame = frameGeometry().size() - size();
  // The room for the content alone: a free height of 1040 with a 30 px title bar leaves 1010.
  const QSize room(free.width() - frame.width(), free.height() - frame.height());
  const QSize minimum(std::min(kWidth, room.width()), std::min(kHeight, room.height()));
  // The minimum has to come down before the resize, which could not go below it otherwise.
  if (minimumSize() != minimum) setMinimumSize(minimum);
  if (width() > room.width() || height() > room.height())
    resize(std::min(width(), room.width()), std::min(height(), room.height()));
  // Its frame inside the free area.
  const QRect framed = frameGeometry();
  // The + 1 is there because QRect's right() is left + width - 1. A free area from 0 to 1919 and a
  // framed width of 1000 allow x from 0 to 920. If the frame is wider than the area, the inner max
  // makes both bounds free.left(), since clamp needs an upper bound not below the lower one.
  const int x = std::clamp(framed.x(), free.left(), std::max(free.left(), free.right() + 1 - framed.width()));
  const int y = std::clamp(framed.y(), free.top(), std::max(free.top(), free.bottom() + 1 - framed.height()));
  if (x != framed.x() || y != framed.y()) move(x, y);
}

void ModernMainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  fit_to_screen();
  // Equal sizes mean that no frame is known yet, so the fit just made left no room for it and
  // moveEvent must repeat it.
  fit_pending_ = frameGeometry().size() == size();
}

void ModernMainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  // Once the window manager has framed the window its frame is known: fit once more.
  if (fit_pending_ && frameGeometry().size() != size()) {
    // Cleared before fitting, because fit_to_screen can move the window and so lead back into this
    // handler.
    fit_pending_ = false;
    fit_to_screen();
  }
}

// The closing steps are left to close_main_window, which gets the event, the overlay and a
// callback through which it can emit this window's closing signal.
void ModernMainWindow::closeEvent(QCloseEvent* event) {
  close_main_window(this, event, [this] { emit closing(); }, _overlay);
}

}  // namespace halv
