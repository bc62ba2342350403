/*
 * Keeps one JSON record on disk, the job last saved with its fingerprint, phase and a few figures,
 * and reads it back. Saving writes the record whole, loading turns it into a map, and the phase
 * lookup goes through the same load. Failures are logged and come back as false or as nothing, so
 * a caller can go on without the file.
 */
#include "app/jobs/job_state_file.h"

#include <QDir>
#include <QFile>

#include "app/jobs/jobs_support.h"
#include "platform/system.h"

namespace halv {

QString job_state_path() {
  return QDir(QString::fromStdString(platform::home_dir())).filePath(QStringLiteral(".tracker/job_state.json"));
}

bool save_job_state(const QString& job_hash, const QString& phase, const QVariantMap& job_data, QString* error) {
  ordered_json record = ordered_json::object();
  record["job_hash"] = job_hash.toStdString();
  record["phase"] = phase.toStdString();
  ordered_json data = ordered_json::object();
  // A key the caller did not give is left out of the record, not written as null.
  for (const char* key : {"from", "from_company", "to", "to_company", "cargo", "mass", "income", "deadline"}) {
    const auto it = job_data.constFind(QString::fromLatin1(key));
    if (it != job_data.cend()) data[key] = to_json(*it);
  }
  record["job_data"] = data;
  QString failure;
  const QString path = job_state_path();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    failure = QStringLiteral("cannot create the folder of ") + path;
  } else {
    write_json_file(path, record, 2, true, FileDurability::synced, &failure);
  }
  if (failure.isEmpty()) return true;
  qCWarning(lc_job_state).noquote() << "[JobState] Failed to save: " + failure;
  if (error) *error = failure;
  return false;
}

std::optional<QVariantMap> load_job_state() {
  QString error;
  const auto j = read_json_file(job_state_path(), &error);
  if (!j) {
    if (!error.isEmpty()) qCWarning(lc_job_state).noquote() << "[JobState] Failed to load: " + error;
    return std::nullopt;
  }
  // Valid JSON that is no object, such as a list, counts as no saved state.
  if (!j->is_object()) {
    qCWarning(lc_job_state).noquote() << "[JobState] Failed to load: the file holds no JSON object";
    return std::nullopt;
  }
  return to_variant_map(*j);
}

bool clear_job_state(QString* error) {
  QFile file(job_state_path());
  // No file means there is nothing to clear, so a second clear succeeds too.
  if (!file.exists()) return true;
  if (file.remove()) return true;
  qCWarning(lc_job_state).noquote() << "[JobState] Failed to clear: " + file.errorString();
  if (error) *error = file.errorString();
  return false;
}

std::optional<QString> get_saved_phase(const QString& job_hash) {
  const auto state = load_job_state();
  // A record of another job gives nothing, just as a missing record does.
  if (!state || state->value(QStringLiteral("job_hash")).toString() != job_hash) return std::nullopt;
  return state->value(QStringLiteral("phase")).toString();
}

}  // namespace halv
