#pragma once
// The report file written when a job is delivered: basic figures, money detail and the
// analyser's eco and safety scores, one JSON file per job, made from the job's event journal.
//
// Its manager only writes files; it is a different object from the reports database's
// JobReportManager, hence its own namespace.
#include <memory>
#include <optional>

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QVariantMap>

#include "storage/jobs_storage.h"

namespace halv {

Q_DECLARE_LOGGING_CATEGORY(lc_post_job_report)

// Rates a journal for economy and safety with a fixed rule set and a short Polish comment.
class JobAIAnalyzer {
 public:
  // {"eco_score", "safety_score", "ai_comment"}.
  QVariantMap analyze_job(const QVariantMap& journal) const;
};

JobAIAnalyzer& get_job_ai_analyzer();

// A journal file's object; nothing (logged) when the text is not a JSON object.
std::optional<QVariantMap> parse_journal(const QByteArray& text);

namespace post_job {

class JobReportManager {
 public:
  // An empty folder: "storage/job_reports" under the program's data folder (beside
  // jobs_storage.db), wherever the program was started from. The folder is created.
  explicit JobReportManager(const QString& folder = QString(), StorageClock clock = StorageClock());

  const QString& folder() const { return folder_; }

  // The written file's path, or an empty text when the report was not written.
  QString generate_from_event_log(const QVariantMap& journal);

  // The uuid as it names a file: the journal's file-name rule (characters a file name cannot
  // hold become hyphens); nothing when it cannot name a file safely.
  static std::optional<QString> file_uuid(const QString& job_uuid);

 private:
  QString folder_;
  StorageClock clock_;
};

JobReportManager& get_job_report_manager();

}  // namespace post_job
}  // namespace halv
