/*
 * Sends chat messages and reads history, unread counts and contacts through the backend's HTTP
 * API. Each operation gets the shared API wrapper, claims its thread's request slot, sends one
 * request and parses the reply into Qt maps and lists. The fetch_ methods can report a failure as
 * no value, and the get_ methods turn that into an empty or zero result. The last unread counts
 * and contacts are kept for calls that find the slot taken. The mutex guards these and the wrapper
 * pointer, and is not held during a request.
 */
#include "app/online/chat_service.h"

#include "app/truthy.h"
#include "storage/backend_http.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_chat, "app.services.chat_service")

namespace {

QVariantMap zero_unread() { return {{"total_unread", 0}, {"per_user", QVariantMap()}}; }

// A null token leaves Authorization out and the request still goes; the list then holds one header
// instead of two, which fetch_contacts uses to notice a missing token.
HeaderMap chat_headers(const ZorvikAPIWrapper& api) {
  HeaderMap h{{"Content-Type", "application/json"}};
  const QString token = api.wp_client() ? api.wp_client()->user_token() : QString();
  if (!token.isNull()) h.append({"Authorization", "Bearer " + token.toUtf8()});
  return h;
}

// A 200 reply as a JSON object; false with the error logged when it is none.
bool reply_object(const std::optional<ApiResponse>& reply, const char* what, QVariantMap* out) {
  // No reply and any other status fail without a log line here; only a 200 whose body does not
  // parse is logged.
  if (!reply || reply->status != 200) return false;
  if (!backend::parse_object(reply->body, out)) {
    qCCritical(lc_chat).noquote() << QStringLiteral("[CHAT] Error %1: the reply is not a JSON object").arg(what);
    return false;
  }
  return true;
}

// Set while this thread runs a chat request.
thread_local bool t_in_request = false;

// Marks this thread's request for as long as it lives; false when one is already running here.
class RequestSlot {
 public:
  RequestSlot() : taken_(!t_in_request) {
    if (taken_) t_in_request = true;
    else qCDebug(lc_chat).noquote() << "[CHAT] A request is still running - skipped";
  }
  ~RequestSlot() {
    // Only the slot that set the mark clears it. A nested slot that was refused must leave it, or
    // a third call could start while the outer request is still running.
    if (taken_) t_in_request = false;
  }
  explicit operator bool() const { return taken_; }

 private:
  bool taken_;
};

}  // namespace

ChatService::ChatService() : last_unread_(zero_unread()) {
  qCInfo(lc_chat).noquote() << "[CHAT] ChatService initialized";
}

std::shared_ptr<ZorvikAPIWrapper> ChatService::api() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A null result is not kept as final: the next call asks again. The returned shared pointer
  // keeps the wrapper alive after the lock is released.
  if (!api_) api_ = get_zorvik_api();
  return api_;
}

bool ChatService::send_message(const QVariant& receiver_id, const QString& message) {
  const auto wrapper = api();
  if (!wrapper) return false;
  // The slot must be a named local: it holds the mark until the method returns, whereas a
  // temporary would drop it before the request.
  const RequestSlot slot;
  if (!slot) return false;
  const auto reply = wrapper->_do_request("POST", wrapper->base_url() + "/chat/send",
                                          QVariantMap{{"receiver_id", receiver_id}, {"message", message}},
                                          chat_headers(*wrapper));
  QVariantMap data;
  if (!reply_object(reply, "sending message", &data)) return false;
  // Status 200 is not enough; the reply's own "success" field decides.
  return is_truthy(data.value("success"));
}

QVariantList ChatService::get_chat_history(const QVariant& friend_id, int page) {
  return fetch_chat_history(friend_id, page).value_or(QVariantList());
}

std::optional<QVariantList> ChatService::fetch_chat_history(const QVariant& friend_id, int page) {
  const auto wrapper = api();
  if (!wrapper) return std::nullopt;
  const RequestSlot slot;
  if (!slot) return std::nullopt;
  const auto reply = wrapper->_do_request("GET", wrapper->base_url() + "/chat/history",
                                          QVariantMap{{"friend_id", friend_id}, {"page", page}}, chat_headers(*wrapper));
  QVariantMap data;
  if (!reply_object(reply, "getting history", &data)) return std::nullopt;
  QVariantList messages;
  // Entries that are not objects are dropped. A reply without "messages" gives an empty list,
  // which counts as a success, unlike nullopt.
  for (const QVariant& m : data.value("messages").toList())
    if (m.typeId() == QMetaType::QVariantMap) messages.append(m);
  return messages;
}

QVariantMap ChatService::get_unread_count() {
  const std::optional<QVariantMap> counts = fetch_unread_count();
  if (counts) return *counts;
  std::lock_guard<std::mutex> lock(mutex_);
  // A failure also resets the stored counts, so a nested call after it answers zeros rather than
  // the older numbers.
  last_unread_ = zero_unread();
  return last_unread_;
}

std::optional<QVariantMap> ChatService::fetch_unread_count() {
  const auto wrapper = api();
  // Without a wrapper the answer is zero counts, not nullopt, so callers do not see this case as a
  // failure.
  if (!wrapper) return zero_unread();
  const RequestSlot slot;
  if (!slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_unread_;
  }
  const auto reply = wrapper->_do_request("GET", wrapper->base_url() + "/chat/unread", std::nullopt,
                                          chat_headers(*wrapper));
  QVariantMap data;
  if (!reply_object(reply, "getting unread count", &data)) return std::nullopt;
  // Locked only now that the reply is in, so other threads never wait for the network.
  std::lock_guard<std::mutex> lock(mutex_);
  last_unread_ = data;
  return data;
}

QVariantList ChatService::get_contacts() { return fetch_contacts().value_or(QVariantList()); }

std::optional<QVariantList> ChatService::fetch_contacts() {
  const auto wrapper = api();
  if (!wrapper) {
    qCWarning(lc_chat).noquote() << "[CHAT] API not available for get_contacts";
    return std::nullopt;
  }
  const RequestSlot slot;
  if (!slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    // This is the list of the last successful fetch on any thread, empty before the first one.
    return last_contacts_;
  }
  const QString url = wrapper->base_url() + "/chat/contacts";
  const HeaderMap headers = chat_headers(*wrapper);
  if (headers.size() < 2) qCWarning(lc_chat).noquote() << "[CHAT] No token found for contacts request";
  qCInfo(lc_chat).noquote() << "[CHAT] Fetching contacts from" << url;
  const auto reply = wrapper->_do_request("GET", url, std::nullopt, headers);
  if (!reply) {
    qCCritical(lc_chat).noquote() << "[CHAT] No reply for the contacts request";
    return std::nullopt;
  }
  qCInfo(lc_chat).noquote() << "[CHAT] Contacts reply status:" << reply->status;
  // Checked here before reply_object, which would return false without logging the status or the
  // body.
  if (reply->status != 200) {
    qCCritical(lc_chat).noquote() << QStringLiteral("[CHAT] Contacts refused: HTTP %1 %2")
                                         .arg(reply->status)
                                         .arg(backend::reply_excerpt(reply->body, 200,
                                                                     {wrapper->wp_client()->user_token()}));
    return std::nullopt;
  }
  QVariantMap data;
  if (!reply_object(reply, "getting contacts", &data)) return std::nullopt;
  QVariantList contacts;
  QStringList names;
  for (const QVariant& c : data.value("contacts").toList()) {
    if (c.typeId() != QMetaType::QVariantMap) continue;
    contacts.append(c);
    names << c.toMap().value("name").toString();
  }
  qCInfo(lc_chat).noquote() << "[CHAT] Contacts:" << names.join(", ");
  std::lock_guard<std::mutex> lock(mutex_);
  last_contacts_ = contacts;
  return contacts;
}

ChatService& get_chat_service() {
  static ChatService* service = new ChatService;  // lives to the end of the process
  return *service;
}

}  // namespace halv
