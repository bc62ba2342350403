#include "app/shown_words.h"

#include <QRegularExpression>

#include "app/translations.h"

namespace halv {

namespace {

struct Word {
  const char* key;
  const char* fallback;
};

// The plug-in's offence codes; its names are the same words in title case.
const Word kOffences[] = {
    {"offences.crash", "Kolizja"},
    {"offences.avoid_sleeping", "Jazda bez odpoczynku"},
    {"offences.wrong_way", "Jazda pod prąd"},
    {"offences.speeding_camera", "Przekroczenie prędkości (fotoradar)"},
    {"offences.no_lights", "Jazda bez świateł"},
    {"offences.red_signal", "Przejazd na czerwonym świetle"},
    {"offences.speeding", "Przekroczenie prędkości"},
    {"offences.avoid_weighing", "Ominięcie ważenia"},
    {"offences.illegal_trailer", "Niedozwolona naczepa"},
    {"offences.avoid_inspection", "Ominięcie kontroli"},
    {"offences.illegal_border_crossing", "Nielegalne przekroczenie granicy"},
    {"offences.hard_shoulder_violation", "Jazda pasem awaryjnym"},
    {"offences.damaged_vehicle_usage", "Jazda uszkodzonym pojazdem"},
    {"offences.generic", "Wykroczenie drogowe"},
};

const Word kStatuses[] = {
    {"job_states.delivered", "Dostarczone"}, {"job_states.completed", "Dostarczone"},
    {"job_states.cancelled", "Anulowane"},   {"job_states.in_progress", "W trakcie"},
    {"job_states.active", "W trakcie"},      {"job_states.unknown", "Nieznany"},
};

const Word kCostKinds[] = {
    {"cost_kinds.fine", "Mandat"},  {"cost_kinds.toll", "Opłata drogowa"}, {"cost_kinds.ferry", "Prom"},
    {"cost_kinds.train", "Pociąg"}, {"cost_kinds.fuel", "Paliwo"},         {"cost_kinds.refuel", "Paliwo"},
};

// "Speeding (Camera)" -> "speeding_camera", "COMPLETED" -> "completed".
QString code_of(const QString& word) {
  static const QRegularExpression other(QStringLiteral("[^a-z0-9]+"));
  QString code = word.trimmed().toLower().replace(other, QStringLiteral("_"));
  while (code.startsWith(QLatin1Char('_'))) code.remove(0, 1);
  while (code.endsWith(QLatin1Char('_'))) code.chop(1);
  return code;
}

template <size_t N>
const Word* find_word(const Word (&table)[N], const QString& family, const QString& code) {
  const QString key = family + QLatin1Char('.') + code;
  for (const Word& w : table)
    if (key == QLatin1String(w.key)) return &w;
  return nullptr;
}

QString shown(const Word& w) { return get_tr(QLatin1String(w.key), QString::fromUtf8(w.fallback)); }

}  // namespace

QString offence_in_language(const QString& offence) {
  QString code = code_of(offence);
  // The program's own name for a fine the plug-in did not name.
  if (code == QLatin1String("traffic_fine") || code.isEmpty()) code = QStringLiteral("generic");
  const Word* w = find_word(kOffences, QStringLiteral("offences"), code);
  return w ? shown(*w) : offence;
}

QString place_in_language(const QString& location) {
  static const QRegularExpression near(QStringLiteral(R"(^\s*Near\s+(.+?)\s*(\([-0-9., ]*\))?\s*$)"));
  static const QRegularExpression coordinates(QStringLiteral(R"(^\s*\(?[-0-9.]+(\s*,\s*[-0-9.]+)+\)?\s*$)"));
  const QString code = code_of(location);
  if (code.isEmpty() || code == QLatin1String("unknown") || coordinates.match(location).hasMatch())
    return get_tr(QStringLiteral("places.unknown"), QStringLiteral("Nieznane miejsce"));
  if (const auto m = near.match(location); m.hasMatch())
    return get_tr(QStringLiteral("places.near"), QStringLiteral("Okolice miasta %1")).arg(m.captured(1));
  if (code == QLatin1String("tollgate"))
    return get_tr(QStringLiteral("places.tollgate"), QStringLiteral("Bramka płatnicza"));
  if (code == QLatin1String("gas_station"))
    return get_tr(QStringLiteral("places.gas_station"), QStringLiteral("Stacja paliw"));
  return location;
}

QString job_status_in_language(const QString& status) {
  const Word* w = find_word(kStatuses, QStringLiteral("job_states"), code_of(status));
  return w ? shown(*w) : status;
}

QString cost_kind_in_language(const QString& kind) {
  const Word* w = find_word(kCostKinds, QStringLiteral("cost_kinds"), code_of(kind));
  return w ? shown(*w) : kind;
}

}  // namespace halv
