#pragma once
// The chat panel: the player's contacts with unread counts, and a one-to-one conversation as
// message bubbles with an input line. It reaches the backend only through the chat service.
#include <functional>
#include <optional>

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVariant>
#include <QVariantList>

#include "ui/overlay/base_widget.h"

namespace halv::overlay::widgets {

// The chat service's operations the panel uses; all blocking, none raises. Failures come back
// as empty lists or false. The panel calls them on the chat's worker thread, never on its own.
class ChatServiceApi {
 public:
  virtual ~ChatServiceApi() = default;
  virtual QVariantList get_contacts() = 0;
  virtual QVariantList get_chat_history(const QVariant& friend_id) = 0;
  virtual bool send_message(const QVariant& friend_id, const QString& text) = 0;
  // The same reads telling a failed request (none) from an empty answer, so that a failed
  // poll leaves what is shown.
  virtual std::optional<QVariantList> fetch_contacts() { return get_contacts(); }
  virtual std::optional<QVariantList> fetch_chat_history(const QVariant& friend_id) {
    return get_chat_history(friend_id);
  }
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
  // The longest message sent, in characters; the panel says so before a longer one could go.
  static constexpr int kMaxMessageLength = 2000;
  // From this length on the panel shows how many characters are left.
  static constexpr int kLengthNoteFrom = kMaxMessageLength * 9 / 10;
  // Waits until every chat request posted so far has run (tests; a service going away).
  static void wait_for_requests();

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
  QLabel* length_note = nullptr;  // the characters left, or that the text is too long

  // Whether a request of this panel is under way.
  bool busy() const { return contacts_pending_ || history_pending_ || send_pending_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Runs `request` on the chat's worker thread and `done` with its answer on the panel's own
  // thread; a panel gone by then gets nothing.
  template <class R>
  void ask(std::function<R(ChatServiceApi&)> request, std::function<void(R)> done);
  void show_contacts(const std::optional<QVariantList>& list);
  void show_history(const QVariantList& history);
  void update_length_note();

  ChatServiceApi* service_ = nullptr;
  bool contacts_pending_ = false, history_pending_ = false, send_pending_ = false;
  bool history_again_ = false;
  bool contacts_shown_ = false;
  QVariantList shown_contacts_;
  QStringList shown_messages_;  // one key per message row, in order
  bool scroll_to_end_ = false;  // the next history shown is a newly opened conversation
  quint64 conversation_ = 0;    // counts openings: a late answer for an earlier one is dropped
};

}  // namespace halv::overlay::widgets
