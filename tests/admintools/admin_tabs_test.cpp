// The administrator tabs in the main window hold the real time control and job creator pages,
// exist only while administrator mode is on, and a new job creator page starts empty.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>

#include "app_test_support.h"
#include "test_support.h"
#include "ui/admin/job_creator_panel.h"
#include "ui/admin/time_control_panel.h"
#include "ui/main_window/modern_main_window.h"

using namespace halv;

namespace {

TEST(AdminTabs, OnlyInAdministratorModeAndWithTheRealPages) {
  app_testing::ensure_app();
  // As on a Linux desktop, where nothing names a Windows data folder.
  qunsetenv("LOCALAPPDATA");
  const QString dispatches = qEnvironmentVariable("XDG_DATA_HOME") + "/Nimbrel/ZorvikTracker/dispatches";
  QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).clear();
  ModernMainWindow plain(QDir::tempPath() + "/no-ui");
  EXPECT_EQ(plain.job_creator, nullptr);
  EXPECT_EQ(plain.time_control_panel, nullptr);

  // The theme and pictures of the program, so that the picture below is the window the player sees.
  ModernMainWindow w(QDir(QString::fromStdString(testing_support::bin_dir())).filePath("ui"), true);
  ASSERT_NE(w.job_creator, nullptr);
  ASSERT_NE(w.time_control_panel, nullptr);
  EXPECT_EQ(w.tabs->indexOf(w.job_creator), 1);
  // The clock picture names the tab; its text has no emoji beside it.
  EXPECT_EQ(w.tabs->tabText(w.tabs->indexOf(w.time_control_panel)), "Time Control");
  EXPECT_FALSE(w.tabs->tabIcon(w.tabs->indexOf(w.time_control_panel)).isNull());
  EXPECT_TRUE(w.time_control_panel->status_timer->isActive());
  // The tabs leave no folder behind; the first saved dispatch list makes the data folder's one.
  EXPECT_FALSE(QDir(QDir::homePath() + "/AppData").exists())
      << QDirIterator(QDir::homePath() + "/AppData", QDirIterator::Subdirectories).next().toStdString();
  EXPECT_FALSE(QDir(dispatches).exists());
  ASSERT_NE(w.job_creator->dispatch_manager, nullptr);
  EXPECT_EQ(w.job_creator->dispatch_manager->folder(), dispatches);
  ASSERT_TRUE(w.job_creator->dispatch_manager->save_dispatch_list(DispatchList("Trasy")));
  EXPECT_TRUE(QFileInfo(dispatches).isDir());
  EXPECT_FALSE(QDir(QDir::homePath() + "/AppData").exists());
  w.job_creator->update_data({{"city_companies", QVariantMap{{"Berlin", QStringList{"posped"}}}}});
  EXPECT_EQ(w.job_creator->source_combo->count(), 1);

  w.tabs->setCurrentWidget(w.time_control_panel);
  w.time_control_panel->update_status();
  w.show();
  app_testing::spin(50);
  EXPECT_TRUE(w.grab().save(QDir(QString::fromStdString(testing_support::bin_dir())).filePath("../admin_tabs_window.png")));

  w.on_admin_mode_changed(false);
  EXPECT_EQ(w.job_creator, nullptr);
  EXPECT_EQ(w.time_control_panel, nullptr);
  for (int i = 0; i < w.tabs->count(); ++i) {
    EXPECT_EQ(qobject_cast<TimeControlPanel*>(w.tabs->widget(i)), nullptr);
    EXPECT_EQ(qobject_cast<JobCreatorPanel*>(w.tabs->widget(i)), nullptr);
  }
  w.on_admin_mode_changed(true);
  ASSERT_NE(w.job_creator, nullptr);
  EXPECT_EQ(w.job_creator->source_combo->count(), 0) << "a new page starts empty";
}

}  // namespace
