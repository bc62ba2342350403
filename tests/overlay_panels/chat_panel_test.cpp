// The chat panel over a scripted chat service: contact rows, sides of the bubbles, other
// users' text shown as typed, sending (the typed text kept when the send fails) and polling.
#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>

#include "app/online/chat_service.h"
#include "backend_fixture.h"
#include "panels_support.h"
#include "storage/zorvik_api_wrapper.h"
#include "ui/overlay/panels/chat_widget.h"

using namespace halv::overlay::widgets;
using backend_testing::Script;
using backend_testing::Store;

namespace {

struct ScriptedChat : ChatServiceApi {
  QVariantList contacts, history;
  bool accept = true;
  int contact_calls = 0, history_calls = 0;
  QStringList sent;
  QVariantList get_contacts() override {
    ++contact_calls;
    return contacts;
  }
  QVariantList get_chat_history(const QVariant&) override {
    ++history_calls;
    return history;
  }
  bool send_message(const QVariant&, const QString& text) override {
    sent << text;
    if (accept) history << QVariantMap{{"message", text}, {"sender_id", 3}};
    return accept;
  }
};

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
  void TearDown() override { set_chat_service_provider(nullptr); }
  ScriptedChat chat;
};

MessageBubble* bubble(ChatWidget& w, int row) {
  return qobject_cast<MessageBubble*>(w.messages->itemWidget(w.messages->item(row)));
}

}  // namespace

TEST_F(ChatPanel, ContactsConversationAndSides) {
  ChatWidget w("chat_1", "chat");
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
  ASSERT_EQ(w.contacts->count(), 1);
  EXPECT_EQ(w.contacts->item(0)->text(), "Brak kontaktów (dołącz do firmy)");
  EXPECT_EQ(w.contacts->item(0)->flags(), Qt::NoItemFlags);
  w.open_conversation(w.contacts->item(0));
  EXPECT_FALSE(w.current_friend_id.isValid());
}

TEST_F(ChatPanel, SendingKeepsTheTextWhenTheBackendRefuses) {
  ChatWidget w("chat_1", "chat");
  w.input->setText("hello");
  w._send_message();  // no conversation open
  EXPECT_TRUE(chat.sent.isEmpty());
  w.open_conversation(w.contacts->item(0));
  w.input->setText("   ");
  w._send_message();
  EXPECT_TRUE(chat.sent.isEmpty());

  chat.accept = false;
  w.input->setText("  Jestem w Dreźnie  ");
  w._send_message();
  EXPECT_EQ(chat.sent, QStringList{"Jestem w Dreźnie"});
  EXPECT_EQ(w.input->text(), "  Jestem w Dreźnie  ");
  EXPECT_EQ(w.messages->count(), 3);

  chat.accept = true;
  emit w.input->returnPressed();
  EXPECT_EQ(w.input->text(), "");
  EXPECT_EQ(w.messages->count(), 4);
  EXPECT_TRUE(bubble(w, 3)->is_me);
}

TEST_F(ChatPanel, PollsOnlyWhileShownAndBubblesFollowTheWidth) {
  ChatWidget w("chat_1", "chat");
  w.open_conversation(w.contacts->item(0));
  const int contacts = chat.contact_calls, history = chat.history_calls;
  w._poll_messages();  // never shown
  EXPECT_EQ(chat.contact_calls, contacts);
  EXPECT_EQ(chat.history_calls, history);
  w.resize(420, 360);
  w.show();
  QCoreApplication::processEvents();
  w._poll_messages();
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
  halv::init_zorvik_api(backend_testing::logged_in_client(*backend));
  backend->with_store([](Store& s) {
    s.contacts = {QVariantMap{{"id", 7}, {"name", "Ann"}, {"unread", 2}}};
    s.messages.insert("7", QVariantList{QVariantMap{{"message", "<i>hi</i>"}, {"sender_id", 7}}});
  });

  ChatWidget w("chat_1", "chat");
  ASSERT_EQ(w.contacts->count(), 1);
  EXPECT_EQ(w.contacts->item(0)->text(), "Ann (2)");
  w.open_conversation(w.contacts->item(0));
  ASSERT_EQ(w.messages->count(), 1);
  EXPECT_FALSE(bubble(w, 0)->is_me);
  EXPECT_EQ(bubble(w, 0)->label->text(), "<i>hi</i>");

  backend->script("POST", "/chat/send", Script::json(500, {{"code", "server_error"}}));
  w.input->setText("Będę o 15:00");
  w._send_message();
  EXPECT_EQ(w.input->text(), "Będę o 15:00");
  EXPECT_EQ(w.messages->count(), 1);
  EXPECT_EQ(backend->requests_to("/chat/send").size(), 1);

  backend->clear_scripts();
  w._send_message();  // the backend takes it now
  EXPECT_EQ(w.input->text(), "");
  ASSERT_EQ(w.messages->count(), 2);
  EXPECT_TRUE(bubble(w, 1)->is_me);
  EXPECT_EQ(bubble(w, 1)->label->text(), "Będę o 15:00");
}
