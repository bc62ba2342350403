// The overlay telemetry mapping: one table of snapshots, tracker states and block flags, each
// with the paths the widgets read and the values they must find there (null: must be absent).
#include <cctype>
#include <cmath>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "app/overlay_setup/overlay_telemetry.h"

namespace {

// Feeds JSON snapshots to the overlay's telemetry mapper and compares chosen paths of the returned
// map with expected JSON. Each row of kCases becomes one test: snapshot and flags are parsed, the
// tracker is copied, a mapper is built around that copy and an optional flag reader, and at()
// looks up the result path by path. FakeTracker gives preset answers and counts how often it is
// asked for an active job, which the table test checks last. The log test instead keeps one mapper
// over several calls, because noticing a change needs the state remembered from the call before.
struct FakeTracker : halv::OverlayJobSource {
  bool active = false;
  // With an active job and 0 here, the table expects the route's distance to be used instead: 120
  // km of route gives 120 remaining, and the tracker's own distance keys stay absent.
  double dest_km = 0;
  // Empty means the tracker has no figure, which is not the same as 0 km: the driven distance must
  // then be missing from the output.
  std::optional<double> driven;
  QString eta, rest;
  std::optional<double> trip;
  // Mutable because has_active_job() is const in the interface but still has to count its calls.
  mutable int active_asked = 0;
  bool has_active_job() const override { return ++active_asked, active; }
  double get_distance_to_dest_km() const override { return dest_km; }
  std::optional<double> get_driven_distance_km() const override { return driven; }
  QString get_eta_real() const override { return eta; }
  QString get_time_remaining_str() const override { return rest; }
  std::optional<double> get_trip_consumption() const override { return trip; }
};

// Malformed JSON, or JSON that is not an object, gives an empty map and no error, so callers that
// need content must check for it. Whole numbers come out as integers and the others as doubles,
// which is why the test compares numbers by value.
QVariantMap parse(const char* json) { return QJsonDocument::fromJson(json).object().toVariantMap(); }

// Walks one map level per dotted part and returns the value at the last one. The contains() test
// tells a missing key from a key that holds a null value. A part that leads into something other
// than a map turns into an empty map, so the next lookup fails and the path counts as absent.
std::optional<QVariant> at(const QVariantMap& m, const QString& path) {
  QVariantMap cur = m;
  const QStringList parts = path.split('.');
  for (int i = 0; i < parts.size(); ++i) {
    if (!cur.contains(parts[i])) return std::nullopt;
    if (i + 1 == parts.size()) return cur.value(parts[i]);
    cur = cur.value(parts[i]).toMap();
  }
  // Not reached in practice: split() gives at least one part, and the last part returns from
  // inside the loop.
  return std::nullopt;
}

// One row of the table. The texts are plain pointers to literals, so a row can be copied freely
// and nothing is parsed until its test runs.
struct Case {
  const char* name;
  const char* snapshot;
  // Held by value, so a row without a tracker differs from a row whose tracker reports no active
  // job (FakeTracker{}).
  std::optional<FakeTracker> tracker;  // none: no tracker at all
  const char* flags;                   // block flags; nullptr: no reader; "throw": the read fails
  // Paths that are not listed are not checked, so a row pins down only the keys it is about.
  const char* expect;                  // path -> value; null means the path is absent
};

// The defaults describe a tracker that has a job but no other figures yet. active_job(0) therefore
// checks that eta, driven distance and consumption are left out rather than filled with
// placeholders.
FakeTracker active_job(double dest_km, std::optional<double> driven = std::nullopt, QString eta = {},
                       QString rest = {}, std::optional<double> trip = std::nullopt) {
  FakeTracker t;
  t.active = true, t.dest_km = dest_km, t.driven = driven, t.eta = eta, t.rest = rest, t.trip = trip;
  return t;
}

// The rows carry worked conversions: a vehicle speed of 25 gives 25 * 3.6 = 90, a consumption of
// 0.32 gives 32, a rest stop time of 125 minutes gives 02:05, and a route time of 3725 seconds
// gives 01:02 with the last 5 seconds dropped. With 30 km driven and 120 km of route left the
// total is 150. Navigation distances are expected in metres and job distances in kilometres, so
// 0.75 km appears as 750 and as 0.75. Rows about precedence give the rivals different numbers,
// such as speed limits of 90 and 60, so the wrong winner shows.
const Case kCases[] = {
    {"vehicle speed below 70 is metres per second", R"({"vehicle":{"speed":25}})", std::nullopt, nullptr,
     R"({"speed_kmh":90,"truck.speed_kmh":90})"},
    {"vehicle speed of 70 and above is km/h", R"({"vehicle":{"speed":85}})", std::nullopt, nullptr,
     R"({"speed_kmh":85,"truck.speed_kmh":85})"},
    {"truck speed_kmh wins and is made absolute", R"({"truck":{"speed_kmh":-12,"speed":3},"speed_kmh":50})",
     std::nullopt, nullptr, R"({"speed_kmh":12,"truck.speed_kmh":12,"truck.speed":3})"},
    {"top-level speed_kmh before truck speed", R"({"speed_kmh":40,"truck":{"speed":3}})", std::nullopt, nullptr,
     R"({"speed_kmh":40,"truck.speed_kmh":40})"},
    {"no speed anywhere", R"({"truck":{}})", std::nullopt, nullptr, R"({"speed_kmh":null,"truck.speed_kmh":null})"},
    {"top-level paused gives both pause keys", R"({"paused":true})", std::nullopt, nullptr,
     R"({"paused":true,"game_paused":true})"},
    {"the plug-in's common.paused is the pause input", R"({"common":{"paused":true}})", std::nullopt, nullptr,
     R"({"paused":true,"game_paused":true})"},
    {"the plug-in's parking brake", R"({"truck":{"brakes":{"parking":true,"air_pressure":8}}})", std::nullopt, nullptr,
     R"({"parking_brake":true,"truck.parking_brake":true,"truck.brakes.parking":true,"truck.brakes.air_pressure":8})"},
    {"vehicle parking brake when truck has none", R"({"vehicle":{"parking_brake":false}})", std::nullopt, nullptr,
     R"({"parking_brake":false,"truck.parking_brake":false,"truck.brakes.parking":false})"},
    {"vehicle fuel inputs",
     R"({"vehicle":{"fuel":300,"fuel_cap":600,"fuel_range":900,"fuel_consumption":0.32,"rpm":1400,"gear":7},
        "truck":{"fuel":{"amount":1},"gear":3}})",
     std::nullopt, nullptr,
     R"({"vehicle.fuel_level_liters":300,"vehicle.fuel_capacity_liters":600,"vehicle.fuel_range_km":900,
        "vehicle.fuel_consumption":32,"truck.fuel":300,"truck.fuel_range":900,"truck.fuel_capacity":600,
        "truck.fuel_consumption_avg":32,"truck.engine_rpm":1400,"truck.gear":7})"},
    {"zero or negative consumption is 0", R"({"vehicle":{"fuel_consumption":-0.1}})", std::nullopt, nullptr,
     R"({"vehicle.fuel_consumption":0,"truck.fuel_consumption_avg":0})"},
    {"without vehicle the snapshot's fuel object and gear stay",
     R"({"truck":{"fuel":{"amount":120,"avg_consumption":0.3},"gear":4}})", std::nullopt, nullptr,
     R"({"truck.fuel.amount":120,"truck.gear":4,"truck.fuel_consumption_avg":30,"truck.engine_rpm":null})"},
    {"truck fuel_avg_consumption overrides the vehicle's",
     R"({"vehicle":{"fuel_consumption":0.4},"truck":{"fuel_avg_consumption":0.25}})", std::nullopt, nullptr,
     R"({"truck.fuel_consumption_avg":25})"},
    {"truck inputs", R"({"truck":{"odometer":12345,"engine_on":true,"adblue_amount":40,"adblue_capacity":80,
        "cruise_control_speed":85,"speed_limit":90}})",
     std::nullopt, nullptr,
     R"({"truck.odometer":12345,"engine_on":true,"truck.engine_on":true,"truck.adblue_amount":40,
        "truck.adblue_capacity":80,"truck.cruise_control_speed":85,"truck.speed_limit":90,"navigation.speed_limit":90})"},
    {"the plug-in's engine flag and active cruise control",
     R"({"truck":{"engine":{"enabled":true},"systems":{"cruise_control":80,"cruise_control_active":true}}})",
     std::nullopt, nullptr, R"({"engine_on":true,"truck.engine_on":true,"truck.cruise_control_speed":80})"},
    {"inactive cruise control and zero limit stay absent",
     R"({"truck":{"speed_limit":0,"systems":{"cruise_control":80,"cruise_control_active":false}}})", std::nullopt,
     nullptr, R"({"truck.cruise_control_speed":null,"truck.speed_limit":0,"navigation.speed_limit":null})"},
    {"vehicle cruise: its absolute speed while cruising",
     R"({"vehicle":{"cruise":true,"speed":-22},"truck":{"cruise_control_speed":50}})", std::nullopt, nullptr,
     R"({"truck.cruise_control_speed":22})"},
    {"vehicle cruise off overrides the truck's speed with 0",
     R"({"vehicle":{"cruise":false,"speed":22},"truck":{"cruise_control_speed":50}})", std::nullopt, nullptr,
     R"({"truck.cruise_control_speed":0})"},
    {"navigation speed limit overrides the truck's", R"({"truck":{"speed_limit":90},"navigation":{"speed_limit":60}})",
     std::nullopt, nullptr, R"({"truck.speed_limit":60,"navigation.speed_limit":60})"},
    {"work time from the rest stop time", R"({"fatigue":{"rest_stop_time":125}})", std::nullopt, nullptr,
     R"({"session.work_time":"02:05"})"},
    {"zero rest stop time", R"({"fatigue":{"rest_stop_time":0}})", std::nullopt, nullptr,
     R"({"session.work_time":"00:00"})"},
    {"a route of 100 hours or more keeps every digit", R"({"navigation":{"time":361200}})", std::nullopt, nullptr,
     R"({"job.eta_time":"100:20"})"},
    {"clock, game object and game minutes", R"({"time":{"hour":7,"minute":5,"day":2},"game_minutes":1500})",
     std::nullopt, nullptr,
     R"({"time.hour":7,"time.minute":5,"time.day":2,"game_minutes":1500,"game.time":1500,"session":null})"},
    {"game and job_tracking always present", R"({})", std::nullopt, nullptr,
     R"({"game":{},"job_tracking":{},"game_minutes":null,"wear":null})"},
    {"active job: tracker distance of 0.75 km",
     R"({"job":{"from":"Berlin","to":"Praha","mass":18000,"cargo":"Wood","offset_688":5},
        "navigation":{"distance":120,"time":3725,"progress":0.4}})",
     active_job(0.75, 30.0, "14:05", "1h 05m", 31.5), nullptr,
     R"({"navigation.distance":750,"navigation.estimatedDistance":750,"job.remaining_distance":0.75,
        "job.planned_distance_km":0.75,"job_tracking.navigation_distance_km":0.75,"job.total_distance":150,
        "job.source_city":"Berlin","job.destination_city":"Praha","job.cargo_name":"Wood","job.cargo":"Wood",
        "job.cargo_mass":18000,"job.offset_688":5,"job.driven_distance":30,"job.eta_real":"14:05",
        "job.time_remaining_str":"1h 05m","job.trip_consumption":31.5,"job.eta_time":"01:02",
        "navigation.time":3725,"navigation.progress":0.4})"},
    {"active job with the plug-in's job keys",
     R"({"job":{"source_city":"Berlin","destination_city":"Praha","cargo":"Wood","cargo_mass":18000},
        "offset_680":18000,"navigation":{"distance":120}})",
     active_job(0), nullptr,
     R"({"job.source_city":"Berlin","job.destination_city":"Praha","job.cargo_name":"Wood","job.cargo_mass":18000,
        "job.offset_680":18000,"job.total_distance":120,"job.remaining_distance":120,"navigation.distance":120000,
        "navigation.estimatedDistance":null,"job.planned_distance_km":null,"job.driven_distance":null,
        "job.eta_real":null,"job.time_remaining_str":null,"job.trip_consumption":null,
        "job_tracking.navigation_distance_km":null})"},
    {"no active job: blanked, job distances from the route",
     R"({"job":{"from":"Berlin","to":"Praha","cargo":"Wood","source_city":"Berlin","cargo_mass":18000},
        "navigation":{"distance":120,"time":3725,"estimatedTime":99}})",
     FakeTracker{}, nullptr,
     R"({"job.source_city":"","job.destination_city":"","job.cargo":"","job.cargo_name":"","job.cargo_mass":0,
        "job.remaining_distance":120,"job.total_distance":120,"job.eta_time":"01:02","job.eta_real":"--:--",
        "job.time_remaining_str":"--","navigation.distance":0,"navigation.estimatedDistance":0,
        "navigation.time":0,"navigation.estimatedTime":0,"job.driven_distance":null})"},
    {"active tracker but empty job object is blanked", R"({"job":{}})", active_job(5), nullptr,
     R"({"job.source_city":"","job.remaining_distance":5,"navigation.distance":5000,"job.eta_time":"--:--"})"},
    {"no job and no route", R"({"navigation":{"time":0}})", std::nullopt, nullptr,
     R"({"job.remaining_distance":0,"job.total_distance":null,"job.eta_time":"--:--","navigation.distance":0})"},
    {"no active job: top-level navigation distance in km", R"({"navigation_distance":2.5})", FakeTracker{}, nullptr,
     R"({"navigation.distance":2500})"},
    {"top-level tyre wear averaged, values copied",
     R"({"wear":{"engine":0.1,"cabin":0.2,"chassis":0.3,"transmission":0.4,"tire_fl":0.2,"tire_fr":0.4,"wheels":0.5},
        "truck":{"wear":{"engine":0.9,"cabin":0.9}}})",
     std::nullopt, nullptr,
     R"({"truck.damage":0.1,"truck.damage_engine":0.1,"truck.cabin_damage":0.2,"truck.damage_cabin":0.2,
        "truck.chassis_damage":0.3,"truck.damage_chassis":0.3,"truck.damage_transmission":0.4,
        "truck.damage_wheels":0.3,"truck.wear.engine":0.1,"truck.wear.cabin":0.2,"truck.wear.wheels":0.5,
        "wear.engine":0.1,"wear.transmission":0.4,"wear.tire_fl":null})"},
    {"one front tyre counts the other as 0", R"({"wear":{"tire_fl":0.2}})", std::nullopt, nullptr,
     R"({"truck.damage_wheels":0.1,"truck.damage":null})"},
    {"the plug-in's wear inside truck gives the damage keys",
     R"({"truck":{"wear":{"engine":0.05,"cabin":0.1,"chassis":0.2,"transmission":0.3,"wheels":0.4}}})",
     std::nullopt, nullptr,
     R"({"truck.damage_engine":0.05,"truck.damage_cabin":0.1,"truck.damage_chassis":0.2,
        "truck.damage_transmission":0.3,"truck.damage_wheels":0.4,"truck.wear.engine":0.05,"wear":null})"},
    {"trailer flat inputs", R"({"trailer":{"attached":true,"name":"Box","id":"t1","mass":9000,
        "wear_body":0.1,"wear_chassis":0.2,"wear_wheels":0.3},"job":{"cargo_damage":0.02}})",
     std::nullopt, nullptr,
     R"({"trailer.attached":true,"trailer.name":"Box","trailer.id":"t1","trailer.mass_kg":9000,"trailer.damage":0.1,
        "trailer.chassis_damage":0.2,"trailer.wheels_damage":0.3,"job.cargo_damage":0.02})"},
    {"the plug-in's trailer wear object",
     R"({"trailer":{"attached":false,"wear":{"body":0.15,"chassis":0.15,"wheels":0.15}}})", std::nullopt, nullptr,
     R"({"trailer.damage":0.15,"trailer.chassis_damage":0.15,"trailer.wheels_damage":0.15,"trailer.mass_kg":null})"},
    {"block pause flag wins over the snapshot's", R"({"paused":true})", std::nullopt,
     R"({"game_paused":false,"sdk_active_from_sdk":true})",
     R"({"paused":true,"game_paused":false,"sdk_active_from_sdk":true})"},
    {"block not readable leaves its keys absent", R"({})", std::nullopt, R"({})",
     R"({"game_paused":null,"sdk_active_from_sdk":null})"},
    {"a failing block read is dropped", R"({"paused":true})", std::nullopt, "throw",
     R"({"game_paused":true,"sdk_active_from_sdk":null})"},
    {"break state and unknown keys pass through", R"({"break_state":{"active":true},"extra":{"a":1}})",
     std::nullopt, nullptr, R"({"break_state.active":true,"extra.a":1})"},
};

// Needs no state of its own: everything a run uses is built in the test body from its row.
class MapForOverlay : public ::testing::TestWithParam<Case> {};

TEST_P(MapForOverlay, GivesTheWidgetsTheirValues) {
  const Case& c = GetParam();
  // A copy, because the rows are const and shared: the call counter has to start at 0 for this
  // run, and the mapper gets a pointer to an object that outlives it.
  std::optional<FakeTracker> tracker = c.tracker;
  // Stays empty when the row has no flags, which is how the mapper is given no reader at all.
  halv::OverlayTelemetryMapper::SupplementaryRead read;
  // The null check comes first because flags may be nullptr. QByteArray makes this a comparison of
  // text, where == on two char pointers would compare addresses. The throwing lambda needs its
  // explicit return type, since without a return statement it would be deduced as void.
  if (c.flags && QByteArray(c.flags) == "throw")
    read = []() -> QVariantMap { throw std::runtime_error("block gone"); };
  else if (c.flags)
    read = [flags = parse(c.flags)] { return flags; };
  // The mapper receives a null pointer when the row has no tracker, so those rows also cover
  // running without one.
  halv::OverlayTelemetryMapper mapper(tracker ? &*tracker : nullptr, read);
  const QVariantMap out = mapper.map_for_overlay(parse(c.snapshot));

  const QVariantMap expect = parse(c.expect);
  // A typing error in the expected JSON parses to an empty map, and the loop below would then pass
  // without checking a single path.
  ASSERT_FALSE(expect.isEmpty()) << "bad expectation JSON";
  for (auto it = expect.cbegin(); it != expect.cend(); ++it) {
    const auto got = at(out, it.key());
    // A JSON null asks for the key to be missing altogether; a key that is present with a null
    // value fails here.
    if (it.value().isNull()) {
      EXPECT_FALSE(got.has_value()) << it.key().toStdString() << " should be absent";
      continue;
    }
    // Has to be an ASSERT, because the lines below dereference got. It ends this row's test, while
    // the EXPECT checks let the remaining paths be compared.
    ASSERT_TRUE(got.has_value()) << it.key().toStdString() << " missing";
    const QVariant& want = it.value();
    // Numbers are compared by value and not by type, since an expected 90 is read as an integer
    // while the mapper may deliver a double. The tolerance absorbs rounding: (0.2 + 0.4) / 2 is
    // not exactly 0.3 in binary.
    if (want.typeId() == QMetaType::Double || want.typeId() == QMetaType::LongLong ||
        want.typeId() == QMetaType::Int) {
      bool ok = false;
      // A value that cannot be converted reads as 0, so without ok it would pass wherever 0 is
      // expected, as for the blanked cargo mass.
      const double v = got->toDouble(&ok);
      EXPECT_TRUE(ok && std::fabs(v - want.toDouble()) < 1e-9)
          << it.key().toStdString() << ": " << got->toString().toStdString() << " != " << want.toDouble();
    } else if (want.typeId() == QMetaType::QVariantMap) {
      // The whole map is compared, so an expected {} for game also fails when the mapper adds a
      // key to it.
      EXPECT_EQ(got->toMap(), want.toMap()) << it.key().toStdString();
    } else {
      // The type is checked on its own so that a flag has to arrive as a bool, not merely as
      // something that compares equal to one.
      EXPECT_EQ(got->typeId(), want.typeId()) << it.key().toStdString();
      EXPECT_EQ(*got, want) << it.key().toStdString();
    }
  }
  // Exactly once also rules out zero: the tracker is asked even when the snapshot has no job
  // object. A second question could get another answer and leave one output mixing both states.
  if (tracker) {
    EXPECT_EQ(tracker->active_asked, 1) << "the tracker is asked once per snapshot";
  }
}

// Test names may hold only letters, digits and underscores, so every other character becomes an
// underscore: "no speed anywhere" turns into no_speed_anywhere. Two rows must not become equal
// this way, because names have to be unique. The cast keeps isalnum() defined for negative char
// values.
INSTANTIATE_TEST_SUITE_P(Table, MapForOverlay, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n;
  for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

// The pause line is written when the flag changes, not on every snapshot.
TEST(MapForOverlayLog, PauseChangeIsLoggedOncePerChange) {
  bool paused = false;
  // The reader captures paused by reference, so the loop changes what the same mapper reads on its
  // next call. A new mapper per call would have no earlier state to compare with.
  halv::OverlayTelemetryMapper mapper(nullptr, [&] { return QVariantMap{{"game_paused", paused}}; });
  // Static because the message handler is a plain function pointer: its lambda cannot capture, but
  // it can reach static variables. It is cleared next, since its content would survive a repeated
  // run in the same process.
  static QStringList lines;
  lines.clear();
  // While this handler is installed, messages without the prefix are dropped, so unrelated output
  // cannot disturb the comparison.
  auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
    if (m.startsWith("[AUTO-HIDE]")) lines << m;
  });
  // Five reads give three lines: the first false is reported because nothing was known before, the
  // second is silent, then true once and false once. The snapshot is empty, so the flag comes from
  // the reader alone.
  for (bool p : {false, false, true, true, false}) {
    paused = p;
    mapper.map_for_overlay({});
  }
  // Restored before the check, so a failure is reported with the usual handler back in place.
  qInstallMessageHandler(previous);
  EXPECT_EQ(lines, (QStringList{"[AUTO-HIDE] Game paused state changed: False", "[AUTO-HIDE] Game paused state changed: True",
                                "[AUTO-HIDE] Game paused state changed: False"}));
}

}  // namespace
