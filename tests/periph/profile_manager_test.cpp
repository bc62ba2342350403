// The profile manager over a fixture documents folder and a real job database file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <stdexcept>

#include "app_test_support.h"
#include "app/settings_manager.h"
#include "core/profiles/profile_manager.h"
#include "ui/pages/dialog_hooks.h"
#include "ui/pages/folders_dialog.h"

using halv::ProfileManager;
using namespace std::chrono_literals;

namespace {

// Drives a profile manager with a hand-moved clock, a temporary documents folder and a real
// database file. A test writes a game log naming a profile, moves the clock and asks through one
// of two paths: detection, which registers the profile in the database, or the periodic check,
// which leaves the database alone and reports switches. Both hold back a new look at the log for
// five seconds after a success. The last two tests also use the home folder and the application
// settings, which outlive the fixture, so they clear what they depend on first.
class ProfileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    ASSERT_TRUE(dir.isValid());
    docs = dir.path() + "/Euro Truck Simulator 2";
    QDir().mkpath(docs);
    storage = std::make_unique<halv::JobsStorage>(dir.path() + "/jobs_storage.db");
    ASSERT_TRUE(storage->initialize());
  }
  // The game names the profile it loads; hex of "John" / "Anna".
  void game_loads(const char* hex_id, const QString& folder = {}) {
    QDir().mkpath(folder.isEmpty() ? docs : folder);
    QFile log((folder.isEmpty() ? docs : folder) + "/game.log.txt");
    // Truncation drops the previous profile line, so a second call switches the profile instead of
    // adding to the log. A failed assertion here leaves only this helper; the calling test runs
    // on.
    ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
    log.write(QByteArray("00:00:00.000 : [sys] start\n00:00:01.000 : Loading 'profiles/") + hex_id +
              "/profile.sii'\n00:00:02.000 : [mat] ok\n");
  }
  // The clock lambda reads the fixture's member on every call, so a later change of the time
  // reaches a manager already built. The manager also gets a bare pointer to the storage, so it
  // must not outlive the fixture.
  ProfileManager make() {
    return ProfileManager(storage.get(), docs, [this] { return now; });
  }

  QTemporaryDir dir;
  QString docs;
  std::unique_ptr<halv::JobsStorage> storage;
  // Starts at the clock's epoch. The tests depend on differences only, and a first detection at
  // time zero must not pass for a cached one.
  std::chrono::steady_clock::time_point now{};
};

TEST_F(ProfileManagerTest, DetectionRegistersTheProfileAndIsCachedForFiveSeconds) {
  ProfileManager manager = make();
  EXPECT_EQ(manager.get_current_profile(), std::nullopt);
  game_loads("4A6F686E");
  EXPECT_EQ(manager.detect_profile(), QString("John"));
  EXPECT_EQ(manager.get_current_profile_id(), QString("4A6F686E"));
  const auto row = storage->get_profile_by_name("John");
  ASSERT_TRUE(row.has_value());
  // The row that detection wrote is found again; a second row for John would carry another id.
  EXPECT_EQ(manager.get_or_create_profile("John")->value("profile_id"), row->value("profile_id"));

  // Within 5 s the detector is not asked again, whatever the log says now.
  game_loads("416E6E61");
  // The cache was filled at time 0, so its age is 4.9 s here and John stands although the log
  // names Anna. The 100 ms added below make it exactly 5.0 s, which already counts as expired.
  now += 4900ms;
  app_testing::LogCapture log;
  EXPECT_EQ(manager.detect_profile(), QString("John"));
  EXPECT_TRUE(log.contains("[ProfileManager] Using cached profile: John (age: 4.9s)")) << log.dump();
  now += 100ms;
  EXPECT_EQ(manager.detect_profile(), QString("Anna"));
  EXPECT_TRUE(storage->get_profile_by_name("Anna").has_value());
  EXPECT_TRUE(log.contains("[ProfileManager] Profile changed: John → Anna"));
  // invalidate_cache forces the next detection to read the log.
  game_loads("4A6F686E");
  // No time has passed since Anna was cached, so without this call the answer would still be Anna.
  manager.invalidate_cache();
  EXPECT_EQ(manager.detect_profile(), QString("John"));
}

// The callback runs inside the check, before it returns, which is why the collected calls can be
// read straight after it.
TEST_F(ProfileManagerTest, PeriodicCheckReportsASwitchToTheCallbackOnly) {
  ProfileManager manager = make();
  std::vector<std::pair<QString, QString>> calls;
  manager.set_on_profile_changed([&](const QString& a, const QString& b) { calls.emplace_back(a, b); });

  // No game log yet: nothing, and the next tick asks again at once.
  EXPECT_EQ(manager.check_profile_change_sync(), std::nullopt);
  game_loads("4A6F686E");
  // The first detection after start takes the profile without a callback.
  EXPECT_EQ(manager.check_profile_change_sync(), std::nullopt);
  // The clock has not moved since the check that found no log, so a failed look does not start the
  // five-second wait.
  EXPECT_EQ(manager.get_current_profile(), QString("John"));
  EXPECT_TRUE(calls.empty());

  game_loads("416E6E61");
  // The wait counts from John's detection at 0 s: 4 s is too early, and one second more reaches
  // the limit exactly.
  now += 4s;
  EXPECT_EQ(manager.check_profile_change_sync(), std::nullopt);  // too soon
  now += 1s;
  const auto change = manager.check_profile_change_sync();
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(*change, std::make_pair(QString("John"), QString("Anna")));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], *change);
  EXPECT_EQ(manager.get_current_profile_id(), QString("416E6E61"));
  // This path never writes the database.
  EXPECT_FALSE(storage->get_profile_by_name("Anna").has_value());

  // The same profile again: nothing reported.
  now += 5s;
  EXPECT_EQ(manager.check_profile_change_sync(), std::nullopt);
  EXPECT_EQ(calls.size(), 1u);

  // The log loses its profile line: the last profile stays and the next tick asks again.
  QFile(docs + "/game.log.txt").remove();
  now += 5s;
  EXPECT_EQ(manager.check_profile_change_sync(), std::nullopt);
  EXPECT_EQ(manager.get_current_profile(), QString("Anna"));
  game_loads("4A6F686E");
  // Again no clock step after the failed check, so a switch reported here proves that the failure
  // left the wait open. The comparison is with Anna, the last profile known.
  EXPECT_TRUE(manager.check_profile_change_sync().has_value());
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ProfileManagerTest, AFailingCallbackStillReportsTheSwitch) {
  ProfileManager manager = make();
  // The exception must stop inside the manager: its text goes to the log, while the new profile is
  // kept and the switch is still returned.
  manager.set_on_profile_changed([](const QString&, const QString&) { throw std::runtime_error("panel gone"); });
  game_loads("4A6F686E");
  // This first check only sets John as the starting point and does not reach the callback; the
  // throw comes with the switch to Anna.
  manager.check_profile_change_sync();
  game_loads("416E6E61");
  now += 5s;
  app_testing::LogCapture log;
  EXPECT_TRUE(manager.check_profile_change_sync().has_value());
  EXPECT_TRUE(log.contains("[ProfileManager] Callback error: panel gone"));
  EXPECT_EQ(manager.get_current_profile(), QString("Anna"));
}

TEST_F(ProfileManagerTest, ADatabaseFailureLeavesTheProfileForThePeriodicCheck) {
  // A database file that cannot be opened: its folder is a plain file.
  QFile blocker(dir.path() + "/not-a-folder");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  halv::JobsStorage broken(dir.path() + "/not-a-folder/jobs_storage.db");
  // Built by hand because make() would pass the working storage.
  ProfileManager manager(&broken, docs, [this] { return now; });
  game_loads("4A6F686E");
  EXPECT_EQ(manager.detect_profile(), std::nullopt);
  // The log names John, yet he is not kept as current when he could not be registered. Otherwise
  // the periodic check below would see nothing new to take.
  EXPECT_EQ(manager.get_current_profile(), std::nullopt);
  EXPECT_EQ(manager.check_profile_change_sync(), std::nullopt);
  EXPECT_EQ(manager.get_current_profile(), QString("John"));
}

TEST_F(ProfileManagerTest, GamePathIsFoundOrDefaulted) {
  const QString local = QDir::homePath() + "/.local/share";
  // Both candidate folders must be gone, or one left by another test would be found and the
  // default branch would not run.
  QDir(local + "/Euro Truck Simulator 2").removeRecursively();
  QDir(local + "/American Truck Simulator").removeRecursively();
  {
    app_testing::LogCapture log;
    ProfileManager manager(storage.get());
    EXPECT_EQ(manager.game_path(), local + "/Euro Truck Simulator 2");
    EXPECT_TRUE(log.contains("[ProfileManager] Could not auto-detect game path, using default: " + manager.game_path()));
    EXPECT_EQ(manager.detect_profile(), std::nullopt);
    EXPECT_TRUE(manager.get_all_profiles().isEmpty());
  }
  // With no Euro Truck Simulator 2 folder present the search goes on to this one. The profile's
  // folder name is the hex of its name, so the listing can show John without a log or save file.
  QDir().mkpath(local + "/American Truck Simulator/profiles/4A6F686E");
  app_testing::LogCapture log;
  ProfileManager manager(storage.get());
  EXPECT_EQ(manager.game_path(), local + "/American Truck Simulator");
  EXPECT_TRUE(log.contains("[ProfileManager] Auto-detected ATS path: " + manager.game_path()));
  EXPECT_EQ(manager.get_all_profiles(), (QList<halv::DetectedProfile>{{"4A6F686E", "John"}}));
}

TEST_F(ProfileManagerTest, TheFolderChosenInTheFoldersDialogIsReadFromItsSave) {
  const QString found = QDir::homePath() + "/.local/share/Euro Truck Simulator 2";
  // The spaces and Polish letters check that the path survives the way through the dialog and the
  // settings unchanged.
  const QString chosen = dir.path() + "/Gry Łódź/ETS 2";
  QDir(found).removeRecursively();
  game_loads("4A6F686E", found);  // John plays where the game keeps its folder by default
  game_loads("416E6E61", chosen);  // Anna's folder lies where the player keeps it
  QDir().mkpath(chosen + "/profiles/416E6E61");
  // A folder choice saved earlier would win over the one found, so the settings group is emptied
  // before the manager is built.
  halv::get_settings().remove("folders");
  halv::dialog_hooks().message = [](QWidget*, QMessageBox::Icon, const QString&, const QString&) {};

  // No path is given, so the manager looks for the folder itself, but still on the fixture's
  // clock.
  ProfileManager manager(storage.get(), std::nullopt, [this] { return now; });
  EXPECT_EQ(manager.game_path(), found);
  EXPECT_EQ(manager.check_profile_change_sync(), std::nullopt);
  EXPECT_EQ(manager.get_current_profile(), QString("John"));

  app_testing::LogCapture log;
  {
    halv::FoldersDialog dialog;
    dialog.ets2_field()->setText(chosen);
    dialog.show();
    app_testing::spin(50);
    ASSERT_TRUE(dialog.grab().save(app_testing::screenshots_dir("periph") + "/folders_dialog_chosen.png"));
    dialog.save_button()->click();
  }
  // Nobody tells the manager about the save. It picks up the new folder on the next check that is
  // due, and the switch follows from that folder's log naming Anna.
  now += 5s;
  const auto change = manager.check_profile_change_sync();
  ASSERT_TRUE(change.has_value()) << log.dump();
  EXPECT_EQ(*change, std::make_pair(QString("John"), QString("Anna")));
  EXPECT_EQ(manager.game_path(), chosen);
  EXPECT_TRUE(log.contains("[ProfileManager] Chosen game path: " + chosen)) << log.dump();
  EXPECT_FALSE(log.contains("game.log.txt not found")) << log.dump();
  EXPECT_EQ(manager.get_all_profiles(), (QList<halv::DetectedProfile>{{"416E6E61", "Anna"}}));

  // A manager started after the save reads the chosen folder from the start.
  EXPECT_EQ(ProfileManager(storage.get()).game_path(), chosen);

  // The choice cleared: the folder found for the game again.
  {
    halv::FoldersDialog dialog;
    // Saving an empty field withdraws the choice, so the next due check returns to the found
    // folder and John's log.
    dialog.ets2_field()->clear();
    dialog.save_button()->click();
  }
  now += 5s;
  EXPECT_TRUE(manager.check_profile_change_sync().has_value());
  EXPECT_EQ(manager.game_path(), found);
  EXPECT_EQ(manager.get_current_profile(), QString("John"));
  // The settings are shared by the whole process, so the group is removed again for the tests that
  // follow.
  halv::get_settings().remove("folders");
}

}  // namespace
