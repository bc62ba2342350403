#pragma once
// Toast notifications: a small rounded label that fades in over the main window, stays for a
// few seconds and fades out. Services anywhere may call the show operations from any thread;
// the toast itself is touched on the GUI thread only.
#include <QLabel>
#include <QPointer>
#include <QString>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QTimer;

namespace halv {

class ToastNotification : public QLabel {
  Q_OBJECT

 public:
  static constexpr const char* SUCCESS = "success";
  static constexpr const char* ERROR = "error";
  static constexpr const char* WARNING = "warning";
  static constexpr const char* INFO = "info";
  static constexpr int kFadeMs = 200;

  explicit ToastNotification(QWidget* parent = nullptr);

  // Shows the message for `duration_ms` (after its fade-in), then fades out and hides.
  void show_message(const QString& message, const QString& kind, int duration_ms);
  // The style sheet of a kind; a kind not in the table takes the info colours.
  static QString style_for_kind(const QString& kind);

 protected:
  // The box is painted here and the window shaped to it: a translucent top-level label's
  // style-sheet background is not painted, and its corners would be black without a compositor.
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void place();
  void fade_out();

  QPointer<QWidget> anchor_;
  QString kind_;
  QTimer* hide_timer_;
  QPointer<QPropertyAnimation> animation_;
};

class NotificationManager : public QObject {
  Q_OBJECT

 public:
  static NotificationManager& get_instance();

  // Creates the toast with `parent` (the main window) as its parent, replacing an earlier one.
  void set_parent(QWidget* parent);
  void show_success(const QString& message, int duration_ms = 3000);
  void show_error(const QString& message, int duration_ms = 4000);
  void show_warning(const QString& message, int duration_ms = 3500);
  void show_info(const QString& message, int duration_ms = 3000);

  ToastNotification* toast() const { return toast_; }

 private:
  NotificationManager();
  void show(const QString& message, const QString& kind, int duration_ms);

  QPointer<ToastNotification> toast_;
  QPointer<QWidget> parent_widget_;
};

// The application-wide toast service (`notifications`).
NotificationManager& get_notifications();

}  // namespace halv
