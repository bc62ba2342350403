/*
 * Converts a DayState to JSON text and back, and stores it as one small file. Saving builds the
 * complete text in memory and hands it to the whole-file writer. Loading checks each field by
 * itself, gathers what it had to drop, and replaces the caller's state only after the whole
 * document has been gone through. The two directions have to agree on key names and on where null
 * is allowed, or a file saved here would be reported as damaged when it is next read.
 */
#include "ui/dashboard/day_file.h"

#include <cmath>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <nlohmann/json.hpp>

#include "app/file_writer.h"
#include "app/settings_manager.h"

namespace halv {

namespace {

using ordered_json = nlohmann::ordered_json;

std::string utf8(const QString& s) { return s.toStdString(); }

// Null stands for "not known" and stays distinct from 0, which is written as a number. Text that
// doesn't parse as a number, NaN and infinity also become null.
ordered_json number_or_null(const QVariant& v) {
  if (v.isNull() || !v.isValid()) return nullptr;
  bool ok = false;
  const double d = v.toDouble(&ok);
  if (!ok || !std::isfinite(d)) return nullptr;
  return d;
}

}  // namespace

// Creates the folders on every call, so a save can follow directly. An app name of "ABC" gives
// ~/.abc/history/current_day_live.json.
QString day_file_path() {
  const QString dir =
      QDir::home().filePath(QLatin1Char('.') + get_settings().app_name().toLower() + QStringLiteral("/history"));
  QDir().mkpath(dir);
  return QDir(dir).filePath(QStringLiteral("current_day_live.json"));
}

// Keys appear in the file in the order they are assigned, because ordered_json keeps insertion
// order where the plain json type would sort them. Moving an assignment therefore changes the
// file's layout.
QByteArray day_file_text(const DayState& state) {
  ordered_json root = ordered_json::object();
  if (state.start_time)
    root["day_start_time"] = utf8(*state.start_time);
  else
    root["day_start_time"] = nullptr;
  // Must be a real number: NaN would be dumped as null, and load_day_file treats a null odometer
  // as a wrong type and moves the file aside.
  root["day_start_odometer"] = std::isfinite(state.start_odometer) ? state.start_odometer : 0.0;
  root["total_breaks_sec"] = state.total_breaks_sec;
  ordered_json events = ordered_json::array();
  for (const QVariant& item : state.events) {
    // An entry that isn't a map converts to an empty one and is still written, as a row of empty
    // texts and nulls.
    const QVariantMap e = item.toMap();
    ordered_json row = ordered_json::object();
    row["type"] = utf8(e.value(QStringLiteral("type")).toString());
    row["day"] = utf8(e.value(QStringLiteral("day")).toString());
    row["time"] = utf8(e.value(QStringLiteral("time")).toString());
    row["odometer"] = number_or_null(e.value(QStringLiteral("odometer")));
    row["description"] = utf8(e.value(QStringLiteral("description")).toString());
    row["amount"] = number_or_null(e.value(QStringLiteral("amount")));
    events.push_back(std::move(row));
  }
  root["events"] = std::move(events);
  // Invalid UTF-8 from a caller is replaced rather than failing the whole write.
  const std::string text = root.dump(2, ' ', false, ordered_json::error_handler_t::replace);
  return QByteArray::fromStdString(text);
}

bool save_day_file(const QString& path, const DayState& state, QString* error) {
  return write_file_whole(path, day_file_text(state), FileDurability::synced, error);
}

// Returns with `state` untouched when the file is missing or unusable. Status loaded with a
// non-empty error means that parts were dropped, so callers should look at both. For example, an
// events list holding one record, a 5 and an "x" loads one event and reports "2 events are not
// records".
DayFileResult load_day_file(const QString& path, DayState* state) {
  DayFileResult result;
  const FileRead file = read_small_file(path);
  if (file.status == FileReadStatus::missing) return result;
  if (!file.ok()) {
    // Moved aside too, so that the day saved next cannot take its place unseen.
    result.status = DayFileLoad::unreadable;
    result.error = file.error;
    result.kept_aside = keep_unreadable_copy(path);
    return result;
  }
  const QByteArray& bytes = file.bytes;
  QJsonParseError parse_error;
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse_error);
  // Valid JSON whose top level is an array is refused as well, since the fields are looked up by
  // key.
  if (parse_error.error != QJsonParseError::NoError || !doc.isObject()) {
    result.status = DayFileLoad::unreadable;
    result.error = parse_error.error != QJsonParseError::NoError
                       ? QStringLiteral("not JSON (%1 at offset %2)").arg(parse_error.errorString()).arg(parse_error.offset)
                       : QStringLiteral("not a JSON object");
    result.kept_aside = keep_unreadable_copy(path);
    return result;
  }

  const QJsonObject root = doc.object();
  // A key that is absent is no problem and leaves the default; only a value of the wrong type is
  // noted here.
  QStringList problems;
  DayState loaded;
  const QJsonValue start = root.value(QStringLiteral("day_start_time"));
  if (start.isString())
    loaded.start_time = start.toString();
  else if (!start.isNull() && !start.isUndefined())
    problems << QStringLiteral("day_start_time is not text");
  const QJsonValue odo = root.value(QStringLiteral("day_start_odometer"));
  if (odo.isDouble())
    loaded.start_odometer = odo.toDouble();
  else if (!odo.isUndefined())
    problems << QStringLiteral("day_start_odometer is not a number");
  const QJsonValue breaks = root.value(QStringLiteral("total_breaks_sec"));
  if (breaks.isDouble())
    loaded.total_breaks_sec = static_cast<qint64>(std::floor(breaks.toDouble()));
  else if (!breaks.isUndefined())
    problems << QStringLiteral("total_breaks_sec is not a number");
  const QJsonValue events = root.value(QStringLiteral("events"));
  if (events.isArray()) {
    int dropped = 0;
    for (const QJsonValue& item : events.toArray()) {
      if (!item.isObject()) {
        ++dropped;
        continue;
      }
      const QJsonObject o = item.toObject();
      // Within a record, a missing or wrongly typed text becomes empty without being reported as a
      // problem.
      auto text = [&](const char* key) { return o.value(QLatin1String(key)).toString(); };
      auto number = [&](const char* key) {
        const QJsonValue v = o.value(QLatin1String(key));
        // An invalid QVariant marks an unknown number; number_or_null turns it back into null on
        // the next save, so the difference from 0 survives.
        return v.isDouble() ? QVariant(v.toDouble()) : QVariant();
      };
      loaded.events << QVariantMap{{"type", text("type")},          {"day", text("day")},
                                   {"time", text("time")},          {"odometer", number("odometer")},
                                   {"description", text("description")}, {"amount", number("amount")}};
    }
    if (dropped > 0) problems << QStringLiteral("%1 events are not records").arg(dropped);
  } else if (!events.isUndefined()) {
    problems << QStringLiteral("events is not a list");
  }

  *state = loaded;
  result.status = DayFileLoad::loaded;
  // The usable parts are already in `state` by now. The original is moved aside because the next
  // save would write only those parts.
  if (!problems.isEmpty()) {
    result.error = problems.join(QStringLiteral("; "));
    result.kept_aside = keep_unreadable_copy(path);
  }
  return result;
}

}  // namespace halv
