// The reports tab's day card: day events added from any thread, the day file that keeps them
// across a restart (written whole, an unreadable one kept aside), the day's totals, the job
// card fed by the job data, and the card buttons' details and text export.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include "app/breaks/clock_mode_manager.h"
#include "app/reports/daily_report_manager.h"
#include "app/reports/job_report_manager.h"
#include "app/reports/report_exporter.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "ui/dashboard/day_file.h"
#include "ui/dashboard/job_panel.h"
#include "ui/dashboard/report_values.h"

using namespace halv;

namespace {

// Exercises the day card on a real JobPanel whose day file lies under a temporary HOME. Building a
// panel loads that file and add_event writes it again, so calling open() a second time acts as a
// restart, and stored() shows what reached the disk. The report tests add a ReportStorage shared
// by the job and daily report managers. Their database work runs on a worker, so they wait for
// exports_pending() or wait_for_writes() before they look at a result. The last test leaves the
// panel out and calls the day file's save and load functions directly.
QString u(const char* s) { return QString::fromUtf8(s); }

// A home folder of its own for each test: the day file lives under it.
class DayCard : public ::testing::Test {
 protected:
  // HOME has to be replaced before a panel is built, because the panel reads the day file during
  // construction.
  void SetUp() override {
    app_testing::ensure_app();
    set_language("pl");
    old_home = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
  }
  // The panel goes first, while HOME still points to the temporary folder, so nothing it does on
  // the way out can reach the real one.
  void TearDown() override {
    panel.reset();
    qputenv("HOME", old_home);
  }
  // The new panel is constructed, and so loads the file, before the assignment destroys the old
  // one. A reference from an earlier open() dangles after this.
  JobPanel& open() {
    panel = std::make_unique<JobPanel>();
    return *panel;
  }
  QString file() const { return home.filePath(".zorviktracker/history/current_day_live.json"); }
  // A missing or unparsable file gives an empty object, whose values then read as undefined or as
  // their defaults.
  QJsonObject stored() const {
    QFile f(file());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
  }
  // Creates the folder first, since no panel may have made it yet. A failed ASSERT leaves this
  // helper, not the test that called it.
  void write_file(const QByteArray& bytes) const {
    QDir().mkpath(QFileInfo(file()).path());
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  QStringList row_texts() const {
    QStringList out;
    for (QFrame* row : panel->event_rows()) out << row->findChild<QLabel*>()->text();
    return out;
  }
  // A few passes of the event loop, as handling one posted event can post another.
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  QTemporaryDir home;
  QByteArray old_home;
  std::unique_ptr<JobPanel> panel;
};

TEST_F(DayCard, AnEventsTimeWeekdayOdometerAndAmount) {
  struct Case {
    const char* name;
    QString weekday;  // given to update_weekday, empty for none
    QString time;
    // nullopt means not known, which the panel keeps apart from 0: an amount of 0 is stored,
    // though not shown.
    std::optional<double> odometer, amount;
    QString want_time, want_description;
    QString want_row;
  };
  // The odometer is cut, not rounded, so 1234.7 shows as 1234 km, and an amount of 12.4 reads 12€.
  // A weekday goes before the time in its short Polish form, even when the clock sent "Monday",
  // unless the time already carries one, as "Mon 14:05" does. With a weekday and no time the
  // weekday stands alone.
  const Case cases[] = {
      {"nothing known", "", "", std::nullopt, std::nullopt, "--:--", "Start", u("--:-- | --- km | 📌 Start")},
      {"Polish weekday", u("Poniedziałek"), "14:05", 1234.7, std::nullopt, "Pon 14:05", "Start",
       u("Pon 14:05 | 1234 km | 📌 Start")},
      {"English weekday", "Monday", "14:05", std::nullopt, std::nullopt, "Pon 14:05", "Start", ""},
      {"weekday already there", "Monday", "Mon 14:05", std::nullopt, std::nullopt, "Mon 14:05", "Start", ""},
      {"weekday alone", u("Środa"), "", std::nullopt, std::nullopt, u("Śr"), "Start", ""},
      {"amount rounded", "", "08:00", 10.0, 12.4, "08:00", u("Start (12€)"), u("08:00 | 10 km | 📌 Start (12€)")},
      {"amount of 0 kept, not shown", "", "08:00", 10.0, 0.0, "08:00", "Start", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the new panel would load the event of the row before, and the size check would
    // see two.
    QFile::remove(file());
    JobPanel& p = open();
    if (!c.weekday.isEmpty()) p.update_weekday(c.weekday);
    p.add_event("refuel", "Start", c.time, c.odometer, c.amount);
    const auto events = p.day_events();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].time, c.want_time);
    EXPECT_EQ(events[0].description, c.want_description);
    EXPECT_EQ(events[0].odometer, c.odometer);
    EXPECT_EQ(events[0].amount, c.amount);
    // An empty want_row means that the row's text is not checked in this case.
    if (!c.want_row.isEmpty()) {
      EXPECT_EQ(row_texts(), QStringList{c.want_row});
    }
    const QJsonObject e = stored().value("events").toArray().at(0).toObject();
    // isNull() is false for a missing key, so an unknown value has to be written as an explicit
    // null to pass.
    EXPECT_EQ(e.value("odometer").isNull(), !c.odometer);
    EXPECT_EQ(e.value("amount").isNull(), !c.amount);
    EXPECT_TRUE(p.events_placeholder->isHidden());
  }
}

TEST_F(DayCard, TheClockGivesTheTimeWhenNoneIsPassed) {
  ClockModeManager clock;
  JobPanel& p = open();
  p.set_clock_mode_manager(&clock);
  const auto [day, hour, minute] = clock.get_current_time();
  (void)day;
  p.add_event("fine", "Mandat");
  ASSERT_EQ(p.day_events().size(), 1);
  // Hour and minute are padded to two digits, so 7 and 5 would give "07:05". No weekday was passed
  // to the panel, so none precedes the time.
  EXPECT_EQ(p.day_events()[0].time,
            QString("%1:%2").arg(hour, 2, 10, QChar('0')).arg(minute, 2, 10, QChar('0')));
}

// A game text with a line break (a mod's ferry name) is logged escaped: it cannot stand as a
// line of its own in the program's log. The row keeps the game's text.
TEST_F(DayCard, AnEventsGameTextIsLoggedEscaped) {
  JobPanel& p = open();
  app_testing::LogCapture log;
  p.add_event("ferry", u("../ferry\n[12:00:00] FAKE → Gedser"), "10:00", 1.0, 120.0);
  EXPECT_TRUE(log.contains(u("[JOB_PANEL] Event added: ferry - ../ferry\\n[12:00:00] FAKE → Gedser (120€)"))) << log.dump();
  // Checks the captured messages one by one: an escaped break is a backslash and an n, not the
  // newline character looked for here.
  for (const app_testing::LogLine& line : log.lines()) EXPECT_FALSE(line.message.contains(QChar('\n')));
  ASSERT_EQ(p.day_events().size(), 1);
  EXPECT_EQ(p.day_events()[0].description, u("../ferry\n[12:00:00] FAKE → Gedser (120€)"));
}

TEST_F(DayCard, EventTypesTakeTheirColourAndIcon) {
  JobPanel& p = open();
  // The last two types, refuel and job_cancelled, have no look of their own and take the grey text
  // and the pin.
  const std::tuple<const char*, const char*, const char*> types[] = {
      {"violation", "#FF6B6B", "⚠️"}, {"fine", "#FF4444", "🚨"},     {"break_start", "#FFD700", "☕"},
      {"break_end", "#00FF88", "✅"}, {"rest_start", "#00D4FF", "🛏️"}, {"rest_end", "#00D4FF", "🌅"},
      {"job_start", "#FFD700", "📦"}, {"job_end", "#00FF41", "🏁"},    {"toll", "#FFAA00", "💳"},
      {"ferry", "#00D4FF", "⛴️"},     {"fuel", "#FF9500", "⛽"},       {"refuel", "#DDD", "📌"},
      {"job_cancelled", "#DDD", "📌"}};
  for (const auto& [type, colour, icon] : types) p.add_event(type, "x", "10:00", 5.0);
  const QList<QFrame*> rows = p.event_rows();
  // Must hold before the loop, which uses a row's index to look up its type. It also relies on the
  // rows being in the order in which the events were added.
  ASSERT_EQ(rows.size(), static_cast<int>(std::size(types)));
  for (int i = 0; i < rows.size(); ++i) {
    const auto& [type, colour, icon] = types[i];
    QLabel* label = rows[i]->findChild<QLabel*>();
    SCOPED_TRACE(type);
    EXPECT_TRUE(label->styleSheet().contains(QString("color: %1;").arg(colour)));
    EXPECT_EQ(label->text(), u("10:00 | 5 km | ") + u(icon) + " x");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
}

TEST_F(DayCard, EventsFromManyThreadsAreAllKeptOnce) {
  JobPanel& p = open();
  // Eight threads and the GUI thread add 40 events each, 9 * 40 = 360 in total.
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&p, t] {
      for (int i = 0; i < kEach; ++i) p.add_event("toll", QString("t%1-%2").arg(t).arg(i), "09:00", 100.0 + i);
    });
  // The GUI thread adds its own at the same time.
  for (int i = 0; i < kEach; ++i) p.add_event("fine", QString("gui-%1").arg(i), "09:00", 1.0);
  for (std::thread& t : threads) t.join();
  // The joins show just that the calls have returned. The wait lets the panel take in whatever the
  // threads handed over to it.
  ASSERT_TRUE(app_testing::wait_until([&] { return p.day_events().size() >= (kThreads + 1) * kEach; }, 10000));
  settle();
  std::set<QString> seen;
  // insert() reports false for a text already seen, which catches an event added twice; the size
  // check below catches a lost one.
  for (const auto& e : p.day_events()) EXPECT_TRUE(seen.insert(e.description).second) << e.description.toStdString();
  EXPECT_EQ(seen.size(), size_t((kThreads + 1) * kEach));
  // Each thread's own events keep their order.
  for (int t = 0; t < kThreads; ++t) {
    // Starts below the first index, so that event 0 passes the comparison.
    int last = -1;
    for (const auto& e : p.day_events()) {
      if (!e.description.startsWith(QString("t%1-").arg(t))) continue;
      // The text after the dash is the index within the thread: "t3-17" gives 17.
      const int i = e.description.section('-', 1).toInt();
      EXPECT_GT(i, last);
      last = i;
    }
  }
  EXPECT_EQ(p.event_rows().size(), (kThreads + 1) * kEach);
  EXPECT_EQ(stored().value("events").toArray().size(), (kThreads + 1) * kEach);
}

TEST_F(DayCard, TheDaySurvivesARestart) {
  {
    JobPanel& p = open();
    p.update_weekday(u("Wtorek"));
    p.add_event("job_start", u("Praha → Berlin (Jabłka)"), "", 1000.0);  // no time: weekday alone
    // The description already names the sum, and the amount is appended all the same, so the
    // loaded text ends in "(€40) (40€)".
    p.add_event("toll", u("Opłata drogowa (€40)"), "10:15", 1050.5, 40.0);
    // Set directly on the panel, it reaches the file with the write that the next add_event makes.
    p._total_breaks_today_sec = 1800;
    p.add_event("break_end", "Koniec przerwy (30 min)", "11:00", std::nullopt);
  }
  const QByteArray text = [&] {
    QFile f(file());
    // EXPECT instead of ASSERT, because ASSERT returns without a value and this lambda has to
    // return one.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }();
  // Keys in their fixed order, indented by two, non-ASCII as it is.
  EXPECT_TRUE(text.startsWith("{\n  \"day_start_time\": null,\n  \"day_start_odometer\": 0.0,\n"
                              "  \"total_breaks_sec\": 1800,\n  \"events\": [\n    {\n      \"type\": \"job_start\",\n"
                              "      \"day\": \"Wtorek\",\n      \"time\": \"Wt\",\n      \"odometer\": 1000.0,\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains(u("Praha → Berlin (Jabłka)").toUtf8()));

  // The capture has to exist before open(), since the count is logged while the panel is being
  // constructed.
  app_testing::LogCapture log;
  JobPanel& p = open();
  EXPECT_TRUE(log.contains("[JOB_PANEL] Loaded 3 events"));
  const auto events = p.day_events();
  ASSERT_EQ(events.size(), 3);
  EXPECT_EQ(events[0].type, "job_start");
  EXPECT_EQ(events[1].description, u("Opłata drogowa (€40) (40€)"));
  EXPECT_EQ(events[2].odometer, std::nullopt);
  EXPECT_EQ(p._total_breaks_today_sec, 1800);
  EXPECT_EQ(p.event_rows().size(), 3);
  // The oldest event with a real time gives the start; the oldest event's odometer the start km.
  EXPECT_EQ(p.day_start_time(), "Wt");
  EXPECT_EQ(p.day_start_odometer(), 1000.0);
  // The start time is the weekday alone: the title names the day once.
  EXPECT_EQ(p.day_title_label->text(), u("📅 Wtorek --:--"));
  EXPECT_EQ(p.day_route_label->text(), u("🟢 Praha → Berlin (Jabłka)"));
}

// The job tracker's times carry an English weekday ("Mon 10:00"): the day title names the
// weekday once and the rows show it in the chosen language.
TEST_F(DayCard, TheTitleAndTheRowsNameTheWeekdayOnceInTheChosenLanguage) {
  struct Case {
    const char* language;
    const char* weekday;  // what the clock sends
    const char* time;
    const char* want_time;  // as stored
    const char* want_title;
    const char* want_row;
  };
  // What is stored keeps the language it came in, and the weekday is translated when it is shown.
  // "Nd 07:30" therefore stays as it is in the list but reads "Sun 07:30" in English. A time
  // without a weekday takes the clock's one in the current language before it is stored: "Fri" and
  // "08:15" become "Pt 08:15".
  const Case cases[] = {
      {"pl", "Mon", "Mon 10:00", "Mon 10:00", "📅 Pon 10:00", "Pon 10:00 | --- km | 📦 Praha"},
      {"en", "Mon", "Mon 10:00", "Mon 10:00", "📅 Mon 10:00", "Mon 10:00 | --- km | 📦 Praha"},
      {"pl", "Wed", "Wed 10:00", "Wed 10:00", "📅 Śr 10:00", "Śr 10:00 | --- km | 📦 Praha"},
      {"en", "Sun", "Nd 07:30", "Nd 07:30", "📅 Sun 07:30", "Sun 07:30 | --- km | 📦 Praha"},
      {"pl", "Fri", "08:15", "Pt 08:15", "📅 Pt 08:15", "Pt 08:15 | --- km | 📦 Praha"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.time);
    set_language(c.language);
    QFile::remove(file());
    JobPanel& p = open();
    p.update_weekday(c.weekday);
    p.add_event("job_start", "Praha", c.time, std::nullopt);
    ASSERT_EQ(p.day_events().size(), 1);
    EXPECT_EQ(p.day_events()[0].time, u(c.want_time));
    // Rebuilds the title and the rows from the stored events, so both are checked on the same
    // path.
    p.refresh_current_day_ui();
    EXPECT_EQ(p.day_title_label->text(), u(c.want_title));
    EXPECT_EQ(row_texts(), QStringList{u(c.want_row)});
  }
  set_language("pl");
}

TEST_F(DayCard, TheRouteLineFollowsTheNewestJobEvent) {
  struct Case {
    std::vector<const char*> types;
    QString route;
  };
  // The number in a description is the event's position, which tells two jobs apart: after a
  // start, a cancellation and another start the route must be "job_start#2". A toll does not count
  // as a job event, so the job before it stays; an end, a cancellation or a delivery leaves no
  // route.
  const Case cases[] = {
      {{}, u("🟢 Trasa: brak aktywnego zlecenia")},
      {{"job_start"}, u("🟢 job_start#0")},
      {{"job_start", "toll"}, u("🟢 job_start#0")},
      {{"job_start", "job_end"}, u("🟢 Trasa: brak aktywnego zlecenia")},
      {{"job_start", "job_cancelled", "job_start"}, u("🟢 job_start#2")},
      {{"job_start", "job_delivered"}, u("🟢 Trasa: brak aktywnego zlecenia")},
  };
  for (const Case& c : cases) {
    QFile::remove(file());
    {
      JobPanel& p = open();
      int i = 0;
      for (const char* type : c.types) p.add_event(type, QString("%1#%2").arg(type).arg(i++), "08:00", 1.0);
    }
    // Read from a second panel, so the route is worked out from the loaded file and not left over
    // from the calls above. The first panel's reference has gone out of scope by then, as open()
    // destroys that panel.
    EXPECT_EQ(open().day_route_label->text(), c.route);
  }
}

TEST_F(DayCard, ANewWorkDayEmptiesTheListTheFileAndTheBreakTotal) {
  JobPanel& p = open();
  p.add_event("job_start", "Praha", "10:00", 1000.0);
  p._total_breaks_today_sec = 900;
  // The odometer is stored in full as 1234.9 but cut to 1234 km in the title.
  p.start_work_day("06:12", u("Środa"), 1234.9);
  EXPECT_TRUE(p.day_events().isEmpty());
  EXPECT_TRUE(p.event_rows().isEmpty());
  EXPECT_FALSE(p.events_placeholder->isHidden());
  EXPECT_EQ(p._total_breaks_today_sec, 0);
  EXPECT_EQ(p.day_title_label->text(), u("📅 Środa 06:12 | 🚛 1234 km"));
  // A copy of the file as it stands right after the reset. The event added below is checked with a
  // fresh read.
  QJsonObject f = stored();
  EXPECT_EQ(f.value("day_start_time").toString(), "06:12");
  EXPECT_EQ(f.value("day_start_odometer").toDouble(), 1234.9);
  EXPECT_EQ(f.value("total_breaks_sec").toInt(), 0);
  EXPECT_TRUE(f.value("events").toArray().isEmpty());
  p.add_event("rest_end", "Koniec odpoczynku (660 min)", "06:12", 1234.9);
  ASSERT_EQ(p.day_events().size(), 1);
  EXPECT_EQ(stored().value("events").toArray().size(), 1);
  // A later rebuild shows the title without the odometer.
  p.refresh_current_day_ui();
  // The weekday given to start_work_day is in the first title alone. The rebuild finds none in the
  // event or from the clock and says "Dziś" instead.
  EXPECT_EQ(p.day_title_label->text(), u("📅 Dziś 06:12"));
}

TEST_F(DayCard, TheTotalsFollowTheBreakStateAndTheDayBreakTotal) {
  JobPanel& p = open();
  // One second short of 46 minutes, and still shown as 00:45. The drive time below is chosen the
  // same way and must stay at 04:30.
  p._total_breaks_today_sec = 45 * 60 + 59;
  p.update_daily_report_stats({{"daily_drive_sec", 4 * 3600 + 30 * 60 + 59}, {"daily_work_sec", 5 * 3600}});
  EXPECT_EQ(p.day_drive_label->text(), u("🚛 Jazda: 04:30"));
  EXPECT_EQ(p.day_work_label->text(), u("🔧 Praca: 05:00"));
  EXPECT_EQ(p.day_breaks_label->text(), u("☕ Przerwy: 00:45"));
  EXPECT_EQ(p.day_rest_label->text(), u("🛏️ Odpoczynek: --:--"));
  // A value of the wrong type reads as 0 and replaces the earlier 04:30.
  p.update_daily_report_stats({{"daily_drive_sec", "bad"}});
  EXPECT_EQ(p.day_drive_label->text(), u("🚛 Jazda: 00:00"));
  // States within the shown minutes build no new texts; the next minute does.
  p.update_daily_report_stats({{"daily_drive_sec", 4 * 3600 + 30 * 60}, {"daily_work_sec", 5 * 3600 + 59}});
  // A marker that a rewrite of the label would destroy. Going from 04:30:00 to 04:30:30 stays
  // within the shown minute, so the marker must survive; 04:31 must replace it.
  p.day_drive_label->setText("untouched");
  p.update_daily_report_stats({{"daily_drive_sec", 4 * 3600 + 30 * 60 + 30}, {"daily_work_sec", 5 * 3600}});
  EXPECT_EQ(p.day_drive_label->text(), "untouched");
  p.update_daily_report_stats({{"daily_drive_sec", 4 * 3600 + 31 * 60}, {"daily_work_sec", 5 * 3600}});
  EXPECT_EQ(p.day_drive_label->text(), u("🚛 Jazda: 04:31"));
  // A language change keeps the values.
  p.update_daily_report_stats({{"daily_work_sec", 3600}});
  p.retranslate();
  EXPECT_EQ(p.day_work_label->text(), u("🔧 Praca: 01:00"));
}

TEST_F(DayCard, TheJobCardFollowsTheJob) {
  struct Case {
    QVariantMap job;
    QString route, cargo;
  };
  // Small masses are read as tonnes and large ones as kilograms: 450 gives 450.0t, but 900 gives
  // 900kg and 18500 gives 18.5t. Less than a tonne is shown in kilograms, so 0.45 becomes 450kg.
  // Three key names are understood besides cargo_mass_kg, and a number given as text is accepted.
  // The last row has a cargo and a status message but no city, and shows no job.
  const Case cases[] = {
      {{{"source_city", "Praha"}, {"destination_city", "Berlin"}, {"cargo", "Jabłka"}, {"cargo_mass_kg", 18500}},
       u("🟢 Praha → Berlin"), u("📦 Jabłka | 18.5t")},
      {{{"source_city", "Praha"}, {"mass", 12}}, u("🟢 Praha → —"), u("📦 — | 12.0t")},
      {{{"destination_city", "Berlin"}, {"cargo_mass", 0.45}}, u("🟢 — → Berlin"), u("📦 — | 450kg")},
      {{{"destination_city", "Berlin"}, {"cargo_mass", 450}}, u("🟢 — → Berlin"), u("📦 — | 450.0t")},
      {{{"source_city", "Praha"}, {"cargoMass", "900"}}, u("🟢 Praha → —"), u("📦 — | 900kg")},
      {{{"source_city", "Praha"}, {"job_cargo_mass", 5000}}, u("🟢 Praha → —"), u("📦 — | 0kg")},
      {{{"cargo", "Jabłka"}, {"status_message", "x"}}, u("⚪ Brak aktywnego zlecenia"), u("📦 —")},
  };
  JobPanel& p = open();
  for (const Case& c : cases) {
    p.update_job(c.job);
    EXPECT_EQ(p.day_route_label->text(), c.route);
    EXPECT_EQ(p.day_cargo_label->text(), c.cargo);
  }
  // Clearing the job tab leaves the card as it was.
  p.clear_job();
  EXPECT_EQ(p.day_cargo_label->text(), u("📦 —"));
}

TEST_F(DayCard, DetailsButtonsHandOverTheirEvents) {
  JobPanel& p = open();
  QSignalSpy spy(&p, &JobPanel::report_details_requested);
  p.add_event("fine", "a", "08:00", 1.0);
  p.job_details_btn->click();
  ASSERT_EQ(spy.size(), 1);
  EXPECT_EQ(spy[0][0].toString(), u("Szczegóły Zlecenia"));
  EXPECT_TRUE(spy[0][1].toList().isEmpty()) << "no job_start: no events";
  EXPECT_EQ(spy[0][2].toString(), "#00FF88");
  p.add_event("job_start", "b", "09:00", 2.0);
  p.add_event("job_start", "c", "10:00", 3.0);
  p.add_event("toll", "d", "11:00", 4.0);
  p.job_details_btn->click();
  // The job's events run from the newest job_start to the end of the list, here "c" and "d"; the
  // earlier start "b" belongs to a previous job. The day's details hand over all four.
  const QVariantList job_events = spy[1][1].toList();
  ASSERT_EQ(job_events.size(), 2);
  EXPECT_EQ(job_events[0].toMap().value("description").toString(), "c");
  p.day_details_btn->click();
  EXPECT_EQ(spy[2][0].toString(), u("Szczegóły Dnia"));
  EXPECT_EQ(spy[2][1].toList().size(), 4);
  EXPECT_EQ(spy[2][2].toString(), "#00B4FF");
}

TEST_F(DayCard, TextExportOfTheActiveReports) {
  QTemporaryDir out;
  // Declared before the managers that keep a pointer to it, so it is destroyed after them.
  ReportStorage storage(out.filePath("reports_v2.db"));
  JobReportManager jobs(&storage);
  DailyReportManager days(&storage);
  ReportExporter exporter;
  JobPanel& p = open();
  QStringList proposals;
  QString chosen;
  JobPanel::DayDialogs dialogs;
  // Takes the place of the file dialog. It notes what was proposed, joined by bars, and answers
  // with chosen, which counts as a cancelled dialog while it is empty.
  dialogs.choose_path = [&](QWidget*, const QString& title, const QString& proposed, const QString& filter) {
    proposals << title + "|" + proposed + "|" + filter;
    return chosen;
  };
  p.set_day_dialogs(dialogs);
  // The boxes the buttons opened, closed once read.
  const auto messages = [&] { return app_testing::take_message_boxes(&p); };
  // The report is read on the reports database's worker: the click's dialogs follow.
  const auto press = [&](QPushButton* button) {
    button->click();
    EXPECT_TRUE(app_testing::wait_until([&] { return p.exports_pending() == 0; }, 10000));
  };

  // Without the services the buttons say so.
  press(p.day_export_btn);
  // Each box is read as kind, title and text, separated by bars.
  EXPECT_EQ(messages(), QStringList{u("critical|Eksport raportu|Nie można zapisać raportu: nie udało się otworzyć bazy "
                                      "raportów.")});
  p.set_report_managers(&jobs, &days, &exporter);
  press(p.day_export_btn);
  EXPECT_EQ(messages(), QStringList{u("info|Eksport raportu|Brak aktywnego raportu dziennego.")});
  press(p.job_export_btn);
  EXPECT_EQ(messages(), QStringList{u("info|Eksport raportu|Brak aktywnego zlecenia do eksportu.")});

  days.add_event("job_start", u("Praha → Berlin"), "08:00", 1000.0);
  // The proposed file name contains the report's own date, so the expectation is built from the
  // report and not from today's date.
  const QString date = days.get_active_report()->value("date").toString();
  press(p.day_export_btn);  // cancelled
  EXPECT_TRUE(messages().isEmpty());
  // A cancelled export leaves no box, but the proposal has been recorded by then and can be
  // checked.
  EXPECT_EQ(proposals.value(0), u("Zapisz raport dzienny|Raport_Dzienny_") + date + u(".txt|Pliki tekstowe (*.txt)"));
  chosen = out.filePath("day.txt");
  press(p.day_export_btn);
  EXPECT_EQ(messages(), QStringList{u("info|Eksport raportu|Raport zapisany pomyślnie:\n") + chosen});
  QFile written(chosen);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(written.readAll());
  EXPECT_TRUE(text.contains("RAPORT DZIENNY"));
  EXPECT_TRUE(text.contains(u("Praha → Berlin")));

  jobs.start_job({{"source_city", "Praha"}, {"destination_city", "Berlin"}, {"cargo", "Jabłka"}});
  // The folder does not exist, so writing the file fails and the error box has to name the chosen
  // path.
  chosen = out.filePath("missing-folder/job.txt");
  press(p.job_export_btn);
  // Picks the middle field of "title|proposed|filter", the suggested file name, which carries the
  // report's id.
  EXPECT_EQ(proposals.last().section('|', 1, 1),
            QString("Raport_Zlecenie_%1.txt").arg(jobs.active_report_id().value_or(-1)));
  EXPECT_EQ(messages(), QStringList{u("critical|Eksport raportu|Nie udało się zapisać raportu do pliku:\n") + chosen});

  // Delivered: no report is active any more, but the card still shows the job, and its export
  // is that job's report.
  ASSERT_TRUE(jobs.complete_job({{"base", 5000}, {"driven_km", 10.0}}));
  ASSERT_FALSE(jobs.get_active_report());
  p.update_job({{"source_city", "Praha"}, {"destination_city", "Berlin"}, {"cargo", u("Jabłka")}});
  chosen = out.filePath("delivered.txt");
  press(p.job_export_btn);
  EXPECT_EQ(messages(), QStringList{u("info|Eksport raportu|Raport zapisany pomyślnie:\n") + chosen});
  QFile delivered(chosen);
  ASSERT_TRUE(delivered.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(delivered.readAll()).contains(u("Jabłka")));
  // A card without a job has nothing to export.
  p.clear_job();
  // This state names no city, so the card shows no job, and the delivered report must not be
  // offered again.
  p.update_job({{"status_message", u("Oczekiwanie")}});
  press(p.job_export_btn);
  EXPECT_EQ(messages(), QStringList{u("info|Eksport raportu|Brak aktywnego zlecenia do eksportu.")});
}

// With the reports database held by another connection, the card's TXT and the day's reset
// leave the window's thread free; the export's dialog and the reset follow once it is free.
TEST_F(DayCard, TheExportAndTheResetWaitForAHeldReportsFileWithoutStoppingTheWindow) {
  QTemporaryDir out;
  ReportStorage storage(out.filePath("reports_v2.db"));
  JobReportManager jobs(&storage);
  DailyReportManager days(&storage);
  ReportExporter exporter;
  days.add_event("fine", "Mandat", "08:00", 1.0);
  JobPanel& p = open();
  p.set_report_managers(&jobs, &days, &exporter);
  QStringList asked;
  JobPanel::DayDialogs dialogs;
  const QString chosen = out.filePath("day.txt");
  dialogs.choose_path = [&](QWidget*, const QString& title, const QString&, const QString&) {
    asked << title;
    return chosen;
  };
  dialogs.confirm = [](QWidget*, const QString&, const QString&) { return true; };
  p.set_day_dialogs(dialogs);
  // The fixture event has to be on disk before the lock is taken, or its write would be among
  // those held up below.
  storage.wait_for_writes();

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(storage.db_path().toUtf8().constData(), &other), SQLITE_OK);
  // Holds the database lock on a second connection until the ROLLBACK, as another program would.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  bool answered = false;
  // Fires once the event loop runs again, so it shows that neither the click nor the reset below
  // kept this thread waiting for the lock.
  QTimer::singleShot(0, &p, [&] { answered = true; });
  // The order matters: the export is asked for before the reset, so the file must still contain
  // "Mandat" although the card is already empty.
  p.day_export_btn->click();
  p.reset_day();
  EXPECT_TRUE(app_testing::wait_until([&] { return answered; }, 30000));
  // The export is still waiting to read its report, so the lock was really in its way.
  EXPECT_EQ(p.exports_pending(), 1);
  EXPECT_TRUE(asked.isEmpty()) << "no dialog before the report is read";
  EXPECT_TRUE(p.day_events().isEmpty()) << "the card's own day is reset at once";
  EXPECT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  ASSERT_TRUE(app_testing::wait_until([&] { return p.exports_pending() == 0; }, 30000));
  EXPECT_EQ(asked, QStringList{u("Zapisz raport dzienny")});
  EXPECT_EQ(app_testing::take_message_boxes(&p), QStringList{u("info|Eksport raportu|Raport zapisany pomyślnie:\n") + chosen});
  QFile written(chosen);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(written.readAll()).contains(u("Mandat"))) << "exported before the reset, as asked";
  // The stored report is reset on the worker as well, after the export, so its events can be
  // checked only after this wait.
  storage.wait_for_writes();
  EXPECT_TRUE(days.get_active_report()->value("events").toList().isEmpty());
}

// The day's history entry reads the stored row: it must say the driving time the card shows.
TEST_F(DayCard, TheActiveDailyRowCarriesTheCardsTotals) {
  QTemporaryDir out;
  const QString db = out.filePath("reports_v2.db");
  ReportStorage storage(db);
  DailyReportManager days(&storage);
  JobPanel& p = open();
  p.set_report_managers(nullptr, &days, nullptr);
  // Totals alone must not open a report: a day starts through start_work_day or an event.
  p.update_daily_report_stats({{"daily_drive_sec", 300}});  // no day yet: nothing stored, none started
  EXPECT_FALSE(days.active_report_id().has_value());

  const qint64 id = days.start_work_day("08:00", 1000.0);
  p._total_breaks_today_sec = 15 * 60;
  p.update_daily_report_stats({{"daily_drive_sec", 12 * 60 + 5}, {"daily_work_sec", 20 * 60}});
  EXPECT_EQ(p.day_drive_label->text(), u("🚛 Jazda: 00:12"));
  // Hides the fixture's stored(): this one reads the database row, not the day file. It opens its
  // own ReportStorage on the same file, so it sees what was really written once the queued writes
  // are done.
  const auto stored = [&] {
    days.wait_for_writes();
    return *ReportStorage(db).get_daily_report(id);
  };
  // The row keeps the exact 725 s, although the card shows 00:12.
  EXPECT_EQ(stored().value("total_drive_sec").toLongLong(), 12 * 60 + 5);
  EXPECT_EQ(stored().value("total_work_sec").toLongLong(), 20 * 60);
  EXPECT_EQ(stored().value("total_break_sec").toLongLong(), 15 * 60);
  EXPECT_EQ(halv::dashboard::report_entry_texts(stored()).summary, u("⚙️ Jazda: 00:12 | ⚠️ Naruszenia: 0"));

  // Seconds within the same shown minute leave the row alone; the next minute is written.
  p.update_daily_report_stats({{"daily_drive_sec", 12 * 60 + 40}, {"daily_work_sec", 20 * 60}});
  // 760 s is still minute 12, so the row keeps its 725 s. At 780 s the shown minute becomes 13 and
  // the row is written again.
  EXPECT_EQ(stored().value("total_drive_sec").toLongLong(), 12 * 60 + 5);
  p.update_daily_report_stats({{"daily_drive_sec", 13 * 60}, {"daily_work_sec", 20 * 60}});
  EXPECT_EQ(stored().value("total_drive_sec").toLongLong(), 13 * 60);
  EXPECT_EQ(stored().value("status").toString(), "ACTIVE");
}

// The reports database held by another program: the window hands the totals over and goes
// on; they are written once the file is free.
TEST_F(DayCard, TheDayTotalsNeverMakeTheWindowWaitOnTheReportsDatabase) {
  QTemporaryDir out;
  const QString db = out.filePath("reports_v2.db");
  ReportStorage storage(db);
  DailyReportManager days(&storage);
  JobPanel& p = open();
  p.set_report_managers(nullptr, &days, nullptr);
  // Started before the lock is taken, because the totals need an active report to go to.
  const qint64 id = days.start_work_day("08:00", 1000.0);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // This thread holds the lock: a write on it would wait out SQLite's busy time and fail.
  p.update_daily_report_stats({{"daily_drive_sec", 42 * 60}, {"daily_work_sec", 50 * 60}});
  // The card's own text does not depend on the database and changes at once, while the lock is
  // still held.
  EXPECT_EQ(p.day_drive_label->text(), u("🚛 Jazda: 00:42"));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // Waits for the totals that were handed over during the lock, which has been released by now.
  days.wait_for_writes();
  const auto row = ReportStorage(db).get_daily_report(id);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->value("total_drive_sec").toLongLong(), 42 * 60);
  EXPECT_EQ(row->value("total_work_sec").toLongLong(), 50 * 60);
}

TEST_F(DayCard, TheManualResetAsksFirst) {
  QTemporaryDir out;
  ReportStorage storage(out.filePath("reports_v2.db"));
  DailyReportManager days(&storage);
  days.add_event("fine", "Mandat", "08:00", 1.0);
  JobPanel& p = open();
  p.set_report_managers(nullptr, &days, nullptr);
  bool answer = false;
  QString asked;
  JobPanel::DayDialogs dialogs;
  // Replaces the question box. It captures answer by reference, so the same dialog can refuse
  // first and agree later.
  dialogs.confirm = [&](QWidget*, const QString& title, const QString& text) {
    asked = title + "|" + text;
    return answer;
  };
  p.set_day_dialogs(dialogs);
  p.add_event("fine", "Mandat", "08:00", 1.0);
  p._total_breaks_today_sec = 600;
  p.update_daily_report_stats({{"daily_drive_sec", 3600}});
  p.reset_day();
  EXPECT_EQ(asked, u("Resetuj Dzień|Czy na pewno chcesz zresetować liczniki dzienne i wyczyścić listę zdarzeń?\n\n"
                     "Tej operacji nie można cofnąć."));
  // Refused: the event is still there, and the day goes on as before.
  EXPECT_EQ(p.day_events().size(), 1);
  answer = true;
  p.reset_day();
  EXPECT_TRUE(p.day_events().isEmpty());
  EXPECT_EQ(p._total_breaks_today_sec, 0);
  EXPECT_EQ(p.day_drive_label->text(), u("🚛 Jazda: 00:00"));
  // The same state after the reset shows its totals again.
  p.update_daily_report_stats({{"daily_drive_sec", 3600}});
  EXPECT_EQ(p.day_drive_label->text(), u("🚛 Jazda: 01:00"));
  EXPECT_TRUE(stored().value("events").toArray().isEmpty());
  // Without the wait the check below could still see the event.
  storage.wait_for_writes();  // the stored report's reset runs on its worker
  EXPECT_TRUE(days.get_active_report()->value("events").toList().isEmpty());
}

TEST_F(DayCard, AnUnreadableDayFileIsKeptAsideAndTheDayStartsEmpty) {
  struct Case {
    const char* name;
    QByteArray content;
    int events_loaded;
  };
  // In the last row the damage is within the list: the readable event is kept, the bad one is
  // dropped, and the file is still set aside.
  const Case cases[] = {
      {"not JSON", "{\"events\": [", 0},
      {"a list", "[1, 2]", 0},
      {"events not a list", "{\"day_start_time\": \"06:00\", \"events\": 7}", 0},
      {"one event not a record",
       "{\"events\": [{\"type\": \"fine\", \"time\": \"08:00\", \"description\": \"a\"}, 5], \"total_breaks_sec\": \"x\"}", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the copies kept from earlier rows, so that exactly one can be expected below. In the
    // first row the folder may not exist yet, and the list is simply empty.
    for (const QString& f : QDir(QFileInfo(file()).path()).entryList(QDir::Files))
      QFile::remove(QFileInfo(file()).path() + "/" + f);
    write_file(c.content);
    // Has to be in place before open(), because the failure is logged while the panel is being
    // built.
    app_testing::LogCapture log;
    JobPanel& p = open();
    EXPECT_TRUE(log.contains("[JOB_PANEL] Failed to load daily state: ")) << log.dump();
    EXPECT_EQ(p.day_events().size(), c.events_loaded);
    const QStringList aside =
        QDir(QFileInfo(file()).path()).entryList({"current_day_live.json.unreadable-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(log.contains(aside[0]));
    // Forces a write of the new day file, which must not touch the copy beside it.
    p.add_event("toll", "after", "09:00", 2.0);
    // The original is untouched beside the new day file.
    QFile kept(QFileInfo(file()).path() + "/" + aside[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), c.content);
    EXPECT_EQ(stored().value("events").toArray().size(), c.events_loaded + 1);
  }
}

TEST_F(DayCard, ADayFileFromAnEarlierDateIsShownUntilANewDayStarts) {
  write_file("{\"day_start_time\": \"06:00\", \"day_start_odometer\": 500, \"total_breaks_sec\": 60, \"events\": "
             "[{\"type\": \"job_start\", \"day\": \"Pon\", \"time\": \"06:10\", \"odometer\": 510, "
             "\"description\": \"Praha\", \"amount\": null}]}");
  {
    // Opened in a block of its own, so the file is closed again before the panel reads it.
    // setFileTime needs an open file.
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The content carries no date, so its modification time is what makes the file three days old.
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
  }
  app_testing::LogCapture log;
  JobPanel& p = open();
  EXPECT_TRUE(log.contains("- it stays until a new work day starts")) << log.dump();
  EXPECT_EQ(p.day_events().size(), 1);
  // The start time comes from the file's own field and the weekday from its event.
  EXPECT_EQ(p.day_title_label->text(), u("📅 Pon 06:00"));
  EXPECT_EQ(p._total_breaks_today_sec, 60);
}

TEST_F(DayCard, AFailedWriteKeepsTheDayForTheNextOne) {
  JobPanel& p = open();
  p.add_event("fine", "a", "08:00", 1.0);
  ASSERT_TRUE(QFile::remove(file()));
  // A folder in the file's place makes the write fail, whatever rights the test runs with.
  ASSERT_TRUE(QDir().mkpath(file()));  // something the file cannot replace
  app_testing::LogCapture log;
  p.add_event("toll", "b", "08:10", 2.0);
  EXPECT_TRUE(log.contains("[JOB_PANEL] Failed to save daily state: ")) << log.dump();
  // The second event stays in memory although it could not be saved.
  EXPECT_EQ(p.day_events().size(), 2);
  ASSERT_TRUE(QDir(file()).removeRecursively());
  p.add_event("toll", "c", "08:20", 3.0);
  // A save writes the whole day, not just the newest event, so "b" reaches the disk together with
  // "c".
  EXPECT_EQ(stored().value("events").toArray().size(), 3);
}

TEST_F(DayCard, TextsFollowTheLanguage) {
  JobPanel& p = open();
  // The totals are given once; each retranslate() must show them again from what the panel
  // remembers.
  p.update_daily_report_stats({{"daily_drive_sec", 3600}, {"daily_work_sec", 7200}});
  set_language("en");
  p.retranslate();
  EXPECT_EQ(p.day_drive_label->text(), u("🚛 Driving: 01:00"));
  EXPECT_EQ(p.day_work_label->text(), u("🔧 Work: 02:00"));
  EXPECT_EQ(p.day_rest_label->text(), u("🛏️ Rest: --:--"));
  EXPECT_EQ(p.events_title->text(), u("📋 Day events"));
  EXPECT_EQ(p.day_details_btn->text(), "Details");
  EXPECT_EQ(p.day_title_label->text(), u("📅 Today --:--"));
  set_language("pl");
  p.retranslate();
  EXPECT_EQ(p.day_drive_label->text(), u("🚛 Jazda: 01:00"));
  EXPECT_EQ(p.daily_card_title->text(), u("📊 Raport jazdy dziennej"));
}

// A writer killed at any moment leaves either the old or the new day, never a torn file.
TEST_F(DayCard, AWriterKilledMidWriteLeavesACompleteFile) {
  const QString path = home.filePath("day.json");
  // The old state has one event and the new one 60000, so the number of events read back tells
  // which of the two is on disk.
  DayState small;
  small.start_time = "06:00";
  small.events << QVariantMap{{"type", "fine"}, {"description", "old"}};
  QString error;
  ASSERT_TRUE(save_day_file(path, small, &error)) << error.toStdString();
  DayState big;
  // Large on purpose: writing it takes long enough for some of the kills to land in the middle.
  for (int i = 0; i < 60000; ++i)
    big.events << QVariantMap{{"type", "toll"}, {"time", "08:00"}, {"odometer", i}, {"description", QString(40, 'x')}};
  int seen_old = 0, seen_new = 0;
  // The delays run from none to 0.4 s, to hit the writer before, during and after its work on
  // machines of different speed.
  for (int delay_us : {0, 200, 1000, 3000, 10000, 30000, 100000, 400000}) {
    // The child is a copy of this process, including the prepared state, and does nothing but save
    // it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      QString e;
      save_day_file(path, big, &e);
      // _exit skips destructors and exit handlers. A normal exit would run the copied ones too.
      _exit(0);
    }
    usleep(delay_us);
    // SIGKILL cannot be caught, so the writer gets no chance to tidy up. If it has already
    // finished, it is still unreaped and the signal does nothing.
    kill(child, SIGKILL);
    // Waits until the writer is really gone, so that nothing changes the file during the read, and
    // leaves no zombie behind.
    waitpid(child, nullptr, 0);
    DayState read;
    const DayFileResult r = load_day_file(path, &read);
    ASSERT_EQ(r.status, DayFileLoad::loaded) << "delay " << delay_us << ": " << r.error.toStdString();
    ASSERT_TRUE(r.error.isEmpty());
    if (read.events.size() == 1)
      ++seen_old;
    else if (read.events.size() == big.events.size())
      ++seen_new;
    else
      ADD_FAILURE() << "torn file with " << read.events.size() << " events";
    // Puts the old state back, so that each round starts from the same file.
    ASSERT_TRUE(save_day_file(path, small, &error));
  }
  EXPECT_GT(seen_old + seen_new, 0);
}

}  // namespace
