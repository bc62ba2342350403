#pragma once
// One-to-one chat over the backend: send, history, unread counts, contacts. Each operation is
// one blocking request of at most one time-out; the chat panel and the badge run them off the
// window's thread, so nothing waits on them. A thread's events keep running during its
// request, so a timer could call again inside one: such a nested call sends nothing and
// answers with the last result (none for the reads that can say so). Calls from different
// threads do not hold each other up.
#include <memory>
#include <mutex>
#include <optional>

#include <QLoggingCategory>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "storage/zorvik_api_wrapper.h"

namespace halv {

Q_DECLARE_LOGGING_CATEGORY(lc_chat)

class ChatService {
 public:
  ChatService();

  bool send_message(const QVariant& receiver_id, const QString& message);
  QVariantList get_chat_history(const QVariant& friend_id, int page = 1);
  QVariantMap get_unread_count();
  QVariantList get_contacts();
  // The same reads, none when the request failed (no login, no answer, another status, a
  // reply that is not an object): the chat panel then keeps what it shows.
  std::optional<QVariantList> fetch_chat_history(const QVariant& friend_id, int page = 1);
  std::optional<QVariantList> fetch_contacts();
  // The unread counts, none when the request failed (the badge then keeps its count).
  std::optional<QVariantMap> fetch_unread_count();

 private:
  std::shared_ptr<ZorvikAPIWrapper> api();

  std::mutex mutex_;
  std::shared_ptr<ZorvikAPIWrapper> api_;
  QVariantMap last_unread_;
  QVariantList last_contacts_;
};

ChatService& get_chat_service();

}  // namespace halv
