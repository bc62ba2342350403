// The assistant's rules: every tip with its texts from its own row, the boundaries, and the
// telemetry input made from a snapshot.
#include <gtest/gtest.h>

#include <set>

#include "app/translations.h"
#include "app/assistant/assistant_feed.h"
#include "app/assistant/assistant_rules.h"

using namespace halv;

// Lets a failed comparison show readable text, also for the elements of a QStringList. It has to
// be in the global namespace, where QString is declared, because GoogleTest finds it by
// argument-dependent lookup.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// A fixed moment, so created_at can be compared exactly and lifetimes come out as whole seconds.
const QDateTime kNow(QDate(2026, 12, 21), QTime(10, 0));

// A driver with a job under way, half a tank, 50 km/h and a fresh break state: no tip at all.
const QVariantMap kQuietTelemetry{{"has_job", true}, {"fuel", 500}, {"fuel_capacity", 1000}, {"speed", 50}};
// The full 270 minutes are left and nothing is driven today, so neither a break warning nor the
// daily one is due.
const QVariantMap kQuietBreaks{{"since_break_sec", 0}, {"daily_drive_sec", 0}};

// Calls the rule classes directly, without the copilot, so no cooldown, expiry or withdrawal plays
// a part. The order of the calls, break, speed, fuel, job, is the order in which the expected id
// lists must be written. The held ids reach the rules as existing_suggestions.
QList<Suggestion> evaluate_all(const QVariantMap& telemetry, const QVariantMap& breaks, const QStringList& held = {}) {
  const QVariantMap context{{"telemetry", telemetry}, {"break_state", breaks}, {"current_time", kNow},
                            {"existing_suggestions", held}};
  QList<Suggestion> out;
  out << BreakRules().evaluate(context) << SpeedRules().evaluate(context) << FuelRules().evaluate(context)
      << JobRules().evaluate(context);
  return out;
}

QStringList ids(const QList<Suggestion>& tips) {
  QStringList out;
  for (const auto& s : tips) out << s.id;
  return out;
}

// Works on a copy, so the shared quiet maps stay as they are. It can add or overwrite a key but
// not take one away.
QVariantMap with(QVariantMap base, const QVariantMap& changes) {
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) base.insert(it.key(), it.value());
  return base;
}

// One tip with the input that causes it and all it must contain. The two maps hold only what
// differs from the quiet state, so a row shows at once what triggers its tip.
struct TipRow {
  QVariantMap telemetry;  // changes to the quiet telemetry
  QVariantMap breaks;     // changes to the quiet break state
  const char* id;
  SuggestionCategory category;
  SuggestionPriority priority;
  int lifetime_sec;
  const char* title;
  const char* message;
  const char* hint;  // null: none
};

using C = SuggestionCategory;
using P = SuggestionPriority;

// Each row is chosen to give its tip alone. Several sit on an edge: 225 minutes leaves 45, 60 of
// 400 L is 15 %, 20 L is 5 %, and 10 km/h over is still mild while 10.5 is a warning. Rounding
// affects the text only: 99.6 reads as 100 but is not yet over the ranking limit, and 70.5 reads
// as 70. Some rows use the second name of a key; speed_kmh 100 wins over the quiet speed of 50.
const TipRow kTips[] = {
    {{}, {{"since_break_sec", 225 * 60}}, "break_30min_warning", C::BREAK, P::MEDIUM, 900, "⏰ Przerwa za 30 minut",
     "Zostało Ci 45 minut jazdy przed obowiązkową przerwą 45 min.", "Zaplanuj miejsce postoju"},
    {{}, {{"since_break_sec", 255 * 60}}, "break_10min_warning", C::BREAK, P::HIGH, 600, "⚠️ Przerwa wkrótce!",
     "Tylko 15 minut do obowiązkowej przerwy. Szukaj parkingu!", "Zatrzymaj się przy najbliższej stacji"},
    {{}, {{"since_break_sec", 265 * 60}}, "break_urgent", C::BREAK, P::CRITICAL, 300, "🚨 ZATRZYMAJ SIĘ!",
     "Tylko 5 minut do naruszenia przepisów EU 561/2006!", "Natychmiast znajdź miejsce postoju"},
    {{}, {{"daily_drive_sec", 510 * 60}}, "daily_limit_warning", C::BREAK, P::MEDIUM, 1800, "📅 Limit dzienny",
     "Zostało Ci 30 minut jazdy dzisiaj (limit 9h).", "Rozważ odpoczynek nocny"},
    {{}, {{"since_break_sec", 125 * 60}}, "break_suggestion_2h", C::BREAK, P::LOW, 1800, "☕ Może przerwa?",
     "Jedziesz już 2 godziny. Krótka przerwa 15 min pomoże zachować koncentrację.", "Wypij kawę, rozprostuj nogi"},
    {{{"speed", 99.6}}, {}, "speed_ranking_warning", C::SPEED, P::MEDIUM, 30, "🏆 Ranking: limit prędkości",
     "Jedziesz 100 km/h. Przekroczenie 100 km/h wyklucza z rankingu!", "Zwolnij poniżej 100 km/h"},
    {{{"speed_kmh", 100.0}}, {}, "speed_ranking_exceeded", C::SPEED, P::HIGH, 30, "⚠️ Ranking: przekroczono limit!",
     "Prędkość 100 km/h! To zlecenie nie liczy się do rankingu.", "Następnym razem jedź wolniej"},
    {{{"speed", 70}, {"speed_limit", 60}}, {}, "speed_limit_mild", C::SPEED, P::LOW, 20, "🚗 Lekkie przekroczenie",
     "Jedziesz 10 km/h ponad limit (60 km/h).", "Dostosuj prędkość"},
    {{{"speed", 70.5}, {"speed_limit_kmh", 60}}, {}, "speed_limit_warning", C::SPEED, P::MEDIUM, 15,
     "⚡ Przekroczenie prędkości", "Jedziesz 70 km/h (limit: 60 km/h).", "Zwolnij - możesz dostać mandat"},
    {{{"speed", 91}, {"speed_limit", 60}}, {}, "speed_limit_critical", C::SPEED, P::CRITICAL, 10, "🚨 ZBYT SZYBKO!",
     "Jedziesz 31 km/h ponad limit! Ryzyko mandatu i wypadku.", "Natychmiast zwolnij!"},
    {{{"speed", 82}}, {}, "fuel_efficiency_tip", C::SPEED, P::LOW, 300, "🌿 Oszczędna jazda",
     "Świetna prędkość! 80-85 km/h to optymalne zużycie paliwa dla ciężarówki.", nullptr},
    {{{"fuel", 60}, {"fuel_capacity", 400}}, {}, "fuel_low_warning", C::FUEL, P::MEDIUM, 600, "⛽ Niski poziom paliwa",
     "Zostało 15% paliwa (60 L). Szukaj stacji!", "Zatankuj przy najbliższej stacji"},
    {{{"fuel", 20}, {"fuel_capacity", 400}}, {}, "fuel_critical", C::FUEL, P::CRITICAL, 300,
     "🚨 KRYTYCZNIE MAŁO PALIWA!", "Tylko 5% paliwa! Ryzyko zatrzymania na drodze.", "NATYCHMIAST jedź na stację!"},
    {{{"fuel_range", 100}}, {}, "fuel_range_warning", C::FUEL, P::MEDIUM, 600, "📍 Ograniczony zasięg",
     "Zasięg: tylko 100 km. Sprawdź trasę do stacji.", "Zaplanuj tankowanie"},
    {{{"fuel_range_km", 50}}, {}, "fuel_range_critical", C::FUEL, P::HIGH, 300, "⚠️ Bardzo mały zasięg!",
     "Tylko 50 km zasięgu! Stacja musi być blisko.", "Jedź bezpośrednio na stację"},
    {{{"fuel_avg_consumption", 24.96}}, {}, "fuel_consumption_good", C::FUEL, P::LOW, 600, "👍 Ekonomiczna jazda",
     "Zużycie: 25.0 L/100km. Świetny wynik!", nullptr},
    {{{"navigation_distance", 4.25}}, {}, "job_arriving", C::JOB, P::MEDIUM, 300, "🏁 Prawie na miejscu!",
     "Zostało 4.2 km do dostawy. Przygotuj się!", "Zwolnij i szukaj bramy rozładunkowej"},
    {{{"distance_to_dest", 12.6}}, {}, "job_close", C::JOB, P::LOW, 600, "📍 Blisko celu", "13 km do dostawy.", nullptr},
    {{{"cargo_mass", 25000}}, {}, "heavy_cargo_tip", C::JOB, P::LOW, 1800, "🏋️ Ciężki ładunek",
     "Przewozisz 25 ton. Pamiętaj o dłuższej drodze hamowania!", "Zachowaj większy dystans"},
    {{{"has_job", false}}, {}, "no_job_suggestion", C::JOB, P::LOW, 3600, "📦 Brak zlecenia",
     "Nie masz aktywnego zlecenia. Czas na nową trasę?", "Sprawdź dostępne zlecenia"},
    {{{"job_income", 52000}}, {}, "good_income_job", C::JOB, P::LOW, 3600, "💰 Świetne zlecenie!",
     "To zlecenie płaci 52,000 €. Dobra robota!", nullptr},
};

}  // namespace

// The base of the tests below: they add changes to this state and compare whole lists, so a tip
// given here would turn up in their results too.
TEST(AssistantRules, QuietDriveGivesNoTip) { EXPECT_TRUE(evaluate_all(kQuietTelemetry, kQuietBreaks).isEmpty()); }

// Title, message and hint are compared in full, so a changed wording, number format or rounding
// has to be changed in kTips as well. The language is set first because the texts depend on it.
TEST(AssistantRules, EachTipFromItsOwnRow) {
  // The texts below are the Polish ones.
  set_language("pl");
  std::set<std::string> seen;
  for (const TipRow& row : kTips) {
    SCOPED_TRACE(row.id);
    EXPECT_TRUE(seen.insert(row.id).second) << "two rows for one tip";
    const auto tips = evaluate_all(with(kQuietTelemetry, row.telemetry), with(kQuietBreaks, row.breaks));
    // The whole list is compared, so the row also fails if a second tip fires. The assertion stops
    // the test before front() is called on an empty list.
    ASSERT_EQ(ids(tips), QStringList{row.id});
    const Suggestion& s = tips.front();
    EXPECT_EQ(s.category, row.category);
    EXPECT_EQ(s.priority, row.priority);
    EXPECT_EQ(s.title, QString::fromUtf8(row.title));
    EXPECT_EQ(s.message, QString::fromUtf8(row.message));
    // A row without a hint expects no value at all; an empty string would not be equal to that.
    EXPECT_EQ(s.action_hint, row.hint ? std::optional<QString>(QString::fromUtf8(row.hint)) : std::nullopt);
    EXPECT_EQ(s.created_at, kNow);
    // Checked before expires_at is dereferenced. Every tip of the rules has an end, counted from
    // the created_at just compared.
    ASSERT_TRUE(s.expires_at);
    EXPECT_EQ(s.created_at.secsTo(*s.expires_at), row.lifetime_sec);
  }
  // Together with the check for duplicates this means 21 different tips. A tip added to the table
  // needs this number raised.
  EXPECT_EQ(seen.size(), 21u);
}

// Each tip its own title in every language: two tips never read the same apart from their
// emoji.
TEST(AssistantRules, EachTipItsOwnTitle) {
  // Only the titles matter here, so the rows serve as inputs and their Polish texts are not used.
  for (const char* language : {"en", "pl"}) {
    SCOPED_TRACE(language);
    set_language(language);
    // Made anew for each language, since the same words in two languages are no clash.
    QMap<QString, QString> seen;  // title words -> tip
    for (const TipRow& row : kTips) {
      const auto tips = evaluate_all(with(kQuietTelemetry, row.telemetry), with(kQuietBreaks, row.breaks));
      ASSERT_FALSE(tips.isEmpty()) << row.id;
      QString words;
      // Keeps letters, digits and spaces in lower case, so titles that differ only in emoji,
      // punctuation or case count as equal. "⚠️ Ranking: przekroczono limit!" becomes "ranking
      // przekroczono limit". simplified() then removes the space the emoji leaves at the front.
      for (const QChar c : tips.front().title)
        if (c.isLetterOrNumber() || c.isSpace()) words += c.toLower();
      words = words.simplified();
      EXPECT_FALSE(seen.contains(words)) << row.id << " and " << seen.value(words).toStdString() << ": " << words.toStdString();
      seen.insert(words, QString::fromLatin1(row.id));
    }
  }
  // The language is global state and outlives the test, so it is put back to Polish after the
  // English and Polish rounds.
  set_language("pl");
}

// Values at or just beside the edges, with the complete list of tips expected for each. An empty
// expected list means that no rule may fire.
TEST(AssistantRules, Boundaries) {
  struct Case {
    const char* what;
    QVariantMap telemetry, breaks;
    QStringList held;
    QStringList expected;
  };
  // The edges these rows set: 270 minutes leaves 0 and gives nothing, 224 leaves 46 and is too
  // early, exactly 30 left is still the 30 minute tip and exactly 10 still the 10 minute one. 511
  // minutes today leaves 29, just outside the daily tip. A speed limit of 0 counts as none. 60 L
  // without a capacity is 6 % of the assumed 1000 L; with 400 L from the second key it is 15 %. A
  // small cargo mass is read as tonnes: 30 is heavy, while 120 is taken as kilograms.
  const Case cases[] = {
      {"remaining exactly 0", {}, {{"since_break_sec", 270 * 60}}, {}, {}},
      {"remaining just over 45", {}, {{"since_break_sec", 224 * 60}}, {}, {}},
      {"remaining exactly 30", {}, {{"since_break_sec", 240 * 60}}, {}, {"break_30min_warning"}},
      {"remaining exactly 10", {}, {{"since_break_sec", 260 * 60}}, {}, {"break_10min_warning"}},
      {"8 h 31 min today", {}, {{"daily_drive_sec", 511 * 60}}, {}, {}},
      {"2 h 30 min since the break", {}, {{"since_break_sec", 150 * 60}}, {}, {}},
      {"2 h tip already held", {}, {{"since_break_sec", 130 * 60}}, {"break_suggestion_2h"}, {}},
      {"94.9 km/h", {{"speed", 94.9}}, {}, {}, {}},
      {"82 at a limit of 80", {{"speed", 82}, {"speed_limit", 80}}, {}, {}, {"speed_limit_mild", "fuel_efficiency_tip"}},
      {"81 at a limit of 60", {{"speed", 81}, {"speed_limit", 60}}, {}, {}, {"speed_limit_critical", "fuel_efficiency_tip"}},
      {"limit 0", {{"speed", 130}, {"speed_limit", 0}}, {}, {}, {"speed_ranking_exceeded"}},
      {"85.1 km/h", {{"speed", 85.1}}, {}, {}, {}},
      {"no capacity: 1000 L tank", {{"fuel", 60}, {"fuel_capacity", QVariant()}}, {}, {}, {"fuel_low_warning"}},
      {"capacity 0 falls back to litres key", {{"fuel", 60}, {"fuel_capacity", 0}, {"fuel_capacity_liters", 400}}, {}, {},
       {"fuel_low_warning"}},
      {"fuel in the litres key", {{"fuel", 0}, {"fuel_liters", 10}, {"fuel_capacity", 400}}, {}, {}, {"fuel_critical"}},
      {"range 0", {{"fuel_range", 0}}, {}, {}, {}},
      {"consumption 25.1", {{"fuel_avg_consumption", 25.1}}, {}, {}, {}},
      {"0 km to go", {{"navigation_distance", 0}}, {}, {}, {}},
      {"distance without a job", {{"has_job", false}, {"navigation_distance", 3}}, {}, {}, {"no_job_suggestion"}},
      {"30 is tonnes", {{"cargo_mass_kg", 30}}, {}, {}, {"heavy_cargo_tip"}},
      {"120 is kilograms", {{"cargo_mass", 120}}, {}, {}, {}},
      {"income 50000", {{"income", 50000}}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QVariantMap telemetry = with(kQuietTelemetry, c.telemetry);
    // A null fuel_capacity in a row stands for a missing key. with() can only insert, so the key
    // from the quiet telemetry is taken out here.
    if (c.telemetry.contains("fuel_capacity") && c.telemetry.value("fuel_capacity").isNull()) telemetry.remove("fuel_capacity");
    EXPECT_EQ(ids(evaluate_all(telemetry, with(kQuietBreaks, c.breaks), c.held)), c.expected);
  }
}

TEST(AssistantRules, EmptyInputsGiveNoTip) {
  // A telemetry input without any fuel value leaves the level unknown rather than empty.
  EXPECT_EQ(ids(evaluate_all({{"has_job", true}}, {})), QStringList());
  // Without has_job there is no job suggestion either: an unknown job state is not the same as
  // has_job being false.
  EXPECT_EQ(ids(evaluate_all({}, kQuietBreaks)), QStringList());
}

// The nested snapshot is turned into the flat keys the rules read, and the result is checked
// through the rules themselves, so a key name that differs between the two shows up as a missing
// tip.
TEST(AssistantFeed, SnapshotKeysOfTheSameMeaning) {
  const QVariantMap snapshot{
      {"speed", 83.0},
      {"fuel", 50.0},
      {"tracking_active", true},
      {"truck", QVariantMap{{"fuel", QVariantMap{{"amount", 50.0}, {"capacity", 400.0}, {"range", 90.0},
                                                 {"avg_consumption", 0.31}}}}},
      {"navigation", QVariantMap{{"distance", 4.0}, {"speed_limit", 80.0}}},
      {"job", QVariantMap{{"cargo", "Apples"}, {"income", 60000}, {"cargo_mass", 26000.0}}}};
  const QVariantMap t = assistant_telemetry(snapshot);
  EXPECT_DOUBLE_EQ(t.value("fuel_avg_consumption").toDouble(), 31.0);  // litres per km from the game
  // Worked through: 83 at a limit of 80 is 3 over and also within 80-85, 50 of 400 L is 12.5 %, 90
  // km is in the range warning, 4 km to go is arriving, 26000 kg is above the heavy mark and 60000
  // above the income mark. The job tips also show that a job in the snapshot is passed on as one.
  // 31 L/100 km is too much for the tip on good consumption.
  EXPECT_EQ(ids(evaluate_all(t, {})),
            (QStringList{"speed_limit_mild", "fuel_efficiency_tip", "fuel_low_warning", "fuel_range_warning", "job_arriving",
                         "heavy_cargo_tip", "good_income_job"}));

  // Before the game has told the truck's tank, no fuel tip fires (not fuel_critical forever).
  const QVariantMap starting{{"speed", 0.0}, {"fuel", 0.0}, {"truck", QVariantMap{{"fuel", QVariantMap{{"capacity", 0.0}}}}}};
  const QStringList at_start = ids(evaluate_all(assistant_telemetry(starting), {}));
  // A tank of capacity 0 means the level is unknown, unlike 0 L in a tank of known size, which is
  // critical. The snapshot has no job entry, so the suggestion to take one remains.
  EXPECT_EQ(at_start, QStringList{"no_job_suggestion"});
  // The break state's speed stands in when the snapshot has none.
  EXPECT_DOUBLE_EQ(assistant_telemetry({{"job", QVariantMap{}}}, {{"speed_kmh", 97.0}}).value("speed").toDouble(), 97.0);
}
