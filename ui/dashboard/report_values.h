#pragma once
// Texts of the report views (history entries, details, the job report and the job summary)
// read from report dictionaries. Values come from report files and the reports database, so
// a missing key, a null or a value of the wrong kind reads as the view's default.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace halv::dashboard {

// A number as the report file writes it: a whole number without decimals ("12500"), a real
// with its shortest decimals and at least one ("123.4", "100.0"). A text is shown as it is.
// Missing, null or anything else gives `fallback`.
QString number_as_written(const QVariant& value, const QString& fallback = QStringLiteral("0"));

// Money with a comma between groups of three digits: "12,500", "-1,234.5". A whole value,
// stored as an integer or as a real, has no decimals; a fraction keeps its shortest decimals.
QString money_grouped(double value);

// A finite number of a dictionary (integers and reals; texts, bools and nulls are not
// numbers), else the default.
double number_of(const QVariantMap& map, const QString& key, double fallback = 0.0);

// One history entry, as the reports list shows it.
struct ReportEntryTexts {
  bool job = false;
  QString accent;   // "#00FF88" job, "#00B4FF" daily
  QString header;   // "🚛 Zlecenie • 2026-03-05 • 14:00"
  QString summary;  // the line below the header
  QString details_title;
  QStringList missing;  // keys the record lacked and that show their defaults
};
// A record marked "_type" "job" is a job entry; anything else a daily one.
ReportEntryTexts report_entry_texts(const QVariantMap& record);

// One event of the details dialog: its header line and its description.
struct DetailEventTexts {
  QString header;
  QString description;
};
DetailEventTexts detail_event_texts(const QVariantMap& event);

// The events the details dialog of a record shows: its "events", else its "cost_events",
// else none.
QVariantList record_detail_events(const QVariantMap& record);

}  // namespace halv::dashboard
