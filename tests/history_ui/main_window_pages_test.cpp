// The pages inside the main window: the history rows reach the history tab, the delete request
// is relayed by the window, and the statistics figures arrive through the window's relay.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>

#include "app/notifications.h"
#include "app_test_support.h"
#include "screenshot.h"
#include "ui/history/stats_enhanced_panel.h"
#include "ui/main_window/modern_main_window.h"
#include "ui/stats/stats_panel.h"

namespace halv {
namespace {

TEST(MainWindowPagesTest, HistoryAndStatisticsReachTheirTabs) {
  app_testing::ensure_app();
  ModernMainWindow window(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
  window.resize(1300, 850);
  QList<QVariantMap> rows;
  for (int i = 0; i < 6; ++i)
    rows << QVariantMap{{"id", i + 1},          {"is_active", i == 0 ? 1 : 0},
                        {"status", i == 0 ? "in_progress" : "completed"},
                        {"source_city", "Berlin"}, {"destination_city", "Praha"},
                        {"cargo", "Apples"},     {"distance_km", 100.0 * (i + 1)},
                        {"max_speed_kmh", 70 + i * 7}, {"completed_at", "2025-03-01T10:20:30"}};
  window.load_jobs_history(rows);
  ASSERT_EQ(window.stats_enhanced->jobs_table->rowCount(), 6);
  QSignalSpy relay(&window, &ModernMainWindow::jobs_delete_requested);
  window.stats_enhanced->jobs_table->item(0, 0)->setCheckState(Qt::Checked);
  window.stats_enhanced->jobs_table->delete_selected();
  EXPECT_EQ(relay.count(), 1);
  window.update_stats(1234.4, 3, QVariant(), 80.2, 12.5);
  EXPECT_EQ(window.stats_panel->values[0]->text(), "1,234 km");
  EXPECT_EQ(window.stats_panel->values[2]->text(), "—");
  window.tabs->setCurrentWidget(window.stats_enhanced);
  save_screenshot(&window, "main_window_history_tab");
  window.tabs->setCurrentWidget(window.stats_panel);
  save_screenshot(&window, "main_window_stats_tab");
}

// During a delivery the history is reloaded every 5 s; the "Załadowano" toast comes only for a
// list of another length, so it does not sit over the job panel for the whole delivery.
TEST(MainWindowPagesTest, TheLoadedToastComesOnlyForAListOfAnotherLength) {
  app_testing::ensure_app_in_polish();  // the toast's Polish text
  ModernMainWindow window(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
  get_notifications().set_parent(&window);
  app_testing::LogCapture log;
  const QList<QVariantMap> three{{{"id", 1}}, {{"id", 2}}, {{"id", 3}}};
  for (int reload = 0; reload < 4; ++reload) window.load_jobs_history(three);
  window.load_jobs_history(three.mid(1));
  window.load_jobs_history(three.mid(1));
  EXPECT_EQ(log.count(QString::fromUtf8("Toast notification shown: Załadowano 3 jobów")), 1) << log.dump();
  EXPECT_EQ(log.count(QString::fromUtf8("Toast notification shown: Załadowano 2 jobów")), 1) << log.dump();
  EXPECT_EQ(window.stats_enhanced->jobs_table->rowCount(), 2);
  get_notifications().set_parent(nullptr);
}

}  // namespace
}  // namespace halv
