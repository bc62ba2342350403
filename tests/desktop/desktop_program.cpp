/*
 * Runs the launcher and the game simulator as separate processes on a virtual X display, feeds the
 * simulator scripted drives and reads back what the program left behind. The display must be
 * started before a Program is built, because its number is kept in a shared variable and copied
 * into the child's environment. Scenario helpers turn a description of a job into JSON lines that
 * the simulator plays frame by frame. Afterwards the log, the JSON files and the SQLite databases
 * are read from folders derived from the environment, so the tests and the program must share
 * LOCALAPPDATA and the home folder.
 */
#include "desktop_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <sqlite3.h>

#include "app_test_support.h"
#include "test_support.h"

namespace desktop_testing {

namespace {
// Set by start_display and reset by stop_display, whose null checks make a second call harmless.
QProcess* g_xvfb = nullptr;
QProcess* g_wm = nullptr;
QString g_display;
}  // namespace

bool start_display(const char* screen) {
  // Xvfb picks a free display and tells its number through a pipe.
  int fds[2];
  if (pipe(fds) != 0) return false;
  g_xvfb = new QProcess;
  g_xvfb->setProgram("Xvfb");
  g_xvfb->setArguments({"-displayfd", QString::number(fds[1]), "-screen", "0", QString::fromLatin1(screen), "-nolisten", "tcp"});
  // Runs in the child between fork and exec. Clearing the close-on-exec flag lets Xvfb inherit the
  // write end whose number it was given as an argument.
  g_xvfb->setChildProcessModifier([fd = fds[1]] { fcntl(fd, F_SETFD, 0); });
  g_xvfb->start();
  ::close(fds[1]);
  char buffer[16] = {};
  // Blocks until Xvfb reports its number. The parent has closed its own write end, so if Xvfb
  // exits without writing, the read returns 0 instead of hanging. One byte of the buffer is kept
  // for the terminator.
  const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
  ::close(fds[0]);
  if (n <= 0) return false;
  // Xvfb ends the number with a newline: "99\n" becomes ":99".
  g_display = ":" + QString::fromLatin1(buffer).trimmed();
  // Qt reads these variables when the application object is constructed, so they have to be set
  // before the first ensure_app().
  qputenv("DISPLAY", g_display.toUtf8());
  qputenv("QT_QPA_PLATFORM", "xcb");
  g_wm = new QProcess;
  g_wm->start("openbox", {"--sm-disable"});
  // Nothing here tells when openbox is ready, so it simply gets half a second before windows are
  // opened.
  QThread::msleep(500);
  return true;
}

// Returns 2 when the display fails, which sets that apart from the 1 that RUN_ALL_TESTS gives for
// failed tests. The display comes up before the application object and goes down after the last
// test.
int run_tests_on_display(int argc, char** argv, const char* screen) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!start_display(screen)) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 2;
  }
  app_testing::ensure_app();
  const int result = RUN_ALL_TESTS();
  stop_display();
  return result;
}

// The window manager goes first, since it is a client of the X server. Each process is waited for
// before its QProcess is deleted.
void stop_display() {
  if (g_wm) {
    g_wm->kill();
    g_wm->waitForFinished(3000);
  }
  if (g_xvfb) {
    g_xvfb->terminate();
    g_xvfb->waitForFinished(3000);
  }
  delete g_wm;
  delete g_xvfb;
  g_wm = g_xvfb = nullptr;
}

QString bin(const char* name) { return QString::fromStdString(testing_support::bin_dir()) + "/" + name; }
// The variable is read again at every call, so a test that changes LOCALAPPDATA moves all paths
// built on this one.
QString data_dir() { return qEnvironmentVariable("LOCALAPPDATA") + "/Nimbrel/Zorvik"; }
QString db_path() { return data_dir() + "/jobs_storage.db"; }
QString log_path() { return qEnvironmentVariable("LOCALAPPDATA") + "/Nimbrel/HalvestaPro/halvesta_pro.log"; }

// Gives an empty string while the file does not exist yet, so callers can poll for a text before
// the program has written its first line.
QString read_log() {
  QFile f(log_path());
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool wait_for(const std::function<bool()>& done, int timeout_ms) { return app_testing::wait_until(done, timeout_ms); }

// Blocks for up to 10 s and ignores the exit code: a tool that fails or cannot be started shows
// only as missing output.
QString run_tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Takes the first id when several visible windows match and returns an empty string on timeout.
// Each poll runs xdotool to its end, so the call can last longer than timeout_ms.
QString find_window(const QString& name, int timeout_ms) {
  QString id;
  wait_for(
      [&] {
        id = run_tool("xdotool", {"search", "--onlyvisible", "--name", name}).section('\n', 0, 0);
        return !id.isEmpty();
      },
      timeout_ms);
  return id;
}

Program::Program() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("DISPLAY", g_display);
  // Keeps the program off a Wayland session of the desktop from which the tests are run.
  env.remove("WAYLAND_DISPLAY");
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(bin("NimbrelHalvPro"), {"--launched-from-launcher"});
}

// Ends a program that a failed test left running, so that it cannot hold files or the display into
// the next test.
Program::~Program() {
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(5000);
  }
}

// Readiness is taken from the log file, not from the process output, and is awaited for up to 30
// s.
bool Program::ready() {
  return wait_for([&] { return read_log().contains("[LAUNCHER] Application ready - finalizing startup"); }, 30000);
}

// SIGKILL cannot be caught, so the program gets no chance to save or close anything. The wait
// makes sure it is gone before the test looks at its files.
void Program::kill9() {
  ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
  process.waitForFinished(10000);
}

// Only sends the signal and returns at once; finish() waits for the exit and gives the code.
void Program::terminate() { ::kill(static_cast<pid_t>(process.processId()), SIGTERM); }

// A program ended by a signal or a crash gives -1, so it cannot pass for a normal exit with code
// 0.
int Program::finish() {
  wait_for([&] { return process.state() == QProcess::NotRunning; }, 30000);
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The frame rate sets the time scale of the scenarios: at 60 a second, 6 frames last a tenth of a
// second and 1800 last 30 s.
Game::Game(const QString& scenario) {
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(bin("gamesim"), {"--plugin", QString::fromStdString(testing_support::plugin_path()), "--fps", "60",
                                 "--scenario", scenario});
  process.waitForStarted();
}

// Output is gathered across calls, so a text split between two reads is still found, and one
// printed before this call matches at once.
bool Game::wait_until_said(const char* text, int timeout_ms) {
  return wait_for(
      [&] {
        said += process.readAll();
        return said.contains(text);
      },
      timeout_ms);
}

Game::~Game() {
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(5000);
  }
}

// Extends the tracked job with frames that keep the simulator running after the script: 600 add 10
// s. The count is part of the file name, so different lengths do not overwrite each other. An
// empty path means failure.
QString job_scenario(int extra_frames) {
  QFile in(QString::fromStdString(testing_support::scenario_path("job_tracked.jsonl")));
  if (!in.open(QIODevice::ReadOnly)) return {};
  QByteArray text = in.readAll();
  text += "\n{\"frames\": " + QByteArray::number(extra_frames) + "}\n";
  const QString path = QDir::tempPath() + QStringLiteral("/job_%1.jsonl").arg(extra_frames);
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size()) return {};
  return path;
}

// The scripted delivery with a second fine, a refuel, and a long stand in sight of the
// destination before the delivery (the assistant looks every few seconds).
QString whole_job_scenario() {
  QFile in(QString::fromStdString(testing_support::scenario_path("job_tracked.jsonl")));
  EXPECT_TRUE(in.open(QIODevice::ReadOnly));
  QStringList lines = QString::fromUtf8(in.readAll()).split('\n');
  // The script's comment lines serve as anchors, so rewording them in job_tracked.jsonl breaks
  // this function.
  const qsizetype toll = lines.indexOf("# A toll gate at the border.");
  const qsizetype parked = lines.indexOf("# Parked at Tesco in Berlin and delivered.");
  EXPECT_GT(toll, 0);
  EXPECT_GT(parked, toll);
  // The later anchor is handled first. Inserting at the toll gate would move the parked line down
  // and make its index stale.
  lines.insert(parked, "{\"channel\": \"truck.speed\", \"value\": 0.0}\n{\"frames\": 1800}");
  lines.insert(toll,
               "{\"gameplay\": \"player.fined\", \"attrs\": [[\"fine.offence\", null, \"string\", \"red_signal\"], "
               "[\"fine.amount\", null, \"s64\", 150]]}\n{\"frames\": 6}\n"
               "{\"gameplay\": \"refuel.pay\", \"attrs\": [[\"amount\", null, \"s64\", 250], "
               "[\"liters\", null, \"float\", 200.0]]}\n{\"frames\": 6}");
  const QString path = QDir::tempPath() + "/whole_job.jsonl";
  QFile out(path);
  EXPECT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(lines.join('\n').toUtf8());
  return path;
}

QString reports_db() { return QDir::homePath() + "/.zorviktracker/history/reports_v2.db"; }
QString journal_dir() { return data_dir() + "/storage/job_events"; }
QString post_job_dir() { return data_dir() + "/storage/job_reports"; }

// The attributes go in as the ready inside of a JSON array and nothing is escaped, so names must
// not contain quotes or backslashes.
QString gameplay(const QString& id, const QString& attrs) {
  return QStringLiteral("{\"gameplay\": \"%1\", \"attrs\": [%2]}").arg(id, attrs);
}
QString fine(const char* offence, int amount) {
  return gameplay("player.fined", QStringLiteral("[\"fine.offence\", null, \"string\", \"%1\"], "
                                                 "[\"fine.amount\", null, \"s64\", %2]")
                                      .arg(QString::fromLatin1(offence))
                                      .arg(amount));
}
QString toll(int amount) { return gameplay("player.tollgate.paid", QStringLiteral("[\"pay.amount\", null, \"s64\", %1]").arg(amount)); }
QString crossing(const char* id, const char* from, const char* to, int amount) {
  return gameplay(QString::fromLatin1(id), QStringLiteral("[\"source.name\", null, \"string\", \"%1\"], "
                                                          "[\"target.name\", null, \"string\", \"%2\"], "
                                                          "[\"pay.amount\", null, \"s64\", %3]")
                                               .arg(QString::fromLatin1(from), QString::fromLatin1(to))
                                               .arg(amount));
}
QString refuel(int amount) {
  return gameplay("refuel.pay", QStringLiteral("[\"amount\", null, \"s64\", %1], [\"liters\", null, \"float\", 200.0]").arg(amount));
}

// Filters by city in the callback, so if several reports start there, the last row read wins. With
// no match, found keeps its default.
ReportRow report_of(const QString& from) {
  ReportRow r;
  ReadOnlyDb db(reports_db());
  db.each("SELECT status, COALESCE(cancel_reason, ''), COALESCE(end_game_time, ''), distance_driven_km, "
          "distance_planned_km, revenue_total, cost_fines, cost_toll, cost_ferry, cost_fuel, cost_total, profit, "
          "cargo_mass, revenue_planned, COALESCE(duration_minutes, -1), source_city FROM job_reports",
          [&](sqlite3_stmt* s) {
            if (ReadOnlyDb::text(s, 15) != from) return;
            r.found = true;
            r.status = ReadOnlyDb::text(s, 0);
            r.reason = ReadOnlyDb::text(s, 1);
            r.end_game_time = ReadOnlyDb::text(s, 2);
            // The order has to follow columns 3 to 13 of the query. A column added or moved there
            // needs the same change here and in the indexes 14 and 15.
            double* numbers[] = {&r.driven, &r.planned, &r.revenue, &r.fines, &r.tolls, &r.ferry,
                                 &r.fuel,   &r.total,   &r.profit,  &r.mass,  &r.revenue_planned};
            for (int i = 0; i < 11; ++i) *numbers[i] = sqlite3_column_double(s, 3 + i);
            r.duration = sqlite3_column_int64(s, 14);
          });
  return r;
}

// Takes the row with the highest id; without a report or a database the map stays empty.
QVariantMap daily_report() {
  QVariantMap day;
  ReadOnlyDb db(reports_db());
  db.each("SELECT events, violations_count, start_odometer, end_odometer, COALESCE(violations, '[]') FROM "
          "daily_reports ORDER BY id DESC LIMIT 1",
          [&](sqlite3_stmt* s) {
            day.insert("events", QJsonDocument::fromJson(ReadOnlyDb::text(s, 0).toUtf8()).array().toVariantList());
            day.insert("violations_count", sqlite3_column_int64(s, 1));
            day.insert("start_odometer", sqlite3_column_double(s, 2));
            day.insert("end_odometer", sqlite3_column_double(s, 3));
            day.insert("violations", QJsonDocument::fromJson(ReadOnlyDb::text(s, 4).toUtf8()).array().toVariantList());
          });
  return day;
}

// Sorted by file name. A file that cannot be opened is left out, while one that is not valid JSON
// yields an empty object.
QList<QJsonObject> json_files(const QString& folder) {
  QList<QJsonObject> out;
  for (const QFileInfo& f : QDir(folder).entryInfoList({"*.json"}, QDir::Files, QDir::Name)) {
    QFile file(f.filePath());
    if (file.open(QIODevice::ReadOnly)) out << QJsonDocument::fromJson(file.readAll()).object();
  }
  return out;
}

// A journal is recognised by the departure city in its first event; the first match in file name
// order is returned.
std::optional<QJsonObject> journal_of(const QString& from) {
  for (const QJsonObject& j : json_files(journal_dir())) {
    const QJsonArray events = j["events"].toArray();
    if (!events.isEmpty() && events[0].toObject()["job_data"].toObject()["from_city"].toString() == from) return j;
  }
  return std::nullopt;
}

// The odometer expected at the end, jumps included: starting at 1000 with legs of 10 and 5 km and
// one jump of 2 km gives 1017. Events must lie within the driven legs, since one beyond them is
// counted here but never played.
double DrivenJob::end_km() const {
  double km = from_km + this->km + then_km;
  for (const Event& e : events) km += e.jump_km;
  return km;
}

namespace {

// Builds the script in playing order: truck and clock, job and trailer, the drive in steps of a
// tenth of a second, then the ending. Event, stall and speeding positions are kilometres driven
// within this job, without the starting odometer or any jumps.
QStringList driven_job_lines(const DrivenJob& j) {
  QStringList l;
  const auto num = [](double v) { return QString::number(v, 'f', 4); };
  l << "{\"config\": \"truck\", \"attrs\": [[\"brand_id\", null, \"string\", \"scania\"], [\"brand\", null, "
       "\"string\", \"Scania\"], [\"id\", null, \"string\", \"vehicle.scania.s_2016\"], [\"name\", null, \"string\", "
       "\"S\"], [\"fuel.capacity\", null, \"float\", 1200.0]]}"
    << QStringLiteral("{\"channel\": \"game.time\", \"value\": %1}").arg(j.game_minute)
    << "{\"channel\": \"truck.engine.enabled\", \"value\": true}"
    << "{\"channel\": \"truck.fuel.amount\", \"value\": 800.0}"
    << "{\"channel\": \"truck.odometer\", \"value\": " + num(j.from_km) + "}";
  if (!j.with_job) l << QStringLiteral("{\"frames\": %1}").arg(j.stand_frames + j.tail_frames);
  // The planned distance is rounded to whole kilometres: legs of 12.3 and 0.4 km give 13.
  const QString job = QStringLiteral(
                          "{\"config\": \"job\", \"attrs\": [[\"cargo.id\", null, \"string\", \"apples\"], [\"cargo\", "
                          "null, \"string\", \"%1\"], [\"cargo.mass\", null, \"float\", 18000.0], [\"destination.city\", "
                          "null, \"string\", \"Berlin\"], [\"destination.company\", null, \"string\", \"Tesco\"], "
                          "[\"source.city\", null, \"string\", \"Praha\"], [\"source.company\", null, \"string\", "
                          "\"Agrominta\"], [\"income\", null, \"u64\", %2], [\"delivery.time\", null, \"u64\", 52800], "
                          "[\"cargo.loaded\", null, \"bool\", %3], [\"job.market\", null, \"string\", \"freight_market\"], "
                          "[\"planned_distance.km\", null, \"u32\", %4]]}")
                          .arg(j.cargo)
                          .arg(j.income)
                          .arg(j.offered ? "false" : "true")
                          .arg(static_cast<int>(j.km + j.then_km + 0.5))
                          .replace("\"Berlin\"", "\"" + j.to_city + "\"")
                          .replace("\"Praha\"", "\"" + j.from_city + "\"");
  const QString trailer =
      "{\"config\": \"trailer\", \"attrs\": [[\"id\", null, \"string\", \"scs_box.curtainside\"], [\"brand\", null, "
      "\"string\", \"Krone\"], [\"name\", null, \"string\", \"Profi Liner\"]]}";
  const auto navigation = [&](double left_km) {
    l << "{\"channel\": \"truck.navigation.distance\", \"value\": " + num(left_km * 1000.0) + "}";
  };
  if (j.with_job) {
    if (!j.offered) {
      // A save loaded with the job under way: the job and its coupled trailer come with the load.
      navigation(j.km + j.then_km);
      // No frames line stands between the distance, the job and the trailer, so the script never
      // runs a frame with only part of them set.
      l << job << "{\"channel\": \"trailer.connected\", \"value\": true}" << trailer;
    }
    l << QStringLiteral("{\"frames\": %1}").arg(j.stand_frames);
    if (j.offered) {
      navigation(j.km + j.then_km);
      // The job stands without a trailer for 12 frames and a 3.5 s pause before coupling. It is
      // sent only once, with cargo.loaded false, so the coupling is what marks the pick-up.
      l << job << "{\"frames\": 12}" << "{\"sleep_ms\": 3500}" << "{\"channel\": \"trailer.connected\", \"value\": true}"
        << "{\"frames\": 1}" << trailer << "{\"frames\": 60}";
    }
    const double total = j.km + j.then_km;
    double jumped = 0;
    int minute = j.game_minute;
    qsizetype next_event = 0;
    bool stalled = false;
    double done = 0.0;
    for (const auto& [leg_km, kmh] : {std::pair{j.km, j.kmh}, std::pair{j.then_km, j.then_kmh}}) {
      if (leg_km <= 0.0) continue;
      // The channel takes metres per second and is capped at 80 km/h, while the odometer advances
      // at the full kmh. At 160 the truck reports 22.2222 m/s but covers ground twice as fast,
      // which shortens the test.
      const QString speed = "{\"channel\": \"truck.speed\", \"value\": " + num(std::min(kmh, 80.0) / 3.6) + "}";
      l << speed;
      const double step = kmh / 36000.0;  // km a snapshot (a tenth of a second)
      // At 72 km/h a step is 0.002 km, so a leg of 1 km takes 500 steps, or 50 s at 60 frames a
      // second. The speed must be above zero.
      const int steps = static_cast<int>(leg_km / step + 0.5);
      const double leg_start = done;
      for (int i = 1; i <= steps; ++i) {
        const double before = done;
        // Computed from the start of the leg rather than summed up, so rounding errors do not grow
        // with the number of steps.
        done = std::min(leg_start + leg_km, leg_start + i * step);
        // Events must be sorted by at_km, because the loop stops at the first one not yet reached.
        // The index lives outside both legs, so each event plays once. The small margin lets an
        // event at 0.5 fire even if the sum lands just below it.
        for (; next_event < j.events.size() && j.events[next_event].at_km <= done + 1e-9; ++next_event) {
          const DrivenJob::Event& e = j.events[next_event];
          // Later odometer values include the jump, but the remaining distance and the game clock
          // do not. From 1000 with 0.498 km driven, a jump of 20 gives 1020.498, and the next step
          // goes on from there.
          if (e.jump_km > 0) {
            // Carried from where the truck stands, before this step's driving.
            jumped += e.jump_km;
            l << "{\"channel\": \"truck.speed\", \"value\": 0.0}"
              << "{\"channel\": \"truck.odometer\", \"value\": " + num(j.from_km + before + jumped) + "}";
          }
          l << e.step << "{\"frames\": 12}";
          if (e.jump_km > 0) l << speed;
        }
        // Less than half a step away can hold for one step at most, so the 30 m/s (108 km/h) last
        // a single snapshot. A negative position turns this off.
        const bool speeding = j.speeding_at_km >= 0 && std::abs(done - j.speeding_at_km) < step / 2;
        if (speeding) l << "{\"channel\": \"truck.speed\", \"value\": 30.0}";
        l << "{\"channel\": \"truck.odometer\", \"value\": " + num(j.from_km + done + jumped) + "}";
        navigation(total - done);
        // The margin keeps a product such as 2.9999999 from being cut to 2. Starting at minute 600
        // with 2 minutes per km, 1.5 km gives 603.
        const int now = j.game_minute + static_cast<int>(done * j.minutes_per_km + 1e-6);
        if (now != minute) {
          minute = now;
          l << QStringLiteral("{\"channel\": \"game.time\", \"value\": %1}").arg(minute);
        }
        l << "{\"frames\": 6}";
        if (speeding) l << speed;
        // The flag is needed because every later step also lies beyond the stall position. The
        // script pauses without frames here, with the speed still at its driving value.
        if (!stalled && j.stall_at_km >= 0.0 && done >= j.stall_at_km) {
          l << QStringLiteral("{\"sleep_ms\": %1}").arg(j.stall_ms);
          stalled = true;
        }
      }
    }
    l << "{\"channel\": \"truck.speed\", \"value\": 0.0}" << QStringLiteral("{\"frames\": %1}").arg(12 + j.end_stand_frames);
    // Cancelling takes precedence over delivery. With neither set, the job is still under way when
    // the script ends.
    if (j.cancelled)
      l << QStringLiteral("{\"gameplay\": \"job.cancelled\", \"attrs\": [[\"cancel.penalty\", null, \"s64\", %1]]}")
               .arg(j.penalty)
        << "{\"channel\": \"trailer.connected\", \"value\": false}" << "{\"frames\": 1}"
        << "{\"config\": \"trailer\", \"attrs\": []}" << "{\"config\": \"job\", \"attrs\": []}";
    else if (j.delivered)
      l << QStringLiteral("{\"gameplay\": \"job.delivered\", \"attrs\": [[\"revenue\", null, \"s64\", %1], "
                          "[\"earned.xp\", null, \"s32\", 540], [\"cargo.damage\", null, \"float\", 0.0], "
                          "[\"distance.km\", null, \"float\", %2], [\"delivery.time\", null, \"u32\", 1410]]}")
               .arg(j.income)
               .arg(num(j.km + j.then_km))
        << "{\"channel\": \"trailer.connected\", \"value\": false}" << "{\"frames\": 1}"
        << "{\"config\": \"trailer\", \"attrs\": []}" << "{\"config\": \"job\", \"attrs\": []}";
    l << QStringLiteral("{\"frames\": %1}").arg(j.tail_frames);
  }
  return l;
}

QString write_scenario(const QStringList& lines, const QString& name) {
  const QString path = QDir::tempPath() + "/" + name + ".jsonl";
  QFile out(path);
  const QByteArray text = lines.join('\n').toUtf8() + '\n';
  if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size()) return {};
  return path;
}

}  // namespace

QString driven_job_scenario(const DrivenJob& j, const QString& name) { return write_scenario(driven_job_lines(j), name); }

// The jobs play one after another in the same game, and each sets its own odometer and clock. For
// a continuous odometer, the next from_km should be the previous job's end_km().
QString driven_jobs_scenario(const QList<DrivenJob>& jobs, const QString& name) {
  QStringList lines;
  for (const DrivenJob& j : jobs) lines << driven_job_lines(j);
  return write_scenario(lines, name);
}

ReadOnlyDb::ReadOnlyDb(const QString& path) {
  // An empty path means the job database. Opening read-only does not create a missing file, so a
  // test cannot bring about the database it is checking for.
  if (sqlite3_open_v2((path.isEmpty() ? db_path() : path).toUtf8().constData(), &db_, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it has to be closed too.
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // The program may be writing at the same moment; a locked database is retried for up to 2 s.
  sqlite3_busy_timeout(db_, 2000);
}

ReadOnlyDb::~ReadOnlyDb() { sqlite3_close(db_); }

// A database that did not open or a statement that does not compile yields no rows and no error,
// so results keep their defaults. The statement is finalized on return, so the callback must copy
// what it needs.
void ReadOnlyDb::each(const char* sql, const std::function<void(sqlite3_stmt*)>& row, std::optional<qint64> param) {
  if (!db_) return;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) return;
  if (param) sqlite3_bind_int64(s, 1, *param);
  while (sqlite3_step(s) == SQLITE_ROW) row(s);
  sqlite3_finalize(s);
}

QString ReadOnlyDb::text(sqlite3_stmt* s, int column) {
  return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, column)));
}

// The counters reveal duplicate rows, while the other fields hold the last row read. Integrity is
// "ok" for a sound database and stays empty if it could not be opened.
JobRows read_job_rows(const QString& path) {
  JobRows rows;
  ReadOnlyDb db(path);
  const auto text = &ReadOnlyDb::text;
  db.each("SELECT job_uuid, distance_driven_km FROM active_jobs WHERE source_city = 'Praha'", [&](sqlite3_stmt* s) {
    ++rows.active;
    rows.active_uuid = text(s, 0);
    rows.active_km = sqlite3_column_double(s, 1);
  });
  db.each("SELECT job_uuid, distance_km, status FROM completed_jobs WHERE source_city = 'Praha'", [&](sqlite3_stmt* s) {
    ++rows.completed;
    rows.completed_uuid = text(s, 0);
    rows.completed_km = sqlite3_column_double(s, 1);
    rows.completed_status << text(s, 2);
  });
  db.each("SELECT total_jobs, total_distance_km FROM driver_stats WHERE period_type = 'total'", [&](sqlite3_stmt* s) {
    rows.stats_jobs = sqlite3_column_int64(s, 0);
    rows.stats_km = sqlite3_column_double(s, 1);
  });
  db.each("PRAGMA integrity_check", [&](sqlite3_stmt* s) { rows.integrity += text(s, 0); });
  return rows;
}

// The caller's statement decides the lock. BEGIN IMMEDIATE takes it at once, whereas a plain BEGIN
// locks nothing until a later statement. The program's own writes are waited out for up to 10 s.
DatabaseLock::DatabaseLock(const QString& path, const char* begin) {
  if (sqlite3_open_v2((path.isEmpty() ? db_path() : path).toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  sqlite3_busy_timeout(db_, 10000);
  // A write transaction left open, as a backup tool or an open sqlite3 shell keeps it.
  if (sqlite3_exec(db_, begin, nullptr, nullptr, nullptr) != SQLITE_OK) release();
}

DatabaseLock::~DatabaseLock() { release(); }

// Rolls back, so holding the lock leaves no change in the data. The handle is cleared, so a test
// can release early and the destructor then does nothing.
void DatabaseLock::release() {
  if (!db_) return;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
  db_ = nullptr;
}

}  // namespace desktop_testing
