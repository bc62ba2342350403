/*
 * Turns the words that records hold into words of the chosen language. Offences, statuses and cost
 * kinds are reduced to a code, looked up in a fixed table and read through get_tr, and an unknown
 * word comes back as it was. Texts that were already composed go the other way: recompose matches
 * them against every loaded language's form, takes the values out and puts them into the chosen
 * language's form. Its compiled patterns are shared between calls in a cache behind a mutex.
 */
#include "app/shown_words.h"

#include <mutex>

#include <QHash>
#include <QRegularExpression>

#include "app/translations.h"

namespace halv {

namespace {

// The key is read as Latin-1 and the fallback as UTF-8, so keys must stay plain ASCII while
// fallbacks may hold accents and symbols.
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

// Two codes may carry the same default text, as "delivered" and "completed" do, yet each has its
// own key and can be translated apart.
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
  // Runs after toLower, so capitals are already gone. A whole run of other characters becomes one
  // underscore, and accented letters count as other characters: "Opłata" gives "op_ata".
  static const QRegularExpression other(QStringLiteral("[^a-z0-9]+"));
  // "Speeding (Camera)" first becomes "speeding_camera_", because the closing bracket is replaced
  // too. The loops below strip such outer underscores, and a word made only of punctuation ends up
  // empty.
  QString code = word.trimmed().toLower().replace(other, QStringLiteral("_"));
  while (code.startsWith(QLatin1Char('_'))) code.remove(0, 1);
  while (code.endsWith(QLatin1Char('_'))) code.chop(1);
  return code;
}

// The array is taken by reference so that its length is deduced, and a new row needs no count
// changed elsewhere. The result points into the static table and stays valid; null means that no
// row has this key.
template <size_t N>
const Word* find_word(const Word (&table)[N], const QString& family, const QString& code) {
  const QString key = family + QLatin1Char('.') + code;
  for (const Word& w : table)
    if (key == QLatin1String(w.key)) return &w;
  return nullptr;
}

QString shown(const Word& w) { return get_tr(QLatin1String(w.key), QString::fromUtf8(w.fallback)); }

}  // namespace

// "Red Signal" becomes "red_signal" and finds "offences.red_signal". When no row fits, the
// caller's original spelling is returned and not the reduced code.
QString offence_in_language(const QString& offence) {
  QString code = code_of(offence);
  // The program's own name for a fine the plug-in did not name.
  if (code == QLatin1String("traffic_fine") || code.isEmpty()) code = QStringLiteral("generic");
  const Word* w = find_word(kOffences, QStringLiteral("offences"), code);
  return w ? shown(*w) : offence;
}

// The tests run from unknown places to "Near ..." to the fixed places, and the first that fits
// decides. Fixed places are compared by code, so "Gas Station" and "gas_station" read alike, while
// "Near" must have exactly this capitalisation.
QString place_in_language(const QString& location) {
  // The name is captured lazily so that the spaces and the bracketed coordinates after it stay
  // outside: "Near Berlin (-31020.4, 48.0, -8810.6)" captures just "Berlin".
  static const QRegularExpression near(QStringLiteral(R"(^\s*Near\s+(.+?)\s*(\([-0-9., ]*\))?\s*$)"));
  // At least two numbers with a comma between them are required, so a place called "12" is not
  // taken for coordinates.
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

namespace {

// The texts the program composes and keeps, the day's events and a cancelled job's status line
// (placeholders %1.. for their values), and the words that go into them.
const Word kComposed[] = {
    {"job_status.cancelled_reason", "⚠️ Anulowane - %1 (%2 km/h)"},
    {"notices.reason_speed", "przekroczono prędkość"},
    {"notices.reason_teleport", "wykryto teleportację"},
    {"notices.reason_unknown", "nieznany powód"},
    {"day_events.fine_at", "Mandat: %1 (€%2) – %3"},
    {"day_events.fine", "Mandat (€%1)"},
    {"day_events.toll", "Opłata drogowa (€%1)"},
    {"day_events.transport", "%1: %2 → %3 (€%4)"},
    {"day_events.ferry", "Prom"},
    {"day_events.train", "Pociąg"},
    {"day_events.refuel_litres", "Tankowanie: %1 L (€%2)"},
    {"day_events.refuel", "Tankowanie (€%1)"},
    {"day_events.cargo_damage", "Uszkodzenie ładunku: %1%"},
    {"day_events.break_start", "Początek przerwy (%1)"},
    {"day_events.daily_rest", "Odpoczynek dzienny"},
    {"day_events.break", "Przerwa"},
    {"day_events.rest_hours", "Odpoczynek dzienny (%1h)"},
    {"day_events.break_minutes", "Przerwa %1 min"},
    {"day_events.break_end", "Koniec przerwy (%1 min)"},
    {"day_events.break_end_time", "Koniec przerwy (Czas: %1 min)"},
    {"day_events.violation", "Naruszenie: %1 (%2)"},
    {"day_events.job_cancelled", "❌ Anulowano: %1"},
    {"places.near", "Okolice miasta %1"},
    {"places.unknown", "Nieznane miejsce"},
    {"places.tollgate", "Bramka płatnicza"},
    {"places.gas_station", "Stacja paliw"},
};

// A composed form as a pattern: its placeholders capture, the rest is literal. The numbers of
// the placeholders in the order they appear.
struct Form {
  // Capture group i + 1 of the pattern holds the value of placeholder numbers[i]. A form "%2: %1"
  // therefore gives the numbers 2 and 1, which lets languages order their values differently.
  QRegularExpression pattern;
  QList<int> numbers;
};

// Walks the placeholders from left to right, with `at` marking the end of the last one. Only one
// digit is read after the percent sign, so "%10" counts as placeholder 1 followed by a literal 0.
Form form_of(const QString& text) {
  static const QRegularExpression placeholder(QStringLiteral("%(\\d)"));
  Form f;
  QString re = QStringLiteral("^");
  qsizetype at = 0;
  for (auto it = placeholder.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    // The literal text is escaped because forms contain brackets and other pattern characters.
    // Each value needs at least one character, so a text composed with an empty value does not
    // match.
    re += QRegularExpression::escape(text.mid(at, m.capturedStart() - at)) + QStringLiteral("(.+?)");
    f.numbers << m.captured(1).toInt();
    at = m.capturedEnd();
  }
  re += QRegularExpression::escape(text.mid(at)) + QStringLiteral("$");
  f.pattern = QRegularExpression(re);
  return f;
}

// Every language's form of `w` (and its default), each once.
QStringList forms_of(const Word& w) {
  const LanguageManager& languages = get_language_manager();
  // The default form goes in first, so a text in the default wording is recognised even when no
  // language is loaded.
  QStringList out{QString::fromUtf8(w.fallback)};
  for (const QString& code : languages.loaded_languages())
    out << languages.translate_in(code, QLatin1String(w.key), QString::fromUtf8(w.fallback));
  out.removeDuplicates();
  return out;
}

// Captured values are recomposed by the same function, one level deeper. Levels 0 to 3 do the work
// and level 4 returns its text unchanged, which bounds the recursion when a loose form keeps
// matching its own values.
QString recompose(const QString& text, int depth) {
  if (text.isEmpty() || depth > 3) return text;
  static std::mutex cache_mutex;
  // Keyed by the form's own text, from which the pattern follows entirely, so a language switch
  // makes no entry stale.
  static QHash<QString, Form> cache;
  auto words = [](auto& table, auto&& each) {
    for (const Word& w : table)
      if (each(w)) return true;
    return false;
  };
  QString out = text;
  // Tries every language's form of one row and reports whether one fitted. The search ends at the
  // first fit, so the order of rows in the tables matters when two forms could match the same
  // text.
  auto try_word = [&](const Word& w) {
    for (const QString& form : forms_of(w)) {
      if (!form.contains(QLatin1Char('%'))) {
        if (text != form) continue;
        out = shown(w);
        return true;
      }
      Form f;
      {
        // The lock covers just the cache lookup, and the form is copied out. The recursion below
        // takes the same non-recursive mutex, so holding it any longer would deadlock.
        std::lock_guard lock(cache_mutex);
        auto cached = cache.find(form);
        if (cached == cache.end()) cached = cache.insert(form, form_of(form));
        f = *cached;
      }
      const auto m = f.pattern.match(text);
      if (!m.hasMatch()) continue;
      // With the default form, "Mandat: Jazda pod prąd (€550) – Okolice miasta Berlin" gives 1 =
      // "Jazda pod prąd", 2 = "550" and 3 = "Okolice miasta Berlin". The offence and the place are
      // then translated by their own rows.
      QHash<int, QString> values;
      for (qsizetype i = 0; i < f.numbers.size(); ++i)
        values.insert(f.numbers[i], recompose(m.captured(static_cast<int>(i) + 1), depth + 1));
      out = shown(w);
      for (auto v = values.begin(); v != values.end(); ++v)
        out.replace(QLatin1Char('%') + QString::number(v.key()), v.value());
      return true;
    }
    return false;
  };
  // The offence table is searched as well because offence names occur as values inside the
  // composed forms.
  if (words(kComposed, try_word) || words(kOffences, try_word)) return out;
  return text;
}

}  // namespace

QString recomposed_in_language(const QString& text) { return recompose(text, 0); }

// Must keep containing the "User cancelled in game" part listed below, or records written with it
// would no longer be recognised as a player's cancellation.
QString cancelled_in_game_reason() { return QStringLiteral("User cancelled in game"); }

// Parts are searched as case-sensitive substrings, so details around them, such as a speed in
// brackets, do not matter. The first row that fits wins.
std::optional<QString> cancellation_reason_in_language(const QString& reason, const QString& code) {
  struct Reason {
    const char* part;
    Word word;
  };
  // Rows 3 and 5, counted from zero, are also used by index for the wordings of older records.
  // Inserting or moving rows has to keep those two indexes in step.
  static const Reason kReasons[] = {
      {"Speed limit violated", {"cancellation_reasons.speed", "przekroczono prędkość"}},
      {"Teleportation detected", {"cancellation_reasons.teleport", "wykryto teleportację"}},
      {"not active/updated when app started", {"cancellation_reasons.app_off", "anulowane podczas wyłączonej aplikacji"}},
      {"User cancelled in game", {"cancellation_reasons.user", "anulowane przez użytkownika"}},
      {"Telemetry missing", {"cancellation_reasons.telemetry", "brak telemetrii"}},
      {"Replaced by a new route", {"cancellation_reasons.replaced", "zastąpione przez nową trasę"}},
  };
  const auto in_language = [&](const Word& w) {
    return code.isEmpty() ? shown(w)
                          : get_language_manager().translate_in(code, QLatin1String(w.key), QString::fromUtf8(w.fallback));
  };
  for (const Reason& r : kReasons)
    if (reason.contains(QLatin1String(r.part))) return in_language(r.word);
  // The game's cancellation as older records wrote it.
  if (reason == QStringLiteral("Anulowano")) return in_language(kReasons[3].word);
  // A replaced job as older records wrote it.
  if (reason.startsWith(QStringLiteral("Zastąpione przez nową trasę"))) return in_language(kReasons[5].word);
  // No value, rather than the input text, lets the caller tell an unknown reason from a translated
  // one.
  return std::nullopt;
}

// Compares whole texts, so it suits wordings without placeholders. If two keys share a wording,
// the one listed earlier decides the translation.
QString text_in_language(const QString& text, std::initializer_list<TextKey> keys) {
  const LanguageManager& languages = get_language_manager();
  const QStringList codes = languages.loaded_languages();
  for (const TextKey& k : keys) {
    const QString key = QLatin1String(k.key), fallback = QString::fromUtf8(k.fallback);
    bool match = text == fallback;
    for (qsizetype i = 0; !match && i < codes.size(); ++i) match = text == languages.translate_in(codes[i], key, fallback);
    if (match) return get_tr(key, fallback);
  }
  return text;
}

}  // namespace halv
