// The log handler's line form and file, and the application's folders from the environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "app/logging.h"
#include "app_test_support.h"
#include "platform/app_paths.h"
#include "platform/system.h"

using namespace halv;

TEST(Logging, LinesAreTimeLoggerLevelMessage) {
  const QRegularExpression form(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - core\.websocket_client - WARNING - \[WS\] x$)");
  EXPECT_TRUE(form.match(format_log_line(QtWarningMsg, "core.websocket_client", "[WS] x")).hasMatch());
  EXPECT_TRUE(format_log_line(QtCriticalMsg, "app.settings", "m").contains(" - app.settings - ERROR - m"));
  EXPECT_TRUE(format_log_line(QtInfoMsg, "default", "m").contains(" - root - INFO - m"));
}

TEST(Logging, TheFileIsRecreatedAndKeepsInfoAndAbove) {
  const QString path = QDir::homePath() + "/app.log";
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("from the last run\n");
  }
  init_logging(path);
  qCDebug(lc_ws).noquote() << "[WS] debug line";
  qCInfo(lc_ws).noquote() << "[WS] info line";
  qCCritical(lc_settings).noquote() << "Error loading settings: x";
  set_log_level(LogLevel::debug);
  qCDebug(lc_ws).noquote() << "[WS] now shown";
  init_logging(QString());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_FALSE(text.contains("from the last run"));
  EXPECT_FALSE(text.contains("[WS] debug line"));
  EXPECT_TRUE(text.contains(" - core.websocket_client - INFO - [WS] info line")) << text.toStdString();
  EXPECT_TRUE(text.contains(" - app.settings - ERROR - Error loading settings: x"));
  EXPECT_TRUE(text.contains(" - core.websocket_client - DEBUG - [WS] now shown"));
}

TEST(AppPaths, FoldersFollowTheEnvironment) {
  const std::string home = platform::home_dir();
  struct Case {
    const char* local_app_data;
    const char* xdg_data_home;
    std::string want;
  } cases[] = {{"/x/AppData/Local", "/y/data", "/x/AppData/Local"},
               {nullptr, "/y/data", "/y/data"},
               {nullptr, nullptr, home + "/.local/share"}};
  for (const Case& c : cases) {
    c.local_app_data ? setenv("LOCALAPPDATA", c.local_app_data, 1) : unsetenv("LOCALAPPDATA");
    c.xdg_data_home ? setenv("XDG_DATA_HOME", c.xdg_data_home, 1) : unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(platform::local_app_data_dir(), c.want);
  }
  setenv("TEMP", "/t1", 1);
  setenv("TMPDIR", "/t2", 1);
  EXPECT_EQ(platform::temp_dir(), "/t1");
  unsetenv("TEMP");
  EXPECT_EQ(platform::temp_dir(), "/t2");
  unsetenv("TMPDIR");
  EXPECT_EQ(platform::temp_dir(), "/tmp");
}
