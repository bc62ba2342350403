// break_state.json: a save that does not fit keeps the saved state, and a saved state that
// cannot be read is kept aside instead of being replaced by the next save.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/breaks/break_manager.h"
#include "app_test_support.h"

using namespace halv;

namespace {

QByteArray read_all(const QString& path) { return app_testing::read_bytes(path); }

// Saving and loading take the time as an argument, so a fixed moment keeps the tests independent
// of the clock.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-12-27T10:00:00"), Qt::ISODate);

}  // namespace

TEST(BreakStateFile, ASaveOnAFullDiskKeepsTheSavedStateAndIsNotReportedAsSaved) {
  app_testing::SmallDisk disk(64);
  if (!disk.mounted()) GTEST_SKIP() << disk.why().toStdString();
  const QString path = QDir(disk.path()).filePath(QStringLiteral("break_state.json"));
  BreakManager m;
  m.tick_drive(3600);
  ASSERT_TRUE(m.save_state(path, kNow));
  const QByteArray saved = read_all(path);
  // The second state must differ from the first; otherwise an overwritten file could still match
  // the saved bytes.
  m.tick_drive(600);
  disk.fill();
  // The capture begins after the successful save, so a "State saved" line from that one cannot
  // upset the check below.
  app_testing::LogCapture log;
  EXPECT_FALSE(m.save_state(path, kNow.addSecs(600)));
  EXPECT_TRUE(log.contains("[BREAKS] Failed to save state: No space left on device")) << log.dump();
  EXPECT_FALSE(log.contains("[BREAKS] State saved")) << log.dump();
  EXPECT_EQ(read_all(path), saved);
  BreakManager restored;
  EXPECT_TRUE(restored.load_state(path, kNow.addSecs(600)));
}

TEST(BreakStateFile, AStateThatCannotBeReadIsKeptAsideBeforeTheNextSave) {
  // Four kinds of damage: text cut off in the middle, valid JSON that is not an object, a time
  // that cannot be parsed, and a counter holding text.
  const QByteArray damaged[] = {"{\"saved_at\": \"2026-12-27T09:", "[]", "{\"saved_at\": \"not a time\"}",
                                "{\"saved_at\": \"2026-12-27T09:00:00\", \"total_drive_sec\": \"many\"}"};
  for (const QByteArray& bytes : damaged) {
    SCOPED_TRACE(bytes.toStdString());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("break_state.json"));
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      // The file closes at the end of this block, so the bytes are written out before load_state
      // opens it.
      f.write(bytes);
    }
    app_testing::LogCapture log;
    BreakManager m;
    EXPECT_FALSE(m.load_state(path, kNow));
    EXPECT_TRUE(log.contains("[BREAKS] Failed to load state: ")) << log.dump();
    EXPECT_TRUE(log.contains("[BREAKS] The unreadable state file was kept as " + path + ".unreadable-")) << log.dump();
    ASSERT_TRUE(m.save_state(path, kNow));
    const QStringList kept = QDir(dir.path()).entryList({"break_state.json.unreadable-*"});
    // Exactly one copy, checked before first() is used, and it must hold the damaged bytes
    // unchanged after the new save.
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(read_all(dir.filePath(kept.first())), bytes);
  }
}
