// The break recorder fed snapshots as the plug-in sends them, its minutes from a real game
// clock in game-time mode, its breaks in a real job database file.
#include <gtest/gtest.h>

#include <QFile>

#include "app/breaks/break_integration.h"
#include "app/breaks/clock_mode_manager.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "breaks_test_support.h"

using namespace halv;
using breaks_testing::Frame;
using breaks_testing::JobDatabase;
using breaks_testing::snapshot;

namespace {

// This fixed wall-clock time is the base for the ages of saved states. State texts below that
// carry 19:00:00 of the same day are therefore one hour old when they are read, well inside the 24
// hours for which a saved state is accepted.
const QDateTime kNow(QDate(2026, 12, 21), QTime(20, 0, 0));

// A recorder wired to a game clock, a job database file and two settable times. Tests move game
// time through feed() or drive(), ask for breaks on the recorder directly, then read the outcome
// from get_state(), from the callback lists, or from the database rows. Game minutes decide what
// is counted; now_ dates the saved state, and mono_ms_ stands still unless a test moves it.
class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    make();
  }
  // Also serves as a restart of the program: the new recorder opens the same database path and
  // finds whatever state file lies there. The callback lists and clock_ belong to the fixture and
  // keep their contents, so a test that counts reports per case has to clear the lists itself.
  void make() {
    // The old recorder goes before the new one is built. Tests that write a state file and then
    // call make() depend on this destruction leaving the file as they wrote it.
    recorder_.reset();
    BreakClocks clocks;
    // The lambdas read the fixture's members at each call, so a test can change now_ or mono_ms_
    // without building the recorder again.
    clocks.now = [this] { return now_; };
    clocks.monotonic_ms = [this] { return mono_ms_; };
    recorder_ = std::make_unique<BreakIntegration>(db_.path(), clocks);
    recorder_->set_clock_mode_manager(&clock_);
    recorder_->set_on_break_ended([this](const QVariantMap& r) { ended_.append(r); });
    recorder_->set_on_violation([this](const QVariantMap& v) { violations_.append(v); });
    recorder_->set_on_break_started([this](int target) { started_.append(target); });
  }
  // One snapshot, handed on as the start-up wiring does: the recorder, then the clock.
  void feed(Frame f, bool driving_flag = false) {
    const QVariantMap s = snapshot(f);
    recorder_->process_telemetry(s, driving_flag);
    clock_.update_from_telemetry(s);
    recorder_->process_telemetry(s, driving_flag);  // the second feed finds no new minute
  }
  // Game minutes from `from` to `to`, one snapshot a minute, with the vehicle as given.
  void drive(qint64 from, qint64 to, Frame f = {90.0, true, false}) {
    for (qint64 m = from; m <= to; ++m) {
      f.game_minutes = m;
      feed(f);
    }
  }
  // A key missing from the state reads as 0 here, so a mistyped name would let a comparison with 0
  // pass unnoticed.
  qint64 counter(const char* key) { return recorder_->get_state().value(QLatin1String(key)).toLongLong(); }
  // The ASSERT leaves this helper and not the calling test. The file is closed as f goes out of
  // scope, so the text is on disk before a following make() reads it.
  void write_state_file(const QByteArray& text) {
    QFile f(recorder_->state_file_path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }

  JobDatabase db_;
  ClockModeManager clock_;
  QDateTime now_ = kNow;
  qint64 mono_ms_ = 1'000'000;
  // Declared after the database, the clock and the two times, hence destroyed before them: the
  // recorder holds a pointer to clock_ and lambdas that read now_ and mono_ms_.
  std::unique_ptr<BreakIntegration> recorder_;
  QList<QVariantMap> ended_, violations_;
  QList<int> started_;
};

// Engine off and parking brake on, the state in which a break may start and run. It has no game
// minute of its own; drive() or the caller fills that in.
const Frame kParked{0.0, false, true};

}  // namespace

// Counting works on the difference to a baseline minute. For 600, 590, 591 the step back moves the
// baseline to 590 and 591 then adds one minute, 60 s. For 600, 0, 601 the 0 is passed over and the
// baseline stays 600, which again gives 60 s; a baseline moved to 0 would have counted 601
// minutes.
TEST_F(Recorder, CountsWholeGameMinutesFromTheClockOnly) {
  const std::optional<qint64> none;
  const struct {
    const char* name;
    std::vector<std::optional<qint64>> minutes;  // each snapshot's game minutes
    qint64 driven_sec;
  } cases[] = {
      {"the first frame only sets the baseline", {600}, 0},
      {"3 minutes later count 180 s at once", {600, 603}, 180},
      {"the same minute again counts nothing", {600, 600, 600, 601}, 60},
      {"a clock going backwards counts nothing and moves the baseline", {600, 590, 591}, 60},
      {"a clock standing at 0 counts nothing", {0, 0, 0}, 0},
      {"a clock dropping to 0 keeps the baseline", {600, 0, 601}, 60},
      {"snapshots without a clock keep the clock's time", {600, none, none, 602}, 120},
      {"a jump forward by three days is counted at once", {600, 600 + 3 * 1440}, 3 * 1440 * 60},
  };
  for (const auto& c : cases) {
    // A new clock and recorder for each case, so no baseline is carried over. The recorder is
    // declared second and so goes first, while the clock it points to still exists.
    ClockModeManager clock;
    BreakIntegration recorder(db_.path());
    recorder.set_clock_mode_manager(&clock);
    for (const auto& m : c.minutes) {
      Frame f{90.0, true, false};
      f.game_minutes = m;
      const QVariantMap s = snapshot(f);
      // With the clock updated before the recorder is called, one call per snapshot is enough to
      // count its minute.
      clock.update_from_telemetry(s);
      recorder.process_telemetry(s);
    }
    EXPECT_EQ(recorder.get_state().value("total_drive_sec").toLongLong(), c.driven_sec) << c.name;
  }
}

// Driving time is part of work time, so a driving minute adds 60 s to both counters. The limit for
// driving lies above 1.0 km/h: exactly 1.0 is still work. With the engine off a rolling truck
// counts as neither, unless the caller's flag says that it is driving.
TEST_F(Recorder, DrivingWorkOrNothingPerMinute) {
  const struct {
    const char* name;
    Frame frame;
    bool driving_flag;
    qint64 drive, work;
  } cases[] = {
      {"1.0 km/h with the engine on is work", {1.0, true, false}, false, 0, 60},
      {"1.1 km/h with the engine on is driving", {1.1, true, false}, false, 60, 60},
      {"standing with the engine on is work", {0.0, true, true}, false, 0, 60},
      {"rolling with the engine off is nothing", {30.0, false, false}, false, 0, 0},
      {"rolling with the caller's driving flag is driving", {30.0, false, false}, true, 60, 60},
      {"reversing counts by its absolute speed", {-20.0, true, false}, false, 60, 60},
      {"a snapshot without a speed counts as standing", {std::nullopt, true, false}, false, 0, 60},
  };
  for (const auto& c : cases) {
    ClockModeManager clock;
    BreakIntegration recorder(db_.path());
    recorder.set_clock_mode_manager(&clock);
    // Two frames one minute apart: 700 sets the baseline and 701 is the single counted minute, so
    // each expected total is either 0 or 60 s.
    for (qint64 m : {700, 701}) {
      Frame f = c.frame;
      f.game_minutes = m;
      const QVariantMap s = snapshot(f);
      clock.update_from_telemetry(s);
      recorder.process_telemetry(s, c.driving_flag);
    }
    const QVariantMap st = recorder.get_state();
    EXPECT_EQ(st.value("total_drive_sec").toLongLong(), c.drive) << c.name;
    EXPECT_EQ(st.value("total_work_sec").toLongLong(), c.work) << c.name;
  }
}

TEST_F(Recorder, WithoutAClockOnlyTheVehicleStateFollows) {
  // No game clock is set on this recorder, and the wall clock is left empty. The monotonic time is
  // supplied because the spacing of the repeated warning is measured with it.
  BreakIntegration recorder(db_.path(), BreakClocks{nullptr, [this] { return mono_ms_; }});
  app_testing::LogCapture log;
  for (int i = 0; i < 4; ++i) {
    Frame f{42.0, true, false};
    f.game_minutes = 600 + i;
    f.odometer = 1000.0 + i;
    recorder.process_telemetry(snapshot(f));
    // Moved after each frame, so the four frames see 0, 2000, 4000 and 6000 ms past the start. Two
    // warnings in that span put the pause between them above 4 s and at 6 s or less.
    mono_ms_ += 2000;
  }
  const QVariantMap st = recorder.get_state();
  EXPECT_EQ(st.value("total_work_sec").toLongLong(), 0);
  EXPECT_DOUBLE_EQ(st.value("speed_kmh").toDouble(), 42.0);
  EXPECT_DOUBLE_EQ(st.value("odometer_km").toDouble(), 1003.0);
  EXPECT_EQ(st.value("game_time").toString(), "");
  // Frames 0 s, 2 s, 4 s, 6 s apart: warned at 0 s and 6 s only.
  EXPECT_EQ(log.count("[BREAK_V2] No ClockModeManager - cannot process (waiting for connection)"), 2) << log.dump();
  // The engine and brake were taken too: a start now is refused for the engine.
  EXPECT_EQ(recorder.start_break(0).value("reason").toString(), "engine_and_brake");
}

TEST_F(Recorder, BreakStateBeforeAndAfterTheFirstGameMinute) {
  QVariantMap st = recorder_->get_state();
  // The exact number of keys is part of the test: a key added to or removed from the state map
  // means changing this number.
  EXPECT_EQ(st.size(), 24);
  EXPECT_EQ(st.value("game_time").toString(), "");
  EXPECT_EQ(st.value("game_time_raw").toLongLong(), 0);
  EXPECT_EQ(st.value("game_day").toString(), "?");
  EXPECT_EQ(st.value("game_day_idx").toInt(), -1);
  EXPECT_TRUE(st.value("active_job_id").isNull());
  EXPECT_EQ(st.value("validator_stats").toMap().value("suspicious_breaks").toLongLong(), 0);
  // 1505 is one day of 1440 minutes plus 65, which gives day index 1 and 01:05. Index 0 is
  // therefore a Monday.
  feed(Frame{0.0, false, true, 1500 + 5});  // Tuesday 01:05
  st = recorder_->get_state();
  EXPECT_EQ(st.value("game_time").toString(), "01:05");
  EXPECT_EQ(st.value("game_time_raw").toLongLong(), 1505);
  EXPECT_EQ(st.value("game_day").toString(), "Tue");
  EXPECT_EQ(st.value("game_day_name").toString(), "Tue");
  EXPECT_EQ(st.value("game_day_idx").toInt(), 1);
  // The day's name follows the chosen language; the clock text moves with the next minute.
  ASSERT_TRUE(halv::set_language("pl"));
  // No frame is fed between the language change and this read, so the day's name must be formed
  // when the state is asked for and not kept from the last minute.
  EXPECT_EQ(recorder_->get_state().value("game_day").toString(), "Wt");
  // The language is shared by the whole program and has to be set back for later tests. The check
  // before it is an EXPECT, so this line runs even when that check fails.
  ASSERT_TRUE(halv::set_language("en"));
  EXPECT_EQ(recorder_->get_state().value("game_day").toString(), "Tue");
  feed(Frame{0.0, false, true, 1500 + 6});
  EXPECT_EQ(recorder_->get_state().value("game_time").toString(), "01:06");
  // 2886 minutes are two full days and 6 minutes: index 2, Wednesday, 00:06. Both the day and the
  // clock text change on this one frame.
  feed(Frame{0.0, false, true, 2 * 1440 + 6});  // Wednesday
  st = recorder_->get_state();
  EXPECT_EQ(st.value("game_time").toString(), "00:06");
  EXPECT_EQ(st.value("game_day").toString(), "Wed");
  recorder_->on_job_started(77, "uuid-77");
  EXPECT_EQ(recorder_->get_state().value("active_job_id").toLongLong(), 77);
}

TEST_F(Recorder, BreaksEndWhenTheDriverMovesOrTheTargetIsReached) {
  const struct {
    const char* name;
    Frame during;  // the vehicle while the break runs
    int minutes;   // game minutes of break before the end
    bool valid;
    const char* reason;
  } cases[] = {
      {"the engine is started", {0.0, true, true}, 10, false, "Silnik został włączony."},
      {"the parking brake is released", {0.0, false, false}, 10, false, "Hamulec ręczny został zwolniony."},
      {"both", {0.0, true, false}, 10, false, "Silnik włączony i hamulec ręczny zwolniony."},
      {"the 45th minute is counted", kParked, 45, true, "completed"},
  };
  // The cases share one database file and job number 5, so rows of earlier cases stay in it; that
  // is why the newest row is read with last(), while ended_ is cleared and must hold exactly one
  // entry.
  for (const auto& c : cases) {
    make();
    ended_.clear();
    recorder_->on_job_started(5, "uuid-5");
    drive(1000, 1000 + 330);  // 5 h 30 min: 45 minutes required
    feed(Frame{0.0, false, true, 1331});
    // A target of 0 asks for whatever break is due. After 330 minutes of driving that is 45, and
    // the start callback receives this resolved number, not the 0.
    ASSERT_EQ(recorder_->start_break(0).value("status").toString(), "started") << c.name;
    EXPECT_EQ(started_.last(), 45);
    // Parked minutes, then the change on the last one (or none for the target).
    for (int m = 1; m < c.minutes; ++m) feed(Frame{0.0, false, true, 1331 + m});
    Frame last = c.during;
    last.game_minutes = 1331 + c.minutes;
    feed(last);
    ASSERT_EQ(ended_.size(), 1) << c.name;
    EXPECT_EQ(ended_[0].value("valid").toBool(), c.valid) << c.name;
    EXPECT_EQ(ended_[0].value("reason").toString(), QString::fromUtf8(c.reason)) << c.name;
    EXPECT_FALSE(recorder_->get_state().value("on_break").toBool()) << c.name;
    // A valid break sets the driving time since the last break to 0, and an interrupted one must
    // leave it standing. One comparison checks both directions.
    EXPECT_EQ(counter("since_break_sec") == 0, c.valid) << c.name;
    const QList<QVariantMap> rows = recorder_->storage().get_job_breaks(5);
    ASSERT_FALSE(rows.isEmpty()) << c.name;
    EXPECT_EQ(rows.last().value("reason").toString(), QString::fromUtf8(c.reason)) << c.name;
    EXPECT_EQ(rows.last().value("required_min").toLongLong(), 45) << c.name;
  }
}

// One report per breach: neither a new job nor a restart of the program reports a breach that
// goes on; once a break has ended it, the next breach is reported again.
TEST_F(Recorder, EachBreachIsReportedOnce) {
  recorder_->on_job_started(1);
  // The continuous limit is 270 minutes, 16200 s, and reaching it exactly is allowed. The breach
  // begins with minute 271, 16260 s, although driving goes on to minute 272.
  drive(2000, 2000 + 272);  // 4 h 32 min
  ASSERT_EQ(violations_.size(), 1);
  EXPECT_EQ(violations_[0].value("type").toString(), "drive_time_continuous");
  EXPECT_EQ(violations_[0].value("actual_sec").toLongLong(), 16260) << "reported on its first minute";
  drive(2273, 2280);
  EXPECT_EQ(violations_.size(), 1);
  EXPECT_EQ(recorder_->get_state().value("violations").toList().size(), 1) << "still listed while it lasts";
  recorder_->on_job_started(2);
  drive(2281, 2283);  // the first frame after a job start only sets the baseline
  EXPECT_EQ(violations_.size(), 1) << "the same breach under the next job";
  recorder_->save_state();
  // The new recorder loads since_break_sec already above the limit. It has to take that breach as
  // reported before, or the next driven minute would add a second entry to violations_, which
  // make() does not clear.
  make();  // the program starts again on the saved counters
  recorder_->on_job_started(2);
  drive(2284, 2290);
  EXPECT_EQ(violations_.size(), 1) << "the same breach after a restart";
  // A 45-minute break ends the breach; 4 h 31 min of driving later it is a new one.
  feed(Frame{0.0, false, true, 2291});
  ASSERT_EQ(recorder_->start_break(45).value("status").toString(), "started");
  // One minute more than the target: the break completes on its 45th minute, and the 46th shows a
  // parked frame arriving after it has ended.
  for (int m = 1; m <= 46; ++m) feed(Frame{0.0, false, true, 2291 + m});
  ASSERT_FALSE(recorder_->get_state().value("on_break").toBool());
  // About 288 minutes of the day are already driven, so the daily limit of 540 is passed roughly
  // 250 minutes into this stretch, before the 271st continuous minute. This gives the order of the
  // types below.
  drive(2340, 2340 + 273);
  QStringList types;
  for (const QVariantMap& v : violations_) types << v.value("type").toString();
  // The day's nine hours of driving are passed on the way: that breach is reported once too.
  EXPECT_EQ(types, (QStringList{"drive_time_continuous", "drive_time_daily", "drive_time_continuous"}));
}

// The 30 is the second half of a split break and stays locked until a valid 15 has been taken. A
// 15 or 45 stopped in its first minute leaves the buttons as they were, which is why each can be
// started again further down.
TEST_F(Recorder, SplitButtonsHoldManualStartsOfTheirLengthOnly) {
  feed(Frame{0.0, false, true, 100});
  const QVariantMap blocked = recorder_->start_break(30);
  EXPECT_EQ(blocked.value("status").toString(), "blocked");
  EXPECT_EQ(blocked.value("reason").toString(), "Button 30 min is locked");
  EXPECT_FALSE(recorder_->get_state().value("on_break").toBool());
  EXPECT_EQ(recorder_->start_break(45).value("status").toString(), "started");
  // While the 45 runs its buttons are taken; stopped at once, it was no 45 and no part.
  const QVariantMap running = recorder_->get_state().value("button_states").toMap();
  EXPECT_FALSE(running.value("btn_15_enabled").toBool());
  EXPECT_FALSE(running.value("btn_45_enabled").toBool());
  recorder_->end_break();
  EXPECT_EQ(recorder_->start_break(30).value("reason").toString(), "Button 30 min is locked");
  for (int minutes : {15, 45}) {
    EXPECT_EQ(recorder_->start_break(minutes).value("status").toString(), "started") << minutes;
    recorder_->end_break();
  }
  // 0 and the long rests, 11, 24 and 45 hours, have no split button and are not held back by one.
  // Each is ended at once, so the next start does not meet a running break.
  for (int minutes : {0, 660, 1440, 2700}) {
    EXPECT_EQ(recorder_->start_break(minutes).value("status").toString(), "started") << minutes;
    recorder_->end_break();
  }
}

// Its start was reported (a day event): so is its end, though it is no row of the job's breaks.
TEST_F(Recorder, AShortPartWhileNothingIsRequiredIsReportedNotStored) {
  recorder_->on_job_started(3, "uuid-3");
  drive(100, 220);  // 2 h
  feed(Frame{0.0, false, true, 221});
  ASSERT_EQ(recorder_->start_break(15).value("status").toString(), "started");
  // Minutes 222 to 236 are 15 frames, so the break ends by itself on the last one. Two hours of
  // driving require no break yet, hence the required 0 and the missing row; the part still counts
  // for the split and opens the 30.
  drive(222, 236, kParked);
  ASSERT_EQ(started_.size(), 1);
  ASSERT_EQ(ended_.size(), 1);
  EXPECT_EQ(ended_[0].value("reason").toString(), "completed");
  EXPECT_EQ(ended_[0].value("required_min").toInt(), 0);
  EXPECT_FALSE(recorder_->get_state().value("on_break").toBool()) << "ended at its target";
  EXPECT_TRUE(recorder_->storage().get_job_breaks(3).isEmpty());
  EXPECT_TRUE(recorder_->get_state().value("button_states").toMap().value("btn_30_enabled").toBool());
}

TEST_F(Recorder, ASplitBreakOfTheDayFifteenThenThirty) {
  recorder_->on_job_started(4, "uuid-4");
  // Starts at minute 1 because a clock standing at 0 counts nothing and sets no baseline.
  drive(0 + 1, 1 + 290);  // 4 h 50 min
  feed(Frame{0.0, false, true, 292});
  ASSERT_EQ(recorder_->start_break(15).value("status").toString(), "started");
  drive(293, 307, kParked);
  ASSERT_EQ(ended_.size(), 1);
  EXPECT_TRUE(ended_[0].value("valid").toBool());
  EXPECT_GT(counter("since_break_sec"), 0) << "the first part resets nothing";
  ASSERT_EQ(recorder_->start_break(30).value("status").toString(), "started");
  // Minutes 308 to 337 complete the 30. Together with the earlier 15 this makes the full 45, and
  // now the driving time since the last break falls to 0. Both parts are stored, since a break was
  // due when they were taken.
  drive(308, 337, kParked);
  ASSERT_EQ(ended_.size(), 2);
  EXPECT_TRUE(ended_[1].value("valid").toBool());
  EXPECT_EQ(counter("since_break_sec"), 0);
  EXPECT_EQ(recorder_->storage().get_job_breaks(4).size(), 2);
}

TEST_F(Recorder, SkippingTheRestOfABreak) {
  drive(10, 310);  // 5 h
  feed(Frame{0.0, false, true, 311});
  ASSERT_EQ(recorder_->start_break(45).value("status").toString(), "started");
  drive(312, 341, kParked);  // 30 minutes
  // The skipped minutes are added to those already taken: 30 + 15 reaches the target of 45, so the
  // break is valid and resets the driving time like one sat out in full.
  const QVariantMap r = recorder_->end_break_via_skip(15);
  EXPECT_TRUE(r.value("valid").toBool());
  EXPECT_EQ(r.value("reason").toString(), "skipped_15m");
  EXPECT_EQ(r.value("actual_min").toLongLong(), 45);
  EXPECT_EQ(counter("since_break_sec"), 0);

  // When a frame sees the moved clock first, it completes the break; the skip finds none.
  drive(342, 660);  // 5 h 18 min: the 45 required
  feed(Frame{0.0, false, true, 661});
  ASSERT_EQ(recorder_->start_break(0).value("required_min").toInt(), 45);
  drive(662, 696, kParked);               // 35 minutes
  // From 696 to 706 the clock jumps 10 minutes on a parked truck; 35 + 10 makes 45 and this frame
  // completes the break before the skip is asked for.
  feed(Frame{0.0, false, true, 706});     // the clock moved 10 minutes on
  EXPECT_EQ(ended_.last().value("reason").toString(), "completed");
  EXPECT_TRUE(ended_.last().value("valid").toBool());
  const QVariantMap late = recorder_->end_break_via_skip(10);
  // With no break running the skip is still answered as a success, carrying the minutes it was
  // given and a required 0. The whole map is compared, so an extra key would fail here.
  EXPECT_EQ(late, (QVariantMap{{"valid", true}, {"actual_min", 10}, {"required_min", 0}, {"status", "ended"}}));
}

TEST_F(Recorder, TheValidatorJudgesABreakStartedAndEndedWithPositionAndTime) {
  drive(10, 340);  // 5 h 30 min: 45 minutes required
  feed(Frame{0.0, false, true, 341});
  const QDateTime t0(QDate(2026, 12, 21), QTime(9, 0));
  ASSERT_EQ(recorder_->start_break(0, QVariantMap{{"x", 0.0}, {"y", 0.0}, {"z", 0.0}}, t0).value("status"), "started");
  // 44 parked minutes leave the break running. At 45 it would complete on a frame, and end_break()
  // would come too late to supply the end position and time that the validator compares with those
  // of the start.
  drive(342, 385, kParked);  // 45 minutes would complete it; ended by hand one minute earlier
  // The position lies 500 units from where the break began. The move overrides everything else
  // about the break: it is reported as not valid, with the move as its reason, and counted as
  // suspicious.
  recorder_->end_break(QVariantMap{{"x", 500.0}, {"y", 0.0}, {"z", 0.0}}, t0.addSecs(44 * 60));
  ASSERT_FALSE(ended_.isEmpty());
  EXPECT_FALSE(ended_.last().value("valid").toBool());
  EXPECT_EQ(ended_.last().value("reason").toString(), "teleportation");
  EXPECT_EQ(recorder_->get_state().value("validator_stats").toMap().value("suspicious_breaks").toLongLong(), 1);
}

TEST_F(Recorder, AJobsEndWritesItsTotalsIntoItsOwnRecord) {
  const qint64 other = db_.add_completed_job("uuid-other");
  // The recorder's job number and the row ids of completed_jobs are separate numberings. Making
  // them collide shows that the totals are written by the job's uuid and do not land in the row
  // that has the same number.
  const qint64 job_number = other;  // the recorder's number for the job is another job's row id
  const QVariantMap job{{"source_city", "Gdańsk"}, {"destination_city", "Kraków"}, {"cargo", "Milk"}};
  db_.storage().start_active_job(job, "hash-12", 5000.0, "profile", QStringLiteral("uuid-12"));
  recorder_->on_job_started(job_number, "uuid-12");
  drive(10, 310);
  feed(Frame{0.0, false, true, 311});
  ASSERT_EQ(recorder_->start_break(0).value("status").toString(), "started");
  drive(312, 330, kParked);  // 19 minutes, then the job ends while the break runs
  // The completed row has to exist before on_job_ended() is called, because that call writes its
  // totals into the row. The recorder reaches it through the shared database file.
  ASSERT_TRUE(db_.storage().complete_active_job(std::nullopt, QStringLiteral("uuid-12")));  // delivered
  const qint64 own = db_.column("SELECT id FROM completed_jobs WHERE job_uuid = 'uuid-12'").value(0).toLongLong();
  // Ends the running break with the job. Its 19 minutes fall short of the required 45, yet they
  // count in the number and time of breaks; the job is marked as not compliant.
  recorder_->on_job_ended(job_number);
  ASSERT_EQ(ended_.size(), 1);
  EXPECT_EQ(ended_[0].value("reason").toString(), "job_ended");
  const auto row = [&](qint64 id) {
    return db_.rows("SELECT total_breaks, total_break_time_min, eu_compliant FROM completed_jobs WHERE id = ?", {id}).value(0);
  };
  EXPECT_EQ(row(own).value("total_breaks").toLongLong(), 1);
  EXPECT_EQ(row(own).value("total_break_time_min").toLongLong(), 19);
  EXPECT_EQ(row(own).value("eu_compliant").toLongLong(), 0);
  EXPECT_EQ(row(other).value("total_breaks").toLongLong(), 0) << "the row whose id is the job number is another job's";
  EXPECT_EQ(row(other).value("eu_compliant").toLongLong(), 1);
  EXPECT_TRUE(recorder_->get_state().value("active_job_id").isNull());
}

// A job during which a driving-time limit stood broken is not compliant, though its one break
// was valid; a job driven within the limits is.
TEST_F(Recorder, AViolationDuringTheJobMakesItNotCompliant) {
  const struct {
    const char* name;
    qint64 drive_minutes;  // before the break
    qint64 breaks;         // recorded for the job
    bool compliant;
  } cases[] = {{"4 h 40 min without a break, then a valid one", 280, 1, false},
               {"4 h 00 min, then a break before any was due", 240, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a database of its own, since both store a job under the same uuid. For that
    // reason the recorder is built here by hand and not by make(), which would use db_.
    JobDatabase db;
    BreakClocks clocks;
    clocks.now = [this] { return now_; };
    clocks.monotonic_ms = [this] { return mono_ms_; };
    recorder_ = std::make_unique<BreakIntegration>(db.path(), clocks);
    recorder_->set_clock_mode_manager(&clock_);
    const QVariantMap job{{"source_city", "Praha"}, {"destination_city", "Berlin"}, {"cargo", "Apples"}};
    db.storage().start_active_job(job, "hash-1", 1000.0, "profile", QStringLiteral("uuid-1"));
    recorder_->on_job_started(1, "uuid-1");
    // 280 minutes pass the 270 allowed and the later break cannot undo that breach. 240 stay
    // within it, and as no break is due then, the 45 taken afterwards is not recorded for the job.
    drive(10, 10 + c.drive_minutes);
    const qint64 stop = 11 + c.drive_minutes;
    feed(Frame{0.0, false, true, stop});
    ASSERT_EQ(recorder_->start_break(45).value("status").toString(), "started");
    for (qint64 m = 1; m <= 46; ++m) feed(Frame{0.0, false, true, stop + m});
    ASSERT_TRUE(db.storage().complete_active_job(std::nullopt, QStringLiteral("uuid-1")));
    recorder_->on_job_ended(1);
    const QVariantMap row = db.rows("SELECT total_breaks, eu_compliant FROM completed_jobs WHERE job_uuid = 'uuid-1'").value(0);
    EXPECT_EQ(row.value("total_breaks").toLongLong(), c.breaks);
    EXPECT_EQ(row.value("eu_compliant").toLongLong(), c.compliant ? 1 : 0);
  }
}

TEST_F(Recorder, VehicleStateIsFoundUnderEachKnownKey) {
  const struct {
    const char* name;
    QVariantMap frame;
    bool engine, brake;
  } cases[] = {
      {"the plug-in's snapshot", snapshot(Frame{0.0, true, true, 5}), true, true},
      {"flat texts in any case", {{"engine_on", "Yes"}, {"handbrake", "ON"}}, true, true},
      {"texts that are not true", {{"engine", "nope"}, {"parking", "0"}}, false, false},
      {"vehicle object", {{"vehicle", QVariantMap{{"engineOn", true}, {"parkBrake", 1}}}}, true, true},
      {"an object without its member is passed over",
       {{"truck", QVariantMap{{"engine", QVariantMap{{"rpm", 900}}}}}, {"engine", true},
        {"parking_brake", QVariantMap{{"parking", true}}}},
       true, true},
  };
  for (const auto& c : cases) {
    BreakIntegration recorder(db_.path());
    recorder.process_telemetry(c.frame);  // no clock: the vehicle state is still taken
    const QVariantMap r = recorder.start_break(0);
    // The refusal of a start tells which state was read: both faults together have a reason of
    // their own, otherwise the engine or the brake is named. An empty text stands for a start that
    // is accepted.
    const QString expected = c.engine && !c.brake ? "engine_and_brake"
                             : c.engine           ? "engine_on"
                             : !c.brake           ? "brake_off"
                                                  : "";
    EXPECT_EQ(r.value("reason").toString(), expected) << c.name;
  }
}

TEST_F(Recorder, TheStateFileCarriesTheCountersAcrossRuns) {
  drive(10, 310);
  feed(Frame{0.0, false, true, 311});
  recorder_->start_break(45);
  drive(312, 320, kParked);
  // The extra 250 ms check that fractions of a second reach the file; they are written with six
  // digits.
  now_ = kNow.addMSecs(250);
  recorder_->save_state();
  QFile file(recorder_->state_file_path());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  file.close();
  // 300 driven minutes are 18000 s. The text itself is compared, so the order of the keys, the
  // two-space indent and the missing final line break are part of the format.
  EXPECT_TRUE(text.startsWith("{\n  \"saved_at\": \"2026-12-21T20:00:00.250000\",\n  \"total_work_sec\": 18000,\n"))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith("  \"break_15_used\": false,\n  \"break_45_used\": true\n}")) << text.toStdString();

  const QVariantMap before = recorder_->get_state();
  const struct {
    const char* name;
    qint64 age_hours_x10;
    bool loaded;
  } ages[] = {{"saved 23 h ago", 230, true}, {"saved exactly 24 h ago", 240, true}, {"saved 25 h ago", 250, false}};
  const QByteArray saved = text.toUtf8();
  for (const auto& a : ages) {
    write_state_file(saved);
    // Ages are kept in tenths of an hour, 360 s each: 240 gives 86400 s, exactly 24 hours, and is
    // still loaded, while 250 is refused.
    now_ = kNow.addMSecs(250).addSecs(a.age_hours_x10 * 360);
    make();
    const QVariantMap st = recorder_->get_state();
    EXPECT_EQ(st.value("on_break").toBool(), a.loaded) << a.name;
    EXPECT_EQ(st.value("current_break_sec"), a.loaded ? before.value("current_break_sec") : QVariant(qint64(0))) << a.name;
    EXPECT_EQ(st.value("target_break_min").toInt(), a.loaded ? 45 : 0) << a.name;
    EXPECT_EQ(st.value("since_break_sec").toLongLong(), a.loaded ? 18000 : 0) << a.name;
    // The saved 45 is still running, so its button is taken after a load. When the file is too old
    // the recorder starts empty and the button is open.
    EXPECT_EQ(st.value("button_states").toMap().value("btn_45_enabled").toBool(), !a.loaded) << a.name;
  }
  // A restored break has no start time: when it ends it is reported but not stored.
  now_ = kNow.addSecs(3600);
  write_state_file(saved);
  make();
  recorder_->on_job_started(9, "uuid-9");
  feed(Frame{0.0, false, true, 400});
  recorder_->end_break();
  EXPECT_EQ(ended_.size(), 1);
  EXPECT_TRUE(recorder_->storage().get_job_breaks(9).isEmpty());
}

TEST_F(Recorder, ABadStateFileIsIgnoredWithALogLine) {
  const struct {
    const char* name;
    QByteArray text;
    const char* line;
  } cases[] = {
      {"not JSON", "{\"saved_at\": \"2026-12-21T19:00:00\", \"total_work_sec\": 1", "[BREAKS] Failed to load state: "},
      {"not an object", "[1, 2]", "[BREAKS] Failed to load state: "},
      {"no saved_at", "{\"total_work_sec\": 60}", "[BREAKS] Failed to load state: "},
      {"an unreadable saved_at", "{\"saved_at\": \"yesterday\", \"total_work_sec\": 60}", "[BREAKS] Failed to load state: "},
      {"a counter that is text", "{\"saved_at\": \"2026-12-21T19:00:00\", \"total_work_sec\": \"lots\"}",
       "[BREAKS] Failed to load state: invalid value for total_work_sec"},
      {"a negative counter", "{\"saved_at\": \"2026-12-21T19:00:00\", \"since_break_sec\": -5}",
       "[BREAKS] Failed to load state: invalid value for since_break_sec"},
      {"a flag that is a list", "{\"saved_at\": \"2026-12-21T19:00:00\", \"on_break\": [true]}",
       "[BREAKS] Failed to load state: invalid value for on_break"},
      {"empty", "", "[BREAKS] Failed to load state: "},
  };
  for (const auto& c : cases) {
    write_state_file(c.text);
    // The capture must exist before make(), because the state is loaded, and the failure logged,
    // while the recorder is being built.
    app_testing::LogCapture log;
    make();
    EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << log.dump();
    EXPECT_EQ(counter("total_work_sec"), 0) << c.name;
    EXPECT_FALSE(recorder_->get_state().value("on_break").toBool()) << c.name;
    // The recorder runs on and its next save replaces the bad file.
    drive(10, 12);
    recorder_->save_state();
    make();
    EXPECT_EQ(counter("total_work_sec"), 120) << c.name;
    QFile::remove(recorder_->state_file_path());
  }
  // Missing keys count as 0 or false; without the split flags the buttons stay as they were.
  write_state_file("{\"saved_at\": \"2026-12-21T19:30:00.5\", \"daily_drive_sec\": 600}");
  app_testing::LogCapture log;
  make();
  EXPECT_EQ(counter("daily_drive_sec"), 600);
  EXPECT_TRUE(log.contains("[BREAKS] State loaded from ")) << log.dump();
  EXPECT_TRUE(log.contains("(saved 0.5h ago)")) << log.dump();
}

TEST_F(Recorder, ShutdownSavesOnceAndStopsCounting) {
  drive(10, 20);
  // Removed first, so that finding the file afterwards proves that shutdown() wrote it.
  QFile::remove(recorder_->state_file_path());
  app_testing::LogCapture log;
  recorder_->shutdown();
  recorder_->shutdown();
  EXPECT_EQ(log.count("[BREAK_V2] Shutdown complete"), 1);
  EXPECT_TRUE(QFile::exists(recorder_->state_file_path()));
  // These minutes reach the recorder after its shutdown and must add nothing: the total stays at
  // the 10 minutes, 600 s, driven before.
  drive(21, 30);
  EXPECT_EQ(counter("total_drive_sec"), 600);
}

TEST_F(Recorder, ResetAndDailyReset) {
  recorder_->on_job_started(6, "uuid-6");
  drive(10, 400);
  feed(Frame{0.0, false, true, 401});
  // A break is left running so that reset() has one to end. It is reported with its own reason
  // before the counters and the job are cleared.
  recorder_->start_break(0);
  recorder_->reset();
  ASSERT_EQ(ended_.size(), 1);
  EXPECT_EQ(ended_[0].value("reason").toString(), "reset");
  EXPECT_EQ(counter("total_drive_sec"), 0);
  EXPECT_TRUE(recorder_->get_state().value("active_job_id").isNull());
  recorder_->on_job_started(7);
  drive(402, 402 + 280);
  // Clears the day's driving and leaves the running total alone, unlike reset(), which sets the
  // total to 0 too.
  recorder_->reset_daily();
  EXPECT_EQ(counter("daily_drive_sec"), 0);
  EXPECT_GT(counter("total_drive_sec"), 0);
  EXPECT_TRUE(QFile::exists(recorder_->state_file_path())) << "a daily reset saves the state";
}

// Driving and rest as a player takes them, fed to the recorder a snapshot a game minute as the
// program hands them on, breaks asked for as the window's buttons ask. Steps: D<n> drive n
// minutes, W<n> work standing with the engine on, B<m> / R<m> a break or rest of m minutes
// (0: as required) on a parked truck, to its target, or ":<n>h" stopped by hand after n minutes,
// or ":<n>e" the engine started after n minutes.
TEST_F(Recorder, DrivingAndRestScenarios) {
  const struct {
    const char* name;
    const char* steps;
    int since_min, day_min, required_min;
    const char* buttons;  // the split buttons open afterwards
    std::vector<const char*> violations;  // reported, in order
    std::vector<int> refused;             // breaks whose start was refused
  } cases[] = {
      {"4:30 and the 45", "D270 B45", 0, 270, 0, "15 45", {}, {}},
      {"the 45 asked for at 4:30", "D270", 270, 270, 45, "15 45", {}, {}},
      {"the 45 asked for at 5:30", "D330", 330, 330, 45, "15 45", {"drive_time_continuous"}, {}},
      {"a second 4:30 and 45 in one day", "D270 B45 D270 B45 D10", 10, 550, 0, "15 45", {"drive_time_daily"}, {}},
      {"4:30, 15 + 30, 4:30, 45", "D270 B15 B30 D270 B45", 0, 540, 0, "15 45", {}, {}},
      {"15 + 30 twice in one day", "D200 B15 D70 B30 D200 B15 D70 B30", 0, 540, 0, "15 45", {}, {}},
      {"a 15 at 4:30 is the split's first part", "D270 B15 D1", 271, 271, 30, "30", {"drive_time_continuous"}, {}},
      {"the 45 taken as required", "D270 B0", 0, 270, 0, "15 45", {}, {}},
      {"the 30 taken as required after a 15", "D100 B15 D170 B0", 0, 270, 0, "15 45", {}, {}},
      {"a 45 cut by the engine at 44 is a first part", "D270 B45:44e B30", 0, 270, 0, "15 45", {}, {}},
      {"a 45 stopped by hand at 44", "D270 B45:44h D1", 271, 271, 30, "30", {"drive_time_continuous"}, {}},
      {"a 15 stopped after 5 is no part", "D120 B15:5h D60 B30", 180, 180, 0, "15 45", {}, {30}},
      {"a 15 cut by the engine after 5 is no part", "D120 B15:5e D60 B30", 180, 180, 0, "15 45", {}, {30}},
      {"a 30 stopped after 20 is no second part", "D120 B15 D60 B30:20h", 180, 180, 0, "30", {}, {}},
      {"a 15 while nothing is required", "D120 B15", 120, 120, 0, "30", {}, {}},
      {"a rest stopped after 45 min", "D270 R660:45h D10", 10, 280, 0, "15 45", {}, {}},
      {"a rest of 9 h stopped by hand", "D240 R660:540h D60", 60, 60, 0, "15 45", {}, {}},
      {"a rest of 8:59 keeps the day", "D240 B45 D240 R660:539h", 0, 480, 0, "15 45", {}, {}},
      {"8:00 and a rest of 10:59", "D240 B45 D240 R660:659h D60", 60, 60, 0, "15 45", {}, {}},
      {"a rest of 10 h ended by the engine", "D240 B45 D240 R660:600e D30", 30, 30, 0, "15 45", {}, {}},
      {"the 11 h rest to its end", "D270 B15 R660 D10", 10, 10, 0, "15 45", {}, {}},
      {"9:56 without a break", "D596", 596, 596, 45, "15 45", {"drive_time_continuous", "drive_time_daily"}, {}},
      {"13 h of work", "W520 D270 B45 D1", 1, 271, 0, "15 45", {"work_time_daily"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a state saved during an earlier case could be loaded by make() and shift the
    // counters.
    QFile::remove(recorder_->state_file_path());
    make();
    ended_.clear();
    started_.clear();
    violations_.clear();
    recorder_->on_job_started(1, "uuid-1");
    qint64 t = 600;
    feed(Frame{0.0, false, true, t});
    std::vector<int> refused;
    for (const QString& step : QString::fromLatin1(c.steps).split(' ')) {
      // For "R660:540h" the parts are "660", the target, and "540h", the minutes taken with the
      // way of ending as the last letter.
      const QStringList parts = step.mid(1).split(':');
      const int n = parts[0].toInt();
      if (step[0] == 'D' || step[0] == 'W') {
        // Starts at t + 1 because minute t has been counted already, so exactly n minutes are
        // added.
        drive(t + 1, t + n, step[0] == 'D' ? Frame{90.0, true, false} : Frame{0.0, true, true});
        t += n;
        continue;
      }
      // One parked minute before each break: a start is refused while the engine runs or the brake
      // is off. It belongs neither to the driving nor to the break, as the recorder is asked to
      // start after it.
      feed(Frame{0.0, false, true, ++t});
      if (recorder_->start_break(n).value("status").toString() != "started") {
        refused.push_back(n);
        continue;
      }
      if (parts.size() == 1) {
        // Feeds parked minutes until the recorder ends the break itself, which also covers a
        // target of 0 whose length is not known here. The guard stops the loop if that never
        // happens, and the check of on_break below then fails.
        for (int guard = 0; guard < 3000 && recorder_->get_state().value("on_break").toBool(); ++guard)
          feed(Frame{0.0, false, true, ++t});
        continue;
      }
      const int minutes = parts[1].chopped(1).toInt();
      drive(t + 1, t + minutes, kParked);
      t += minutes;
      if (parts[1].endsWith('h')) {
        recorder_->end_break();
      } else {
        // The minute with the engine running is not rest. In "B45:44e" it would be the 45th, yet
        // the break ends at 44 minutes as a first part, and the following 30 is open.
        feed(Frame{0.0, true, true, ++t});
      }
    }
    const QVariantMap st = recorder_->get_state();
    EXPECT_FALSE(st.value("on_break").toBool());
    EXPECT_EQ(st.value("since_break_sec").toLongLong(), c.since_min * 60);
    EXPECT_EQ(st.value("daily_drive_sec").toLongLong(), c.day_min * 60);
    EXPECT_EQ(st.value("required_break_min").toInt(), c.required_min);
    const QVariantMap b = st.value("button_states").toMap();
    QStringList open;
    // Asked in a fixed order, so the joined text can be compared directly; "30" alone means that
    // the first part is taken and the second still due.
    for (const char* button : {"15", "30", "45"})
      if (b.value(QStringLiteral("btn_%1_enabled").arg(QLatin1String(button))).toBool()) open << button;
    EXPECT_EQ(open.join(' '), QLatin1String(c.buttons));
    QStringList reported, expected;
    for (const QVariantMap& v : violations_) reported << v.value("type").toString();
    for (const char* v : c.violations) expected << v;
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(refused, c.refused);
    // A start that is refused reports nothing, so the two lists must have the same length however
    // the breaks ended.
    EXPECT_EQ(ended_.size(), started_.size()) << "every break that started has its end";
  }
}

// The instance is shared by the whole process, so the null result holds just as long as nothing
// earlier in the same program has created it. The failed call leaves nothing behind, and the next
// one with a path succeeds.
TEST(RecorderInstance, TheFirstCallNeedsTheDatabasePath) {
  QString error;
  EXPECT_EQ(get_break_integration(QString(), &error), nullptr);
  EXPECT_EQ(error, "db_path required on first call");
  JobDatabase db;
  BreakIntegration* first = get_break_integration(db.path());
  ASSERT_NE(first, nullptr);
  // Once the instance exists the path may be left out, and the same pointer comes back.
  EXPECT_EQ(get_break_integration(), first);
  EXPECT_EQ(first->state_file_path(), db.folder() + "/break_state.json");
}
