#pragma once
// The client of the plug-in's local WebSocket server. WebSocketClientSync runs one
// WebSocketClient on a background thread of its own: it reconnects every 2 s
// while the plug-in is away and, for every snapshot, updates AppState and then calls the
// telemetry callback and the event callback on that thread. It only receives.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QString>
#include <QStringList>
#include <QVariantMap>

class QThread;

namespace halv {

class WsTransport;

class WebSocketClient {
 public:
  static constexpr const char* DEFAULT_URL = "ws://127.0.0.1:9001";
  static constexpr double RECONNECT_DELAY = 2.0;  // seconds between connection attempts
  static constexpr int kReceiveWaitMs = 1000;
  // The plug-in sends a snapshot every few frames: a connection that carries none for this
  // long is dead (the game or the loopback stalls, TCP would wait much longer) and is made anew.
  static constexpr int kSilenceMs = 2500;
  static constexpr int kErrorPauseMs = 500;
  static constexpr int kHandshakeTimeoutMs = 5000;
  static constexpr qint64 kLargestMessage = 16 * 1024 * 1024;
  static constexpr int kCloseWaitMs = 250;  // for the server's answer to our close frame
  static constexpr int kCloseNormal = 1000;
  static constexpr int kCloseGoingAway = 1001;

  using TelemetryCallback = std::function<void(QVariantMap& snapshot)>;
  using EventCallback = std::function<void(const QVariantMap& event)>;
  using ConnectionCallback = std::function<void()>;

  explicit WebSocketClient(const QString& url = QString());
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  const QString& url() const { return url_; }
  bool is_connected() const { return connected_.load(); }
  bool has_auth_token() const { return !auth_token_.isEmpty(); }

  void set_on_telemetry(TelemetryCallback cb);
  void set_on_event(EventCallback cb);
  void set_on_connect(ConnectionCallback cb);
  void set_on_disconnect(ConnectionCallback cb);
  // The silence after which a connection counts as dead (kSilenceMs; 0: never). A feed that
  // sends snapshots only when asked (a test's replay) is no plug-in that stalls.
  void set_silence_ms(int ms) { silence_ms_ = ms; }

  // These run on the client's thread (the one that runs the receive loop).
  bool connect();
  void disconnect();
  // Sends {"command": name, "token": ..., params...} and takes the next message as the reply.
  std::optional<QVariantMap> send_command(const QString& name, const QVariantMap& params = {});
  // The receive loop, until `stop` is set.
  void run_loop(const std::atomic<bool>& stop);
  // Closes and forgets the connection without any callback (the end of the client thread).
  void drop_connection();

 private:
  enum class Wait { message, timeout, failed };
  Wait wait_for_message(int timeout_ms, const std::atomic<bool>* stop, std::string* message, QString* error);
  void handle_message(const std::string& text, const std::atomic<bool>& stop);
  // `pause`: waits kErrorPauseMs before the next attempt (a dead but silent connection is made
  // again at once, so that no snapshot of a game that goes on is missed).
  void connection_lost(const QString& error, const std::atomic<bool>& stop, bool pause = true);
  void close_socket(int close_code);
  void call_connection_callback(bool connect);
  template <class F>
  F callback(const F& member) const;

  QString url_;
  QString auth_token_;
  std::unique_ptr<WsTransport> transport_;  // the connection, on the client's thread only
  bool closed_ = false;
  std::atomic<bool> connected_{false};
  qint64 last_message_ms_ = 0;  // steady clock of the last message received
  std::atomic<int> silence_ms_{kSilenceMs};
  std::atomic<QThread*> loop_thread_{nullptr};  // the thread that owns the connection

  mutable std::mutex callbacks_mutex_;
  TelemetryCallback on_telemetry_;
  EventCallback on_event_;
  ConnectionCallback on_connect_;
  ConnectionCallback on_disconnect_;
};

class WebSocketClientSync {
 public:
  explicit WebSocketClientSync(const QString& url = QString());
  ~WebSocketClientSync();
  WebSocketClientSync(const WebSocketClientSync&) = delete;
  WebSocketClientSync& operator=(const WebSocketClientSync&) = delete;

  void set_on_telemetry(WebSocketClient::TelemetryCallback cb) { client_->set_on_telemetry(std::move(cb)); }
  void set_on_event(WebSocketClient::EventCallback cb) { client_->set_on_event(std::move(cb)); }
  void set_on_connect(WebSocketClient::ConnectionCallback cb) { client_->set_on_connect(std::move(cb)); }
  void set_on_disconnect(WebSocketClient::ConnectionCallback cb) { client_->set_on_disconnect(std::move(cb)); }
  void set_silence_ms(int ms) { client_->set_silence_ms(ms); }

  static constexpr unsigned long kStopWaitMs = 2000;

  void start();
  // Sets the stop flag and waits at most 2 s for the thread (the destructor waits no longer).
  // Harmless when repeated.
  void stop();
  bool is_connected() const { return client_->is_connected(); }
  bool is_running() const;
  WebSocketClient& client() { return *client_; }

 private:
  // Shared with the thread, which may outlive this object when it does not stop in time.
  std::shared_ptr<WebSocketClient> client_;
  std::shared_ptr<std::atomic<bool>> stop_;
  QThread* thread_ = nullptr;
};

}  // namespace halv
