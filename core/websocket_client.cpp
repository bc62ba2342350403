/*
 * Keeps a WebSocket connection going on a worker thread and turns its messages into application
 * state and callbacks. start() launches run_loop(), which connects, waits for one message at a
 * time and gives it to handle_message(). A loss goes through connection_lost(), which clears
 * connected_ but leaves the transport in place; the next turn of the loop then replaces it. The
 * transport has no lock because it belongs to the loop's thread, while the callbacks are guarded
 * by a mutex. send_command() therefore has to be called from a callback, and reads its reply from
 * the same queue of messages.
 */
#include "core/websocket_client.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QThread>

#include "app/app_state.h"
#include "app/logging.h"
#include "core/json_variant.h"
#include "core/ws_transport.h"
#include "platform/command_token.h"

namespace halv {

namespace {

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// QJsonDocument takes only an array or an object at the top, so the value is wrapped in an array
// and the two brackets are cut off: the string ping becomes ["ping"] and then "ping", quoted and
// escaped.
QString json_value_text(const QJsonValue& v) {
  const QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(text.mid(1, text.size() - 2));
}

// Sleeps in steps of 100 ms; false when the stop flag was set meanwhile.
bool pause(int ms, const std::atomic<bool>& stop) {
  // A pause of 250 ms sleeps 100, 100 and 50 ms, so a stop request is noticed after about 100 ms
  // at the latest.
  for (int waited = 0; waited < ms; waited += 100) {
    if (stop.load()) return false;
    QThread::msleep(static_cast<unsigned long>(std::min(100, ms - waited)));
  }
  return !stop.load();
}

// The steady clock never jumps when the system time is changed, so differences between two
// readings are true durations.
qint64 steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

WebSocketClient::WebSocketClient(const QString& url)
    : url_(url.isEmpty() ? QString::fromLatin1(DEFAULT_URL) : url) {
  // The same token the plug-in uses: NIMBREL_WS_TOKEN, else the installation's token file.
  const platform::CommandToken token = platform::load_command_token();
  auth_token_ = QString::fromStdString(token.value);
  // A missing token does not prevent connecting or receiving; send_command() would then send an
  // empty token.
  if (auth_token_.isEmpty())
    qCWarning(lc_ws).noquote() << "[WS] No command token available: " + QString::fromStdString(token.error);
}

// Defined here because the header only declares WsTransport, and the unique_ptr needs the complete
// type to delete it.
WebSocketClient::~WebSocketClient() = default;

// The setters may be called from other threads while the loop runs. A new callback counts from the
// next use; a call already under way finishes with the copy it took.
void WebSocketClient::set_on_telemetry(TelemetryCallback cb) {
  std::lock_guard<std::mutex> lock(callbacks_mutex_);
  on_telemetry_ = std::move(cb);
}
void WebSocketClient::set_on_event(EventCallback cb) {
  std::lock_guard<std::mutex> lock(callbacks_mutex_);
  on_event_ = std::move(cb);
}
void WebSocketClient::set_on_connect(ConnectionCallback cb) {
  std::lock_guard<std::mutex> lock(callbacks_mutex_);
  on_connect_ = std::move(cb);
}
void WebSocketClient::set_on_disconnect(ConnectionCallback cb) {
  std::lock_guard<std::mutex> lock(callbacks_mutex_);
  on_disconnect_ = std::move(cb);
}

// Each callback is read afresh at every use; it runs without the lock held.
template <class F>
F WebSocketClient::callback(const F& member) const {
  // Returns a copy, so the mutex is free again before the callback runs. A callback can thus call
  // a setter without blocking on a mutex its own thread holds.
  std::lock_guard<std::mutex> lock(callbacks_mutex_);
  return member;
}

void WebSocketClient::close_socket(int close_code) {
  if (!transport_) return;
  // A closing handshake, so the server sees a proper close; its answer is waited for briefly,
  // and whatever goes wrong is ignored.
  transport_->close(close_code);
  transport_.reset();
  closed_ = true;
}

void WebSocketClient::drop_connection() {
  close_socket(kCloseGoingAway);
  connected_ = false;
}

bool WebSocketClient::connect() {
  // Gets rid of a transport left over from a lost connection. closed_ must be reset after this
  // call, since closing sets it to true.
  close_socket(kCloseNormal);
  closed_ = false;
  transport_ = std::make_unique<WsTransport>();
  WsTransport::Limits limits;
  limits.handshake_timeout_ms = kHandshakeTimeoutMs;
  limits.close_wait_ms = kCloseWaitMs;
  limits.largest_message = static_cast<std::size_t>(kLargestMessage);
  QString failure = QString::fromStdString(transport_->open(url_.toStdString(), limits));
  if (failure.isEmpty()) {
    // Set before the callback runs, because send_command() refuses to work while this is false.
    connected_ = true;
    qCInfo(lc_ws).noquote() << "[WS] Connected to " + url_;
    try {
      if (auto cb = callback(on_connect_)) cb();
      return true;
    } catch (const std::exception& e) {
      // An exception from the connect callback counts as a failed attempt: the open connection is
      // closed again below, and run_loop() waits before it retries.
      failure = error_text(e);
    } catch (...) {
      failure = QStringLiteral("unknown error in the connect callback");
    }
  }
  qCDebug(lc_ws).noquote() << "[WS] Connection failed: " + failure;
  close_socket(kCloseNormal);
  connected_ = false;
  return false;
}

// Unlike drop_connection(), this reports the end to the disconnect callback. When a callback calls
// it inside run_loop(), the loop goes on and connects again on its next turn unless it is stopped.
void WebSocketClient::disconnect() {
  close_socket(kCloseNormal);
  connected_ = false;
  call_connection_callback(false);
  qCInfo(lc_ws).noquote() << "[WS] Disconnected";
}

void WebSocketClient::call_connection_callback(bool connect) {
  // A failing disconnect callback must not end the receive loop: the application would then
  // never hear from the game again. It is logged like the other callbacks' errors.
  try {
    if (connect) {
      if (auto cb = callback(on_connect_)) cb();
    } else if (auto cb = callback(on_disconnect_)) {
      cb();
    }
  } catch (const std::exception& e) {
    qCCritical(lc_ws).noquote() << "[WS] Error in disconnect callback: " + error_text(e);
  } catch (...) {
    qCCritical(lc_ws).noquote() << "[WS] Error in disconnect callback: unknown error";
  }
}

WebSocketClient::Wait WebSocketClient::wait_for_message(int timeout_ms, const std::atomic<bool>* stop,
                                                        std::string* message, QString* error) {
  WsTransport* t = transport_.get();
  const auto take = [&]() -> bool { return t && t->take_message(message); };
  // Queued messages are taken before the connection is checked, here and after the wait, so those
  // that arrived just before a close are still delivered.
  if (take()) return Wait::message;
  const auto failed = [&]() -> bool {
    if (t && !closed_ && t->is_open()) return false;
    if (!t) {
      *error = QStringLiteral("no connection");
    } else {
      // With code 1001 and the reason "bye" the text ends in "(code 1001, bye)"; without a close
      // frame it ends in "(code 0)".
      const QString reason = QString::fromStdString(t->remote_close_reason());
      *error = QStringLiteral("connection closed (code %1%2)")
                   .arg(t->remote_close_code())
                   .arg(reason.isEmpty() ? QString() : ", " + reason);
    }
    return true;
  };
  if (failed()) return Wait::failed;

  t->wait(timeout_ms, stop);
  if (take()) return Wait::message;
  if (failed()) return Wait::failed;
  // Also reached when the stop flag cut the wait short, so a timeout does not prove that the full
  // time has passed.
  return Wait::timeout;
}

void WebSocketClient::connection_lost(const QString& error, const std::atomic<bool>& stop, bool pause_after) {
  if (!stop.load()) qCDebug(lc_ws).noquote() << "[WS] Connection error: " + error;
  // Cleared before the callback, so that is_connected() is already false there. It is also what
  // makes run_loop() connect again.
  connected_ = false;
  call_connection_callback(false);
  if (pause_after) pause(kErrorPauseMs, stop);
}

void WebSocketClient::handle_message(const std::string& text, const std::atomic<bool>& stop) {
  // Wraps the bytes without copying them; `text` must stay unchanged for as long as this array is
  // used.
  const QByteArray utf8 = QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));
  QVariantMap snapshot;
  if (!read_json_object(utf8, &snapshot)) {
    // Qt's reader has the last word, and says what is wrong.
    QJsonParseError parse_error{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
      // A single unreadable message gives up the whole connection, as does a snapshot that
      // AppState rejects; neither reaches the telemetry callback.
      connection_lost("message is not valid JSON: " + parse_error.errorString(), stop);
      return;
    }
    if (!doc.isObject()) {
      connection_lost(QStringLiteral("message is not a JSON object"), stop);
      return;
    }
    snapshot = doc.object().toVariantMap();
  }
  AppState& state = get_state();
  state.set_connected(true);
  QString update_error;
  if (!state.update_from_telemetry(snapshot, &update_error)) {
    connection_lost("snapshot not applied: " + update_error, stop);
    return;
  }
  try {
    // Runs after AppState has been updated, so the callback can read the new state. It gets the
    // snapshot by reference, and any change it makes to "events" affects the loop below.
    if (auto cb = callback(on_telemetry_)) cb(snapshot);
  } catch (const std::exception& e) {
    qCCritical(lc_ws).noquote() << "[WS] Error in telemetry callback: " + error_text(e);
  } catch (...) {
    qCCritical(lc_ws).noquote() << "[WS] Error in telemetry callback: unknown error";
  }
  // A missing "events" key gives an empty list, the same as a snapshot without events.
  const QVariantList events = snapshot.value(QStringLiteral("events")).toList();
  if (events.isEmpty()) return;
  for (const QVariant& event : events) {
    // The try block is inside the loop, so an event whose callback throws does not keep the later
    // ones from being delivered.
    try {
      if (auto cb = callback(on_event_)) cb(event.toMap());
    } catch (const std::exception& e) {
      qCCritical(lc_ws).noquote() << "[WS] Error in event callback: " + error_text(e);
    } catch (...) {
      qCCritical(lc_ws).noquote() << "[WS] Error in event callback: unknown error";
    }
  }
}

void WebSocketClient::run_loop(const std::atomic<bool>& stop) {
  // send_command() compares the calling thread with this one, so it has to be set before connect()
  // runs the first callback.
  loop_thread_ = QThread::currentThread();
  while (!stop.load()) {
    if (!connected_) {
      if (!connect()) {
        if (!pause(static_cast<int>(RECONNECT_DELAY * 1000), stop)) break;
        continue;
      }
      // The silence is counted from the new connection; the old time stamp could make it look dead
      // at once.
      last_message_ms_ = steady_ms();
    }
    std::string message;
    QString error;
    const int silence = silence_ms_.load();
    const qint64 silent = steady_ms() - last_message_ms_;
    // Waits for what is left of the silence limit, between 50 and 1000 ms. With a limit of 2500 ms
    // and no messages the waits are about 1000, 1000 and 500 ms; with 20 ms left it still waits
    // 50.
    const int wait_ms =
        silence > 0 ? static_cast<int>(std::clamp<qint64>(silence - silent, 50, kReceiveWaitMs)) : kReceiveWaitMs;
    switch (wait_for_message(wait_ms, &stop, &message, &error)) {
      case Wait::timeout:
        // Measured anew, because the wait may have ended at the 1000 ms cap or on a stop request,
        // before the limit was reached.
        if (silence > 0 && steady_ms() - last_message_ms_ >= silence) {
          qCWarning(lc_ws).noquote() << QStringLiteral("[WS] No snapshot for %1 s - connecting again")
                                            .arg(silence / 1000.0, 0, 'f', 1);
          connection_lost(QStringLiteral("no snapshot received"), stop, false);
        }
        break;
      case Wait::failed: connection_lost(error, stop); break;
      case Wait::message:
        // Taken before the message is handled, so time spent in the callbacks counts towards the
        // silence.
        last_message_ms_ = steady_ms();
        handle_message(message, stop);
        break;
    }
  }
  // Stopped: the connection is closed and forgotten, without a disconnect callback.
  drop_connection();
  loop_thread_ = nullptr;
}

std::optional<QVariantMap> WebSocketClient::send_command(const QString& name, const QVariantMap& params) {
  if (!connected_) {
    qCWarning(lc_ws).noquote() << "[WS] Cannot send command - not connected";
    return std::nullopt;
  }
  // The connection belongs to the client's thread; commands go out from its callbacks.
  if (QThread::currentThread() != loop_thread_.load() || !transport_) {
    qCCritical(lc_ws).noquote() << "[WS] Command '" + name + "' failed: not called on the client's thread";
    return std::nullopt;
  }
  // "command" and "token" first, then the parameters.
  QString text = "{\"command\":" + json_value_text(name) + ",\"token\":" + json_value_text(auth_token_);
  // The map is walked in key order: the name ping with b=1 and a=true gives "command", "token",
  // "a", "b".
  for (auto it = params.cbegin(); it != params.cend(); ++it)
    text += "," + json_value_text(it.key()) + ":" + json_value_text(QJsonValue::fromVariant(it.value()));
  text += "}";
  if (const std::string send_error = transport_->send_text(text.toStdString()); !send_error.empty()) {
    qCCritical(lc_ws).noquote() << "[WS] Command '" + name + "' failed: " + QString::fromStdString(send_error);
    return std::nullopt;
  }
  std::string reply;
  QString error;
  // No stop flag is passed, so a stop request does not shorten this wait of up to 5 s. The receive
  // loop stands still meanwhile, as this runs inside one of its callbacks.
  switch (wait_for_message(5000, nullptr, &reply, &error)) {
    case Wait::timeout:
      qCWarning(lc_ws).noquote() << "[WS] Command '" + name + "' timed out";
      return std::nullopt;
    case Wait::failed:
      qCCritical(lc_ws).noquote() << "[WS] Command '" + name + "' failed: " + error;
      return std::nullopt;
    case Wait::message: break;
  }
  QJsonParseError parse_error{};
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray::fromRawData(reply.data(), static_cast<qsizetype>(reply.size())), &parse_error);
  if (parse_error.error != QJsonParseError::NoError || !doc.isObject()) {
    qCCritical(lc_ws).noquote() << "[WS] Command '" + name + "' failed: the reply is not a JSON object";
    return std::nullopt;
  }
  return doc.object().toVariantMap();
}

namespace {

// Client threads that had not stopped when their owner went; deleted once they have ended.
std::mutex g_late_threads_mutex;
std::vector<QThread*> g_late_threads;

void reap_late_threads() {
  std::lock_guard<std::mutex> lock(g_late_threads_mutex);
  std::erase_if(g_late_threads, [](QThread* thread) {
    // wait(0) does not block; it only tells whether the thread has ended, which must be so before
    // its object is deleted.
    if (!thread->wait(0)) return false;
    delete thread;
    return true;
  });
}

}  // namespace

WebSocketClientSync::WebSocketClientSync(const QString& url)
    : client_(std::make_shared<WebSocketClient>(url)), stop_(std::make_shared<std::atomic<bool>>(false)) {}

WebSocketClientSync::~WebSocketClientSync() {
  stop();
  if (thread_) {
    // The thread did not end in time. It owns a share of the client and of the stop flag, so
    // it may finish later on its own; it calls no callback of ours from now on. Its QThread
    // object is kept until then: deleting a running thread would end the process.
    client_->set_on_telemetry(nullptr);
    client_->set_on_event(nullptr);
    client_->set_on_connect(nullptr);
    client_->set_on_disconnect(nullptr);
    std::lock_guard<std::mutex> lock(g_late_threads_mutex);
    g_late_threads.push_back(thread_);
    thread_ = nullptr;
  }
  reap_late_threads();
}

bool WebSocketClientSync::is_running() const { return thread_ && thread_->isRunning(); }

void WebSocketClientSync::start() {
  reap_late_threads();
  if (thread_) {
    if (thread_->isRunning()) return;
    // The thread has ended but its object is still there, for instance after a stop() that ran out
    // of time.
    thread_->wait();
    delete thread_;
  }
  // Cleared only once no old thread is left: both would share this flag, and an old loop would
  // otherwise carry on.
  stop_->store(false);
  // The lambda captures copies of the shared pointers and not `this`, so the thread can go on
  // after the owner is destroyed.
  thread_ = QThread::create([client = client_, stop = stop_] {
    try {
      client->run_loop(*stop);
    } catch (const std::exception& e) {
      qCDebug(lc_ws).noquote() << "[WS] Loop ended: " + error_text(e);
    } catch (...) {
      qCDebug(lc_ws).noquote() << "[WS] Loop ended: unknown error";
    }
    // Needed when an exception left run_loop() before its own cleanup; after a normal end the
    // transport is already gone.
    client->drop_connection();
  });
  thread_->setObjectName(QStringLiteral("WebSocketClient"));
  thread_->start();
  qCInfo(lc_ws).noquote() << "[WS] Background thread started";
}

void WebSocketClientSync::stop() {
  stop_->store(true);
  if (thread_ && !thread_->wait(kStopWaitMs)) {
    qCWarning(lc_ws).noquote() << "[WS] Background thread did not stop within 2 s";
    // thread_ is kept here, which tells the destructor to hand the thread over to the late list.
    return;
  }
  delete thread_;
  thread_ = nullptr;
  qCInfo(lc_ws).noquote() << "[WS] Background thread stopped";
}

}  // namespace halv
