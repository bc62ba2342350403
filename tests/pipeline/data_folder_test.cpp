// The files the program keeps of its own (the job in progress, the job journals, the job
// reports) lie under its data folder beside jobs_storage.db, whichever folder it was started
// from: a job started from one folder is resumed when the program starts from another, and
// nothing lands in the folder it was started from.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/jobs/job_event_logger.h"
#include "app/jobs/job_tracker.h"
#include "app/jobs/simple_job_tracker.h"
#include "app/reports/post_job_report.h"
#include "app_test_support.h"
#include "storage/jobs_storage.h"

using namespace halv;

TEST(DataFolder, JobFileJournalsAndReportsLieBesideTheDatabaseWhereverTheProgramStarts) {
  app_testing::ensure_app();
  const QString data = QFileInfo(default_db_path()).absolutePath();
  const QString start_folder_before = QDir::currentPath();
  for (const char* start : {"first", "second"}) {
    SCOPED_TRACE(start);
    QTemporaryDir started_from;
    ASSERT_TRUE(QDir::setCurrent(started_from.path()));
    JobTracker tracker;
    JobEventLogger journals;
    post_job::JobReportManager reports;
    EXPECT_EQ(QFileInfo(tracker.simple_tracker().job_file()).absoluteFilePath(), data + "/storage/current_job.json");
    EXPECT_EQ(QFileInfo(journals.storage_dir()).absoluteFilePath(), data + "/storage/job_events");
    EXPECT_EQ(QFileInfo(reports.folder()).absoluteFilePath(), data + "/storage/job_reports");
    EXPECT_TRUE(QFileInfo(data + "/storage/job_events").isDir());
    EXPECT_TRUE(QFileInfo(data + "/storage/job_reports").isDir());
    EXPECT_TRUE(QDir(started_from.path()).isEmpty()) << QDir(started_from.path()).entryList().join(", ").toStdString();
    ASSERT_TRUE(QDir::setCurrent(start_folder_before));
  }
}
