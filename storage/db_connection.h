#pragma once
// One SQLite connection and the one worker thread that runs every statement on it. Callers on
// any thread hand it tasks; the worker runs them one at a time in submission order, so the
// connection is never used by two threads at once and no caller needs a lock of its own.
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "storage/serial_worker.h"

struct sqlite3;
struct sqlite3_stmt;

namespace halv {

using DbRow = QVariantMap;
using DbRows = QList<QVariantMap>;

// A failed statement (or a task run on a closed connection), with SQLite's code and message.
class DbError : public std::runtime_error {
 public:
  DbError(int code, const QString& message);
  int code() const { return code_; }
  QString message() const { return QString::fromStdString(what()); }

 private:
  int code_;
};

// Statement helpers for code running on the worker. Every value is a bound parameter; `sql`
// is always a constant of the caller. Null or invalid QVariants bind NULL, booleans 0/1.
// Each throws DbError on failure.
namespace sql {
// Runs one statement; returns the number of rows it changed.
int exec(sqlite3* db, const char* text, const QVariantList& params = {});
// Runs one statement and returns its rows keyed by column name.
DbRows query(sqlite3* db, const char* text, const QVariantList& params = {});
// The first row, or an empty optional.
std::optional<DbRow> query_one(sqlite3* db, const char* text, const QVariantList& params = {});
qint64 last_insert_id(sqlite3* db);
// A long-lived connection keeps its statements prepared from one use to the next: parsing
// costs as much as running the small statements the program runs every second. Such a
// connection must be closed with close(), which finalizes them first (SQLite keeps the file
// open while any statement of the connection lives).
void keep_statements(sqlite3* db);
void close(sqlite3* db);
bool table_exists(sqlite3* db, const char* table);
QStringList column_names(sqlite3* db, const char* table);

// BEGIN IMMEDIATE now, ROLLBACK unless commit() was called.
class Transaction {
 public:
  explicit Transaction(sqlite3* db);
  ~Transaction();
  void commit();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

 private:
  sqlite3* db_;
  bool done_ = false;
};
}  // namespace sql

class DbConnection {
 public:
  // Opens (creating when missing) the file on a new worker. Null with `error` set on failure.
  static std::shared_ptr<DbConnection> open(const QString& path, QString* error);
  ~DbConnection();
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  const QString& path() const { return path_; }

  // Runs `task(db)` on the worker and waits for its result. A task given a closed connection
  // throws DbError. Called from a task of this connection, it runs at once (no deadlock).
  template <class F>
  auto call(F&& task) -> std::invoke_result_t<F, sqlite3*> {
    using R = std::invoke_result_t<F, sqlite3*>;
    if (worker_->on_worker()) return task(checked_db());
    auto job = std::make_shared<std::packaged_task<R()>>(
        [this, t = std::forward<F>(task)]() mutable { return t(checked_db()); });
    auto future = job->get_future();
    worker_->post([job] { (*job)(); });
    return future.get();
  }

  // Closes the connection after the tasks already submitted; later tasks see it closed.
  void close();
  bool is_closed() const;

 private:
  DbConnection() = default;
  sqlite3* checked_db();

  QString path_;
  sqlite3* db_ = nullptr;
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::unique_ptr<SerialWorker> worker_;
};

}  // namespace halv
