// The main window on the test's own Xvfb with openbox, on a screen given to the program
// (`--screen WxHxDEPTH`, 830x800x24 when none: no larger than the window's minimum plus the
// title bar). The window fits the screen's free area with its frame and its status line stays on
// the screen. With a busy day shown (a job, the day's events restored from an earlier run and
// more of them, a full report history, tips): on a screen that holds the window's
// minimum with its frame neither the window nor the dashboard scrolls and no widget is pressed
// below its layout's minimum (the day's lists scroll inside themselves); on a smaller one the
// window scrolls its pages to what does not fit.
#include <gtest/gtest.h>

#include <cstring>

#include <QDateTime>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>

#include "app/reports/job_report_manager.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "desktop_program.h"
#include "language_scan.h"
#include "ui/dashboard/assistant_tab.h"
#include "ui/dashboard/job_panel.h"
#include "ui/dashboard/report_history.h"
#include "ui/main_window/modern_main_window.h"

using halv::ModernMainWindow;

namespace {

// A day as the dashboard shows it after a few jobs: a job on its card, the day's events, a
// full report history of stored jobs and the assistant's tips.
void show_a_busy_day(ModernMainWindow& w) {
  halv::JobPanel& panel = *w.job_panel_page;
  for (int i = 0; i < halv::ReportHistory::kHistoryLimit; ++i) {
    w.job_report_manager->start_job({{"source_city", "Praha"}, {"destination_city", "Berlin"}, {"cargo", "Apples"}, {"planned_km", 350.0}});
    ASSERT_TRUE(w.job_report_manager->complete_job({{"base", 12500}, {"driven_km", 352.5}, {"end_game_time", "12:00"}}));
  }
  panel.report_history->refresh_reports_history();
  ASSERT_TRUE(app_testing::wait_for_history(panel.report_history));
  ASSERT_EQ(panel.report_history->entries().size(), halv::ReportHistory::kHistoryLimit);
  panel.update_job({{"cargo", "Apples"}, {"source_city", "Praha"}, {"destination_city", "Berlin"},
                    {"status_message", "🚚 W drodze do celu"}, {"tracking_active", true}});
  panel.start_work_day("10:00", "Pon", 1000.0);
  for (int i = 0; i < 8; ++i)
    panel.add_event("fine", QStringLiteral("Mandat %1").arg(i), QStringLiteral("10:0%1").arg(i), 1000.0 + i, 300.0);
  for (int i = 0; i < 6; ++i) {
    halv::Suggestion tip;
    tip.id = QStringLiteral("tip%1").arg(i);
    tip.title = QStringLiteral("Przerwa");
    tip.message = QStringLiteral("Zrób przerwę za 20 minut: czas jazdy się kończy.");
    tip.created_at = QDateTime::currentDateTime();
    panel.assistant_tab->add_ai_suggestion(tip);
  }
}

// What of the window shown now scrolls (the window itself or the dashboard around the job
// panel; the pages that are long lists by design, the overlay's widget tiles and the settings'
// tabs, scroll as they need) or is pressed below its layout's minimum, one line each.
QStringList scrolled_or_pressed(const ModernMainWindow& w) {
  QStringList found;
  for (const char* name : {"WindowScroll", "DashboardScroll"}) {
    const auto* area = w.findChild<QScrollArea*>(QLatin1String(name));
    if (!area) {
      found << QStringLiteral("no %1").arg(QLatin1String(name));
      continue;
    }
    for (const QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
      if (bar->isVisible()) found << QStringLiteral("%1 scrolls %2 px").arg(QLatin1String(name)).arg(bar->maximum());
  }
  for (const QWidget* child : w.findChildren<QWidget*>()) {
    if (!child->isVisible() || !child->layout()) continue;
    // Word-wrapped texts need less height the wider they are laid out.
    const QLayout* layout = child->layout();
    QSize least = layout->minimumSize();
    if (layout->hasHeightForWidth()) least.setHeight(layout->minimumHeightForWidth(child->width()));
    if (child->width() < least.width() || child->height() < least.height())
      found << QStringLiteral("%1 %2 is %3x%4 of at least %5x%6")
                   .arg(QLatin1String(child->metaObject()->className()), child->objectName())
                   .arg(child->width())
                   .arg(child->height())
                   .arg(least.width())
                   .arg(least.height());
  }
  return found;
}

TEST(Screen, TheWindowFitsTheFreeAreaAndOnlyWhatDoesNotFitScrolls) {
  QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).clear();
  halv::set_language(QStringLiteral("pl"));
  {
    // The day of a first run, which the window of the next one restores as it is built.
    ModernMainWindow first(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
    ASSERT_NO_FATAL_FAILURE(show_a_busy_day(first));
  }
  ModernMainWindow w(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
  ASSERT_NO_FATAL_FAILURE(show_a_busy_day(w));  // and more of it before the window shows
  w.show();
  const QRect free = w.screen()->availableGeometry();
  const QString shots = app_testing::screenshots_dir(QStringLiteral("screen_%1x%2").arg(free.width()).arg(free.height()));
  // Framed by the window manager, then fitted.
  ASSERT_TRUE(app_testing::wait_until([&] { return w.frameGeometry().size() != w.size(); }, 10000));
  EXPECT_TRUE(app_testing::wait_until([&] { return free.contains(w.frameGeometry()); }, 10000))
      << w.frameGeometry().x() << "," << w.frameGeometry().y() << " " << w.frameGeometry().width() << "x"
      << w.frameGeometry().height() << " in " << free.width() << "x" << free.height();
  const QSize frame = w.frameGeometry().size() - w.size();
  const bool roomy = free.width() >= ModernMainWindow::kWidth + frame.width() &&
                     free.height() >= ModernMainWindow::kHeight + frame.height();
  if (roomy)
    EXPECT_EQ(w.size(), QSize(ModernMainWindow::kWidth, ModernMainWindow::kHeight));
  else  // as wide as the screen leaves beside the frame's borders
    EXPECT_GE(w.width(), std::min(ModernMainWindow::kWidth, free.width() - frame.width()));
  const QRect status(w.status_bar->mapToGlobal(QPoint(0, 0)), w.status_bar->size());
  EXPECT_TRUE(free.contains(status)) << status.y() << "+" << status.height();

  auto* scroll = w.findChild<QScrollArea*>(QStringLiteral("WindowScroll"));
  ASSERT_TRUE(scroll);
  for (const char* language : {"pl", "en"}) {
    SCOPED_TRACE(language);
    halv::set_language(QString::fromLatin1(language));
    bool window_scrolls = false;
    for (const app_testing::Place& place : app_testing::places(w.tabs)) {
      place.show();
      app_testing::spin(30);
      window_scrolls = window_scrolls || scroll->verticalScrollBar()->isVisible();
      if (roomy) {
        EXPECT_EQ(scrolled_or_pressed(w).join(QStringLiteral("\n")).toStdString(), "") << place.name.toStdString();
      }
      EXPECT_TRUE(w.grab().save(shots + QStringLiteral("/%1_%2.png").arg(language, place.name)));
    }
    if (!roomy) {
      // The pages scroll to their bottom.
      EXPECT_TRUE(window_scrolls);
      w.tabs->setCurrentIndex(0);
      scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
      app_testing::spin(50);
      EXPECT_TRUE(w.grab().save(shots + QStringLiteral("/%1_window_scrolled.png").arg(language)));
    }
  }
  halv::set_language(QStringLiteral("pl"));
}

}  // namespace

int main(int argc, char** argv) {
  const char* screen = "830x800x24";  // the window's minimum: its title bar does not fit beside it
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--screen") == 0) screen = argv[i + 1];
  return desktop_testing::run_tests_on_display(argc, argv, screen);
}
