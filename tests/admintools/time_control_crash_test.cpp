// The time control tab after the game crashed: gamesim with the real plug-in, a process of its
// own, killed so that nothing clears the block's live flags. The tab must read the block as a
// game that is gone once its frame tick has stood still, and take no request into it. The
// reader's clock is the system's tick count, moved on by the test instead of waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include "app/notifications.h"
#include "app_test_support.h"
#include "core/sdk_reader.h"
#include "test_support.h"
#include "ui/admin/time_control_panel.h"

using namespace halv;
using namespace testing_support;
namespace L = nimbrel::layout;

namespace {

std::atomic<qint64> g_skew_ms{0};

qint64 skewed_clock() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + g_skew_ms.load();
}

struct Game {
  QProcess process;
  Game() {
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QString::fromStdString(bin_dir() + "/gamesim"),
                  {"--plugin", QString::fromStdString(plugin_path()), "--frames", "10000000", "--fps", "60"});
  }
  void crash() {
    process.kill();  // SIGKILL: the plug-in's shutdown never runs
    process.waitForFinished(10000);
  }
  ~Game() {
    if (process.state() != QProcess::NotRunning) crash();
  }
};

}  // namespace

TEST(TimeControlCrash, AGameThatCrashedIsGoneOnceItsFrameTickStandsAndTakesNoRequest) {
  app_testing::ensure_app();
  ets2_dir();
  QWidget window;
  get_notifications().set_parent(&window);
  get_sdk_reader().set_clock(skewed_clock);
  TimeControlPanel panel;
  panel.status_timer->stop();
  const auto label_becomes = [&](const QString& text) {
    return app_testing::wait_until(
        [&] {
          panel.update_status();
          return panel.connection_label->text() == text;
        },
        30000);
  };

  auto game = std::make_unique<Game>();
  ASSERT_TRUE(game->process.waitForStarted());
  ASSERT_TRUE(label_becomes("🔌 Connected to DLL")) << panel.connection_label->text().toStdString();
  EXPECT_NE(panel.game_time_label->text(), "Game Time: --:--");

  BlockView block;  // the block as the program holds it when the game dies
  ASSERT_TRUE(block.open());
  game->crash();
  ASSERT_EQ(block.get<uint8_t>(L::kStatusSdkActive), 1) << "a crash leaves the live flags set";
  ASSERT_EQ(block.get<uint8_t>(L::kPluginAlive), 1);

  // The tick stands; once it has stood for longer than the reader allows, the game is gone.
  g_skew_ms += SDKReader::kFrameTickStaleMs + 1000;
  panel.update_status();
  EXPECT_EQ(panel.connection_label->text(), "❌ Not connected to DLL");
  EXPECT_EQ(panel.game_time_label->text(), "Game Time: --:--");
  EXPECT_EQ(panel.control_state_label->text(), "Control: Inactive");
  {
    QWidget& w = panel;
    w.resize(1000, 720);
    w.setStyleSheet("background-color: #12121a; color: white;");
    w.show();
    app_testing::spin(50);
    ASSERT_TRUE(w.grab().save(app_testing::screenshots_dir("admintools") + "/time_control_after_crash.png"));
  }

  // Start and the switch write nothing into the left block: the next game would start with it.
  app_testing::LogCapture log;
  panel.clock_widget->start_btn->click();
  EXPECT_TRUE(log.contains("[TIME-CONTROL] Failed to enable Halv Time Control in DLL")) << log.dump();
  EXPECT_FALSE(log.contains("[TIME-CONTROL] Started"));
  ASSERT_NE(get_notifications().toast(), nullptr);
  EXPECT_EQ(get_notifications().toast()->text(), "Time control cannot be enabled - check that the game is running");
  EXPECT_FALSE(panel.clock_widget->running);
  panel.enable_checkbox->setChecked(true);
  EXPECT_TRUE(log.contains("[TIME-CONTROL] Failed to enable"));
  EXPECT_EQ(block.get<uint8_t>(L::kHtcEnabled), 0) << "no request in a block no game reads";

  // A reader that first looks long after the crash sees it as gone at once.
  SDKReader late(skewed_clock);
  EXPECT_FALSE(late.is_game_there());

  // The game back: its plug-in takes the same block again and its tick moves.
  panel.enable_checkbox->setChecked(false);
  game = std::make_unique<Game>();
  ASSERT_TRUE(game->process.waitForStarted());
  EXPECT_TRUE(label_becomes("🔌 Connected to DLL")) << panel.connection_label->text().toStdString();
  EXPECT_TRUE(app_testing::wait_until([&] { return late.is_game_there(); }, 30000));
}
