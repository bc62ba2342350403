/*
 * Posts the driver's state to the backend. The constructor settles the address, user id and token,
 * and starts the timer only when it has both id and token. Each tick calls send_beat, which
 * gathers the body on the calling thread and hands copies of all it needs to a worker thread for
 * the request. A 401 makes the worker renew the client's session, and the next send_beat picks up
 * the new token. stop ends the timer and sends one offline beat. The free functions share one
 * instance under g_instance_mutex.
 */
#include "app/online/heartbeat_service.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QThread>

#include "app/truthy.h"
#include "storage/backend_http.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_heartbeat, "app.services.heartbeat_service")

namespace {

std::mutex g_instance_mutex;
// Holds a share of the service, which keeps it alive until stop_heartbeat_service takes it out or
// another init replaces it.
std::shared_ptr<HeartbeatService> g_instance;
// Kept outside the class because a worker can outlive the service that started it.
std::atomic<int> g_in_flight{0};

// Takes numbers and numeric text but no fractions: " 42 " and 42.0 give 42, while 42.5 is rounded
// on conversion, no longer equals the original and gives nullopt.
std::optional<qint64> whole(const QVariant& v) {
  bool ok = false;
  const qint64 n = v.typeId() == QMetaType::QString ? v.toString().trimmed().toLongLong(&ok) : v.toLongLong(&ok);
  if (ok && v.typeId() == QMetaType::Double && v.toDouble() != static_cast<double>(n)) return std::nullopt;
  return ok ? std::optional<qint64>(n) : std::nullopt;
}

}  // namespace

HeartbeatService::HeartbeatService(std::shared_ptr<WordPressClient> wordpress_client,
                                   std::optional<HeartbeatJobSource> job_tracker, Clock clock, QObject* parent)
    : QObject(parent), wordpress_client_(std::move(wordpress_client)), job_tracker_(std::move(job_tracker)),
      clock_(std::move(clock)) {
  QString base = wordpress_client_ ? wordpress_client_->base_url() : QString();
  if (base.isEmpty()) base = WordPressClient::default_base_url();
  QString root = base;
  // The heartbeat path appended further down begins with /wp-json again, so that part is cut here;
  // otherwise it would stand in the URL twice. The full API path is tested first because it also
  // contains the shorter one.
  if (base.contains(QLatin1String("/wp-json/nimbrel/v1"))) {
    root = QString(base).remove(QStringLiteral("/wp-json/nimbrel/v1"));
  } else if (base.contains(QLatin1String("/wp-json"))) {
    root = base.left(base.indexOf(QLatin1String("/wp-json")));
  }
  QVariant id = wordpress_client_ ? wordpress_client_->user_id() : QVariant();
  QString token = wordpress_client_ ? wordpress_client_->user_token() : QString();
  // The cache file is read only when the client lacks an id or a token, and each is filled in
  // separately, so a value the client does have wins.
  if (!is_truthy(id) || token.isEmpty()) {
    QFile cache(QDir::current().filePath(QStringLiteral("api_cache.json")));
    if (cache.exists()) {
      QVariantMap data;
      // The size is checked before readAll, so an oversized file is never loaded into memory.
      if (cache.open(QIODevice::ReadOnly) && cache.size() < backend::kMaxReplyBytes &&
          backend::parse_object(cache.readAll(), &data)) {
        const QVariantMap session = data.value("session").toMap();
        if (!is_truthy(id)) {
          QVariant cached = session.value("driver_id");
          if (!is_truthy(cached)) cached = session.value("user_id");
          // A cached id that is not a whole number becomes 0, which the check below treats as no
          // user.
          id = whole(cached).value_or(0);
        }
        if (token.isEmpty()) token = session.value("token").toString();
      } else {
        qCDebug(lc_heartbeat).noquote() << "[Heartbeat] Cannot read api_cache.json";
      }
    }
  }
  const auto user = whole(id);
  // Leaving here keeps heartbeat_url_ empty and the timer null. is_enabled reads the empty URL as
  // disabled, which turns build_beat and send_beat into no-ops.
  if (!user || *user == 0 || token.isEmpty()) {
    qCInfo(lc_heartbeat).noquote()
        << QStringLiteral("[Heartbeat] No user_id (%1) or token - heartbeat disabled").arg(id_text(id));
    return;
  }
  while (root.endsWith(QLatin1Char('/'))) root.chop(1);
  // From this assignment on is_enabled is true, so it has to come before the first send_beat.
  heartbeat_url_ = root + QStringLiteral("/wp-json/nimbrel/v1/driver/heartbeat");
  user_id_ = *user;
  token_ = token;
  // The service is the timer's parent and deletes it, so the lambda's captured this is not used
  // after the service is gone.
  heartbeat_timer_ = new QTimer(this);
  heartbeat_timer_->setInterval(kIntervalMs);
  connect(heartbeat_timer_, &QTimer::timeout, this, [this] { send_beat(true); });
  heartbeat_timer_->start();
  // The timer first fires after a whole interval; this call reports the driver online at once.
  send_beat(true);
  qCInfo(lc_heartbeat).noquote()
      << QStringLiteral("[Heartbeat] ✅ Standalone heartbeat initialized - user_id=%1, url=%2").arg(user_id_).arg(root);
}

HeartbeatService::~HeartbeatService() = default;

QDateTime HeartbeatService::now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

// An offline beat, or one without a job tracker, carries just the four base fields. Each getter is
// tested before its call because calling an empty std::function throws.
QVariantMap HeartbeatService::build_beat(bool online) const {
  if (!is_enabled()) return {};
  QVariantMap beat{{"status", online ? "online" : "offline"},
                   {"timestamp", backend::timestamp(now().toUTC())},
                   {"app_type", "zorvik"},
                   {"token", token_}};
  if (!online || !job_tracker_) return beat;
  const HeartbeatJobSource& t = *job_tracker_;
  const double speed = t.get_current_speed_kmh ? t.get_current_speed_kmh() : 0.0;
  // JSON has no form for NaN or infinity, so such a speed is sent as 0.
  beat.insert("speed", std::isfinite(speed) ? speed : 0.0);
  const QString status = t.get_status_message ? t.get_status_message() : QString();
  beat.insert("game_status", status.isEmpty() ? QStringLiteral("W grze") : status);
  const std::optional<Job> job = t.get_current_job ? t.get_current_job() : std::nullopt;
  if (job) {
    if (job->started_at) {
      const double hours = job->started_at->msecsTo(now()) / 3600000.0;
      const double km = (t.get_driven_distance_km ? t.get_driven_distance_km() : std::nullopt).value_or(0.0);
      // Up to 0.01 h, which is 36 s, the average stays 0, since dividing by almost no time would
      // give absurd speeds. A start time in the future gives negative hours and ends up here too.
      const double avg = hours > 0.01 ? km / hours : 0.0;
      // Rounds to one decimal: 100 km in 1.5 h is 66.67, which becomes 667 after scaling and
      // rounding, then 66.7.
      beat.insert("avg_speed", std::round(avg * 10.0) / 10.0);
    }
    beat.insert("source_city", job->from_city);
    beat.insert("destination_city", job->to_city);
    beat.insert("cargo", job->cargo);
  }
  beat.insert("truck", "Volvo FH");
  beat.insert("fuel", 500);
  beat.insert("session_time", "0h 0m");
  return beat;
}

void HeartbeatService::send_beat(bool online) {
  if (!is_enabled()) return;
  // The client's token of now: a session renewed after a 401 is the one the beats carry.
  if (wordpress_client_ && !wordpress_client_->user_token().isEmpty()) token_ = wordpress_client_->user_token();
  QVariantMap beat;
  try {
    // The tracker's getters run inside this call. An exception from one costs this beat only; the
    // timer goes on.
    beat = build_beat(online);
  } catch (const std::exception& e) {
    qCWarning(lc_heartbeat).noquote() << "[Heartbeat] Error preparing heartbeat: " << e.what();
    return;
  }
  backend::HttpCall call;
  call.method = "POST";
  call.url = QUrl(heartbeat_url_);
  // The header and the body carry the same token, because token_ was refreshed before build_beat
  // read it.
  call.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token_.toUtf8()}};
  call.body = backend::to_json(beat);
  call.timeout_ms = kTimeoutMs;
  // Used for the log line only; an offline beat has no speed entry and gives 0.
  const double speed = beat.value("speed").toDouble();
  const QString token = token_;
  // Raised before the worker starts, so a beat already handed over is counted even if its thread
  // has not run yet.
  ++g_in_flight;
  const std::shared_ptr<WordPressClient> client = wordpress_client_;
  // Captures copies and not this, so the service may be destroyed while the request runs; the
  // shared pointer keeps the client alive for the renewal.
  QThread* worker = QThread::create([call, speed, token, client] {
    const backend::HttpReply reply = backend::blocking_exchange(call);
    // A refused token is renewed for the next beat (the beat itself is not worth a resend).
    if (reply.completed && reply.status == 401 && client) client->renew_session(token);
    if (!reply.completed) {
      qCDebug(lc_heartbeat).noquote() << "[Heartbeat] Heartbeat not sent:" << reply.error;
    } else if (reply.status == 200) {
      qCInfo(lc_heartbeat).noquote()
          << QStringLiteral("[Heartbeat] ✅ Heartbeat sent: %1 (%2 km/h)").arg(reply.status).arg(std::lround(speed));
    } else {
      qCWarning(lc_heartbeat).noquote() << QStringLiteral("[Heartbeat] Heartbeat refused: HTTP %1 %2")
                                               .arg(reply.status)
                                               .arg(backend::reply_excerpt(reply.body, 200, {token}));
    }
    --g_in_flight;
  });
  // The thread ends after its one request, while the application is still there.
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  worker->start();
}

int HeartbeatService::beats_in_flight() { return g_in_flight.load(); }

// The timer is stopped first so that no further tick follows the offline beat. A second call finds
// it inactive and returns, so offline is sent once.
void HeartbeatService::stop() {
  if (!heartbeat_timer_ || !heartbeat_timer_->isActive()) return;
  heartbeat_timer_->stop();
  send_beat(false);
  qCInfo(lc_heartbeat).noquote() << "[Heartbeat] Stopped and sent offline status";
}

std::shared_ptr<HeartbeatService> init_heartbeat_service(std::shared_ptr<WordPressClient> wordpress_client,
                                                         std::optional<HeartbeatJobSource> job_tracker) {
  // Built before the lock is taken, so the constructor's file read and first beat do not hold up
  // get_heartbeat_service.
  auto service = std::make_shared<HeartbeatService>(std::move(wordpress_client), std::move(job_tracker));
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    g_instance = service;
  }
  qCInfo(lc_heartbeat).noquote() << "[HEARTBEAT] Global service initialized";
  return service;
}

std::shared_ptr<HeartbeatService> get_heartbeat_service() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  return g_instance;
}

void stop_heartbeat_service() {
  std::shared_ptr<HeartbeatService> service;
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    // The swap empties the global under the lock, and stop then runs without it. Later calls to
    // get_heartbeat_service return null, and the service is destroyed on return if nobody else
    // holds it.
    service.swap(g_instance);
  }
  if (service) service->stop();
}

}  // namespace halv
