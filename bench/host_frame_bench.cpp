// The game thread's cost of a frame as the game pays it: the real library loaded by the
// simulator, then driven straight through its callbacks (no scenario, no value conversion),
// as a game delivering a new value to every registered channel, or none. Run it isolated
// (tests/isolate.sh) with the game's documents folder present.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../tests/plugin/ws_test_client.h"
#include "test_support.h"

namespace {

struct Host {
  std::unique_ptr<gamesim::GameSim> sim;
  scs_telemetry_event_callback_t frame_start = nullptr;
  scs_telemetry_event_callback_t frame_end = nullptr;
  uint64_t frame = 0;
  // Two sets of values, delivered in turn, so that every delivery carries a new value.
  std::vector<scs_value_t> values[2];
  std::vector<std::unique_ptr<ws_test::Client>> clients;

  // `library`: another plug-in than ours (the floor), else ours or NIMBREL_BENCH_PLUGIN's.
  bool Start(benchmark::State& state, int client_count = 0, const std::string& library = "") {
    setenv("NIMBREL_WS_TOKEN", "bench-token-0002", 1);
    testing_support::ets2_dir();
    gamesim::Options options = testing_support::quiet_options();
    // Another build of the library may be measured the same way (before and after a change).
    if (const char* other = std::getenv("NIMBREL_BENCH_PLUGIN")) options.plugin_path = other;
    if (!library.empty()) options.plugin_path = library;
    sim = std::make_unique<gamesim::GameSim>(options);
    std::string error;
    if (!sim->load(&error) || sim->init() != SCS_RESULT_ok) {
      state.SkipWithError(("plug-in not loaded: " + error).c_str());
      return false;
    }
    const auto& events = sim->events();
    if (!events.count(SCS_TELEMETRY_EVENT_frame_start)) {
      state.SkipWithError("no frame callback");
      return false;
    }
    frame_start = events.at(SCS_TELEMETRY_EVENT_frame_start);
    if (events.count(SCS_TELEMETRY_EVENT_frame_end)) frame_end = events.at(SCS_TELEMETRY_EVENT_frame_end);
    for (int set = 0; set < 2; ++set) {
      for (const gamesim::RegisteredChannel& c : sim->channels()) values[set].push_back(Value(c.type, set));
    }
    for (int i = 0; i < client_count; ++i) {
      auto client = std::make_unique<ws_test::Client>();
      ws_test::Client::Options options;
      options.keep = false;
      if (client->connect(options) != 101) {
        state.SkipWithError("no connection");
        return false;
      }
      clients.push_back(std::move(client));
    }
    return true;
  }
  static scs_value_t Value(scs_value_type_t type, int set) {
    scs_value_t v{};
    v.type = type;
    const float x = 10.0f + static_cast<float>(set);
    switch (type) {
      case SCS_VALUE_TYPE_bool: v.value_bool.value = static_cast<scs_u8_t>(set); break;
      case SCS_VALUE_TYPE_s32: v.value_s32.value = set + 1; break;
      case SCS_VALUE_TYPE_u32: v.value_u32.value = static_cast<scs_u32_t>(set + 1); break;
      case SCS_VALUE_TYPE_u64: v.value_u64.value = static_cast<scs_u64_t>(set + 1); break;
      case SCS_VALUE_TYPE_s64: v.value_s64.value = set + 1; break;
      case SCS_VALUE_TYPE_float: v.value_float.value = x; break;
      case SCS_VALUE_TYPE_double: v.value_double.value = x; break;
      case SCS_VALUE_TYPE_fvector: v.value_fvector = {x, 1, 2}; break;
      case SCS_VALUE_TYPE_dvector: v.value_dvector = {x, 1, 2}; break;
      case SCS_VALUE_TYPE_euler: v.value_euler = {x / 100, 0, 0}; break;
      case SCS_VALUE_TYPE_fplacement: v.value_fplacement = {{x, 1, 2}, {0.1f, 0, 0}}; break;
      case SCS_VALUE_TYPE_dplacement: v.value_dplacement = {{1000.0 + x, 5, 7}, {0.25f, 0, 0}, 0}; break;
      case SCS_VALUE_TYPE_string: v.value_string.value = set ? "text b" : "text a"; break;
      default: break;
    }
    return v;
  }
  void Frame(bool deliver) {
    ++frame;
    const scs_telemetry_frame_start_t info{0, 0, frame * 16667, frame * 16667, 0};
    frame_start(SCS_TELEMETRY_EVENT_frame_start, &info, nullptr);
    if (deliver) {
      const std::vector<scs_value_t>& set = values[frame % 2];
      const auto& channels = sim->channels();
      for (std::size_t i = 0; i < channels.size(); ++i) {
        const gamesim::RegisteredChannel& c = channels[i];
        c.callback(c.name.c_str(), c.index, &set[i], c.context);
      }
    }
    if (frame_end) frame_end(SCS_TELEMETRY_EVENT_frame_end, nullptr, nullptr);
  }
  ~Host() {
    for (auto& c : clients) c->close();
    sim.reset();
  }
};

// Every registered channel delivered with a new value, the whole frame included.
void BM_HostFrameEveryChannel(benchmark::State& state) {
  Host host;
  if (!host.Start(state)) return;
  for (int i = 0; i < 100; ++i) host.Frame(true);
  for (auto _ : state) host.Frame(true);
  const double values = static_cast<double>(host.sim->channels().size());
  state.counters["values"] = values;
  state.counters["ns_per_value"] = benchmark::Counter(
      values * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HostFrameEveryChannel)->Unit(benchmark::kNanosecond);

// A frame with nothing delivered and no client.
void BM_HostFrameNothingDelivered(benchmark::State& state) {
  Host host;
  if (!host.Start(state)) return;
  host.Frame(true);
  for (int i = 0; i < 100; ++i) host.Frame(false);
  for (auto _ : state) host.Frame(false);
}
BENCHMARK(BM_HostFrameNothingDelivered)->Unit(benchmark::kNanosecond);

// The same two frames with a plug-in that only copies each value (floor_plugin.cpp): what the
// host's loop itself costs on this machine now, to read the two figures above against.
const std::string kFloorPlugin = testing_support::bin_dir() + "/floor_plugin.so";

void BM_FloorFrameEveryChannel(benchmark::State& state) {
  Host host;
  if (!host.Start(state, 0, kFloorPlugin)) return;
  for (int i = 0; i < 100; ++i) host.Frame(true);
  for (auto _ : state) host.Frame(true);
  const double values = static_cast<double>(host.sim->channels().size());
  state.counters["ns_per_value"] = benchmark::Counter(
      values * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FloorFrameEveryChannel)->Unit(benchmark::kNanosecond);

void BM_FloorFrameNothingDelivered(benchmark::State& state) {
  Host host;
  if (!host.Start(state, 0, kFloorPlugin)) return;
  for (auto _ : state) host.Frame(false);
}
BENCHMARK(BM_FloorFrameNothingDelivered)->Unit(benchmark::kNanosecond);

// The frame that pushes a snapshot to 8 clients (the game thread's part of it).
void BM_HostSnapshotFrame(benchmark::State& state) {
  Host host;
  if (!host.Start(state, static_cast<int>(state.range(0)))) return;
  host.Frame(true);
  // Find the push frame: a probe's reply to a message sent after it comes behind the push.
  // (Its first reply also shows that the server has taken every connection in.)
  ws_test::Client probe;
  if (probe.connect() != 101 || !probe.command("{}")) {
    state.SkipWithError("no connection");
    return;
  }
  std::vector<double> cpu_ns;
  bool aligned = false;
  for (int i = 0; i < 12 && !aligned; ++i) {
    host.Frame(false);
    probe.send("{}");
    for (auto m = probe.next(); m && m->rfind("{\"common\"", 0) == 0; m = probe.next()) aligned = true;
  }
  probe.close();
  if (!aligned) {
    state.SkipWithError("no push seen");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) host.Frame(false);
    // The game's pace: the server's thread has long sent the previous push. Waited for busy,
    // as a game thread rendering meanwhile would be: its caches stay warm.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
         std::chrono::steady_clock::now() < until;) {
    }
    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    const auto start = std::chrono::steady_clock::now();
    host.Frame(false);
    const auto end = std::chrono::steady_clock::now();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    // Waking the server's thread may let it run on this core first: the wall time then holds
    // its turn too, the game thread's own time does not.
    cpu_ns.push_back(static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) * 1e9 + static_cast<double>(cpu1.tv_nsec - cpu0.tv_nsec));
  }
  std::sort(cpu_ns.begin(), cpu_ns.end());
  if (!cpu_ns.empty()) state.counters["game_thread_cpu_ns_median"] = cpu_ns[cpu_ns.size() / 2];
  state.counters["clients"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_HostSnapshotFrame)->Arg(8)->Iterations(1000)->UseManualTime()->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
