/*
 * Declares the page and two of its tabs, with SettingsPanel as the entry point for its owner.
 * States are pushed in through its setters and choices come out as its two signals. The status
 * getters read through to the Appearance tab, which holds those labels and the game state.
 */
#pragma once
// The settings page: the Account tab (user and language), the Appearance tab (connection
// states and theme choice) and the System tab. The page keeps no settings of its own.
#include <QWidget>

class QComboBox;
class QGroupBox;
class QLabel;
class QTabWidget;

namespace halv {

class SystemTab;

class AccountTab : public QWidget {
  Q_OBJECT
 public:
  explicit AccountTab(QWidget* parent = nullptr);
  void update_user_info(const QString& username, qint64 user_id);
  void retranslate();
  QComboBox* language_combo() const { return language_combo_; }
  QLabel* user_label() const { return user_label_; }
  QLabel* id_label() const { return id_label_; }

 private:
  void on_language_picked(int index);
  QString username_;  // empty: not known
  // 0 until a user is set, and shown as it is.
  qint64 user_id_ = 0;
  // Created in the constructor and owned by their parent widgets, so nothing here deletes them.
  QGroupBox* profile_group_;
  QGroupBox* language_group_;
  QLabel* user_label_;
  QLabel* id_label_;
  QLabel* choose_label_;
  QComboBox* language_combo_;
};

class AppearanceTab : public QWidget {
  Q_OBJECT
 public:
  explicit AppearanceTab(QWidget* parent = nullptr);
  void set_logged_in(bool logged_in, const QString& username = QString());
  void set_game_connected(bool connected);
  void retranslate();
  QComboBox* theme_combo() const { return theme_combo_; }
  QLabel* wordpress_status() const { return wp_label_; }
  QLabel* game_status() const { return game_label_; }
  bool game_connected() const { return game_connected_; }

 signals:
  // Carries the theme's id, not its translated name. Selecting the stored theme while the tab is
  // built does not send it.
  void theme_changed(const QString& theme_id);

 private:
  void apply_wp_text();
  void apply_game_text();
  // Kept so that retranslate can build the status texts again in another language.
  bool logged_in_ = false;
  QString username_;
  bool game_connected_ = false;
  QGroupBox* connection_group_;
  QGroupBox* theme_group_;
  QLabel* wp_label_;
  QLabel* game_label_;
  QComboBox* theme_combo_;
};

class SettingsPanel : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsPanel(QWidget* parent = nullptr);
  void retranslate();
  // The defaults suit a logout: set_logged_in(false) clears the name and sets the id to 0.
  void set_logged_in(bool logged_in, const QString& username = QString(), qint64 user_id = 0);
  void set_game_connected(bool connected);

  QTabWidget* tabs() const { return tabs_; }
  AccountTab* account_tab() const { return account_; }
  AppearanceTab* appearance_tab() const { return appearance_; }
  SystemTab* system_tab() const { return system_; }
  QLabel* wordpress_status() const { return appearance_->wordpress_status(); }
  QLabel* game_status() const { return appearance_->game_status(); }
  bool game_connected() const { return appearance_->game_connected(); }

 signals:
  void admin_mode_changed(bool enabled);
  void theme_changed(const QString& theme_id);

 private:
  QLabel* title_;
  QTabWidget* tabs_;
  AccountTab* account_;
  AppearanceTab* appearance_;
  SystemTab* system_;
};

}  // namespace halv
