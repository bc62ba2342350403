// One line of the plug-in's log as the game thread pays for it: stamp, message, the flush
// check and one write into the file's buffer. A frame writes several when the trailer or the
// game clock changes. Run it isolated (tests/isolate.sh): the log goes to the game's documents
// folder under a fresh HOME.
#include <benchmark/benchmark.h>

#include "log.h"
#include "test_support.h"

namespace {

// Enough lines for a stable figure, well below the file's size limit.
constexpr benchmark::IterationCount kLines = 200000;

// Texts and integers only: written without printf.
void BM_LogLineTextAndIntegers(benchmark::State& state) {
  testing_support::ets2_dir();
  nimbrel::OpenLog();
  unsigned long long tick = 0;
  for (auto _ : state) nimbrel::Log("[LOAD_DIAG] TrailerConnected: %d -> %d | tick=%llu", 0, 1, ++tick);
  nimbrel::CloseLog();
}
BENCHMARK(BM_LogLineTextAndIntegers)->Iterations(kLines);

// A real among them: the line goes through vsnprintf.
void BM_LogLineWithAReal(benchmark::State& state) {
  testing_support::ets2_dir();
  nimbrel::OpenLog();
  double mass = 0;
  for (auto _ : state) nimbrel::Log("[JOB DETECT] Cargo mass %.1f kg > %.1f kg -> JOB_STARTED", mass += 0.5, 10.0);
  nimbrel::CloseLog();
}
BENCHMARK(BM_LogLineWithAReal)->Iterations(kLines);

}  // namespace

BENCHMARK_MAIN();
