// The job tab fed JobPanelData: the status line's keyword table, the mass rules, the waiting
// texts, the clear 30 s after a cancellation, the status icons, and bad records.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>

#include "app/translations.h"
#include "app_test_support.h"
#include "ui/dashboard/dashboard_values.h"
#include "ui/dashboard/job_panel.h"

using namespace halv;

namespace {

// Test literals hold Polish letters and emoji as UTF-8 bytes, so they are decoded explicitly
// before being compared with label texts.
QString u(const char* s) { return QString::fromUtf8(s); }

// A status icon folder whose pictures have a near-black background around a coloured dot.
class IconFolder {
 public:
  // Writes one picture for each icon name that the status table below expects. The directory
  // member is already built when this body runs, although it is declared last.
  IconFolder() {
    for (const char* name : {"driving", "tracking", "pickup", "loading", "success", "warning"}) write(name);
  }
  // Only one pixel, at (10, 10), differs from the background. Scaled up four times it covers about
  // 40 to 43 in each direction, which is why the transparency test samples (40, 40) for the dot
  // and (0, 0) for the background.
  void write(const char* name, QColor dot = QColor(200, 120, 0)) {
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(QColor(10, 20, 30));
    image.setPixelColor(10, 10, dot);
    // The assertion needs a function returning void, which a constructor is not, hence this
    // separate method. A failed save ends only this call and marks the test as failed.
    ASSERT_TRUE(image.save(dir.filePath(QString::fromLatin1(name) + ".png")));
  }
  QTemporaryDir dir;
};

// The order of the members matters: the panel is declared last and so destroyed first, while the
// icon folder and the clock value that its lambda reads still exist.
class JobTab : public ::testing::Test {
 protected:
  // The application object must exist before any widget is made, and the language is chosen before
  // the panel is built so that its first texts are already Polish.
  void SetUp() override {
    app_testing::ensure_app();
    // The texts below are the Polish ones.
    set_language("pl");
    panel = std::make_unique<JobPanel>(nullptr, icons.dir.path());
    // The clock reads the member through the captured fixture, so a test moves time simply by
    // adding to now_ms and never has to sleep.
    panel->set_monotonic_clock([this] { return now_ms; });
  }
  // Takes what stands between the first "color: " and the next semicolon: "color: #FF3333;" gives
  // "#FF3333", the 7 being the length of the prefix. The first match wins, even inside
  // "background-color: ". A sheet without a colour gives a null string.
  QString colour_of(QLabel* label) const {
    const QString s = label->styleSheet();
    const int at = s.indexOf("color: ");
    return at < 0 ? QString() : s.mid(at + 7, s.indexOf(';', at) - at - 7);
  }
  // Italics are what tells a placeholder from a real figure, so this is checked beside the text.
  bool waiting(QLabel* label) const { return label->styleSheet().contains("italic"); }

  IconFolder icons;
  qint64 now_ms = 1000;
  std::unique_ptr<JobPanel> panel;
};

// Entries of extra replace the defaults under the same key. The default cargo matters, because a
// record without a usable cargo makes the panel show its waiting texts instead of figures.
QVariantMap job(const QVariantMap& extra = {}) {
  QVariantMap m{{"source_city", "Praha"}, {"destination_city", "Berlin"}, {"cargo", "Apples"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) m.insert(it.key(), it.value());
  return m;
}

// The rows also fix which keyword wins. The first one names both speeding and a cancellation and
// must get the red of speeding, not the orange of a cancellation. The tracking flag changes the
// icon and colour only for the on-the-way text, and an unknown text falls back to the driving
// icon. Emoji are cut from either end.
TEST_F(JobTab, StatusKeywordTableGivesIconAndColour) {
  struct Case {
    const char* status;
    bool tracking;
    const char* shown;
    const char* icon;
    const char* colour;
  };
  const Case cases[] = {
      {"⚠️ Przekroczono prędkość! (zlecenie anulowane)", false, "Przekroczono prędkość! (zlecenie anulowane)",
       "warning", "#FF3333"},
      {"Speed limit exceeded (100 km/h)", false, "Speed limit exceeded (100 km/h)", "warning", "#FF3333"},
      {"❌ Anulowane", false, "Anulowane", "warning", "#FF9800"},
      {"❌ Anulowano ręcznie", false, "Anulowano ręcznie", "warning", "#FF9800"},
      {"❌ Cancelled", false, "Cancelled", "warning", "#FF9800"},
      {"🚛 Podjedź po naczepę", false, "Podjedź po naczepę", "pickup", "#FFD700"},
      {"🚛 Drive to the trailer", false, "Drive to the trailer", "pickup", "#FFD700"},
      {"📦 Kieruj się po odbiór zlecenia", false, "Kieruj się po odbiór zlecenia", "loading", "#FFD700"},
      // The English loading text names the pickup; it is still the loading phase.
      {"📦 Head to the job pickup", false, "Head to the job pickup", "loading", "#FFD700"},
      {"🚚 W drodze do celu", true, "W drodze do celu", "tracking", "#4CAF50"},
      {"🚚 W drodze do celu", false, "W drodze do celu", "driving", "#FFD700"},
      {"🚚 On the way to the destination", true, "On the way to the destination", "tracking", "#4CAF50"},
      {"✅ Dostarczone!", false, "Dostarczone!", "success", "#4CAF50"},
      {"✅ Delivered!", false, "Delivered!", "success", "#4CAF50"},
      {"Coś innego 🚀", false, "Coś innego", "driving", "#FFD700"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    panel->update_job(job({{"status_message", u(c.status)}, {"tracking_active", c.tracking}}));
    // The panel is never shown in this fixture, so isVisible would be false in any case. isHidden
    // tells whether the row itself was hidden.
    EXPECT_FALSE(panel->status_row->isHidden());
    EXPECT_EQ(panel->status_text->text(), u(c.shown));
    EXPECT_EQ(panel->shown_status_icon(), c.icon);
    EXPECT_EQ(colour_of(panel->status_text), c.colour);
  }
}

// A small number under "mass" or "job_cargo_mass" is read as tonnes (20 gives 20.0 t) and a large
// one as kilograms (600 gives 600 kg), while "cargo_mass_kg" is in kilograms: 18000 gives 18.0 t.
// Zero, negative, null and non-numeric values are passed over in favour of another key, a numeric
// string counts as a number, and a boolean does not.
TEST_F(JobTab, MassRules) {
  struct Case {
    QVariantMap fields;
    const char* shown;
  };
  const Case cases[] = {
      {{{"cargo_mass_kg", 18000}}, "18.0 t"},
      {{{"cargo_mass_kg", 450}}, "450 kg"},
      {{{"mass", 20}}, "20.0 t"},
      {{{"mass", 600}}, "600 kg"},
      {{{"mass", 18.5}}, "18.5 t"},
      {{{"mass", "heavy"}, {"cargo_mass_kg", 12000}}, "12.0 t"},
      {{{"mass", "12000"}}, "12.0 t"},
      {{{"mass", 0}, {"cargo_mass_kg", 0}, {"cargo_mass", 0}, {"cargoMass", 0}, {"job_cargo_mass", 0}}, "—"},
      {{{"mass", QVariant()}, {"job_cargo_mass", 7}}, "7.0 t"},
      {{{"cargoMass", -5}, {"job_cargo_mass", 900}}, "900 kg"},
      {{{"mass", true}}, "—"},
      {{}, "—"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    panel->update_job(job(c.fields));
    EXPECT_EQ(panel->mass_value->text(), u(c.shown));
  }
}

// Zero means different things for the two distances: nothing driven yet is a real figure, "0 km",
// but nothing left to navigate counts as unknown and gives the dash. Figures are rounded, so
// 1233.6 becomes 1234.
TEST_F(JobTab, DistancesAndArrivalWithAndWithoutCargo) {
  panel->update_job(job({{"navigation_distance", 1233.6}, {"driven_distance", 0.0}, {"eta_real", "14:05"}}));
  EXPECT_EQ(panel->route_label->text(), u("Praha → Berlin"));
  EXPECT_EQ(panel->distance_value->text(), "1234 km");
  EXPECT_FALSE(waiting(panel->distance_value));
  EXPECT_EQ(panel->driven_value->text(), "0 km");
  EXPECT_FALSE(waiting(panel->driven_value));
  EXPECT_EQ(panel->eta_value->text(), "14:05");

  panel->update_job(job({{"navigation_distance", 0}, {"driven_distance", QVariant()}}));
  EXPECT_EQ(panel->distance_value->text(), u("—"));
  EXPECT_TRUE(waiting(panel->distance_value));
  EXPECT_EQ(panel->driven_value->text(), u("—"));
  EXPECT_TRUE(waiting(panel->driven_value));
  EXPECT_EQ(panel->eta_value->text(), u("—"));

  const QString waiting_text = u("Oczekuje na zlecenie");
  // No cargo key here, so the three figures show the waiting text although 12 km were driven. The
  // route still shows the city it knows.
  panel->update_job({{"source_city", "Praha"}, {"navigation_distance", 0}, {"driven_distance", 12.0}});
  EXPECT_EQ(panel->route_label->text(), u("Praha → —"));
  EXPECT_EQ(panel->cargo_value->text(), u("—"));
  EXPECT_EQ(panel->distance_value->text(), waiting_text);
  EXPECT_EQ(panel->driven_value->text(), waiting_text) << "nothing driven is shown without a cargo";
  EXPECT_EQ(panel->eta_value->text(), waiting_text);
}

// A complete job goes in first, so that any label the bad record fails to reset would still show
// an old figure and be caught.
TEST_F(JobTab, WrongTypedKeysShowPlaceholdersNotTheLastJob) {
  panel->update_job(job({{"navigation_distance", 351}, {"driven_distance", 20}, {"eta_real", "14:05"},
                         {"cargo_mass_kg", 18000}, {"status_message", u("🚚 W drodze do celu")}}));
  const QVariantMap bad{{"source_city", 42},       {"destination_city", QVariantList{1, 2}},
                        {"cargo", QVariantMap{}},  {"navigation_distance", "far"},
                        {"driven_distance", "x"},  {"eta_real", 1405},
                        {"cargo_mass_kg", "lots"}, {"status_message", 7},
                        {"tracking_active", "yes"}};
  panel->update_job(bad);
  EXPECT_EQ(panel->route_label->text(), u("— → —"));
  EXPECT_EQ(panel->cargo_value->text(), u("—"));
  EXPECT_EQ(panel->mass_value->text(), u("—"));
  // The cargo has the wrong type and therefore counts as absent, which is why these show the
  // waiting text and not the dash of a job with a missing figure.
  for (QLabel* l : {panel->distance_value, panel->driven_value, panel->eta_value}) {
    EXPECT_EQ(l->text(), u("Oczekuje na zlecenie"));
    EXPECT_TRUE(waiting(l));
  }
  EXPECT_TRUE(panel->status_row->isHidden());

  // Game texts are plain text, never markup.
  panel->update_job(job({{"cargo", "<b>Apples</b>"}}));
  EXPECT_EQ(panel->cargo_value->textFormat(), Qt::PlainText);
  EXPECT_EQ(panel->cargo_value->text(), "<b>Apples</b>");
}

// Time starts at 1000 ms, so the clear is due at 31000. Had the repeated status at 21000 restarted
// the wait, it would be due at 51000 and the check at 31000 would fail.
TEST_F(JobTab, CancelledJobClearsThirtySecondsAfterTheFirstCancelStatus) {
  panel->update_job(job({{"status_message", u("❌ Anulowane")}}));
  EXPECT_TRUE(panel->cancel_clear_pending());
  now_ms += 20000;
  panel->update_job(job({{"status_message", u("❌ Anulowane")}}));  // repeated: not postponed
  panel->update_job(job({{"status_message", QString()}}));          // empty status: row hidden, clear kept
  EXPECT_TRUE(panel->status_row->isHidden());
  EXPECT_TRUE(panel->cancel_clear_pending());
  // The clock is now at 30999, that is 29999 ms after the first cancel status: one millisecond too
  // early.
  now_ms += 9999;
  panel->check_cancel_clear();
  EXPECT_EQ(panel->route_label->text(), u("Praha → Berlin"));
  // Exactly 30000 ms have passed, and the limit itself already counts as due.
  now_ms += 1;
  panel->check_cancel_clear();
  EXPECT_EQ(panel->route_label->text(), u("Brak aktywnego zlecenia"));
  EXPECT_FALSE(panel->cancel_clear_pending());

  // A speed violation that cancels the job also clears; a later driving status calls it off.
  panel->update_job(job({{"status_message", u("⚠️ Przekroczono prędkość! (zlecenie anulowane)")}}));
  EXPECT_TRUE(panel->cancel_clear_pending());
  panel->update_job(job({{"status_message", u("🚚 W drodze do celu")}}));
  EXPECT_FALSE(panel->cancel_clear_pending());
  // Twice the waiting time, so a clear that was still pending would certainly take effect at the
  // next check.
  now_ms += 60000;
  panel->check_cancel_clear();
  EXPECT_EQ(panel->route_label->text(), u("Praha → Berlin"));

  // An empty record clears at once and drops a pending clear.
  panel->update_job(job({{"status_message", u("❌ Cancelled")}}));
  // The clock has not moved since the cancel status, so the pending clear can only have been
  // dropped by the empty record, not have run out.
  panel->update_job({});
  EXPECT_FALSE(panel->cancel_clear_pending());
  EXPECT_EQ(panel->cargo_value->text(), u("Oczekuje na zlecenie"));
}

// A cancelled job's status line, composed once with its reason and speed when the job was
// shown, is composed again in the new language at a switch, each way.
TEST_F(JobTab, ACancelledJobsStatusLineFollowsALanguageSwitch) {
  // Each reason is a part inside the composed line, so translating the line needs the reason
  // translated as well, while the speed is carried over unchanged.
  const std::pair<const char*, const char*> reasons[] = {{"przekroczono prędkość", "speed limit exceeded"},
                                                         {"wykryto teleportację", "teleportation detected"},
                                                         {"nieznany powód", "unknown reason"}};
  for (const auto& [polish, english] : reasons) {
    SCOPED_TRACE(english);
    panel->update_job(job({{"status_message", u("⚠️ Anulowane - %1 (131.0 km/h)").arg(u(polish))}}));
    const QString colour = colour_of(panel->status_text);
    set_language("en");
    // No new record is sent after the switch: the panel has to rebuild the line from what it
    // already holds. The route and colour checks below show that the job itself stays as it was.
    panel->retranslate();
    EXPECT_EQ(panel->status_text->text(), u("Cancelled - %1 (131.0 km/h)").arg(u(english)));
    EXPECT_EQ(panel->route_label->text(), u("Praha → Berlin"));
    EXPECT_EQ(colour_of(panel->status_text), colour);
    // Besides testing the way back, this leaves the language Polish for the next round, whose
    // status is written in Polish.
    set_language("pl");
    panel->retranslate();
    EXPECT_EQ(panel->status_text->text(), u("Anulowane - %1 (131.0 km/h)").arg(u(polish)));
  }
}

TEST_F(JobTab, StatusIconsAreMadeTransparentOnceAndAMissingOneLeavesThePrevious) {
  panel->update_job(job({{"status_message", u("✅ Dostarczone!")}}));
  ASSERT_EQ(panel->shown_status_icon(), "success");
  const QImage shown = panel->status_icon->pixmap().toImage();
  EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 0) << "the dark background is transparent";
  EXPECT_GT(qAlpha(shown.pixel(40, 40)), 0) << "the dot keeps its colour";

  // Served from the cache: a changed file is not read again.
  icons.write("success", QColor(0, 0, 0));
  // Another status in between makes the panel really change its picture back to the success icon.
  // The file now has a black dot, so reading it again would be expected to leave nothing opaque at
  // (40, 40).
  panel->update_job(job({{"status_message", u("🚛 Podjedź po naczepę")}}));
  panel->update_job(job({{"status_message", u("✅ Dostarczone!")}}));
  EXPECT_GT(qAlpha(panel->status_icon->pixmap().toImage().pixel(40, 40)), 0);

  // Neither the warning nor the loading icon has been shown yet in this test, so no cached picture
  // can stand in for the removed file or for the damaged one.
  ASSERT_TRUE(QFile::remove(icons.dir.filePath("warning.png")));
  QFile bad(icons.dir.filePath("loading.png"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
  bad.write("not a picture");
  bad.close();
  app_testing::LogCapture log;
  // The first status needs the missing file and the second the unreadable one. In both cases the
  // icon name must stay that of the picture still on display.
  for (const char* status : {"❌ Anulowane", "📦 Kieruj się po odbiór zlecenia"}) {
    panel->update_job(job({{"status_message", u(status)}}));
    EXPECT_EQ(panel->shown_status_icon(), "success");
  }
  EXPECT_EQ(panel->status_text->text(), u("Kieruj się po odbiór zlecenia")) << "text and colour are still set";
  EXPECT_TRUE(log.contains("Status icon could not be read")) << log.dump();
}

TEST_F(JobTab, GameNotRunningAndTheIconThemeTitles) {
  // Unlike a status that arrives with a job, this text keeps its leading emoji.
  panel->show_game_not_running();
  EXPECT_EQ(panel->status_text->text(), u("🎮 Gra nieuruchomiona"));
  EXPECT_EQ(panel->cargo_value->text(), u("—"));

  // Only two of the theme's pictures exist, so titles with and without an icon can be compared in
  // one pass. The pixels are left unset because only the presence of a readable file counts here.
  QTemporaryDir theme;
  QImage(8, 8, QImage::Format_RGB32).save(theme.filePath("cargo.png"));
  QImage(8, 8, QImage::Format_RGB32).save(theme.filePath("times.png"));
  panel->apply_halv_icons(theme.path());
  panel->retranslate();
  EXPECT_EQ(panel->sub_tabs->tabText(0), "Zlecenie");
  EXPECT_EQ(panel->sub_tabs->tabText(1), "Czasy");
  EXPECT_EQ(panel->sub_tabs->tabText(2), u("☕ Przerwy")) << "no breaks.png: the tab keeps its title";
  // An empty path takes the theme away, and the emoji must come back to the titles that had lost
  // it.
  panel->apply_halv_icons(QString());
  panel->retranslate();
  EXPECT_EQ(panel->sub_tabs->tabText(0), u("📦 Zlecenie"));
}

}  // namespace
