// One language at a time after a whole job, as a player meets it: the launcher runs in this
// process on the test's own Xvfb with openbox, gamesim plays a delivery with two fines, a ferry,
// a toll and a refuel through the real plug-in, and afterwards every page, sub-tab and dialog a
// player opens is read widget by widget, and every toast the log tells of: in Polish, after a
// live switch to English and after one back to Polish. No text of the other language may show.
// Screenshots of each place at each step land in screenshots/languages_after_job.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>

#include "app/launcher/launcher.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "desktop_program.h"
#include "language_scan.h"
#include "test_support.h"
#include "ui/dashboard/job_panel.h"
#include "ui/dashboard/report_history.h"
#include "ui/history/stats_enhanced_panel.h"
#include "ui/main_window/modern_main_window.h"
#include "ui/stats/stats_panel.h"

using namespace halv;
using app_testing::matching;
using app_testing::shown_texts;

namespace {

QString shot_dir() { return app_testing::screenshots_dir("languages_after_job"); }

// Every modal window that opens (the post-job report, a details dialog, a save dialog, a
// message box) is read, pictured and closed, as a player who looked at it would.
class ModalReader {
 public:
  ModalReader() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
    timer_.start(50);
  }
  QStringList take() { return std::exchange(texts_, {}); }
  QStringList seen_classes() const { return classes_; }
  QString step;  // the screenshots' prefix

 private:
  void look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    // One tick to lay out and paint before it is read.
    if (modal != last_) {
      last_ = modal;
      return;
    }
    last_ = nullptr;
    const QString name = QString::fromLatin1(modal->metaObject()->className()).remove(QStringLiteral("halv::"));
    classes_ << name;
    for (const QString& t : shown_texts(modal)) texts_ << name + " " + t;
    modal->grab().save(shot_dir() + QStringLiteral("/%1_modal_%2_%3.png").arg(step, name).arg(++count_));
    if (auto* d = qobject_cast<QDialog*>(modal))
      d->reject();
    else
      modal->close();
  }
  QTimer timer_;
  QPointer<QWidget> last_;
  QStringList texts_, classes_;
  int count_ = 0;
};

// The toasts the log tells of since the last call (they go by themselves, mostly before a page
// is read), each as "toast: TEXT".
class ToastReader {
 public:
  explicit ToastReader(const app_testing::LogCapture& log) : log_(log) {}
  QStringList take() {
    static const QString kShown = QStringLiteral("Toast notification shown: ");
    QStringList out;
    const std::vector<app_testing::LogLine> lines = log_.lines();
    for (; seen_ < lines.size(); ++seen_) {
      const QString& m = lines[seen_].message;
      if (const qsizetype at = m.indexOf(kShown); at >= 0) {
        const QString shown = m.mid(at + kShown.size());
        out << "toast: " + shown.left(shown.lastIndexOf(QStringLiteral(" (")));  // less its kind
      }
    }
    return out;
  }

 private:
  const app_testing::LogCapture& log_;
  std::size_t seen_ = 0;
};

class LanguagesAfterJob : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).clear();
    set_language(QStringLiteral("pl"));
  }
  void TearDown() override { set_language(QStringLiteral("pl")); }

  // Every place of the window and every dialog its report buttons open: the texts `bad` finds.
  QStringList scan(ModernMainWindow* w, ModalReader& reader, const QString& step, const QRegularExpression& bad) {
    reader.step = step;
    QStringList found;
    for (const app_testing::Place& p : app_testing::places(w->tabs)) {
      p.show();
      app_testing::spin(30);
      EXPECT_TRUE(w->grab().save(shot_dir() + QStringLiteral("/%1_%2.png").arg(step, p.name)));
    }
    // What a rebuild replaced goes at the next turn of the program's loop, as it would.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QString& t : matching(shown_texts(w), bad)) found << "window " + t;
    // The report buttons of the day cards, of the report history and of the history page.
    JobPanel* panel = w->job_panel_page;
    QList<QPushButton*> buttons{panel->job_details_btn, panel->job_export_btn, panel->day_details_btn,
                                panel->day_export_btn};
    for (QFrame* entry : panel->report_history->entries())
      for (const char* name : {"DetailsButton", "TxtButton"})
        if (auto* b = entry->findChild<QPushButton*>(QLatin1String(name))) buttons << b;
    for (QPushButton* b : w->stats_enhanced->findChildren<QPushButton*>())
      if (b->text().contains(QStringLiteral("CSV"))) buttons << b;
    w->tabs->setCurrentIndex(0);
    panel->sub_tabs->setCurrentIndex(3);
    for (QPushButton* b : buttons) {
      b->click();
      // A dialog that shows itself and returns at once is read by the reader too.
      EXPECT_TRUE(app_testing::wait_until([] { return QApplication::activeModalWidget() == nullptr; }, 10000))
          << b->text().toStdString();
      app_testing::spin(100);
    }
    for (const QString& t : matching(reader.take(), bad)) found << "dialog " + t;
    found.removeDuplicates();
    return found;
  }
};

TEST_F(LanguagesAfterJob, EveryPageAndDialogIsInOneLanguageAfterAJobAndAfterALiveSwitchEachWay) {
  app_testing::LogCapture log;
  Launcher launcher(QString(), nullptr, nullptr);
  ASSERT_EQ(launcher.start(), 0) << log.dump();
  ModernMainWindow* window = launcher.main_window();
  ASSERT_TRUE(window && window->report_storage);
  ModalReader reader;
  reader.step = QStringLiteral("pl_job");
  window->show();
  // Every tab's own page is scanned: they join their tabs after the window's first paint.
  ASSERT_TRUE(app_testing::wait_until([&] { return window->pages_placed(); }, 20000));

  QProcess sim;
  sim.start(desktop_testing::bin("gamesim"), {"--plugin", QString::fromStdString(testing_support::plugin_path()),
                                              "--scenario", desktop_testing::whole_job_scenario(), "--fps", "60"});
  ASSERT_TRUE(sim.waitForStarted());
  // The post-job report opens after the delivery; the reader reads and closes it.
  ASSERT_TRUE(app_testing::wait_until([&] { return reader.seen_classes().contains("JobReportDialog"); }, 180000))
      << log.dump();
  ASSERT_TRUE(app_testing::wait_until([&] { return sim.state() == QProcess::NotRunning; }, 60000));
  // The stored report is listed before the pages are read.
  ASSERT_TRUE(app_testing::wait_until(
      [&] {
        for (const QFrame* entry : window->job_panel_page->report_history->entries())
          if (const auto* s = entry->findChild<QLabel*>("EntrySummary"); s && s->text().contains("Apples")) return true;
        return false;
      },
      20000));
  ToastReader toasts(log);
  QStringList during_job = matching(reader.take() + toasts.take(), app_testing::english_words());

  const QStringList polish = scan(window, reader, "pl_job", app_testing::english_words()) + during_job +
                             matching(toasts.take(), app_testing::english_words());
  // The job card's TXT exports the job the card shows (a save dialog, not "no active job").
  reader.take();
  const qsizetype seen = reader.seen_classes().size();
  window->job_panel_page->job_export_btn->click();
  ASSERT_TRUE(app_testing::wait_until([&] { return reader.seen_classes().size() > seen; }, 10000));
  const QStringList export_texts = reader.take();
  EXPECT_EQ(reader.seen_classes().last(), "QFileDialog") << export_texts.join('\n').toStdString();
  EXPECT_TRUE(polish.isEmpty()) << polish.size() << " English texts in Polish after the job:\n"
                                << polish.join('\n').toStdString();
  // A live switch each way: every page takes the new language at once and keeps its data (the
  // day card keeps the job's route).
  const QString route = window->job_panel_page->day_route_label->text();
  set_language(QStringLiteral("en"));
  EXPECT_EQ(window->job_panel_page->day_route_label->text(), route);
  // The report history lists its rows again in the new language.
  ASSERT_TRUE(app_testing::wait_for_history(window->job_panel_page->report_history));
  const QStringList english = scan(window, reader, "en_switched", app_testing::polish_words()) +
                              matching(toasts.take(), app_testing::polish_words());
  EXPECT_TRUE(english.isEmpty()) << english.size() << " Polish texts after the switch to English:\n"
                                 << english.join('\n').toStdString();
  set_language(QStringLiteral("pl"));
  ASSERT_TRUE(app_testing::wait_for_history(window->job_panel_page->report_history));
  const QStringList back = scan(window, reader, "pl_switched", app_testing::english_words()) +
                           matching(toasts.take(), app_testing::english_words());
  EXPECT_TRUE(back.isEmpty()) << back.size() << " English texts after the switch back to Polish:\n"
                              << back.join('\n').toStdString();

  window->close();
  EXPECT_EQ(launcher.shutdown(0), 0);
}

}  // namespace

int main(int argc, char** argv) { return desktop_testing::run_tests_on_display(argc, argv); }
