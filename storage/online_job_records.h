#pragma once
// The two records of a job on its way to the backend's rankings: the one taken when the job
// became active, and the one of its delivery.
#include <optional>

#include <QString>

namespace halv {

struct LiveJobData {
  QString source_city;
  QString destination_city;
  QString cargo;
  double distance_km = 0.0;  // planned distance when the job became active
  double cargo_mass_kg = 0.0;
  double income = 0.0;
  std::optional<QString> profile_name;  // none: sent as JSON null
  QString job_uuid;
  QString started_at;  // set by the live tracker
};

struct JobCompletionData {
  double distance_km = 0.0;  // driven
  double cargo_mass_kg = 0.0;
  double max_speed_kmh = 0.0;
  double duration_minutes = 0.0;  // not forwarded
  double income = 0.0;
  QString source_city;
  QString destination_city;
  QString cargo;
  QString job_uuid;  // nothing is submitted without one
  std::optional<QString> profile_name;
  // Filled by the live tracker before it forwards the record.
  QString status;
  QString completed_at;
};

}  // namespace halv
