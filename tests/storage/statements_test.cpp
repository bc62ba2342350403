// A long-lived connection keeps its statements prepared between uses: each use must still be
// a use of its own (fresh bindings, the schema as it is now, no lock held afterwards), and a
// close must really close the file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sqlite3.h>

#include "storage/db_connection.h"

namespace halv {
namespace {

class KeptStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath("kept.db");
    QString error;
    conn_ = DbConnection::open(path_, &error);
    ASSERT_TRUE(conn_) << error.toStdString();
    conn_->call([](sqlite3* db) { return sql::exec(db, "CREATE TABLE t (a INTEGER UNIQUE)"); });
  }
  int exec(const char* text, const QVariantList& params = {}) {
    return conn_->call([&](sqlite3* db) { return sql::exec(db, text, params); });
  }
  DbRows query(const char* text) {
    return conn_->call([&](sqlite3* db) { return sql::query(db, text); });
  }
  // Whether this process still has the database file open.
  bool file_open() const {
    const QString target = QFileInfo(path_).canonicalFilePath();
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::Files | QDir::System)) {
      if (fd.symLinkTarget() == target) return true;
    }
    return false;
  }

  QTemporaryDir dir_;
  QString path_;
  std::shared_ptr<DbConnection> conn_;
};

TEST_F(KeptStatements, EachUseBindsAfreshAndSeesTheSchemaAsItIsNow) {
  const char* insert = "INSERT INTO t (a) VALUES (?)";
  EXPECT_EQ(exec(insert, {5}), 1);
  EXPECT_EQ(exec(insert, {}), 1) << "a parameter not given binds NULL, not the last use's value";
  EXPECT_THROW(exec(insert, {5}), DbError);
  EXPECT_EQ(exec(insert, {6}), 1) << "a statement that failed is usable again";

  const char* all = "SELECT * FROM t ORDER BY a";
  DbRows rows = query(all);
  ASSERT_EQ(rows.size(), 3);
  EXPECT_TRUE(rows[0].value("a").isNull());
  EXPECT_EQ(rows[1].value("a").toInt(), 5);
  EXPECT_EQ(rows[2].value("a").toInt(), 6);

  exec("ALTER TABLE t ADD COLUMN b INTEGER DEFAULT 7");
  rows = query(all);
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0].value("b").toInt(), 7);
}

TEST_F(KeptStatements, NoLockIsHeldBetweenUsesAndACloseClosesTheFile) {
  exec("INSERT INTO t (a) VALUES (1)");
  ASSERT_EQ(query("SELECT a FROM t").size(), 1);

  // Another connection that will not wait gets the file to itself at once.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.toUtf8().constData(), &other), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO t (a) VALUES (2); COMMIT", nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(other);
  sqlite3_close(other);
  EXPECT_EQ(query("SELECT a FROM t").size(), 2);

  EXPECT_TRUE(file_open());
  conn_->close();
  EXPECT_FALSE(file_open()) << "the kept statements were finalized with the connection";
  EXPECT_THROW(query("SELECT a FROM t"), DbError);
}

}  // namespace
}  // namespace halv
