// The log handler's line form and file, and the application's folders from the environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "app/logging.h"
#include "app_test_support.h"
#include "platform/app_paths.h"
#include "platform/system.h"

using namespace halv;

TEST(Logging, LinesAreTimeLoggerLevelMessage) {
  // Anchored at both ends, so nothing may stand before the time or after the message. The
  // milliseconds follow a comma and have three digits.
  const QRegularExpression form(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - core\.websocket_client - WARNING - \[WS\] x$)");
  EXPECT_TRUE(form.match(format_log_line(QtWarningMsg, "core.websocket_client", "[WS] x")).hasMatch());
  // Qt's level names are not used as they are: critical is written as ERROR, and below, Qt's
  // "default" category as root.
  EXPECT_TRUE(format_log_line(QtCriticalMsg, "app.settings", "m").contains(" - app.settings - ERROR - m"));
  EXPECT_TRUE(format_log_line(QtInfoMsg, "default", "m").contains(" - root - INFO - m"));
}

// Outside text in a log line or a dialog: the plug-in's escaping, on the program's strings and bytes.
TEST(Logging, OutsideTextIsEscapedAndCutToABound) {
  // `max` counts UTF-8 bytes of the escaped text, not characters. "abcŁ" needs 3 + 2 = 5 bytes, so
  // a limit of 4 leaves "abc"; the line break in "abc\n" becomes two characters and is dropped
  // whole in the same way; "ab🚚" needs 2 + 4 = 6, so 5 leaves "ab".
  struct Case {
    const char* what;
    QString in;
    std::size_t max;
    QString out;
  } cases[] = {
      {"a game text with a fake line", QStringLiteral("../ferry\n[12:00:00] FAKE"), 960, QStringLiteral("../ferry\\n[12:00:00] FAKE")},
      {"controls and a backslash", QStringLiteral("a\rb\tc\\d\x1b[2J"), 960, QStringLiteral("a\\rb\\tc\\\\d\\x1B[2J")},
      {"Polish and emoji stay", QStringLiteral("Łódź → Kraków 🚚"), 960, QStringLiteral("Łódź → Kraków 🚚")},
      {"cut between whole characters", QStringLiteral("abcŁ"), 4, QStringLiteral("abc")},
      {"cut before an escape", QStringLiteral("abc\n"), 4, QStringLiteral("abc")},
      {"a character outside the first plane is kept whole or not at all", QStringLiteral("ab🚚"), 5, QStringLiteral("ab")},
  };
  for (const Case& c : cases) EXPECT_EQ(logged_text(c.in, c.max), c.out) << c.what;
  // A 25 MB text costs only what is logged.
  const QString huge(25'000'000, QChar('x'));
  // Each "x" is one byte and needs no escape, so the result fills the default limit exactly.
  EXPECT_EQ(logged_text(huge).size(), qsizetype(nimbrel::kMaxLoggedTextBytes));
  // Bytes that are not UTF-8 (a cp1250 "Kraków") are written as escapes.
  EXPECT_EQ(logged_text(QByteArray("Krak\xf3w")), QStringLiteral("Krak\\xF3w"));
}

TEST(Logging, TheFileIsRecreatedAndKeepsInfoAndAbove) {
  const QString path = QDir::homePath() + "/app.log";
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("from the last run\n");
  }
  init_logging(path);
  // The level starts at info, so this line must not reach the file, while the same kind of line
  // does once the level is lowered below.
  qCDebug(lc_ws).noquote() << "[WS] debug line";
  qCInfo(lc_ws).noquote() << "[WS] info line";
  qCCritical(lc_settings).noquote() << "Error loading settings: x";
  // The new level applies to the log already open; no second init_logging is needed.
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
  // The previous run's log is kept beside the new one.
  QFile previous(path + ".1");
  ASSERT_TRUE(previous.open(QIODevice::ReadOnly));
  EXPECT_EQ(previous.readAll(), "from the last run\n");
}

// Each start keeps the earlier sessions' logs, a bounded number of them, and a long session
// moves on to a new file instead of growing without end.
TEST(Logging, EarlierSessionsAreKeptAndTheFilesAreBounded) {
  const QString path = QDir::homePath() + "/bounded/halvesta_pro.log";
  QDir().mkpath(QDir::homePath() + "/bounded");
  // Gives an empty text for a file that cannot be opened, so a missing log fails the `contains`
  // check that reads it.
  auto read = [](const QString& p) {
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  };
  // Three sessions more than there are places for old logs. The last is in the file itself, ".1"
  // holds the one before it, and the oldest place holds session 3, so sessions 1 and 2 have been
  // dropped.
  for (int session = 1; session <= kKeptOldLogs + 3; ++session) {
    init_logging(path);
    qCInfo(lc_ws).noquote() << QStringLiteral("[WS] session %1").arg(session);
  }
  init_logging(QString());
  const int last = kKeptOldLogs + 3;
  EXPECT_TRUE(read(path).contains(QStringLiteral("[WS] session %1").arg(last)));
  for (int older = 1; older <= kKeptOldLogs; ++older)
    EXPECT_TRUE(read(path + QStringLiteral(".%1").arg(older)).contains(QStringLiteral("[WS] session %1").arg(last - older)))
        << older;
  EXPECT_FALSE(QFile::exists(path + QStringLiteral(".%1").arg(kKeptOldLogs + 1)));

  const qint64 limit = 4000;
  init_logging(path, LogLevel::info, limit);
  // A line takes close to 89 bytes, so 400 of them are about 35,000 bytes, nearly nine times the
  // limit, and the log has to move on several times.
  for (int i = 0; i < 400; ++i) qCInfo(lc_ws).noquote() << QStringLiteral("[WS] line %1 of a long session").arg(i);
  init_logging(QString());
  EXPECT_TRUE(read(path).contains("[WS] line 399 of a long session"));
  // The 200 bytes of slack leave room for a line that crosses the limit. A file that does not
  // exist has size 0 and passes.
  for (const QString& p : {path, path + ".1", path + ".2", path + ".3"})
    EXPECT_LE(QFileInfo(p).size(), limit + 200) << p.toStdString();
  EXPECT_FALSE(QFile::exists(path + QStringLiteral(".%1").arg(kKeptOldLogs + 1)));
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
  // Each case sets or unsets both variables, so nothing carries over from the one before.
  // LOCALAPPDATA wins over XDG_DATA_HOME, and the folder under home is used when neither is set.
  for (const Case& c : cases) {
    c.local_app_data ? setenv("LOCALAPPDATA", c.local_app_data, 1) : unsetenv("LOCALAPPDATA");
    c.xdg_data_home ? setenv("XDG_DATA_HOME", c.xdg_data_home, 1) : unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(platform::local_app_data_dir(), c.want);
  }
  // Both are set at first and then removed one by one, which shows the order: TEMP, then TMPDIR,
  // then /tmp.
  setenv("TEMP", "/t1", 1);
  setenv("TMPDIR", "/t2", 1);
  EXPECT_EQ(platform::temp_dir(), "/t1");
  unsetenv("TEMP");
  EXPECT_EQ(platform::temp_dir(), "/t2");
  unsetenv("TMPDIR");
  EXPECT_EQ(platform::temp_dir(), "/tmp");
}
