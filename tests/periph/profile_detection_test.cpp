// Profile and folder detection over a documents tree that each test builds in its own HOME.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app_test_support.h"
#include "app/settings_manager.h"
#include "core/profile_detection.h"

using halv::DetectedProfile;
using halv::ProfileDetector;
using halv::SteamDetector;

namespace {

QString home() { return QDir::homePath(); }

void write_file(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(bytes);
}

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    // Every test starts from an empty home.
    for (const char* sub : {".local", "Documents", ".steam", ".config", "Moved", "games"})
      QDir(home() + "/" + sub).removeRecursively();
    docs = home() + "/.local/share/Euro Truck Simulator 2";
    QDir().mkpath(docs);
  }
  QString docs;
};

using ProfileDetectionTest = Fixture;

TEST_F(ProfileDetectionTest, ActiveProfileFromTheLog) {
  const QByteArray filler = QByteArray("00:00:01.000 : [sound] nothing to see\n").repeated(1001);
  struct Case {
    const char* what;
    QByteArray log;
    const char* id;  // nullptr: nothing detected
    const char* name;
  } cases[] = {
      {"profile.sii path", "00:01 : Loading 'profiles/4A6F686E/profile.sii'\n", "4A6F686E", "John"},
      {"save path, backslashes, CRLF", "x\r\n00:02 : loading C:\\ets\\profiles\\4d6172656b\\save\\quick\r\n",
       "4d6172656b", "Marek"},
      {"later line wins though only the third pattern matches",
       "profiles/4A6F686E/profile.sii\n[PROFILE] switched to 416e6e612d4d617269610000\n", "416e6e612d4d617269610000",
       "Anna-Maria"},
      {"odd number of digits keeps the id as name", "profiles/4A6F686/save/x\n", "4A6F686", "4A6F686"},
      {"bytes above 127 are dropped", "profiles/C3A96162/profile.sii\n", "C3A96162", "ab"},
      {"only unprintable bytes give the id", "profiles/0000/profile.sii\n", "0000", "0000"},
      {"profile line beyond the last 1000 lines", "profiles/4A6F686E/profile.sii\n" + filler, nullptr, nullptr},
      {"profile line just inside the last 1000", "profiles/4A6F686E/profile.sii\n" + filler.mid(2 * filler.indexOf('\n') + 2),
       "4A6F686E", "John"},
      {"no profile line", "00:00 : [sys] started\n00:01 : [profile] none\n", nullptr, nullptr},
      {"empty log", "", nullptr, nullptr},
      {"binary log", QByteArray("\x00\xff\xfe\x01profiles/\x00/save\x80\x81", 20).repeated(50), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(docs + "/game.log.txt", c.log);
    app_testing::LogCapture log;
    ProfileDetector detector(docs);
    const auto found = detector.detect_active_profile();
    if (!c.id) {
      EXPECT_FALSE(found.has_value());
      EXPECT_TRUE(log.contains("No profile ID found in game.log.txt")) << log.dump();
      continue;
    }
    ASSERT_TRUE(found.has_value()) << log.dump();
    EXPECT_EQ(found->id, QString(c.id));
    EXPECT_EQ(found->name, QString(c.name));
  }
}

TEST_F(ProfileDetectionTest, ReportsAProfileOnlyWhenItChangesAndSurvivesAMissingLog) {
  ProfileDetector detector(docs);
  {
    app_testing::LogCapture log;
    EXPECT_FALSE(detector.detect_active_profile().has_value());
    EXPECT_TRUE(log.contains("game.log.txt not found at: " + docs + "/game.log.txt"));
  }
  // A folder where the log should be is no log.
  QDir().mkpath(docs + "/game.log.txt");
  EXPECT_FALSE(detector.detect_active_profile().has_value());
  QDir(docs + "/game.log.txt").removeRecursively();
  write_file(docs + "/game.log.txt", "profiles/4A6F686E/profile.sii\n");
  app_testing::LogCapture log;
  EXPECT_EQ(detector.detect_active_profile(), (DetectedProfile{"4A6F686E", "John"}));
  EXPECT_EQ(detector.detect_active_profile(), (DetectedProfile{"4A6F686E", "John"}));
  EXPECT_EQ(log.count("✅ Detected active profile: John (4A6F686E...)"), 1);
}

// Asked every few seconds for hours while the game has never run: each state is logged once,
// when it begins, not at every ask.
TEST_F(ProfileDetectionTest, EachStateOfTheLogIsLoggedOncePerChange) {
  ProfileDetector detector(docs);
  const QString missing = "game.log.txt not found at: " + docs + "/game.log.txt";
  const QString no_profile = "No profile ID found in game.log.txt";
  const QString found = "✅ Detected active profile: John (4A6F686E...)";
  struct Step {
    const char* log;  // the game log's text; nullptr: no log
    int missing, no_profile, found;  // lines logged so far
  } steps[] = {
      {nullptr, 1, 0, 0},
      {"nothing of a profile\n", 1, 1, 0},
      {nullptr, 2, 1, 0},
      {"profiles/4A6F686E/profile.sii\n", 2, 1, 1},
      {nullptr, 3, 1, 1},
      {"profiles/4A6F686E/profile.sii\n", 3, 1, 2},
  };
  app_testing::LogCapture log;
  for (const Step& step : steps) {
    QFile::remove(docs + "/game.log.txt");
    if (step.log) write_file(docs + "/game.log.txt", step.log);
    for (int ask = 0; ask < 720; ++ask) detector.detect_active_profile();  // an hour of asks
    EXPECT_EQ(log.count(missing), step.missing) << (step.log ? step.log : "no log");
    EXPECT_EQ(log.count(no_profile), step.no_profile) << (step.log ? step.log : "no log");
    EXPECT_EQ(log.count(found), step.found) << (step.log ? step.log : "no log");
  }
}

TEST_F(ProfileDetectionTest, ProfileNameFromId) {
  const QString profiles = docs + "/profiles";
  write_file(profiles + "/4A6F686/info.sii", "SiiNunit\n{\nuser_profile : .p {\n profile_name: \"Odd One\"\n}\n}\n");
  write_file(profiles + "/0102/info.sii", "SiiNunit { name :  \"Plain Name\" }");
  write_file(profiles + "/0304/info.sii", QByteArray("BSII\x02\x00\x00\x00\xc8\x01\x00\x00\x9a\xfe", 14));
  write_file(profiles + "/0506/info.sii", "no name here");
  // A file outside the profiles folder that a crafted id must never reach.
  write_file(docs + "/info.sii", "profile_name: \"Outside\"");
  struct Case {
    const char* what;
    QString id;
    std::optional<QString> name;
  } cases[] = {
      {"hex digits decode to the name", "4A6F686E", "John"},
      {"UTF-8 name", "C5BB6F66696120", QString::fromUtf8("Żofia")},
      {"a name with a character outside the basic plane", "F09F9A9A4A6F65", QString::fromUtf8("🚚Joe")},
      {"an unpaired surrogate is not printable", "EDA0BD4A6F65", QString("Joe")},
      {"empty id", "", std::nullopt},
      {"a text that is not hex is a name already", "Jan Kowalski", "Jan Kowalski"},
      {"path-like text is a name, never a path", "../info.sii", "../info.sii"},
      {"odd digits look in info.sii", "4A6F686", "Odd One"},
      {"unprintable decoding falls back to the name key", "0102", "Plain Name"},
      {"binary info.sii gives nothing", "0304", std::nullopt},
      {"info.sii without a name", "0506", std::nullopt},
      {"no such profile folder", "0708", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(halv::get_profile_name_from_id(c.id, docs), c.name);
  }
  // A folder inside the documents folder reaches its parent's "profiles".
  QDir().mkpath(docs + "/bin");
  EXPECT_EQ(halv::get_profile_name_from_id("4A6F686", docs + "/bin"), QString("Odd One"));
}

TEST_F(ProfileDetectionTest, ProfileNameLooksForTheProfilesFolderWithoutAGameFolder) {
  // Nothing anywhere: nothing found, no crash.
  EXPECT_EQ(halv::get_profile_name_from_id("4A6F686"), std::nullopt);
  // The ETS2 folder chosen in the folders dialog comes first ...
  const QString chosen = home() + "/games/ets2";
  write_file(chosen + "/profiles/4A6F686/info.sii", "profile_name: \"From Setting\"");
  write_file(docs + "/profiles/4A6F686/info.sii", "profile_name: \"From Documents\"");
  ASSERT_TRUE(halv::get_settings().set("folders.ets2_path", chosen));
  EXPECT_EQ(halv::get_profile_name_from_id("4A6F686"), QString("From Setting"));
  // ... then the documents folder, when the setting names no folder that exists.
  ASSERT_TRUE(halv::get_settings().set("folders.ets2_path", home() + "/games/gone"));
  EXPECT_EQ(halv::get_profile_name_from_id("4A6F686"), QString("From Documents"));
  halv::get_settings().remove("folders");
}

TEST_F(ProfileDetectionTest, CachedNameReadsEachIdOnce) {
  const QString info = docs + "/profiles/4A6F686/info.sii";
  write_file(info, "profile_name: \"Odd One\"");
  halv::ProfileNameCache cache;
  EXPECT_EQ(halv::get_profile_name_cached("4A6F686", cache, docs), QString("Odd One"));
  EXPECT_EQ(halv::get_profile_name_cached("ABC", cache, docs), std::nullopt);
  // Files changed afterwards are not read again: both answers come from the cache.
  write_file(info, "profile_name: \"Changed\"");
  write_file(docs + "/profiles/ABC/info.sii", "profile_name: \"Late\"");
  EXPECT_EQ(halv::get_profile_name_cached("4A6F686", cache, docs), QString("Odd One"));
  EXPECT_EQ(halv::get_profile_name_cached("ABC", cache, docs), std::nullopt);
  EXPECT_EQ(halv::get_profile_name_cached("", cache, docs), std::nullopt);
  EXPECT_EQ(cache.size(), 2);
}

TEST_F(ProfileDetectionTest, AllProfiles) {
  ProfileDetector detector(docs);
  EXPECT_TRUE(detector.get_all_profiles().isEmpty());
  write_file(docs + "/profiles/4A6F686E/info.sii", "");
  write_file(docs + "/profiles/ABC/info.sii", "profile_name: \"Odd\"");
  write_file(docs + "/profiles/not-a-folder.txt", "x");
  QList<DetectedProfile> all = detector.get_all_profiles();
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  EXPECT_EQ(all, (QList<DetectedProfile>{{"4A6F686E", "John"}, {"ABC", "Odd"}}));
}

TEST_F(ProfileDetectionTest, DocumentsFolder) {
  {
    app_testing::LogCapture log;
    EXPECT_EQ(SteamDetector::detect_game_documents_path("ATS"), std::nullopt);
    EXPECT_TRUE(log.contains("[SteamDetector] Could not find ATS documents folder"));
  }
  EXPECT_EQ(SteamDetector::detect_game_documents_path("ETS2"), docs);
  // ~/Documents, then the documents folder the user moved elsewhere.
  QDir().mkpath(home() + "/Documents/American Truck Simulator");
  EXPECT_EQ(SteamDetector::detect_game_documents_path("ATS"), home() + "/Documents/American Truck Simulator");
  QDir(home() + "/Documents").removeRecursively();
  write_file(home() + "/.config/user-dirs.dirs", "# user dirs\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                 "XDG_DOCUMENTS_DIR=\"$HOME/Moved/Docs\"\n");
  QDir().mkpath(home() + "/Moved/Docs/American Truck Simulator");
  EXPECT_EQ(SteamDetector::detect_game_documents_path("ats"), home() + "/Moved/Docs/American Truck Simulator");
}

// A game folder as Steam installs it: the game's program inside.
void make_game(const QString& folder, bool ets2) {
  write_file(folder + (ets2 ? "/bin/linux_x64/eurotrucks2" : "/bin/linux_x64/amtrucks"), "ELF");
}

TEST_F(ProfileDetectionTest, InstallFolderThroughSteam) {
  EXPECT_EQ(SteamDetector::detect_game_install_path("ETS2"), std::nullopt);
  // A library listed by Steam (written as a Windows client would, with doubled backslashes
  // around a Linux folder it does not have).
  const QString library = home() + "/games/SteamLibrary";
  make_game(library + "/steamapps/common/Euro Truck Simulator 2", true);
  write_file(home() + "/.local/share/Steam/steamapps/libraryfolders.vdf",
             ("\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Games\\\\Steam\"\n\t}\n"
              "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library + "\"\n\t\t\"apps\" { \"227300\" \"1\" }\n\t}\n}\n")
                 .toUtf8());
  EXPECT_EQ(SteamDetector::parse_library_folders(
                "\"path\" \"D:\\\\Games\\\\Steam\"\n\"label\" \"\"\n\"path\"\t\"/x\"\n\"contentid\" \"1\""),
            (QStringList{"D:\\Games\\Steam", "/x"}));
  app_testing::LogCapture log;
  EXPECT_EQ(SteamDetector::detect_game_install_path("ETS2"), library + "/steamapps/common/Euro Truck Simulator 2");
  EXPECT_TRUE(log.contains("installation via Steam Library"));
  EXPECT_EQ(SteamDetector::detect_game_install_path("ATS"), std::nullopt);
  // Steam's own folder comes first.
  make_game(home() + "/.steam/steam/steamapps/common/American Truck Simulator", false);
  EXPECT_EQ(SteamDetector::detect_game_install_path("ATS"),
            home() + "/.steam/steam/steamapps/common/American Truck Simulator");
  // A binary library list gives nothing and no crash.
  write_file(home() + "/.local/share/Steam/steamapps/libraryfolders.vdf", QByteArray("\x00\x01\xff\"path\"", 10));
  QDir(library).removeRecursively();
  EXPECT_EQ(SteamDetector::detect_game_install_path("ETS2"), std::nullopt);
}

// Steam keeps folders it did not install (a leftover in its own folder) while the game lives in
// a second library: the folder the game's manifest names is taken, a folder without the game's
// program never; Flatpak Steam's folder is searched too.
TEST_F(ProfileDetectionTest, TheGamesFolderIsTheOneItsManifestNames) {
  const QString steam = home() + "/.local/share/Steam";
  const QString library = home() + "/Games/Steam Library Łódź ñ";
  QDir().mkpath(steam + "/steamapps/common/Euro Truck Simulator 2/bin/linux_x64/plugins");  // leftover
  write_file(steam + "/steamapps/libraryfolders.vdf",
             ("\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library + "\"\n\t}\n}\n").toUtf8());
  // The manifest names the folder Steam installed into, which need not be the game's title.
  make_game(library + "/steamapps/common/ETS2 beta", true);
  write_file(library + "/steamapps/appmanifest_227300.acf",
             "\"AppState\"\n{\n\t\"appid\"\t\t\"227300\"\n\t\"installdir\"\t\t\"ETS2 beta\"\n}\n");
  app_testing::LogCapture log;
  EXPECT_EQ(SteamDetector::detect_game_install_path("ETS2"), library + "/steamapps/common/ETS2 beta");
  EXPECT_TRUE(log.contains("installation via its Steam manifest")) << log.dump();
  // A manifest that names a folder outside the library, or one without the game, is passed over.
  write_file(library + "/steamapps/appmanifest_227300.acf", "\"installdir\" \"../../elsewhere\"\n");
  EXPECT_EQ(SteamDetector::detect_game_install_path("ETS2"), std::nullopt);
  EXPECT_TRUE(log.contains("Passed over " + steam + "/steamapps/common/Euro Truck Simulator 2")) << log.dump();
  // Flatpak Steam.
  const QString flatpak = home() + "/.var/app/com.valvesoftware.Steam/.local/share/Steam";
  make_game(flatpak + "/steamapps/common/American Truck Simulator", false);
  EXPECT_EQ(SteamDetector::detect_game_install_path("ATS"), flatpak + "/steamapps/common/American Truck Simulator");
}

TEST(BareFolderName, OnlyDirectChildren) {
  for (const char* bad : {"", ".", "..", "a/b", "..\\x", "C:x"}) EXPECT_FALSE(halv::is_bare_folder_name(bad)) << bad;
  for (const char* good : {"4A6F686E", "a.b", "...", "name with space"}) EXPECT_TRUE(halv::is_bare_folder_name(good));
}

}  // namespace
