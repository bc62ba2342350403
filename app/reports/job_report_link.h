#pragma once
// The job report manager as job tracking asks for it: the tracker and its event routing hold
// this link, which hands each call to the reports database's manager.
#include <functional>

#include "app/jobs/job_report_service.h"
#include "app/reports/job_report_manager.h"

namespace halv {

class JobReportLink : public JobReportService {
 public:
  // `storage`: the manager's database, whose worker runs what is posted (at once without one).
  explicit JobReportLink(JobReportManager* manager, ReportStorage* storage = nullptr)
      : manager_(manager), storage_(storage) {}

  void post(std::function<void()> work) override;

  // Called on the caller's thread after a report was created, completed or cancelled.
  void set_on_stored(std::function<void()> on_stored) { on_stored_ = std::move(on_stored); }

  bool start_job(const QVariantMap& data, QString* error) override;
  bool update_mission_data(const QString& source_city, const QString& destination_city, const QString& cargo,
                           std::optional<double> mass, std::optional<qint64> income, QString* error) override;
  bool complete_job(const QVariantMap& data, QString* error) override;
  bool cancel_job(const QVariant& report_id, const QString& reason_code, const QString& reason,
                  const QVariantMap& figures, QString* error) override;
  bool update_cancelled_job(const QVariantMap& figures, QString* error) override;
  std::optional<QVariantMap> get_active_report() override;
  bool add_cost(const QString& cost_type, const QVariant& amount, const QVariantMap& details,
                QString* error) override;

 private:
  void stored() const {
    if (on_stored_) on_stored_();
  }

  JobReportManager* manager_;
  ReportStorage* storage_;
  std::function<void()> on_stored_;
};

}  // namespace halv
