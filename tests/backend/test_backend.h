#pragma once
// A local stand-in for the backend web service: HTTPS on 127.0.0.1 at a free port, serving the
// REST paths under /wp-json/nimbrel/v1 from a small fixture store, recording every request and
// scriptable per endpoint. Its certificate is signed by a test authority made at start-up with
// the openssl program; nothing of it is kept after the backend ends.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>
#include <QVariantList>
#include <QVariantMap>

class QThread;

namespace backend_testing {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct RecordedRequest {
  QByteArray method;
  QString path;  // below /wp-json/nimbrel/v1 when under it, else the whole path
  QUrlQuery query;
  Headers headers;
  QByteArray body;
  QByteArray header(const QByteArray& name) const;  // empty when absent
  bool has_header(const QByteArray& name) const;
  QVariantMap json() const;  // the body as an object (empty when it is none)
};

// What one endpoint answers instead of the fixture store.
struct Script {
  int status = 200;
  QByteArray body;          // sent as it is (JSON or not)
  Headers headers;          // extra headers, repeatable (Set-Cookie, Location)
  int delay_ms = 0;         // wait before answering
  bool drop = false;        // close the connection without an answer
  int times = -1;           // how many requests it answers; -1: all
  int cut_after = -1;       // announce the whole body but send only this many bytes, then close
  bool no_length = false;   // send no Content-Length: the body ends when the connection closes
  static Script json(int status, const QVariantMap& body);
};

struct User {
  QString username, password, token, display_name, email;
  qint64 user_id = 0;
};

// The data the default handlers serve.
struct Store {
  QList<User> users;
  QVariantList ranking_entries;  // RankingsData "entries"
  QVariantList newly_unlocked;   // handed out by the next achievements check
  QVariantList contacts;         // objects with id, name, unread
  QVariantMap messages;          // friend id text -> list of {message, sender_id}
  QVariantMap unread;            // {"total_unread": n, "per_user": {...}}
  qint64 next_job_id = 100;
};

enum class Certificate { trusted, untrusted_authority, wrong_host };

class TestBackend {
 public:
  explicit TestBackend(Certificate certificate = Certificate::trusted);
  ~TestBackend();
  TestBackend(const TestBackend&) = delete;
  TestBackend& operator=(const TestBackend&) = delete;

  // Makes the certificates and starts serving; false with the reason when that failed.
  bool start(QString* error = nullptr);
  quint16 port() const { return port_; }
  QString origin() const;    // https://127.0.0.1:PORT
  QString base_url() const;  // origin + /wp-json/nimbrel/v1
  QString ca_file() const;   // the authority a client must trust

  void script(const QByteArray& method, const QString& path, const Script& script);
  void clear_scripts();
  QList<RecordedRequest> requests() const;
  QList<RecordedRequest> requests_to(const QString& path) const;
  void clear_requests();
  void with_store(const std::function<void(Store&)>& change);
  // Called on the backend's thread for every request, after it was recorded.
  void set_on_request(std::function<void(const RecordedRequest&)> callback);
  Store store() const;

  // A store with one user "driver" / "secret-pass" (id 42, token "tok-42"), a few ranking
  // entries and one contact.
  static Store demo_store();

 private:
  class Server;
  friend class Server;
  std::optional<Script> take_script(const QByteArray& method, const QString& path);
  void record(const RecordedRequest& request);

  Certificate certificate_;
  QString dir_;
  QString ca_file_, cert_file_, key_file_;
  quint16 port_ = 0;
  QThread* thread_ = nullptr;
  Server* server_ = nullptr;
  mutable std::mutex mutex_;
  QList<QPair<QByteArray, QPair<QString, Script>>> scripts_;
  QList<RecordedRequest> requests_;
  std::function<void(const RecordedRequest&)> on_request_;
  Store store_;
};

// Makes a test authority and a server certificate for 127.0.0.1 in `dir` with the openssl
// program. `hosts` are the certificate's subject names ("IP:127.0.0.1", "DNS:localhost").
bool make_test_certificates(const QString& dir, const QString& hosts, QString* error);

}  // namespace backend_testing
