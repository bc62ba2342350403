// Opening the logs window on logs of every kind, shown and painted: ordinary lines, a log that
// holds pastes logged whole by an older build (one of 25 MB, many of 100,000 characters), and
// the most the window shows (5000 lines of the 500 characters it cuts lines to). The window
// reads only the file's end, so the figure should stay well under a second whatever the file
// holds.
// Run it offscreen: QT_QPA_PLATFORM=offscreen build/rel/bin/logs_window_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ui/pages/logs_window.h"

namespace {

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

QString write_log(const char* name, const std::function<void(QFile&)>& fill) {
  const QString path = folder().filePath(QString::fromLatin1(name));
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) fill(f);
  return path;
}

void open_window(benchmark::State& state, const QString& path) {
  for (auto _ : state) {
    halv::LogsWindow window(path);
    window.show();
    QApplication::processEvents();
    benchmark::DoNotOptimize(window.grab());  // laid out and painted
  }
  state.counters["file_MB"] = static_cast<double>(QFile(path).size()) / (1 << 20);
}

void BM_OpenOrdinaryLog(benchmark::State& state) {
  static const QString path = write_log("ordinary.log", [](QFile& f) {
    const QByteArray line = "2026-01-31 12:00:00,123 - core.websocket_client - INFO - [WS] " + QByteArray(60, 'o') + "\n";
    for (int i = 0; i < 200000; ++i) f.write(line);
  });
  open_window(state, path);
}
BENCHMARK(BM_OpenOrdinaryLog)->Unit(benchmark::kMillisecond);

void BM_OpenLogWithHugePastes(benchmark::State& state) {
  static const QString path = write_log("pastes.log", [](QFile& f) {
    f.write(QByteArray(25'000'000, 'x') + "\n");
    for (int i = 0; i < 50; ++i) f.write(QByteArray(100'000, 'y') + "\n");
    f.write("last line\n");
  });
  open_window(state, path);
}
BENCHMARK(BM_OpenLogWithHugePastes)->Unit(benchmark::kMillisecond);

void BM_OpenTheMostTheWindowShows(benchmark::State& state) {
  static const QString path = write_log("most.log", [](QFile& f) {
    for (int i = 0; i < 5000; ++i) f.write(QByteArray(500, 'm') + "\n");
  });
  open_window(state, path);
}
BENCHMARK(BM_OpenTheMostTheWindowShows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
