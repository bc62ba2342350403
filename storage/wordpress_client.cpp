/*
 * Calls the backend's REST API: logs in, reads rankings, profile and dashboard data, and sends job
 * logs, completions and online status. send() copies the identity, builds the request and, when
 * the login has expired, renews it once and repeats the request. Both login paths end in
 * finish_login(), which checks the reply before it touches identity_; logout() clears it. Each
 * thread has a network session of its own, found by client id and generation, and close() raises
 * the generation to make other threads replace theirs. mutex_ is released before a request goes
 * out; renew_mutex_ is held through a renewal.
 */
#include "storage/wordpress_client.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSettings>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>
#include <QUrlQuery>

#include "app/hardware_id.h"
#include "app/settings_manager.h"
#include "app/truthy.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_wordpress, "storage.wordpress_client")

using backend::HttpCall;
using backend::HttpReply;

namespace {

constexpr const char* kUserAgent = "Nimbrel-Halvesta/2.0.0 (Windows; Zorvik-Tracker)";

// One network session per client and thread; a thread's sessions end with the thread.
struct ThreadSessions {
  // A QNetworkAccessManager may only be used on the thread that made it, so managers are kept per
  // thread and not in the client.
  struct Entry {
    QNetworkAccessManager* nam = nullptr;
    // The client's generation_ when the manager was made; a different value now means the client
    // was closed since.
    quint64 generation = 0;
  };
  // Keyed by the client's id and not its address, which a later client could get again.
  QHash<quint64, Entry> by_client;
  ~ThreadSessions() {
    // Deleted at once: the thread is ending, and deleteLater() would need an event loop that still
    // runs.
    for (const Entry& e : by_client) delete e.nam;
  }
};

QThreadStorage<ThreadSessions*>& thread_sessions() {
  // Never destroyed: a thread that ends after the process's statics (a service's worker at
  // exit) still finds it, and its sessions end with it.
  static auto* storage = new QThreadStorage<ThreadSessions*>;
  return *storage;
}

std::atomic<quint64> g_next_client_id{1};

QString hardware_id(bool fresh) { return fresh ? get_hardware_id() : get_cached_hardware_id(); }

bool is_map(const QVariant& v) { return v.typeId() == QMetaType::QVariantMap; }

// A whole number from a JSON number or decimal text.
std::optional<qint64> whole_number(const QVariant& v) {
  bool ok = false;
  if (v.typeId() == QMetaType::QString) {
    // " 42 " gives 42; "4.2" and "abc" give none, as does a number too large for 64 bits.
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
  }
  if (v.typeId() == QMetaType::Double) {
    const double d = v.toDouble();
    // 7.0 survives the round trip and gives 7; 7.5 becomes 7, differs and gives none. JSON does
    // not tell 7 from 7.0.
    if (d != static_cast<double>(static_cast<qint64>(d))) return std::nullopt;
    return static_cast<qint64>(d);
  }
  const qint64 n = v.toLongLong(&ok);
  return ok ? std::optional<qint64>(n) : std::nullopt;
}

// A user id as a login reply may give it: a whole JSON number or decimal digits as text, above 0.
std::optional<qint64> positive_id(const QVariant& v) {
  if (v.typeId() == QMetaType::QString) {
    const QString t = v.toString().trimmed();
    // ASCII digits only: "-5", "+5" and "5.0" are refused here, and so are digits of other
    // scripts, which isDigit() accepts.
    if (t.isEmpty() || std::any_of(t.begin(), t.end(), [](QChar c) { return !c.isDigit() || c.unicode() > 0x7f; }))
      return std::nullopt;
  } else if (v.typeId() != QMetaType::Double && v.typeId() != QMetaType::LongLong && v.typeId() != QMetaType::Int &&
             v.typeId() != QMetaType::ULongLong && v.typeId() != QMetaType::UInt) {
    // Without this list a JSON true would pass as user 1, because whole_number() converts it.
    return std::nullopt;
  }
  const auto n = whole_number(v);
  if (!n || *n <= 0) return std::nullopt;
  return n;
}

// The login reply's "ok" / "success": true or false as JSON (a number counts as its truth);
// none when it is missing, empty or of another type.
enum class Flag { yes, no, missing, wrong_type };
Flag login_flag(const QVariant& v) {
  // JSON null counts as missing. The difference from wrong_type matters in finish_login(): a wrong
  // type gets the "could not be understood" error, a missing field the server's message.
  if (!v.isValid() || v.isNull()) return Flag::missing;
  switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? Flag::yes : Flag::no;
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::Int: return v.toDouble() != 0.0 ? Flag::yes : Flag::no;
    default: return Flag::wrong_type;
  }
}

QVariantMap malformed_login(const QString& what) {
  qCWarning(lc_wordpress).noquote() << "[WORDPRESS_CLIENT] Login reply refused: " + what;
  return {{"error", QStringLiteral("Login failed: the server's answer could not be understood (%1)").arg(what)}};
}

double number(const QVariantMap& map, const QString& key) {
  bool ok = false;
  const double d = map.value(key).toDouble(&ok);
  return ok ? d : 0.0;
}

QString text(const QVariantMap& map, const QString& key) {
  // A null QString for a missing key or JSON null, so that isEmpty() covers both; numbers come out
  // as text.
  const QVariant v = map.value(key);
  return v.isNull() ? QString() : v.toString();
}

// Replaces the value in place, so a cookie keeps its position when it is set again; a new name
// goes to the end. Names are compared with case.
void put_cookie(WordPressClient::Cookies& cookies, const QString& name, const QString& value) {
  for (auto& pair : cookies) {
    if (pair.first == name) {
      pair.second = value;
      return;
    }
  }
  cookies.append({name, value});
}

void add_set_cookie_headers(WordPressClient::Cookies& cookies, const QList<QByteArray>& headers) {
  for (const QByteArray& header : headers) {
    // "sid=abc; Path=/; HttpOnly" gives sid and abc, with the attributes dropped. The first =
    // splits, so the value in t=ab== stays whole as ab==; a part without = is skipped.
    const QString first = QString::fromUtf8(header).section(QLatin1Char(';'), 0, 0).trimmed();
    const int eq = first.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    put_cookie(cookies, first.left(eq).trimmed(), first.mid(eq + 1).trimmed());
  }
}

}  // namespace

// Brings ids to one text so that they can be compared: 7, 7.0 and "7" all give "7", and a missing
// id gives an empty string.
QString id_text(const QVariant& id) {
  if (id.isNull() || !id.isValid()) return QString();
  if (id.typeId() == QMetaType::QString) return id.toString().trimmed();
  if (const auto n = whole_number(id)) return QString::number(*n);
  return id.toString();
}

QString WordPressClient::default_base_url() {
  QString host = get_settings().get(QString::fromLatin1(kHostSetting), QString::fromLatin1(kDefaultHost)).toString();
  while (host.endsWith(QLatin1Char('/'))) host.chop(1);
  return host + QString::fromLatin1(kApiPath);
}

QStringList WordPressClient::default_cache_dirs() {
  const QString app = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
  // Two levels above the program's folder: /opt/app/build/bin gives /opt/app. The order of the
  // list is the search order, and the first usable cache wins.
  const QString root = QDir::cleanPath(app + QStringLiteral("/../.."));
  return {root, root + QStringLiteral("/apps"), app, app + QStringLiteral("/halvesta")};
}

WordPressClient::WordPressClient(const QString& base_url, const QStringList& cache_dirs)
    : id_(g_next_client_id.fetch_add(1)), base_url_(base_url) {
  while (base_url_.endsWith(QLatin1Char('/'))) base_url_.chop(1);
  load_token_cache(cache_dirs);
}

WordPressClient::~WordPressClient() { close(); }

// Takes the first folder whose file has a usable session. A file that is missing, too large,
// malformed or without token and driver id is passed over for the next one.
void WordPressClient::load_token_cache(const QStringList& dirs) {
  for (const QString& dir : dirs) {
    const QString path = dir + QStringLiteral("/api_cache.json");
    QFile file(path);
    if (!file.exists()) continue;
    if (!file.open(QIODevice::ReadOnly) || file.size() > backend::kMaxReplyBytes) {
      qCDebug(lc_wordpress).noquote() << "[WORDPRESS_CLIENT] Token cache unreadable:" << path;
      continue;
    }
    QVariantMap root;
    if (!backend::parse_object(file.readAll(), &root)) {
      qCDebug(lc_wordpress).noquote() << "[WORDPRESS_CLIENT] Token cache is not a JSON object:" << path;
      continue;
    }
    const QVariant session = root.value(QStringLiteral("session"));
    if (!is_map(session)) continue;
    const QVariantMap s = session.toMap();
    const QString token = text(s, QStringLiteral("token"));
    const QVariant driver = s.value(QStringLiteral("driver_id"));
    if (token.isEmpty() || !is_truthy(driver)) continue;
    const auto id = whole_number(driver);
    if (!id) {
      qCDebug(lc_wordpress).noquote() << "[WORDPRESS_CLIENT] Token cache driver id is not a whole number:" << path;
      continue;
    }
    QString name;
    {
      QSettings store(QStringLiteral("Nimbrel"), QStringLiteral("Halvesta"));
      name = store.value(QStringLiteral("login/display_name")).toString();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    identity_.token = token;
    identity_.user_id = *id;
    identity_.display_name = name;
    qCInfo(lc_wordpress).noquote() << "[WORDPRESS_CLIENT] Identity loaded from the token cache";
    return;
  }
}

// Gives the calling thread's manager, making it when needed. Callers must use it on this thread
// and not keep it: after a close() the next call replaces it.
QNetworkAccessManager& WordPressClient::session() {
  ThreadSessions*& sessions = thread_sessions().localData();
  if (!sessions) sessions = new ThreadSessions;
  const quint64 generation = generation_.load();
  auto it = sessions->by_client.find(id_);
  if (it != sessions->by_client.end()) {
    if (it->generation == generation) return *it->nam;
    it->nam->deleteLater();
    sessions->by_client.erase(it);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (last_session_thread_ && last_session_thread_ != QThread::currentThread())
      qCDebug(lc_wordpress).noquote() << "[WORDPRESS_CLIENT] Loop changed, abandoning old session";
    last_session_thread_ = QThread::currentThread();
  }
  auto* nam = new QNetworkAccessManager;
  sessions->by_client.insert(id_, {nam, generation});
  return *nam;
}

void WordPressClient::initialize() { session(); }

void WordPressClient::close() {
  // Marks the sessions of all threads as outdated. Only this thread's manager can be deleted here;
  // the others are replaced on their thread's next request or deleted when the thread ends.
  generation_.fetch_add(1);
  if (!thread_sessions().hasLocalData() || !thread_sessions().localData()) return;
  ThreadSessions* sessions = thread_sessions().localData();
  auto it = sessions->by_client.find(id_);
  if (it == sessions->by_client.end()) return;
  it->nam->deleteLater();
  sessions->by_client.erase(it);
}

// A copy taken in one go, so token, user id and cookies belong together even when another thread
// renews the login or logs out meanwhile.
WordPressClient::Identity WordPressClient::identity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return identity_;
}

bool WordPressClient::is_logged_in() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !identity_.token.isNull() && identity_.user_id.isValid() && !identity_.user_id.isNull();
}

// Each of these getters locks and copies on its own; code that needs two fields from the same
// login should take identity() once.
QString WordPressClient::user_token() const { return identity().token; }
QVariant WordPressClient::user_id() const { return identity().user_id; }
QString WordPressClient::username() const { return identity().username; }
QString WordPressClient::email() const { return identity().email; }
QString WordPressClient::display_name() const { return identity().display_name; }
WordPressClient::Cookies WordPressClient::cookies() const { return identity().cookies; }

void WordPressClient::set_timeouts(const WordPressTimeouts& timeouts) {
  std::lock_guard<std::mutex> lock(mutex_);
  timeouts_ = timeouts;
}

QByteArray WordPressClient::cookie_header(const Cookies& cookies) {
  QStringList pairs;
  for (const auto& [name, value] : cookies) pairs << name + QLatin1Char('=') + value;
  return pairs.join(QStringLiteral("; ")).toUtf8();
}

// standard sends user agent and token, standard_cookie adds the cookies, cookie_set sends cookies
// and token without user agent, and content_and_cookie sends the cookies without the token. The
// content type goes with each.
QList<QPair<QByteArray, QByteArray>> WordPressClient::headers(Headers set, const Identity& id) const {
  QList<QPair<QByteArray, QByteArray>> h{{"Content-Type", "application/json"}};
  const bool bearer = set != Headers::content_and_cookie && !id.token.isNull();
  const bool cookie = set != Headers::standard && !id.cookies.isEmpty();
  if (set == Headers::standard || set == Headers::standard_cookie) h.append({QByteArray("User-Agent"), QByteArray(kUserAgent)});
  if (cookie) h.append({"Cookie", cookie_header(id.cookies)});
  if (bearer) h.append({"Authorization", "Bearer " + id.token.toUtf8()});
  return h;
}

QUrl WordPressClient::url(const QString& path, const QVariantMap& query) const {
  // The path is taken as already encoded; text from outside must be encoded by the caller, as
  // get_zorvik_rankings() does. Query items follow in key order: limit=500&period=week.
  QUrl u(base_url_ + path);
  if (!query.isEmpty()) {
    QUrlQuery q;
    for (auto it = query.begin(); it != query.end(); ++it) q.addQueryItem(it.key(), it.value().toString());
    u.setQuery(q);
  }
  return u;
}

HttpReply WordPressClient::send(const QByteArray& method, const QString& path, const QVariantMap& query,
                                const QByteArray& body, Headers set, int timeout_ms, bool follow_redirects) {
  // This copy keeps the token that was sent. If it is refused, renew_session() compares it with
  // the current one to learn whether another thread has renewed it already.
  const Identity id = identity();
  HttpCall call;
  call.method = method;
  call.url = url(path, query);
  call.headers = headers(set, id);
  call.body = body;
  call.timeout_ms = timeout_ms;
  call.follow_redirects = follow_redirects;
  HttpReply reply = backend::exchange(session(), call);
  // An expired token: renewed once, and what was refused is sent again with the new one.
  if (reply.completed && reply.status == 401 && path != QLatin1String("/login") && !id.token.isNull() &&
      renew_session(id.token)) {
    // The headers are rebuilt from the renewed identity; method, URL and body stay. /login is left
    // out above because renewing is itself a login.
    call.headers = headers(set, identity());
    reply = backend::exchange(session(), call);
    // A second 401 is not tried again, so one call sends its request at most twice.
    if (reply.completed && reply.status == 401)
      mark_session_lost(QStringLiteral("the server refused the renewed login"));
  }
  return reply;
}

// With either one empty renewal is off: the first 401 then marks the session as lost.
void WordPressClient::set_renewal_credentials(const QString& username, const QString& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  renewal_username_ = username;
  renewal_password_ = password;
}

// The callback runs on the thread whose request was refused, with mutex_ free, so it may read the
// client. During renew_session() renew_mutex_ is still held, so it must not start a request that
// may need renewal itself.
void WordPressClient::set_on_session_lost(std::function<void(const QString&)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_session_lost_ = std::move(callback);
}

bool WordPressClient::session_lost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return session_lost_;
}

void WordPressClient::mark_session_lost(const QString& reason) {
  std::function<void(const QString&)> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (session_lost_) return;  // told once per loss
    session_lost_ = true;
    // Copied so that it can be called after the lock is gone; called under mutex_, it would block
    // on its first getter.
    callback = on_session_lost_;
  }
  qCWarning(lc_wordpress).noquote() << "[WORDPRESS_CLIENT] Session lost: " + reason;
  if (callback) callback(reason);
}

bool WordPressClient::renew_session(const QString& rejected_token) {
  // Held through the whole login, so several threads with refused tokens wait here and one of them
  // logs in.
  std::lock_guard<std::mutex> renewing(renew_mutex_);
  QString username, password;
  QVariant uid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Threads A and B both sent T1. A renews it to T2; B then gets the lock, sees that T2 is not
    // T1 and returns true at once, and send() repeats with T2. After a logout the token is null
    // and the answer is false.
    if (identity_.token != rejected_token) return !identity_.token.isNull() && !session_lost_;
    // The same token is already known to be beyond renewal; without this each refused request
    // would try another login.
    if (session_lost_) return false;
    username = renewal_username_;
    password = renewal_password_;
    uid = identity_.user_id;
  }
  if (username.isEmpty() || password.isEmpty()) {
    mark_session_lost(QStringLiteral("the login has expired and no login is remembered"));
    return false;
  }
  qCInfo(lc_wordpress).noquote() << "[WORDPRESS_CLIENT] Token refused (HTTP 401) - logging in again";
  // A client of its own: a failed or foreign login leaves this identity as it is.
  WordPressClient fresh(base_url_, {});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fresh.timeouts_ = timeouts_;
  }
  const QVariantMap result = fresh.login_sync(username, password, hardware_id(false));
  if (result.contains(QStringLiteral("error"))) {
    mark_session_lost(QStringLiteral("the login again failed: ") + result.value(QStringLiteral("error")).toString());
    return false;
  }
  // The server may answer for a different user, and this client may have been logged out while the
  // request ran; adopt_session() checks again under the lock for the second case.
  if (id_text(fresh.user_id()) != id_text(uid) || !adopt_session(fresh)) {
    mark_session_lost(QStringLiteral("the login again is another user's"));
    return false;
  }
  qCInfo(lc_wordpress).noquote() << "[WORDPRESS_CLIENT] Session renewed for user" << id_text(uid);
  return true;
}

bool WordPressClient::adopt_session(const WordPressClient& other) {
  // Taken before the own lock, so the two clients' mutexes are not held at the same time.
  const Identity fresh = other.identity();
  std::lock_guard<std::mutex> lock(mutex_);
  if (fresh.token.isNull() || id_text(fresh.user_id) != id_text(identity_.user_id)) return false;
  identity_.token = fresh.token;
  // Cookies of the same name get the new value and others stay. Username, email and display name
  // are left alone, since the user is the same.
  for (const auto& [name, value] : fresh.cookies) put_cookie(identity_.cookies, name, value);
  session_lost_ = false;
  return true;
}

QString WordPressClient::failure_text(const HttpReply& reply) {
  return reply.error.isEmpty() ? QStringLiteral("request failed") : reply.error;
}

QVariantMap WordPressClient::login(const QString& username, const QString& password, const QString& hardware_id_in) {
  initialize();
  const QString hw = hardware_id_in.isEmpty() ? hardware_id(false) : hardware_id_in;
  qCInfo(lc_wordpress).noquote() << QStringLiteral("[WORDPRESS_CLIENT] Logging in (hardware id %1...)").arg(hw.left(8));
  const QVariantMap body{{"username", username.trimmed()},
                         {"password", password.trimmed()},
                         {"hardware_id", hw},
                         {"app_version", "2.0.2"},
                         {"platform", "windows"}};
  int timeout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timeout = timeouts_.login_ms;
  }
  const HttpReply reply =
      send("POST", QStringLiteral("/login"), {}, backend::to_json(body), Headers::standard, timeout, true);
  // The session's jar can hold cookies from earlier replies on this thread. They are passed on
  // separately because finish_login() lets those of the current reply win.
  Cookies jar;
  if (QNetworkCookieJar* cookie_jar = session().cookieJar())
    for (const QNetworkCookie& c : cookie_jar->cookiesForUrl(url(QStringLiteral("/login"))))
      put_cookie(jar, QString::fromUtf8(c.name()), QString::fromUtf8(c.value()));
  return finish_login(reply, jar, password);
}

// Logs in without going through session(), so there is no jar to read: the cookies come from the
// reply's headers alone.
QVariantMap WordPressClient::login_sync(const QString& username, const QString& password,
                                        const QString& hardware_id_in) {
  const QString hw = hardware_id_in.isEmpty() ? hardware_id(true) : hardware_id_in;
  qCInfo(lc_wordpress).noquote() << QStringLiteral("[WORDPRESS_CLIENT] Logging in (hardware id %1...)").arg(hw.left(8));
  const QVariantMap body{{"username", username.trimmed()},
                         {"password", password.trimmed()},
                         {"hardware_id", hw},
                         {"app_version", "2.0.0"},
                         {"platform", "windows"}};
  HttpCall call;
  call.method = "POST";
  call.url = url(QStringLiteral("/login"));
  call.headers = {{"Content-Type", "application/json"}, {"User-Agent", "NIMBREL-Halvesta/2.0.0"}};
  call.body = backend::to_json(body);
  call.timeout_ms = 30000;
  call.follow_redirects = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    call.timeout_ms = timeouts_.login_ms;
  }
  return finish_login(backend::blocking_exchange(call), {}, password);
}

// Success gives the server's reply, failure a map with "error"; callers tell them apart by that
// key. identity_ is written at the end, after the checks, so a refused login leaves the earlier
// one in place.
QVariantMap WordPressClient::finish_login(const HttpReply& reply, const Cookies& jar_cookies, const QString& password) {
  if (!reply.completed) {
    qCCritical(lc_wordpress).noquote() << "[WORDPRESS_CLIENT] Login request failed:" << failure_text(reply);
    return {{"error", failure_text(reply)}};
  }
  QVariantMap data;
  const bool is_object = backend::parse_object(reply.body, &data);
  if (reply.status != 200) {
    // The reply of a refused login may echo what was sent; it goes to the debug log only, masked.
    qCDebug(lc_wordpress).noquote() << QStringLiteral("[WORDPRESS_CLIENT] Login refused, HTTP %1: %2")
                                           .arg(reply.status)
                                           .arg(backend::reply_excerpt(reply.body, 200, {user_token(), password}));
    // An array is JSON as well but has no message, so it gives "Login failed"; an HTML page with
    // status 502 gives "HTTP 502".
    const bool is_json = is_object || !QJsonDocument::fromJson(reply.body).isNull();
    QVariantMap error{{"status_code", reply.status}};
    if (is_json) {
      const QString message = text(data, QStringLiteral("message"));
      error.insert("error", message.isEmpty() ? QStringLiteral("Login failed") : message);
    } else {
      error.insert("error", QStringLiteral("HTTP %1").arg(reply.status));
    }
    qCWarning(lc_wordpress).noquote() << QStringLiteral("[WORDPRESS_CLIENT] Login failed: HTTP %1").arg(reply.status);
    return error;
  }
  if (!is_object) {
    qCCritical(lc_wordpress).noquote() << "[WORDPRESS_CLIENT] Login reply is not a JSON object";
    return {{"error", QStringLiteral("Invalid reply from the server")}};
  }
  // One yes is enough: replies may carry either field, and the other may be missing or even false.
  const Flag ok = login_flag(data.value("ok")), success = login_flag(data.value("success"));
  if (ok != Flag::yes && success != Flag::yes) {
    // "yes", "1" or an object is no answer to "did the login succeed": nothing is taken from it.
    if (ok == Flag::wrong_type || success == Flag::wrong_type)
      return malformed_login(ok == Flag::wrong_type ? QStringLiteral("\"ok\" is not true or false")
                                                    : QStringLiteral("\"success\" is not true or false"));
    const QString message = text(data, QStringLiteral("message"));
    qCWarning(lc_wordpress).noquote() << "[WORDPRESS_CLIENT] Login refused by the server";
    return {{"error", message.isEmpty() ? QStringLiteral("Unknown error") : message}};
  }
  const QVariantMap user = is_map(data.value("user")) ? data.value("user").toMap() : QVariantMap();
  // Looks at the top level first and in "user" when nothing useful is there. {"user": {"id": 7}}
  // gives 7 for user_id; with a top-level user_id of 5 the answer is 5.
  auto pick = [&](const char* key, const char* user_key) {
    const QVariant flat = data.value(QLatin1String(key));
    if (is_truthy(flat) || user.isEmpty()) return flat;
    const QVariant nested = user.value(QLatin1String(user_key));
    return nested.isValid() ? nested : flat;
  };
  const QVariant token = data.value("token");
  const QVariant uid_value = pick("user_id", "id");
  if (token.toString().trimmed().isEmpty() || !is_truthy(uid_value)) {
    // A success without both would leave the user "logged in" with nothing to send.
    qCWarning(lc_wordpress).noquote() << "[WORDPRESS_CLIENT] Login reply carries no token or user id";
    return {{"error", QStringLiteral("Login failed: the server sent no token or user id")}};
  }
  // Every later request and the job database's owner rest on these two: a token that is not
  // text or an id that is not a number (user 0 for "abc") would send one user's data as another's.
  if (token.typeId() != QMetaType::QString) return malformed_login(QStringLiteral("\"token\" is not text"));
  const std::optional<qint64> uid = positive_id(uid_value);
  if (!uid) return malformed_login(QStringLiteral("\"user_id\" is not a number"));
  // The jar's own cookies first, then this reply's in the order the server set them (the jar
  // does not keep that order).
  Cookies from_reply;
  add_set_cookie_headers(from_reply, reply.set_cookies);
  Cookies cookies;
  // Jar a=1, b=2 and reply b=3, c=4: b is left out here, since the reply sets it, and the result
  // is a=1, b=3, c=4.
  for (const auto& [name, value] : jar_cookies) {
    bool set_now = false;
    for (const auto& c : from_reply) set_now = set_now || c.first == name;
    if (!set_now) cookies.append({name, value});
  }
  for (const auto& [name, value] : from_reply) put_cookie(cookies, name, value);
  auto name_of = [](const QVariant& v) { return v.isNull() ? QString() : v.toString(); };
  {
    // One lock for all fields, so a reader sees the old login or the new one and no mixture.
    std::lock_guard<std::mutex> lock(mutex_);
    identity_.token = token.toString();
    identity_.user_id = *uid;
    identity_.username = name_of(pick("username", "username"));
    identity_.email = name_of(pick("email", "email"));
    identity_.display_name = name_of(pick("display_name", "display_name"));
    identity_.cookies = cookies;
  }
  qCInfo(lc_wordpress).noquote() << "[WORDPRESS_CLIENT] Logged in as user" << *uid;
  return data;
}

std::optional<RankingsData> WordPressClient::get_zorvik_rankings(const QString& period, int limit,
                                                                const QString& company_id) {
  // The company id becomes part of the path, so it is encoded: "a/b" turns into a%2Fb and stays
  // one segment.
  const QString path =
      company_id.isEmpty()
          ? QStringLiteral("/rankings/zorvik/global")
          : QStringLiteral("/rankings/zorvik/company/%1/internal")
                .arg(QString::fromUtf8(QUrl::toPercentEncoding(company_id)));
  int timeout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timeout = timeouts_.rankings_ms;
  }
  const HttpReply reply =
      send("GET", path, {{"period", period}, {"limit", limit}}, {}, Headers::standard, timeout);
  if (!reply.completed) {
    qCCritical(lc_wordpress).noquote() << "[WORDPRESS_CLIENT] Rankings request failed:" << failure_text(reply);
    return std::nullopt;
  }
  if (reply.status != 200) {
    qCWarning(lc_wordpress).noquote() << QStringLiteral("[WORDPRESS_CLIENT] Rankings request failed: HTTP %1").arg(reply.status);
    return std::nullopt;
  }
  RankingsData data;
  if (!backend::parse_object(reply.body, &data)) {
    qCCritical(lc_wordpress).noquote() << "[WORDPRESS_CLIENT] Rankings reply is not a JSON object";
    return std::nullopt;
  }
  return data;
}

// Asks for 500 entries of the global list and looks for the user there; someone further down gets
// no rank, as does a user who is not logged in.
std::optional<qint64> WordPressClient::get_my_rank(const QString& period) {
  const QVariant uid = user_id();
  if (!is_truthy(uid)) return std::nullopt;
  const auto rankings = get_zorvik_rankings(period, 500);
  if (!rankings) return std::nullopt;
  const QVariant entries = rankings->value("entries");
  if (entries.typeId() != QMetaType::QVariantList) return std::nullopt;
  // Compared as text, since the list may give ids as numbers or strings.
  const QString mine = id_text(uid);
  for (const QVariant& e : entries.toList()) {
    if (!is_map(e)) continue;
    const QVariantMap entry = e.toMap();
    QVariant id = entry.value("driver_id");
    // user_id steps in when driver_id is missing or not truthy.
    if (!is_truthy(id)) id = entry.value("user_id");
    if (id_text(id) != mine) continue;
    const QVariant rank = entry.value("rank");
    if (rank.isNull() || !rank.isValid()) return std::nullopt;
    return whole_number(rank);
  }
  return std::nullopt;
}

// True means the server answered 200; another status, such as 201, counts as failed. The log is
// not kept here, so a repeat is up to the caller.
bool WordPressClient::upload_job_log(const QString& job_uuid, const QVariantMap& log_data) {
  const Identity id = identity();
  if (!is_truthy(id.user_id)) {
    qCWarning(lc_wordpress).noquote() << "[WP_UPLOAD] Cannot upload log - not logged in";
    return false;
  }
  const QVariantMap body{{"job_uuid", job_uuid},
                         {"driver_id", id.user_id},
                         {"log_data", log_data},
                         {"timestamp", backend::timestamp()}};
  int timeout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timeout = timeouts_.upload_ms;
  }
  const HttpReply reply =
      send("POST", QStringLiteral("/job/log/submit"), {}, backend::to_json(body), Headers::standard_cookie, timeout);
  if (!reply.completed) {
    qCCritical(lc_wordpress).noquote() << "[WP_UPLOAD] Upload failed:" << failure_text(reply);
    return false;
  }
  if (reply.status != 200) {
    qCWarning(lc_wordpress).noquote() << QStringLiteral("[WP_UPLOAD] Upload failed: HTTP %1 %2")
                                             .arg(reply.status)
                                             .arg(backend::reply_excerpt(reply.body, 200, {id.token}));
    return false;
  }
  return true;
}

bool WordPressClient::sync_zorvik_job_completion(const QVariantMap& job, const QVariant& driver_id_in,
                                                 const QVariant& company_id) {
  const Identity id = identity();
  // A given driver id wins over the logged-in user's, and with one the call goes ahead even
  // without a login.
  const QVariant driver = is_truthy(driver_id_in) ? driver_id_in : id.user_id;
  if (!is_truthy(driver)) {
    qCWarning(lc_wordpress).noquote() << "[WP_SYNC] Cannot sync job - not logged in";
    return false;
  }
  // 7.0 or "7" is sent as the number 7; an id that is no whole number goes out as given.
  const auto driver_number = whole_number(driver);
  const QString completed_at = text(job, QStringLiteral("completed_at"));
  const QString status = text(job, QStringLiteral("status"));
  // Missing numbers go out as 0.0, a missing completed_at as the current time and a missing status
  // as "completed".
  QVariantMap body{{"driver_id", driver_number ? QVariant(*driver_number) : driver},
                   {"source_city", text(job, "source_city")},
                   {"destination_city", text(job, "destination_city")},
                   {"cargo", text(job, "cargo")},
                   {"distance_km", number(job, "distance_km")},
                   {"cargo_mass_kg", number(job, "cargo_mass_kg")},
                   {"max_speed_kmh", number(job, "max_speed_kmh")},
                   {"income", number(job, "income")},
                   {"completed_at", completed_at.isEmpty() ? backend::timestamp() : completed_at},
                   {"app_type", "zorvik"},
                   {"status", status.isEmpty() ? QStringLiteral("completed") : status},
                   {"profile_name", text(job, "profile_name")}};
  const QString uuid = text(job, QStringLiteral("job_uuid"));
  // The uuid goes out under two keys with the same value; without one both are left out.
  if (!uuid.isEmpty()) {
    body.insert("job_uuid", uuid);
    body.insert("job_id", uuid);
  }
  if (is_truthy(company_id)) body.insert("company_id", company_id);
  HttpCall call;
  call.method = "POST";
  call.url = url(QStringLiteral("/rankings/zorvik/submit"));
  // Built by hand and sent without send(), whose headers have no place for X-API-Key. So a 401 is
  // not followed by a renewal here and gives false.
  call.headers = headers(Headers::cookie_set, id);
  call.headers.append(
      {"X-API-Key", get_settings().get(QString::fromLatin1(kApiKeySetting), QString()).toString().toUtf8()});
  call.body = backend::to_json(body);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    call.timeout_ms = timeouts_.completion_ms;
  }
  const HttpReply reply = backend::exchange(session(), call);
  if (!reply.completed) {
    qCCritical(lc_wordpress).noquote() << "[WP_SYNC] Job sync failed:" << failure_text(reply);
    return false;
  }
  if (reply.status != 200) {
    qCWarning(lc_wordpress).noquote() << QStringLiteral("[WP_SYNC] Job sync failed: HTTP %1 %2")
                                             .arg(reply.status)
                                             .arg(backend::reply_excerpt(reply.body, 200, {id.token}));
    return false;
  }
  return true;
}

bool WordPressClient::update_online_status(bool online) {
  const Identity id = identity();
  if (id.token.isNull() || !is_truthy(id.user_id)) {
    qCWarning(lc_wordpress).noquote() << "[ONLINE] Cannot update online status - not logged in";
    return false;
  }
  // Tried in this order until one answers 200. If none answers, the call can last three timeouts.
  const char* paths[] = {"/driver/heartbeat", "/driver/status", "/dashboard/me"};
  int timeout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timeout = timeouts_.status_ms;
  }
  for (int i = 0; i < 3; ++i) {
    QVariantMap body{{"status", online ? "online" : "offline"},
                     {"timestamp", backend::timestamp()},
                     {"app_type", "zorvik"}};
    // The first path gets the token in the body too; the others rely on the headers.
    if (i == 0) body.insert("token", id.token);
    const HttpReply reply = send("POST", QString::fromLatin1(paths[i]), {}, backend::to_json(body), Headers::cookie_set,
                                 timeout);
    if (reply.completed && reply.status == 200) return true;
    if (!reply.completed) {
      qCWarning(lc_wordpress).noquote() << QStringLiteral("[ONLINE] %1 failed: %2").arg(paths[i], failure_text(reply));
    } else if (reply.status == 404) {
      qCDebug(lc_wordpress).noquote() << QStringLiteral("[ONLINE] %1 not found").arg(paths[i]);
    } else {
      qCWarning(lc_wordpress).noquote() << QStringLiteral("[ONLINE] %1 failed: HTTP %2 %3")
                                               .arg(paths[i])
                                               .arg(reply.status)
                                               .arg(backend::reply_excerpt(reply.body, 200, {id.token}));
    }
  }
  qCWarning(lc_wordpress).noquote() << "[ONLINE] All online status endpoints failed - status may not be updated";
  return false;
}

void WordPressClient::logout() {
  const Identity id = identity();
  QThread* thread = QThread::currentThread();
  // The notice is sent from a timer, which fires only while an event loop runs. At loop level 0 it
  // would wait for a loop that may not come.
  const bool loop_running = thread->eventDispatcher() && thread->loopLevel() > 0;
  if (!id.token.isNull() && loop_running) {
    // The offline notice goes out with the identity held now; the fields are cleared below.
    const QUrl target = url(QStringLiteral("/driver/heartbeat"));
    const auto h = headers(Headers::cookie_set, id);
    const QString token = id.token;
    int timeout;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      timeout = timeouts_.status_ms;
    }
    // The values are captured by copy and this is not, so the client may be gone when the timer
    // fires. The lambda runs on the application object's thread, and its result is just logged.
    QTimer::singleShot(0, QCoreApplication::instance(), [target, h, token, timeout] {
      HttpCall call;
      call.method = "POST";
      call.url = target;
      call.headers = h;
      call.timeout_ms = timeout;
      call.body = backend::to_json(
          {{"status", "offline"}, {"timestamp", backend::timestamp()}, {"app_type", "zorvik"}, {"token", token}});
      const HttpReply reply = backend::blocking_exchange(call);
      if (!reply.completed || reply.status != 200)
        qCDebug(lc_wordpress).noquote() << "[LOGOUT] Offline status not confirmed";
    });
  } else {
    qCDebug(lc_wordpress).noquote() << "[LOGOUT] No session or event loop - offline status skipped";
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The token is null from here on, so send() adds no Authorization header and does not try a
    // renewal.
    identity_ = Identity();
  }
  qCInfo(lc_wordpress).noquote() << "[LOGOUT] Logged out from WordPress";
}

// The one path for plain reads: no reply, a status other than 200 and a body that is not an object
// all give none, and tag marks the log line with the caller.
std::optional<QVariantMap> WordPressClient::read_object(const char* tag, const QString& path, const QVariantMap& query,
                                                        Headers set, int timeout_ms) {
  const HttpReply reply = send("GET", path, query, {}, set, timeout_ms);
  if (!reply.completed) {
    qCCritical(lc_wordpress).noquote() << QStringLiteral("%1 Request for %2 failed: %3").arg(tag, path, failure_text(reply));
    return std::nullopt;
  }
  if (reply.status != 200) {
    qCWarning(lc_wordpress).noquote() << QStringLiteral("%1 Request for %2 failed: HTTP %3").arg(tag, path).arg(reply.status);
    return std::nullopt;
  }
  QVariantMap data;
  if (!backend::parse_object(reply.body, &data)) {
    qCCritical(lc_wordpress).noquote() << QStringLiteral("%1 Reply for %2 is not a JSON object").arg(tag, path);
    return std::nullopt;
  }
  return data;
}

std::optional<QVariantMap> WordPressClient::get_driver_profile(const QVariant& driver_id) {
  // Another driver's profile can be asked for; without an id it is the user's own. id_text() makes
  // 7.0 go out as driver_id=7.
  const QVariant id = is_truthy(driver_id) ? driver_id : user_id();
  if (!is_truthy(id)) {
    qCWarning(lc_wordpress).noquote() << "[WP_PROFILE] No driver id - cannot get the profile";
    return std::nullopt;
  }
  int timeout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timeout = timeouts_.read_ms;
  }
  return read_object("[WP_PROFILE]", QStringLiteral("/driver/profile"), {{"driver_id", id_text(id)}},
                     Headers::cookie_set, timeout);
}

std::optional<QVariantMap> WordPressClient::get_dashboard_me() {
  if (!is_truthy(user_id())) {
    qCWarning(lc_wordpress).noquote() << "[WP_DASHBOARD] Not logged in - cannot get the dashboard";
    return std::nullopt;
  }
  int timeout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timeout = timeouts_.read_ms;
  }
  // The request names no user: the server learns who asks from the token and cookies.
  return read_object("[WP_DASHBOARD]", QStringLiteral("/dashboard/me"), {}, Headers::cookie_set, timeout);
}

std::optional<QVariantMap> WordPressClient::get_driver_stats() {
  if (user_token().isNull()) {
    qCWarning(lc_wordpress).noquote() << "[WP_CLIENT] Not logged in - cannot get driver stats";
    return std::nullopt;
  }
  int timeout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timeout = timeouts_.read_ms;
  }
  // This header set leaves the token out, so the server can know the user by the cookies alone;
  // the token check above shows merely that someone is logged in.
  return read_object("[WP_CLIENT]", QStringLiteral("/driver/stats"), {}, Headers::content_and_cookie, timeout);
}

std::optional<QVariantMap> WordPressClient::get_dashboard_stats() {
  if (user_token().isNull()) {
    qCWarning(lc_wordpress).noquote() << "[WP_DASHBOARD] Not logged in - cannot get dashboard stats";
    return std::nullopt;
  }
  int timeout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timeout = timeouts_.read_ms;
  }
  // As in get_driver_stats(), the cookies go along and the token does not.
  return read_object("[WP_DASHBOARD]", QStringLiteral("/dashboard/stats"), {}, Headers::content_and_cookie, timeout);
}

}  // namespace halv
