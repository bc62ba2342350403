/*
 * Runs an HTTPS server on its own thread that answers a test's client with scripted replies or
 * from a small in-memory store. start() makes the certificates with openssl, then creates the
 * server on that thread and learns its port, so origin() is useful only after it succeeds. Each
 * request handled there is recorded first, then offered to the scripts, and goes to the store's
 * routes when no script matches. One non-recursive mutex guards scripts, recorded requests,
 * callback and store, so a test may change them while the server runs. The destructor deletes the
 * server on its own thread before stopping it.
 */
#include "test_backend.h"

#include <QAbstractHttpServer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

namespace backend_testing {

namespace {

constexpr const char* kPrefix = "/wp-json/nimbrel/v1";

QByteArray status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // Keeps the status line well formed for codes not listed: 418 goes out as "HTTP/1.1 418
    // Status".
    default: return "Status";
  }
}

QByteArray to_json(const QVariantMap& map) { return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact); }

// Blocks for up to 30 seconds. Runs inside dir, so the bare file names in args are read and
// written there. A program that can't be started fails the same way as a non-zero exit code.
bool run_openssl(const QStringList& args, const QString& dir, QString* error) {
  QProcess p;
  p.setWorkingDirectory(dir);
  // openssl reports problems on standard error; merging the channels puts that text into the error
  // message below.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("openssl"), args);
  if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    if (error) *error = QStringLiteral("openssl %1 failed: %2").arg(args.join(' '), QString::fromUtf8(p.readAll()));
    return false;
  }
  return true;
}

}  // namespace

// Names compare without case, as HTTP requires, and the first of several equal names wins. An
// absent header and one with an empty value look the same here; has_header() tells them apart.
QByteArray RecordedRequest::header(const QByteArray& name) const {
  for (const auto& [k, v] : headers)
    if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
  return {};
}

bool RecordedRequest::has_header(const QByteArray& name) const {
  for (const auto& h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// A body that is not JSON, or is an array, yields an empty object and so an empty map, never an
// error.
QVariantMap RecordedRequest::json() const { return QJsonDocument::fromJson(body).object().toVariantMap(); }

// Leaves times at -1, so the script keeps answering until clear_scripts() is called. With no
// headers set, write() adds the JSON content type.
Script Script::json(int status, const QVariantMap& body) {
  Script s;
  s.status = status;
  s.body = to_json(body);
  return s;
}

bool make_test_certificates(const QString& dir, const QString& hosts, QString* error) {
  // start() loads the server key as QSsl::Ec and gives no passphrase, so the key type and -nodes
  // must stay in step with it.
  const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  if (!run_openssl(QStringList{"req", "-x509"} + ec +
                       QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Nimbrel Test CA",
                                   "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                   "keyUsage=critical,keyCertSign,cRLSign"},
                   dir, error))
    return false;
  if (!run_openssl(QStringList{"req"} + ec +
                       QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=nimbrel test backend"},
                   dir, error))
    return false;
  // The host names go into an extension file handed to the signing step. The request's subject
  // names no host, so subjectAltName alone decides which addresses a client accepts.
  QFile ext(dir + "/server.ext");
  if (!ext.open(QIODevice::WriteOnly)) {
    if (error) *error = "cannot write server.ext";
    return false;
  }
  ext.write(QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                           "extendedKeyUsage=serverAuth\n")
                .arg(hosts)
                .toUtf8());
  // Closing flushes the buffered text to disk; openssl, a separate process, might otherwise read
  // an incomplete file.
  ext.close();
  // Signs last because it needs the output of both earlier steps: ca.pem and ca.key from the
  // first, server.csr from the second.
  return run_openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                      "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
                     dir, error);
}

// Belongs to the backend's thread, where it is created and deleted. It keeps no request data
// itself; the shared state sits in the owner, behind the owner's mutex.
class TestBackend::Server : public QAbstractHttpServer {
 public:
  explicit Server(TestBackend* owner) : owner_(owner) {}

 protected:
  // Records the request before any answer is written, so a test that has received a reply will
  // find the request in requests(). Unknown routes count as handled too, since serve() gives them
  // a 404.
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
    RecordedRequest r;
    switch (request.method()) {
      case QHttpServerRequest::Method::Get: r.method = "GET"; break;
      case QHttpServerRequest::Method::Post: r.method = "POST"; break;
      case QHttpServerRequest::Method::Put: r.method = "PUT"; break;
      case QHttpServerRequest::Method::Delete: r.method = "DELETE"; break;
      default: r.method = "OTHER"; break;
    }
    QString path = request.url().path();
    // Cuts the prefix but keeps the slash after it: "/wp-json/nimbrel/v1/login" becomes "/login",
    // the form that scripts and routes are matched against.
    if (path.startsWith(QLatin1String(kPrefix))) path = path.mid(int(qstrlen(kPrefix)));
    r.path = path;
    r.query = request.query();
    r.headers = request.headers();
    r.body = request.body();
    // This also runs the test's callback, before scripts are looked up, so a script added in the
    // callback can still answer this very request.
    owner_->record(r);

    // The client may hang up while a delayed answer is waiting; the guarded pointer then turns
    // null instead of dangling.
    QPointer<QTcpSocket> peer(socket);
    if (auto script = owner_->take_script(r.method, r.path)) {
      // Copies the script, because the timer can fire after this function has returned and the
      // local one is gone.
      auto answer = [peer, s = *script] {
        if (!peer) return;
        if (s.drop) {
          peer->abort();
          return;
        }
        write(peer, s.status, s.body, s.headers, s.cut_after, s.no_length);
        // In both cases the client can only notice the end of the data when the connection closes.
        // disconnectFromHost() lets pending bytes go out first, unlike the abort() used for drop.
        if (s.cut_after >= 0 || s.no_length) {
          peer->flush();
          peer->disconnectFromHost();
        }
      };
      if (script->delay_ms > 0) {
        // The timer leaves the thread free to serve other requests during the delay. With the
        // server as its context, it does not fire once the server is deleted.
        QTimer::singleShot(script->delay_ms, this, answer);
      } else {
        answer();
      }
      return true;
    }
    Headers extra;
    int status = 200;
    const QByteArray body = serve(r, &status, &extra);
    write(peer, status, body, extra);
    return true;
  }
  void missingHandler(const QHttpServerRequest&, QTcpSocket* socket) override {
    write(socket, 404, R"({"code":"rest_no_route"})", {});
  }

 private:
  // Headers are written one line per pair, so repeated names such as Set-Cookie survive as
  // separate headers.
  static void write(QTcpSocket* socket, int status, const QByteArray& body, const Headers& headers,
                    int cut_after = -1, bool no_length = false) {
    if (!socket) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + status_text(status) + "\r\n";
    bool has_type = false;
    for (const auto& [k, v] : headers) {
      head += k + ": " + v + "\r\n";
      if (k.compare("Content-Type", Qt::CaseInsensitive) == 0) has_type = true;
    }
    if (!has_type) head += "Content-Type: application/json; charset=UTF-8\r\n";
    // The length announced is that of the whole body even when it is cut: 50 bytes with cut_after
    // 10 announces 50 and sends 10. A cut_after of 0 sends the head alone.
    head += no_length ? QByteArray("Connection: close\r\n\r\n")
                      : "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    socket->write(head + (cut_after >= 0 ? body.left(cut_after) : body));
  }

  // Accepts either proof of login that /login hands out. The bearer header must match in full,
  // while the cookie may stand among others in the Cookie header.
  std::optional<User> caller(const RecordedRequest& r, const Store& store) const {
    const QByteArray auth = r.header("Authorization");
    const QByteArray cookie = r.header("Cookie");
    for (const User& u : store.users) {
      if (auth == "Bearer " + u.token.toUtf8()) return u;
      if (cookie.contains("wordpress_logged_in_test=" + u.token.toUtf8())) return u;
    }
    return std::nullopt;
  }

  // Holds the owner's mutex for the whole call, so a route sees and changes the store in one
  // piece. Nothing in here may call an owner method that locks, or the thread would deadlock on
  // itself.
  QByteArray serve(const RecordedRequest& r, int* status, Headers* extra) {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    Store& store = owner_->store_;
    const QVariantMap in = r.json();
    const QString& p = r.path;
    auto refuse = [&] {
      *status = 401;
      return to_json({{"code", "rest_forbidden"}, {"message", "Not logged in"}});
    };
    if (r.method == "POST" && p == "/login") {
      for (const User& u : store.users) {
        if (u.username == in.value("username").toString() && u.password == in.value("password").toString()) {
          // The first cookie has the name and value that caller() looks for, so a client can
          // continue with cookies alone. For user 42 the second one reads "wp_session=s42".
          extra->append({"Set-Cookie", "wordpress_logged_in_test=" + u.token.toUtf8() + "; Path=/; HttpOnly"});
          extra->append({"Set-Cookie", "wp_session=s" + QByteArray::number(u.user_id) + "; Path=/"});
          return to_json({{"success", true},
                          {"token", u.token},
                          {"user_id", u.user_id},
                          {"username", u.username},
                          {"email", u.email},
                          {"display_name", u.display_name},
                          {"message", "Login successful"}});
        }
      }
      *status = 401;
      return to_json({{"code", "invalid_credentials"}, {"message", "Invalid username or password"}});
    }
    if (r.method == "GET" && (p == "/rankings/zorvik/global" || (p.startsWith("/rankings/zorvik/company/")))) {
      // A missing or non-numeric limit becomes 0, which means no limit. With the three demo
      // entries, limit=2 returns the first two in stored order.
      const int limit = r.query.queryItemValue("limit").toInt();
      QVariantList entries = store.ranking_entries;
      if (limit > 0 && entries.size() > limit) entries = entries.mid(0, limit);
      return to_json({{"success", true}, {"period", r.query.queryItemValue("period")}, {"entries", entries}});
    }
    // Login and rankings are answered above this point and need no user; the routes below refuse
    // with 401 when there is none.
    const std::optional<User> user = caller(r, store);
    if (r.method == "POST" && p == "/rankings/zorvik/submit") {
      if (!user) return refuse();
      return to_json({{"success", true}, {"accepted", true}, {"points", 10}});
    }
    if (r.method == "POST" && p == "/achievements/check") {
      if (!user) return refuse();
      const QVariantList unlocked = store.newly_unlocked;
      // Clearing after the copy hands each unlock out once; the next check gets an empty list
      // unless the test adds more.
      store.newly_unlocked.clear();
      return to_json({{"success", true}, {"newly_unlocked", unlocked}});
    }
    if (r.method == "POST" && p == "/zorvik/job/create") {
      if (!user) return refuse();
      // Ids count up from the store's value: the first job gets 100, the next 101.
      return to_json({{"success", true}, {"job_id", store.next_job_id++}});
    }
    if (r.method == "PUT" && p.startsWith("/zorvik/job/")) {
      if (!user) return refuse();
      return to_json({{"success", true}});
    }
    if (r.method == "POST" && p == "/job/log/submit") {
      if (!user) return refuse();
      return to_json({{"success", true}});
    }
    if (r.method == "POST" && (p == "/driver/heartbeat" || p == "/driver/status" || p == "/dashboard/me")) {
      if (!user) return refuse();
      return to_json({{"success", true}});
    }
    if (r.method == "GET" && (p == "/dashboard/me" || p == "/dashboard/stats" || p == "/driver/stats" ||
                              p == "/driver/profile")) {
      if (!user) return refuse();
      return to_json({{"success", true}, {"driver_id", user->user_id}, {"display_name", user->display_name}});
    }
    if (r.method == "POST" && p == "/chat/send") {
      if (!user) return refuse();
      // Messages are filed under the receiver's id as text, so a receiver_id of 7 or "7" is found
      // again by /chat/history?friend_id=7.
      const QString friend_id = in.value("receiver_id").toString();
      QVariantList list = store.messages.value(friend_id).toList();
      list.append(QVariantMap{{"message", in.value("message")}, {"sender_id", user->user_id}});
      store.messages.insert(friend_id, list);
      return to_json({{"success", true}});
    }
    if (r.method == "GET" && p == "/chat/history") {
      if (!user) return refuse();
      return to_json({{"success", true}, {"messages", store.messages.value(r.query.queryItemValue("friend_id"))}});
    }
    if (r.method == "GET" && p == "/chat/unread") {
      if (!user) return refuse();
      // Works on a copy, so the defaults filled in for the reply do not end up in the store.
      QVariantMap unread = store.unread;
      if (!unread.contains("total_unread")) unread.insert("total_unread", 0);
      if (!unread.contains("per_user")) unread.insert("per_user", QVariantMap());
      return to_json(unread);
    }
    if (r.method == "GET" && p == "/chat/contacts") {
      if (!user) return refuse();
      return to_json({{"success", true}, {"contacts", store.contacts}});
    }
    *status = 404;
    return to_json({{"code", "rest_no_route"}, {"message", "No route was found matching the URL and request method"}});
  }

  TestBackend* owner_;
};

TestBackend::TestBackend(Certificate certificate) : certificate_(certificate), store_(demo_store()) {}

// The server must be deleted on the thread it lives on, and that thread's event loop must still
// run to do it, so quit() comes afterwards. When start() failed before making the thread, only the
// folder is left to remove.
TestBackend::~TestBackend() {
  if (thread_) {
    QMetaObject::invokeMethod(server_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete thread_;
  }
  if (!dir_.isEmpty()) QDir(dir_).removeRecursively();
}

Store TestBackend::demo_store() {
  Store s;
  s.users.append(User{"driver", "secret-pass", "tok-42", "Driver D", "driver@example.com", 42});
  // The entries differ in shape on purpose for readers to handle: driver_id is a number in the
  // first and text in the second, and the third has user_id and display_name instead.
  s.ranking_entries = {
      QVariantMap{{"rank", 1}, {"driver_id", 7}, {"driver_name", "Ann"}, {"total_distance_km", 900.5}, {"total_jobs", 9}, {"points", 90}},
      QVariantMap{{"rank", 2}, {"driver_id", "42"}, {"driver_name", "Driver D"}, {"total_distance_km", 400.0}, {"total_jobs", 4}, {"points", 40}},
      QVariantMap{{"rank", 3}, {"user_id", 9}, {"display_name", "Bo"}, {"total_distance_km", 10.0}, {"total_jobs", 1}, {"points", 1}}};
  s.contacts = {QVariantMap{{"id", 7}, {"name", "Ann"}, {"unread", 0}}};
  return s;
}

// Call it once per object: a second call would overwrite the folder and thread that the destructor
// has to release. After a failure the destructor still cleans up whatever was made.
bool TestBackend::start(QString* error) {
  QTemporaryDir tmp;
  // The folder has to outlive this function, so the destructor removes it through dir_ instead.
  tmp.setAutoRemove(false);
  if (!tmp.isValid()) {
    if (error) *error = "no temporary folder";
    return false;
  }
  dir_ = tmp.path();
  const QString hosts = certificate_ == Certificate::wrong_host ? "DNS:backend.example.com" : "IP:127.0.0.1,DNS:localhost";
  if (!make_test_certificates(dir_, hosts, error)) return false;
  ca_file_ = dir_ + "/ca.pem";
  cert_file_ = dir_ + "/server.pem";
  key_file_ = dir_ + "/server.key";
  if (certificate_ == Certificate::untrusted_authority) {
    // The server's certificate comes from another authority than the one clients are told of.
    QDir(dir_).mkdir("other");
    if (!make_test_certificates(dir_ + "/other", hosts, error)) return false;
    cert_file_ = dir_ + "/other/server.pem";
    key_file_ = dir_ + "/other/server.key";
  }
  QFile cert_in(cert_file_), key_in(key_file_);
  if (!cert_in.open(QIODevice::ReadOnly) || !key_in.open(QIODevice::ReadOnly)) {
    if (error) *error = "cannot read the server certificate";
    return false;
  }
  const QSslCertificate cert(&cert_in, QSsl::Pem);
  const QSslKey key(&key_in, QSsl::Ec, QSsl::Pem);
  // Qt reports unusable PEM data as a null object, not as an error, so it has to be checked here.
  if (cert.isNull() || key.isNull()) {
    if (error) *error = "cannot load the server certificate";
    return false;
  }
  thread_ = new QThread;
  thread_->setObjectName("test-backend");
  thread_->start();
  bool ok = false;
  QObject context;
  // Moving this helper to the new thread makes the lambda below run there, which ties the server
  // and its sockets to that thread.
  context.moveToThread(thread_);
  QMetaObject::invokeMethod(
      &context,
      [&] {
        server_ = new Server(this);
        server_->sslSetup(cert, key);
        // Port 0 lets the system pick a free port, so several backends can run side by side. A
        // returned 0 means that listening failed.
        port_ = server_->listen(QHostAddress::LocalHost, 0);
        ok = port_ != 0;
      },
      Qt::BlockingQueuedConnection);
  if (!ok && error) *error = "cannot listen on 127.0.0.1";
  return ok;
}

QString TestBackend::origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(port_); }
QString TestBackend::base_url() const { return origin() + kPrefix; }
QString TestBackend::ca_file() const { return ca_file_; }

// Scripts for the same method and path queue up. A 503 with times 1 followed by a 200 with times
// -1 answers the first request with 503 and later ones with 200.
void TestBackend::script(const QByteArray& method, const QString& path, const Script& script) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.append({method, {path, script}});
}

// A delayed answer already taken still goes out, since the server holds its own copy.
void TestBackend::clear_scripts() {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.clear();
}

std::optional<Script> TestBackend::take_script(const QByteArray& method, const QString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < scripts_.size(); ++i) {
    auto& [m, entry] = scripts_[i];
    if (m != method || entry.first != path) continue;
    Script s = entry.second;
    // A script with times 2 drops to 1, then to 0 and is removed; -1 is never counted down.
    // Removal invalidates m and entry, which is why the copy is made first.
    if (entry.second.times > 0 && --entry.second.times == 0) scripts_.removeAt(i);
    return s;
  }
  return std::nullopt;
}

void TestBackend::record(const RecordedRequest& request) {
  std::function<void(const RecordedRequest&)> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.append(request);
    // The callback is copied under the lock but called after its release, so it may itself use
    // requests(), script() or with_store() without deadlock.
    callback = on_request_;
  }
  if (callback) callback(request);
}

// An empty function switches the callback off, though a call already under way on the backend's
// thread may still finish afterwards.
void TestBackend::set_on_request(std::function<void(const RecordedRequest&)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_request_ = std::move(callback);
}

QList<RecordedRequest> TestBackend::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Takes no lock itself because requests() does; locking here as well would deadlock. Paths must
// match exactly, without the prefix or query.
QList<RecordedRequest> TestBackend::requests_to(const QString& path) const {
  QList<RecordedRequest> out;
  for (const RecordedRequest& r : requests())
    if (r.path == path) out.append(r);
  return out;
}

void TestBackend::clear_requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

// Runs change on the calling thread with the mutex held, so requests wait until it returns. It
// must not call store(), script() or other locking methods, nor keep the reference.
void TestBackend::with_store(const std::function<void(Store&)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  change(store_);
}

// Returns a snapshot; changing it does not affect what the server answers.
Store TestBackend::store() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return store_;
}

}  // namespace backend_testing
