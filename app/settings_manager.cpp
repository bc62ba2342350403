/*
 * Keeps the settings as one JSON object in memory and mirrors it to settings.json in a hidden
 * folder under the user's home. Construction loads the file or falls back to defaults; after that,
 * reads are served from memory and every successful change is followed by a save. Keys are split
 * at dots and followed through nested objects, one level for each part. The public calls lock
 * mutex_ around their use of the object, and the helpers ending in _locked rely on that lock being
 * held already, since std::mutex cannot be locked twice by one thread.
 */
#include "app/settings_manager.h"

#include "app/truthy.h"

#include <cmath>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStringList>

#include "app/file_writer.h"
#include "app/logging.h"

namespace halv {

namespace {

QString compact(const QJsonValue& v) {
  // A lone value as JSON text: wrap it in an array and cut the brackets.
  const QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(text.mid(1, text.size() - 2));
}


// Stores `value` under the path parts[i..] inside `object`; false when the way passes through
// a member that holds something other than an object.
bool store_path(QJsonObject& object, const QStringList& parts, int i, const QJsonValue& value) {
  if (i == parts.size() - 1) {
    object.insert(parts[i], value);
    return true;
  }
  // The child is a copy, so the changed child must be put back into its parent on the way out.
  // Storing 1 under "a.b" in an empty object builds {"b":1} first and then {"a":{"b":1}}. A
  // refusal deeper down returns before any insert, leaving the object as it was.
  QJsonObject child;
  const auto it = object.constFind(parts[i]);
  if (it != object.constEnd()) {
    if (!it->isObject()) return false;
    child = it->toObject();
  }
  if (!store_path(child, parts, i + 1, value)) return false;
  object.insert(parts[i], child);
  return true;
}

// 0: removed, 1: a level is missing (nothing to do), -1: the way passes through a non-object.
int remove_path(QJsonObject& object, const QStringList& parts, int i) {
  const auto it = object.constFind(parts[i]);
  if (it == object.constEnd()) return 1;
  if (i == parts.size() - 1) {
    object.remove(parts[i]);
    return 0;
  }
  if (!it->isObject()) return -1;
  QJsonObject child = it->toObject();
  const int result = remove_path(child, parts, i + 1);
  // Only a real removal is written back. A parent left empty stays: removing "a.b" from
  // {"a":{"b":1}} leaves {"a":{}}.
  if (result == 0) object.insert(parts[i], child);
  return result;
}

}  // namespace

// The name is lower-cased for the folder, so "Demo" uses ~/.demo/settings.json. Both paths are
// built from the parameter, not from app_name_, and so do not depend on the order in which the
// members are declared. load() needs file_ and therefore runs in the body.
SettingsManager::SettingsManager(const QString& app_name)
    : app_name_(app_name),
      dir_(QDir::homePath() + "/." + app_name.toLower()),
      file_(QDir::homePath() + "/." + app_name.toLower() + "/settings.json") {
  load();
}

// A default added here should also be added to the list in member_order; otherwise it is written
// after the listed ones, among the other members.
QJsonObject SettingsManager::default_settings() {
  QJsonObject d;
  d.insert("dispatcher.autoOpenOnQuickSave", false);
  d.insert("dispatcher.preferredMinRouteLenght", 100);
  d.insert("dispatcher.lastGame", "ets2");
  d.insert("saveWindowSize", QJsonObject{{"width", 1280}, {"height", 720}});
  d.insert("windowPosition", QJsonObject{{"x", 100}, {"y", 100}});
  d.insert("windowMaximized", false);
  d.insert("theme", "dark");
  d.insert("showNotifications", true);
  d.insert("notificationDuration", 3000);
  d.insert("lastSourceCity", "");
  d.insert("lastDestCity", "");
  d.insert("lastCargo", "");
  d.insert("defaultUrgency", "normal");
  d.insert("autoBackup", true);
  d.insert("backupCount", 5);
  d.insert("validateBeforeSave", true);
  d.insert("showStatistics", true);
  d.insert("trackJobHistory", true);
  return d;
}

namespace {

// Qt keeps an object's members sorted by name; the file lists the default members in their
// own order (as a first run writes them), then every other member.
QStringList member_order(const QJsonObject& object, const QString& path) {
  // Keyed by the path write_json builds: empty for the top object, "/saveWindowSize" for that
  // member. Listed names the object lacks are skipped, and an object whose path is not listed
  // keeps Qt's sorted order.
  static const QHash<QString, QStringList> preferred = {
      {QString(),
       {"dispatcher.autoOpenOnQuickSave", "dispatcher.preferredMinRouteLenght", "dispatcher.lastGame",
        "saveWindowSize", "windowPosition", "windowMaximized", "theme", "showNotifications",
        "notificationDuration", "lastSourceCity", "lastDestCity", "lastCargo", "defaultUrgency", "autoBackup",
        "backupCount", "validateBeforeSave", "showStatistics", "trackJobHistory"}},
      {"/saveWindowSize", {"width", "height"}},
      {"/windowPosition", {"x", "y"}},
  };
  QStringList order;
  for (const QString& key : preferred.value(path))
    if (object.contains(key)) order << key;
  for (const QString& key : object.keys())
    if (!order.contains(key)) order << key;
  return order;
}

// Appends to `out` and calls itself for nested values. The caller has already written the indent
// or member name before the value, so only inner lines and the closing bracket are indented here:
// at depth 0 members get two spaces and the brace none.
void write_json(QByteArray& out, const QJsonValue& value, int depth, const QString& path) {
  const QByteArray indent(2 * (depth + 1), ' '), closing(2 * depth, ' ');
  if (value.isObject()) {
    const QJsonObject object = value.toObject();
    if (object.isEmpty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    const QStringList order = member_order(object, path);
    for (qsizetype i = 0; i < order.size(); ++i) {
      // compact() also quotes and escapes the member name.
      out += indent + compact(order[i]).toUtf8() + ": ";
      write_json(out, object.value(order[i]), depth + 1, path + "/" + order[i]);
      out += i + 1 < order.size() ? ",\n" : "\n";
    }
    out += closing + "}";
  } else if (value.isArray()) {
    const QJsonArray array = value.toArray();
    if (array.isEmpty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (qsizetype i = 0; i < array.size(); ++i) {
      out += indent;
      write_json(out, array.at(i), depth + 1, path + "/[]");
      out += i + 1 < array.size() ? ",\n" : "\n";
    }
    out += closing + "]";
  } else {
    out += compact(value).toUtf8();
  }
}

}  // namespace

QByteArray SettingsManager::to_file_text(const QJsonObject& object) {
  QByteArray out;
  write_json(out, object, 0, QString());
  out += '\n';
  return out;
}

void SettingsManager::load() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!QFileInfo::exists(file_)) {
    qCInfo(lc_settings).noquote() << "No settings file found, using defaults";
    // The defaults are saved at once, so a first run leaves a file behind; if that save fails,
    // they still apply in memory.
    settings_ = default_settings();
    save_locked();
    return;
  }
  // A file that cannot be used is moved aside before the defaults are taken, so the next save
  // does not destroy what the player may still want back.
  const auto refuse = [&](const QString& error) {
    qCCritical(lc_settings).noquote() << "Error loading settings: " + error;
    settings_ = default_settings();
    const QString kept = keep_unreadable_copy(file_);
    if (kept.isEmpty())
      qCWarning(lc_settings).noquote() << "The unreadable settings file could not be moved aside: " + file_;
    else
      qCWarning(lc_settings).noquote() << "The unreadable settings file was kept as " + kept;
  };
  const FileRead file = read_small_file(file_);
  if (!file.ok()) return refuse(file.error);
  QJsonParseError parse_error{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.bytes, &parse_error);
  if (parse_error.error != QJsonParseError::NoError)
    return refuse(QStringLiteral("%1 at offset %2").arg(parse_error.errorString()).arg(parse_error.offset));
  if (!doc.isObject()) return refuse(QStringLiteral("the file does not hold a JSON object"));
  // The file's object replaces everything and is not merged with the defaults. A member the file
  // lacks is therefore absent, and the getters return their caller's default for it.
  settings_ = doc.object();
  qCInfo(lc_settings).noquote() << "Settings loaded from " + file_;
}

// The caller must hold mutex_. The folder is ensured on each save; mkpath also succeeds when it
// already exists.
bool SettingsManager::save_locked() {
  if (!QDir().mkpath(dir_)) {
    qCCritical(lc_settings).noquote() << "Error saving settings: cannot create " + dir_;
    return false;
  }
  QString error;
  if (!write_file_whole(file_, to_file_text(settings_), FileDurability::synced, &error)) {
    qCCritical(lc_settings).noquote() << "Error saving settings: " + error;
    return false;
  }
  qCDebug(lc_settings).noquote() << "Settings saved to " + file_;
  return true;
}

// The caller must hold mutex_. With the default settings "saveWindowSize.width" steps into the
// object and yields 1280. `out` is left untouched on failure. A member holding null counts as
// found, so get() returns a null variant for it, not the default, while has() reports false.
bool SettingsManager::lookup_locked(const QString& key, QJsonValue* out) const {
  QJsonValue current = settings_;
  for (const QString& part : key.split('.')) {
    if (!current.isObject()) return false;
    // The named copy keeps the iterator valid until the value has been taken from it.
    const QJsonObject object = current.toObject();
    const auto it = object.constFind(part);
    if (it == object.constEnd()) return false;
    current = *it;
  }
  *out = current;
  return true;
}

QVariant SettingsManager::get(const QString& key, const QVariant& default_value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  QJsonValue v;
  if (!lookup_locked(key, &v)) return default_value;
  return v.toVariant();
}

// The change is made on a copy and taken over only when the whole path could be stored. True means
// the value is set in memory; a failed save is logged but does not alter the result.
bool SettingsManager::set(const QString& key, const QVariant& value) {
  const QJsonValue json = QJsonValue::fromVariant(value);
  std::lock_guard<std::mutex> lock(mutex_);
  QJsonObject changed = settings_;
  if (!store_path(changed, key.split('.'), 0, json)) {
    qCCritical(lc_settings).noquote() << "Error setting '" + key + "': a part of the key holds a value, not an object";
    return false;
  }
  settings_ = changed;
  qCDebug(lc_settings).noquote() << "Setting '" + key + "' = " + compact(json);
  save_locked();
  return true;
}

// Text is matched without regard to case but not trimmed. Any other word, such as "off" or
// "maybe", gives false, not default_value.
bool SettingsManager::get_bool(const QString& key, bool default_value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  QJsonValue v;
  if (!lookup_locked(key, &v)) return default_value;
  if (v.isString()) {
    const QString s = v.toString().toLower();
    return s == "true" || s == "1" || s == "yes" || s == "on";
  }
  return is_truthy(v);
}

qint64 SettingsManager::get_int(const QString& key, qint64 default_value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  QJsonValue v;
  if (!lookup_locked(key, &v)) return default_value;
  switch (v.type()) {
    case QJsonValue::Bool: return v.toBool() ? 1 : 0;
    case QJsonValue::Double: {
      const double d = v.toDouble();
      // Casting a double beyond the range of qint64 is undefined; the limit lies just below 2^63,
      // about 9.22e18.
      if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return default_value;
      // Whole numbers go through toInteger because a double is exact only up to 2^53: a stored
      // 9007199254740993 would otherwise come back as 9007199254740992. Fractions are cut toward
      // zero, so -3.9 gives -3.
      return v.isDouble() && d == std::trunc(d) ? v.toInteger(static_cast<qint64>(d)) : static_cast<qint64>(d);
    }
    case QJsonValue::String: {
      static const QRegularExpression whole(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
      const QString s = v.toString();
      // " 42 " is accepted and "12.5" gives the default. Digits too many for qint64 pass the
      // pattern but fail in toLongLong, which also gives the default.
      if (!whole.match(s).hasMatch()) return default_value;
      bool ok = false;
      const qint64 i = s.trimmed().toLongLong(&ok);
      return ok ? i : default_value;
    }
    default: return default_value;
  }
}

double SettingsManager::get_float(const QString& key, double default_value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  QJsonValue v;
  if (!lookup_locked(key, &v)) return default_value;
  switch (v.type()) {
    case QJsonValue::Bool: return v.toBool() ? 1.0 : 0.0;
    case QJsonValue::Double: return v.toDouble();
    case QJsonValue::String: {
      static const QRegularExpression number(
          QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
      const QString s = v.toString();
      if (!number.match(s).hasMatch()) return default_value;
      bool ok = false;
      const double d = s.trimmed().toDouble(&ok);
      return ok && std::isfinite(d) ? d : default_value;
    }
    default: return default_value;
  }
}

bool SettingsManager::has(const QString& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  QJsonValue v;
  return lookup_locked(key, &v) && !v.isNull();
}

bool SettingsManager::remove(const QString& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  QJsonObject changed = settings_;
  const int result = remove_path(changed, key.split('.'), 0);
  if (result < 0) {
    qCCritical(lc_settings).noquote() << "Error deleting '" + key + "': a part of the key holds a value, not an object";
    return false;
  }
  // A key that is not there returns false without a log line or a save.
  if (result > 0) return false;
  settings_ = changed;
  qCDebug(lc_settings).noquote() << "Setting '" + key + "' deleted";
  save_locked();
  return true;
}

void SettingsManager::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = default_settings();
  save_locked();
  qCInfo(lc_settings).noquote() << "Settings reset to defaults";
}

void SettingsManager::export_to_file(const QString& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  QString error;
  if (!write_file_whole(path, to_file_text(settings_), FileDurability::synced, &error)) {
    qCCritical(lc_settings).noquote() << "Error exporting settings: " + error;
    return;
  }
  qCInfo(lc_settings).noquote() << "Settings exported to " + path;
}

// Reading and parsing finish before the lock is taken, so other threads are not held up by the
// disk, and an unusable file leaves the current settings unchanged.
void SettingsManager::import_from_file(const QString& path) {
  const FileRead file = read_small_file(path);
  if (!file.ok()) {
    qCCritical(lc_settings).noquote() << "Error importing settings: " +
                                             (file.error.isEmpty() ? QStringLiteral("the file does not exist") : file.error);
    return;
  }
  QJsonParseError parse_error{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.bytes, &parse_error);
  if (parse_error.error != QJsonParseError::NoError || !doc.isObject()) {
    qCCritical(lc_settings).noquote() << "Error importing settings: " +
                                             (parse_error.error != QJsonParseError::NoError
                                                  ? parse_error.errorString()
                                                  : QStringLiteral("the file does not hold a JSON object"));
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const QJsonObject imported = doc.object();
  // The merge covers the top level only. Members absent from the file stay, but an imported
  // "saveWindowSize" holding just a width replaces the whole object, and the old height is gone.
  for (auto it = imported.begin(); it != imported.end(); ++it) settings_.insert(it.key(), it.value());
  save_locked();
  qCInfo(lc_settings).noquote() << "Settings imported from " + path;
}

QJsonObject SettingsManager::all() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

// The first call constructs the object and so reads the file; C++ makes this initialisation happen
// once even when several threads call together.
SettingsManager& get_settings() {
  static SettingsManager settings;
  return settings;
}

}  // namespace halv
