// The tracker's estimates and texts: arrival, trip consumption, weekday, cancellation texts,
// reset, and bad odometer input.
#include <gtest/gtest.h>

#include <QFile>

#include "app/jobs/job_event_logger.h"
#include "app/jobs/job_state_file.h"
#include "app/jobs/job_tracker.h"
#include "app/jobs/jobs_support.h"
#include "app/shown_words.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "jobs_test_support.h"

using namespace halv;
using namespace jobs_testing;

namespace {

// A job in delivery at odometer 1000 with `fuel` litres.
void start_job(TrackerWorld& w, double fuel = 400.0) {
  ASSERT_TRUE(w.send(snapshot(1000.0, {event(16, 1)}, praha_berlin(), 0.0, fuel)));
  w.feed->clock().advance_ms(4000);
  ASSERT_TRUE(w.send(snapshot(1000.0, {event(19, 2)}, praha_berlin(), 0.0, fuel)));
  ASSERT_EQ(w.tracker->get_phase(), JobPhase::IN_DELIVERY);
}

}  // namespace

TEST(TrackerRules, ArrivalEstimate) {
  struct Case {
    double distance;
    qint64 time;
    const char* remaining;
    std::optional<double> seconds;
    const char* arrival;        // at the clock's 14:00:00
    const char* arrival_later;  // 30 s later
  } cases[] = {
      {550.0, 0, "31m", 1894.7368, "14:31", "14:32"},      // 550 km at 55 km/h is 10 game hours
      {550.0, 68400, "1h 00m", 3600.0, "15:00", "15:00"},  // the navigation time wins
      {0.0, 0, "--", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    TrackerWorld w;
    QVariantMap s = snapshot(1000.0);
    s["navigation"] = QVariantMap{{"distance", c.distance}, {"time", c.time}};
    ASSERT_TRUE(w.send(s));
    EXPECT_EQ(w.tracker->get_time_remaining_str(), c.remaining);
    ASSERT_EQ(w.tracker->eta_seconds().has_value(), c.seconds.has_value());
    if (c.seconds) {
      EXPECT_NEAR(*w.tracker->eta_seconds(), *c.seconds, 1e-3);
    }
    EXPECT_EQ(w.tracker->get_eta_real(), c.arrival);
    w.feed->clock().advance_ms(30000);
    EXPECT_EQ(w.tracker->get_eta_real(), c.arrival_later);
  }
}

TEST(TrackerRules, TripConsumption) {
  struct Case {
    double driven, fuel_now;
    std::optional<double> per_100km;
  } cases[] = {{100.0, 370.0, 30.0}, {100.0, 420.0, std::nullopt}, {0.8, 370.0, std::nullopt}};
  for (const Case& c : cases) {
    TrackerWorld w;
    start_job(w, 400.0);
    w.tracker->set_accumulated_distance(c.driven);
    ASSERT_TRUE(w.send(snapshot(1000.0, {}, praha_berlin(), 0.0, c.fuel_now)));
    const auto value = w.tracker->get_trip_consumption();
    ASSERT_EQ(value.has_value(), c.per_100km.has_value()) << c.driven << " km, " << c.fuel_now << " L";
    if (c.per_100km) {
      EXPECT_NEAR(*value, *c.per_100km, 1e-9);
    }
  }
}

TEST(TrackerRules, GameTimeTextAndWeekday) {
  struct Case {
    qint64 minute;
    const char* text;
    const char* weekday;
  } cases[] = {{600, "Mon 10:00", "Mon"}, {1440 * 2 + 61, "Wed 01:01", "Wed"}, {1440 * 7 - 1, "Sun 23:59", "Sun"},
               {1440 * 7, "Mon 00:00", "Mon"}, {600, "Mon 10:00", "Mon"}, {600, "Mon 10:00", "Mon"}};
  for (const Case& c : cases) {
    TrackerWorld w;
    QVariantMap s = snapshot(1000.0);
    s["common"] = QVariantMap{{"game_time", c.minute}};
    ASSERT_TRUE(w.send(s));
    EXPECT_EQ(w.tracker->get_current_game_time(), c.text);
    EXPECT_EQ(w.tracker->get_game_weekday(), c.weekday);
  }
  TrackerWorld w;
  QVariantMap s = snapshot(1000.0);
  s.remove("common");
  ASSERT_TRUE(w.send(s));
  EXPECT_EQ(w.tracker->get_current_game_time(), "--:--");
  EXPECT_EQ(w.tracker->get_game_weekday(), "");
}

TEST(TrackerRules, SnapshotValuesByDottedPath) {
  const QVariantMap snapshot{{"truck", QVariantMap{{"odometer", 5.0}, {"fines", QVariantMap{{"amount", 3}}},
                                                  {"toll", QVariantMap{{"amount", 0}, {"value", 7}}},
                                                  {"none", QVariantMap{}}, {"gone", QVariant()}}},
                             {"", QVariantMap{{"x", 1}, {"", QVariantMap{{"y", 2}}}}},
                             {"flat", 4}};
  const struct {
    const char* path;
    QVariant want;
  } cases[] = {
      {"truck.odometer", 5.0}, {"truck.fines", 3},         {"truck.toll", 7},  {"truck.none", "fb"},
      {"truck.gone", "fb"},    {"truck.missing", "fb"},    {"truck.odometer.x", "fb"},
      {"flat", 4},             {"flat.x", "fb"},           {"truck", "fb"},    {".x", 1},
      {"..y", 2},              {"", "fb"},                 {"nowhere", "fb"},
  };
  // A map at the end counts by its amount or value.
  for (const auto& c : cases) EXPECT_EQ(telemetry_value(snapshot, c.path, "fb"), c.want) << c.path;
}

TEST(TrackerRules, CancellationTexts) {
  struct Case {
    const char* reason;
    const char* status;
  } cases[] = {{"User cancelled in game", "❌ Cancelled"}, {"Anulowano ręcznie", "❌ Cancelled by hand"}};
  for (const Case& c : cases) {
    TrackerWorld w;
    start_job(w);
    w.tracker->on_job_cancelled(c.reason);
    EXPECT_EQ(w.tracker->get_phase(), JobPhase::CANCELLED);
    EXPECT_EQ(w.tracker->get_status_message(), c.status);
    EXPECT_EQ(w.callbacks().back(), QString("status CANCELLED | ") + c.status);
    EXPECT_EQ(w.reports.calls().back(), QString("cancel_job player_cancelled ") + c.reason + " driven=0.0 penalty=0");
    EXPECT_EQ(w.tracker->get_driven_distance_km(), 0.0) << "what was driven until the cancellation";
    EXPECT_TRUE(QFile::exists(w.job_file())) << "a cancellation by hand leaves the simple tracker's record";
  }
}

TEST(TrackerRules, ResetForgetsTheJobAndSaysSo) {
  TrackerWorld w;
  start_job(w);
  w.clear_callbacks();
  w.tracker->reset();
  EXPECT_EQ(w.callbacks(), (std::vector<QString>{"status NONE | ", "started none | "}));
  EXPECT_EQ(w.tracker->get_phase(), JobPhase::NONE);
  EXPECT_FALSE(w.tracker->get_current_job());
  EXPECT_EQ(w.tracker->get_start_odometer(), -1.0);
  EXPECT_FALSE(QFile::exists(w.job_file()));
}

TEST(TrackerRules, BadOdometerReadingsNeverCorruptTheDistance) {
  TrackerWorld w;
  start_job(w);
  // Out of order, repeated, zero, negative, not a number, a jump: only 0.3 + 0.2 count.
  const QVariant readings[] = {1000.3, 1000.3, 1000.1, 0.0, -5.0, QString("abc"), 1000.3, 5000.0, 5000.0};
  for (const QVariant& r : readings) {
    QVariantMap s = snapshot(0.0, {}, praha_berlin());
    QVariantMap truck = s["truck"].toMap();
    truck["odometer"] = r;
    s["truck"] = truck;
    ASSERT_TRUE(w.send(s));
  }
  EXPECT_NEAR(*w.tracker->get_driven_distance_km(), 0.5, 1e-9);
  w.tracker->set_accumulated_distance(std::nan(""));
  EXPECT_EQ(w.tracker->get_accumulated_distance(), 0.0);
}

TEST(TrackerRules, ASpeedingJobIsCancelledAndThenFollowedToItsEndAsViolated) {
  TrackerWorld w;
  start_job(w);
  ASSERT_TRUE(w.send(snapshot(1000.2, {}, praha_berlin(), 99.0)));
  ASSERT_TRUE(w.send(snapshot(1000.4, {}, praha_berlin(), 100.0)));
  EXPECT_EQ(w.tracker->get_phase(), JobPhase::IN_DELIVERY) << "100 km/h is within the limit";
  w.clear_callbacks();
  ASSERT_TRUE(w.send(snapshot(1000.6, {}, praha_berlin(), 101.0)));
  EXPECT_EQ(w.callbacks(), (std::vector<QString>{
                               "cancelled Praha->Berlin | Speed limit exceeded (100 km/h)",
                               "status CANCELLED | Speed limit exceeded (100 km/h)",
                           }));
  EXPECT_EQ(w.tracker->get_violation_reason(), "speed_101.0");
  EXPECT_TRUE(QFile::exists(w.job_file())) << "the game still has the job";

  // The game goes on with the job: it is followed as cancelled (never taken up again as a
  // new drive), its distance counts on, and the game's delivery records no second outcome.
  w.clear_callbacks();
  ASSERT_TRUE(w.send(snapshot(1000.8, {}, praha_berlin(), 60.0)));
  ASSERT_TRUE(w.send(snapshot(1001.0, {}, praha_berlin(), 130.0)));
  EXPECT_EQ(w.tracker->get_phase(), JobPhase::CANCELLED);
  EXPECT_TRUE(w.tracker->is_speed_violated());
  EXPECT_TRUE(w.callbacks().empty()) << w.callbacks().front().toStdString();
  ASSERT_TRUE(w.send(snapshot(1001.0, {event(5, 9)}, praha_berlin())));
  EXPECT_EQ(w.tracker->get_phase(), JobPhase::CANCELLED);
  EXPECT_EQ(w.callbacks(), (std::vector<QString>{"cancelled job ended Praha->Berlin 1.0 km"}));
  EXPECT_FALSE(QFile::exists(w.job_file()));
  // The job's report names the speed check as the reason, and takes the whole drive at the end.
  const std::vector<QString> calls = w.reports.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "cancel_job speed_violation Speed limit exceeded (100 km/h) driven=0.6 penalty=0");
  EXPECT_EQ(calls.back(), "update_cancelled_job driven=1.0");
}

// The game cancels a job and charges for it: the job's report, its journal and the job the
// callbacks see hold the drive, the penalty and the duration in game minutes.
TEST(TrackerRules, TheGamesCancellationCarriesItsPenaltyAndDrive) {
  TrackerWorld w;
  start_job(w);
  double odometer = 1000.0;
  for (int minute = 600; minute <= 690; minute += 10) {
    QVariantMap s = snapshot(odometer, {}, praha_berlin(), 60.0);
    s["common"] = QVariantMap{{"game_time", minute}};
    ASSERT_TRUE(w.send(s));
    odometer += 0.6;
  }
  EXPECT_EQ(w.tracker->get_duration_minutes(), 90) << "game minutes, not the job clock's";
  QVariantMap s = snapshot(odometer - 0.6, {event(6, 30, {{"penalty", 2400}})}, praha_berlin());
  s["common"] = QVariantMap{{"game_time", 690}};
  ASSERT_TRUE(w.send(s));
  ASSERT_EQ(w.tracker->get_phase(), JobPhase::CANCELLED);
  EXPECT_EQ(w.reports.calls().back(), "cancel_job player_cancelled User cancelled in game driven=5.4 penalty=2400");
  EXPECT_DOUBLE_EQ(w.tracker->get_current_job()->cancellation_penalty, 2400.0);
  const auto summary = get_event_logger()->get_summary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->value("status").toString(), "cancelled");
  EXPECT_EQ(summary->value("total_time_minutes").toInt(), 90);
  // Nothing earned, the penalty paid.
  EXPECT_EQ(summary->value("net_income").toInt(), -2400);
}

// A cancellation's reason is kept as a word of the records, the same in either language (the
// journal is read by other programs, the report by the exporter), whether the game cancelled
// the job or another job took its place; it reads in the language chosen when shown, and so do
// the Polish sentences older records wrote.
TEST(TrackerRules, ACancellationReasonIsOneWordInTheRecordsAndReadsInTheLanguage) {
  struct Case {
    const char* language;
    bool replaced;  // false: the game cancelled it
    const char* stored;
    const char* report_code;
    const char* shown;
    const char* older;  // the same reason as older records wrote it
  } cases[] = {
      {"en", false, "User cancelled in game", "player_cancelled", "cancelled by the user", "Anulowano"},
      {"pl", false, "User cancelled in game", "player_cancelled", "anulowane przez użytkownika", "Anulowano"},
      {"en", true, "Replaced by a new route (one route per profile)", "new_job_started", "replaced by a new route",
       "Zastąpione przez nową trasę (limit 1 trasa na profil)"},
      {"pl", true, "Replaced by a new route (one route per profile)", "new_job_started", "zastąpione przez nową trasę",
       "Zastąpione przez nową trasę (limit 1 trasa na profil)"},
  };
  const QString chosen = get_language_manager().get_language();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + (c.replaced ? " replaced" : " cancelled in the game"));
    set_language(c.language);
    TrackerWorld w;
    start_job(w);
    if (c.replaced) {
      // A held job whose route the game offers for another income.
      w.tracker->hold_until_shown();
      w.tracker->end_replaced_job();
    } else {
      ASSERT_TRUE(w.send(snapshot(1000.6, {event(6, 30, {{"penalty", 100}})}, praha_berlin())));
    }
    ASSERT_EQ(w.tracker->get_phase(), JobPhase::CANCELLED);
    EXPECT_EQ(w.tracker->get_current_job()->cancellation_reason, c.stored);
    EXPECT_EQ(w.reports.calls().back().section(" driven", 0, 0),
              QStringLiteral("cancel_job %1 %2").arg(c.report_code, QString::fromUtf8(c.stored)));
    const auto journal = get_event_logger()->get_current_log();
    ASSERT_TRUE(journal);
    QString stored;
    for (const QVariant& e : journal->value("events").toList())
      if (e.toMap().value("event_type").toString() == "job_cancelled")
        stored = e.toMap().value("cancel_data").toMap().value("reason").toString();
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(cancellation_reason_in_language(stored), QString::fromUtf8(c.shown));
    EXPECT_EQ(cancellation_reason_in_language(QString::fromUtf8(c.older)), QString::fromUtf8(c.shown));
    EXPECT_EQ(cancellation_reason_in_language("Anulowano ręcznie"), std::nullopt);
  }
  set_language(chosen);
}

TEST(TrackerRules, SpeedingSoonAfterAResetOnlyRaisesTheMaximum) {
  TrackerWorld w;
  w.tracker->reset();
  start_job(w);  // 4.2 s of the job clock after the reset
  ASSERT_TRUE(w.send(snapshot(1000.2, {}, praha_berlin(), 120.0)));
  EXPECT_EQ(w.tracker->get_phase(), JobPhase::IN_DELIVERY);
  EXPECT_EQ(w.tracker->get_max_speed_kmh(), 120.0);
  w.feed->clock().advance_ms(6000);
  ASSERT_TRUE(w.send(snapshot(1000.4, {}, praha_berlin(), 120.0)));
  EXPECT_EQ(w.tracker->get_phase(), JobPhase::CANCELLED) << "after the 10 s grace period";
}

// The maximum speed and a violation belong to one job: whatever the first job did, the next
// one starts from nothing and is followed as any other.
TEST(TrackerRules, TheNextJobStartsWithoutTheLastOnesMaximumOrViolation) {
  struct Case {
    const char* name;
    double first_job_speed;  // in the grace period after the reset: only the maximum rises
    bool first_violated;
  } cases[] = {{"a fast moment", 104.4, false}, {"a violated job", 0.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackerWorld w;
    w.tracker->reset();
    start_job(w);
    ASSERT_TRUE(w.send(snapshot(1000.2, {}, praha_berlin(), c.first_job_speed)));
    if (c.first_violated) w.tracker->mark_speed_violated("speed_130.0");
    ASSERT_TRUE(w.send(snapshot(1001.0, {event(5, 9)}, praha_berlin())));
    // A violated job's delivery ends it as cancelled: its one outcome.
    ASSERT_EQ(w.tracker->get_phase(), c.first_violated ? JobPhase::CANCELLED : JobPhase::DELIVERED);
    QVariantMap next = praha_berlin();
    next["destination_city"] = "Wien";
    next["cargo"] = "Paper";
    w.feed->clock().advance_ms(20000);
    ASSERT_TRUE(w.send(snapshot(1001.0, {event(16, 20)}, next)));
    w.feed->clock().advance_ms(4000);
    ASSERT_TRUE(w.send(snapshot(1001.0, {event(19, 21)}, next)));
    ASSERT_EQ(w.tracker->get_phase(), JobPhase::IN_DELIVERY);
    EXPECT_FALSE(w.tracker->is_speed_violated());
    EXPECT_EQ(w.tracker->get_max_speed_kmh(), 0.0);
    ASSERT_TRUE(w.send(snapshot(1001.2, {}, next, 54.0)));
    EXPECT_EQ(w.tracker->get_max_speed_kmh(), 54.0);
    EXPECT_EQ(w.tracker->get_status_message(), "🚚 On the way to the destination");
    // The second job is checked as the first was.
    w.feed->clock().advance_ms(20000);
    ASSERT_TRUE(w.send(snapshot(1001.4, {}, next, 120.0)));
    EXPECT_EQ(w.tracker->get_phase(), JobPhase::CANCELLED);
  }
}

// A route already recorded within 30 days says so, not that the limit was exceeded.
TEST(TrackerRules, ARepeatedRouteShowsItsOwnReason) {
  TrackerWorld w;
  start_job(w);
  w.tracker->mark_speed_violated("duplicate_deleted");
  ASSERT_TRUE(w.send(snapshot(1000.2, {}, praha_berlin(), 79.0)));
  EXPECT_EQ(w.tracker->get_status_message(), "⛔ This route was already recorded - it does not count for the rankings");
}

TEST(TrackerRules, ByHandTheCancellationSaysSoEvenForAViolatedJob) {
  TrackerWorld w;
  start_job(w);
  w.tracker->mark_speed_violated("speed_120.0kmh");
  EXPECT_EQ(w.tracker->get_status_message(), "Speed limit exceeded (100 km/h)");
  w.tracker->on_job_cancelled("Anulowano ręcznie");
  EXPECT_EQ(w.tracker->get_status_message(), "❌ Cancelled by hand");
}

TEST(TrackerRules, JobStateFile) {
  TrackerWorld w;
  ASSERT_TRUE(save_job_state("Kraków|Łódź|Drewno|900", "IN_DELIVERY", {{"from", "Kraków"}, {"to", "Łódź"}}));
  QFile f(job_state_path());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  f.close();
  EXPECT_TRUE(text.contains("\\u0141\\u00f3d\\u017a")) << "written in ASCII: " << text.toStdString();
  EXPECT_EQ(get_saved_phase("Kraków|Łódź|Drewno|900"), "IN_DELIVERY");
  EXPECT_EQ(get_saved_phase("Kraków|Łódź|Drewno|901"), std::nullopt);

  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write("{\"job_hash\": ");
  f.close();
  app_testing::LogCapture log;
  EXPECT_EQ(get_saved_phase("Kraków|Łódź|Drewno|900"), std::nullopt);
  EXPECT_TRUE(log.contains("[JobState] Failed to load: "));
  start_job(w);  // a job start writes it anew
  EXPECT_EQ(read_json(job_state_path()).value("job_hash"), "Praha|Berlin|Apples|12500");
}
