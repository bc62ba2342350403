// A whole job replayed through the real client path: its phases with the callbacks and status
// texts, its distance, its files, a restart in the middle, and the game events reaching each
// consumer once.
#include <gtest/gtest.h>

#include <QFile>

#include "app/translations.h"
#include "app/jobs/job_event_logger.h"
#include "app/jobs/job_state_file.h"
#include "jobs_test_support.h"

using namespace halv;
using namespace jobs_testing;

namespace {

// Turns UTF-8 literals, emoji included, into the QString vector that callbacks() and calls() are
// compared with. The vector keeps order and length, so one EXPECT_EQ fails on an extra, missing or
// misplaced entry.
std::vector<QString> strings(std::initializer_list<const char*> list) {
  std::vector<QString> out;
  for (const char* s : list) out.push_back(QString::fromUtf8(s));
  return out;
}

}  // namespace

// Plays the recording in one go and then looks at what remains: the callback trail, the finished
// job still held by the tracker, the report calls and the removed files.
TEST(TrackerReplay, DeliveredJobGoesThroughItsPhases) {
  TrackerWorld w;
  ASSERT_TRUE(w.play_file("job_delivered.jsonl"));
  // "started" is expected twice, first while the job waits for the trailer and again when delivery
  // begins, so a receiver must not count it as one call per job.
  EXPECT_EQ(w.callbacks(), strings({
                               "status PENDING | 🚛 Drive to the trailer",
                               "started Praha->Berlin PENDING | 🚛 Drive to the trailer",
                               "started Praha->Berlin IN_DELIVERY | 🚚 On the way to the destination",
                               "active Praha->Berlin | 🚚 On the way to the destination",
                               "status IN_DELIVERY | 🚚 On the way to the destination",
                               "delivered Praha->Berlin",
                               "status DELIVERED | ✅ Delivered!",
                           }));
  EXPECT_EQ(w.tracker->get_phase(), JobPhase::DELIVERED);
  // 0.4 + 0.5 + 0.5 + 0.8: the jump of 1.6 km, the step back, the zero reading, the repeated
  // snapshot and what was driven while waiting for the trailer add nothing.
  ASSERT_TRUE(w.tracker->get_driven_distance_km().has_value());
  // Fractions such as 0.4 have no exact binary form, so the sum of the steps is compared within a
  // tolerance.
  EXPECT_NEAR(*w.tracker->get_driven_distance_km(), 2.2, 1e-9);
  EXPECT_EQ(w.tracker->get_status_message(), "✅ Delivered!");
  const auto job = w.tracker->get_current_job();
  ASSERT_TRUE(job);
  // The last part is the income, the same 12500 that complete_job reports as base. The mass is not
  // in the fingerprint and is checked separately below.
  EXPECT_EQ(job->fingerprint, "Praha|Berlin|Apples|12500");
  EXPECT_EQ(job->job_type, JobType::CARGO_MARKET);
  EXPECT_EQ(job->cargo_mass, 18000.0);
  EXPECT_EQ(job->started_at, w.feed->clock().start().addMSecs(4600)) << "the activation time";

  // The report sees one start and one completion, although the callbacks announced the start
  // twice.
  EXPECT_EQ(w.reports.calls(), strings({"start_job Praha->Berlin", "complete_job base=12500 driven=2.2"}));
  EXPECT_FALSE(QFile::exists(w.job_file()));
  EXPECT_FALSE(QFile::exists(job_state_path()));
}

// Plays the recording in three slices and reads the files from disk between them, because nothing
// is left to read after delivery. The slices are half-open, [0, 2), [2, 6) and [6, end), so no
// step is skipped or played twice.
TEST(TrackerReplay, JobFilesAreWrittenWhileTheJobRunsAndRemovedAtItsEnd) {
  TrackerWorld w;
  std::vector<std::string> lines;
  {
    std::string error;
    std::vector<replay::Step> steps;
    ASSERT_TRUE(replay::load(replay::replay_path("job_delivered.jsonl"), &steps, &error)) << error;
    // Accepted: a waiting record, no job state yet.
    ASSERT_TRUE(w.feed->play({steps.begin(), steps.begin() + 2}, &error)) << error;
    QVariantMap record = read_json(w.job_file());
    EXPECT_EQ(record.value("status"), "OCZEKUJE");
    // The record's key is lower case and has no income, unlike the job_hash in the state file
    // below, so the two can't be compared directly.
    EXPECT_EQ(record.value("fingerprint"), "praha|berlin|apples");
    EXPECT_EQ(record.value("mass").toDouble(), 18000.0);
    // A QVariant holding a map converts to 0.0, so a whole fuel object stored here would read as 0
    // instead of 400.
    EXPECT_EQ(record.value("start_fuel").toDouble(), 400.0) << "the fuel amount, not the fuel object";
    EXPECT_EQ(record.value("source_company"), "Agrominta");
    EXPECT_FALSE(QFile::exists(job_state_path()));

    // Coupled and driving: an active record with its progress, and the job state.
    ASSERT_TRUE(w.feed->play({steps.begin() + 2, steps.begin() + 6}, &error)) << error;
    record = read_json(w.job_file());
    EXPECT_EQ(record.value("status"), "W_TRAKCIE");
    // The first two counted steps, 0.4 + 0.5. The comparison is exact, so a rounding remainder in
    // the written value would fail here.
    EXPECT_EQ(record.value("distance_driven_km").toDouble(), 0.9);
    EXPECT_EQ(record.value("current_odometer").toDouble(), 1000.9);
    EXPECT_TRUE(record.contains("activated_at"));
    const QVariantMap state = read_json(job_state_path());
    EXPECT_EQ(state.value("job_hash"), "Praha|Berlin|Apples|12500");
    EXPECT_EQ(state.value("phase"), "IN_DELIVERY");
    EXPECT_EQ(state.value("job_data").toMap().value("to_company"), "Tesco");

    ASSERT_TRUE(w.feed->play({steps.begin() + 6, steps.end()}, &error)) << error;
  }
  EXPECT_FALSE(QFile::exists(w.job_file()));
  EXPECT_FALSE(QFile::exists(job_state_path()));
}

TEST(TrackerReplay, ARestartInTheMiddleOfAJobResumesIt) {
  TrackerWorld w;
  std::string error;
  std::vector<replay::Step> steps;
  ASSERT_TRUE(replay::load(replay::replay_path("job_delivered.jsonl"), &steps, &error)) << error;
  ASSERT_TRUE(w.feed->play({steps.begin(), steps.begin() + 6}, &error)) << error;
  // Read before the second tracker runs, since delivery removes the record. It is the only copy of
  // the first tracker's start time for the check further down.
  const QString activated = read_json(w.job_file()).value("activated_at").toString();
  ASSERT_FALSE(activated.isEmpty());

  // The program ends and starts again: a new tracker on the same files.
  w.start_tracker();
  // Cleared after the new tracker is up, so calls[0] is the first callback of the continued replay
  // and nothing from the first run remains.
  w.clear_callbacks();
  ASSERT_TRUE(w.feed->play({steps.begin() + 6, steps.end()}, &error)) << error;
  const auto calls = w.callbacks();
  // Guards the indexing below and keeps calls[0], calls[1] and the last entry three different
  // callbacks.
  ASSERT_GE(calls.size(), 3u);
  // A resumed job is announced directly as IN_DELIVERY, without passing through PENDING again.
  EXPECT_EQ(calls[0], "started Praha->Berlin IN_DELIVERY | 🚚 On the way to the destination (resumed)");
  EXPECT_EQ(calls[1], "active Praha->Berlin | 🚚 On the way to the destination (resumed)");
  EXPECT_EQ(calls.back(), "status DELIVERED | ✅ Delivered!");
  const auto job = w.tracker->get_current_job();
  ASSERT_TRUE(job);
  EXPECT_TRUE(job->resumed);
  EXPECT_EQ(job->started_at, QDateTime::fromString(activated, Qt::ISODateWithMs)) << "the start kept from the file";
  // Resumed at 1002.5 with the 0.9 km its file kept: then the step back, the zero, +0.5 and +0.8.
  EXPECT_NEAR(*w.tracker->get_driven_distance_km(), 0.9 + 1.3, 1e-9);
  EXPECT_FALSE(QFile::exists(w.job_file()));
}

// Follows the same two charges into three places: the report's costs, the day's events and the
// journal summary. Their amounts must agree in all three.
TEST(TrackerReplay, FineAndTollReachJournalReportAndDayReport) {
  // The texts below are the Polish ones.
  set_language("pl");
  TrackerWorld w;
  ASSERT_TRUE(w.play_file("job_delivered.jsonl"));
  const auto costs = w.reports.costs();
  ASSERT_EQ(costs.size(), 2u);
  EXPECT_EQ(costs[0].type, "fine");
  EXPECT_EQ(costs[0].amount, 300);
  // The cost keeps the English place with its coordinates, while the day event below words the
  // same place in Polish and leaves the coordinates out.
  EXPECT_EQ(costs[0].location, "Near Berlin (-30120.9, 51.5, -9022.1)");
  EXPECT_EQ(costs[1].type, "toll");
  EXPECT_EQ(costs[1].amount, 42);
  EXPECT_EQ(costs[1].location, "Tollgate");

  const auto days = w.day_events();
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].description, QString::fromUtf8("Mandat: Przekroczenie prędkości (€300) – Okolice miasta Berlin"));
  // Game time is in minutes: 610 is 10 * 60 + 10, so 10:10.
  EXPECT_EQ(days[0].game_time, 610);
  EXPECT_EQ(days[0].odometer, 1002.8);
  EXPECT_EQ(days[1].description, "Opłata drogowa (€42)");
  // Each money event carries its amount.
  EXPECT_EQ(days[0].amount.toInt(), 300);
  EXPECT_EQ(days[1].amount.toInt(), 42);

  const auto summary = get_event_logger()->get_summary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->value("total_fines").toLongLong(), 300);
  EXPECT_EQ(summary->value("total_tolls").toLongLong(), 42);
  // Income less both charges: 300 + 42 = 342, which leaves 12158.
  EXPECT_EQ(summary->value("net_income").toLongLong(), 12500 - 342);
  EXPECT_EQ(summary->value("status"), "delivered");
  EXPECT_NEAR(summary->value("total_distance_km").toDouble(), 2.2, 1e-9);
}

TEST(TrackerReplay, EachGameEventReachesEachConsumerOnceWhenItRepeats) {
  // The texts below are the Polish ones.
  set_language("pl");
  TrackerWorld w;
  ASSERT_TRUE(w.play_file("job_delivered.jsonl"));  // leaves a journal open after delivery
  // The five events are built once and sent unchanged, so each later snapshot is an exact repeat.
  const QVariantMap fine = event(1, 900001, {{"amount", 150}, {"offence_name", "Red light"}, {"location", "Wien"}});
  const QVariantMap toll = event(2, 900002, {{"pay", 20}});
  const QVariantMap ferry = event(3, 900003, {{"pay", 80}, {"from", "Calais"}, {"to", "Dover"}});
  const QVariantMap refuel = event(7, 900004, {{"cost", 300}, {"liters", 210.5}, {"station", "Gas Station"}});
  const QVariantMap damage = event(8, 900005, {{"damage", 0.125}, {"penalty", 0}});
  // The recording has already left its own fine and toll behind, so the counts below are taken
  // relative to these starting values.
  const auto journal_before = get_event_logger()->get_summary()->value("total_events").toInt();
  const auto costs_before = w.reports.costs().size();
  const auto days_before = w.day_events().size();
  // Three snapshots with five events make 15 arrivals, of which 5 may count. The odometer stays at
  // 1003.6, so the snapshots differ in nothing.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.send(snapshot(1003.6, {fine, toll, ferry, refuel, damage})));

  EXPECT_EQ(get_event_logger()->get_summary()->value("total_events").toInt(), journal_before + 5);
  const auto costs = w.reports.costs();
  ASSERT_EQ(costs.size(), costs_before + 4) << "cargo damage is no cost";
  // New costs follow the order of the events: fine at +0, toll at +1, ferry at +2, fuel at +3.
  EXPECT_EQ(costs[costs_before + 2].type, "ferry");
  EXPECT_EQ(costs[costs_before + 2].location, "Calais → Dover");
  EXPECT_EQ(costs[costs_before + 3].type, "fuel");
  EXPECT_EQ(costs[costs_before + 3].amount, 300);
  const auto days = w.day_events();
  ASSERT_EQ(days.size(), days_before + 5);
  EXPECT_EQ(days[days_before + 2].description, "Prom: Calais → Dover (€80)");
  EXPECT_EQ(days[days_before + 3].description, "Tankowanie: 210.5 L (€300)");
  // The event gives damage as a fraction, and the text shows it as a percentage: 0.125 becomes
  // 12.5%.
  EXPECT_EQ(days[days_before + 4].description, "Uszkodzenie ładunku: 12.5%");

  // A reset forgets what was seen: the same events count again.
  w.tracker->reset();
  EXPECT_EQ(get_event_logger()->is_active(), false) << "the reset closes the journal";
  ASSERT_TRUE(w.send(snapshot(1003.6, {fine})));
  // Four costs from before the reset plus the fine counted again. Had the reset kept its memory of
  // the fine, this would stay at +4.
  EXPECT_EQ(w.reports.costs().size(), costs_before + 5);
}
