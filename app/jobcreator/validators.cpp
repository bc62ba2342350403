/*
 * Checks save data, save files and job records, and copies a save beside itself as a backup.
 * Findings are split in two: errors make a result invalid, warnings leave it valid. Amounts and
 * distances go through finite_number before a limit is applied, because NaN would pass unseen
 * through comparisons such as x < 0. The file check goes from the cheap questions to reading the
 * whole content. validate_save collects its findings in the object itself, while the job check
 * keeps no state.
 */
#include "app/jobcreator/validators.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <unistd.h>

#include <cmath>
#include <optional>

namespace halv {

namespace {

Q_LOGGING_CATEGORY(lc_validator, "app.jobcreator.validators")

bool is_number(const QVariant& v) {
  // A boolean is not in the list, so `true` is refused as an amount or an urgency level instead of
  // passing as 1.
  switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Long: case QMetaType::ULong:
      return true;
    default:
      return false;
  }
}

// A numeric field as a finite number: a number or a text holding one; a text that is no number,
// NaN and infinity are not, and no limit rule can judge them.
std::optional<double> finite_number(const QVariant& v) {
  double x = 0;
  if (is_number(v)) {
    x = v.toDouble();
  } else if (v.typeId() == QMetaType::QString) {
    bool ok = false;
    // " 12.5 " reads as 12.5, while "12km" and an empty text are refused.
    x = v.toString().trimmed().toDouble(&ok);
    if (!ok) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

QString not_finite(const char* what, const QVariant& v) {
  return QStringLiteral("%1 is not a finite number: %2").arg(QLatin1String(what), format_number(v));
}

// A text of blanks names nothing.
QString given_text(const QVariant& v) { return v.toString().trimmed(); }

// Zero, false, and empty texts, maps and lists count as empty. A text of blanks does not, as
// nothing is trimmed here, and a value of a type not listed counts as given.
bool is_empty_value(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return true;
  switch (v.typeId()) {
    case QMetaType::QString: return v.toString().isEmpty();
    case QMetaType::QVariantMap: return v.toMap().isEmpty();
    case QMetaType::QVariantList: return v.toList().isEmpty();
    case QMetaType::Bool: return !v.toBool();
    default: return is_number(v) ? v.toDouble() == 0 : false;
  }
}

// The plain-text save form; encrypted and binary saves start otherwise.
constexpr char kPlainTextMagic[] = "SiiNunit";

}  // namespace

QString format_number(const QVariant& value) {
  if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
    QString text = QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    // A fraction type must stay recognisable: 80.0 gives "80.0" while the integer 80 gives "80".
    // Exponent forms such as "1e+20", infinity and NaN take no suffix.
    if (!text.contains('.') && !text.contains('e') && !text.contains("inf") && !text.contains("nan")) text += ".0";
    return text;
  }
  return value.toString();
}

ValidationResult SaveGameValidator::validate_save(const QVariantMap& data) {
  // The lists outlive the call, so the last call's findings must be cleared first. For the same
  // reason, calls on one instance must not overlap.
  errors = {};
  warnings = {};
  for (const char* key : {"player", "economy"}) {
    if (!data.contains(key)) errors << QStringLiteral("Missing required key: %1").arg(key);
  }
  if (data.contains("player")) {
    const QVariant player = data.value("player");
    if (player.typeId() != QMetaType::QVariantMap) {
      errors << "Player data must be a dictionary";
    } else if (!player.toMap().contains("assigned_truck")) {
      warnings << "Player missing field: assigned_truck";
    }
  }
  // One rule for three fields: an absent key passes, a negative number is an error, one above
  // `high` only a warning, and both limits themselves pass. Messages show the value as it was
  // given, not as parsed: a cargo_mass_t of 120 gives "Very high cargo mass: 120t".
  auto check = [&](const char* key, const char* name, double high, const QString& negative,
                   const QString& high_prefix, const QString& high_suffix) {
    if (!data.contains(key)) return;
    const QVariant v = data.value(key);
    const auto number = finite_number(v);
    if (!number) {
      errors << not_finite(name, v);
      return;
    }
    const double x = *number;
    if (x < 0) errors << negative + format_number(v);
    if (x > high) warnings << high_prefix + format_number(v) + high_suffix;
  };
  check("cargo_mass_t", "Cargo mass", 100, "Negative cargo mass: ", "Very high cargo mass: ", "t");
  check("income", "Income", 1000000, "Negative income: ", "Very high income: $", "");
  check("distance", "Distance", 10000, "Negative distance: ", "Very long distance: ", "km");
  if (data.value("trailer_connected").toBool() && is_empty_value(data.value("trailer_placement"))) {
    warnings << "Trailer connected but no placement data";
  }
  // An unreadable mass was reported above and counts as no cargo here. 20 t without a city is an
  // error; a city with 0 t is only a warning.
  const double cargo = finite_number(data.value("cargo_mass_t", 0)).value_or(0);
  const bool has_destination = !given_text(data.value("destination_city")).isEmpty();
  if (cargo > 0 && !has_destination) errors << "Has cargo but no destination city";
  if (has_destination && !(cargo > 0)) warnings << "Has destination but no cargo";
  return {errors.isEmpty(), errors, warnings};
}

std::pair<bool, QString> SaveGameValidator::can_write_save(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists() || !info.isFile()) return {false, "Save file does not exist"};
  // access() asks about the permission without opening the file, so a read-only save is refused
  // before its content is read.
  if (::access(QFile::encodeName(path).constData(), W_OK) != 0) return {false, "Save file is read-only or locked"};
  if (info.size() < 1000) return {false, "Save file too small (possibly corrupted)"};
  // Only the plain-text form can be edited; a binary, encrypted, truncated or foreign file is
  // refused before anything touches it.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {false, "Save file is read-only or locked"};
  // sizeof counts the closing zero of the text, which the file does not have: 8 bytes are read,
  // not 9.
  const QByteArray head = file.read(sizeof kPlainTextMagic - 1);
  if (head != kPlainTextMagic) return {false, "Save file is not a plain-text save (binary, encrypted or unknown form)"};
  // The first read moved the position past the magic, so readAll() gives only the rest and the
  // head is put back in front.
  const QByteArray all = head + file.readAll();
  // A zero byte does not belong in plain text, and a save cut off midway lacks its last closing
  // brace. White space after the brace is allowed.
  if (all.contains('\0') || !all.trimmed().endsWith('}')) return {false, "Save file too small (possibly corrupted)"};
  return {true, "OK"};
}

QString SaveGameValidator::backup_save(const QString& path, QString* error) {
  const QFileInfo info(path);
  const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss");
  const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
  // "game.sii" saved at 14:07:09 on 5 March 2024 becomes "game_backup_20240305_140709.sii" in the
  // same folder; a name without a suffix gets none.
  const QString backup = info.dir().filePath(info.completeBaseName() + "_backup_" + stamp + suffix);
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    qCWarning(lc_validator).noquote() << "Backup of " + path + " failed: " + why;
    return QString();
  };
  if (!info.isFile()) return fail("Save file does not exist");
  // copy() does not overwrite, so a backup made within the same second would make it fail.
  if (QFile::exists(backup) && !QFile::remove(backup)) return fail("cannot replace " + backup);
  QFile source(path);
  if (!source.copy(backup)) return fail(source.errorString());
  QFile copy(backup);
  copy.setPermissions(source.permissions());
  // The file time can only be set on an open file. It gives the backup the save's own age instead
  // of the moment of copying; if the copy cannot be opened, the backup still counts as made.
  if (copy.open(QIODevice::ReadWrite)) {
    copy.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
    copy.close();
  }
  qCInfo(lc_validator).noquote() << "Created backup: " + backup;
  return backup;
}

ValidationResult JobDataValidator::validate_job_data(const QVariantMap& job) {
  // All rules run to the end instead of stopping at the first error, so the caller can show the
  // findings together.
  ValidationResult r;
  for (const char* key : {"source_city", "dest_city", "cargo"}) {
    if (given_text(job.value(key)).isEmpty()) r.errors << QStringLiteral("Missing required field: %1").arg(key);
  }
  // The game names a city one way; "Berlin" and "berlin" are the same place.
  if (given_text(job.value("source_city")).compare(given_text(job.value("dest_city")), Qt::CaseInsensitive) == 0) {
    r.errors << "Source and destination cities cannot be the same";
  }
  // A missing distance counts as 0 and so brings only a warning. 30 warns as very short, 50 to
  // 5000 passes silently, 6000 warns as very long; a negative or unreadable one is an error.
  const QVariant distance_value = job.value("distance", 0);
  const auto finite_distance = finite_number(distance_value);
  const double distance = finite_distance.value_or(0);
  if (!finite_distance) {
    r.errors << not_finite("Distance", distance_value);
  } else if (distance < 0) {
    r.errors << "Distance cannot be negative";
  } else if (distance == 0) {
    r.warnings << "Distance is 0km - job may not appear in game (1km+ recommended)";
  } else if (distance < 50) {
    r.warnings << "Very short distance: " + format_number(distance_value) + "km";
  } else if (distance > 5000) {
    r.warnings << "Very long distance: " + format_number(distance_value) + "km";
  }
  const QVariant urgency = job.value("urgency", 0);
  // Unlike the distance, urgency must be held as a number: the text "1" becomes -1, which is
  // outside the three allowed levels. A missing urgency is 0.
  const double level = is_number(urgency) ? urgency.toDouble() : -1;
  const bool urgency_ok = level == 0 || level == 1 || level == 2;
  if (!urgency_ok) r.errors << "Invalid urgency level: " + format_number(urgency) + " (must be 0, 1, or 2)";
  const QVariant ferry_time_value = job.value("ferry_time", 0);
  const QVariant ferry_price_value = job.value("ferry_price", 0);
  const auto ferry_time_number = finite_number(ferry_time_value);
  const auto ferry_price_number = finite_number(ferry_price_value);
  if (!ferry_time_number) r.errors << not_finite("Ferry time", ferry_time_value);
  if (!ferry_price_number) r.errors << not_finite("Ferry price", ferry_price_value);
  // The two are compared only when both are readable, as an unreadable one is already an error. A
  // ferry time of 90 with a price of 0 gives a warning.
  if (ferry_time_number && ferry_price_number) {
    const double ferry_time = *ferry_time_number;
    const double ferry_price = *ferry_price_number;
    if (ferry_time > 0 && ferry_price == 0) r.warnings << "Ferry time set but no ferry price";
    if (ferry_price > 0 && ferry_time == 0) r.warnings << "Ferry price set but no ferry time";
  }
  r.valid = r.errors.isEmpty();
  return r;
}

SaveGameValidator& get_save_validator() {
  // Shared by its callers, so its `errors` and `warnings` hold the findings of whoever called
  // validate_save last.
  static SaveGameValidator instance;
  return instance;
}

JobDataValidator& get_job_validator() {
  static JobDataValidator instance;
  return instance;
}

}  // namespace halv
