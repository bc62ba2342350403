// One language at a time: the main window with the administrator tabs, each page and sub-tab,
// and the dialogs a player opens from it are read widget by widget (labels, buttons, tabs,
// titles, tool tips, placeholders, list items, table headers). In English no text carries a
// Polish letter or a Polish word; in Polish the texts that were English are Polish, and Qt's own
// dialog buttons follow the language. Screenshots of each page in both languages at the
// window's minimum width and at 1920 px are kept in the build folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>

#include "app/translations.h"
#include "app_test_support.h"
#include "language_scan.h"
#include "test_support.h"
#include "ui/admin/time_control_panel.h"
#include "ui/admin/job_creator_panel.h"
#include "ui/dashboard/job_panel.h"
#include "ui/dashboard/job_report_dialog.h"
#include "ui/dashboard/job_summary_dialog.h"
#include "ui/dashboard/report_details_dialog.h"
#include "ui/main_window/modern_main_window.h"
#include "ui/pages/folders_dialog.h"
#include "ui/pages/logs_window.h"
#include "ui/rankings/rankings_panels.h"

using namespace halv;
using app_testing::english_words;
using app_testing::matching;
using app_testing::polish_words;
using app_testing::shown_texts;

namespace {

QString ui_dir() { return QDir(QString::fromStdString(testing_support::bin_dir())).filePath("ui"); }

QString shot_dir() { return app_testing::screenshots_dir("languages"); }

QVariantMap sample_report() {
  return {{"basic", QVariantMap{{"status", "delivered"},
                                {"distance_km", 8.0},
                                {"mass", 12000},
                                {"time_minutes", 14},
                                {"net_profit", 11638}}},
          {"premium_data",
           QVariantMap{{"fines", 450},
                       {"tolls", 42},
                       {"ferry_costs", 120},
                       {"fuel_cost", 250},
                       {"fine_details",
                        QVariantList{QVariantMap{{"offence", "speeding"}, {"amount", 300}, {"location", "Praha"}}}}}},
          {"pro_data", QVariantMap{{"eco_score", 100},
                                   {"safety_score", 70},
                                   {"ai_comment", QString::fromUtf8("Doskonała jazda! Zachowaj ten styl.")}}}};
}

QVariantMap sample_summary() {
  return {{"source_city", "Praha"},
          {"destination_city", "Berlin"},
          {"cargo", "Apples"},
          {"income", 12500},
          {"distance_km", 8.0},
          {"fines", 450},
          {"tolls", 42},
          {"ferries", 120}};
}

// The dialogs a player opens from the window, each built in the current language.
QList<std::pair<QString, std::function<QWidget*(QWidget*)>>> dialogs() {
  return {
      {"job_report", [](QWidget* p) -> QWidget* { return new JobReportDialog(sample_report(), p); }},
      {"job_summary", [](QWidget* p) -> QWidget* { return new JobSummaryDialog(sample_summary(), p); }},
      {"report_details",
       [](QWidget* p) -> QWidget* {
         return new ReportDetailsDialog(get_tr("report_texts.details_job", "Szczegóły Zlecenia"),
                                        {QVariantMap{{"time", "Wed 08:00"}, {"description", "Praha"}}}, "#00FF88", p);
       }},
      {"logs", [](QWidget* p) -> QWidget* { return new LogsWindow(QDir::tempPath() + "/none.log", p); }},
      {"folders", [](QWidget* p) -> QWidget* { return new FoldersDialog(p); }},
  };
}

class OneLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).clear();
  }
  void TearDown() override { set_language(QStringLiteral("pl")); }

  // Every place and dialog in `code`: the texts that `bad` finds, with where they are.
  QStringList scan(const QString& code, const QRegularExpression& bad) {
    set_language(code);
    ModernMainWindow w(ui_dir(), true);
    w.show();
    QStringList found;
    for (int width : {830, 1920}) {
      w.resize(width, width == 830 ? 800 : 1080);
      for (const app_testing::Place& p : app_testing::places(w.tabs)) {
        p.show();
        app_testing::spin(10);
        EXPECT_TRUE(w.grab().save(shot_dir() + QStringLiteral("/%1_%2_%3.png").arg(code, p.name).arg(width)));
      }
    }
    for (const QString& t : matching(shown_texts(&w), bad)) found << "window " + t;
    for (const auto& [name, make] : dialogs()) {
      QWidget* d = make(&w);
      d->show();
      app_testing::spin(20);
      EXPECT_TRUE(d->grab().save(shot_dir() + QStringLiteral("/%1_dialog_%2.png").arg(code, name)));
      for (const QString& t : matching(shown_texts(d), bad)) found << name + " " + t;
      delete d;
    }
    found.removeDuplicates();
    return found;
  }
};

TEST_F(OneLanguage, TheEnglishWindowShowsNoPolish) {
  const QStringList found = scan(QStringLiteral("en"), polish_words());
  EXPECT_TRUE(found.isEmpty()) << found.size() << " Polish texts:\n" << found.join('\n').toStdString();
}

TEST_F(OneLanguage, ThePolishWindowShowsNoEnglish) {
  const QStringList found = scan(QStringLiteral("pl"), english_words());
  EXPECT_TRUE(found.isEmpty()) << found.size() << " English texts:\n" << found.join('\n').toStdString();
}

// A live switch renews what was built once: the watermarks, the administrator tabs added
// after the window was built, the game clock's texts and the profile and rankings panels.
TEST_F(OneLanguage, ALiveSwitchRenewsTheTextsBuiltOnce) {
  set_language(QStringLiteral("pl"));
  ModernMainWindow w(ui_dir(), false);
  w.on_admin_mode_changed(true);
  ASSERT_TRUE(w.job_creator && w.profile_rankings_widget && w.time_control_panel);
  const QList<QLabel*> marks = w.findChildren<QLabel*>(QStringLiteral("AlphaWatermark"));
  ASSERT_FALSE(marks.isEmpty());
  auto texts = [&] {
    QStringList out;
    for (QLabel* mark : marks) out << mark->text();
    for (QWidget* page : std::initializer_list<QWidget*>{w.job_creator, w.profile_rankings_widget})
      out << w.tabs->tabText(w.tabs->indexOf(page));
    GameClockWidget* clock = w.time_control_panel->clock_widget;
    out << clock->title_label->text() << clock->state_label->text() << clock->start_btn->text()
        << clock->stop_btn->text() << clock->note_label->text();
    for (QWidget* panel : std::initializer_list<QWidget*>{w.profile_panel, w.rankings_panel})
      for (const QString& t : shown_texts(panel)) out << t.section(": ", 1);
    return out;
  };
  const QStringList polish_texts = texts();
  EXPECT_EQ(polish_texts.first(), QString::fromUtf8("WERSJA ALFA / W PRZYGOTOWANIU"));
  EXPECT_TRUE(polish_texts.contains(QString::fromUtf8("Generator Zleceń")));
  EXPECT_TRUE(polish_texts.contains(QString::fromUtf8("⏹️ Zatrzymany")));
  set_language(QStringLiteral("en"));
  app_testing::spin(20);
  const QStringList english_texts = texts();
  EXPECT_EQ(english_texts.size(), polish_texts.size());
  QStringList left;
  for (const QString& t : english_texts)
    if (polish_words().match(t).hasMatch()) left << t;
  EXPECT_TRUE(left.isEmpty()) << left.join('\n').toStdString();
  EXPECT_TRUE(english_texts.contains(QStringLiteral("Job Creator"))) << english_texts.join('|').toStdString();
  EXPECT_TRUE(english_texts.contains(QString::fromUtf8("⏹️ Stopped")));
  EXPECT_TRUE(english_texts.contains(QStringLiteral("Driver Profile")));
  EXPECT_TRUE(english_texts.contains(QStringLiteral("Yearly")));
}

// Qt's own buttons of a standard dialog follow the chosen language, live.
TEST_F(OneLanguage, QtsOwnButtonsFollowTheLanguage) {
  for (const auto& [code, cancel] : {std::pair{"pl", "Anuluj"}, std::pair{"en", "Cancel"}}) {
    set_language(QString::fromLatin1(code));
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove('&'), QString::fromUtf8(cancel)) << code;
  }
}

}  // namespace
