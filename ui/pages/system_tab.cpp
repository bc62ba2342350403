/*
 * Builds the System tab and carries out its actions: autostart, the log window, the update check,
 * the folder dialog and the administrator mode. The constructor creates the widgets without texts,
 * reads the autostart state before connecting its switch, and leaves the wording to retranslate.
 * An update check runs to its end inside check_for_updates, which stores the outcome in members;
 * show_update_state turns them into the status line, both then and on a language change. The
 * administrator mode lives in AdminManager, and the tab reads it again whenever it draws the
 * status. The update check and the version text are shared by all tabs through function-local
 * statics.
 */
#include "ui/pages/system_tab.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/admin_manager.h"
#include "app/autostart.h"
#include "app/logging.h"
#include "app/notifications.h"
#include "app/translations.h"
#include "core/update_checker.h"
#include "nimbrel_version.h"
#include "ui/pages/dialog_hooks.h"
#include "ui/pages/folders_dialog.h"
#include "ui/pages/logs_window.h"
#include "ui/pages/scrolled_column.h"
#include "ui/dashboard/quiet_updates.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_system_tab, "ui.pages.system_tab")

namespace {

// The application's update checker unless another check was set: a found offer also reaches
// the checker's own signal, whose handler opens the one update dialog.
QString tr_(const char* key, const char* fallback) { return get_tr(QString::fromLatin1(key), QString::fromUtf8(fallback)); }

// The autostart switch names the system it starts with: Windows there, the desktop session's
// start elsewhere.
#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Turns the checker's answer into one result value. An offer without a version still counts as an
// offer, with an empty string that show_update_state displays as "?". Without an offer the details
// of the last check are copied, and a failure of `none` then means the application is up to date.
SystemTab::UpdateCheckResult application_check() {
  UpdateChecker& checker = get_update_checker();
  SystemTab::UpdateCheckResult result;
  if (const auto offer = checker.check_for_updates()) {
    result.offer = offer->version.value_or(QString());
    return result;
  }
  result.failure = checker.last_check_failure();
  result.http_status = checker.last_check_http_status();
  result.error = checker.last_check_error();
  return result;
}

// Returned by reference, so set_update_check can replace it. It starts empty, which makes
// check_for_updates use application_check.
SystemTab::UpdateCheck& update_check() {
  static SystemTab::UpdateCheck check;
  return check;
}

// Why a check told nothing, in the chosen language; an error's own text bounded as outside text.
QString failure_reason(const SystemTab::UpdateCheckResult& check) {
  // Has no default branch, so a compiler can warn when a new kind of failure is not handled.
  // `none` leaves the switch and gives an empty text.
  switch (check.failure) {
    case UpdateCheckFailure::none: break;
    case UpdateCheckFailure::no_connection:
      return tr_("ui.system.update_failure_no_connection", "brak połączenia z internetem");
    case UpdateCheckFailure::timed_out:
      return tr_("ui.system.update_failure_timeout", "serwer nie odpowiedział na czas");
    // The one reason with a number: status 503 gives "serwer odpowiedział kodem HTTP 503".
    case UpdateCheckFailure::http_status:
      return tr_("ui.system.update_failure_http", "serwer odpowiedział kodem HTTP {status}")
          .replace(QStringLiteral("{status}"), QString::number(check.http_status));
    case UpdateCheckFailure::unreadable_reply:
      return tr_("ui.system.update_failure_reply", "nie można odczytać odpowiedzi serwera");
    case UpdateCheckFailure::error:
      return logged_text(check.error, 200);
  }
  return {};
}
// Starts as the built-in version and is returned by reference so that set_app_version can replace
// it.
QString& app_version() {
  static QString version = QStringLiteral(NIMBREL_VERSION);
  return version;
}


// A small explanatory text that wraps at the width of the column, where horizontal scrolling is
// off.
QLabel* note(const QString& style, QWidget* parent) {
  auto* label = new dashboard::MeasuredLabel(parent);
  label->setStyleSheet(style);
  label->setWordWrap(true);
  return label;
}

const char* kAutostartStyle =
    "QCheckBox { color: #DDD; font-size: 13px; spacing: 10px; }"
    "QCheckBox::indicator { width: 20px; height: 20px; border: 2px solid rgba(0, 212, 255, 0.3); border-radius: 4px;"
    " background: rgba(43, 45, 48, 0.6); }"
    "QCheckBox::indicator:checked { background: rgba(0, 212, 255, 0.8); border-color: rgba(0, 212, 255, 0.8); }"
    "QCheckBox::indicator:hover { border-color: rgba(0, 212, 255, 0.6); }";
const char* kLogsStyle =
    "QPushButton { background: rgba(0, 212, 255, 0.1); border: 2px solid rgba(0, 212, 255, 0.3); border-radius: 8px;"
    " padding: 10px; color: #00d4ff; font-weight: bold; font-size: 14px; }"
    "QPushButton:hover { background: rgba(0, 212, 255, 0.2); border-color: rgba(0, 212, 255, 0.5); }";
// The :disabled rule is seen during an update check, when check_for_updates switches the button
// off.
const char* kCheckStyle =
    "QPushButton { background: rgba(76, 175, 80, 0.1); border: 2px solid rgba(76, 175, 80, 0.3); border-radius: 8px;"
    " padding: 10px; color: #4CAF50; font-weight: bold; font-size: 14px; }"
    "QPushButton:hover { background: rgba(76, 175, 80, 0.2); border-color: rgba(76, 175, 80, 0.5); }"
    "QPushButton:disabled { background: rgba(128, 128, 128, 0.1); border-color: rgba(128, 128, 128, 0.3); color: #888; }";
const char* kFoldersStyle =
    "QPushButton { color: white; font-weight: bold; font-size: 13px; background: qlineargradient(x1:0, y1:0, x2:1, "
    "y2:0, stop:0 rgba(52, 152, 219, 0.8), stop:1 rgba(41, 128, 185, 0.8)); border: 2px solid rgba(52, 152, 219, 0.5);"
    " border-radius: 8px; padding: 12px 20px; }"
    "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 rgba(52, 152, 219, 1.0),"
    " stop:1 rgba(41, 128, 185, 1.0)); border-color: rgba(52, 152, 219, 0.8); }"
    "QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 rgba(41, 128, 185, 1.0),"
    " stop:1 rgba(52, 152, 219, 1.0)); }";

}  // namespace

// Holds for all tabs, existing ones included, from their next check on. An empty function brings
// back the application's own checker.
void SystemTab::set_update_check(UpdateCheck check) { update_check() = std::move(check); }
// Does not touch labels already on screen: they take the new version at their next retranslate.
void SystemTab::set_app_version(const QString& version) { app_version() = version; }

SystemTab::SystemTab(QWidget* parent) : QWidget(parent) {
  connect(&get_admin_manager(), &AdminManager::admin_mode_changed, this, &SystemTab::on_admin_mode_changed);
  QVBoxLayout* column = scrolled_column(this);
  // scrolled_column returns the layout alone; its parent widget is the scrolled content, which
  // becomes the parent of the groups.
  QWidget* content = column->parentWidget();
  // Adds a group at the end of the column, so the order of the calls is the order on screen. A
  // negative spacing keeps the style's own value, as the administrator group asks for with -1. The
  // layout is a QVBoxLayout, which the cast for the status row further down depends on.
  auto make_group = [&](int spacing) {
    auto* box = new QGroupBox(content);
    auto* layout = new QVBoxLayout(box);
    if (spacing >= 0) layout->setSpacing(spacing);
    column->addWidget(box);
    return box;
  };
  const QString grey = QStringLiteral("color: #A2A5AC; font-size: 12px;");

  startup_group_ = make_group(10);
  startup_info_ = note(grey, startup_group_);
  autostart_ = new QCheckBox(startup_group_);
  autostart_->setStyleSheet(QString::fromLatin1(kAutostartStyle));
  startup_group_->layout()->addWidget(startup_info_);
  startup_group_->layout()->addWidget(autostart_);

  tools_group_ = make_group(10);
  tools_info_ = note(grey, tools_group_);
  logs_button_ = new QPushButton(tools_group_);
  logs_button_->setStyleSheet(QString::fromLatin1(kLogsStyle));
  connect(logs_button_, &QPushButton::clicked, this, &SystemTab::show_logs_window);
  tools_group_->layout()->addWidget(tools_info_);
  tools_group_->layout()->addWidget(logs_button_);

  updates_group_ = make_group(10);
  updates_info_ = note(grey, updates_group_);
  version_label_ = note(QStringLiteral("color: #888; font-size: 12px;"), updates_group_);
  check_button_ = new QPushButton(updates_group_);
  check_button_->setStyleSheet(QString::fromLatin1(kCheckStyle));
  connect(check_button_, &QPushButton::clicked, this, &SystemTab::check_for_updates);
  update_status_ = note(QStringLiteral("color: #4CAF50; font-size: 12px; font-weight: bold;"), updates_group_);
  // Stays hidden until a check has an outcome; in the state `none` show_update_state hides it as
  // well.
  update_status_->hide();
  // The list names QWidget* because labels and a button are mixed, from which no common type would
  // be deduced. Its order is the order on screen.
  for (QWidget* w : std::initializer_list<QWidget*>{updates_info_, version_label_, check_button_, update_status_})
    updates_group_->layout()->addWidget(w);

  folders_group_ = make_group(12);
  folders_group_->layout()->setContentsMargins(15, 15, 15, 15);
  folders_info_ = note(QStringLiteral("color: #888; font-size: 12px; margin-bottom: 10px;"), folders_group_);
  folders_button_ = new QPushButton(folders_group_);
  folders_button_->setStyleSheet(QString::fromLatin1(kFoldersStyle));
  connect(folders_button_, &QPushButton::clicked, this, &SystemTab::open_folders_settings);
  folders_group_->layout()->addWidget(folders_info_);
  folders_group_->layout()->addWidget(folders_button_);

  admin_group_ = make_group(-1);
  admin_info_ = note(QStringLiteral("color: #888; font-size: 13px;"), admin_group_);
  auto* status_row = new QHBoxLayout;
  admin_status_ = new QLabel(admin_group_);
  status_row->addWidget(admin_status_);
  status_row->addStretch();
  admin_button_ = new QPushButton(admin_group_);
  connect(admin_button_, &QPushButton::clicked, this, &SystemTab::toggle_admin_mode);
  admin_group_->layout()->addWidget(admin_info_);
  static_cast<QVBoxLayout*>(admin_group_->layout())->addLayout(status_row);
  admin_group_->layout()->addWidget(admin_button_);
  column->addStretch();

  // Read before connecting, so building the tab writes nothing.
  autostart_->setChecked(is_autostart_enabled());
  connect(autostart_, &QCheckBox::toggled, this, &SystemTab::on_autostart_toggled);
  // Comes last because it writes to all the widgets created above, which have no texts before it.
  retranslate();
}

// Sets every text of the tab again and can be called at any time after construction. The texts
// that depend on a state, the update line and the administrator status, are built from that state
// by their own methods, so a language change keeps what they report.
void SystemTab::retranslate() {
  startup_group_->setTitle(tr_("ui.system.startup_group", "🚀 Uruchamianie"));
  startup_info_->setText(tr_("ui.system.startup_info", "Opcje automatycznego uruchamiania aplikacji"));
  autostart_->setText(kWindows ? tr_("ui.system.autostart_windows", "Uruchom automatycznie z Windows")
                               : tr_("ui.system.autostart_system", "Uruchamiaj przy starcie systemu"));
  tools_group_->setTitle(tr_("ui.system.tools_group", "Narzędzia"));
  tools_info_->setText(tr_("ui.system.tools_info", "Narzędzia pomocnicze do debugowania i diagnostyki"));
  logs_button_->setText(tr_("ui.system.show_logs", "Pokaż logi aplikacji"));
  logs_button_->setToolTip(tr_("ui.system.show_logs_tooltip", "Otwórz okno z logami aplikacji w czasie rzeczywistym"));
  updates_group_->setTitle(tr_("ui.system.updates_group", "Aktualizacje"));
  updates_info_->setText(tr_("ui.system.updates_info", "Sprawdź czy dostępna jest nowa wersja aplikacji"));
  version_label_->setText(
      tr_("ui.system.current_version", "Aktualna wersja: {version}").replace(QStringLiteral("{version}"), app_version()));
  check_button_->setText(tr_("ui.system.check_updates", "Sprawdź aktualizacje"));
  check_button_->setToolTip(tr_("ui.system.check_updates_tooltip", "Sprawdź czy jest dostępna nowa wersja aplikacji"));
  // Words the last outcome again without a new check; before the first check the line stays
  // hidden.
  show_update_state(false);
  folders_group_->setTitle(tr_("ui.system.folders_group", "📁 Foldery i Auto-Wykrywanie"));
  folders_info_->setText(tr_("ui.system.folders_info",
                             "ℹ️ Skonfiguruj lokalizację ETS2 i automatyczne wykrywanie profilu.\n"
                             "System będzie automatycznie wykrywał aktywny profil i najnowszy save."));
  folders_button_->setText(tr_("ui.system.open_folders", "📁 Otwórz Ustawienia Folderów"));
  admin_group_->setTitle(tr_("ui.system.admin_group", "🔐 Tryb Administratora"));
  admin_info_->setText(tr_("ui.system.admin_info", "Tryb administratora umożliwia dostęp do zaawansowanych funkcji"));
  update_admin_status();
}

// Draws the status line from update_state_ and its details. `after_check` is true straight after a
// check and false on a language change, and selects the wording: with version 2.1.0 the fallbacks
// are "✅ Dostępna nowa wersja: 2.1.0" and "✅ New version available: 2.1.0". For an up-to-date
// application both cases share a key and differ in the fallback alone.
void SystemTab::show_update_state(bool after_check) {
  const QString version = offered_version_.isEmpty() ? QStringLiteral("?") : offered_version_;
  switch (update_state_) {
    // Returns at once, because the other states leave the switch and reach the show() at its end.
    case UpdateState::none: update_status_->hide(); return;
    case UpdateState::available:
      update_status_->setText(after_check ? get_tr(QStringLiteral("system_texts.update_found"),
                                                   QStringLiteral("✅ Dostępna nowa wersja: ")) +
                                                version
                                          : tr_("messages.update_available", "✅ New version available: {version}")
                                                .replace(QStringLiteral("{version}"), version));
      update_status_->setStyleSheet(QStringLiteral("color: #4CAF50; font-size: 12px; font-weight: bold;"));
      break;
    case UpdateState::up_to_date:
      update_status_->setText(after_check ? tr_("messages.up_to_date", "✅ Masz najnowszą wersję!")
                                          : tr_("messages.up_to_date", "✅ You have the latest version!"));
      update_status_->setStyleSheet(QStringLiteral("color: #00d4ff; font-size: 12px; font-weight: bold;"));
      break;
    // The reason is built from the stored result, not kept as text, so it too follows a change of
    // language.
    case UpdateState::failed:
      update_status_->setText(tr_("ui.system.update_check_failed", "❌ Nie udało się sprawdzić aktualizacji: {reason}")
                                  .replace(QStringLiteral("{reason}"), failure_reason(failed_check_)));
      update_status_->setStyleSheet(QStringLiteral("color: #ff6464; font-size: 12px; font-weight: bold;"));
      break;
  }
  update_status_->show();
}

// The box has already changed when this runs, so the system setting follows it. Success gives a
// notice and a log line; a failure puts the box back to match the unchanged setting.
void SystemTab::on_autostart_toggled(bool enabled) {
  if (set_autostart(enabled)) {
    if (enabled)
      get_notifications().show_success(
          kWindows ? tr_("ui.system.autostart_enabled", "Autostart z Windows włączony")
                   : tr_("ui.system.autostart_system_enabled", "Uruchamianie przy starcie systemu włączone"));
    else
      get_notifications().show_info(
          kWindows ? tr_("ui.system.autostart_disabled", "Autostart z Windows wyłączony")
                   : tr_("ui.system.autostart_system_disabled", "Uruchamianie przy starcie systemu wyłączone"));
    qCInfo(lc_system_tab).noquote() << "[SYSTEM-TAB] Autostart set to:" << (enabled ? "True" : "False");
    return;
  }
  // Without the block, setChecked would send toggled again and this method would try to set the
  // opposite value, followed by a second notice.
  const QSignalBlocker block(autostart_);
  autostart_->setChecked(!enabled);
  get_notifications().show_error(tr_("ui.system.autostart_error", "Nie udało się zmienić ustawienia autostartu"));
}

void SystemTab::check_for_updates() {
  // Off for the length of the check, so a click cannot start a second one; the old outcome is
  // hidden so that it is not taken for the new one.
  check_button_->setEnabled(false);
  check_button_->setText(tr_("ui.system.checking_updates", "🔄 Sprawdzanie..."));
  update_status_->hide();
  // The first update_check() tests whether a function was set, the second fetches it and the last
  // pair of parentheses calls it. The result is there when this line ends.
  const UpdateCheckResult result = update_check() ? update_check()() : application_check();
  check_button_->setEnabled(true);
  check_button_->setText(tr_("ui.system.check_updates", "Sprawdź aktualizacje"));
  // An offer is looked at first, then a failure; with neither, the application is up to date. A
  // result with no offer and the failure timed_out therefore ends as `failed`, not as
  // `up_to_date`.
  if (result.offer) {
    update_state_ = UpdateState::available;
    offered_version_ = *result.offer;
  } else if (result.failure != UpdateCheckFailure::none) {
    // A check that got no answer says so: it knows nothing about a newer version.
    update_state_ = UpdateState::failed;
    // The whole result is kept, since failure_reason needs its status code or error text each time
    // the line is worded.
    failed_check_ = result;
  } else {
    update_state_ = UpdateState::up_to_date;
    qCInfo(lc_system_tab).noquote() << "[SYSTEM-TAB] No updates available";
  }
  show_update_state(true);
}

void SystemTab::show_logs_window() {
  // Created at the first request and used again afterwards, so the window keeps its contents
  // between openings. The tab is its parent and destroys it.
  if (!logs_window_) logs_window_ = new LogsWindow(QString(), this);
  logs_window_->show();
  // show() does nothing for a window that is already visible, perhaps behind others; these two
  // calls bring it to the front and give it the focus.
  logs_window_->raise();
  logs_window_->activateWindow();
}

void SystemTab::open_folders_settings() {
  // exec blocks here until the dialog is closed, so it can live on the stack.
  FoldersDialog dialog(this);
  dialog.exec();
}

// Switches the mode to the opposite of what the manager reports. Turning it off needs no password;
// turning it on asks for one and reports either outcome in a message.
void SystemTab::toggle_admin_mode() {
  AdminManager& admin = get_admin_manager();
  const QString title = get_tr(QStringLiteral("system_texts.admin_title"), QStringLiteral("Tryb Administratora"));
  if (admin.is_admin_mode()) {
    admin.deactivate_admin_mode();
    dialog_hooks().message(
        this, QMessageBox::Information, title,
        get_tr(QStringLiteral("system_texts.admin_off"), QStringLiteral("Tryb administratora został wyłączony.")));
  } else {
    // No value or an empty text ends the attempt quietly: nothing is checked and no error is
    // shown.
    const auto typed = dialog_hooks().password(
        this, title,
        get_tr(QStringLiteral("system_texts.admin_password"), QStringLiteral("Wprowadź hasło administratora:")));
    // The manager checks the salted hash in constant time; the text is kept nowhere else.
    if (typed && !typed->isEmpty()) {
      if (admin.activate_admin_mode(*typed))
        dialog_hooks().message(
            this, QMessageBox::Information, title,
            get_tr(QStringLiteral("system_texts.admin_on"), QStringLiteral("Tryb administratora został włączony.")));
      else
        dialog_hooks().message(
            this, QMessageBox::Warning, get_tr(QStringLiteral("system_texts.error"), QStringLiteral("Błąd")),
            get_tr(QStringLiteral("system_texts.wrong_password"), QStringLiteral("Nieprawidłowe hasło.")));
    }
  }
  // Reached on every path, so the label and the button match the manager even after a refused
  // password.
  update_admin_status();
}

// Asks the manager instead of taking the state as an argument, so calling it repeatedly does no
// harm. The button offers the opposite of the status: while the mode is on, it reads "Wyłącz tryb
// administratora".
void SystemTab::update_admin_status() {
  const bool on = get_admin_manager().is_admin_mode();
  const QString status = on ? tr_("ui.system.status_enabled", "Włączony") : tr_("ui.system.status_disabled", "Wyłączony");
  admin_status_->setText(tr_("ui.system.admin_status", "Status: {status}").replace(QStringLiteral("{status}"), status));
  admin_status_->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(on ? "#51cf66" : "#ff6b6b"));
  admin_button_->setText(on ? tr_("ui.system.disable_admin", "Wyłącz tryb administratora")
                            : tr_("ui.system.enable_admin", "Włącz tryb administratora"));
}

// Runs for each change the manager announces, including one not started by this tab's button. The
// tab is brought up to date before the signal goes on, so receivers find it showing the new state;
// SettingsPanel forwards the signal.
void SystemTab::on_admin_mode_changed(bool enabled) {
  update_admin_status();
  emit admin_mode_changed(enabled);
  qCInfo(lc_system_tab).noquote() << "[SYSTEM-TAB] Admin mode changed:" << (enabled ? "True" : "False");
}

}  // namespace halv
