/*
 * Plays the game's side of the telemetry SDK to a plug-in loaded from a shared library. The order
 * is load(), init(), then frames and events, then shutdown(); during init the plug-in calls back
 * through params_ to register its events and channels, which land in events_ and channels_.
 * Scenario steps only store channel values in values_, and the next frame delivers them between
 * its frame_start and frame_end events, while configuration, gameplay and pause events go out at
 * once. The SDK callbacks are static and find their object through g_current, so one simulator at
 * a time can be in use.
 */
#include "game_sim.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <time.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>

namespace gamesim {

namespace {

GameSim* g_current = nullptr;  // the SDK callbacks carry no context of their own

// The game's way of loading a plug-in: LoadLibrary on Windows, dlopen elsewhere.
#ifdef _WIN32
void* open_library(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}
void* library_symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void close_library(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
// RTLD_NOW makes a library with unresolved functions fail here, with a message, and not at some
// later call; RTLD_LOCAL keeps its symbols from being used to resolve those of libraries loaded
// later.
void* open_library(const std::string& path, std::string* error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) *error = dlerror();
  return library;
}
void* library_symbol(void* library, const char* name) { return dlsym(library, name); }
void close_library(void* library) { dlclose(library); }
#endif

// The monotonic clock does not jump when the system time is set, which pace() needs because it
// compares times across frames.
int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

const char* log_type_name(scs_log_type_t type) {
  switch (type) {
    case SCS_LOG_TYPE_warning: return "warning";
    case SCS_LOG_TYPE_error: return "error";
    default: return "message";
  }
}

// The key is tested before it is read because operator[] on a const JSON object requires it to
// exist. A missing key and a value that is not a number both give the fallback.
double num(const nlohmann::json& v, const char* key, double fallback = 0.0) {
  if (v.is_object() && v.contains(key) && v[key].is_number()) return v[key].get<double>();
  return fallback;
}

// Takes [x, y, z] with exactly three numbers, or an object in which a missing coordinate counts as
// 0: {"y": 2} gives 0, 2, 0. After a false return, out may be partly filled.
bool vec3(const nlohmann::json& v, double out[3]) {
  if (v.is_array() && v.size() == 3) {
    for (int i = 0; i < 3; ++i) {
      if (!v[i].is_number()) return false;
      out[i] = v[i].get<double>();
    }
    return true;
  }
  if (v.is_object()) {
    out[0] = num(v, "x");
    out[1] = num(v, "y");
    out[2] = num(v, "z");
    return true;
  }
  return false;
}

// SCS_U32_NIL stands for a channel without an index. A missing, negative or fractional index ends
// up there as well, without an error.
scs_u32_t index_of(const nlohmann::json& step) {
  if (step.contains("index") && step["index"].is_number_unsigned()) return step["index"].get<scs_u32_t>();
  return SCS_U32_NIL;
}

}  // namespace

scs_value_type_t type_from_name(const std::string& n) {
  static const std::map<std::string, scs_value_type_t> names = {
      {"bool", SCS_VALUE_TYPE_bool},         {"s32", SCS_VALUE_TYPE_s32},
      {"u32", SCS_VALUE_TYPE_u32},           {"u64", SCS_VALUE_TYPE_u64},
      {"s64", SCS_VALUE_TYPE_s64},           {"float", SCS_VALUE_TYPE_float},
      {"double", SCS_VALUE_TYPE_double},     {"fvector", SCS_VALUE_TYPE_fvector},
      {"dvector", SCS_VALUE_TYPE_dvector},   {"euler", SCS_VALUE_TYPE_euler},
      {"fplacement", SCS_VALUE_TYPE_fplacement}, {"dplacement", SCS_VALUE_TYPE_dplacement},
      {"string", SCS_VALUE_TYPE_string}};
  auto it = names.find(n);
  return it == names.end() ? SCS_VALUE_TYPE_INVALID : it->second;
}

// The table is indexed by the SDK's type number, so its order must follow the SDK's numbering;
// that is why s64 stands at the end and not beside u64.
const char* type_name(scs_value_type_t type) {
  static const char* names[] = {"invalid", "bool",  "s32",        "u32",        "u64",    "float", "double",
                                "fvector", "dvector", "euler", "fplacement", "dplacement", "string", "s64"};
  return type <= SCS_VALUE_TYPE_LAST ? names[type] : "invalid";
}

// The caller chooses the type and the JSON value has to fit it, or the result is false. For a
// string, out points into *storage, so storage must outlive out and stay unchanged while the
// plug-in may read it.
bool to_sdk_value(const nlohmann::json& v, scs_value_type_t type, scs_value_t* out, std::string* storage) {
  *out = scs_value_t{};
  out->type = type;
  // Shared by the scalar types: accepts numbers, booleans as 1 or 0, and the three special
  // strings.
  auto number = [&](double* d) {
    if (v.is_number()) {
      *d = v.get<double>();
      return true;
    }
    if (v.is_boolean()) {
      *d = v.get<bool>() ? 1.0 : 0.0;
      return true;
    }
    if (v.is_string()) {  // "nan", "inf", "-inf" for values JSON cannot hold
      const std::string s = v.get<std::string>();
      if (s == "nan") *d = std::nan("");
      else if (s == "inf") *d = INFINITY;
      else if (s == "-inf") *d = -INFINITY;
      else return false;
      return true;
    }
    return false;
  };
  double d = 0.0, p[3] = {0, 0, 0};
  switch (type) {
    case SCS_VALUE_TYPE_bool:
      if (!number(&d)) return false;
      // Anything other than zero is true, so 0.5 and "nan" both give 1.
      out->value_bool.value = d != 0.0 ? 1 : 0;
      return true;
    case SCS_VALUE_TYPE_s32:
      if (!number(&d)) return false;
      // In the integer cases a JSON integer is read directly and only other input goes through the
      // double. A double holds whole numbers exactly only up to 2^53: the u64 value
      // 9007199254740993 would come out as 9007199254740992.
      out->value_s32.value = v.is_number_integer() ? v.get<int32_t>() : static_cast<int32_t>(d);
      return true;
    case SCS_VALUE_TYPE_u32:
      if (!number(&d)) return false;
      out->value_u32.value = v.is_number_integer() ? v.get<uint32_t>() : static_cast<uint32_t>(d);
      return true;
    case SCS_VALUE_TYPE_u64:
      if (!number(&d)) return false;
      out->value_u64.value = v.is_number_integer() ? v.get<uint64_t>() : static_cast<uint64_t>(d);
      return true;
    case SCS_VALUE_TYPE_s64:
      if (!number(&d)) return false;
      out->value_s64.value = v.is_number_integer() ? v.get<int64_t>() : static_cast<int64_t>(d);
      return true;
    case SCS_VALUE_TYPE_float:
      if (!number(&d)) return false;
      out->value_float.value = static_cast<float>(d);
      return true;
    case SCS_VALUE_TYPE_double:
      if (!number(&d)) return false;
      out->value_double.value = d;
      return true;
    case SCS_VALUE_TYPE_fvector:
      if (!vec3(v, p)) return false;
      out->value_fvector = {float(p[0]), float(p[1]), float(p[2])};
      return true;
    case SCS_VALUE_TYPE_dvector:
      if (!vec3(v, p)) return false;
      out->value_dvector = {p[0], p[1], p[2]};
      return true;
    case SCS_VALUE_TYPE_euler:
      // An array is read in the order heading, pitch, roll. vec3 is not used for objects here
      // because it would look for x, y and z.
      if (v.is_array() && v.size() == 3) {
        if (!vec3(v, p)) return false;
      } else if (v.is_object()) {
        p[0] = num(v, "heading");
        p[1] = num(v, "pitch");
        p[2] = num(v, "roll");
      } else {
        return false;
      }
      out->value_euler = {float(p[0]), float(p[1]), float(p[2])};
      return true;
    case SCS_VALUE_TYPE_fplacement:
    case SCS_VALUE_TYPE_dplacement: {
      // A placement is one flat object with x, y, z, heading, pitch and roll; missing parts are 0.
      // The orientation is float in both types, and only the position differs in precision.
      if (!v.is_object()) return false;
      const scs_value_euler_t e{float(num(v, "heading")), float(num(v, "pitch")), float(num(v, "roll"))};
      if (type == SCS_VALUE_TYPE_fplacement) {
        out->value_fplacement.position = {float(num(v, "x")), float(num(v, "y")), float(num(v, "z"))};
        out->value_fplacement.orientation = e;
      } else {
        out->value_dplacement.position = {num(v, "x"), num(v, "y"), num(v, "z")};
        out->value_dplacement.orientation = e;
      }
      return true;
    }
    case SCS_VALUE_TYPE_string:
      if (!v.is_string()) return false;
      *storage = v.get<std::string>();
      out->value_string.value = storage->c_str();
      return true;
    default:
      return false;
  }
}

// Attribute list kept alive for the duration of one event.
struct GameSim::Attributes {
  // The SDK structures hold bare pointers to these strings. A deque does not move its elements
  // when it grows at the end, whereas a vector would, and short strings would take their
  // characters along.
  std::deque<std::string> texts;
  std::deque<std::string> names;
  std::vector<scs_named_value_t> list;
  std::string error;

  // Fills the list from entries such as ["id", null, "string", "abc"]. After a false return, error
  // says why and the list has no end marker, so it must not be sent.
  bool build(const nlohmann::json& attrs) {
    if (!attrs.is_array()) {
      error = "attrs must be a list";
      return false;
    }
    for (const auto& a : attrs) {
      if (!a.is_array() || a.size() != 4 || !a[0].is_string() || !a[2].is_string()) {
        error = "attribute must be [name, index or null, type, value]: " + a.dump();
        return false;
      }
      scs_named_value_t nv{};
      names.push_back(a[0].get<std::string>());
      nv.name = names.back().c_str();
      nv.index = a[1].is_number_unsigned() ? a[1].get<scs_u32_t>() : SCS_U32_NIL;
      const scs_value_type_t type = type_from_name(a[2].get<std::string>());
      if (type == SCS_VALUE_TYPE_INVALID) {
        error = "unknown attribute type: " + a[2].get<std::string>();
        return false;
      }
      // One text slot per attribute, used or not, so that each string value has storage of its
      // own.
      texts.emplace_back();
      if (a[3].is_null() && type == SCS_VALUE_TYPE_string) {
        nv.value.type = type;
        nv.value.value_string.value = nullptr;  // the game never does this; tests may
      } else if (!to_sdk_value(a[3], type, &nv.value, &texts.back())) {
        error = "attribute value does not fit its type: " + a.dump();
        return false;
      }
      list.push_back(nv);
    }
    // The SDK passes no count; the plug-in reads attributes until it meets one whose name is null.
    // An empty attrs list therefore still yields this one entry.
    scs_named_value_t end{};
    end.name = nullptr;
    list.push_back(end);
    return true;
  }
};

// params_ keeps a pointer into game_name_, so that string must not change afterwards. Any game
// other than "ats" is treated as Euro Truck Simulator 2, and a version of 0 is replaced in
// options_ itself, where options() shows the value in use.
GameSim::GameSim(Options options) : options_(std::move(options)) {
  game_name_ = options_.game == "ats" ? "American Truck Simulator" : "Euro Truck Simulator 2";
  if (options_.game_version == 0) {
    options_.game_version = options_.game == "ats" ? SCS_MAKE_VERSION(1u, 5u) : SCS_MAKE_VERSION(1u, 18u);
  }
  params_.common.game_name = game_name_.c_str();
  params_.common.game_id = options_.game == "ats" ? "ats" : "eut2";
  params_.common.game_version = options_.game_version;
  params_.common.log = &GameSim::log_cb;
  params_.register_for_event = &GameSim::register_event_cb;
  params_.unregister_from_event = &GameSim::unregister_event_cb;
  params_.register_for_channel = &GameSim::register_channel_cb;
  params_.unregister_from_channel = &GameSim::unregister_channel_cb;
}

// The plug-in's shutdown runs before its code is unloaded, and g_current is cleared last so that
// log or unregister calls made during shutdown still reach this object.
GameSim::~GameSim() {
  if (initialized_) shutdown();
  if (library_) close_library(library_);
  if (g_current == this) g_current = nullptr;
}

// Must succeed before init(), which calls init_fn_ unchecked. If an entry point is missing, the
// library stays open until the destructor closes it.
bool GameSim::load(std::string* error) {
  std::string why;
  library_ = open_library(options_.plugin_path, &why);
  if (!library_) {
    if (error) *error = "cannot load plug-in: " + why;
    return false;
  }
  init_fn_ = reinterpret_cast<scs_telemetry_init_t>(library_symbol(library_, "scs_telemetry_init"));
  shutdown_fn_ = reinterpret_cast<scs_telemetry_shutdown_t>(library_symbol(library_, "scs_telemetry_shutdown"));
  if (!init_fn_ || !shutdown_fn_) {
    if (error) *error = "plug-in does not export scs_telemetry_init and scs_telemetry_shutdown";
    return false;
  }
  return true;
}

scs_result_t GameSim::init(bool pass_null_params) {
  // Set before the plug-in's init runs, because the plug-in registers and logs from inside that
  // call and the callbacks need the object by then.
  g_current = this;
  events_.clear();
  channels_.clear();
  const scs_result_t result = init_fn_(options_.api_version, pass_null_params ? nullptr : &params_);
  initialized_ = result == SCS_RESULT_ok;
  if (!initialized_) {
    // The game forgets the registrations of a plug-in whose init failed.
    events_.clear();
    channels_.clear();
  }
  return result;
}

void GameSim::shutdown() {
  // Makes a second call harmless, such as the destructor's after an explicit shutdown().
  if (!initialized_) return;
  shutdown_fn_();
  initialized_ = false;
  events_.clear();
  channels_.clear();
}

// Each line is kept in sdk_log_ even when printing is off. With no current simulator there is
// nowhere to keep it, so it is only printed.
void GameSim::log_cb(scs_log_type_t type, scs_string_t text) {
  const std::string line = std::string("[sdk] ") + log_type_name(type) + " " + (text ? text : "");
  if (g_current) {
    g_current->sdk_log_.push_back(line);
    if (!g_current->options_.print_sdk_log) return;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Each event takes one callback; a second registration is refused and leaves the first in place.
scs_result_t GameSim::register_event_cb(scs_event_t event, scs_telemetry_event_callback_t cb, scs_context_t ctx) {
  if (!g_current || !cb) return SCS_RESULT_invalid_parameter;
  if (event < SCS_TELEMETRY_EVENT_frame_start || event > SCS_TELEMETRY_EVENT_gameplay) {
    return SCS_RESULT_unsupported;
  }
  if (g_current->events_.count(event)) return SCS_RESULT_already_registered;
  g_current->events_[event] = cb;
  g_current->event_contexts_[event] = ctx;
  return SCS_RESULT_ok;
}

scs_result_t GameSim::unregister_event_cb(scs_event_t event) {
  if (!g_current) return SCS_RESULT_invalid_parameter;
  return g_current->events_.erase(event) ? SCS_RESULT_ok : SCS_RESULT_not_found;
}

// Name, index and type together identify a registration, so the same channel may be registered
// again with another type. Names in refuse_channels are answered as if the game did not have them,
// which lets a test exercise that path in the plug-in.
scs_result_t GameSim::register_channel_cb(scs_string_t name, scs_u32_t index, scs_value_type_t type,
                                          scs_u32_t flags, scs_telemetry_channel_callback_t cb, scs_context_t ctx) {
  if (!g_current || !name || !cb) return SCS_RESULT_invalid_parameter;
  if (type == SCS_VALUE_TYPE_INVALID || type > SCS_VALUE_TYPE_LAST) return SCS_RESULT_unsupported_type;
  if (g_current->options_.refuse_channels.count(name)) return SCS_RESULT_not_found;
  for (const auto& c : g_current->channels_) {
    if (c.name == name && c.index == index && c.type == type) return SCS_RESULT_already_registered;
  }
  g_current->channels_.push_back(RegisteredChannel{name, index, type, flags, cb, ctx});
  return SCS_RESULT_ok;
}

scs_result_t GameSim::unregister_channel_cb(scs_string_t name, scs_u32_t index, scs_value_type_t type) {
  if (!g_current || !name) return SCS_RESULT_invalid_parameter;
  auto& list = g_current->channels_;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->name == name && it->index == index && it->type == type) {
      list.erase(it);
      return SCS_RESULT_ok;
    }
  }
  return SCS_RESULT_not_found;
}

void GameSim::send_event(scs_event_t event, const void* info) {
  auto it = events_.find(event);
  if (it != events_.end()) it->second(event, info, event_contexts_[event]);
}

// Walks the registrations, not the values, so a channel no step has set causes no callback. A
// registration normally hears of a value only when it changed; the each_frame flag repeats it in
// every frame.
void GameSim::deliver_channels() {
  for (const auto& c : channels_) {
    auto it = values_.find({c.name, c.index});
    if (it == values_.end()) continue;
    ChannelValue& cv = it->second;
    const bool each_frame = (c.flags & SCS_TELEMETRY_CHANNEL_FLAG_each_frame) != 0;
    // An unset channel is not repeated even with each_frame: its null goes out once, while dirty
    // is still set.
    if (!cv.dirty && !(each_frame && !cv.value.is_null())) continue;
    if (cv.value.is_null()) {
      // Only a registration with the no_value flag is told, by a null pointer, that the value has
      // gone; the others hear nothing.
      if (!(c.flags & SCS_TELEMETRY_CHANNEL_FLAG_no_value)) {
        c.callback(c.name.c_str(), c.index, nullptr, c.context);
      }
      continue;
    }
    scs_value_t value{};
    std::string text;
    // A value that does not fit the registered type is skipped without a message. text lives until
    // the end of this turn, so the plug-in must copy a string it wants to keep.
    if (to_sdk_value(cv.value, c.type, &value, &text)) c.callback(c.name.c_str(), c.index, &value, c.context);
  }
  // Cleared only after the whole loop: several registrations may share one value under different
  // types, and clearing it earlier would hide the change from the later ones.
  for (auto& [key, cv] : values_) cv.dirty = false;
}

// Sleeps until the next frame is due. Due times advance by a fixed period (16666666 ns at 60 fps)
// and not from the moment of waking, so small delays do not add up.
void GameSim::pace() {
  if (options_.fps <= 0.0) return;
  const int64_t period = static_cast<int64_t>(1e9 / options_.fps);
  const int64_t now = now_ns();
  // A short lag is caught up by frames without sleep. Beyond ten periods, about 167 ms at 60 fps,
  // the schedule restarts from now; otherwise a long sleep_ms step would be followed by a burst of
  // frames.
  if (next_frame_ns_ == 0 || next_frame_ns_ < now - period * 10) next_frame_ns_ = now;
  if (next_frame_ns_ > now) {
    timespec ts{static_cast<time_t>((next_frame_ns_ - now) / 1000000000LL),
                static_cast<long>((next_frame_ns_ - now) % 1000000000LL)};
    nanosleep(&ts, nullptr);
  }
  next_frame_ns_ += period;
}

void GameSim::frames(int count) {
  // With fps 0 the frames run unpaced, but the reported time still moves as at 60 fps, 16666 us a
  // frame, so results do not depend on the machine's speed.
  const uint64_t step_us = static_cast<uint64_t>(1e6 / (options_.fps > 0.0 ? options_.fps : 60.0));
  for (int i = 0; i < count && initialized_; ++i) {
    pace();
    // Each frame advances one of the two clocks, and render_time is their sum: three running and
    // two paused frames at 60 fps give 49998, 33332 and 83330 us.
    if (!paused_) simulation_time_us_ += step_us;
    else paused_time_us_ += step_us;
    scs_telemetry_frame_start_t info{};
    info.render_time = simulation_time_us_ + paused_time_us_;
    info.simulation_time = simulation_time_us_;
    info.paused_simulation_time = paused_time_us_;
    send_event(SCS_TELEMETRY_EVENT_frame_start, &info);
    deliver_channels();
    send_event(SCS_TELEMETRY_EVENT_frame_end, nullptr);
    ++frames_run_;
  }
}

void GameSim::set_channel(const std::string& name, scs_u32_t index, const nlohmann::json& value) {
  ChannelValue& cv = values_[{name, index}];
  // A new entry starts dirty, so the first value is sent whatever it is. The flag is only ever set
  // here: changing 5 to 6 and back to 5 between two frames still sends 5.
  if (cv.value != value) cv.dirty = true;
  cv.value = value;
}

void GameSim::unset_channel(const std::string& name, scs_u32_t index) {
  ChannelValue& cv = values_[{name, index}];
  cv.value = nullptr;
  cv.dirty = true;
}

// Sent at once, outside any frame. The attributes live in the local a, so the plug-in may read
// them only during the callback. Bad attributes are reported on stderr and nothing is sent.
void GameSim::configuration(const std::string& id, const nlohmann::json& attrs) {
  Attributes a;
  if (!a.build(attrs)) {
    std::fprintf(stderr, "gamesim: %s\n", a.error.c_str());
    return;
  }
  scs_telemetry_configuration_t info{id.c_str(), a.list.data()};
  send_event(SCS_TELEMETRY_EVENT_configuration, &info);
}

void GameSim::gameplay(const std::string& id, const nlohmann::json& attrs) {
  Attributes a;
  if (!a.build(attrs)) {
    std::fprintf(stderr, "gamesim: %s\n", a.error.c_str());
    return;
  }
  scs_telemetry_gameplay_event_t info{id.c_str(), a.list.data()};
  send_event(SCS_TELEMETRY_EVENT_gameplay, &info);
}

// The event goes out even if the state does not change. init() sends no started event, so a
// scenario that needs one has to contain {"pause": false}.
void GameSim::pause(bool paused) {
  paused_ = paused;
  send_event(paused ? SCS_TELEMETRY_EVENT_paused : SCS_TELEMETRY_EVENT_started, nullptr);
}

// The first key found in the order below decides the kind of step and the other kinds are ignored:
// a step with both "frames" and "channel" only runs frames.
bool GameSim::play_step(const nlohmann::json& step, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why + ": " + step.dump();
    return false;
  };
  if (!step.is_object()) return fail("a step must be an object");
  if (step.contains("frames")) {
    if (!step["frames"].is_number_integer()) return fail("frames must be a whole number");
    frames(step["frames"].get<int>());
  } else if (step.contains("channel")) {
    if (!step["channel"].is_string() || !step.contains("value")) return fail("channel needs a name and a value");
    set_channel(step["channel"].get<std::string>(), index_of(step), step["value"]);
  } else if (step.contains("unset")) {
    if (!step["unset"].is_string()) return fail("unset needs a channel name");
    unset_channel(step["unset"].get<std::string>(), index_of(step));
  } else if (step.contains("config")) {
    if (!step["config"].is_string()) return fail("config needs an id");
    Attributes a;
    // Built once here just to return the error to the caller, since configuration() only prints
    // it; gameplay below does the same.
    if (!a.build(step.value("attrs", nlohmann::json::array()))) return fail(a.error);
    configuration(step["config"].get<std::string>(), step.value("attrs", nlohmann::json::array()));
  } else if (step.contains("gameplay")) {
    if (!step["gameplay"].is_string()) return fail("gameplay needs an id");
    Attributes a;
    if (!a.build(step.value("attrs", nlohmann::json::array()))) return fail(a.error);
    gameplay(step["gameplay"].get<std::string>(), step.value("attrs", nlohmann::json::array()));
  } else if (step.contains("pause")) {
    if (!step["pause"].is_boolean()) return fail("pause must be true or false");
    pause(step["pause"].get<bool>());
  } else if (step.contains("sleep_ms")) {
    if (!step["sleep_ms"].is_number_unsigned()) return fail("sleep_ms must be a whole number");
    const auto ms = step["sleep_ms"].get<uint64_t>();
    // Split into whole seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns. This is real
    // time and does not advance the simulated clocks.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
  } else {
    return fail("unknown step");
  }
  return true;
}

// Stops at the first bad line; the steps before it have already been played.
bool GameSim::play_text(const std::string& text, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so the number in a message matches the line in the file.
    ++number;
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    // With exceptions turned off, bad JSON comes back as a discarded value, which is tested next.
    const nlohmann::json step = nlohmann::json::parse(line, nullptr, false);
    if (step.is_discarded()) {
      if (error) *error = "line " + std::to_string(number) + ": not JSON";
      return false;
    }
    std::string why;
    if (!play_step(step, &why)) {
      if (error) *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  return true;
}

bool GameSim::play_file(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot read scenario " + path;
    return false;
  }
  std::stringstream all;
  all << in.rdbuf();
  return play_text(all.str(), error);
}

}  // namespace gamesim
