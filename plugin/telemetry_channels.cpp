// The channel callbacks and the value store: every delivered value is encoded, dumped into
// the block and, for the channels the plug-in uses, kept in the store.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "channel_manager.h"
#include "log.h"
#include "nimbrel/block_layout.h"
#include "platform/system.h"
#include "shared_memory_manager.h"
#include "telemetry_handler.h"

namespace nimbrel {

namespace {

namespace enc = layout::encoding;

// Full turn in radians as the game's angles (fractions of a turn) are scaled.
constexpr double kTurnToRadians = 6.2831854820251465;
constexpr int kMaxDebugLines = 5;
int g_debug_lines_written = 0;  // process-wide, never reset

// Narrows without the undefined conversion of an out-of-range double.
float NarrowToFloat(double value) {
  if (value > static_cast<double>(FLT_MAX)) return INFINITY;
  if (value < -static_cast<double>(FLT_MAX)) return -INFINITY;
  return static_cast<float>(value);
}

float Clamp(float value, float low, float high) {
  if (value > high) return high;
  if (value < low) return low;
  return value;  // NaN passes unchanged
}

// Whole seconds of a float; 0 for negative or NaN values, the largest u32 beyond its range.
uint32_t WholeSeconds(float value) {
  if (!(value >= 0.0f)) return 0;
  if (value >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

// Decoders: each accepts only its own encoding.
bool Bool(uint8_t encoding, const void* value, uint8_t* out) {
  if (encoding != enc::kBool) return false;
  *out = *static_cast<const uint8_t*>(value) != 0 ? 1 : 0;
  return true;
}
bool Float(uint8_t encoding, const void* value, float* out) {
  if (encoding != enc::kFloat) return false;
  std::memcpy(out, value, sizeof(float));
  return true;
}
bool S32(uint8_t encoding, const void* value, int32_t* out) {
  if (encoding != enc::kS32) return false;
  std::memcpy(out, value, sizeof(int32_t));
  return true;
}
bool U32(uint8_t encoding, const void* value, uint32_t* out) {
  if (encoding != enc::kU32) return false;
  std::memcpy(out, value, sizeof(uint32_t));
  return true;
}
bool FVector(uint8_t encoding, const void* value, float (&out)[3]) {
  if (encoding != enc::kFVector) return false;
  std::memcpy(out, value, sizeof(out));
  return true;
}

ChannelSlot* SlotOf(const scs_value_t* value, scs_value_type_t type, scs_context_t context) {
  if (!value || value->type != type || !context) return nullptr;
  auto* slot = static_cast<ChannelSlot*>(context);
  return slot->handler ? slot : nullptr;
}

}  // namespace

void TelemetryHandler::OnBoolChannel(scs_string_t name, scs_u32_t index, const scs_value_t* value,
                                     scs_context_t context) {
  ChannelSlot* slot = SlotOf(value, SCS_VALUE_TYPE_bool, context);
  if (!slot) return;
  const uint8_t encoded = value->value_bool.value != 0 ? 1 : 0;
  slot->handler->WriteChannelValue(*slot, name, enc::kBool, index, &encoded);
}

void TelemetryHandler::OnS32Channel(scs_string_t name, scs_u32_t index, const scs_value_t* value,
                                    scs_context_t context) {
  ChannelSlot* slot = SlotOf(value, SCS_VALUE_TYPE_s32, context);
  if (!slot) return;
  const int32_t encoded = value->value_s32.value;
  slot->handler->WriteChannelValue(*slot, name, enc::kS32, index, &encoded);
}

void TelemetryHandler::OnU32Channel(scs_string_t name, scs_u32_t index, const scs_value_t* value,
                                    scs_context_t context) {
  ChannelSlot* slot = SlotOf(value, SCS_VALUE_TYPE_u32, context);
  if (!slot) return;
  const uint32_t encoded = value->value_u32.value;
  slot->handler->WriteChannelValue(*slot, name, enc::kU32, index, &encoded);
}

void TelemetryHandler::OnFloatChannel(scs_string_t name, scs_u32_t index, const scs_value_t* value,
                                      scs_context_t context) {
  ChannelSlot* slot = SlotOf(value, SCS_VALUE_TYPE_float, context);
  if (!slot) return;
  const float encoded = value->value_float.value;
  slot->handler->WriteChannelValue(*slot, name, enc::kFloat, index, &encoded);
}

void TelemetryHandler::OnFVectorChannel(scs_string_t name, scs_u32_t index, const scs_value_t* value,
                                        scs_context_t context) {
  ChannelSlot* slot = SlotOf(value, SCS_VALUE_TYPE_fvector, context);
  if (!slot) return;
  const auto& v = value->value_fvector;
  const float encoded[3] = {v.x, v.y, v.z};
  slot->handler->WriteChannelValue(*slot, name, enc::kFVector, index, encoded);
}

void TelemetryHandler::OnFPlacementChannel(scs_string_t name, scs_u32_t index, const scs_value_t* value,
                                           scs_context_t context) {
  ChannelSlot* slot = SlotOf(value, SCS_VALUE_TYPE_fplacement, context);
  if (!slot) return;
  const auto& p = value->value_fplacement;
  const float encoded[6] = {p.position.x,          p.position.y,        p.position.z,
                            p.orientation.heading, p.orientation.pitch, p.orientation.roll};
  slot->handler->WriteChannelValue(*slot, name, enc::kFPlacement, index, encoded);
}

void TelemetryHandler::OnDPlacementChannel(scs_string_t name, scs_u32_t index, const scs_value_t* value,
                                           scs_context_t context) {
  ChannelSlot* slot = SlotOf(value, SCS_VALUE_TYPE_dplacement, context);
  if (!slot) return;
  const auto& p = value->value_dplacement;
  const double encoded[6] = {p.position.x,          p.position.y,        p.position.z,
                             p.orientation.heading, p.orientation.pitch, p.orientation.roll};
  slot->handler->WriteChannelValue(*slot, name, enc::kDPlacement, index, encoded);
}

void TelemetryHandler::WarnUnhandledChannel(const char* name) {
  if (!name) return;
  try {
    static std::set<std::string> warned;  // process-wide
    if (!warned.insert(name).second) return;
  } catch (...) {
    return;  // out of memory: skip the warning rather than disturb the game
  }
  Log("WARNING: Unhandled telemetry channel: %s", name);
}

void TelemetryHandler::WriteChannelValue(const char* name, uint8_t encoding, uint32_t index, const void* value) {
  if (!shared_memory_) return;
  const uint16_t channel_id = ChannelManager::GetChannelId(name);
  if (channel_id == 0) {
    WarnUnhandledChannel(name);
    return;
  }
  if (g_debug_lines_written < kMaxDebugLines) {
    Log("DEBUG: WriteChannelValue: name=%s, channel_id=%u, encoding=%u, index=%u", name,
        static_cast<unsigned>(channel_id), static_cast<unsigned>(encoding), index);
    ++g_debug_lines_written;
  }
  shared_memory_->WriteChannel(channel_id, encoding, index, value);
  ProcessChannelValue(channel_id, encoding, index, value);
}

void TelemetryHandler::WriteChannelValue(ChannelSlot& slot, const char* name, uint8_t encoding, uint32_t index,
                                         const void* value) {
  // The game gives the registered name and index back, from the same place every frame;
  // anything else takes the look-up by name.
  if (!name || index != slot.index) {
    WriteChannelValue(name, encoding, index, value);
    return;
  }
  if (name != slot.seen_name) {
    if (name != slot.name && std::strcmp(name, slot.name) != 0) {
      WriteChannelValue(name, encoding, index, value);
      return;
    }
    slot.seen_name = name;
  }
  if (!shared_memory_) return;
  if (slot.channel_id == 0) {
    WarnUnhandledChannel(name);
    return;
  }
  if (g_debug_lines_written < kMaxDebugLines) {
    Log("DEBUG: WriteChannelValue: name=%s, channel_id=%u, encoding=%u, index=%u", name,
        static_cast<unsigned>(slot.channel_id), static_cast<unsigned>(encoding), index);
    ++g_debug_lines_written;
  }
  shared_memory_->WriteChannel(slot.channel_id, encoding, index, value, &slot.dump);
  ProcessChannelValue(slot.channel_id, encoding, index, value);
}

void TelemetryHandler::ProcessChannelValue(uint16_t channel_id, uint8_t encoding, uint32_t index,
                                           const void* value) {
  if (!value) return;
  ValueStore& s = values_;
  float f = 0;
  uint8_t b = 0;
  switch (channel_id) {
    case 14: Float(encoding, value, &s.speed); break;
    case 16: Float(encoding, value, &s.engine_rpm); break;
    case 18: S32(encoding, value, &s.gear); break;
    case 19: S32(encoding, value, &s.displayed_gear); break;
    case 75: Bool(encoding, value, &s.engine_enabled); break;
    case 42: Bool(encoding, value, &s.parking_brake); break;
    case 27:
    case 31:
      if (Float(encoding, value, &f)) s.steering_angle = Clamp(f, -1.0f, 1.0f) * 540.0f;
      break;
    case 35:
      if (Float(encoding, value, &f)) {
        s.cruise_control_on = f > 0.0f ? 1 : 0;
        s.cruise_control_speed = f * 3.6f;
      }
      break;
    case 28: if (Float(encoding, value, &f)) s.input_throttle = Clamp(f, 0.0f, 1.0f); break;
    case 29: if (Float(encoding, value, &f)) s.input_brake = Clamp(f, 0.0f, 1.0f); break;
    case 30: if (Float(encoding, value, &f)) s.input_clutch = Clamp(f, 0.0f, 1.0f); break;
    case 32: if (Float(encoding, value, &f)) s.effective_throttle = Clamp(f, 0.0f, 1.0f); break;
    case 33: if (Float(encoding, value, &f)) s.effective_brake = Clamp(f, 0.0f, 1.0f); break;
    case 34: if (Float(encoding, value, &f)) s.effective_clutch = Clamp(f, 0.0f, 1.0f); break;
    case 52: Float(encoding, value, &s.fuel_amount); break;
    case 57: Float(encoding, value, &s.fuel_range); break;
    case 56: Float(encoding, value, &s.fuel_average_consumption); break;
    case 5:
      if (encoding == enc::kDPlacement) {
        double p[6];
        std::memcpy(p, value, sizeof(p));
        s.position_x = p[0];
        s.position_y = p[1];
        s.position_z = p[2];
        s.heading = NarrowToFloat(p[3] * kTurnToRadians);
        s.pitch = NarrowToFloat(p[4] * kTurnToRadians);
        s.roll = NarrowToFloat(p[5] * kTurnToRadians);
      }
      break;
    case 8: FVector(encoding, value, s.acceleration); break;
    case 6: FVector(encoding, value, s.velocity); break;
    case 7: FVector(encoding, value, s.angular_velocity); break;
    case 96: Float(encoding, value, &s.wear_engine); break;
    case 97: Float(encoding, value, &s.wear_transmission); break;
    case 99: Float(encoding, value, &s.wear_chassis); break;
    case 98: Float(encoding, value, &s.wear_cabin); break;
    case 100: Float(encoding, value, &s.wear_wheels); break;
    case 108:
      if (index < 14) Float(encoding, value, &s.suspension_deflection[index]);
      break;
    case 67: Float(encoding, value, &s.oil_temperature); break;
    case 64: Float(encoding, value, &s.oil_pressure); break;
    case 51: Float(encoding, value, &s.brake_temperature); break;
    case 68: Float(encoding, value, &s.water_temperature); break;
    case 46: Float(encoding, value, &s.air_pressure); break;
    case 81: Bool(encoding, value, &s.light_parking); break;
    case 82: Bool(encoding, value, &s.light_low_beam); break;
    case 83: Bool(encoding, value, &s.light_high_beam); break;
    case 86: Bool(encoding, value, &s.light_beacon); break;
    case 87: Bool(encoding, value, &s.light_brake); break;
    case 88: Bool(encoding, value, &s.light_reverse); break;
    case 78: Bool(encoding, value, &s.light_hazard); break;
    case 76:
    case 79: Bool(encoding, value, &s.light_left_blinker); break;
    case 77:
    case 80: Bool(encoding, value, &s.light_right_blinker); break;
    case 89: Bool(encoding, value, &s.wipers); break;
    case 43: Bool(encoding, value, &s.motor_brake); break;
    case 44: {
      uint32_t level = 0;
      if (U32(encoding, value, &level)) s.retarder_level = level >= 255 ? 255 : static_cast<uint8_t>(level);
      break;
    }
    case 91: Bool(encoding, value, &s.differential_lock); break;
    case 92: Bool(encoding, value, &s.lift_axle); break;
    case 102: Float(encoding, value, &s.navigation_distance); break;
    case 103: if (Float(encoding, value, &f)) s.navigation_time = WholeSeconds(f); break;
    case 104: Float(encoding, value, &s.navigation_speed_limit); break;
    case 2: U32(encoding, value, &s.game_time); break;
    case 65: Bool(encoding, value, &s.warn_oil_pressure); break;
    case 54: Bool(encoding, value, &s.warn_fuel); break;
    case 69: Bool(encoding, value, &s.warn_water_temperature); break;
    case 72: Bool(encoding, value, &s.warn_battery_voltage); break;
    case 60: Bool(encoding, value, &s.warn_adblue); break;
    case 47: Bool(encoding, value, &s.warn_air_pressure); break;
    case 49: Bool(encoding, value, &s.warn_air_pressure_emergency); break;
    case 130:
      if (Bool(encoding, value, &b)) {
        s.trailer_connected = b;
        if (b != last_trailer_state_logged_) {
          Log("[LOAD_DIAG] TrailerConnected: %d -> %d | tick=%llu", last_trailer_state_logged_, b,
              static_cast<unsigned long long>(platform::tick_ms()));
          last_trailer_state_logged_ = b;
        }
      }
      break;
    case 138: Float(encoding, value, &s.trailer_body_wear); break;
    case 15: Float(encoding, value, &s.odometer); break;
    default: break;  // dump only
  }
}

}  // namespace nimbrel
