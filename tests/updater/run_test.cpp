// The update program run as the application's update checker runs it, without a window.
#include "updater_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QFileInfo>
#include <QRegularExpression>

#include <cstdlib>
#include <functional>

using namespace updater_test;

namespace {

// Qt keeps permissions as four hex digits for owner, current user, group and other. 0x7755
// therefore reads rwx, rwx, r-x, r-x, which is Unix mode 0755 with the owner digit repeated for
// the user.
constexpr QFile::Permissions mode_0755 = QFile::Permissions(0x7755);
constexpr QFile::Permissions mode_0600 = QFile::Permissions(0x6600);

QFile::Permissions mode_of(const QString& path) {
  // ReadUser etc. mirror the owner bits for the current user; compare owner, group and other.
  return QFileInfo(path).permissions() & QFile::Permissions(0x7777);
}

// Signal 0 delivers nothing and merely asks whether the process exists and may be signalled.
bool process_alive(qint64 pid) { return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)) && ::kill(pid, 0) == 0; }

}  // namespace

TEST(UpdaterRun, FewerThanThreeArgumentsGiveTheUsageAndExitOne) {
  // The cases stop at two arguments, the largest count that is still too few.
  const std::vector<QStringList> cases = {{}, {"a.zip"}, {"a.zip", "dir"}};
  for (const QStringList& args : cases) {
    Sandbox box;
    const RunResult r = box.run(args);
    EXPECT_EQ(r.exit_code, 1) << args.join(' ').toStdString();
    EXPECT_TRUE(r.log.contains("ERROR - Usage: updater.exe <zip> <dir> <exe>")) << r.log.toStdString();
    // The logged list begins with the program's own path, as argv does, so it is present even when
    // no argument was given.
    EXPECT_TRUE(r.log.contains("ERROR - Args: ['" UPDATER_PATH "'")) << r.log.toStdString();
    for (const QString& a : args) EXPECT_TRUE(r.log.contains("'" + a + "'"));
    EXPECT_FALSE(r.log.contains("Waiting for"));
    // Every line also reaches stderr.
    EXPECT_TRUE(r.output.contains("Usage: updater.exe <zip> <dir> <exe>"));
  }
}

// The same update runs under three display settings, and the outcome on disk must be identical in
// each. Just the log line that tells window mode from the fallback differs.
TEST(UpdaterRun, GoodArchiveReplacesTheFilesKeepsTheirModesRestartsAndDeletesTheArchive) {
  struct Display {
    const char* what;
    std::function<void(QProcessEnvironment&)> set;
    const char* expected_line;
  };
  const std::vector<Display> displays = {
      {"no display", [](QProcessEnvironment&) {}, "Falling back to non-GUI mode..."},
      {"display that cannot be opened", [](QProcessEnvironment& e) { e.insert("DISPLAY", ":9753"); },
       "Falling back to non-GUI mode..."},
      {"window offscreen", [](QProcessEnvironment& e) { e.insert("QT_QPA_PLATFORM", "offscreen"); },
       "Waiting for NimbrelHalvPro to exit"},
  };
  for (const Display& d : displays) {
    SCOPED_TRACE(d.what);
    Sandbox box;
    // The old installation holds a file to replace, a file the archive doesn't mention, the
    // updater's own file and a leftover from an earlier update, so each treatment can be told
    // apart in the final snapshot.
    write_file(box.install + "/data.txt", "old data");
    QFile::setPermissions(box.install + "/data.txt", mode_0600);
    write_file(box.install + "/keep.txt", "untouched");
    write_file(box.install + "/updater.exe", "running updater");
    write_file(box.install + "/updater.exe.old", "older updater");
    // The explicit length 12 counts the leading NUL and the eleven letters after it; without it
    // the literal would end at the NUL. The appended bytes make the program differ from the old
    // one while it still runs.
    const QByteArray new_app = box.dummy + QByteArray("\0new version", 12);
    // Seven entries, the folder "sub/" included, which is the number the log must announce.
    // "./plugins/x.dll" and "sub/../top.txt" are unusual spellings that still resolve inside the
    // installation, so they must be accepted as plugins/x.dll and top.txt.
    make_zip(box.zip, {{"sub/", {}},
                       {"sub/deep/new.txt", "fresh"},
                       {"data.txt", "new data"},
                       {app_name, new_app},
                       {"updater.exe", "new updater"},
                       {"./plugins/x.dll", "plugin"},
                       {"sub/../top.txt", "top"}});
    QProcessEnvironment env = box.environment(0.01);
    d.set(env);
    const RunResult r = box.run({box.zip, box.install, app_name}, env);
    ASSERT_EQ(r.exit_code, 0) << r.log.toStdString() << r.output.toStdString();
    EXPECT_TRUE(r.log.contains(d.expected_line)) << r.log.toStdString();
    EXPECT_TRUE(r.log.contains("INFO - Extracting 7 files..."));
    EXPECT_TRUE(r.log.contains("INFO - Renamed active updater to " + box.install + "/updater.exe.old"));
    EXPECT_TRUE(r.log.contains("INFO - ✅ UPDATE COMPLETED SUCCESSFULLY"));

    // updater.exe.old must hold "running updater": the active file was renamed over the older
    // leftover before the new one took its name.
    const QMap<QString, QByteArray> expected = {
        {"sub", "<dir>"},          {"sub/deep", "<dir>"},       {"sub/deep/new.txt", "fresh"},
        {"data.txt", "new data"},  {app_name, new_app},         {"updater.exe", "new updater"},
        {"updater.exe.old", "running updater"},                 {"plugins", "<dir>"},
        {"plugins/x.dll", "plugin"}, {"top.txt", "top"},         {"keep.txt", "untouched"}};
    // Nothing else: no temporary files left beside the replaced ones.
    EXPECT_EQ(snapshot(box.install), expected);
    EXPECT_EQ(mode_of(box.app_path()), mode_0755) << "the program stays executable";
    EXPECT_EQ(mode_of(box.install + "/data.txt"), mode_0600) << "a private file stays private";

    EXPECT_FALSE(QFileInfo::exists(box.zip)) << "archive deleted";
    EXPECT_TRUE(r.log.contains("INFO - Deleted: " + box.zip));

    // Started once, with no arguments, in the installation folder, in a session of its own,
    // no longer a child of the updater, without a terminal.
    const QStringList lines = box.started(1);
    // A fatal check, since lines[0] is read next and would be out of range on an empty list.
    ASSERT_EQ(lines.size(), 1);
    const QRegularExpressionMatch m =
        QRegularExpression("pid=(\\d+) ppid=(\\d+) sid=(\\d+) argc=(\\d+) stdin_tty=(\\d) cwd=(.*) args=(.*)").match(lines[0]);
    ASSERT_TRUE(m.hasMatch()) << lines[0].toStdString();
    // The session must be neither the test's own nor one led by the updater, and the parent must
    // not be the updater, so the restarted program doesn't depend on the process that launched it.
    EXPECT_NE(m.captured(3).toLongLong(), static_cast<long long>(getsid(0))) << "a new session";
    EXPECT_NE(m.captured(3).toLongLong(), r.pid);
    EXPECT_NE(m.captured(2).toLongLong(), r.pid);
    // argc counts the program name itself, so 1 means no arguments were passed.
    EXPECT_EQ(m.captured(4), "1");
    EXPECT_EQ(m.captured(5), "0");
    // getcwd reports a path with symbolic links resolved, so the expected folder is made canonical
    // before comparing.
    EXPECT_EQ(m.captured(6), QFileInfo(box.install).canonicalFilePath());
  }
}

// Refusal covers the whole archive: one bad entry among good ones must leave the installation
// exactly as it was, not merely be left out.
TEST(UpdaterRun, EntriesThatWouldLandOutsideTheFolderFailTheUpdateWithNothingWritten) {
  struct Case {
    const char* what;
    std::function<std::vector<ZipEntry>(const Sandbox&)> entries;
    // Sets up links on disk for the cases whose entry names look harmless and become a problem
    // through what already stands in the folder.
    std::function<void(const Sandbox&)> prepare;
  };
  const auto none = [](const Sandbox&) {};
  const std::vector<Case> cases = {
      {"absolute name", [](const Sandbox& b) { return std::vector<ZipEntry>{{b.outside + "/evil.txt", "x"}}; }, none},
      {"drive with slash", [](const Sandbox&) { return std::vector<ZipEntry>{{"C:/evil.txt", "x"}}; }, none},
      {"drive relative", [](const Sandbox&) { return std::vector<ZipEntry>{{"c:evil.txt", "x"}}; }, none},
      {"dot-dot", [](const Sandbox&) { return std::vector<ZipEntry>{{"../outside/evil.txt", "x"}}; }, none},
      {"dot-dot after a folder", [](const Sandbox&) { return std::vector<ZipEntry>{{"sub/../../outside/evil.txt", "x"}}; },
       none},
      {"backslash dot-dot", [](const Sandbox&) { return std::vector<ZipEntry>{{"..\\outside\\evil.txt", "x"}}; }, none},
      {"backslash folder", [](const Sandbox&) { return std::vector<ZipEntry>{{"sub\\evil.txt", "x"}}; }, none},
      {"skippable name climbing out",
       [](const Sandbox&) { return std::vector<ZipEntry>{{"plugins/../../outside/evil.dll", "x"}}; }, none},
      {"symbolic link entry",
       [](const Sandbox& b) {
         // The archive brings its own link to the outside folder and then writes through it.
         // Neither name climbs out when taken as plain text, so checking names for ".." would not
         // catch this pair.
         return std::vector<ZipEntry>{{"link", b.outside.toUtf8(), true}, {"link/evil.txt", "x"}};
       },
       none},
      {"existing link leading out", [](const Sandbox&) { return std::vector<ZipEntry>{{"ext/evil.txt", "x"}}; },
       [](const Sandbox& b) { QFile::link(b.outside, b.install + "/ext"); }},
      {"existing dangling link", [](const Sandbox&) { return std::vector<ZipEntry>{{"gone.txt", "x"}}; },
       [](const Sandbox& b) { QFile::link(b.outside + "/gone.txt", b.install + "/gone.txt"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    write_file(box.install + "/data.txt", "old data");
    c.prepare(box);
    // A good entry first: it must not be written either.
    std::vector<ZipEntry> entries = {{"data.txt", "new data"}, {"first.txt", "first"}};
    // The bad entries go between good ones, so a program that unpacked in order would already have
    // changed data.txt and created first.txt by the time it met them.
    for (ZipEntry& e : c.entries(box)) entries.push_back(e);
    entries.push_back({"last.txt", "last"});
    make_zip(box.zip, entries);
    // Taken after prepare, so links placed there belong to the expected state.
    const QMap<QString, QByteArray> before = snapshot(box.install);
    const RunResult r = box.update();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.log.contains("ERROR - Refused entry outside the installation folder: ")) << r.log.toStdString();
    EXPECT_TRUE(r.log.contains("ERROR - ❌ UPDATE FAILED - extraction error"));
    EXPECT_EQ(snapshot(box.install), before);
    // Both link cases point here. For the dangling one, writing gone.txt through the link would
    // create the file in this folder, which the installation's snapshot alone might not reveal.
    EXPECT_TRUE(snapshot(box.outside).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(box.root + "/evil.txt"));
    EXPECT_TRUE(QFileInfo::exists(box.zip)) << "archive left in place";
    EXPECT_TRUE(box.restarted_after_failure()) << "the unchanged installation starts again";
  }
}

// The failures fall into two groups. Those found up to unpacking leave files and archive alone;
// those found at the restart come after the files were replaced, so the new data stays and the
// archive is gone.
TEST(UpdaterRun, BadArchivesAndFoldersFailWithTheirMessageAndLeaveTheInstallationIntact) {
  struct Case {
    const char* what;
    std::function<void(Sandbox&)> prepare;
    QStringList args;  // placeholders: ZIP, DIR, EXE
    const char* message;
  };
  const QByteArray good_text(4000, 'G');
  const auto good_zip = [good_text](Sandbox& b) { make_zip(b.zip, {{"data.txt", good_text}, {app_name, b.dummy}}); };
  const std::vector<Case> cases = {
      {"missing archive", [](Sandbox&) {}, {"ZIP", "DIR", "EXE"}, "ERROR - ZIP not found: "},
      {"zero-byte archive", [](Sandbox& b) { write_file(b.zip, ""); }, {"ZIP", "DIR", "EXE"}, "ERROR - Invalid ZIP file: "},
      {"not a zip", [](Sandbox& b) { write_file(b.zip, QByteArray(3000, 'x')); }, {"ZIP", "DIR", "EXE"},
       "ERROR - Invalid ZIP file: "},
      {"truncated archive",
       [good_zip](Sandbox& b) {
         good_zip(b);
         const QByteArray all = read_file(b.zip);
         // A ZIP file keeps its directory at the end, so cutting off the second half removes the
         // directory while the first entry's header is still readable.
         write_file(b.zip, all.left(all.size() / 2));
       },
       {"ZIP", "DIR", "EXE"}, "ERROR - Invalid ZIP file: "},
      {"archive without entries", [](Sandbox& b) { make_zip(b.zip, {}); }, {"ZIP", "DIR", "EXE"},
       "ERROR - Invalid ZIP file: "},
      {"missing installation folder", good_zip, {"ZIP", "DIR/missing", "EXE"}, "ERROR - Installation folder not found: "},
      {"program given as a path", good_zip, {"ZIP", "DIR", "../install/" + app_name}, "ERROR - Invalid executable name"},
      {"program given absolute", good_zip, {"ZIP", "DIR", "/bin/sh"}, "ERROR - Invalid executable name"},
      {"program named ..", good_zip, {"ZIP", "DIR", ".."}, "ERROR - Invalid executable name"},
      {"program missing after unpacking",
       [](Sandbox& b) {
         // The installed program is removed and the archive doesn't supply one, so unpacking
         // succeeds and the failure appears at the restart.
         QFile::remove(b.app_path());
         make_zip(b.zip, {{"data.txt", "new"}});
       },
       {"ZIP", "DIR", "EXE"}, "ERROR - App not found: "},
      {"program a link leading out",
       [](Sandbox& b) {
         // The link has the right name and leads to a program that exists and is executable, so
         // the refusal can come solely from where the link ends.
         QFile::remove(b.app_path());
         write_file(b.outside + "/" + app_name, b.dummy);
         QFile::setPermissions(b.outside + "/" + app_name, mode_0755);
         QFile::link(b.outside + "/" + app_name, b.app_path());
         make_zip(b.zip, {{"data.txt", "new"}});
       },
       {"ZIP", "DIR", "EXE"}, "ERROR - Restart error: the program lies outside the installation folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    write_file(box.install + "/data.txt", "old data");
    c.prepare(box);
    // The missing-archive case never has a file to keep, so the later check compares with this
    // value and does not demand that the archive exist.
    const bool had_zip = QFileInfo::exists(box.zip);
    // The case's stage is derived from its expected message. A new restart failure needs "App not
    // found" or "Restart" in its text, or it will be held to the rules for an untouched
    // installation.
    const bool restart_stage = QString(c.message).contains("App not found") || QString(c.message).contains("Restart");
    const QMap<QString, QByteArray> before = snapshot(box.install);
    QStringList args;
    // The loop takes each argument by value because replace() edits in place and the case is
    // const. "DIR/missing" becomes the installation path followed by "/missing".
    for (QString a : c.args) args << a.replace("ZIP", box.zip).replace("DIR", box.install).replace("EXE", app_name);
    const RunResult r = box.run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.log.contains(c.message)) << r.log.toStdString();
    // The line break right after FAILED pins the general failure line, as opposed to "UPDATE
    // FAILED - extraction error".
    EXPECT_TRUE(r.log.contains("ERROR - ❌ UPDATE FAILED\n") || r.log.contains("❌ UPDATE FAILED\n"));
    // A failed unpacking starts the unchanged installation again; a program that cannot be
    // found or trusted is not started.
    const bool startable = !restart_stage && !QString(c.message).contains("Invalid executable name") &&
                           !QString(c.message).contains("Installation folder not found");
    if (startable)
      EXPECT_TRUE(box.restarted_after_failure()) << box.started(1).join('\n').toStdString();
    else
      EXPECT_TRUE(box.started(0, 0).isEmpty()) << "application not started";
    if (restart_stage) {
      // Unpacked, but the program could not start: the archive is deleted all the same.
      EXPECT_TRUE(r.log.contains("ERROR - ❌ Failed to restart app"));
      EXPECT_FALSE(QFileInfo::exists(box.zip));
      // Despite exit code 1 the new content stays: a restart failure does not roll the files back.
      EXPECT_EQ(read_file(box.install + "/data.txt"), "new");
    } else {
      EXPECT_EQ(QFileInfo::exists(box.zip), had_zip) << "archive left in place";
      EXPECT_EQ(snapshot(box.install), before);
    }
  }
}

// Damages the stored bytes `payload` of an entry in the archive, so its checksum fails.
void damage(const QString& zip, const QByteArray& payload) {
  // The payload must be stored uncompressed, otherwise its bytes do not occur in the archive and
  // the search fails.
  QByteArray bytes = read_file(zip);
  const qsizetype at = bytes.indexOf(payload);
  // Position 0 is ruled out too, because an entry's header precedes its data.
  ASSERT_GT(at, 0);
  // One byte changes and the length does not, so offsets and sizes in the archive still agree and
  // the checksum is what fails. With 5000 bytes of 'P' it is the one at index 2500; the payload
  // must not already hold 'Q' there.
  bytes[at + payload.size() / 2] = 'Q';
  write_file(zip, bytes);
}

TEST(UpdaterRun, CorruptEntryFailsTheUpdateBeforeAnyFileIsReplaced) {
  // The damaged entry comes after the program, a new folder and a new file; the updater's own
  // file is moved aside on the way and must come back.
  for (const QString& name : {QStringLiteral("lib/core.so"), QStringLiteral("data.txt"), QStringLiteral("updater.exe")}) {
    SCOPED_TRACE(name.toStdString());
    Sandbox box;
    write_file(box.install + "/" + name, "old content");
    write_file(box.install + "/later.txt", "old later");
    write_file(box.install + "/updater.exe.old", "older updater");
    // Gives the program a known mode, so the check at the end can tell whether a failed update
    // altered it.
    QFile::setPermissions(box.app_path(), mode_0755);
    const QByteArray payload(5000, 'P');
    // The program, a folder and a new file come before the damaged entry and one more file follows
    // it, so both work already done and work still to come are covered.
    make_zip(box.zip, {{app_name, box.dummy + QByteArray("\0new version", 12)},
                       {"fresh/", {}},
                       {"fresh/deep/first.txt", "first"},
                       {name, payload, false, true},
                       {"later.txt", "new later"}});
    damage(box.zip, payload);
    // The snapshot includes the older updater.exe.old, so undoing the rename must also bring that
    // leftover back with its former content.
    const QMap<QString, QByteArray> before = snapshot(box.install);

    const RunResult r = box.update();
    EXPECT_EQ(r.exit_code, 1);
    // The log goes from cause to consequence: the checksum, then the entry that could not be
    // updated, then the result of the whole update.
    EXPECT_TRUE(r.log.contains("ERROR - Error extracting " + name + ": checksum mismatch")) << r.log.toStdString();
    EXPECT_TRUE(r.log.contains("ERROR - ❌ CRITICAL: Failed to update core file " + name));
    EXPECT_TRUE(r.log.contains("ERROR - ❌ UPDATE FAILED - extraction error"));
    // Not one file replaced, no new folder or file, nothing left beside the old files.
    EXPECT_EQ(snapshot(box.install), before);
    EXPECT_EQ(mode_of(box.app_path()), mode_0755);
    EXPECT_TRUE(QFileInfo::exists(box.zip));
    EXPECT_TRUE(box.restarted_after_failure());
  }
}

// On Linux a file is "locked" for the update when the OS refuses to put a file at its place:
// here something the updater cannot replace stands where the file goes.
TEST(UpdaterRun, LockedFilesAreRetriedThenFailTheUpdate) {
  // Puts a folder with a file in it under the name the update needs. A file cannot be renamed over
  // a folder, and this holds for root as well, which permission bits would not stop.
  const auto block = [](const Sandbox& b, const QString& name) { write_file(b.install + "/" + name + "/in-use", "held"); };
  // Counts the distinct warnings for attempts 1 to 4. The fifth and last attempt is reported as
  // the critical failure instead, so exhausting all five gives a count of 4.
  const auto attempts_logged = [](const RunResult& r, const QString& name) {
    int n = 0;
    for (int i = 1; i <= 4; ++i)
      n += r.log.contains(QStringLiteral("WARNING - File locked (attempt %1/5): %2").arg(i).arg(name)) ? 1 : 0;
    return n;
  };
  {
    // A library the game holds is part of the update like any file: a new program never runs
    // beside the old library.
    SCOPED_TRACE("a locked plug-in library fails the update and everything is put back");
    Sandbox box;
    write_file(box.install + "/data.txt", "old data");
    // Must precede the snapshot, so that the blocking folder counts as part of the state to be
    // restored.
    block(box, "plugins/x.dll");
    make_zip(box.zip, {{"data.txt", "new data"}, {"plugins/x.dll", "new dll"}, {app_name, box.dummy + "new"}});
    const QMap<QString, QByteArray> before = snapshot(box.install);
    const RunResult r = box.update();
    EXPECT_EQ(r.exit_code, 1) << r.log.toStdString();
    EXPECT_EQ(attempts_logged(r, "plugins/x.dll"), 4);
    EXPECT_TRUE(r.log.contains("ERROR - ❌ CRITICAL failure: Locked file: plugins/x.dll")) << r.log.toStdString();
    EXPECT_FALSE(r.log.contains("Skipping")) << r.log.toStdString();
    EXPECT_FALSE(r.log.contains("UPDATE COMPLETED SUCCESSFULLY"));
    EXPECT_EQ(snapshot(box.install), before) << "every file or none";
    EXPECT_TRUE(box.restarted_after_failure());
    // The waits between attempts are the scaled 0.5 s.
    const auto first = stamp_of(r.log, "File locked (attempt 1/5)");
    const auto last = stamp_of(r.log, "CRITICAL failure: Locked file");
    // Both stamps are optional values, and reading one that was not found would be undefined, so
    // the check is fatal.
    ASSERT_TRUE(first && last);
    // There are four waits between five attempts. The bound asks for three of 5 ms less 2 ms for
    // rounding, 13 ms in all, so timer jitter does not fail the test.
    EXPECT_GE(*last - *first, 3 * 5 - 2);
  }
  {
    SCOPED_TRACE("a locked core file fails the update at that entry");
    Sandbox box;
    block(box, "core.bin");
    // One entry on either side of the locked one: first.txt shows that placed files are taken
    // back, after.txt that nothing later remains.
    make_zip(box.zip, {{"first.txt", "first"}, {"core.bin", "new core"}, {"after.txt", "after"}});
    const RunResult r = box.update();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(attempts_logged(r, "core.bin"), 4);
    EXPECT_TRUE(r.log.contains("ERROR - ❌ CRITICAL failure: Locked file: core.bin")) << r.log.toStdString();
    EXPECT_TRUE(r.log.contains("ERROR - ❌ CRITICAL: Failed to update core file core.bin"));
    EXPECT_FALSE(QFileInfo::exists(box.install + "/after.txt"));
    // The file placed before the locked one is taken back: the old installation stays whole.
    EXPECT_EQ(snapshot(box.install), (QMap<QString, QByteArray>{
                                         {app_name, box.dummy}, {"core.bin", "<dir>"}, {"core.bin/in-use", "held"}}));
    EXPECT_TRUE(QFileInfo::exists(box.zip));
    EXPECT_TRUE(box.restarted_after_failure());
  }
  {
    SCOPED_TRACE("a file released between attempts is written");
    Sandbox box;
    block(box, "core.bin");
    make_zip(box.zip, {{"core.bin", "new core"}});
    // Runs at full time scale, since the blocking folder has to be removed during the 0.5 s wait
    // between two attempts; a scaled wait of a few milliseconds would be over too soon.
    QProcess* p = box.start({box.zip, box.install, app_name}, box.environment(1.0));
    QElapsedTimer t;
    t.start();
    // The folder may go only after the first refusal is logged, or the test would pass without a
    // retry. The 20 s limit stops the loop if that line never comes.
    while (!read_file(box.log_path()).contains("File locked (attempt 1/5): core.bin") && t.elapsed() < 20000)
      QThread::msleep(5);
    QDir(box.install + "/core.bin").removeRecursively();
    const RunResult r = box.finish(p);
    EXPECT_EQ(r.exit_code, 0) << r.log.toStdString();
    EXPECT_EQ(read_file(box.install + "/core.bin"), "new core");
    // A second refusal is tolerated in case the removal overlaps an attempt, but the third attempt
    // must succeed.
    EXPECT_FALSE(r.log.contains("attempt 3/5"));
  }
}

// An installation the user cannot write, wholly or in one folder the update writes in: refused
// before anything is written, with the reason, and the installed program starts again. Root
// writes anywhere whatever the permission bits say, so a read-only mount stands in for it.
TEST(UpdaterRun, InstallationThatCannotBeWrittenIsRefusedUntouchedAndTheProgramStartsAgain) {
  // The mounts below need privileges and would otherwise show up in the machine's own mount table,
  // so the test runs just where the environment variable declares the isolation.
  if (std::getenv("NIMBREL_TEST_ISOLATED") == nullptr || QString(std::getenv("NIMBREL_TEST_ISOLATED")) != "1")
    GTEST_SKIP() << "needs a private mount namespace";
  // The empty suffix makes the installation folder itself read-only; "/lib" leaves the top
  // writable, so a probe of the top folder alone would miss it.
  for (const char* read_only : {"", "/lib"}) {
    SCOPED_TRACE(*read_only ? "one folder read-only" : "the whole folder read-only");
    Sandbox box;
    write_file(box.install + "/data.txt", "old data");
    write_file(box.install + "/lib/core.so", "old core");
    make_zip(box.zip, {{app_name, box.dummy + QByteArray("\0new version", 12)},
                       {"data.txt", "new data"},
                       {"lib/core.so", "new core"},
                       {"lib/extra/new.so", "new"}});
    const QMap<QString, QByteArray> before = snapshot(box.install);
    const QString dir = box.install + read_only;
    // The folder is first bound onto itself to become a mount of its own; the remount can then
    // make that one read-only without touching the file system around it.
    const QString cmd = QStringLiteral("mount --bind '%1' '%1' && mount -o remount,bind,ro '%1' '%1'").arg(dir);
    if (std::system(cmd.toLocal8Bit().constData()) != 0) GTEST_SKIP() << "read-only bind mount not possible";
    const RunResult r = box.update();
    // Collected before the unmount, because the restarted program works in the installation folder
    // and a process with its working directory inside a mount keeps it busy.
    const QStringList started = box.started(1);
    std::system(QStringLiteral("umount '%1'").arg(dir).toLocal8Bit().constData());
    EXPECT_EQ(r.exit_code, 1);
    // The path is escaped because it may hold characters with a meaning in a pattern; the reason
    // in brackets may have any wording but must not be empty.
    EXPECT_TRUE(r.log.contains(QRegularExpression("ERROR - ❌ Cannot write " + QRegularExpression::escape(dir) +
                                                  " \\(.+\\): the package manager updates this installation")))
        << r.log.toStdString();
    EXPECT_FALSE(r.log.contains("File locked")) << "refused before the first write, not retried";
    EXPECT_TRUE(r.log.contains("❌ UPDATE FAILED\n"));
    EXPECT_EQ(snapshot(box.install), before);
    EXPECT_TRUE(QFileInfo::exists(box.zip));
    EXPECT_EQ(started.size(), 1) << "the installed program goes on";
  }
}

// The archive's directory announces each entry's unpacked size; `sizes` replaces them in order.
void announce_sizes(const QString& zip, const std::vector<quint32>& sizes) {
  // Patches the directory at the archive's end and leaves the entries and their data alone, so a
  // small file can claim a huge unpacked size.
  QByteArray bytes = read_file(zip);
  qsizetype at = 0;
  for (const quint32 size : sizes) {
    // These four bytes mark an entry's record in the directory. The length is given explicitly
    // because the signature is binary data.
    at = bytes.indexOf(QByteArray("PK\x01\x02", 4), at);
    ASSERT_GE(at, 0);
    // The unpacked size sits 24 bytes into the record as four bytes, lowest first. 600 MiB is
    // 0x25800000 and is written as 00 00 80 25.
    for (int i = 0; i < 4; ++i) bytes[at + 24 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    // Steps past the signature just found, so the next search reaches the following record and not
    // the same one again.
    at += 4;
  }
  write_file(zip, bytes);
}

TEST(UpdaterRun, ArchivesThatUnpackPastTheLimitAreRefusedWithNothingWritten) {
  struct Case {
    const char* what;
    // 0xC0000000 exceeds the limit alone and would be negative in a signed 32-bit number. Two
    // entries of 629145600 bytes are each below 1073741824 but add up to 1258291200, so the sum
    // has to be checked.
    std::vector<quint32> sizes;
  } cases[] = {
      {"one entry of 3 GiB", {0xC0000000u}},
      {"two entries of 600 MiB each", {600u << 20, 600u << 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    // a.bin exists beforehand under the first entry's name, so an entry unpacked despite the limit
    // would show as changed content.
    write_file(box.install + "/a.bin", "old a");
    std::vector<ZipEntry> entries;
    for (size_t i = 0; i < c.sizes.size(); ++i)
      entries.push_back({QStringLiteral("%1.bin").arg(QChar(u'a' + int(i))), QByteArray(1000, 'z'), false, true});
    make_zip(box.zip, entries);
    announce_sizes(box.zip, c.sizes);
    const QMap<QString, QByteArray> before = snapshot(box.install);
    const RunResult r = box.update();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.log.contains("ERROR - Archive too large: its entries unpack to more than the 1073741824 bytes an "
                               "update may have: " + box.zip))
        << r.log.toStdString();
    EXPECT_EQ(snapshot(box.install), before);
    EXPECT_TRUE(QFileInfo::exists(box.zip));
    EXPECT_TRUE(box.restarted_after_failure());
  }
}

// A small tmpfs stands for a full disk: in front of the whole folder the update is refused before
// anything is written; on a folder inside it the write that does not fit ends the update.
TEST(UpdaterRun, AFullDiskIsReportedAsAFullDisk) {
  if (std::getenv("NIMBREL_TEST_ISOLATED") == nullptr || QString(std::getenv("NIMBREL_TEST_ISOLATED")) != "1")
    GTEST_SKIP() << "needs a private mount namespace";
  QByteArray big(200 * 1024, '\0');
  // Fills the 204800 bytes with a varying pattern. The largest product, about 1.62 billion, still
  // fits in an int; a much larger buffer would overflow it.
  for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  // The mount holds 64 KiB, less than a third of the 204800 bytes to be written, and hides
  // whatever the folder contained before.
  const auto mount_small = [](const QString& dir) {
    QDir().mkpath(dir);
    return std::system(QStringLiteral("mount -t tmpfs -o size=64k tmpfs '%1'").arg(dir).toLocal8Bit().constData()) == 0;
  };
  const auto unmount = [](const QString& dir) {
    std::system(QStringLiteral("umount '%1'").arg(dir).toLocal8Bit().constData());
  };
  {
    SCOPED_TRACE("the whole folder on a full disk");
    Sandbox box;
    // Mounted before data.txt is written, or the file would be hidden. The sandbox's program is
    // hidden as well, so the expected snapshot holds data.txt alone and no restart is checked.
    if (!mount_small(box.install)) GTEST_SKIP() << "tmpfs mount not possible";
    write_file(box.install + "/data.txt", "old data");
    make_zip(box.zip, {{"data.txt", "new data"}, {"big.bin", big}});
    const RunResult r = box.update();
    // Read while the tmpfs is still mounted, since its contents vanish with the unmount.
    const QMap<QString, QByteArray> after = snapshot(box.install);
    unmount(box.install);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.log.contains(QRegularExpression("ERROR - ❌ Disk full: the update needs \\d+ bytes, \\d+ free in ")))
        << r.log.toStdString();
    EXPECT_FALSE(r.log.contains("File locked"));
    EXPECT_EQ(after, (QMap<QString, QByteArray>{{"data.txt", "old data"}}));
    EXPECT_TRUE(QFileInfo::exists(box.zip));
  }
  {
    SCOPED_TRACE("a folder inside it on a full disk");
    Sandbox box;
    // Just the subfolder is small, so free space measured at the installation folder looks
    // sufficient and the shortage appears when sub/big.bin is written.
    if (!mount_small(box.install + "/sub")) GTEST_SKIP() << "tmpfs mount not possible";
    write_file(box.install + "/sub/old.bin", "old");
    make_zip(box.zip, {{"first.txt", "first"}, {"sub/big.bin", big}, {"after.txt", "after"}});
    const RunResult r = box.update();
    // Both facts are recorded before the unmount; afterwards the folder would be empty and a
    // partial file would go unnoticed.
    const bool partial = QFileInfo::exists(box.install + "/sub/big.bin");
    const QByteArray old = read_file(box.install + "/sub/old.bin");
    unmount(box.install + "/sub");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.log.contains(QRegularExpression("ERROR - ❌ Disk full: cannot write sub/big.bin \\(204800 bytes "
                                                  "needed, \\d+ free\\)")))
        << r.log.toStdString();
    EXPECT_FALSE(r.log.contains("File locked"));
    EXPECT_FALSE(r.log.contains("Unknown error"));
    EXPECT_FALSE(partial);
    EXPECT_EQ(old, "old");
    EXPECT_FALSE(QFileInfo::exists(box.install + "/after.txt"));
    EXPECT_TRUE(QFileInfo::exists(box.zip));
    // The program lies outside the small mount here, so it is still visible and can be started
    // again.
    EXPECT_TRUE(box.restarted_after_failure());
  }
}

TEST(UpdaterRun, WaitsForTheApplicationOfThisInstallationAndEndsItAfterFiveSeconds) {
  // The factor applies to the updater's waits alone. The application's own delay is real time: 150
  // ms ends well inside the scaled 500 ms.
  const double scale = 0.1;  // 5 s become 0.5 s, 30 s become 3 s
  struct Case {
    const char* what;
    const char* mode;
    bool killed;
  };
  for (const Case& c : {Case{"never ends by itself", "stay", true}, Case{"ends within five seconds", "exit_after_ms:150", false}}) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    make_zip(box.zip, {{app_name, box.dummy}});
    // The same program under the same name in another folder is none of the update's business.
    write_file(box.outside + "/" + app_name, box.dummy);
    QFile::setPermissions(box.outside + "/" + app_name, mode_0755);
    QProcessEnvironment app_env = QProcessEnvironment::systemEnvironment();
    // Without a record file the two programs started here leave no trace, so the single start
    // counted at the end is the updater's restart.
    app_env.remove("NIMBREL_DUMMY_RECORD");
    app_env.insert("NIMBREL_DUMMY_MODE", c.mode);
    QProcess app, decoy;
    app.setProcessEnvironment(app_env);
    app.setWorkingDirectory(box.install);
    app.start(box.app_path(), {});
    // The application was already started with its own copy of the environment, so this change
    // affects the decoy alone, which must outlive the update in both cases.
    app_env.insert("NIMBREL_DUMMY_MODE", "stay");
    decoy.setProcessEnvironment(app_env);
    decoy.start(box.outside + "/" + app_name, {});
    ASSERT_TRUE(app.waitForStarted() && decoy.waitForStarted());
    const qint64 app_pid = app.processId(), decoy_pid = decoy.processId();
    QThread::msleep(50);

    const RunResult r = box.update(scale);
    EXPECT_EQ(r.exit_code, 0) << r.log.toStdString();
    // The exit status read below is meaningful once QProcess has collected the end of the process.
    ASSERT_TRUE(app.waitForFinished(5000));
    const auto wait_start = stamp_of(r.log, "Waiting for NimbrelHalvPro to exit (max 30s)...");
    const auto exited = stamp_of(r.log, "INFO - NimbrelHalvPro has exited");
    ASSERT_TRUE(wait_start && exited) << r.log.toStdString();
    // The PID ties the line to the process started from the installation, not to the decoy of the
    // same name.
    const QString kill_line = QStringLiteral("WARNING - Process NimbrelHalvPro (PID %1) still alive, forcing termination...").arg(app_pid);
    if (c.killed) {
      EXPECT_TRUE(r.log.contains(kill_line)) << r.log.toStdString();
      // Qt reports a process ended by a signal as CrashExit.
      EXPECT_EQ(app.exitStatus(), QProcess::CrashExit);
      const auto killed_at = stamp_of(r.log, "forcing termination");
      ASSERT_TRUE(killed_at);
      EXPECT_GE(*killed_at - *wait_start, 500) << "not before five (scaled) seconds";
      // 3000 ms is the scaled 30 s maximum, so the forced end must come from the five-second rule
      // and not from the overall limit.
      EXPECT_LT(*killed_at - *wait_start, 3000);
    } else {
      EXPECT_FALSE(r.log.contains("forcing termination"));
      EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(app.exitCode(), 0);
      // An application that leaves by itself must be noticed before the 500 ms at which it would
      // have been killed.
      EXPECT_LT(*exited - *wait_start, 500);
    }
    EXPECT_FALSE(r.log.contains(QStringLiteral("PID %1").arg(decoy_pid)));
    EXPECT_TRUE(process_alive(decoy_pid)) << "another folder's program is left alone";
    EXPECT_EQ(box.started(1).size(), 1) << "restarted once";
    // The decoy never ends by itself, so it is killed and waited for before its QProcess is
    // destroyed.
    decoy.kill();
    decoy.waitForFinished();
  }
}
