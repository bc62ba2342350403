#pragma once
// Replays recorded snapshot sequences through the application's real client path: a local
// WebSocket server on loopback sends each snapshot to a WebSocketClientSync, which applies it
// to AppState and hands it to the telemetry callback on its own thread, as with the plug-in.
// The job clock follows the recording, so waits of seconds take none.
//
// A replay file is JSON Lines ('#' starts a comment line). Each line is one of:
//   {"at_ms": 3500, "snapshot": {...}}  the snapshot, with the clock at start + 3500 ms
//   {"advance_ms": 31000}               the clock moves on, nothing is sent
//   {...}                               a bare snapshot, 100 ms after the previous step
// The headless runner's --record option writes the first form.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QString>
#include <QVariantMap>

class QWebSocket;
class QWebSocketServer;

namespace halv {
class WebSocketClientSync;
}

namespace replay {

struct Step {
  enum Kind { snapshot, advance } kind = snapshot;
  std::optional<qint64> at_ms;  // absolute time of a snapshot step, else 100 ms after the last
  qint64 advance_ms = 0;
  QString text;  // the snapshot as sent
};

// False (with the line number in `error`) on a line that is not a JSON object.
bool parse(const std::string& text, std::vector<Step>* steps, std::string* error);
bool load(const std::string& path, std::vector<Step>* steps, std::string* error);

// The job clock, set by hand. Installed while it lives.
class FakeClock {
 public:
  explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 3, 5), QTime(14, 0, 0)));
  ~FakeClock();
  QDateTime now() const;
  void set(QDateTime t);
  void advance_ms(qint64 ms);
  const QDateTime& start() const { return start_; }

 private:
  mutable std::mutex mutex_;
  QDateTime start_, now_;
};

class Replay {
 public:
  using Callback = std::function<void(QVariantMap& snapshot)>;

  // Starts the server and a client that runs `on_snapshot` for each snapshot received (after
  // AppState has taken it). Waits until the client is connected.
  explicit Replay(Callback on_snapshot);
  ~Replay();

  FakeClock& clock() { return clock_; }
  bool connected() const;
  QString url() const;

  // Sends each step and waits until the client has handled it. False when a snapshot was
  // not handled within the time-out (the message is then in `error`).
  bool play(const std::vector<Step>& steps, std::string* error = nullptr);
  bool play_text(const std::string& text, std::string* error = nullptr);
  bool play_file(const std::string& path, std::string* error = nullptr);
  // One snapshot now (the clock unchanged).
  bool send(const QVariantMap& snapshot, std::string* error = nullptr);
  int handled() const { return handled_.load(); }

 private:
  bool send_text(const QString& text, std::string* error);

  FakeClock clock_;
  std::unique_ptr<QWebSocketServer> server_;
  QWebSocket* peer_ = nullptr;
  std::unique_ptr<halv::WebSocketClientSync> client_;
  std::atomic<int> handled_{0};
  qint64 last_ms_ = 0;
};

// A replay file of tests/jobs/replays.
std::string replay_path(const std::string& name);

}  // namespace replay
