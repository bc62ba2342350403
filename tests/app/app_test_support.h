#pragma once
// What the application tests share: a Qt application object, a capture of the log lines the
// services write, and waiting while the Qt events of the test thread are processed.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <QString>
#include <QtGlobal>

namespace app_testing {

void record_line(QtMsgType type, const char* category, const QString& message);

// The process's QApplication (offscreen in CTest), created on first call.
void ensure_app();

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

// Processes Qt events on this thread until `done` holds or `timeout_ms` passes.
bool wait_until(const std::function<bool()>& done, int timeout_ms);
// Processes events for `ms` milliseconds.
void spin(int ms);

}  // namespace app_testing
