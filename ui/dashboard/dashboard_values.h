#pragma once
// Reading the dictionaries the dashboard is fed (BreakState, JobPanelData) and the texts and
// colours derived from them. A key that is missing or holds the wrong type reads as its
// default, so a bad dictionary shows placeholders instead of failing or keeping old values.
#include <optional>

#include <QString>
#include <QVariantMap>

namespace halv::dashboard {

// Whether a value holds a whole number, a real, or either (a bool or a text is none of them).
bool is_integer_type(const QVariant& v);
bool is_real_type(const QVariant& v);
inline bool is_numeric_type(const QVariant& v) { return is_integer_type(v) || is_real_type(v); }

// A real bool only; anything else gives the default.
bool read_bool(const QVariantMap& map, const QString& key, bool default_value = false);
// A finite number (not a text, not a bool), else nothing.
std::optional<double> read_number(const QVariantMap& map, const QString& key);
// Whole seconds or minutes: a finite number rounded down, negatives as 0; else the default.
qint64 read_count(const QVariantMap& map, const QString& key, qint64 default_value = 0);
// A text; anything else (null, numbers, lists) gives nothing.
std::optional<QString> read_text(const QVariantMap& map, const QString& key);
// A nested dictionary; anything else gives an empty one.
QVariantMap read_map(const QVariantMap& map, const QString& key);

// Hours and minutes of a number of seconds, two digits each ("01:02", "100:00").
QString format_hhmm(qint64 seconds);
// An event time split into its leading weekday word (any form the program or the game writes:
// "Mon", "Monday", "Pon", "Poniedziałek", ...) and the rest ("Pon 10:00" -> "Pon", "10:00"); a
// time without one gives an empty weekday and the time as it is.
struct WeekdayAndClock {
  QString weekday;
  QString clock;
};
WeekdayAndClock split_weekday(const QString& time);
// A weekday word in the chosen language, short for a short form and full for a full one
// ("Mon" -> "Pon" in Polish); any other word is returned as it is.
QString weekday_in_language(const QString& weekday);
// An event time with its weekday word, if any, in the chosen language ("Mon 10:00" -> "Pon 10:00").
QString time_in_language(const QString& time);

// The status line without emoji and symbols: characters above U+024F removed, then trimmed.
QString clean_status_text(const QString& text);

struct StatusStyle {
  QString icon;    // the status icon's name
  QString colour;  // the status text's colour
};
// Icon and colour of a cleaned, lower-cased status text; the first matching keyword row wins.
StatusStyle status_style(const QString& lower_text, bool tracking_active);
bool is_cancel_status(const QString& lower_text);

// The job's mass as shown ("18.5 t", "450 kg"), from the first usable mass key; nothing when
// no key holds a number above 0.
std::optional<QString> job_mass_text(const QVariantMap& job);

// White below the warning threshold, gold from it, red from the limit.
QString limit_colour(qint64 value, qint64 warning_from, qint64 limit);
// Green below 3 h since the last break, gold below 4 h, red from 4 h.
QString since_break_colour(qint64 seconds);

inline constexpr qint64 kDailyDriveWarn = 28800, kDailyDriveLimit = 32400;
inline constexpr qint64 kDailyWorkWarn = 43200, kDailyWorkLimit = 46800;
inline constexpr qint64 kWeekDriveWarn = 180000, kWeekDriveLimit = 201600;
inline constexpr qint64 kFortnightWarn = 288000, kFortnightLimit = 324000;

}  // namespace halv::dashboard
