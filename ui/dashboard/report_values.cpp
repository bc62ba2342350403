/*
 * Turns report and event records, which are loosely typed maps, into the finished texts of the
 * history entries and the details window. Values are tried under one key and then another, with a
 * default at the end, so an incomplete record still gives something to show. Defaults used in an
 * entry are named in `missing` for the caller to log. Nothing here keeps state, and the records
 * are not changed.
 */
#include "ui/dashboard/report_values.h"
#include "app/shown_words.h"
#include "app/translations.h"

#include <algorithm>
#include <cmath>

#include <QLocale>
#include <QMetaType>

#include "ui/dashboard/dashboard_values.h"
#include "ui/dashboard/dashboard_text.h"

namespace halv::dashboard {

namespace {

// The shortest decimals that read back as the same real, never in exponent form.
QString shortest_decimals(double value) {
  QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
  // A whole real keeps a decimal part, so 12 stored as a real reads "12.0". `money_grouped` also
  // relies on there being a dot to split at.
  if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
  return text;
}

// Expects digits only, without sign or decimals. A comma goes in where the digits left are a
// multiple of three: "1234567" gives "1,234,567", and the test on `i` keeps "123456" from starting
// with one.
QString group_thousands(const QString& digits) {
  QString out;
  const int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += QLatin1Char(',');
    out += digits[i];
  }
  return out;
}

// A non-empty text, else nothing.
QString text_of(const QVariantMap& map, const QString& key) {
  // A value of another type, such as a number, counts as absent, so the callers go on to their
  // next key or default.
  const QVariant v = map.value(key);
  if (v.typeId() == QMetaType::QString) return v.toString();
  return QString();
}

}  // namespace

// Keeps the form in which the value was stored: the integer 1500 gives "1500", the real 1500 gives
// "1500.0", and a text comes back unchanged, even when empty. The fallback stands in for
// infinities, NaN and other types.
QString number_as_written(const QVariant& value, const QString& fallback) {
  if (is_integer_type(value)) return value.toString();
  if (is_real_type(value)) {
    const double d = value.toDouble();
    if (!std::isfinite(d)) return fallback;
    return shortest_decimals(d);
  }
  if (value.typeId() == QMetaType::QString) return value.toString();
  return fallback;
}

// Whole amounts drop their decimals and others keep the shortest ones: -1500 gives "-1,500" and
// 12345.5 gives "12,345.5". The sign is set aside first, so that the grouping sees digits alone.
QString money_grouped(double value) {
  if (!std::isfinite(value)) return QStringLiteral("0");
  const bool negative = value < 0;
  const double magnitude = std::fabs(value);
  QString whole, fraction;
  // The limit keeps the cast within the range of qint64; larger amounts take the text path below.
  if (magnitude == std::floor(magnitude) && magnitude < 1e18) {
    whole = QString::number(static_cast<qint64>(magnitude));
  } else {
    const QString text = shortest_decimals(magnitude);
    const auto dot = text.indexOf(QLatin1Char('.'));
    whole = text.left(dot);
    fraction = text.mid(dot);
  }
  return (negative ? QStringLiteral("-") : QString()) + group_thousands(whole) + fraction;
}

double number_of(const QVariantMap& map, const QString& key, double fallback) {
  return read_number(map, key).value_or(fallback);
}

ReportEntryTexts report_entry_texts(const QVariantMap& record) {
  ReportEntryTexts t;
  t.job = record.value(QStringLiteral("_type")).toString() == QStringLiteral("job");
  t.accent = t.job ? QStringLiteral("#00FF88") : QStringLiteral("#00B4FF");
  t.details_title = t.job ? get_tr(QStringLiteral("report_texts.details_job"), u("Szczegóły Zlecenia"))
                          : get_tr(QStringLiteral("report_texts.details_day"), u("Szczegóły Dnia"));

  QString date = text_of(record, QStringLiteral("date"));
  // The first ten characters of a date and time are its date when written like 2024-05-01T08:30.
  if (date.isEmpty()) date = text_of(record, QStringLiteral("start_datetime")).left(10);
  if (date.isEmpty()) {
    date = get_tr(QStringLiteral("report_texts.no_date"), u("Brak daty"));
    t.missing << QStringLiteral("date");
  }
  QString time = text_of(record, QStringLiteral("time"));
  if (time.isEmpty()) time = text_of(record, QStringLiteral("start_game_time"));
  if (time.isEmpty()) {
    time = QStringLiteral("--:--");
    t.missing << QStringLiteral("time");
  }
  time = time_in_language(time);
  const QString dot = u(" • ");
  t.header = (t.job ? get_tr(QStringLiteral("report_texts.job"), u("🚛 Zlecenie"))
                    : get_tr(QStringLiteral("report_texts.day"), u("📅 Dzień"))) +
             dot + date + dot + time;

  if (t.job) {
    QString cargo = text_of(record, QStringLiteral("cargo"));
    if (cargo.isEmpty()) {
      cargo = get_tr(QStringLiteral("report_texts.unknown_cargo"), u("Nieznany ładunek"));
      t.missing << QStringLiteral("cargo");
    }
    const auto profit = read_number(record, QStringLiteral("profit"));
    if (!profit) t.missing << QStringLiteral("profit");
    // A missing profit and a profit of zero both read "0", but only the missing one is reported in
    // `missing`. Without the zero test a stored real would show as "0.0".
    const QString profit_text =
        profit && *profit != 0.0 ? number_as_written(record.value(QStringLiteral("profit"))) : QStringLiteral("0");
    // The distance the job drove; only a job still running (or one whose drive was never
    // measured) shows its planned distance, and says so.
    auto distance = read_number(record, QStringLiteral("distance_driven_km"));
    const bool running = text_of(record, QStringLiteral("status")) == QLatin1String("ACTIVE");
    bool planned_shown = false;
    // A running job with 0 km driven and 742.36 km planned shows "742.4 km" with the plan mark. A
    // job that is not running and has a stored distance of 0 keeps it and shows "0.0".
    if (!distance || (running && *distance <= 0.0)) {
      const auto planned = read_number(record, QStringLiteral("distance_planned_km"));
      if (planned && *planned > 0.0) {
        distance = planned;
        planned_shown = true;
      }
    }
    if (!distance) t.missing << QStringLiteral("distance_driven_km");
    const QString distance_text = distance ? QString::number(*distance, 'f', 1) : QStringLiteral("0");
    t.summary = u("📦 ") + cargo + get_tr(QStringLiteral("report_texts.profit"), u(" | 💰 Zysk: ")) + profit_text +
                u(" € | 🛣️ ") + distance_text + u(" km") +
                (planned_shown ? get_tr(QStringLiteral("report_texts.planned"), u(" (plan)")) : QString());
  } else {
    auto drive = read_number(record, QStringLiteral("total_drive_sec"));
    // Records from `generate_daily_report` carry this key instead of the total.
    if (!drive) drive = read_number(record, QStringLiteral("drive_sec"));
    if (!drive) t.missing << QStringLiteral("total_drive_sec");
    // Part minutes are dropped: 5430 seconds make 90 minutes. The cap keeps the cast in range for
    // absurd values, and zero or negative times give 0.
    const qint64 minutes = drive && *drive > 0 ? static_cast<qint64>(std::floor(std::min(*drive, 1e15) / 60.0)) : 0;
    // A stored count wins over the list, and a negative one shows as 0. Without a count the
    // violations listed in the record are counted.
    auto count = read_number(record, QStringLiteral("violations_count"));
    qint64 violations = 0;
    if (count)
      violations = static_cast<qint64>(std::max(0.0, *count));
    else
      violations = record.value(QStringLiteral("violations")).toList().size();
    t.summary = get_tr(QStringLiteral("report_texts.driving"), u("⚙️ Jazda: ")) + format_hhmm(minutes * 60) +
                get_tr(QStringLiteral("report_texts.violations"), u(" | ⚠️ Naruszenia: ")) +
                QString::number(violations);
  }
  return t;
}

DetailEventTexts detail_event_texts(const QVariantMap& event) {
  DetailEventTexts t;
  QString time = text_of(event, QStringLiteral("time"));
  if (time.isEmpty()) time = text_of(event, QStringLiteral("game_time"));
  if (time.isEmpty()) time = QStringLiteral("--:--");
  const auto odometer = read_number(event, QStringLiteral("odometer"));
  // Clamped before rounding so that the result fits a 64-bit integer; 120345.6 shows as 120346.
  const QString odometer_text = odometer ? QString::number(std::llround(std::clamp(*odometer, -1e15, 1e15))) : QString();
  // An event time that names its weekday too shows the weekday once, in the chosen language.
  const WeekdayAndClock parts = split_weekday(time);
  QString day = text_of(event, QStringLiteral("day"));
  // The event's own day comes first, and the weekday found in the time text is used only without
  // it.
  if (day.isEmpty()) day = parts.weekday;
  // The trim removes the separators left over at either end when the day or the odometer has no
  // text.
  t.header = (weekday_in_language(day) + QLatin1Char(' ') + parts.clock + QStringLiteral("   ") + odometer_text)
                 .trimmed();
  t.description = recomposed_in_language(text_of(event, QStringLiteral("description")));
  if (t.description.isEmpty()) {
    // A job's cost: its kind, its amount and where it was paid.
    const QString type = text_of(event, QStringLiteral("type"));
    // The kind is brought to one spelling before it is translated, so "FUEL" and "fuel" are both
    // looked up as "Fuel".
    t.description = type.isEmpty() ? get_tr(QStringLiteral("report_texts.event"), u("Zdarzenie"))
                                   : cost_kind_in_language(type.left(1).toUpper() + type.mid(1).toLower());
    if (const auto amount = read_number(event, QStringLiteral("amount")))
      t.description += u(": ") + money_grouped(*amount) + u(" €");
    if (event.contains(QStringLiteral("location")))
      t.description += u(" – ") + place_in_language(text_of(event, QStringLiteral("location")));
  }
  return t;
}

// Daily events and job costs share one details window, so `detail_event_texts` has to cope with
// both kinds. An empty `events` list falls through to the costs, and with neither key the result
// is an empty list, for which the window shows its own text.
QVariantList record_detail_events(const QVariantMap& record) {
  const QVariantList events = record.value(QStringLiteral("events")).toList();
  if (!events.isEmpty()) return events;
  return record.value(QStringLiteral("cost_events")).toList();
}

}  // namespace halv::dashboard
