#pragma once
// The latest channel and configuration values the plug-in keeps; exported into the block
// once per frame and read by job detection. Plain fields, zero after construction. Text fields
// are only ever written whole (store_text, or cleared), so the frame copies them byte for byte.
#include <cstddef>
#include <cstdint>

namespace nimbrel {

// The fields come in groups by the block regions they feed; the frame export copies a group
// only after a write into it (MarkedValueStore below), so keep each field in the
// group of the regions it is exported to.
struct ValueStore {
  // --- drive: the vehicle and motion regions, the wipers copies ---
  float speed = 0;  // m/s
  float engine_rpm = 0;
  float rpm_limit = 0;  // no channel feeds it
  int32_t gear = 0;
  int32_t displayed_gear = 0;
  uint8_t engine_enabled = 0;
  uint8_t parking_brake = 0;
  float truck_mass = 0;  // kg, no channel feeds it
  float cargo_mass = 0;  // kg, job configuration
  float total_mass = 0;  // kg, no channel feeds it
  float steering_angle = 0;  // steering clamped to -1..1, times 540
  uint8_t cruise_control_on = 0;
  float cruise_control_speed = 0;  // km/h
  float input_throttle = 0, input_brake = 0, input_clutch = 0;              // 0..1
  float effective_throttle = 0, effective_brake = 0, effective_clutch = 0;  // 0..1
  float fuel_amount = 0;
  float fuel_capacity = 0;  // truck configuration
  float fuel_range = 0;
  float fuel_average_consumption = 0;
  double position_x = 0, position_y = 0, position_z = 0;
  float heading = 0, pitch = 0, roll = 0;  // radians
  float acceleration[3] = {};
  float velocity[3] = {};
  float angular_velocity[3] = {};
  uint8_t wipers = 0;
  // --- condition: wear, odometer, gauges, lights, navigation and the warnings ---
  float wear_engine = 0, wear_transmission = 0, wear_chassis = 0, wear_cabin = 0, wear_wheels = 0;
  float suspension_deflection[14] = {};
  float odometer = 0;
  float oil_temperature = 0, oil_pressure = 0, brake_temperature = 0, water_temperature = 0, air_pressure = 0;
  uint8_t light_parking = 0, light_low_beam = 0, light_high_beam = 0, light_beacon = 0, light_brake = 0,
          light_reverse = 0, light_hazard = 0, light_left_blinker = 0, light_right_blinker = 0;
  uint8_t motor_brake = 0;
  uint8_t retarder_level = 0;  // 255 for 255 and above
  uint8_t differential_lock = 0;
  uint8_t lift_axle = 0;
  float navigation_distance = 0;     // m
  uint32_t navigation_time = 0;      // s
  float navigation_speed_limit = 0;  // m/s
  uint8_t warn_oil_pressure = 0, warn_fuel = 0, warn_water_temperature = 0, warn_battery_voltage = 0,
          warn_adblue = 0, warn_air_pressure = 0, warn_air_pressure_emergency = 0;
  // --- the rest: exported every frame (their block fields have other writers too) or by job detection ---
  // Job configuration.
  char job_source_city[128] = {};
  char job_source_company[128] = {};
  char job_destination_city[128] = {};
  char job_destination_company[128] = {};
  char job_cargo[128] = {};
  int64_t job_income = 0;
  uint32_t job_delivery_time = 0;
  uint32_t game_time = 0;  // minutes
  uint8_t trailer_connected = 0;
  char trailer_name[128] = {};  // trailer configuration
  char trailer_id[128] = {};
  float trailer_mass = 0;  // kg, no channel feeds it
  float trailer_body_wear = 0;
};

// The groups the frame export copies only after a write.
namespace value_group {
inline constexpr uint8_t kDrive = 1, kCondition = 2, kAll = kDrive | kCondition;
inline constexpr std::size_t kConditionStart = offsetof(ValueStore, wear_engine);
inline constexpr std::size_t kRestStart = offsetof(ValueStore, job_source_city);
// The group of the field at `offset` (offsetof); 0 for the fields exported every frame.
constexpr uint8_t At(std::size_t offset) {
  return offset < kConditionStart ? kDrive : offset < kRestStart ? kCondition : 0;
}
}  // namespace value_group

// The store and a mark per group. Reading is free; every write goes through Edit, which marks
// the group of the field written, so the export never misses a change. A mark set for a
// write that kept the value only costs one export of the same bytes.
class MarkedValueStore {
 public:
  const ValueStore& get() const { return values_; }
  // The store, for a write into the field at `offset`: use NIMBREL_EDIT.
  ValueStore& Edit(std::size_t offset) {
    marks_ |= value_group::At(offset);
    return values_;
  }
  // The groups written since the last call (all of them at first).
  uint8_t TakeMarks() {
    const uint8_t marks = marks_;
    marks_ = 0;
    return marks;
  }
  void MarkAll() { marks_ = value_group::kAll; }

 private:
  ValueStore values_{};
  uint8_t marks_ = value_group::kAll;
};

// The field `field` of a MarkedValueStore, writable, its group marked.
#define NIMBREL_EDIT(marked, field) ((marked).Edit(offsetof(::nimbrel::ValueStore, field)).field)

}  // namespace nimbrel
