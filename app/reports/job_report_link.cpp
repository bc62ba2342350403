/*
 * Passes the job tracker's calls on to the job report manager and turns the outcome into a bool
 * with an optional reason text. A missing manager is answered with a refusal, so tracking can run
 * without a reports database. Starting, completing, cancelling and correcting a cancelled report
 * also run the on_stored_ callback; mission data and costs do not.
 */
#include "app/reports/job_report_link.h"

namespace halv {

namespace {
// Returns false in every case, so a caller can set the reason and leave in one statement; `error`
// may be null.
bool refuse(QString* error, const QString& why) {
  if (error) *error = why;
  return false;
}
}  // namespace

void JobReportLink::post(std::function<void()> work) {
  if (storage_)
    storage_->post(std::move(work));
  else
    work();
}

bool JobReportLink::start_job(const QVariantMap& data, QString* error) {
  if (!manager_) return refuse(error, QStringLiteral("no reports database"));
  // The manager returns the new row's id, and a negative one means that no row was created; the
  // callback is then not run.
  if (manager_->start_job(data) < 0) return refuse(error, QStringLiteral("the job report was not created"));
  stored();
  return true;
}

bool JobReportLink::update_mission_data(const QString& source_city, const QString& destination_city,
                                        const QString& cargo, std::optional<double> mass,
                                        std::optional<qint64> income, QString* error) {
  if (!manager_) return refuse(error, QStringLiteral("no reports database"));
  // An absent mass or income is passed as 0, which the manager takes as unknown and skips, so a
  // value stored earlier survives.
  manager_->update_mission_data(source_city, destination_city, cargo, mass.value_or(0),
                                static_cast<double>(income.value_or(0)));
  return true;
}

bool JobReportLink::complete_job(const QVariantMap& data, QString* error) {
  if (!manager_) return refuse(error, QStringLiteral("no reports database"));
  const bool ok = manager_->complete_job(data, error);
  if (ok) stored();
  return ok;
}

bool JobReportLink::cancel_job(const QVariant& report_id, const QString& reason_code, const QString& reason,
                               const QVariantMap& figures, QString* error) {
  if (!manager_) return refuse(error, QStringLiteral("no reports database"));
  bool ok = false;
  // Without the check, an id that does not convert would turn into 0 and be taken for a real
  // report number.
  const qint64 id = report_id.toLongLong(&ok);
  if (!ok) return refuse(error, QStringLiteral("no report id"));
  // The manager reports no result here, so true means that the cancellation was handed over.
  manager_->cancel_job(id, reason_code, reason, figures);
  stored();
  return true;
}

bool JobReportLink::update_cancelled_job(const QVariantMap& figures, QString* error) {
  if (!manager_) return refuse(error, QStringLiteral("no reports database"));
  if (!manager_->update_cancelled_job(figures)) return refuse(error, QStringLiteral("no cancelled report to update"));
  stored();
  return true;
}

std::optional<QVariantMap> JobReportLink::get_active_report() {
  return manager_ ? manager_->get_active_report() : std::nullopt;
}

bool JobReportLink::add_cost(const QString& cost_type, const QVariant& amount, const QVariantMap& details,
                             QString* error) {
  if (!manager_) return refuse(error, QStringLiteral("no reports database"));
  bool ok = false;
  // Text that reads as a number is accepted: "12.5" becomes 12.5, while "abc" is refused before it
  // could be booked as a cost of 0.
  const double value = amount.toDouble(&ok);
  if (!ok) return refuse(error, QStringLiteral("the amount is not a number"));
  manager_->add_cost(cost_type, value, details);
  return true;
}

}  // namespace halv
