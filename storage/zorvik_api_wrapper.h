#pragma once
// The backend requests that block the calling thread: the rankings submission of a delivered
// job with its achievements check, the offered job creation and update, and the generic
// request the chat uses. The identity is read from the logged-in client at every call; these
// requests carry no cookies.
#include <atomic>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "storage/online_job_records.h"
#include "storage/wordpress_client.h"

namespace halv {

Q_DECLARE_LOGGING_CATEGORY(lc_zorvik_api)

struct ApiResponse {
  int status = 0;
  QByteArray body;
};

using HeaderMap = QList<QPair<QByteArray, QByteArray>>;

class ZorvikAPIWrapper {
 public:
  static constexpr int kRequestTimeoutMs = 15000;

  explicit ZorvikAPIWrapper(std::shared_ptr<WordPressClient> wp_client);

  // method: POST, PUT or GET in any letter case. None when the exchange itself failed; a reply
  // of any status is returned as it is.
  std::optional<ApiResponse> _do_request(const QString& method, const QString& url,
                                         const std::optional<QVariantMap>& payload = std::nullopt,
                                         const std::optional<HeaderMap>& headers = std::nullopt);
  // The job id is the caller's own and is not sent.
  bool complete_job(const QVariant& job_id, const JobCompletionData& data);
  QVariantList _check_achievements();
  std::optional<qint64> create_job(const QVariantMap& job);
  bool update_job(const QVariant& job_id, const QVariantMap& update);

  QString base_url() const;
  std::shared_ptr<WordPressClient> wp_client() const { return wp_client_; }
  void set_request_timeout_ms(int ms) { timeout_ms_ = ms; }

 private:
  HeaderMap bearer_headers() const;

  std::shared_ptr<WordPressClient> wp_client_;
  std::atomic<int> timeout_ms_{kRequestTimeoutMs};
};

// The process-wide wrapper: none before the first successful login.
std::shared_ptr<ZorvikAPIWrapper> init_zorvik_api(std::shared_ptr<WordPressClient> wp_client);
std::shared_ptr<ZorvikAPIWrapper> get_zorvik_api();

}  // namespace halv
