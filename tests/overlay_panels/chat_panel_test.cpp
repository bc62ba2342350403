// The chat panel over a scripted chat service: contact rows, sides of the bubbles, other
// users' text shown as typed, sending (the typed text kept when the send fails) and polling.
// Its requests run on the chat's worker thread: each step waits until the panel has its answer.
#include <gtest/gtest.h>

#include <mutex>

#include <QDir>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include "app/online/chat_service.h"
#include "backend_fixture.h"
#include "panels_support.h"
#include "storage/zorvik_api_wrapper.h"
#include "ui/overlay/panels/chat_widget.h"

using namespace halv::overlay::widgets;
using backend_testing::Script;
using backend_testing::Store;

namespace {

// Called on the chat's worker thread; the test changes it only while the panel is idle.
struct ScriptedChat : ChatServiceApi {
  std::mutex mutex;
  QVariantList contacts, history;
  bool accept = true;
  bool fail_reads = false;  // the reads fail (no answer) instead of giving a list
  int contact_calls = 0, history_calls = 0;
  QStringList sent;
  QVariantList get_contacts() override { return fetch_contacts().value_or(QVariantList()); }
  QVariantList get_chat_history(const QVariant& id) override { return fetch_chat_history(id).value_or(QVariantList()); }
  std::optional<QVariantList> fetch_contacts() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++contact_calls;
    if (fail_reads) return std::nullopt;
    return contacts;
  }
  std::optional<QVariantList> fetch_chat_history(const QVariant&) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++history_calls;
    if (fail_reads) return std::nullopt;
    return history;
  }
  bool send_message(const QVariant&, const QString& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    sent << text;
    if (accept) history << QVariantMap{{"message", text}, {"sender_id", 3}};
    return accept;
  }
};

// Until the panel has the answers of every request it sent.
void settle(ChatWidget& w) {
  ASSERT_TRUE(app_testing::wait_until([&] { return !w.busy(); }, 30000)) << "the chat's requests never came back";
  QCoreApplication::processEvents();
}

class ChatPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    panels_testing::set_up();
    chat.contacts = {QVariantMap{{"id", 7}, {"name", "Ala"}, {"unread", 2}}, QVariantMap{{"id", 8}, {"name", "Olek"}},
                     QVariantMap{{"id", 9}}};
    chat.history = {QVariantMap{{"message", "Cześć, jedziesz do Berlina?"}, {"sender_id", 7}},
                    QVariantMap{{"message", "Tak, z jabłkami. Będę za godzinę."}, {"sender_id", 3}},
                    QVariantMap{{"message", "<b>Uwaga</b> <a href='http://x'>link</a> <img src='x.png'>"}, {"sender_id", "7"}}};
    set_chat_service_provider([this] { return &chat; });
  }
  void TearDown() override {
    ChatWidget::wait_for_requests();
    set_chat_service_provider(nullptr);
  }
  ScriptedChat chat;
};

// Shown on screen with the first contact's conversation open and loaded.
void show_first_conversation(ChatWidget& w) {
  w.resize(420, 360);
  w.show();
  settle(w);
  w.open_conversation(w.contacts->item(0));
  settle(w);
}

MessageBubble* bubble(ChatWidget& w, int row) {
  return qobject_cast<MessageBubble*>(w.messages->itemWidget(w.messages->item(row)));
}

}  // namespace

TEST_F(ChatPanel, ContactsConversationAndSides) {
  ChatWidget w("chat_1", "chat");
  settle(w);
  ASSERT_EQ(w.contacts->count(), 3);
  EXPECT_EQ(w.contacts->item(0)->text(), "Ala (2)");
  EXPECT_EQ(w.contacts->item(0)->foreground().color(), QColor("#00D4FF"));
  EXPECT_EQ(w.contacts->item(1)->text(), "Olek");
  EXPECT_EQ(w.contacts->item(1)->foreground().style(), Qt::NoBrush);
  EXPECT_EQ(w.contacts->item(2)->text(), "Unknown");
  EXPECT_TRUE(w.polling_timer.isActive());
  EXPECT_EQ(w.polling_timer.interval(), 4000);

  w.open_conversation(w.contacts->item(0));
  EXPECT_EQ(w.current_friend_id, QVariant(7));
  EXPECT_TRUE(w.contact_view->isHidden());
  settle(w);
  ASSERT_EQ(w.messages->count(), 3);
  EXPECT_FALSE(bubble(w, 0)->is_me);
  EXPECT_TRUE(bubble(w, 1)->is_me);
  EXPECT_FALSE(bubble(w, 2)->is_me);  // "7" as text is the contact too
  // Another user's markup is shown as the characters they typed.
  EXPECT_EQ(bubble(w, 2)->label->textFormat(), Qt::PlainText);
  EXPECT_EQ(bubble(w, 2)->label->text(), chat.history[2].toMap().value("message").toString());

  w._show_friend_list();
  EXPECT_FALSE(w.current_friend_id.isValid());
  EXPECT_TRUE(w.conversation_view->isHidden());

  chat.contacts.clear();
  w._refresh_friends();
  settle(w);
  ASSERT_EQ(w.contacts->count(), 1);
  EXPECT_EQ(w.contacts->item(0)->text(), "Brak kontaktów (dołącz do firmy)");
  EXPECT_EQ(w.contacts->item(0)->flags(), Qt::NoItemFlags);
  w.open_conversation(w.contacts->item(0));
  EXPECT_FALSE(w.current_friend_id.isValid());
}

TEST_F(ChatPanel, SendingKeepsTheTextWhenTheBackendRefuses) {
  ChatWidget w("chat_1", "chat");
  settle(w);
  w.input->setText("hello");
  w._send_message();  // no conversation open
  settle(w);
  EXPECT_TRUE(chat.sent.isEmpty());
  w.open_conversation(w.contacts->item(0));
  settle(w);
  w.input->setText("   ");
  w._send_message();
  settle(w);
  EXPECT_TRUE(chat.sent.isEmpty());

  chat.accept = false;
  w.input->setText("  Jestem w Dreźnie  ");
  w._send_message();
  settle(w);
  EXPECT_EQ(chat.sent, QStringList{"Jestem w Dreźnie"});
  EXPECT_EQ(w.input->text(), "  Jestem w Dreźnie  ");
  EXPECT_EQ(w.messages->count(), 3);

  chat.accept = true;
  emit w.input->returnPressed();
  settle(w);
  EXPECT_EQ(w.input->text(), "");
  EXPECT_EQ(w.messages->count(), 4);
  EXPECT_TRUE(bubble(w, 3)->is_me);
}

// The longest message is said before it could be sent: a longer text stays whole in the
// field, the note under it says how long it is and what the maximum is, and nothing goes.
TEST_F(ChatPanel, ALongMessageIsToldBeforeSendingAndNeverCut) {
  ChatWidget w("chat_1", "chat");
  show_first_conversation(w);
  EXPECT_TRUE(w.input->toolTip().contains(QString::number(ChatWidget::kMaxMessageLength)));
  EXPECT_TRUE(w.length_note->isHidden());

  const QString pasted(102001, QLatin1Char('x'));
  w.input->clear();
  w.input->insert(pasted);
  EXPECT_EQ(w.input->text().size(), 102001) << "the field keeps all that was pasted";
  EXPECT_TRUE(w.length_note->isVisible());
  EXPECT_TRUE(w.length_note->text().contains("102001")) << w.length_note->text().toStdString();
  EXPECT_TRUE(w.length_note->text().contains(QString::number(ChatWidget::kMaxMessageLength)));
  EXPECT_FALSE(w.send->isEnabled());
  w._send_message();
  emit w.input->returnPressed();
  settle(w);
  EXPECT_TRUE(chat.sent.isEmpty());
  EXPECT_EQ(w.input->text().size(), 102001);

  // At the maximum (emoji count as one character each) it goes.
  const QString longest = QString(ChatWidget::kMaxMessageLength - 1, QLatin1Char('y')) + QString::fromUtf8("🚚");
  w.input->setText(longest);
  EXPECT_TRUE(w.send->isEnabled());
  EXPECT_TRUE(w.length_note->text().contains(QStringLiteral("%1 / %1").arg(ChatWidget::kMaxMessageLength)))
      << w.length_note->text().toStdString();
  const QString dir = app_testing::screenshots_dir("overlay_panels");
  w.input->setText(pasted.left(2500));
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.grab().save(dir + "/chat_too_long.png"));
  w.input->setText(longest);
  w._send_message();
  settle(w);
  EXPECT_EQ(chat.sent, QStringList{longest});
  EXPECT_EQ(w.input->text(), "");
  EXPECT_TRUE(w.length_note->isHidden());
}

// New messages are added below the ones shown: a player who scrolled up to read stays where
// they are, one at the end follows them; a failed poll leaves the conversation as it was.
TEST_F(ChatPanel, NewMessagesNeverMoveAPlayerWhoScrolledUp) {
  {
    std::lock_guard<std::mutex> lock(chat.mutex);
    chat.history.clear();
    for (int i = 0; i < 60; ++i)
      chat.history << QVariantMap{{"id", i}, {"message", QStringLiteral("Wiadomość %1").arg(i)}, {"sender_id", i % 2 ? 7 : 3}};
  }
  ChatWidget w("chat_1", "chat");
  show_first_conversation(w);
  ASSERT_EQ(w.messages->count(), 60);
  QScrollBar* bar = w.messages->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum()) << "a conversation opens at its newest message";

  bar->setValue(bar->maximum() / 3);  // the player reads something older
  const int reading = bar->value();
  QWidget* first_row = w.messages->itemWidget(w.messages->item(0));
  auto add = [&](int n) {
    std::lock_guard<std::mutex> lock(chat.mutex);
    for (int i = 0; i < n; ++i) {
      const int id = static_cast<int>(chat.history.size());
      chat.history << QVariantMap{{"id", id}, {"message", QStringLiteral("Nowa %1").arg(id)}, {"sender_id", 7}};
    }
  };
  add(3);
  w._poll_messages();
  settle(w);
  ASSERT_EQ(w.messages->count(), 63);
  EXPECT_EQ(bar->value(), reading) << "the player who scrolled up was moved";
  EXPECT_EQ(w.messages->itemWidget(w.messages->item(0)), first_row) << "the rows shown were rebuilt";
  EXPECT_EQ(bubble(w, 62)->label->text(), "Nowa 62");

  // A poll with nothing new touches nothing; a failed one keeps what is shown.
  w._poll_messages();
  settle(w);
  EXPECT_EQ(bar->value(), reading);
  chat.fail_reads = true;
  w._poll_messages();
  settle(w);
  EXPECT_EQ(w.messages->count(), 63);
  EXPECT_EQ(w.contacts->count(), 3);
  EXPECT_EQ(bar->value(), reading);
  chat.fail_reads = false;

  // At the end, the view follows what comes.
  bar->setValue(bar->maximum());
  add(2);
  w._poll_messages();
  settle(w);
  ASSERT_EQ(w.messages->count(), 65);
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(w.messages->itemWidget(w.messages->item(0)), first_row);
}

TEST_F(ChatPanel, PollsOnlyWhileShownAndBubblesFollowTheWidth) {
  ChatWidget w("chat_1", "chat");
  settle(w);
  w.open_conversation(w.contacts->item(0));
  settle(w);
  const int contacts = chat.contact_calls, history = chat.history_calls;
  w._poll_messages();  // never shown
  settle(w);
  EXPECT_EQ(chat.contact_calls, contacts);
  EXPECT_EQ(chat.history_calls, history);
  w.resize(420, 360);
  w.show();
  QCoreApplication::processEvents();
  w._poll_messages();
  settle(w);
  EXPECT_EQ(chat.contact_calls, contacts + 1);
  EXPECT_EQ(chat.history_calls, history + 1);
  w.resize(520, 400);
  QCoreApplication::processEvents();
  for (int i = 0; i < w.messages->count(); ++i) EXPECT_EQ(bubble(w, i)->width(), w.messages->width() - 30);

  // A look at the conversation over a game-like backdrop.
  w.set_background_enabled(true);
  QCoreApplication::processEvents();
  QImage sheet(w.width() + 40, w.height() + 40, QImage::Format_ARGB32);
  QPainter p(&sheet);
  p.fillRect(sheet.rect(), QColor(70, 84, 96));
  p.drawPixmap(20, 20, w.grab());
  p.end();
  const QString dir = app_testing::screenshots_dir("overlay_panels");
  ASSERT_TRUE(sheet.save(dir + "/chat_conversation.png"));
}

TEST_F(ChatPanel, WithoutAChatServiceTheListIsEmptyAndNothingIsSent) {
  set_chat_service_provider(nullptr);
  ChatWidget w("chat_window_widget", "chat");
  settle(w);
  ASSERT_EQ(w.contacts->count(), 1);
  w.input->setText("x");
  w._send_message();
  EXPECT_EQ(w.input->text(), "x");
}

// The panel over the application's chat service and the local HTTPS backend.
TEST(ChatPanelOverHttps, ConversationAndAFailedSendThatKeepsTheText) {
  panels_testing::set_up();
  set_chat_service_provider(nullptr);
  auto backend = backend_testing::start_backend();
  ASSERT_TRUE(backend);
  backend_testing::trust(*backend);
  const auto api = halv::init_zorvik_api(backend_testing::logged_in_client(*backend));
  backend->with_store([](Store& s) {
    s.contacts = {QVariantMap{{"id", 7}, {"name", "Ann"}, {"unread", 2}}};
    s.messages.insert("7", QVariantList{QVariantMap{{"message", "<i>hi</i>"}, {"sender_id", 7}}});
  });

  ChatWidget w("chat_1", "chat");
  settle(w);
  ASSERT_EQ(w.contacts->count(), 1);
  EXPECT_EQ(w.contacts->item(0)->text(), "Ann (2)");
  w.open_conversation(w.contacts->item(0));
  settle(w);
  ASSERT_EQ(w.messages->count(), 1);
  EXPECT_FALSE(bubble(w, 0)->is_me);
  EXPECT_EQ(bubble(w, 0)->label->text(), "<i>hi</i>");

  backend->script("POST", "/chat/send", Script::json(500, {{"code", "server_error"}}));
  w.input->setText("Będę o 15:00");
  w._send_message();
  settle(w);
  EXPECT_EQ(w.input->text(), "Będę o 15:00");
  EXPECT_EQ(w.messages->count(), 1);
  EXPECT_EQ(backend->requests_to("/chat/send").size(), 1);

  backend->clear_scripts();
  w._send_message();  // the backend takes it now
  settle(w);
  EXPECT_EQ(w.input->text(), "");
  ASSERT_EQ(w.messages->count(), 2);
  EXPECT_TRUE(bubble(w, 1)->is_me);
  EXPECT_EQ(bubble(w, 1)->label->text(), "Będę o 15:00");

  // A backend that answers slowly (here: later than the request's time-out) never holds up
  // the window: the poll returns at once with its requests still out, the player types
  // meanwhile, and the answers that never came leave the contacts and the conversation shown.
  w.resize(420, 360);
  w.show();
  settle(w);
  api->set_request_timeout_ms(1500);
  Script slow = Script::json(200, {{"success", true}, {"contacts", QVariantList()}});
  slow.delay_ms = 6000;
  backend->script("GET", "/chat/contacts", slow);
  Script slow_history = Script::json(200, {{"success", true}, {"messages", QVariantList()}});
  slow_history.delay_ms = 6000;
  backend->script("GET", "/chat/history", slow_history);
  w._poll_messages();
  // Back at once: nothing of the answer could have been handled on this thread yet.
  EXPECT_TRUE(w.busy()) << "the poll waited for the backend on the window's thread";
  QTest::keyClicks(w.input, "Za godzine");
  EXPECT_EQ(w.input->text(), "Za godzine");
  settle(w);
  EXPECT_EQ(w.messages->count(), 2) << "a failed poll emptied the conversation";
  EXPECT_EQ(w.contacts->count(), 1);
  EXPECT_EQ(w.contacts->item(0)->text(), "Ann (2)");
  EXPECT_EQ(w.input->text(), "Za godzine");
  api->set_request_timeout_ms(halv::ZorvikAPIWrapper::kRequestTimeoutMs);
}
