// The widget factory and registry, the stored list of enabled widgets, the single-value
// widgets (telemetry in, text and colour out), the neon icons, and a look at the default set.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QPainter>
#include <QSignalSpy>

#include "overlay_test_support.h"
#include "ui/overlay/atomic/atomic_registry.h"
#include "ui/overlay/atomic/atomic_widgets.h"
#include "ui/overlay/atomic/icon_art.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay/overlay_widget_factory.h"

using namespace halv::overlay;
using namespace halv::overlay::atomic;
using app_testing::LogCapture;
using overlay_testing::tree;

namespace {

// A valid QVariant that holds a null, unlike QVariant(), which is invalid. The odometer row needs
// the difference: this value shows "0", while the text "far" shows "--".
const QVariant kNull = QVariant::fromValue(nullptr);
// NaN compares false with any threshold and infinity passes every upper one, so the rows using
// these two show that a widget rejects such input before choosing text or colour.
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Gives each test the same start: the application object exists before a widget is built, the
// settings stores are empty, icons come from the build directory and the clock is fixed.
class Atomic : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    // Widgets read stored switches and units, so a value left by another test would change what a
    // new widget shows.
    overlay_testing::clear_stores();
    set_icons_path(QStringLiteral(NIMBREL_BIN_DIR) + "/ui/assets/icons");
    // A fixed time lets the atomic_real_time row expect exactly "07:30".
    RealTimeWidget::clock = [] { return QTime(7, 30); };
  }
};

// Reads the colour back from the value label's style sheet, which must be one bare declaration:
// "color: #FFD700;" gives "#FFD700". The title label's sheet has a "QLabel { ... }" selector, so
// its test compares the whole string instead.
QString colour_of(const BaseAtomicWidget* w) {
  QString s = w->value_label()->styleSheet();
  return s.remove("color: ").remove(";");
}

// Builds a widget through the global registry, as the application does, with the id type + "_1".
// That id decides which stored per-widget settings it picks up, for example
// overlay/widgets/atomic_speed_1/speed_unit. The type must be registered, since the result is used
// without a null check. The caller owns the widget.
std::unique_ptr<BaseAtomicWidget> make(const QString& type, const QString& mode = "neon") {
  auto* w = static_cast<BaseAtomicWidget*>(get_atomic_registry().create_widget(type, type + "_1", nullptr));
  w->set_text_color_mode(mode);  // as the registry does when it adds a widget
  return std::unique_ptr<BaseAtomicWidget>(w);
}

QVariantMap fixture() {
  QFile f(QStringLiteral(NIMBREL_SOURCE_DIR) + "/tests/overlay/fixtures/overlay_telemetry.json");
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // If the file does not open, the failure is recorded and the map comes back empty.
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return QJsonDocument::fromJson(f.readAll()).toVariant().toMap();
}

}  // namespace

// Pins the registry's contents and order, then the two ways an unknown type fails, then
// re-registration. Adding a type means updating the count, perhaps the first or last name, its
// category list and the icon count.
TEST_F(Atomic, RegistryHoldsTheTwentyTwoTypesInOrder) {
  AtomicWidgetRegistry& r = get_atomic_registry();
  const QStringList types = r.get_all_types();
  ASSERT_EQ(types.size(), 22);
  EXPECT_EQ(types.first(), "atomic_speed");
  EXPECT_EQ(types.last(), "atomic_odometer");
  EXPECT_EQ(r.get_types_by_category("Vehicle"),
            QStringList({"atomic_speed", "atomic_gear", "atomic_rpm", "atomic_cruise_control", "atomic_odometer"}));
  // Category names are matched with their exact case.
  EXPECT_TRUE(r.get_types_by_category("vehicle").isEmpty());
  // The categories come back in alphabetical order, not in order of registration: the first
  // registered type is in "Vehicle", which is last here.
  EXPECT_EQ(r.get_categories(), QStringList({"Damage", "Fuel", "Job", "Time", "Vehicle"}));
  // These two types share one picture, which is why 22 types give 21 distinct icons below.
  EXPECT_EQ(r.get_metadata("atomic_fuel_level")->icon, r.get_metadata("atomic_fuel_amount")->icon);
  EXPECT_EQ(r.get_widget_class("atomic_warp"), nullptr);
  // Every icon the registry names is a file the build drew.
  QSet<QString> icons;
  for (const QString& t : types) {
    icons.insert(r.get_metadata(t)->icon);
    EXPECT_TRUE(QFile::exists(get_icons_path() + "/" + r.get_metadata(t)->icon)) << t.toStdString();
  }
  EXPECT_EQ(icons.size(), 21);

  // The capture has to exist before the calls whose messages it checks. It stays open for the
  // re-registration warning at the end of the test.
  LogCapture log;
  EXPECT_EQ(OverlayWidgetFactory::create_widget("atomic_warp", "atomic_warp_1", nullptr), nullptr);
  EXPECT_TRUE(log.contains("[OVERLAY] Atomic widget type not found in registry: atomic_warp"));
  // A name without the "atomic_" prefix takes the factory's other path, so it is reported with a
  // different message from the unknown registry type above.
  EXPECT_EQ(OverlayWidgetFactory::create_widget("warp", "warp_1", nullptr), nullptr);
  EXPECT_TRUE(log.contains("[OVERLAY] Unknown widget type: warp"));

  // Registering again replaces the class and keeps the place.
  AtomicWidgetRegistry local;
  // A registry of its own keeps these dummy types out of the global one, whose contents other
  // tests count. The empty class is enough because nothing is created from it.
  local.register_type("a", {}, "A");
  local.register_type("b", {}, "B");
  local.register_type("a", {}, "A2", "X");
  EXPECT_EQ(local.get_all_types(), QStringList({"a", "b"}));
  EXPECT_EQ(local.get_metadata("a")->class_name, "A2");
  EXPECT_TRUE(log.contains("[ATOMIC] Widget type 'a' already registered, overwriting"));
}

// Each row stores one value, loads it, then saves again. The defaults replace a list that is
// missing, empty, of the wrong type or made up of composite panels only. A list with only
// "alerts_1" restores nothing and does not fall back. Otherwise entries that cannot be restored
// are skipped, and the rest keep their order, with a repeated id kept at its first place.
TEST_F(Atomic, StoredWidgetListRestoresOrFallsBackToTheDefaultSet) {
  // The order matters here: it is not alphabetical, so the comparison also checks that widgets
  // keep the order in which they were added.
  const QStringList defaults = {"atomic_speed_1", "atomic_gear_1", "atomic_fuel_level_1"};
  const struct {
    const char* name;
    QVariant stored;  // invalid: nothing stored
    QStringList restored;
  } table[] = {
      {"empty store", QVariant(), defaults},
      {"empty list", QStringList{}, defaults},
      {"only composite panels", QStringList{"clock_1", "status_1"}, defaults},
      {"a single-value id and a panel", QStringList{"atomic_rpm_2", "clock_1"}, {"atomic_rpm_2"}},
      {"alerts outside administrator mode", QStringList{"alerts_1"}, {}},
      {"an unknown single-value id", QStringList{"atomic_warp_1", "atomic_gear_1"}, {"atomic_gear_1"}},
      {"duplicates", QStringList{"atomic_gear_1", "atomic_odometer_1", "atomic_gear_1"}, {"atomic_gear_1", "atomic_odometer_1"}},
      {"not a list", 5, defaults},
      {"a list with a non-text entry", QVariantList{5, "atomic_odometer_1"}, {"atomic_odometer_1"}},
      {"one id read back as a plain text", QString("atomic_rpm_1"), {"atomic_rpm_1"}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    // SetUp clears the stores only once per test, and every row ends by saving a list that the
    // next row would otherwise load.
    overlay_testing::clear_stores();
    // An invalid value leaves the key absent, which is a different case from the row that stores
    // an empty list.
    if (c.stored.isValid()) {
      QSettings s(kOrg, kTrackerApp);
      s.setValue("overlay/enabled_widgets", c.stored);
    }
    OverlayManager overlay;
    overlay._load_enabled_widgets();
    EXPECT_EQ(overlay.widgets().keys(), c.restored);
    // What is saved is what the overlay shows; an unrestorable id drops out.
    overlay._save_enabled_widgets();
    // toStringList also accepts a single plain string, so a list of one id compares equal even if
    // the store hands it back as text.
    EXPECT_EQ(overlay.settings->value("overlay/enabled_widgets").toStringList(), c.restored);
    // first() needs a non-empty list, and the alerts row restores none.
    if (!c.restored.isEmpty()) {
      EXPECT_EQ(overlay.widgets().value(c.restored.first())->widget_type, widget_type_of(c.restored.first()));
    }
  }
}

// The manager is used without loading anything, so it has no widgets. The search covers all keys
// with the per-widget prefix rather than one known id, so a position written under an empty or
// unexpected id is caught too.
TEST_F(Atomic, SavingAllPositionsWithNoWidgetWritesNothing) {
  OverlayManager overlay;
  overlay._save_all_positions();
  QSettings s(kOrg, kTrackerApp);
  for (const QString& k : s.allKeys()) EXPECT_FALSE(k.startsWith("overlay/widgets/")) << k.toStdString();
}

// Each row feeds one telemetry dictionary to a new widget and checks text and colour together. The
// first 22 rows give every type an empty dictionary; the later ones cover alternative paths,
// threshold edges, colour modes and malformed values.
TEST_F(Atomic, EveryTypeShowsItsTextAndColour) {
  // Half-transparent colours expected where there is no usable reading. A speed of 0.4 also shows
  // "0" but in full green, so the colour follows the raw value and not the displayed text.
  const QString dim = "rgba(0, 255, 136, 100)", dim_white = "rgba(255, 255, 255, 100)";
  // Rounding differs by type. Revolutions, fuel level and wear are cut: 300 / 700 is 42.86% and
  // shows "42", and 0.049 shows "4". Fuel amount rounds halves to even: 12.5 gives "12" and 13.5
  // gives "14". A fuel level may pass 100 (800 / 700 gives "114"), but job progress stops at 0
  // when 1200 of 1000 km remain.
  const struct {
    const char* type;
    // The path decides the unit. navigation.distance is in metres, so 250000 is 250 km left of
    // 1000 and progress is 75; job.remaining_distance is already in kilometres. vehicle.speed 20
    // is read as metres per second (20 * 3.6 = 72), while 80 is kept as it is. The navigation.time
    // rows fit a division by 19: 68400 / 19 = 3600 s, shown as "1h 00m".
    QVariantMap telemetry;
    // The mode is part of the case because some colours change with it and others do not: a speed
    // of 60 is #FFD700 in neon and #FFE066 in white, while wear of 37 is #FF0055 in white as well.
    const char* mode;
    // Game time wraps over 1440 minutes: 1500 leaves 60 and shows "01:00", 8715.9 leaves 75 and
    // shows "01:15", and -30 counts back from midnight to "23:30".
    QString text, colour;
  } table[] = {
      // An empty dictionary, the first update of a new widget.
      {"atomic_speed", {}, "neon", "0", dim},
      {"atomic_gear", {}, "neon", "N", "#FFD700"},
      {"atomic_rpm", {}, "neon", "0", dim},
      {"atomic_cruise_control", {}, "neon", "--", dim_white},
      {"atomic_fuel_level", {}, "neon", "0", "#FF0055"},
      {"atomic_fuel_amount", {}, "neon", "--", "#00D4FF"},
      {"atomic_fuel_range", {}, "neon", "--", dim_white},
      {"atomic_damage_engine", {}, "neon", "0", "#00FF88"},
      {"atomic_damage_wheels", {}, "neon", "0", "#00FF88"},
      {"atomic_damage_cabin", {}, "neon", "0", "#00FF88"},
      {"atomic_damage_chassis", {}, "neon", "0", "#00FF88"},
      {"atomic_damage_transmission", {}, "neon", "0", "#00FF88"},
      {"atomic_job_source", {}, "neon", "--", "#00D4FF"},
      {"atomic_job_destination", {}, "neon", "--", "#FF00F5"},
      {"atomic_job_cargo", {}, "neon", "--", "#FFFFFF"},
      {"atomic_job_progress", {}, "neon", "0", "#00FF88"},
      {"atomic_job_distance", {}, "neon", "0", "#FFFFFF"},
      {"atomic_job_eta", {}, "neon", "--:--", "#FFD700"},
      {"atomic_job_time_left", {}, "neon", "--", "#00D4FF"},
      {"atomic_real_time", {}, "neon", "07:30", "#FFFFFF"},
      {"atomic_game_time", {}, "neon", "--:--", "#FFD700"},
      {"atomic_odometer", {}, "neon", "0", "#FFFFFF"},
      // Speed: sources, thresholds, modes, bad values.
      {"atomic_speed", tree({{"truck.speed_kmh", 0.4}}), "neon", "0", "#00FF88"},
      {"atomic_speed", tree({{"truck.speed_kmh", 100.0}}), "neon", "100", "#FF0055"},
      {"atomic_speed", tree({{"truck.speed_kmh", 60.0}}), "neon", "60", "#FFD700"},
      {"atomic_speed", tree({{"truck.speed_kmh", 60.0}}), "white", "60", "#FFE066"},
      {"atomic_speed", tree({{"truck.speed_kmh", 30.0}}), "white", "30", "#FFFFFF"},
      {"atomic_speed", tree({{"speed_kmh", 42.0}}), "neon", "42", "#00FF88"},
      {"atomic_speed", tree({{"vehicle.speed", 20.0}}), "neon", "72", "#FFD700"},
      {"atomic_speed", tree({{"vehicle.speed", 80.0}}), "neon", "80", "#FFD700"},
      {"atomic_speed", tree({{"truck.speed_kmh", "fast"}}), "neon", "0", dim},
      {"atomic_speed", tree({{"truck.speed_kmh", kInf}}), "neon", "0", dim},
      {"atomic_speed", tree({{"truck.speed_kmh", 1e300}}), "neon", QString::number(1e300, 'f', 0), "#FF0055"},
      {"atomic_speed", {{"truck", "not an object"}}, "neon", "0", dim},
      // Gear.
      {"atomic_gear", tree({{"truck.gear", -1}}), "neon", "R", "#FF0055"},
      {"atomic_gear", tree({{"truck.gear", -1}}), "white", "R", "#FF6B6B"},
      {"atomic_gear", tree({{"truck.gear", 2.0}}), "neon", "N", "#FFD700"},
      {"atomic_gear", tree({{"truck.gear", 5}}), "neon", "5", "#00D4FF"},
      {"atomic_gear", tree({{"gear", 3}}), "white", "3", "#FFFFFF"},
      {"atomic_gear", tree({{"truck.gear", "4"}}), "neon", "N", "#FFD700"},
      // Revolutions.
      {"atomic_rpm", tree({{"truck.rpm", 1600.7}}), "neon", "1600", "#FFA500"},
      {"atomic_rpm", tree({{"truck.rpm", 1600.7}}), "white", "1600", "#FFD700"},
      {"atomic_rpm", tree({{"truck.rpm", 2100.0}}), "neon", "2100", "#FF0055"},
      {"atomic_rpm", tree({{"engine_rpm", 900}}), "neon", "900", "#00FF88"},
      {"atomic_rpm", tree({{"truck.rpm", kNan}}), "neon", "0", dim},
      // Cruise control.
      {"atomic_cruise_control", tree({{"truck.cruise_control_speed", 0.0}}), "neon", "--", dim_white},
      {"atomic_cruise_control", tree({{"truck.cruise_control_speed", 85.0}}), "white", "85", "#00D4FF"},
      // Fuel.
      {"atomic_fuel_level", tree({{"truck.fuel.amount", 300.0}, {"truck.fuel.capacity", 0.0}}), "neon", "0", "#FF0055"},
      {"atomic_fuel_level", tree({{"truck.fuel.amount", 300.0}}), "neon", "0", "#FF0055"},
      {"atomic_fuel_level", tree({{"truck.fuel.amount", 800.0}, {"truck.fuel.capacity", 700.0}}), "neon", "114", "#00FF88"},
      {"atomic_fuel_level", tree({{"truck.fuel.amount", 300.0}, {"truck.fuel.capacity", 700.0}}), "neon", "42", "#FFA500"},
      {"atomic_fuel_level", tree({{"truck.fuel.amount", 300.0}, {"truck.fuel.capacity", 700.0}}), "white", "42", "#FFD700"},
      {"atomic_fuel_level", tree({{"fuel.level", 50.0}, {"fuel.capacity", 100.0}}), "white", "50", "#FFFFFF"},
      {"atomic_fuel_level", tree({{"truck.fuel.amount", kInf}, {"truck.fuel.capacity", 700.0}}), "neon", "0", "#FF0055"},
      {"atomic_fuel_amount", tree({{"truck.fuel.amount", 12.5}}), "neon", "12", "#00D4FF"},
      {"atomic_fuel_amount", tree({{"truck.fuel.amount", 13.5}}), "white", "14", "#FFFFFF"},
      {"atomic_fuel_amount", tree({{"truck.fuel.amount", 0.0}}), "neon", "--", "#00D4FF"},
      {"atomic_fuel_amount", tree({{"truck.fuel.amount", "lots"}}), "neon", "--", "#00D4FF"},
      {"atomic_fuel_range", tree({{"truck.fuel.range", 250.0}}), "neon", "250", "#00FF88"},
      {"atomic_fuel_range", tree({{"truck.fuel.range", 150.0}}), "neon", "150", "#FFA500"},
      {"atomic_fuel_range", tree({{"truck.fuel.range", 0.0}}), "neon", "0", dim_white},
      // Wear.
      {"atomic_damage_engine", tree({{"truck.wear.engine", 0.049}}), "neon", "4", "#00FF88"},
      {"atomic_damage_engine", tree({{"truck.wear.engine", 0.05}}), "neon", "5", "#FF0055"},
      {"atomic_damage_wheels", tree({{"truck.wear.wheels", 0.099}}), "neon", "9", "#00FF88"},
      {"atomic_damage_cabin", tree({{"truck.wear.cabin", 37}}), "white", "37", "#FF0055"},
      {"atomic_damage_chassis", tree({{"truck.damage_chassis", 0.2}}), "neon", "20", "#FF0055"},
      {"atomic_damage_transmission", tree({{"truck.wear.transmission", "worn"}}), "neon", "0", "#00FF88"},
      // Job.
      {"atomic_job_source", tree({{"job.source_city", "Wrocław"}}), "white", "Wrocław", "#00D4FF"},
      {"atomic_job_destination", tree({{"job.destination_city", "--"}}), "neon", "--", "#FF00F5"},
      {"atomic_job_cargo", tree({{"job.cargo", ""}}), "neon", "--", "#FFFFFF"},
      {"atomic_job_cargo", tree({{"job.cargo", QVariantList{1}}}), "neon", "--", "#FFFFFF"},
      {"atomic_job_progress", tree({{"navigation.distance", 250000.0}, {"job.total_distance", 1000.0}}), "neon", "75", "#00FF88"},
      {"atomic_job_progress", tree({{"job.remaining_distance", 1200.0}, {"job.total_distance", 1000.0}}), "neon", "0", "#00FF88"},
      {"atomic_job_distance", tree({{"navigation.distance", 250000.0}}), "neon", "250", "#FFFFFF"},
      {"atomic_job_distance", tree({{"job.remaining_distance", 31.9}}), "neon", "31", "#FFFFFF"},
      {"atomic_job_eta", tree({{"job.eta_real", "14:52"}}), "white", "14:52", "#FFD700"},
      {"atomic_job_time_left", tree({{"navigation.time", 7200.0}}), "neon", "6m", "#00D4FF"},
      {"atomic_job_time_left", tree({{"navigation.time", 68400.0}}), "neon", "1h 00m", "#00D4FF"},
      {"atomic_job_time_left", tree({{"job.time_remaining_str", "1h 05m"}, {"navigation.time", 7200.0}}), "neon", "1h 05m", "#00D4FF"},
      {"atomic_job_time_left", tree({{"job.time_remaining_str", "--"}, {"navigation.time", kInf}}), "neon", "--", "#00D4FF"},
      // Clocks and odometer.
      {"atomic_game_time", tree({{"common.game_time", 1500}}), "neon", "01:00", "#FFD700"},
      {"atomic_game_time", tree({{"game_minutes", 8715.9}}), "neon", "01:15", "#FFD700"},
      {"atomic_game_time", tree({{"time.hour", 7}, {"time.minute", 5}}), "neon", "07:05", "#FFD700"},
      {"atomic_game_time", tree({{"common.game_time", "noon"}}), "neon", "--:--", "#FFD700"},
      {"atomic_game_time", tree({{"common.game_time", kNan}}), "neon", "--:--", "#FFD700"},
      {"atomic_game_time", tree({{"common.game_time", -30}}), "white", "23:30", "#FFD700"},
      {"atomic_game_time", tree({{"common.game_time", 1e300}}), "white", "00:00", "#FFD700"},  // no overflow
      {"atomic_odometer", tree({{"truck.odometer", 1234.9}}), "neon", "1234", "#FFFFFF"},
      {"atomic_odometer", tree({{"truck.odometer", kNull}}), "neon", "0", "#FFFFFF"},
      {"atomic_odometer", tree({{"truck.odometer", "far"}}), "neon", "--", "#FFFFFF"},
  };
  for (const auto& c : table) {
    // JSON has no infinity or NaN, so rows with those values print null in a failure message; tell
    // them apart by type and expected text.
    SCOPED_TRACE(std::string(c.type) + " " + QJsonDocument::fromVariant(c.telemetry).toJson(QJsonDocument::Compact).toStdString() +
                 " " + c.mode);
    // A new widget per row, so that no earlier value, colour or shrunken font carries over.
    auto w = make(c.type, c.mode);
    w->update_data(c.telemetry);
    EXPECT_EQ(w->value_label()->text(), c.text);
    EXPECT_EQ(colour_of(w.get()), c.colour);
  }
}

// The widget compares the raw value, not its text: going from 54.3 to 54.31 signals a change
// although the label reads "54" both times.
TEST_F(Atomic, AValueIsRedrawnOnlyWhenItChanges) {
  auto w = make("atomic_speed");
  // Attached after make() has set the colour mode, so the count covers telemetry updates only.
  QSignalSpy changed(w.get(), &BaseAtomicWidget::value_changed);
  w->update_data(tree({{"truck.speed_kmh", 54.3}}));
  w->update_data(tree({{"truck.speed_kmh", 54.3}}));
  EXPECT_EQ(changed.count(), 1);
  w->update_data(tree({{"truck.speed_kmh", 54.31}}));
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(w->value_label()->text(), "54");
  // A mode change re-colours an unchanged value at once.
  w->set_text_color_mode("white");
  EXPECT_EQ(colour_of(w.get()), "#FFE066");
  // Compared as a whole because this sheet has a selector, which colour_of does not strip.
  EXPECT_EQ(w->title_label()->styleSheet(), "QLabel { color: rgba(255, 255, 255, 180); }");
}

// The font only shrinks while the size of the widget stays the same, so short text after long text
// does not make it jump back; a resize picks it afresh.
TEST_F(Atomic, LongTextShrinksInHalfPointStepsAndKeepsTheSmallerFont) {
  auto w = make("atomic_job_cargo");
  w->show();
  w->resize(100, 80);
  // Lets the pending show and resize events run, so that the starting size belongs to the 100 by
  // 80 widget.
  QCoreApplication::processEvents();
  const double before = w->value_label()->font().pointSizeF();
  w->update_data(tree({{"job.cargo", "Heavy machinery for a construction site"}}));
  const double shrunk = w->value_label()->font().pointSizeF();
  EXPECT_LT(shrunk, before);
  EXPECT_LE(shrunk, 6.0);  // far too wide: the loop stops at the floor
  // Steps of one half are exact in binary, so the remainder can be compared with zero.
  EXPECT_DOUBLE_EQ(std::fmod(before - shrunk, 0.5), 0.0);
  w->update_data(tree({{"job.cargo", "Milk"}}));
  EXPECT_DOUBLE_EQ(w->value_label()->font().pointSizeF(), shrunk);
  // A larger widget starts again from a larger font, and "Milk" is short enough to keep it.
  w->resize(200, 160);
  QCoreApplication::processEvents();
  EXPECT_GT(w->value_label()->font().pointSizeF(), shrunk);
}

// Covers icon and title switches, which carry over to other widgets, and the speed unit, which is
// stored per widget id.
TEST_F(Atomic, IconsTitlesAndUnits) {
  {
    auto w = make("atomic_speed");
    // The widget is never shown here, so isVisible() would be false in any case. isVisibleTo()
    // tells whether the label would appear once its parent does.
    EXPECT_FALSE(w->icon_label()->isVisibleTo(w.get()));  // icons are hidden by default
    w->set_icons_visible(true);
    EXPECT_TRUE(w->icon_label()->isVisibleTo(w.get()));
    EXPECT_EQ(w->icon_label()->pixmap().size(), QSize(34, 34));
    w->set_titles_visible(false);
    EXPECT_FALSE(w->title_label()->isVisibleTo(w.get()));
    // With no such file, the label falls back to showing the name as text.
    w->set_icon("overlay/missing.png");
    EXPECT_EQ(w->icon_label()->text(), "overlay/missing.png");
    // The "neon:" prefix selects the drawn icon instead of a picture file, and the rest of the
    // text becomes its name, with its case kept.
    w->set_icon("neon:Fuel");
    EXPECT_TRUE(w->neon_icon()->isVisibleTo(w.get()));
    EXPECT_EQ(w->neon_icon()->icon_name, "Fuel");
  }
  // The switches were stored; the next widget comes back with them.
  auto range = make("atomic_fuel_range");
  EXPECT_TRUE(range->icons_visible());
  EXPECT_FALSE(range->titles_visible());
  EXPECT_EQ(range->icon_label()->pixmap().size(), QSize(40, 40));

  // A stored unit per instance, each class from its own store.
  QSettings(kOrg, kZorvikApp).setValue("overlay/widgets/atomic_speed_1/speed_unit", "mph");
  QSettings(kOrg, kTrackerApp).setValue("overlay/widgets/atomic_cruise_control_1/speed_unit", "knots");
  auto speed = make("atomic_speed");
  EXPECT_EQ(speed->unit_label()->text(), "mph");
  speed->update_data(tree({{"truck.speed_kmh", 161.0}}));
  // 161 km/h * 0.6214 is about 100.04 mph.
  EXPECT_EQ(speed->value_label()->text(), "100");
  EXPECT_EQ(colour_of(speed.get()), "#FF0055");
  auto cruise = make("atomic_cruise_control");
  // "knots" is not a known unit, so the widget uses km/h and 90 stays 90.
  EXPECT_EQ(cruise->unit_label()->text(), "km/h");
  cruise->update_data(tree({{"truck.cruise_control_speed", 90.0}}));
  EXPECT_EQ(cruise->value_label()->text(), "90");
  // No new telemetry is sent: the widget converts the value it already holds again, from 100 back
  // to 161, and stores the new unit.
  speed->apply_widget_settings({{"speed_unit", "kmh"}});
  EXPECT_EQ(speed->value_label()->text(), "161");
  EXPECT_EQ(QSettings(kOrg, kZorvikApp).value("overlay/widgets/atomic_speed_1/speed_unit").toString(), "kmh");
}

// Checks the icons by their pixels: where the ink lies, and whether two names give the same
// picture.
TEST_F(Atomic, NeonIconsAreFittedCentredAndShapedByName) {
  auto render = [](const QString& name, QSize size, const QColor& c = QColor("#00D4FF")) {
    QImage img(size, QImage::Format_ARGB32);
    // A new QImage has undefined contents. Without this the alpha search would find stray ink and
    // equal icons could compare as different.
    img.fill(Qt::transparent);
    QPainter p(&img);
    NeonIcon::paint_icon(p, QRectF(QPointF(0, 0), QSizeF(size)), name, c);
    return img;
  };
  // The smallest rectangle around all pixels that are not fully transparent; it stays null for an
  // empty image, since uniting with a null rectangle gives the other one.
  auto ink_box = [](const QImage& img) {
    QRect box;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qAlpha(img.pixel(x, y)) > 0) box = box.united(QRect(x, y, 1, 1));
    return box;
  };
  // Wider than high: fitted to the height, centred horizontally (and the other way round).
  const QRect wide = ink_box(render("time", {128, 64}));
  EXPECT_NEAR(wide.center().x(), 64, 2);
  EXPECT_LE(wide.width(), 66);
  const QRect tall = ink_box(render("time", {64, 128}));
  EXPECT_NEAR(tall.center().y(), 64, 2);

  // Icon names are matched without regard to case.
  EXPECT_EQ(render("Speed", {64, 64}), render("SPEED", {64, 64}));
  EXPECT_NE(render("gear", {64, 64}), render("chassis", {64, 64}));    // teeth and dots
  EXPECT_NE(render("engine", {64, 64}), render("damage", {64, 64}));   // lines and squares
  EXPECT_EQ(render("location", {64, 64}) == render("nothing", {64, 64}), false);

  NeonIcon icon;
  icon.set_text_color_mode("white");
  EXPECT_EQ(icon.color(), QColor(255, 255, 255, 200));
  icon.set_text_color_mode("dark");
  EXPECT_EQ(icon.color(), QColor("#00D4FF"));
}

// Runs the path from snapshot to labels through the manager, then saves contact sheets for a
// person to look at. The images are checked only for being saved.
TEST_F(Atomic, DefaultSetFromASnapshotAsAPlayerSeesIt) {
  OverlayManager overlay;
  overlay._load_enabled_widgets();
  // An ASSERT, because text() below looks the widgets up by id and uses the result without a null
  // check.
  ASSERT_EQ(overlay.widgets().keys(), OverlayPersistenceManager::default_widget_ids());
  overlay.update_telemetry(fixture());
  // The telemetry does not have to be in place when update_telemetry returns, so the test waits up
  // to two seconds for it before refreshing.
  ASSERT_TRUE(app_testing::wait_until([&] { return !overlay.telemetry_data().isEmpty(); }, 2000));
  // Pushes the data to the widgets now instead of depending on a timer.
  overlay.refresh_widgets();
  auto text = [&](const char* id) {
    // The cast is valid because the default ids are all single-value widgets.
    return static_cast<BaseAtomicWidget*>(overlay.widgets().value(id))->value_label()->text();
  };
  EXPECT_EQ(text("atomic_speed_1"), "83");
  EXPECT_EQ(text("atomic_gear_1"), "11");
  EXPECT_EQ(text("atomic_fuel_level_1"), "44");

  // The three widgets side by side, as placed in a row over a game-like backdrop, in both modes.
  const QString dir = app_testing::screenshots_dir("overlay");
  for (const char* mode : {"neon", "white"}) {
    overlay.set_text_color_mode(mode);
    // Three widgets 120 wide at a pitch of 130 start at x = 10, 140 and 270; the last ends at 390
    // of 410.
    QImage sheet(3 * 130 + 20, 120, QImage::Format_ARGB32);
    QPainter p(&sheet);
    QLinearGradient g(0, 0, 0, sheet.height());
    g.setColorAt(0, QColor(96, 120, 140));
    g.setColorAt(1, QColor(52, 58, 50));
    p.fillRect(sheet.rect(), g);
    int x = 10;
    for (const QString& id : overlay.widgets().keys()) {
      BaseOverlayWidget* w = overlay.widgets().value(id);
      w->resize(120, 96);
      QCoreApplication::processEvents();
      p.drawPixmap(x, 12, w->grab());
      x += 130;
    }
    p.end();
    ASSERT_TRUE(sheet.save(dir + "/default_set_" + mode + ".png"));
  }

  // Every single-value widget with its icon, fed from the same snapshot.
  QSettings(kOrg, kHalvestaApp).setValue("overlay/icons_visible", true);
  const QVariantMap snap = fixture();
  const QStringList types = get_atomic_registry().get_all_types();
  // Six columns and four rows hold 22 types. The last one, i = 21, lands in column 3 and row 3, at
  // x = 460 and y = 340. More than 24 types need another row here.
  QImage all(6 * 150 + 10, 4 * 110 + 10, QImage::Format_ARGB32);
  QPainter p(&all);
  p.fillRect(all.rect(), QColor(40, 48, 56));
  for (int i = 0; i < types.size(); ++i) {
    auto w = make(types[i]);
    w->set_background_enabled(true);
    w->resize(140, 100);
    w->show();
    QCoreApplication::processEvents();
    w->update_data(snap);
    QCoreApplication::processEvents();  // the new text's layout, as the event loop would run it
    p.drawPixmap(10 + (i % 6) * 150, 10 + (i / 6) * 110, w->grab());
  }
  p.end();
  ASSERT_TRUE(all.save(dir + "/all_single_value_widgets.png"));

  // 21 icons of 44 pixels at a pitch of 52: the last starts at x = 1048 and ends at 1092 of 1100.
  // The width has to grow with the list of names.
  QImage icons(21 * 52 + 8, 60, QImage::Format_ARGB32);
  icons.fill(QColor(30, 30, 40));
  QPainter ip(&icons);
  for (int i = 0; i < overlay_icon_names().size(); ++i)
    ip.drawImage(8 + i * 52, 8, paint_overlay_icon(overlay_icon_names()[i], 44));
  ip.end();
  ASSERT_TRUE(icons.save(dir + "/overlay_icons.png"));
}

// A value that changes while the widget is on screen is drawn whole at once: a screenshot or a
// paint of the window that comes before the event loop's layout pass shows all of it.
TEST_F(Atomic, AValueChangedWhileShownIsDrawnWhole) {
  struct Case {
    const char* type;
    const char* path;
    QVariant value;
    const char* text;
  };
  const Case cases[] = {
      {"atomic_job_destination", "job.destination_city", "Berlin", "Berlin"},
      {"atomic_job_cargo", "job.cargo", "Electronics", "Electronics"},
      {"atomic_speed", "truck.speed_kmh", 72.0, "72"},
      {"atomic_job_distance", "job.remaining_distance", 150.0, "150"},
  };
  // How wide the value's own colour is drawn within the label's rows.
  auto ink_width = [](const QImage& img, const QRect& rows, QRgb colour) {
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
      for (int y = rows.top(); y <= rows.bottom(); ++y)
        if ((img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) {
          if (first < 0) first = x;
          last = x;
          break;
        }
    return first < 0 ? 0 : last - first + 1;
  };
  // Sized for the four cases at a pitch of 210; a fifth would be drawn outside it.
  QImage sheet(4 * 210 + 10, 120, QImage::Format_ARGB32);
  sheet.fill(QColor(40, 48, 56));
  QPainter sheet_painter(&sheet);
  int x = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto w = make(c.type);
    w->set_background_enabled(true);
    w->resize(200, 100);
    w->show();
    // Settles the layout for the initial text, so that the width taken next is a real one.
    QCoreApplication::processEvents();
    QLabel* v = w->value_label();
    const int before = v->width();
    // No processEvents() may come between this update and the checks below: it would run the
    // layout pass and hide a label that is still too narrow for its new text.
    w->update_data(tree({{c.path, c.value}}));
    ASSERT_EQ(v->text(), c.text);
    // Uses the font as it is after the update, because a long value may have shrunk it.
    const double needed = QFontMetricsF(v->font()).horizontalAdvance(c.text);
    EXPECT_GT(v->width(), before);
    EXPECT_GE(v->width(), int(needed)) << v->width() << " < " << needed;
    EXPECT_TRUE(w->rect().contains(v->geometry()));
    const QImage shot = w->grab().toImage();
    // Needs an opaque hex colour, as these four values give; fromString does not read the
    // rgba(...) form used for dim values.
    const int ink = ink_width(shot, v->geometry(), QColor::fromString(colour_of(w.get())).rgb());
    // The 20% margin covers the side bearings of the letters and the blended edges. Text cut to
    // the old width would fall well below it.
    EXPECT_GE(ink, int(needed * 0.8)) << "value drawn " << ink << " px wide of " << needed;
    sheet_painter.drawImage(x, 10, shot);
    x += 210;
    // The event loop's own pass changes nothing more.
    const QRect placed = v->geometry();
    QCoreApplication::processEvents();
    EXPECT_EQ(v->geometry(), placed);
  }
  // The painter has to release the image before it is saved.
  sheet_painter.end();
  const QString dir = app_testing::screenshots_dir("overlay");
  ASSERT_TRUE(sheet.save(dir + "/values_changed_while_shown.png"));
}
