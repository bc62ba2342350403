// The time control tab against the real plug-in run by the game simulator: its status poll
// reads the block the plug-in serves, and its requests land in the block's time-control region.
// The game's clock is a small image of game memory in this program, found through the
// plug-in's main-module-base hook; without it the plug-in answers as on the Linux game build.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "app/notifications.h"
#include "app_test_support.h"
#include "core/sdk_reader.h"
#include "fake_game_image.h"
#include "test_support.h"
#include "ui/admin/time_control_panel.h"

using namespace halv;
using namespace testing_support;

namespace {

FakeGameImage g_clock;
bool g_hook_live = true;
uint64_t g_tick = 50'000'000;

}  // namespace

extern "C" __attribute__((visibility("default"))) uintptr_t nimbrel_platform_main_module_base(void) {
  return g_hook_live ? g_clock.module_base() : 0;
}
extern "C" __attribute__((visibility("default"))) uint64_t nimbrel_platform_tick_override(void) { return g_tick; }

namespace {

class TimeControlPlugin : public ::testing::Test {
 protected:
  void start_game(uint32_t minutes, bool clock_found = true) {
    g_clock = FakeGameImage{};
    g_clock.link();
    g_clock.counter = minutes;
    g_hook_live = clock_found;
    ets2_dir();
    sim_ = make_sim();
    ASSERT_EQ(sim_->init(), SCS_RESULT_ok);
    sim_->set_channel("game.time", SCS_U32_NIL, minutes);
    frames(3);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      g_tick += 100;
      sim_->frames(1);
    }
  }
  void TearDown() override {
    if (sim_) {
      get_sdk_reader().disable_halv_time_control();
      frames(1);
    }
    sim_.reset();
  }
  void shot(QWidget& w, const char* name) {
    w.resize(1000, 720);
    w.setStyleSheet("background-color: #12121a; color: white;");
    w.show();
    app_testing::spin(50);
    const QString path = QDir(QString::fromStdString(bin_dir())).filePath(QStringLiteral("../%1.png").arg(name));
    ASSERT_TRUE(w.grab().save(path));
  }
  std::unique_ptr<gamesim::GameSim> sim_;
};

// Runs first in this program: nothing has opened a block yet.
TEST_F(TimeControlPlugin, WithoutThePlugInTheTabSaysSoAndStartClockFails) {
  app_testing::ensure_app();
  QWidget window;
  get_notifications().set_parent(&window);
  TimeControlPanel panel;
  EXPECT_TRUE(panel.status_timer->isActive());
  EXPECT_EQ(panel.status_timer->interval(), 1000);
  ASSERT_TRUE(app_testing::wait_until([&] { return panel.connection_label->text() == "❌ Not connected to DLL"; }, 3000));
  EXPECT_EQ(panel.game_time_label->text(), "Game Time: --:--");
  EXPECT_EQ(panel.control_state_label->text(), "Control: Inactive");

  app_testing::LogCapture log;
  panel.clock_widget->start_btn->click();
  EXPECT_TRUE(log.contains("[TIME-CONTROL] Failed to enable Halv Time Control in DLL")) << log.dump();
  ASSERT_NE(get_notifications().toast(), nullptr);
  EXPECT_EQ(get_notifications().toast()->text(), "Time control cannot be enabled - check that the game is running");
  EXPECT_FALSE(panel.clock_widget->running);
  EXPECT_FALSE(panel.control_enabled());

  // Checking the box without the plug-in keeps it checked; later slider moves fail quietly.
  panel.enable_checkbox->setChecked(true);
  EXPECT_TRUE(log.contains("[TIME-CONTROL] Failed to enable"));
  EXPECT_TRUE(panel.control_enabled());
  panel.speed_slider->setValue(12);
  EXPECT_TRUE(panel.enable_checkbox->isChecked());
  shot(panel, "time_control_not_connected");
}

TEST_F(TimeControlPlugin, ShowsTheGameTimeAndItsRequestsReachTheBlock) {
  app_testing::ensure_app();
  start_game(5000);
  TimeControlPanel panel;
  panel.update_status();
  EXPECT_EQ(panel.connection_label->text(), "🔌 Connected to DLL");
  EXPECT_EQ(panel.game_time_label->text(), "Game Time: Day 4, 11:20");
  // The plug-in looks for the game's clock only once control is asked for.
  EXPECT_EQ(panel.control_state_label->text(), "⚠️ Game time offset not found");
  EXPECT_EQ(panel.clock_widget->time_label->text(), "11:20");

  panel.enable_checkbox->setChecked(true);
  frames(3);
  auto status = get_sdk_reader().get_halv_time_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->value("enabled").toBool());
  EXPECT_DOUBLE_EQ(status->value("time_multiplier").toDouble(), 1.0);

  panel.preset_buttons.at(3)->click();  // 1.5x
  EXPECT_EQ(panel.speed_slider->value(), 15);
  frames(3);
  status = get_sdk_reader().get_halv_time_status();
  EXPECT_NEAR(status->value("time_multiplier").toDouble(), 1.5, 1e-6);
  panel.update_status();
  EXPECT_EQ(panel.control_state_label->text(), "✅ Active: 1.5x speed");
  EXPECT_TRUE(panel.control_state_label->styleSheet().contains("#00ff88"));
  shot(panel, "time_control_active");

  // Stop Clock writes only the off switch: the multiplier stays in the region.
  panel.clock_widget->start_btn->click();
  EXPECT_TRUE(panel.clock_widget->running);
  panel.clock_widget->stop_btn->click();
  frames(3);
  status = get_sdk_reader().get_halv_time_status();
  EXPECT_FALSE(status->value("enabled").toBool());
  EXPECT_NEAR(status->value("time_multiplier").toDouble(), 1.5, 1e-6);
  EXPECT_FALSE(panel.clock_widget->running);
  EXPECT_TRUE(panel.enable_checkbox->isChecked()) << "the box and the clock do not follow each other";
  panel.update_status();
  EXPECT_EQ(panel.control_state_label->text(), "⏹️ Disabled (game uses default time)");
}

TEST_F(TimeControlPlugin, GameMinutesBecomeDayAndTime) {
  app_testing::ensure_app();
  struct Case {
    uint32_t minutes;
    const char* text;
  };
  for (const Case& c : {Case{3000, "Game Time: Day 3, 02:00"}, Case{1439, "Game Time: Day 1, 23:59"},
                        Case{1440, "Game Time: Day 2, 00:00"}, Case{0, "Game Time: Day 1, 00:00"}}) {
    start_game(c.minutes);
    TimeControlPanel panel;
    panel.update_status();
    EXPECT_EQ(panel.game_time_label->text(), c.text) << c.minutes;
    TearDown();
  }
}

TEST_F(TimeControlPlugin, OnTheLinuxGameBuildTheClockIsNotFound) {
  app_testing::ensure_app();
  start_game(5000, /*clock_found=*/false);
  TimeControlPanel panel;
  panel.enable_checkbox->setChecked(true);
  frames(3);
  panel.update_status();
  const auto status = get_sdk_reader().get_halv_time_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->value("enabled").toBool()) << "the request reached the block";
  EXPECT_FALSE(status->value("offset_found").toBool());
  EXPECT_EQ(panel.connection_label->text(), "🔌 Connected to DLL");
  const QString error = status->value("last_error").toString();
  if (error.isEmpty()) {
    EXPECT_EQ(panel.control_state_label->text(), "⚠️ Game time offset not found");
  } else {
    EXPECT_EQ(panel.control_state_label->text(), "❌ " + error);
    EXPECT_TRUE(panel.control_state_label->styleSheet().contains("#ff4444"));
  }
  shot(panel, "time_control_linux_build");
}

TEST_F(TimeControlPlugin, StartClockOnAGameWhoseClockIsNotFoundIsRefusedAndTakenBack) {
  app_testing::ensure_app();
  QWidget window;
  get_notifications().set_parent(&window);
  start_game(5000, /*clock_found=*/false);
  TimeControlPanel panel;
  panel.status_timer->stop();
  BlockView block;
  ASSERT_TRUE(block.open());
  app_testing::LogCapture log;

  // The plug-in looks for the clock only once asked: the first start is taken back on its answer.
  panel.clock_widget->start_btn->click();
  frames(3);
  panel.update_status();
  EXPECT_FALSE(panel.clock_widget->running);
  EXPECT_FALSE(panel.control_enabled());
  EXPECT_TRUE(log.contains("[TIME-CONTROL] Failed to enable Halv Time Control in DLL")) << log.dump();
  ASSERT_NE(get_notifications().toast(), nullptr);
  EXPECT_EQ(get_notifications().toast()->text(), "Time control cannot be enabled - check that the game is running");
  frames(1);
  EXPECT_EQ(block.get<uint8_t>(nimbrel::layout::kHtcEnabled), 0) << "the request is withdrawn";

  // Once the block says the clock is not there, a start writes nothing at all.
  log.clear();
  get_notifications().show_info("-");
  panel.clock_widget->start_btn->click();
  EXPECT_EQ(block.get<uint8_t>(nimbrel::layout::kHtcEnabled), 0);
  EXPECT_FALSE(panel.clock_widget->running);
  EXPECT_FALSE(log.contains("[TIME-CONTROL] Started")) << log.dump();
  ASSERT_NE(get_notifications().toast(), nullptr);
  EXPECT_EQ(get_notifications().toast()->text(), "Time control cannot be enabled - check that the game is running");
  window.resize(1000, 720);
  panel.setParent(&window);
  window.setStyleSheet("background-color: #12121a; color: white;");
  window.show();
  app_testing::spin(100);
  ASSERT_TRUE(window.grab().save(app_testing::screenshots_dir("admintools") + "/time_control_start_refused.png"));
}

TEST(TimeControlSlider, SliderValuesAndTheirDescriptions) {
  app_testing::ensure_app();
  TimeControlPanel panel;
  panel.status_timer->stop();
  struct Case {
    int value;
    const char* text;
  };
  for (const Case& c : {Case{3, "Current: 0.3x (Very Slow)"}, Case{4, "Current: 0.4x (Very Slow)"},
                        Case{5, "Current: 0.5x (Slow)"}, Case{7, "Current: 0.7x (Slow)"},
                        Case{8, "Current: 0.8x (Normal)"}, Case{11, "Current: 1.1x (Normal)"},
                        Case{12, "Current: 1.2x (Fast)"}, Case{17, "Current: 1.7x (Fast)"},
                        Case{18, "Current: 1.8x (Very Fast)"}, Case{20, "Current: 2.0x (Very Fast)"}}) {
    panel.speed_slider->setValue(c.value);
    EXPECT_EQ(panel.multiplier_label->text(), c.text) << c.value;
  }
  const int expected[] = {3, 5, 10, 15, 20};
  for (int i = 0; i < 5; ++i) {
    panel.preset_buttons.at(i)->click();
    EXPECT_EQ(panel.speed_slider->value(), expected[i]);
  }
}

}  // namespace

// The block outlives the game: once the plug-in has shut down, the tab reads it as gone,
// whatever game time the block still holds.
TEST_F(TimeControlPlugin, AfterTheGameHasGoneTheLeftBlockReadsAsNotConnected) {
  app_testing::ensure_app();
  start_game(3000);
  TimeControlPanel panel;
  panel.update_status();
  EXPECT_EQ(panel.connection_label->text(), "🔌 Connected to DLL");
  EXPECT_EQ(panel.game_time_label->text(), "Game Time: Day 3, 02:00");
  BlockView block;  // holds the block as another reader would after the game's end
  ASSERT_TRUE(block.open());
  sim_.reset();
  ASSERT_EQ(block.get<uint32_t>(nimbrel::layout::kHtcGameMinutes), 3000u) << "the block keeps the game's last state";
  panel.update_status();
  EXPECT_EQ(panel.connection_label->text(), "❌ Not connected to DLL");
  EXPECT_EQ(panel.game_time_label->text(), "Game Time: --:--");
  shot(panel, "time_control_game_gone");
  // The game back: connected again.
  start_game(3100);
  panel.update_status();
  EXPECT_EQ(panel.connection_label->text(), "🔌 Connected to DLL");
}
