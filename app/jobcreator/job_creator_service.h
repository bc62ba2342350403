#pragma once
// The job creator's services: measured routes between scanned cities, a random route, a job's
// income, a checked creation of a job, and the quick-save rule that opens the dispatcher.
#include <functional>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "app/jobcreator/validators.h"

namespace halv {

// What measures routes in a save: a length in kilometres, or empty when the route is unknown.
// Called on the GUI thread, often; it must answer quickly and never throw.
class SaveEditor {
 public:
  virtual ~SaveEditor() = default;
  virtual std::optional<double> calculate_job_distance(const QString& source_city, const QString& source_company,
                                                       const QString& dest_city, const QString& dest_company) = 0;
};

struct RouteCandidate {
  QString source_city;
  QString dest_city;
  QString source_company;
  QString dest_company;
  double distance = 0;
  QString cargo;
};
QString describe_route(const RouteCandidate& route);

struct JobCreationResult {
  bool success = false;
  QString message;
  std::optional<int> job_id;
  ValidationResult validation;
};

class JobCreatorService {
 public:
  // A whole number from `low` to `high` inclusive, each equally likely.
  using RandomInt = std::function<int(int low, int high)>;
  explicit JobCreatorService(RandomInt random = {});

  void set_save_editor(SaveEditor* editor) { save_editor = editor; }
  void load_game_data(const QVariantMap& scan);
  ValidationResult validate_job(const QVariantMap& job) const;
  int calculate_income(const QVariantMap& job) const;
  std::vector<RouteCandidate> get_routes_by_distance(double min_distance = 0, double max_distance = 10000) const;
  std::vector<RouteCandidate> filter_routes_by_preference(const std::vector<RouteCandidate>& routes) const;
  std::optional<RouteCandidate> get_random_route(double min_distance = 100) const;
  // `job` gets its computed income when it had none.
  JobCreationResult create_job_with_validation(QVariantMap& job);
  // The new job's number, or empty with `error` set.
  std::optional<int> _create_job_in_save(const QVariantMap& job, QString* error);

  SaveEditor* save_editor = nullptr;
  QStringList cities_data;  // the scanned cities' names, in their stored order
  QMap<QString, QStringList> companies_data;
  QStringList cargoes_data;

 private:
  int pick(int low, int high) const;
  RandomInt random_;
};

class AutoDispatcherService {
 public:
  AutoDispatcherService();  // reads its two settings once

  // `event`: "type" (text) and "timestamp" (QDateTime).
  bool should_open_dispatcher(const QVariantMap& event);
  std::vector<RouteCandidate> get_suggested_routes(const JobCreatorService& service, int count = 5) const;

  bool enabled = false;
  int min_route_length = 100;
  std::optional<QDateTime> last_save_time;
};

JobCreatorService& get_job_creator_service();          // `job_creator_service`
AutoDispatcherService& get_auto_dispatcher_service();  // `auto_dispatcher_service`

}  // namespace halv
