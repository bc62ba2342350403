// The assistant's engine with an injected clock: cooldown, expiry, dismissal, priorities and a
// failing rule module.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/assistant/ai_copilot.h"
#include "app/assistant/assistant_rules.h"
#include "app_test_support.h"

using namespace halv;

namespace {

// Produces one tip per listed id on every evaluation, each with the given lifetime.
class FixedRules : public RuleModule {
 public:
  // One tip the module is to produce. The id is what the copilot's cooldown, dismissal and removal
  // work on, so ids within one test should differ.
  struct Tip {
    QString id;
    SuggestionPriority priority;
    int lifetime_sec;  // 0: never expires
  };
  // A null enabled means the module is on. Otherwise the pointer is read at every evaluation and
  // not owned, so the bool has to outlive the module.
  explicit FixedRules(QList<Tip> tips, bool* enabled = nullptr) : tips_(std::move(tips)), enabled_(enabled) {}
  QList<Suggestion> evaluate(const QVariantMap& context) const override {
    if (enabled_ && !*enabled_) return {};
    QList<Suggestion> out;
    // The time comes from the context and not from the system clock, so created_at and expires_at
    // move with the clock the test injects.
    const QDateTime now = context.value("current_time").toDateTime();
    for (const Tip& t : tips_) {
      Suggestion s;
      s.id = t.id;
      s.priority = t.priority;
      s.title = "T " + t.id;
      s.created_at = now;
      // A lifetime of 0 leaves expires_at unset, and such a tip can go only by dismissal or
      // withdrawal.
      if (t.lifetime_sec) s.expires_at = now.addSecs(t.lifetime_sec);
      out << s;
    }
    return out;
  }

 private:
  QList<Tip> tips_;
  bool* enabled_;
};

// Fails on every evaluation. Its text is what the copilot is expected to log after "Rule
// evaluation error: ".
class Throwing : public RuleModule {
 public:
  QList<Suggestion> evaluate(const QVariantMap&) const override { throw std::runtime_error("broken rule"); }
};

// A copilot on a hand-driven clock plus a record of its signals. The clock lambda and both
// connections hold this, so an Engine has to stay where it was built; each test makes its own and
// so starts without tips or cooldowns.
struct Engine {
  QDateTime now{QDate(2026, 12, 21), QTime(10, 0)};
  AICopilot copilot{nullptr, [this] { return now; }};
  QStringList events;  // "+id" / "-id"
  Engine() {
    app_testing::ensure_app();
    // Both signals write to one list, so the list also shows the order in which tips came and
    // went.
    QObject::connect(&copilot, &AICopilot::suggestion_added, [this](const Suggestion& s) { events << "+" + s.id; });
    QObject::connect(&copilot, &AICopilot::suggestion_removed, [this](const QString& id) { events << "-" + id; });
    // With empty telemetry an evaluation does nothing, so one harmless value is set here. Tests
    // that install their own modules can then evaluate without giving any telemetry.
    copilot.update_telemetry({{"speed", 1}});
  }
  // Installs a single FixedRules; the copilot takes ownership. Tests that skip this call and
  // set_rule_modules run with the rule modules the copilot starts with.
  void use(QList<FixedRules::Tip> tips, bool* enabled = nullptr) {
    std::vector<std::unique_ptr<RuleModule>> m;
    m.push_back(std::make_unique<FixedRules>(std::move(tips), enabled));
    copilot.set_rule_modules(std::move(m));
  }
  // Evaluations every 5 s for `seconds`, as the timer runs them.
  void run_for(int seconds) {
    // The clock moves before each evaluation, so run_for(30) evaluates at 5, 10 ... 30 s and not
    // at 0; tests call evaluate() first to cover t = 0. A length that is no multiple of 5 is
    // rounded up: 7 gives two steps, 10 s.
    for (int t = 0; t < seconds; t += 5) {
      now = now.addSecs(5);
      copilot.evaluate();
    }
  }
};

}  // namespace

// The tip lives 10 s and is held when the telemetry turns empty. The 24 evaluations that follow
// pass both its lifetime and the 60 s cooldown, yet it is neither removed nor added again.
TEST(AssistantEngine, EmptyTelemetryDoesNothingNotEvenExpiry) {
  Engine e;
  e.use({{"a", SuggestionPriority::LOW, 10}});
  e.copilot.evaluate();
  EXPECT_EQ(e.events, QStringList{"+a"});
  e.copilot.update_telemetry({});
  e.run_for(120);
  EXPECT_EQ(e.events, QStringList{"+a"});
  EXPECT_EQ(e.copilot.get_active_suggestions().size(), 1);
}

// The module produces the tip again at each evaluation, yet the held one still goes after its
// first lifetime: a repeat doesn't renew it. The 60 s cooldown counts from the first showing and
// is over by then, so it doesn't delay the return.
TEST(AssistantEngine, LastingTipReturnsAfterExpiryOnceTheCooldownHasPassed) {
  Engine e;
  // Lives 120 s: held, removed by the expiry 125 s in, back at the next evaluation.
  e.use({{"long", SuggestionPriority::LOW, 120}});
  e.copilot.evaluate();  // t = 0
  // At 120 s the tip is still held. Were it removed then, the evaluation at 125 s would already
  // bring it back and the list would have a third entry.
  e.run_for(125);
  EXPECT_EQ(e.events, (QStringList{"+long", "-long"}));
  e.run_for(5);
  EXPECT_EQ(e.events, (QStringList{"+long", "-long", "+long"}));
}

TEST(AssistantEngine, ShortTipComesBackNoSoonerThanTheCooldown) {
  Engine e;
  const QDateTime start = e.now;
  QList<qint64> added_at;
  // A second listener next to the one in Engine. It stores seconds since the start, because the
  // events list has the order but no times.
  QObject::connect(&e.copilot, &AICopilot::suggestion_added, [&] { added_at << start.secsTo(e.now); });
  // Lives 10 s, produced on every evaluation: back 60 s after it was first added, not sooner.
  e.use({{"speed", SuggestionPriority::HIGH, 10}});
  e.copilot.evaluate();
  e.run_for(125);
  // Each showing ends at the first evaluation after its 10 s, 15 s in, and the tip then stays away
  // until 60 s after it was last added. Exactly 60 s is enough, and the second showing starts a
  // new cooldown that ends at 120.
  EXPECT_EQ(added_at, (QList<qint64>{0, 60, 120}));
  EXPECT_EQ(e.events.mid(0, 3), (QStringList{"+speed", "-speed", "+speed"}));
}

// Lifetime 0 rules out expiry, so only the dismissal can remove the tip. It is added at 0,
// dismissed at 30 and back at 60: the cooldown runs from the adding. Counted from the dismissal,
// it would come back at 90.
TEST(AssistantEngine, DismissedTipWaitsOutItsCooldown) {
  Engine e;
  e.use({{"a", SuggestionPriority::LOW, 0}});
  e.copilot.evaluate();  // t = 0
  e.run_for(30);
  // Created before the call, so that the line logged by the dismissal is captured.
  app_testing::LogCapture log;
  e.copilot.dismiss_suggestion("a");
  EXPECT_TRUE(log.contains("[AI_COPILOT] Suggestion dismissed: a"));
  // Dismissing an id that isn't held emits no removal; the exact comparison below would show an
  // extra entry.
  e.copilot.dismiss_suggestion("not-held");
  EXPECT_EQ(e.events, (QStringList{"+a", "-a"}));
  e.run_for(25);  // t = 55
  EXPECT_TRUE(e.copilot.get_active_suggestions().isEmpty());
  e.run_for(5);  // t = 60
  EXPECT_EQ(e.events, (QStringList{"+a", "-a", "+a"}));
}

// The failing module stands between two working ones, so the test covers the tips gathered before
// the exception as well as those of the modules after it.
TEST(AssistantEngine, PriorityFilterAndAFailingModule) {
  Engine e;
  std::vector<std::unique_ptr<RuleModule>> m;
  m.push_back(std::make_unique<FixedRules>(QList<FixedRules::Tip>{{"low", SuggestionPriority::LOW, 0}}));
  m.push_back(std::make_unique<Throwing>());
  m.push_back(std::make_unique<FixedRules>(QList<FixedRules::Tip>{{"high", SuggestionPriority::HIGH, 0},
                                                                   {"crit", SuggestionPriority::CRITICAL, 0},
                                                                   {"med", SuggestionPriority::MEDIUM, 0}}));
  e.copilot.set_rule_modules(std::move(m));
  app_testing::LogCapture log;
  e.copilot.evaluate();
  EXPECT_TRUE(log.contains("[AI_COPILOT] Rule evaluation error: broken rule"));
  // The log line carries the title, "T high", and not the id.
  EXPECT_TRUE(log.contains("[AI_COPILOT] New suggestion: T high"));
  QStringList high;
  for (const auto& s : e.copilot.get_suggestions_by_priority(SuggestionPriority::HIGH)) high << s.id;
  // The filter takes the given priority and above, so CRITICAL passes for HIGH while medium and
  // low don't. The result keeps the order in which the tips were produced; it isn't sorted by
  // urgency.
  EXPECT_EQ(high, (QStringList{"high", "crit"}));
  // One tip from the first module and three from the last: the exception cost none of them.
  EXPECT_EQ(e.copilot.get_active_suggestions().size(), 4);
}

// No event loop runs between start() and stop(), so the test checks the running state and the
// interval without waiting for a tick. The interval equals the 5 s step of run_for, which keeps
// the other tests true to the timer.
TEST(AssistantEngine, TimerEvaluatesEveryFiveSeconds) {
  Engine e;
  e.use({{"a", SuggestionPriority::LOW, 0}});
  e.copilot.start();
  EXPECT_TRUE(e.copilot.is_running());
  e.copilot.stop();
  EXPECT_FALSE(e.copilot.is_running());
  EXPECT_EQ(AICopilot::kEvaluationIntervalMs, 5000);
  // The dictionary form of a tip: the category as lower-case text, the priority as a number, a
  // hint that was not set as null, and the time with six decimals, so 250 ms reads .250000.
  const QVariantMap d = [] {
    Suggestion s;
    s.id = "x";
    s.category = SuggestionCategory::FUEL;
    s.priority = SuggestionPriority::CRITICAL;
    s.created_at = QDateTime(QDate(2026, 12, 21), QTime(10, 0, 0, 250));
    return s.to_dict();
  }();
  EXPECT_EQ(d.value("category").toString(), "fuel");
  EXPECT_EQ(d.value("priority").toInt(), 4);
  EXPECT_TRUE(d.value("action_hint").isNull());
  EXPECT_EQ(d.value("created_at").toString(), "2026-12-21T10:00:00.250000");
}

// The real rule modules: a held tip goes as soon as the telemetry contradicts it, without
// waiting out its lifetime.
TEST(AssistantEngine, ATipGoesWhenTheStateThatContradictsItArrives) {
  const QVariantMap no_job{{"speed", 0.0}, {"has_job", false}, {"fuel", 600.0}, {"fuel_capacity", 1200.0}};
  // Takes the map by value, so no_job itself stays unchanged and can be the base of every row. A
  // key already present is overwritten.
  const auto with = [&](QVariantMap m, std::initializer_list<std::pair<const char*, QVariant>> changes) {
    for (const auto& [k, v] : changes) m.insert(k, v);
    return m;
  };
  // Fuel is out of 1200 L: 30 L is 2.5 % and critical, 150 L is 12.5 % and low, 1100 L is about 92
  // % and gives no tip. The ranges of 40 and 80 km fall in the critical and the warning band.
  const struct {
    const char* tip;
    QVariantMap before, after;
  } cases[] = {
      {"no_job_suggestion", no_job, with(no_job, {{"has_job", true}})},
      {"fuel_critical", with(no_job, {{"fuel", 30.0}}), with(no_job, {{"fuel", 1100.0}})},
      {"fuel_low_warning", with(no_job, {{"fuel", 150.0}}), with(no_job, {{"fuel", 1100.0}})},
      {"fuel_range_critical", with(no_job, {{"fuel_range", 40.0}}), with(no_job, {{"fuel_range", 1500.0}})},
      {"fuel_range_warning", with(no_job, {{"fuel_range", 80.0}}), with(no_job, {{"fuel_range", 1500.0}})},
      {"job_arriving", with(no_job, {{"has_job", true}, {"navigation_distance", 3.0}}), no_job},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tip);
    Engine e;
    e.copilot.update_telemetry(c.before);
    e.copilot.evaluate();
    // An assertion that stops the test, since a tip that was not shown first could not be seen to
    // go.
    ASSERT_TRUE(e.events.contains(QString("+") + c.tip)) << e.events.join(',').toStdString();
    // Five seconds is far below the lifetime of these tips, the shortest being 300 s, so a removal
    // can only come from the changed telemetry.
    e.now = e.now.addSecs(5);
    e.copilot.update_telemetry(c.after);
    e.copilot.evaluate();
    EXPECT_TRUE(e.events.contains(QString("-") + c.tip)) << e.events.join(',').toStdString();
    // The removal event alone would also be there if the tip had gone and come straight back, so
    // the held list is checked too.
    for (const Suggestion& s : e.copilot.get_active_suggestions()) EXPECT_NE(s.id, c.tip);
  }
  // A tip that still holds stays: fuel still low after a little more fuel.
  Engine e;
  // 120 L is 10 % and 150 L is 12.5 % of the tank. Both lie in the low band, so the second
  // evaluation has no reason to withdraw the tip.
  e.copilot.update_telemetry(with(no_job, {{"fuel", 120.0}}));
  e.copilot.evaluate();
  e.copilot.update_telemetry(with(no_job, {{"fuel", 150.0}}));
  e.copilot.evaluate();
  EXPECT_FALSE(e.events.contains("-fuel_low_warning")) << e.events.join(',').toStdString();
}

// The real break rules: while a break or a rest runs no break tip is given, and one held from
// the drive before goes at once.
TEST(AssistantEngine, NoBreakTipWhileABreakOrRestRuns) {
  // The first limit is 270 minutes since the last break: 230 leaves 40, 255 leaves 15 and 266
  // leaves 4. A since_min of 0 marks the row about the daily limit, where 495 of 540 minutes are
  // driven.
  const struct {
    const char* name;
    int since_min;
    const char* tip;  // held before the break
    int target_min;
  } cases[] = {
      {"30 minutes left, a 45 taken", 230, "break_30min_warning", 45},
      {"10 minutes left, a 15 taken", 255, "break_10min_warning", 15},
      {"5 minutes left, the daily rest taken", 266, "break_urgent", 660},
      {"8:15 driven today, the daily rest taken", 0, "daily_limit_warning", 660},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    std::vector<std::unique_ptr<RuleModule>> modules;
    // With BreakRules alone no speed, fuel or job tip can disturb the checks below, which accept
    // removals only. The telemetry set by Engine keeps the evaluations running.
    modules.push_back(std::make_unique<BreakRules>());
    e.copilot.set_rule_modules(std::move(modules));
    QVariantMap state{{"since_break_sec", c.since_min * 60}, {"daily_drive_sec", 495 * 60}, {"on_break", false}};
    // The daily row gets one hour since the break: 210 minutes are left, too many for a break
    // warning, and it is below the two-hour hint.
    if (c.since_min == 0) state.insert("since_break_sec", 60 * 60);
    e.copilot.update_break_state(state);
    e.copilot.evaluate();
    ASSERT_TRUE(e.events.contains(QString("+") + c.tip)) << e.events.join(',').toStdString();
    state.insert("on_break", true);
    state.insert("target_break_min", c.target_min);
    e.copilot.update_break_state(state);
    // Cleared after the update, so the "-" expected below has to come from an evaluation, and the
    // "+" from before the break isn't taken for a new tip.
    e.events.clear();
    // The counters stand still meanwhile, so without on_break the same tips would be due again at
    // each of the 480 evaluations.
    e.run_for(40 * 60);  // long after every cooldown
    EXPECT_TRUE(e.events.contains(QString("-") + c.tip)) << e.events.join(',').toStdString();
    for (const QString& event : e.events) EXPECT_TRUE(event.startsWith('-')) << event.toStdString();
    EXPECT_TRUE(e.copilot.get_active_suggestions().isEmpty());
  }
}

// The moment changes and the tips follow: a more urgent tip of the same kind replaces the
// milder one, a warning goes once its limit has passed or a break began, the job's tips go
// with the job. Each row: the state before, the state after, the tips that must show after
// it and those that must have gone.
TEST(AssistantEngine, TheTipsShownAreTheOnesTheMomentFits) {
  const QVariantMap driving{{"speed", 60.0}, {"has_job", true}, {"fuel", 600.0}, {"fuel_capacity", 1200.0},
                            {"navigation_distance", 150.0}};
  // Counters at zero give no break tip, so the rows that use this change the telemetry alone.
  const QVariantMap rested{{"since_break_sec", 0}, {"daily_drive_sec", 0}};
  const auto with = [](QVariantMap m, const QVariantMap& changes) {
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) m.insert(it.key(), it.value());
    return m;
  };
  // Rows list only the tips they are about; others may be held as well. Worked values: 235 of 270
  // minutes leaves 35, 255 leaves 15, and 275 is past the limit. Of 1200 L, 120 is 10 % and 36 is
  // 3 %. At a limit of 80, 85 km/h is 5 over and mild, while 105 is 25 over and critical and also
  // above the 100 km/h of the ranking.
  const struct {
    const char* what;
    QVariantMap telemetry_before, breaks_before, telemetry_after, breaks_after;
    QStringList shown_before, shown_after, gone;
  } rows[] = {
      {"the break comes nearer", driving, {{"since_break_sec", 235 * 60}}, driving, {{"since_break_sec", 255 * 60}},
       {"break_30min_warning"}, {"break_10min_warning"}, {"break_30min_warning"}},
      {"the 4:30 have passed", driving, {{"since_break_sec", 265 * 60}}, driving, {{"since_break_sec", 275 * 60}},
       {"break_urgent"}, {}, {"break_urgent"}},
      {"the break began", driving, {{"since_break_sec", 255 * 60}}, driving,
       {{"since_break_sec", 255 * 60}, {"on_break", true}}, {"break_10min_warning"}, {}, {"break_10min_warning"}},
      {"the day's limit has passed", driving, {{"daily_drive_sec", 500 * 60}}, driving, {{"daily_drive_sec", 545 * 60}},
       {"daily_limit_warning"}, {}, {"daily_limit_warning"}},
      {"the tank runs dry", with(driving, {{"fuel", 120.0}}), rested, with(driving, {{"fuel", 36.0}}), rested,
       {"fuel_low_warning"}, {"fuel_critical"}, {"fuel_low_warning"}},
      {"the range shrinks", with(driving, {{"fuel_range", 80.0}}), rested, with(driving, {{"fuel_range", 30.0}}), rested,
       {"fuel_range_warning"}, {"fuel_range_critical"}, {"fuel_range_warning"}},
      {"refuelled", with(driving, {{"fuel", 36.0}, {"fuel_range", 30.0}}), rested,
       with(driving, {{"fuel", 1100.0}, {"fuel_range", 1500.0}}), rested, {"fuel_critical", "fuel_range_critical"}, {},
       {"fuel_critical", "fuel_range_critical"}},
      {"the destination comes near", with(driving, {{"navigation_distance", 12.0}}), rested,
       with(driving, {{"navigation_distance", 3.0}}), rested, {"job_close"}, {"job_arriving"}, {"job_close"}},
      {"delivered", with(driving, {{"income", 60000}, {"cargo_mass", 30000.0}, {"navigation_distance", 3.0}}), rested,
       with(driving, {{"income", 60000}, {"cargo_mass", 30000.0}, {"navigation_distance", 0.0}, {"has_job", false}}),
       rested, {"good_income_job", "heavy_cargo_tip", "job_arriving"}, {"no_job_suggestion"},
       {"good_income_job", "heavy_cargo_tip", "job_arriving"}},
      {"a job taken", with(driving, {{"has_job", false}}), rested, driving, rested, {"no_job_suggestion"}, {},
       {"no_job_suggestion"}},
      {"faster over the limit", with(driving, {{"speed", 85.0}, {"speed_limit", 80.0}}), rested,
       with(driving, {{"speed", 105.0}, {"speed_limit", 80.0}}), rested, {"speed_limit_mild"},
       {"speed_limit_critical", "speed_ranking_exceeded"}, {"speed_limit_mild"}},
      {"back under the limit", with(driving, {{"speed", 105.0}, {"speed_limit", 80.0}}), rested,
       with(driving, {{"speed", 70.0}, {"speed_limit", 80.0}}), rested, {"speed_limit_critical", "speed_ranking_exceeded"},
       {}, {"speed_limit_critical", "speed_ranking_exceeded"}},
  };
  const auto shown = [](const AICopilot& copilot) {
    QStringList ids;
    for (const Suggestion& s : copilot.get_active_suggestions()) ids << s.id;
    return ids;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Engine e;
    e.copilot.update_telemetry(row.telemetry_before);
    e.copilot.update_break_state(row.breaks_before);
    e.copilot.evaluate();
    for (const QString& id : row.shown_before) EXPECT_TRUE(shown(e.copilot).contains(id)) << id.toStdString();
    e.now = e.now.addSecs(5);
    e.copilot.update_telemetry(row.telemetry_after);
    e.copilot.update_break_state(row.breaks_after);
    // This single evaluation has to withdraw the old tip and add its replacement; a gap of one
    // interval between the two would fail the row.
    e.copilot.evaluate();
    const QStringList after = shown(e.copilot);
    for (const QString& id : row.shown_after) EXPECT_TRUE(after.contains(id)) << id.toStdString() << " in " << after.join(',').toStdString();
    for (const QString& id : row.gone) {
      EXPECT_FALSE(after.contains(id)) << id.toStdString() << " in " << after.join(',').toStdString();
      // A listener learns of the change only by the signal, so a tip missing from the list without
      // a removal event would also be an error.
      EXPECT_TRUE(e.events.contains("-" + id)) << id.toStdString();
    }
  }
  // A tip that still fits stays, whatever else changes: the low fuel warning with a little
  // more fuel, the heavy cargo on the way.
  Engine e;
  e.copilot.update_telemetry(with(driving, {{"fuel", 120.0}, {"cargo_mass", 30000.0}}));
  e.copilot.evaluate();
  e.now = e.now.addSecs(5);
  e.copilot.update_telemetry(with(driving, {{"fuel", 150.0}, {"cargo_mass", 30000.0}, {"navigation_distance", 100.0}}));
  e.copilot.evaluate();
  // The whole list is compared, so this also proves that nothing else was added and that the order
  // of the modules, fuel before job, is kept.
  EXPECT_EQ(shown(e.copilot), (QStringList{"fuel_low_warning", "heavy_cargo_tip"}));
  // A module that fails this time withdraws none of the tips it gave.
  Engine failing;
  bool fine = true;
  // Gives a tip without expiry while the flag is set and throws otherwise. The flag is shared by
  // pointer because the module belongs to the copilot once installed.
  struct Flaky : RuleModule {
    bool* fine;
    explicit Flaky(bool* f) : fine(f) {}
    QList<Suggestion> evaluate(const QVariantMap& context) const override {
      if (!*fine) throw std::runtime_error("broken rule");
      Suggestion s;
      s.id = "flaky";
      s.created_at = context.value("current_time").toDateTime();
      return {s};
    }
  };
  std::vector<std::unique_ptr<RuleModule>> modules;
  modules.push_back(std::make_unique<Flaky>(&fine));
  failing.copilot.set_rule_modules(std::move(modules));
  failing.copilot.evaluate();
  fine = false;
  // One evaluation, in which the module throws. An empty list would mean the tip no longer fits
  // and withdraw it; an exception says nothing about the tip, so it stays.
  failing.run_for(5);
  EXPECT_EQ(shown(failing.copilot), QStringList{"flaky"});
}

TEST(AssistantEngine, WithoutTheGameNoSpeedFuelOrJobTips) {
  // What the tracker still holds after the game has gone: an empty tank, a fast truck, no job.
  const QVariantMap stale{{"speed", 105.0}, {"has_job", false}, {"fuel", 0.0}, {"fuel_capacity", 1200.0}};
  // 250 of 270 minutes leaves 20, which is in the band of break_10min_warning.
  const QVariantMap breaks{{"since_break_sec", 250 * 60}};
  // Filters by category and not by id, so any speed, fuel or job tip counts, whichever it is.
  const auto game_tips = [](const AICopilot& copilot) {
    QStringList ids;
    for (const Suggestion& s : copilot.get_active_suggestions())
      if (s.category == SuggestionCategory::SPEED || s.category == SuggestionCategory::FUEL ||
          s.category == SuggestionCategory::JOB)
        ids << s.id;
    return ids;
  };
  {
    Engine e;
    e.copilot.set_game_connected(false);
    e.copilot.update_telemetry(stale);
    e.copilot.update_break_state(breaks);
    e.copilot.evaluate();
    EXPECT_TRUE(game_tips(e.copilot).isEmpty()) << game_tips(e.copilot).join(',').toStdString();
    // The driving-time tips come from the recorder's own counters and stay.
    EXPECT_TRUE(e.events.contains("+break_10min_warning")) << e.events.join(',').toStdString();
  }
  {
    // Held while the game ran; gone with the game.
    Engine e;
    e.copilot.update_telemetry(stale);
    e.copilot.evaluate();
    // The copilot counts as connected until told otherwise, so the stale values do give tips here.
    // Without this check the ones below could pass with nothing held.
    ASSERT_TRUE(game_tips(e.copilot).contains("fuel_critical"));
    e.copilot.set_game_connected(false);
    // No evaluation has run since the disconnect: the call itself withdraws the tips and emits
    // their removals.
    EXPECT_TRUE(game_tips(e.copilot).isEmpty()) << game_tips(e.copilot).join(',').toStdString();
    EXPECT_TRUE(e.events.contains("-fuel_critical"));
    // 120 s is twice the cooldown, so only the missing game can keep the tips away in the next
    // evaluation.
    e.now = e.now.addSecs(120);
    e.copilot.evaluate();
    EXPECT_TRUE(game_tips(e.copilot).isEmpty()) << game_tips(e.copilot).join(',').toStdString();
  }
}
