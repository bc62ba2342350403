/*
 * Builds JSON requests from job data and the identity held by the WordPress client, sends them on
 * the calling thread and turns the replies into plain results: a bool, an id, a list or nothing.
 * Job creation and update go through _do_request, which adds the login token and can renew it once
 * after a 401. Completion and the achievements check that follows it build their calls directly
 * and do not renew. init_zorvik_api puts the shared wrapper in place, and get_zorvik_api hands out
 * copies of that pointer, null until then.
 */
#include "storage/zorvik_api_wrapper.h"

#include <mutex>

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "app/truthy.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_zorvik_api, "app.services.zorvik_api_wrapper")

namespace {

// Held while g_instance is assigned or copied, so one thread cannot read the pointer while another
// replaces it. It does not serialize requests made through the wrapper.
std::mutex g_instance_mutex;
std::shared_ptr<ZorvikAPIWrapper> g_instance;

// Keeps an absent text apart from an empty one: nullopt becomes JSON null, while an empty QString
// becomes the string "".
QJsonValue optional_text(const std::optional<QString>& text) {
  return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

}  // namespace

// A null client is accepted: base_url then gives the default address, the header builders add no
// token, and the three job methods return early.
ZorvikAPIWrapper::ZorvikAPIWrapper(std::shared_ptr<WordPressClient> wp_client) : wp_client_(std::move(wp_client)) {}

QString ZorvikAPIWrapper::base_url() const {
  const QString url = wp_client_ ? wp_client_->base_url() : QString();
  // An empty address from the client counts like no client at all, so the paths the callers append
  // are not left without a host.
  return url.isEmpty() ? WordPressClient::default_base_url() : url;
}

HeaderMap ZorvikAPIWrapper::bearer_headers() const {
  HeaderMap h{{"Content-Type", "application/json"}};
  const QString token = wp_client_ ? wp_client_->user_token() : QString();
  if (!token.isNull()) h.append({"Authorization", "Bearer " + token.toUtf8()});
  return h;
}

// The payload travels in the query for GET and as a JSON body for POST and PUT. Headers passed by
// the caller replace the default Content-Type entirely, so they must bring their own.
std::optional<ApiResponse> ZorvikAPIWrapper::_do_request(const QString& method_in, const QString& url,
                                                         const std::optional<QVariantMap>& payload,
                                                         const std::optional<HeaderMap>& headers) {
  const QByteArray method = method_in.toUpper().toLatin1();
  // Checked after upper-casing and before anything is sent: "put" passes as PUT, while "DELETE"
  // ends here with nullopt.
  if (method != "POST" && method != "PUT" && method != "GET") {
    qCWarning(lc_zorvik_api).noquote() << "[ZORVIK_API] Unsupported method" << method_in << "for" << url;
    return std::nullopt;
  }
  backend::HttpCall call;
  call.method = method;
  call.url = QUrl(url);
  call.headers = headers ? *headers : HeaderMap{{"Content-Type", "application/json"}};
  bool has_auth = false;
  // Header names are case-insensitive in HTTP, so a caller's "authorization" counts too and no
  // second one is added beside it.
  for (const auto& h : call.headers)
    if (h.first.compare("Authorization", Qt::CaseInsensitive) == 0) has_auth = true;
  const QString token = wp_client_ ? wp_client_->user_token() : QString();
  if (!has_auth && !token.isNull()) call.headers.append({"Authorization", "Bearer " + token.toUtf8()});
  if (method == "GET") {
    if (payload && !payload->isEmpty()) {
      // Starting from the URL's own query keeps parameters already there: "?a=1" with the payload
      // {b: 2} gives "a=1&b=2".
      QUrlQuery query(call.url);
      for (auto it = payload->begin(); it != payload->end(); ++it) query.addQueryItem(it.key(), it.value().toString());
      call.url.setQuery(query);
    }
  } else {
    // A missing payload is sent as an empty map, the same as a payload without entries.
    call.body = backend::to_json(payload.value_or(QVariantMap()));
  }
  call.timeout_ms = timeout_ms_.load();
  backend::HttpReply reply = backend::blocking_exchange(call);
  // The client's expired token: renewed once, and what was refused goes again with the new
  // one (also when the caller put the client's token into a header of its own). Another
  // token a caller chose is its own business.
  if (reply.completed && reply.status == 401 && wp_client_) {
    QString used;
    for (const auto& h : call.headers)
      if (h.first.compare("Authorization", Qt::CaseInsensitive) == 0 && h.second.startsWith("Bearer "))
        used = QString::fromUtf8(h.second.mid(7));
    // Renewal needs the refused token to equal the one read before the request. A header without
    // "Bearer " leaves used empty and skips this block. If renew_session returns false, the first
    // 401 reply is what the caller gets.
    if (!used.isEmpty() && used == token && wp_client_->renew_session(used)) {
      // The header is rewritten in place and the token read again, because the local token still
      // holds the refused one.
      for (auto& h : call.headers)
        if (h.first.compare("Authorization", Qt::CaseInsensitive) == 0)
          h.second = "Bearer " + wp_client_->user_token().toUtf8();
      reply = backend::blocking_exchange(call);
      // There is no third attempt. The session is marked lost, and the 401 is still returned to
      // the caller as an ordinary reply. A resend that does not complete falls through to the
      // failure branch below.
      if (reply.completed && reply.status == 401)
        wp_client_->mark_session_lost(QStringLiteral("the server refused the renewed login"));
    }
  }
  if (!reply.completed) {
    const char* what = reply.failure == backend::Failure::timeout      ? "[ZORVIK_API] Request timeout for "
                       : reply.failure == backend::Failure::connection ? "[ZORVIK_API] Connection error for "
                       : reply.failure == backend::Failure::tls        ? "[ZORVIK_API] Connection error for "
                                                                       : "[ZORVIK_API] Request exception for ";
    qCCritical(lc_zorvik_api).noquote() << QString::fromLatin1(what) + call.url.toString(QUrl::RemoveUserInfo) + ": " +
                                               reply.error;
    return std::nullopt;
  }
  return ApiResponse{reply.status, reply.body};
}

// Login, driver id and uuid are checked in that order before any network traffic. True means HTTP
// 200 with a reply that accepts the job; the achievements check afterwards cannot change that.
bool ZorvikAPIWrapper::complete_job(const QVariant& job_id, const JobCompletionData& data) {
  Q_UNUSED(job_id);
  if (!wp_client_ || !wp_client_->is_logged_in()) {
    qCWarning(lc_zorvik_api).noquote() << "[ZORVIK_API] Not logged in - job not submitted";
    return false;
  }
  qCInfo(lc_zorvik_api).noquote() << "[ZORVIK_API] Completing job and submitting to rankings";
  const QVariant driver_id = wp_client_->user_id();
  if (!is_truthy(driver_id)) {
    qCCritical(lc_zorvik_api).noquote() << "[ZORVIK_API] No driver_id available";
    return false;
  }
  // Trimming serves the test alone: a uuid of blanks is refused, but one with blanks around it is
  // sent as given.
  if (data.job_uuid.trimmed().isEmpty()) {
    qCWarning(lc_zorvik_api).noquote() << "[ZORVIK_API] ANTI-CHEAT: No job_uuid - skipping";
    return false;
  }
  // The uuid fills both job_uuid and job_id. A job without a profile name sends null in that
  // field.
  QJsonObject body{{"driver_id", id_text(driver_id)},
                   {"distance_km", data.distance_km},
                   {"job_uuid", data.job_uuid},
                   {"job_id", data.job_uuid},
                   {"max_speed_kmh", data.max_speed_kmh},
                   {"source_city", data.source_city},
                   {"destination_city", data.destination_city},
                   {"cargo", data.cargo},
                   {"income", data.income},
                   {"status", "completed"},
                   {"profile_name", optional_text(data.profile_name)}};
  backend::HttpCall call;
  call.method = "POST";
  call.url = QUrl(base_url() + QStringLiteral("/rankings/zorvik/submit"));
  call.headers = bearer_headers();
  call.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
  call.timeout_ms = timeout_ms_.load();
  const backend::HttpReply reply = backend::blocking_exchange(call);
  if (!reply.completed || reply.status != 200) {
    if (!reply.completed)
      qCCritical(lc_zorvik_api).noquote() << "[ZORVIK_API] Submission did not complete:" << reply.error;
    qCWarning(lc_zorvik_api).noquote() << "[ZORVIK_API] Failed to submit job: HTTP " +
                                              (reply.completed ? QString::number(reply.status) : QStringLiteral("???"));
    return false;
  }
  QVariantMap result;
  if (!backend::parse_object(reply.body, &result)) {
    qCCritical(lc_zorvik_api).noquote() << "[ZORVIK_API] Error submitting job: the reply is not a JSON object";
    return false;
  }
  // One of the three signs is enough: {"success": true} or {"status": "completed"} accepts the
  // job, while {"status": "pending"} alone does not.
  const bool accepted = is_truthy(result.value("accepted")) || is_truthy(result.value("success")) ||
                        result.value("status").toString() == QLatin1String("completed");
  if (!accepted) {
    qCWarning(lc_zorvik_api).noquote() << "[ZORVIK_API] Job not accepted: " +
                                              backend::reply_excerpt(reply.body, 500, {wp_client_->user_token()});
    return false;
  }
  qCInfo(lc_zorvik_api).noquote() << "[ZORVIK_API] Job accepted by rankings";
  // Runs after acceptance and on the same thread, so the caller waits for this second request
  // before getting true.
  for (const QVariant& a : _check_achievements()) {
    const QVariantMap achievement = a.toMap();
    qCInfo(lc_zorvik_api).noquote() << QStringLiteral("[ZORVIK_API] Achievement unlocked: %1 (+%2 pts)")
                                           .arg(achievement.value("name").toString(),
                                                achievement.value("points").toString());
  }
  return true;
}

// An empty list stands both for a failed check and for nothing newly unlocked; the debug log tells
// them apart when the request failed or was refused.
QVariantList ZorvikAPIWrapper::_check_achievements() {
  backend::HttpCall call;
  call.method = "POST";
  call.url = QUrl(base_url() + QStringLiteral("/achievements/check"));
  call.headers = bearer_headers();
  call.body = "{}";
  call.timeout_ms = timeout_ms_.load();
  const backend::HttpReply reply = backend::blocking_exchange(call);
  if (!reply.completed) {
    qCDebug(lc_zorvik_api).noquote() << "[ZORVIK_API] Achievements check failed:" << reply.error;
    return {};
  }
  QVariantMap result;
  // The order matters: parse_object fills result before "success" is looked up in it.
  if (reply.status != 200 || !backend::parse_object(reply.body, &result) || !is_truthy(result.value("success"))) {
    qCDebug(lc_zorvik_api).noquote() << "[ZORVIK_API] Achievements check gave nothing, HTTP" << reply.status;
    return {};
  }
  QVariantList unlocked;
  // Entries that are not JSON objects are dropped, so [{"name": "A"}, 5] gives one achievement and
  // complete_job can read each as a map.
  for (const QVariant& a : result.value("newly_unlocked").toList())
    if (a.typeId() == QMetaType::QVariantMap) unlocked.append(a);
  return unlocked;
}

// Returns the id the server gave the job. Not being logged in, a failed exchange, a status other
// than 200 and an unusable id all end as nullopt.
std::optional<qint64> ZorvikAPIWrapper::create_job(const QVariantMap& job) {
  if (!wp_client_ || !wp_client_->is_logged_in()) {
    qCWarning(lc_zorvik_api).noquote() << "[ZORVIK_API] Not logged in - cannot create job";
    return std::nullopt;
  }
  const QString token = wp_client_->user_token();
  const QVariant uid = wp_client_->user_id();
  auto text = [&](const char* key) { return job.value(QLatin1String(key)).toString(); };
  const QString started_at = text("started_at");
  // Keys absent from job become empty text or 0, and a missing start time becomes the current
  // timestamp. A null token or invalid user id is replaced by "", so both fields hold a value.
  const QVariantMap body{{"token", token.isNull() ? QString("") : token},
                         {"driver_id", uid.isValid() ? uid : QVariant(QString(""))},
                         {"source_city", text("source_city")},
                         {"destination_city", text("destination_city")},
                         {"cargo", text("cargo")},
                         {"distance_km", job.value("distance_km").toDouble()},
                         {"cargo_mass_kg", job.value("cargo_mass_kg").toDouble()},
                         {"status", "in_progress"},
                         {"started_at", started_at.isEmpty() ? backend::timestamp() : started_at},
                         {"profile_name", text("profile_name")},
                         {"job_uuid", text("job_uuid")}};
  const auto reply = _do_request("POST", base_url() + QStringLiteral("/zorvik/job/create"), body);
  if (!reply) return std::nullopt;
  QVariantMap result;
  if (reply->status == 200 && backend::parse_object(reply->body, &result) && is_truthy(result.value("job_id"))) {
    bool ok = false;
    // The id may arrive as a number or as text: "42" gives 42, while "abc" leaves ok false and
    // ends in the warning below.
    const qint64 id = result.value("job_id").toLongLong(&ok);
    if (ok) return id;
  }
  qCWarning(lc_zorvik_api).noquote() << QStringLiteral("[ZORVIK_API] Failed to create job: HTTP %1").arg(reply->status);
  return std::nullopt;
}

// True only for HTTP 200; the caller cannot tell a missing login from a failed exchange or a
// refusal.
bool ZorvikAPIWrapper::update_job(const QVariant& job_id, const QVariantMap& update) {
  if (!wp_client_ || !wp_client_->is_logged_in()) return false;
  const QString token = wp_client_->user_token();
  const QVariant uid = wp_client_->user_id();
  const QString status = update.value("status").toString();
  // Absent numbers are sent as 0 and an absent status as in_progress. The percentage loses its
  // fraction, so 42.9 is sent as 42.
  const QVariantMap body{{"token", token},
                         {"driver_id", uid},
                         {"current_distance_km", update.value("current_distance_km").toDouble()},
                         {"progress_percent", static_cast<qint64>(update.value("progress_percent").toDouble())},
                         {"current_speed_kmh", update.value("current_speed_kmh").toDouble()},
                         {"max_speed_kmh", update.value("max_speed_kmh").toDouble()},
                         {"status", status.isEmpty() ? QStringLiteral("in_progress") : status}};
  // Encoding keeps the id within one path segment: "a/b" becomes "a%2Fb" and cannot address
  // another route.
  const QString id = QString::fromUtf8(QUrl::toPercentEncoding(id_text(job_id)));
  const auto reply = _do_request("PUT", base_url() + QStringLiteral("/zorvik/job/") + id, body);
  return reply && reply->status == 200;
}

// A further call replaces the shared wrapper; whoever still holds the earlier one keeps using it
// with its own client.
std::shared_ptr<ZorvikAPIWrapper> init_zorvik_api(std::shared_ptr<WordPressClient> wp_client) {
  auto wrapper = std::make_shared<ZorvikAPIWrapper>(std::move(wp_client));
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    g_instance = wrapper;
  }
  qCInfo(lc_zorvik_api).noquote() << "[ZORVIK_API] Global wrapper initialized";
  return wrapper;
}

// The returned copy shares ownership, so the wrapper outlives a replacement for as long as the
// caller keeps it.
std::shared_ptr<ZorvikAPIWrapper> get_zorvik_api() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  return g_instance;
}

}  // namespace halv
