#include "storage/db_connection.h"

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <unordered_map>

namespace halv {

DbError::DbError(int code, const QString& message) : std::runtime_error(message.toStdString()), code_(code) {}

namespace sql {
namespace {

[[noreturn]] void fail(sqlite3* db, int rc) {
  throw DbError(rc, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc)));
}

// The prepared statements of the connections that keep theirs, by connection and text. A
// statement in use is taken out, so that a second use at the same moment (a nested call,
// another thread on the same connection) prepares its own instead of sharing it.
class StatementCache {
 public:
  static constexpr std::size_t kMostPerConnection = 64;  // texts built at run time stay bounded

  void keep(sqlite3* db) {
    std::lock_guard lock(mutex_);
    kept_.try_emplace(db);
  }
  // A kept statement for `text`, or null (none kept, or the connection keeps none).
  sqlite3_stmt* take(sqlite3* db, const char* text, bool* keeps) {
    std::lock_guard lock(mutex_);
    const auto conn = kept_.find(db);
    *keeps = conn != kept_.end();
    if (!*keeps) return nullptr;
    const auto it = conn->second.find(std::string_view(text));
    if (it == conn->second.end()) return nullptr;
    sqlite3_stmt* s = it->second;
    conn->second.erase(it);
    return s;
  }
  // Keeps a statement that has been reset; false when it is not wanted (then finalized).
  bool give_back(sqlite3* db, const char* text, sqlite3_stmt* s) {
    std::lock_guard lock(mutex_);
    const auto conn = kept_.find(db);
    if (conn == kept_.end() || conn->second.size() >= kMostPerConnection) return false;
    return conn->second.emplace(std::string(text), s).second;
  }
  void forget(sqlite3* db) {
    std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> statements;
    {
      std::lock_guard lock(mutex_);
      const auto conn = kept_.find(db);
      if (conn == kept_.end()) return;
      statements = std::move(conn->second);
      kept_.erase(conn);
    }
    for (const auto& [text, s] : statements) sqlite3_finalize(s);
  }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::mutex mutex_;
  std::unordered_map<sqlite3*, std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>>> kept_;
};

StatementCache& statement_cache() {
  static StatementCache cache;
  return cache;
}

// One use of a statement: reset and kept again afterwards, or finalized.
struct Stmt {
  sqlite3* db = nullptr;
  const char* text = nullptr;
  sqlite3_stmt* s = nullptr;
  bool keeps = false;
  ~Stmt() {
    if (!s) return;
    if (keeps) {
      // Reset, the statement holds no read transaction or lock while it waits.
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
      if (statement_cache().give_back(db, text, s)) return;
    }
    sqlite3_finalize(s);
  }
};

void prepare(sqlite3* db, const char* text, const QVariantList& params, Stmt& st) {
  st.db = db;
  st.text = text;
  st.s = statement_cache().take(db, text, &st.keeps);
  if (!st.s) {
    const int rc = sqlite3_prepare_v2(db, text, -1, &st.s, nullptr);
    if (rc != SQLITE_OK) fail(db, rc);
  }
  for (int i = 0; i < params.size(); ++i) {
    const QVariant& v = params[i];
    int b = SQLITE_OK;
    const int idx = i + 1;
    if (!v.isValid() || v.isNull()) {
      b = sqlite3_bind_null(st.s, idx);
    } else {
      switch (v.typeId()) {
        case QMetaType::Bool: b = sqlite3_bind_int(st.s, idx, v.toBool() ? 1 : 0); break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong: b = sqlite3_bind_int64(st.s, idx, v.toLongLong()); break;
        case QMetaType::Double:
        case QMetaType::Float: b = sqlite3_bind_double(st.s, idx, v.toDouble()); break;
        case QMetaType::QByteArray: {
          const QByteArray a = v.toByteArray();
          b = sqlite3_bind_blob(st.s, idx, a.constData(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
          break;
        }
        default: {
          const QByteArray u = v.toString().toUtf8();
          b = sqlite3_bind_text(st.s, idx, u.constData(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
        }
      }
    }
    if (b != SQLITE_OK) fail(db, b);
  }
}

QVariant column_value(sqlite3_stmt* s, int c) {
  switch (sqlite3_column_type(s, c)) {
    case SQLITE_INTEGER: return QVariant(static_cast<qlonglong>(sqlite3_column_int64(s, c)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(s, c));
    case SQLITE_TEXT:
      return QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c)),
                                        sqlite3_column_bytes(s, c)));
    case SQLITE_BLOB:
      return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(s, c)), sqlite3_column_bytes(s, c)));
    default: return QVariant();
  }
}

}  // namespace

int exec(sqlite3* db, const char* text, const QVariantList& params) {
  Stmt st;
  prepare(db, text, params, st);
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) fail(db, rc);
  return sqlite3_changes(db);
}

DbRows query(sqlite3* db, const char* text, const QVariantList& params) {
  Stmt st;
  prepare(db, text, params, st);
  DbRows rows;
  int rc = sqlite3_step(st.s);
  // Read after the first step: a kept statement that SQLite prepared again for a changed
  // schema ("SELECT *" after a column was added) has its new columns only from then on.
  const int n = sqlite3_column_count(st.s);
  QStringList names;
  for (int c = 0; c < n; ++c) names << QString::fromUtf8(sqlite3_column_name(st.s, c));
  for (; rc == SQLITE_ROW; rc = sqlite3_step(st.s)) {
    DbRow row;
    for (int c = 0; c < n; ++c) row.insert(names[c], column_value(st.s, c));
    rows.append(std::move(row));
  }
  if (rc != SQLITE_DONE) fail(db, rc);
  return rows;
}

std::optional<DbRow> query_one(sqlite3* db, const char* text, const QVariantList& params) {
  DbRows rows = query(db, text, params);
  if (rows.isEmpty()) return std::nullopt;
  return rows.front();
}

qint64 last_insert_id(sqlite3* db) { return sqlite3_last_insert_rowid(db); }

void keep_statements(sqlite3* db) {
  if (db) statement_cache().keep(db);
}

void close(sqlite3* db) {
  if (!db) return;
  statement_cache().forget(db);
  sqlite3_close_v2(db);
}

bool table_exists(sqlite3* db, const char* table) {
  return query_one(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", {QString::fromUtf8(table)})
      .has_value();
}

QStringList column_names(sqlite3* db, const char* table) {
  QStringList names;
  for (const DbRow& r : query(db, "SELECT name FROM pragma_table_info(?)", {QString::fromUtf8(table)}))
    names << r.value("name").toString();
  return names;
}

Transaction::Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  exec(db_, "COMMIT");
  done_ = true;
}

}  // namespace sql

std::shared_ptr<DbConnection> DbConnection::open(const QString& path, QString* error) {
  std::shared_ptr<DbConnection> conn(new DbConnection());
  conn->path_ = path;
  conn->worker_ = std::make_unique<SerialWorker>("db");
  // Opened on the worker, the one thread that ever uses the connection.
  auto opened = std::make_shared<std::promise<QString>>();
  std::future<QString> result = opened->get_future();
  conn->worker_->post([c = conn.get(), opened] {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(c->path_.toUtf8().constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      const QString e = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
      sqlite3_close(db);
      {
        std::lock_guard lock(c->mutex_);
        c->closed_ = true;
      }
      opened->set_value(e);
      return;
    }
    // A writer on another connection (the break storage, a second storage object) holds
    // the lock only briefly; wait for it instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    sql::keep_statements(db);
    c->db_ = db;
    opened->set_value(QString());
  });
  const QString err = result.get();
  if (!err.isEmpty()) {
    if (error) *error = err;
    return nullptr;
  }
  return conn;
}

DbConnection::~DbConnection() {
  close();
  worker_.reset();  // runs what is still queued, then ends the thread
}

sqlite3* DbConnection::checked_db() {
  if (!db_) throw DbError(SQLITE_MISUSE, QStringLiteral("connection is closed"));
  return db_;
}

void DbConnection::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  auto finish = [this] {
    sql::close(db_);
    db_ = nullptr;
  };
  if (worker_->on_worker()) {
    finish();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  worker_->post([finish, done] {
    finish();
    done->set_value();
  });
  f.wait();
}

bool DbConnection::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace halv
