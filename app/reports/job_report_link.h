#pragma once
// The job report manager as job tracking asks for it: the tracker and its event routing hold
// this link, which hands each call to the reports database's manager.
#include "app/jobs/job_report_service.h"
#include "app/reports/job_report_manager.h"

namespace halv {

class JobReportLink : public JobReportService {
 public:
  explicit JobReportLink(JobReportManager* manager) : manager_(manager) {}

  bool start_job(const QVariantMap& data, QString* error) override;
  bool update_mission_data(const QString& source_city, const QString& destination_city, const QString& cargo,
                           std::optional<double> mass, std::optional<qint64> income, QString* error) override;
  bool complete_job(const QVariantMap& data, QString* error) override;
  bool cancel_job(const QVariant& report_id, const QString& reason_code, const QString& reason,
                  QString* error) override;
  std::optional<QVariantMap> get_active_report() override;
  bool add_cost(const QString& cost_type, const QVariant& amount, const QVariantMap& details,
                QString* error) override;

 private:
  JobReportManager* manager_;
};

}  // namespace halv
