// The simple tracker: the activation debounce, the job key and mass, and what a snapshot
// without events does with a job file left from an earlier run (also an unreadable, a foreign
// and another profile's file).
#include <gtest/gtest.h>

#include <atomic>
#include <string_view>

#include <QFile>

#include "app/jobs/job_clock.h"
#include "app/jobs/simple_job_tracker.h"
#include "app_test_support.h"
#include "jobs_test_support.h"

using namespace halv;
using namespace jobs_testing;

namespace {

QVariantList initialized(qint64 ts, const QVariantMap& fields = {}) { return {event(16, ts, fields)}; }
QVariantList trailer(qint64 ts) { return {event(19, ts, {{"trailer_name", "Profi Liner"}})}; }

void write_file(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

std::atomic<int> g_job_file_syncs{0};

QVariantMap with_trailer(QVariantMap s) {
  s["trailer"] = QVariantMap{{"attached", true}, {"id", "scs_box.curtainside"}, {"name", "Profi Liner"}};
  return s;
}

// Praha -> Berlin offered, then its trailer connected after the debounce: the job is driven.
void start_driving(TrackerWorld& w) {
  ASSERT_TRUE(w.send(snapshot(1000.0, initialized(1), praha_berlin())));
  w.feed->clock().advance_ms(4000);
  ASSERT_TRUE(w.send(snapshot(1000.0, trailer(2), praha_berlin())));
  ASSERT_EQ(w.tracker->get_phase(), JobPhase::IN_DELIVERY);
}

}  // namespace

// The file writer asks here before each data sync: the syncs of current_job.json are counted.
extern "C" __attribute__((visibility("default"))) int nimbrel_platform_test_fault(const char* point) {
  const std::string_view p(point);
  if (p.starts_with("sync_file_data:") && p.ends_with("/current_job.json")) ++g_job_file_syncs;
  return 0;
}

TEST(SimpleTracker, ActivationWaitsMoreThanThreeSecondsAfterTheJobWasOffered) {
  struct Case {
    qint64 after_ms;
    JobPhase phase;
  } cases[] = {{2500, JobPhase::PENDING}, {3000, JobPhase::PENDING}, {3500, JobPhase::IN_DELIVERY}};
  for (const Case& c : cases) {
    TrackerWorld w;
    ASSERT_TRUE(w.send(snapshot(1000.0, initialized(1), praha_berlin())));
    w.feed->clock().advance_ms(c.after_ms - 100);  // send() adds 100 ms
    ASSERT_TRUE(w.send(snapshot(1000.0, trailer(2), praha_berlin())));
    EXPECT_EQ(w.tracker->get_phase(), c.phase) << c.after_ms << " ms";
    EXPECT_EQ(read_json(w.job_file()).value("status"), c.phase == JobPhase::PENDING ? "OCZEKUJE" : "W_TRAKCIE");
  }
}

// After a stall both events reach the tracker at once: the plug-in's stamps tell how far apart
// the game sent them.
TEST(SimpleTracker, EventsArrivingTogetherAreApartByTheirOwnStamps) {
  struct Case {
    qint64 stamps_apart_ms;
    JobPhase phase;
  } cases[] = {{1000, JobPhase::PENDING}, {3700, JobPhase::IN_DELIVERY}};
  for (const Case& c : cases) {
    TrackerWorld w;
    const qint64 offered = 8188448;
    ASSERT_TRUE(w.send(snapshot(1000.0, initialized(offered) + trailer(offered + c.stamps_apart_ms), praha_berlin())));
    EXPECT_EQ(w.tracker->get_phase(), c.phase) << c.stamps_apart_ms << " ms";
  }
}

TEST(SimpleTracker, KeyAndMassOfANewJob) {
  EXPECT_EQ(SimpleJobTracker::make_fingerprint("Kraków", "Łódź", "Drewno "), "kraków|łódź|drewno");
  struct Case {
    double mass, kept;
  } cases[] = {{22, 22000}, {22000, 22000}, {499.9, 499900}, {500, 500}};
  for (const Case& c : cases) {
    TrackerWorld w;
    QVariantMap job = praha_berlin();
    job["cargo_mass"] = c.mass;
    ASSERT_TRUE(w.send(snapshot(1000.0, {event(16, 1, {{"from", "Praha"}, {"to", "Berlin"}, {"cargo", "Apples"}})}, job)));
    EXPECT_DOUBLE_EQ(read_json(w.job_file()).value("mass").toDouble(), c.kept) << c.mass;
  }
}

TEST(SimpleTracker, AJobWithoutCitiesIsHealedFromTheSnapshotsJob) {
  TrackerWorld w;
  // Offered while the snapshot has no job yet: the record has only the cargo.
  ASSERT_TRUE(w.send(snapshot(1000.0, {event(16, 1, {{"cargo", "Apples"}})})));
  EXPECT_EQ(read_json(w.job_file()).value("fingerprint"), "||apples");
  ASSERT_TRUE(w.send(snapshot(1000.0, {}, praha_berlin())));
  EXPECT_EQ(read_json(w.job_file()).value("fingerprint"), "praha|berlin|apples");
  EXPECT_EQ(w.tracker->get_current_job()->from_city, "Praha");
}

TEST(SimpleTracker, ANewOfferReplacesTheJobBeingDriven) {
  TrackerWorld w;
  ASSERT_NO_FATAL_FAILURE(start_driving(w));
  w.clear_callbacks();
  const QVariantMap other{{"source_city", "Wien"}, {"destination_city", "Graz"}, {"cargo", "Milk"}, {"income", 900}};
  ASSERT_TRUE(w.send(snapshot(1000.0, initialized(3), other)));
  EXPECT_EQ(w.tracker->get_phase(), JobPhase::PENDING);
  EXPECT_EQ(w.tracker->get_current_job()->to_city, "Graz");
  for (const QString& c : w.callbacks()) {
    EXPECT_FALSE(c.startsWith("delivered") || c.startsWith("cancelled")) << c.toStdString();
  }
  // A delivery now ends the new job; a second one changes nothing.
  ASSERT_TRUE(w.send(snapshot(1000.0, {event(5, 4)}, other)));
  EXPECT_EQ(w.tracker->get_phase(), JobPhase::DELIVERED);
  w.clear_callbacks();
  ASSERT_TRUE(w.send(snapshot(1000.0, {event(5, 5)})));
  EXPECT_TRUE(w.callbacks().empty());
}

TEST(SimpleTracker, JobFileOfAnEarlierRun) {
  struct Case {
    const char* what;
    QVariantMap snapshot;
    bool file_kept;
    JobPhase phase;
  };
  QVariantMap same = snapshot(1200.0, {}, praha_berlin());
  QVariantMap other_profile = same;
  other_profile["profile_id"] = "0123456789abcdef";
  const QVariantMap other_job =
      snapshot(1200.0, {}, {{"source_city", "Wien"}, {"destination_city", "Graz"}, {"cargo", "Milk"}});
  const Case cases[] = {
      {"the same job", same, true, JobPhase::IN_DELIVERY},
      {"another job", other_job, false, JobPhase::NONE},
      {"no job", snapshot(1200.0), false, JobPhase::NONE},
      {"another profile", other_profile, false, JobPhase::NONE},
  };
  for (const Case& c : cases) {
    TrackerWorld w;
    ASSERT_TRUE(w.send(snapshot(1000.0, initialized(1), praha_berlin())));
    w.feed->clock().advance_ms(4000);
    ASSERT_TRUE(w.send(snapshot(1000.0, trailer(2), praha_berlin())));
    QFile f(w.job_file());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray record = f.readAll();
    if (QString(c.what) == "another profile") record.replace("\"profile_id\": \"\"", "\"profile_id\": \"fedcba9876543210\"");
    f.resize(0);
    f.write(record);
    f.close();

    w.start_tracker();  // the program starts again
    ASSERT_TRUE(w.send(c.snapshot));
    EXPECT_EQ(QFile::exists(w.job_file()), c.file_kept) << c.what;
    EXPECT_EQ(w.tracker->get_phase(), c.phase) << c.what;
  }
}

TEST(SimpleTracker, UnreadableOrForeignJobFileIsKeptAndReportedOnce) {
  const QByteArray files[] = {"{\"fingerprint\": \"praha|berl", "[1, 2, 3]", "{\"name\": \"something else\"}"};
  for (const QByteArray& bytes : files) {
    TrackerWorld w;
    QDir().mkpath(w.storage_dir);
    write_file(w.job_file(), bytes);
    app_testing::LogCapture log;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.send(snapshot(1000.0, {}, praha_berlin())));
    EXPECT_EQ(log.count("[SimpleTracker] Failed to load job file"), 1) << bytes.toStdString();
    EXPECT_EQ(w.tracker->get_phase(), JobPhase::NONE);
    // A file that does not parse is moved aside whole (the next job's file cannot replace it
    // unseen); one that parses but is no job record stays where it is.
    const QStringList kept = QDir(w.storage_dir).entryList({"current_job.json.unreadable-*"});
    const bool parses = bytes.startsWith('[') || bytes.endsWith('}');
    QFile f(parses ? w.job_file() : QDir(w.storage_dir).filePath(kept.value(0)));
    EXPECT_EQ(kept.size(), parses ? 0 : 1) << bytes.toStdString();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << bytes.toStdString();
    EXPECT_EQ(f.readAll(), bytes);
  }
}

// A job resumed while it waits for its trailer keeps waiting: the drive to the trailer is no
// distance of the job; the first snapshot that shows the trailer attached starts the drive.
TEST(SimpleTracker, AWaitingJobResumedAfterARestartWaitsForItsTrailer) {
  TrackerWorld w;
  ASSERT_TRUE(w.send(snapshot(1000.0, initialized(1), praha_berlin())));
  w.start_tracker();
  ASSERT_TRUE(w.send(snapshot(1000.0, {}, praha_berlin())));
  ASSERT_EQ(w.tracker->get_phase(), JobPhase::PENDING);
  EXPECT_EQ(read_json(w.job_file()).value("status"), "OCZEKUJE");
  for (double odometer = 1000.1; odometer < 1002.05; odometer += 0.1)
    ASSERT_TRUE(w.send(snapshot(odometer, {}, praha_berlin(), 50.0)));
  EXPECT_EQ(w.tracker->get_phase(), JobPhase::PENDING) << "driving to the trailer";
  w.feed->clock().advance_ms(60000);
  ASSERT_TRUE(w.send(with_trailer(snapshot(1002.0, {}, praha_berlin()))));
  ASSERT_EQ(w.tracker->get_phase(), JobPhase::IN_DELIVERY);
  EXPECT_EQ(read_json(w.job_file()).value("status"), "W_TRAKCIE");
  ASSERT_TRUE(w.send(with_trailer(snapshot(1002.5, {}, praha_berlin()))));
  EXPECT_NEAR(*w.tracker->get_driven_distance_km(), 0.5, 1e-9);
  ASSERT_TRUE(w.send(snapshot(1002.5, {event(5, 3)}, praha_berlin())));
  EXPECT_EQ(w.tracker->get_phase(), JobPhase::DELIVERED);
  EXPECT_FALSE(QFile::exists(w.job_file()));
}

// The trailer's own event may come before the offer, or in the same moment (a quick job):
// the debounce ignores it, and the first snapshot after the debounce time that shows the
// trailer attached activates the job. A snapshot without the trailer, or within the
// debounce time, does not.
TEST(SimpleTracker, AWaitingJobWhoseTrailerIsAttachedIsActivatedByTheSnapshot) {
  struct Case {
    const char* name;
    qint64 after_ms;
    bool attached;
    JobPhase phase;
  } cases[] = {{"attached, 3.5 s", 3500, true, JobPhase::IN_DELIVERY},
               {"attached, 2.0 s", 2000, true, JobPhase::PENDING},
               {"not attached, 3.5 s", 3500, false, JobPhase::PENDING}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackerWorld w;
    app_testing::LogCapture log;
    ASSERT_TRUE(w.send(with_trailer(snapshot(1000.0, initialized(7) + trailer(7), praha_berlin()))));
    EXPECT_TRUE(log.contains("[SimpleTracker] ⏳ Debounce active (0.0s < 3.0s) - ignoring activation"));
    EXPECT_EQ(w.tracker->get_phase(), JobPhase::PENDING);
    w.feed->clock().advance_ms(c.after_ms - 100);
    const QVariantMap later = snapshot(1000.0, {}, praha_berlin());
    ASSERT_TRUE(w.send(c.attached ? with_trailer(later) : later));
    EXPECT_EQ(w.tracker->get_phase(), c.phase);
  }
}

// Written by someone else while a job runs (a tool, a bad disk): a job file that cannot be read
// is moved aside whole, with a warning, before the next save replaces it.
TEST(SimpleTracker, AJobFileDamagedWhileTheJobRunsIsKeptAside) {
  struct Case {
    const char* name;
    QByteArray bytes;
    qint64 size;  // a file of this size instead (holes)
  } cases[] = {{"garbage", QByteArray("\x01\x02 not json at all {{{"), 0}, {"150 MB", {}, 150LL * 1024 * 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackerWorld w;
    ASSERT_NO_FATAL_FAILURE(start_driving(w));
    {
      QFile f(w.job_file());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      if (c.size > 0)
        ASSERT_TRUE(f.resize(c.size));
      else
        f.write(c.bytes);
    }
    app_testing::LogCapture log;
    ASSERT_TRUE(w.send(snapshot(1000.3, {}, praha_berlin(), 40.0)));
    EXPECT_TRUE(log.contains("[SimpleTracker] ⚠️ The job file is damaged (")) << log.dump();
    const QStringList kept = QDir(w.storage_dir).entryList({"current_job.json.unreadable-*"});
    ASSERT_EQ(kept.size(), 1);
    const QFileInfo copy(QDir(w.storage_dir).filePath(kept.first()));
    EXPECT_EQ(copy.size(), c.size > 0 ? c.size : c.bytes.size());
    EXPECT_EQ(read_json(w.job_file()).value("status"), "W_TRAKCIE") << "the running job is written anew";
    // The program's own writes afterwards move nothing aside.
    ASSERT_TRUE(w.send(snapshot(1000.6, {}, praha_berlin(), 40.0)));
    EXPECT_EQ(QDir(w.storage_dir).entryList({"current_job.json.unreadable-*"}).size(), 1);
  }
}

TEST(SimpleTracker, TheJobFileIsRewrittenOnEveryUpdateButSyncedOnlyEveryFewSeconds) {
  TrackerWorld w;
  g_job_file_syncs = 0;
  ASSERT_TRUE(w.send(snapshot(1000.0, initialized(1), praha_berlin())));
  EXPECT_EQ(g_job_file_syncs.load(), 1) << "the offer is a step of the job's life";
  w.feed->clock().advance_ms(4000);
  ASSERT_TRUE(w.send(snapshot(1000.0, trailer(2), praha_berlin())));
  ASSERT_EQ(w.tracker->get_phase(), JobPhase::IN_DELIVERY);
  const int at_start = g_job_file_syncs.load();
  EXPECT_GE(at_start, 2) << "so is the start of the drive";
  // Ten snapshots a second for 5.9 s, each moving the truck: every one is in the file, one
  // sync falls due after 5 s.
  double odometer = 1000.0;
  for (int i = 1; i <= 59; ++i) {
    odometer += 0.05;
    ASSERT_TRUE(w.send(snapshot(odometer, {}, praha_berlin(), 60.0)));
    EXPECT_DOUBLE_EQ(read_json(w.job_file()).value("current_odometer").toDouble(), round1(odometer)) << i;
  }
  EXPECT_EQ(g_job_file_syncs.load(), at_start + 1);
}

// A progress update that would put the very same bytes in the file leaves the file alone; one
// that changes a figure rewrites it; the time stamp alone is rewritten with the next sync.
TEST(SimpleTracker, AnUpdateThatChangesNothingInTheJobFileWritesNoFile) {
  TrackerWorld w;
  ASSERT_NO_FATAL_FAILURE(start_driving(w));
  SimpleJobTracker& simple = w.tracker->simple_tracker();
  simple.update_progress(12.34, 60.0, 1012.3, std::nullopt);
  // A mark the program itself never writes: it stays as long as nothing replaces the file.
  QFile file(w.job_file());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray written = file.readAll();
  file.close();
  write_file(w.job_file(), written + " ");
  simple.update_progress(12.34, 60.0, 1012.3, std::nullopt);  // the same figures at the same moment
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), written + " ");
  file.close();
  // Later within the same second: the file's time is whole seconds, so nothing is written either.
  w.feed->clock().advance_ms(999 - halv::job_now().time().msec());
  simple.update_progress(12.34, 60.0, 1012.3, std::nullopt);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), written + " ");
  file.close();
  // Later seconds with the same figures: the stamp alone waits for the next sync, which writes it.
  w.feed->clock().advance_ms(SimpleJobTracker::SYNC_INTERVAL_MS);
  simple.update_progress(12.34, 60.0, 1012.3, std::nullopt);  // due: written and synced
  const auto stamp_now = [] {
    QDateTime now = halv::job_now();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return halv::iso_time(now);
  };
  EXPECT_EQ(read_json(w.job_file()).value("last_update").toString(), stamp_now());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray synced = file.readAll();
  file.close();
  write_file(w.job_file(), synced + " ");
  w.feed->clock().advance_ms(2000);
  simple.update_progress(12.34, 60.0, 1012.3, std::nullopt);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), synced + " ");
  file.close();
  w.feed->clock().advance_ms(SimpleJobTracker::SYNC_INTERVAL_MS - 2000);
  simple.update_progress(12.34, 60.0, 1012.3, std::nullopt);
  EXPECT_EQ(read_json(w.job_file()).value("last_update").toString(), stamp_now());
  EXPECT_DOUBLE_EQ(read_json(w.job_file()).value("current_odometer").toDouble(), 1012.3);
  simple.update_progress(12.5, 60.0, 1012.5, std::nullopt);
  EXPECT_DOUBLE_EQ(read_json(w.job_file()).value("current_odometer").toDouble(), 1012.5);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().endsWith(' '));
}
