/*
 * Subscribes the plug-in to the game's telemetry channels and gives each channel name a fixed
 * number. Static tables list what to subscribe to; RegisterTable expands their rows into single
 * registrations, and RegisterChannel prepares a slot for each one and passes its address to the
 * SDK as the callback's context. The slot carries the handler, the channel's number and the store
 * looked up for that number, so these are worked out once at registration. The handler context has
 * to be set before registration starts, since without it the channels are registered with a null
 * context and get no slot.
 */
#include "channel_manager.h"

#include <string_view>
#include <unordered_map>

#include "log.h"
#include "telemetry_handler.h"

namespace nimbrel {

namespace {

// Columns are the SDK channel name, the value type asked for, the callback and the number of
// indices. Type and callback go together: a row asking for float names OnFloatChannel, one asking
// for u32 names OnU32Channel, and a mismatch would deliver a value of another type than the
// callback's rows have here. An index count of 0 marks a channel without an index, while 14
// registers indices 0 to 13. The 78 plain rows and 8 wheel rows make 78 + 8 * 14 = 190
// registrations. A new row also needs an entry in kChannelIds, or its id becomes 0.
const ChannelManager::ChannelEntry kVehicleChannels[] = {
    {"local.scale", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"game.time", SCS_VALUE_TYPE_u32, &TelemetryHandler::OnU32Channel, 0},
    {"multiplayer.time.offset", SCS_VALUE_TYPE_s32, &TelemetryHandler::OnS32Channel, 0},
    {"rest.stop", SCS_VALUE_TYPE_s32, &TelemetryHandler::OnS32Channel, 0},
    {"truck.world.placement", SCS_VALUE_TYPE_dplacement, &TelemetryHandler::OnDPlacementChannel, 0},
    {"truck.local.velocity.linear", SCS_VALUE_TYPE_fvector, &TelemetryHandler::OnFVectorChannel, 0},
    {"truck.local.velocity.angular", SCS_VALUE_TYPE_fvector, &TelemetryHandler::OnFVectorChannel, 0},
    {"truck.local.acceleration.linear", SCS_VALUE_TYPE_fvector, &TelemetryHandler::OnFVectorChannel, 0},
    {"truck.local.acceleration.angular", SCS_VALUE_TYPE_fvector, &TelemetryHandler::OnFVectorChannel, 0},
    {"truck.cabin.offset", SCS_VALUE_TYPE_fplacement, &TelemetryHandler::OnFPlacementChannel, 0},
    {"truck.cabin.velocity.angular", SCS_VALUE_TYPE_fvector, &TelemetryHandler::OnFVectorChannel, 0},
    {"truck.cabin.acceleration.angular", SCS_VALUE_TYPE_fvector, &TelemetryHandler::OnFVectorChannel, 0},
    {"truck.head.offset", SCS_VALUE_TYPE_fplacement, &TelemetryHandler::OnFPlacementChannel, 0},
    {"truck.speed", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.engine.rpm", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.engine.gear", SCS_VALUE_TYPE_s32, &TelemetryHandler::OnS32Channel, 0},
    {"truck.displayed.gear", SCS_VALUE_TYPE_s32, &TelemetryHandler::OnS32Channel, 0},
    {"truck.input.steering", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.input.throttle", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.input.brake", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.input.clutch", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.effective.steering", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.effective.throttle", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.effective.brake", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.effective.clutch", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.cruise_control", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.hshifter.slot", SCS_VALUE_TYPE_u32, &TelemetryHandler::OnU32Channel, 0},
    {"truck.brake.parking", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.brake.motor", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.brake.retarder", SCS_VALUE_TYPE_u32, &TelemetryHandler::OnU32Channel, 0},
    {"truck.brake.air.pressure", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.brake.air.pressure.warning", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.brake.air.pressure.emergency", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.brake.temperature", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.fuel.amount", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.fuel.warning", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.fuel.consumption.average", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.fuel.range", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.adblue", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.adblue.warning", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.oil.pressure", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.oil.pressure.warning", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.oil.temperature", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.water.temperature", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.water.temperature.warning", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.battery.voltage", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.battery.voltage.warning", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.electric.enabled", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.engine.enabled", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.lblinker", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.rblinker", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.hazard.warning", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.light.lblinker", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.light.rblinker", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.light.parking", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.light.beam.low", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.light.beam.high", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.light.aux.front", SCS_VALUE_TYPE_u32, &TelemetryHandler::OnU32Channel, 0},
    {"truck.light.aux.roof", SCS_VALUE_TYPE_u32, &TelemetryHandler::OnU32Channel, 0},
    {"truck.light.beacon", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.light.brake", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.light.reverse", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.wipers", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.dashboard.backlight", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.differential_lock", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.lift_axle", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.lift_axle.indicator", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.trailer.lift_axle", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.trailer.lift_axle.indicator", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"truck.wear.engine", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.wear.transmission", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.wear.cabin", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.wear.chassis", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.wear.wheels", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.odometer", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.navigation.distance", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.navigation.time", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.navigation.speed.limit", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"truck.wheel.suspension.deflection", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 14},
    {"truck.wheel.on_ground", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 14},
    {"truck.wheel.substance", SCS_VALUE_TYPE_u32, &TelemetryHandler::OnU32Channel, 14},
    {"truck.wheel.angular_velocity", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 14},
    {"truck.wheel.steering", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 14},
    {"truck.wheel.rotation", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 14},
    {"truck.wheel.lift", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 14},
    {"truck.wheel.lift.offset", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 14},
};

// Same columns and pairing rules as the vehicle table, and the same callbacks. What tells the two
// apart later is the id in the slot: "truck.wheel.lift" has 114 and "trailer.wheel.lift" has 148.
// The names carry no trailer number, and the index of the wheel rows counts wheels. The 10 plain
// rows and 8 wheel rows make 10 + 8 * 14 = 122 registrations.
const ChannelManager::ChannelEntry kTrailerChannels[] = {
    {"trailer.connected", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 0},
    {"trailer.cargo.damage", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"trailer.world.placement", SCS_VALUE_TYPE_dplacement, &TelemetryHandler::OnDPlacementChannel, 0},
    {"trailer.velocity.linear", SCS_VALUE_TYPE_fvector, &TelemetryHandler::OnFVectorChannel, 0},
    {"trailer.velocity.angular", SCS_VALUE_TYPE_fvector, &TelemetryHandler::OnFVectorChannel, 0},
    {"trailer.acceleration.linear", SCS_VALUE_TYPE_fvector, &TelemetryHandler::OnFVectorChannel, 0},
    {"trailer.acceleration.angular", SCS_VALUE_TYPE_fvector, &TelemetryHandler::OnFVectorChannel, 0},
    {"trailer.wear.body", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"trailer.wear.chassis", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"trailer.wear.wheels", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 0},
    {"trailer.wheel.suspension.deflection", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 14},
    {"trailer.wheel.on_ground", SCS_VALUE_TYPE_bool, &TelemetryHandler::OnBoolChannel, 14},
    {"trailer.wheel.substance", SCS_VALUE_TYPE_u32, &TelemetryHandler::OnU32Channel, 14},
    {"trailer.wheel.angular_velocity", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 14},
    {"trailer.wheel.steering", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 14},
    {"trailer.wheel.rotation", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 14},
    {"trailer.wheel.lift", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 14},
    {"trailer.wheel.lift.offset", SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel, 14},
};

// One name and its number. The names have to match the registration tables letter for letter,
// because the lookup compares whole strings; the order of the entries does not matter, as
// "truck.odometer" with 15 between 100 and 102 shows. Numbers may have gaps but must be unique, or
// two channels with the same index would share one entry in the channel dump.
struct ChannelIdEntry {
  // A string literal, so it outlives the lookup table, whose keys point into it.
  const char* name;
  // As wide as the id field of a dump entry. 0 must stay unused, since GetChannelId returns it for
  // a name it does not know.
  uint16_t id;
};

// Ids are the plug-in's own numbering, kept stable for readers of the channel dump.
const ChannelIdEntry kChannelIds[] = {
    {"local.scale", 1},
    {"game.time", 2},
    {"multiplayer.time.offset", 3},
    {"rest.stop", 4},
    {"truck.world.placement", 5},
    {"truck.local.velocity.linear", 6},
    {"truck.local.velocity.angular", 7},
    {"truck.local.acceleration.linear", 8},
    {"truck.local.acceleration.angular", 9},
    {"truck.cabin.offset", 10},
    {"truck.cabin.velocity.angular", 11},
    {"truck.cabin.acceleration.angular", 12},
    {"truck.head.offset", 13},
    {"truck.speed", 14},
    {"truck.engine.rpm", 16},
    {"truck.engine.gear", 18},
    {"truck.displayed.gear", 19},
    {"truck.input.steering", 27},
    {"truck.input.throttle", 28},
    {"truck.input.brake", 29},
    {"truck.input.clutch", 30},
    {"truck.effective.steering", 31},
    {"truck.effective.throttle", 32},
    {"truck.effective.brake", 33},
    {"truck.effective.clutch", 34},
    {"truck.cruise_control", 35},
    {"truck.hshifter.slot", 37},
    {"truck.brake.parking", 42},
    {"truck.brake.motor", 43},
    {"truck.brake.retarder", 44},
    {"truck.brake.air.pressure", 46},
    {"truck.brake.air.pressure.warning", 47},
    {"truck.brake.air.pressure.emergency", 49},
    {"truck.brake.temperature", 51},
    {"truck.fuel.amount", 52},
    {"truck.fuel.warning", 54},
    {"truck.fuel.consumption.average", 56},
    {"truck.fuel.range", 57},
    {"truck.adblue", 58},
    {"truck.adblue.warning", 60},
    {"truck.oil.pressure", 64},
    {"truck.oil.pressure.warning", 65},
    {"truck.oil.temperature", 67},
    {"truck.water.temperature", 68},
    {"truck.water.temperature.warning", 69},
    {"truck.battery.voltage", 71},
    {"truck.battery.voltage.warning", 72},
    {"truck.electric.enabled", 74},
    {"truck.engine.enabled", 75},
    {"truck.lblinker", 76},
    {"truck.rblinker", 77},
    {"truck.hazard.warning", 78},
    {"truck.light.lblinker", 79},
    {"truck.light.rblinker", 80},
    {"truck.light.parking", 81},
    {"truck.light.beam.low", 82},
    {"truck.light.beam.high", 83},
    {"truck.light.aux.front", 84},
    {"truck.light.aux.roof", 85},
    {"truck.light.beacon", 86},
    {"truck.light.brake", 87},
    {"truck.light.reverse", 88},
    {"truck.wipers", 89},
    {"truck.dashboard.backlight", 90},
    {"truck.differential_lock", 91},
    {"truck.lift_axle", 92},
    {"truck.lift_axle.indicator", 93},
    {"truck.trailer.lift_axle", 94},
    {"truck.trailer.lift_axle.indicator", 95},
    {"truck.wear.engine", 96},
    {"truck.wear.transmission", 97},
    {"truck.wear.cabin", 98},
    {"truck.wear.chassis", 99},
    {"truck.wear.wheels", 100},
    {"truck.odometer", 15},
    {"truck.navigation.distance", 102},
    {"truck.navigation.time", 103},
    {"truck.navigation.speed.limit", 104},
    {"truck.wheel.suspension.deflection", 108},
    {"truck.wheel.on_ground", 109},
    {"truck.wheel.substance", 110},
    {"truck.wheel.angular_velocity", 111},
    {"truck.wheel.steering", 112},
    {"truck.wheel.rotation", 113},
    {"truck.wheel.lift", 114},
    {"truck.wheel.lift.offset", 115},
    {"trailer.connected", 130},
    {"trailer.cargo.damage", 131},
    {"trailer.world.placement", 132},
    {"trailer.velocity.linear", 133},
    {"trailer.velocity.angular", 134},
    {"trailer.acceleration.linear", 135},
    {"trailer.acceleration.angular", 136},
    {"trailer.wear.body", 138},
    {"trailer.wear.chassis", 139},
    {"trailer.wear.wheels", 140},
    {"trailer.wheel.suspension.deflection", 142},
    {"trailer.wheel.on_ground", 143},
    {"trailer.wheel.substance", 144},
    {"trailer.wheel.angular_velocity", 145},
    {"trailer.wheel.steering", 146},
    {"trailer.wheel.rotation", 147},
    {"trailer.wheel.lift", 148},
    {"trailer.wheel.lift.offset", 149},
    {"job.cargo.damage", 168},
};

using ChannelIdTable = std::unordered_map<std::string_view, uint16_t>;

// Turns the list into a hash table so that a lookup does not walk all the names. The keys are
// views of the literals in kChannelIds and copy no text, which works because those literals live
// as long as the program. If a name were listed twice, emplace would keep the first number and
// silently drop the second. Allocation may throw here; GetChannelId catches it.
ChannelIdTable BuildChannelIdTable() {
  ChannelIdTable table;
  // Room for all entries up front, so the table is not rehashed while it fills.
  table.reserve(std::size(kChannelIds));
  for (const auto& entry : kChannelIds) table.emplace(entry.name, entry.id);
  return table;
}

}  // namespace

// Only keeps the two pointers and writes a log line; nothing is registered until one of the
// Register methods is called. A null sdk is accepted and turns those registrations into no-ops.
ChannelManager::ChannelManager(const SdkRegistration* sdk, SharedMemoryManager* shared_memory)
    : sdk_(sdk), shared_memory_(shared_memory) {
  Log("ChannelManager initialized");
}

ChannelManager::~ChannelManager() {
  if (sdk_) Log("Channels unregistered");
  Log("ChannelManager destroyed");
}

// Registers one channel at one index. The SDK keeps the slot's address and hands it back with each
// callback, so a slot must neither move nor be destroyed while its registration is alive; whatever
// holds slots_ has to keep earlier elements in place when it grows. The slot is filled in before
// the SDK call, so that a callback cannot meet a half-built one. Failures are not reported to the
// caller: they either return quietly or leave a warning in the log.
void ChannelManager::RegisterChannel(const char* name, scs_u32_t index, scs_value_type_t type,
                                     scs_telemetry_channel_callback_t callback) {
  // Checked before a slot is made, so without a usable SDK no slots pile up.
  if (!sdk_ || !sdk_->register_for_channel) return;
  ChannelSlot* slot = nullptr;
  // Without a handler context the slot stays null, and the callback is registered with that null
  // as its context.
  if (context_) {
    try {
      slot = &slots_.emplace_back();
    } catch (...) {
      return;  // out of memory: the channel stays unregistered rather than disturb the game
    }
    slot->handler = context_;
    slot->name = name;
    // Every index of a wheel channel has a slot of its own: "truck.wheel.lift" fills 14 slots that
    // share id 114 and differ in this number, which the channel dump also uses to keep its entries
    // apart.
    slot->index = index;
    slot->seen_name = name;  // the registered pointer needs no comparison
    // Looked up once here rather than for every delivered value. An unlisted name gets 0 and is
    // still registered.
    slot->channel_id = GetChannelId(name);
    // Depends on the id set just above, so these two lines cannot be swapped.
    slot->store = TelemetryHandler::StoreFor(slot->channel_id);
  }
  // With no flags set, the SDK calls back when the value changes, not on every frame.
  const scs_result_t result =
      sdk_->register_for_channel(name, index, type, SCS_TELEMETRY_CHANNEL_FLAG_none, callback, slot);
  // A refused channel is logged and otherwise skipped, so a game that lacks one channel still
  // delivers the others. The slot made for it stays in slots_ without being used.
  if (result != SCS_RESULT_ok) {
    Log("WARNING: Failed to register channel: %s (index=%u, result=%d)", name ? name : "<null>", index,
        static_cast<int>(result));
  }
}

// Goes through the rows in order and turns each into one or more RegisterChannel calls. A row that
// the SDK refuses does not stop the rows after it.
void ChannelManager::RegisterTable(const ChannelEntry* table, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const ChannelEntry& entry = table[i];
    if (!sdk_) continue;
    if (entry.index_count == 0) {
      // SCS_U32_NIL is the SDK's value for "no index". Passing 0 instead would ask for the first
      // element of an indexed channel.
      RegisterChannel(entry.name, SCS_U32_NIL, entry.type, entry.callback);
    } else {
      // The count is an exclusive limit: 14 gives indices 0 to 13. It is a fixed upper bound, not
      // the number of wheels on the current truck or trailer.
      for (scs_u32_t index = 0; index < entry.index_count; ++index) {
        RegisterChannel(entry.name, index, entry.type, entry.callback);
      }
    }
  }
}

// The row count comes from the array itself, so a row added to the table is registered without any
// change here.
void ChannelManager::RegisterVehicleChannels() { RegisterTable(kVehicleChannels, std::size(kVehicleChannels)); }

void ChannelManager::RegisterTrailerChannels() { RegisterTable(kTrailerChannels, std::size(kTrailerChannels)); }

// Makes 190 vehicle, 122 trailer and 1 job registration, 313 in all. Call it once per manager:
// nothing here remembers what is already registered, so a second run would add new slots and ask
// the SDK again. The log lines mark the stages passed, not their success; they appear even when
// the SDK is null or refuses channels, and RegisterChannel logs each refusal itself.
void ChannelManager::RegisterAllChannels() {
  Log("Registering all telemetry channels...");
  RegisterVehicleChannels();
  Log("Vehicle channels registered");
  RegisterTrailerChannels();
  Log("Trailer channels registered");
  // The only job channel, so it is registered directly instead of through a table. Its id, 168,
  // still comes from kChannelIds.
  RegisterChannel("job.cargo.damage", SCS_U32_NIL, SCS_VALUE_TYPE_float, &TelemetryHandler::OnFloatChannel);
  Log("Job channels registered");
  Log("All channels registered");
}

// Gives the number for a channel name, or 0 for null, for an unlisted name and when the table
// cannot be built. For example "truck.speed" gives 14. No exception leaves this method, so
// RegisterChannel can call it outside its own try block. If building the table fails, the static
// stays uninitialized and the next call tries again.
uint16_t ChannelManager::GetChannelId(const char* name) {
  if (!name) return 0;
  try {
    // Built on first use, then read-only: lookups need no lock.
    static const ChannelIdTable table = BuildChannelIdTable();
    // Compares the characters, not the pointer, so a copy of a listed name is found as well. The
    // name has to end with a null character, because the view measures its length.
    const auto it = table.find(std::string_view(name));
    return it == table.end() ? 0 : it->second;
  } catch (...) {
    // Only an allocation failure while building; the value is then treated as unknown.
    return 0;
  }
}

}  // namespace nimbrel
