#pragma once
// The real NimbrelHalvPro and gamesim as the durability tests drive them: the program on the
// test's own Xvfb display with openbox, its log, and a read-only look into its job database.
#include <functional>
#include <optional>

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>

struct sqlite3;
struct sqlite3_stmt;

namespace desktop_testing {

// Starts Xvfb (one screen of `screen`, "WxHxDEPTH") and openbox and points DISPLAY at them;
// false when Xvfb does not start.
bool start_display(const char* screen = "1280x1024x24");
void stop_display();
// A test program's main: the display started, the application made, every test run.
int run_tests_on_display(int argc, char** argv, const char* screen = "1280x1024x24");

QString bin(const char* name);
QString data_dir();  // the job database's folder
QString db_path();
QString log_path();
QString read_log();
bool wait_for(const std::function<bool()>& done, int timeout_ms);
// Runs a tool (xdotool) to its end; what it printed.
QString run_tool(const QString& program, const QStringList& args);
// The first visible window whose title holds `name`; empty when none shows in time.
QString find_window(const QString& name = QStringLiteral("Nimbrel Halvesta"), int timeout_ms = 15000);

// The program in launcher mode.
struct Program {
  QProcess process;
  Program();
  ~Program();
  bool ready();
  void kill9();
  void terminate();
  int finish();  // exit code, -1 for a crash
};

// gamesim playing `scenario` to the real plug-in at 60 frames a second.
struct Game {
  QProcess process;
  QByteArray said;  // what it printed so far (the plug-in's SDK log lines among it)
  explicit Game(const QString& scenario);
  ~Game();
  // Waits until the game printed `text` ("[JobStateMachine] OnJobDelivered").
  bool wait_until_said(const char* text, int timeout_ms);
};

// A job as the game plays it at 60 frames a second, one snapshot every 6 frames: `km` driven
// at `kmh` (of real time) from odometer `from_km`, Praha -> Berlin.
struct DrivenJob {
  int income = 12500;
  QString cargo = QStringLiteral("Apples");
  double from_km = 1000.0;
  double km = 8.0;
  double kmh = 3600.0;
  // Then `then_km` more at `then_kmh` (a player's speed, so a gap the program missed is driving).
  double then_km = 0.0;
  double then_kmh = 80.0;
  // The game stalls `stall_ms` (no frames, no snapshots) once `stall_at_km` are driven.
  double stall_at_km = -1.0;
  int stall_ms = 0;
  // The game offers it now; false: a save is loaded with the job under way (trailer attached).
  bool offered = true;
  bool delivered = true;
  bool with_job = true;  // false: the truck stands, no job at all
  int stand_frames = 150;  // before the job
  int tail_frames = 600;   // after the drive (and the delivery)
  int end_stand_frames = 0;  // standing at the destination before the delivery or cancellation
  QString from_city = QStringLiteral("Praha"), to_city = QStringLiteral("Berlin");
  int game_minute = 600;      // the game clock at the start
  double minutes_per_km = 0;  // how the game clock runs while driving (0: it stands)
  bool cancelled = false;     // the game cancels it at the end (instead of delivering it)
  qint64 penalty = 0;         // what the game charges for that
  double speeding_at_km = -1;  // one snapshot at 108 km/h there (none below 0)
  // Gameplay steps played once `at_km` is driven; `jump_km`: the odometer moves on that far
  // with the truck standing (a ferry or a train carries it).
  struct Event {
    double at_km;
    QString step;
    double jump_km = 0;
  };
  QList<Event> events;
  double end_km() const;  // the odometer at the end, jumps included
};
// The game's gameplay steps for DrivenJob::events: `gameplay("id", "[attr], [attr]")`.
QString gameplay(const QString& id, const QString& attrs);
QString fine(const char* offence, int amount);
QString toll(int amount);
// "ferry.use" or "train.use" from port `from` to `to`.
QString crossing(const char* id, const char* from, const char* to, int amount);
QString refuel(int amount);

// Written to a temporary file named after `name`; its path is returned.
QString driven_job_scenario(const DrivenJob& job, const QString& name);
// Several jobs one after the other in one run of the game.
QString driven_jobs_scenario(const QList<DrivenJob>& jobs, const QString& name);

// The scripted job (Praha -> Berlin, 8.0 km driven) with `extra_frames` more frames of a
// standing truck after the delivery; written to a temporary file whose path is returned.
QString job_scenario(int extra_frames = 600);

// The same job with a second fine (a red light) and a refuel before the toll, and a long stand
// in sight of the destination before the delivery; written to a temporary file.
QString whole_job_scenario();

// The job database opened read-only beside the running program (which may hold its lock a
// while); a statement that cannot run yields no rows.
class ReadOnlyDb {
 public:
  explicit ReadOnlyDb(const QString& path = QString());  // empty: the program's database
  ~ReadOnlyDb();
  ReadOnlyDb(const ReadOnlyDb&) = delete;
  ReadOnlyDb& operator=(const ReadOnlyDb&) = delete;
  bool is_open() const { return db_ != nullptr; }
  // Calls `row` for each row of `sql`, whose one parameter (when it has one) is `param`.
  void each(const char* sql, const std::function<void(::sqlite3_stmt*)>& row, std::optional<qint64> param = {});
  static QString text(::sqlite3_stmt* s, int column);

 private:
  ::sqlite3* db_ = nullptr;
};

struct JobRows {
  int active = 0, completed = 0;
  QString active_uuid, completed_uuid;
  double active_km = 0.0, completed_km = 0.0;
  QStringList completed_status;
  qint64 stats_jobs = 0;  // driver_stats, all time
  double stats_km = 0.0;
  QString integrity;
};
// Rows of the Praha job; `path` empty: the program's database.
JobRows read_job_rows(const QString& path = QString());

// The program's other stores: the reports database, the job journals, the post-job reports.
QString reports_db();
QString journal_dir();
QString post_job_dir();

// A job report (reports_v2.db) as stored.
struct ReportRow {
  QString status, reason, end_game_time;
  double driven = 0, planned = 0, revenue = 0, fines = 0, tolls = 0, ferry = 0, fuel = 0, total = 0, profit = 0;
  double mass = 0, revenue_planned = 0;
  qint64 duration = -1;
  bool found = false;
};
// The job report of the job from `from`.
ReportRow report_of(const QString& from);
// The day's report last stored: "events", "violations_count", "start_odometer", "end_odometer",
// "violations".
QVariantMap daily_report();
// The JSON files of a folder, each as an object.
QList<QJsonObject> json_files(const QString& folder);
// The journal of the job from `from`.
std::optional<QJsonObject> journal_of(const QString& from);

// A second program's write lock on the job database (another process holding the file);
// `path`: another database, `begin`: "BEGIN EXCLUSIVE" to keep its readers out as well.
class DatabaseLock {
 public:
  explicit DatabaseLock(const QString& path = QString(), const char* begin = "BEGIN IMMEDIATE");
  ~DatabaseLock();
  bool held() const { return db_ != nullptr; }
  void release();

 private:
  ::sqlite3* db_ = nullptr;
};

}  // namespace desktop_testing
