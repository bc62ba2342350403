// One frame's export with every registered channel live: the handler alone in this process,
// and whole game frames of the real plug-in library driven by the game simulator.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "channel_manager.h"
#include "memory_offsets.h"
#include "shared_memory_manager.h"
#include "telemetry_handler.h"
#include "test_support.h"

namespace {

struct Registration {
  std::string name;
  scs_u32_t index;
  scs_value_type_t type;
  scs_telemetry_channel_callback_t callback;
  scs_context_t context;
};
std::vector<Registration> g_registered;

scs_result_t capture_channel(scs_string_t name, scs_u32_t index, scs_value_type_t type, scs_u32_t,
                             scs_telemetry_channel_callback_t callback, scs_context_t context) {
  g_registered.push_back({name, index, type, callback, context});
  return SCS_RESULT_ok;
}

scs_value_t sdk_value(scs_value_type_t type, float v) {
  scs_value_t value{};
  value.type = type;
  switch (type) {
    case SCS_VALUE_TYPE_bool: value.value_bool.value = 1; break;
    case SCS_VALUE_TYPE_s32: value.value_s32.value = static_cast<int32_t>(v); break;
    case SCS_VALUE_TYPE_u32: value.value_u32.value = static_cast<uint32_t>(v); break;
    case SCS_VALUE_TYPE_float: value.value_float.value = v; break;
    case SCS_VALUE_TYPE_fvector: value.value_fvector = {v, v, v}; break;
    case SCS_VALUE_TYPE_fplacement: value.value_fplacement = {{v, v, v}, {0.25f, 0, 0}}; break;
    case SCS_VALUE_TYPE_dplacement: value.value_dplacement = {{v, v, v}, {0.25f, 0, 0}, 0}; break;
    default: break;
  }
  return value;
}

// The handler alone in this process, every channel registered with it.
struct InProcessHandler {
  nimbrel::SharedMemoryManager shared_memory;
  nimbrel::SdkRegistration sdk;
  std::unique_ptr<nimbrel::TelemetryHandler> handler;
  std::unique_ptr<nimbrel::ChannelManager> channels;  // owns the callbacks' contexts

  bool start(benchmark::State& state) {
    if (!shared_memory.Create()) {
      state.SkipWithError("no block");
      return false;
    }
    sdk.register_for_channel = capture_channel;
    handler = std::make_unique<nimbrel::TelemetryHandler>(&sdk, &shared_memory);
    channels = std::make_unique<nimbrel::ChannelManager>(&sdk, &shared_memory);
    channels->SetTelemetryHandler(handler.get());
    g_registered.clear();
    channels->RegisterAllChannels();
    return true;
  }
  ~InProcessHandler() {
    channels.reset();
    handler.reset();
    shared_memory.Cleanup();
  }
};

const Registration* registered(const char* name) {
  for (const auto& r : g_registered) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

// With a value delivered on every registered channel, then before each frame one value of
// each group the export copies only after a write (speed, odometer): the time of OnFrame is
// the export of one frame with everything copied.
void BM_OnFrameExport(benchmark::State& state) {
  InProcessHandler live;
  if (!live.start(state)) return;
  for (const auto& r : g_registered) {
    const scs_value_t value = sdk_value(r.type, 3.0f);
    r.callback(r.name.c_str(), r.index, &value, r.context);
  }
  const Registration* speed = registered("truck.speed");
  const Registration* odometer = registered("truck.odometer");
  if (!speed || !odometer) {
    state.SkipWithError("channel not registered");
    return;
  }
  const scs_value_t value = sdk_value(SCS_VALUE_TYPE_float, 3.0f);
  for (auto _ : state) {
    speed->callback(speed->name.c_str(), speed->index, &value, speed->context);
    odometer->callback(odometer->name.c_str(), odometer->index, &value, odometer->context);
    live.handler->OnFrame();
  }
  state.counters["channels_live"] = static_cast<double>(g_registered.size());
}
BENCHMARK(BM_OnFrameExport);

// The same handler, nothing delivered since the last frame: only what is written every frame.
void BM_OnFrameExportNothingChanged(benchmark::State& state) {
  InProcessHandler live;
  if (!live.start(state)) return;
  for (const auto& r : g_registered) {
    const scs_value_t value = sdk_value(r.type, 3.0f);
    r.callback(r.name.c_str(), r.index, &value, r.context);
  }
  live.handler->OnFrame();
  for (auto _ : state) live.handler->OnFrame();
}
BENCHMARK(BM_OnFrameExportNothingChanged);

// Delivering every registered channel value once (callbacks, dump and store) for one frame.
void BM_DeliverAllChannels(benchmark::State& state) {
  InProcessHandler live;
  if (!live.start(state)) return;
  std::vector<scs_value_t> values;
  for (const auto& r : g_registered) values.push_back(sdk_value(r.type, 3.0f));
  for (auto _ : state) {
    for (std::size_t i = 0; i < g_registered.size(); ++i) {
      const auto& r = g_registered[i];
      r.callback(r.name.c_str(), r.index, &values[i], r.context);
    }
    live.handler->OnFrame();
  }
  state.counters["channels_live"] = static_cast<double>(g_registered.size());
}
BENCHMARK(BM_DeliverAllChannels)->Unit(benchmark::kMicrosecond);

nlohmann::json value_for(const gamesim::RegisteredChannel& c, double v) {
  switch (c.type) {
    case SCS_VALUE_TYPE_fvector: return {v, v + 1, v + 2};
    case SCS_VALUE_TYPE_fplacement:
    case SCS_VALUE_TYPE_dplacement:
      return {{"x", v}, {"y", v + 1}, {"z", v + 2}, {"heading", 0.25}, {"pitch", 0.0}, {"roll", 0.0}};
    default: return v;
  }
}

std::unique_ptr<gamesim::GameSim> live_sim(benchmark::State& state) {
  auto options = testing_support::quiet_options();
  auto sim = std::make_unique<gamesim::GameSim>(options);
  std::string error;
  if (!sim->load(&error) || sim->init() != SCS_RESULT_ok) {
    state.SkipWithError(("plug-in not loaded: " + error).c_str());
    return nullptr;
  }
  sim->configuration("truck", {{"brand", nullptr, "string", "Scania"}, {"fuel.capacity", nullptr, "float", 1200.0}});
  sim->configuration("trailer", {{"name", nullptr, "string", "Profi Liner"}, {"id", nullptr, "string", "box"}});
  for (const auto& c : sim->channels()) sim->set_channel(c.name, c.index, value_for(c, 1.0));
  sim->frames(2);
  return sim;
}

// A whole game frame of the library (every per-frame job of the plug-in and the simulator's
// own bookkeeping): every channel holds a value, nothing is redelivered.
void BM_GameFrame(benchmark::State& state) {
  auto sim = live_sim(state);
  if (!sim) return;
  for (auto _ : state) sim->frames(1);
}
BENCHMARK(BM_GameFrame)->Unit(benchmark::kMicrosecond);

// Every registered channel (all indices) changes each frame: delivery, dump, store and export.
void BM_GameFrameAllChannelsDelivered(benchmark::State& state) {
  auto sim = live_sim(state);
  if (!sim) return;
  double v = 2.0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& c : sim->channels()) sim->set_channel(c.name, c.index, value_for(c, v));
    v += 1.0;
    state.ResumeTiming();
    sim->frames(1);
  }
  state.counters["channel_values"] = static_cast<double>(sim->channels().size());
}
BENCHMARK(BM_GameFrameAllChannelsDelivered)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
