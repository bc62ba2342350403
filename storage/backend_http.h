#pragma once
// The HTTPS layer every backend request goes through: one exchange with a hard deadline, a cap
// on the reply's size and certificate verification always on. The extra certificate authority
// the backend may be signed by is read here and nowhere else.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

class QNetworkAccessManager;

namespace halv::backend {

// PEM file of a certificate authority trusted for the backend in addition to the system's.
inline constexpr const char* kCaFileEnv = "NIMBREL_BACKEND_CA_FILE";
// Replies above this size are refused: no reply of the protocol comes near it.
inline constexpr qint64 kMaxReplyBytes = 8 * 1024 * 1024;

struct HttpCall {
  QByteArray method = "GET";  // GET, POST or PUT
  QUrl url;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;  // sent with POST and PUT
  int timeout_ms = 15000;
  // Redirects are followed only to the same scheme, host and port; otherwise a 3xx is the reply.
  bool follow_redirects = false;
  qint64 max_reply_bytes = kMaxReplyBytes;
};

enum class Failure { none, timeout, connection, tls, redirect, too_large, other };

struct HttpReply {
  bool completed = false;  // an HTTP reply of any status arrived whole
  int status = 0;
  QByteArray body;
  QList<QByteArray> set_cookies;  // every Set-Cookie header, in order (of every hop)
  QByteArray location;            // the Location header
  Failure failure = Failure::none;
  QString error;  // why the exchange failed; never holds a header or a body
};

// Runs one exchange on `nam`, which must belong to the calling thread, and returns when it is
// over or its deadline has passed. The thread's events keep running meanwhile (user input
// excepted), so a call from the GUI thread never freezes it.
HttpReply exchange(QNetworkAccessManager& nam, const HttpCall& call);
// The same on a manager of its own: no cookies, no shared connections.
HttpReply blocking_exchange(const HttpCall& call);

// System authorities plus the one named by kCaFileEnv; peers are always verified.
QSslConfiguration ssl_configuration();

// Current UTC time as 2026-01-31T12:00:00.123456 (the fraction left out when it is zero).
QString timestamp(const QDateTime& utc = QDateTime::currentDateTimeUtc());

// A JSON object parsed from a reply; false when the text is not one.
bool parse_object(const QByteArray& text, QVariantMap* out);
QByteArray to_json(const QVariantMap& map);
// At most `limit` characters of a reply for a log line, with every given secret masked.
QString reply_excerpt(const QByteArray& body, int limit = 200, const QStringList& secrets = {});

}  // namespace halv::backend
