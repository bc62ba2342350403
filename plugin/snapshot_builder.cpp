// Builds the snapshot text in one pass into one buffer.
#include <charconv>
#include <cmath>
#include <cstring>

#include "event_handler.h"
#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "telemetry_snapshot.h"
#include "nimbrel/utf8.h"

namespace nimbrel {

namespace L = layout;
namespace P = layout::payload;

namespace {

// Turns the fields of the shared-memory block into one JSON object, written strictly from left to
// right. Head opens the object and stops right after the events key, an event array follows, and
// Tail adds the flat fields and the closing brace, so the three have to be joined in that order.
// BuildSnapshotJson does this in one go and takes the events out of the ring, while
// BuildSnapshotParts and AppendEventArray leave the ring as it is and let the caller join the
// pieces. CopySnapshotFields copies the ranges these readers need to the same offsets, so that
// they can run on the copy.
constexpr std::size_t kTypicalSize = 6144;

// Writes the members of one JSON object (or the top level) with the commas between them.
class Members {
 public:
  // Offsets given to the methods count from `base`: the block for the snapshot's own fields, one
  // record for an event. Pass `first` as false to go on with an object that already has members.
  Members(std::string& out, const uint8_t* base, bool first = true) : out_(out), base_(base), first_(first) {}

  // The comma goes before a key, not after a value, so no member needs to know whether another
  // follows: a, then b, gives "a":1,"b":2. The key is written without escaping, so it must hold no
  // quote, backslash or control character.
  void Key(const char* key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }
  void F32(const char* key, std::size_t offset) {
    Key(key);
    AppendReal(out_, static_cast<double>(load<float>(base_, offset)));
  }
  void F64(const char* key, std::size_t offset) {
    Key(key);
    AppendReal(out_, load<double>(base_, offset));
  }
  void U32(const char* key, std::size_t offset) { Unsigned(key, load<uint32_t>(base_, offset)); }
  void U64(const char* key, std::size_t offset) { Unsigned(key, load<uint64_t>(base_, offset)); }
  void U8(const char* key, std::size_t offset) { Unsigned(key, load<uint8_t>(base_, offset)); }
  void I32(const char* key, std::size_t offset) { Signed(key, load<int32_t>(base_, offset)); }
  void I64(const char* key, std::size_t offset) { Signed(key, load<int64_t>(base_, offset)); }
  void Bool(const char* key, std::size_t offset) {
    Key(key);
    out_ += base_[offset] != 0 ? "true" : "false";
  }
  void Text(const char* key, std::size_t offset, std::size_t size = L::kTextFieldSize) {
    Key(key);
    AppendQuotedJson(out_, load_text(base_, offset, size));
  }
  // A null text still gives a valid member, with the empty string as its value.
  void Name(const char* key, const char* text) {
    Key(key);
    AppendQuotedJson(out_, text ? std::string_view(text) : std::string_view());
  }
  // The text lands in the output without quotes or escaping, so it must be a complete JSON value
  // by itself, such as 19.0 or -1.
  void Literal(const char* key, const char* text) {
    Key(key);
    out_ += text;
  }
  void Unsigned(const char* key, uint64_t value) {
    Key(key);
    AppendInt(value);
  }
  void Signed(const char* key, int64_t value) {
    Key(key);
    AppendInt(value);
  }
  // A nested object: `Members inner = Open("key"); ...; Close();`
  Members Open(const char* key) {
    // Key has already cleared the parent's first_, so the parent's next member gets its comma once
    // the inner object ends. Until then the parent must write nothing, as both append to the same
    // string.
    Key(key);
    out_ += '{';
    return Members(out_, base_);
  }
  // Appends the brace and changes no state. It has to be called by hand for each Open, inner
  // objects before outer ones, since no destructor does it.
  void Close() { out_ += '}'; }

 private:
  template <class T>
  void AppendInt(T value) {
    // The longest values, 18446744073709551615 and -9223372036854775808, take 20 characters, so
    // the conversion can't run out of room and its error code needs no check. to_chars writes no
    // terminating zero; the end comes from result.ptr.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, result.ptr);
  }

  std::string& out_;
  const uint8_t* base_;
  bool first_ = true;
};

// `f64` must match how the three fields are stored: it decides whether 8 or 4 bytes are read at
// each offset. A wrong choice still gives valid JSON, but with meaningless numbers.
void Xyz(Members& parent, const char* key, std::size_t x, std::size_t y, std::size_t z, bool f64) {
  Members m = parent.Open(key);
  if (f64) {
    m.F64("x", x), m.F64("y", y), m.F64("z", z);
  } else {
    m.F32("x", x), m.F32("y", y), m.F32("z", z);
  }
  m.Close();
}

void Truck(Members& top) {
  Members t = top.Open("truck");
  t.F32("speed", L::kVehicleSpeed);
  t.F32("speed_kmh", L::kVehicleSpeedKmh);
  t.F32("rpm", L::kVehicleEngineRpm);
  t.F32("rpm_max", L::kVehicleRpmLimit);
  t.I32("gear", L::kVehicleGear);
  t.I32("displayed_gear", L::kVehicleDisplayedGear);
  t.F32("odometer", L::kTruckOdometer);
  Xyz(t, "position", L::kMotionPositionX, L::kMotionPositionY, L::kMotionPositionZ, true);
  {
    Members m = t.Open("orientation");
    m.F32("heading", L::kMotionHeading), m.F32("pitch", L::kMotionPitch), m.F32("roll", L::kMotionRoll);
    m.Close();
  }
  // Velocity and acceleration are three floats in a row, so y and z lie 4 and 8 bytes after x. The
  // position above is stored as doubles and has an offset of its own for each axis.
  Xyz(t, "velocity", L::kMotionVelocity, L::kMotionVelocity + 4, L::kMotionVelocity + 8, false);
  Xyz(t, "acceleration", L::kMotionAcceleration, L::kMotionAcceleration + 4, L::kMotionAcceleration + 8, false);
  {
    Members m = t.Open("engine");
    m.Bool("enabled", L::kVehicleEngineEnabled), m.Bool("brake", L::kLightsEngineBrake);
    m.Bool("wipers", L::kMotionWipers);
    m.Close();
  }
  {
    Members m = t.Open("fuel");
    m.F32("amount", L::kVehicleFuelAmount), m.F32("capacity", L::kVehicleFuelCapacity);
    m.F32("range", L::kVehicleFuelRange), m.F32("avg_consumption", L::kVehicleFuelAverage);
    m.Bool("warning", L::kWarningsFuel);
    m.Close();
  }
  {
    Members m = t.Open("adblue");
    m.Bool("warning", L::kWarningsAdBlue);
    m.Close();
  }
  {
    Members m = t.Open("brakes");
    m.Bool("parking", L::kVehicleParkingBrake), m.U8("retarder", L::kLightsRetarder);
    m.F32("air_pressure", L::kGaugesAirPressure), m.Bool("air_pressure_warning", L::kWarningsAirPressure);
    m.F32("temperature", L::kGaugesBrakeTemperature);
    m.Close();
  }
  {
    Members m = t.Open("oil");
    m.F32("pressure", L::kGaugesOilPressure), m.Bool("pressure_warning", L::kWarningsOilPressure);
    m.F32("temperature", L::kGaugesOilTemperature);
    m.Close();
  }
  {
    Members m = t.Open("water");
    m.F32("temperature", L::kGaugesWaterTemperature), m.Bool("temperature_warning", L::kWarningsWaterTemperature);
    m.Close();
  }
  {
    Members m = t.Open("battery");
    m.Bool("voltage_warning", L::kWarningsBatteryVoltage);
    m.Close();
  }
  {
    Members m = t.Open("lights");
    m.Bool("parking", L::kLightsParking), m.Bool("low_beam", L::kLightsLowBeam);
    m.Bool("high_beam", L::kLightsHighBeam), m.Bool("beacon", L::kLightsBeacon);
    m.Bool("brake", L::kLightsBrake), m.Bool("reverse", L::kLightsReverse), m.Bool("hazard", L::kLightsHazard);
    m.Bool("left_blinker", L::kLightsLeftBlinker), m.Bool("right_blinker", L::kLightsRightBlinker);
    m.Close();
  }
  {
    Members m = t.Open("systems");
    m.F32("cruise_control", L::kVehicleCruiseControlSpeed);
    m.Bool("cruise_control_active", L::kVehicleCruiseControl);
    m.Bool("differential_lock", L::kLightsDifferentialLock), m.Bool("lift_axle", L::kLightsLiftAxle);
    m.Close();
  }
  {
    Members m = t.Open("wear");
    m.F32("engine", L::kWearEngine), m.F32("transmission", L::kWearTransmission);
    m.F32("cabin", L::kWearCabin), m.F32("chassis", L::kWearChassis), m.F32("wheels", L::kWearWheels);
    m.Close();
  }
  {
    Members m = t.Open("mass");
    m.F32("truck", L::kVehicleTruckMass), m.F32("total", L::kMotionTotalMass);
    m.Close();
  }
  t.Close();
}

// One SnapshotEvent from the record at `record`.
void Event(std::string& out, const uint8_t* record) {
  out += '{';
  // The record is the base here, so the payload offsets below count from the start of the record,
  // its header included, and not from the block.
  Members e(out, record);
  const uint32_t type = load<uint32_t>(record, L::kRecordType);
  e.Unsigned("type", type);
  e.Name("name", GetEventTypeName(type));
  e.U64("timestamp", L::kRecordTimestamp);
  e.U64("real_timestamp", L::kRecordRealTimestamp);
  // The type decides which payload fields the record holds, so a case may read only the offsets
  // that belong to its own type.
  switch (type) {
    case event_code::kFine:
    // These codes carry the same payload as a fine and get the same keys; the type and name
    // written above tell them apart.
    case 9: case 10: case 11: case 12: case 13: case 14: case 15:
      e.I64("amount", P::kFineAmount);
      e.U32("offence", P::kFineOffence);
      e.Name("offence_name", GetOffenceName(load<uint32_t>(record, P::kFineOffence)));
      e.Text("location", P::kFineLocation);
      break;
    case event_code::kTollgate:
      e.I64("pay", P::kTollAmount);
      break;
    case event_code::kFerry:
    case event_code::kTrain:  // the same record as a ferry's: the fare and the route
      e.I64("pay", P::kTransportAmount), e.Text("from", P::kTransportSourceName);
      e.Text("to", P::kTransportTargetName);
      break;
    case event_code::kJobDelivered:
      e.I64("revenue", P::kDeliveredRevenue), e.I64("xp", P::kDeliveredXp);
      e.F32("damage", P::kDeliveredCargoDamage), e.F32("distance", P::kDeliveredDistanceKm);
      e.U32("delivery_time", P::kDeliveredTime), e.Bool("late", P::kDeliveredLate);
      e.Bool("autopark", P::kDeliveredAutoPark), e.Bool("autoload", P::kDeliveredAutoLoad);
      break;
    case event_code::kJobCancelled:
      e.I64("penalty", P::kCancelledPenalty);
      break;
    case event_code::kRefuel:
      e.I64("cost", P::kRefuelAmount), e.F32("liters", P::kRefuelLiters), e.Text("station", P::kRefuelStation);
      break;
    case event_code::kCargoDamage:
      e.F32("damage", P::kCargoDamageDamage), e.I64("penalty", P::kCargoDamagePenalty);
      break;
    case event_code::kJobInitialized:
    case event_code::kJobUpdated:
    case event_code::kJobStarted:
    case event_code::kJobFinished:
      e.Text("cargo", P::kJobCargo), e.Text("from", P::kJobSourceCity), e.Text("to", P::kJobDestinationCity);
      e.I64("income", P::kJobIncome), e.F32("distance", P::kJobDistance), e.F32("mass", P::kJobCargoMass);
      break;
    case event_code::kTrailerConnected:
    case event_code::kTrailerDisconnected:
      e.Text("trailer_name", P::kTrailerEventName), e.Text("trailer_id", P::kTrailerEventId);
      break;
    case event_code::kTruckChanged:
      e.Text("make", P::kTruckEventBrand), e.Text("model", P::kTruckEventName);
      e.Text("truck_id", P::kTruckEventId);
      break;
    default:  // Job Removed, 0 and unknown codes: the common keys only
      break;
  }
  out += '}';
}

// Takes up to kSnapshotMaxEvents of the oldest queued records out of the ring.
void Events(std::string& out, uint8_t* block) {
  out += '[';
  const uint32_t count = load<uint32_t>(block, L::kEventCount);
  if (count != 0) {
    // Limits the work of one snapshot; the records beyond the limit stay queued for the next one.
    // As n is at most count, the subtraction below can't wrap.
    const uint32_t n = count < kSnapshotMaxEvents ? count : kSnapshotMaxEvents;
    const uint32_t r = load<uint32_t>(block, L::kEventReadIndex);
    for (uint32_t i = 0; i < n; ++i) {
      if (i != 0) out += ',';
      // The modulo carries the walk over the end of the ring: with 8 slots, a read index of 6 and
      // n = 4, it visits slots 6, 7, 0 and 1, and the new read index is 2.
      Event(out, block + L::event_slot((r + i) % L::kEventSlotCount));
    }
    // The ring moves on only after the records have been written out. From here on their slots
    // count as free, so a second snapshot doesn't repeat these events.
    store<uint32_t>(block, L::kEventReadIndex, (r + n) % L::kEventSlotCount);
    store<uint32_t>(block, L::kEventCount, count - n);
  }
  out += ']';
}

}  // namespace

// Reads the block without taking events from its ring. `copy` needs room up to the highest offset
// used here, and its bytes outside the copied ranges keep what they held. A field newly read by
// Head, Tail or Event must lie in one of these ranges, or the text shows those old bytes.
void CopySnapshotFields(const uint8_t* block, uint8_t* copy) {
  // Everything the builder reads below the event slots: the status, telemetry, job and
  // trailer fields up to the game minute (the time and command fields after it are not
  // read), and the ring's indices.
  constexpr std::size_t kHeadEnd = L::kTimeGameMinutes + sizeof(uint32_t);
  static_assert(kHeadEnd <= L::kEventQueue);
  std::memcpy(copy, block, kHeadEnd);
  std::memcpy(copy + L::kEventQueue, block + L::kEventQueue, L::kEventSlots - L::kEventQueue);
  // The records Events takes, found as it finds them.
  const uint32_t count = load<uint32_t>(block, L::kEventCount);
  // The limit and the walk must stay the same as in Events: if it took more records than are
  // copied here, it would print slots that were not filled.
  const uint32_t n = count < kSnapshotMaxEvents ? count : kSnapshotMaxEvents;
  const uint32_t r = load<uint32_t>(block, L::kEventReadIndex);
  for (uint32_t i = 0; i < n; ++i) {
    const std::size_t slot = L::event_slot((r + i) % L::kEventSlotCount);
    std::memcpy(copy + slot, block + slot, L::kEventRecordSize);
  }
  // The fields read beyond the ring.
  static_assert(L::kTruckOdometer >= L::event_slot(L::kEventSlotCount) && L::kJobTrackingActive > L::kTruckOdometer);
  std::memcpy(copy + L::kTruckOdometer, block + L::kTruckOdometer, sizeof(float));
  copy[L::kJobTrackingActive] = block[L::kJobTrackingActive];
}

void AppendReal(std::string& out, double value) {
  // JSON has no notation for NaN or infinity; one such value would make the whole text unreadable
  // to a parser.
  if (!std::isfinite(value)) value = 0.0;
  char digits[400];  // the largest double has 309 integer digits
  // Four decimals whatever the size of the value, and a point as separator whatever the locale. A
  // sign, 309 digits, the point and 4 decimals make 315 characters, which fit the buffer.
  const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 4);
  // -0.0, or a negative value that rounds to zero, reads as zero: no sign before it.
  char* first = digits;
  // -0.00004 is printed as -0.0000 and loses its sign here; -0.00006 rounds to -0.0001 and keeps
  // it. The length alone would not do, as -0.2500 has 7 characters too.
  if (result.ptr - digits == 7 && std::memcmp(digits, "-0.0000", 7) == 0) ++first;
  out.append(first, result.ptr);
}

void AppendQuotedJson(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Bytes from `run` up to `i` are accepted but not yet appended. They go out in one piece when
  // something has to be replaced, or at the end.
  std::size_t run = 0;  // start of the bytes copied unchanged
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Plain ASCII just lengthens the run. The byte 0x7F is among it, as JSON needs no escape for
    // it.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') continue;
    if (c >= 0x80) {
      // A game text that is not UTF-8 (a stray byte, a cut sequence) must not keep the whole
      // snapshot from being sent: each bad sequence becomes U+FFFD, good ones stay as they are.
      bool complete = false;
      const std::size_t n = Utf8SequenceAt(text, i, &complete);
      if (!complete) {
        out.append(text.data() + run, i - run);
        out += kReplacementCharacter;
        // The next run starts after the bad bytes, so they are left out; a good sequence leaves
        // `run` alone and goes out with its neighbours.
        run = i + n;
      }
      // The loop adds the last step itself: a sequence of 3 bytes at 5 sets i to 7, and the scan
      // goes on at 8.
      i += n - 1;
      continue;
    }
    // What came before the special byte must go out ahead of its escape. For a"b the quote at 1
    // appends a, sets run to 2 and adds the escaped quote; the b follows after the loop.
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      const char code[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(code, sizeof code);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string QuoteJson(const char* text) {
  std::string out;
  AppendQuotedJson(out, text ? std::string_view(text) : std::string_view());
  return out;
}

namespace {

// Everything before the events array, up to and with its key.
void Head(std::string& out, const uint8_t* block) {
  out += '{';
  Members top(out, block);
  {
    Members c = top.Open("common");
    c.U32("game_time", L::kTimeGameMinutes);
    c.Literal("local_scale", "19.0");
    c.Bool("paused", L::kStatusGamePaused);
    c.Literal("rest_stop", "-1");
    c.Bool("sdk_active", L::kStatusSdkActive);
    // The version field has a size of its own, so the default text size must not be used for it.
    c.Text("game_version", L::kStatusGameVersion, L::kStatusGameVersionSize);
    c.Close();
  }
  Truck(top);
  {
    Members n = top.Open("navigation");
    n.F32("distance", L::kNavigationDistanceKm), n.U32("time", L::kNavigationTime);
    n.F32("speed_limit", L::kNavigationSpeedLimitKmh), n.F32("next_waypoint_dist", L::kNavigationWaypointDistance);
    n.Close();
  }
  {
    Members t = top.Open("trailer");
    t.Bool("attached", L::kTrailerAttached), t.Text("id", L::kTrailerId), t.Text("name", L::kTrailerName);
    Members w = t.Open("wear");
    // The block keeps one trailer wear value for all three.
    w.F32("body", L::kTrailerWear), w.F32("chassis", L::kTrailerWear), w.F32("wheels", L::kTrailerWear);
    w.Close();
    t.Close();
  }
  {
    Members j = top.Open("job");
    j.Text("source_city", L::kJobSourceCity), j.Text("source_company", L::kJobSourceCompany);
    j.Text("destination_city", L::kJobDestinationCity), j.Text("destination_company", L::kJobDestinationCompany);
    j.Text("cargo", L::kJobCargo), j.I64("income", L::kJobIncome), j.F32("cargo_mass", L::kVehicleCargoMass);
    j.Bool("is_cargo_loaded", L::kJobCargoLoaded);
    j.Close();
  }
  top.Key("events");
}

// Everything after the events array.
void Tail(std::string& out, const uint8_t* block) {
  // Head has already written members, so even the first key here needs a comma before it.
  Members top(out, block, false);
  // This flat speed is in km/h, equal to truck.speed_kmh; truck.speed comes from a different
  // field.
  top.F32("speed", L::kVehicleSpeedKmh);
  top.F32("rpm", L::kVehicleEngineRpm);
  top.I32("gear", L::kVehicleGear);
  top.F32("fuel", L::kVehicleFuelAmount);
  top.Bool("engine", L::kVehicleEngineEnabled);
  top.Bool("parking_brake", L::kVehicleParkingBrake);
  top.U32("game_minutes", L::kTimeGameMinutes);
  top.Bool("tracking_active", L::kJobTrackingActive);
  top.Bool("is_cargo_loaded", L::kJobCargoLoaded);
  top.Key("offset_680");
  // The mass counts only while cargo is loaded: a stored 18000 with the flag at 0 gives 0.0000
  // here, while job.cargo_mass still shows 18000.0000.
  AppendReal(out, block[L::kJobCargoLoaded] != 0 ? static_cast<double>(load<float>(block, L::kVehicleCargoMass))
                                                   : 0.0);
  out += '}';
}

}  // namespace

// The block is not const because Events advances its ring: the events in the returned text are no
// longer queued, so a caller that drops the text loses them. A null block gives an empty object.
std::string BuildSnapshotJson(uint8_t* block) {
  if (!block) return "{}";
  std::string out;
  out.reserve(kTypicalSize);
  Head(out, block);
  Events(out, block);
  Tail(out, block);
  return out;
}

// `block` must not be null; unlike BuildSnapshotJson, this makes no check. The old contents of
// both strings are discarded, and the caller puts an event array between them.
void BuildSnapshotParts(const uint8_t* block, std::string& before, std::string& after) {
  before.clear();
  after.clear();
  before.reserve(kTypicalSize);
  Head(before, block);
  Tail(after, block);
}

// Writes the records in the order of `slots` and leaves the read index and count alone, so taking
// them off the queue is up to the caller. With n = 0 the result is an empty array and `slots` is
// not read.
void AppendEventArray(std::string& out, const uint8_t* block, const uint32_t* slots, std::size_t n) {
  out += '[';
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) out += ',';
    // The modulo keeps any slot number inside the ring.
    Event(out, block + L::event_slot(slots[i] % L::kEventSlotCount));
  }
  out += ']';
}

}  // namespace nimbrel
