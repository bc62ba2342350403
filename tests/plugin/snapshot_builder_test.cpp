// The snapshot text built from a block we fill by hand: number forms, texts, key order and
// the events taken from the ring.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "telemetry_snapshot.h"

namespace L = nimbrel::layout;
namespace P = nimbrel::layout::payload;
using nimbrel::BuildSnapshotJson;
using nlohmann::ordered_json;

namespace {

// Stands in for the mapped block: a zeroed buffer of the block's size that tests fill field by
// field through the layout's offsets. Each test gets a new one, so fields a test does not set read
// as zero.
class Snapshot : public ::testing::Test {
 protected:
  // The type is best named at the call, because it decides how many bytes are written: a flag
  // needs Set<uint8_t>, and a plain 1 would be deduced as int and spill over the three bytes after
  // it.
  template <class T>
  void Set(std::size_t offset, T value) { nimbrel::store<T>(block_.data(), offset, value); }
  void Text(std::size_t offset, std::size_t size, std::string_view text) {
    nimbrel::store_text(block_.data(), offset, size, text);
  }
  template <class T>
  T Get(std::size_t offset) { return nimbrel::load<T>(block_.data(), offset); }
  // Building is not a pure read: it takes up to ten events out of the ring and moves the read
  // index and count in block_. A second call can therefore give a different text for the same
  // block.
  std::string Build() { return BuildSnapshotJson(block_.data()); }
  // Builds a new snapshot, so it also consumes events; a test that needs both text and values of
  // the same events must parse the text it already has. Bad JSON gives a discarded value and a
  // failed check here, not an exception, and ordered_json keeps the keys as written.
  ordered_json Parse() {
    const std::string text = Build();
    auto json = ordered_json::parse(text, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << text;
    return json;
  }
  // Queues `n` records in the ring, starting at slot `first`; record i has timestamp 1000 + i.
  void Queue(uint32_t first, uint32_t n, uint32_t type = L::event_code::kTollgate) {
    // Fills only type and timestamp and leaves the rest of the record as it was. With first 28 and
    // n 25 the records lie in slots 28 to 31 and then 0 to 20, and the write index becomes 53 % 32
    // = 21.
    for (uint32_t i = 0; i < n; ++i) {
      const std::size_t r = L::event_slot((first + i) % L::kEventSlotCount);
      Set<uint32_t>(r + L::kRecordType, type);
      Set<uint64_t>(r + L::kRecordTimestamp, 1000 + i);
    }
    Set<uint32_t>(L::kEventReadIndex, first);
    Set<uint32_t>(L::kEventWriteIndex, (first + n) % L::kEventSlotCount);
    // The count is needed beside the two indexes: with 32 records the write index comes back to
    // the read index, just as in an empty ring.
    Set<uint32_t>(L::kEventCount, n);
  }
  std::size_t Record(uint32_t slot) { return L::event_slot(slot); }

  // Written with parentheses after an equals sign because braces would make a list of two elements
  // instead of a length and a fill value.
  std::vector<uint8_t> block_ = std::vector<uint8_t>(L::kBlockSize, 0);
};

// Gives the keys in the order of the text, which holds only because the object is an ordered_json;
// the plain json type sorts them.
std::vector<std::string> Keys(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST_F(Snapshot, UnmappedBlockGivesAnEmptyObject) { EXPECT_EQ(BuildSnapshotJson(nullptr), "{}"); }

TEST_F(Snapshot, ZeroBlockHasEveryKeyInOrder) {
  const std::string text = Build();
  // No white space at all: with every text in the block empty, a blank could only come from the
  // formatting.
  EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string::npos);
  // rfind with position 0 tests for a prefix. local_scale 19.0 and rest_stop -1 appear although
  // the block is all zero, as they are literals and not fields.
  EXPECT_EQ(text.rfind("{\"common\":{\"game_time\":0,\"local_scale\":19.0,\"paused\":false,\"rest_stop\":-1,"
                       "\"sdk_active\":false,\"game_version\":\"\"},\"truck\":{\"speed\":0.0000,",
                       0),
            0u)
      << text;
  const auto json = Parse();
  EXPECT_EQ(Keys(json["truck"]),
            (std::vector<std::string>{"speed", "speed_kmh", "rpm", "rpm_max", "gear", "displayed_gear", "odometer",
                                      "position", "orientation", "velocity", "acceleration", "engine", "fuel",
                                      "adblue", "brakes", "oil", "water", "battery", "lights", "systems", "wear",
                                      "mass"}));
  EXPECT_EQ(Keys(json["truck"]["lights"]),
            (std::vector<std::string>{"parking", "low_beam", "high_beam", "beacon", "brake", "reverse", "hazard",
                                      "left_blinker", "right_blinker"}));
  EXPECT_EQ(Keys(json["truck"]["brakes"]),
            (std::vector<std::string>{"parking", "retarder", "air_pressure", "air_pressure_warning", "temperature"}));
  EXPECT_EQ(Keys(json["navigation"]), (std::vector<std::string>{"distance", "time", "speed_limit", "next_waypoint_dist"}));
  EXPECT_EQ(Keys(json["trailer"]), (std::vector<std::string>{"attached", "id", "name", "wear"}));
  EXPECT_EQ(Keys(json["job"]), (std::vector<std::string>{"source_city", "source_company", "destination_city",
                                                         "destination_company", "cargo", "income", "cargo_mass",
                                                         "is_cargo_loaded"}));
  // An all-zero job region: five empty texts, income 0, not loaded.
  EXPECT_EQ(json["job"].dump(), R"({"source_city":"","source_company":"","destination_city":"","destination_company":"","cargo":"","income":0,"cargo_mass":0.0,"is_cargo_loaded":false})");
  // The flat keys follow the event list at the top level and repeat values that also stand inside
  // the objects.
  EXPECT_NE(text.find(",\"events\":[],\"speed\":0.0000,"), std::string::npos);
  EXPECT_NE(text.find("\"tracking_active\":false,\"is_cargo_loaded\":false,\"offset_680\":0.0000}"), std::string::npos);
}

// Each key against the one block field it reads: that field alone is set, and the key shows
// it while every other number and bool of the snapshot stays zero (apart from the keys that
// read the same field, and the two literals).
TEST_F(Snapshot, EveryKeyReadsItsOwnField) {
  // The offsets are plain numbers and not layout constants, so the table also notices when a
  // constant moves.
  struct Row {
    const char* path;
    std::size_t offset;
    char form;  // f f32, d f64, i i32, I i64, U u32, u u8 number, b bool
  };
  const Row rows[] = {
      {"/common/game_time", 2116, 'U'}, {"/common/paused", 193, 'b'}, {"/common/sdk_active", 192, 'b'},
      {"/truck/speed", 240, 'f'}, {"/truck/speed_kmh", 244, 'f'}, {"/truck/rpm", 248, 'f'},
      {"/truck/rpm_max", 252, 'f'}, {"/truck/gear", 256, 'i'}, {"/truck/displayed_gear", 260, 'i'},
      {"/truck/odometer", 35952, 'f'}, {"/truck/position/x", 304, 'd'}, {"/truck/position/y", 312, 'd'},
      {"/truck/position/z", 320, 'd'}, {"/truck/orientation/heading", 328, 'f'},
      {"/truck/orientation/pitch", 332, 'f'}, {"/truck/orientation/roll", 336, 'f'},
      {"/truck/velocity/x", 356, 'f'}, {"/truck/velocity/y", 360, 'f'}, {"/truck/velocity/z", 364, 'f'},
      {"/truck/acceleration/x", 344, 'f'}, {"/truck/acceleration/y", 348, 'f'},
      {"/truck/acceleration/z", 352, 'f'}, {"/truck/engine/enabled", 264, 'b'}, {"/truck/engine/brake", 520, 'b'},
      {"/truck/engine/wipers", 392, 'b'}, {"/truck/fuel/amount", 272, 'f'}, {"/truck/fuel/capacity", 276, 'f'},
      {"/truck/fuel/range", 280, 'f'}, {"/truck/fuel/avg_consumption", 284, 'f'}, {"/truck/fuel/warning", 535, 'b'},
      {"/truck/adblue/warning", 536, 'b'}, {"/truck/brakes/parking", 265, 'b'}, {"/truck/brakes/retarder", 521, 'u'},
      {"/truck/brakes/air_pressure", 500, 'f'}, {"/truck/brakes/air_pressure_warning", 537, 'b'},
      {"/truck/brakes/temperature", 492, 'f'}, {"/truck/oil/pressure", 496, 'f'},
      {"/truck/oil/pressure_warning", 530, 'b'}, {"/truck/oil/temperature", 484, 'f'},
      {"/truck/water/temperature", 488, 'f'}, {"/truck/water/temperature_warning", 531, 'b'},
      {"/truck/battery/voltage_warning", 532, 'b'}, {"/truck/lights/parking", 508, 'b'},
      {"/truck/lights/low_beam", 509, 'b'}, {"/truck/lights/high_beam", 510, 'b'}, {"/truck/lights/beacon", 511, 'b'},
      {"/truck/lights/brake", 512, 'b'}, {"/truck/lights/reverse", 513, 'b'}, {"/truck/lights/hazard", 514, 'b'},
      {"/truck/lights/left_blinker", 515, 'b'}, {"/truck/lights/right_blinker", 516, 'b'},
      {"/truck/systems/cruise_control", 268, 'f'}, {"/truck/systems/cruise_control_active", 266, 'b'},
      {"/truck/systems/differential_lock", 522, 'b'}, {"/truck/systems/lift_axle", 523, 'b'},
      {"/truck/wear/engine", 400, 'f'}, {"/truck/wear/transmission", 404, 'f'}, {"/truck/wear/cabin", 408, 'f'},
      {"/truck/wear/chassis", 412, 'f'}, {"/truck/wear/wheels", 416, 'f'}, {"/truck/mass/truck", 288, 'f'},
      {"/truck/mass/total", 296, 'f'}, {"/navigation/distance", 680, 'f'}, {"/navigation/time", 684, 'U'},
      {"/navigation/speed_limit", 688, 'f'}, {"/navigation/next_waypoint_dist", 692, 'f'},
      {"/trailer/attached", 1816, 'b'}, {"/trailer/wear/body", 2080, 'f'}, {"/job/income", 1776, 'I'},
      {"/job/cargo_mass", 292, 'f'}, {"/job/is_cargo_loaded", 1800, 'b'}, {"/speed", 244, 'f'}, {"/rpm", 248, 'f'},
      {"/gear", 256, 'i'}, {"/fuel", 272, 'f'}, {"/engine", 264, 'b'}, {"/parking_brake", 265, 'b'},
      {"/game_minutes", 2116, 'U'}, {"/tracking_active", 65411, 'b'}, {"/is_cargo_loaded", 1800, 'b'},
  };
  // Fields that two keys read (a key inside an object and a flat one), or three (trailer wear).
  auto readers = [](std::size_t offset) {
    // Offset 244, for example, is read by both /truck/speed_kmh and /speed. The cargo mass at 292
    // counts once, because offset_680 shows it only when the loaded byte is set, and that byte is
    // zero in its row.
    switch (offset) {
      case 244: case 248: case 256: case 264: case 265: case 272: case 1800: case 2116: return 2;
      case 2080: return 3;
      default: return 1;
    }
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    // Clears the field of the row before, which would otherwise be counted as well.
    std::fill(block_.begin(), block_.end(), 0);
    switch (r.form) {
      // 7.5 is exact in binary and within four decimals, so it can be compared for equality after
      // the trip through text.
      case 'f': Set<float>(r.offset, 7.5f); break;
      case 'd': Set<double>(r.offset, 7.5); break;
      // Negative, so that a signed field read as unsigned would show up as a huge number.
      case 'i': Set<int32_t>(r.offset, -7); break;
      case 'I': Set<int64_t>(r.offset, -7); break;
      case 'U': Set<uint32_t>(r.offset, 7); break;
      case 'u': Set<uint8_t>(r.offset, 7); break;
      default: Set<uint8_t>(r.offset, 1); break;
    }
    const auto json = Parse();
    // at() throws when the path is missing, which fails the test instead of adding an empty value.
    const auto& value = json.at(ordered_json::json_pointer(r.path));
    switch (r.form) {
      case 'f': case 'd': EXPECT_EQ(value.get<double>(), 7.5); break;
      case 'i': case 'I': EXPECT_EQ(value.get<int64_t>(), -7); break;
      case 'U': case 'u': EXPECT_EQ(value.get<uint64_t>(), 7u); break;
      default: EXPECT_EQ(value, true); break;
    }
    // Counts the leaves that are true or non-zero anywhere in the snapshot. For offset 244 that is
    // two readers plus the two literals, 4; a further key reading the field by mistake would make
    // it 5.
    int set = 0;
    // A std::function because the lambda calls itself, which it could not do through an auto
    // variable.
    std::function<void(const ordered_json&)> walk = [&](const ordered_json& v) {
      if (v.is_structured()) {
        for (const auto& e : v) walk(e);
      } else if ((v.is_boolean() && v.get<bool>()) || (v.is_number() && v.get<double>() != 0)) {
        ++set;
      }
    };
    walk(json);
    EXPECT_EQ(set, readers(r.offset) + 2) << "2: the literals local_scale and rest_stop";
  }
}

TEST_F(Snapshot, NumberForms) {
  Set<float>(L::kVehicleSpeed, 25.0f);
  Set<float>(L::kVehicleSpeedKmh, 90.0f);
  Set<float>(L::kVehicleEngineRpm, 1.5f);
  Set<float>(L::kVehicleFuelAmount, -12.25f);
  Set<float>(L::kTruckOdometer, 305.125f);
  Set<int32_t>(L::kVehicleGear, -1);
  Set<int32_t>(L::kVehicleDisplayedGear, -2);
  Set<uint8_t>(L::kLightsRetarder, 3);
  // Has more digits than are kept: four decimals make it -1234567.1235.
  Set<double>(L::kMotionPositionX, -1234567.123456);
  // JSON has no form for infinity or NaN, so this field and the two non-finite ones below come out
  // as 0.0000.
  Set<float>(L::kVehicleFuelCapacity, std::numeric_limits<float>::infinity());
  Set<float>(L::kVehicleFuelRange, std::nanf(""));
  Set<double>(L::kMotionPositionY, -std::numeric_limits<double>::infinity());
  // Finite but huge: it is written out in full digits, never with an exponent, which the search
  // for "e+" below confirms.
  Set<double>(L::kMotionPositionZ, 1e300);
  // Above the largest signed 32-bit value, 2147483647, so it would turn negative if read as
  // signed.
  Set<uint32_t>(L::kTimeGameMinutes, 4000000000u);
  // Outside the 32-bit range, so a narrowed income would not survive.
  Set<int64_t>(L::kJobIncome, -9000000000LL);
  // A single wear field feeds body, chassis and wheels.
  Set<float>(L::kTrailerWear, 0.25f);
  // A byte other than 1 still has to come out as true.
  Set<uint8_t>(L::kStatusGamePaused, 7);
  const std::string text = Build();
  for (const char* part :
       {"\"truck\":{\"speed\":25.0000,\"speed_kmh\":90.0000,\"rpm\":1.5000,", "\"gear\":-1,\"displayed_gear\":-2,",
        "\"odometer\":305.1250,", "\"position\":{\"x\":-1234567.1235,\"y\":0.0000,\"z\":1", "\"retarder\":3,",
        "\"fuel\":{\"amount\":-12.2500,\"capacity\":0.0000,\"range\":0.0000,", "\"game_time\":4000000000,",
        "\"paused\":true,", "\"income\":-9000000000,", "\"wear\":{\"body\":0.2500,\"chassis\":0.2500,\"wheels\":0.2500}",
        "\"events\":[],\"speed\":90.0000,\"rpm\":1.5000,\"gear\":-1,\"fuel\":-12.2500,",
        "\"game_minutes\":4000000000,"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  EXPECT_FALSE(ordered_json::parse(text, nullptr, false).is_discarded()) << "non-finite reals stay valid JSON";
  EXPECT_EQ(text.find("e+"), std::string::npos);
  EXPECT_EQ(text.find("inf"), std::string::npos);
}

TEST_F(Snapshot, ZeroIsNeverSigned) {
  // The sign shows only before a value that reads as negative.
  Set<float>(L::kVehicleSpeed, -0.0f);
  // Rounds to 0.0000 at four decimals, so the sign is dropped after rounding and not by looking at
  // the input. The value of -0.00005 below becomes -0.0001 and keeps its sign.
  Set<float>(L::kVehicleEngineRpm, -0.00004f);
  Set<double>(L::kMotionPositionX, -0.0);
  Set<double>(L::kMotionPositionY, -0.00005);
  const std::string text = Build();
  EXPECT_NE(text.find("\"truck\":{\"speed\":0.0000,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"rpm\":0.0000,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"position\":{\"x\":0.0000,\"y\":-0.0001,"), std::string::npos) << text;
  EXPECT_EQ(text.find("-0.0000"), std::string::npos) << text;
}

// In spite of its name, this key does not read block offset 680, which is the navigation distance.
// It shows the cargo mass while the loaded byte is set and 0 otherwise, whereas the job's
// cargo_mass shows the mass in both cases.
TEST_F(Snapshot, Offset680FollowsTheCargoLoadedByte) {
  Set<float>(L::kVehicleCargoMass, 18000.5f);
  EXPECT_NE(Build().find("\"offset_680\":0.0000}"), std::string::npos);
  Set<uint8_t>(L::kJobCargoLoaded, 1);
  const std::string text = Build();
  EXPECT_NE(text.find("\"is_cargo_loaded\":true,\"offset_680\":18000.5000}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"cargo_mass\":18000.5000,\"is_cargo_loaded\":true}"), std::string::npos) << text;
}

TEST_F(Snapshot, TextsAreEscapedAndBoundedByTheirField) {
  Text(L::kJobSourceCity, 128, "Os\"lo\\ \n\x01 Łódź");
  // A full field has no terminator, so the reader must stop at the field's 128 bytes; reading on
  // to the next NUL would depend on the neighbouring field.
  std::memset(block_.data() + L::kJobCargo, 'a', 128);  // no NUL inside the field
  Set<uint8_t>(L::kJobIncome, 0);                       // the next field starts with 0 anyway
  std::memset(block_.data() + L::kStatusGameVersion, 'v', 32);
  const std::string text = Build();
  EXPECT_NE(text.find(R"("source_city":"Os\"lo\\ \u000a\u0001 Łódź")"), std::string::npos) << text;
  const auto json = Parse();
  EXPECT_EQ(json["job"]["source_city"], "Os\"lo\\ \n\x01 Łódź");
  EXPECT_EQ(json["job"]["cargo"], std::string(128, 'a'));
  EXPECT_EQ(json["common"]["game_version"], std::string(32, 'v'));
  // A null text gives a quoted empty string, so the result can still stand as a JSON value.
  EXPECT_EQ(nimbrel::QuoteJson(nullptr), "\"\"");
  EXPECT_EQ(nimbrel::QuoteJson("a\"b"), "\"a\\\"b\"");
}

// Bytes that are not UTF-8 become one U+FFFD per bad sequence (the longest start of a
// sequence that the next byte does not continue counts as one); valid text stays as it is.
TEST_F(Snapshot, TextsThatAreNotUtf8AreMendedPerBadSequence) {
  // The UTF-8 bytes of U+FFFD.
  const std::string R = "\xEF\xBF\xBD";
  // In the long example F1 80 80, E1 80 and C2 are each a cut sequence and give three marks before
  // "b"; the lone 80 gives one, and 80 BF after "c" gives two. E0 80 80 gives three, because 80
  // may not follow E0: the lead counts alone and both others are stray. Literals such as "\xC5"
  // "a" are split since a hex escape would take the "a" as another digit.
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"valid text of every length", "a\xC5\x81\xE2\x82\xAC\xF0\x9F\x9A\x9A", "a\xC5\x81\xE2\x82\xAC\xF0\x9F\x9A\x9A"},
      {"stray continuation byte", "Wien\x80", "Wien" + R},
      {"two stray bytes", "\xBF\xFF", R + R},
      {"lead byte never used", "\xC0\xAF" "a\xF5\x80", R + R + "a" + R + R},
      {"cut two-byte sequence", "\xC5" "a", R + "a"},
      {"cut four-byte sequence at the end", "x\xF0\x9F\x9A", "x" + R},
      {"overlong three-byte form", "\xE0\x80\x80", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"Unicode's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"with escapes around", "\"\xC3\x01", "\\\"" + R + "\\u0001"},
  };
  for (const Case& c : cases) {
    Text(L::kJobSourceCity, 128, c.in);
    const std::string text = Build();
    EXPECT_NE(text.find("\"source_city\":\"" + c.out + "\""), std::string::npos) << c.name << ": " << text;
    // The parser rejects strings that are not valid UTF-8, so this also checks the mended text as
    // a whole.
    EXPECT_FALSE(ordered_json::parse(text, nullptr, false).is_discarded()) << c.name;
  }
  // A field filled to its last byte with the start of a sequence.
  std::memset(block_.data() + L::kStatusGameVersion, 'v', 32);
  // E2 opens a three-byte sequence whose remaining bytes would lie in the next field. They must
  // not be fetched from there, so the lead becomes one mark after 31 letters.
  block_[L::kStatusGameVersion + 31] = static_cast<uint8_t>(0xE2);
  EXPECT_EQ(Parse()["common"]["game_version"], std::string(31, 'v') + R);
}

TEST_F(Snapshot, TwentyFiveEventsLeaveInThreeSnapshotsOldestFirst) {
  Queue(28, 25);  // wraps around the end of the ring
  std::vector<std::size_t> sizes;
  uint64_t next = 1000;
  // One round more than the events need, to see that an emptied ring gives an empty list and no
  // repeats.
  for (int i = 0; i < 4; ++i) {
    const auto json = Parse();
    sizes.push_back(json["events"].size());
    // next runs on across the snapshots, so a lost, doubled or reordered event breaks the sequence
    // 1000 to 1024.
    for (const auto& e : json["events"]) EXPECT_EQ(e["timestamp"].get<uint64_t>(), next++);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{10, 10, 5, 0}));
  EXPECT_EQ(Get<uint32_t>(L::kEventCount), 0u);
  EXPECT_EQ(Get<uint32_t>(L::kEventReadIndex), (28u + 25u) % 32u);
  EXPECT_EQ(Get<uint32_t>(L::kEventWriteIndex), (28u + 25u) % 32u) << "the write position is not touched";
}

TEST_F(Snapshot, EventKeysByType) {
  struct Case {
    uint32_t type;
    const char* name;
    std::vector<std::string> own;
  };
  // The types that share a payload share their keys, so a key added to one of these lists is
  // expected of every type that uses it.
  const std::vector<std::string> fine = {"amount", "offence", "offence_name", "location"};
  const std::vector<std::string> job = {"cargo", "from", "to", "income", "distance", "mass"};
  const std::vector<std::string> trailer = {"trailer_name", "trailer_id"};
  // Name and keys are decided separately: 13 and 15 have no name of their own yet carry the fine's
  // keys, and 22 carries the trailer's. Types 0, 18 and 30 have only the four common keys.
  const Case cases[] = {
      {0, "Unknown", {}},
      {1, "Fine", fine},
      {2, "Tollgate", {"pay"}},
      {3, "Ferry", {"pay", "from", "to"}},
      {4, "Train", {"pay", "from", "to"}},
      {5, "Job Delivered", {"revenue", "xp", "damage", "distance", "delivery_time", "late", "autopark", "autoload"}},
      {6, "Job Cancelled", {"penalty"}},
      {7, "Refuel", {"cost", "liters", "station"}},
      {8, "Cargo Damage", {"damage", "penalty"}},
      {9, "Fined: Speeding", fine},
      {10, "Fined: Red Light", fine},
      {11, "Fined: Crash", fine},
      {12, "Fined: Wrong Way", fine},
      {13, "Unknown", fine},
      {15, "Unknown", fine},
      {16, "Job Initialized", job},
      {17, "Job Updated", job},
      {18, "Job Removed", {}},
      {19, "Trailer Connected", trailer},
      {20, "Truck Changed", {"make", "model", "truck_id"}},
      {21, "Job Started", job},
      {22, "Unknown", trailer},
      {23, "Job Finished", job},
      {30, "Unknown", {}},
  };
  for (const Case& c : cases) {
    // Also puts the read index back to 0, which the build of the previous round had moved on, so
    // slot 0 is read each time.
    Queue(0, 1, c.type);
    const auto json = Parse();
    ASSERT_EQ(json["events"].size(), 1u) << c.type;
    const auto& e = json["events"][0];
    // The four common keys come first in every event, and the comparison includes the order.
    std::vector<std::string> want = {"type", "name", "timestamp", "real_timestamp"};
    want.insert(want.end(), c.own.begin(), c.own.end());
    EXPECT_EQ(Keys(e), want) << c.type;
    EXPECT_EQ(e["type"], c.type);
    EXPECT_EQ(e["name"], c.name) << c.type;
  }
}

TEST_F(Snapshot, EventValuesComeFromTheirRecordFields) {
  // Four records in slots 5 to 8, queued as type 0; each gets its real type below and keeps its
  // timestamp, so slot 7 shows 1002.
  Queue(5, 4, 0);
  std::size_t r = Record(5);  // a fine, offence index 13: "Generic"
  Set<uint32_t>(r + L::kRecordType, 1);
  Set<uint64_t>(r + L::kRecordRealTimestamp, 1700000000);
  Set<int64_t>(r + P::kFineAmount, -300);
  Set<uint32_t>(r + P::kFineOffence, 13);
  Text(r + P::kFineLocation, 128, "A\"B");
  // The record's message is for other readers of the ring: it must not appear anywhere in the
  // snapshot.
  Text(r + L::kRecordMessage, 256, "never sent");
  r = Record(6);  // offence 200 and 6
  Set<uint32_t>(r + L::kRecordType, 9);
  // Far outside the known offences. It must fall back to "Generic" and not index past the end of
  // the names.
  Set<uint32_t>(r + P::kFineOffence, 200);
  r = Record(7);
  Set<uint32_t>(r + L::kRecordType, 3);
  Set<int64_t>(r + P::kTransportAmount, 450);
  Text(r + P::kTransportSourceName, 128, "Calais");
  Text(r + P::kTransportTargetName, 128, "Dover");
  r = Record(8);
  Set<uint32_t>(r + L::kRecordType, 5);
  Set<int64_t>(r + P::kDeliveredRevenue, 12000);
  Set<int64_t>(r + P::kDeliveredXp, 500);
  Set<float>(r + P::kDeliveredCargoDamage, 0.125f);
  Set<float>(r + P::kDeliveredDistanceKm, 512.5f);
  Set<uint32_t>(r + P::kDeliveredTime, 300);
  // Only one of the three flags is set, so that a mix-up with late or autoload would be seen.
  Set<uint8_t>(r + P::kDeliveredAutoPark, 1);
  const std::string text = Build();
  // Parses the text already built, because another build would find the four events gone.
  const auto json = ordered_json::parse(text);
  const auto& ev = json["events"];
  EXPECT_EQ(ev[0].dump(), R"({"type":1,"name":"Fine","timestamp":1000,"real_timestamp":1700000000,"amount":-300,"offence":13,"offence_name":"Generic","location":"A\"B"})");
  EXPECT_EQ(ev[1]["offence_name"], "Generic");
  EXPECT_EQ(ev[2].dump(), R"({"type":3,"name":"Ferry","timestamp":1002,"real_timestamp":0,"pay":450,"from":"Calais","to":"Dover"})");
  EXPECT_NE(text.find("\"revenue\":12000,\"xp\":500,\"damage\":0.1250,\"distance\":512.5000,\"delivery_time\":300,"
                      "\"late\":false,\"autopark\":true,\"autoload\":false}"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("never sent"), std::string::npos);
}

}  // namespace

// The game thread hands the server only the fields the snapshot is built from. Whatever
// a block holds, the snapshot of that partial copy (the rest of it anything at all) is the
// snapshot of the block.
TEST(SnapshotCopy, PartialCopyBuildsTheSameSnapshotAsTheWholeBlock) {
  // The last two rows hold ring values that cannot occur in order: a read index of 999 and a count
  // of 4000000000, far beyond 32 slots. The copy must lead to the same result as the block even
  // then.
  const struct {
    uint32_t seed;
    uint32_t count, read_index;  // the ring as the block holds it
  } cases[] = {
      {1, 0, 0}, {2, 3, 5}, {3, 10, 30}, {4, 32, 17}, {5, 25, 31}, {6, 7, 999}, {7, 4000000000u, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    std::vector<uint8_t> block(L::kBlockSize), copy(L::kBlockSize);
    uint32_t state = c.seed;
    // A linear congruential generator, so that a failing seed can be repeated. Unsigned overflow
    // wraps and is part of it; the callers keep the top byte because the low bits of such a
    // generator repeat after short periods.
    const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (auto& b : block) b = static_cast<uint8_t>(next() >> 24);
    // The generator runs on, so the copy starts with different noise from the block's. A field
    // that the snapshot reads but the copying step forgets then shows as a difference.
    for (auto& b : copy) b = static_cast<uint8_t>(next() >> 24);
    // Records of every type, so that each type's fields are read.
    for (uint32_t slot = 0; slot < L::kEventSlotCount; ++slot) {
      // Gives types 1 to 24, shifted by the seed: with seed 1, slot 0 holds type 2 and slot 23
      // holds type 1. Random bytes would almost never form a known type.
      nimbrel::store<uint32_t>(block.data(), L::event_slot(slot) + L::kRecordType, 1 + (slot + c.seed) % 24);
    }
    nimbrel::store<uint32_t>(block.data(), L::kEventCount, c.count);
    nimbrel::store<uint32_t>(block.data(), L::kEventReadIndex, c.read_index);

    // Has to come before the comparison, as building from the block moves its ring position; a
    // copy made afterwards would hold other events.
    nimbrel::CopySnapshotFields(block.data(), copy.data());
    EXPECT_EQ(BuildSnapshotJson(copy.data()), BuildSnapshotJson(block.data()));
  }
}
