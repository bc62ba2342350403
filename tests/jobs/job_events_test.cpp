// Event routing details: the seen set's cut, fines and tolls without an open journal, a report
// that refuses a cost.
#include <gtest/gtest.h>

#include "app/translations.h"
#include "app/jobs/job_event_logger.h"
#include "app/jobs/job_events.h"
#include "app_test_support.h"
#include "jobs_test_support.h"

using namespace halv;
using namespace jobs_testing;

TEST(JobEventsRouting, TheSeenSetIsCutToFiftyAndForgetsTheRest) {
  TrackerWorld w;
  JobEvents events(*w.tracker);
  QVariantList list;
  for (int i = 0; i < 101; ++i) list.append(event(22, 1000 + i));
  app_testing::LogCapture log;
  events.process_events(list, snapshot(1000.0));
  EXPECT_EQ(events.seen_count(), 50);
  EXPECT_EQ(log.count("Processing NEW event"), 101);
  // The last one is among the survivors; the 51 dropped ones come back as new (and the cut
  // they cause on the way may drop a few more).
  log.clear();
  events.process_events({list.back()}, snapshot(1000.0));
  EXPECT_EQ(log.count("Skipping duplicate event: type=22, timestamp=1100"), 1);
  log.clear();
  events.process_events(list, snapshot(1000.0));
  EXPECT_GE(log.count("Processing NEW event"), 51);
  EXPECT_LE(events.seen_count(), 100);
}

TEST(JobEventsRouting, WithoutAJournalAFineStillCountsAndATollDoesNot) {
  // The texts below are the Polish ones.
  set_language("pl");
  TrackerWorld w;
  ASSERT_FALSE(get_event_logger()->is_active());
  ASSERT_TRUE(w.send(snapshot(1000.0, {event(1, 1), event(2, 2, {{"pay", 42}}), event(9, 3, {{"amount", 50}})})));
  const auto costs = w.reports.costs();
  ASSERT_EQ(costs.size(), 2u) << "the toll records nothing";
  EXPECT_EQ(costs[0].type, "fine");
  EXPECT_EQ(costs[0].amount, 0);
  EXPECT_EQ(costs[0].location, "Unknown");
  EXPECT_EQ(costs[1].amount, 50) << "code 9 is a fine";
  const auto days = w.day_events();
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].description, QString::fromUtf8("Mandat: Wykroczenie drogowe (€0) – Nieznane miejsce"));
}

TEST(JobEventsRouting, ARefusedCostIsLoggedAndTheDayReportStillGetsTheFine) {
  TrackerWorld w;
  w.reports.fail_costs = true;
  app_testing::LogCapture log;
  ASSERT_TRUE(w.send(snapshot(1000.0, {event(1, 1, {{"amount", 300}})})));
  EXPECT_TRUE(log.contains("[JobEvents] Failed to log fine cost to V2 report: reports database is locked"));
  EXPECT_EQ(w.day_events().size(), 1u);
}
