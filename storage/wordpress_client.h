#pragma once
// The application's one client of the backend web service: login, the user's identity for the
// run, and the requests that wait on the calling thread's own events (rankings, own rank,
// journal upload and the offered reads). Each thread that uses the client gets a network
// session of its own; the identity and the captured cookies are shared under a lock.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include <QList>
#include <QLoggingCategory>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "storage/backend_http.h"

class QNetworkAccessManager;

namespace halv {

Q_DECLARE_LOGGING_CATEGORY(lc_wordpress)

// The backend's rankings reply: "entries", each with rank, driver_id or user_id, driver_name or
// display_name, total_distance_km, total_jobs and points.
using RankingsData = QVariantMap;

struct WordPressTimeouts {
  int login_ms = 30000;
  int rankings_ms = 30000;
  int upload_ms = 60000;
  int completion_ms = 30000;
  int status_ms = 5000;
  int read_ms = 30000;
};

class WordPressClient {
 public:
  using Cookies = QList<QPair<QString, QString>>;

  // Settings of the application's JSON settings store.
  static constexpr const char* kHostSetting = "backend.host";
  static constexpr const char* kApiKeySetting = "backend.api_key";
  static constexpr const char* kDefaultHost = "https://halvesta.nimbrel.net";
  static constexpr const char* kApiPath = "/wp-json/nimbrel/v1";
  static QString default_base_url();
  // Folders searched for "api_cache.json", in order.
  static QStringList default_cache_dirs();

  explicit WordPressClient(const QString& base_url = default_base_url(),
                           const QStringList& cache_dirs = default_cache_dirs());
  ~WordPressClient();
  WordPressClient(const WordPressClient&) = delete;
  WordPressClient& operator=(const WordPressClient&) = delete;

  void initialize();
  void close();

  QVariantMap login(const QString& username, const QString& password, const QString& hardware_id = QString());
  QVariantMap login_sync(const QString& username, const QString& password, const QString& hardware_id = QString());
  bool is_logged_in() const;

  std::optional<RankingsData> get_zorvik_rankings(const QString& period = QStringLiteral("monthly"), int limit = 500,
                                                  const QString& company_id = QString());
  std::optional<qint64> get_my_rank(const QString& period = QStringLiteral("monthly"));
  bool upload_job_log(const QString& job_uuid, const QVariantMap& log_data);
  bool sync_zorvik_job_completion(const QVariantMap& job, const QVariant& driver_id = QVariant(),
                                  const QVariant& company_id = QVariant());
  bool update_online_status(bool online = true);
  void logout();
  std::optional<QVariantMap> get_driver_profile(const QVariant& driver_id = QVariant());
  std::optional<QVariantMap> get_dashboard_me();
  std::optional<QVariantMap> get_driver_stats();
  std::optional<QVariantMap> get_dashboard_stats();

  QString base_url() const { return base_url_; }
  QString user_token() const;  // null when none is held
  QVariant user_id() const;    // invalid when none is held
  QString username() const;
  QString email() const;
  QString display_name() const;
  Cookies cookies() const;

  void set_timeouts(const WordPressTimeouts& timeouts);

  // An expired session (the backend answers 401 to the token held) is renewed by one silent
  // login with the remembered credentials, which the login path hands over only when the
  // player chose to have them remembered; they stay in memory and are never written or logged.
  void set_renewal_credentials(const QString& username, const QString& password);
  // Called (on the thread that found it) once each time the session is lost: no remembered
  // credentials, or their login failed or was refused again. `reason` is for the player.
  void set_on_session_lost(std::function<void(const QString& reason)> callback);
  // After a 401 to `rejected_token`: true when a token of the same user is held that differs
  // from it (renewed now by one silent login, or by another request meanwhile). One renewal at
  // a time; after a loss none is tried until adopt_session.
  bool renew_session(const QString& rejected_token);
  // A renewed token was refused too: the session counts as lost.
  void mark_session_lost(const QString& reason);
  bool session_lost() const;
  // Takes the token and cookies of `other`, a fresh login of the same user (the login window
  // after a lost session); false, and nothing taken, for another user.
  bool adopt_session(const WordPressClient& other);

 private:
  struct Identity {
    QString token;
    QVariant user_id;
    QString username, email, display_name;
    Cookies cookies;
  };
  enum class Headers { standard, standard_cookie, cookie_set, content_and_cookie };

  QNetworkAccessManager& session();
  Identity identity() const;
  QList<QPair<QByteArray, QByteArray>> headers(Headers set, const Identity& id) const;
  backend::HttpReply send(const QByteArray& method, const QString& path, const QVariantMap& query,
                          const QByteArray& body, Headers set, int timeout_ms, bool follow_redirects = false);
  QVariantMap finish_login(const backend::HttpReply& reply, const Cookies& jar_cookies, const QString& password);
  std::optional<QVariantMap> read_object(const char* tag, const QString& path, const QVariantMap& query,
                                         Headers set, int timeout_ms);
  void load_token_cache(const QStringList& dirs);
  QUrl url(const QString& path, const QVariantMap& query = {}) const;
  static QByteArray cookie_header(const Cookies& cookies);
  static QString failure_text(const backend::HttpReply& reply);

  const quint64 id_;
  QString base_url_;
  mutable std::mutex mutex_;
  Identity identity_;
  WordPressTimeouts timeouts_;
  std::atomic<quint64> generation_{0};
  const void* last_session_thread_ = nullptr;
  std::mutex renew_mutex_;  // one renewal at a time; taken before mutex_
  QString renewal_username_, renewal_password_;
  bool session_lost_ = false;
  std::function<void(const QString&)> on_session_lost_;
};

// Text form of an id as the backend may send it (12, 12.0 and "12" alike).
QString id_text(const QVariant& id);

}  // namespace halv
