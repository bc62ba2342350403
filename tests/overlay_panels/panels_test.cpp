// The composite panels: telemetry in, texts, colours and visibility out; options and what the
// fuel panel keeps in the store; bad input.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QSettings>

#include "panels_support.h"
#include "app/translations.h"
#include "ui/overlay/overlay_settings.h"
#include "ui/overlay/panels/panels.h"

using namespace halv::overlay;
using namespace halv::overlay::widgets;
using panels_testing::colour;
using panels_testing::tree;

namespace {

// Feeds the panels hand-built snapshots and reads the resulting texts, colours, bar values and
// hidden state straight from their members. The fixture clears the store and fixes the clock at
// 14:00 before a test, so stored options and arrival times start out known. Table tests mostly
// build a new panel for a row, so that one row cannot colour the next; tests of remembered state,
// such as the speed latch, the largest fuel amount and the cached fuel reading, keep one panel and
// depend on the order of the updates.
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// A QVariant holding nullptr is valid but null, so the panel meets a key that is present without a
// number, which is a different case from a missing key.
const QVariant kNull = QVariant::fromValue(nullptr);

// The set-up also puts the panel clock back to kNow, which matters because some tests replace that
// shared clock with a later one and do not restore it themselves.
class Panels : public ::testing::Test {
 protected:
  void SetUp() override { panels_testing::set_up(); }
};

// The type is the id up to its last underscore, so job_header_1 gives job_header. Tests that need
// a panel before its first draw, or want to choose when the colour mode arrives, construct it
// directly instead of calling this.
template <class W>
std::unique_ptr<W> make(const QString& id, const QString& mode = "neon") {
  auto w = std::make_unique<W>(id, id.section('_', 0, -2));
  w->set_text_color_mode(mode);  // as the widgets manager does on adding: one draw from nothing
  return w;
}

}  // namespace

TEST_F(Panels, ClockFormsTheRealAndGameTime) {
  struct Case {
    const char* format;
    bool seconds;
    QVariantMap telemetry;
    const char* game;
  };
  // Game minutes lose their fraction and wrap after a day: 560.7 becomes 560, which is 9 hours and
  // 20 minutes, and 1440 becomes 00:00. The time.hour and time.minute pair wins over game_minutes
  // only when both are there. An unknown format reads as 24h, so 61 minutes give 01:01:00.
  const Case cases[] = {
      {"24h", true, {{"game_minutes", 1439}}, "23:59:00"},
      {"24h", true, {{"game_minutes", 1440}}, "00:00:00"},
      {"24h", true, {{"game_minutes", 560.7}}, "09:20:00"},
      {"24h", true, {{"game_minutes", 0}}, "00:00:00"},
      {"24h", true, {}, "00:00:00"},
      {"24h", true, tree({{"time.hour", 7}, {"time.minute", 5}, {"game_minutes", 600}}), "07:05:00"},
      {"24h", true, tree({{"time.hour", 7}, {"game_minutes", 600}}), "10:00:00"},  // only an hour: falls back
      {"24h", false, tree({{"time.hour", 13}, {"time.minute", 5}}), "13:05"},
      {"12h", true, tree({{"time.hour", 13}, {"time.minute", 5}}), "01:05:00 PM"},
      {"12h", false, tree({{"time.hour", 13}, {"time.minute", 5}}), "01:05 PM"},
      {"12h", false, tree({{"time.hour", 0}, {"time.minute", 7}}), "12:07 AM"},
      {"12h", false, tree({{"time.hour", 12}, {"time.minute", 7}}), "12:07 PM"},
      {"12h", false, tree({{"time.hour", 23}, {"time.minute", 7}}), "11:07 PM"},
      {"weird", true, {{"game_minutes", 61}}, "01:01:00"},
      {"24h", true, {{"game_minutes", kInf}}, "00:00:00"},
      {"24h", true, {{"game_minutes", "600"}}, "00:00:00"},  // text is not a number here
  };
  for (const Case& c : cases) {
    auto w = make<ClockWidget>("clock_1");
    // Setting the members directly changes this panel alone and writes nothing to the store, so
    // the next clock_1 in the loop does not inherit the format.
    w->time_format = c.format;
    w->show_seconds = c.seconds;
    w->update_data(c.telemetry);
    EXPECT_EQ(w->game_time->text(), c.game) << c.format << " " << c.seconds;
  }
  // The real time comes from the fixed clock and needs no telemetry, so an empty snapshot is
  // enough to redraw it in either format.
  auto w = make<ClockWidget>("clock_1");
  w->update_data({});
  EXPECT_EQ(w->real_time->text(), "14:00:00");
  w->time_format = "12h";
  w->update_data({});
  EXPECT_EQ(w->real_time->text(), "02:00:00 PM");
}

TEST_F(Panels, ClockModeShowsItsClocksAndOptionsPersistPerId) {
  auto w = make<ClockWidget>("clock_1");
  // Only options applied this way reach the store. The later direct assignments to clock_mode do
  // not, which is why the second clock_1 below still reads back game.
  w->apply_widget_settings({{"clock_mode", "game"}, {"time_format", "12h"}});
  w->update_data({});
  EXPECT_TRUE(w->real_time->isHidden() && w->real_caption->isHidden());
  EXPECT_FALSE(w->game_time->isHidden() || w->game_caption->isHidden());
  w->clock_mode = "both";
  w->update_data({});
  EXPECT_FALSE(w->real_time->isHidden() || w->game_time->isHidden());
  // An unknown mode hides both clocks, whereas an unknown time format still shows one.
  w->clock_mode = "other";
  w->update_data({});
  EXPECT_TRUE(w->real_time->isHidden() && w->game_time->isHidden());

  // show_seconds was never applied, so it comes back with its default of true. The other id,
  // clock_2, sees none of these options and starts as both.
  auto again = make<ClockWidget>("clock_1");
  EXPECT_EQ(again->get_widget_settings(),
            (QVariantMap{{"clock_mode", "game"}, {"time_format", "12h"}, {"show_seconds", true}}));
  EXPECT_EQ(make<ClockWidget>("clock_2")->clock_mode, "both");
}

TEST_F(Panels, StatusSpeedColoursAndTheLatch) {
  struct Step {
    QVariantMap telemetry;
    const char *digits, *colour, *marker, *marker_colour;
  };
  const char* grey = "rgba(128, 128, 128, 100)";
  // The rows run in order on one panel. Digits are cut, not rounded, so 99.9 shows 99 and leaves
  // the marker grey; 100.0 turns the marker red for good. An unusable value under a known key
  // keeps the last speed, 80, while a snapshot with no speed key at all gives 0. Neither clears
  // the marker.
  const Step kmh[] = {
      {tree({{"truck.speed_kmh", 99.9}}), "99", "#FFD700", "100 km/h", grey},
      {tree({{"truck.speed_kmh", 50.9}}), "50", "#00FF41", "100 km/h", grey},
      {tree({{"truck.speed_kmh", 51.0}}), "51", "#FFD700", "100 km/h", grey},
      {tree({{"truck.speed_kmh", 100.0}}), "100", "#FF0000", "100 km/h", "#FF0000"},
      {tree({{"truck.speed_kmh", 80.0}}), "80", "#FFD700", "100 km/h", "#FF0000"},  // latched
      {tree({{"truck.speed_kmh", kNull}}), "80", "#FFD700", "100 km/h", "#FF0000"},  // unchanged
      {tree({{"truck.speed_kmh", "fast"}}), "80", "#FFD700", "100 km/h", "#FF0000"},
      {tree({{"truck.speed_kmh", kNan}}), "80", "#FFD700", "100 km/h", "#FF0000"},
      {tree({{"truck.speed_kmh", kInf}}), "80", "#FFD700", "100 km/h", "#FF0000"},
      {{{"speed_kmh", 42}}, "42", "#00FF41", "100 km/h", "#FF0000"},
      {tree({{"vehicle.speed", 61.5}}), "61", "#FFD700", "100 km/h", "#FF0000"},
      {tree({{"common.x", 1}}), "0", "#00FF41", "100 km/h", "#FF0000"},
  };
  auto w = make<StatusWidget>("status_1");
  for (const Step& s : kmh) {
    w->update_data(s.telemetry);
    EXPECT_EQ(w->speed->text(), s.digits);
    EXPECT_EQ(w->speed_color, s.colour) << s.digits;
    EXPECT_EQ(w->marker->text(), s.marker);
    EXPECT_EQ(w->marker_color, s.marker_colour) << s.digits;
  }
  // The latch lives in the panel object and not in the store, so even the same id starts clear.
  EXPECT_EQ(make<StatusWidget>("status_1")->limit_latched, false);  // a new panel starts clear

  // The digit colours follow the shown unit while the marker keeps its own limit. 99 km/h is about
  // 61.5 mph, shown as 61 with a grey marker; 100 km/h is about 62.1, which reddens the marker but
  // leaves the digits gold. The digits turn red only near 161 km/h, which is just over 100 mph.
  auto m = make<StatusWidget>("status_2");
  m->apply_widget_settings({{"speed_unit", "mph"}});
  m->update_data(tree({{"truck.speed_kmh", 99.0}}));
  EXPECT_EQ(m->speed->text(), "61");
  EXPECT_EQ(m->marker->text(), "62 mph");
  EXPECT_EQ(m->marker_color, grey);
  m->update_data(tree({{"truck.speed_kmh", 100.0}}));
  EXPECT_EQ(m->speed->text(), "62");
  EXPECT_EQ(m->unit->text(), "mph");
  EXPECT_EQ(m->speed_color, "#FFD700");
  EXPECT_EQ(m->marker_color, "#FF0000");
  m->update_data(tree({{"truck.speed_kmh", 161.0}}));
  EXPECT_EQ(m->speed->text(), "100");
  EXPECT_EQ(m->speed_color, "#FF0000");

  auto white = make<StatusWidget>("status_3", "white");
  // Speeds fall from row to row on one panel, which shows that the digit colour follows the
  // current speed and, unlike the marker, does not stay red.
  for (auto [kmh_v, c] : {std::pair{120.0, "#FF0000"}, {70.0, "#FFE066"}, {20.0, "#FFFFFF"}}) {
    white->update_data(tree({{"truck.speed_kmh", kmh_v}}));
    EXPECT_EQ(white->speed_color, c);
  }
  // A language change shows the caption, then the redraw puts the marker back.
  white->retranslate();
  EXPECT_EQ(white->marker->text(), "100 km/h");
}

TEST_F(Panels, DamageSourcesThresholdsAndColours) {
  struct Case {
    QVariantMap telemetry;
    int threshold;
    // Index into the panel's rows: 0 engine, 1 transmission, 2 chassis, 3 cabin, 4 trailer, 5
    // cargo.
    int row;
    const char *text, *colour;
  };
  // A number up to 1 is a fraction and a larger one is already a percentage, so 1.0 shows 100% but
  // 1.5 shows 1%. Zero is a good reading and stops the search, while negative, NaN and infinite
  // values move on to the next source. The form matters for damagePercent: the number 0.5 gives
  // 50%, the text "0.5" gives 0%. The colour turns red once the value reaches the threshold, so
  // 9.99 is still gold at 10.
  const Case cases[] = {
      {tree({{"truck.wear.engine", 0.35}}), 10, 0, "35%", "#FF4444"},
      {tree({{"truck.wear.engine", 1.0}}), 10, 0, "100%", "#FF4444"},
      {tree({{"truck.wear.engine", 1.5}}), 10, 0, "1%", "#00FF41"},
      {tree({{"truck.wear.engine", 0.0}, {"truck.damage_engine", 0.2}}), 10, 0, "0%", "#00FF41"},
      {tree({{"truck.wear.cabin", "0.07"}}), 10, 3, "7%", "#FFD700"},
      {tree({{"truck.wear.chassis", -0.5}, {"truck.damage_chassis", 0.3}}), 10, 2, "30%", "#FF4444"},
      {tree({{"truck.wear.transmission", 9.99}}), 10, 1, "9%", "#FFD700"},
      {tree({{"truck.wear.transmission", 10.0}}), 10, 1, "10%", "#FF4444"},
      {tree({{"truck.wear.engine", 4.0}}), 3, 0, "4%", "#FF4444"},
      {tree({{"trailer.damagePercent", "0.5"}}), 10, 4, "0%", "#00FF41"},
      {tree({{"trailer.damagePercent", 0.5}}), 10, 4, "50%", "#FF4444"},
      {tree({{"trailer.damage", 0.06}}), 10, 4, "6%", "#FFD700"},
      {tree({{"job.cargoDamage", 0.02}}), 10, 5, "2%", "#00FF41"},
      {tree({{"truck.cargo_damage", kNan}, {"job.damage", 0.12}}), 10, 5, "12%", "#FF4444"},
      {tree({{"truck.wear.engine", kInf}, {"truck.damage_engine", 0.01}}), 10, 0, "1%", "#00FF41"},
      {{{"truck", "broken"}}, 10, 0, "0%", "#00FF41"},
  };
  for (const Case& c : cases) {
    auto w = make<DamageWidget>("damage_1");
    w->warning_threshold = c.threshold;
    w->update_data(c.telemetry);
    EXPECT_EQ(w->rows[c.row].percent->text(), c.text) << c.row << " " << c.text;
    EXPECT_EQ(w->rows[c.row].color, c.colour) << c.row << " " << c.text;
    EXPECT_EQ(colour(w->rows[c.row].percent), c.colour);
    // Dropping the percent sign turns the expected text into the expected bar value, 35% into 35,
    // so label and bar must agree.
    EXPECT_EQ(w->rows[c.row].bar->value(), QString(c.text).chopped(1).toInt());
  }

  auto w = make<DamageWidget>("damage_2", "white");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(w->rows[i].percent->text(), "0%");  // drawn once from nothing
  // Switching off the vehicle part hides the first four rows only. The trailer and cargo rows must
  // go on updating, and the choice must be found again by a new panel with the same id.
  w->apply_widget_settings({{"show_vehicle", false}});
  w->update_data(tree({{"truck.wear.engine", 0.5}, {"trailer.damage", 0.07}, {"job.damage", 0.01}}));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(w->rows[i].container->isHidden());
  EXPECT_EQ(w->rows[0].percent->text(), "0%");  // hidden rows are not drawn
  EXPECT_EQ(w->rows[4].color, "#FFE066");
  EXPECT_EQ(w->rows[5].color, "#FFFFFF");
  w->update_data(tree({{"trailer.damage", 0.5}}));
  EXPECT_EQ(w->rows[4].color, "#FF6666");
  EXPECT_EQ(make<DamageWidget>("damage_2")->get_widget_settings().value("show_vehicle"), false);
}

TEST_F(Panels, FuelCorrectsTheCapacityAndKeepsTheLargestAmountAcrossRestarts) {
  {
    auto w = make<FuelWidget>("fuel_1");
    // The tank holds more than its reported capacity, so the capacity is raised to the amount: 600
    // of 600 is 100 percent, where 600 of 400 would have been 150.
    w->update_data(tree({{"truck.fuel.amount", 600.0}, {"truck.fuel.capacity", 400.0}}));
    EXPECT_DOUBLE_EQ(w->max_fuel_seen, 600.0);
    EXPECT_DOUBLE_EQ(w->shown_capacity, 600.0);
    EXPECT_DOUBLE_EQ(w->shown_percent, 100.0);
    EXPECT_EQ(w->litres->text(), "600 L");
    w->update_data(tree({{"truck.fuel.amount", 300.0}, {"truck.fuel.capacity", 1000.0}}));
    EXPECT_DOUBLE_EQ(w->max_fuel_seen, 600.0);  // never lowered
  }
  // A restart: the same id finds its largest amount; another id starts from nothing.
  auto again = make<FuelWidget>("fuel_1");
  EXPECT_DOUBLE_EQ(again->max_fuel_seen, 600.0);
  // The remembered 600 is larger than both the amount of 500 and the reported 450, so it becomes
  // the capacity although this object has never seen such an amount itself.
  again->update_data(tree({{"truck.fuel.amount", 500.0}, {"truck.fuel.capacity", 450.0}}));
  EXPECT_DOUBLE_EQ(again->shown_capacity, 600.0);
  EXPECT_EQ(make<FuelWidget>("fuel_2")->max_fuel_seen, 0.0);
  // The text nan converts to a real NaN, and no comparison with NaN holds, so a remembered maximum
  // of that value could never be replaced by a larger amount. The panel has to start from 0.
  QSettings(kOrg, kZorvikApp).setValue("overlay/widgets/fuel_3/max_fuel_seen", "nan");
  EXPECT_EQ(make<FuelWidget>("fuel_3")->max_fuel_seen, 0.0);
}

TEST_F(Panels, FuelLevelRangeAndWarnings) {
  struct Case {
    QVariantMap telemetry;
    bool show_range;
    const char *litres, *colour, *range, *warning;
  };
  // Colours go by the share of the tank: 50 percent is green, 20 is gold, 10 is red. The range
  // limit is checked before rounding, so 499.6 reads 500 km and still warns. A missing range is
  // worked out from the litres, 90 giving 300 km. A range warning takes the place of a fuel
  // warning, but only while the range is shown. A fuel_percent of 0.35 is a fraction, 280 of 800
  // litres, and 1.5 is a percentage, 12 litres.
  const Case cases[] = {
      {{}, true, "0 L", "#FF4444", "Range: 0 km", "⚠️ Low range!"},
      {tree({{"truck.fuel.amount", 350.0}, {"truck.fuel.capacity", 1000.0}, {"truck.fuel.range", 1200.0}}), true,
       "350 L", "#FFD700", "Range: 1200 km", ""},
      {tree({{"truck.fuel.amount", 200.0}, {"truck.fuel.capacity", 1000.0}, {"truck.fuel.range", 800.0}}), true,
       "200 L", "#FFD700", "Range: 800 km", ""},  // exactly 20 %: no low-fuel warning
      {tree({{"truck.fuel.amount", 500.0}, {"truck.fuel.capacity", 1000.0}, {"truck.fuel.range", 500.0}}), true,
       "500 L", "#00FF41", "Range: 500 km", ""},
      {tree({{"truck.fuel.amount", 500.0}, {"truck.fuel.capacity", 1000.0}, {"truck.fuel.range", 499.6}}), true,
       "500 L", "#00FF41", "Range: 500 km", "⚠️ Low range!"},
      {tree({{"truck.fuel.amount", 412.5}, {"truck.fuel.capacity", 1000.0}, {"truck.fuel.range", 1500.0}}), true,
       "412 L", "#FFD700", "Range: 1500 km", ""},
      {tree({{"truck.fuel.amount", 90.0}, {"truck.fuel.capacity", 1000.0}}), true, "90 L", "#FF4444", "Range: 300 km",
       "⚠️ Low range!"},
      {tree({{"truck.fuel.amount", 90.0}, {"truck.fuel.capacity", 1000.0}, {"truck.fuel.range", 10.0}}), false, "90 L",
       "#FF4444", "", "⚠️ Low fuel!"},
      {tree({{"truck.fuel.capacity", 800.0}, {"fuel_percent", 0.35}, {"truck.fuel.range", 900.0}}), true, "280 L",
       "#FFD700", "Range: 900 km", ""},
      {tree({{"truck.fuel.capacity", 800.0}, {"fuel_percent", 1.0}, {"truck.fuel.range", 900.0}}), true, "800 L",
       "#00FF41", "Range: 900 km", ""},
      {tree({{"truck.fuel.capacity", 800.0}, {"fuel_percent", 1.5}, {"truck.fuel.range", 900.0}}), true, "12 L",
       "#FF4444", "Range: 900 km", "⚠️ Low fuel!"},
      {tree({{"truck.fuel_capacity", 300.0}, {"vehicle.fuel_capacity_liters", 700.0}, {"truck.fuel.amount", 350.0},
             {"truck.fuel.range", 900.0}}),
       true, "350 L", "#00FF41", "Range: 900 km", ""},  // the largest reported capacity wins
      {tree({{"truck.fuel.amount", kInf}, {"truck.fuel_level", 70.0}, {"truck.fuel.capacity", kNan},
             {"fuel_capacity", 700.0}, {"truck.fuel.range", 600.0}}),
       true, "70 L", "#FF4444", "Range: 600 km", "⚠️ Low fuel!"},
  };
  for (const Case& c : cases) {
    // Every row uses fuel_1, which remembers its largest amount in the store. Without clearing, an
    // earlier row could raise the capacity of a later one and so change its percentage and colour.
    overlay_testing::clear_stores();
    auto w = make<FuelWidget>("fuel_1");
    w->show_range = c.show_range;
    w->update_data(c.telemetry);
    EXPECT_EQ(w->litres->text(), c.litres) << c.litres;
    EXPECT_EQ(w->litres_color, c.colour) << c.litres;
    if (c.show_range)
      EXPECT_EQ(w->range->text(), c.range) << c.litres;
    else
      EXPECT_TRUE(w->range->isHidden());
    // A hidden label may still hold an older text, so hidden counts as no warning whatever the
    // text says.
    EXPECT_EQ(w->warning->isHidden() ? QString() : w->warning->text(), QString::fromUtf8(c.warning)) << c.litres;
    EXPECT_EQ(w->blink_timer.isActive(), QByteArray(c.warning).size() > 0);
  }
  // A language change before any telemetry keeps one colon after a translated "Range:".
  ASSERT_EQ(halv::get_tr("overlay_fuel_range", "Range:"), "Range:");
  // Built without the usual first draw, so the range label gets its text from the retranslation
  // alone.
  auto fresh = std::make_unique<FuelWidget>("fuel_8", "fuel");
  fresh->retranslate();
  EXPECT_EQ(fresh->range->text(), "Range: 0 km");

  // An empty panel counts as an empty tank, which gives the white mode's own red before any
  // telemetry arrives.
  auto white = make<FuelWidget>("fuel_9", "white");
  EXPECT_EQ(white->litres_color, "#FF6666");
  white->update_data(tree({{"truck.fuel.amount", 900.0}, {"truck.fuel.capacity", 1000.0}, {"truck.fuel.range", 3000.0}}));
  EXPECT_EQ(white->litres_color, "#FFFFFF");
}

TEST_F(Panels, FuelShowsTheLastGoodReadingForTenRefreshesThenZeros) {
  auto w = make<FuelWidget>("fuel_1");
  const QVariantMap good = tree({{"truck.fuel.amount", 400.0}, {"truck.fuel.capacity", 800.0}, {"truck.fuel.range", 1300.0}});
  w->update_data(good);
  // These snapshots carry no fuel at all. The cache keeps the 400 litres but not the reported
  // range of 1300 km, so the range becomes 400 divided by 0.3, or 1333 km.
  for (int i = 1; i <= 10; ++i) {
    w->update_data(tree({{"truck.speed_kmh", 50}}));
    EXPECT_EQ(w->litres->text(), "400 L") << i;
    EXPECT_EQ(w->range->text(), "Range: 1333 km") << i;  // worked out from the cached amount
  }
  // The eleventh bad refresh in a row is one more than the cache bridges, so litres and range drop
  // to zero.
  w->update_data(tree({{"truck.speed_kmh", 50}}));
  EXPECT_EQ(w->litres->text(), "0 L");
  EXPECT_DOUBLE_EQ(w->shown_capacity, 800.0);  // the last valid capacity stands in
  EXPECT_EQ(w->range->text(), "Range: 0 km");
  w->update_data(good);
  // One good reading sets the count back to zero, so the next gap gets its full ten refreshes
  // again.
  EXPECT_EQ(w->invalid_count, 0);

  // Blinking: a tick flips the label, a refresh shows it again.
  w = make<FuelWidget>("fuel_2");
  w->update_data({});
  ASSERT_TRUE(w->blink_timer.isActive());
  const bool before = w->warning_flag;
  // The tick is called directly, so the test does not have to wait for the timer.
  w->_blink();
  EXPECT_NE(w->warning_flag, before);
  EXPECT_EQ(w->warning->isHidden(), !w->warning_flag);
  w->update_data({});
  EXPECT_FALSE(w->warning->isHidden());
}

TEST_F(Panels, JobHeaderStatesDistancesAndArrival) {
  struct Case {
    QVariantMap telemetry;
    bool job;
    const char *cities, *remaining, *arrival;
  };
  // Metres become kilometres with one decimal, 123456 giving 123.5 km. Arrival uses the first
  // positive time and otherwise an estimate from the distance, so two zero times fall through to
  // estimatedDistance. That key feeds the arrival only, which is why the remaining distance in
  // that row stays 0.0 km. An empty destination means no job.
  const Case cases[] = {
      {tree({{"job.source_city", "Praha"}, {"job.destination_city", ""}}), false, "", "", ""},
      {tree({{"job.source_city", "Praha"}, {"job.destination_city", "Berlin"}, {"navigation.distance", 123456}}), true,
       "Praha → Berlin", "Remaining: 123.5 km", "Arrival: 14:06"},
      {tree({{"job.sourceCity", "Praha"}, {"job.destinationCity", "Berlin"}, {"job.remaining_distance", 350},
             {"navigation.time", 3800}}),
       true, "Praha → Berlin", "Remaining: 350.0 km", "Arrival: 14:03"},
      {tree({{"job.source_city", "A"}, {"job.destination_city", "B"}, {"navigation.estimatedTime", 0},
             {"navigation.time", 0}, {"navigation.estimatedDistance", 62000}}),
       true, "A → B", "Remaining: 0.0 km", "Arrival: 14:03"},
      {tree({{"job.source_city", "A"}, {"job.destination_city", "B"}, {"navigation.speed", 1}}), true, "A → B",
       "Remaining: 0.0 km", "Arrival: --:--"},
      {tree({{"job.source_city", "A"}, {"job.destination_city", "B"}, {"navigation.distance", kInf},
             {"navigation.time", 1e300}}),
       true, "A → B", "Remaining: 0.0 km", ""},
      {{{"job", "nope"}}, false, "", "", ""},
  };
  for (const Case& c : cases) {
    auto w = make<JobHeaderWidget>("job_header_1");
    EXPECT_FALSE(w->no_job->isHidden());  // the first draw from nothing
    w->update_data(c.telemetry);
    EXPECT_EQ(w->no_job->isHidden(), c.job) << c.cities;
    if (!c.job) continue;
    EXPECT_EQ(w->cities->text(), c.cities);
    EXPECT_EQ(w->remaining->text(), c.remaining);
    // An empty arrival in the table means it is not checked. The row with a time of 1e300 uses
    // this: it only has to get through the update and show its other texts.
    if (*c.arrival) {
      EXPECT_EQ(w->arrival->text(), c.arrival);
    }
  }
  // 3800 game seconds are 200 real seconds: 14:03:20.
  panels_testing::set_up();
  // Starting at 14:00:41, the same 200 seconds end at 14:04:01. The shown minute therefore
  // changes, which proves that the clock's seconds are carried into the sum.
  set_panel_clock([] { return panels_testing::kNow.addSecs(41); });
  auto w = make<JobHeaderWidget>("job_header_1");
  w->update_data(tree({{"job.source_city", "A"}, {"job.destination_city", "B"}, {"navigation.time", 3800}}));
  EXPECT_EQ(w->arrival->text(), "Arrival: 14:04");
  // Before any telemetry the arrival clock changes nothing.
  auto fresh = std::make_unique<JobHeaderWidget>("job_header_2", "job_header");
  // The tick comes from the panel's own timer and can fire before the first snapshot, when there
  // is no job to work from.
  fresh->_update_real_time();
  EXPECT_EQ(fresh->arrival->text(), "Arrival: --:--");
  EXPECT_TRUE(fresh->arrival_clock.isActive());
}

TEST_F(Panels, JobProgressRowsAndTheNoJobState) {
  const QVariantMap base = tree({{"job.source_city", "Praha"}, {"job.destination_city", "Berlin"}});
  // Merges the extra keys into the base one level down. Replacing a whole section would drop the
  // two cities from job, and the panel would then show the no-job state in place of the row under
  // test.
  auto with = [&](std::initializer_list<std::pair<QString, QVariant>> more) {
    QVariantMap t = base;
    const QVariantMap extra = tree(more);
    for (const auto& [k, v] : extra.asKeyValueRange()) {
      QVariantMap merged = t.value(k).toMap();
      // Called on a temporary map, asKeyValueRange takes the map over, so it lives as long as the
      // loop.
      for (const auto& [k2, v2] : v.toMap().asKeyValueRange()) merged[k2] = v2;
      t[k] = merged;
    }
    return t;
  };
  // These names stand for no city, in any letter case and also when blank, so one of them as the
  // source hides the details even though the destination is good.
  for (const char* city : {"scania", "SCANIA", "Unknown", "???", "---", "  "}) {
    auto w = make<JobProgressWidget>("job_progress_1");
    w->update_data(tree({{"job.source_city", city}, {"job.destination_city", "Berlin"}}));
    EXPECT_TRUE(w->details->isHidden()) << city;
    EXPECT_FALSE(w->no_job->isHidden()) << city;
  }
  struct Case {
    QVariantMap telemetry;
    int row;
    const char* value;
  };
  // Tonnes start above 1000 kg, not at it. A mass of 0 counts as reported and gives the dash
  // instead of trying job.mass. Text may use a decimal comma, so "1500,5" is 1.5 t. Driven
  // distance is planned minus remaining, 500 - 200 = 300 km, even when driven_distance says 0.
  // Halves round to the even number: 200.5 gives 200 and 201.5 gives 202.
  const Case cases[] = {
      {with({{"job.cargo_mass", 25000}}), 1, "25.0 t"},
      {with({{"job.cargo_mass", 1000}}), 1, "1000.0 kg"},
      {with({{"job.cargo_mass", 0}, {"job.mass", 5}}), 1, "—"},
      {with({{"job.cargoMass", "1500,5"}}), 1, "1.5 t"},
      {with({{"job.planned_distance_km", 500}, {"navigation.distance", 200000}}), 3, "300 km"},
      {with({{"job.planned_distance_km", 500}, {"navigation.distance", 200000}, {"job.driven_distance", 0}}), 3, "300 km"},
      {with({{"job.driven_distance", "42"}, {"navigation.distance", 200000}}), 3, "42 km"},
      {with({{"navigation.estimatedDistance", 0}, {"navigation.distance", 250000}}), 2, "0 km"},
      {with({{"navigation.distance", 200500}}), 2, "200 km"},
      {with({{"navigation.distance", 201500}}), 2, "202 km"},
      {with({{"navigation.distance", "123456,7"}}), 2, "123 km"},
      {with({{"navigation.distance", kNan}}), 2, "0 km"},
      {with({{"job.cargo", "  "}, {"job.cargoName", " Apples "}}), 0, "Apples"},
      {with({{"job.cargo", 17}}), 0, "—"},
      {with({{"navigation.time", 3800}}), 4, "14:03"},
      {with({{"navigation.distance", 62000}}), 4, "14:03"},
      {with({{"navigation.time", "3800"}}), 4, "--:--"},  // only numbers count for the estimate
  };
  for (const Case& c : cases) {
    auto w = make<JobProgressWidget>("job_progress_1");
    w->update_data(c.telemetry);
    ASSERT_FALSE(w->details->isHidden());
    EXPECT_EQ(w->rows[c.row].value->text(), QString::fromUtf8(c.value)) << c.row << " " << c.value;
  }
  auto w = make<JobProgressWidget>("job_progress_1");
  w->update_data(base);
  EXPECT_EQ(w->rows[2].value->styleSheet(), "color: #FF6B35; font-weight: bold;");
  EXPECT_EQ(w->rows[4].value->styleSheet(), "color: #9D4EDD; font-weight: bold;");
  // The empty snapshot ends the job, and the clock tick after it must not bring back an arrival
  // time.
  w->update_data({});
  w->_update_real_time();
  EXPECT_EQ(w->rows[4].value->text(), "--:--");
}

TEST_F(Panels, WorkTimerSectionsLimitsAndBars) {
  // The source is a static member shared by all work timers, so it stays replaced until the end of
  // the test puts it back. 1500 minutes are 25 hours, which shows that the session time does not
  // wrap at a day.
  WorkTimerWidget::uptime_source = [] { return std::optional<qint64>(1500 * 60); };
  struct Case {
    QVariantMap telemetry;
    int section;
    const char* text;
    int bar;
    const char* colour;
  };
  // Percentages are cut: 24120 seconds are 402 minutes, and 402 of 780 is 51.5, shown as 51. Gold
  // begins by 70 percent and red by 90. Section 2 counts down, so 205 of 270 minutes leave 1h 05m
  // with the bar at 75, and it stays at zero once the limit is passed. A zero since_break_sec
  // falls through to the later sources, here 600 seconds.
  const Case cases[] = {
      {{}, 0, "0h 00m / 13h", 0, "#00FF41"},
      {{}, 1, "0h 00m / 9h", 0, "#00FF41"},
      {{}, 2, "4h 30m / 4h 30m", 0, "#00FF41"},
      {tree({{"break_state.daily_work_sec", 24120}}), 0, "6h 42m / 13h", 51, "#00FF41"},
      {tree({{"break_state.daily_drive_sec", 378 * 60}}), 1, "6h 18m / 9h", 70, "#FFD700"},
      {tree({{"break_state.daily_drive_sec", 486 * 60}}), 1, "8h 06m / 9h", 90, "#FF4444"},
      {tree({{"break_state.since_break_sec", 16200}}), 2, "0h 00m / 4h 30m", 100, "#FF4444"},
      {tree({{"break_state.since_break_sec", 17000}}), 2, "0h 00m / 4h 30m", 100, "#FF4444"},
      {tree({{"break_state.since_break_sec", 205 * 60}}), 2, "1h 05m / 4h 30m", 75, "#FFD700"},
      {tree({{"break_state.since_break_sec", 0}, {"fatigue.drive_block_seconds", 0}, {"fatigue.since_break_seconds", 600}}),
       2, "4h 20m / 4h 30m", 3, "#00FF41"},
      {tree({{"work_time.work_limit", 13}, {"work_seconds", 60 * 60}}), 0, "1h 00m / 13h", 7, "#00FF41"},
      {tree({{"fatigue.work_limit", 46800}}), 0, "0h 00m / 13h", 0, "#00FF41"},
      {tree({{"fatigue.work_limit_seconds", 600}}), 0, "0h 00m / 10h", 0, "#00FF41"},
      {tree({{"drive_time.drive_limit", 615}}), 1, "0h 00m / 10h", 0, "#00FF41"},
      {tree({{"work_time.work_limit", 0}, {"fatigue.work_limit", -5}}), 0, "0h 00m / 13h", 0, "#00FF41"},
      {tree({{"break_state.daily_work_sec", kInf}, {"fatigue.work_seconds", "7200"}}), 0, "2h 00m / 13h", 15, "#00FF41"},
      {tree({{"break_state.daily_work_sec", -5}}), 0, "0h 00m / 13h", 0, "#00FF41"},
      {{}, 3, "25h 00m", 100, "#00FF41"},
  };
  for (const Case& c : cases) {
    auto w = make<WorkTimerWidget>("work_timer_1");
    w->update_data(c.telemetry);
    const auto& s = w->sections[c.section];
    EXPECT_EQ(s.time->text(), c.text) << c.section << " " << c.text;
    EXPECT_EQ(s.bar->value(), c.bar) << c.text;
    EXPECT_EQ(s.bar_color, c.colour) << c.text;
  }
  struct Limit {
    QVariant in;
    std::optional<int> minutes;
  };
  // The size of a limit decides its unit: up to 24 is hours, up to 1440 minutes, above that
  // seconds. So 13 becomes 780, 1440 stays, and 1441 seconds become 24 minutes. 0.004 hours is
  // less than a whole minute and counts as no limit, just like zero, NaN or unreadable text.
  for (const Limit& l : {Limit{13, 780}, {46800, 780}, {600, 600}, {24, 1440}, {1440, 1440}, {1441, 24}, {0.004, std::nullopt},
                         {0, std::nullopt}, {"9", 540}, {kNan, std::nullopt}, {"x", std::nullopt}})
    EXPECT_EQ(WorkTimerWidget::_normalize_limit_minutes(l.in), l.minutes) << l.in.toString().toStdString();

  auto w = make<WorkTimerWidget>("work_timer_2");
  w->apply_widget_settings({{"color_coding", false}});
  // Twelve of thirteen hours is 92 percent, which would be red with colour coding on, so the plain
  // accent colour proves that the option is obeyed.
  w->update_data(tree({{"break_state.daily_work_sec", 12 * 3600}}));
  EXPECT_EQ(w->sections[0].bar_color, "#00D4FF");
  // No new telemetry follows; the change of mode has to recolour the bar and the label by itself.
  w->set_text_color_mode("white");
  EXPECT_EQ(w->sections[0].bar_color, "#FFFFFF");
  EXPECT_EQ(colour(w->sections[0].time), "#FFFFFF");
  EXPECT_FALSE(make<WorkTimerWidget>("work_timer_2")->color_coding);

  // Qt holds back the resize event of a hidden widget, so the panel is shown first, and the events
  // are processed before the heights are read.
  w->show();
  w->resize(400, 400);
  QCoreApplication::processEvents();
  EXPECT_EQ(w->sections[0].bar->height(), 11);
  EXPECT_EQ(w->sections[1].bar->maximumHeight(), 11);
  EXPECT_EQ(w->sections[2].bar->maximumHeight(), 8);
  w->resize(200, 240);
  QCoreApplication::processEvents();
  EXPECT_EQ(w->sections[0].bar->maximumHeight(), 6);

  // Without a boot time the panel counts from its first reading.
  WorkTimerWidget::uptime_source = [] { return std::optional<qint64>(); };
  auto own = make<WorkTimerWidget>("work_timer_3");
  // The first draw took place at 14:00 and fixed the starting point. Moving the clock to 17:00
  // afterwards must therefore give three hours.
  set_panel_clock([] { return panels_testing::kNow.addSecs(3 * 3600); });
  own->update_data({});
  EXPECT_EQ(own->sections[3].time->text(), "3h 00m");
  WorkTimerWidget::uptime_source = nullptr;
}

TEST_F(Panels, BreaksDrivingTimeRequirementAndProgress) {
  struct Case {
    QVariantMap state;
    const char *driving, *driving_colour, *required, *status;
    int bar;  // -1: hidden
  };
  // The colour changes exactly at 3 and 4 hours, so 10799 seconds is still green, and hours run on
  // past 99. The bar shows only during a break: 1350 of 45 * 60 seconds is 50. With nothing
  // required, target_break_min is the goal, 600 of 900 giving 66; with neither, the bar stays at
  // 0. A break longer than required stops at 100.
  const Case cases[] = {
      {{}, "00:00", "#00FF41", "Not Required", "✅ EU Compliant", -1},
      {{{"since_break_sec", 10799}}, "02:59", "#00FF41", "Not Required", "✅ EU Compliant", -1},
      {{{"since_break_sec", 10800}}, "03:00", "#FFD700", "Not Required", "✅ EU Compliant", -1},
      {{{"since_break_sec", 14400}}, "04:00", "#FF4444", "Not Required", "✅ EU Compliant", -1},
      {{{"since_break_sec", 360000}}, "100:00", "#FF4444", "Not Required", "✅ EU Compliant", -1},
      {{{"required_break_min", 45}, {"on_break", true}, {"current_break_sec", 1350}}, "00:00", "#00FF41", "45 min",
       "☕ On break", 50},
      {{{"required_break_min", 0}, {"on_break", true}, {"current_break_sec", 600}}, "00:00", "#00FF41", "Not Required",
       "☕ On break", 0},
      {{{"required_break_min", 0}, {"on_break", true}, {"current_break_sec", 600}, {"target_break_min", 15}}, "00:00",
       "#00FF41", "Not Required", "☕ On break", 66},
      {{{"required_break_min", 15}, {"on_break", true}, {"current_break_sec", 5000}}, "00:00", "#00FF41", "15 min",
       "☕ On break", 100},
      {{{"since_break_sec", 16300}, {"required_break_min", 30}}, "04:31", "#FF4444", "30 min", "⚠️ Break Required!", -1},
      {{{"since_break_sec", kNan}, {"required_break_min", kInf}, {"current_break_sec", "x"}}, "00:00", "#00FF41",
       "Not Required", "✅ EU Compliant", -1},
  };
  for (const Case& c : cases) {
    BreaksWidget w("breaks_1", "breaks");
    w.set_text_color_mode("neon");
    w.update_data({{"break_state", c.state}});
    EXPECT_EQ(w.driving->text(), c.driving);
    EXPECT_EQ(colour(w.driving), c.driving_colour) << c.driving;
    const bool none = QString(c.required) == "Not Required";
    // The panel takes this text from the translations, so the expected value is looked up in the
    // same way instead of being written out.
    EXPECT_EQ(w.required->text(), none ? halv::get_tr("breaks_not_required", "Not Required") : c.required);
    EXPECT_EQ(colour(w.required), none ? "#00FF41" : "#FF4444");
    EXPECT_EQ(w.status->text(), QString::fromUtf8(c.status));
    EXPECT_EQ(w.progress->isHidden(), c.bar < 0);
    if (c.bar >= 0) {
      EXPECT_EQ(w.progress->value(), c.bar);
    }
  }
  BreaksWidget w("breaks_1", "breaks");
  // The telemetry arrives before the colour mode here, so each later switch has to recolour
  // figures that are already shown.
  w.update_data({{"break_state", QVariantMap{{"since_break_sec", 16300}, {"required_break_min", 30}}}});
  w.set_text_color_mode("white");
  for (QLabel* l : {w.driving, w.required, w.status}) EXPECT_EQ(colour(l), "#FFFFFF");
  EXPECT_EQ(colour(w.driving_caption), "rgba(255, 255, 255, 170)");
  w.set_text_color_mode("neon");
  EXPECT_EQ(colour(w.driving), "#FF4444");  // the newest pair, not the one built with
  EXPECT_TRUE(w.get_widget_settings().isEmpty());
}

TEST_F(Panels, BadTelemetryGivesPlaceholdersAndIsSaidOnce) {
  // Declared before the panels, so that messages from their construction and first draw are
  // counted as well.
  app_testing::LogCapture log;
  const QVariantMap bad = tree({{"truck.speed_kmh", kNan}, {"vehicle.fuel_level", kInf}, {"truck.wear.cabin", kInf},
                                {"navigation.distance", kNan}, {"job.source_city", "A"}, {"job.destination_city", "B"},
                                {"break_state.since_break_sec", kInf}, {"game_minutes", kNan}});
  // The order matters: the checks at the end cast entries 1, 3 and 7 to their exact panel types.
  std::vector<std::unique_ptr<BaseOverlayWidget>> all;
  all.push_back(make<ClockWidget>("clock_1"));
  all.push_back(make<StatusWidget>("status_1"));
  all.push_back(make<DamageWidget>("damage_1"));
  all.push_back(make<FuelWidget>("fuel_1"));
  all.push_back(make<JobHeaderWidget>("job_header_1"));
  all.push_back(make<JobProgressWidget>("job_progress_1"));
  all.push_back(make<WorkTimerWidget>("work_timer_1"));
  all.push_back(std::make_unique<BreaksWidget>("breaks_1", "breaks"));
  for (int i = 0; i < 5; ++i)
    for (auto& w : all) {
      w->update_data(bad);
      // Here whole sections have the wrong type: a list, a number or a text where a map belongs.
      // Alternating this with the bad numbers makes each problem come back five times, so a count
      // of one shows that repeats are held back.
      w->update_data({{"truck", QVariantList{1, 2}}, {"job", 5}, {"navigation", "x"}, {"break_state", 3}});
    }
  EXPECT_EQ(log.count("truck.wear.cabin is not a finite number"), 1);
  EXPECT_EQ(log.count("vehicle.fuel_level is not a finite number"), 1);
  EXPECT_EQ(log.count("no usable fuel data"), 1);
  EXPECT_EQ(static_cast<StatusWidget*>(all[1].get())->speed->text(), "0");
  EXPECT_EQ(static_cast<FuelWidget*>(all[3].get())->litres->text(), "0 L");
  EXPECT_EQ(static_cast<BreaksWidget*>(all[7].get())->driving->text(), "00:00");
}
