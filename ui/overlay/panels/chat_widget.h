#pragma once
// The chat panel: the player's contacts with unread counts, and a one-to-one conversation as
// message bubbles with an input line. It reaches the backend only through the chat service.
#include <functional>

#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVariant>
#include <QVariantList>

#include "ui/overlay/base_widget.h"

namespace halv::overlay::widgets {

// The chat service's operations the panel uses; all blocking, none raises. Failures come back
// as empty lists or false.
class ChatServiceApi {
 public:
  virtual ~ChatServiceApi() = default;
  virtual QVariantList get_contacts() = 0;
  virtual QVariantList get_chat_history(const QVariant& friend_id) = 0;
  virtual bool send_message(const QVariant& friend_id, const QString& text) = 0;
};

// Where the panel finds its chat service; by default the application's. Tests and other
// hosts may set another; a provider that answers none leaves the contact list empty.
void set_chat_service_provider(std::function<ChatServiceApi*()> provider);

class MessageBubble : public QWidget {
  Q_OBJECT
 public:
  MessageBubble(const QString& text, bool is_me, QWidget* parent = nullptr);
  QFrame* bubble = nullptr;
  QLabel* label = nullptr;
  const bool is_me;
};

class ChatWidget : public BaseOverlayWidget {
  Q_OBJECT
 public:
  ChatWidget(const QString& widget_id, const QString& widget_type, QWidget* parent = nullptr);

  void update_data(const QVariantMap&) override {}

  void _refresh_friends();
  void _show_friend_list();
  void _load_chat_history(const QVariant& friend_id);
  void _send_message();
  void _poll_messages();
  void open_conversation(QListWidgetItem* item);

  QVariant current_friend_id;  // invalid while the contact list is shown
  QTimer polling_timer;
  const int polling_interval = 4000;

  QWidget* contact_view = nullptr;
  QListWidget* contacts = nullptr;
  QWidget* conversation_view = nullptr;
  QPushButton* back = nullptr;
  QListWidget* messages = nullptr;
  QLineEdit* input = nullptr;
  QPushButton* send = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  ChatServiceApi* service_ = nullptr;
};

}  // namespace halv::overlay::widgets
