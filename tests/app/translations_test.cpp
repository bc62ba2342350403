// Translations: look-ups with defaults, the stored language, the language files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include "app/translations.h"
#include "app_test_support.h"
#include "test_support.h"

using namespace halv;

namespace {

// Gives each test a language directory of its own with a small English and Polish file, and a
// store without a chosen language. Tests build their LanguageManager after this, because its
// constructor reads both the store and the files.
class TranslationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    // The stored language outlives the object that wrote it, so a test that switched to "pl" would
    // decide the starting language of the next one.
    store_language(QString());
    // Named after the running test, so a file one test breaks on purpose is not read by another.
    dir_ = QDir::homePath() + "/locales_" + QString::fromStdString(
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    QDir().mkpath(dir_);
    write("en.json", R"({"ui": {"breaks": {"title": "Breaks", "empty": ""}}, "count": 5, "flag": false,)"
                     R"( "greeting": "Hello"})");
    // "count" is left out on purpose: the switching test asks for it in Polish to show that the
    // English 5 is not used instead.
    write("pl.json", R"({"ui": {"breaks": {"title": "Przerwy"}}, "greeting": "Cześć"})");
  }
  // Truncate lets a test replace a file written by SetUp. The ASSERT leaves only this helper, so
  // the calling test continues after a failed open.
  void write(const char* name, const QByteArray& text) {
    QFile f(dir_ + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  static void store_language(const QString& code) {
    QSettings store("Nimbrel", "HalvestaPro");
    // An empty code removes the key instead of storing an empty text, which gives the state of a
    // language never chosen.
    if (code.isEmpty()) store.remove("ui/language");
    else store.setValue("ui/language", code);
    store.sync();
  }
  QString dir_;
};

}  // namespace

// A key's dots lead through nested objects, so "ui.breaks.title" is "title" inside "breaks" inside
// "ui". The cases show which values count as a translation and what is given in place of one.
TEST_F(TranslationsTest, LookupsAndDefaults) {
  LanguageManager m(dir_);
  EXPECT_EQ(m.get_language(), "en");  // "ui/language" unset
  struct Case {
    const char* key;
    const char* default_text;
    const char* want;
  } cases[] = {
      {"ui.breaks.title", "Przerwy domyślne", "Breaks"},
      {"greeting", "", "Hello"},
      {"ui.breaks.missing", "Domyślny", "Domyślny"},
      {"ui.breaks.missing", "", "ui.breaks.missing"},  // an empty default gives the key
      {"ui.breaks.empty", "Pusty", "Pusty"},          // an empty text counts as missing
      {"flag", "", "flag"},                            // so does false
      {"count", "", "5"},                              // a number is given as its text
      {"ui.breaks", "", R"({"empty":"","title":"Breaks"})"},  // an object as its JSON text
      {"greeting.deeper", "x", "x"},                   // a text has no members
  };
  for (const Case& c : cases) EXPECT_EQ(m.translate(c.key, QString::fromUtf8(c.default_text)), QString::fromUtf8(c.want)) << c.key;
  EXPECT_EQ(m.get_translation("greeting"), "Hello");
}

TEST_F(TranslationsTest, StoredLanguageWithoutAFileGivesTheDefaults) {
  // No file exists for either code. The constructor takes over what is stored without the check
  // set_language() makes, which is why look-ups must cope with a language that has no texts.
  for (const char* code : {"de", "xx"}) {
    store_language(code);
    LanguageManager m(dir_);
    EXPECT_EQ(m.get_language(), code);  // taken as stored, unchecked
    EXPECT_EQ(m.translate("ui.breaks.title", "Domyślny"), "Domyślny") << code;
    EXPECT_EQ(m.translate("greeting"), "greeting") << code;
  }
}

TEST_F(TranslationsTest, SetLanguageSwitchesStoresAndSignals) {
  LanguageManager m(dir_);
  // Created before the refused call, so that a signal sent by mistake for "it" would be counted.
  QSignalSpy spy(&m, &LanguageManager::language_changed);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(m.set_language("it"));
  EXPECT_EQ(spy.count(), 0);
  EXPECT_TRUE(m.set_language("pl"));
  // Ends the capture before the ASSERT, so standard output is restored even if the test leaves
  // there.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(spy.count(), 1);
  // The first index picks the emission, the second its argument: the signal carries the new
  // language code.
  EXPECT_EQ(spy.at(0).at(0).toString(), "pl");
  EXPECT_NE(out.find("[i18n] Language set to: pl"), std::string::npos) << out;
  EXPECT_EQ(m.translate("greeting"), QString::fromUtf8("Cześć"));
  // No fall-back to another language: a key missing in Polish shows the call site's default.
  EXPECT_EQ(m.translate("count", "brak"), "brak");
  // A second manager on the same directory finds "pl" in the store, so set_language() must have
  // written it there.
  EXPECT_EQ(LanguageManager(dir_).get_language(), "pl");  // survives a restart
  EXPECT_TRUE(m.set_language("fr"));                     // supported without a file: defaults
  EXPECT_EQ(m.translate("greeting", "Bonjour"), "Bonjour");
  const auto names = m.get_available_languages();
  // Five languages are offered although this directory holds two files, so the list does not
  // depend on the files found.
  ASSERT_EQ(names.size(), 5);
  EXPECT_EQ(names[1].first, "pl");
  EXPECT_EQ(names[1].second, "Polski");
  EXPECT_EQ(m.get_language_names(), names);
}

TEST_F(TranslationsTest, BrokenOrMissingFilesAreReportedOnTheConsole) {
  // Must come before the manager is built, since the files are loaded in its constructor.
  write("pl.json", "{ not json");
  ::testing::internal::CaptureStdout();
  LanguageManager m(dir_);
  std::string out = ::testing::internal::GetCapturedStdout();
  // One unreadable file does not stop the others: English is loaded although Polish fails.
  EXPECT_NE(out.find("[i18n] Loaded translations: en"), std::string::npos) << out;
  EXPECT_NE(out.find("[i18n] Failed to load pl: "), std::string::npos) << out;
  EXPECT_TRUE(m.has_translations("en"));
  EXPECT_FALSE(m.has_translations("pl"));

  ::testing::internal::CaptureStdout();
  LanguageManager none(dir_ + "/nowhere");
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[i18n] Locales directory not found: "), std::string::npos) << out;
  // A manager without any files remains usable and answers with the defaults.
  EXPECT_EQ(none.translate("greeting", "Hej"), "Hej");
}

// Uses the process-wide manager and the free functions around it, not this fixture's directory, so
// it checks the real files placed next to the program.
TEST_F(TranslationsTest, ShippedLanguageFilesBesideTheProgram) {
  EXPECT_EQ(get_language_manager().locales_dir(), QString::fromStdString(testing_support::bin_dir()) + "/locales");
  EXPECT_TRUE(get_language_manager().has_translations("en"));
  EXPECT_TRUE(get_language_manager().has_translations("pl"));
  // The default "x" would appear if the file or the key were missing, so a match proves that the
  // text came from the file.
  EXPECT_EQ(get_tr("job_status.delivered", "x"), QString::fromUtf8("✅ Delivered!"));
  EXPECT_TRUE(set_language("pl"));
  EXPECT_EQ(get_tr("job_status.delivered", "x"), QString::fromUtf8("✅ Dostarczone!"));
  EXPECT_EQ(get_tr("breaks_not_required", "x"), QString::fromUtf8("Przerwa niewymagana"));
  EXPECT_EQ(translate("no.such.key", QString::fromUtf8("Domyślnie")), QString::fromUtf8("Domyślnie"));
  // The manager is shared by the whole process; switching back keeps Polish from leaking into
  // tests that run later.
  EXPECT_TRUE(set_language("en"));
}
