/*
 * Builds the settings page with its three tabs and keeps their texts in the chosen language.
 * Login, user and game states come in through SettingsPanel, which passes them to the tabs; the
 * tabs store them so that their texts can be built again later. Theme and administrator changes go
 * the other way, as signals the panel forwards, and nothing here applies a theme. A picked
 * language goes to the language manager, whose language_changed signal makes the panel run
 * retranslate on itself and then on the three tabs.
 */
#include "ui/pages/settings_panel.h"
#include "ui/built_in_place.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QSettings>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/notifications.h"
#include "app/translations.h"
#include "ui/pages/scrolled_column.h"
#include "ui/pages/system_tab.h"
#include "ui/resource_paths.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_settings_page, "ui.pages.settings")

namespace {

const char* kComboStyle =
    "QComboBox { background: rgba(255, 255, 255, 0.05); border: 1px solid rgba(255, 255, 255, 0.1);"
    " border-radius: 4px; padding: 10px; color: white; } QComboBox:hover { border-color: #00D4FF; }";

// The box starts without a parent; addWidget gives it to the widget that carries `column`, which
// then owns it. The layout is a QVBoxLayout, and the callers that add a row cast box->layout()
// back to that type, so it must stay one.
QGroupBox* group(const QString& title, QVBoxLayout* column, int spacing) {
  auto* box = new QGroupBox(title);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(15, 15, 15, 15);
  layout->setSpacing(spacing);
  column->addWidget(box);
  return box;
}

// The style sheet of a status label, green when connected and red otherwise. It selects by object
// name, so the label must already carry `object_name`. Each arg call fills the lowest marker left,
// in all its places: for a lost connection %2, %3 and %4 become 255, 68 and 68, the same red as
// #ff4444 (0x44 = 68).
QString status_style(const QString& object_name, bool connected) {
  const int r = connected ? 0 : 255, g = connected ? 255 : 68, b = connected ? 65 : 68;
  return QStringLiteral(
             "QLabel#%1 { color: %5; font-weight: bold; font-size: 13px;"
             " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 rgba(%2, %3, %4, 0.15),"
             " stop:1 rgba(%2, %3, %4, 0.08)); border: 2px solid rgba(%2, %3, %4, 0.4); border-radius: 8px;"
             " padding: 10px 15px; min-height: 20px; }")
      .arg(object_name)
      .arg(r)
      .arg(g)
      .arg(b)
      .arg(connected ? QStringLiteral("#00FF41") : QStringLiteral("#ff4444"));
}

// One row of the theme list: `id` is what gets stored and sent in theme_changed, `key` finds the
// translated name and `text` stands in when there is no translation.
struct ThemeEntry {
  const char* id;
  const char* key;
  const char* text;
};
// The order is the order of the list box, and AppearanceTab::retranslate pairs row i with entry i.
// The ids are the ones MainWindowTheme compares with and builds file names from.
constexpr ThemeEntry kThemes[] = {
    {"glass_premium", "ui.appearance.theme_glass_premium", "Modern Glass (Premium)"},
    {"halv_pro", "ui.appearance.theme_halv_pro", "Halv Pro (Midnight)"},
    {"classic_dark", "ui.appearance.theme_classic_dark", "Classic Dark"},
};

}  // namespace

// ---- AccountTab ----

AccountTab::AccountTab(QWidget* parent) : QWidget(parent) {
  QVBoxLayout* column = scrolled_column(this);
  profile_group_ = group(QString(), column, 10);
  user_label_ = new QLabel(profile_group_);
  // The label shows a user name, so markup in it has to appear as typed characters instead of
  // being rendered.
  user_label_->setTextFormat(Qt::PlainText);
  user_label_->setStyleSheet(QStringLiteral("color: #ffffff; font-weight: bold; font-size: 14px;"));
  id_label_ = new QLabel(profile_group_);
  id_label_->setStyleSheet(QStringLiteral("color: #888; font-size: 12px;"));
  profile_group_->layout()->addWidget(user_label_);
  profile_group_->layout()->addWidget(id_label_);

  language_group_ = group(QString(), column, 10);
  auto* row = new QHBoxLayout;
  choose_label_ = new QLabel(language_group_);
  choose_label_->setStyleSheet(QStringLiteral("font-weight: bold;"));
  language_combo_ = new QComboBox(language_group_);
  language_combo_->setMinimumWidth(200);
  language_combo_->setStyleSheet(QString::fromLatin1(kComboStyle));
  row->addWidget(choose_label_);
  row->addWidget(language_combo_);
  row->addStretch();
  // Every page takes a new language at once: no note asks for a restart.
  static_cast<QVBoxLayout*>(language_group_->layout())->addLayout(row);
  column->addStretch();

  LanguageManager& languages = get_language_manager();
  const auto table = languages.get_available_languages();
  for (const auto& [code, name] : table) {
    // Languages other than Polish and English are left out of the list. The code is kept as item
    // data for on_language_picked; without a name it is also the visible text, "en" showing as
    // "EN".
    if (code != QLatin1String("pl") && code != QLatin1String("en")) continue;
    language_combo_->addItem(name.isEmpty() ? code.toUpper() : name, code);
  }
  // findData gives -1 when the current language is not in the list; the first entry then stays
  // selected.
  const int current = language_combo_->findData(languages.get_current_language());
  if (current >= 0) language_combo_->setCurrentIndex(current);
  if (language_combo_->count() > 0) {
    // Connected after filling and selecting, because both move the current index and would
    // otherwise switch the language and show a notice while the tab is being built.
    connect(language_combo_, &QComboBox::currentIndexChanged, this, &AccountTab::on_language_picked);
  } else {
    qCWarning(lc_settings_page).noquote() << "[ACCOUNT-TAB] Failed to load languages: empty language table";
    language_combo_->addItem(QStringLiteral("Polski"), QStringLiteral("pl"));
    language_combo_->addItem(QStringLiteral("English"), QStringLiteral("en"));
  }
  // The groups and labels have no text until this call. No user is known yet, so it shows the word
  // for an unknown user and the id 0.
  retranslate();
}

void AccountTab::on_language_picked(int index) {
  const QString code = language_combo_->itemData(index).toString();
  // The list's texts are translated, so the language is taken from the item data. A refused change
  // is logged and ends here, without the success notice.
  if (!get_language_manager().set_language(code)) {
    qCWarning(lc_settings_page).noquote() << "[ACCOUNT-TAB] Failed to change language:" << code;
    return;
  }
  // Looked up after the switch, so the notice follows the new language. The code is appended to
  // the text, which therefore has to end with a space: "Język zmieniony na EN".
  get_notifications().show_success(
      get_tr(QStringLiteral("system_texts.language_changed"), QStringLiteral("Język zmieniony na ")) + code.toUpper());
}

// Keeps both values before building the texts, because retranslate calls this again with the
// stored ones. An empty name shows the translated word for an unknown user; the id is shown as
// given, 0 included.
void AccountTab::update_user_info(const QString& username, qint64 user_id) {
  username_ = username;
  user_id_ = user_id;
  user_label_->setText(QStringLiteral("👤 ") + get_tr(QStringLiteral("ui.account.username"), QStringLiteral("User")) +
                       QStringLiteral(": ") +
                       (username_.isEmpty()
                            ? get_tr(QStringLiteral("ui.account.unknown_user"), QStringLiteral("nieznany"))
                            : username_));
  id_label_->setText(QStringLiteral("🆔 ID: ") + QString::number(user_id_));
}

void AccountTab::retranslate() {
  profile_group_->setTitle(get_tr(QStringLiteral("ui.account.profile_group"), QStringLiteral("User Profile")));
  language_group_->setTitle(
      get_tr(QStringLiteral("ui.account.language_group_title"), QStringLiteral("Application Language")));
  choose_label_->setText(get_tr(QStringLiteral("ui.account.choose_language_label"), QStringLiteral("Choose language:")));
  update_user_info(username_, user_id_);
}

// ---- AppearanceTab ----

AppearanceTab::AppearanceTab(QWidget* parent) : QWidget(parent) {
  QVBoxLayout* column = scrolled_column(this);
  connection_group_ = group(QString(), column, 12);
  connection_group_->setObjectName(QStringLiteral("ConnectionGroup"));
  wp_label_ = new QLabel(connection_group_);
  // status_style selects by this name, so it has to be set before the first style is applied
  // below; the same goes for GameStatus.
  wp_label_->setObjectName(QStringLiteral("WordPressStatus"));
  // The connected text contains the user name, which must not be read as markup.
  wp_label_->setTextFormat(Qt::PlainText);
  game_label_ = new QLabel(connection_group_);
  game_label_->setObjectName(QStringLiteral("GameStatus"));
  connection_group_->layout()->addWidget(wp_label_);
  connection_group_->layout()->addWidget(game_label_);
  wp_label_->setStyleSheet(status_style(wp_label_->objectName(), false));
  game_label_->setStyleSheet(status_style(game_label_->objectName(), false));

  theme_group_ = group(QString(), column, 10);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(
      get_tr(QStringLiteral("ui.appearance.choose_theme_label"), QStringLiteral("Motyw wizualny:")), theme_group_);
  label->setStyleSheet(QStringLiteral("font-weight: bold;"));
  theme_combo_ = new QComboBox(theme_group_);
  theme_combo_->setMinimumWidth(200);
  theme_combo_->setStyleSheet(QString::fromLatin1(kComboStyle));
  for (const ThemeEntry& t : kThemes)
    theme_combo_->addItem(get_tr(QString::fromLatin1(t.key), QString::fromLatin1(t.text)), QString::fromLatin1(t.id));
  row->addWidget(label);
  row->addWidget(theme_combo_);
  row->addStretch();
  static_cast<QVBoxLayout*>(theme_group_->layout())->addLayout(row);
  column->addStretch();

  // Same settings key and same default id as MainWindowTheme::stored_theme, so the list starts on
  // the theme that call reports. A change to either must be made in both.
  const QString stored = QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro"))
                             .value(QStringLiteral("window/theme"), QStringLiteral("halv_pro"))
                             .toString();
  const int index = theme_combo_->findData(stored);
  // An id that is not in kThemes gives -1 and leaves the first row selected. The selection here
  // only mirrors the stored theme, so it must not send theme_changed.
  if (index >= 0) {
    const QSignalBlocker block(theme_combo_);
    theme_combo_->setCurrentIndex(index);
  }
  // Only announces the id: the tab neither applies nor stores it, which is what
  // MainWindowTheme::load_theme does. With `this` as context the connection ends together with the
  // tab.
  connect(theme_combo_, &QComboBox::currentIndexChanged, this, [this](int i) {
    const QString id = theme_combo_->itemData(i).toString();
    qCInfo(lc_settings_page).noquote() << "[SETTINGS] Theme selection changed to:" << id;
    emit theme_changed(id);
  });
  retranslate();
}

// Builds the text from the stored state, so it serves both a new login state and a new language.
// The name goes in after translation, at the {username} mark: for user1 the fallback reads
// "Połączono (user1)".
void AppearanceTab::apply_wp_text() {
  wp_label_->setText(logged_in_ ? get_tr(QStringLiteral("ui.appearance.wp_status_connected"),
                                         QStringLiteral("Serwer WordPress: ✅ Połączono ({username})"))
                                      .replace(QStringLiteral("{username}"), username_)
                                : get_tr(QStringLiteral("ui.appearance.wp_status_disconnected"),
                                         QStringLiteral("Serwer WordPress: ❌ Rozłączony")));
}

void AppearanceTab::apply_game_text() {
  game_label_->setText(game_connected_ ? get_tr(QStringLiteral("ui.appearance.game_status_connected"),
                                                QStringLiteral("Gra: ✅ Połączona"))
                                       : get_tr(QStringLiteral("ui.appearance.game_status_disconnected"),
                                                QStringLiteral("Gra: ❌ Rozłączona")));
}

// The state is stored first because apply_wp_text reads it. The style is renewed here and not in
// retranslate, since the colour depends on the connection and not on the language.
void AppearanceTab::set_logged_in(bool logged_in, const QString& username) {
  logged_in_ = logged_in;
  username_ = username;
  apply_wp_text();
  wp_label_->setStyleSheet(status_style(wp_label_->objectName(), logged_in));
}

// Works like set_logged_in: store, then text, then colour.
void AppearanceTab::set_game_connected(bool connected) {
  game_connected_ = connected;
  apply_game_text();
  game_label_->setStyleSheet(status_style(game_label_->objectName(), connected));
}

void AppearanceTab::retranslate() {
  connection_group_->setTitle(
      get_tr(QStringLiteral("ui.appearance.connection_status_group"), QStringLiteral("Status Połączenia")));
  theme_group_->setTitle(get_tr(QStringLiteral("ui.appearance.theme_group_title"), QStringLiteral("Wygląd Aplikacji")));
  // Renames the rows in place instead of refilling the list: the ids and the selection stay, so a
  // language change sends no theme_changed. The second bound keeps the index inside kThemes.
  for (int i = 0; i < theme_combo_->count() && i < int(std::size(kThemes)); ++i)
    theme_combo_->setItemText(i, get_tr(QString::fromLatin1(kThemes[i].key), QString::fromLatin1(kThemes[i].text)));
  apply_wp_text();
  apply_game_text();
}

// ---- SettingsPanel ----

SettingsPanel::SettingsPanel(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* title_row = new QHBoxLayout;
  title_row->setContentsMargins(20, 20, 20, 10);
  title_row->setSpacing(10);
  const QPixmap picture(get_icons_path() + QStringLiteral("/system.png"));
  // A picture that cannot be loaded is null; the title then stands alone, without an empty label
  // beside it.
  if (!picture.isNull()) {
    auto* icon = new QLabel(this);
    icon->setPixmap(picture.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    title_row->addWidget(icon);
  }
  title_ = new QLabel(this);
  QFont f = title_->font();
  f.setBold(true);
  f.setPointSize(20);
  title_->setFont(f);
  title_row->addWidget(title_);
  title_row->addStretch();
  layout->addLayout(title_row);

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("SettingsTabs"));
  tabs_->setIconSize(QSize(24, 24));
  account_ = new AccountTab(tab_page_parent(tabs_));
  appearance_ = new AppearanceTab(tab_page_parent(tabs_));
  system_ = new SystemTab(tab_page_parent(tabs_));
  // The order fixes the indexes: 0 account, 1 appearance, 2 system. The setTabText calls below and
  // in retranslate rely on them, so a new tab in between means renumbering both places.
  tabs_->addTab(account_, QIcon(get_icons_path() + QStringLiteral("/user.png")), QString());
  tabs_->addTab(appearance_, QIcon(get_icons_path() + QStringLiteral("/appearance.png")), QString());
  tabs_->addTab(system_, QIcon(get_icons_path() + QStringLiteral("/system.png")), QString());
  layout->addWidget(tabs_);

  connect(system_, &SystemTab::admin_mode_changed, this, &SettingsPanel::admin_mode_changed);
  connect(appearance_, &AppearanceTab::theme_changed, this, &SettingsPanel::theme_changed);
  // The tabs do not listen to the language manager in this file; this one connection reaches them
  // through SettingsPanel::retranslate. Qt drops it when the panel is destroyed, though the sender
  // is a shared object.
  connect(&get_language_manager(), &LanguageManager::language_changed, this, &SettingsPanel::retranslate);
  // Sets just the panel's own texts, because the three tabs have already filled theirs at the end
  // of their constructors.
  title_->setText(get_tr(QStringLiteral("ui.settings.title"), QStringLiteral("Ustawienia")));
  tabs_->setTabText(0, get_tr(QStringLiteral("ui.settings.account"), QStringLiteral("Konto")));
  tabs_->setTabText(1, get_tr(QStringLiteral("ui.settings.appearance"), QStringLiteral("Wygląd")));
  tabs_->setTabText(2, get_tr(QStringLiteral("ui.settings.system"), QStringLiteral("System")));
}

void SettingsPanel::retranslate() {
  title_->setText(get_tr(QStringLiteral("ui.settings.title"), QStringLiteral("Ustawienia")));
  tabs_->setTabText(0, get_tr(QStringLiteral("ui.settings.account"), QStringLiteral("Konto")));
  tabs_->setTabText(1, get_tr(QStringLiteral("ui.settings.appearance"), QStringLiteral("Wygląd")));
  tabs_->setTabText(2, get_tr(QStringLiteral("ui.settings.system"), QStringLiteral("System")));
  account_->retranslate();
  appearance_->retranslate();
  system_->retranslate();
}

// Splits one login event: the Appearance tab shows the connection and the name, the Account tab
// the name and the id. Both have to be told, as each keeps its own copy of the name.
void SettingsPanel::set_logged_in(bool logged_in, const QString& username, qint64 user_id) {
  appearance_->set_logged_in(logged_in, username);
  account_->update_user_info(username, user_id);
}

void SettingsPanel::set_game_connected(bool connected) { appearance_->set_game_connected(connected); }

}  // namespace halv
