#pragma once
// One-to-one chat over the backend: send, history, unread counts, contacts. Each operation is
// one blocking request of at most one time-out. The GUI thread's events keep running during a
// request, so a poll timer could fire inside one: such a nested call sends nothing and answers
// with the last result instead, so polls never pile up.
#include <memory>
#include <mutex>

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

 private:
  std::shared_ptr<ZorvikAPIWrapper> api();
  // Takes the one request slot; false while another request of this service runs.
  bool begin();
  void end();

  std::mutex mutex_;
  std::shared_ptr<ZorvikAPIWrapper> api_;
  bool busy_ = false;
  QVariantMap last_unread_;
  QVariantList last_contacts_;
};

ChatService& get_chat_service();

}  // namespace halv
