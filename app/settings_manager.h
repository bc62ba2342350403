#pragma once
// The application's own JSON settings file (~/.<app name lower-case>/settings.json), held in
// memory as one nested object and written whole after every change. Dotted keys walk nested
// objects: "clock.mode" is the member "mode" of the member "clock".
#include <mutex>

#include <QJsonObject>
#include <QString>
#include <QVariant>

namespace halv {

class SettingsManager {
 public:
  explicit SettingsManager(const QString& app_name = QStringLiteral("ZorvikTracker"));

  const QString& app_name() const { return app_name_; }
  const QString& settings_dir() const { return dir_; }
  const QString& settings_file() const { return file_; }

  QVariant get(const QString& key, const QVariant& default_value = QVariant()) const;
  // Refused (false, nothing stored or saved) when the way passes through a non-object member.
  bool set(const QString& key, const QVariant& value);
  bool get_bool(const QString& key, bool default_value = false) const;
  qint64 get_int(const QString& key, qint64 default_value = 0) const;
  double get_float(const QString& key, double default_value = 0.0) const;
  bool has(const QString& key) const;
  bool remove(const QString& key);  // the "delete" operation
  void reset();
  void export_to_file(const QString& path) const;
  void import_from_file(const QString& path);

  QJsonObject all() const;
  static QJsonObject default_settings();
  // The file form: indentation of 2 spaces, non-ASCII characters written as they are.
  static QByteArray to_file_text(const QJsonObject& object);

 private:
  void load();
  bool save_locked();
  bool lookup_locked(const QString& key, QJsonValue* out) const;

  QString app_name_;
  QString dir_;
  QString file_;
  mutable std::mutex mutex_;
  QJsonObject settings_;
};

// The process-wide store (`settings`), built with the default application name on first use.
SettingsManager& get_settings();

}  // namespace halv
