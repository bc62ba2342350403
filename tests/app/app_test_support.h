#pragma once
// What the application tests share: a Qt application object, a capture of the log lines the
// services write, and waiting while the Qt events of the test thread are processed.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QWidget;

namespace app_testing {

void record_line(QtMsgType type, const char* category, const QString& message);

// The folder for the tests' screenshots of `sub` (build/<dir>/screenshots/SUB), made when missing.
QString screenshots_dir(const QString& sub);

// The process's QApplication (offscreen in CTest), created on first call.
void ensure_app();
// The same, with the interface in Polish: for tests that check the texts the pages are
// written with (the call sites' defaults).
void ensure_app_in_polish();

struct LogLine {
  QtMsgType type;
  std::string category;
  QString message;
};

// Collects every log line while it lives (debug lines included).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogLine> lines() const;
  int count(const QString& fragment) const;
  bool contains(const QString& fragment) const { return count(fragment) > 0; }
  void clear();
  std::string dump() const;

 private:
  friend void record_line(QtMsgType, const char*, const QString&);
  std::vector<LogLine> lines_;
};

// A whole file's bytes (empty when it cannot be read), and a file written whole, its folder
// created (false when that failed).
QByteArray read_bytes(const QString& path);
bool write_bytes(const QString& path, const QByteArray& bytes);

// A small tmpfs mounted on a fresh folder (the tests run as root in a mount namespace of their
// own, see isolate.sh), that `fill` makes full to the last byte. Where mounting is not allowed
// `mounted()` is false and `why()` says so, for GTEST_SKIP.
class SmallDisk {
 public:
  explicit SmallDisk(int kib = 256);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const QString& why() const { return why_; }
  const QString& path() const { return path_; }
  // Takes every free byte with a filler file; `make_room` removes it again.
  void fill();
  void make_room();

 private:
  QString path_;
  QString why_;
  bool mounted_ = false;
};

// Processes Qt events on this thread until `done` holds or `timeout_ms` passes.
bool wait_until(const std::function<bool()>& done, int timeout_ms);
// Processes events for `ms` milliseconds.
void spin(int ms);
// Processes events until the report history `history` shows the rows of its latest refresh
// (they are read on the reports database's worker).
template <class History>
bool wait_for_history(const History* history, int timeout_ms = 30000) {
  return wait_until([history] { return !history->refresh_pending(); }, timeout_ms);
}

// The message boxes shown over `parent` (among its children), each as
// "info|TITLE|TEXT" ("warning", "critical" for those icons); each is then closed as a player
// would close it.
QStringList take_message_boxes(QWidget* parent);

}  // namespace app_testing
