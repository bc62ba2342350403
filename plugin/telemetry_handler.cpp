// The telemetry handler itself and the configuration events (truck, trailer, job).
#include "telemetry_handler.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string_view>

#include "event_handler.h"
#include "log.h"
#include "nimbrel/logged_text.h"
#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "shared_memory_manager.h"
#include "telemetry_events.h"

namespace nimbrel {

namespace {

namespace events = telemetry_events;

// The first attribute of that exact name, whatever its index; null when there is none.
const scs_named_value_t* FindAttribute(const scs_named_value_t* attributes, const char* name) {
  // The list has no length; it ends at the entry whose name is null, so the caller's array must
  // carry that terminator. A null list ends before the first step and gives null.
  for (const scs_named_value_t* a = attributes; a && a->name; ++a) {
    if (std::strcmp(a->name, name) == 0) return a;
  }
  return nullptr;
}

std::string_view ReadText(const scs_named_value_t* attributes, const char* name) {
  const scs_named_value_t* a = FindAttribute(attributes, name);
  // Missing, of another type or holding a null pointer all give the same empty text, so callers
  // only test for emptiness. The view returned otherwise points into the attribute's own string
  // and is not a copy; the callers here put it into a Field at once.
  if (!a || a->value.type != SCS_VALUE_TYPE_string || !a->value.value_string.value) return "";
  return a->value.value_string.value;
}

// float, or double narrowed; a non-finite value counts as absent (it would poison the
// stored masses and capacities and every reader that formats them).
float ReadF32(const scs_named_value_t* attributes, const char* name) {
  const scs_named_value_t* a = FindAttribute(attributes, name);
  if (!a) return 0.0f;
  double value = 0.0;
  if (a->value.type == SCS_VALUE_TYPE_float) value = a->value.value_float.value;
  else if (a->value.type == SCS_VALUE_TYPE_double) value = a->value.value_double.value;
  else return 0.0f;
  // The range is tested before the cast, because narrowing a double that a float cannot represent
  // is undefined: 1e39 is finite but becomes 0 here. Callers therefore see 0 for absent, mistyped
  // and unusable values alike.
  if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(FLT_MAX)) return 0.0f;
  return static_cast<float>(value);
}

// Carries either integer type as 64 raw bits, so one lookup serves the signed and the unsigned
// reader. The output is written only when true is returned; callers choose their own fallback.
bool ReadS64OrU64(const scs_named_value_t* attributes, const char* name, uint64_t* bits) {
  const scs_named_value_t* a = FindAttribute(attributes, name);
  if (!a) return false;
  if (a->value.type == SCS_VALUE_TYPE_s64) *bits = static_cast<uint64_t>(a->value.value_s64.value);
  else if (a->value.type == SCS_VALUE_TYPE_u64) *bits = a->value.value_u64.value;
  else return false;
  return true;
}

int64_t ReadI64(const scs_named_value_t* attributes, const char* name) {
  uint64_t bits = 0;
  // The cast undoes the one made while reading, so a signed -500 arrives as -500.
  return ReadS64OrU64(attributes, name, &bits) ? static_cast<int64_t>(bits) : 0;
}

uint32_t ReadU32Low(const scs_named_value_t* attributes, const char* name) {
  uint64_t bits = 0;
  // Keeps the low 32 bits only: 4294967301, which is 2^32 + 5, gives 5. A result of 0 can also
  // mean that the attribute is absent.
  return ReadS64OrU64(attributes, name, &bits) ? static_cast<uint32_t>(bits & 0xFFFFFFFFu) : 0;
}

bool ReadBool(const scs_named_value_t* attributes, const char* name) {
  const scs_named_value_t* a = FindAttribute(attributes, name);
  return a && a->value.type == SCS_VALUE_TYPE_bool && a->value.value_bool.value != 0;
}

// A text field of the handler: cut like the block's fields.
template <std::size_t N>
void CopyText(char (&field)[N], std::string_view text) {
  // N is deduced from the array itself, so the size cannot disagree with the field; a plain
  // pointer does not compile here.
  store_text(field, 0, N, text);
}

// Texts handed to printf-style logging are cut to their field too.
struct Field {
  // Holds its own copy, so it stays valid whatever happens to the source. Building the
  // configuration texts this way also means that the event, the store and the log all start from
  // the same cut text.
  char text[layout::kTextFieldSize] = {};
  explicit Field(std::string_view source) { store_text(text, 0, sizeof(text), source); }
};

}  // namespace

TelemetryHandler::TelemetryHandler(const SdkRegistration* sdk, SharedMemoryManager* shared_memory)
    : sdk_(sdk), shared_memory_(shared_memory) {
  time_skip_detected = false;
  Log("TelemetryHandler initialized");
}

TelemetryHandler::~TelemetryHandler() { Log("TelemetryHandler destroyed"); }

// Null without a shared memory manager; callers test the result before touching the block.
uint8_t* TelemetryHandler::BlockData() const { return shared_memory_ ? shared_memory_->GetData() : nullptr; }

void TelemetryHandler::OnConfiguration(const scs_telemetry_configuration_t* info) {
  if (!info || !info->id) return;
  Log("Configuration: %s", LoggedText(info->id).c_str());
  const std::string_view id(info->id);
  // Other configuration ids are logged above and then ignored, before the block is looked up.
  if (id != "truck" && id != "trailer" && id != "job") return;
  uint8_t* block = BlockData();
  // A null attribute list stops here, so it is not taken for an empty one, which for a trailer
  // would mean detached.
  if (!block || !info->attributes) return;
  if (id == "truck") OnTruckConfiguration(block, info->attributes);
  else if (id == "trailer") OnTrailerConfiguration(block, info->attributes);
  else OnJobConfiguration(block, info->attributes);
}

void TelemetryHandler::OnTruckConfiguration(uint8_t* block, const scs_named_value_t* attributes) {
  const Field brand(ReadText(attributes, "brand"));
  const Field name(ReadText(attributes, "name"));
  const Field truck_id(ReadText(attributes, "id"));
  // An empty text leaves the block as it is, so a partial configuration keeps the earlier brand,
  // name or id.
  if (brand.text[0]) store_text(block, layout::kTruckBrand, layout::kTextFieldSize, brand.text);
  if (name.text[0]) store_text(block, layout::kTruckName, layout::kTextFieldSize, name.text);
  if (truck_id.text[0]) store_text(block, layout::kTruckId, layout::kTextFieldSize, truck_id.text);

  const float capacity = ReadF32(attributes, "fuel.capacity");
  Log("[TelemetryHandler] 🔍 CONFIG fuel_capacity from game: %.2f L", capacity);
  if (capacity > 0.0f) {
    // ExportDrive writes this block field from the store, so the store must take the new capacity
    // too; otherwise a later export could put the old one back.
    NIMBREL_EDIT(values_, fuel_capacity) = capacity;
    store<float>(block, layout::kVehicleFuelCapacity, capacity);
    Log("[TelemetryHandler] ✅ Stored fuel_capacity: channels=%.2f, shared_memory=%.2f", values().fuel_capacity,
        capacity);
  } else {
    Log("[TelemetryHandler] ⚠️ fuel_capacity is zero or missing (%.2f) - game may not provide this attribute",
        capacity);
  }

  // The brand decides whether the event is raised; name and id may be empty in it. There is no
  // comparison with the previous truck, so a repeated configuration raises the event again.
  if (brand.text[0] && g_event_handler) {
    events::RaiseTextEvent(events::kTruckChanged, {brand.text, name.text, truck_id.text}, "Truck changed");
  }

  // Read back from the block instead of reusing the texts above, so the log shows what now stands
  // there, including values kept because an attribute was empty.
  const Field block_brand(load_text(block, layout::kTruckBrand, layout::kTextFieldSize));
  const Field block_name(load_text(block, layout::kTruckName, layout::kTextFieldSize));
  const Field block_id(load_text(block, layout::kTruckId, layout::kTextFieldSize));
  Log("[TelemetryHandler] Truck config loaded: brand=%s, name=%s, id=%s", LoggedText(block_brand.text).c_str(),
      LoggedText(block_name.text).c_str(), LoggedText(block_id.text).c_str());
}

void TelemetryHandler::OnTrailerConfiguration(uint8_t* block, const scs_named_value_t* attributes) {
  const Field name(ReadText(attributes, "name"));
  const Field trailer_id(ReadText(attributes, "id"));
  if (name.text[0]) {
    store_text(block, layout::kTrailerName, layout::kTextFieldSize, name.text);
    // ExportTrailer copies the store over the block every frame; with the block alone updated, the
    // new name would be gone after the next one.
    CopyText(NIMBREL_EDIT(values_, trailer_name), name.text);
  }
  if (trailer_id.text[0]) {
    store_text(block, layout::kTrailerId, layout::kTextFieldSize, trailer_id.text);
    CopyText(NIMBREL_EDIT(values_, trailer_id), trailer_id.text);
  }
  // Only the name decides: a trailer with an id but no name counts as detached.
  const bool attached = name.text[0] != '\0';

  // Compared with the state shared with ExportTrailer, so a repeated configuration with the same
  // outcome raises nothing.
  if (g_event_handler && attached != last_trailer_attached_) {
    if (attached) {
      Log("[TelemetryHandler] 🚛 TRAILER CONNECTED! name=%s, id=%s", LoggedText(name.text).c_str(),
          LoggedText(trailer_id.text).c_str());
      events::RaiseTextEvent(events::kTrailerConnected, {name.text, trailer_id.text}, "Trailer connected (config)");
    } else {
      // In this branch the new name is empty and was not stored above, so the block can still
      // supply the earlier name for the log. The event itself carries the empty name.
      const Field previous(load_text(block, layout::kTrailerName, layout::kTextFieldSize));
      Log("[TelemetryHandler] 🔌 TRAILER DISCONNECTED! (was: %s)", LoggedText(previous.text).c_str());
      events::RaiseTextEvent(events::kTrailerDisconnected, {name.text, trailer_id.text}, "Trailer disconnected (config)");
    }
  }
  last_trailer_attached_ = attached;
  Log("[TelemetryHandler] Trailer config loaded: name=%s, id=%s, attached=%d", LoggedText(name.text).c_str(),
      LoggedText(trailer_id.text).c_str(), attached ? 1 : 0);
}

void TelemetryHandler::OnJobConfiguration(uint8_t* block, const scs_named_value_t* attributes) {
  const Field cargo(ReadText(attributes, "cargo"));
  const Field source_city(ReadText(attributes, "source.city"));
  const Field destination_city(ReadText(attributes, "destination.city"));
  const Field source_company(ReadText(attributes, "source.company"));
  const Field destination_company(ReadText(attributes, "destination.company"));
  const float cargo_mass = ReadF32(attributes, "cargo.mass");
  const int64_t income = ReadI64(attributes, "income");
  const uint32_t delivery_time = ReadU32Low(attributes, "delivery.time");
  const bool cargo_loaded = ReadBool(attributes, "cargo.loaded");

  // Pairs each text with its place in the store and its offset in the block, so both get the same
  // treatment. The pointer drops the array size, so every store field listed must hold
  // kTextFieldSize bytes.
  const struct {
    const Field& text;
    char* store;
    std::size_t offset;
  } texts[] = {
      {cargo, NIMBREL_EDIT(values_, job_cargo), layout::kJobCargo},
      {source_city, NIMBREL_EDIT(values_, job_source_city), layout::kJobSourceCity},
      {destination_city, NIMBREL_EDIT(values_, job_destination_city), layout::kJobDestinationCity},
      {source_company, NIMBREL_EDIT(values_, job_source_company), layout::kJobSourceCompany},
      {destination_company, NIMBREL_EDIT(values_, job_destination_company), layout::kJobDestinationCompany},
  };
  for (const auto& t : texts) {
    // A missing attribute does not erase what an earlier configuration delivered.
    if (!t.text.text[0]) continue;
    store_text(t.store, 0, layout::kTextFieldSize, t.text.text);
    store_text(block, t.offset, layout::kTextFieldSize, t.text.text);
  }

  // Goes to the store only; ExportDrive carries it to the block. Zero, negative or absent keeps
  // the earlier mass.
  if (cargo_mass > 0.0f) NIMBREL_EDIT(values_, cargo_mass) = cargo_mass;
  if (income > 0) {
    // Both copies change together and only for a positive income, so a configuration without one
    // keeps the previous amount.
    NIMBREL_EDIT(values_, job_income) = income;
    store<int64_t>(block, layout::kJobIncome, income);
  }
  if (delivery_time != 0) {
    NIMBREL_EDIT(values_, job_delivery_time) = delivery_time;
    store<uint32_t>(block, layout::kJobDeliveryTime, delivery_time);
  }
  // Unlike the values above this is written every time, so a missing attribute resets the flag to
  // 0.
  store<uint8_t>(block, layout::kJobCargoLoaded, cargo_loaded ? 1 : 0);

  Log("[TelemetryHandler] Job config: %s (%s -> %s), mass=%.0f kg, income=%lld", LoggedText(cargo.text).c_str(),
      LoggedText(source_city.text).c_str(), LoggedText(destination_city.text).c_str(), cargo_mass,
      static_cast<long long>(income));

  if (!cargo.text[0] || !g_event_handler) return;
  // A job is told apart by cargo and destination city: the same pair with another income or source
  // is not new, unless no job is initialised.
  const bool is_new = std::strcmp(cargo.text, last_job_cargo_) != 0 ||
                      std::strcmp(destination_city.text, last_job_destination_city_) != 0 || !job_initialized_;
  if (!is_new) return;

  Log("[TelemetryHandler] 📦 NEW JOB detected in config! Emitting JOB_INITIALIZED");
  // Has to come before RememberedJob, which is given only the distance and the mass and takes the
  // rest from what was remembered.
  RememberJob(cargo.text, source_city.text, source_company.text, destination_city.text, destination_company.text,
              income, delivery_time);
  const JobEventData job = RememberedJob(values().navigation_distance, cargo_mass);
  events::RaiseJobEvent(events::kJobInitialized, job, "Job initialized from config");
  Log("[TelemetryHandler] ✅ JOB_INITIALIZED event sent from OnConfiguration!");
  // Reached only after the event was raised; the early returns above leave the flag unchanged.
  job_from_config_ = true;
}

}  // namespace nimbrel
