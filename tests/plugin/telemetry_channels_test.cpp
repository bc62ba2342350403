// Channel registration, the value store's conversions as the block shows them, the channel
// dump, and values the game should never send.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "channel_manager.h"
#include "test_support.h"

using namespace testing_support;
namespace L = nimbrel::layout;

namespace {

// Moves on by one character after each hit, so overlapping matches count too: "==" is found twice
// in "===". The needles used here cannot overlap themselves, so for them this is the plain number
// of appearances.
int count_occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Looks for an exact name and index pair. Without an index it finds channels registered with
// SCS_U32_NIL, so a wheel channel needs its number spelled out. The result points into the
// simulator's own list and must not be used after the simulator is gone; nullptr means the pair
// was not registered.
const gamesim::RegisteredChannel* find_channel(const gamesim::GameSim& sim, const std::string& name,
                                               scs_u32_t index = SCS_U32_NIL) {
  for (const auto& c : sim.channels()) {
    if (c.name == name && c.index == index) return &c;
  }
  return nullptr;
}

// Entry position of (id, index) in the dump, -1 when absent.
int dump_entry(const BlockView& block, uint16_t id, uint32_t index) {
  const uint32_t count = block.get<uint32_t>(L::kChannelDumpCount);
  // The count comes out of shared memory and is bounded by the table size as well, so a wild value
  // cannot lead the search past the last entry.
  for (uint32_t i = 0; i < count && i < L::kChannelDumpMaxEntries; ++i) {
    const std::size_t at = L::channel_entry(i);
    // Both parts of the key are needed: the wheels of one channel share an id and differ in the
    // index alone. The first match wins, so a second entry for the same pair would go unnoticed
    // here; tests that care compare the count as well.
    if (block.get<uint16_t>(at + L::kEntryChannelId) == id && block.get<uint32_t>(at + L::kEntryIndex) == index) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// A started plug-in together with a view of its block. The constructor uses EXPECT because the
// ASSERT macros return from the function and cannot be used in a constructor, so a failed start is
// reported but the test body still runs. The view can be opened only after init(), which creates
// the block. Members are destroyed in reverse order, so the view goes before the simulator.
struct Sim {
  std::unique_ptr<gamesim::GameSim> sim;
  BlockView block;
  explicit Sim(gamesim::Options options = quiet_options()) {
    sim = make_sim(std::move(options));
    EXPECT_EQ(sim->init(), SCS_RESULT_ok);
    EXPECT_TRUE(block.open());
  }
  // Values delivered in one frame reach the block at the next frame's export.
  void settle() { sim->frames(2); }
};

}  // namespace

TEST(TelemetryChannels, RegistersEveryChannelWithItsTypeAndIndices) {
  Sim s;
  const auto& channels = s.sim->channels();
  std::set<std::string> names;
  std::map<std::string, int> indexed;
  for (const auto& c : channels) {
    names.insert(c.name);
    // Counts the registrations per indexed name, so that a missing or doubled wheel shows up below
    // as a number other than 14.
    if (c.index != SCS_U32_NIL) ++indexed[c.name];
    // The channel callback ignores a delivery without a context, so a null one here would silence
    // the channel for good.
    EXPECT_NE(c.context, nullptr) << c.name;
    EXPECT_EQ(c.flags, SCS_TELEMETRY_CHANNEL_FLAG_none) << c.name;
    // 0 is the answer for an unknown name, so each registered name needs an id of its own in the
    // table.
    EXPECT_NE(nimbrel::ChannelManager::GetChannelId(c.name.c_str()), 0) << c.name;
  }
  EXPECT_EQ(names.size(), 105u);
  EXPECT_EQ(indexed.size(), 16u);
  for (const auto& [name, n] : indexed) EXPECT_EQ(n, 14) << name;
  // 105 names less the 16 indexed ones leave 89 single registrations; 16 names times 14 wheels add
  // 224, which makes 313.
  EXPECT_EQ(channels.size(), 89u + 16u * 14u);
  EXPECT_EQ(channels.front().name, "local.scale");
  EXPECT_EQ(channels.back().name, "job.cargo.damage");

  // One example for each value type in use, all of them channels without an index, since
  // find_channel is called below with its default.
  const struct {
    const char* name;
    scs_value_type_t type;
  } types[] = {{"truck.world.placement", SCS_VALUE_TYPE_dplacement}, {"truck.cabin.offset", SCS_VALUE_TYPE_fplacement},
               {"truck.local.velocity.linear", SCS_VALUE_TYPE_fvector}, {"truck.speed", SCS_VALUE_TYPE_float},
               {"game.time", SCS_VALUE_TYPE_u32}, {"truck.engine.gear", SCS_VALUE_TYPE_s32},
               {"trailer.connected", SCS_VALUE_TYPE_bool}};
  for (const auto& t : types) {
    const auto* c = find_channel(*s.sim, t.name);
    ASSERT_NE(c, nullptr) << t.name;
    EXPECT_EQ(c->type, t.type) << t.name;
  }
  const std::string log = read_file(plugin_log_path());
  for (const char* line : {"Registering all telemetry channels...", "Vehicle channels registered",
                           "Trailer channels registered", "Job channels registered", "All channels registered"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("Failed to register channel"), std::string::npos);
}

TEST(TelemetryChannels, ChannelIdTable) {
  using nimbrel::ChannelManager;
  // The last four are near misses that must give 0: a change of case, a trailing space, the empty
  // name and a name with its index written into it. The lookup is by exact name, and the index
  // travels separately.
  const struct {
    const char* name;
    uint16_t id;
  } cases[] = {{"local.scale", 1},        {"truck.odometer", 15},         {"truck.speed", 14},
               {"truck.engine.rpm", 16},  {"trailer.connected", 130},     {"trailer.wheel.lift.offset", 149},
               {"job.cargo.damage", 168}, {"Truck.Speed", 0},             {"truck.speed ", 0},
               {"", 0},                   {"truck.wheel.lift[0]", 0}};
  for (const auto& c : cases) EXPECT_EQ(ChannelManager::GetChannelId(c.name), c.id) << c.name;
  EXPECT_EQ(ChannelManager::GetChannelId(nullptr), 0);
}

// The registration order, types, indices and ids as readers of the channel dump know them.
TEST(TelemetryChannels, EveryRegistrationInOrderWithItsId) {
  // One row per name. The type is the SDK's number: 1 bool, 2 s32, 3 u32, 5 float, 7 fvector, 10
  // fplacement, 11 dplacement. An index_count of 0 means one registration without an index, 14
  // means one for each of the indices 0 to 13. Ids do not follow the row order, as truck.odometer
  // with id 15 after truck.wear.wheels with id 100 shows, so neither can be worked out from the
  // other.
  const struct {
    const char* name;
    scs_value_type_t type;
    scs_u32_t index_count;
    uint16_t id;
  } table[] = {
      {"local.scale", 5, 0, 1},
      {"game.time", 3, 0, 2},
      {"multiplayer.time.offset", 2, 0, 3},
      {"rest.stop", 2, 0, 4},
      {"truck.world.placement", 11, 0, 5},
      {"truck.local.velocity.linear", 7, 0, 6},
      {"truck.local.velocity.angular", 7, 0, 7},
      {"truck.local.acceleration.linear", 7, 0, 8},
      {"truck.local.acceleration.angular", 7, 0, 9},
      {"truck.cabin.offset", 10, 0, 10},
      {"truck.cabin.velocity.angular", 7, 0, 11},
      {"truck.cabin.acceleration.angular", 7, 0, 12},
      {"truck.head.offset", 10, 0, 13},
      {"truck.speed", 5, 0, 14},
      {"truck.engine.rpm", 5, 0, 16},
      {"truck.engine.gear", 2, 0, 18},
      {"truck.displayed.gear", 2, 0, 19},
      {"truck.input.steering", 5, 0, 27},
      {"truck.input.throttle", 5, 0, 28},
      {"truck.input.brake", 5, 0, 29},
      {"truck.input.clutch", 5, 0, 30},
      {"truck.effective.steering", 5, 0, 31},
      {"truck.effective.throttle", 5, 0, 32},
      {"truck.effective.brake", 5, 0, 33},
      {"truck.effective.clutch", 5, 0, 34},
      {"truck.cruise_control", 5, 0, 35},
      {"truck.hshifter.slot", 3, 0, 37},
      {"truck.brake.parking", 1, 0, 42},
      {"truck.brake.motor", 1, 0, 43},
      {"truck.brake.retarder", 3, 0, 44},
      {"truck.brake.air.pressure", 5, 0, 46},
      {"truck.brake.air.pressure.warning", 1, 0, 47},
      {"truck.brake.air.pressure.emergency", 1, 0, 49},
      {"truck.brake.temperature", 5, 0, 51},
      {"truck.fuel.amount", 5, 0, 52},
      {"truck.fuel.warning", 1, 0, 54},
      {"truck.fuel.consumption.average", 5, 0, 56},
      {"truck.fuel.range", 5, 0, 57},
      {"truck.adblue", 5, 0, 58},
      {"truck.adblue.warning", 1, 0, 60},
      {"truck.oil.pressure", 5, 0, 64},
      {"truck.oil.pressure.warning", 1, 0, 65},
      {"truck.oil.temperature", 5, 0, 67},
      {"truck.water.temperature", 5, 0, 68},
      {"truck.water.temperature.warning", 1, 0, 69},
      {"truck.battery.voltage", 5, 0, 71},
      {"truck.battery.voltage.warning", 1, 0, 72},
      {"truck.electric.enabled", 1, 0, 74},
      {"truck.engine.enabled", 1, 0, 75},
      {"truck.lblinker", 1, 0, 76},
      {"truck.rblinker", 1, 0, 77},
      {"truck.hazard.warning", 1, 0, 78},
      {"truck.light.lblinker", 1, 0, 79},
      {"truck.light.rblinker", 1, 0, 80},
      {"truck.light.parking", 1, 0, 81},
      {"truck.light.beam.low", 1, 0, 82},
      {"truck.light.beam.high", 1, 0, 83},
      {"truck.light.aux.front", 3, 0, 84},
      {"truck.light.aux.roof", 3, 0, 85},
      {"truck.light.beacon", 1, 0, 86},
      {"truck.light.brake", 1, 0, 87},
      {"truck.light.reverse", 1, 0, 88},
      {"truck.wipers", 1, 0, 89},
      {"truck.dashboard.backlight", 5, 0, 90},
      {"truck.differential_lock", 1, 0, 91},
      {"truck.lift_axle", 1, 0, 92},
      {"truck.lift_axle.indicator", 1, 0, 93},
      {"truck.trailer.lift_axle", 1, 0, 94},
      {"truck.trailer.lift_axle.indicator", 1, 0, 95},
      {"truck.wear.engine", 5, 0, 96},
      {"truck.wear.transmission", 5, 0, 97},
      {"truck.wear.cabin", 5, 0, 98},
      {"truck.wear.chassis", 5, 0, 99},
      {"truck.wear.wheels", 5, 0, 100},
      {"truck.odometer", 5, 0, 15},
      {"truck.navigation.distance", 5, 0, 102},
      {"truck.navigation.time", 5, 0, 103},
      {"truck.navigation.speed.limit", 5, 0, 104},
      {"truck.wheel.suspension.deflection", 5, 14, 108},
      {"truck.wheel.on_ground", 1, 14, 109},
      {"truck.wheel.substance", 3, 14, 110},
      {"truck.wheel.angular_velocity", 5, 14, 111},
      {"truck.wheel.steering", 5, 14, 112},
      {"truck.wheel.rotation", 5, 14, 113},
      {"truck.wheel.lift", 5, 14, 114},
      {"truck.wheel.lift.offset", 5, 14, 115},
      {"trailer.connected", 1, 0, 130},
      {"trailer.cargo.damage", 5, 0, 131},
      {"trailer.world.placement", 11, 0, 132},
      {"trailer.velocity.linear", 7, 0, 133},
      {"trailer.velocity.angular", 7, 0, 134},
      {"trailer.acceleration.linear", 7, 0, 135},
      {"trailer.acceleration.angular", 7, 0, 136},
      {"trailer.wear.body", 5, 0, 138},
      {"trailer.wear.chassis", 5, 0, 139},
      {"trailer.wear.wheels", 5, 0, 140},
      {"trailer.wheel.suspension.deflection", 5, 14, 142},
      {"trailer.wheel.on_ground", 1, 14, 143},
      {"trailer.wheel.substance", 3, 14, 144},
      {"trailer.wheel.angular_velocity", 5, 14, 145},
      {"trailer.wheel.steering", 5, 14, 146},
      {"trailer.wheel.rotation", 5, 14, 147},
      {"trailer.wheel.lift", 5, 14, 148},
      {"trailer.wheel.lift.offset", 5, 14, 149},
      {"job.cargo.damage", 5, 0, 168},
  };
  Sim s;
  const auto& channels = s.sim->channels();
  std::size_t at = 0;
  for (const auto& row : table) {
    EXPECT_EQ(nimbrel::ChannelManager::GetChannelId(row.name), row.id) << row.name;
    // Runs at least once, so a row with index_count 0 still uses up one registration. The 78 rows
    // before truck.wheel.suspension.deflection take positions 0 to 77; that channel takes 78 to
    // 91, and the eight truck wheel rows together end at 189, which puts trailer.connected at 190.
    for (scs_u32_t n = 0; n < std::max<scs_u32_t>(row.index_count, 1); ++n, ++at) {
      // Stops the test before the list is read past its end when registrations are missing.
      ASSERT_LT(at, channels.size()) << row.name;
      EXPECT_EQ(channels[at].name, row.name) << "registration " << at;
      EXPECT_EQ(channels[at].index, row.index_count ? n : SCS_U32_NIL) << row.name;
      EXPECT_EQ(channels[at].type, row.type) << row.name;
    }
  }
  // The loop proves that each row has its registration; this proves the other direction, that
  // nothing is registered beyond the table.
  EXPECT_EQ(at, channels.size());
}

TEST(TelemetryChannels, RefusedRegistrationIsLoggedPerIndexAndInitGoesOn) {
  auto options = quiet_options();
  // The simulator turns down every index of this one name. Its name is also the start of
  // truck.wheel.lift.offset, which must still get through, as the check on index 13 below shows.
  options.refuse_channels = {"truck.wheel.lift"};
  Sim s(options);
  EXPECT_TRUE(s.sim->initialized());
  EXPECT_EQ(find_channel(*s.sim, "truck.wheel.lift", 0), nullptr);
  EXPECT_NE(find_channel(*s.sim, "truck.wheel.lift.offset", 13), nullptr);
  // One of the 16 indexed names is gone, so 15 * 14 = 210 wheel registrations remain beside the 89
  // single ones, 299 in all. A refusal must not end the registration of the channels that come
  // after it.
  EXPECT_EQ(s.sim->channels().size(), 89u + 15u * 14u);
  const std::string log = read_file(plugin_log_path());
  for (int i = 0; i < 14; ++i) {
    const std::string line =
        "WARNING: Failed to register channel: truck.wheel.lift (index=" + std::to_string(i) + ", result=-4)";
    // The comma after the index keeps the lines apart: a search for "index=1," does not hit the
    // lines for 10 to 13.
    EXPECT_EQ(count_occurrences(log, line), 1) << line;
  }
  // With the 14 single lines found once each, a total of 14 rules out a warning about any other
  // channel.
  EXPECT_EQ(count_occurrences(log, "WARNING: Failed to register channel:"), 14);
  EXPECT_NE(log.find("Telemetry channels registered"), std::string::npos);
}

// Every conversion and clamp of the store, as the export writes it into the block.
TEST(TelemetryChannels, ConvertedValuesLandAtTheirOffsets) {
  using Value = std::variant<float, double, int32_t, uint32_t, uint8_t>;
  struct Input {
    const char* channel;
    scs_u32_t index;
    nlohmann::json value;
  };
  // The alternative held in value decides how many bytes are read at offset and how they are
  // understood, so it has to match the field: 1.0f reads four bytes, 1.0 reads eight and
  // uint8_t{1} reads one. A literal of the wrong type compares the wrong bytes.
  struct Expect {
    std::size_t offset;
    Value value;
    const char* what;
  };
  // All inputs of a phase are set before the frames run, and its expectations are read afterwards.
  // Phases build on each other, because nothing is reset between them.
  struct Phase {
    std::vector<Input> inputs;
    std::vector<Expect> expects;
  };
  const scs_u32_t none = SCS_U32_NIL;
  // Angles arrive as fractions of a full turn and are exported in radians: heading 0.25 becomes
  // 0.25 * 2 * pi = 1.5707964. Position x, y and z stay doubles and pass through unchanged.
  const nlohmann::json placement = {{"x", 1000.5}, {"y", 50.25}, {"z", -2000.75},
                                    {"heading", 0.25}, {"pitch", 0.01}, {"roll", -0.02}};
  // Worked values: speed 10 m/s * 3.6 = 36 km/h; steering 2.0 * 540 = 1080, held at 540 degrees;
  // distance 12500 m = 12.5 km. Game time 1500 is one day of 1440 minutes plus 60, so day 1,
  // 01:00; 10079 is day 6, 23:59, and 10080 starts again at day 0. Oil pressure 1.5 warns because
  // it is below 2, while exactly 0 does not. Water at 100 and brakes at 150 are still fine; 101
  // and 151 warn.
  const std::vector<Phase> phases = {
      {{{"truck.speed", none, 10.0},
        {"truck.engine.rpm", none, 1500.0},
        {"truck.engine.gear", none, -1},
        {"truck.displayed.gear", none, 12},
        {"truck.engine.enabled", none, true},
        {"truck.brake.parking", none, true},
        {"truck.cruise_control", none, 25.0},
        {"truck.fuel.amount", none, 300.0},
        {"truck.fuel.range", none, 1200.0},
        {"truck.fuel.consumption.average", none, 0.35},
        {"truck.world.placement", none, placement},
        {"truck.input.steering", none, 2.0},
        {"truck.local.acceleration.linear", none, {0.1, 0.2, 0.3}},
        {"truck.local.velocity.linear", none, {1.0, 2.0, 3.0}},
        {"truck.local.velocity.angular", none, {0.4, 0.5, 0.6}},
        {"truck.input.throttle", none, 1.5},
        {"truck.input.brake", none, -0.5},
        {"truck.effective.brake", none, 0.6},
        {"truck.input.clutch", none, -0.3},
        {"truck.wipers", none, true},
        {"truck.wear.engine", none, 0.1},
        {"truck.wear.transmission", none, 0.2},
        {"truck.wear.cabin", none, 0.3},
        {"truck.wear.chassis", none, 0.4},
        {"truck.wear.wheels", none, 0.2},
        {"truck.wheel.suspension.deflection", 0, 0.05},
        {"truck.wheel.suspension.deflection", 5, 0.07},
        {"truck.wheel.suspension.deflection", 6, 0.09},
        {"truck.odometer", none, 12345.5},
        {"truck.oil.temperature", none, 90.0},
        {"truck.water.temperature", none, 101.0},
        {"truck.brake.temperature", none, 151.0},
        {"truck.oil.pressure", none, 1.5},
        {"truck.brake.air.pressure", none, 8.0},
        {"truck.light.parking", none, true},
        {"truck.light.beam.low", none, true},
        {"truck.light.beam.high", none, true},
        {"truck.light.beacon", none, true},
        {"truck.light.brake", none, true},
        {"truck.light.reverse", none, true},
        {"truck.hazard.warning", none, true},
        {"truck.lblinker", none, true},
        {"truck.light.rblinker", none, true},
        {"truck.brake.motor", none, true},
        {"truck.brake.retarder", none, 300},
        {"truck.differential_lock", none, true},
        {"truck.lift_axle", none, true},
        {"truck.navigation.distance", none, 12500.0},
        {"truck.navigation.time", none, 123.9},
        {"truck.navigation.speed.limit", none, 25.0},
        {"game.time", none, 1500},
        {"truck.battery.voltage.warning", none, true},
        {"truck.fuel.warning", none, true},
        {"truck.adblue.warning", none, true},
        {"truck.brake.air.pressure.warning", none, true},
        {"trailer.connected", none, true},
        {"trailer.wear.body", none, 0.15}},
       {{L::kVehicleSpeed, 10.0f, "speed m/s"},
        {L::kVehicleSpeedKmh, 36.0f, "speed km/h"},
        {L::kVehicleEngineRpm, 1500.0f, "rpm"},
        {L::kVehicleRpmLimit, 0.0f, "rpm limit"},
        {L::kVehicleGear, int32_t{-1}, "gear"},
        {L::kVehicleDisplayedGear, int32_t{12}, "displayed gear"},
        {L::kVehicleEngineEnabled, uint8_t{1}, "engine enabled"},
        {L::kVehicleParkingBrake, uint8_t{1}, "parking brake"},
        {L::kVehicleCruiseControl, uint8_t{1}, "cruise control on"},
        {L::kVehicleCruiseControlSpeed, 90.0f, "cruise control km/h"},
        {L::kVehicleFuelAmount, 300.0f, "fuel"},
        {L::kVehicleFuelRange, 1200.0f, "fuel range"},
        {L::kVehicleFuelAverage, 0.35f, "fuel average"},
        {L::kVehicleTruckMass, 0.0f, "truck mass"},
        {L::kMotionTotalMass, 0.0f, "total mass"},
        {L::kMotionPositionX, 1000.5, "x"},
        {L::kMotionPositionY, 50.25, "y"},
        {L::kMotionPositionZ, -2000.75, "z"},
        {L::kMotionHeading, 1.5707964f, "heading"},
        {L::kMotionPitch, static_cast<float>(static_cast<double>(0.01f) * 6.2831854820251465), "pitch"},
        {L::kMotionRoll, static_cast<float>(static_cast<double>(-0.02f) * 6.2831854820251465), "roll"},
        {L::kMotionSteeringAngle, 540.0f, "steering clamped"},
        {L::kMotionAcceleration + 8, 0.3f, "acceleration z"},
        {L::kMotionVelocity, 1.0f, "velocity x"},
        {L::kMotionVelocity + 8, 3.0f, "velocity z"},
        {L::kMotionAngularVelocity + 4, 0.5f, "angular velocity y"},
        {L::kMotionThrottle, 1.0f, "throttle: input clamped, no effective"},
        {L::kMotionBrake, 0.6f, "brake: effective wins"},
        {L::kMotionClutch, 0.0f, "clutch: input clamped up to 0"},
        {L::kMotionWipers, uint8_t{1}, "wipers"},
        {L::kMotionWipersCopy, uint8_t{1}, "wipers copy"},
        {L::kWipersCopy1, uint8_t{1}, "wipers copy 1"},
        {L::kWipersCopy2, uint8_t{1}, "wipers copy 2"},
        {L::kWipersCopy3, uint8_t{1}, "wipers copy 3"},
        {L::kWearEngine, 0.1f, "engine wear"},
        {L::kWearTransmission, 0.2f, "transmission wear"},
        {L::kWearCabin, 0.3f, "cabin wear"},
        {L::kWearChassis, 0.4f, "chassis wear"},
        {L::kWearWheels, 0.2f, "wheels wear"},
        {L::kWearSuspension, 0.05f, "deflection 0"},
        {L::kWearSuspension + 20, 0.07f, "deflection 5"},
        {L::kTruckOdometer, 12345.5f, "odometer"},
        {L::kGaugesOilTemperature, 90.0f, "oil temperature"},
        {L::kGaugesWaterTemperature, 101.0f, "water temperature"},
        {L::kGaugesBrakeTemperature, 151.0f, "brake temperature"},
        {L::kGaugesOilPressure, 1.5f, "oil pressure"},
        {L::kGaugesAirPressure, 8.0f, "air pressure"},
        {L::kLightsParking, uint8_t{1}, "parking light"},
        {L::kLightsLowBeam, uint8_t{1}, "low beam"},
        {L::kLightsHighBeam, uint8_t{1}, "high beam"},
        {L::kLightsBeacon, uint8_t{1}, "beacon"},
        {L::kLightsBrake, uint8_t{1}, "brake light"},
        {L::kLightsReverse, uint8_t{1}, "reverse"},
        {L::kLightsHazard, uint8_t{1}, "hazard"},
        {L::kLightsLeftBlinker, uint8_t{1}, "left blinker"},
        {L::kLightsRightBlinker, uint8_t{1}, "right blinker"},
        {L::kLightsEngineBrake, uint8_t{1}, "engine brake"},
        {L::kLightsRetarder, uint8_t{255}, "retarder 300 -> 255"},
        {L::kLightsDifferentialLock, uint8_t{1}, "differential lock"},
        {L::kLightsLiftAxle, uint8_t{1}, "lift axle"},
        {L::kNavigationDistanceKm, 12.5f, "navigation km"},
        {L::kNavigationTime, uint32_t{123}, "navigation time truncated"},
        {L::kNavigationSpeedLimitKmh, 90.0f, "speed limit km/h"},
        {L::kTimeGameMinutes, uint32_t{1500}, "game minutes"},
        {L::kTimeHour, uint32_t{1}, "hour"},
        {L::kTimeMinute, uint32_t{0}, "minute"},
        {L::kTimeDayOfWeek, uint32_t{1}, "day of week"},
        {L::kWarningsOilPressure, uint8_t{1}, "oil pressure below 2"},
        {L::kWarningsWaterTemperature, uint8_t{1}, "water above 100"},
        {L::kWarningsBatteryVoltage, uint8_t{1}, "battery warning"},
        {L::kWarningsBrakes, uint8_t{1}, "brakes above 150"},
        {L::kWarningsFuel, uint8_t{1}, "fuel warning"},
        {L::kWarningsAdBlue, uint8_t{1}, "adblue warning"},
        {L::kWarningsAirPressure, uint8_t{1}, "air pressure warning"},
        {L::kWarningsAnyTemperature, uint8_t{1}, "any temperature"},
        {L::kTrailerAttached, uint8_t{1}, "trailer attached"},
        {L::kTrailerWear, 0.15f, "trailer wear"}}},
      // The other side of every threshold and the second channel of shared fields.
      {{{"truck.effective.steering", none, -0.5},
        {"truck.cruise_control", none, 0.0},
        {"truck.brake.retarder", none, 3},
        {"truck.navigation.distance", none, -5.0},
        {"truck.navigation.time", none, -5.7},
        {"truck.oil.pressure", none, 0.0},
        {"truck.brake.temperature", none, 150.0},
        {"truck.water.temperature", none, 100.0},
        {"truck.brake.air.pressure.emergency", none, true},
        {"truck.wear.wheels", none, 0.0},
        {"truck.effective.throttle", none, 0.3},
        {"truck.light.lblinker", none, false},
        {"truck.rblinker", none, false},
        {"game.time", none, 10079},
        {"trailer.connected", none, false}},
       {{L::kMotionSteeringAngle, -270.0f, "effective steering, last wins"},
        {L::kVehicleCruiseControl, uint8_t{0}, "cruise control off"},
        {L::kVehicleCruiseControlSpeed, 0.0f, "cruise control 0"},
        {L::kLightsRetarder, uint8_t{3}, "retarder 3"},
        {L::kNavigationDistanceKm, 0.0f, "negative distance"},
        {L::kNavigationTime, uint32_t{0}, "negative time"},
        {L::kWarningsOilPressure, uint8_t{0}, "oil pressure 0"},
        {L::kWarningsBrakes, uint8_t{1}, "emergency"},
        {L::kWarningsWaterTemperature, uint8_t{0}, "water 100"},
        {L::kWarningsAnyTemperature, uint8_t{0}, "brakes 150, water 100"},
        {L::kWearWheels, 0.0f, "wheels wear 0"},
        {L::kMotionThrottle, 0.3f, "effective throttle"},
        {L::kLightsLeftBlinker, uint8_t{0}, "left blinker off by the other channel"},
        {L::kLightsRightBlinker, uint8_t{0}, "right blinker off by the other channel"},
        {L::kTimeHour, uint32_t{23}, "hour 23"},
        {L::kTimeMinute, uint32_t{59}, "minute 59"},
        {L::kTimeDayOfWeek, uint32_t{6}, "day 6"},
        {L::kTrailerAttached, uint8_t{0}, "trailer detached"}}},
      {{{"game.time", none, 10080},
        {"truck.brake.air.pressure.emergency", none, false},
        {"truck.input.steering", none, -3.0},
        {"truck.effective.clutch", none, 1.7}},
       {{L::kMotionSteeringAngle, -540.0f, "steering clamped below"},
        {L::kMotionClutch, 1.0f, "effective clutch clamped"},
        {L::kTimeDayOfWeek, uint32_t{0}, "day wraps"},
        {L::kTimeHour, uint32_t{0}, "hour wraps"},
        {L::kWarningsBrakes, uint8_t{0}, "no brake warning"}}},
  };

  // One plug-in serves all phases, and the later ones rely on it. Phase 3 clears just the
  // emergency flag, and the brake warning goes out because the temperature of 150 from phase 2
  // still stands. Its input steering of -3.0 wins over the effective -0.5 of phase 2 since the
  // last steering delivered counts, whereas for throttle, brake and clutch the effective value
  // takes precedence once there is one.
  Sim s;
  int phase_no = 0;
  for (const auto& phase : phases) {
    ++phase_no;
    for (const auto& in : phase.inputs) s.sim->set_channel(in.channel, in.index, in.value);
    // Needed before reading: a value delivered in one frame appears in the block with the export
    // of the next, so a single frame would still show the previous phase.
    s.settle();
    for (const auto& e : phase.expects) {
      std::visit(
          [&](auto expected) {
            using T = decltype(expected);
            // Floats are compared exactly, without a tolerance. That is why the expected pitch and
            // roll repeat the conversion step by step, from float to double, times the factor, and
            // back to float: rounding in another order could differ in the last bit.
            EXPECT_EQ(s.block.get<T>(e.offset), expected) << "phase " << phase_no << ": " << e.what << " at " << e.offset;
          },
          e.value);
    }
  }
  // Index 6 of the deflection reaches no field: the command bytes after wheel 5 stay clear.
  EXPECT_EQ(s.block.get<uint32_t>(L::kWearSuspension + 24), 0u);
}

// The export copies a group of values only after a write into it: each value, changed alone
// in a frame of its own, still reaches its field (a value kept in the wrong group would not).
TEST(TelemetryChannels, EachValueChangedAloneReachesTheBlock) {
  const scs_u32_t none = SCS_U32_NIL;
  const nlohmann::json placement = {{"x", 5.0}, {"y", 6.0}, {"z", 7.0}, {"heading", 0.1}, {"pitch", 0.2}, {"roll", 0.3}};
  // The order of the rows matters, because values stay set and each row must change its field once
  // more. truck.oil.pressure.warning comes before truck.oil.pressure: a pressure of 1.0 is below 2
  // and would raise the same warning byte, leaving the flag nothing to change. For throttle, brake
  // and clutch the input comes before the effective value, which hides it from then on.
  const struct {
    const char* channel;
    scs_u32_t index;
    nlohmann::json value;
    std::size_t offset, size;
  } cases[] = {
      {"truck.speed", none, 3.0, L::kVehicleSpeedKmh, 4},
      {"truck.engine.rpm", none, 800.0, L::kVehicleEngineRpm, 4},
      {"truck.engine.gear", none, 3, L::kVehicleGear, 4},
      {"truck.displayed.gear", none, 4, L::kVehicleDisplayedGear, 4},
      {"truck.engine.enabled", none, true, L::kVehicleEngineEnabled, 1},
      {"truck.brake.parking", none, true, L::kVehicleParkingBrake, 1},
      {"truck.cruise_control", none, 20.0, L::kVehicleCruiseControlSpeed, 4},
      {"truck.fuel.amount", none, 100.0, L::kVehicleFuelAmount, 4},
      {"truck.fuel.range", none, 400.0, L::kVehicleFuelRange, 4},
      {"truck.fuel.consumption.average", none, 0.3, L::kVehicleFuelAverage, 4},
      {"truck.world.placement", none, placement, L::kMotionRoll, 4},
      {"truck.input.steering", none, 0.5, L::kMotionSteeringAngle, 4},
      {"truck.effective.steering", none, 0.25, L::kMotionSteeringAngle, 4},
      {"truck.local.acceleration.linear", none, {0.1, 0.2, 0.3}, L::kMotionAcceleration, 12},
      {"truck.local.velocity.linear", none, {1.0, 2.0, 3.0}, L::kMotionVelocity, 12},
      {"truck.local.velocity.angular", none, {0.4, 0.5, 0.6}, L::kMotionAngularVelocity, 12},
      {"truck.input.throttle", none, 0.5, L::kMotionThrottle, 4},
      {"truck.effective.throttle", none, 0.7, L::kMotionThrottle, 4},
      {"truck.input.brake", none, 0.5, L::kMotionBrake, 4},
      {"truck.effective.brake", none, 0.7, L::kMotionBrake, 4},
      {"truck.input.clutch", none, 0.5, L::kMotionClutch, 4},
      {"truck.effective.clutch", none, 0.7, L::kMotionClutch, 4},
      {"truck.wipers", none, true, L::kWipersCopy3, 1},
      {"truck.wear.engine", none, 0.1, L::kWearEngine, 4},
      {"truck.wear.transmission", none, 0.1, L::kWearTransmission, 4},
      {"truck.wear.cabin", none, 0.1, L::kWearCabin, 4},
      {"truck.wear.chassis", none, 0.1, L::kWearChassis, 4},
      {"truck.wear.wheels", none, 0.1, L::kWearWheels, 4},
      {"truck.wheel.suspension.deflection", 5, 0.05, L::kWearSuspension + 20, 4},
      {"truck.odometer", none, 99.0, L::kTruckOdometer, 4},
      {"truck.oil.temperature", none, 80.0, L::kGaugesOilTemperature, 4},
      {"truck.water.temperature", none, 120.0, L::kWarningsWaterTemperature, 1},
      {"truck.brake.temperature", none, 160.0, L::kWarningsBrakes, 1},
      {"truck.oil.pressure.warning", none, true, L::kWarningsOilPressure, 1},
      {"truck.oil.pressure", none, 1.0, L::kGaugesOilPressure, 4},
      {"truck.brake.air.pressure", none, 7.0, L::kGaugesAirPressure, 4},
      {"truck.light.parking", none, true, L::kLightsParking, 1},
      {"truck.light.beam.low", none, true, L::kLightsLowBeam, 1},
      {"truck.light.beam.high", none, true, L::kLightsHighBeam, 1},
      {"truck.light.beacon", none, true, L::kLightsBeacon, 1},
      {"truck.light.brake", none, true, L::kLightsBrake, 1},
      {"truck.light.reverse", none, true, L::kLightsReverse, 1},
      {"truck.hazard.warning", none, true, L::kLightsHazard, 1},
      {"truck.lblinker", none, true, L::kLightsLeftBlinker, 1},
      {"truck.light.rblinker", none, true, L::kLightsRightBlinker, 1},
      {"truck.brake.motor", none, true, L::kLightsEngineBrake, 1},
      {"truck.brake.retarder", none, 2, L::kLightsRetarder, 1},
      {"truck.differential_lock", none, true, L::kLightsDifferentialLock, 1},
      {"truck.lift_axle", none, true, L::kLightsLiftAxle, 1},
      {"truck.navigation.distance", none, 5000.0, L::kNavigationDistanceKm, 4},
      {"truck.navigation.time", none, 60.0, L::kNavigationTime, 4},
      {"truck.navigation.speed.limit", none, 20.0, L::kNavigationSpeedLimitKmh, 4},
      {"game.time", none, 61, L::kTimeHour, 4},
      {"truck.battery.voltage.warning", none, true, L::kWarningsBatteryVoltage, 1},
      {"truck.fuel.warning", none, true, L::kWarningsFuel, 1},
      {"truck.adblue.warning", none, true, L::kWarningsAdBlue, 1},
      {"truck.brake.air.pressure.warning", none, true, L::kWarningsAirPressure, 1},
      {"trailer.connected", none, true, L::kTrailerAttached, 1},
      {"trailer.wear.body", none, 0.2, L::kTrailerWear, 4},
  };
  Sim s;
  // Lets the export run before the first comparison, so that the bytes taken as "before" come from
  // a running plug-in and the first row is not credited with what the start-up frames write.
  s.settle();
  for (const auto& c : cases) {
    // Tells a misspelled or unregistered channel apart from a value that was delivered but did not
    // reach its field.
    ASSERT_NE(find_channel(*s.sim, c.channel, c.index), nullptr) << c.channel;
    // Copies the raw bytes, so one comparison serves fields of any type; size is 12 where three
    // floats lie side by side, and then a change in one of them is enough.
    const std::vector<uint8_t> before(s.block.data() + c.offset, s.block.data() + c.offset + c.size);
    s.sim->set_channel(c.channel, c.index, c.value);
    s.settle();
    const std::vector<uint8_t> after(s.block.data() + c.offset, s.block.data() + c.offset + c.size);
    // Asks just whether the field moved. What it should hold is the business of
    // ConvertedValuesLandAtTheirOffsets; here a group whose write goes unnoticed would leave the
    // old bytes in place.
    EXPECT_NE(after, before) << c.channel << " at " << c.offset;
  }
}

// A reused block may hold anything: the export clears the bytes it owns as zero every frame
// and leaves the ones it does not own (reserved, or another writer's) alone.
TEST(TelemetryChannels, ExportClearsItsZeroFieldsAndLeavesOtherBytesAlone) {
  // Named ranges marked true belong to the export and must read zero after each frame. The others,
  // mostly given as plain offsets, lie between or behind exported fields; copying a whole section
  // instead of its fields would overwrite them.
  const struct {
    std::size_t offset, size;
    bool cleared;
  } ranges[] = {
      {L::kVehicleRpmLimit, 4, true},  {L::kVehicleTruckMass, 4, true},    {L::kMotionTotalMass, 4, true},
      {L::kWearReserved, 24, true},    {L::kGaugesReserved, 4, true},      {L::kLightsReserved, 3, true},
      {L::kWarningsReserved, 1, true}, {L::kWarningsReserved2, 1, true},   {L::kTrailerMass, 4, true},
      {267, 1, false},                 {300, 4, false},                    {394, 6, false},
      {468, 12, false},                {504, 4, false},                    {524, 5, false},
      {539, 5, false},                 {L::kNavigationWaypointDistance, 4, false}, {696, 8, false},
      {2073, 3, false},                {2084, 4, false},                   {L::kTruckOdometer + 4, 20, false},
  };
  Sim s;
  s.sim->frames(1);
  // 0xAA is neither zero nor a likely leftover, so a cleared byte and an untouched one can be told
  // apart. The first frame has already run, which means that clearing once at the start would not
  // be enough to pass.
  for (const auto& r : ranges) std::memset(s.block.data() + r.offset, 0xAA, r.size);
  // No channel is set before this frame, so the zero fields have to be cleared even when no group
  // of values has been written to.
  s.sim->frames(1);
  for (const auto& r : ranges) {
    for (std::size_t i = 0; i < r.size; ++i) {
      EXPECT_EQ(s.block.get<uint8_t>(r.offset + i), r.cleared ? 0u : 0xAAu) << "byte " << r.offset + i;
    }
  }
}

// Only every 10th dump write, counted over all channels, stamps its entry's time.
TEST(TelemetryChannels, DumpStampsEveryTenthWrite) {
  Sim s;
  // Fourteen wheels here and six in the next loop are 20 different pairs of channel and index, so
  // each write makes a new entry and the position in the table follows the order of the writes.
  for (scs_u32_t i = 0; i < 14; ++i) s.sim->set_channel("truck.wheel.rotation", i, 1.0 + i);
  for (scs_u32_t i = 0; i < 6; ++i) s.sim->set_channel("truck.wheel.lift", i, 1.0 + i);
  s.sim->frames(1);
  ASSERT_EQ(s.block.get<uint32_t>(L::kChannelDumpCount), 20u);
  std::vector<uint32_t> stamped;
  for (uint32_t i = 0; i < 20; ++i) {
    // A stamp other than zero marks an entry whose write was one of the counted tenth ones.
    if (s.block.get<uint64_t>(L::channel_entry(i) + L::kEntryLastUpdate) != 0) stamped.push_back(i);
  }
  ASSERT_EQ(stamped.size(), 2u);
  // Any 20 writes in a row contain exactly two tenth ones, ten apart, for example entries 3 and
  // 13. The test leaves open where the first falls, so it does not depend on where the count
  // starts.
  EXPECT_EQ(stamped[1] - stamped[0], 10u);
}

TEST(TelemetryChannels, DumpHoldsOneEntryPerChannelAndIndexThatDecodesBack) {
  Sim s;
  const uint32_t before = s.block.get<uint32_t>(L::kChannelDumpCount);
  ASSERT_EQ(before, 0u);
  // The ten pairs set from here on cover the seven value types in use. Two of them share a channel
  // and differ in the index, and one of those is false, so a zero value must get its entry as
  // well.
  s.sim->set_channel("truck.brake.parking", SCS_U32_NIL, true);
  s.sim->set_channel("truck.engine.gear", SCS_U32_NIL, -2);
  // Above the largest int32, so an entry that went through a signed type on the way would not read
  // back the same.
  s.sim->set_channel("game.time", SCS_U32_NIL, 4000000000u);
  s.sim->set_channel("truck.speed", SCS_U32_NIL, 12.75);
  s.sim->set_channel("truck.local.velocity.linear", SCS_U32_NIL, {1.5, -2.5, 3.25});
  s.sim->set_channel("truck.cabin.offset", SCS_U32_NIL,
                     {{"x", 0.5}, {"y", -0.25}, {"z", 0.125}, {"heading", 0.1}, {"pitch", 0.2}, {"roll", 0.3}});
  s.sim->set_channel("truck.world.placement", SCS_U32_NIL,
                     {{"x", 1e6 + 0.5}, {"y", 10.0}, {"z", -3.0}, {"heading", 0.5}, {"pitch", -0.125}, {"roll", 0.0}});
  s.sim->set_channel("truck.wheel.on_ground", 0, true);
  s.sim->set_channel("truck.wheel.on_ground", 1, false);
  s.sim->set_channel("truck.wheel.substance", 3, 7u);
  s.sim->frames(1);
  // A changed value updates its entry in place.
  s.sim->set_channel("truck.speed", SCS_U32_NIL, 13.5);
  s.sim->frames(2);

  // Ten pairs were set and truck.speed was sent twice; an eleventh entry would mean that the
  // second value was appended instead of replacing the first.
  EXPECT_EQ(s.block.get<uint32_t>(L::kChannelDumpCount), 10u);
  // Finds the entry of a channel, checks its encoding and reserved bytes, and returns the block
  // offset of its value, which the caller reads with the matching type.
  auto value_at = [&](const char* name, uint32_t index, uint8_t encoding) -> std::size_t {
    const int i = dump_entry(s.block, nimbrel::ChannelManager::GetChannelId(name), index);
    EXPECT_GE(i, 0) << name << "[" << index << "]";
    // After a miss has been reported, the callers still read from the offset they get back. The
    // value of entry 0 keeps that read inside the block, where an entry number of -1 would lead
    // far outside it.
    if (i < 0) return L::channel_entry(0) + L::kEntryValue;
    const std::size_t at = L::channel_entry(static_cast<uint32_t>(i));
    // The encoding is the dump's own numbering and not the SDK's value type. The two agree for
    // bool, s32 and u32 (1 to 3), but float is 6 here against 5 in the SDK, fvector 8 against 7,
    // fplacement 11 against 10 and dplacement 12 against 11.
    EXPECT_EQ(s.block.get<uint8_t>(at + L::kEntryEncoding), encoding) << name;
    EXPECT_EQ(s.block.get<uint16_t>(at + 3), 0u) << name;  // reserved bytes
    return at + L::kEntryValue;
  };
  const uint32_t nil = SCS_U32_NIL;
  EXPECT_EQ(s.block.get<uint8_t>(value_at("truck.brake.parking", nil, 1)), 1u);
  EXPECT_EQ(s.block.get<int32_t>(value_at("truck.engine.gear", nil, 2)), -2);
  EXPECT_EQ(s.block.get<uint32_t>(value_at("game.time", nil, 3)), 4000000000u);
  EXPECT_EQ(s.block.get<float>(value_at("truck.speed", nil, 6)), 13.5f);
  const std::size_t v = value_at("truck.local.velocity.linear", nil, 8);
  EXPECT_EQ(s.block.get<float>(v), 1.5f);
  EXPECT_EQ(s.block.get<float>(v + 4), -2.5f);
  EXPECT_EQ(s.block.get<float>(v + 8), 3.25f);
  const std::size_t fp = value_at("truck.cabin.offset", nil, 11);
  const float fp_expected[6] = {0.5f, -0.25f, 0.125f, 0.1f, 0.2f, 0.3f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.block.get<float>(fp + 4 * i), fp_expected[i]) << "fplacement " << i;
  const std::size_t dp = value_at("truck.world.placement", nil, 12);
  // In the SDK the orientation of a dplacement is made of floats, while the dump holds six
  // doubles, 48 bytes in all. 0.5, -0.125 and 0.0 are exact in both types, so widening them does
  // not disturb the comparison.
  const double dp_expected[6] = {1e6 + 0.5, 10.0, -3.0, 0.5, -0.125, 0.0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.block.get<double>(dp + 8 * i), dp_expected[i]) << "dplacement " << i;
  EXPECT_EQ(s.block.get<uint8_t>(value_at("truck.wheel.on_ground", 0, 1)), 1u);
  EXPECT_EQ(s.block.get<uint8_t>(value_at("truck.wheel.on_ground", 1, 1)), 0u);
  EXPECT_EQ(s.block.get<uint32_t>(value_at("truck.wheel.substance", 3, 3)), 7u);
}

// The plug-in keeps where each channel's entry stands between frames; a stray writer that
// empties the table or cuts it short must not leave values written past its end.
TEST(TelemetryChannels, DumpCutShortBetweenFramesIsFilledAgainByTheFirstMatchRule) {
  Sim s;
  const uint32_t nil = SCS_U32_NIL;
  s.sim->set_channel("truck.speed", nil, 12.0);
  s.sim->set_channel("truck.brake.parking", nil, true);
  s.sim->set_channel("truck.engine.gear", nil, 3);
  s.sim->frames(1);
  for (int frame = 0; frame < 2; ++frame) {  // delivered again: the entries are now kept
    s.sim->set_channel("truck.speed", nil, 12.0 + frame);
    s.sim->set_channel("truck.brake.parking", nil, frame == 0);
    s.sim->set_channel("truck.engine.gear", nil, 3 + frame);
    s.sim->frames(1);
  }
  // Three channels, three entries, however often they were delivered. The cases below start from
  // this state.
  ASSERT_EQ(s.block.get<uint32_t>(L::kChannelDumpCount), 3u);
  const uint16_t speed_id = nimbrel::ChannelManager::GetChannelId("truck.speed");
  const uint16_t gear_id = nimbrel::ChannelManager::GetChannelId("truck.engine.gear");

  // count_left is written over the table's count between two frames. 0 and 1 take entries away
  // whose places the plug-in still remembers; 3 changes nothing and checks that the normal path
  // still works.
  const struct {
    const char* what;
    uint32_t count_left;
    float speed;
  } cases[] = {{"emptied", 0, 20.0f}, {"cut after its first entry", 1, 30.0f}, {"left whole", 3, 40.0f}};
  // Starts well away from the 3 and 4 sent so far and goes up before each use, so the cases send
  // 11, 12 and 13 and the simulator sees a new value each time.
  int gear_value = 10;
  bool parking = false;  // as last delivered
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Lowers just the count; the bytes of the old entries stay where they are. A value written to
    // a remembered place would therefore land beyond the count, where a reader does not look.
    s.block.set<uint32_t>(L::kChannelDumpCount, c.count_left);
    // New values all three, so that each is delivered.
    s.sim->set_channel("truck.speed", nil, static_cast<double>(c.speed));
    // Gear is set before parking here, the other way round than at first, so a table that is
    // filled anew need not put the entries back in their old places.
    s.sim->set_channel("truck.engine.gear", nil, ++gear_value);
    s.sim->set_channel("truck.brake.parking", nil, parking = !parking);
    s.sim->frames(1);
    // Back to exactly three: fewer would mean a lost channel, more a pair entered twice.
    EXPECT_EQ(s.block.get<uint32_t>(L::kChannelDumpCount), 3u);
    const int speed = dump_entry(s.block, speed_id, nil);
    const int gear = dump_entry(s.block, gear_id, nil);
    // dump_entry returns -1 for a missing pair, and the cast to uint32_t below would turn that
    // into a huge entry number.
    ASSERT_GE(speed, 0);
    ASSERT_GE(gear, 0);
    EXPECT_EQ(s.block.get<float>(L::channel_entry(static_cast<uint32_t>(speed)) + L::kEntryValue), c.speed);
    EXPECT_EQ(s.block.get<int32_t>(L::channel_entry(static_cast<uint32_t>(gear)) + L::kEntryValue), gear_value);
  }
}

TEST(TelemetryChannels, FullDumpWarnsOnceAndKeepsUpdatingKnownEntries) {
  Sim s;
  // Every registration of the plug-in: far more pairs than the table holds.
  for (const auto& c : s.sim->channels()) {
    // The number 1 serves bool, integer and float channels alike; vectors need three numbers and
    // placements an object with named parts, which the next lines put in its place.
    nlohmann::json value = 1;
    if (c.type == SCS_VALUE_TYPE_fvector) value = {1.0, 2.0, 3.0};
    if (c.type == SCS_VALUE_TYPE_fplacement || c.type == SCS_VALUE_TYPE_dplacement) {
      value = {{"x", 1}, {"y", 2}, {"z", 3}, {"heading", 0}, {"pitch", 0}, {"roll", 0}};
    }
    s.sim->set_channel(c.name, c.index, value);
  }
  ASSERT_GT(s.sim->channels().size(), 194u);
  s.sim->frames(1);
  // Sent after the table has filled up. truck.speed already has an entry, which must still be
  // updated, while job.cargo.damage was left out and must not push its way in.
  s.sim->set_channel("truck.speed", SCS_U32_NIL, 7.0);
  s.sim->set_channel("job.cargo.damage", SCS_U32_NIL, 0.5);
  s.sim->frames(2);
  EXPECT_EQ(s.block.get<uint32_t>(L::kChannelDumpCount), L::kChannelDumpMaxEntries);
  const std::string log = read_file(plugin_log_path());
  // The 313 registered pairs exceed the 192 entries by 121, and one of those left out is delivered
  // once more, yet the warning may appear a single time.
  EXPECT_EQ(count_occurrences(log, "WARNING: Telemetry channel table full (max 192 entries)"), 1);
  const int speed = dump_entry(s.block, 14, SCS_U32_NIL);
  ASSERT_GE(speed, 0);
  EXPECT_EQ(s.block.get<float>(L::channel_entry(speed) + L::kEntryValue), 7.0f);
  EXPECT_EQ(dump_entry(s.block, 168, SCS_U32_NIL), -1);  // registered last: dropped
  EXPECT_EQ(s.block.get<float>(L::kVehicleSpeed), 7.0f);  // the store is not limited by the dump
}

TEST(TelemetryChannels, WrongTypeNullValueUnknownChannelAndMissingContextAreIgnored) {
  Sim s;
  // Sets values that would visibly change if one of the deliveries below got through: the speed
  // would become 99 or 55 and the parking brake would go off.
  s.sim->set_channel("truck.speed", SCS_U32_NIL, 20.0);
  s.sim->set_channel("truck.brake.parking", SCS_U32_NIL, true);
  s.settle();
  const uint32_t count = s.block.get<uint32_t>(L::kChannelDumpCount);
  ASSERT_EQ(count, 2u);
  // Keeps the whole dump area, its count included, so that an added entry is noticed as well as a
  // changed one.
  std::vector<uint8_t> dump_before(s.block.data() + L::kChannelDump,
                                   s.block.data() + L::kChannelDump + L::kChannelDumpSize);

  const auto* speed = find_channel(*s.sim, "truck.speed");
  const auto* parking = find_channel(*s.sim, "truck.brake.parking");
  ASSERT_TRUE(speed && parking);
  // The registered callbacks are called directly from here on, which leaves type, name and context
  // free to choose. A double on a float channel has to be dropped, not converted.
  scs_value_t as_double{};
  as_double.type = SCS_VALUE_TYPE_double;
  as_double.value_double.value = 99.0;
  speed->callback(speed->name.c_str(), speed->index, &as_double, speed->context);
  // A float of 0 on a bool channel: taken for a bool it would read as false and clear the parking
  // brake.
  scs_value_t as_float{};
  as_float.type = SCS_VALUE_TYPE_float;
  as_float.value_float.value = 0.0f;
  parking->callback(parking->name.c_str(), parking->index, &as_float, parking->context);
  // Type and value are right this time, so the missing context or the unknown name is the one
  // reason left for ignoring it.
  scs_value_t good{};
  good.type = SCS_VALUE_TYPE_float;
  good.value_float.value = 55.0f;
  speed->callback(speed->name.c_str(), speed->index, &good, nullptr);  // no context
  speed->callback(speed->name.c_str(), speed->index, nullptr, speed->context);
  s.sim->unset_channel("truck.speed", SCS_U32_NIL);  // the game's own null value
  // A name the plug-in has no id for, delivered twice, and a null name.
  speed->callback("truck.speed.unknown", SCS_U32_NIL, &good, speed->context);
  // The same unknown name again; a channel that arrives every frame must not fill the log, so one
  // warning per name is expected.
  speed->callback("truck.speed.unknown", SCS_U32_NIL, &good, speed->context);
  speed->callback(nullptr, SCS_U32_NIL, &good, speed->context);
  s.settle();

  EXPECT_EQ(s.block.get<float>(L::kVehicleSpeed), 20.0f);
  EXPECT_EQ(s.block.get<uint8_t>(L::kVehicleParkingBrake), 1u);
  std::vector<uint8_t> dump_after(s.block.data() + L::kChannelDump,
                                  s.block.data() + L::kChannelDump + L::kChannelDumpSize);
  // Only time stamps may differ; compare the entries without them.
  for (uint32_t i = 0; i < count; ++i) {
    // The offset is counted from the start of the copies. They begin at kChannelDump and not at
    // the start of the block, hence the subtraction before adding i entries and the place of the
    // stamp.
    const std::size_t stamp = L::kChannelDumpEntries - L::kChannelDump + L::kChannelEntrySize * i + L::kEntryLastUpdate;
    std::memset(dump_before.data() + stamp, 0, 8);
    std::memset(dump_after.data() + stamp, 0, 8);
  }
  EXPECT_EQ(dump_before, dump_after);
  const std::string log = read_file(plugin_log_path());
  EXPECT_EQ(count_occurrences(log, "WARNING: Unhandled telemetry channel: truck.speed.unknown"), 1);
  // The total is also one, so neither the wrong types nor the null name produced a warning of this
  // kind.
  EXPECT_EQ(count_occurrences(log, "WARNING: Unhandled telemetry channel:"), 1);
}

TEST(TelemetryChannels, NonFiniteValuesNeitherCrashNorSpill) {
  Sim s;
  s.sim->set_channel("truck.navigation.time", SCS_U32_NIL, "nan");
  s.sim->set_channel("truck.input.steering", SCS_U32_NIL, "nan");
  s.sim->set_channel("truck.input.throttle", SCS_U32_NIL, "inf");
  const auto* placement = find_channel(*s.sim, "truck.world.placement");
  ASSERT_NE(placement, nullptr);
  // The callback is called with a value built by hand, so that an infinite position, a NaN heading
  // and a roll too large for its field travel in one delivery.
  scs_value_t p{};
  p.type = SCS_VALUE_TYPE_dplacement;
  p.value_dplacement.position = {INFINITY, 0.0, 0.0};
  p.value_dplacement.orientation = {NAN, 0.0f, 3.4e38f};  // the last overflows f32 once scaled
  placement->callback(placement->name.c_str(), placement->index, &p, placement->context);
  s.settle();
  EXPECT_TRUE(std::isinf(s.block.get<float>(L::kMotionRoll)));
  // Converting a NaN to an integer is undefined in C++, so it has to be caught before the cast;
  // the field then reads 0.
  EXPECT_EQ(s.block.get<uint32_t>(L::kNavigationTime), 0u);
  EXPECT_TRUE(std::isnan(s.block.get<float>(L::kMotionSteeringAngle)));  // NaN passes the clamp
  // Infinity is ordered like any large number, so the clamp brings it down to 1, while a NaN
  // compares false with both limits.
  EXPECT_EQ(s.block.get<float>(L::kMotionThrottle), 1.0f);
  EXPECT_TRUE(std::isinf(s.block.get<double>(L::kMotionPositionX)));
  EXPECT_TRUE(std::isnan(s.block.get<float>(L::kMotionHeading)));
  // Beyond u32 the time saturates instead of wrapping.
  s.sim->set_channel("truck.navigation.time", SCS_U32_NIL, "inf");
  s.settle();
  EXPECT_EQ(s.block.get<uint32_t>(L::kNavigationTime), UINT32_MAX);
  // A finite value this time, but far above 4294967295, the largest the field can hold; it ends at
  // the same limit as infinity.
  s.sim->set_channel("truck.navigation.time", SCS_U32_NIL, 1e12);
  s.settle();
  EXPECT_EQ(s.block.get<uint32_t>(L::kNavigationTime), UINT32_MAX);
}

TEST(TelemetryChannels, TrailerConnectedDiagnosticLogsEachChange) {
  Sim s;
  // The first false matches the state at the start and the second true repeats the one before, so
  // these four values hold two changes.
  for (bool v : {false, true, true, false}) {
    s.sim->set_channel("trailer.connected", SCS_U32_NIL, v);
    // A frame after each value has every step delivered on its own; set together, just the last
    // one might be seen.
    s.sim->frames(1);
  }
  // A repeated value is not redelivered by the game; deliver one anyway.
  const auto* c = find_channel(*s.sim, "trailer.connected");
  ASSERT_NE(c, nullptr);
  scs_value_t f{};
  f.type = SCS_VALUE_TYPE_bool;
  f.value_bool.value = 0;
  c->callback(c->name.c_str(), c->index, &f, c->context);
  // The diagnostic lines hold none of the keywords that flush the log, so they may still be
  // buffered. Shutting down brings them into the file before it is read.
  s.sim->shutdown();
  const std::string log = read_file(plugin_log_path());
  EXPECT_EQ(count_occurrences(log, "[LOAD_DIAG] TrailerConnected: 0 -> 1 | tick="), 1);
  EXPECT_EQ(count_occurrences(log, "[LOAD_DIAG] TrailerConnected: 1 -> 0 | tick="), 1);
  // One line in each direction and two in total: the repeated false delivered by hand did not log
  // a third.
  EXPECT_EQ(count_occurrences(log, "[LOAD_DIAG] TrailerConnected:"), 2);
}

TEST(TelemetryChannels, DriveScenarioPlays) {
  Sim s;
  std::string error;
  ASSERT_TRUE(s.sim->play_file(scenario_path("telemetry_drive.jsonl"), &error)) << error;
  // 22 * 3.6 = 79.2 has no exact float form, so this comparison allows a few units in the last
  // place, unlike the exact ones above.
  EXPECT_FLOAT_EQ(s.block.get<float>(L::kVehicleSpeedKmh), 22.0f * 3.6f);
  EXPECT_EQ(s.block.get<uint8_t>(L::kLightsLeftBlinker), 0u);
  EXPECT_EQ(s.block.get<uint8_t>(L::kTrailerAttached), 1u);
  EXPECT_EQ(s.block.get<uint32_t>(L::kNavigationTime), 16240u);
  // An input of -0.1 at 540 degrees for full steering gives -54; the product is rounded, so the
  // comparison is tolerant here too.
  EXPECT_FLOAT_EQ(s.block.get<float>(L::kMotionSteeringAngle), -54.0f);
  // Distinct (channel, index) pairs the scenario delivers.
  EXPECT_EQ(s.block.get<uint32_t>(L::kChannelDumpCount), 54u);
}
