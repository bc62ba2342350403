// The reports database on a real SQLite file: tables, records, JSON fields, unknown keys, a
// corrupt file, the worker that takes the program's writes.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app_test_support.h"
#include "storage/report_storage.h"

using namespace halv;

namespace {

struct Folder {
  QTemporaryDir dir;
  QString path() const { return dir.filePath("reports_v2.db"); }
};

int count_rows(const QString& path, const char* table) {
  sqlite3* db = nullptr;
  sqlite3_open(path.toUtf8().constData(), &db);
  sqlite3_stmt* st = nullptr;
  const std::string text = std::string("SELECT COUNT(*) FROM ") + table;
  int n = -1;
  if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

// How many of this process's open files are `path` (its journal not counted).
int open_handles(const QString& path) {
  const QString target = QFileInfo(path).canonicalFilePath();
  int n = 0;
  for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
    if (fd.symLinkTarget() == target) ++n;
  return n;
}

QString raw_text(const QString& path, const char* query) {
  sqlite3* db = nullptr;
  sqlite3_open(path.toUtf8().constData(), &db);
  sqlite3_stmt* st = nullptr;
  QString out;
  if (sqlite3_prepare_v2(db, query, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

}  // namespace

TEST(ReportStorage, NewFileGetsBothTablesAndReopeningChangesNothing) {
  Folder f;
  {
    ReportStorage store(f.path());
    ASSERT_TRUE(store.ok());
    EXPECT_GT(store.create_job_report({{"status", "ACTIVE"}}), 0);
  }
  ReportStorage again(f.path());
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(count_rows(f.path(), "job_reports"), 1);
  EXPECT_EQ(count_rows(f.path(), "daily_reports"), 0);
}

TEST(ReportStorage, RecordsComeBackWithDecodedListsAndTimes) {
  Folder f;
  ReportStorage store(f.path());
  const QVariantList events{QVariantMap{{"type", "fine"}, {"description", "Mandat ż"}, {"amount", 12.5}}};
  const qint64 id = store.create_daily_report({{"date", "2026-12-21"}, {"events", events}, {"violations", QVariantList()}});
  ASSERT_GT(id, 0);
  // Kept as the reports database writes JSON: non-ASCII as it is, ", " and ": ".
  EXPECT_EQ(raw_text(f.path(), "SELECT events FROM daily_reports"),
            QString::fromUtf8(R"([{"amount": 12.5, "description": "Mandat ż", "type": "fine"}])"));
  auto rec = store.get_daily_report(id);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->value("events").toList(), events);
  EXPECT_EQ(rec->value("violations").toList(), QVariantList());
  EXPECT_TRUE(rec->value("jobs_completed").isNull());
  EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(rec->value("created_at").toString()).hasMatch())
      << rec->value("created_at").toString().toStdString();
  EXPECT_EQ(rec->value("status").toString(), "ACTIVE");

  store.update_daily_report(id, {{"violations", QVariantList{QVariantMap{{"description", "x"}}}}});
  rec = store.get_daily_report(id);
  EXPECT_EQ(rec->value("violations").toList().size(), 1);
  EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d").match(rec->value("updated_at").toString()).hasMatch())
      << rec->value("updated_at").toString().toStdString();
  EXPECT_FALSE(store.get_daily_report(id + 100));
}

TEST(ReportStorage, ActiveAndHistoryAreNewestFirst) {
  Folder f;
  ReportStorage store(f.path());
  const qint64 a = store.create_job_report({{"status", "ACTIVE"}, {"cargo", "A"}});
  const qint64 b = store.create_job_report({{"status", "ACTIVE"}, {"cargo", "B"}});
  store.create_job_report({{"status", "COMPLETED"}, {"cargo", "C"}});
  ASSERT_GT(b, a);
  EXPECT_EQ(store.get_active_job_report()->value("id").toLongLong(), b);
  const auto history = store.get_job_reports_history(2);
  ASSERT_EQ(history.size(), 2);
  EXPECT_EQ(history[0].value("cargo").toString(), "C");
  EXPECT_EQ(history[1].value("cargo").toString(), "B");
  EXPECT_FALSE(store.get_active_daily_report());
}

TEST(ReportStorage, UnknownKeysAreDroppedAndLoggedAndValuesStayValues) {
  Folder f;
  ReportStorage store(f.path());
  app_testing::LogCapture log;
  // A key shaped like SQL must never reach the statement, and a value is only ever a value.
  const QString evil = "cargo\") VALUES ('x'); DROP TABLE job_reports; --";
  const qint64 id = store.create_job_report({{"status", "ACTIVE"}, {evil, "boom"}, {"cargo", "'); DROP TABLE x; --"}});
  ASSERT_GT(id, 0);
  EXPECT_TRUE(log.contains("[REPORT_STORAGE] Ignoring unknown column")) << log.dump();
  store.update_job_report(id, {{"no_such_column", 1}, {"profit", 5.0}});
  auto rec = store.get_job_report(id);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->value("cargo").toString(), "'); DROP TABLE x; --");
  EXPECT_DOUBLE_EQ(rec->value("profit").toDouble(), 5.0);
  EXPECT_FALSE(rec->contains("no_such_column"));
  EXPECT_EQ(count_rows(f.path(), "job_reports"), 1);
}

TEST(ReportStorage, FailuresGiveTheirValuesAndLogLines) {
  Folder f;
  ReportStorage store(f.path());
  app_testing::LogCapture log;
  // status is NOT NULL: the row is refused whole.
  EXPECT_EQ(store.create_job_report({{"cargo", "x"}}), -1);
  EXPECT_TRUE(log.contains("[REPORT_STORAGE] Failed to create job report:")) << log.dump();
  EXPECT_EQ(count_rows(f.path(), "job_reports"), 0);

  // Text in a JSON field that is not JSON: the read fails rather than hand out a damaged list.
  const qint64 id = store.create_job_report({{"status", "ACTIVE"}, {"cost_events", "not json ["}});
  EXPECT_FALSE(store.get_job_report(id));
  EXPECT_TRUE(log.contains(QString("[REPORT_STORAGE] Failed to get job report %1:").arg(id))) << log.dump();
}

TEST(ReportStorage, CorruptFileIsReportedAndLeftAsItWas) {
  Folder f;
  QFile file(f.path());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  const QByteArray junk(4096, 'x');
  file.write(junk);
  file.close();
  app_testing::LogCapture log;
  ReportStorage store(f.path());
  EXPECT_FALSE(store.ok());
  EXPECT_TRUE(log.contains("[REPORT_STORAGE] Database initialization failed:")) << log.dump();
  EXPECT_EQ(store.create_daily_report({{"date", "2026-12-21"}}), -1);
  EXPECT_TRUE(store.get_job_reports_history().isEmpty());
  EXPECT_FALSE(store.get_active_daily_report());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), junk);
}

// The program's writes go through the database's worker: a step that meets the file held by
// another program runs again once it is free, what was posted after it waits its turn, and a
// step refused for its own content runs once.
TEST(ReportStorage, AStepThatMeetsAHeldFileRunsAgainWhenItIsFreeAndTheOrderHolds) {
  Folder f;
  ReportStorage store(f.path());
  const qint64 id = store.create_daily_report({{"date", "2026-12-28"}, {"status", "ACTIVE"}});
  ASSERT_GE(id, 0);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(f.path().toUtf8().constData(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  app_testing::LogCapture log;
  std::atomic<int> first_runs{0}, refused_runs{0};
  QStringList order;  // touched by the worker only, read after wait_for_writes
  store.post([&] {
    ++first_runs;
    if (store.update_daily_report(id, {{"start_game_time", "08:00"}})) order << "first";
  });
  store.post([&] {
    ++refused_runs;
    store.create_job_report({{"cargo", "x"}});  // no status: refused whatever the file's state
  });
  store.post([&] {
    if (store.update_daily_report(id, {{"end_game_time", "09:00"}})) order << "second";
  });
  ASSERT_TRUE(app_testing::wait_until([&] { return log.contains("[REPORT_STORAGE] Failed to update daily report"); }, 30000))
      << log.dump();
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  store.wait_for_writes();
  EXPECT_GE(first_runs.load(), 2) << "run again after the held file";
  EXPECT_EQ(refused_runs.load(), 1);
  EXPECT_EQ(order, (QStringList{"first", "second"}));
  const auto row = store.get_daily_report(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value("start_game_time").toString(), "08:00");
  EXPECT_EQ(row->value("end_game_time").toString(), "09:00");
}

// The day's figures are written every game minute: on the worker the operations share one
// connection, which stays open between steps and closes with the storage. Each write is still
// committed on its own (another connection sees it at once); callers on other threads open and
// close their own.
TEST(ReportStorage, TheWorkersStepsShareOneOpenConnectionAndEveryWriteIsCommitted) {
  Folder f;
  auto store = std::make_unique<ReportStorage>(f.path());
  const qint64 id = store->create_daily_report({{"date", "2026-12-28"}, {"status", "ACTIVE"}});
  ASSERT_GE(id, 0);
  EXPECT_EQ(open_handles(f.path()), 0) << "the caller's own connection is closed";
  struct Seen {
    int handles = -1;
    QString other_sees;
  };
  Seen seen[3];
  const char* const times[] = {"08:00", "08:01", "08:02"};
  for (int i = 0; i < 3; ++i) {
    store->post([&, i] {
      ASSERT_TRUE(store->get_daily_report(id));
      ASSERT_TRUE(store->update_daily_report(id, {{"end_game_time", times[i]}}));
      seen[i].handles = open_handles(f.path());
      seen[i].other_sees = raw_text(f.path(), "SELECT end_game_time FROM daily_reports");
    });
  }
  store->wait_for_writes();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].handles, 1) << "step " << i;
    EXPECT_EQ(seen[i].other_sees, times[i]) << "step " << i;
  }
  EXPECT_EQ(open_handles(f.path()), 1) << "kept open between steps";
  store.reset();
  EXPECT_EQ(open_handles(f.path()), 0);
  EXPECT_EQ(raw_text(f.path(), "SELECT end_game_time FROM daily_reports"), "08:02");
}
