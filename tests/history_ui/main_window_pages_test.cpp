// The pages inside the main window: the history rows reach the history tab, the delete request
// is relayed by the window, and the statistics figures arrive through the window's relay.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>

#include "app/notifications.h"
#include "app/online/chat_service.h"
#include "app/translations.h"
#include "backend_fixture.h"
#include "storage/zorvik_api_wrapper.h"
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

// The chat badge over the local backend: the count from the unread request, kept as it is when
// a later request fails.
TEST(MainWindowPagesTest, TheChatBadgeKeepsItsCountWhenAPollFails) {
  app_testing::ensure_app();
  auto backend = backend_testing::start_backend();
  ASSERT_TRUE(backend);
  backend_testing::trust(*backend);
  init_zorvik_api(backend_testing::logged_in_client(*backend));
  backend->with_store([](backend_testing::Store& s) { s.unread = {{"total_unread", 7}, {"per_user", QVariantMap()}}; });
  ModernMainWindow window(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
  window.show();
  ASSERT_TRUE(app_testing::wait_until([&] { return window.chat_unread_badge->isVisible(); }, 30000));
  EXPECT_EQ(window.chat_unread_badge->text(), "7");
  for (const int status : {500, 401}) {
    backend->script("GET", "/chat/unread", backend_testing::Script::json(status, {{"code", "x"}}));
    const int before = backend->requests_to("/chat/unread").size();
    ASSERT_TRUE(app_testing::wait_until([&] { return !window.unread_request_running(); }, 30000));
    window.update_unread_badge();
    ASSERT_TRUE(app_testing::wait_until(
        [&] { return backend->requests_to("/chat/unread").size() > before && !window.unread_request_running(); }, 30000));
    app_testing::spin(50);
    EXPECT_TRUE(window.chat_unread_badge->isVisible()) << status;
    EXPECT_EQ(window.chat_unread_badge->text(), "7") << status;
    backend->clear_scripts();
  }
  // Nothing unread any more: the badge goes.
  backend->with_store([](backend_testing::Store& s) { s.unread = {{"total_unread", 0}, {"per_user", QVariantMap()}}; });
  ASSERT_TRUE(app_testing::wait_until([&] { return !window.unread_request_running(); }, 30000));
  window.update_unread_badge();
  EXPECT_TRUE(app_testing::wait_until([&] { return window.chat_unread_badge->isHidden(); }, 30000));
}

// During a delivery the history is reloaded every 5 s; the "jobs loaded" toast comes only for a
// list of another length, so it does not sit over the job panel for the whole delivery. It says
// how many in the chosen language, whatever the number.
TEST(MainWindowPagesTest, TheLoadedToastComesOnlyForAListOfAnotherLength) {
  app_testing::ensure_app_in_polish();  // the toast's Polish text
  ModernMainWindow window(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
  get_notifications().set_parent(&window);
  app_testing::LogCapture log;
  const QList<QVariantMap> three{{{"id", 1}}, {{"id", 2}}, {{"id", 3}}};
  for (int reload = 0; reload < 4; ++reload) window.load_jobs_history(three);
  window.load_jobs_history(three.mid(1));
  window.load_jobs_history(three.mid(1));
  EXPECT_EQ(log.count(QString::fromUtf8("Toast notification shown: Załadowano zleceń: 3 ")), 1) << log.dump();
  EXPECT_EQ(log.count(QString::fromUtf8("Toast notification shown: Załadowano zleceń: 2 ")), 1) << log.dump();
  EXPECT_EQ(window.stats_enhanced->jobs_table->rowCount(), 2);
  set_language(QStringLiteral("en"));
  window.load_jobs_history(three.mid(2));
  set_language(QStringLiteral("pl"));
  EXPECT_EQ(log.count(QString::fromUtf8("Toast notification shown: Jobs loaded: 1 ")), 1) << log.dump();
  get_notifications().set_parent(nullptr);
}

}  // namespace
}  // namespace halv
