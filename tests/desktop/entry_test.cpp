// The entry's steps: style sheet search and fallback, the command token, and the token kept
// out of started programs.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>

#include "app/child_process.h"
#include "app_test_support.h"
#include "halvpro/entry.h"

using app_testing::LogCapture;

namespace {

void write(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

}  // namespace

TEST(Entry, StyleSheetSearchOrderAndFallback) {
  app_testing::ensure_app();
  struct Case {
    const char* name;
    std::vector<int> readable;   // indexes of the search list written as files
    std::vector<int> folders;    // indexes that are folders (exist, cannot be read)
    int expected;                // index whose text is used, -1 for the built-in sheet
  };
  const Case cases[] = {
      {"none", {}, {}, -1},
      {"first", {0, 1, 2, 3}, {}, 0},
      {"unreadable first, second next", {1, 3}, {0}, 1},
      {"only the last", {3}, {}, 3},
      {"all unreadable", {}, {0, 1, 2, 3}, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString dir = QDir::tempPath() + QStringLiteral("/style%1").arg(n++);
    const QStringList paths = halv::stylesheet_paths(dir);
    for (int i : c.readable) write(paths[i], QStringLiteral("/* sheet %1 */").arg(i).toUtf8());
    for (int i : c.folders) QDir().mkpath(paths[i]);
    LogCapture log;
    const QString sheet = halv::load_stylesheet(dir);
    if (c.expected < 0) {
      EXPECT_EQ(sheet, QString::fromUtf8(halv::BUILTIN_STYLESHEET)) << c.name;
      EXPECT_TRUE(log.contains("[STYLE] No stylesheet found! Tried: ['" + paths.join("', '") + "']")) << c.name;
    } else {
      EXPECT_EQ(sheet, QStringLiteral("/* sheet %1 */").arg(c.expected)) << c.name;
      EXPECT_TRUE(log.contains("[STYLE] Loaded stylesheet: " + paths[c.expected])) << c.name;
    }
    for (int i : c.folders) {
      if (i < c.expected || c.expected < 0) {
        EXPECT_TRUE(log.contains("Failed to load stylesheet " + paths[i] + ": ")) << c.name;
      }
    }
  }
  EXPECT_TRUE(QString::fromUtf8(halv::BUILTIN_STYLESHEET).contains("QTabBar::tab:selected"));
}

TEST(Entry, CommandTokenStaysOutOfTheEnvironmentAndOfStartedPrograms) {
  app_testing::ensure_app();
  // Given from outside (empty included): left as it is.
  qputenv("NIMBREL_WS_TOKEN", "");
  halv::setup_environment();
  EXPECT_TRUE(qEnvironmentVariableIsSet("NIMBREL_WS_TOKEN"));
  EXPECT_TRUE(qgetenv("NIMBREL_WS_TOKEN").isEmpty());
  // Not given: the installation's token file serves, the environment stays without it.
  qunsetenv("NIMBREL_WS_TOKEN");
  LogCapture log;
  halv::setup_environment();
  EXPECT_FALSE(qEnvironmentVariableIsSet("NIMBREL_WS_TOKEN"));
  EXPECT_TRUE(log.contains("[HALV] Command token of this installation: "));
  EXPECT_TRUE(QFile::exists(qEnvironmentVariable("LOCALAPPDATA") + "/NimbrelHalv/command_token"));

  // A started program never sees a token this process holds.
  qputenv("NIMBREL_WS_TOKEN", "secret-token-1234");
  EXPECT_FALSE(halv::child_process_environment().contains("NIMBREL_WS_TOKEN"));
  const QString out = QDir::tempPath() + "/child_env.txt";
  ASSERT_TRUE(halv::start_child_detached("/bin/sh", {"-c", "printf %s \"${NIMBREL_WS_TOKEN-unset}\" > \"$0\"", out}));
  EXPECT_TRUE(app_testing::wait_until([&] { return QFileInfo(out).size() > 0; }, 5000));
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "unset");
  qunsetenv("NIMBREL_WS_TOKEN");
}

TEST(Entry, LogFileFollowsTheLocalDataFolder) {
  const QByteArray saved = qgetenv("LOCALAPPDATA");
  qputenv("LOCALAPPDATA", QDir::tempPath().toUtf8() + "/lad");
  EXPECT_EQ(halv::get_log_path(), QDir::tempPath() + "/lad/Nimbrel/HalvestaPro/halvesta_pro.log");
  EXPECT_TRUE(QDir(QDir::tempPath() + "/lad/Nimbrel/HalvestaPro").exists());
  qputenv("LOCALAPPDATA", saved);
}
