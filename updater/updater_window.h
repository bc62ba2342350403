#pragma once
// The update program's small progress window. Every operation runs on the window's thread;
// the worker posts them there (see WindowPoster).
#include <QWidget>

class QLabel;
class QProgressBar;

namespace updater {

class UpdaterWindow : public QWidget {
  Q_OBJECT
 public:
  UpdaterWindow();

  QString status_text() const;
  QString counter_text() const;
  int progress_value() const;
  bool completed() const { return completed_; }

  // Runs the event loop until `close` has been called.
  int mainloop();

 public slots:
  void update_status(const QString& text);
  void update_progress(int current, int total);
  // After a failure `reason` says why, and stays in the status line.
  void show_complete(bool success, const QString& reason = QString());
  // Destroys the window and ends its event loop.
  void close();

 protected:
  // The user cannot close the window while the update runs.
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* status_ = nullptr;
  QLabel* counter_ = nullptr;
  QProgressBar* bar_ = nullptr;
  bool completed_ = false;
  bool closing_ = false;
};

// What the worker sees of the window: each call is queued onto the window's thread. Without a
// window every call does nothing.
class WindowPoster {
 public:
  explicit WindowPoster(UpdaterWindow* window) : window_(window) {}
  bool has_window() const { return window_ != nullptr; }
  void update_status(const QString& text) const;
  void update_progress(int current, int total) const;
  void show_complete(bool success, const QString& reason = QString()) const;
  void close() const;

 private:
  UpdaterWindow* window_;
};

}  // namespace updater
