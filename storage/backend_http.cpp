/*
 * Sends a request over TLS and blocks the caller in a nested event loop until the reply ends, the
 * deadline fires or the size cap is hit. An outer loop repeats the single exchange for each
 * redirect it accepts, carrying over the cookies gathered and the time left. Results come back as
 * a reply value with a failure kind, not as exceptions. The helpers at the end turn JSON, times
 * and reply text into the forms callers store or log.
 */
#include "storage/backend_http.h"

#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QTimer>

namespace halv::backend {

namespace {

// The extra authority, loaded once per file name (tests change the variable between runs).
QList<QSslCertificate> extra_authorities() {
  // The mutex guards both statics, and the list is copied out while it is held. An unset variable
  // equals the initial empty path, so nothing is loaded. The path is remembered before the load,
  // so a file that gives no certificates is not tried again until the variable changes.
  static std::mutex mutex;
  static QString loaded_path;
  static QList<QSslCertificate> loaded;
  const QString path = qEnvironmentVariable(kCaFileEnv);
  std::lock_guard<std::mutex> lock(mutex);
  if (path != loaded_path) {
    loaded_path = path;
    loaded = path.isEmpty() ? QList<QSslCertificate>() : QSslCertificate::fromPath(path, QSsl::Pem);
  }
  return loaded;
}

// Expiry of the deadline and an oversized reply never reach this mapping: exchange_once checks its
// own flags first.
Failure classify(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
      return Failure::tls;
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
      return Failure::redirect;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
      return Failure::connection;
    default:
      return Failure::other;
  }
}

}  // namespace

// Works on a copy of the default configuration, so the extra authority applies only to requests
// given this result, not to the whole process.
QSslConfiguration ssl_configuration() {
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  const QList<QSslCertificate> extra = extra_authorities();
  if (!extra.isEmpty()) config.addCaCertificates(extra);
  config.setPeerVerifyMode(QSslSocket::VerifyPeer);
  return config;
}

namespace {

// Performs one request and hands a 3xx back like any other status.
HttpReply exchange_once(QNetworkAccessManager& nam, const HttpCall& call) {
  HttpReply result;
  if (!QCoreApplication::instance()) {
    result.failure = Failure::other;
    result.error = QStringLiteral("no application event loop");
    return result;
  }
  if (call.url.scheme() != QLatin1String("https")) {
    // Tokens and passwords travel only over verified TLS.
    result.failure = Failure::tls;
    result.error = QStringLiteral("refusing a non-HTTPS address");
    return result;
  }
  QNetworkRequest request(call.url);
  request.setSslConfiguration(ssl_configuration());
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  // Redirects are handled in exchange(), where the origin is checked.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  for (const auto& [name, value] : call.headers) {
    request.setRawHeader(name, value);
    // A Cookie header given is sent as it is, not merged with the session's jar.
    if (name.compare("Cookie", Qt::CaseInsensitive) == 0)
      request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  }

  QNetworkReply* raw = nullptr;
  if (call.method == "POST") {
    raw = nam.post(request, call.body);
  } else if (call.method == "PUT") {
    raw = nam.put(request, call.body);
  } else {
    raw = nam.get(request);
  }
  // Events run during the wait, so other code may delete the manager and the reply with it. This
  // pointer then turns null, while raw would dangle.
  QPointer<QNetworkReply> reply(raw);
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(raw, [](QNetworkReply* r) { r->deleteLater(); });

  // The loop is also the context object of the connections below. Its destruction cuts them, so no
  // late signal can touch the locals they capture by reference.
  QEventLoop loop;
  bool timed_out = false;
  bool too_large = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
    timed_out = true;
    if (reply) reply->abort();
    loop.quit();
  });
  auto read_more = [&] {
    if (!reply || too_large || !reply->isOpen()) return;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // A declared length over the cap ends the transfer before the body is downloaded; the running
    // sum covers replies that declare none. With a cap of 1000, 900 bytes held plus 100 waiting
    // pass, and 101 waiting abort.
    if ((length.isValid() && length.toLongLong() > call.max_reply_bytes) ||
        result.body.size() + reply->bytesAvailable() > call.max_reply_bytes) {
      // Set before abort(), which emits finished itself, so that a nested call returns at once and
      // the result is reported as too large.
      too_large = true;
      reply->abort();
      return;
    }
    result.body += reply->readAll();
  };
  QObject::connect(raw, &QNetworkReply::readyRead, &loop, read_more);
  QObject::connect(raw, &QNetworkReply::metaDataChanged, &loop, read_more);
  QObject::connect(raw, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QObject::connect(raw, &QObject::destroyed, &loop, &QEventLoop::quit);
  deadline.start(call.timeout_ms);
  // A reply already finished has emitted its signal before the connections existed, so waiting for
  // it would last until the deadline.
  if (!raw->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  deadline.stop();

  if (!reply) {
    // The reply is already destroyed, so the owner must not call deleteLater on it.
    owner.release();
    result.failure = Failure::other;
    result.error = QStringLiteral("the request was abandoned");
    return result;
  }
  // Takes the bytes still buffered when the loop ended; after an abort the reply is closed and
  // this does nothing.
  read_more();
  // Both flags are tested before the network error, because an abort leaves a cancellation error
  // that would be classified as other.
  if (timed_out) {
    result.failure = Failure::timeout;
    result.error = QStringLiteral("no reply within %1 ms").arg(call.timeout_ms);
    result.body.clear();
    return result;
  }
  if (too_large) {
    result.failure = Failure::too_large;
    result.error = QStringLiteral("reply larger than %1 bytes").arg(call.max_reply_bytes);
    result.body.clear();
    return result;
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QNetworkReply::NetworkError error = reply->error();
  // Errors Qt reports for an HTTP status are still a whole reply; the caller reads the status.
  const bool http_error_only = status.isValid() &&
                               ((error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
                                (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError));
  // A 404 passes this test and returns as completed with its body, while a refused connection
  // stops here.
  if (error != QNetworkReply::NoError && !http_error_only) {
    result.failure = classify(error);
    result.error = reply->errorString();
    result.body.clear();
    return result;
  }
  result.completed = status.isValid();
  result.status = status.toInt();
  if (!result.completed) {
    result.failure = Failure::other;
    result.error = QStringLiteral("no HTTP status in the reply");
    return result;
  }
  result.location = reply->rawHeader("Location");
  for (const auto& [name, value] : reply->rawHeaderPairs()) {
    if (name.compare("Set-Cookie", Qt::CaseInsensitive) != 0) continue;
    // Qt joins repeated Set-Cookie headers with new lines.
    for (const QByteArray& one : value.split('\n'))
      if (!one.trimmed().isEmpty()) result.set_cookies.append(one.trimmed());
  }
  return result;
}

bool same_origin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(443) == b.port(443);
}

}  // namespace

HttpReply exchange(QNetworkAccessManager& nam, const HttpCall& call) {
  HttpCall current = call;
  QElapsedTimer clock;
  clock.start();
  QList<QByteArray> cookies;
  for (int hop = 0;; ++hop) {
    HttpReply reply = exchange_once(nam, current);
    // Cookies set on a redirect, as a login may do, would otherwise be lost with that hop's reply.
    cookies += reply.set_cookies;
    reply.set_cookies = cookies;
    const int s = reply.status;
    const bool redirect = reply.completed && (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) &&
                          !reply.location.isEmpty();
    if (!call.follow_redirects || !redirect) return reply;
    HttpReply refused;
    refused.failure = Failure::redirect;
    // A relative Location resolves against the current hop: "c" seen at /a/b leads to /a/c.
    const QUrl next = current.url.resolved(QUrl::fromEncoded(reply.location));
    if (!same_origin(next, call.url)) {
      // The credentials in the body and headers would follow to the other site.
      refused.error = QStringLiteral("redirect to another site refused");
      return refused;
    }
    // Hops count from 0, so ten redirects are followed and the eleventh is refused.
    if (hop >= 10) {
      refused.error = QStringLiteral("too many redirects");
      return refused;
    }
    // The timeout covers the whole chain: of 15000 ms, a first hop taking 4000 leaves 11000 for
    // the next.
    const qint64 left = call.timeout_ms - clock.elapsed();
    if (left <= 0) {
      refused.failure = Failure::timeout;
      refused.error = QStringLiteral("no reply within %1 ms").arg(call.timeout_ms);
      return refused;
    }
    // 307 and 308 repeat the method and body, as does a PUT answered with 301 or 302.
    if (s == 303 || ((s == 301 || s == 302) && current.method == "POST")) {
      current.method = "GET";
      current.body.clear();
    }
    current.url = next;
    current.timeout_ms = static_cast<int>(left);
  }
}

HttpReply blocking_exchange(const HttpCall& call) {
  QNetworkAccessManager nam;
  return exchange(nam, call);
}

QString timestamp(const QDateTime& utc) {
  const QDateTime t = utc.toUTC();
  QString text = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  const int ms = t.time().msec();
  // Milliseconds are widened to six digits: 7 becomes ".007000".
  if (ms != 0) text += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QLatin1Char('0'));
  return text;
}

// The target map is written only on success; a valid JSON array also gives false.
bool parse_object(const QByteArray& text, QVariantMap* out) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
  *out = doc.object().toVariantMap();
  return true;
}

QByteArray to_json(const QVariantMap& map) {
  return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
}

QString reply_excerpt(const QByteArray& body, int limit, const QStringList& secrets) {
  QString text = QString::fromUtf8(body.left(64 * 1024));
  // An empty secret is skipped because replacing an empty string would insert the mask between all
  // characters.
  for (const QString& secret : secrets)
    if (!secret.isEmpty()) text.replace(secret, QStringLiteral("***"));
  // Cut after masking: with a limit of 200, a secret starting at character 195 would otherwise
  // show its first five characters unmasked.
  return text.left(limit);
}

}  // namespace halv::backend
