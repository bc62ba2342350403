#pragma once
// The live log window: the end of the application's log file, then every new log line of the
// application as it is written, coloured by level. Not modal; closing only hides it.
#include <atomic>
#include <memory>
#include <optional>

#include <QDialog>
#include <QObject>
#include <QString>

class QTextEdit;

namespace halv {

// A sink of the application's logging bound to one view: formats and colours each line on the
// thread that logs it and hands the finished line to the GUI thread.
class LogTextHandler : public QObject {
  Q_OBJECT
 public:
  explicit LogTextHandler(QTextEdit* view);
  ~LogTextHandler() override;
  void attach();
  void detach();
  bool attached() const { return sink_id_ != 0; }
  // The rich-text line of one record (escaped, in its level's colour).
  static QString coloured_line(QtMsgType type, const QString& line);
  static QString level_colour(QtMsgType type);
  // The level a line of the log file was written with; nothing for a line of another shape.
  static std::optional<QtMsgType> level_of(const QString& line);

 signals:
  void line_ready(const QString& html);

 private:
  void append(const QString& html);
  QTextEdit* view_;
  int sink_id_ = 0;
  // Shared with the sink so a line logged while the handler goes away is dropped, not sent.
  std::shared_ptr<std::atomic<LogTextHandler*>> self_;
};

class LogsWindow : public QDialog {
  Q_OBJECT
 public:
  // `log_file` empty: the application's log file.
  explicit LogsWindow(const QString& log_file = QString(), QWidget* parent = nullptr);
  ~LogsWindow() override;
  static QString default_log_path();

  void clear_logs();
  void refresh_from_file();
  void open_log_file();
  void scroll_to_bottom();

  QTextEdit* view() const { return view_; }
  LogTextHandler* handler() const { return handler_; }
  const QString& log_file() const { return log_file_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void add_line(const QString& text);
  void colour_by_level();
  QString log_file_;
  QTextEdit* view_;
  LogTextHandler* handler_;
};

}  // namespace halv
