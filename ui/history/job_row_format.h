#pragma once
// How the history tables turn the stored fields of a job record into cell texts.
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace halv::history {

// A stored ISO 8601 date-time as "yyyy-MM-dd HH:mm" exactly as stored (no zone conversion);
// text that does not parse shows its first 16 characters, nothing shows "—".
QString format_stored_date(const QString& stored);
// The driven distance: distance_driven_km when non-zero, else distance_km, else 0.
double row_distance_km(const QVariantMap& job);
// A field as a number; missing, null or non-numeric values count as 0.
double number_or_zero(const QVariant& value);
// "1,234,568" style: comma thousands separator, `decimals` places, ties to the even digit.
QString format_grouped(double value, int decimals);
// First letter upper-case, the rest lower-case.
QString capitalized(const QString& text);

}  // namespace halv::history
