// The assistant tab: cards by priority, newest on top, the placeholder, removal by id, the
// status line, texts shown as plain text, and the real assistant driving the tab through the
// main window's wiring, with a screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/assistant/ai_copilot.h"
#include "app/assistant/assistant_rules.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "ui/dashboard/assistant_tab.h"
#include "ui/dashboard/job_panel.h"
#include "ui/dashboard/main_window_handlers.h"

using namespace halv;

namespace {

// Drives a JobPanel through its public calls and reads the outcome from the widgets of its
// assistant tab, looked up by object name. A card is a frame named "suggestion_" plus the tip's
// id, and its labels are found as SuggestionTitle, SuggestionMessage and SuggestionHint. Most
// tests hand tips straight to the panel; the last one puts an AICopilot in front of it, so a tip
// travels from telemetry through a rule and evaluate() to a card. The application and the language
// have to be in place before the panel is built, which the fixture's base class sees to.
QString u(const char* s) { return QString::fromUtf8(s); }

// The message is derived from the id, so "p0" carries "Message of p0". A hint left out is nullopt,
// which differs from an optional that holds an empty string; the hint test passes both.
Suggestion tip(const QString& id, SuggestionPriority priority, const QString& title = "Title",
               std::optional<QString> hint = std::nullopt) {
  Suggestion s;
  s.id = id;
  s.priority = priority;
  s.title = title;
  s.message = "Message of " + id;
  s.action_hint = std::move(hint);
  return s;
}

QString child_text(QWidget* w, const char* name) {
  auto* label = w->findChild<QLabel*>(QString::fromLatin1(name));
  return label ? label->text() : QStringLiteral("<none>");
}

// Keeps the order of tab.cards(), topmost first, so a comparison with a list checks the stacking
// as well as the ids.
QStringList card_names(const AssistantTab& tab) {
  QStringList out;
  for (QFrame* card : tab.cards()) out << card->objectName();
  return out;
}

// A base class rather than SetUp code, because base classes are constructed before the fixture's
// members. A QWidget needs an existing QApplication, and the expected texts are the Polish ones
// the panel picks up when it is built.
struct AppFirst {
  AppFirst() {
    app_testing::ensure_app();
    set_language("pl");
  }
};

class Assistant : public ::testing::Test, AppFirst {
 protected:
  JobPanel panel;
  // Bound from panel, so it has to stay declared below it: members are initialised in declaration
  // order.
  AssistantTab& tab = *panel.assistant_tab;
};

TEST_F(Assistant, TheFifthSubTab) {
  EXPECT_EQ(panel.sub_tabs->widget(4), panel.assistant_tab);
  EXPECT_EQ(panel.sub_tabs->tabText(4), u("🤖 Asystent AI"));
  // isHidden() tells whether the widget itself was hidden. isVisible() would be false here in
  // either case, as the panel is not on screen.
  EXPECT_FALSE(tab.placeholder->isHidden());
  EXPECT_EQ(tab.placeholder->text(), u("✅ Brak sugestii - wszystko w porządku!"));
  EXPECT_EQ(tab.status_label->text(), u("● Aktywny"));
}

TEST_F(Assistant, CardColoursByPriority) {
  struct Case {
    SuggestionPriority priority;
    const char* background;
    const char* colour;
  };
  // The value 9 matches none of the four named priorities and is expected to take the colours of
  // LOW.
  const Case cases[] = {
      {SuggestionPriority::LOW, "rgba(0, 100, 200, 0.3)", "#00D4FF"},
      {SuggestionPriority::MEDIUM, "rgba(200, 150, 0, 0.3)", "#FFAA00"},
      {SuggestionPriority::HIGH, "rgba(200, 100, 0, 0.3)", "#FF8800"},
      {SuggestionPriority::CRITICAL, "rgba(200, 0, 0, 0.3)", "#FF4444"},
      {static_cast<SuggestionPriority>(9), "rgba(0, 100, 200, 0.3)", "#00D4FF"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString id = QStringLiteral("p%1").arg(n++);
    panel.add_ai_suggestion(tip(id, c.priority));
    // The newest card is on top, so first() is the one just added, although the cards of earlier
    // rows are still there.
    QFrame* card = tab.cards().first();
    ASSERT_EQ(card->objectName(), "suggestion_" + id);
    EXPECT_TRUE(card->styleSheet().contains(QStringLiteral("background: %1").arg(u(c.background)))) << id.toStdString();
    EXPECT_TRUE(card->styleSheet().contains(QStringLiteral("border: 1px solid %1").arg(u(c.colour)))) << id.toStdString();
    EXPECT_TRUE(card->findChild<QLabel*>("SuggestionTitle")->styleSheet().contains(u(c.colour)));
  }
}

TEST_F(Assistant, NewestOnTopRemovalAndThePlaceholder) {
  panel.add_ai_suggestion(tip("first", SuggestionPriority::LOW));
  panel.add_ai_suggestion(tip("second", SuggestionPriority::HIGH));
  // The outer parentheses keep the commas of the braced list from being read as separate macro
  // arguments.
  EXPECT_EQ(card_names(tab), (QStringList{"suggestion_second", "suggestion_first"}));
  EXPECT_TRUE(tab.placeholder->isHidden());

  // An id without a card changes nothing.
  panel.remove_ai_suggestion("nothing");
  EXPECT_EQ(card_names(tab), (QStringList{"suggestion_second", "suggestion_first"}));
  EXPECT_TRUE(tab.placeholder->isHidden());

  panel.remove_ai_suggestion("second");
  EXPECT_EQ(card_names(tab), QStringList{"suggestion_first"});
  EXPECT_TRUE(tab.placeholder->isHidden());
  panel.remove_ai_suggestion("first");
  EXPECT_TRUE(tab.cards().isEmpty());
  EXPECT_FALSE(tab.placeholder->isHidden());
  // findChildren walks the object tree, so this fails for a card that was merely dropped from the
  // list or the layout and still belongs to the tab.
  EXPECT_TRUE(tab.findChildren<QFrame*>("suggestion_first").isEmpty()) << "a removed card is deleted";

  // Every call adds a card; a removal takes the topmost of an id.
  panel.add_ai_suggestion(tip("same", SuggestionPriority::LOW, "old"));
  panel.add_ai_suggestion(tip("same", SuggestionPriority::LOW, "new"));
  ASSERT_EQ(tab.cards().size(), 2);
  panel.remove_ai_suggestion("same");
  ASSERT_EQ(tab.cards().size(), 1);
  EXPECT_EQ(child_text(tab.cards().first(), "SuggestionTitle"), "old");
  EXPECT_TRUE(tab.placeholder->isHidden());
}

TEST_F(Assistant, HintLineOnlyWithAHint) {
  // An optional holding an empty string does have a value, yet it must give no hint line, just
  // like nullopt. A null second member means that no label may exist at all.
  const std::pair<std::optional<QString>, const char*> cases[] = {
      {std::nullopt, nullptr}, {QString(), nullptr}, {QString("Zwolnij"), "💡 Zwolnij"}};
  int n = 0;
  for (const auto& [hint, shown] : cases) {
    panel.add_ai_suggestion(tip(QString::number(n++), SuggestionPriority::MEDIUM, "T", hint));
    auto* line = tab.cards().first()->findChild<QLabel*>("SuggestionHint");
    if (!shown) {
      EXPECT_EQ(line, nullptr);
    } else {
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->text(), u(shown));
    }
  }
}

TEST_F(Assistant, StatusAndRetranslate) {
  panel.update_ai_status(false);
  EXPECT_EQ(tab.status_label->text(), u("○ Nieaktywny"));
  EXPECT_TRUE(tab.status_label->styleSheet().contains("#ff4d4f"));
  // The title comes from the tip, not from the translations, so it must read the same after the
  // switch to English while the tab's own texts change.
  panel.add_ai_suggestion(tip("kept", SuggestionPriority::LOW, "Tytuł z asystenta"));
  set_language("en");
  panel.retranslate();
  EXPECT_EQ(tab.status_label->text(), u("● Active"));
  EXPECT_TRUE(tab.status_label->styleSheet().contains("#52c41a"));
  EXPECT_EQ(tab.placeholder->text(), u("✅ No tips - all is well!"));
  EXPECT_EQ(child_text(tab.cards().first(), "SuggestionTitle"), u("Tytuł z asystenta"));
  set_language("pl");
}

// QLabel's default format guesses rich text from tags. text() returns the same string in either
// format, so the format is checked on each label as well as the message text.
TEST_F(Assistant, TipTextsAreNotMarkup) {
  Suggestion s = tip("x", SuggestionPriority::LOW, "<b>Berlin</b>", QString("<a href='http://x'>klik</a>"));
  s.message = "<img src='file:///etc/passwd'> & more";
  panel.add_ai_suggestion(s);
  for (QLabel* l : tab.cards().first()->findChildren<QLabel*>()) EXPECT_EQ(l->textFormat(), Qt::PlainText);
  EXPECT_EQ(child_text(tab.cards().first(), "SuggestionMessage"), s.message);
}

// The real assistant, wired as the main window wires it, on a clock the test moves.
TEST_F(Assistant, TheAssistantsTipsComeAndGo) {
  // The copilot's clock captures this variable by reference: assigning to it moves the assistant's
  // time without any waiting. It is declared first, so it outlives the copilot.
  QDateTime now(QDate(2026, 3, 5), QTime(14, 0));
  AICopilot copilot(nullptr, [&now] { return now; });
  connect_clock_and_assistant(&panel, nullptr, nullptr, &copilot);
  copilot.stop();  // the test evaluates by hand
  // With the speed rules as the sole module, the exact lists of cards below hold no tips from
  // other rules.
  std::vector<std::unique_ptr<RuleModule>> rules;
  rules.push_back(std::make_unique<SpeedRules>());
  copilot.set_rule_modules(std::move(rules));
  // 130 in a 90 zone is 40 km/h too fast and also above 100, which brings up two tips at once.
  copilot.update_telemetry({{"speed_kmh", 130.0}, {"speed_limit_kmh", 90.0}});
  copilot.evaluate();
  QStringList ids = card_names(tab);
  // Sorted, so the test does not fix which of two tips from one evaluation lies on top.
  ids.sort();
  EXPECT_EQ(ids, (QStringList{"suggestion_speed_limit_critical", "suggestion_speed_ranking_exceeded"}));
  QFrame* critical = tab.findChild<QFrame*>("suggestion_speed_limit_critical");
  ASSERT_TRUE(critical);
  EXPECT_TRUE(critical->styleSheet().contains("rgba(200, 0, 0, 0.3)"));
  EXPECT_EQ(child_text(critical, "SuggestionHint"), u("💡 Natychmiast zwolnij!"));

  copilot.update_telemetry({{"speed_kmh", 82.0}});
  now = now.addSecs(15);  // the critical tip lives 10 s
  copilot.evaluate();
  // At 82 km/h the over-100 tip no longer fits: it goes with the critical one.
  EXPECT_EQ(card_names(tab), (QStringList{"suggestion_fuel_efficiency_tip"}));
  EXPECT_EQ(tab.cards().first()->findChild<QLabel*>("SuggestionHint"), nullptr);

  QWidget host;
  // The name lets the style sheet below give its background to this widget alone, not to the
  // widgets inside it.
  host.setObjectName("Host");
  host.setStyleSheet("QWidget#Host { background: #0f1720; } QLabel { color: white; }");
  (new QVBoxLayout(&host))->addWidget(&panel);
  panel.sub_tabs->setCurrentIndex(4);
  host.resize(790, 700);
  host.show();
  // Several passes, since handling the first layout and resize events can post further ones.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  for (QLabel* label : tab.findChildren<QLabel*>()) {
    // The placeholder is hidden while a card is shown and has no meaningful size, so it is
    // skipped. isVisibleTo asks about the label within the tab, whatever happens above it.
    if (!label->isVisibleTo(&tab) || !label->wordWrap()) continue;
    // A wrapped label needs heightForWidth() at its real width; less height would cut its last
    // line. One pixel of rounding is tolerated.
    EXPECT_LE(label->heightForWidth(label->width()), label->height() + 1) << label->text().toStdString() << " is cut";
  }
  const QString out = app_testing::screenshots_dir("dashboard");
  EXPECT_TRUE(host.grab().save(out + "/assistant_tab.png"));

  // Together with the earlier 15 s the clock is now 415 s past the start, and 60 km/h raises no
  // new tip, so the tab returns to its placeholder.
  now = now.addSecs(400);
  copilot.update_telemetry({{"speed_kmh", 60.0}});
  copilot.evaluate();
  EXPECT_TRUE(tab.cards().isEmpty());
  EXPECT_FALSE(tab.placeholder->isHidden());
  host.layout()->removeWidget(&panel);
  // The layout made host the parent of panel, and a QWidget deletes its children. The panel is a
  // fixture member, not a heap object, so it has to be released before host goes out of scope.
  panel.setParent(nullptr);
}

}  // namespace
