#include "ui/overlay/panels/chat_widget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "app/online/chat_service.h"
#include "app/translations.h"
#include "ui/overlay/overlay_log.h"

namespace halv::overlay::widgets {

namespace {

std::function<ChatServiceApi*()>& provider_slot() {
  static std::function<ChatServiceApi*()> p;
  return p;
}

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
};

}  // namespace

void set_chat_service_provider(std::function<ChatServiceApi*()> provider) { provider_slot() = std::move(provider); }

MessageBubble::MessageBubble(const QString& text, bool me, QWidget* parent) : QWidget(parent), is_me(me) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 5, 10, 5);
  bubble = new QFrame(this);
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
  connect(send, &QPushButton::clicked, this, &ChatWidget::_send_message);
  connect(input, &QLineEdit::returnPressed, this, &ChatWidget::_send_message);
  conversation_view->hide();
  layout->addWidget(conversation_view);

  setMinimumSize(320, 200);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  _refresh_friends();
  polling_timer.setParent(this);
  connect(&polling_timer, &QTimer::timeout, this, &ChatWidget::_poll_messages);
  polling_timer.start(polling_interval);
}

void ChatWidget::_refresh_friends() {
  const QVariantList list = service_ ? service_->get_contacts() : QVariantList();
  contacts->clear();
  if (list.isEmpty()) {
    auto* item = new QListWidgetItem(QString::fromUtf8(kNoContacts), contacts);
    item->setFlags(Qt::NoItemFlags);
    return;
  }
  for (const QVariant& c : list) {
    const QVariantMap m = c.toMap();
    QString name = m.value(QStringLiteral("name")).toString();
    if (!m.contains(QStringLiteral("name"))) name = QStringLiteral("Unknown");
    const int unread = m.value(QStringLiteral("unread"), 0).toInt();
    auto* item = new QListWidgetItem(unread > 0 ? QStringLiteral("%1 (%2)").arg(name).arg(unread) : name, contacts);
    item->setData(Qt::UserRole, m.value(QStringLiteral("id")));
    if (unread > 0) item->setForeground(QColor(QStringLiteral("#00D4FF")));
  }
}

void ChatWidget::open_conversation(QListWidgetItem* item) {
  if (!item || !(item->flags() & Qt::ItemIsEnabled)) return;
  current_friend_id = item->data(Qt::UserRole);
  // Shown and laid out first: the bubbles take the message list's width, which a hidden list
  // does not have yet.
  contact_view->hide();
  conversation_view->show();
  if (layout()) layout()->activate();
  if (conversation_view->layout()) conversation_view->layout()->activate();
  _load_chat_history(current_friend_id);
}

void ChatWidget::_show_friend_list() {
  current_friend_id = QVariant();
  conversation_view->hide();
  contact_view->show();
}

void ChatWidget::_load_chat_history(const QVariant& friend_id) {
  const QVariantList history = service_ ? service_->get_chat_history(friend_id) : QVariantList();
  messages->clear();
  const QString contact = friend_id.toString();
  for (const QVariant& v : history) {
    const QVariantMap m = v.toMap();
    const bool me = m.value(QStringLiteral("sender_id")).toString() != contact;
    auto* bubble = new MessageBubble(m.value(QStringLiteral("message")).toString(), me);
    bubble->setFixedWidth(std::max(0, messages->width() - 30));
    auto* item = new QListWidgetItem(messages);
    item->setSizeHint(bubble->sizeHint());
    messages->setItemWidget(item, bubble);
  }
  messages->scrollToBottom();
}

void ChatWidget::_send_message() {
  const QString text = input->text().trimmed();
  if (text.isEmpty() || !current_friend_id.isValid() || !service_) return;
  if (service_->send_message(current_friend_id, text)) {
    input->clear();
    _load_chat_history(current_friend_id);
  }
}

void ChatWidget::_poll_messages() {
  if (!isVisible()) return;
  _refresh_friends();
  if (current_friend_id.isValid()) _load_chat_history(current_friend_id);
}

void ChatWidget::resizeEvent(QResizeEvent* event) {
  BaseOverlayWidget::resizeEvent(event);
  if (!current_friend_id.isValid()) return;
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
