// Once per frame: the value store into the block's telemetry regions, each group of values
// only after a write into it.
#include <cstring>

#include "event_handler.h"
#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "shared_memory_manager.h"
#include "telemetry_events.h"
#include "telemetry_handler.h"

namespace nimbrel {

namespace {

namespace L = layout;

// Copies the handler's value store into the shared block, converting units and deriving warnings
// on the way. The frame entry point decides which groups are due, then runs the export functions;
// drive and condition values go out only when marked, while the clock, the reserved fields and the
// trailer go out on each frame that has a block. The order matters: a change of block must mark
// all groups before the marks are taken. The trailer export also compares the connected state with
// the last one known and raises an event on a change, sharing that memory with the configuration
// code.
inline void put_bool(uint8_t* block, std::size_t offset, bool value) { store<uint8_t>(block, offset, value ? 1 : 0); }

// Effective pedal when the game reports one, else the driver's input.
inline float Pedal(float effective, float input) { return effective > 0.0f ? effective : input; }

}  // namespace

void TelemetryHandler::OnFrame() {
  uint8_t* block = BlockData();
  // Leaving here keeps the marks untaken, so values written while there is no block are still due
  // once one appears.
  if (!block) return;
  shared_memory_->CheckDumpTable();
  // A different block holds none of the values exported so far, so every group is made due again.
  // Without this, a group that rarely changes would be missing from the new block until its next
  // write. It has to come before TakeMarks, which decides what this frame exports.
  if (block != exported_to_) {
    values_.MarkAll();
    exported_to_ = block;
  }
  // Only this export writes the fields of the marked groups, so a group nothing was written
  // into since the last frame already stands in the block as it is.
  const uint8_t due = values_.TakeMarks();
  // Each group has its own bit in the mask, so one frame may export both, one or neither. The
  // calls after these two do not depend on the marks.
  if (due & value_group::kDrive) ExportDrive(block);
  if (due & value_group::kCondition) ExportCondition(block);
  ExportEveryFrame(block);
  DetectJob(block);
  ExportTrailer(block);
}

// Reads the store and writes only to the block, so running it again with unchanged values gives
// the same bytes.
void TelemetryHandler::ExportDrive(uint8_t* block) const {
  const ValueStore& s = values_.get();
  // vehicle
  store<float>(block, L::kVehicleSpeed, s.speed);
  // Metres per second to km/h: a speed of 25 is stored as 90. The unconverted value stays in its
  // own field, and a negative speed keeps its sign in both.
  store<float>(block, L::kVehicleSpeedKmh, s.speed * 3.6f);
  store<float>(block, L::kVehicleEngineRpm, s.engine_rpm);
  store<int32_t>(block, L::kVehicleGear, s.gear);
  store<int32_t>(block, L::kVehicleDisplayedGear, s.displayed_gear);
  put_bool(block, L::kVehicleEngineEnabled, s.engine_enabled);
  put_bool(block, L::kVehicleParkingBrake, s.parking_brake);
  put_bool(block, L::kVehicleCruiseControl, s.cruise_control_on);
  store<float>(block, L::kVehicleCruiseControlSpeed, s.cruise_control_speed);
  store<float>(block, L::kVehicleFuelAmount, s.fuel_amount);
  store<float>(block, L::kVehicleFuelCapacity, s.fuel_capacity);
  store<float>(block, L::kVehicleFuelRange, s.fuel_range);
  store<float>(block, L::kVehicleFuelAverage, s.fuel_average_consumption);
  store<float>(block, L::kVehicleCargoMass, s.cargo_mass);

  // motion
  store<double>(block, L::kMotionPositionX, s.position_x);
  store<double>(block, L::kMotionPositionY, s.position_y);
  store<double>(block, L::kMotionPositionZ, s.position_z);
  store<float>(block, L::kMotionHeading, s.heading);
  store<float>(block, L::kMotionPitch, s.pitch);
  store<float>(block, L::kMotionRoll, s.roll);
  store<float>(block, L::kMotionSteeringAngle, s.steering_angle);
  // The offsets are in bytes, and a float takes 4 of them: the three components land at +0, +4 and
  // +8 from each base.
  for (int i = 0; i < 3; ++i) {
    store<float>(block, L::kMotionAcceleration + 4 * i, s.acceleration[i]);
    store<float>(block, L::kMotionVelocity + 4 * i, s.velocity[i]);
    store<float>(block, L::kMotionAngularVelocity + 4 * i, s.angular_velocity[i]);
  }
  // An effective value of 0.4 wins over an input of 0.7, but an effective value of 0 counts as not
  // reported and lets the 0.7 through. The same choice is made for brake and clutch.
  store<float>(block, L::kMotionThrottle, Pedal(s.effective_throttle, s.input_throttle));
  store<float>(block, L::kMotionBrake, Pedal(s.effective_brake, s.input_brake));
  store<float>(block, L::kMotionClutch, Pedal(s.effective_clutch, s.input_clutch));
  put_bool(block, L::kMotionWipers, s.wipers);
  put_bool(block, L::kMotionWipersCopy, s.wipers);
  // One wiper state goes to five places in the block; a change to how it is derived has to reach
  // all of them or readers of different copies will disagree.
  const uint8_t wipers = s.wipers ? 1 : 0;
  store<uint8_t>(block, L::kWipersCopy1, wipers);
  store<uint8_t>(block, L::kWipersCopy2, wipers);
  store<uint8_t>(block, L::kWipersCopy3, wipers);
}

void TelemetryHandler::ExportCondition(uint8_t* block) const {
  const ValueStore& s = values_.get();
  // wear
  store<float>(block, L::kWearEngine, s.wear_engine);
  store<float>(block, L::kWearTransmission, s.wear_transmission);
  store<float>(block, L::kWearCabin, s.wear_cabin);
  store<float>(block, L::kWearChassis, s.wear_chassis);
  // Negative wear is raised to 0. The comparison is also false for NaN, so that ends as 0 as well.
  store<float>(block, L::kWearWheels, s.wear_wheels > 0.0f ? s.wear_wheels : 0.0f);
  // The bound comes from the block's layout, so the store's array must hold at least that many
  // floats.
  for (std::size_t i = 0; i < L::kWearSuspensionCount; ++i) {
    store<float>(block, L::kWearSuspension + 4 * i, s.suspension_deflection[i]);
  }

  store<float>(block, L::kTruckOdometer, s.odometer);

  // gauges
  store<float>(block, L::kGaugesOilTemperature, s.oil_temperature);
  store<float>(block, L::kGaugesWaterTemperature, s.water_temperature);
  store<float>(block, L::kGaugesBrakeTemperature, s.brake_temperature);
  store<float>(block, L::kGaugesOilPressure, s.oil_pressure);
  store<float>(block, L::kGaugesAirPressure, s.air_pressure);

  // lights
  put_bool(block, L::kLightsParking, s.light_parking);
  put_bool(block, L::kLightsLowBeam, s.light_low_beam);
  put_bool(block, L::kLightsHighBeam, s.light_high_beam);
  put_bool(block, L::kLightsBeacon, s.light_beacon);
  put_bool(block, L::kLightsBrake, s.light_brake);
  put_bool(block, L::kLightsReverse, s.light_reverse);
  put_bool(block, L::kLightsHazard, s.light_hazard);
  put_bool(block, L::kLightsLeftBlinker, s.light_left_blinker);
  put_bool(block, L::kLightsRightBlinker, s.light_right_blinker);
  put_bool(block, L::kLightsEngineBrake, s.motor_brake);
  store<uint8_t>(block, L::kLightsRetarder, s.retarder_level);
  put_bool(block, L::kLightsDifferentialLock, s.differential_lock);
  put_bool(block, L::kLightsLiftAxle, s.lift_axle);

  // navigation
  const float distance = s.navigation_distance < 0.0f ? 0.0f : s.navigation_distance;
  // Metres to kilometres, after negative distances were raised to 0: 5400 is stored as 5.4, and -1
  // as 0.
  store<float>(block, L::kNavigationDistanceKm, distance / 1000.0f);
  store<uint32_t>(block, L::kNavigationTime, s.navigation_time);
  // Converted like the speed, so a limit of 25 m/s reads 90, but without the clamp that the
  // distance gets.
  store<float>(block, L::kNavigationSpeedLimitKmh, s.navigation_speed_limit * 3.6f);

  // warnings
  const bool water_hot = s.water_temperature > 100.0f;
  // Both limits are strict: brakes at exactly 150 are not hot yet, at 150.5 they are. The two
  // flags are worked out once because the single warnings and the combined one below share them.
  const bool brakes_hot = s.brake_temperature > 150.0f;
  // Set by the game's own flag or by a low reading: 1.5 raises it, 2.0 does not. A pressure of
  // exactly 0 does not raise it by itself; then only the game's flag counts.
  put_bool(block, L::kWarningsOilPressure,
           s.warn_oil_pressure || (s.oil_pressure > 0.0f && s.oil_pressure < 2.0f));
  put_bool(block, L::kWarningsWaterTemperature, s.warn_water_temperature || water_hot);
  put_bool(block, L::kWarningsBatteryVoltage, s.warn_battery_voltage);
  // Two unrelated causes share this field: the emergency air pressure flag and hot brakes. A
  // reader cannot tell from it alone which one applies.
  put_bool(block, L::kWarningsBrakes, s.warn_air_pressure_emergency || brakes_hot);
  put_bool(block, L::kWarningsFuel, s.warn_fuel);
  put_bool(block, L::kWarningsAdBlue, s.warn_adblue);
  put_bool(block, L::kWarningsAirPressure, s.warn_air_pressure);
  // Built from the measured temperatures only. With the game's water warning set at 95 degrees and
  // cool brakes, the water field is 1 and this one is 0.
  put_bool(block, L::kWarningsAnyTemperature, water_hot || brakes_hot);
}

// What is written whatever was delivered: the fields the export keeps at zero (a reused
// block, or a stray writer, may have left anything there) and the game clock, whose hour,
// minute and day the time commands also write.
void TelemetryHandler::ExportEveryFrame(uint8_t* block) {
  const ValueStore& s = values_.get();
  store<float>(block, L::kVehicleRpmLimit, s.rpm_limit);
  store<float>(block, L::kVehicleTruckMass, s.truck_mass);
  store<float>(block, L::kMotionTotalMass, s.total_mass);
  for (std::size_t i = 0; i < L::kWearReservedCount; ++i) store<float>(block, L::kWearReserved + 4 * i, 0.0f);
  store<float>(block, L::kGaugesReserved, 0.0f);
  for (std::size_t i = 0; i < L::kLightsReservedSize; ++i) store<uint8_t>(block, L::kLightsReserved + i, 0);
  store<uint8_t>(block, L::kWarningsReserved, 0);
  store<uint8_t>(block, L::kWarningsReserved2, 0);

  const uint32_t minutes = s.game_time;
  // While the game time stays at, say, 1500, clock_ is reused and only the stores below run; at
  // 1501 it is worked out anew. The test is for inequality, so a clock that jumps backwards is
  // followed too.
  if (minutes != clock_.minutes) clock_ = GameClock::Of(minutes);  // the divisions once a game minute
  store<uint32_t>(block, L::kTimeGameMinutes, minutes);
  // Stored from clock_ even when the minute has not changed, so a value put here by a time command
  // lasts only until the next exported frame.
  store<uint32_t>(block, L::kTimeHour, clock_.hour);
  store<uint32_t>(block, L::kTimeMinute, clock_.minute);
  store<uint32_t>(block, L::kTimeDayOfWeek, clock_.day_of_week);
}

// Written every frame: the trailer's texts and attached flag have other writers (the
// configuration, a delivered or cancelled job).
void TelemetryHandler::ExportTrailer(uint8_t* block) {
  const ValueStore& s = values_.get();
  const bool connected = s.trailer_connected != 0;
  put_bool(block, L::kTrailerAttached, connected);
  // The store's fields are always written whole (the text, then zeros): copied as they are.
  static_assert(sizeof(s.trailer_name) == L::kTextFieldSize && sizeof(s.trailer_id) == L::kTextFieldSize);
  // The store wins here: whatever else was written to these two block fields is replaced on the
  // next frame. This is why the trailer configuration puts its texts into the store as well as
  // into the block.
  std::memcpy(block + L::kTrailerName, s.trailer_name, L::kTextFieldSize);
  std::memcpy(block + L::kTrailerId, s.trailer_id, L::kTextFieldSize);
  store<float>(block, L::kTrailerMass, s.trailer_mass);
  store<float>(block, L::kTrailerWear, s.trailer_body_wear);

  // Only a change raises an event: connected states of 0, 1, 1, 0 give one connect and one
  // disconnect. OnTrailerConfiguration updates the same member, so a state it has already recorded
  // is not announced again here.
  if (connected != last_trailer_attached_ && g_event_handler) {
    if (connected) {
      // Each char array becomes a string view that ends at its first zero, so the store's fields
      // must stay zero-terminated.
      telemetry_events::RaiseTextEvent(telemetry_events::kTrailerConnected, {s.trailer_name, s.trailer_id},
                                       "Trailer connected");
    } else {
      telemetry_events::RaiseTextEvent(telemetry_events::kTrailerDisconnected, {s.trailer_name, s.trailer_id},
                                       "Trailer disconnected");
    }
  }
  // Updated even without an event handler, so a change seen during that time is not raised later.
  last_trailer_attached_ = connected;
}

}  // namespace nimbrel
