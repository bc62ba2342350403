#pragma once
// Checks for the job creator's work on game saves: save data read from a save, whether a save
// file may be written, a time-stamped backup beside it, and a job record before it is created.
#include <utility>

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace halv {

struct ValidationResult {
  bool valid = true;
  QStringList errors;
  QStringList warnings;
};

// A number in its shortest decimal form, a whole number held as a fraction keeping ".0".
QString format_number(const QVariant& value);

class SaveGameValidator {
 public:
  // Keys (all optional): player, economy, cargo_mass_t, income, distance, trailer_connected,
  // trailer_placement, destination_city.
  ValidationResult validate_save(const QVariantMap& save_data);
  static std::pair<bool, QString> can_write_save(const QString& path);
  // The backup's path, or empty with `error` set when the copy failed (the save is untouched).
  static QString backup_save(const QString& path, QString* error = nullptr);

  QStringList errors;
  QStringList warnings;
};

class JobDataValidator {
 public:
  // Keys: source_city, dest_city, cargo, distance, urgency (0, 1 or 2), ferry_time, ferry_price.
  static ValidationResult validate_job_data(const QVariantMap& job);
};

SaveGameValidator& get_save_validator();  // `validator`
JobDataValidator& get_job_validator();    // `job_validator`

}  // namespace halv
