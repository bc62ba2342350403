#pragma once
// The login window: the user picks the application (the program always opens it with Halvesta
// chosen), types the user name and password and may have both remembered. A successful login
// leaves a logged-in backend client for the application. GUI thread only.
#include <memory>

#include <QDialog>
#include <QFrame>
#include <QPixmap>
#include <QString>
#include <QVariantMap>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QPropertyAnimation;

namespace halv {

class WordPressClient;

class AppSelectorCard : public QFrame {
  Q_OBJECT
  Q_PROPERTY(float selection_opacity READ selection_opacity WRITE set_selection_opacity)

 public:
  AppSelectorCard(const QString& name, const QString& description, const QString& scheme, QWidget* parent = nullptr);
  void set_selected(bool selected);
  bool is_selected() const { return selected_; }
  float selection_opacity() const { return selection_opacity_; }
  void set_selection_opacity(float value);
  QLabel* name_label() const { return name_label_; }

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void restyle();

  QString scheme_;
  bool selected_ = false;
  bool hovered_ = false;
  float selection_opacity_ = 0.0f;
  QLabel* name_label_;
  QPropertyAnimation* animation_;
};

class UnifiedLoginWindow : public QDialog {
  Q_OBJECT

 public:
  // `preselected`: "halvesta", "zorvik" or empty for a choice in the window.
  explicit UnifiedLoginWindow(QWidget* parent = nullptr, const QString& preselected = QString());
  ~UnifiedLoginWindow() override;

  QString username() const;
  QString password() const;
  QString selected_application() const { return selected_app_; }
  std::shared_ptr<WordPressClient> wordpress_client() const { return client_; }

  // Widgets the tests drive.
  QLineEdit* username_input() const { return username_input_; }
  QLineEdit* password_input() const { return password_input_; }
  QCheckBox* remember_username_box() const { return remember_user_; }
  QCheckBox* remember_password_box() const { return remember_password_; }
  QPushButton* login_button() const { return login_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }
  QLabel* error_label() const { return error_label_; }
  QLabel* subtitle_label() const { return subtitle_; }
  AppSelectorCard* halvesta_card() const { return halvesta_card_; }
  AppSelectorCard* zorvik_card() const { return zorvik_card_; }

  // A line above the form saying why the window is shown (the automatic login failed, the
  // session expired); it stays until the next login attempt.
  void show_notice(const QString& text);

  void _do_login();
  void _on_card_clicked(const QString& app);
  void _update_login_form_enabled(bool enabled, bool clear_fields = true);

 signals:
  void login_successful(const QVariantMap& payload);
  void app_selected(const QString& app);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void build_ui(const QString& preselected);
  QFrame* build_form();
  void _load_saved_username();
  void show_error(const QString& text);
  void clear_error();

  QString selected_app_;
  std::shared_ptr<WordPressClient> client_;
  QPixmap background_;
  QLabel* subtitle_ = nullptr;
  AppSelectorCard* halvesta_card_ = nullptr;
  AppSelectorCard* zorvik_card_ = nullptr;
  QLineEdit* username_input_ = nullptr;
  QLineEdit* password_input_ = nullptr;
  QCheckBox* remember_user_ = nullptr;
  QCheckBox* remember_password_ = nullptr;
  QLabel* error_label_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QPushButton* login_button_ = nullptr;
};

}  // namespace halv
