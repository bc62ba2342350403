/*
 * Four rule sets that map the current context to tips, each a pure function of the map it is given
 * apart from translations and the clock fallback. evaluate() reads its numbers through pick(),
 * sorts them into bands and builds a Suggestion through Maker for each band that matches. Related
 * bands are chained with else, so a stage replaces the one before it under a different id, which
 * lets the caller swap tips. The order of the returned list is the order of the checks, not of
 * urgency.
 */
#include "app/assistant/assistant_rules.h"

#include <cstdio>

#include "app/translations.h"
#include "app/truthy.h"

namespace halv {

namespace {

// Gives 0 for a value that can't be read as a number, which pick() then treats like a missing
// first key.
double num(const QVariant& v) { return v.toDouble(); }

// The first key when its value is present and non-zero, else the alternative, else the default.
double pick(const QVariantMap& m, const char* first, const char* second, double fallback) {
  // Zero in the first key means "not told" here, but zero in the second key is returned as it is.
  // For the fuel capacity, a first key of 0 with no second key gives the fallback of 1000.
  const QVariant a = m.value(QLatin1String(first));
  if (a.isValid() && !a.isNull() && num(a) != 0) return num(a);
  if (second) {
    const QVariant b = m.value(QLatin1String(second));
    if (b.isValid() && !b.isNull()) return num(b);
  }
  return fallback;
}

// printf rounds an exact half to even, as the tip texts were written to read.
QString fixed(double v, int decimals) {
  // Exact halves show the rule: with no decimals 12.5 gives "12" and 13.5 gives "14". snprintf
  // cuts the text at the buffer's size instead of writing past it.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return QString::fromLatin1(buf);
}
QString f0(double v) { return fixed(v, 0); }
QString f1(double v) { return fixed(v, 1); }
QString grouped0(double v) {
  // Commas go in from the right, so positions still to come aren't shifted: "1234567" becomes
  // "1234,567" at 4, then "1,234,567" at 1. The minus sign is taken off first, otherwise "-123"
  // would turn into "-,123".
  QString s = f0(v);
  const bool negative = s.startsWith(QLatin1Char('-'));
  if (negative) s.remove(0, 1);
  for (qsizetype i = s.size() - 3; i > 0; i -= 3) s.insert(i, QLatin1Char(','));
  return negative ? QLatin1Char('-') + s : s;
}

// The context's time is preferred so that tips follow the caller's clock; the system clock serves
// when the context has none.
QDateTime now_of(const QVariantMap& context) {
  const QDateTime t = context.value(QStringLiteral("current_time")).toDateTime();
  return t.isValid() ? t : QDateTime::currentDateTime();
}

// False for any id when the context's list is empty, which is how a caller gets the tips that fit
// regardless of what is already held.
bool held(const QVariantMap& context, const char* id) {
  return context.value(QStringLiteral("existing_suggestions")).toStringList().contains(QLatin1String(id));
}

// Set up once per evaluation, so all tips of a round share one creation time and one category, and
// their expiry times are counted from the same moment.
struct Maker {
  QDateTime now;
  SuggestionCategory category;
  // The texts are the language file's "tips.<id>_title", "_message" and "_action", the Polish
  // ones given here standing in where it has none; `values` fill the message's %1, %2.
  template <class... Values>
  Suggestion operator()(const char* id, SuggestionPriority priority, qint64 lifetime_sec, const char* title,
                        const char* message, const char* hint, const Values&... values) const {
    // For fuel_critical the title is looked up as "tips.fuel_critical_title". Renaming an id
    // therefore also cuts it off from its translations, and the Polish text would appear instead.
    const auto text = [&](const char* part, const char* polish) {
      return get_tr(QStringLiteral("tips.%1_%2").arg(QLatin1String(id), QLatin1String(part)), QString::fromUtf8(polish));
    };
    Suggestion s;
    s.id = QString::fromLatin1(id);
    s.category = category;
    s.priority = priority;
    s.title = text("title", title);
    s.message = text("message", message);
    // The values are already formatted text, and QString::arg with several strings fills the
    // places in one pass. In "%1% paliwa" the second percent sign is no placeholder and stays, so
    // 8 reads "8% paliwa".
    if constexpr (sizeof...(Values) > 0) s.message = s.message.arg(values...);
    // A null hint means that the tip offers no action, and no translation is looked up.
    if (hint) s.action_hint = text("action", hint);
    s.created_at = now;
    s.expires_at = now.addSecs(lifetime_sec);
    return s;
  }
};

constexpr qint64 kMin = 60;
using P = SuggestionPriority;

}  // namespace

QList<Suggestion> BreakRules::evaluate(const QVariantMap& context) const {
  const QVariantMap state = context.value(QStringLiteral("break_state")).toMap();
  // Giving nothing during a break also clears the break tips held from before, because the copilot
  // withdraws whatever a module stops giving.
  if (state.isEmpty() || break_tip_contradicted(SuggestionCategory::BREAK, state)) return {};
  const Maker make{now_of(context), SuggestionCategory::BREAK};
  // Seconds become minutes and are set against 270 minutes (4.5 h) since the last break and 540
  // minutes (9 h) in the day. With since_break_sec at 15000, 250 minutes are driven and 20 remain,
  // which gives break_10min_warning.
  const double since_min = pick(state, "since_break_sec", nullptr, 0) / 60.0;
  const double today_min = pick(state, "daily_drive_sec", nullptr, 0) / 60.0;
  const double remaining = 270.0 - since_min;
  const double daily_remaining = 540.0 - today_min;
  QList<Suggestion> out;
  // The bands meet without overlapping: exactly 30 minutes left belongs to this one, 29.9 to the
  // next, and exactly 10 still to the middle one. At most one of the three is given.
  if (remaining >= 30 && remaining <= 45)
    out << make("break_30min_warning", P::MEDIUM, 15 * kMin,
                "⏰ Przerwa za 30 minut",
                "Zostało Ci %1 minut jazdy przed obowiązkową przerwą 45 min.",
                "Zaplanuj miejsce postoju",
                f0(remaining));
  else if (remaining >= 10 && remaining < 30)
    out << make("break_10min_warning", P::HIGH, 10 * kMin,
                "⚠️ Przerwa wkrótce!",
                "Tylko %1 minut do obowiązkowej przerwy. Szukaj parkingu!",
                "Zatrzymaj się przy najbliższej stacji",
                f0(remaining));
  else if (remaining > 0 && remaining < 10)
    out << make("break_urgent", P::CRITICAL, 5 * kMin,
                "🚨 ZATRZYMAJ SIĘ!",
                "Tylko %1 minut do naruszenia przepisów EU 561/2006!",
                "Natychmiast znajdź miejsce postoju",
                f0(remaining));
  // Stands outside the chain above, since the daily limit runs separately: a break warning and
  // this tip can be given together.
  if (daily_remaining >= 30 && daily_remaining <= 60)
    out << make("daily_limit_warning", P::MEDIUM, 30 * kMin,
                "📅 Limit dzienny",
                "Zostało Ci %1 minut jazdy dzisiaj (limit 9h).",
                "Rozważ odpoczynek nocny",
                f0(daily_remaining));
  // The held check silences repeats once the tip is shown. From 150 minutes on the condition fails
  // for good until the next break, and the tip is withdrawn.
  if (since_min >= 120 && since_min < 150 && !held(context, "break_suggestion_2h"))
    out << make("break_suggestion_2h", P::LOW, 30 * kMin,
                "☕ Może przerwa?",
                "Jedziesz już 2 godziny. Krótka przerwa 15 min pomoże zachować koncentrację.",
                "Wypij kawę, rozprostuj nogi");
  return out;
}

QList<Suggestion> SpeedRules::evaluate(const QVariantMap& context) const {
  const QVariantMap t = context.value(QStringLiteral("telemetry")).toMap();
  if (t.isEmpty()) return {};
  const Maker make{now_of(context), SuggestionCategory::SPEED};
  const double speed = pick(t, "speed_kmh", "speed", 0);
  const double limit = pick(t, "speed_limit_kmh", "speed_limit", 0);
  const double over = speed - limit;
  QList<Suggestion> out;
  // The ranking threshold is a fixed 100 km/h and ignores the road's limit, so a ranking tip and a
  // limit tip can appear in the same round.
  if (speed >= 95 && speed < 100)
    out << make("speed_ranking_warning", P::MEDIUM, 30,
                "🏆 Ranking: limit prędkości",
                "Jedziesz %1 km/h. Przekroczenie 100 km/h wyklucza z rankingu!",
                "Zwolnij poniżej 100 km/h",
                f0(speed));
  else if (speed >= 100)
    out << make("speed_ranking_exceeded", P::HIGH, 30,
                "⚠️ Ranking: przekroczono limit!",
                "Prędkość %1 km/h! To zlecenie nie liczy się do rankingu.",
                "Następnym razem jedź wolniej",
                f0(speed));
  // A limit of 0 means that none is known, and without this test any movement would count as
  // speeding. With a limit of 80, a speed of 90 is mild, 92 gives the warning and 101 the critical
  // tip.
  if (limit > 0 && speed > limit) {
    if (over <= 10)
      out << make("speed_limit_mild", P::LOW, 20,
                "🚗 Lekkie przekroczenie",
                "Jedziesz %1 km/h ponad limit (%2 km/h).",
                "Dostosuj prędkość",
                f0(over), f0(limit));
    else if (over <= 20)
      out << make("speed_limit_warning", P::MEDIUM, 15,
                "⚡ Przekroczenie prędkości",
                "Jedziesz %1 km/h (limit: %2 km/h).",
                "Zwolnij - możesz dostać mandat",
                f0(speed), f0(limit));
    else
      out << make("speed_limit_critical", P::CRITICAL, 10,
                "🚨 ZBYT SZYBKO!",
                "Jedziesz %1 km/h ponad limit! Ryzyko mandatu i wypadku.",
                "Natychmiast zwolnij!",
                f0(over));
  }
  if (speed >= 80 && speed <= 85 && !held(context, "fuel_efficiency_tip"))
    out << make("fuel_efficiency_tip", P::LOW, 5 * kMin,
                "🌿 Oszczędna jazda",
                "Świetna prędkość! 80-85 km/h to optymalne zużycie paliwa dla ciężarówki.",
                nullptr);
  return out;
}

QList<Suggestion> FuelRules::evaluate(const QVariantMap& context) const {
  const QVariantMap t = context.value(QStringLiteral("telemetry")).toMap();
  if (t.isEmpty()) return {};
  const Maker make{now_of(context), SuggestionCategory::FUEL};
  // A tank reported as 0 falls through to fuel_liters and then to 0, so an empty tank still reads
  // as empty; level_known below tells it apart from no report.
  const double fuel = pick(t, "fuel", "fuel_liters", 0);
  const double capacity = pick(t, "fuel_capacity", "fuel_capacity_liters", 1000);
  const double range = pick(t, "fuel_range", "fuel_range_km", 0);
  const double consumption = pick(t, "fuel_avg_consumption", nullptr, 0);
  // The guard keeps a zero or negative capacity out of the division. When no capacity is given,
  // the 1000 litre fallback applies: 80 litres then count as 8%.
  const double percent = capacity > 0 ? fuel / capacity * 100.0 : 0.0;
  // Without any fuel value the level is unknown, not empty: no level tip then.
  const bool level_known = t.contains(QStringLiteral("fuel")) || t.contains(QStringLiteral("fuel_liters"));
  QList<Suggestion> out;
  if (level_known) {
    // The upper bounds are inclusive: 15% is already low and 5% is already critical. In a 400
    // litre tank, 40 litres are 10% and give the low warning, 16 litres are 4% and give the
    // critical one.
    if (percent > 5 && percent <= 15)
      out << make("fuel_low_warning", P::MEDIUM, 10 * kMin,
                "⛽ Niski poziom paliwa",
                "Zostało %1% paliwa (%2 L). Szukaj stacji!",
                "Zatankuj przy najbliższej stacji",
                f0(percent), f0(fuel));
    else if (percent <= 5)
      out << make("fuel_critical", P::CRITICAL, 5 * kMin,
                "🚨 KRYTYCZNIE MAŁO PALIWA!",
                "Tylko %1% paliwa! Ryzyko zatrzymania na drodze.",
                "NATYCHMIAST jedź na stację!",
                f0(percent));
  }
  // Range is judged apart from the level, so one tip of each kind may be given. A range of 0 is
  // read as unknown and gives none; exactly 50 km falls into the critical band.
  if (range > 50 && range <= 100)
    out << make("fuel_range_warning", P::MEDIUM, 10 * kMin,
                "📍 Ograniczony zasięg",
                "Zasięg: tylko %1 km. Sprawdź trasę do stacji.",
                "Zaplanuj tankowanie",
                f0(range));
  else if (range > 0 && range <= 50)
    out << make("fuel_range_critical", P::HIGH, 5 * kMin,
                "⚠️ Bardzo mały zasięg!",
                "Tylko %1 km zasięgu! Stacja musi być blisko.",
                "Jedź bezpośrednio na stację",
                f0(range));
  // A consumption of 0 stands for no reading; without the lower bound it would earn praise.
  if (consumption > 0 && consumption <= 25 && !held(context, "fuel_consumption_good"))
    out << make("fuel_consumption_good", P::LOW, 10 * kMin,
                "👍 Ekonomiczna jazda",
                "Zużycie: %1 L/100km. Świetny wynik!",
                nullptr,
                f1(consumption));
  return out;
}

// Contradicts break tips alone; for other categories the answer is false whatever the break state
// holds.
bool break_tip_contradicted(SuggestionCategory category, const QVariantMap& break_state) {
  return category == SuggestionCategory::BREAK && is_truthy(break_state.value(QStringLiteral("on_break")));
}

QList<Suggestion> JobRules::evaluate(const QVariantMap& context) const {
  const QVariantMap t = context.value(QStringLiteral("telemetry")).toMap();
  if (t.isEmpty()) return {};
  const Maker make{now_of(context), SuggestionCategory::JOB};
  const QVariant has_job_v = t.value(QStringLiteral("has_job"));
  const bool has_job = is_truthy(has_job_v) || is_truthy(t.value(QStringLiteral("job_active")));
  const double mass = pick(t, "cargo_mass", "cargo_mass_kg", 0);
  const double income = pick(t, "income", "job_income", 0);
  const double distance = pick(t, "navigation_distance", "distance_to_dest", 0);
  // Accepts both units: a figure above 100 is taken as kilograms, a smaller one as tonnes already.
  // So 25000 and 25 both give 25 tonnes and reach the heavy cargo tip, while 24500 gives 24.5 and
  // doesn't.
  const double tonnes = mass > 100 ? mass / 1000.0 : mass;
  QList<Suggestion> out;
  // A distance of 0 means that no route length is known, not arrival, so it gives no tip. Exactly
  // 5 km counts as arriving and 5.1 km as close.
  if (has_job && distance > 0 && distance <= 5)
    out << make("job_arriving", P::MEDIUM, 5 * kMin,
                "🏁 Prawie na miejscu!",
                "Zostało %1 km do dostawy. Przygotuj się!",
                "Zwolnij i szukaj bramy rozładunkowej",
                f1(distance));
  else if (has_job && distance > 5 && distance <= 20)
    out << make("job_close", P::LOW, 10 * kMin,
                "📍 Blisko celu",
                "%1 km do dostawy.",
                nullptr,
                f0(distance));
  // The job's own tips speak of the job being driven: they go with it.
  if (has_job && mass > 0 && tonnes >= 25 && !held(context, "heavy_cargo_tip"))
    out << make("heavy_cargo_tip", P::LOW, 30 * kMin,
                "🏋️ Ciężki ładunek",
                "Przewozisz %1 ton. Pamiętaj o dłuższej drodze hamowania!",
                "Zachowaj większy dystans",
                f0(tonnes));
  // Excludes the other tips of this module, which all require a job. As soon as one begins, this
  // tip is no longer given and the copilot withdraws it.
  if (!has_job)
    out << make("no_job_suggestion", P::LOW, 60 * kMin,
                "📦 Brak zlecenia",
                "Nie masz aktywnego zlecenia. Czas na nową trasę?",
                "Sprawdź dostępne zlecenia");
  // The bound is exclusive, so 50000 itself gives nothing. An income of 72500 is shown as
  // "72,500".
  if (has_job && income > 50000 && !held(context, "good_income_job"))
    out << make("good_income_job", P::LOW, 60 * kMin,
                "💰 Świetne zlecenie!",
                "To zlecenie płaci %1 €. Dobra robota!",
                nullptr,
                grouped0(income));
  return out;
}

}  // namespace halv
