// The JSON settings store: first run, dotted keys, conversions, bad files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/settings_manager.h"
#include "app_test_support.h"

using namespace halv;

namespace {

QByteArray read_all(const QString& path) { return app_testing::read_bytes(path); }

// Returns nothing because ASSERT_TRUE needs a void function. A failure leaves only this helper,
// and the calling test goes on.
void write_all(const QString& path, const QByteArray& bytes) {
  ASSERT_TRUE(app_testing::write_bytes(path, bytes)) << path.toStdString();
}

QString settings_path(const QString& app_name) {
  return QDir::homePath() + "/." + app_name.toLower() + "/settings.json";
}

}  // namespace

TEST(Settings, FirstRunWritesTheDefaults) {
  app_testing::LogCapture log;
  // With a folder left from before, this would not be a first run, so the test stops here.
  ASSERT_FALSE(QDir(QDir::homePath() + "/.firstrun").exists());
  SettingsManager s("FirstRun");
  EXPECT_EQ(s.settings_file(), settings_path("FirstRun"));
  const QByteArray text = read_all(s.settings_file());
  const QJsonObject on_disk = QJsonDocument::fromJson(text).object();
  EXPECT_EQ(on_disk.size(), 18);
  EXPECT_EQ(on_disk, SettingsManager::default_settings());
  EXPECT_TRUE(text.contains("\n  \"theme\": \"dark\"")) << text.toStdString();   // 2-space indentation
  EXPECT_TRUE(text.contains("\n    \"height\": 720")) << text.toStdString();
  // The members in the order of the defaults, not by name.
  const QList<QByteArray> lines = text.split('\n');
  // QJsonObject does not show the order in the file, so the names are cut from the text. Only
  // lines with exactly two spaces before the quote are top-level members; nested ones have four.
  // In the line for theme the name starts at 3 and the next quote is at 8, so mid(3, 5) gives the
  // name.
  QStringList members;
  for (const QByteArray& line : lines)
    if (line.startsWith("  \"")) members << QString::fromUtf8(line.mid(3, line.indexOf('"', 3) - 3));
  EXPECT_EQ(members, QStringList({"dispatcher.autoOpenOnQuickSave", "dispatcher.preferredMinRouteLenght",
                                  "dispatcher.lastGame", "saveWindowSize", "windowPosition", "windowMaximized", "theme", "showNotifications", "notificationDuration",
                                  "lastSourceCity", "lastDestCity", "lastCargo", "defaultUrgency", "autoBackup",
                                  "backupCount", "validateBeforeSave", "showStatistics", "trackJobHistory"}))
      << members.join(", ").toStdString();
  EXPECT_TRUE(text.contains("\"width\": 1280,\n    \"height\": 720\n  },")) << text.toStdString();
  EXPECT_TRUE(text.contains("\"x\": 100,\n    \"y\": 100\n  },")) << text.toStdString();
  EXPECT_TRUE(text.startsWith("{\n  \"dispatcher.autoOpenOnQuickSave\": false,\n")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("\n  \"trackJobHistory\": true\n}\n")) << text.toStdString();
  EXPECT_TRUE(log.contains("No settings file found, using defaults"));
  EXPECT_EQ(on_disk.value("saveWindowSize").toObject().value("width").toInt(), 1280);
  EXPECT_EQ(on_disk.value("dispatcher.preferredMinRouteLenght").toInt(), 100);

  // Flat members with a dot are never reached by the dotted look-up.
  EXPECT_EQ(s.get("dispatcher.lastGame", "mine").toString(), "mine");
  EXPECT_EQ(s.get("saveWindowSize.height").toInt(), 720);
  EXPECT_EQ(s.get("saveWindowSize").toMap().value("width").toInt(), 1280);  // an object is a value too
  EXPECT_FALSE(s.get("nothing.here").isValid());

  // A second start reads the file back.
  app_testing::LogCapture log2;
  SettingsManager again("FirstRun");
  EXPECT_TRUE(log2.contains("Settings loaded from " + s.settings_file()));
  EXPECT_EQ(again.all(), s.all());
}

TEST(Settings, DottedStoreCreatesLevelsAndSaves) {
  SettingsManager s("Dotted");
  EXPECT_TRUE(s.set("clock.mode", 1));
  EXPECT_EQ(s.get_int("clock.mode"), 1);
  const QJsonObject on_disk = QJsonDocument::fromJson(read_all(s.settings_file())).object();
  EXPECT_EQ(on_disk.value("clock").toObject().value("mode").toInt(), 1);
  EXPECT_TRUE(s.set("folders.ets2_path", QString::fromUtf8("/home/gracz/Dokumenty/Żółw")));
  EXPECT_TRUE(read_all(s.settings_file()).contains("Żółw")) << "non-ASCII written as it is, not escaped";
  // A second store of the same name has nothing but the file to read from, so the path has
  // survived the trip to disk.
  EXPECT_EQ(SettingsManager("Dotted").get("folders.ets2_path").toString(), QString::fromUtf8("/home/gracz/Dokumenty/Żółw"));

  // A way through a member that holds a value is refused: nothing stored, nothing saved.
  const QByteArray before = read_all(s.settings_file());
  EXPECT_FALSE(s.set("theme.colour", "red"));
  EXPECT_EQ(s.get("theme").toString(), "dark");
  EXPECT_EQ(read_all(s.settings_file()), before);
  EXPECT_FALSE(s.remove("theme.colour"));

  EXPECT_TRUE(s.has("clock.mode"));
  EXPECT_TRUE(s.remove("clock.mode"));
  EXPECT_FALSE(s.has("clock.mode"));
  EXPECT_TRUE(s.get("clock").toMap().isEmpty());
  EXPECT_FALSE(s.remove("clock.mode"));       // already gone
  EXPECT_FALSE(s.remove("missing.level.x"));  // a missing level does nothing
  // set() accepts a null, but has() treats a member holding null as not there.
  EXPECT_TRUE(s.set("nullish", QVariant::fromValue(nullptr)));
  EXPECT_FALSE(s.has("nullish"));
}

TEST(Settings, Conversions) {
  SettingsManager s("Conversions");
  // The number look-ups get -1 as their fallback, so -1 in the table means that the value could
  // not be converted; no row stores -1 itself. Text must be a whole number for get_int, though
  // spaces around it do no harm: " -42 " gives -42, while "4.5" converts only as a float. A stored
  // number is cut towards zero instead, 4.9 to 4 and -4.9 to -4. As a boolean, a number is true
  // unless 0 and a list unless empty, but a text only if it is a known word or "1", so " -42 " is
  // false.
  struct Case {
    QVariant stored;
    bool as_bool;
    qint64 as_int;
    double as_float;
  } cases[] = {
      {"On", true, -1, -1.0},          {"no", false, -1, -1.0},       {"TRUE", true, -1, -1.0},
      {"yes", true, -1, -1.0},         {"1", true, 1, 1.0},           {" -42 ", false, -42, -42.0},
      {"4.5", false, -1, 4.5},         {"abc", false, -1, -1.0},      {"", false, -1, -1.0},
      {2, true, 2, 2.0},               {0, false, 0, 0.0},            {4.9, true, 4, 4.9},
      {-4.9, true, -4, -4.9},          {true, true, 1, 1.0},          {false, false, 0, 0.0},
      {QVariantList{}, false, -1, -1.0}, {QVariantList{1}, true, -1, -1.0}, {QVariantMap{}, false, -1, -1.0},
      {QVariant::fromValue(nullptr), false, -1, -1.0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(s.set("value", c.stored));
    const std::string what = c.stored.toString().toStdString() + " (" + c.stored.typeName() + ")";
    EXPECT_EQ(s.get_bool("value"), c.as_bool) << what;
    EXPECT_EQ(s.get_int("value", -1), c.as_int) << what;
    EXPECT_DOUBLE_EQ(s.get_float("value", -1.0), c.as_float) << what;
  }
  EXPECT_EQ(s.get_int("missing", 7), 7);
  EXPECT_TRUE(s.get_bool("missing", true));
  EXPECT_EQ(s.get_int("dispatcher.preferredMinRouteLenght", 100), 100);
}

TEST(Settings, BadFilesKeepDefaultsAndAreKeptAside) {
  struct Case {
    const char* app;
    // A byte array with its own length, since one row holds a zero byte that would end a C string.
    // "[1, 2, 3]" is valid JSON but not an object, and an empty file counts as bad, not as a first
    // run.
    QByteArray content;
  } cases[] = {
      {"BadJson", "{\"theme\": \"light\", "},
      {"NotObject", "[1, 2, 3]"},
      {"Garbage", QByteArray("\xff\xfe\x00 not json", 13)},
      {"Empty", ""},
  };
  for (const Case& c : cases) {
    const QString path = settings_path(c.app);
    // The file must be in place before the store is constructed, as the constructor does the
    // loading.
    write_all(path, c.content);
    app_testing::LogCapture log;
    SettingsManager s(c.app);
    EXPECT_EQ(s.all(), SettingsManager::default_settings()) << c.app;
    EXPECT_TRUE(log.contains("Error loading settings: ")) << c.app << "\n" << log.dump();
    // Moved aside as it was, so the next save cannot destroy it.
    const QStringList kept = QDir(QFileInfo(path).absolutePath()).entryList({"settings.json.unreadable-*"});
    ASSERT_EQ(kept.size(), 1) << c.app;
    EXPECT_EQ(read_all(QFileInfo(path).absolutePath() + "/" + kept.first()), c.content) << c.app;
    EXPECT_TRUE(log.contains("The unreadable settings file was kept as ")) << c.app << "\n" << log.dump();
    EXPECT_TRUE(s.set("theme", "light"));
    EXPECT_EQ(QJsonDocument::fromJson(read_all(path)).object().value("theme").toString(), "light") << c.app;
  }
}

TEST(Settings, ImportExportAndReset) {
  SettingsManager s("Exchange");
  s.set("clock.mode", 1);
  const QString exported = QDir::homePath() + "/exported.json";
  s.export_to_file(exported);
  // clock.mode is not among the defaults, so the match also shows that the current state is
  // exported.
  EXPECT_EQ(QJsonDocument::fromJson(read_all(exported)).object(), s.all());

  write_all(QDir::homePath() + "/import.json", R"({"theme": "light", "clock": {"other": 2}})");
  s.import_from_file(QDir::homePath() + "/import.json");
  EXPECT_EQ(s.get("theme").toString(), "light");
  EXPECT_FALSE(s.has("clock.mode"));  // a top-level member is replaced whole
  EXPECT_EQ(s.get_int("clock.other"), 2);

  app_testing::LogCapture log;
  // Neither a file that is not JSON nor a missing one may change the settings in memory; each only
  // logs one line.
  const QJsonObject before = s.all();
  write_all(QDir::homePath() + "/bad.json", "nope");
  s.import_from_file(QDir::homePath() + "/bad.json");
  s.import_from_file(QDir::homePath() + "/missing.json");
  EXPECT_EQ(s.all(), before);
  EXPECT_EQ(log.count("Error importing settings: "), 2);

  s.reset();
  // reset() also drops members that are not defaults, such as clock, and saves at once, which the
  // file check below confirms.
  EXPECT_EQ(s.all(), SettingsManager::default_settings());
  EXPECT_EQ(QJsonDocument::fromJson(read_all(s.settings_file())).object(), SettingsManager::default_settings());
}

TEST(Settings, ProcessWideStoreUsesTheDefaultName) {
  EXPECT_EQ(get_settings().app_name(), "ZorvikTracker");
  EXPECT_EQ(get_settings().settings_file(), QDir::homePath() + "/.zorviktracker/settings.json");
  // The same address both times: all callers share one store, so a change made through one is seen
  // by the others.
  EXPECT_EQ(&get_settings(), &get_settings());
}
