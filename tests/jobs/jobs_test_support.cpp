/*
 * Runs a real JobTracker on snapshot maps and keeps what it reports outward as plain records a
 * test can compare. A snapshot enters through send(), play() or play_file(), the replay passes it
 * to process_telemetry(), and the results land in callbacks_, day_events_ and the lists of
 * RecordingReports. Those lists are guarded by mutexes and handed out as copies. The job state and
 * the event logger are reached through free functions, not owned by the world, so TrackerWorld
 * clears them at both ends of its life.
 */
#include "jobs_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/app_state.h"
#include "app/jobs/job_event_logger.h"
#include "app/jobs/job_state_file.h"
#include "app_test_support.h"

namespace jobs_testing {

using namespace halv;

// Raises the flag that get_active_report() answers from; complete_job() and cancel_job() lower it.
bool RecordingReports::start_job(const QVariantMap& data, QString*) {
  std::lock_guard<std::mutex> lock(mutex_);
  active_ = true;
  calls_.push_back("start_job " + data.value("source_city").toString() + "->" + data.value("destination_city").toString());
  return true;
}
bool RecordingReports::update_mission_data(const QString& s, const QString& d, const QString& c, std::optional<double>,
                                           std::optional<qint64>, QString*) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back("update_mission_data " + s + "->" + d + " " + c);
  return true;
}
bool RecordingReports::complete_job(const QVariantMap& data, QString*) {
  std::lock_guard<std::mutex> lock(mutex_);
  active_ = false;
  // Fixed decimals keep the line comparable as text: 351.44 is recorded as driven=351.4, and a
  // missing figure reads as 0.
  calls_.push_back(QStringLiteral("complete_job base=%1 driven=%2")
                       .arg(data.value("base").toLongLong())
                       .arg(data.value("driven_km").toDouble(), 0, 'f', 1));
  return true;
}
bool RecordingReports::cancel_job(const QVariant&, const QString& code, const QString& reason,
                                  const QVariantMap& figures, QString*) {
  std::lock_guard<std::mutex> lock(mutex_);
  active_ = false;
  calls_.push_back("cancel_job " + code + " " + reason +
                   QStringLiteral(" driven=%1 penalty=%2")
                       .arg(figures.value("driven_km").toDouble(), 0, 'f', 1)
                       .arg(figures.value("penalty").toDouble(), 0, 'f', 0));
  return true;
}
// The active flag stays as it is: the report was already closed by cancel_job().
bool RecordingReports::update_cancelled_job(const QVariantMap& figures, QString*) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(QStringLiteral("update_cancelled_job driven=%1").arg(figures.value("driven_km").toDouble(), 0, 'f', 1));
  return true;
}
std::optional<QVariantMap> RecordingReports::get_active_report() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_) return std::nullopt;
  return QVariantMap{{"id", 7}};
}
bool RecordingReports::add_cost(const QString& type, const QVariant& amount, const QVariantMap& details,
                                QString* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A refused cost is not stored, so costs() lists accepted ones only.
  if (fail_costs) {
    *error = "reports database is locked";
    return false;
  }
  costs_.push_back({type, amount.toDouble(), details.value("location").toString()});
  return true;
}
std::vector<RecordingReports::Cost> RecordingReports::costs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return costs_;
}
std::vector<QString> RecordingReports::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// The order matters: the bridge must exist before start_tracker() hands its pointer to the
// tracker, and the feed comes last because it drives both.
TrackerWorld::TrackerWorld() {
  app_testing::ensure_app();
  reset_state();
  clear_job_state();
  storage_dir = temp.filePath("storage");
  journal_dir = temp.filePath("job_events");
  init_event_logger(journal_dir);
  bridge = std::make_unique<SignalBridge>(nullptr);
  // The direct connection runs the lambda inside the emit, in the emitting thread, so the event is
  // recorded without an event loop; that is also why it takes the lock.
  QObject::connect(
      bridge.get(), &SignalBridge::daily_report_event_signal, bridge.get(),
      [this](const QString& type, const QString& description, double game_time, double odometer,
             const QVariantMap& extra) {
        std::lock_guard<std::mutex> lock(mutex_);
        day_events_.push_back({type, description, game_time, odometer, extra.value("amount")});
      },
      Qt::DirectConnection);
  start_tracker();
  // Looks up the member on each snapshot instead of holding one tracker, so the same feed and
  // clock carry on after start_tracker() swaps it.
  feed = std::make_unique<replay::Replay>([this](QVariantMap& s) {
    if (tracker) tracker->process_telemetry(s);
  });
}

// The feed goes first because its callback uses the tracker. The tracker must go here too:
// callbacks_ and mutex_ are declared after it and would otherwise be destroyed before it, while
// its callbacks still refer to them.
TrackerWorld::~TrackerWorld() {
  feed.reset();
  tracker.reset();
  clear_event_logger();
  clear_job_state();
}

void TrackerWorld::record(const QString& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_.push_back(line);
}

// The new tracker is fully wired before it replaces the old one. Recorded callbacks and reports
// are kept, so a test that wants only those after the restart clears them itself.
void TrackerWorld::start_tracker() {
  auto t = std::make_unique<JobTracker>(storage_dir);
  const auto route = [](const Job& j) { return j.from_city + "->" + j.to_city; };
  t->set_on_job_started([this, route](const std::optional<Job>& j, const QString& text) {
    record("started " + (j ? route(*j) + " " + job_phase_name(j->state) : QString("none")) + " | " + text);
  });
  t->set_on_job_loading([this, route](const Job& j, const QString& text) { record("loading " + route(j) + " | " + text); });
  t->set_on_job_active([this, route](const Job& j, const QString& text) { record("active " + route(j) + " | " + text); });
  t->set_on_job_delivered([this, route](const Job& j) { record("delivered " + route(j)); });
  t->set_on_job_cancelled([this, route](const Job& j) { record("cancelled " + route(j) + " | " + j.cancellation_reason); });
  // The callback needs its own tracker, and t is moved away below. The raw pointer stays valid
  // because the tracker owns the callback. A distance of -1.0 km in the line means the tracker had
  // none.
  JobTracker* held = t.get();
  t->set_on_cancelled_job_ended([this, route, held](const Job& j) {
    record("cancelled job ended " + route(j) +
           QStringLiteral(" %1 km").arg(held->get_driven_distance_km().value_or(-1), 0, 'f', 1));
  });
  t->set_on_status_changed([this](const QString& text, const QString& phase) { record("status " + phase + " | " + text); });
  t->set_signal_bridge(bridge.get());
  t->set_report_manager(&reports);
  // The feed's thread may be inside the old tracker: swap only between snapshots.
  tracker = std::move(t);
}

std::vector<QString> TrackerWorld::callbacks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return callbacks_;
}
void TrackerWorld::clear_callbacks() {
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_.clear();
}
std::vector<DayEvent> TrackerWorld::day_events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return day_events_;
}

// A failed replay is reported as a non-fatal failure with its error text; the caller stops the
// test by asserting the result.
bool TrackerWorld::play(const std::string& text) {
  std::string error;
  const bool ok = feed->play_text(text, &error);
  if (!ok) ADD_FAILURE() << error;
  return ok;
}
bool TrackerWorld::play_file(const std::string& name) {
  std::string error;
  const bool ok = feed->play_file(replay::replay_path(name), &error);
  if (!ok) ADD_FAILURE() << error;
  return ok;
}
bool TrackerWorld::send(const QVariantMap& s) {
  std::string error;
  // Each send costs 100 ms of fake time before the snapshot is handled, so a wait of 2500 ms is
  // advance_ms(2400) and one send.
  feed->clock().advance_ms(100);
  const bool ok = feed->send(s, &error);
  if (!ok) ADD_FAILURE() << error;
  return ok;
}

QVariantMap snapshot(double odometer, const QVariantList& events, const QVariantMap& job, double speed_kmh,
                     double fuel) {
  QVariantMap j{{"source_city", ""}, {"source_company", ""}, {"destination_city", ""},
                {"destination_company", ""}, {"cargo", ""}, {"income", 0}, {"cargo_mass", 0.0}};
  // Given fields replace the defaults one by one: a job with only two cities and a cargo still has
  // empty companies, zero income and zero mass.
  for (auto it = job.cbegin(); it != job.cend(); ++it) j.insert(it.key(), it.value());
  return QVariantMap{
      {"common", QVariantMap{{"game_time", 600}}},
      {"truck", QVariantMap{{"odometer", odometer}, {"speed_kmh", speed_kmh}, {"fuel", QVariantMap{{"amount", fuel}}}}},
      {"navigation", QVariantMap{{"distance", 351.0}, {"time", 0}}},
      {"job", j},
      {"events", events}};
}

QVariantMap praha_berlin() {
  return {{"source_city", "Praha"}, {"source_company", "Agrominta"}, {"destination_city", "Berlin"},
          {"destination_company", "Tesco"}, {"cargo", "Apples"}, {"income", 12500}, {"cargo_mass", 18000.0}};
}

QVariantMap event(int type, qint64 timestamp, const QVariantMap& fields) {
  // The real_timestamp is the same for all events unless fields overrides it, so tests tell events
  // apart by type and timestamp.
  QVariantMap e{{"type", type}, {"name", "event"}, {"timestamp", timestamp}, {"real_timestamp", 1772719200}};
  for (auto it = fields.cbegin(); it != fields.cend(); ++it) e.insert(it.key(), it.value());
  return e;
}

// A missing file, broken JSON and a top-level array all give an empty map; check QFile::exists()
// where the difference matters.
QVariantMap read_json(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
}

}  // namespace jobs_testing
