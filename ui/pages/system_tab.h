#pragma once
// The System tab of the settings page: autostart, the logs window, the manual update check,
// the game folders dialog and administrator mode with its password prompt.
#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "core/update_checker.h"
#include "ui/pages/logs_window.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace halv {


class SystemTab : public QWidget {
  Q_OBJECT
 public:
  // What the manual update check told: the offered version, else why it told nothing (none
  // when the backend answered that there is no update).
  struct UpdateCheckResult {
    std::optional<QString> offer;
    UpdateCheckFailure failure = UpdateCheckFailure::none;
    int http_status = 0;
    QString error;
  };
  // The application's update checker unless another check is set (nullptr: that checker again).
  using UpdateCheck = std::function<UpdateCheckResult()>;
  static void set_update_check(UpdateCheck check);
  // The application's version shown in the updates group.
  static void set_app_version(const QString& version);

  explicit SystemTab(QWidget* parent = nullptr);
  void retranslate();
  void check_for_updates();
  void show_logs_window();
  void open_folders_settings();
  void toggle_admin_mode();
  void update_admin_status();
  void on_admin_mode_changed(bool enabled);

  QCheckBox* autostart_box() const { return autostart_; }
  QPushButton* check_button() const { return check_button_; }
  QLabel* update_status() const { return update_status_; }
  QLabel* admin_status() const { return admin_status_; }
  QPushButton* admin_button() const { return admin_button_; }
  LogsWindow* logs_window() const { return logs_window_; }

 signals:
  void admin_mode_changed(bool enabled);

 private:
  enum class UpdateState { none, available, up_to_date, failed };
  void on_autostart_toggled(bool enabled);
  void show_update_state(bool after_check);

  QGroupBox* startup_group_;
  QGroupBox* tools_group_;
  QGroupBox* updates_group_;
  QGroupBox* folders_group_;
  QGroupBox* admin_group_;
  QLabel* startup_info_;
  QLabel* tools_info_;
  QLabel* updates_info_;
  QLabel* version_label_;
  QLabel* folders_info_;
  QLabel* admin_info_;
  QCheckBox* autostart_;
  QPushButton* logs_button_;
  QPushButton* check_button_;
  QLabel* update_status_;
  QPushButton* folders_button_;
  QLabel* admin_status_;
  QPushButton* admin_button_;
  UpdateState update_state_ = UpdateState::none;
  QString offered_version_;
  UpdateCheckResult failed_check_;
  QPointer<LogsWindow> logs_window_;
};

}  // namespace halv
