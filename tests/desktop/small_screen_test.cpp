// The main window on a screen no larger than its minimum (830 x 800) plus the title bar, on the
// test's own Xvfb with openbox: the window fits the screen's free area with its frame, its status
// line stays on the screen, and the pages scroll to what does not fit.
#include <gtest/gtest.h>

#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>

#include "app/translations.h"
#include "app_test_support.h"
#include "desktop_program.h"
#include "ui/main_window/modern_main_window.h"

using halv::ModernMainWindow;

namespace {

TEST(SmallScreen, TheWindowFitsTheFreeAreaAndItsPagesScroll) {
  QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).clear();
  halv::set_language(QStringLiteral("pl"));
  ModernMainWindow w(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
  w.show();
  const QRect free = w.screen()->availableGeometry();
  ASSERT_LE(free.height(), 800) << "the screen is larger than the test means";
  // Framed by the window manager, then fitted.
  ASSERT_TRUE(app_testing::wait_until([&] { return w.frameGeometry().size() != w.size(); }, 10000));
  EXPECT_TRUE(app_testing::wait_until([&] { return free.contains(w.frameGeometry()); }, 10000))
      << w.frameGeometry().x() << "," << w.frameGeometry().y() << " " << w.frameGeometry().width() << "x"
      << w.frameGeometry().height() << " in " << free.width() << "x" << free.height();
  // As wide as the screen leaves beside the frame's borders.
  EXPECT_GE(w.width(), free.width() - (w.frameGeometry().width() - w.width()));
  const QRect status(w.status_bar->mapToGlobal(QPoint(0, 0)), w.status_bar->size());
  EXPECT_TRUE(free.contains(status)) << status.y() << "+" << status.height();
  // The pages scroll to their bottom.
  auto* scroll = w.findChild<QScrollArea*>(QStringLiteral("WindowScroll"));
  ASSERT_TRUE(scroll);
  for (int i = 0; i < w.tabs->count(); ++i) {
    w.tabs->setCurrentIndex(i);
    app_testing::spin(20);
  }
  EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  app_testing::spin(50);
  EXPECT_TRUE(w.grab().save(app_testing::screenshots_dir("small_screen") + "/window_scrolled.png"));
}

}  // namespace

int main(int argc, char** argv) {
  // A screen of the window's minimum: its title bar does not fit beside it.
  return desktop_testing::run_tests_on_display(argc, argv, "830x800x24");
}
