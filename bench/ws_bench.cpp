// The plug-in's frame loop as the game sees it with WebSocket clients connected, and a
// command's round trip from send to reply on loopback. Run it isolated (tests/isolate.sh)
// so that port 9001 and the block are its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/system.h"
#include "test_support.h"
#include "../tests/plugin/ws_test_client.h"

namespace {

constexpr const char* kToken = "bench-token-0001";

bool IsSnapshot(const std::string& m) { return m.rfind("{\"common\"", 0) == 0; }

struct Plugin {
  std::unique_ptr<gamesim::GameSim> sim;
  std::vector<std::unique_ptr<ws_test::Client>> clients;

  bool Start(int client_count, benchmark::State& state) {
    setenv("NIMBREL_WS_TOKEN", kToken, 1);
    testing_support::ets2_dir();
    sim = testing_support::make_sim();
    if (sim->init() != SCS_RESULT_ok) {
      state.SkipWithError("init failed");
      return false;
    }
    sim->frames(10);  // channels delivered once
    for (int i = 0; i < client_count; ++i) {
      auto c = std::make_unique<ws_test::Client>();
      ws_test::Client::Options options;
      options.keep = false;
      if (c->connect(options) != 101) {
        state.SkipWithError("no connection");
        return false;
      }
      clients.push_back(std::move(c));
    }
    return true;
  }
  // Runs frames until the one that pushes: the push counter then stands at 0.
  bool AlignToPush() {
    if (clients.empty()) return true;
    ws_test::Client probe;
    if (probe.connect() != 101) return false;
    for (int i = 0; i < 12; ++i) {
      sim->frames(1);
      probe.send("{}");
      bool pushed = false;
      for (;;) {
        auto m = probe.next();
        if (!m) return false;
        if (!IsSnapshot(*m)) break;
        pushed = true;
      }
      if (pushed) {
        probe.close();
        // The probe's own close must not shift the count: frames run only after it is gone.
        return true;
      }
    }
    return false;
  }
  ~Plugin() {
    for (auto& c : clients) c->close();
    sim.reset();
  }
};

// A frame that builds no snapshot: with clients connected, the five frames between pushes.
void BM_FrameWithoutSnapshot(benchmark::State& state) {
  Plugin p;
  if (!p.Start(static_cast<int>(state.range(0)), state) || !p.AlignToPush()) return;
  for (auto _ : state) {
    p.sim->frames(5);  // counter 1..5: no snapshot
    state.PauseTiming();
    p.sim->frames(1);  // the push frame, not measured
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 5);
  state.counters["frame_us"] = benchmark::Counter(static_cast<double>(state.iterations()) * 5,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrameWithoutSnapshot)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The frame that builds a snapshot and hands it to every client.
void BM_FrameWithSnapshot(benchmark::State& state) {
  Plugin p;
  if (!p.Start(static_cast<int>(state.range(0)), state) || !p.AlignToPush()) return;
  for (auto _ : state) {
    state.PauseTiming();
    p.sim->frames(5);
    state.ResumeTiming();
    p.sim->frames(1);
  }
  state.counters["clients"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_FrameWithSnapshot)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

// Send to reply of one command, no frame running.
void BM_CommandRoundTrip(benchmark::State& state) {
  Plugin p;
  if (!p.Start(1, state)) return;
  ws_test::Client client;
  if (client.connect() != 101) {
    state.SkipWithError("no connection");
    return;
  }
  const std::string command = std::string("{\"command\":\"free_fuel\",\"token\":\"") + kToken + "\"}";
  for (auto _ : state) {
    auto reply = client.command(command);
    if (!reply) {
      state.SkipWithError("no reply");
      break;
    }
  }
  client.close();
}
BENCHMARK(BM_CommandRoundTrip)->Unit(benchmark::kMicrosecond);

// Resident size of this process (VmRSS), in MiB.
double ResidentMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0.0;
}

// A client without the token sends a million small frames and never reads: the replies queued
// to it stay bounded, and the connection is closed once they reach the limit.
void BM_ReplyFloodResidentSize(benchmark::State& state) {
  Plugin p;
  if (!p.Start(0, state)) return;
  double before = 0, during = 0, after = 0, accepted = 0;
  for (auto _ : state) {
    before = ResidentMiB();
    {
      ws_test::Client flood;
      ws_test::Client::Options options;
      options.read = false;
      if (flood.connect(options) != 101) {
        state.SkipWithError("no connection");
        return;
      }
      int sent = 0;
      for (; sent < 1000000 && flood.send("{}"); ++sent) {
        if (sent % 50000 == 0) during = std::max(during, ResidentMiB());
      }
      accepted = sent;
      during = std::max(during, ResidentMiB());
      flood.disconnect();
    }
    platform::sleep_ms(500);  // the server notices the client has gone
    after = ResidentMiB();
  }
  state.counters["rss_before_MiB"] = before;
  state.counters["rss_peak_MiB"] = during;
  state.counters["rss_after_MiB"] = after;
  state.counters["frames_accepted"] = accepted;
}
BENCHMARK(BM_ReplyFloodResidentSize)->Iterations(1)->Unit(benchmark::kMillisecond);

// A client sends four 16 MB frames and leaves: its buffers go back to the system with it.
void BM_LargeFrameResidentSize(benchmark::State& state) {
  Plugin p;
  if (!p.Start(0, state)) return;
  double before = 0, during = 0, after = 0;
  for (auto _ : state) {
    platform::release_free_memory();
    before = ResidentMiB();
    {
      ws_test::Client big;
      if (big.connect() != 101) {
        state.SkipWithError("no connection");
        return;
      }
      const std::string frame(16 << 20, 'x');
      for (int i = 0; i < 4 && big.send(frame) && big.reply(20000); ++i) during = std::max(during, ResidentMiB());
      big.disconnect();
    }
    platform::sleep_ms(500);  // the server notices the client has gone
    platform::release_free_memory();
    after = ResidentMiB();
  }
  state.counters["rss_before_MiB"] = before;
  state.counters["rss_peak_MiB"] = during;
  state.counters["rss_after_MiB"] = after;
}
BENCHMARK(BM_LargeFrameResidentSize)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
