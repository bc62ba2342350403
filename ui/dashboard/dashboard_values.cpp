/*
 * Reads single values out of loosely typed maps and turns them into the texts and colours shown on
 * the dashboard. The map readers check the stored type first and fall back to a default or to
 * nothing, with read_count and job_mass_text building on read_number. Status texts are classified
 * by searching for keywords in a fixed order. Weekday handling rests on one table searched by
 * weekday_of: split_weekday uses it to recognise a leading day, weekday_in_language to translate
 * one, and time_in_language joins the two. Translations are looked up on each call, so results
 * follow the language in use at that moment.
 */
#include "ui/dashboard/dashboard_values.h"

#include <cmath>
#include <limits>

#include <QMetaType>
#include <QRegularExpression>

#include "app/translations.h"

namespace halv::dashboard {

// Tests the type actually stored, not whether it could be converted: QVariant would also turn "12"
// or true into a number, and those must not pass as counters.
bool is_integer_type(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

bool is_real_type(const QVariant& v) { return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float; }

// A missing key yields an invalid QVariant, whose type is not Bool, so it takes the default by the
// same test as a wrong type.
bool read_bool(const QVariantMap& map, const QString& key, bool default_value) {
  const QVariant v = map.value(key);
  return v.typeId() == QMetaType::Bool ? v.toBool() : default_value;
}

// NaN and infinity are refused here, so callers can compare, round and convert the result without
// checking again.
std::optional<double> read_number(const QVariantMap& map, const QString& key) {
  const QVariant v = map.value(key);
  if (!is_numeric_type(v)) return std::nullopt;
  const double d = v.toDouble();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// The default stands only for a missing or unusable value; a negative number is usable and gives 0
// even when the default is something else. With a default of 10, a missing key gives 10, -5 gives
// 0 and 59.9 gives 59.
qint64 read_count(const QVariantMap& map, const QString& key, qint64 default_value) {
  const auto d = read_number(map, key);
  if (!d) return default_value;
  if (*d <= 0) return 0;
  // Far beyond any real counter; keeps the conversion defined.
  constexpr double kMax = 1e15;
  return static_cast<qint64>(std::floor(std::min(*d, kMax)));
}

// An empty text is still a value, so callers can tell it from a missing key, which gives nothing.
std::optional<QString> read_text(const QVariantMap& map, const QString& key) {
  const QVariant v = map.value(key);
  if (v.typeId() != QMetaType::QString) return std::nullopt;
  return v.toString();
}

QVariantMap read_map(const QVariantMap& map, const QString& key) {
  const QVariant v = map.value(key);
  return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

// Leftover seconds are dropped, not rounded: 3725 is 1 hour and 125 seconds, shown as "01:02".
// Hours don't wrap at 24, and 2 is only a minimum width, so long totals simply grow wider.
QString format_hhmm(qint64 seconds) {
  if (seconds < 0) seconds = 0;
  const qint64 hours = seconds / 3600;
  const qint64 minutes = (seconds % 3600) / 60;
  return QStringLiteral("%1:%2").arg(hours, 2, 10, QLatin1Char('0')).arg(minutes, 2, 10, QLatin1Char('0'));
}

// The limit keeps Polish letters, such as ł at U+0142. Trimming comes last because removing a
// leading emoji leaves its space behind: "🚚 W drodze" becomes " W drodze" and then "W drodze".
QString clean_status_text(const QString& text) {
  QString out;
  out.reserve(text.size());
  // Surrogate pairs are above U+024F by definition, so dropping code units above it drops them.
  for (const QChar c : text)
    if (c.unicode() <= 0x024F) out.append(c);
  return out.trimmed();
}

namespace {

struct KeywordRow {
  std::initializer_list<const char*> keywords;
  const char* icon;
  const char* colour;
};

// A case-sensitive search for parts of words, which is why the callers need text that is already
// in lower case.
bool contains_any(const QString& text, std::initializer_list<const char*> keywords) {
  for (const char* k : keywords)
    if (text.contains(QString::fromUtf8(k))) return true;
  return false;
}

}  // namespace

bool is_cancel_status(const QString& lower_text) {
  return contains_any(lower_text, {"anulowane", "cancelled", "anulowano"});
}

// The order of the tests decides, since one text can hold keywords of several rows: "cancelled:
// speed" is red, not orange, because the violation row comes first. tracking_active matters only
// for the driving row, where "w drodze" is green with tracking and gold without. A text matching
// no row gets the plain driving style.
StatusStyle status_style(const QString& lower_text, bool tracking_active) {
  if (contains_any(lower_text, {"przekroczono", "speed", "teleport", "violated"}))
    return {QStringLiteral("warning"), QStringLiteral("#FF3333")};
  if (is_cancel_status(lower_text)) return {QStringLiteral("warning"), QStringLiteral("#FF9800")};
  // The tracker's English loading text ("Head to the job pickup") also holds "pickup".
  if (lower_text.contains(QLatin1String("head to"))) return {QStringLiteral("loading"), QStringLiteral("#FFD700")};
  if (contains_any(lower_text, {"podjedź", "pickup", "naczepę", "trailer"}))
    return {QStringLiteral("pickup"), QStringLiteral("#FFD700")};
  if (contains_any(lower_text, {"załadunek", "loading", "kieruj", "head to", "odbiór"}))
    return {QStringLiteral("loading"), QStringLiteral("#FFD700")};
  if (contains_any(lower_text, {"w drodze", "en route", "driving", "on the way"}))
    return tracking_active ? StatusStyle{QStringLiteral("tracking"), QStringLiteral("#4CAF50")}
                           : StatusStyle{QStringLiteral("driving"), QStringLiteral("#FFD700")};
  if (contains_any(lower_text, {"gratulacje", "dostarczone", "delivered", "dostawa", "success"}))
    return {QStringLiteral("success"), QStringLiteral("#4CAF50")};
  return {QStringLiteral("driving"), QStringLiteral("#FFD700")};
}

// Tries the keys in order and returns at the first number above 0, so a zero under "mass" doesn't
// hide a good value under a later key.
std::optional<QString> job_mass_text(const QVariantMap& job) {
  static const char* const kKeys[] = {"mass", "cargo_mass_kg", "cargo_mass", "cargoMass", "job_cargo_mass"};
  for (const char* key_text : kKeys) {
    const QString key = QString::fromLatin1(key_text);
    const QVariant v = job.value(key);
    std::optional<double> value = read_number(job, key);
    if (!value && v.typeId() == QMetaType::QString) {
      // A number sent as text still reads as a number.
      bool ok = false;
      const double d = v.toString().trimmed().toDouble(&ok);
      if (ok && std::isfinite(d)) value = d;
    }
    if (!value || *value <= 0) continue;
    double kg = *value;
    // The unit has to be inferred: a key containing "kg" or a value above 500 means kilograms,
    // anything else tonnes. So "mass" 18.5 becomes 18500 kg and "mass" 18500 stays as it is, both
    // shown as "18.5 t", while "cargo_mass_kg" 450 gives "450 kg".
    if (!(key.contains(QLatin1String("kg"), Qt::CaseInsensitive) || kg > 500)) kg *= 1000.0;
    if (kg >= 1000.0) return QString::number(kg / 1000.0, 'f', 1) + QStringLiteral(" t");
    return QString::number(static_cast<qint64>(std::llround(kg))) + QStringLiteral(" kg");
  }
  return std::nullopt;
}

// The limit is tested first because a value beyond it has passed the warning too; this needs
// warning_from to be no greater than limit. With 28800 and 32400, a value of 30000 is gold.
QString limit_colour(qint64 value, qint64 warning_from, qint64 limit) {
  if (value >= limit) return QStringLiteral("#FF4444");
  if (value >= warning_from) return QStringLiteral("#FFD700");
  return QStringLiteral("#FFFFFF");
}

QString since_break_colour(qint64 seconds) {
  if (seconds < 10800) return QStringLiteral("#00FF41");
  if (seconds < 14400) return QStringLiteral("#FFD700");
  return QStringLiteral("#FF4444");
}

namespace {

// Unused places in others are nullptr and are skipped when matching. A form added there counts as
// a full name when it is longer than four characters.
struct WeekdayForms {
  const char* key;        // "ui.days." + key is the short name, + full the full one
  const char* full;
  const char* en_short;   // the texts used when the language file has none
  const char* en_full;
  const char* others[4];  // every other form the program or the game writes
};

// The weekday forms that reach event times and days: the clock's and the plug-in's English
// short names, the English and Polish names of both language files, and the three-letter
// Polish marks the event check has always known.
const WeekdayForms kWeekdays[] = {
    {"mon", "monday", "Mon", "Monday", {"Pon", "Poniedziałek", nullptr, nullptr}},
    {"tue", "tuesday", "Tue", "Tuesday", {"Wt", "Wto", "Wtorek", nullptr}},
    {"wed", "wednesday", "Wed", "Wednesday", {"Śr", "Śro", "Środa", nullptr}},
    {"thu", "thursday", "Thu", "Thursday", {"Czw", "Czwartek", nullptr, nullptr}},
    {"fri", "friday", "Fri", "Friday", {"Pt", "Pią", "Piątek", nullptr}},
    {"sat", "saturday", "Sat", "Saturday", {"Sob", "Sobota", nullptr, nullptr}},
    {"sun", "sunday", "Sun", "Sunday", {"Nd", "Nie", "Niedziela", nullptr}},
};

// The weekday a word names and whether it is the full name; nullptr for any other word.
const WeekdayForms* weekday_of(const QString& word, bool* full) {
  // Accepts nullptr for the empty places in others; the comparison ignores case, also for letters
  // such as Ś.
  auto same = [&](const char* form) { return form && word.compare(QString::fromUtf8(form), Qt::CaseInsensitive) == 0; };
  for (const WeekdayForms& d : kWeekdays) {
    // The current language's own names are compared as well, so a translated day is recognised
    // even when the table doesn't list it.
    const QString short_text = get_tr(QStringLiteral("ui.days.") + QLatin1String(d.key), QLatin1String(d.en_short));
    const QString full_text = get_tr(QStringLiteral("ui.days.") + QLatin1String(d.full), QLatin1String(d.en_full));
    *full = same(d.en_full) || word.compare(full_text, Qt::CaseInsensitive) == 0;
    if (*full || same(d.en_short) || word.compare(short_text, Qt::CaseInsensitive) == 0) return &d;
    // The remaining forms carry no mark, so length tells them apart. It is counted in QString
    // characters, not UTF-8 bytes: "Środa" has 5 and is full, "Śro" has 3 and is short.
    for (const char* other : d.others) {
      if (same(other)) {
        *full = QString::fromUtf8(other).size() > 4;
        return &d;
      }
    }
  }
  return nullptr;
}

}  // namespace

WeekdayAndClock split_weekday(const QString& time) {
  // Takes the first word and, after one or more spaces, the rest. A plain "10:00" matches as a
  // word too, so it is the weekday_of check that decides whether a day was found.
  static const QRegularExpression kWordThenRest(QStringLiteral("^\\s*(\\S+)(?: +(.*))?$"));
  const auto m = kWordThenRest.match(time);
  bool full = false;
  if (m.hasMatch() && weekday_of(m.captured(1), &full)) return {m.captured(1), m.captured(2).trimmed()};
  return {QString(), time};
}

// Trims only for the lookup; an unknown word comes back exactly as given, spaces included.
QString weekday_in_language(const QString& weekday) {
  bool full = false;
  const WeekdayForms* d = weekday_of(weekday.trimmed(), &full);
  if (!d) return weekday;
  return full ? get_tr(QStringLiteral("ui.days.") + QLatin1String(d->full), QLatin1String(d->en_full))
              : get_tr(QStringLiteral("ui.days.") + QLatin1String(d->key), QLatin1String(d->en_short));
}

// A time without a weekday is returned untouched, while a recognised one is rebuilt with a single
// space: "Mon   10:00" becomes "Pon 10:00" in Polish. A weekday alone gets no trailing space.
QString time_in_language(const QString& time) {
  const WeekdayAndClock parts = split_weekday(time);
  if (parts.weekday.isEmpty()) return time;
  const QString day = weekday_in_language(parts.weekday);
  return parts.clock.isEmpty() ? day : day + QLatin1Char(' ') + parts.clock;
}

}  // namespace halv::dashboard
