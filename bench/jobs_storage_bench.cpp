// The job database's hot paths on a file holding 1,000 / 10,000 / 100,000 completed jobs: the
// progress write (every 2 s while driving), a completion with its statistics, the history's
// first and last page, and the file's open after a clean exit and after a crash.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <QString>
#include <QTemporaryDir>

#include "storage/jobs_storage.h"

namespace {


QVariantMap job(const QString& to) {
  return {{"source_city", "Berlin"}, {"destination_city", to}, {"cargo", "Apples"}, {"distance_km", 500.0},
          {"cargo_mass_kg", 12000.0}, {"income", 8000.0}};
}

struct Fixture {
  QTemporaryDir dir;
  std::unique_ptr<halv::JobsStorage> storage;

  explicit Fixture(int completed_jobs) {
    storage = std::make_unique<halv::JobsStorage>(dir.filePath("jobs_storage.db"));
    storage->initialize();
    storage->connection()->call([completed_jobs](sqlite3* db) {
      halv::sql::Transaction tx(db);
      for (int i = 0; i < completed_jobs; ++i) {
        const QString t = QStringLiteral("2025-%1-%2T10:00:00").arg(1 + i % 12, 2, 10, QChar('0')).arg(1 + i % 28, 2, 10, QChar('0'));
        halv::sql::exec(db,
                        "INSERT INTO completed_jobs (source_city, destination_city, cargo, distance_km, completed_at, "
                        "created_at, job_uuid, job_hash, profile_id, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'completed')",
                        {"Berlin", QString("City %1").arg(i), "Apples", 100.0 + i % 900, t, t, QString("uuid-%1").arg(i),
                         QString("hash-%1").arg(i % 3000), "profile"});
      }
      tx.commit();
      return 0;
    });
    storage->start_active_job(job("Praha"), "active-hash", 1000.0, "profile", QString("active-uuid"));
  }
};

void BM_ProgressUpdate(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  double d = 0;
  for (auto _ : state) {
    d += 0.5;
    benchmark::DoNotOptimize(f.storage->update_active_job_progress("active-hash", d, 1000.0 + d, 88.0, "profile"));
  }
}
BENCHMARK(BM_ProgressUpdate)->Unit(benchmark::kMicrosecond)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_CompletionWithStats(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QString h = QString("bench-%1").arg(n);
    f.storage->start_active_job(job(h), h, 0.0, "profile", "bench-uuid-" + QString::number(n));
    ++n;
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.storage->complete_active_job(h));
    benchmark::DoNotOptimize(f.storage->increment_stats(500.0, 12.0, 90.0, true));
  }
}
BENCHMARK(BM_CompletionWithStats)->Unit(benchmark::kMicrosecond)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_HistoryRead(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto rows = f.storage->get_all_jobs(200, 0);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_HistoryRead)->Unit(benchmark::kMicrosecond)->Arg(1000)->Arg(10000)->Arg(100000);

// The history's last page: every job before it is skipped.
void BM_HistoryDeepPage(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fixture f(n);
  for (auto _ : state) {
    auto rows = f.storage->get_all_jobs(200, n - 200);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_HistoryDeepPage)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->Arg(100000);

// The program's start: the file opened again and made ready, as after a clean exit (the
// program's last step, the checkpoint, is not timed).
void BM_Open(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const QString path = f.dir.filePath("jobs_storage.db");
  f.storage->checkpoint();
  f.storage.reset();
  for (auto _ : state) {
    halv::JobsStorage storage(path);
    benchmark::DoNotOptimize(storage.initialize());
    state.PauseTiming();
    storage.checkpoint();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->Arg(100000);

// The start after a crash: the file's pages are checked before it is used.
void BM_OpenAfterUncleanExit(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const QString path = f.dir.filePath("jobs_storage.db");
  f.storage.reset();
  for (auto _ : state) {
    halv::JobsStorage storage(path);
    benchmark::DoNotOptimize(storage.initialize());
  }
}
BENCHMARK(BM_OpenAfterUncleanExit)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
