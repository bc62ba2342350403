/*
 * Builds a chat panel with two views in one layout, a contact list and a conversation, one visible
 * at a time. A four-second timer, opening a contact and sending a message start requests, which
 * ask posts to one shared worker thread; the answers come back through the application's event
 * loop and are drawn by show_contacts and show_history. Pending flags keep one request of each
 * kind out at a time, and a conversation counter tells a late answer from a current one. Both
 * lists compare an answer with what is shown before touching a row, so a poll that brings nothing
 * new redraws nothing.
 */
#include "ui/overlay/panels/chat_widget.h"

#include <algorithm>
#include <limits>

#include <QApplication>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "app/online/chat_service.h"
#include "storage/serial_worker.h"
#include "app/translations.h"
#include "ui/overlay/overlay_log.h"

namespace halv::overlay::widgets {

namespace {

// Held in a function-local static, so it exists from its first use whatever the order in which
// other statics are set up. It is empty until set_chat_service_provider fills it. A panel reads it
// once, in its constructor, so a provider set later reaches only the panels made after it.
std::function<ChatServiceApi*()>& provider_slot() {
  static std::function<ChatServiceApi*()> p;
  return p;
}

// UTF-8 text with letters outside ASCII, so it has to be read with fromUtf8, as show_contacts
// does.
const char kNoContacts[] = "Brak kontaktów (dołącz do firmy)";

// The application's chat service, created by its first get.
class AppChatService : public ChatServiceApi {
 public:
  QVariantList get_contacts() override { return halv::get_chat_service().get_contacts(); }
  QVariantList get_chat_history(const QVariant& friend_id) override {
    return halv::get_chat_service().get_chat_history(friend_id);
  }
  bool send_message(const QVariant& friend_id, const QString& text) override {
    return halv::get_chat_service().send_message(friend_id, text);
  }
  // Overridden although the base class has a version: the inherited fetch_contacts and
  // fetch_chat_history wrap the plain reads in an optional that is always filled, so a failed
  // request would look like an empty answer and clear what is shown.
  std::optional<QVariantList> fetch_contacts() override { return halv::get_chat_service().fetch_contacts(); }
  std::optional<QVariantList> fetch_chat_history(const QVariant& friend_id) override {
    return halv::get_chat_service().fetch_chat_history(friend_id);
  }
};

// Every panel's requests run one after another on this thread: a slow backend delays the
// chat, never the window, and the panels' polls never pile up beside each other.
halv::SerialWorker& chat_lane() {
  static auto* lane = new halv::SerialWorker("chat");  // lives to the end of the process
  return *lane;
}

// A message row's identity: the backend's id where it gives one.
QString message_key(const QVariantMap& m) {
  const QVariant id = m.value(QStringLiteral("id"));
  if (id.isValid() && !id.isNull()) return QStringLiteral("id:") + id.toString();
  // Without an id, sender and text together make the key. The control character between them keeps
  // sender 1 with text 23 apart from sender 12 with text 3. Two equal messages of one sender share
  // a key, but show_history compares whole lists, so the second one still counts as a new row.
  return m.value(QStringLiteral("sender_id")).toString() + QChar(0x1f) + m.value(QStringLiteral("message")).toString();
}

// Counts code points, not UTF-16 units: an emoji outside the basic plane is 1 here and 2 in
// QString::size.
int characters(const QString& text) { return static_cast<int>(text.toUcs4().size()); }

}  // namespace

// Covers the requests, not their answers: the done callbacks are queued to the application's event
// loop, so busy() can stay true until that loop has run.
void ChatWidget::wait_for_requests() { chat_lane().wait_idle(); }

template <class R>
void ChatWidget::ask(std::function<R(ChatServiceApi&)> request, std::function<void(R)> done) {
  // The service pointer and a guarded pointer to the panel are copied before posting, because the
  // panel may be deleted while its request waits or runs. A request must therefore carry its
  // values by copy and touch no member of the panel.
  ChatServiceApi* service = service_;
  QPointer<ChatWidget> self(this);
  chat_lane().post([service, self, request = std::move(request), done = std::move(done)]() mutable {
    R answer = request(*service);
    // The application object is the receiver, so the callback runs on its thread, where widgets
    // live and are deleted. The guard is tested there and not on the worker: the panel cannot
    // vanish between the test and the call to done.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, answer = std::move(answer), done = std::move(done)] {
          if (self) done(answer);
        },
        Qt::QueuedConnection);
  });
}

void set_chat_service_provider(std::function<ChatServiceApi*()> provider) { provider_slot() = std::move(provider); }

MessageBubble::MessageBubble(const QString& text, bool me, QWidget* parent) : QWidget(parent), is_me(me) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 5, 10, 5);
  bubble = new QFrame(this);
  // The style sheets below select by this name. QLabel is itself a QFrame, so a plain QFrame rule
  // would draw the border and background around the text label too.
  bubble->setObjectName(QStringLiteral("bubble"));
  auto* inner = new QVBoxLayout(bubble);
  inner->setContentsMargins(12, 8, 12, 8);
  label = new QLabel(bubble);
  // Another user's text is never read as markup (links, images, rich text).
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 12px; background: transparent; border: none; }"));
  inner->addWidget(label);
  // The stretch takes the free space and pushes the bubble to the other side: own messages sit at
  // the right, the contact's at the left, each with its lower outer corner nearly square.
  if (is_me) {
    bubble->setStyleSheet(QStringLiteral(
        "QFrame#bubble { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(0, 212, 255, 0.25), "
        "stop:1 rgba(157, 78, 221, 0.25)); border: 1px solid rgba(0, 212, 255, 0.4); border-radius: 14px; "
        "border-bottom-right-radius: 2px; }"));
    row->addStretch();
    row->addWidget(bubble);
  } else {
    bubble->setStyleSheet(QStringLiteral(
        "QFrame#bubble { background: rgba(255, 255, 255, 0.08); border: 1px solid rgba(255, 255, 255, 0.15); "
        "border-radius: 14px; border-bottom-left-radius: 2px; }"));
    row->addWidget(bubble);
    row->addStretch();
  }
}

ChatWidget::ChatWidget(const QString& id, const QString& type, QWidget* parent) : BaseOverlayWidget(id, type, parent) {
  // Static, so all panels share it and it outlives each of them: a request still waiting on the
  // worker holds a bare pointer to it. A provider that returns null leaves service_ null, which
  // each request path checks for.
  static AppChatService app_service;
  service_ = provider_slot() ? provider_slot()() : &app_service;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(10);

  contact_view = new QWidget(this);
  auto* cl = new QVBoxLayout(contact_view);
  cl->setContentsMargins(0, 0, 0, 0);
  contacts = new QListWidget(contact_view);
  contacts->setFocusPolicy(Qt::NoFocus);
  contacts->setStyleSheet(QStringLiteral(
      "QListWidget { background: transparent; border: none; outline: none; }"
      "QListWidget::item { background: rgba(255, 255, 255, 0.05); border: 1px solid rgba(255, 255, 255, 0.1); "
      "border-radius: 10px; padding: 12px; margin-bottom: 6px; color: #EEE; }"
      "QListWidget::item:hover { background: rgba(0, 212, 255, 0.1); border: 1px solid rgba(0, 212, 255, 0.3); }"
      "QListWidget::item:selected { background: rgba(0, 212, 255, 0.2); border: 1px solid rgba(0, 212, 255, 0.6); "
      "color: white; }"));
  cl->addWidget(contacts);
  connect(contacts, &QListWidget::itemClicked, this, &ChatWidget::open_conversation);
  layout->addWidget(contact_view);

  conversation_view = new QWidget(this);
  auto* vl = new QVBoxLayout(conversation_view);
  vl->setContentsMargins(0, 0, 0, 0);
  vl->setSpacing(8);
  back = new QPushButton(QStringLiteral("◀ ") + get_tr(QStringLiteral("chat_back"), QStringLiteral("Kontakty")),
                         conversation_view);
  back->setCursor(Qt::PointingHandCursor);
  back->setStyleSheet(QStringLiteral(
      "QPushButton { background: transparent; border: none; color: #00D4FF; font-weight: bold; font-size: 11px; "
      "text-align: left; } QPushButton:hover { text-decoration: underline; }"));
  auto* back_row = new QHBoxLayout;
  back_row->addWidget(back);
  back_row->addStretch();
  vl->addLayout(back_row);
  connect(back, &QPushButton::clicked, this, &ChatWidget::_show_friend_list);
  messages = new QListWidget(conversation_view);
  // Makes the scroll bar count in pixels; the small tolerance at the end of the list in
  // show_history relies on that unit.
  messages->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  messages->setSelectionMode(QAbstractItemView::NoSelection);
  messages->setStyleSheet(QStringLiteral(
      "QListWidget { background: transparent; border: none; }"
      "QScrollBar:vertical { width: 6px; background: rgba(0,0,0,0.1); border-radius: 3px; }"
      "QScrollBar::handle:vertical { background: rgba(0, 212, 255, 0.4); border-radius: 3px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"));
  vl->addWidget(messages, 1);
  auto* input_box = new QFrame(conversation_view);
  input_box->setObjectName(QStringLiteral("input_box"));
  input_box->setStyleSheet(QStringLiteral(
      "QFrame#input_box { background: rgba(0, 0, 0, 0.25); border: 1px solid rgba(0, 212, 255, 0.3); border-radius: 18px; }"));
  auto* il = new QHBoxLayout(input_box);
  il->setContentsMargins(15, 2, 5, 2);
  input = new QLineEdit(input_box);
  // The field holds all that is pasted: the maximum is said below it, never cut silently.
  input->setMaxLength(std::numeric_limits<int>::max());
  input->setToolTip(get_tr(QStringLiteral("chat_max_length"), QStringLiteral("Najwyżej %1 znaków"))
                        .arg(kMaxMessageLength));
  input->setPlaceholderText(get_tr(QStringLiteral("chat_placeholder"), QStringLiteral("Wpisz wiadomość...")));
  input->setFixedHeight(32);
  input->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: white; }"));
  send = new QPushButton(input_box);
  send->setFixedSize(30, 30);
  send->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
  send->setCursor(Qt::PointingHandCursor);
  send->setStyleSheet(QStringLiteral(
      "QPushButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #00D4FF, stop:1 #9D4EDD); "
      "border-radius: 15px; border: none; } QPushButton:hover { background: #00D4FF; }"));
  il->addWidget(input, 1);
  il->addWidget(send);
  input_box->setFixedHeight(input_box->sizeHint().height());
  vl->addWidget(input_box);
  length_note = new QLabel(conversation_view);
  length_note->setTextFormat(Qt::PlainText);
  length_note->setWordWrap(true);
  length_note->hide();
  vl->addWidget(length_note);
  connect(send, &QPushButton::clicked, this, &ChatWidget::_send_message);
  connect(input, &QLineEdit::returnPressed, this, &ChatWidget::_send_message);
  connect(input, &QLineEdit::textChanged, this, &ChatWidget::update_length_note);
  // Hidden from the start, so the panel opens on the contacts; open_conversation and
  // _show_friend_list swap the two views.
  conversation_view->hide();
  layout->addWidget(conversation_view);

  setMinimumSize(320, 200);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  // Asked at once, as the timer's first tick comes a whole interval later. This needs service_ and
  // the contact list to be set up already.
  _refresh_friends();
  polling_timer.setParent(this);
  connect(&polling_timer, &QTimer::timeout, this, &ChatWidget::_poll_messages);
  polling_timer.start(polling_interval);
}

void ChatWidget::_refresh_friends() {
  if (!service_) {
    show_contacts(QVariantList());
    return;
  }
  if (contacts_pending_) return;  // the last request is still out: no second one beside it
  // Set before the request goes and cleared first in its callback, whether it failed or not. Left
  // set, it would stop all later refreshes.
  contacts_pending_ = true;
  ask<std::optional<QVariantList>>([](ChatServiceApi& api) { return api.fetch_contacts(); },
                                   [this](const std::optional<QVariantList>& list) {
                                     contacts_pending_ = false;
                                     show_contacts(list);
                                   });
}

void ChatWidget::show_contacts(const std::optional<QVariantList>& answer) {
  // A failed request leaves the list as it is; only a first one shows the empty row.
  if (!answer && contacts_shown_) return;
  // A failed first request becomes an empty list here, and contacts_shown_ is then set, so later
  // failures return above.
  const QVariantList list = answer.value_or(QVariantList());
  if (contacts_shown_ && list == shown_contacts_) return;  // nothing changed: nothing redrawn
  contacts_shown_ = true;
  shown_contacts_ = list;
  const int scrolled = contacts->verticalScrollBar()->value();
  contacts->clear();
  if (list.isEmpty()) {
    auto* item = new QListWidgetItem(QString::fromUtf8(kNoContacts), contacts);
    // Without flags the row cannot be selected, and open_conversation turns it away because it is
    // not enabled.
    item->setFlags(Qt::NoItemFlags);
    return;
  }
  for (const QVariant& c : list) {
    const QVariantMap m = c.toMap();
    QString name = m.value(QStringLiteral("name")).toString();
    // Only a missing name is replaced; a name that is present but empty stays empty.
    if (!m.contains(QStringLiteral("name"))) name = QStringLiteral("Unknown");
    const int unread = m.value(QStringLiteral("unread"), 0).toInt();
    auto* item = new QListWidgetItem(unread > 0 ? QStringLiteral("%1 (%2)").arg(name).arg(unread) : name, contacts);
    // The id travels with the row, and open_conversation takes it from there. With 3 unread
    // messages a nameless contact reads Unknown (3).
    item->setData(Qt::UserRole, m.value(QStringLiteral("id")));
    if (unread > 0) item->setForeground(QColor(QStringLiteral("#00D4FF")));
  }
  contacts->verticalScrollBar()->setValue(scrolled);
}

void ChatWidget::open_conversation(QListWidgetItem* item) {
  if (!item || !(item->flags() & Qt::ItemIsEnabled)) return;
  current_friend_id = item->data(Qt::UserRole);
  // Raised on opening and on leaving, so an answer asked for before either no longer matches. The
  // rows and their keys are cleared together, since show_history takes the keys as a true record
  // of the rows.
  ++conversation_;
  messages->clear();
  shown_messages_.clear();
  scroll_to_end_ = true;
  // Shown and laid out first: the bubbles take the message list's width, which a hidden list
  // does not have yet.
  contact_view->hide();
  conversation_view->show();
  // Layouts normally settle when events are next processed. Activating the outer one and then the
  // inner one gives the message list its real width now, before bubbles are measured against it.
  if (layout()) layout()->activate();
  if (conversation_view->layout()) conversation_view->layout()->activate();
  _load_chat_history(current_friend_id);
}

void ChatWidget::_show_friend_list() {
  // An invalid id is the mark of the contact list: it stops history polls, sending and the
  // resizing of bubbles. The old rows stay, hidden, until the next opening clears them.
  current_friend_id = QVariant();
  ++conversation_;
  conversation_view->hide();
  contact_view->show();
}

void ChatWidget::_load_chat_history(const QVariant& friend_id) {
  if (!service_ || !friend_id.isValid()) return;
  if (history_pending_) {
    history_again_ = true;  // asked once more when the one out comes back
    return;
  }
  history_pending_ = true;
  history_again_ = false;
  // The number the answer is checked against. Open one contact (1), go back (2) and open another
  // (3) while the first request is out: its answer carries 1, is dropped, and the callback asks
  // for the contact now open.
  const quint64 conversation = conversation_;
  ask<std::optional<QVariantList>>(
      [friend_id](ChatServiceApi& api) { return api.fetch_chat_history(friend_id); },
      [this, conversation](const std::optional<QVariantList>& history) {
        history_pending_ = false;
        // A failed poll keeps the conversation shown; an answer for a conversation left since
        // is not this one's.
        if (history && conversation == conversation_) show_history(*history);
        // A conversation opened, or a message sent, while the request was out needs a fresh one.
        if ((history_again_ || conversation != conversation_) && current_friend_id.isValid())
          _load_chat_history(current_friend_id);
      });
}

void ChatWidget::show_history(const QVariantList& history) {
  QStringList keys;
  keys.reserve(history.size());
  for (const QVariant& v : history) keys << message_key(v.toMap());
  // For an empty conversation both lists are empty and this returns with scroll_to_end_ still set,
  // so the first message to arrive is scrolled to.
  if (keys == shown_messages_) return;
  QScrollBar* bar = messages->verticalScrollBar();
  // A player who scrolled up to read stays where they are; one at the end follows new messages.
  const bool at_end = scroll_to_end_ || bar->value() >= bar->maximum() - 4;
  const int scrolled = bar->value();
  int first_new = 0;
  // With rows a, b shown and a, b, c received, first_new becomes 2 and one bubble is added. If the
  // start differs or rows are gone, the list is built again from 0.
  const bool appended = keys.size() > shown_messages_.size() &&
                        std::equal(shown_messages_.begin(), shown_messages_.end(), keys.begin());
  if (appended) {
    first_new = static_cast<int>(shown_messages_.size());
  } else {
    messages->clear();
  }
  const QString contact = current_friend_id.toString();
  for (int i = first_new; i < history.size(); ++i) {
    const QVariantMap m = history[i].toMap();
    // Anyone who is not the contact counts as the player; ids are compared as text, so a number
    // and a string with the same digits match.
    const bool me = m.value(QStringLiteral("sender_id")).toString() != contact;
    auto* bubble = new MessageBubble(m.value(QStringLiteral("message")).toString(), me);
    // The width has to be fixed before the size hint is taken, because the height of wrapped text
    // depends on it.
    bubble->setFixedWidth(std::max(0, messages->width() - 30));
    auto* item = new QListWidgetItem(messages);
    item->setSizeHint(bubble->sizeHint());
    messages->setItemWidget(item, bubble);
  }
  shown_messages_ = keys;
  scroll_to_end_ = false;
  if (at_end)
    messages->scrollToBottom();
  else
    bar->setValue(scrolled);
}

void ChatWidget::update_length_note() {
  const int length = characters(input->text());
  const bool too_long = length > kMaxMessageLength;
  // At 1799 characters there is no note, at 1800 it reads 1800 / 2000, and from 2001 it is the red
  // warning. The untrimmed text is counted, so outer spaces add to the figure although
  // _send_message drops them.
  if (length < kLengthNoteFrom) {
    if (!length_note->isHidden()) length_note->hide();
    return;
  }
  const QString text =
      too_long ? get_tr(QStringLiteral("chat_too_long"),
                        QStringLiteral("Wiadomość jest za długa: %1 z najwyżej %2 znaków. Skróć ją, aby wysłać."))
                     .arg(length)
                     .arg(kMaxMessageLength)
               : get_tr(QStringLiteral("chat_length_left"), QStringLiteral("%1 / %2 znaków")).arg(length).arg(kMaxMessageLength);
  length_note->setText(text);
  length_note->setStyleSheet(too_long ? QStringLiteral("QLabel { color: #FF6B6B; font-size: 11px; background: transparent; }")
                                      : QStringLiteral("QLabel { color: #AAB; font-size: 11px; background: transparent; }"));
  send->setEnabled(!too_long);
  if (length_note->isHidden()) length_note->show();
}

void ChatWidget::_send_message() {
  const QString text = input->text().trimmed();
  if (text.isEmpty() || !current_friend_id.isValid() || !service_ || send_pending_) return;
  // Too long: the note under the field says so; nothing is cut and nothing goes.
  if (characters(text) > kMaxMessageLength) {
    update_length_note();
    return;
  }
  send_pending_ = true;
  // Copied now, since another contact may be open by the time the worker runs the request.
  const QVariant friend_id = current_friend_id;
  ask<bool>([friend_id, text](ChatServiceApi& api) { return api.send_message(friend_id, text); },
            [this, text](bool sent) {
              send_pending_ = false;
              if (!sent) return;  // the typed text stays in the field
              // What the player typed meanwhile is theirs: only the sent text leaves the field.
              if (input->text().trimmed() == text) input->clear();
              // No bubble is added for the sent text directly; it appears when the reloaded
              // history contains it.
              if (current_friend_id.isValid()) _load_chat_history(current_friend_id);
            });
}

void ChatWidget::_poll_messages() {
  // A hidden panel makes no requests; the timer keeps running, so polling resumes with the first
  // tick after it is shown.
  if (!isVisible()) return;
  _refresh_friends();
  if (current_friend_id.isValid()) _load_chat_history(current_friend_id);
}

void ChatWidget::resizeEvent(QResizeEvent* event) {
  BaseOverlayWidget::resizeEvent(event);
  if (!current_friend_id.isValid()) return;
  // Wrapped bubbles change height with the width, so each row's size hint is renewed along with
  // it.
  for (int i = 0; i < messages->count(); ++i)
    if (auto* b = qobject_cast<MessageBubble*>(messages->itemWidget(messages->item(i)))) {
      b->setFixedWidth(std::max(0, messages->width() - 30));
      messages->item(i)->setSizeHint(b->sizeHint());
    }
}

void ChatWidget::paintEvent(QPaintEvent* event) {
  if (widget_id == QLatin1String("chat_window_widget")) return;
  BaseOverlayWidget::paintEvent(event);
}

}  // namespace halv::overlay::widgets
