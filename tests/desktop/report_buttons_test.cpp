// The TXT buttons of the reports tab on the main window, on the test's own Xvfb with openbox:
// the job card's, the day card's and each report history entry's. Every way through a button
// ends in the save dialog or in a box that says what happened (saved, not written, nothing to
// save, no reports database), in both languages. The real save dialog is answered as a player
// would; each box and dialog is pictured with its window frame in screenshots/report_buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include "app/reports/daily_report_manager.h"
#include "app/reports/job_report_manager.h"
#include "app/settings_manager.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "desktop_program.h"
#include "storage/report_storage.h"
#include "ui/dashboard/job_panel.h"
#include "ui/dashboard/report_export.h"
#include "ui/dashboard/report_history.h"
#include "ui/main_window/modern_main_window.h"

using namespace halv;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }
QString shot_dir() { return app_testing::screenshots_dir("report_buttons"); }

// The screen's picture of `w` with the window manager's frame, once it is on the screen.
void picture(QWidget* w, const QString& name) {
  ASSERT_TRUE(app_testing::wait_until([&] { return w->windowHandle() && w->windowHandle()->isExposed(); }, 10000));
  app_testing::spin(150);  // painted
  const QRect r = w->frameGeometry();
  const QImage image = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
  EXPECT_TRUE(image.save(shot_dir() + "/" + name + ".png")) << name.toStdString();
}

// Answers the save dialog when it opens: cancels it, or types `path` and saves. What it asked
// ("title|proposed file name") is kept.
class SaveDialogAnswerer {
 public:
  SaveDialogAnswerer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
    timer_.start(20);
  }
  QString path;  // empty: cancel
  QString shot;  // the picture's name, empty: none
  QStringList asked;

 private:
  void look() {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible() || dialog == answered_) return;
    answered_ = dialog;
    asked << dialog->windowTitle() + "|" + QFileInfo(dialog->selectedFiles().value(0)).fileName();
    if (!shot.isEmpty()) picture(dialog, shot);
    if (path.isEmpty()) {
      dialog->reject();
    } else {
      // Typed into the file name field, then its Save button (the dialog's own accept).
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_TRUE(name);
      name->setText(path);
      static_cast<QDialog*>(dialog)->accept();
    }
  }
  QTimer timer_;
  QPointer<QFileDialog> answered_;
};

enum class Button { job_card, day_card, history_job, history_day };
enum class Reports { unavailable, empty, stored };
enum class Choice { cancel, writable, unwritable };

struct Case {
  const char* name;
  Reports reports;
  Button button;
  Choice choice;
  bool dialog;  // the save dialog opens
  // The box after it ("" none); "%1" is the chosen path.
  const char* pl;
  const char* en;
};

const Case kCases[] = {
    {"job_card_unavailable", Reports::unavailable, Button::job_card, Choice::writable, false,
     "critical|Eksport raportu|Nie można zapisać raportu: nie udało się otworzyć bazy raportów.",
     "critical|Report export|The report cannot be saved: the reports database could not be opened."},
    {"day_card_unavailable", Reports::unavailable, Button::day_card, Choice::writable, false,
     "critical|Eksport raportu|Nie można zapisać raportu: nie udało się otworzyć bazy raportów.",
     "critical|Report export|The report cannot be saved: the reports database could not be opened."},
    // The daily report made in memory when a daily rest starts is listed without a database.
    {"history_day_unavailable", Reports::unavailable, Button::history_day, Choice::writable, false,
     "critical|Eksport raportu|Nie można zapisać raportu: nie udało się otworzyć bazy raportów.",
     "critical|Report export|The report cannot be saved: the reports database could not be opened."},
    {"job_card_no_job", Reports::empty, Button::job_card, Choice::writable, false,
     "info|Eksport raportu|Brak aktywnego zlecenia do eksportu.", "info|Report export|No active job to export."},
    {"day_card_no_day", Reports::empty, Button::day_card, Choice::writable, false,
     "info|Eksport raportu|Brak aktywnego raportu dziennego.", "info|Report export|No active daily report."},
    {"job_card_cancel", Reports::stored, Button::job_card, Choice::cancel, true, "", ""},
    {"job_card_saved", Reports::stored, Button::job_card, Choice::writable, true,
     "info|Eksport raportu|Raport zapisany pomyślnie:\n%1", "info|Report export|Report saved:\n%1"},
    {"job_card_not_written", Reports::stored, Button::job_card, Choice::unwritable, true,
     "critical|Eksport raportu|Nie udało się zapisać raportu do pliku:\n%1",
     "critical|Report export|The report could not be saved to:\n%1"},
    {"day_card_cancel", Reports::stored, Button::day_card, Choice::cancel, true, "", ""},
    {"day_card_saved", Reports::stored, Button::day_card, Choice::writable, true,
     "info|Eksport raportu|Raport zapisany pomyślnie:\n%1", "info|Report export|Report saved:\n%1"},
    {"day_card_not_written", Reports::stored, Button::day_card, Choice::unwritable, true,
     "critical|Eksport raportu|Nie udało się zapisać raportu do pliku:\n%1",
     "critical|Report export|The report could not be saved to:\n%1"},
    {"history_job_cancel", Reports::stored, Button::history_job, Choice::cancel, true, "", ""},
    {"history_job_saved", Reports::stored, Button::history_job, Choice::writable, true,
     "info|Eksport raportu|Raport zapisany pomyślnie:\n%1", "info|Report export|Report saved:\n%1"},
    {"history_job_not_written", Reports::stored, Button::history_job, Choice::unwritable, true,
     "critical|Eksport raportu|Nie udało się zapisać raportu do pliku:\n%1",
     "critical|Report export|The report could not be saved to:\n%1"},
    {"history_day_saved", Reports::stored, Button::history_day, Choice::writable, true,
     "info|Eksport raportu|Raport zapisany pomyślnie:\n%1", "info|Report export|Report saved:\n%1"},
    {"history_day_not_written", Reports::stored, Button::history_day, Choice::unwritable, true,
     "critical|Eksport raportu|Nie udało się zapisać raportu do pliku:\n%1",
     "critical|Report export|The report could not be saved to:\n%1"},
};

// The history entry of a job ("🚛") or of a day ("📅").
QPushButton* history_button(ModernMainWindow& w, bool job) {
  for (QFrame* entry : w.job_panel_page->report_history->entries()) {
    const auto* header = entry->findChild<QLabel*>("EntryHeader");
    if (header && header->text().startsWith(job ? u("🚛") : u("📅")))
      return entry->findChild<QPushButton*>("TxtButton");
  }
  return nullptr;
}

QPushButton* button_of(ModernMainWindow& w, Button b) {
  switch (b) {
    case Button::job_card: return w.job_panel_page->job_export_btn;
    case Button::day_card: return w.job_panel_page->day_export_btn;
    case Button::history_job: return history_button(w, true);
    case Button::history_day: return history_button(w, false);
  }
  return nullptr;
}

class ReportButtons : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).clear();
    set_language(QString::fromLatin1(GetParam()));
  }
  void TearDown() override {
    set_language(QStringLiteral("pl"));
    QFile::remove(db_);
    QDir(db_).removeRecursively();
  }

  // The main window over a reports database that opens, or that cannot (a folder in its place).
  std::unique_ptr<ModernMainWindow> window(Reports reports) {
    QFile::remove(db_);
    QDir(db_).removeRecursively();
    if (reports == Reports::unavailable) {
      EXPECT_TRUE(QDir().mkpath(db_));
    }
    auto w = std::make_unique<ModernMainWindow>(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
    EXPECT_EQ(w->report_storage == nullptr, reports == Reports::unavailable);
    if (reports == Reports::stored) {
      w->daily_report_manager->add_event("job_start", u("Praha → Berlin"), "Mon 10:00", 1000.0);
      w->job_report_manager->start_job({{"source_city", "Praha"}, {"destination_city", "Berlin"}, {"cargo", "Apples"}});
      EXPECT_TRUE(w->job_report_manager->complete_job({{"base", 12500}, {"driven_km", 8.0}}));
      w->daily_report_manager->wait_for_writes();
      // The card still shows the delivered job.
      w->job_panel_page->update_job({{"source_city", "Praha"}, {"destination_city", "Berlin"}, {"cargo", "Apples"}});
      w->job_panel_page->refresh_reports_history();
      EXPECT_TRUE(app_testing::wait_for_history(w->job_panel_page->report_history));
    } else if (reports == Reports::unavailable) {
      w->job_panel_page->generate_daily_report({{"daily_drive_sec", 3600}});
    }
    w->show();
    w->tabs->setCurrentIndex(0);
    w->job_panel_page->sub_tabs->setCurrentIndex(3);
    return w;
  }

  const QString db_ = default_reports_db_path(get_settings().app_name());
  QTemporaryDir out_;
};

TEST_P(ReportButtons, EachTxtButtonSavesOrSaysWhyNot) {
  const bool polish = QString::fromLatin1(GetParam()) == "pl";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ModernMainWindow> w = window(c.reports);
    QPushButton* button = button_of(*w, c.button);
    ASSERT_TRUE(button);
    SaveDialogAnswerer answerer;
    const QString name = QStringLiteral("%1_%2").arg(GetParam(), c.name);
    answerer.shot = name + "_save_dialog";
    answerer.path = c.choice == Choice::cancel       ? QString()
                    : c.choice == Choice::writable ? out_.filePath(name + ".txt")
                                                   : out_.filePath("missing-folder/" + name + ".txt");
    button->click();
    // A card's report is read on the reports database's worker: its dialogs follow.
    ASSERT_TRUE(app_testing::wait_until([&] { return w->job_panel_page->exports_pending() == 0; }, 10000));
    EXPECT_EQ(answerer.asked.size(), c.dialog ? 1 : 0) << answerer.asked.join('\n').toStdString();

    const QString expected = QString::fromUtf8(polish ? c.pl : c.en).arg(answerer.path);
    QMessageBox* box = w->findChild<QMessageBox*>(QString::fromLatin1(dashboard::kExportMessageName));
    if (expected.isEmpty()) {
      EXPECT_FALSE(box && box->isVisible());
    } else {
      ASSERT_TRUE(box);
      EXPECT_TRUE(box->isVisible());
      EXPECT_EQ(box->windowModality(), Qt::WindowModal);
      picture(box, name + "_box");
    }
    EXPECT_EQ(app_testing::take_message_boxes(w.get()).join("\n---\n").toStdString(), expected.toStdString());
    EXPECT_EQ(QFile::exists(answerer.path), c.choice == Choice::writable && c.dialog);
  }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, ReportButtons, ::testing::Values("pl", "en"));

}  // namespace

int main(int argc, char** argv) { return desktop_testing::run_tests_on_display(argc, argv); }
