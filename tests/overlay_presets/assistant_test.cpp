// The alert history rules, the assistant's tip selection and its panel (offscreen), with
// screenshots of the panel fed from a telemetry fixture carrying an `ai` payload.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPainter>
#include <QSignalSpy>

#include "overlay_test_support.h"
#include "ui/overlay/alerts_history.h"
#include "ui/overlay/alerts_widget.h"
#include "ui/overlay/assistant_widget.h"
#include "ui/overlay/overlay_widget_factory.h"

using namespace halv::overlay;
using app_testing::LogCapture;

namespace {

// The lambda runs while the program sets up its globals, before the tests start, so clock texts
// such as the tooltip's 14:05:09 don't depend on the machine's zone. The 1 overrides a TZ already
// in the environment, and tzset makes the C library take it up.
const bool kUtc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

// A null priority or an invalid timestamp leaves the key out altogether, which is a different
// input from an unknown priority or a timestamp that is no number.
QVariantMap alert(const char* priority, const char* kind, const char* text = "t", QVariant ts = {}) {
  QVariantMap m{{"alert_type", kind}, {"text", text}};
  if (priority) m["priority"] = priority;
  if (ts.isValid()) m["timestamp"] = ts;
  return m;
}

QStringList kinds(const QList<NormalizedAlert>& l) {
  QStringList out;
  for (const auto& a : l) out << a.alert_type;
  return out;
}

// Resolved entries get the suffix "(r)", so one list comparison checks order and state together.
QStringList keys(const QList<AlertEntry>& h) {
  QStringList out;
  for (const auto& e : h) out << e.key + (e.active ? "" : "(r)");
  return out;
}

QVariantMap tips(const QVariantList& messages) { return {{"ai", QVariantMap{{"messages", messages}}}}; }
// Null arguments leave their keys out, so a tip without a priority or without a kind can be built.
QVariantMap tip(const char* priority, const QString& text, const char* kind = nullptr) {
  QVariantMap m{{"text", text}};
  if (priority) m["priority"] = priority;
  if (kind) m["alert_type"] = kind;
  return m;
}

// EXPECT is used because ASSERT cannot return from a function with a result. If the file cannot be
// opened, the parse yields an empty map and the caller's own checks fail after this one.
QVariantMap fixture() {
  QFile f(PRESET_FIXTURES "/ai_payload.json");
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return QJsonDocument::fromJson(f.readAll()).toVariant().toMap();
}

// Widgets need the application object first. The tests reuse ids such as assistant_1, and settings
// are stored under the id, so the stores are cleared before each test.
class Assistant : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    overlay_testing::clear_stores();
  }
};

// Writes the quickly flag into the text as ":neg" or ":pos", so a test can compare kinds, verdicts
// and order in one list.
struct Sink : AssistantFeedbackSink {
  void record_alert_dismissed(const QString& kind, bool quickly) override { calls << kind + (quickly ? ":neg" : ":pos"); }
  QStringList calls;
};

}  // namespace

TEST(AlertHistory, NormalisationKeepsOneAlertPerKindSortedByPriority) {
  AlertsHistoryManager m;
  m.clock = [] { return 500.0; };
  // Each row is one rule for a single call. In the second row MEDIUM "m" gives way to HIGH "h",
  // and the later MEDIUM "m2" does not take the place back. Values that are no maps, such as 7 and
  // "x", are skipped without affecting their neighbours.
  const struct {
    const char* name;
    QVariantList input;
    QStringList kinds;
    QStringList texts;
  } cases[] = {
      {"unknown priorities dropped, missing counts as MEDIUM",
       {alert("LOW", "a"), alert("INFO", "b"), alert(nullptr, "c"), QVariant(7), QVariant("x")}, {"c"}, {"t"}},
      {"higher priority wins whatever the order",
       {alert("MEDIUM", "a", "m"), alert("HIGH", "a", "h"), alert("MEDIUM", "a", "m2")}, {"a"}, {"h"}},
      {"equal priority: strictly later wins",
       {alert("HIGH", "a", "old", 10), alert("HIGH", "a", "new", 11)}, {"a"}, {"new"}},
      {"equal timestamps: the first stays", {alert("HIGH", "a", "first", 10), alert("HIGH", "a", "second", 10)},
       {"a"}, {"first"}},
      {"stable sort by rank", {alert("MEDIUM", "a"), alert("CRITICAL", "b"), alert("MEDIUM", "c")}, {"b", "a", "c"},
       {"t", "t", "t"}},
  };
  for (const auto& c : cases) {
    const auto out = m.normalize_alerts(c.input);
    EXPECT_EQ(kinds(out), c.kinds) << c.name;
    QStringList texts;
    for (const auto& a : out) texts << a.text;
    EXPECT_EQ(texts, c.texts) << c.name;
  }
  // One record covers the three fallbacks: no alert_type becomes "unknown", an empty icon becomes
  // the warning sign, and a timestamp that doesn't parse takes the manager's clock, here 500.
  const auto filled = m.normalize_alerts(QVariantList{QVariantMap{{"priority", "HIGH"}, {"timestamp", "abc"}, {"icon", ""}}});
  ASSERT_EQ(filled.size(), 1);
  EXPECT_EQ(filled[0].alert_type, "unknown");
  EXPECT_EQ(filled[0].icon, QString::fromUtf8("⚠️"));
  EXPECT_EQ(filled[0].timestamp, 500.0);
  // With a cap of two, CRITICAL b and the earlier of the two MEDIUM alerts remain.
  AlertsHistoryManager two(2);
  EXPECT_EQ(kinds(two.normalize_alerts(QVariantList{alert("MEDIUM", "a"), alert("CRITICAL", "b"), alert("MEDIUM", "c")})),
            QStringList({"b", "a"}));
  EXPECT_TRUE(m.normalize_alerts(QVariant("not a list")).isEmpty());
}

// One history is carried through the steps below, so their order matters. The clock reads now by
// reference, and assigning to it moves time forward without waiting.
TEST(AlertHistory, EntriesResolveReactivateAndTrim) {
  double now = 100;
  AlertsHistoryManager m;
  m.clock = [&] { return now; };
  EXPECT_TRUE(m.update_history(m.normalize_alerts(QVariantList{alert("CRITICAL", "a", "x", 90), alert("HIGH", "b")})));
  // Normalising puts CRITICAL a before HIGH b, yet the history lists b first: it is not ordered by
  // priority.
  EXPECT_EQ(keys(m.get_history()), QStringList({"b", "a"}));
  const auto sig = AlertsHistoryManager::build_render_signature(m.get_history());

  now = 110;  // the same alerts again: only last_seen moves
  EXPECT_FALSE(m.update_history(m.normalize_alerts(QVariantList{alert("CRITICAL", "a", "x", 105), alert("HIGH", "b")})));
  // The new last_seen is the alert's own timestamp of 105, not the clock's 110. The render
  // signature leaves it out, so an alert that merely continues does not count as a change to draw.
  EXPECT_EQ(m.get_history()[1].last_seen, 105);
  EXPECT_EQ(AlertsHistoryManager::build_render_signature(m.get_history()), sig);

  now = 120;  // b changes text in place, a goes away
  EXPECT_TRUE(m.update_history(m.normalize_alerts(QVariantList{alert("HIGH", "b", "changed")})));
  EXPECT_EQ(keys(m.get_history()), QStringList({"b", "a(r)"}));
  // An alert that goes away brings no time of its own, so its end is stamped from the clock.
  EXPECT_EQ(m.get_history()[1].resolved_at, 120.0);

  now = 130;  // a returns: active, first, new first_seen
  EXPECT_TRUE(m.update_history(m.normalize_alerts(QVariantList{alert("HIGH", "b", "changed"), alert("CRITICAL", "a", "x", 128)})));
  EXPECT_EQ(keys(m.get_history()), QStringList({"a", "b"}));
  // The return counts as a new occurrence: first_seen moves from 90 to the new timestamp 128, and
  // the resolved time is cleared.
  EXPECT_EQ(m.get_history()[0].first_seen, 128);
  EXPECT_FALSE(m.get_history()[0].resolved_at);

  QVariantList many;
  // The temporary byte array lives until the end of the statement, and alert has copied its text
  // into a QVariant by then.
  for (int i = 0; i < 21; ++i) many << alert("MEDIUM", QString("k%1").arg(i).toUtf8().constData());
  // The cap of 25 lets all 21 alerts in, so the trimming seen next comes from set_max_alerts
  // alone. It drops entries from the back, where the oldest are.
  AlertsHistoryManager big(25);
  big.clock = [] { return 1.0; };
  big.update_history(big.normalize_alerts(many));
  big.set_max_alerts(20);
  EXPECT_EQ(big.get_history().size(), 20);
  EXPECT_EQ(big.get_history().front().key, "k20");  // the oldest (k0) went
  big.set_max_alerts(5);
  EXPECT_EQ(keys(big.get_history()), QStringList({"k20", "k19", "k18", "k17", "k16"}));
  big.set_max_alerts(0);  // a broken stored cap still keeps the newest entry
  EXPECT_EQ(big.get_history().size(), 1);
}

// The first argument names the kinds that are still active, the second is the current time. An
// external record whose kind is not named, like "gone", enters the history already resolved.
TEST(AlertHistory, ExternalAlertsMergeWithTheirOwnFieldNames) {
  AlertsHistoryManager m;
  m.clock = [] { return 50.0; };
  const QVariantList external{QVariantMap{{"message", "from message"}, {"type", "ext"}, {"timestamp", 40}},
                              QVariantMap{{"alert_type", "gone"}, {"priority", "ODD"}, {"timestamp", "abc"}}, QVariant(3)};
  EXPECT_FALSE(m.merge_external_history({}, 60, QVariant("no list")));
  EXPECT_TRUE(m.merge_external_history({"ext"}, 60, external));
  EXPECT_EQ(keys(m.get_history()), QStringList({"gone(r)", "ext"}));
  EXPECT_EQ(m.get_history()[1].text, "from message");
  EXPECT_FALSE(m.get_history()[1].resolved_at);
  EXPECT_EQ(m.get_history()[0].resolved_at, 60.0);  // "abc" takes the current time
  EXPECT_EQ(m.get_history()[0].priority, "ODD");    // any priority is taken here
  // A repeated merge at a later time must report no change, even though "gone" is still missing
  // from the active kinds and its own timestamp is unusable.
  EXPECT_FALSE(m.merge_external_history({"ext"}, 70, external));  // nothing changed
}

// The handler keeps the shown tip, the time and the history across the whole test, so later checks
// build on earlier ones. The clock is replaced to step through the grace period without waiting.
TEST_F(Assistant, TipSelectionGraceHistoryAndDismissal) {
  double now = 0;
  AssistantWidget panel("assistant_1");
  AssistantMessageHandler& h = *panel.message_handler;
  h.clock = [&] { return now; };
  EXPECT_EQ(h.dismiss_timeout, 10);  // the stored default replaces the handler's own 30

  // Only INFO messages qualify as tips: MEDIUM and a missing priority are passed over, and the
  // first INFO, B, wins over C. Having no alert_type, it is filed as "friendly_tip".
  panel.update_data(tips({tip("MEDIUM", "A"), tip(nullptr, "N"), tip("INFO", "B"), tip("INFO", "C")}));
  EXPECT_EQ(h.current_message, "B");
  EXPECT_EQ(h.current_alert_type, "friendly_tip");
  // Offering the tip that is already shown adds no second history record.
  for (int i = 0; i < 3; ++i) panel.update_data(tips({tip("INFO", "B")}));
  EXPECT_EQ(h.message_history.size(), 1);

  // Each row starts from what the row before left on screen. B was shown at 0, so it survives a
  // missing offer at 10 and 29.9 and goes at exactly 30. D, shown at 32, goes after only two
  // seconds because the input at 34 is malformed.
  const struct {
    double at;
    QVariantMap input;
    const char* shown;
  } steps[] = {
      {10, tips({}), "B"},                                     // dropped, but within 30 s
      {29.9, tips({tip("MEDIUM", "X")}), "B"},
      {30, tips({}), ""},                                      // cleared at 30 s
      {31, tips({tip("INFO", "")}), ""},                       // an empty text changes nothing
      {32, tips({tip("INFO", "D")}), "D"},
      {34, {{"ai", "broken"}}, ""},                            // no grace for malformed input
      {35, tips({tip("INFO", "E")}), "E"},
      {36, {{"ai", QVariantMap{{"messages", 5}}}}, ""},
      {37, {}, ""},
  };
  for (const auto& s : steps) {
    now = s.at;
    panel.update_data(s.input);
    EXPECT_EQ(h.current_message, s.shown) << s.at;
    // isVisibleTo tells whether the frame would be visible if the panel were, so the panel itself
    // need not be shown.
    EXPECT_EQ(panel.content_frame->isVisibleTo(&panel), !QString(s.shown).isEmpty()) << s.at;
  }

  // The history is newest first and holds five, so the sixth message pushes out "1" and leaves "2"
  // at the back.
  for (const char* t : {"1", "2", "3", "4", "5", "6"}) h.show_message(t, "INFO");
  EXPECT_EQ(h.message_history.size(), 5);
  EXPECT_EQ(h.message_history.back().message, "2");
  AssistantMessageHandler& k = h;
  // Three records make the cycle wrap within five presses.
  k.message_history = k.message_history.mid(0, 3);  // records [6, 5, 4]
  QStringList pressed;
  for (int i = 0; i < 5; ++i) {
    panel.trigger_history_action();
    pressed << k.current_message;
  }
  // The first press starts at the newest record although "6" is already on screen, and the fourth
  // wraps back to it. Replaying a record must not add one, or the cycle would grow as it is used.
  EXPECT_EQ(pressed, QStringList({"6", "5", "4", "6", "5"}));
  EXPECT_EQ(k.message_history.size(), 3);
  EXPECT_FALSE(panel.icon_label->isVisibleTo(&panel));

  // Auto-dismiss: the timer clears the tip; the input still offering it shows it again.
  panel.apply_widget_settings({{"auto_dismiss", true}, {"dismiss_timeout", 1}});
  // Set after the settings are applied, since their timeout of 1 would otherwise be the one in
  // force.
  h.dismiss_timeout = 0;  // fire at once, no real wait
  panel.update_data(tips({tip("INFO", "F")}));
  ASSERT_TRUE(app_testing::wait_until([&] { return h.current_message.isEmpty(); }, 2000));
  panel.update_data(tips({tip("INFO", "F")}));
  // No event loop runs between the update and this check, so the new zero timer cannot clear the
  // tip first.
  EXPECT_EQ(h.current_message, "F");
  EXPECT_EQ(h.message_history.front().message, "F");
  // A tip shown again after its dismissal gets a record of its own, unlike one merely repeated
  // while on screen.
  EXPECT_EQ(h.message_history[1].message, "F");
}

// The feedback sink is a plain pointer shared outside the panel, and here it points at a local
// object. It has to be reset before the test returns.
TEST_F(Assistant, ButtonsGiveFeedbackAndSettingsDefaultWhenMissing) {
  Sink sink;
  set_assistant_feedback_sink(&sink);
  AssistantWidget panel("assistant_1");
  panel.update_data(tips({tip("INFO", "tip one", "friendly_tip")}));
  panel.trigger_thanks_action();
  EXPECT_TRUE(panel.message_handler->current_message.isEmpty());
  panel.update_data(tips({tip("INFO", "tip one", "friendly_tip")}));  // offered again: back
  panel.trigger_dont_show_action();
  panel.trigger_thanks_action();  // nothing shown: no feedback
  // Thanks reports ":pos" and don't-show ":neg". The last press found no tip and left no entry.
  EXPECT_EQ(sink.calls, QStringList({"friendly_tip:pos", "friendly_tip:neg"}));

  // A click outside edit mode clears without feedback.
  panel.update_data(tips({tip("INFO", "tip two", "k")}));
  overlay_testing::send_mouse(&panel, QEvent::MouseButtonPress, {10, 10});
  EXPECT_TRUE(panel.message_handler->current_message.isEmpty());
  EXPECT_EQ(sink.calls.size(), 2);
  set_assistant_feedback_sink(nullptr);

  panel.apply_widget_settings({{"auto_dismiss", true}, {"dismiss_timeout", 3}, {"sound_notification", true}});
  // An empty map after non-default values shows that missing keys go back to their defaults
  // instead of keeping what was set before.
  panel.apply_widget_settings({});
  EXPECT_EQ(panel.get_widget_settings(),
            QVariantMap({{"auto_dismiss", false}, {"dismiss_timeout", 10}, {"sound_notification", false}}));
  QSettings zorvik(kOrg, kZorvikApp);
  // The defaults are also written to the store under the widget's id, so they hold for the next
  // start.
  EXPECT_EQ(zorvik.value("overlay/widgets/assistant_1/dismiss_timeout").toInt(), 10);

  // Through the factory and the registry's assistant actions.
  register_assistant_panel();
  // No parent is passed, so the unique_ptr is the sole owner of the widget.
  std::unique_ptr<BaseOverlayWidget> made(OverlayWidgetFactory::create_widget("assistant", "assistant_2", nullptr));
  EXPECT_TRUE(dynamic_cast<AssistantWidget*>(made.get()));
}

TEST_F(Assistant, PanelFontsAndSpacingFollowItsSize) {
  // At half size the margin goes from 6 to 3 and the spacing from 4 to 2, but the button goes from
  // 32 to 18, not 16. Doubling the height alone changes nothing, since the width still sets the
  // limit.
  const struct {
    QSize size;
    int margin, spacing, header_spacing, button;
    double button_pt;
  } cases[] = {
      {{400, 120}, 6, 4, 6, 32, 10},
      {{200, 60}, 3, 2, 3, 18, 5},
      {{400, 240}, 6, 4, 6, 32, 10},
  };
  for (const auto& c : cases) {
    // A new panel for each size keeps one case from starting with the previous one's fonts.
    AssistantWidget panel("assistant_1");
    panel.message_handler->show_message("A tip to fit", "INFO");
    panel.resize(c.size);
    panel.show();
    app_testing::spin(80);
    const auto m = panel.main_layout->contentsMargins();
    EXPECT_EQ(m.left(), c.margin) << c.size.width();
    EXPECT_EQ(panel.main_layout->spacing(), c.spacing);
    EXPECT_EQ(panel.header_layout->spacing(), c.header_spacing);
    EXPECT_EQ(panel.thanks_button->size(), QSize(c.button, c.button));
    EXPECT_NEAR(panel.thanks_button->font().pointSizeF(), c.button_pt, 0.01);
    // The message font is 16 in the three sizes; it does not shrink with the margins and buttons.
    EXPECT_NEAR(panel.message_label->font().pointSizeF(), 16, 0.01);
  }
  AssistantWidget panel("assistant_1");
  panel.message_handler->show_message("A tip", "INFO");
  panel.resize(400, 120);
  panel.show();
  app_testing::spin(80);
  // These labels follow the message font in the ratio 16/14: 12 becomes about 13.71 and 24 about
  // 27.43.
  EXPECT_NEAR(panel.priority_label->font().pointSizeF(), 12 * 16 / 14.0, 0.01);
  EXPECT_NEAR(panel.icon_label->font().pointSizeF(), 24 * 16 / 14.0, 0.01);
}

// Two panels share a backdrop, one fed and one left without data, so a screenshot shows the tip
// and the placeholder together.
TEST_F(Assistant, TipsAreShownAsPlainTextAndLookRightFromTheFixture) {
  QDir().mkpath(SCREENSHOT_DIR);
  const QVariantMap telemetry = fixture();
  for (const char* mode : {"neon", "white"}) {
    QWidget backdrop;
    backdrop.setObjectName("backdrop");
    // The selector names the backdrop's object, so the background is not inherited by the panels
    // on it.
    backdrop.setStyleSheet("QWidget#backdrop { background: #3a4a5a; }");
    backdrop.resize(440, 340);
    // The backdrop owns both panels and deletes them at the end of each round, which is why they
    // are created with a bare new.
    auto* panel = new AssistantWidget("assistant_1", "assistant", &backdrop);
    panel->setGeometry(20, 20, 400, 120);
    auto* waiting = new AssistantWidget("assistant_2", "assistant", &backdrop);
    waiting->setGeometry(20, 180, 400, 120);
    panel->set_text_color_mode(mode);
    waiting->set_text_color_mode(mode);
    backdrop.show();
    panel->update_data(telemetry);
    app_testing::spin(120);

    EXPECT_EQ(panel->message_handler->current_alert_type, "break_hint");
    EXPECT_EQ(panel->message_label->textFormat(), Qt::PlainText);
    // The expected text is read from the payload, second message, so rewording the tip there does
    // not break the test.
    EXPECT_EQ(panel->message_label->text(), telemetry["ai"].toMap()["messages"].toList()[1].toMap()["text"].toString());
    EXPECT_EQ(panel->icon_label->text(), QString::fromUtf8("☕"));
    EXPECT_TRUE(panel->icon_label->isVisibleTo(panel));
    EXPECT_TRUE(waiting->placeholder_frame->isVisibleTo(waiting));
    // Saving does not create directories, hence the mkpath at the start of the test.
    EXPECT_TRUE(backdrop.grab().save(QString(SCREENSHOT_DIR "/assistant_%1.png").arg(mode)));
  }
}

namespace {

// The key doubles as the alert type. Timestamps are left alone; a test that reads them sets them
// itself.
AlertEntry entry_of(const char* key, const char* priority, bool active, const char* icon = "🚨", const char* text = "x") {
  AlertEntry e;
  e.key = e.alert_type = key;
  e.priority = priority;
  e.active = active;
  e.icon = QString::fromUtf8(icon);
  e.text = QString::fromUtf8(text);
  return e;
}

// Rows are pooled and unused ones hidden, so the pool's size is not the number of alerts shown.
// isHidden looks at the row's own flag, whatever the state of its parents.
int visible_rows(const AlertsWidget& w) {
  int n = 0;
  for (const auto& r : w.ui_builder->get_rows()) n += !r.frame->isHidden();
  return n;
}

}  // namespace

// First the panel is driven through update_data, then its builder is called directly with
// hand-made entries, and at the end update_data is used again for colours and the cap.
TEST_F(Assistant, AlertsPanelRowsHeaderAndPlaceholder) {
  ASSERT_TRUE(kUtc);
  AlertsWidget panel("alerts_1");
  panel.show();
  panel.update_data({});
  EXPECT_TRUE(panel.history_manager.get_history().isEmpty());
  EXPECT_TRUE(panel.placeholder_frame->isVisibleTo(&panel));
  EXPECT_EQ(panel.header_label->text(), QString::fromUtf8("🚨 ") + panel.title());

  const QVariantMap three{{"ai", QVariantMap{{"alerts", QVariantList{alert("HIGH", "a"), alert("CRITICAL", "b"),
                                                                       alert("MEDIUM", "c")}}}}};
  panel.update_data(three);
  EXPECT_EQ(visible_rows(panel), 3);
  panel.update_data({{"ai", "broken"}});
  EXPECT_EQ(visible_rows(panel), 0);
  EXPECT_TRUE(panel.placeholder_frame->isVisibleTo(&panel));
  // With no rows left, the panel and its minimum both come down to 80.
  EXPECT_EQ(panel.height(), 80);
  EXPECT_EQ(panel.minimumHeight(), 80);
  panel.update_data(three);  // the history comes back
  EXPECT_EQ(visible_rows(panel), 3);
  // The capture has to exist before the update whose warning it is to see.
  LogCapture log;
  panel.update_data({{"ai", QVariantMap{{"alerts", "no"}}}});
  EXPECT_TRUE(log.contains("[OVERLAY-ALERTS] alerts_1: Alerts is not a list: QString"));

  // Header: the most urgent active icon and the counts; only resolved ones show the folder.
  AlertsUIBuilder& b = *panel.ui_builder;
  // The icon comes from the CRITICAL entry although the HIGH one stands first. The counts are
  // active over total, here 2 of 3.
  b.render_alerts({entry_of("h", "HIGH", true, "⚠️"), entry_of("c", "CRITICAL", true, "🔥"), entry_of("r", "MEDIUM", false)}, 20);
  EXPECT_EQ(panel.header_label->text(), QString::fromUtf8("🔥 ") + panel.title() + " (2/3)");
  b.render_alerts({entry_of("r", "MEDIUM", false)}, 20);
  EXPECT_EQ(panel.header_label->text(), QString::fromUtf8("🗂️ ") + panel.title() + " (0/1)");

  // A message that starts with its own icon shows no separate icon; texts stay plain.
  b.render_alerts({entry_of("s", "HIGH", true, "⛽", "  ⛽ <i>Fuel</i> low")}, 20);
  // The blanks before the leading icon do not hide the match.
  EXPECT_FALSE(b.get_rows()[0].icon_label->isVisibleTo(&panel));
  EXPECT_EQ(b.get_rows()[0].text_label->textFormat(), Qt::PlainText);

  // The pool: 12 rows shrink to 10 for 3 entries; 25 entries with the cap 20 need 20 rows.
  QList<AlertEntry> many;
  for (int i = 0; i < 25; ++i) many << entry_of(QString("k%1").arg(i).toUtf8().constData(), "MEDIUM", true);
  b.render_alerts(many.mid(0, 12), 20);
  ASSERT_EQ(b.get_rows().size(), 12);
  b.render_alerts(many.mid(0, 3), 20);
  // The pool keeps ten rows even for three entries; the other seven are hidden.
  EXPECT_EQ(b.get_rows().size(), 10);
  EXPECT_EQ(visible_rows(panel), 3);
  b.render_alerts(many, 20);
  EXPECT_EQ(b.get_rows().size(), 20);

  AlertEntry seen = entry_of("t", "HIGH", true);
  seen.first_seen = seen.last_seen = QDateTime::fromString("2026-12-21T14:05:09Z", Qt::ISODate).toSecsSinceEpoch();
  EXPECT_EQ(alerts_row_tooltip(seen), QString::fromUtf8("Active • since 14:05:09"));
  seen.active = false;
  // A minute between first and last sighting turns 14:05:09 into 14:06:09. The last time appears
  // only once the alert is resolved.
  seen.last_seen += 60;
  EXPECT_EQ(alerts_row_tooltip(seen), QString::fromUtf8("Resolved • since 14:05:09 • last 14:06:09"));

  // White mode: active bars #FF6868, resolved ones stay grey; the history is untouched.
  panel.update_data(three);
  // Dropping b and c from the input resolves them, which gives the one active and two resolved
  // bars counted below.
  panel.update_data({{"ai", QVariantMap{{"alerts", QVariantList{alert("HIGH", "a")}}}}});
  const QStringList before = keys(panel.history_manager.get_history());
  panel.set_text_color_mode("white");
  EXPECT_EQ(keys(panel.history_manager.get_history()), before);
  const auto& rows = b.get_rows();
  int active_bars = 0, resolved_bars = 0;
  // Row i of the pool shows entry i of rendered_entries, so the two lists can be walked with one
  // index.
  for (int i = 0; i < panel.rendered_entries.size(); ++i) {
    const QString sheet = rows[i].indicator->styleSheet();
    if (panel.rendered_entries[i].active) active_bars += sheet.contains("#FF6868");
    else resolved_bars += sheet.contains("rgba(255, 255, 255, 0.35)");
  }
  EXPECT_EQ(active_bars, 1);
  EXPECT_EQ(resolved_bars, 2);

  // A lower cap trims the existing three entries at once, without waiting for new alerts.
  panel.apply_widget_settings({{"max_alerts", 2}});
  EXPECT_EQ(panel.history_manager.get_history().size(), 2);
  EXPECT_EQ(panel.get_widget_settings().value("max_alerts").toInt(), 2);
}

TEST_F(Assistant, AlertsPanelLooksRightFromTheFixture) {
  QDir().mkpath(SCREENSHOT_DIR);
  // The clock is pinned, and now is declared outside the loop so that it outlives the panels that
  // refer to it.
  double now = 1'800'000'000;
  for (const char* mode : {"neon", "white"}) {
    QWidget backdrop;
    backdrop.setObjectName("backdrop");
    backdrop.setStyleSheet("QWidget#backdrop { background: #3a4a5a; }");
    backdrop.resize(600, 300);
    auto* panel = new AlertsWidget("alerts_1", "alerts", &backdrop);
    panel->history_manager.clock = [&] { return now; };
    panel->move(10, 10);
    auto* empty = new AlertsWidget("alerts_2", "alerts", &backdrop);
    empty->move(320, 10);
    panel->set_text_color_mode(mode);
    empty->set_text_color_mode(mode);
    backdrop.show();
    QVariantMap t = fixture();
    panel->update_data(t);
    // The fatigue alert goes away next: it stays listed, resolved.
    QVariantMap ai = t["ai"].toMap();
    // The maps taken out of a QVariant are copies, so the shortened list must be put back into ai
    // and ai back into t. Only the first alert stays, hence one active of two in the header.
    ai["alerts"] = QVariantList{ai["alerts"].toList()[0]};
    t["ai"] = ai;
    panel->update_data(t);
    empty->update_data({});
    app_testing::spin(100);
    EXPECT_EQ(panel->header_label->text(), QString::fromUtf8("ℹ️ ") + panel->title() + " (1/2)");
    EXPECT_TRUE(backdrop.grab().save(QString(SCREENSHOT_DIR "/alerts_%1.png").arg(mode)));
  }
}
