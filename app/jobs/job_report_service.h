#pragma once
// What job tracking asks of the reports database's job report manager: the report of the
// job being driven and its cost entries. The reports database implements it; job tracking
// only holds it. Failures come back as false with the reason in `error`.
#include <functional>
#include <optional>

#include <QString>
#include <QVariantMap>

namespace halv {

class JobReportService {
 public:
  virtual ~JobReportService() = default;
  // Runs `work` (which calls the operations below) where the reports database's work runs: on
  // its worker, in the order posted, so that the tracker never waits on that database under
  // its lock. By default at once, on the caller's thread.
  virtual void post(std::function<void()> work) { work(); }
  // "source_city", "destination_city", "cargo", "planned_km", "start_game_time", and the
  // job's offer: "cargo_mass" (kg), "revenue_planned".
  virtual bool start_job(const QVariantMap& data, QString* error) = 0;
  virtual bool update_mission_data(const QString& source_city, const QString& destination_city, const QString& cargo,
                                   std::optional<double> mass, std::optional<qint64> income, QString* error) = 0;
  // "base", "driven_km", "end_game_time", "duration_minutes" (game minutes).
  virtual bool complete_job(const QVariantMap& data, QString* error) = 0;
  // `figures`: what the cancelled job drove and cost: "driven_km", "end_game_time",
  // "duration_minutes" (game minutes), "penalty" (what the game charged for the cancellation).
  virtual bool cancel_job(const QVariant& report_id, const QString& reason_code, const QString& reason,
                          const QVariantMap& figures, QString* error) = 0;
  // A job cancelled by the rules is still driven until the game ends it: its report takes the
  // final "driven_km", "end_game_time" and "duration_minutes" then.
  virtual bool update_cancelled_job(const QVariantMap& figures, QString* error) = 0;
  // The active report ("id" and the rest) or nothing.
  virtual std::optional<QVariantMap> get_active_report() = 0;
  // `details`: "location", "time".
  virtual bool add_cost(const QString& cost_type, const QVariant& amount, const QVariantMap& details,
                        QString* error) = 0;
};

}  // namespace halv
