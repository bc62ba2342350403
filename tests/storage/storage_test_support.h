#pragma once
// Fixtures of the job database tests: a temporary folder, raw SQL on a file (to build the
// older forms a file may have), and a clock the tests move.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

#include "storage/db_connection.h"
#include "storage/jobs_storage.h"

namespace storage_testing {

// Runs statements on the file through a plain connection of its own.
void raw_exec(const QString& path, const char* script);
halv::DbRows raw_query(const QString& path, const char* sql, const QVariantList& params = {});
QStringList raw_columns(const QString& path, const char* table);

// A clock that stands where the test puts it.
struct TestClock {
  std::shared_ptr<std::atomic<std::chrono::system_clock::rep>> ticks =
      std::make_shared<std::atomic<std::chrono::system_clock::rep>>(std::chrono::system_clock::now().time_since_epoch().count());
  std::chrono::system_clock::time_point now() const {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(ticks->load()));
  }
  void set(std::chrono::system_clock::time_point t) { ticks->store(t.time_since_epoch().count()); }
  void advance(std::chrono::system_clock::duration d) { ticks->fetch_add(d.count()); }
  halv::StorageClock fn() const {
    auto t = ticks;
    return [t] { return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(t->load())); };
  }
};

// 2025-12-01T08:00:00 UTC
std::chrono::system_clock::time_point utc(int y, int mo, int d, int h = 8, int mi = 0, int s = 0);

QVariantMap job_data(const QString& from, const QString& to, const QString& cargo, double distance = 500.0,
                     double mass = 12000.0, double income = 8000.0);

}  // namespace storage_testing
