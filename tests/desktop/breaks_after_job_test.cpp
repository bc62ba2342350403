// A break asked for after a whole job through the program: the launcher with its real services
// in this process, the real plug-in loaded by the game simulator in this process too, so that
// the job is played frame by frame and every snapshot reaches the program before the next is
// made. The plug-in finds no game clock here, as on the native Linux game build.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include "breaks_program.h"

using app_testing::LogCapture;
using app_testing::wait_until;
using namespace halv;
using namespace breaks_program;

namespace {

class BreaksAfterAJob : public BreaksWithGame {
 protected:
  void SetUp() override {
    BreaksWithGame::SetUp();
    if (HasFatalFailure()) return;
    // The post-job report opens modally after a delivery: closed as a player would.
    QObject::connect(&closer_, &QTimer::timeout, [] {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    closer_.start(50);
  }
  void play(const char* name) {
    QFile file(scenario(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    for (const QByteArray& line : file.readAll().split('\n')) {
      const QByteArray text = line.trimmed();
      if (text.isEmpty() || text.startsWith('#')) continue;
      const nlohmann::json step = nlohmann::json::parse(text.toStdString());
      if (step.contains("frames")) {
        frames(step["frames"].get<int>());
        if (HasFatalFailure()) return;
        continue;
      }
      if (step.contains("sleep_ms")) {
        // The driver's walk to the trailer: the tracker's debounce counts real time.
        keep_running(step["sleep_ms"].get<int>());
        continue;
      }
      std::string error;
      ASSERT_TRUE(sim_->play_step(step, &error)) << error;
    }
  }
  QTimer closer_;
};

}  // namespace

// No game image in this process: the plug-in's pointer chain to the game clock leads nowhere.
NIMBREL_TEST_HOOK uintptr_t nimbrel_platform_main_module_base(void) { return 0; }

TEST_F(BreaksAfterAJob, APlayedJobThenAParkedTruckTakesABreakAndTheWarningGoes) {
  LogCapture log;
  // Asked for with the engine running and the brake off: refused, the status bar says why.
  sim_->set_channel("game.time", SCS_U32_NIL, 600);
  sim_->set_channel("truck.engine.enabled", SCS_U32_NIL, true);
  sim_->set_channel("truck.brake.parking", SCS_U32_NIL, false);
  stand();
  ASSERT_TRUE(get_state().vehicle().engine_on);
  panel_->btn_15->click();
  EXPECT_FALSE(on_break());
  EXPECT_EQ(status_bar(), QString::fromUtf8("⚠️ Wymagane: silnik OFF + hamulec ręczny ON"));

  // A whole job; at the gate the engine goes off and the brake on within one game minute.
  play("job_then_parked.jsonl");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(wait_until([&] { return log.contains("[JOB] DELIVERED: Praha -> Berlin"); }, 10000)) << log.dump();
  // The recorder hears of the job's end from the job callbacks, which may come a moment later.
  EXPECT_TRUE(wait_until([&] { return !breaks_->active_job_id().has_value(); }, 10000));
  stand();
  ASSERT_TRUE(get_state().vehicle().parking_brake);
  ASSERT_FALSE(get_state().vehicle().engine_on);

  panel_->btn_15->click();
  EXPECT_TRUE(on_break()) << log.dump();
  EXPECT_FALSE(log.contains("[BREAK_V2] Vehicle state: engine_on=False, parking_brake=False"));
  EXPECT_EQ(status_bar(), "Gotowy");
}
