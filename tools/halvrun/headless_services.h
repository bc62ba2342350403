#pragma once
// The application's services without windows: the WebSocket client, the block reader, the job
// tracker with its journal, the game clock and break recorder, and the job database, wired as
// the start-up does. Each step of a
// job's life is handed to `print` as one line.
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include "app/app_state.h"

namespace halv {

class AICopilot;
class BreakIntegration;
class DailyReportManager;
class JobReportLink;
class JobReportManager;
class ReportStorage;
class ClockModeManager;
class JobTracker;
class JobsStorage;
class SignalBridge;
class TelemetryCallbacks;
class WebSocketClientSync;

struct HeadlessOptions {
  QString url;          // the plug-in's server; empty: ws://127.0.0.1:9001
  QString db_path;      // the job database; empty: the default file
  QString storage_dir;  // current_job.json; empty: "storage"
  QString journal_dir;  // the job journals; empty: "storage/job_events"
  QString record_path;  // when set, every snapshot received is written there as a replay line
  QString reports_db;   // the reports database; empty: reports_v2.db in the storage folder
  std::function<void(const std::string& line)> print;
  // Called after the database step of each event (the backend services hook in here).
  std::function<void(const Job& job)> on_job_active;
  std::function<void(const Job& job, const QVariantMap& completed_row)> on_job_delivered;
  std::function<void()> on_job_cancelled;
};

class HeadlessServices {
 public:
  explicit HeadlessServices(HeadlessOptions options);
  ~HeadlessServices();
  HeadlessServices(const HeadlessServices&) = delete;
  HeadlessServices& operator=(const HeadlessServices&) = delete;

  // Opens the job database and starts the client. False (with the reason printed) when the
  // database cannot be opened.
  bool start();
  void stop();

  JobTracker& tracker() { return *tracker_; }
  JobsStorage& storage() { return *storage_; }
  BreakIntegration& breaks() { return *breaks_; }
  // Null when the reports database could not be opened.
  JobReportManager* job_reports() { return job_reports_.get(); }
  DailyReportManager* daily_reports() { return daily_reports_.get(); }
  AICopilot& copilot() { return *copilot_; }
  int snapshots() const { return snapshots_.load(); }
  int completed_jobs() const { return completed_.load(); }
  std::optional<QVariantMap> last_completed_row() const;

 private:
  void on_snapshot(QVariantMap& snapshot);
  void on_job_active(const QString& text);
  void on_job_delivered();
  void on_job_cancelled(const QString& reason);
  void report_progress(const QVariantMap& snapshot);
  void report_breaks(const QVariantMap& break_state, bool always);
  void print(const QString& line);
  void start_reports();
  void day_event(const QString& type, const QString& description, std::optional<double> odometer, bool auto_start);
  void feed_assistant(const QVariantMap& snapshot);
  void write_post_job_report();

  HeadlessOptions options_;
  std::unique_ptr<SignalBridge> bridge_;
  std::unique_ptr<TelemetryCallbacks> callbacks_;
  std::unique_ptr<JobsStorage> storage_;
  std::unique_ptr<JobTracker> tracker_;
  std::unique_ptr<ClockModeManager> clock_;
  std::unique_ptr<BreakIntegration> breaks_;
  std::unique_ptr<WebSocketClientSync> client_;
  std::unique_ptr<ReportStorage> reports_;
  std::unique_ptr<JobReportManager> job_reports_;
  std::unique_ptr<DailyReportManager> daily_reports_;
  std::unique_ptr<JobReportLink> report_link_;
  std::unique_ptr<AICopilot> copilot_;
  qint64 last_assistant_feed_ms_ = 0;
  std::atomic<int> snapshots_{0};
  std::atomic<int> completed_{0};
  mutable std::mutex mutex_;
  std::optional<QVariantMap> last_completed_row_;
  // The job being driven as the database knows it.
  QString job_hash_, job_uuid_;
  std::optional<qint64> job_id_;
  qint64 last_break_minute_ = -1;
  double last_printed_km_ = -1.0, last_stored_km_ = -1.0;
  std::ofstream record_;
  QDateTime record_start_;  // on the job clock, so a replay keeps the job's own timing
};

}  // namespace halv
