/*
 * Converts Qt variants to ordered JSON and back, reads and writes whole JSON files, and picks
 * single values out of nested snapshot maps. A write runs from the JSON value through
 * json_file_bytes to write_file_whole; a read runs through read_small_file to the parser, and a
 * file that fails on the way is moved aside. The file functions catch the JSON library's
 * exceptions and report them as an empty result with an error text. Nothing is remembered between
 * calls.
 */
#include "app/jobs/jobs_support.h"

#include <cmath>

#include <QJsonDocument>

#include "app/truthy.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_job_tracker, "app.jobs.job_tracker")
Q_LOGGING_CATEGORY(lc_job_events, "app.jobs.job_events")
Q_LOGGING_CATEGORY(lc_simple_tracker, "app.jobs.simple_tracker")
Q_LOGGING_CATEGORY(lc_event_log, "app.jobs.event_logger")
Q_LOGGING_CATEGORY(lc_job_state, "app.jobs.job_state")

ordered_json to_json(const QVariant& v) {
  // Maps and lists are converted recursively. A QVariantMap is sorted by key, so a record that has
  // passed through one comes out in key order, not in the order it was built.
  switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr: return nullptr;
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar: return v.toLongLong();
    // Unsigned types keep their own branch because a value above the signed 64-bit maximum would
    // turn negative through toLongLong().
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: return v.toULongLong();
    case QMetaType::Float:
    case QMetaType::Double: {
      const double d = v.toDouble();
      // JSON has no NaN or infinity, so such a figure is stored as null.
      return std::isfinite(d) ? ordered_json(d) : ordered_json(nullptr);
    }
    case QMetaType::QVariantMap: {
      ordered_json o = ordered_json::object();
      const QVariantMap m = v.toMap();
      for (auto it = m.cbegin(); it != m.cend(); ++it) o[it.key().toStdString()] = to_json(it.value());
      return o;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      ordered_json a = ordered_json::array();
      for (const QVariant& e : v.toList()) a.push_back(to_json(e));
      return a;
    }
    default:
      if (v.isNull()) return nullptr;
      return v.toString().toStdString();
  }
}

// JSON null becomes a variant that is valid but null, which is why the readers below test
// isValid() and isNull() together. The parser stores a non-negative whole number as unsigned, so a
// saved 5 comes back as qulonglong.
QVariant to_variant(const ordered_json& j) {
  switch (j.type()) {
    case ordered_json::value_t::null: return QVariant::fromValue(nullptr);
    case ordered_json::value_t::boolean: return j.get<bool>();
    case ordered_json::value_t::number_integer: return static_cast<qlonglong>(j.get<int64_t>());
    case ordered_json::value_t::number_unsigned: return static_cast<qulonglong>(j.get<uint64_t>());
    case ordered_json::value_t::number_float: return j.get<double>();
    case ordered_json::value_t::string: return QString::fromStdString(j.get<std::string>());
    case ordered_json::value_t::array: {
      QVariantList list;
      for (const auto& e : j) list.append(to_variant(e));
      return list;
    }
    case ordered_json::value_t::object: return to_variant_map(j);
    default: return {};
  }
}

QVariantMap to_variant_map(const ordered_json& j) {
  QVariantMap m;
  if (!j.is_object()) return m;
  for (auto it = j.begin(); it != j.end(); ++it) m.insert(QString::fromStdString(it.key()), to_variant(it.value()));
  return m;
}

std::optional<QByteArray> json_file_bytes(const ordered_json& j, int indent, bool ascii_only, QString* error) {
  try {
    // The replace handler puts U+FFFD in place of broken UTF-8, where the default handler would
    // throw and one damaged city name would stop the save.
    return QByteArray::fromStdString(j.dump(indent, ' ', ascii_only, ordered_json::error_handler_t::replace));
  } catch (const std::exception& e) {
    if (error) *error = QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

bool write_json_file(const QString& path, const ordered_json& j, int indent, bool ascii_only, FileDurability durability,
                     QString* error) {
  const std::optional<QByteArray> bytes = json_file_bytes(j, indent, ascii_only, error);
  // When the text could not be made, the write is not attempted and the old file stays as it is.
  return bytes && write_file_whole(path, *bytes, durability, error);
}

std::optional<ordered_json> read_json_file(const QString& path, QString* error) {
  // A file that cannot be used is moved aside, so the next save cannot destroy it unseen.
  const auto refuse = [&](const QString& why) {
    const QString kept = keep_unreadable_copy(path);
    if (error) *error = why + (kept.isEmpty() ? QStringLiteral(" (it could not be moved aside)") : " (kept as " + kept + ")");
    return std::nullopt;
  };
  const FileRead file = read_small_file(path);
  // A missing file is an ordinary state, so it returns before refuse() and leaves `error`
  // untouched.
  if (file.status == FileReadStatus::missing) return std::nullopt;
  if (!file.ok()) return refuse(file.error);
  const QByteArray& bytes = file.bytes;
  try {
    return ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
  } catch (const std::exception& e) {
    return refuse(QString::fromUtf8(e.what()));
  }
}

QVariant telemetry_value(const QVariantMap& snapshot, const QString& path, const QVariant& fallback) {
  // Asked many times a snapshot: each part is looked up in place, without splitting the path.
  QVariantMap m = snapshot;
  QVariant v;
  for (qsizetype start = 0;;) {
    const qsizetype dot = path.indexOf(QLatin1Char('.'), start);
    const qsizetype end = dot < 0 ? path.size() : dot;
    // The key borrows the characters of `path` without copying them. For "truck.fuel" the first
    // round looks up "truck" (0 to 5), the second "fuel" (6 to 10), where no further dot ends the
    // loop.
    const auto it = m.constFind(QString::fromRawData(path.constData() + start, end - start));
    if (it == m.cend()) return fallback;
    // Copied out before `m` is replaced below, because the iterator points into `m`.
    v = *it;
    if (dot < 0) break;
    if (v.typeId() != QMetaType::QVariantMap) return fallback;
    m = v.toMap();
    start = dot + 1;
  }
  if (!v.isValid() || v.isNull()) return fallback;
  if (v.typeId() == QMetaType::QVariantMap) {
    const QVariantMap m = v.toMap();
    const QVariant amount = m.value(QStringLiteral("amount"));
    if (is_truthy(amount)) return amount;
    const QVariant value = m.value(QStringLiteral("value"));
    if (is_truthy(value)) return value;
    return fallback;
  }
  return v;
}

QVariant first_set(const QVariantMap& m, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const QVariant v = m.value(QString::fromLatin1(key));
    if (is_truthy(v)) return v;
  }
  return {};
}

double to_number(const QVariant& v, double fallback) {
  if (!v.isValid() || v.isNull()) return fallback;
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1.0 : 0.0;
  bool ok = false;
  const double d = v.toDouble(&ok);
  // Numeric text converts as well: "12.5" gives 12.5, while "abc", NaN and infinity give the
  // fallback.
  return ok && std::isfinite(d) ? d : fallback;
}

QString to_text(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return {};
  if (v.typeId() == QMetaType::Double) return number_text(v);
  return v.toString();
}

QString number_text(const QVariant& v) {
  if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
    const double d = v.toDouble();
    // Below 1e15 a whole double is exact and fits qint64, so the cast is well defined. Others get
    // 15 significant digits, which turns 0.30000000000000004 into "0.3".
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) return QString::number(static_cast<qint64>(d));
    return QString::number(d, 'g', 15);
  }
  if (!v.isValid() || v.isNull()) return QStringLiteral("0");
  return v.toString();
}

// Halves round away from zero: 12.34 becomes 123.4, then 123, then 12.3. NaN and infinity become
// 0.0, so they do not reach a record as null.
double round1(double v) { return std::isfinite(v) ? std::round(v * 10.0) / 10.0 : 0.0; }

}  // namespace halv
