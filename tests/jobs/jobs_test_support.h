#pragma once
// What the job-tracking tests share: a tracker wired to recorders of its callbacks, of the
// report costs and of the day-report events, fed through the snapshot replay.
#include <memory>
#include <mutex>
#include <vector>

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include "app/jobs/job_report_service.h"
#include "app/jobs/job_tracker.h"
#include "app/signal_bridge.h"
#include "snapshot_replay.h"

namespace jobs_testing {

// The report manager as job tracking sees it; the reports database is another part.
class RecordingReports : public halv::JobReportService {
 public:
  bool start_job(const QVariantMap& data, QString*) override;
  bool update_mission_data(const QString& s, const QString& d, const QString& c, std::optional<double>,
                           std::optional<qint64>, QString*) override;
  bool complete_job(const QVariantMap& data, QString*) override;
  bool cancel_job(const QVariant& id, const QString& code, const QString& reason, const QVariantMap& figures,
                  QString*) override;
  bool update_cancelled_job(const QVariantMap& figures, QString*) override;
  std::optional<QVariantMap> get_active_report() override;
  bool add_cost(const QString& type, const QVariant& amount, const QVariantMap& details, QString*) override;

  struct Cost {
    QString type;
    double amount;
    QString location;
  };
  std::vector<Cost> costs() const;
  std::vector<QString> calls() const;
  bool fail_costs = false;

 private:
  mutable std::mutex mutex_;
  std::vector<Cost> costs_;
  std::vector<QString> calls_;
  bool active_ = false;
};

struct DayEvent {
  QString type, description;
  double game_time, odometer;
  QVariant amount;  // of a money event
};

// One test's world: temporary folders, the journal, a tracker, its recorders, the replay.
class TrackerWorld {
 public:
  TrackerWorld();
  ~TrackerWorld();

  void start_tracker();  // a new tracker on the same folders (a restart of the program)
  std::vector<QString> callbacks() const;
  void clear_callbacks();
  std::vector<DayEvent> day_events() const;
  QString job_file() const { return storage_dir + "/current_job.json"; }
  bool play(const std::string& text);
  bool play_file(const std::string& name);
  bool send(const QVariantMap& snapshot);

  QTemporaryDir temp;
  QString storage_dir, journal_dir;
  std::unique_ptr<halv::SignalBridge> bridge;
  RecordingReports reports;
  std::unique_ptr<halv::JobTracker> tracker;
  std::unique_ptr<replay::Replay> feed;

 private:
  void record(const QString& line);
  mutable std::mutex mutex_;
  std::vector<QString> callbacks_;
  std::vector<DayEvent> day_events_;
};

// A snapshot with the keys the tracker reads; `job` empty means no job.
QVariantMap snapshot(double odometer, const QVariantList& events = {}, const QVariantMap& job = {},
                     double speed_kmh = 0.0, double fuel = 400.0);
QVariantMap praha_berlin();
QVariantMap event(int type, qint64 timestamp, const QVariantMap& fields = {});
QVariantMap read_json(const QString& path);

}  // namespace jobs_testing
