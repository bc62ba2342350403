// The job creator page offscreen: filling from a scan, the composed request, the dispatch-list
// buttons against a real folder, and clipboard paste into the form.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QMimeData>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/jobcreator/job_creator_service.h"
#include "app/notifications.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "test_support.h"
#include "ui/admin/job_creator_panel.h"

using namespace halv;

namespace {

// Works a JobCreatorPanel through its own widgets: a test hands it a scan and clicks or types,
// then reads back labels, combos, emitted signals, the clipboard and the dispatch folder. The map
// from scan() is the common input, and Editor answers the distance question with fixed numbers, so
// the distance line has a known cause in each case. The fixture builds a new panel for each test,
// but the application, its language, the clipboard and the notifications are shared by the whole
// process. Expected texts are Polish except where a test switches the language itself.
class Editor : public SaveEditor {
 public:
  std::optional<double> calculate_job_distance(const QString& a, const QString&, const QString& b,
                                               const QString&) override {
    // Only this direction is short; Berlin to Kraków falls through to 642. The company arguments
    // are unnamed because they play no part in the answer.
    if (a == QString::fromUtf8("Kraków") && b == "Berlin") return 12.5;
    // One city to itself has no length; the language test picks Wien twice to reach the text for
    // an unknown distance.
    if (a == b) return std::nullopt;
    return 642.0;
  }
};

// The counts that the tests expect come from here: three cities with 2 + 2 + 1 = 5 companies,
// three cargoes of which one fits the trailer, and the player in Kraków. The mixed letter case of
// the companies makes the sort order visible.
QVariantMap scan() {
  return {{"cities", QVariantMap{{"Berlin", 1}, {QString::fromUtf8("Kraków"), 1}, {"Wien", 1}}},
          {"city_companies", QVariantMap{{"Berlin", QStringList{"tradeaux", "posped"}},
                                         {QString::fromUtf8("Kraków"), QStringList{"stokes", "Itcc"}},
                                         {"Wien", QStringList{"kaarfor"}}}},
          {"cargoes", QStringList{"apples", "Beef", "cement"}},
          {"compatible_cargoes", QStringList{"cement"}},
          {"player_pos", QVariantMap{{"city", QString::fromUtf8("Kraków")}}},
          {"trailer", "/def/vehicle/trailer/scs_box.sii"}};
}

class JobCreatorPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application and the language come before the panel: a widget cannot be built without a
    // QApplication, and the expected texts are Polish.
    app_testing::ensure_app_in_polish();
    panel_ = std::make_unique<JobCreatorPanel>();
    panel_->resize(900, 1000);
  }
  std::unique_ptr<JobCreatorPanel> panel_;
  Editor editor_;
};

TEST(TrailerNames, DisplayNameTable) {
  // A /def/ path with its extension and a "trailer." prefix are both stripped, then underscores
  // become spaces and words are capitalised, even after a digit: trailer.liner_3x gives Liner 3X.
  // A bare name with neither comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {{"/def/vehicle/trailer/scs_box.sii", "Scs Box"},
                                                       {"trailer.scs_box", "Scs Box"},
                                                       {"krone_profi_liner_3x", "krone_profi_liner_3x"},
                                                       {"trailer.liner_3x", "Liner 3X"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(JobCreatorPanel::trailer_display_name(in), out) << in;
}

TEST_F(JobCreatorPage, AScanFillsTheFormAndTheRequestCarriesIt) {
  JobCreatorPanel& p = *panel_;
  EXPECT_FALSE(p.create_btn->isEnabled());
  p.set_save_editor(&editor_);
  p.update_data(scan());
  EXPECT_TRUE(p.create_btn->isEnabled());
  EXPECT_EQ(p.scan_status->text(), "✅ Dane załadowane");
  EXPECT_EQ(p.source_combo->currentText(), QString::fromUtf8("Kraków"));
  EXPECT_EQ(p.dest_combo->currentText(), "Berlin") << "the first city in code-point order";
  EXPECT_EQ(p.source_company_combo->itemText(0), "Itcc") << "upper case sorts first";
  EXPECT_TRUE(p.radio_cargo->isChecked());
  EXPECT_EQ(p.trailer_info_label->text(), "Przyczepa: Scs Box (Kompatybilne ładunki: 1)");
  // In cargo mode the list holds the compatible cargoes only, so just cement; freight below offers
  // all three and drops the count from the trailer line.
  EXPECT_EQ(p.cargo_combo->count(), 1);
  EXPECT_EQ(p.distance_label->text(), "Dystans: 12 km");
  EXPECT_DOUBLE_EQ(p.logic->current_distance, 12.5);

  p.radio_freight->setChecked(true);
  EXPECT_EQ(p.cargo_combo->count(), 3);
  EXPECT_EQ(p.trailer_info_label->text(), "Przyczepa: Scs Box");
  p.urgency_combo->setCurrentIndex(2);

  p.setStyleSheet("QWidget { background-color: #12121a; color: #e0e0e0; } QComboBox { background-color: #1e1e2a; }");
  p.show();
  const QString path = QDir(QString::fromStdString(testing_support::bin_dir())).filePath("../job_creator_page.png");
  ASSERT_TRUE(p.grab().save(path));

  // A spy records from its construction on, so it has to stand before the click.
  QSignalSpy spy(&p, &JobCreatorPanel::create_job_requested);
  p.create_btn->click();
  ASSERT_EQ(spy.size(), 1);
  const QVariantMap request = spy.at(0).at(0).toMap();
  EXPECT_EQ(request.value("source").toString(), QString::fromUtf8("Kraków"));
  EXPECT_EQ(request.value("dest").toString(), "Berlin");
  EXPECT_EQ(request.value("job_type").toString(), "freight");
  EXPECT_EQ(request.value("urgency").toString(), "urgent");
  EXPECT_FALSE(request.value("is_active").toBool());
  EXPECT_TRUE(request.value("save_path").isNull()) << "no save chosen";

  // A destination typed in another letter case gets every company; the source its own.
  p.dest_combo->setCurrentText("wien");
  // "wien" is no exact key in the scan, so all 2 + 2 + 1 companies are offered. The source combo
  // finds Wien in spite of the letter case and lists only kaarfor.
  EXPECT_EQ(p.dest_company_combo->count(), 5);
  p.source_combo->setCurrentText("wien");
  EXPECT_EQ(p.source_company_combo->count(), 1);

  // An empty destination company: no request, but the clipboard still takes the form.
  p.dest_company_combo->clear();
  p.create_btn->click();
  EXPECT_EQ(spy.size(), 1);
  p.copy_btn->click();
  const auto copied = ClipboardManager::parse_job(QGuiApplication::clipboard()->text(), false);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(job_text(*copied, "dest_company"), "");

}

TEST_F(JobCreatorPage, EmptyScanAndMissingSave) {
  JobCreatorPanel& p = *panel_;
  p.on_load_save_clicked();
  EXPECT_EQ(p.scan_status->text(), "❌ Nie wybrano pliku zapisu");
  QTemporaryDir dir;
  // The folder is real but empty, so the entry can be chosen and the failure comes from the
  // missing save file inside it.
  p.update_saves({FolderEntry{"autosave", 1'700'000'000, dir.path()}});
  QSignalSpy scans(&p, &JobCreatorPanel::scan_requested);
  p.on_load_save_clicked();
  EXPECT_EQ(p.scan_status->text(), "❌ Plik zapisu nie istnieje");
  EXPECT_EQ(scans.size(), 0);
  p.retranslate();
  EXPECT_EQ(p.scan_status->text(), "❌ Plik zapisu nie istnieje") << "an error survives a language change";

  p.update_data({});
  EXPECT_EQ(p.trailer_info_label->text(), "Brak przyczepy");
  EXPECT_TRUE(p.radio_freight->isChecked());
  EXPECT_EQ(p.source_combo->count(), 0);
  // An empty scan still enables the button, so the refusal has to happen after the click; the spy
  // below shows that neither button sends a request without cities.
  EXPECT_TRUE(p.create_btn->isEnabled());
  QSignalSpy spy(&p, &JobCreatorPanel::create_job_requested);
  p.create_btn->click();
  p.random_btn->click();
  EXPECT_EQ(spy.size(), 0);
  EXPECT_EQ(p.distance_label->text(), "Dystans: -");
}

TEST_F(JobCreatorPage, DispatchListsThroughTheButtons) {
  JobCreatorPanel& p = *panel_;
  QString answer;
  // Replaces the question for a name, so no dialog blocks the test. The lambda holds answer by
  // reference: assigning to it sets the reply to the next click.
  p.ask_list_name = [&] { return answer; };
  // Without a store the buttons do nothing.
  answer = "Bez sklepu";
  p.new_dispatch_btn->click();
  p.save_dispatch_btn->click();
  EXPECT_EQ(p.dispatch_combo->count(), 0);

  QTemporaryDir dir;
  DispatchListManager store(dir.filePath("dispatches"));
  p.set_dispatch_manager(&store);
  // The placeholder takes index 0 once a store is set, which puts the first real list at index 1.
  EXPECT_EQ(p.dispatch_combo->count(), 1);
  EXPECT_EQ(p.dispatch_combo->itemText(0), "-- Wybierz listę --");
  p.update_data(scan());

  // "Zapisz" on the placeholder creates and selects an empty list; the next click adds the job.
  answer = QString::fromUtf8("Południe");
  p.save_dispatch_btn->click();
  // The new list may be selected some time after the click, hence the wait; the second click must
  // meet the list and not the placeholder, or it would create another one.
  ASSERT_TRUE(app_testing::wait_until([&] { return p.dispatch_combo->currentIndex() == 1; }, 2000));
  EXPECT_EQ(p.dispatch_combo->currentText(), "Południe (0 zleceń)");
  p.save_dispatch_btn->click();
  const auto lists = store.list_dispatch_lists();
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[0].jobs.size(), 1u);
  EXPECT_EQ(job_text(lists[0].jobs[0], "source_city"), QString::fromUtf8("Kraków"));

  // "Nowa" selects the new list at once; a cancelled dialog does nothing.
  answer = "";
  p.new_dispatch_btn->click();
  EXPECT_EQ(store.list_dispatch_lists().size(), 1u);
  answer = "Druga";
  p.new_dispatch_btn->click();
  EXPECT_EQ(p.dispatch_combo->currentText(), "Druga (0 zleceń)");

  // "Wczytaj" fills the form from the list's first job.
  p.source_combo->setCurrentText("Wien");
  // Found by id, not by position: lists was read before Druga was added, and the order may have
  // changed since.
  p.dispatch_combo->setCurrentIndex(p.dispatch_combo->findData(lists[0].unique_id));
  p.load_dispatch_btn->click();
  EXPECT_EQ(p.source_combo->currentText(), QString::fromUtf8("Kraków"));
}

TEST_F(JobCreatorPage, AListFileWithoutItsIdLoadsSavesAndDeletesByItsFile) {
  JobCreatorPanel& p = *panel_;
  QTemporaryDir dir;
  DispatchListManager store(dir.filePath("dispatches"));
  ASSERT_TRUE(QDir().mkpath(store.folder()));
  const QString file = QDir(store.folder()).filePath("plain.json");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // No id in the JSON, so the store has to fall back on the file's base name: plain.json is
    // known as plain.
    f.write(R"({"name": "Plain", "jobs": [{"source_city": "Berlin", "source_company": "posped",
                "dest_city": "Wien", "dest_company": "kaarfor", "cargo": "apples"}]})");
  }
  app_testing::LogCapture log;
  p.set_dispatch_manager(&store);
  p.update_data(scan());
  ASSERT_EQ(p.dispatch_combo->count(), 2);
  EXPECT_EQ(p.dispatch_combo->itemText(1), "Plain (1 zleceń)");
  EXPECT_EQ(p.dispatch_combo->itemData(1).toString(), "plain") << "known by its file's name";

  p.source_combo->setCurrentText(QString::fromUtf8("Kraków"));
  p.dispatch_combo->setCurrentIndex(1);
  p.load_dispatch_btn->click();
  EXPECT_EQ(p.source_combo->currentText(), "Berlin");
  EXPECT_FALSE(log.contains("Dispatch list not found")) << log.dump();

  // Saved back into the same file, which now names its id; deleted by it too.
  p.save_dispatch_btn->click();
  // Saving under a new id would leave a second file here; instead the job count goes from 1 to 2
  // in the same one.
  EXPECT_EQ(QDir(store.folder()).entryList(QDir::Files), QStringList{"plain.json"});
  EXPECT_EQ(store.load_dispatch_list("plain")->jobs.size(), 2u);
  EXPECT_TRUE(store.delete_dispatch_list("plain"));
  EXPECT_FALSE(QFile::exists(file));
}

// Every text of the page in the chosen language, also the distance line it composes; the
// dispatch-list buttons as wide as their words.
TEST_F(JobCreatorPage, TextsInTheChosenLanguageAndButtonsAsWideAsTheirText) {
  JobCreatorPanel& p = *panel_;
  // The program's theme, whose button padding is what an 80 px button cut.
  QFile theme(QString::fromStdString(testing_support::bin_dir()) + "/ui/styles/halv_pro.qss");
  ASSERT_TRUE(theme.open(QIODevice::ReadOnly));
  p.setStyleSheet(QString::fromUtf8(theme.readAll()));
  p.show();
  struct Case {
    const char* language;
    const char* no_route;
    const char* unknown;
  };
  // Polish comes last, so the shared language ends as the fixture set it.
  for (const Case& c : {Case{"en", "Distance: -", "Distance: unknown"}, Case{"pl", "Dystans: -", "Dystans: nieznany"}}) {
    SCOPED_TRACE(c.language);
    ASSERT_TRUE(set_language(c.language));
    app_testing::spin(50);
    EXPECT_EQ(p.distance_label->text(), c.no_route) << "no save: no route to measure";
    p.set_save_editor(&editor_);
    p.update_data(scan());
    p.source_combo->setCurrentText("Wien");
    p.dest_combo->setCurrentText("Wien");
    EXPECT_EQ(p.distance_label->text(), c.unknown);
    app_testing::spin(50);
    for (QPushButton* b : {p.save_dispatch_btn, p.load_dispatch_btn, p.new_dispatch_btn}) {
      const int text_width = b->fontMetrics().horizontalAdvance(b->text());
      EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
      EXPECT_GT(b->width(), text_width) << b->text().toStdString();
    }
    ASSERT_TRUE(p.grab().save(app_testing::screenshots_dir("admintools") +
                              QStringLiteral("/job_creator_%1.png").arg(c.language)));
    // Back to no editor, which the next language's first check needs: it expects the dash, not a
    // distance.
    p.set_save_editor(nullptr);
  }
}

TEST_F(JobCreatorPage, PasteFillsTheFormOrWarns) {
  JobCreatorPanel& p = *panel_;
  QWidget window;
  get_notifications().set_parent(&window);
  p.update_data(scan());
  // Set to freight so that the pasted job_type has something to change.
  p.radio_freight->setChecked(true);
  QGuiApplication::clipboard()->setText(QString::fromUtf8(
      "{\"source_city\": \"Berlin\", \"source_company\": \"posped\", \"dest_city\": \"Wien\", \"dest_company\": "
      "\"nobody\", \"cargo\": \"plutonium\", \"job_type\": \"cargo\", \"urgency\": \"urgent\"}"));
  p.paste_btn->click();
  EXPECT_TRUE(p.radio_cargo->isChecked());
  EXPECT_EQ(p.cargo_combo->currentText(), "plutonium") << "taken even when not listed";
  EXPECT_EQ(p.source_company_combo->currentText(), "posped");
  EXPECT_EQ(p.dest_company_combo->currentText(), "kaarfor") << "an unknown company keeps the current item";
  EXPECT_EQ(p.urgency_combo->currentIndex(), 2);
  EXPECT_EQ(get_notifications().toast()->text(), "Zlecenie wklejone ze schowka!");

  QGuiApplication::clipboard()->setText("not json at all");
  p.paste_btn->click();
  EXPECT_EQ(get_notifications().toast()->text(), "Brak poprawnych danych zlecenia w schowku");
  EXPECT_EQ(p.cargo_combo->currentText(), "plutonium") << "a refused paste changes nothing";
  // Text that is not UTF-8 (cp1250) is refused with the same warning.
  auto* mime = new QMimeData;
  // The byte F3 would open a four-byte sequence in UTF-8 but is followed by a plain w, so the text
  // cannot be decoded. The JSON is otherwise well formed, which leaves the encoding as the cause
  // of the refusal.
  mime->setData("text/plain", "{\"source_city\": \"Krak\xf3w\", \"dest_city\": \"B\", \"cargo\": \"apples\"}");
  QGuiApplication::clipboard()->setMimeData(mime);
  p.paste_btn->click();
  EXPECT_EQ(get_notifications().toast()->text(), "Brak poprawnych danych zlecenia w schowku");
  EXPECT_EQ(p.cargo_combo->currentText(), "plutonium") << "a refused paste changes nothing";

  // A 1 MB city is taken and logged cut: the page's line and the clipboard's stay short.
  app_testing::LogCapture log;
  // 1 << 20 is 1,048,576 letters; the loop below goes over each captured line, so none of them may
  // carry the name whole.
  QGuiApplication::clipboard()->setText("{\"source_city\": \"" + QString(1 << 20, QChar('K')) +
                                        "\", \"dest_city\": \"Wien\", \"cargo\": \"apples\"}");
  p.paste_btn->click();
  EXPECT_EQ(get_notifications().toast()->text(), "Zlecenie wklejone ze schowka!");
  EXPECT_TRUE(log.contains("[JobCreator] Pasted job from clipboard: KKKK")) << log.dump().substr(0, 2000);
  for (const app_testing::LogLine& line : log.lines()) EXPECT_LT(line.message.size(), 2100) << line.category;
}

}  // namespace
