/*
 * Turns stored job fields into the texts and numbers of the history cells. Dates are trimmed to a
 * form Qt can parse and printed back, numbers that cannot be read become 0, and amounts are
 * rounded before their commas go in. row_distance_km reads its fields through number_or_zero, so
 * an unreadable driven distance falls through to the second field.
 */
#include "ui/history/job_row_format.h"

#include <cmath>

#include <QDateTime>
#include <QRegularExpression>

namespace halv::history {

QString format_stored_date(const QString& stored) {
  if (stored.isEmpty()) return QStringLiteral("—");
  QString iso = stored.trimmed();
  if (iso.endsWith(QLatin1Char('Z'))) iso.chop(1), iso += QStringLiteral("+00:00");
  // Qt reads at most milliseconds; the job tables write microseconds.
  static const QRegularExpression long_fraction(QStringLiteral("(\\.\\d{3})\\d+"));
  // "14:00:07.123456+00:00" becomes "14:00:07.123+00:00"; the offset after the digits stays.
  iso.replace(long_fraction, QStringLiteral("\\1"));
  QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
  if (!parsed.isValid()) return stored.left(16);
  // Shown as stored: the wall-clock fields of the text, whatever its offset.
  return parsed.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

double number_or_zero(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return 0.0;
  bool ok = false;
  const double v = value.toDouble(&ok);
  // Text such as "inf" converts without error, so finiteness is tested too.
  return ok && std::isfinite(v) ? v : 0.0;
}

double row_distance_km(const QVariantMap& job) {
  const double driven = number_or_zero(job.value(QStringLiteral("distance_driven_km")));
  if (driven != 0.0) return driven;
  return number_or_zero(job.value(QStringLiteral("distance_km")));
}

QString format_grouped(double value, int decimals) {
  // std::nearbyint rounds ties to even in the default rounding mode.
  const double scale = std::pow(10.0, decimals);
  const double rounded = std::nearbyint(value * scale) / scale;
  QString text = QString::number(std::fabs(rounded), 'f', decimals);
  const int dot = text.indexOf(QLatin1Char('.'));
  int int_end = dot < 0 ? text.size() : dot;
  // Goes from the right so that earlier positions stay valid: "1234567.8" gets commas at 4, then
  // at 1.
  for (int i = int_end - 3; i > 0; i -= 3) text.insert(i, QLatin1Char(','));
  if (rounded < 0) text.prepend(QLatin1Char('-'));
  return text;
}

QString capitalized(const QString& text) {
  if (text.isEmpty()) return text;
  return text.left(1).toUpper() + text.mid(1).toLower();
}

}  // namespace halv::history
