#pragma once
// What the break tests share: a job database file in a temporary folder, read back with plain
// SQL, and snapshots shaped as the plug-in sends them.
#include <memory>
#include <optional>

#include <QString>
#include <QTemporaryDir>
#include <QVariantList>
#include <QVariantMap>

#include "storage/jobs_storage.h"

namespace breaks_testing {

// A folder with a jobs_storage.db made by the job database, whose connection stays open while
// the break storage opens its own beside it.
class JobDatabase {
 public:
  JobDatabase();
  ~JobDatabase();
  halv::JobsStorage& storage() { return *storage_; }
  bool ok() const { return dir_.isValid(); }
  QString path() const { return path_; }
  QString folder() const { return dir_.path(); }
  // Runs one statement with text parameters bound in order; false on an error.
  bool exec(const QString& sql, const QVariantList& params = {}) const;
  // The first column of every row.
  QVariantList column(const QString& sql, const QVariantList& params = {}) const;
  QList<QVariantMap> rows(const QString& sql, const QVariantList& params = {}) const;
  // A job started and delivered through the job database; returns its completed_jobs row id.
  qint64 add_completed_job(const QString& uuid);

 private:
  QTemporaryDir dir_;
  QString path_;
  std::unique_ptr<halv::JobsStorage> storage_;
};

// A snapshot as the plug-in sends it: the truck's km/h speed, odometer and engine object, the
// flat parking brake and the game minutes (each left out when not given).
struct Frame {
  Frame(std::optional<double> speed = 0.0, std::optional<bool> engine_on = false,
        std::optional<bool> parking = true, std::optional<qint64> minutes = std::nullopt)
      : speed_kmh(speed), engine(engine_on), parking_brake(parking), game_minutes(minutes) {}
  std::optional<double> speed_kmh = 0.0;
  std::optional<bool> engine = false;
  std::optional<bool> parking_brake = true;
  std::optional<qint64> game_minutes;
  double odometer = 1000.0;
};
QVariantMap snapshot(const Frame& f);

}  // namespace breaks_testing
