#pragma once
// A stand-in for the game: loads a telemetry plug-in library and plays scenarios to it
// through the SDK's C interface, as the game would. It knows nothing of the product.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/scs_sdk.h"

namespace gamesim {

struct Options {
  std::string plugin_path;
  std::string game = "eut2";       // "eut2" or "ats"
  uint32_t game_version = 0;       // 0: the game's default
  uint32_t api_version = SCS_TELEMETRY_VERSION_1_01;
  double fps = 0.0;                // frames per second in real time; 0 = as fast as possible
  bool print_sdk_log = true;       // "[sdk] TYPE TEXT" on stdout
  std::set<std::string> refuse_channels;  // registrations of these names fail with not_found
};

struct RegisteredChannel {
  std::string name;
  scs_u32_t index = SCS_U32_NIL;
  scs_value_type_t type = 0;
  scs_u32_t flags = 0;
  scs_telemetry_channel_callback_t callback = nullptr;
  scs_context_t context = nullptr;
};

class GameSim {
 public:
  explicit GameSim(Options options);
  ~GameSim();
  GameSim(const GameSim&) = delete;
  GameSim& operator=(const GameSim&) = delete;

  bool load(std::string* error);
  // The params handed to init; tests may change them before calling init().
  scs_telemetry_init_params_v100_t& params() { return params_; }
  scs_result_t init(bool pass_null_params = false);
  bool initialized() const { return initialized_; }
  void shutdown();

  void frames(int count);
  void set_channel(const std::string& name, scs_u32_t index, const nlohmann::json& value);
  void unset_channel(const std::string& name, scs_u32_t index);
  void configuration(const std::string& id, const nlohmann::json& attrs);
  void gameplay(const std::string& id, const nlohmann::json& attrs);
  void pause(bool paused);

  // One scenario step (see the scenario format in the README of this tool).
  bool play_step(const nlohmann::json& step, std::string* error);
  // JSON Lines; '#' starts a comment line.
  bool play_text(const std::string& text, std::string* error);
  bool play_file(const std::string& path, std::string* error);

  const std::vector<RegisteredChannel>& channels() const { return channels_; }
  const std::map<scs_event_t, scs_telemetry_event_callback_t>& events() const { return events_; }
  uint64_t frames_run() const { return frames_run_; }
  const std::vector<std::string>& sdk_log() const { return sdk_log_; }
  const Options& options() const { return options_; }

 private:
  struct ChannelValue {
    nlohmann::json value;  // null: no value
    bool dirty = true;
  };
  struct Attributes;

  static void log_cb(scs_log_type_t type, scs_string_t text);
  static scs_result_t register_event_cb(scs_event_t event, scs_telemetry_event_callback_t cb, scs_context_t ctx);
  static scs_result_t unregister_event_cb(scs_event_t event);
  static scs_result_t register_channel_cb(scs_string_t name, scs_u32_t index, scs_value_type_t type,
                                          scs_u32_t flags, scs_telemetry_channel_callback_t cb, scs_context_t ctx);
  static scs_result_t unregister_channel_cb(scs_string_t name, scs_u32_t index, scs_value_type_t type);

  void send_event(scs_event_t event, const void* info);
  void deliver_channels();
  void pace();

  Options options_;
  void* library_ = nullptr;
  scs_telemetry_init_t init_fn_ = nullptr;
  scs_telemetry_shutdown_t shutdown_fn_ = nullptr;
  scs_telemetry_init_params_v100_t params_{};
  std::string game_name_;
  bool initialized_ = false;
  std::map<scs_event_t, scs_telemetry_event_callback_t> events_;
  std::map<scs_event_t, scs_context_t> event_contexts_;
  std::vector<RegisteredChannel> channels_;
  std::map<std::pair<std::string, scs_u32_t>, ChannelValue> values_;
  std::vector<std::string> sdk_log_;
  uint64_t frames_run_ = 0;
  uint64_t simulation_time_us_ = 0;
  uint64_t paused_time_us_ = 0;
  bool paused_ = false;
  int64_t next_frame_ns_ = 0;
};

// Converts a scenario value to an SDK value of `type`; strings stay owned by `storage`.
bool to_sdk_value(const nlohmann::json& v, scs_value_type_t type, scs_value_t* out, std::string* storage);
scs_value_type_t type_from_name(const std::string& name);
const char* type_name(scs_value_type_t type);

}  // namespace gamesim
