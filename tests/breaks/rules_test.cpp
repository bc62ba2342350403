// The driving-time rules engine: one group per rule, each a table of boundary vectors.
#include <gtest/gtest.h>

#include "app/breaks/break_manager.h"

using namespace halv;

namespace {

// Drives `seconds` with no break running.
BreakManager after_driving(qint64 seconds) {
  // The manager is new and gets a single tick, so its driving counters hold exactly `seconds` and
  // no split button has been used.
  BreakManager m;
  m.tick_drive(seconds);
  return m;
}

// Takes a break of `seconds` with target `target_min` (0 = the ladder's), the way the recorder
// does: vehicle parked, started forced, the break's minutes ticked, ended.
QVariantMap take_break(BreakManager& m, int target_min, qint64 seconds, bool interrupted = false) {
  // The vehicle has to be reported parked before the start: start_break refuses with the engine on
  // or the brake released, and force does not lift that refusal.
  m.update_vehicle_state(false, true);
  const QVariantMap start = m.start_break(target_min, true);
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A refused start is
  // therefore reported and the helper still runs on to end_break.
  EXPECT_EQ(start.value("status").toString(), "started");
  m.tick_break(seconds);
  // The reason is filled for an interrupted break and null otherwise; BreakEnd.LengthAgainstTarget
  // relies on this when it expects no "reason" key after a break that ran its course.
  return m.end_break(interrupted, interrupted ? QStringLiteral("Silnik został włączony.") : QString());
}

}  // namespace

// From 4 h 30 min on, the break asked for is the one that clears the counter: the 45, or the 30
// when the split's 15 is already taken.
TEST(RequiredBreak, LadderSteps) {
  // The step sits at 16200 s (4.5 * 3600): 16199 s asks for nothing, 16200 s asks for 45. Past the
  // step the answer stays at 45 however long the driving, and with the 15 taken it is 45 - 15 =
  // 30.
  const struct {
    qint64 since_break_sec;
    bool first_part_taken;
    int required_min;
  } cases[] = {
      {0, false, 0},      {16140, false, 0},  // 4 h 29 min
      {16199, false, 0},  {16200, false, 45},  // 4 h 30 min
      {16260, false, 45}, {17999, false, 45}, {18000, false, 45}, {19800, false, 45}, {40000, false, 45},
      {16199, true, 0},   {16200, true, 30},  {19800, true, 30},
  };
  for (const auto& c : cases) {
    BreakManager m;
    if (c.first_part_taken) {
      // The first part is taken before the driving is ticked, so since_break_sec ends at exactly
      // the row's value. If the button were refused the row would test another state, hence
      // ASSERT.
      ASSERT_TRUE(m.on_break_button_selected(15));
      take_break(m, 15, 900);
    }
    m.tick_drive(c.since_break_sec);
    EXPECT_EQ(m.get_required_break_min(), c.required_min) << c.since_break_sec << " " << c.first_part_taken;
  }
}

// Driving is also work, so the 600 s of driving and 120 s of other work add up to 720 in the total
// work, daily work and daily rest counters, while the driving counters stay at 600.
TEST(RequiredBreak, DrivingCountsEveryDrivingCounterAndWorkOnlyTheWorkOnes) {
  BreakManager m;
  m.tick_drive(600);
  m.tick_work(120);
  const BreakCounters& c = m.counters();
  EXPECT_EQ(c.total_drive_sec, 600);
  EXPECT_EQ(c.total_work_sec, 720);
  EXPECT_EQ(c.since_break_sec, 600);
  EXPECT_EQ(c.daily_drive_sec, 600);
  EXPECT_EQ(c.daily_work_sec, 720);
  EXPECT_EQ(c.since_daily_rest_sec, 720);
  EXPECT_EQ(c.week_drive_sec, 600);
  EXPECT_EQ(c.since_weekly_rest_sec, 600) << "work adds to the daily rest counter, not the weekly one";
  EXPECT_EQ(c.fortnight_drive_sec, 600);

  // While a break runs nothing grows.
  m.update_vehicle_state(false, true);
  // Force is needed here: after 600 s of driving the ladder asks for nothing, and an unforced
  // start with duration 0 would be refused as not_required, leaving the ticks below free to count.
  m.start_break(0, true);
  // Held by value, so the later comparison is against the counters as they stood when the break
  // began.
  const BreakCounters before = m.counters();
  m.tick_drive(600);
  m.tick_work(600);
  EXPECT_EQ(m.counters(), before);
}

// The vehicle is checked before the requirement. Force skips only the not_required check, and a
// duration above 0 skips it too, which is how a 45 or an 11 h rest (660 min) can start with
// nothing driven.
TEST(BreakStart, ChecksInOrder) {
  const struct {
    const char* name;
    qint64 driven;
    bool engine, brake;
    int duration;
    bool force;
    const char* status;
    // The minutes the start settled on, 0 when refused. A forced start with duration 0 and nothing
    // required falls back to 15; at 18000 s the same duration 0 becomes the ladder's 45.
    int required;
    const char* reason;
  } cases[] = {
      {"engine on, brake released", 20000, true, false, 0, true, "blocked", 0, "engine_and_brake"},
      {"engine on", 20000, true, true, 0, true, "blocked", 0, "engine_on"},
      {"brake released", 20000, false, false, 0, true, "blocked", 0, "brake_off"},
      {"nothing required", 0, false, true, 0, false, "blocked", 0, "not_required"},
      {"forced with nothing required", 0, false, true, 0, true, "started", 15, ""},
      {"45 minutes with nothing required", 0, false, true, 45, false, "started", 45, ""},
      {"the ladder's 45 at 5 h", 18000, false, true, 0, false, "started", 45, ""},
      {"a daily rest", 0, false, true, 660, false, "started", 660, ""},
  };
  for (const auto& c : cases) {
    // A new manager for each row, since a break started by one row would make the next start fail
    // with already_on_break.
    BreakManager m = after_driving(c.driven);
    m.update_vehicle_state(c.engine, c.brake);
    const QVariantMap r = m.start_break(c.duration, c.force);
    EXPECT_EQ(r.value("status").toString(), c.status) << c.name;
    // A refused start answers 0 even after 20000 s of driving, where the ladder itself would ask
    // for 45.
    EXPECT_EQ(r.value("required_min").toInt(), c.required) << c.name;
    // The status is wrapped in QString so that the text is compared; two plain char pointers would
    // be compared by address.
    EXPECT_EQ(r.value("on_break").toBool(), QString(c.status) == "started") << c.name;
    EXPECT_EQ(r.value("reason").toString(), c.reason) << c.name;
    EXPECT_EQ(m.target_break_min(), c.required) << c.name;
    // After a vehicle refusal the reason also has to appear in get_break_status. The not_required
    // refusal is left out of this check.
    if (QString(c.status) == "blocked" && QString(c.reason) != "not_required") {
      EXPECT_EQ(m.get_break_status().value("blocked_reason").toString(), c.reason) << c.name;
    }
  }
  // Explicit vehicle state wins over the last known one; a second start is refused.
  BreakManager m;
  // The stored state (engine on, brake released) would block the start, while the last two
  // arguments of start_break say engine off, brake on. The start succeeds, so the arguments
  // decide.
  m.update_vehicle_state(true, false);
  EXPECT_EQ(m.start_break(0, true, false, true).value("status").toString(), "started");
  const QVariantMap again = m.start_break(0, true, false, true);
  EXPECT_EQ(again.value("reason").toString(), "already_on_break");
  // This refusal reports on_break as true because the first break is still running, unlike the
  // blocked starts in the table.
  EXPECT_TRUE(again.value("on_break").toBool());
}

// A break is valid from 10 s under its target: 45 min is 2700 s, so 2690 passes and 2689 fails; 15
// min is 900 s, so 890 passes and 889 fails. The kind follows the real length without the
// tolerance, so 2690 s is valid for the 45 and still named as 30min+.
TEST(BreakEnd, LengthAgainstTarget) {
  const struct {
    const char* name;
    int target;
    qint64 seconds;
    bool valid;
    // Validity alone does not clear the counter: the 15-minute part after 890 s is valid, yet
    // since_break_sec keeps its 20000 because one part is not the whole 45.
    bool since_break_zeroed;
    const char* kind;
  } cases[] = {
      {"44-minute break", 45, 2640, false, false, "Przerwa (30min+)"},
      // Valid by the tolerance: a break that counts as the 45 is the 45.
      {"10 s short of 45 counts as valid", 45, 2690, true, true, "Przerwa (30min+)"},
      {"11 s short of 45", 45, 2689, false, false, "Przerwa (30min+)"},
      {"45-minute break", 45, 2700, true, true, "Przerwa kwalifikowana (45min+)"},
      {"15-minute part after 890 s", 15, 890, true, false, "Przerwa krótka"},
      {"15-minute part after 889 s", 15, 889, false, false, "Przerwa krótka"},
      {"45 stopped by hand after 20 minutes", 45, 1200, false, false, "Przerwa (15min+)"},
  };
  for (const auto& c : cases) {
    // 20000 s is past the 16200 s step, so the ladder asks for 45 in every row whatever target the
    // break itself has.
    BreakManager m = after_driving(20000);
    const QVariantMap r = take_break(m, c.target, c.seconds);
    EXPECT_EQ(r.value("valid").toBool(), c.valid) << c.name;
    EXPECT_EQ(m.counters().since_break_sec, c.since_break_zeroed ? 0 : 20000) << c.name;
    EXPECT_EQ(r.value("reset_counters").toBool(), c.since_break_zeroed) << c.name;
    EXPECT_EQ(r.value("kind").toString(), c.kind) << c.name;
    // The requirement is read before the counters are reset. Read afterwards, it would be 0 in the
    // rows that clear since_break_sec.
    EXPECT_EQ(r.value("required_min").toInt(), 45) << c.name << ": the requirement when the break ended";
    EXPECT_EQ(r.value("target_min").toInt(), c.target) << c.name;
    // Minutes are cut, not rounded: 2690 s gives 44 even though that break counts as the 45.
    EXPECT_EQ(r.value("actual_min").toLongLong(), c.seconds / 60) << c.name;
    EXPECT_EQ(r.value("seconds").toLongLong(), c.seconds) << c.name;
    EXPECT_FALSE(r.contains("reason")) << c.name;
    EXPECT_FALSE(m.on_break()) << c.name;
    EXPECT_EQ(m.target_break_min(), 0) << c.name;
  }
}

// Lower bounds are inclusive and have no tolerance: 899 s is short, 900 s is already 15min+. The
// rests begin at 9 * 3600 = 32400 s, so 32399 s is still a 45min+ break.
TEST(BreakEnd, ClassificationBoundaries) {
  const struct {
    qint64 seconds;
    const char* kind;
  } cases[] = {
      {899, "Przerwa krótka"},
      {900, "Przerwa (15min+)"},
      {1799, "Przerwa (15min+)"},
      {1800, "Przerwa (30min+)"},
      {2700, "Przerwa kwalifikowana (45min+)"},
      {32399, "Przerwa kwalifikowana (45min+)"},
      {32400, "Odpoczynek dzienny (9h+)"},
      {39600, "Odpoczynek dzienny (11h+)"},
      {86400, "Odpoczynek tygodniowy (24h+)"},
      {162000, "Odpoczynek tygodniowy (45h+)"},
  };
  for (const auto& c : cases) EXPECT_EQ(BreakManager::classify_break(c.seconds), c.kind) << c.seconds;
}

TEST(BreakEnd, WithoutARunningBreakGivesTheShortResult) {
  BreakManager m;
  const QVariantMap r = m.end_break();
  // The result without a break has exactly eight keys, so adding or dropping one in end_break
  // means changing this number.
  EXPECT_EQ(r.size(), 8);
  EXPECT_FALSE(r.value("valid").toBool());
  EXPECT_EQ(r.value("required_min").toInt(), 0);
  EXPECT_EQ(r.value("kind").toString(), "—");
  const QVariantMap aborted = m.abort_break("Silnik został włączony.");
  EXPECT_EQ(aborted.value("status").toString(), "no_break");
  // The caller's reason comes back even when there was nothing to abort.
  EXPECT_EQ(aborted.value("reason").toString(), "Silnik został włączony.");
}

// Rests: which counters each resets, given a counter state after a long day and week.
TEST(Rests, WhatEachRestResets) {
  // The resets follow the rest really taken as well as the target. A 24 h rest ended at 12 h
  // (43200 s) is not valid, but it passes the 32400 s of a daily rest and clears the day. At 8 h
  // 59 min (32340 s) the day stays, while since_break_sec is cleared because far more than 45
  // minutes were rested.
  const struct {
    const char* name;
    int target;
    qint64 seconds;
    bool interrupted;
    bool valid;
    bool daily, weekly, fortnight;  // reset flags of the result
    // What the counters themselves must show, kept apart from the flags above so that a flag
    // reported without its reset, or the reverse, fails the row.
    bool day_zeroed, week_zeroed, fortnight_zeroed, since_break_zeroed;
  } cases[] = {
      {"9 h daily rest", 540, 32400, false, true, true, false, false, true, false, false, true},
      {"11 h daily rest", 660, 39600, false, true, true, false, false, true, false, false, true},
      {"24 h weekly rest", 1440, 86400, false, true, true, true, false, true, true, false, true},
      {"45 h weekly rest", 2700, 162000, false, true, true, true, true, true, true, true, true},
      // Short of its target, yet 12 h rested: a daily rest, not a weekly one.
      {"24 h rest stopped by hand after 12 h", 1440, 43200, false, false, true, false, false, true, false, false, true},
      {"24 h rest interrupted after 12 h", 1440, 43200, true, false, true, false, false, true, false, false, true},
      {"11 h rest stopped by hand after 8 h 59 min", 660, 32340, false, false, false, false, false, false, false, false,
       true},
  };
  for (const auto& c : cases) {
    BreakManager m;
    // Eight hours of driving and one of work make the counters non-zero beforehand; otherwise a
    // missing reset would look like a done one.
    m.tick_drive(8 * 3600);
    m.tick_work(3600);
    // Pressing the 45 locks the split buttons, so finding btn_45 enabled after the rest proves
    // that the rest opened it again.
    m.on_break_button_selected(45);
    const BreakCounters before = m.counters();
    const QVariantMap r = take_break(m, c.target, c.seconds, c.interrupted);
    const BreakCounters& after = m.counters();
    EXPECT_EQ(r.value("valid").toBool(), c.valid) << c.name;
    EXPECT_EQ(r.value("reset_daily").toBool(), c.daily) << c.name;
    EXPECT_EQ(r.value("reset_weekly").toBool(), c.weekly) << c.name;
    EXPECT_EQ(r.value("reset_fortnight").toBool(), c.fortnight) << c.name;
    // The day counts as zeroed when driving, work and the time since the daily rest are all 0; one
    // of them left over makes the expression false.
    EXPECT_EQ(after.daily_drive_sec == 0 && after.daily_work_sec == 0 && after.since_daily_rest_sec == 0,
              c.day_zeroed)
        << c.name;
    EXPECT_EQ(after.week_drive_sec == 0 && after.since_weekly_rest_sec == 0, c.week_zeroed) << c.name;
    EXPECT_EQ(after.fortnight_drive_sec == 0, c.fortnight_zeroed) << c.name;
    EXPECT_EQ(after.since_break_sec == 0, c.since_break_zeroed) << c.name;
    // A rest of 45 minutes or more completes the 45: the split buttons open again.
    EXPECT_TRUE(m.get_break_button_states().value("btn_45_enabled").toBool()) << c.name;
    EXPECT_EQ(after.total_drive_sec, before.total_drive_sec) << c.name << ": totals are never reset by rests";
    EXPECT_EQ(after.total_work_sec, before.total_work_sec) << c.name;
    if (c.interrupted) {
      EXPECT_EQ(r.value("reason").toString(), "Silnik został włączony.") << c.name;
    }
  }
}

TEST(SplitBreak, OrderOfTheParts) {
  // Each step: a button pressed (0 = none), then a break of that target and length.
  struct Step {
    int button;
    qint64 seconds;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    // In "30 then 15" the 30 is locked at first, and once that break counts as the first part the
    // 15 is locked too. In "14 then 30" the 840 s are below the 890 s a 15 needs, so the 30 is
    // still locked at the second step.
    std::vector<bool> accepted;  // per step, whether its button was accepted
    bool since_break_zeroed;
  } cases[] = {
      {"15 then 30", {{15, 900}, {30, 1800}}, {true, true}, true},
      // The 30 taken first (its button locked, so forced) is a first part of 15 or more.
      {"30 then 15", {{30, 1800}, {15, 900}}, {false, false}, false},
      {"14 then 30", {{15, 840}, {30, 1800}}, {true, false}, false},
      {"45 at once", {{45, 2700}}, {true}, true},
  };
  for (const auto& c : cases) {
    BreakManager m = after_driving(17000);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(m.on_break_button_selected(c.steps[i].button), c.accepted[i]) << c.name << " step " << i;
      // The break is taken even when its button was refused, because take_break forces the start.
      // That is how the wrong order of parts reaches the manager at all.
      take_break(m, c.steps[i].button, c.steps[i].seconds);
    }
    EXPECT_EQ(m.counters().since_break_sec == 0, c.since_break_zeroed) << c.name;
  }
}

TEST(SplitBreak, ButtonStates) {
  const struct {
    bool used_15, used_45;
    bool b15, b30, b45;
  } cases[] = {
      {false, false, true, false, true},
      {true, false, false, true, false},
      {false, true, false, false, false},
      {true, true, false, false, false},
  };
  for (const auto& c : cases) {
    BreakManager m;
    // No break is taken here: pressing a button is enough to mark it as used and change the
    // states.
    if (c.used_15) m.on_break_button_selected(15);
    // The 45 is locked once the 15 is used, so the 30 is pressed instead; either press completes
    // the 45 and leaves all three buttons disabled.
    if (c.used_45) m.on_break_button_selected(c.used_15 ? 30 : 45);
    const QVariantMap s = m.get_break_button_states();
    EXPECT_EQ(s.value("btn_15_enabled").toBool(), c.b15);
    EXPECT_EQ(s.value("btn_30_enabled").toBool(), c.b30);
    EXPECT_EQ(s.value("btn_45_enabled").toBool(), c.b45);
  }
  BreakManager m;
  EXPECT_FALSE(m.on_break_button_selected(20)) << "only 15, 30 and 45 are buttons";
  EXPECT_FALSE(m.on_break_button_selected(30)) << "30 is locked before 15";
  // Refused presses leave no trace: the 15 is still open after the 20 and the 30 were turned down.
  EXPECT_EQ(m.get_break_button_states().value("btn_15_enabled").toBool(), true);
}

TEST(SplitBreak, TooShortPartsReopenTheirButton) {
  // A too-short 15 returns to the open state; a too-short 30 to the state where only 30 is open.
  BreakManager m = after_driving(17000);
  m.on_break_button_selected(15);
  // One second under the 890 s at which a 15 counts, so the part is dropped and the 30 stays
  // locked.
  take_break(m, 15, 889);
  EXPECT_TRUE(m.get_break_button_states().value("btn_15_enabled").toBool());
  EXPECT_FALSE(m.get_break_button_states().value("btn_30_enabled").toBool());
  m.on_break_button_selected(15);
  // This 15 is long enough and unlocks the 30, which the next steps need; without it the press of
  // 30 would be refused.
  take_break(m, 15, 900);
  m.on_break_button_selected(30);
  // 1700 s is 100 s short of the 30, well outside a 10 s tolerance. The valid 15 is kept, so only
  // the second part has to be repeated.
  take_break(m, 30, 1700);
  EXPECT_TRUE(m.get_break_button_states().value("btn_30_enabled").toBool());
  EXPECT_EQ(m.counters().since_break_sec, 17000);
  // Interrupted or not, a part short of its length is no part.
  m.on_break_button_selected(30);
  take_break(m, 30, 600, true);
  EXPECT_TRUE(m.get_break_button_states().value("btn_30_enabled").toBool());
  EXPECT_EQ(m.counters().since_break_sec, 17000);
  BreakManager n = after_driving(7200);
  n.on_break_button_selected(15);
  take_break(n, 15, 300, true);
  EXPECT_TRUE(n.get_break_button_states().value("btn_15_enabled").toBool());
  // An interrupted 5-minute part is not remembered as the first part either, beyond its button
  // being open again.
  EXPECT_FALSE(n.break_15_used());
}

TEST(SplitBreak, AfterThe45TheButtonsOpenForTheNextOne) {
  BreakManager m = after_driving(17000);
  m.on_break_button_selected(45);
  take_break(m, 45, 2700);
  EXPECT_TRUE(m.get_break_button_states().value("btn_45_enabled").toBool());
  // The 45 has set since_break_sec to 0, so this second drive brings it back to exactly 17000, and
  // the 15 that follows leaves it there.
  m.tick_drive(17000);
  // No button is pressed for this break. Its length alone makes it the first part, which lowers
  // the requirement from 45 to 30.
  take_break(m, 15, 900);  // a plain 15 is the first part of the next split, no more
  EXPECT_EQ(m.counters().since_break_sec, 17000);
  EXPECT_TRUE(m.get_break_button_states().value("btn_30_enabled").toBool());
  EXPECT_EQ(m.get_required_break_min(), 30);
}

// A limit is broken only when it is exceeded: 16200 s of driving gives no record, 16260 s gives
// one. Limits are judged separately, so 32460 s of driving breaks both the continuous and the
// daily one.
TEST(Violations, EachLimitWithItsRecord) {
  const struct {
    const char* name;
    qint64 drive, work;
    // Type, description, limit and actual seconds, in the order get_violations lists the records:
    // continuous driving comes before daily driving, and the comparison below goes by index.
    std::vector<std::tuple<const char*, const char*, qint64, qint64>> expected;
  } cases[] = {
      {"4 h 30 min continuous is no violation", 16200, 0, {}},
      {"4 h 31 min continuous",
       16260,
       0,
       {{"drive_time_continuous", "Przekroczono 4.5h jazdy ciągłej bez przerwy", 16200, 16260}}},
      {"9 h daily driving is only continuous", 32400, 0,
       {{"drive_time_continuous", "Przekroczono 4.5h jazdy ciągłej bez przerwy", 16200, 32400}}},
      {"9 h 1 min daily driving",
       32460,
       0,
       {{"drive_time_continuous", "Przekroczono 4.5h jazdy ciągłej bez przerwy", 16200, 32460},
        {"drive_time_daily", "Przekroczono 9h jazdy dziennej", 32400, 32460}}},
      {"13 h work is no violation", 0, 46800, {}},
      {"13 h 1 min work", 0, 46860, {{"work_time_daily", "Przekroczono 13h łącznego czasu pracy", 46800, 46860}}},
  };
  for (const auto& c : cases) {
    BreakManager m;
    m.tick_drive(c.drive);
    m.tick_work(c.work);
    const QVariantList list = m.get_violations();
    // ASSERT, because the loop indexes the list by the expected count and a shorter list would be
    // read past its end.
    ASSERT_EQ(list.size(), static_cast<qsizetype>(c.expected.size())) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const QVariantMap v = list[static_cast<qsizetype>(i)].toMap();
      const auto& [type, description, limit, actual] = c.expected[i];
      EXPECT_EQ(v.size(), 4) << c.name;
      EXPECT_EQ(v.value("type").toString(), type) << c.name;
      EXPECT_EQ(v.value("description").toString(), QString::fromUtf8(description)) << c.name;
      EXPECT_EQ(v.value("limit_sec").toLongLong(), limit) << c.name;
      EXPECT_EQ(v.value("actual_sec").toLongLong(), actual) << c.name;
    }
  }
}

TEST(BreakConditions, EngineAndBrakeTable) {
  const struct {
    bool engine, brake, ok;
    const char* text;
  } cases[] = {
      {true, false, false, "Silnik włączony i hamulec ręczny zwolniony."},
      {true, true, false, "Silnik został włączony."},
      {false, false, false, "Hamulec ręczny został zwolniony."},
      {false, true, true, ""},
  };
  // One manager serves all rows and its stored vehicle state is not set, so the answer has to come
  // from the two arguments.
  BreakManager m;
  for (const auto& c : cases) {
    const auto [ok, text] = m.check_break_conditions(c.engine, c.brake);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(text, QString::fromUtf8(c.text));
  }
}

TEST(ManagerState, ResetAndStateKeys) {
  // 20000 s lies between the continuous limit of 16200 and the daily limit of 32400, which is why
  // the state below holds one violation.
  BreakManager m = after_driving(20000);
  m.on_break_button_selected(45);
  m.update_vehicle_state(false, true);
  m.start_break(45);
  m.tick_break(60);
  const QVariantMap s = m.get_state();
  EXPECT_EQ(s.size(), 15);
  EXPECT_TRUE(s.value("on_break").toBool());
  EXPECT_EQ(s.value("current_break_sec").toLongLong(), 60);
  EXPECT_EQ(s.value("required_break_min").toInt(), 45);
  EXPECT_EQ(s.value("target_break_min").toInt(), 45);
  EXPECT_EQ(s.value("violations").toList().size(), 1);
  m.reset();
  // Compared with value-initialised counters, so the totals, which rests leave alone, have to be
  // cleared by reset as well.
  EXPECT_EQ(m.counters(), BreakCounters{});
  EXPECT_FALSE(m.on_break());
  EXPECT_TRUE(m.get_break_button_states().value("btn_45_enabled").toBool());
  // Reset also forgets the parked state. The vehicle must be reported again before a start that
  // relies on the stored state can succeed.
  EXPECT_FALSE(m.parking_brake());
}

// The state is asked for with every snapshot and kept between changes: each step below must
// show in the very next state.
TEST(ManagerState, EveryChangeShowsInTheNextState) {
  BreakManager m = after_driving(16000);
  m.update_vehicle_state(false, true);
  // Calls get_state anew for each key, so a state kept from before the last change would show up
  // as an old value. One map held for the whole test would hide that.
  const auto value = [&](const char* key) { return m.get_state().value(key); };
  EXPECT_EQ(value("since_break_sec").toLongLong(), 16000);
  EXPECT_EQ(value("required_break_min").toInt(), 0);
  // 16000 + 300 = 16300 s crosses the 16200 s step, so the requirement has to change together with
  // the counters.
  m.tick_drive(300);
  EXPECT_EQ(value("since_break_sec").toLongLong(), 16300);
  EXPECT_EQ(value("daily_drive_sec").toLongLong(), 16300);
  EXPECT_GT(value("required_break_min").toInt(), 0);
  m.on_break_button_selected(15);
  EXPECT_FALSE(value("button_states").toMap().value("btn_15_enabled").toBool());
  EXPECT_TRUE(value("button_states").toMap().value("btn_30_enabled").toBool());
  m.start_break(15);
  EXPECT_TRUE(value("on_break").toBool());
  EXPECT_EQ(value("target_break_min").toInt(), 15);
  m.tick_break(60);
  EXPECT_EQ(value("current_break_sec").toLongLong(), 60);
  m.end_break();
  EXPECT_FALSE(value("on_break").toBool());
  m.reset();
  EXPECT_EQ(m.get_state().value("daily_drive_sec").toLongLong(), 0);
  // The 15 was pressed before the reset, so its open button shows that the button states are
  // renewed too.
  EXPECT_TRUE(value("button_states").toMap().value("btn_15_enabled").toBool());
}
