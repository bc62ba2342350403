#pragma once
// What job tracking asks of the reports database's job report manager: the report of the
// job being driven and its cost entries. The reports database implements it; job tracking
// only holds it. Failures come back as false with the reason in `error`.
#include <optional>

#include <QString>
#include <QVariantMap>

namespace halv {

class JobReportService {
 public:
  virtual ~JobReportService() = default;
  // "source_city", "destination_city", "cargo", "planned_km", "start_game_time".
  virtual bool start_job(const QVariantMap& data, QString* error) = 0;
  virtual bool update_mission_data(const QString& source_city, const QString& destination_city, const QString& cargo,
                                   std::optional<double> mass, std::optional<qint64> income, QString* error) = 0;
  // "base", "driven_km", "end_game_time".
  virtual bool complete_job(const QVariantMap& data, QString* error) = 0;
  virtual bool cancel_job(const QVariant& report_id, const QString& reason_code, const QString& reason,
                          QString* error) = 0;
  // The active report ("id" and the rest) or nothing.
  virtual std::optional<QVariantMap> get_active_report() = 0;
  // `details`: "location", "time".
  virtual bool add_cost(const QString& cost_type, const QVariant& amount, const QVariantMap& details,
                        QString* error) = 0;
};

}  // namespace halv
