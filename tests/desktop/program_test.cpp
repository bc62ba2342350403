// The real NimbrelHalvPro under Xvfb with openbox: the start lines of a recreated log, the
// window's size, closing by the window manager and by SIGTERM (exit 0, geometry kept for the
// next start), the game link following gamesim, and the fallbacks for bad input.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>

#include <sqlite3.h>

#include "app_test_support.h"
#include "backend_fixture.h"
#include "desktop_program.h"
#include "test_support.h"

namespace {


QString bin(const char* name) { return QString::fromStdString(testing_support::bin_dir()) + "/" + name; }
QString shot_path(const QString& name) { return QString::fromStdString(testing_support::bin_dir()) + "/../" + name; }
QString log_path() { return qEnvironmentVariable("LOCALAPPDATA") + "/Nimbrel/HalvestaPro/halvesta_pro.log"; }

QString read_log() {
  QFile f(log_path());
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool wait_for(const std::function<bool()>& done, int timeout_ms) {
  return app_testing::wait_until(done, timeout_ms);
}

using desktop_testing::find_window;
using desktop_testing::run_tool;

QSize window_size(const QString& id) {
  const QString out = run_tool("xdotool", {"getwindowgeometry", id});
  const auto m = QRegularExpression("Geometry: (\\d+)x(\\d+)").match(out);
  return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

// The real program, launcher mode, on the test's display.
struct Program {
  QProcess process;
  explicit Program(const QString& path = bin("NimbrelHalvPro"), bool with_display = true,
                   const QStringList& args = {"--some-other", "--launched-from-launcher"},
                   const QString& working_dir = QString()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    if (with_display)
      env.insert("DISPLAY", qEnvironmentVariable("DISPLAY"));
    else
      env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!working_dir.isEmpty()) process.setWorkingDirectory(working_dir);
    process.start(path, args);
  }
  bool ready() {
    return wait_for([&] { return read_log().contains("[LAUNCHER] Application ready - finalizing startup"); }, 20000);
  }
  int finish() {
    wait_for([&] { return process.state() == QProcess::NotRunning; }, 15000);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
  void terminate() { ::kill(static_cast<pid_t>(process.processId()), SIGTERM); }
  ~Program() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
    }
  }
};

// Each fragment appears after the one before.
::testing::AssertionResult in_order(const QString& text, const QStringList& fragments) {
  qsizetype at = 0;
  for (const QString& f : fragments) {
    const qsizetype found = text.indexOf(f, at);
    if (found < 0) return ::testing::AssertionFailure() << "missing after position " << at << ": " << f.toStdString();
    at = found + f.size();
  }
  return ::testing::AssertionSuccess();
}

void save_window_shot(const QString& id, const QString& name) {
  QThread::msleep(300);
  app_testing::spin(50);
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(id.toULongLong());
  EXPECT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(shot_path(name))) << shot_path(name).toStdString();
}

}  // namespace

TEST(Program, StartLinesSizeCloseAndGeometryNextTime) {
  QDir().mkpath(QFileInfo(log_path()).path());
  {
    QFile old(log_path());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("a line of an earlier run\n");
  }
  QSize first_size;
  {
    Program program;
    ASSERT_TRUE(program.ready()) << read_log().toStdString();
    const QString id = find_window();
    ASSERT_FALSE(id.isEmpty());
    const QString log = read_log();
    EXPECT_FALSE(log.contains("a line of an earlier run"));
    EXPECT_EQ(log.count("Nimbrel Halvesta Pro starting..."), 1);
    EXPECT_TRUE(log.contains("[LAUNCHER] Global app icon set: ")) << log.toStdString();
    EXPECT_FALSE(log.contains("App icon not found")) << log.toStdString();
    EXPECT_TRUE(in_order(log, {" - INFO - " + QString(50, '='), " - INFO - Nimbrel Halvesta Pro starting...",
                               " - INFO - Time: ", " - INFO - " + QString(50, '='),
                               "[SPLASH] Startup splash screen shown (launcher mode)",
                               "[STYLE] Loaded stylesheet: ",
                               "[HALV] Launched from launcher - skipping login",
                               "[LAUNCHER] Reusing existing QApplication",
                               "[STORAGE] Database initialized", "[LAUNCHER] ✅ Break system initialized early",
                               "[WINDOW] UI retranslated", "[LAUNCHER] ⚠️  UI updated - WordPress disconnected",
                               "[OVERLAY] ✅ Overlay settings signals connected", "[LAUNCHER] ✅ Profile manager initialized", "[LAUNCHER] WebSocket client started", "[LAUNCHER] Application ready"}));
    EXPECT_TRUE(QRegularExpression("Time: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}\n").match(log).hasMatch());
    first_size = window_size(id);
    EXPECT_EQ(first_size, QSize(830, 800));
    run_tool("xdotool", {"windowsize", "--sync", id, "400", "300"});
    app_testing::spin(300);
    const QSize shrunk = window_size(id);
    EXPECT_GE(shrunk.width(), 830);
    EXPECT_GE(shrunk.height(), 800);
    save_window_shot(id, "desktop_program_window.png");
    run_tool("xdotool", {"windowsize", "--sync", id, "900", "850"});
    app_testing::spin(300);
    EXPECT_EQ(window_size(id), QSize(900, 850));
    // The user's close, through the window manager.
    run_tool("xdotool", {"windowactivate", "--sync", id});
    run_tool("xdotool", {"key", "--clearmodifiers", "alt+F4"});
    EXPECT_EQ(program.finish(), 0) << program.process.readAll().toStdString();
    EXPECT_TRUE(in_order(read_log(), {"[WINDOW] Main window closing - starting cleanup...",
                                      "[LAUNCHER] Performing cleanup on exit...", "[LAUNCHER] Cleanup complete",
                                      "[CLEANUP] Active threads at exit: ", "[LAUNCHER] Application closed"}));
  }
  {
    // The next start restores the geometry; SIGTERM closes as the window's close does.
    Program program;
    ASSERT_TRUE(program.ready());
    const QString id = find_window();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_TRUE(read_log().contains("[WINDOW] Restored window geometry from previous session"));
    EXPECT_EQ(window_size(id), QSize(900, 850));
    program.terminate();
    EXPECT_EQ(program.finish(), 0);
    EXPECT_TRUE(in_order(read_log(), {"[LAUNCHER] Termination requested", "[WINDOW] Main window closing",
                                      "[LAUNCHER] Cleanup complete", "[LAUNCHER] Application closed"}));
  }
}

TEST(Program, GameLinkFollowsGamesim) {
  Program program;
  ASSERT_TRUE(program.ready());
  const QString id = find_window();
  QProcess sim;
  sim.start(bin("gamesim"), {"--plugin", QString::fromStdString(testing_support::plugin_path()), "--scenario",
                             QString::fromStdString(testing_support::scenario_path("telemetry_drive.jsonl")),
                             "--frames", "240", "--fps", "60"});
  ASSERT_TRUE(sim.waitForStarted());
  EXPECT_TRUE(wait_for([] { return read_log().contains("[TELEMETRY] Connected to DLL WebSocket"); }, 10000));
  save_window_shot(id, "desktop_program_with_game.png");
  EXPECT_TRUE(wait_for([&] { return sim.state() == QProcess::NotRunning; }, 30000));
  EXPECT_TRUE(wait_for([] { return read_log().contains("[TELEMETRY] Disconnected from DLL WebSocket"); }, 10000));
  program.terminate();
  EXPECT_EQ(program.finish(), 0);
}

TEST(Program, WithoutADisplayAClearMessageAndNonZeroExit) {
  Program program(bin("NimbrelHalvPro"), false);
  const int code = program.finish();
  EXPECT_NE(code, 0);
  EXPECT_TRUE(QString::fromUtf8(program.process.readAll()).contains("[HALV] No display"));
}

TEST(Program, DirectLaunchShowsTheLoginWindowAndACancelEndsWithZero) {
  Program program(bin("NimbrelHalvPro"), true, {});
  const QString id = find_window("Log in");
  ASSERT_FALSE(id.isEmpty()) << read_log().toStdString();
  save_window_shot(id, "desktop_program_login.png");
  run_tool("xdotool", {"windowactivate", "--sync", id});
  run_tool("xdotool", {"key", "--clearmodifiers", "Escape"});
  EXPECT_EQ(program.finish(), 0) << program.process.readAll().toStdString();
  const QString log = read_log();
  EXPECT_TRUE(in_order(log, {"[STYLE] Loaded stylesheet: ", "[HALV] Direct launch - showing login window",
                             "[UNIFIED_LOGIN] Application selected: halvesta", "[LAUNCHER] Login cancelled or failed"}))
      << log.toStdString();
  EXPECT_FALSE(log.contains("[SPLASH]"));
  EXPECT_FALSE(log.contains("Login accepted"));
}

TEST(Program, SigtermWhileTheLoginWindowIsOpenEndsAsACancelledLogin) {
  Program program(bin("NimbrelHalvPro"), true, {});
  ASSERT_FALSE(find_window("Log in").isEmpty()) << read_log().toStdString();
  program.terminate();
  EXPECT_EQ(program.finish(), 0) << program.process.readAll().toStdString();
  EXPECT_TRUE(in_order(read_log(), {"[HALV] Direct launch - showing login window",
                                    "[LAUNCHER] Termination requested - closing the login window",
                                    "[LAUNCHER] Login cancelled or failed"}))
      << read_log().toStdString();
}

// Types a login into the login window of `program` as a player does: name, Tab, password, Enter.
void type_login(const QString& user, const QString& password) {
  const QString id = find_window("Log in");
  ASSERT_FALSE(id.isEmpty()) << read_log().toStdString();
  run_tool("xdotool", {"windowactivate", "--sync", id});
  app_testing::spin(300);
  run_tool("xdotool", {"type", "--delay", "20", user});
  run_tool("xdotool", {"key", "--clearmodifiers", "Tab"});
  run_tool("xdotool", {"type", "--delay", "20", password});
  run_tool("xdotool", {"key", "--clearmodifiers", "Return"});
}

// SIGTERM (a logout, a shutdown, a session manager) after a login typed in the login window
// ends the program through its ordinary close: exit 0, the job database's log written back
// into the file, "Application closed"; also while a message box of the start is open (another
// user's database).
TEST(Program, SigtermAfterATypedLoginEndsThroughTheOrdinaryClose) {
  const auto backend = backend_testing::start_backend();
  ASSERT_TRUE(backend);
  backend_testing::trust(*backend);
  backend->with_store([](backend_testing::Store& s) {
    backend_testing::User other = s.users.front();
    other.username = "second";
    other.user_id = 43;
    other.token = "tok-43";
    other.display_name = "Second S";
    s.users << other;
  });
  const QString settings_file = QDir::homePath() + "/.zorviktracker/settings.json";
  QDir().mkpath(QFileInfo(settings_file).path());
  {
    QFile settings(settings_file);
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral("{\"backend\": {\"host\": \"%1\"}}\n").arg(backend->origin()).toUtf8());
  }
  const QString db = qEnvironmentVariable("LOCALAPPDATA") + "/Nimbrel/Zorvik/jobs_storage.db";
  {
    SCOPED_TRACE("the main window");
    Program program(bin("NimbrelHalvPro"), true, {});
    type_login("driver", "secret-pass");
    ASSERT_TRUE(program.ready()) << read_log().toStdString();
    ASSERT_FALSE(find_window().isEmpty());
    program.terminate();
    EXPECT_EQ(program.finish(), 0) << program.process.readAll().toStdString();
    EXPECT_TRUE(in_order(read_log(), {"[LAUNCHER] Login accepted, launching main application...",
                                      "[LAUNCHER] Termination requested - closing the main window",
                                      "[WINDOW] Main window closing", "[LAUNCHER] Cleanup complete",
                                      "[LAUNCHER] Application closed"}))
        << read_log().toStdString();
    EXPECT_FALSE(QFileInfo(db + "-wal").size() > 0) << "the log was written back into the database";
  }
  {
    SCOPED_TRACE("a message box of the start");
    Program program(bin("NimbrelHalvPro"), true, {});
    type_login("second", "secret-pass");
    ASSERT_TRUE(wait_for([] { return read_log().contains("[STORAGE] ❌ DATABASE ACCESS DENIED"); }, 20000))
        << read_log().toStdString();
    const QString box = find_window("Database");
    ASSERT_FALSE(box.isEmpty());
    save_window_shot(box, "desktop_program_sigterm_over_box.png");
    program.terminate();
    EXPECT_EQ(program.finish(), 0) << program.process.readAll().toStdString();
    EXPECT_TRUE(in_order(read_log(), {"[STORAGE] ❌ DATABASE ACCESS DENIED",
                                      "[LAUNCHER] Termination requested - closing QMessageBox",
                                      "[LAUNCHER] Termination requested during the start - closing",
                                      "[LAUNCHER] Application closed"}))
        << read_log().toStdString();
    EXPECT_FALSE(QFileInfo(db + "-wal").size() > 0);
  }
  QFile::remove(settings_file);
  QFile::remove(db);
}

// Started by its bare name through PATH (the menu entry's Exec=NimbrelHalvPro) from a folder
// that holds a style sheet of its own: every resource comes from beside the real executable.
TEST(Program, StartedByItsBareNameItsResourcesComeFromBesideTheExecutable) {
  const QString elsewhere = QDir::tempPath() + "/elsewhere";
  QDir().mkpath(elsewhere + "/ui/styles");
  QDir().mkpath(elsewhere + "/locales");
  {
    QFile planted(elsewhere + "/ui/styles/glass_premium.qss");
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write("QMainWindow { background-color: #ff0000; }\n");
  }
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QString::fromStdString(testing_support::bin_dir()).toUtf8() + ":" + path);
  Program program("/bin/sh", true, {"-c", "exec NimbrelHalvPro --launched-from-launcher"}, elsewhere);
  qputenv("PATH", path);
  ASSERT_TRUE(program.ready()) << read_log().toStdString();
  const QString log = read_log();
  const QString real_dir = QFileInfo(bin("NimbrelHalvPro")).canonicalPath();
  EXPECT_TRUE(log.contains("[STYLE] Loaded stylesheet: " + real_dir + "/ui/styles/")) << log.toStdString();
  EXPECT_FALSE(log.contains(elsewhere)) << log.toStdString();
  program.terminate();
  EXPECT_EQ(program.finish(), 0);
  QFile::remove(log_path());  // the next test waits for its own start's lines
}

TEST(Program, BadSettingsAndAnUnreadableStyleSheetStillOpenTheWindow) {
  // A copy of the program beside its own ui folder: the first style sheet is unreadable.
  const QString dir = QDir::tempPath() + "/installed";
  QDir().mkpath(dir + "/ui/styles/glass_premium.qss");  // a folder where the file should be
  {
    QFile sheet(dir + "/ui/styles/classic_dark.qss");
    ASSERT_TRUE(sheet.open(QIODevice::WriteOnly));
    sheet.write("QMainWindow { background-color: #202040; }\n");
  }
  ASSERT_TRUE(QFile::copy(bin("NimbrelHalvPro"), dir + "/NimbrelHalvPro"));
  QFile(dir + "/NimbrelHalvPro").setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner);
  QDir().mkpath(QDir::homePath() + "/.zorviktracker");
  {
    QFile settings(QDir::homePath() + "/.zorviktracker/settings.json");
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("{ not json");
  }
  // The Qt settings store holds garbage: it is moved aside before anything opens it.
  const QString store = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Nimbrel/HalvestaPro.conf";
  const QByteArray garbage("\x00\x01[[[ \xff\xfe not a settings file\n]]\n", 32);
  QDir().mkpath(QFileInfo(store).path());
  {
    QFile conf(store);
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(garbage);
  }
  Program program(dir + "/NimbrelHalvPro");
  ASSERT_TRUE(program.ready()) << read_log().toStdString();
  const QString log = read_log();
  EXPECT_TRUE(log.contains("Failed to load stylesheet " + dir + "/ui/styles/glass_premium.qss"));
  EXPECT_TRUE(log.contains("[STYLE] Loaded stylesheet: " + dir + "/ui/styles/classic_dark.qss"));
  EXPECT_TRUE(log.contains("The unreadable settings file was kept as ")) << log.toStdString();
  EXPECT_TRUE(log.contains("Settings store " + store + " cannot be used")) << log.toStdString();
  const QStringList kept = QDir(QFileInfo(store).path()).entryList({"HalvestaPro.conf.unreadable-*"});
  ASSERT_EQ(kept.size(), 1);
  QFile copy(QFileInfo(store).path() + "/" + kept.first());
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), garbage);
  EXPECT_FALSE(find_window().isEmpty());
  program.terminate();
  EXPECT_EQ(program.finish(), 0);
}

// The overlay's own store is checked like the program's others: one of 150 MB, or one of
// garbage, is moved aside whole at the start instead of being read into memory and rewritten.
TEST(Program, TheOverlayStoreTooLargeOrDamagedIsKeptAside) {
  const QString store = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Nimbrel/Tracker.conf";
  const QString folder = QFileInfo(store).path();
  QDir().mkpath(folder);
  struct Case {
    const char* name;
    qint64 size;        // a file of this size (holes), when not 0
    QByteArray bytes;   // else these bytes
  };
  static const char garbage[] = "\x00\x07[[ \xfe not a settings file ]]\n";
  const Case cases[] = {{"150 MB", 150LL * 1024 * 1024, {}},
                        {"garbage", 0, QByteArray(garbage, sizeof garbage - 1)}};
  for (const Case& c : cases) {
    for (const QString& old : QDir(folder).entryList({"Tracker.conf*"})) QFile::remove(folder + "/" + old);
    QFile(log_path()).remove();
    {
      QFile conf(store);
      ASSERT_TRUE(conf.open(QIODevice::WriteOnly)) << c.name;
      if (c.size > 0)
        ASSERT_TRUE(conf.resize(c.size)) << c.name;
      else
        conf.write(c.bytes);
    }
    Program program;
    ASSERT_TRUE(program.ready()) << c.name << read_log().toStdString();
    const QString log = read_log();
    EXPECT_TRUE(log.contains("Settings store " + store + " cannot be used")) << c.name << log.toStdString();
    const QStringList kept = QDir(folder).entryList({"Tracker.conf.unreadable-*"});
    ASSERT_EQ(kept.size(), 1) << c.name;
    const QFileInfo copy(folder + "/" + kept.first());
    EXPECT_EQ(copy.size(), c.size > 0 ? c.size : c.bytes.size()) << c.name;
    program.terminate();
    EXPECT_EQ(program.finish(), 0) << c.name;
    // What the program wrote back in its place is a small store of its own.
    EXPECT_LT(QFileInfo(store).size(), 1024 * 1024) << c.name;
  }
}

// Read-only look into the program's job database while it runs or after it died.
using desktop_testing::JobRows;
using desktop_testing::read_job_rows;

// The scripted job cut in two: the first part ends in a long wait on the road, the second
// starts the game again with the same job where the first left off.
void write_split_job(const QString& first, const QString& second) {
  QFile in(QString::fromStdString(testing_support::scenario_path("job_tracked.jsonl")));
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(in.readAll()).split('\n');
  const qsizetype cut = lines.indexOf("# Too fast through a village.");
  const qsizetype road = lines.indexOf("# On the road: 0.1 km every 6 frames (one snapshot).");
  ASSERT_GT(cut, 0);
  ASSERT_GT(road, 0);
  QFile a(first), b(second);
  ASSERT_TRUE(a.open(QIODevice::WriteOnly) && b.open(QIODevice::WriteOnly));
  // The truck then stands with the game running, so snapshots go on and the last distance is
  // stored however late a loaded machine processes them.
  a.write((lines.mid(0, cut).join('\n') + "\n{\"channel\": \"truck.speed\", \"value\": 0.0}\n{\"frames\": 6000}\n").toUtf8());
  QStringList restart = lines.mid(0, road);
  restart.replaceInStrings("{\"channel\": \"truck.odometer\", \"value\": 1000.0}",
                           "{\"channel\": \"truck.odometer\", \"value\": 1003.0}");
  restart.replaceInStrings("{\"channel\": \"truck.navigation.distance\", \"value\": 8000.0}",
                           "{\"channel\": \"truck.navigation.distance\", \"value\": 5000.0}");
  b.write((restart.join('\n') + "\n" + lines.mid(cut).join('\n')).toUtf8());
}

TEST(Program, AKillInTheMiddleOfAJobLosesNoRowAndTheNextStartResumes) {
  const QString first = QDir::tempPath() + "/job_first_half.jsonl";
  const QString second = QDir::tempPath() + "/job_second_half.jsonl";
  write_split_job(first, second);
  const QStringList sim_args = {"--plugin", QString::fromStdString(testing_support::plugin_path()), "--fps", "60",
                                "--scenario"};
  JobRows at_kill;
  {
    Program program;
    ASSERT_TRUE(program.ready()) << read_log().toStdString();
    QProcess sim;
    sim.start(bin("gamesim"), sim_args + QStringList{first});
    ASSERT_TRUE(sim.waitForStarted());
    // On the road, then standing in the wait: the stored distance stops growing.
    ASSERT_TRUE(wait_for([] { return read_job_rows().active_km >= 1.5; }, 40000)) << read_log().toStdString();
    double last = -1.0;
    ASSERT_TRUE(wait_for([&] {
      QThread::msleep(1500);
      const double now = read_job_rows().active_km;
      const bool still = now == last;
      last = now;
      return still;
    },
                         20000));
    ::kill(static_cast<pid_t>(program.process.processId()), SIGKILL);
    program.process.waitForFinished(5000);
    EXPECT_EQ(program.process.exitStatus(), QProcess::CrashExit);
    sim.kill();
    sim.waitForFinished(5000);
    at_kill = read_job_rows();
  }
  ASSERT_EQ(at_kill.active, 1) << "the committed active row survived";
  EXPECT_EQ(at_kill.completed, 0);
  EXPECT_GE(at_kill.active_km, 1.5);
  {
    Program program;
    ASSERT_TRUE(program.ready()) << read_log().toStdString();
    const QString id = find_window();
    QProcess sim;
    sim.start(bin("gamesim"), sim_args + QStringList{second});
    ASSERT_TRUE(sim.waitForStarted());
    EXPECT_TRUE(wait_for([] { return read_log().contains("[STORAGE] 🔄 Job RESUMED: accumulated_dist="); }, 40000))
        << read_log().toStdString();
    if (!id.isEmpty()) save_window_shot(id, "desktop_program_resumed_job.png");
    ASSERT_TRUE(wait_for([] { return read_job_rows().completed == 1; }, 60000)) << read_log().toStdString();
    sim.waitForFinished(30000);
    const JobRows done = read_job_rows();
    EXPECT_EQ(done.active, 0);
    EXPECT_EQ(done.completed, 1) << "no new row";
    EXPECT_EQ(done.completed_uuid, at_kill.active_uuid) << "the same job";
    // The stored distance plus the 5 km driven after the restart (the ferry is no driving).
    EXPECT_NEAR(done.completed_km, at_kill.active_km + 5.0, 0.25);
    EXPECT_FALSE(read_log().contains("[STORAGE] ✅ New job created"));
    // The delivery handler ran to its end on its worker.
    EXPECT_TRUE(wait_for([] { return read_log().contains("[STATS] Stats refresh requested after job delivery"); }, 10000));
    EXPECT_TRUE(in_order(read_log(), {"[JOB] DELIVERED: ", "[STORAGE] ✅ Job moved to completed_jobs",
                                      "[DRIVER_STATS] Stats incremented: ", "[STATS] Stats refresh requested"}))
        << read_log().toStdString();
    program.terminate();
    EXPECT_EQ(program.finish(), 0);
  }
}

// A job database that cannot be opened ends the start with a message naming the file and the
// error; nothing is tracked without it, and the file stays as it was.
// A file of pages that a failing disk zeroed in the middle of the job history.
QByteArray damaged_database(const QString& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) return {};
  sqlite3_exec(db,
               "CREATE TABLE completed_jobs (id INTEGER PRIMARY KEY, cargo TEXT);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
               " INSERT INTO completed_jobs (cargo) SELECT hex(randomblob(60)) FROM n;",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  QFile f(path);
  if (!f.open(QIODevice::ReadWrite) || f.size() < 40 * 4096) return {};
  f.seek((f.size() / 4096 / 2) * 4096);
  f.write(QByteArray(3 * 4096, '\0'));
  f.close();
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The statuses of the job reports of Praha, from the reports database under the home folder.
QStringList read_report_statuses() {
  QStringList statuses;
  QDirIterator it(QDir::homePath(), {"reports_v2.db"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    desktop_testing::ReadOnlyDb db(it.next());
    db.each("SELECT status FROM job_reports WHERE source_city = 'Praha'",
            [&](sqlite3_stmt* s) { statuses << desktop_testing::ReadOnlyDb::text(s, 0); });
  }
  return statuses;
}

// A quick job: the game sends the job's configuration and the trailer connection in the same
// moment, so the trailer's event falls in the debounce. The program takes the job up from the
// first snapshot after the debounce that shows the trailer attached: active row, report,
// delivery with the whole distance.
TEST(Program, AQuickJobIsTrackedAndReported) {
  // A world without the jobs of earlier tests (the same route done before is a repeat).
  QDir(qEnvironmentVariable("LOCALAPPDATA") + "/Nimbrel/Zorvik").removeRecursively();
  for (QDirIterator it(QDir::homePath(), {"reports_v2.db*"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
       it.hasNext();)
    QFile::remove(it.next());
  QFile in(QString::fromStdString(testing_support::scenario_path("job_tracked.jsonl")));
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  QStringList lines = QString::fromUtf8(in.readAll()).split('\n');
  const qsizetype walk = lines.indexOf("{\"sleep_ms\": 3500}");
  const qsizetype road = lines.indexOf("# On the road: 0.1 km every 6 frames (one snapshot).");
  ASSERT_GT(walk, 0);
  ASSERT_GT(road, walk);
  lines.insert(road, "{\"frames\": 600}");  // 10 s standing with the trailer before the drive
  lines.removeAt(walk);
  const QString scenario = QDir::tempPath() + "/quick_job.jsonl";
  {
    QFile out(scenario);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(lines.join('\n').toUtf8());
  }
  Program program;
  ASSERT_TRUE(program.ready()) << read_log().toStdString();
  QProcess sim;
  sim.start(bin("gamesim"), {"--plugin", QString::fromStdString(testing_support::plugin_path()), "--fps", "60",
                             "--scenario", scenario});
  ASSERT_TRUE(sim.waitForStarted());
  EXPECT_TRUE(wait_for([] { return read_log().contains("[SimpleTracker] 🚀 Activating job - its trailer is attached"); },
                       40000))
      << read_log().toStdString();
  EXPECT_TRUE(read_log().contains("[SimpleTracker] ⏳ Debounce active ("));
  ASSERT_TRUE(wait_for([] { return read_job_rows().completed == 1; }, 60000)) << read_log().toStdString();
  sim.waitForFinished(30000);
  const JobRows done = read_job_rows();
  EXPECT_EQ(done.active, 0);
  // The whole drive (a client on a loaded machine may skip a snapshot or two of 0.1 km).
  EXPECT_NEAR(done.completed_km, 8.0, 0.25);
  EXPECT_TRUE(wait_for([] { return read_report_statuses() == QStringList{"COMPLETED"}; }, 10000))
      << read_report_statuses().join(',').toStdString();
  const QString log = read_log();
  EXPECT_FALSE(log.contains("Active job not found, creating new completed job"));
  EXPECT_FALSE(log.contains("[JOB_REPORT] Cannot complete job - no active report id"));
  program.terminate();
  EXPECT_EQ(program.finish(), 0);
}

// Started again by the update program after an update that failed: the window says so.
TEST(Program, AfterAFailedUpdateTheWindowSaysTheUpdateWasNotInstalled) {
  Program program(bin("NimbrelHalvPro"), true, {"--update-failed", "--launched-from-launcher"});
  ASSERT_TRUE(program.ready()) << read_log().toStdString();
  const QString id = find_window();
  ASSERT_FALSE(id.isEmpty());
  EXPECT_TRUE(wait_for(
      [] {
        return read_log().contains("[UPDATE] The last update was not installed: The update was not installed: the program "
                                   "runs its current version. Details: ~/.halvesta_pro/updater.log");
      },
      15000))
      << read_log().toStdString();
  save_window_shot(id, "desktop_program_update_failed.png");
  program.terminate();
  EXPECT_EQ(program.finish(), 0);
  QFile::remove(log_path());  // the next test waits for its own start's lines
}

TEST(Program, ADatabaseThatCannotBeOpenedEndsTheStartWithAMessage) {
  const QString path = qEnvironmentVariable("LOCALAPPDATA") + "/Nimbrel/Zorvik/jobs_storage.db";
  for (const bool pages : {false, true}) {
    SCOPED_TRACE(pages ? "damaged pages" : "no database");
    QDir().mkpath(QFileInfo(path).path());
    // No journal of an earlier run beside it, which would stand in for the damaged pages.
    QFile::remove(path);
    QFile::remove(path + "-wal");
    QFile::remove(path + "-shm");
    QByteArray damaged;
    if (pages) {
      damaged = damaged_database(path);
      ASSERT_FALSE(damaged.isEmpty());
    } else {
      damaged = QByteArray("this is no database, ").repeated(400);
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(damaged);
    }
    Program program;
    const QString id = find_window("Database Error", 20000);
    ASSERT_FALSE(id.isEmpty()) << read_log().toStdString();
    save_window_shot(id, pages ? "desktop_program_database_damaged.png" : "desktop_program_database_error.png");
    run_tool("xdotool", {"windowactivate", "--sync", id});
    run_tool("xdotool", {"key", "--clearmodifiers", "Return"});
    EXPECT_NE(program.finish(), 0);
    const QString log = read_log();
    EXPECT_TRUE(log.contains("[STORAGE] Database could not be opened: ")) << log.toStdString();
    EXPECT_FALSE(log.contains("[LAUNCHER] Application ready"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == damaged) << "the file was left untouched";
  }
  QFile::remove(path);
}

// A second start while the program runs leaves the first one alone: it says so, asks the
// first to the front and ends; the first keeps its log and goes on.
TEST(Program, ASecondStartEndsAndBringsTheFirstToTheFront) {
  Program first;
  ASSERT_TRUE(first.ready()) << read_log().toStdString();
  const QString id = find_window();
  ASSERT_FALSE(id.isEmpty());
  run_tool("xdotool", {"windowminimize", "--sync", id});
  Program second;
  EXPECT_EQ(second.finish(), 0);
  EXPECT_TRUE(QString::fromUtf8(second.process.readAll()).contains("[HALV] Nimbrel Halvesta Pro is already running"));
  EXPECT_TRUE(wait_for([] { return read_log().contains("[HALV] Another start of the program was ended"); }, 10000))
      << read_log().toStdString();
  EXPECT_EQ(read_log().count("Nimbrel Halvesta Pro starting..."), 1) << "the first one's log stays";
  EXPECT_TRUE(wait_for([&] { return !run_tool("xdotool", {"search", "--onlyvisible", "--name", "Nimbrel Halvesta"}).isEmpty(); },
                       10000));
  save_window_shot(find_window(), "desktop_program_second_start.png");
  EXPECT_EQ(first.process.state(), QProcess::Running);
  first.terminate();
  EXPECT_EQ(first.finish(), 0);
}

int main(int argc, char** argv) { return desktop_testing::run_tests_on_display(argc, argv); }
