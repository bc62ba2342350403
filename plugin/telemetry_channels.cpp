// The channel callbacks and the value store: every delivered value is encoded, dumped into
// the block and, for the channels the plug-in uses, kept in the store.
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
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

// The registration a value is delivered to (its context, checked for null by the caller).
ChannelSlot& SlotOf(scs_context_t context) { return *static_cast<ChannelSlot*>(context); }

}  // namespace

// A bool's encoded byte: 0 or 1, whatever else the game sent.
constexpr uint8_t kBoolBytes[2] = {0, 1};

// The parameters come in the callbacks' own order, so the tail calls below move no registers.
template <uint8_t kEncoding, std::size_t kSize>
inline void TelemetryHandler::Deliver(const char* name, uint32_t index, const void* value, ChannelSlot& slot) {
  // Every frame after a channel's first: the game gives the registered name pointer and index
  // back, and the entry kept from an earlier frame still stands where it was. Whatever else
  // happens is a call of its own, so this path saves no registers.
  if (slot.generation == SharedMemoryManager::DumpGeneration() && name == slot.seen_name && index == slot.index)
      [[likely]] {
    return WriteEntry<kEncoding, kSize>(slot.entry, index, value, slot);
  }
  DeliverChecked<kEncoding, kSize>(name, index, value, slot);
}

// A value for the channel's own entry (null: a full table without the channel): its encoding,
// its bytes (every 10th write stamped with the frame's tick), then what the store keeps.
template <uint8_t kEncoding, std::size_t kSize>
inline void TelemetryHandler::WriteEntry(uint8_t* entry, uint32_t index, const void* value, ChannelSlot& slot) {
  if (entry) [[likely]] {
    if (!SharedMemoryManager::CountAndStampDumpWrite(entry)) [[unlikely]] {
      return WriteEntryBeforeFrame<kEncoding, kSize>(entry, index, value, slot);
    }
    store<uint8_t>(entry, layout::kEntryEncoding, kEncoding);
    std::memcpy(entry + layout::kEntryValue, value, kSize);
  }
  if (slot.store) return slot.store(value, index, *slot.handler, kEncoding);
}

// A value without a kept entry: the debug lines, the look-up by name, the entry checked against
// the table (or looked for there); then the entry is kept for the frames after.
template <uint8_t kEncoding, std::size_t kSize>
[[gnu::noinline]] void TelemetryHandler::DeliverChecked(const char* name, uint32_t index, const void* value,
                                                        ChannelSlot& slot) {
  TelemetryHandler& handler = *slot.handler;
  SharedMemoryManager* const shared_memory = handler.shared_memory_;
  if (name != slot.seen_name || index != slot.index || slot.channel_id == 0 || !shared_memory ||
      g_debug_lines_written < kMaxDebugLines) {
    handler.WriteChannelValue(slot, name, kEncoding, index, value);
  } else {
    bool skip = false;
    uint8_t* const entry = shared_memory->HintedEntry(slot.channel_id, index, slot.dump, skip);
    if (entry || skip) {
      WriteEntry<kEncoding, kSize>(entry, index, value, slot);
    } else {
      handler.DeliverLookedUp(slot, kEncoding, index, value);
    }
  }
  handler.KeepEntry(slot);
}

// Keeps the slot's entry, as the hint finds it in the table now, for the next values.
void TelemetryHandler::KeepEntry(ChannelSlot& slot) {
  if (slot.channel_id == 0 || !shared_memory_ || g_debug_lines_written < kMaxDebugLines) return;
  bool skip = false;
  uint8_t* const entry = shared_memory_->HintedEntry(slot.channel_id, slot.index, slot.dump, skip);
  if (!entry && !skip) return;
  slot.entry = entry;
  slot.generation = SharedMemoryManager::DumpGeneration();
}

// A value for its entry before the block's first frame: counted, and stamped with the clock's
// tick when it is the tenth write; then its bytes and what the store keeps. The whole write,
// reached by a tail call: a call that returned into WriteEntry would make every delivery save
// registers.
template <uint8_t kEncoding, std::size_t kSize>
[[gnu::noinline]] void TelemetryHandler::WriteEntryBeforeFrame(uint8_t* entry, uint32_t index, const void* value,
                                                               ChannelSlot& slot) {
  store<uint8_t>(entry, layout::kEntryEncoding, kEncoding);
  if (SharedMemoryManager::CountDumpWrite()) {
    store<uint64_t>(entry, layout::kEntryLastUpdate, SharedMemoryManager::DumpStampTick());
  }
  std::memcpy(entry + layout::kEntryValue, value, kSize);
  if (slot.store) slot.store(value, index, *slot.handler, kEncoding);
}

// A value whose entry the hint does not know: the dump looks for it (and adds it).
[[gnu::noinline]] void TelemetryHandler::DeliverLookedUp(ChannelSlot& slot, uint8_t encoding, uint32_t index,
                                                         const void* value) {
  shared_memory_->WriteChannel(slot.channel_id, encoding, index, value, &slot.dump);
  if (slot.store) slot.store(value, index, *this, encoding);
}

// The encoded value is the game's own bytes for these types (floats and 32-bit integers in
// the same order); it is read where the game put it.
void TelemetryHandler::OnBoolChannel(scs_string_t name, scs_u32_t index, const scs_value_t* value,
                                     scs_context_t context) {
  if (!value || value->type != SCS_VALUE_TYPE_bool || !context) return;
  Deliver<enc::kBool, 1>(name, index, &kBoolBytes[value->value_bool.value != 0 ? 1 : 0], SlotOf(context));
}

void TelemetryHandler::OnS32Channel(scs_string_t name, scs_u32_t index, const scs_value_t* value,
                                    scs_context_t context) {
  if (!value || value->type != SCS_VALUE_TYPE_s32 || !context) return;
  static_assert(sizeof(value->value_s32.value) == 4);
  Deliver<enc::kS32, 4>(name, index, &value->value_s32.value, SlotOf(context));
}

void TelemetryHandler::OnU32Channel(scs_string_t name, scs_u32_t index, const scs_value_t* value,
                                    scs_context_t context) {
  if (!value || value->type != SCS_VALUE_TYPE_u32 || !context) return;
  static_assert(sizeof(value->value_u32.value) == 4);
  Deliver<enc::kU32, 4>(name, index, &value->value_u32.value, SlotOf(context));
}

void TelemetryHandler::OnFloatChannel(scs_string_t name, scs_u32_t index, const scs_value_t* value,
                                      scs_context_t context) {
  if (!value || value->type != SCS_VALUE_TYPE_float || !context) return;
  static_assert(sizeof(value->value_float.value) == 4);
  Deliver<enc::kFloat, 4>(name, index, &value->value_float.value, SlotOf(context));
}

void TelemetryHandler::OnFVectorChannel(scs_string_t name, scs_u32_t index, const scs_value_t* value,
                                        scs_context_t context) {
  if (!value || value->type != SCS_VALUE_TYPE_fvector || !context) return;
  using V = decltype(value->value_fvector);
  static_assert(sizeof(V) == 12 && offsetof(V, x) == 0 && offsetof(V, y) == 4 && offsetof(V, z) == 8);
  Deliver<enc::kFVector, 12>(name, index, &value->value_fvector, SlotOf(context));
}

void TelemetryHandler::OnFPlacementChannel(scs_string_t name, scs_u32_t index, const scs_value_t* value,
                                           scs_context_t context) {
  if (!value || value->type != SCS_VALUE_TYPE_fplacement || !context) return;
  using P = decltype(value->value_fplacement);
  static_assert(sizeof(P) == 24 && offsetof(P, position) == 0 && offsetof(P, orientation) == 12);
  static_assert(offsetof(P, position.x) == 0 && offsetof(P, position.y) == 4 && offsetof(P, position.z) == 8);
  static_assert(offsetof(P, orientation.heading) == 12 && offsetof(P, orientation.pitch) == 16 &&
                offsetof(P, orientation.roll) == 20);
  Deliver<enc::kFPlacement, 24>(name, index, &value->value_fplacement, SlotOf(context));
}

void TelemetryHandler::OnDPlacementChannel(scs_string_t name, scs_u32_t index, const scs_value_t* value,
                                           scs_context_t context) {
  if (!value || value->type != SCS_VALUE_TYPE_dplacement || !context) return;
  const auto& p = value->value_dplacement;
  const double encoded[6] = {p.position.x,          p.position.y,        p.position.z,
                             p.orientation.heading, p.orientation.pitch, p.orientation.roll};
  Deliver<enc::kDPlacement, sizeof encoded>(name, index, encoded, SlotOf(context));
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

// Kept out of line: the callbacks' own code is the path of every later frame.
[[gnu::noinline]] void TelemetryHandler::WriteChannelValue(ChannelSlot& slot, const char* name, uint8_t encoding,
                                                           uint32_t index, const void* value) {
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
  if (slot.store && value) slot.store(value, index, *this, encoding);
}

void TelemetryHandler::ProcessChannelValue(uint16_t channel_id, uint8_t encoding, uint32_t index,
                                           const void* value) {
  if (!value) return;
  if (const StoreFn store = StoreFor(channel_id)) store(value, index, *this, encoding);
}

TelemetryHandler::StoreFn TelemetryHandler::StoreFor(uint16_t channel_id) {
  using Table = std::array<StoreFn, kStoreTableSize>;
  static constexpr Table table = [] {
    Table t{};
    // A channel whose value is kept as it is.
#define NIMBREL_KEEP(id, Decode, field) \
  t[id] = [](const void* v, uint32_t, TelemetryHandler& h, uint8_t e) { Decode(e, v, &NIMBREL_EDIT(h.values_, field)); }
    // A float channel clamped to 0..1.
#define NIMBREL_PEDAL(id, field)                                                      \
  t[id] = [](const void* v, uint32_t, TelemetryHandler& h, uint8_t e) {             \
    float f = 0;                                                                       \
    if (Float(e, v, &f)) NIMBREL_EDIT(h.values_, field) = Clamp(f, 0.0f, 1.0f);      \
  }
    NIMBREL_KEEP(14, Float, speed);
    NIMBREL_KEEP(16, Float, engine_rpm);
    NIMBREL_KEEP(18, S32, gear);
    NIMBREL_KEEP(19, S32, displayed_gear);
    NIMBREL_KEEP(75, Bool, engine_enabled);
    NIMBREL_KEEP(42, Bool, parking_brake);
    t[27] = t[31] = [](const void* v, uint32_t, TelemetryHandler& h, uint8_t e) {
      float f = 0;
      if (Float(e, v, &f)) NIMBREL_EDIT(h.values_, steering_angle) = Clamp(f, -1.0f, 1.0f) * 540.0f;
    };
    t[35] = [](const void* v, uint32_t, TelemetryHandler& h, uint8_t e) {
      float f = 0;
      if (Float(e, v, &f)) {
        NIMBREL_EDIT(h.values_, cruise_control_on) = f > 0.0f ? 1 : 0;
        NIMBREL_EDIT(h.values_, cruise_control_speed) = f * 3.6f;
      }
    };
    NIMBREL_PEDAL(28, input_throttle);
    NIMBREL_PEDAL(29, input_brake);
    NIMBREL_PEDAL(30, input_clutch);
    NIMBREL_PEDAL(32, effective_throttle);
    NIMBREL_PEDAL(33, effective_brake);
    NIMBREL_PEDAL(34, effective_clutch);
    NIMBREL_KEEP(52, Float, fuel_amount);
    NIMBREL_KEEP(57, Float, fuel_range);
    NIMBREL_KEEP(56, Float, fuel_average_consumption);
    t[5] = [](const void* v, uint32_t, TelemetryHandler& h, uint8_t e) {
      if (e != enc::kDPlacement) return;
      // Position and orientation: all drive fields.
      static_assert(value_group::At(offsetof(ValueStore, position_x)) == value_group::At(offsetof(ValueStore, roll)));
      ValueStore& s = h.values_.Edit(offsetof(ValueStore, position_x));
      double p[6];
      std::memcpy(p, v, sizeof(p));
      s.position_x = p[0];
      s.position_y = p[1];
      s.position_z = p[2];
      s.heading = NarrowToFloat(p[3] * kTurnToRadians);
      s.pitch = NarrowToFloat(p[4] * kTurnToRadians);
      s.roll = NarrowToFloat(p[5] * kTurnToRadians);
    };
    t[8] = [](const void* v, uint32_t, TelemetryHandler& h, uint8_t e) { FVector(e, v, NIMBREL_EDIT(h.values_, acceleration)); };
    t[6] = [](const void* v, uint32_t, TelemetryHandler& h, uint8_t e) { FVector(e, v, NIMBREL_EDIT(h.values_, velocity)); };
    t[7] = [](const void* v, uint32_t, TelemetryHandler& h, uint8_t e) { FVector(e, v, NIMBREL_EDIT(h.values_, angular_velocity)); };
    NIMBREL_KEEP(96, Float, wear_engine);
    NIMBREL_KEEP(97, Float, wear_transmission);
    NIMBREL_KEEP(99, Float, wear_chassis);
    NIMBREL_KEEP(98, Float, wear_cabin);
    NIMBREL_KEEP(100, Float, wear_wheels);
    t[108] = [](const void* v, uint32_t index, TelemetryHandler& h, uint8_t e) {
      if (index < 14) Float(e, v, &NIMBREL_EDIT(h.values_, suspension_deflection)[index]);
    };
    NIMBREL_KEEP(67, Float, oil_temperature);
    NIMBREL_KEEP(64, Float, oil_pressure);
    NIMBREL_KEEP(51, Float, brake_temperature);
    NIMBREL_KEEP(68, Float, water_temperature);
    NIMBREL_KEEP(46, Float, air_pressure);
    NIMBREL_KEEP(81, Bool, light_parking);
    NIMBREL_KEEP(82, Bool, light_low_beam);
    NIMBREL_KEEP(83, Bool, light_high_beam);
    NIMBREL_KEEP(86, Bool, light_beacon);
    NIMBREL_KEEP(87, Bool, light_brake);
    NIMBREL_KEEP(88, Bool, light_reverse);
    NIMBREL_KEEP(78, Bool, light_hazard);
    NIMBREL_KEEP(76, Bool, light_left_blinker);
    NIMBREL_KEEP(79, Bool, light_left_blinker);
    NIMBREL_KEEP(77, Bool, light_right_blinker);
    NIMBREL_KEEP(80, Bool, light_right_blinker);
    NIMBREL_KEEP(89, Bool, wipers);
    NIMBREL_KEEP(43, Bool, motor_brake);
    t[44] = [](const void* v, uint32_t, TelemetryHandler& h, uint8_t e) {
      uint32_t level = 0;
      if (U32(e, v, &level)) NIMBREL_EDIT(h.values_, retarder_level) = level >= 255 ? 255 : static_cast<uint8_t>(level);
    };
    NIMBREL_KEEP(91, Bool, differential_lock);
    NIMBREL_KEEP(92, Bool, lift_axle);
    NIMBREL_KEEP(102, Float, navigation_distance);
    t[103] = [](const void* v, uint32_t, TelemetryHandler& h, uint8_t e) {
      float f = 0;
      if (Float(e, v, &f)) NIMBREL_EDIT(h.values_, navigation_time) = WholeSeconds(f);
    };
    NIMBREL_KEEP(104, Float, navigation_speed_limit);
    NIMBREL_KEEP(2, U32, game_time);
    NIMBREL_KEEP(65, Bool, warn_oil_pressure);
    NIMBREL_KEEP(54, Bool, warn_fuel);
    NIMBREL_KEEP(69, Bool, warn_water_temperature);
    NIMBREL_KEEP(72, Bool, warn_battery_voltage);
    NIMBREL_KEEP(60, Bool, warn_adblue);
    NIMBREL_KEEP(47, Bool, warn_air_pressure);
    NIMBREL_KEEP(49, Bool, warn_air_pressure_emergency);
    t[130] = [](const void* v, uint32_t, TelemetryHandler& h, uint8_t e) {
      uint8_t b = 0;
      if (!Bool(e, v, &b)) return;
      NIMBREL_EDIT(h.values_, trailer_connected) = b;
      if (b != h.last_trailer_state_logged_) {
        Log("[LOAD_DIAG] TrailerConnected: %d -> %d | tick=%llu", h.last_trailer_state_logged_, b,
            static_cast<unsigned long long>(platform::tick_ms()));
        h.last_trailer_state_logged_ = b;
      }
    };
    NIMBREL_KEEP(138, Float, trailer_body_wear);
    NIMBREL_KEEP(15, Float, odometer);
#undef NIMBREL_KEEP
#undef NIMBREL_PEDAL
    return t;
  }();
  return channel_id < table.size() ? table[channel_id] : nullptr;  // the rest: dump only
}

}  // namespace nimbrel
