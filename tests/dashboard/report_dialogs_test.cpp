// The post-job report dialog and the job summary dialog: their figures and defaults, texts
// from the game shown as plain text, and both rendered from a replayed job whose reports the
// real report services made (the reports database, the journal, the post-job report file),
// with the reports tab listing that job. Screenshots go to the build folder.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include "app/jobs/job_event_logger.h"
#include "app/jobs/jobs_support.h"
#include "app/reports/daily_report_manager.h"
#include "app/reports/job_report_link.h"
#include "app/reports/job_report_manager.h"
#include "app/reports/post_job_report.h"
#include "app/reports/report_exporter.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "jobs_test_support.h"
#include "storage/report_storage.h"
#include "ui/dashboard/job_panel.h"
#include "ui/dashboard/job_report_dialog.h"
#include "ui/dashboard/job_summary_dialog.h"
#include "ui/dashboard/report_details_dialog.h"
#include "ui/dashboard/report_history.h"

using namespace halv;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

QString out_dir() { return app_testing::screenshots_dir("dashboard"); }

// "label value" of each information row of a tab, top to bottom.
QStringList rows(QWidget* tab) {
  // The order is that of the child list, so it matches the screen as long as the dialog creates
  // its rows from top to bottom. Every row must hold both named labels, since the lookups are used
  // without a null check.
  QStringList out;
  for (QFrame* row : tab->findChildren<QFrame*>("InfoRow"))
    out << row->findChild<QLabel*>("InfoLabel")->text() + " " + row->findChild<QLabel*>("InfoValue")->text();
  return out;
}

// A null name matches every label. Empty labels are left out, so a test that expects a line with
// an empty value, such as "Komentarz AI: ", relies on the caption being in the same label.
QStringList texts(QWidget* w, const QString& name = QString()) {
  QStringList out;
  for (QLabel* l : w->findChildren<QLabel*>(name))
    if (!l->text().isEmpty()) out << l->text();
  return out;
}

// The labels of the summary's figures, in order.
QStringList stat_rows(QWidget* dialog) {
  // Walks the labels in child order and joins each value to the last caption seen before it, so
  // the dialog must create a caption ahead of its value. A named value gets its object name
  // appended, as in "Mandaty: - € 300 #FineValue", which lets a test see which figures are styled
  // as deductions.
  QStringList out;
  QString label;
  for (QLabel* l : dialog->findChildren<QLabel*>()) {
    const QString kind = l->property("class").toString();
    if (kind == "StatLabel") label = l->text();
    if (kind == "StatValue") out << label + " " + l->text() + (l->objectName().isEmpty() ? "" : " #" + l->objectName());
  }
  return out;
}

// A dialog the window covers with a dark backdrop, as the desktop shows it.
QImage on_backdrop(QWidget* w) {
  // Only the children flag is passed, without the one for the window background, so the dark fill
  // remains wherever the translucent dialog paints nothing.
  QImage image(w->size(), QImage::Format_ARGB32);
  image.fill(QColor(15, 23, 32));
  QPainter p(&image);
  w->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Every label shows its whole text.
void expect_uncut(QWidget* root, const std::string& where) {
  // Labels hidden within root, such as those on another tab, are skipped. A wrapped label must be
  // high enough for its width and any other wide enough for its size hint, with one pixel allowed
  // for rounding. The layout must have settled first, so callers run the event loop before this.
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(root) || label->text().isEmpty()) continue;
    if (label->wordWrap())
      EXPECT_LE(label->heightForWidth(label->width()), label->height() + 1) << where << ": " << label->text().toStdString();
    else
      EXPECT_LE(label->sizeHint().width(), label->width() + 1) << where << ": " << label->text().toStdString();
  }
}

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    set_language("pl");
  }
};

// Numbers appear as their type gives them: 70.0 keeps its decimal while 85 has none, and a fine of
// 150.0 reads differently from one of 300. Costs carry a minus sign even at zero, the profit does
// not. The second fine has no location and gets the text for an unknown place.
TEST_F(Dialogs, JobReportFiguresAsWritten) {
  const QVariantMap report{
      {"basic", QVariantMap{{"status", "DELIVERED"}, {"distance_km", 123.4}, {"mass", qint64(18000)},
                            {"time_minutes", qint64(184)}, {"net_profit", qint64(500)}}},
      {"premium_data", QVariantMap{{"fines", qint64(450)},
                                   {"fine_details", QVariantList{QVariantMap{{"offence", "speeding"}, {"amount", 300},
                                                                             {"location", "Dresden"}},
                                                                 QVariantMap{{"offence", "red_signal"}, {"amount", 150.0}}}},
                                   {"tolls", 45.5},
                                   {"ferry_costs", 0},
                                   {"fuel_cost", 0}}},
      {"pro_data", QVariantMap{{"eco_score", 85}, {"safety_score", 70.0}, {"ai_comment", "Dobra jazda"}}}};
  JobReportDialog dialog(report);
  EXPECT_EQ(dialog.windowTitle(), "Raport Zlecenia - Nimbrel");
  EXPECT_EQ(dialog.minimumSize(), QSize(500, 600));
  ASSERT_EQ(dialog.tabs->count(), 3);
  EXPECT_EQ(dialog.tabs->tabText(0), u("📋 Podstawowe"));
  EXPECT_EQ(rows(dialog.tabs->widget(0)),
            (QStringList{"Status: Dostarczone", "Dystans: 123.4 km", "Masa: 18000 kg", "Czas pracy: 184 min",
                         u("Zysk netto: 500 €")}));
  QWidget* finance = dialog.tabs->widget(1);
  EXPECT_EQ(rows(finance), (QStringList{u("Mandaty (suma): -450 €"), u("Opłaty drogowe: -45.5 €"),
                                        u("Promy/Pociągi: -0 €"), u("Paliwo: -0 €")}));
  EXPECT_EQ(texts(finance, "FineHeading"), QStringList{u("📋 SZCZEGÓŁY MANDATÓW")});
  EXPECT_EQ(texts(finance, "FineLine"),
            (QStringList{u("🚫 Przekroczenie prędkości: -300 €"), u("🚫 Przejazd na czerwonym świetle: -150.0 €")}));
  EXPECT_EQ(texts(finance, "FineLocation"), (QStringList{u("📍 Dresden"), u("📍 Nieznane miejsce")}));
  EXPECT_EQ(texts(dialog.tabs->widget(2)),
            (QStringList{"Eco Score: 85%", "Safety Score: 70.0%", "Komentarz AI: Dobra jazda"}));
  // The button must end the dialog as accepted, the same result that the summary dialog is checked
  // for below.
  dialog.close_button->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// Checks that an absent section, a section of the wrong type and a null value inside a good
// section all end in the same defaults, and that one bad section does not disturb the others: the
// third report still shows its eco score of 91.
TEST_F(Dialogs, JobReportDefaults) {
  struct Case {
    QVariantMap report;
    QStringList basic, finance, ai;
    bool fine_heading;
  };
  // An unknown status is three hyphens, whereas missing figures become zero and keep their units
  // and signs.
  const QStringList zero_basic{"Status: ---", "Dystans: 0 km", "Masa: 0 kg", "Czas pracy: 0 min", u("Zysk netto: 0 €")};
  const QStringList zero_finance{u("Mandaty (suma): -0 €"), u("Opłaty drogowe: -0 €"), u("Promy/Pociągi: -0 €"),
                                 u("Paliwo: -0 €")};
  const QStringList zero_ai{"Eco Score: 0%", "Safety Score: 0%", "Komentarz AI: "};
  const Case cases[] = {
      {{}, zero_basic, zero_finance, zero_ai, false},
      // Sections of the wrong kind count as empty; a fine that is not a record keeps its defaults.
      {{{"basic", "x"}, {"premium_data", QVariantMap{{"fine_details", QVariantList{7}}}}, {"pro_data", QVariantList{}}},
       zero_basic, zero_finance, zero_ai, true},
      {{{"basic", QVariantMap{{"status", QVariant()}, {"net_profit", QVariant()}}},
        {"pro_data", QVariantMap{{"eco_score", 91}}}},
       zero_basic, zero_finance, {"Eco Score: 91%", "Safety Score: 0%", "Komentarz AI: "}, false},
  };
  for (const Case& c : cases) {
    // The capture starts before the dialog is built, because the warning about a section is logged
    // while the report is being read.
    app_testing::LogCapture log;
    JobReportDialog dialog(c.report);
    EXPECT_EQ(rows(dialog.tabs->widget(0)), c.basic);
    EXPECT_EQ(rows(dialog.tabs->widget(1)), c.finance);
    EXPECT_EQ(texts(dialog.tabs->widget(2)), c.ai);
    EXPECT_EQ(!texts(dialog.tabs->widget(1), "FineHeading").isEmpty(), c.fine_heading);
    // The one case with a fine heading is also the one whose basic section is a string, so both
    // checks hang on the same flag. Its fine list holds the number 7: the list is not empty, so
    // the heading appears, and the fine gets the general offence name and a zero amount.
    if (c.fine_heading) {
      EXPECT_EQ(texts(dialog.tabs->widget(1), "FineLine"), QStringList{u("🚫 Wykroczenie drogowe: -0 €")});
      EXPECT_TRUE(log.contains("[JOB_REPORT] Section basic of the report is not a record")) << log.dump();
    }
  }
}

// The gross pay is worked out by adding the deductions back to the net income: 12000 + 300 gives
// 12,300, and 12500.5 + 45.5 + 1000 gives 13,546. Deductions of zero get no line, whole amounts
// lose their decimals, and distances are rounded, so 0.4 km shows as 0.
TEST_F(Dialogs, JobSummaryMoney) {
  struct Case {
    QVariantMap log;
    QString route, cargo;
    QStringList stats;
    QString net;
  };
  const Case cases[] = {
      {{{"from_city", "Praha"}, {"to_city", "Berlin"}, {"cargo", "Apples"},
        {"summary", QVariantMap{{"net_income", 12000}, {"total_fines", 300}, {"total_tolls", 0},
                                {"total_ferry_costs", 0}, {"total_distance_km", 123.6}, {"total_time_minutes", 184}}}},
       u("Praha → Berlin"),
       "Towar: Apples",
       {"Dystans: 124 km", "Czas trwania: 184 min", u("Wynagrodzenie brutto: € 12,300"),
        u("Mandaty: - € 300 #FineValue")},
       u("€ 12,000")},
      {{{"summary", QVariantMap{{"net_income", 12500.5}, {"total_fines", 0.0}, {"total_tolls", 45.5},
                                {"total_ferry_costs", 1000}, {"total_distance_km", 0.4}}}},
       u("Nieznane miasto → Nieznane miasto"),
       u("Towar: —"),
       {"Dystans: 0 km", "Czas trwania: 0 min", u("Wynagrodzenie brutto: € 13,546"),
        u("Opłaty drogowe: - € 45.5 #FineValue"), u("Promy / Pociągi: - € 1,000 #FineValue")},
       u("€ 12,500.5")},
      {{{"summary", "broken"}, {"cargo", ""}},
       u("Nieznane miasto → Nieznane miasto"),
       u("Towar: —"),
       {"Dystans: 0 km", "Czas trwania: 0 min", u("Wynagrodzenie brutto: € 0")},
       u("€ 0")},
  };
  for (const Case& c : cases) {
    JobSummaryDialog dialog(c.log);
    EXPECT_EQ(dialog.route_label->text(), c.route);
    EXPECT_EQ(dialog.cargo_label->text(), c.cargo);
    EXPECT_EQ(stat_rows(&dialog), c.stats);
    EXPECT_EQ(texts(&dialog, "IncomeValue"), QStringList{c.net});
  }
  // With an empty log only the fixed properties of the window are of interest.
  JobSummaryDialog dialog({});
  EXPECT_EQ(dialog.windowTitle(), "Nimbrel Halvesta - Podsumowanie Kursu");
  EXPECT_EQ(dialog.size(), QSize(500, 650));
  EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(dialog.testAttribute(Qt::WA_TranslucentBackground));
  dialog.close_button->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// The window has no frame and so no title bar to drag, which is why the dialog handles the mouse
// itself.
TEST_F(Dialogs, JobSummaryMovesWithTheMouse) {
  JobSummaryDialog dialog({});
  dialog.move(100, 100);
  dialog.show();
  // The window must have been placed before its corner is read, since the global position of the
  // press is computed from it.
  QApplication::processEvents();
  const QPoint start = dialog.frameGeometry().topLeft() + QPoint(50, 20);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 20), QPointF(start), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&dialog, &press);
  // A move event has no button of its own, so the held left button is passed in the set of pressed
  // buttons. The local point stays at (50, 20) because the window travels with the pointer; the
  // shift of (30, 40) is in the global point and takes the corner from (100, 100) to (130, 140).
  QMouseEvent move(QEvent::MouseMove, QPointF(50, 20), QPointF(start + QPoint(30, 40)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&dialog, &move);
  EXPECT_EQ(dialog.frameGeometry().topLeft(), QPoint(130, 140));
}

TEST_F(Dialogs, GameTextsAreNotMarkup) {
  // Looks like rich text to a label that detects the format by itself, so only an explicit plain
  // text format leaves the tags readable as typed.
  const QString evil = "<b>Praha</b><img src='file:///x'>";
  JobReportDialog report({{"basic", QVariantMap{{"status", evil}}},
                          {"premium_data", QVariantMap{{"fine_details", QVariantList{QVariantMap{
                                                                          {"offence", evil}, {"location", evil}}}}}},
                          {"pro_data", QVariantMap{{"ai_comment", evil}}}});
  JobSummaryDialog summary({{"from_city", evil}, {"to_city", "<i>x</i>"}, {"cargo", evil}});
  // The format is checked on every label of both dialogs, captions included, so a label added
  // later without it fails here.
  for (QWidget* w : std::initializer_list<QWidget*>{&report, &summary})
    for (QLabel* l : w->findChildren<QLabel*>()) EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
  EXPECT_EQ(summary.route_label->text(), evil + u(" → <i>x</i>"));
  EXPECT_EQ(rows(report.tabs->widget(0)).first(), "Status: " + evil);
}

TEST_F(Dialogs, AReportHandedOverForAPanelThatIsGoneOpensNothing) {
  // Held by a plain pointer because the test has to delete it at a set moment: after the worker
  // has handed over its report and before the event loop runs again.
  auto* panel = new JobPanel;
  std::thread worker([panel] { panel->_open_job_report({{"basic", QVariantMap{{"status", "delivered"}}}}); });
  worker.join();
  delete panel;
  // The event loop gets its chance to deliver whatever is still queued, and no dialog may come of
  // it once the panel is gone.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A replayed job, Praha to Berlin with a fine and a toll, with the real report services.
class ReplayedJob : public Dialogs {
 protected:
  // Builds the whole chain before the test body: the replay drives the tracker, the tracker fills
  // the database through the link, the journal is turned into a report file, and the file is read
  // back. A fatal failure at any step keeps the test body from running.
  void SetUp() override {
    Dialogs::SetUp();
    world = std::make_unique<jobs_testing::TrackerWorld>();
    // Must be set before the replay, otherwise the tracker would have no report manager to tell
    // about the job while it is played.
    world->tracker->set_report_manager(&link);
    // The direct connection runs the slot inside the emitting call, so the day's events are
    // already stored when the replay returns and no event loop is needed for them.
    QObject::connect(
        world->bridge.get(), &SignalBridge::daily_report_event_signal, world->bridge.get(),
        [this](const QString& type, const QString& description, double game_minutes, double odometer) {
          // Reduces the running minute count to the time of day: 1985 minutes leave 545, which the
          // next line writes as "09:05".
          const int m = static_cast<int>(game_minutes) % 1440;
          days.add_event(type, description, QStringLiteral("%1:%2").arg(m / 60, 2, 10, QChar('0')).arg(m % 60, 2, 10, QChar('0')),
                         odometer);
        },
        Qt::DirectConnection);
    ASSERT_TRUE(world->play_file("job_delivered.jsonl"));
    ASSERT_EQ(world->tracker->get_phase(), JobPhase::DELIVERED);
    const auto journal = get_event_logger()->get_current_log();
    ASSERT_TRUE(journal);
    // The local variable hides the member of the same name, hence the explicit this.
    this->journal = *journal;
    const QString path = post_job.generate_from_event_log(*journal);
    ASSERT_FALSE(path.isEmpty());
    // Read as the program reads its JSON files: a real written as 100.0 stays a real.
    QString error;
    const auto file = read_json_file(path, &error);
    ASSERT_TRUE(file) << error.toStdString();
    report = to_variant_map(*file);
    ASSERT_FALSE(report.isEmpty());
    // Guards the number types through the file: a distance that came back as an integer would be
    // shown without its decimal.
    EXPECT_EQ(report.value("basic").toMap().value("distance_km").typeId(), QMetaType::Double);
  }

  // Runs `open`, which shows a modal dialog, and `look` on that dialog, then closes it.
  void with_modal(const std::function<void()>& open, const std::function<void(QDialog*)>& look) {
    // This flag does two jobs. It tells the wait below that a dialog appeared, and it keeps the
    // timer from inspecting the dialog a second time when the timer fires during the nested event
    // processing.
    bool seen = false;
    QTimer poll;
    poll.setInterval(20);
    // On the GUI thread open does not return until the dialog is closed, so the inspection has to
    // come from a timer that fires within the dialog's own event loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog || seen) return;
      seen = true;
      for (int i = 0; i < 3; ++i) QApplication::processEvents();
      // A failed assertion inside look leaves only that function, so the dialog is still accepted
      // afterwards and the test cannot hang on it.
      look(dialog);
      dialog->accept();
    });
    // Has to run before open is called, as nothing after a blocking open would be reached.
    poll.start();
    open();
    // When open handed its work over from another thread, the dialog appears only while this wait
    // runs the event loop. After a blocking open the flag is already set.
    ASSERT_TRUE(app_testing::wait_until([&] { return seen; }, 5000));
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }

  // Members are destroyed in reverse order, and the declarations rely on it. The tracker world
  // goes before the link and the day reports that it calls into, the managers go before the
  // storage they point to, and the folder with the database and report files goes last.
  QTemporaryDir dir;
  ReportStorage storage{dir.filePath("reports_v2.db")};
  JobReportManager jobs{&storage};
  DailyReportManager days{&storage};
  JobReportLink link{&jobs};
  ReportExporter exporter;
  post_job::JobReportManager post_job{dir.filePath("job_reports")};
  std::unique_ptr<jobs_testing::TrackerWorld> world;
  QVariantMap journal, report;
};

TEST_F(ReplayedJob, TheJobReportDialogFromTheReportFile) {
  JobPanel panel;
  // From the delivery's worker thread: handed to the GUI thread, the caller does not wait.
  std::atomic<bool> returned{false};
  with_modal(
      [&] {
        std::thread worker([&] {
          panel._open_job_report(report);
          returned = true;
        });
        // The GUI thread is blocked in this join, so a call that waited for the dialog could never
        // finish. Getting past it already proves that the report was only handed over.
        worker.join();
        EXPECT_TRUE(returned.load());
      },
      [&](QDialog* dialog) {
        auto* job_report = qobject_cast<JobReportDialog*>(dialog);
        ASSERT_TRUE(job_report);
        EXPECT_EQ(job_report->parentWidget(), &panel);
        // A widget belongs to the thread that creates it, so this shows that the dialog was built
        // on the GUI thread and not on the worker.
        EXPECT_EQ(job_report->thread(), QApplication::instance()->thread());
        const QStringList basic = rows(job_report->tabs->widget(0));
        ASSERT_EQ(basic.size(), 5);
        EXPECT_EQ(report.value("basic").toMap().value("status").toString(), "delivered");
        EXPECT_EQ(basic[0], "Status: Dostarczone");
        EXPECT_TRUE(basic[1].endsWith(" km")) << basic[1].toStdString();
        // The count is compared with the report itself instead of a fixed number, and the check
        // after it excludes a match of zero with zero.
        EXPECT_EQ(texts(job_report->tabs->widget(1), "FineLine").size(),
                  report.value("premium_data").toMap().value("fine_details").toList().size());
        EXPECT_FALSE(texts(job_report->tabs->widget(1), "FineLine").isEmpty());
        // Each page is brought to the front and given time for its layout before it is measured
        // and saved, because hidden pages do not have their final sizes.
        for (int tab = 0; tab < 3; ++tab) {
          job_report->tabs->setCurrentIndex(tab);
          for (int i = 0; i < 3; ++i) QApplication::processEvents();
          expect_uncut(job_report->tabs->currentWidget(), "job report tab " + std::to_string(tab));
          EXPECT_TRUE(job_report->grab().save(out_dir() + QStringLiteral("/job_report_tab%1.png").arg(tab)));
        }
      });
  // On the GUI thread the call waits until the dialog is closed.
  with_modal([&] { panel._open_job_report(report); }, [](QDialog* d) { EXPECT_TRUE(qobject_cast<JobReportDialog*>(d)); });
}

TEST_F(ReplayedJob, TheSummaryDialogFromTheJournal) {
  const auto job = world->tracker->get_current_job();
  ASSERT_TRUE(job);
  // The journal is copied and completed with the cities and cargo of the tracker's current job,
  // which the dialog reads from the same map as the summary figures.
  QVariantMap log = journal;
  log.insert("from_city", job->from_city);
  log.insert("to_city", job->to_city);
  log.insert("cargo", job->cargo);
  JobSummaryDialog dialog(log);
  dialog.show();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  EXPECT_EQ(dialog.route_label->text(), u("Praha → Berlin"));
  EXPECT_EQ(dialog.cargo_label->text(), "Towar: Apples");
  const QStringList stats = stat_rows(&dialog);
  // The expected amount is written without a thousands separator, so this holds only while the
  // replayed fines stay below 1000; the dialog would show 1000 as "1,000".
  EXPECT_TRUE(stats.contains(u("Mandaty: - € ") + QString::number(journal.value("summary").toMap().value("total_fines").toDouble()) +
                             " #FineValue"))
      << stats.join(" | ").toStdString();
  expect_uncut(&dialog, "summary");
  // The dialog's background is translucent, so it is drawn over a dark fill to make the saved
  // picture look as it does on a desktop.
  EXPECT_TRUE(on_backdrop(&dialog).save(out_dir() + "/job_summary.png"));
}

TEST_F(ReplayedJob, TheReportsTabListsTheJobAndItsDetails) {
  QWidget host;
  host.setObjectName("Host");
  // The background rule is limited to the host by its object name, while the white text applies to
  // every label below it.
  host.setStyleSheet("QWidget#Host { background: #0f1720; } QLabel { color: white; }");
  auto* panel = new JobPanel(&host);
  (new QVBoxLayout(&host))->addWidget(panel);
  host.resize(790, 700);
  host.show();
  // The managers must be in place before the daily report is requested, since it goes through
  // them.
  panel->set_report_managers(&jobs, &days, &exporter);
  panel->generate_daily_report({{"daily_drive_sec", 20000}, {"daily_work_sec", 22000}});
  // The history list is filled asynchronously, so its entries may be read only after this wait.
  ASSERT_TRUE(app_testing::wait_for_history(panel->report_history));
  panel->sub_tabs->setCurrentIndex(3);
  for (int i = 0; i < 3; ++i) QApplication::processEvents();

  const auto entries = panel->report_history->entries();
  ASSERT_GE(entries.size(), 2);  // the generated day on top, then the stored reports
  QStringList summaries;
  for (QFrame* e : entries) summaries << e->findChild<QLabel*>("EntrySummary")->text();
  // The 20000 seconds of driving passed in above are 5 h 33 min 20 s; the seconds are dropped,
  // giving 05:33.
  EXPECT_EQ(summaries[0], u("⚙️ Jazda: 05:33 | ⚠️ Naruszenia: 0"));
  EXPECT_TRUE(summaries.join("\n").contains(u("📦 Apples | 💰 Zysk: "))) << summaries.join("\n").toStdString();
  expect_uncut(panel->report_history, "reports tab");
  EXPECT_TRUE(host.grab().save(out_dir() + "/reports_tab.png"));

  // The job's details: its costs from the replay.
  QFrame* job_entry = nullptr;
  // Finds the job by its header and not by position, because the list also holds daily reports.
  // There is no break, so the last match counts.
  for (QFrame* e : entries)
    if (e->findChild<QLabel*>("EntryHeader")->text().contains("Zlecenie")) job_entry = e;
  ASSERT_TRUE(job_entry);
  job_entry->findChild<QPushButton*>("DetailsButton")->click();
  // The click has already returned, so the details window does not block. It is found as a child
  // of the panel, and exactly one may exist.
  auto dialogs = panel->findChildren<ReportDetailsDialog*>();
  ASSERT_EQ(dialogs.size(), 1);
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  QStringList kinds;
  // The descriptions are collected and matched by pattern below, so the test depends on the kind
  // and the whole-euro form of each cost but not on the amounts in the replay file.
  for (QLabel* l : dialogs[0]->findChildren<QLabel*>("EventDescription")) kinds << l->text();
  // Each cost with its kind and amount, in Polish.
  EXPECT_FALSE(kinds.filter(QRegularExpression(u("^Mandat: \\d+ €"))).isEmpty()) << kinds.join(",").toStdString();
  EXPECT_FALSE(kinds.filter(QRegularExpression(u("^Opłata drogowa: \\d+ €"))).isEmpty())
      << kinds.join(",").toStdString();
  expect_uncut(dialogs[0], "details");
  EXPECT_TRUE(dialogs[0]->grab().save(out_dir() + "/report_details.png"));
  dialogs[0]->close();
}

}  // namespace
