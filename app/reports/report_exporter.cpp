/*
 * Builds the Polish job and daily reports as plain text from a QVariantMap and writes them to the
 * path the caller names. Each export call formats the whole text in memory first and only then
 * passes it to the file writer, so a value that cannot be formatted stops the export before the
 * file is touched. The field readers replace missing values with defaults, but a number field
 * holding something else throws; the text builder catches this and returns it through its error
 * string. The export calls log both kinds of failure and return false.
 */
#include "app/reports/report_exporter.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "app/file_writer.h"
#include "app/shown_words.h"


namespace halv {

Q_LOGGING_CATEGORY(lc_export, "reports.export")

namespace {

const QString kRule = QString(42, QLatin1Char('='));
const QString kDash = QString(42, QLatin1Char('-'));
const QString kShort = QStringLiteral("  ") + QString(32, QLatin1Char('-'));

struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An empty string counts as missing here, so text() replaces it with the fallback. number() has
// its own narrower test, and there an empty string is an error.
bool missing(const QVariant& v) {
  return !v.isValid() || v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isEmpty());
}

// A number field: its default when missing, an error when it holds something else.
double number(const QVariantMap& r, const char* key, double fallback = 0) {
  const QVariant v = r.value(QLatin1String(key));
  if (!v.isValid() || v.isNull()) return fallback;
  bool ok = false;
  const double d = v.toDouble(&ok);
  if (!ok || !std::isfinite(d) || v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QVariantMap)
    throw FormatError(QStringLiteral("%1 is not a number").arg(QLatin1String(key)).toStdString());
  return d;
}

QString text(const QVariantMap& r, const char* key, const QString& fallback) {
  const QVariant v = r.value(QLatin1String(key));
  return missing(v) ? fallback : v.toString();
}

// printf rounds an exact half to even (1234.5 -> "1234").
QString fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return QString::fromLatin1(buf);
}

// ",.0f" / ",.1f": a comma between groups of three digits.
QString grouped(double v, int decimals) {
  QString s = fixed(v, decimals);
  // The sign comes off first; otherwise "-123" would get a comma right after the minus.
  const bool negative = s.startsWith(QLatin1Char('-'));
  if (negative) s.remove(0, 1);
  qsizetype int_end = s.indexOf(QLatin1Char('.'));
  if (int_end < 0) int_end = s.size();
  // Works from the right so that an insertion does not shift the positions still to come:
  // "1234567.5" has int_end 7 and gets commas at 4 and then 1, giving "1,234,567.5".
  for (qsizetype i = int_end - 3; i > 0; i -= 3) s.insert(i, QLatin1Char(','));
  return negative ? QLatin1Char('-') + s : s;
}

QString money(double v) { return fixed(v, 2); }

bool write_file(const QString& path, const QString& content, QString* error) {
  return write_file_whole(path, content.toUtf8(), FileDurability::synced, error);
}

}  // namespace

// Leftover seconds are dropped: 5459 is one hour and 1859 seconds, shown as "1h 30min".
QString ReportExporter::_format_sec(qint64 seconds) {
  const qint64 hours = seconds / 3600;
  const qint64 minutes = (seconds % 3600) / 60;
  return QStringLiteral("%1h %2min").arg(hours).arg(minutes);
}

// Cost total and profit are printed as the report gives them, not recomputed from the single
// costs. `error` is written only on failure, so the caller must pass a valid pointer to an empty
// string to tell the outcomes apart.
QString ReportExporter::job_report_text(const QVariantMap& r, QString* error) {
  try {
    QStringList l;
    l << kRule << QStringLiteral("        NIMBREL HALVESTA - RAPORT ZLECENIA") << kRule << QString();
    // Both cities go into one arg() call, which substitutes them in a single pass; with chained
    // calls a "%2" inside the first name would be taken for a placeholder.
    l << QStringLiteral("Zlecenie: %1 → %2").arg(text(r, "source_city", "?"), text(r, "destination_city", "?"));
    l << QStringLiteral("Ładunek: %1").arg(text(r, "cargo", "?"));
    l << QStringLiteral("Dystans: %1 km (Plan: %2 km)")
             .arg(fixed(number(r, "distance_driven_km"), 1), fixed(number(r, "distance_planned_km"), 1));
    l << QString();
    l << QStringLiteral("Start: %1").arg(text(r, "start_game_time", "--:--"));
    l << QStringLiteral("Koniec: %1").arg(text(r, "end_game_time", "--:--"));
    const qint64 duration = static_cast<qint64>(std::floor(number(r, "duration_minutes")));
    l << QStringLiteral("Czas trwania: %1h %2min").arg(duration / 60).arg(duration % 60);
    l << QString();
    l << kDash << QStringLiteral("FINANSE") << kDash;
    const double base = number(r, "revenue_base"), revenue = number(r, "revenue_total");
    l << QStringLiteral("Przychód:");
    l << QStringLiteral("  Wypłata podstawowa:    %1 €").arg(money(base));
    // The part of the total not covered by the base pay: 1200 base and 1500 total show 300.00.
    // When revenue_base is missing, the whole total appears here.
    l << QStringLiteral("  Inne bonusy:           %1 €").arg(money(revenue - base));
    l << kShort;
    l << QStringLiteral("  Razem przychód:        %1 €").arg(money(revenue));
    l << QString();
    l << QStringLiteral("Koszty:");
    l << QStringLiteral("  Paliwo:                %1 €").arg(money(number(r, "cost_fuel")));
    l << QStringLiteral("  Bramki:                %1 €").arg(money(number(r, "cost_toll")));
    l << QStringLiteral("  Promy:                 %1 €").arg(money(number(r, "cost_ferry")));
    l << QStringLiteral("  Mandaty/Inne:          %1 €").arg(money(number(r, "cost_fines") + number(r, "cost_damage")));
    l << kShort;
    l << QStringLiteral("  Razem koszty:          %1 €").arg(money(number(r, "cost_total")));
    l << QString();
    l << kRule;
    l << QStringLiteral("ZYSK:                    %1 €").arg(money(number(r, "profit")));
    l << kRule << QString();
    const QString reason = text(r, "cancel_reason", QString());
    // Cancel details are printed only together with a reason; without one they are ignored.
    if (!reason.isEmpty()) {
      l << QStringLiteral("UWAGA: ZLECENIE ANULOWANE") << QStringLiteral("Powód: %1").arg(reason);
      const QString details = text(r, "cancel_details", QString());
      if (!details.isEmpty())
        l << QStringLiteral("Szczegóły: %1").arg(cancellation_reason_in_language(details, QStringLiteral("pl")).value_or(details)) << QString();
    }
    const QVariantList costs = r.value(QStringLiteral("cost_events")).toList();
    if (!costs.isEmpty()) {
      l << QStringLiteral("Szczegóły kosztów:");
      for (const QVariant& c : costs) {
        const QVariantMap e = c.toMap();
        l << QStringLiteral("- %1 | %2 | %3 € | %4")
                 .arg(text(e, "time", "--:--"), text(e, "type", "?").toUpper(), money(number(e, "amount")),
                      text(e, "location", "?"));
      }
    }
    return l.join(QLatin1Char('\n')) + QLatin1Char('\n');
  } catch (const std::exception& e) {
    *error = QString::fromUtf8(e.what());
    return {};
  }
}

QString ReportExporter::daily_report_text(const QVariantMap& r, QString* error) {
  try {
    QStringList l;
    l << kRule << QStringLiteral("        NIMBREL HALVESTA - RAPORT DZIENNY") << kRule << QString();
    l << QStringLiteral("Data: %1").arg(text(r, "date", "?")) << QString();
    const QVariantList events = r.value(QStringLiteral("events")).toList();
    // The day's first and last odometer: the report's own, else its events' (a day not yet
    // ended has no end odometer of its own). Its distance is never negative.
    double start = number(r, "start_odometer"), end = number(r, "end_odometer");
    QString end_time = text(r, "end_game_time", QString());
    // Noted before the loop because end_time changes inside it. An end time given by the report is
    // kept even when an event raises the end odometer.
    const bool own_end = !end_time.isEmpty();
    for (const QVariant& v : events) {
      const QVariantMap e = v.toMap();
      const double km = number(e, "odometer");
      if (!(km > 0)) continue;
      if (!(start > 0)) start = km;
      // With no readings in the report, events at 1000, 1250 and 1250 km give start 1000 and end
      // 1250. The >= lets the last of equal readings set the end time. A report end of 1300 would
      // not be lowered by these events.
      if (km >= end) {
        end = km;
        if (!own_end) end_time = text(e, "time", QString());
      }
    }
    if (end_time.isEmpty()) end_time = QStringLiteral("--:--");
    // Both readings are needed: without a start, the subtraction would count the whole odometer as
    // the day's distance.
    const double driven = start > 0 && end > start ? end - start : 0.0;
    l << QStringLiteral("Start: %1 | Odometr: %2 km").arg(text(r, "start_game_time", "--:--"), grouped(start, 0));
    l << QStringLiteral("Koniec: %1 | Odometr: %2 km").arg(end_time, grouped(end, 0));
    l << QStringLiteral("Przejechano: %1 km").arg(grouped(driven, 1)) << QString();
    l << kDash << QStringLiteral("CZASY PRACY (EU 561/2006)") << kDash;
    // A missing total shows as "0h 0min"; one that is not a number throws through the lambda to
    // the catch below.
    const auto sec = [&](const char* key) { return _format_sec(static_cast<qint64>(std::floor(number(r, key)))); };
    l << QStringLiteral("Czas jazdy:        %1").arg(sec("total_drive_sec"));
    l << QStringLiteral("Czas pracy:        %1").arg(sec("total_work_sec"));
    l << QStringLiteral("Przerwy:           %1").arg(sec("total_break_sec")) << QString();
    l << kDash << QStringLiteral("ZDARZENIA DNIA") << kDash;
    for (const QVariant& v : events) {
      const QVariantMap e = v.toMap();
      l << QStringLiteral("%1 | %2").arg(text(e, "time", "--:--"), text(e, "description", "?"));
    }
    if (events.isEmpty()) l << QStringLiteral("Brak zarejestrowanych zdarzeń.");
    l << QString();
    l << kDash << QStringLiteral("NARUSZENIA") << kDash;
    QVariantList violations = r.value(QStringLiteral("violations")).toList();
    // A day whose violations were only recorded as its events lists them from there.
    if (violations.isEmpty())
      for (const QVariant& v : events)
        if (text(v.toMap(), "type", QString()) == QLatin1String("violation")) violations << v;
    for (const QVariant& v : violations) l << QStringLiteral("❌ %1").arg(text(v.toMap(), "description", "?"));
    if (violations.isEmpty()) l << QStringLiteral("✅ Brak naruszeń");
    l << QString() << kRule;
    return l.join(QLatin1Char('\n')) + QLatin1Char('\n');
  } catch (const std::exception& e) {
    *error = QString::fromUtf8(e.what());
    return {};
  }
}

// The order around && matters: after a formatting error write_file is not called, so the empty
// text is not written. The same string carries the failure of either step into the log.
bool ReportExporter::export_job_report_txt(const QVariantMap& report, const QString& file_path) {
  QString error;
  const QString content = job_report_text(report, &error);
  if (error.isEmpty() && write_file(file_path, content, &error)) return true;
  qCCritical(lc_export).noquote() << QStringLiteral("[EXPORT] Failed to export job report TXT: %1").arg(error);
  return false;
}

bool ReportExporter::export_daily_report_txt(const QVariantMap& report, const QString& file_path) {
  QString error;
  const QString content = daily_report_text(report, &error);
  if (error.isEmpty() && write_file(file_path, content, &error)) return true;
  qCCritical(lc_export).noquote() << QStringLiteral("[EXPORT] Failed to export daily report TXT: %1").arg(error);
  return false;
}

}  // namespace halv
