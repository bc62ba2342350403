// Job journals and deliveries not stored yet are their driver's, as the job database is: a
// login sends and stores only its own user's (the launcher in this process, logged in to the
// local HTTPS backend), never those of another user who drove on this computer before.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/jobs/job_event_logger.h"
#include "app/launcher/launcher.h"
#include "app/launcher/pending_deliveries.h"
#include "app/online/sync_manager.h"
#include "app_test_support.h"
#include "backend_fixture.h"
#include "storage/jobs_storage.h"
#include "ui/main_window/modern_main_window.h"

using namespace halv;

namespace {

QString write_journal(const QString& dir, const QString& uuid) {
  QDir().mkpath(dir);
  const QString path = QDir(dir).filePath("2026-12-28_" + uuid + ".json");
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QJsonDocument(QJsonObject{{"job_uuid", uuid}, {"profile_name", "Driver"}, {"events", QJsonArray()}})
              .toJson());
  return path;
}

}  // namespace

TEST(JournalOwner, ALoginSendsItsOwnJournalsAndNeverAnotherUsers) {
  app_testing::LogCapture log;
  const auto backend = backend_testing::start_backend();
  ASSERT_TRUE(backend);
  backend_testing::trust(*backend);
  backend->with_store([](backend_testing::Store& s) {
    backend_testing::User second;
    second.username = "second";
    second.password = "pw-2";
    second.token = "tok-43";
    second.display_name = "Second S";
    second.user_id = 43;
    s.users.append(second);
  });

  // The computer as the second user finds it: the first user (42) drove and deleted the job
  // database as told; a database of the second user holds one job they drove while offline.
  const QString root = JobEventLogger::default_journal_dir();
  const QString first_users = write_journal(user_journal_dir(root, 42), "job-of-42");
  const QString nobodys = write_journal(root, "job-of-42-earlier-version");
  const QString seconds_offline = write_journal(root, "job-of-43-offline");
  {
    JobsStorage db;
    ASSERT_TRUE(db.initialize());
    ASSERT_EQ(check_user_binding(*db.connection(), 43, "x"), UserBindingResult::allowed);
    ASSERT_TRUE(db.add_job({{"source_city", "Praha"}, {"destination_city", "Berlin"}, {"cargo", "Apples"},
                            {"distance_km", 8.0}, {"job_uuid", "job-of-43-offline"}}));
    db.close();
  }

  // Two deliveries the game reported that no database took yet: one of each user.
  auto delivery = [](const QString& from, const QString& row_uuid) {
    DeliveryFigures f;
    f.job.from_city = from;
    f.job.to_city = "Berlin";
    f.job.cargo = "Apples";
    f.job.income = 12500;
    f.driven_km = 8.0;
    f.row_uuid = row_uuid;
    return f;
  };
  {
    PendingDeliveries pending(QFileInfo(default_db_path()).absolutePath());
    pending.set_owner(42);
    pending.add(delivery("Dresden", "delivered-by-42"));
    pending.set_owner(43);
    pending.add(delivery("Praha", "delivered-by-43"));
  }

  auto client = backend_testing::make_client(*backend);
  ASSERT_FALSE(client->login("second", "pw-2", "hw-0123456789").contains("error"));
  const BackendSession session = BackendSession::from_client(client);
  ASSERT_EQ(session.user_id, 43);
  Launcher launcher(QString(), &session, nullptr);
  ASSERT_EQ(launcher.start(), 0) << log.dump();
  EXPECT_EQ(get_event_logger()->storage_dir().toStdString(), user_journal_dir(root, 43).toStdString()) << "this user's journals go apart";
  ASSERT_TRUE(app_testing::wait_until([&] { return log.contains("[SYNC_MANAGER] Sync process finished"); }, 60000))
      << log.dump();

  const auto uploads = backend->requests_to("/job/log/submit");
  ASSERT_EQ(uploads.size(), 1) << log.dump();
  EXPECT_EQ(uploads[0].json().value("job_uuid").toString(), "job-of-43-offline");
  EXPECT_EQ(uploads[0].json().value("driver_id").toInt(), 43);
  EXPECT_EQ(uploads[0].header("Authorization"), "Bearer tok-43");
  EXPECT_TRUE(QFileInfo::exists(first_users)) << "the first user's journal stays for them";
  EXPECT_TRUE(QFileInfo::exists(nobodys)) << "a journal of no known user stays where it was";
  EXPECT_FALSE(QFileInfo::exists(seconds_offline));
  EXPECT_TRUE(QFileInfo::exists(QDir(user_journal_dir(root, 43)).filePath("synced/" + QFileInfo(seconds_offline).fileName())));

  // The second user's delivery is stored in their database; the first user's stays waiting.
  EXPECT_TRUE(app_testing::wait_until([&] { return launcher.storage()->get_completed_job_by_uuid("delivered-by-43").has_value(); },
                                      30000))
      << log.dump();
  EXPECT_FALSE(launcher.storage()->get_completed_job_by_uuid("delivered-by-42").has_value());
  EXPECT_TRUE(log.contains("[DELIVERY] A delivered job of user 42 kept for them: Dresden -> Berlin")) << log.dump();
  for (const auto& r : backend->requests_to("/rankings/zorvik/submit"))
    EXPECT_NE(r.json().value("source_city").toString(), "Dresden");

  launcher.main_window()->close();
  EXPECT_EQ(launcher.shutdown(0), 0);
  PendingDeliveries left(QFileInfo(default_db_path()).absolutePath());
  ASSERT_EQ(left.all().size(), 1);
  EXPECT_EQ(left.all()[0].figures.row_uuid, "delivered-by-42");
  EXPECT_EQ(left.all()[0].owner, 42);
}
