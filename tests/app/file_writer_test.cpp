// The one writer of small files, on a real tmpfs that is full, and the reading side: size limit
// and the copy kept of a file that cannot be used.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/file_writer.h"
#include "app/settings_manager.h"
#include "app/translations.h"
#include "app_test_support.h"

using namespace halv;

namespace {

// Both are shared by the hook below and the tests. The count runs on over the whole process, so a
// test that needs an exact number sets it to zero first.
std::atomic<int> g_syncs{0};
std::atomic<bool> g_sync_fails{false};

}  // namespace

// Every data sync of the writer passes here: counted, and refused when a test asks.
extern "C" __attribute__((visibility("default"))) int nimbrel_platform_test_fault(const char* point) {
  // 15 is the length of "sync_file_data:", so just the prefix is compared and whatever follows the
  // colon is ignored. Any other point gets 0 and is not counted.
  if (std::strncmp(point, "sync_file_data:", 15) != 0) return 0;
  ++g_syncs;
  // A refused sync has been counted too, since the increment comes first.
  return g_sync_fails.load() ? 1 : 0;
}

namespace {

QByteArray read_all(const QString& path) { return app_testing::read_bytes(path); }

void write_all(const QString& path, const QByteArray& bytes) {
  // ASSERT_TRUE leaves this helper, not the test that called it: after a failed write the failure
  // is recorded and the test goes on.
  ASSERT_TRUE(app_testing::write_bytes(path, bytes)) << path.toStdString();
}

// What the folder holds besides the filler of a full disk.
QStringList entries(const QString& folder) {
  // QDir::Hidden is needed to see a left-over temporary whose name starts with a dot. The order by
  // name lets a test compare the whole list at once.
  QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  names.removeAll(QStringLiteral(".filler"));
  return names;
}

// HOME pointed somewhere else for as long as it lives (the settings store lives under it).
class HomeAt {
 public:
  // The member is initialised before the body runs, so the old value is read before HOME is
  // overwritten.
  explicit HomeAt(const QString& path) : old_(qgetenv("HOME")) { qputenv("HOME", QFile::encodeName(path)); }
  ~HomeAt() { qputenv("HOME", old_); }

 private:
  QByteArray old_;
};

}  // namespace

TEST(FileWriter, AWriteThatDoesNotFitKeepsTheOldFileAndSaysWhy) {
  app_testing::SmallDisk disk(64);
  // Where the small file system cannot be mounted the test is skipped, not failed.
  if (!disk.mounted()) GTEST_SKIP() << disk.why().toStdString();
  const QString path = QDir(disk.path()).filePath(QStringLiteral("break_state.json"));
  const QByteArray old_text = "{\"saved_at\": \"old\"}";
  // A small file stays in the write buffer until the flush, a large one goes out at once: the
  // disk refuses each at a different step.
  for (const qsizetype size : {qsizetype{600}, qsizetype{20000}})
  for (const FileDurability durability : {FileDurability::renamed, FileDurability::synced}) {
    // Two sizes times two durabilities give four rounds, and the trace tells which one failed, for
    // example "synced 600".
    SCOPED_TRACE((durability == FileDurability::synced ? "synced " : "renamed ") + std::to_string(size));
    const QByteArray new_text(size, 'n');
    QString error;
    // The round before left its new text under this name, so the old text is written again, while
    // there is still room for it.
    ASSERT_TRUE(write_file_whole(path, old_text, FileDurability::synced, &error)) << error.toStdString();
    disk.fill();
    EXPECT_FALSE(write_file_whole(path, new_text, durability, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("No space left on device"))) << error.toStdString();
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    // The refused write must leave the target as it was: a reader finds the complete old text,
    // never a part of the new one.
    EXPECT_EQ(read_all(path), old_text);
    EXPECT_EQ(entries(disk.path()), QStringList{QStringLiteral("break_state.json")}) << "the temporary is removed";
    // The same write must succeed once there is room, so a failure may leave nothing behind that
    // blocks the next attempt.
    disk.make_room();
    EXPECT_TRUE(write_file_whole(path, new_text, durability, &error)) << error.toStdString();
    EXPECT_EQ(read_all(path), new_text);
    EXPECT_EQ(entries(disk.path()), QStringList{QStringLiteral("break_state.json")});
  }
}

TEST(FileWriter, SyncsOnlyWhenAskedAndAFailedSyncKeepsTheOldFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("current_job.json"));
  QString error;
  // Tests that ran earlier in this process may have synced, and the counts below are exact: 0
  // after a renamed write, 1 after a synced one.
  g_syncs = 0;
  ASSERT_TRUE(write_file_whole(path, "one", FileDurability::renamed, &error)) << error.toStdString();
  EXPECT_EQ(g_syncs.load(), 0);
  ASSERT_TRUE(write_file_whole(path, "two", FileDurability::synced, &error)) << error.toStdString();
  EXPECT_EQ(g_syncs.load(), 1);
  EXPECT_EQ(read_all(path), "two");

  // The flag is on for one call alone. The check in between is an EXPECT, which does not leave the
  // test, so the reset is reached even when it fails; left on, the flag would refuse the syncs of
  // later tests too.
  g_sync_fails = true;
  EXPECT_FALSE(write_file_whole(path, "three", FileDurability::synced, &error));
  g_sync_fails = false;
  EXPECT_TRUE(error.contains(QStringLiteral("syncing"))) << error.toStdString();
  // The old text still under the name shows that the sync comes before the new file takes that
  // name.
  EXPECT_EQ(read_all(path), "two");
  EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("current_job.json")});
}

TEST(FileWriter, AReplacementKeepsThePermissionsOfTheFileItReplaces) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("settings.json"));
  write_all(path, "{}");
  // Narrower than the mode a new file gets under the common umask 022, which lets group and others
  // read. A replacement with default permissions would therefore show.
  const auto owner_only = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  ASSERT_TRUE(QFile::setPermissions(path, owner_only));
  QString error;
  ASSERT_TRUE(write_file_whole(path, "{\"a\": 1}", FileDurability::renamed, &error)) << error.toStdString();
  // On Unix, permissions() also reports what the current user may do (ReadUser and the like). The
  // mask drops those flags, which would otherwise make the comparison with owner_only fail.
  const auto mode_bits = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                         QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                         QFileDevice::WriteOther | QFileDevice::ExeOther;
  EXPECT_EQ(QFileInfo(path).permissions() & mode_bits, owner_only);
  // The writer does not create missing folders: the write fails and the reason is put in the
  // error.
  EXPECT_FALSE(write_file_whole(dir.filePath(QStringLiteral("no/such/folder/x.json")), "x", FileDurability::renamed,
                                &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(FileReader, RefusesFilesAboveTheLimitAndKeepsUnusableOnesAside) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("state.json"));
  // Nothing has been written yet. A file that is not there has a status of its own, apart from one
  // that is refused.
  EXPECT_EQ(read_small_file(path).status, FileReadStatus::missing);
  write_all(path, "0123456789");
  // The limit is inclusive: the ten bytes pass with a limit of 10 and are refused with 9, and then
  // no part of them is handed out.
  FileRead read = read_small_file(path, 10);
  EXPECT_EQ(read.status, FileReadStatus::read);
  EXPECT_EQ(read.bytes, "0123456789");
  read = read_small_file(path, 9);
  EXPECT_EQ(read.status, FileReadStatus::too_large);
  EXPECT_TRUE(read.bytes.isEmpty());
  EXPECT_TRUE(read.error.contains(QStringLiteral("more than the 9"))) << read.error.toStdString();
  // A file whose size says nothing of its content (the kernel's own files say 0) is read to its
  // end, and still only up to the limit.
  read = read_small_file(QStringLiteral("/proc/self/status"));
  EXPECT_EQ(read.status, FileReadStatus::read);
  EXPECT_TRUE(read.bytes.startsWith("Name:")) << read.bytes.left(40).toStdString();
  EXPECT_TRUE(read.bytes.contains("\nVmRSS:"));
  EXPECT_EQ(read_small_file(QStringLiteral("/proc/self/status"), 100).status, FileReadStatus::too_large);

  // Two copies within one second still get names of their own.
  const QString first = keep_unreadable_copy(path);
  // The first call took the file away, so there has to be a new one to keep. Its different content
  // shows below that the second copy did not overwrite the first.
  write_all(path, "second");
  const QString second = keep_unreadable_copy(path);
  EXPECT_TRUE(first.startsWith(path + QStringLiteral(".unreadable-"))) << first.toStdString();
  EXPECT_NE(first, second);
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_EQ(read_all(first), "0123456789");
  EXPECT_EQ(read_all(second), "second");
}

TEST(SettingsFiles, AnOversizedFileIsRefusedUnreadAndKeptAside) {
  // The folder is the manager's name in lower case behind a dot, under the home folder. The file
  // must be there before the manager is constructed, because the constructor loads it.
  const QString path = QDir::homePath() + "/.oversized/settings.json";
  QByteArray big = "{\"theme\": \"";
  // The text stays valid JSON of 5,242,893 bytes (11 before the filling, 2 after), so its size is
  // the sole reason to refuse it.
  big += QByteArray(5 * 1024 * 1024, 'x');
  big += "\"}";
  write_all(path, big);
  app_testing::LogCapture log;
  SettingsManager s("Oversized");
  EXPECT_EQ(s.all(), SettingsManager::default_settings());
  EXPECT_TRUE(log.contains(QStringLiteral("Error loading settings: the file is %1 bytes, more than the %2 allowed")
                               .arg(big.size())
                               .arg(kMaxSmallFileBytes)))
      << log.dump();
  // Exactly one copy, of the full size: the content is kept whole although it was never loaded.
  const QStringList kept = QDir(QFileInfo(path).absolutePath()).entryList({"settings.json.unreadable-*"});
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath() + "/" + kept.first()).size(), big.size());
  EXPECT_TRUE(log.contains(QStringLiteral("The unreadable settings file was kept as "))) << log.dump();
}

TEST(SettingsFiles, ASaveOnAFullDiskLogsTheFailureAndKeepsTheFile) {
  app_testing::SmallDisk disk(64);
  if (!disk.mounted()) GTEST_SKIP() << disk.why().toStdString();
  // Must come before the manager, which finds its file through HOME. It is also destroyed after
  // the manager, so HOME points at the small disk for the manager's whole life.
  const HomeAt home(disk.path());
  SettingsManager s("FullDisk");
  const QByteArray before = read_all(s.settings_file());
  // Constructing the manager has already written a file, while there was room. If `before` were
  // empty, the last comparison would prove little.
  ASSERT_FALSE(before.isEmpty());
  disk.fill();
  // Capturing starts after the construction, so a "Settings saved to" line from that first save
  // cannot upset the check below.
  app_testing::LogCapture log;
  s.set("notes", QString(600, QLatin1Char('n')));
  EXPECT_TRUE(log.contains(QStringLiteral("Error saving settings: No space left on device"))) << log.dump();
  EXPECT_FALSE(log.contains(QStringLiteral("Settings saved to "))) << log.dump();
  EXPECT_EQ(read_all(s.settings_file()), before);
}

TEST(TranslationFiles, AnOversizedLanguageFileIsRefused) {
  QTemporaryDir dir;
  // A sound file beside the oversized one: refusing one language must not stop the other from
  // loading.
  write_all(dir.filePath(QStringLiteral("pl.json")), "{\"app.title\": \"Tytuł\"}");
  QByteArray big = "{\"app.title\": \"";
  big += QByteArray(5 * 1024 * 1024, 'x');
  big += "\"}";
  write_all(dir.filePath(QStringLiteral("en.json")), big);
  // Loading happens in the constructor and reports on standard output, so the capture has to start
  // before it.
  testing::internal::CaptureStdout();
  LanguageManager languages(dir.path());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[i18n] Failed to load en: the file is"), std::string::npos) << out;
  EXPECT_NE(out.find("[i18n] Loaded translations: pl"), std::string::npos) << out;
  EXPECT_EQ(out.find("[i18n] Loaded translations: en"), std::string::npos) << out;
}

TEST(SettingsStores, ADamagedOrOversizedStoreIsKeptAsideBeforeItIsOpened) {
  const QString path = settings_store_file(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro"));
  QByteArray oversized = "[ui]\nlanguage=";
  oversized += QByteArray(5 * 1024 * 1024, 'x');
  // Both arrays begin with a zero byte, so a length found by strlen would be 0. The cases pass
  // sizeof minus 1 instead, which leaves out just the closing terminator.
  static const char garbage[] = "\x00\x01\x02 not=a\n[[[\xff\xfe settings\n]]\n";
  // Passes the store's own reader: its control bytes are blanks to it, its brackets a section.
  static const char binary[] = "\x00\x01[[[ \xff\xfe not a settings file\n]]\n";
  // In the "not UTF-8" case 0xC3 opens a two-byte character, but 0x28 is a plain "(" and cannot
  // continue it. The section and key around it are well formed.
  const struct {
    const char* name;
    QByteArray content;
    bool kept_aside;
  } cases[] = {
      {"sound", "[ui]\nlanguage=pl\n", false},
      {"garbage", QByteArray(garbage, sizeof garbage - 1), true},
      {"binary", QByteArray(binary, sizeof binary - 1), true},
      {"not UTF-8", "[ui]\nlanguage=\xc3\x28\n", true},
      {"oversized", oversized, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the folder removes the copies kept by earlier cases, so the count of exactly one
    // below belongs to this case.
    QDir(QFileInfo(path).absolutePath()).removeRecursively();
    write_all(path, c.content);
    app_testing::LogCapture log;
    check_settings_store(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro"));
    const QStringList kept = QDir(QFileInfo(path).absolutePath()).entryList({"HalvestaPro.conf.unreadable-*"});
    // A sound store stays where it is, byte for byte, and nothing is logged about it.
    if (!c.kept_aside) {
      EXPECT_TRUE(kept.isEmpty());
      EXPECT_EQ(read_all(path), c.content);
      EXPECT_FALSE(log.contains(QStringLiteral("cannot be used"))) << log.dump();
      continue;
    }
    // Kept aside means moved: the name is free again, and the whole content is found under the new
    // one.
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(read_all(QFileInfo(path).absolutePath() + "/" + kept.first()), c.content);
    EXPECT_TRUE(log.contains(QStringLiteral("Settings store %1 cannot be used").arg(path))) << log.dump();
  }
}
