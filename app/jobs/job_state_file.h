#pragma once
// job_state.json in ~/.tracker: the job the tracker last started, keyed by its fingerprint.
#include <optional>

#include <QString>
#include <QVariantMap>

namespace halv {

QString job_state_path();
// False (and the log line "[JobState] Failed to save: ...") when the file cannot be written.
bool save_job_state(const QString& job_hash, const QString& phase, const QVariantMap& job_data,
                    QString* error = nullptr);
std::optional<QVariantMap> load_job_state();
bool clear_job_state(QString* error = nullptr);
std::optional<QString> get_saved_phase(const QString& job_hash);

}  // namespace halv
