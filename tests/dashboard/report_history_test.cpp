// The reports tab's history over a real reports database: which reports it lists and in
// which order, the texts of an entry (and the defaults of a record that lacks fields), the
// details window, the plain-text export, and the daily report made when a daily rest starts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include <QApplication>
#include <QDate>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>

#include "app/reports/daily_report_manager.h"
#include "app/reports/job_report_manager.h"
#include "app/reports/report_exporter.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "storage/report_storage.h"
#include "ui/dashboard/job_panel.h"
#include "ui/dashboard/report_details_dialog.h"
#include "ui/dashboard/report_history.h"
#include "ui/dashboard/report_values.h"

using namespace halv;
using namespace halv::dashboard;

namespace {

QString u(const char* s) { return QString::fromUtf8(s); }

QString child_text(QWidget* w, const char* name) {
  auto* label = w->findChild<QLabel*>(QString::fromLatin1(name));
  return label ? label->text() : QStringLiteral("<none>");
}

// A reports database in a temporary folder with managers on a clock the test moves.
class History : public ::testing::Test {
 protected:
  // The application object has to exist before any widget is built. The language is shared by all
  // tests in the process and one of them ends in English, so it is set here before the panel takes
  // its texts.
  void SetUp() override {
    app_testing::ensure_app();
    set_language("pl");
    panel = std::make_unique<JobPanel>();
    panel->report_history->set_save_path_chooser([this](QWidget*, const QString& title, const QString& proposed,
                                                        const QString& filter) {
      // Each call leaves one "title|proposed name|filter" string, so a test can check both the
      // texts offered and whether the chooser was asked at all. An empty chosen path stands for
      // the user cancelling.
      asked << title + "|" + proposed + "|" + filter;
      return chosen;
    });
  }
  // A details window that a test leaves open is application-modal, so it is closed here before the
  // next test starts.
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<ReportDetailsDialog*>(w)) w->close();
  }

  // The lambda reads now at each call, not once at construction, so minutes() also moves the time
  // for managers that already exist.
  StorageClock clock() {
    return [this] { return now; };
  }
  void minutes(int m) { now += std::chrono::minutes(m); }
  // A job delivered at the clock's time.
  void job(const QString& cargo, double base, double driven) {
    // The clock stands still through start, costs and completion, so a test that cares about order
    // has to call minutes() between jobs. The two costs add up to 345.5, which is what the
    // expected profits subtract from base: 5000 gives 4654.5.
    jobs.start_job({{"source_city", "Praha"}, {"destination_city", "Berlin"}, {"cargo", cargo}, {"planned_km", 350.0},
                    {"start_game_time", "Wed 08:00"}});
    jobs.add_cost("fine", 300, {{"time", "Wed 09:10"}, {"location", "Dresden"}});
    jobs.add_cost("toll", 45.5, {{"time", "Wed 09:40"}, {"location", "A4"}});
    jobs.complete_job({{"base", base}, {"driven_km", driven}, {"end_game_time", "Wed 13:00"}});
  }
  // Only one event is added between start and end, and the daily details test relies on finding
  // exactly that one. drive_sec is given in seconds, while the list shows it as hours and minutes.
  void day(qint64 drive_sec) {
    days.start_work_day("Wed 07:00", 1000.0);
    days.add_event("break", "Przerwa 45 min", "Wed 11:30", 1250.0);
    days.end_work_day("Wed 18:00", 1500.0, {{"daily_drive_sec", drive_sec}});
  }
  // Handing over the managers starts a refresh by itself, and its rows arrive later, so the
  // entries may be read only after the wait.
  void inject() {
    panel->set_report_managers(&jobs, &days, &exporter);
    // An ASSERT leaves only the function it stands in. After a timeout the failure is recorded,
    // but the calling test goes on with whatever the list shows.
    wait_shown();
  }
  // The rows of the latest refresh, on the panel.
  void wait_shown() { ASSERT_TRUE(app_testing::wait_for_history(panel->report_history)); }
  void refresh() {
    panel->refresh_reports_history();
    wait_shown();
  }
  // The order is that of the panel, top entry first, and summaries() walks the same list, so the
  // same index in both names the same entry.
  QStringList headers() const {
    QStringList out;
    for (QFrame* e : panel->report_history->entries()) out << child_text(e, "EntryHeader");
    return out;
  }
  QStringList summaries() const {
    QStringList out;
    for (QFrame* e : panel->report_history->entries()) out << child_text(e, "EntrySummary");
    return out;
  }
  // The click returns while the window is still open, so the window can be looked up straight away
  // among the panel's children. The result is null when no window appeared, which callers must
  // check first; the entry index must be valid.
  ReportDetailsDialog* open_details(int entry) {
    panel->report_history->entries().at(entry)->findChild<QPushButton*>("DetailsButton")->click();
    auto dialogs = panel->findChildren<ReportDetailsDialog*>();
    return dialogs.isEmpty() ? nullptr : dialogs.last();
  }

  // Members are destroyed in reverse order, so this order matters: the panel goes before the
  // managers it points to, they go before the storage, and the folder is removed only once the
  // database in it is closed.
  QTemporaryDir dir;
  // The start is 08:00 local time, early enough that the longest scenario here, fifteen steps of
  // ten minutes, ends at 10:30 on the same day. The expected date 2026-03-04 depends on that.
  std::chrono::system_clock::time_point now =
      std::chrono::system_clock::time_point(std::chrono::seconds(QDateTime(QDate(2026, 3, 4), QTime(8, 0)).toSecsSinceEpoch()));
  ReportStorage storage{dir.filePath("reports_v2.db")};
  JobReportManager jobs{&storage, clock()};
  DailyReportManager days{&storage, clock()};
  ReportExporter exporter;
  std::unique_ptr<JobPanel> panel;
  QStringList asked;
  QString chosen;
};

TEST(ReportValues, NumbersAsTheReportWritesThem) {
  struct Case {
    QVariant value;
    const char* shown;
  };
  // A whole double keeps its ".0" while an integer has none, and a double is written with as many
  // digits as it needs to be read back exactly. Text passes through unchanged; an empty value, a
  // null pointer, NaN or a list gives the fallback.
  const Case cases[] = {
      {QVariant(qint64(12500)), "12500"}, {QVariant(123.4), "123.4"},   {QVariant(100.0), "100.0"},
      {QVariant(0.1 + 0.2), "0.30000000000000004"},                       {QVariant(-7), "-7"},
      {QVariant(QStringLiteral("DELIVERED")), "DELIVERED"},               {QVariant(), "fallback"},
      {QVariant::fromValue(nullptr), "fallback"},                         {QVariant(qQNaN()), "fallback"},
      {QVariant(QVariantList{1}), "fallback"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(number_as_written(c.value, "fallback"), u(c.shown)) << c.value.toString().toStdString();
}

TEST(ReportValues, MoneyInGroupsOfThree) {
  // Unlike number_as_written, a whole amount loses its ".0", so 12000.0 becomes "12,000". The
  // minus sign stays outside the groups, and an infinite amount falls back to "0".
  const std::pair<double, const char*> cases[] = {{12500, "12,500"},    {12500.5, "12,500.5"}, {12000.0, "12,000"},
                                                  {999, "999"},         {1000, "1,000"},       {1234567.25, "1,234,567.25"},
                                                  {-1234.5, "-1,234.5"}, {0, "0"},              {qInf(), "0"}};
  for (const auto& [value, shown] : cases) EXPECT_EQ(money_grouped(value), u(shown)) << value;
}

TEST(ReportValues, EntryTextsAndTheirDefaults) {
  // The texts below are the Polish ones.
  set_language("pl");
  struct Case {
    QVariantMap record;
    const char* header;
    const char* summary;
    // Names the fields that fell back to a default, in a fixed order. "date" and "time" stand for
    // the shown values, whichever key of the record could have supplied them.
    QStringList missing;
  };
  // Drive time is cut to whole minutes: 16260 s is 4 h 31 min, and 3659 s shows 01:00 with the 59
  // s dropped. A present zero is not missing, so a measured 0.0 shows "0.0 km" and an absent
  // distance "0 km", while profit shows "0" in both cases. A record without "_type" is taken as a
  // daily one, and its absent violations count as 0 without being reported missing.
  const Case cases[] = {
      {{{"_type", "job"},
        {"start_datetime", "2026-03-05T14:02:11"},
        {"start_game_time", "Wed 08:00"},
        {"cargo", "Apples"},
        {"profit", 950.0},
        {"distance_driven_km", 351.04}},
       "🚛 Zlecenie • 2026-03-05 • Śr 08:00",
       "📦 Apples | 💰 Zysk: 950.0 € | 🛣️ 351.0 km",
       {}},
      {{{"_type", "job"}, {"profit", 1234.56}},
       "🚛 Zlecenie • Brak daty • --:--",
       "📦 Nieznany ładunek | 💰 Zysk: 1234.56 € | 🛣️ 0 km",
       {"date", "time", "cargo", "distance_driven_km"}},
      // Nulls of a row that never got its values.
      {{{"_type", "job"},
        {"cargo", QVariant()},
        {"profit", QVariant()},
        {"distance_driven_km", QVariant()},
        {"start_datetime", QVariant()}},
       "🚛 Zlecenie • Brak daty • --:--",
       "📦 Nieznany ładunek | 💰 Zysk: 0 € | 🛣️ 0 km",
       {"date", "time", "cargo", "profit", "distance_driven_km"}},
      {{{"_type", "job"},
        {"cargo", "Apples"},
        {"profit", 0.0},
        {"distance_driven_km", 0.0},
        {"date", "2026-03-01"},
        {"time", "10:00"}},
       "🚛 Zlecenie • 2026-03-01 • 10:00",
       "📦 Apples | 💰 Zysk: 0 € | 🛣️ 0.0 km",
       {}},
      // An ended job shows what it drove, never its plan as its drive.
      {{{"_type", "job"},
        {"status", "CANCELLED"},
        {"cargo", "Apples"},
        {"profit", -365.0},
        {"distance_driven_km", 0.0},
        {"distance_planned_km", 210.0},
        {"date", "2026-03-01"},
        {"time", "10:00"}},
       "🚛 Zlecenie • 2026-03-01 • 10:00",
       "📦 Apples | 💰 Zysk: -365.0 € | 🛣️ 0.0 km",
       {}},
      // A job still running, or one whose drive was never measured: its planned distance,
      // said to be the plan.
      {{{"_type", "job"},
        {"status", "ACTIVE"},
        {"cargo", "Apples"},
        {"profit", 11638.0},
        {"distance_driven_km", 0.0},
        {"distance_planned_km", 8.0},
        {"date", "2026-03-01"},
        {"time", "10:00"}},
       "🚛 Zlecenie • 2026-03-01 • 10:00",
       "📦 Apples | 💰 Zysk: 11638.0 € | 🛣️ 8.0 km (plan)",
       {}},
      {{{"_type", "job"},
        {"cargo", "Apples"},
        {"profit", 1.0},
        {"distance_driven_km", QVariant()},
        {"distance_planned_km", 8.0},
        {"date", "2026-03-01"},
        {"time", "10:00"}},
       "🚛 Zlecenie • 2026-03-01 • 10:00",
       "📦 Apples | 💰 Zysk: 1.0 € | 🛣️ 8.0 km (plan)",
       {}},
      {{{"_type", "daily"},
        {"date", "2026-03-05"},
        {"start_game_time", "Wed 07:00"},
        {"total_drive_sec", 16260},
        {"violations_count", 2}},
       "📅 Dzień • 2026-03-05 • Śr 07:00",
       "⚙️ Jazda: 04:31 | ⚠️ Naruszenia: 2",
       {}},
      // A generated report: its own keys, no type.
      {{{"date", "2026-03-05"}, {"time", "18:30"}, {"drive_sec", 3659}, {"violations", QVariantList{1, 2, 3}}},
       "📅 Dzień • 2026-03-05 • 18:30",
       "⚙️ Jazda: 01:00 | ⚠️ Naruszenia: 3",
       {}},
      {{},
       "📅 Dzień • Brak daty • --:--",
       "⚙️ Jazda: 00:00 | ⚠️ Naruszenia: 0",
       {"date", "time", "total_drive_sec"}},
  };
  // The header is printed with a failed missing list because the cases have no names of their own.
  for (const Case& c : cases) {
    const ReportEntryTexts t = report_entry_texts(c.record);
    EXPECT_EQ(t.header, u(c.header));
    EXPECT_EQ(t.summary, u(c.summary));
    EXPECT_EQ(t.missing, c.missing) << c.header;
  }
  EXPECT_EQ(report_entry_texts({{"_type", "job"}}).accent, "#00FF88");
  EXPECT_EQ(report_entry_texts({{"_type", "daily"}}).accent, "#00B4FF");
}

TEST(ReportValues, DetailEventTexts) {
  app_testing::ensure_app();
  // The language stays English after this test; the tests that follow set the one they need.
  set_language("en");
  struct Case {
    QVariantMap event;
    const char* header;
    const char* description;
  };
  // The odometer is rounded, 1234.6 to 1235, and left out when null. "game_time" stands in for an
  // absent "time", and the cost type is matched in any letter case. Coordinates are cut from a
  // place, and a place made of nothing else becomes "Unknown place". With neither a description
  // nor a known type the text is just "Event".
  const Case cases[] = {
      {{{"day", "Wed"}, {"time", "09:10"}, {"odometer", 1234.6}, {"description", "Mandat 300 €"}},
       "Wed 09:10   1235",
       "Mandat 300 €"},
      // A job's costs: kind, amount and place, in the chosen language.
      {{{"type", "fine"}, {"time", "09:10"}, {"amount", 300}, {"location", "Near Dresden (-1.0, 2.0, 3.5)"}},
       "09:10",
       "Fine: 300 € – Near Dresden"},
      {{{"type", "fuel"}, {"amount", 1250.5}, {"location", "Gas Station"}}, "--:--", "Fuel: 1,250.5 € – Gas station"},
      {{{"type", "ferry"}, {"amount", 120}, {"location", "Rostock → Gedser"}},
       "--:--",
       "Ferry: 120 € – Rostock → Gedser"},
      {{{"type", "TOLL"}, {"game_time", "Wed 09:40"}}, "Wed 09:40", "Toll"},
      {{{"type", "fine"}, {"amount", 50}, {"location", "-31020.4, 48.0, -8810.6"}},
       "--:--",
       "Fine: 50 € – Unknown place"},
      {{{"odometer", QVariant()}}, "--:--", "Event"},
      {{{"odometer", 88.2}}, "--:--   88", "Event"},
  };
  for (const Case& c : cases) {
    const DetailEventTexts t = detail_event_texts(c.event);
    EXPECT_EQ(t.header, u(c.header));
    EXPECT_EQ(t.description, u(c.description));
  }
}

// An event whose time names its weekday too (the job tracker writes "Mon 10:00") shows one
// weekday, in the chosen language, short or full as it was written.
TEST(ReportValues, DetailHeadersNameTheWeekdayOnceInTheChosenLanguage) {
  app_testing::ensure_app();
  struct Case {
    const char* language;
    const char* day;
    const char* time;
    const char* header;
  };
  // When both fields name the weekday, "day" decides between short and full: "Poniedziałek" with
  // "Mon 10:00" gives "Monday 10:00" in English. The weekday in "time" is used only when "day" is
  // empty, and a word that is no known weekday is kept as it stands.
  const Case cases[] = {
      {"en", "Mon", "Mon 10:00", "Mon 10:00"},
      {"pl", "Mon", "Mon 10:00", "Pon 10:00"},
      {"pl", "Poniedziałek", "Mon 10:00", "Poniedziałek 10:00"},
      {"en", "Poniedziałek", "Mon 10:00", "Monday 10:00"},
      {"pl", "Pon", "Pon 14:05", "Pon 14:05"},
      {"pl", "", "Wed 09:40", "Śr 09:40"},
      {"en", "Środa", "Śr 09:40", "Wednesday 09:40"},
      {"pl", "Nd", "18:00", "Nd 18:00"},
      {"en", "Nd", "18:00", "Sun 18:00"},
      {"pl", "", "--:--", "--:--"},
      {"en", "Someday", "08:00", "Someday 08:00"},
  };
  for (const Case& c : cases) {
    set_language(c.language);
    const DetailEventTexts t = detail_event_texts({{"day", u(c.day)}, {"time", u(c.time)}});
    EXPECT_EQ(t.header, u(c.header)) << c.language << " " << c.day << " " << c.time;
  }
  // The last case leaves English set, and the language outlives the test.
  set_language("pl");
}

TEST_F(History, WithoutManagersNothingChanges) {
  job("Apples", 5000, 351);
  panel->refresh_reports_history();
  EXPECT_TRUE(panel->report_history->entries().isEmpty());
  // isHidden() is asked instead of isVisible() because the test never shows the panel, and a child
  // of a window that is not shown counts as not visible whatever its own state.
  EXPECT_FALSE(panel->report_history->placeholder->isHidden());
  EXPECT_EQ(panel->report_history->placeholder->text(), u("Brak zapisanych raportów."));
}

TEST_F(History, TheTenNewestOfEachKindNewestOnTop) {
  // Each report gets its own start ten minutes after the one before, so there are no ties. Jobs 1
  // and 2 start at 08:00 and 08:10, the first day at 08:20 and job 3 at 08:30.
  for (int i = 1; i <= 12; ++i) {
    job(QStringLiteral("Cargo %1").arg(i), 1000 * i, 100);
    minutes(10);
    if (i == 2 || i == 8 || i == 12) {
      // The drive hours tell the days apart: i = 2, 8 and 12 give 1, 4 and 6 hours.
      day(3600 * (i / 2));
      minutes(10);
    }
  }
  app_testing::LogCapture log;
  inject();
  EXPECT_TRUE(log.contains("[JOB_PANEL] Independent report managers injected"));
  const QStringList shown = summaries();
  // Ten of the twelve jobs plus all three days: the limit counts for each kind separately.
  ASSERT_EQ(shown.size(), 13);
  // The two oldest jobs are not read; jobs and days interleave by their start.
  QStringList expected;
  for (int i = 12; i >= 3; --i) {
    // A day was made right after job i, so it is newer and stands above that job. The padding
    // turns 12 / 2 into "06".
    if (i == 12 || i == 8) expected << u("⚙️ Jazda: %1:00 | ⚠️ Naruszenia: 0").arg(i / 2, 2, 10, QChar('0'));
    expected << u("📦 Cargo %1").arg(i);
  }
  // The day made after job 2 is older than job 3, so it comes last, even though jobs 1 and 2
  // themselves are not listed.
  expected << u("⚙️ Jazda: 01:00 | ⚠️ Naruszenia: 0");
  ASSERT_EQ(shown.size(), expected.size());
  for (int i = 0; i < shown.size(); ++i) EXPECT_TRUE(shown[i].startsWith(expected[i])) << i << ": " << shown[i].toStdString();
  EXPECT_TRUE(panel->report_history->placeholder->isHidden());
  // The day stands above the job although its game time, 07:00, is the earlier one: the order
  // follows the managers' clock, not the game time in the header.
  EXPECT_EQ(headers().first(), u("📅 Dzień • 2026-03-04 • Śr 07:00"));
  EXPECT_EQ(headers()[1], u("🚛 Zlecenie • 2026-03-04 • Śr 08:00"));

  // A rebuild shows the same, once.
  const QStringList before = headers();
  refresh();
  panel->retranslate();  // rebuilds too
  wait_shown();
  EXPECT_EQ(headers(), before);
  EXPECT_EQ(summaries(), shown);
}

// The rows are read on the reports database's worker: a refresh asked while an older one is
// under way shows its own rows, once; the older one's are dropped.
TEST_F(History, OnlyTheLatestRefreshIsShownAndOnce) {
  job("Apples", 5000, 351);
  inject();
  int shown_count = 0;
  // Connected only after inject(), so the refresh that the injection started is not counted.
  QObject::connect(panel->report_history, &ReportHistory::history_shown, [&] { ++shown_count; });
  panel->refresh_reports_history();
  EXPECT_TRUE(panel->report_history->refresh_pending());
  minutes(10);
  job("Pears", 3000, 120);
  refresh();
  EXPECT_FALSE(panel->report_history->refresh_pending());
  // Two refreshes were asked and one was shown, so the older one was dropped without a signal of
  // its own.
  EXPECT_EQ(shown_count, 1);
  ASSERT_EQ(summaries().size(), 2);
  EXPECT_TRUE(summaries().first().startsWith(u("📦 Pears"))) << summaries().first().toStdString();
  // A daily report made while a refresh is under way stays on top of its rows.
  panel->refresh_reports_history();
  panel->generate_daily_report({{"daily_drive_sec", 3600}});
  wait_shown();
  // The second and third items are compared with themselves, so this checks only the top entry and
  // that there are three. The next line checks what follows the daily report.
  EXPECT_EQ(summaries(), (QStringList{u("⚙️ Jazda: 01:00 | ⚠️ Naruszenia: 0"), summaries()[1], summaries()[2]}));
  EXPECT_TRUE(summaries()[1].startsWith(u("📦 Pears")));
  // Gives a late or repeated signal time to arrive. The count of 2 is one for each refresh waited
  // for, and none for the daily report.
  app_testing::spin(50);
  EXPECT_EQ(shown_count, 2);
}

// A refresh asked while another program holds the reports file: the window's thread goes on,
// the list keeps what it showed, and the new rows come once the file is free.
TEST_F(History, ARefreshWhileTheFileIsHeldLeavesTheWindowFreeAndShowsTheRowsOnceItIsFree) {
  job("Apples", 5000, 351);
  inject();
  minutes(10);
  // Both jobs are written before the lock is taken; a write after it would have to wait for the
  // lock that this same test holds.
  job("Pears", 3000, 120);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(storage.db_path().toUtf8().constData(), &other), SQLITE_OK);
  // A second connection locks like another program would, even within one process. With a rollback
  // journal an exclusive transaction keeps other connections from reading too, so the refresh
  // cannot get its rows.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  bool answered = false;
  // The timer fires only when the window's event loop runs, so it tells whether that thread is
  // still free.
  QTimer::singleShot(0, panel.get(), [&] { answered = true; });
  panel->refresh_reports_history();
  EXPECT_TRUE(app_testing::wait_until([&] { return answered; }, 30000));
  // Still pending here means that the timer was answered while the read was waiting, not after it
  // had ended.
  EXPECT_TRUE(panel->report_history->refresh_pending());
  ASSERT_EQ(summaries().size(), 1) << "the list keeps what it showed";
  EXPECT_TRUE(summaries().first().startsWith(u("📦 Apples")));
  // The lock has to go before wait_shown(), or the rows could not arrive. Nothing was written in
  // the transaction, so the rollback only frees the file.
  EXPECT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  wait_shown();
  ASSERT_EQ(summaries().size(), 2);
  EXPECT_TRUE(summaries().first().startsWith(u("📦 Pears"))) << summaries().first().toStdString();
}

TEST_F(History, EmptyHistoriesShowThePlaceholderAfterEachRebuild) {
  inject();
  // The first round looks at the list after the injection, the second after a rebuild, which must
  // bring the placeholder back.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(panel->report_history->entries().isEmpty());
    EXPECT_FALSE(panel->report_history->placeholder->isHidden());
    refresh();
  }
}

TEST_F(History, JobEntryTextsAndItsCostsInTheDetails) {
  job("Apples", 5000, 351.04);
  inject();
  // The profit is 5000 - 300 - 45.5 = 4654.5, and 351.04 km is shown with one decimal.
  ASSERT_EQ(summaries(), QStringList{u("📦 Apples | 💰 Zysk: 4654.5 € | 🛣️ 351.0 km")});
  ReportDetailsDialog* details = open_details(0);
  ASSERT_TRUE(details);
  EXPECT_TRUE(details->isVisible());
  EXPECT_EQ(details->windowTitle(), u("Szczegóły Zlecenia"));
  EXPECT_EQ(details->windowModality(), Qt::ApplicationModal);
  QStringList events;
  for (QFrame* f : details->findChildren<QFrame*>("DetailEvent"))
    events << child_text(f, "EventHeader") + " " + child_text(f, "EventDescription");
  EXPECT_EQ(events, (QStringList{u("Śr 09:10 Mandat: 300 € – Dresden"), u("Śr 09:40 Opłata drogowa: 45.5 € – A4")}));
  details->close_button->click();
  // The deletion may wait for the event loop, so pending events are run before the window is
  // looked for.
  QApplication::processEvents();
  EXPECT_TRUE(panel->findChildren<ReportDetailsDialog*>().isEmpty()) << "a closed window is deleted";
}

TEST_F(History, DailyDetailsListTheDayEvents) {
  day(5400);
  inject();
  ReportDetailsDialog* details = open_details(0);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->windowTitle(), u("Szczegóły Dnia"));
  const auto frames = details->findChildren<QFrame*>("DetailEvent");
  // The start and end of the work day are not listed as events; only the break is.
  ASSERT_EQ(frames.size(), 1);
  EXPECT_EQ(child_text(frames[0], "EventHeader"), u("Śr 11:30   1250"));
  EXPECT_EQ(child_text(frames[0], "EventDescription"), u("Przerwa 45 min"));
}

TEST(ReportDetails, WithoutEventsAndWithBadOnes) {
  app_testing::ensure_app();
  set_language("pl");
  {
    ReportDetailsDialog none(u("Szczegóły Dnia"), {}, "#00B4FF");
    EXPECT_EQ(child_text(&none, "NoEvents"), u("Brak szczegółowych danych."));
  }
  app_testing::LogCapture log;
  // The number 5 is no record and is dropped with a log line, while the map with only a type still
  // makes an event. The accent ends up in style sheets, so text that is no colour must not bring
  // its own declarations into them.
  ReportDetailsDialog odd(u("Szczegóły Dnia"), {QVariant(5), QVariantMap{{"type", "rest"}}}, "not a colour; x: y");
  EXPECT_EQ(odd.findChildren<QFrame*>("DetailEvent").size(), 1);
  EXPECT_TRUE(log.contains("is not a record; left out")) << log.dump();
  EXPECT_FALSE(odd.styleSheet().contains("x: y"));
  EXPECT_FALSE(odd.close_button->styleSheet().contains("x: y"));
}

TEST_F(History, EachExportSavesOrSaysWhyNot) {
  job("Apples", 5000, 351);
  // The day starts half an hour after the job, which puts it at index 0 and the job at index 1.
  minutes(30);
  day(3600);
  inject();
  QFrame* daily = panel->report_history->entries().at(0);
  QFrame* job_entry = panel->report_history->entries().at(1);
  ASSERT_TRUE(child_text(job_entry, "EntryHeader").contains("Zlecenie"));
  // Each call hands over the boxes since the last one as "kind|title|text", so every check below
  // sees only the message of its own click.
  const auto messages = [&] { return app_testing::take_message_boxes(panel.get()); };

  // Cancelled: nothing written, nothing shown.
  chosen.clear();
  job_entry->findChild<QPushButton*>("TxtButton")->click();
  ASSERT_EQ(asked.size(), 1);
  // Only the start and end of the proposed job file name are checked here; the name for the day is
  // compared in full further down.
  EXPECT_TRUE(asked[0].startsWith("Eksportuj Raport Zlecenia|raport_zlecenie_"));
  EXPECT_TRUE(asked[0].endsWith(".txt|Pliki tekstowe (*.txt)"));
  EXPECT_TRUE(QDir(dir.path()).entryList({"*.txt"}).isEmpty());
  EXPECT_TRUE(messages().isEmpty());

  chosen = dir.filePath("job.txt");
  job_entry->findChild<QPushButton*>("TxtButton")->click();
  EXPECT_EQ(messages(), QStringList{u("info|Eksport raportu|Raport zapisany pomyślnie:\n") + chosen});
  QFile job_file(chosen);
  ASSERT_TRUE(job_file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(job_file.readAll()).contains("Apples"));

  chosen = dir.filePath("day.txt");
  daily->findChild<QPushButton*>("TxtButton")->click();
  EXPECT_EQ(asked.last(), u("Eksportuj Raport Dzienny|raport_dzienny_2026-03-04.txt|Pliki tekstowe (*.txt)"));
  EXPECT_EQ(messages(), QStringList{u("info|Eksport raportu|Raport zapisany pomyślnie:\n") + chosen});
  EXPECT_TRUE(QFile::exists(chosen));

  // A file that cannot be written is said so, with its path.
  chosen = dir.filePath("missing-folder/day.txt");
  daily->findChild<QPushButton*>("TxtButton")->click();
  EXPECT_EQ(messages(), QStringList{u("critical|Eksport raportu|Nie udało się zapisać raportu do pliku:\n") + chosen});
  EXPECT_FALSE(QFile::exists(chosen));

  // Without an exporter no dialog is offered, and the box says why.
  panel->set_report_managers(&jobs, &days, nullptr);
  // Setting the managers rebuilds the list, so its rows are waited for again, and the entry is
  // then fetched anew because the earlier pointers may no longer name a live one.
  wait_shown();
  // Emptied so that a still empty list afterwards proves the chooser was not called.
  asked.clear();
  panel->report_history->entries().at(0)->findChild<QPushButton*>("TxtButton")->click();
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_EQ(messages(), QStringList{u("critical|Eksport raportu|Nie można zapisać raportu: nie udało się otworzyć bazy "
                                      "raportów.")});
}

TEST_F(History, ARowWithMissingFieldsShowsDefaultsAndIsLogged) {
  // A job report as an interrupted start leaves it: a status and nothing else.
  const qint64 id = storage.create_job_report({{"status", "ACTIVE"}});
  ASSERT_GT(id, 0);
  // A complete day beside the bare job shows that one poor row does not keep the others from being
  // listed.
  day(0);
  app_testing::LogCapture log;
  inject();
  const QStringList shown = summaries();
  ASSERT_EQ(shown.size(), 2);
  // The position is left open, since the job has no start date to be ordered by.
  EXPECT_TRUE(shown.contains(u("📦 Nieznany ładunek | 💰 Zysk: 0 € | 🛣️ 0 km"))) << shown.join("\n").toStdString();
  EXPECT_TRUE(headers().contains(u("🚛 Zlecenie • Brak daty • --:--")));
  // Profit is not named as missing, so the stored row holds a value for it; the fields without one
  // are named together with the row's id.
  EXPECT_TRUE(log.contains(QStringLiteral("[JOB_PANEL] Job report %1 lacks date, time, cargo, distance_driven_km; shown with defaults").arg(id)))
      << log.dump();
  // Its details: a job without costs.
  int job_index = headers().indexOf(u("🚛 Zlecenie • Brak daty • --:--"));
  ReportDetailsDialog* details = open_details(job_index);
  ASSERT_TRUE(details);
  EXPECT_EQ(child_text(details, "NoEvents"), u("Brak szczegółowych danych."));
}

TEST_F(History, TextsFromTheGameAreNotMarkup) {
  // The job is never completed, so the entry still shows a profit of 0 despite the cost of 100,
  // and "0 km" because neither a driven nor a planned distance is known.
  jobs.start_job({{"source_city", "<i>Praha</i>"}, {"destination_city", "Berlin"}, {"cargo", "<b>Apples</b> &amp; <img src=x>"}});
  jobs.add_cost("fine", 100, {{"time", "<u>09:00</u>"}, {"location", "<a href='x'>here</a>"}});
  inject();
  QFrame* entry = panel->report_history->entries().at(0);
  EXPECT_EQ(child_text(entry, "EntrySummary").toStdString(),
            u("📦 <b>Apples</b> &amp; <img src=x> | 💰 Zysk: 0 € | 🛣️ 0 km").toStdString());
  // A QLabel guesses the format by default and would render these tags, so comparing the text
  // alone would not notice; the format has to be checked as well.
  for (QLabel* l : entry->findChildren<QLabel*>()) EXPECT_EQ(l->textFormat(), Qt::PlainText);
  ReportDetailsDialog* details = open_details(0);
  ASSERT_TRUE(details);
  for (QLabel* l : details->findChildren<QLabel*>()) EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
  EXPECT_EQ(child_text(details, "EventHeader"), u("<u>09:00</u>"));
}

TEST_F(History, DailyReportAtTheStartOfADailyRest) {
  job("Apples", 5000, 351);
  inject();
  // Set directly in place of a day's worth of breaks. The report takes it over as break_sec and
  // sets the counter back to 0 for the next day.
  panel->_total_breaks_today_sec = 2700;
  app_testing::LogCapture log;
  // The report takes its date and time from the real clock, not from the fixture's, so the
  // expected values are read around the call.
  const QDateTime before = QDateTime::currentDateTime();
  const QVariantMap report = panel->generate_daily_report(
      {{"daily_drive_sec", 32400}, {"daily_work_sec", 36000}, {"violations", QVariantList{QVariantMap{{"type", "x"}}}}});
  const QDateTime after = QDateTime::currentDateTime();
  // The caller passes no rest time; the panel fills in 39600 s, which is 11 hours.
  EXPECT_EQ(report.value("rest_sec").toInt(), 39600);
  EXPECT_EQ(report.value("drive_sec").toLongLong(), 32400);
  EXPECT_EQ(report.value("work_sec").toLongLong(), 36000);
  EXPECT_EQ(report.value("break_sec").toLongLong(), 2700);
  EXPECT_EQ(report.value("violations").toList().size(), 1);
  EXPECT_EQ(panel->_total_breaks_today_sec, 0);
  EXPECT_EQ(report.value("date").toString(), before.date().toString("yyyy-MM-dd"));
  // The minute may turn during the call, so either reading is accepted.
  const QStringList possible{before.toString("HH:mm"), after.toString("HH:mm")};
  EXPECT_TRUE(possible.contains(report.value("time").toString()));
  EXPECT_EQ(headers().first(), u("📅 Dzień • ") + report.value("date").toString() + u(" • ") + report.value("time").toString());
  EXPECT_EQ(summaries().first(), u("⚙️ Jazda: 09:00 | ⚠️ Naruszenia: 1"));
  // The stored job and the new report, which is added at once without a refresh or a wait.
  EXPECT_EQ(summaries().size(), 2);
  EXPECT_TRUE(log.contains("[JOB_PANEL] Daily report generated: " + report.value("date").toString()));
  EXPECT_EQ(panel->report_history->generated_reports().size(), 1);

  // Not in the database: the next rebuild lists the stored ones only.
  refresh();
  // A refresh asked after the report drops it from the list, unlike one already under way when the
  // report is made, which keeps it on top.
  EXPECT_EQ(summaries().size(), 1);
  // Leaving the list does not remove the report from the panel's own record of generated ones.
  EXPECT_EQ(panel->report_history->generated_reports().size(), 1);
}

TEST_F(History, DailyReportWithoutManagersStillShows) {
  // Absent inputs count as zero seconds and no violations, and no managers are needed because the
  // report is not read from the database.
  const QVariantMap report = panel->generate_daily_report({});
  EXPECT_EQ(report.value("drive_sec").toLongLong(), 0);
  EXPECT_TRUE(report.value("violations").toList().isEmpty());
  EXPECT_EQ(summaries(), QStringList{u("⚙️ Jazda: 00:00 | ⚠️ Naruszenia: 0")});
  EXPECT_TRUE(panel->report_history->placeholder->isHidden());
}

}  // namespace
