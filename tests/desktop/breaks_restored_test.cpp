// A break restored after a restart of the program, on a game build whose clock the plug-in
// cannot find (as on the native Linux game): the state file of the run before holds a 45 ten
// minutes in; the launcher with its real services and the real plug-in loaded by the game
// simulator in this process; real minutes on the program's injected clock while the game's own
// clock runs at its pace.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "breaks_program.h"
#include "storage/jobs_storage.h"

using app_testing::LogCapture;
using app_testing::wait_until;
using namespace halv;
using namespace breaks_program;

namespace {

class RestoredBreak : public BreaksWithGame {
 protected:
  void SetUp() override {
    // What the program saved a minute before it was closed, 4 h 50 min into the day.
    ASSERT_TRUE(QDir().mkpath(default_storage_dir()));
    QFile file(QDir(default_storage_dir()).filePath("break_state.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QString saved_at = QDateTime::currentDateTime().addSecs(-60).toString("yyyy-MM-ddTHH:mm:ss");
    file.write(QStringLiteral("{\n  \"saved_at\": \"%1\",\n  \"total_work_sec\": 17400,\n"
                              "  \"total_drive_sec\": 17400,\n  \"since_break_sec\": 17400,\n"
                              "  \"daily_drive_sec\": 17400,\n  \"daily_work_sec\": 17400,\n"
                              "  \"on_break\": true,\n  \"current_break_sec\": 600,\n  \"target_break_min\": 45,\n"
                              "  \"break_15_used\": false,\n  \"break_45_used\": true\n}")
                   .arg(saved_at)
                   .toUtf8());
    file.close();
    BreaksWithGame::SetUp();
  }
};

}  // namespace

// No game image in this process: the plug-in's pointer chain to the game clock leads nowhere.
NIMBREL_TEST_HOOK uintptr_t nimbrel_platform_main_module_base(void) { return 0; }

TEST_F(RestoredBreak, GoesOnCountingRealMinutesAsBeforeTheRestart) {
  LogCapture log;
  ASSERT_TRUE(on_break());
  EXPECT_EQ(break_sec(), 600);
  qint64 game_minute = 600;
  const auto game_clock = [&](qint64 minute) {
    game_minute = minute;
    sim_->set_channel("game.time", SCS_U32_NIL, minute);
  };
  sim_->set_channel("truck.engine.enabled", SCS_U32_NIL, false);
  sim_->set_channel("truck.brake.parking", SCS_U32_NIL, true);
  game_clock(600);
  const auto until = [&](const std::function<bool()>& done) {
    return wait_until(
        [&] {
          frames(1);
          return done();
        },
        15000);
  };
  // The break's own mode, the saved mode notwithstanding; the plug-in says it cannot pace.
  ASSERT_TRUE(until([&] { return clock_->get_mode() == ClockModeManager::APP_TIME; })) << log.dump();
  ASSERT_TRUE(until([&] { return !clock_->game_clock_available(); })) << log.dump();
  ASSERT_TRUE(until([&] { return state().value("game_time_raw").toLongLong() > 0; }));
  EXPECT_EQ(break_sec(), 600);
  for (int minute = 11; minute < 45; ++minute) {
    now_ms_ += 60'000;
    game_clock(game_minute + 19);  // the game's own clock, left alone
    ASSERT_TRUE(until([&] { return break_sec() == minute * 60; })) << "minute " << minute << ": " << break_sec();
  }
  now_ms_ += 60'000;
  game_clock(game_minute + 19);
  ASSERT_TRUE(until([&] { return !on_break(); })) << break_sec();
  EXPECT_EQ(state().value("since_break_sec").toLongLong(), 0);
  EXPECT_TRUE(log.contains("[BREAK_V2] Break target reached: 45/45 min"));
  ASSERT_TRUE(until([&] { return clock_->get_mode() == ClockModeManager::GAME_TIME; }));
  EXPECT_FALSE(clock_->force_halv_time_control());
}
