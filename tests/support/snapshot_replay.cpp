/*
 * Turns replay text into steps and plays them one at a time over a loopback WebSocket, setting the
 * job clock before each snapshot goes out. The server side runs on the test's thread, so waiting
 * means pumping its event loop, while the client's callback counts what it has handled. A send
 * returns only once that count has moved or the wait has run out.
 */
#include "snapshot_replay.h"

#include <fstream>
#include <sstream>

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

#include "app/jobs/job_clock.h"
#include "core/websocket_client.h"

namespace replay {

namespace {

// Measures real time, not the job clock, so a replay that jumps ahead cannot expire it. The
// condition is tested once more at the deadline, to catch a change during the last sleep.
bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  const QDateTime end = QDateTime::currentDateTimeUtc().addMSecs(timeout_ms);
  while (!done()) {
    if (QDateTime::currentDateTimeUtc() >= end) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

constexpr qint64 kDefaultStepMs = 100;

}  // namespace

// Steps read before a bad line stay in the vector. Blank and comment lines still count, so the
// reported number matches the file.
bool parse(const std::string& text, std::vector<Step>* steps, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    QJsonParseError parse_error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &parse_error);
    if (!doc.isObject()) {
      if (error) *error = "line " + std::to_string(number) + " is not a JSON object";
      return false;
    }
    const QJsonObject o = doc.object();
    Step step;
    // Only a lone advance_ms is a clock step; an object with other fields beside it is treated as
    // a snapshot.
    if (o.contains("advance_ms") && o.size() == 1) {
      step.kind = Step::advance;
      step.advance_ms = o.value("advance_ms").toInteger();
    } else if (o.contains("snapshot") && o.value("snapshot").isObject()) {
      if (o.contains("at_ms")) step.at_ms = o.value("at_ms").toInteger();
      step.text = QString::fromUtf8(QJsonDocument(o.value("snapshot").toObject()).toJson(QJsonDocument::Compact));
    } else {
      step.text = QString::fromStdString(line);
    }
    steps->push_back(std::move(step));
  }
  return true;
}

bool load(const std::string& path, std::vector<Step>* steps, std::string* error) {
  std::ifstream file(path);
  if (!file) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << file.rdbuf();
  return parse(text.str(), steps, error);
}

// The installed function captures this, so the destructor must replace it before the object goes.
FakeClock::FakeClock(QDateTime start) : start_(start), now_(start) {
  halv::set_job_clock([this] { return now(); });
}
FakeClock::~FakeClock() { halv::set_job_clock({}); }
QDateTime FakeClock::now() const {
  // The lock lets the client's thread read the time while the test moves it.
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}
void FakeClock::set(QDateTime t) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = t;
}
void FakeClock::advance_ms(qint64 ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = now_.addMSecs(ms);
}

Replay::Replay(Callback on_snapshot) {
  server_ = std::make_unique<QWebSocketServer>(QStringLiteral("replay"), QWebSocketServer::NonSecureMode);
  // Port 0 lets the system pick a free one, which url() reads back, so listening must come before
  // the client is built.
  server_->listen(QHostAddress::LocalHost, 0);
  QObject::connect(server_.get(), &QWebSocketServer::newConnection, server_.get(), [this] {
    while (QWebSocket* s = server_->nextPendingConnection()) {
      delete peer_;  // a client that connected again replaces its old connection
      peer_ = s;
    }
  });
  client_ = std::make_unique<halv::WebSocketClientSync>(url());
  // The replay sends a snapshot when the test asks: its silences are no stalled game.
  client_->set_silence_ms(0);
  client_->set_on_telemetry([this, cb = std::move(on_snapshot)](QVariantMap& snapshot) {
    if (cb) cb(snapshot);
    // Counted after the callback returns, so a finished send means the test's own handler has run
    // too.
    ++handled_;
  });
  client_->start();
  wait_until([this] { return connected(); }, 5000);
}

Replay::~Replay() {
  // The client goes first, because its callback uses this object's counter.
  client_->stop();
  client_.reset();
  if (peer_) {
    peer_->abort();
    delete peer_;
    peer_ = nullptr;
  }
  server_->close();
}

// Both ends must agree: the server has accepted a socket and the client reports its own side open.
bool Replay::connected() const { return peer_ && client_ && client_->is_connected(); }

QString Replay::url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(server_->serverPort()); }

bool Replay::send_text(const QString& text, std::string* error) {
  if (!connected()) {
    if (error) *error = "the client is not connected";
    return false;
  }
  // The target is taken before sending, as the client may handle the message before the wait
  // begins.
  const int target = handled_ + 1;
  peer_->sendTextMessage(text);
  peer_->flush();
  if (!wait_until([&] { return handled_ >= target; }, 5000)) {
    if (error) *error = "the client did not handle the snapshot: " + text.left(200).toStdString();
    return false;
  }
  return true;
}

bool Replay::play(const std::vector<Step>& steps, std::string* error) {
  for (const Step& step : steps) {
    if (step.kind == Step::advance) {
      clock_.advance_ms(step.advance_ms);
      last_ms_ += step.advance_ms;
      continue;
    }
    // With at_ms 3500, then an advance of 31000, a bare snapshot falls at 34500 + 100 = 34600 ms
    // after the start. Time moved through clock() is not in last_ms_, so the next snapshot step
    // overrides it.
    const qint64 at = step.at_ms ? *step.at_ms : last_ms_ + kDefaultStepMs;
    clock_.set(clock_.start().addMSecs(at));
    last_ms_ = at;
    if (!send_text(step.text, error)) return false;
  }
  return true;
}

bool Replay::play_text(const std::string& text, std::string* error) {
  std::vector<Step> steps;
  // Everything is parsed before anything is sent, so a malformed line means no step is played.
  return parse(text, &steps, error) && play(steps, error);
}

bool Replay::play_file(const std::string& path, std::string* error) {
  std::vector<Step> steps;
  return load(path, &steps, error) && play(steps, error);
}

bool Replay::send(const QVariantMap& snapshot, std::string* error) {
  return send_text(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(snapshot)).toJson(QJsonDocument::Compact)),
                   error);
}

std::string replay_path(const std::string& name) { return std::string(NIMBREL_SOURCE_DIR) + "/tests/jobs/replays/" + name; }

}  // namespace replay
