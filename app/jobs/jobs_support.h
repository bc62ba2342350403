#pragma once
// What the job-tracking classes share: their loggers, JSON files written in a fixed key
// order, and reading values out of decoded snapshots.
#include <initializer_list>
#include <optional>

#include <QLoggingCategory>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <nlohmann/json.hpp>

#include "app/file_writer.h"

namespace halv {

Q_DECLARE_LOGGING_CATEGORY(lc_job_tracker)
Q_DECLARE_LOGGING_CATEGORY(lc_job_events)
Q_DECLARE_LOGGING_CATEGORY(lc_simple_tracker)
Q_DECLARE_LOGGING_CATEGORY(lc_event_log)
Q_DECLARE_LOGGING_CATEGORY(lc_job_state)

using ordered_json = nlohmann::ordered_json;

ordered_json to_json(const QVariant& v);
QVariant to_variant(const ordered_json& j);
QVariantMap to_variant_map(const ordered_json& j);  // empty unless `j` is an object

// The file text of `j` (invalid UTF-8 in its texts replaced); nothing, with `error` set, when it
// cannot be written out.
std::optional<QByteArray> json_file_bytes(const ordered_json& j, int indent, bool ascii_only, QString* error);
// Replaces the file in one step through write_file_whole (a reader never sees half a file, a
// failed write keeps the old one). False with `error` set on failure; the folder must exist.
bool write_json_file(const QString& path, const ordered_json& j, int indent, bool ascii_only, FileDurability durability,
                     QString* error);
// Nothing when the file is missing (`error` stays empty) or cannot be read, is larger than a
// small file may be, or cannot be parsed (`error` set, and the file moved aside by
// keep_unreadable_copy).
std::optional<ordered_json> read_json_file(const QString& path, QString* error);

// The value at `path` ("truck.odometer") of a snapshot: `fallback` when a step is not an
// object or the value is absent or null; an object gives its "amount", else its "value"
// (a zero or empty one counting as absent), else `fallback`.
QVariant telemetry_value(const QVariantMap& snapshot, const QString& path, const QVariant& fallback = {});
// The first set (truthy) value of `keys` in `m`, else an invalid QVariant.
QVariant first_set(const QVariantMap& m, std::initializer_list<const char*> keys);

double to_number(const QVariant& v, double fallback = 0.0);
QString to_text(const QVariant& v);
// A number as it was received: a whole number without decimals, a fraction with its decimals.
QString number_text(const QVariant& v);
// Rounded to one decimal, as the record files keep distances and speeds.
double round1(double v);

}  // namespace halv
