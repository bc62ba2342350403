// Rankings with their cache, the rankings queue with retries, the chat and the heartbeat,
// against the local backend, with injected clocks and pauses.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "app/anticheat/backend_validator.h"
#include "app/online/chat_service.h"
#include "app/online/heartbeat_service.h"
#include "app/online/rankings_service.h"
#include "app/settings_manager.h"
#include "backend_fixture.h"
#include "storage/zorvik_api_wrapper.h"

using namespace backend_testing;
using namespace halv;
using namespace std::chrono_literals;

namespace {

// Checks the rankings cache, the rankings queue, the chat and the heartbeat over real requests
// from one logged-in client. Clocks and pauses are passed in where a test depends on them, so
// cache ages and retries cost no waiting. Heartbeats finish in the background and are counted
// across the process, so each test waits for that count to reach zero before it resets scripts,
// requests and the backend's store. Most checks compare the number of requests received with the
// number a cache, a retry or a refusal should cause.
class OnlineTest : public BackendSuite<OnlineTest> {
 protected:
  // Replaces the base SetUp without calling it, so both clears are repeated here. The wait must
  // come first, or a late beat would be recorded after the clearing and upset request counts. The
  // store is reset because tests change its rankings and messages.
  void SetUp() override {
    // Beats of an earlier test.
    ASSERT_TRUE(app_testing::wait_until([] { return HeartbeatService::beats_in_flight() == 0; }, 10000));
    backend_->clear_scripts();
    backend_->clear_requests();
    backend_->with_store([](Store& s) { s = TestBackend::demo_store(); });
  }
  // Counts since the last clear_requests, not since the start of the test.
  static int count(const QString& path) { return backend_->requests_to(path).size(); }
};

// The service reads `now` through the captured reference, so adding to it ages the cache. At 299 s
// the list is still served, at exactly 300 s it is fetched again.
TEST_F(OnlineTest, RankingsAreFetchedOncePerCachePeriod) {
  auto now = std::chrono::system_clock::time_point(1000000s);
  RankingsService service(*client_, [&] { return now; });
  const QString global = "/rankings/zorvik/global";
  ASSERT_TRUE(service.get_rankings("monthly", 100).has_value());
  now += 299s;
  ASSERT_TRUE(service.get_rankings("monthly", 100).has_value());
  EXPECT_EQ(count(global), 1);
  ASSERT_TRUE(service.get_rankings("monthly", 500).has_value());  // another key
  EXPECT_EQ(count(global), 2);
  now += 1s;  // 300 s old
  ASSERT_TRUE(service.get_rankings("monthly", 100).has_value());
  EXPECT_EQ(count(global), 3);
  // Forcing skips an entry that is 0 s old.
  ASSERT_TRUE(service.get_rankings("monthly", 100, true).has_value());
  EXPECT_EQ(count(global), 4);

  // A failed refresh keeps the list; an unforced call within 300 s of its fetch still serves it.
  backend_->script("GET", global, Script::json(500, {}));
  EXPECT_FALSE(service.refresh_rankings("yearly").has_value());
  EXPECT_FALSE(service.get_rankings("monthly", 100, true).has_value());
  backend_->clear_scripts();
  const int before = count(global);
  // The monthly list was last fetched at 300 s and the clock now stands at 400 s, so it is 100 s
  // old and still valid.
  now += 100s;
  EXPECT_TRUE(service.get_rankings("monthly", 100).has_value());
  EXPECT_EQ(count(global), before);
  const QVariantMap info = service.get_cache_info();
  // The failed yearly refresh has left no key behind. A key joins the period and the limit.
  EXPECT_EQ(info.value("cache_keys").toStringList(), (QStringList{"monthly_100", "monthly_500"}));
  // An empty reply is no data.
  backend_->script("GET", global, Script::json(200, {}));
  EXPECT_FALSE(service.get_rankings("weekly", 100).has_value());
}

// A found rank is kept per period, while a missing one is not remembered.
TEST_F(OnlineTest, OwnRankIsCachedUntilForcedAndNoneIsAskedAgain) {
  RankingsService service(*client_);
  const QString global = "/rankings/zorvik/global";
  EXPECT_EQ(service.get_my_rank("monthly"), 2);
  EXPECT_EQ(service.get_my_rank("monthly"), 2);
  EXPECT_EQ(count(global), 1);
  EXPECT_EQ(service.get_my_rank("monthly", true), 2);
  EXPECT_EQ(count(global), 2);
  // refresh of "yearly" keeps the monthly rank.
  service.refresh_rankings("yearly");
  backend_->clear_requests();
  EXPECT_EQ(service.get_my_rank("monthly"), 2);
  EXPECT_EQ(count(global), 0);

  // With no entries left there is no rank to find. Both calls ask the backend, which makes the
  // count 2 since the clear above.
  backend_->with_store([](Store& s) { s.ranking_entries.clear(); });
  EXPECT_EQ(service.get_my_rank("yearly"), std::nullopt);
  EXPECT_EQ(service.get_my_rank("yearly"), std::nullopt);
  EXPECT_EQ(count(global), 2);

  // Without a login there is no driver to look for, so the answer comes without a request.
  RankingsService anonymous(make_client(*backend_));
  backend_->clear_requests();
  EXPECT_EQ(anonymous.get_my_rank(), std::nullopt);
  EXPECT_TRUE(backend_->requests().isEmpty());
}

TEST_F(OnlineTest, RankingsSyncRetriesAndRefusesIncompleteRecords) {
  // The key is read from the settings and must arrive as the X-API-Key header checked below.
  get_settings().set(WordPressClient::kApiKeySetting, "agreed-key");
  QList<int> pauses;
  // The empty validator leaves the judgement to the process-wide one, which this test creates
  // further down.
  auto sync = std::make_shared<RankingsSync>(*client_, JobValidator(), [&](int ms) { pauses << ms; });
  const QVariantMap job{{"source_city", "A"},   {"destination_city", "B"}, {"cargo", "C"},
                        {"distance_km", 12.5}, {"job_uuid", "u-1"},       {"max_speed_kmh", 80}};
  QVariantMap no_distance = job;
  // A distance of 0 counts as missing. Such a record is turned away before any attempt, so
  // failed_count stays 0.
  no_distance.insert("distance_km", 0);
  app_testing::LogCapture log;
  EXPECT_FALSE(sync->sync_job(no_distance));
  EXPECT_TRUE(log.contains("[RANKINGS_SYNC] Missing required field: distance_km"));
  EXPECT_EQ(sync->get_stats().value("failed_count").toInt(), 0);
  EXPECT_TRUE(backend_->requests().isEmpty());

  // Three attempts with a pause between them make two pauses of 5000 ms, none after the last. The
  // record counts as one failure, not three.
  backend_->script("POST", "/rankings/zorvik/submit", Script::json(503, {}));
  EXPECT_FALSE(sync->sync_job(job));
  EXPECT_EQ(count("/rankings/zorvik/submit"), 3);
  EXPECT_EQ(pauses, (QList<int>{5000, 5000}));
  EXPECT_EQ(sync->get_stats().value("failed_count").toInt(), 1);
  const auto sent = backend_->requests_to("/rankings/zorvik/submit")[0];
  // Neither driver_id nor app_type is in `job`; they are added on the way to the backend.
  EXPECT_EQ(sent.json().value("driver_id").toInt(), 42);
  EXPECT_EQ(sent.json().value("app_type").toString(), "zorvik");
  EXPECT_EQ(sent.header("X-API-Key"), "agreed-key");

  backend_->clear_scripts();
  pauses.clear();
  EXPECT_TRUE(sync->sync_job(job));
  EXPECT_TRUE(pauses.isEmpty());
  EXPECT_EQ(sync->get_stats().value("synced_count").toInt(), 1);

  // A validator's refusal counts as failed and sends nothing.
  RankingsSync strict(*client_, [](const QVariantMap&) { return std::pair<bool, QString>(false, "Speed limit exceeded: 130"); },
                      [](int) {});
  backend_->clear_requests();
  EXPECT_FALSE(strict.sync_job(job));
  EXPECT_EQ(strict.get_stats().value("failed_count").toInt(), 1);
  EXPECT_TRUE(backend_->requests().isEmpty());

  // Without a validator of its own, the process-wide backend validator judges.
  init_backend_validator();
  QVariantMap too_fast = job;
  too_fast.insert("max_speed_kmh", 130.0);
  backend_->clear_requests();
  log.clear();
  // `sync` was built before the validator existed and still obeys it, so the lookup happens at the
  // time of the call.
  EXPECT_FALSE(sync->sync_job(too_fast));
  EXPECT_TRUE(log.contains("[RANKINGS_SYNC] ❌ Job validation failed: Speed limit exceeded: ")) << log.dump();
  EXPECT_TRUE(backend_->requests().isEmpty());

  // Queued records run on this thread's event loop, one run at a time.
  sync->queue_job(job);
  sync->queue_job(job);
  // Both conditions are needed: the request count rises when the backend receives a record, which
  // is before the run has ended. The two records are identical, yet both are sent.
  EXPECT_TRUE(app_testing::wait_until([&] { return count("/rankings/zorvik/submit") == 2 && !sync->get_stats().value("syncing").toBool(); }, 10000));
  EXPECT_EQ(sync->get_stats().value("queue_size").toInt(), 0);
}

TEST_F(OnlineTest, ChatAnswersAsTheBackendSays) {
  // Points the process-wide request wrapper, which the chat uses, at this suite's client. It must
  // come before the first chat call.
  init_zorvik_api(*client_);
  ChatService& chat = get_chat_service();
  backend_->with_store([](Store& s) {
    s.messages.insert("7", QVariantList{QVariantMap{{"message", "hi"}, {"sender_id", 7}},
                                        QVariantMap{{"message", "hello"}, {"sender_id", 42}}});
    s.unread = {{"total_unread", 3}, {"per_user", QVariantMap{{"7", 3}}}};
  });
  const QVariantList history = chat.get_chat_history(7);
  ASSERT_EQ(history.size(), 2);
  EXPECT_EQ(history[1].toMap().value("message").toString(), "hello");
  // The caller gave no page, so the first one is asked for.
  EXPECT_EQ(backend_->requests_to("/chat/history")[0].query.queryItemValue("page"), "1");
  EXPECT_EQ(chat.get_unread_count().value("total_unread").toInt(), 3);
  const QVariantList contacts = chat.get_contacts();
  ASSERT_EQ(contacts.size(), 1);
  EXPECT_EQ(contacts[0].toMap().value("name").toString(), "Ann");
  EXPECT_TRUE(chat.send_message(7, "on my way"));
  const auto send = backend_->requests_to("/chat/send")[0];
  EXPECT_EQ(send.json().value("message").toString(), "on my way");
  EXPECT_EQ(send.header("Authorization"), "Bearer tok-42");

  struct Case {
    const char* path;
    Script reply;
  };
  // One unusable reply per path, each in its own way: a 200 without success, a success without
  // messages, a 401, and a body that is not JSON.
  const Case bad[] = {{"/chat/send", Script::json(200, {{"message_id", 5}})},
                      {"/chat/history", Script::json(200, {{"success", true}})},
                      {"/chat/unread", Script::json(401, {{"code", "rest_forbidden"}})},
                      {"/chat/contacts", [] { Script s; s.body = "<html>"; return s; }()}};
  // The QString makes this a comparison of text; two plain char pointers would be compared by
  // address. Only sending is a POST.
  for (const Case& c : bad) backend_->script(c.path == QString("/chat/send") ? "POST" : "GET", c.path, c.reply);
  EXPECT_FALSE(chat.send_message(7, "x"));
  EXPECT_TRUE(chat.get_chat_history(7).isEmpty());
  // A failed request still yields both members, as zero and an empty map, so a caller can read
  // them without checking.
  const QVariantMap zero = chat.get_unread_count();
  EXPECT_EQ(zero.value("total_unread").toInt(), 0);
  EXPECT_TRUE(zero.value("per_user").toMap().isEmpty());
  app_testing::LogCapture log;
  EXPECT_TRUE(chat.get_contacts().isEmpty());
  EXPECT_TRUE(log.contains("[CHAT] Error getting contacts: "));
  // A whole unread reply without its total is passed on as it is.
  backend_->clear_scripts();
  backend_->script("GET", "/chat/unread", Script::json(200, {{"per_user", QVariantMap{{"9", 1}}}}));
  EXPECT_FALSE(chat.get_unread_count().contains("total_unread"));
}

// The timer can fire only because the waiting request keeps an event loop running, and the same
// loop would let polls pile up inside each other.
TEST_F(OnlineTest, ChatPollsNeverNestOnTheGuiThread) {
  init_zorvik_api(*client_);
  ChatService& chat = get_chat_service();
  Script slow = Script::json(200, {{"total_unread", 4}, {"per_user", QVariantMap()}});
  slow.delay_ms = 400;
  backend_->script("GET", "/chat/unread", slow);
  // A badge timer that fires inside the running request answers at once, without a request.
  int nested = 0;
  QTimer badge;
  QObject::connect(&badge, &QTimer::timeout, [&] {
    ++nested;
    chat.get_unread_count();
  });
  badge.start(50);
  EXPECT_EQ(chat.get_unread_count().value("total_unread").toInt(), 4);
  badge.stop();
  // At 50 ms a reply delayed by 400 ms leaves room for about eight firings, so more than two is a
  // wide margin. The single request shows that none of them reached the backend.
  EXPECT_GT(nested, 2);
  EXPECT_EQ(count("/chat/unread"), 1);
}

// Has just the getters that heartbeat_source calls, with plain fields behind them that a test can
// set.
struct FakeTracker {
  std::optional<Job> job;
  double speed = 63.4;
  QString status;
  std::optional<double> driven;
  std::optional<Job> get_current_job() const { return job; }
  double get_current_speed_kmh() const { return speed; }
  QString get_status_message() const { return status; }
  std::optional<double> get_driven_distance_km() const { return driven; }
  HeartbeatJobSource source() const { return heartbeat_source(*this); }
};

// Compares the exact set of members for each case, so an extra member fails as much as a missing
// one. The values are compared only where a case lists them.
TEST_F(OnlineTest, HeartbeatBodies) {
  const QDateTime now = QDateTime::currentDateTime();
  FakeTracker tracker;
  struct Case {
    const char* name;
    bool with_tracker;
    // Empty means no job, a negative number means a job without a start time, and otherwise it is
    // the job's age in seconds.
    std::optional<qint64> job_age_s;
    std::optional<double> driven;
    QString status;
    QStringList members;
    QVariantMap values;
  };
  const QStringList base{"app_type", "status", "timestamp", "token"};
  const QStringList telemetry = base + QStringList{"fuel", "game_status", "session_time", "speed", "truck"};
  const QStringList with_job = telemetry + QStringList{"cargo", "destination_city", "source_city"};
  // Two hours and 150 km give 150 / 2 = 75 km/h. One km in 20 s would give 180 km/h, but so young
  // a job reports 0.0. Without a start time the member is left out. An empty status message
  // becomes "W grze".
  const Case cases[] = {
      {"no tracker", false, std::nullopt, std::nullopt, "", base, {{"status", "online"}, {"app_type", "zorvik"}}},
      {"no job", true, std::nullopt, std::nullopt, "", telemetry, {{"game_status", "W grze"}, {"truck", "Volvo FH"}, {"fuel", 500}}},
      {"job 20 s old", true, 20, 1.0, "Jazda", with_job + QStringList{"avg_speed"}, {{"avg_speed", 0.0}, {"game_status", "Jazda"}}},
      {"job 2 h old", true, 7200, 150.0, "", with_job + QStringList{"avg_speed"}, {{"avg_speed", 75.0}, {"cargo", "Apples"}}},
      {"job without start", true, -1, 150.0, "", with_job, {{"source_city", "Berlin"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tracker is shared by the cases, so the job of the previous one has to go.
    tracker.job.reset();
    if (c.job_age_s) {
      Job j;
      j.from_city = "Berlin";
      j.to_city = "Praha";
      j.cargo = "Apples";
      if (*c.job_age_s >= 0) j.started_at = now.addSecs(-*c.job_age_s);
      tracker.job = j;
    }
    tracker.driven = c.driven;
    tracker.status = c.status;
    // The service gets the same `now` that the job's start was derived from, which makes the age
    // exact.
    HeartbeatService service(*client_, c.with_tracker ? std::optional(tracker.source()) : std::nullopt,
                             [&] { return now; });
    const QVariantMap beat = service.build_beat();
    QStringList keys = beat.keys();
    QStringList expected = c.members;
    keys.sort();
    expected.sort();
    EXPECT_EQ(keys, expected);
    for (auto it = c.values.begin(); it != c.values.end(); ++it) EXPECT_EQ(beat.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(beat.value("token").toString(), "tok-42");
  }
}

// Four beats in all: one on construction, one from the timer, one refused and one offline on stop.
TEST_F(OnlineTest, HeartbeatGoesAtOnceAndOnItsTimer) {
  app_testing::LogCapture log;
  HeartbeatService service(*client_);
  ASSERT_TRUE(service.is_enabled());
  EXPECT_EQ(service.heartbeat_url(), backend_->base_url() + "/driver/heartbeat");
  EXPECT_EQ(service.heartbeat_timer()->interval(), 30000);
  EXPECT_TRUE(app_testing::wait_until([&] { return count("/driver/heartbeat") == 1; }, 5000));
  const auto beat = backend_->requests_to("/driver/heartbeat")[0];
  EXPECT_EQ(beat.header("Authorization"), "Bearer tok-42");
  EXPECT_FALSE(beat.has_header("Cookie"));
  // The timer's beat, as it fires every 30 s.
  QMetaObject::invokeMethod(service.heartbeat_timer(), "timeout", Qt::DirectConnection);
  EXPECT_TRUE(app_testing::wait_until([&] { return count("/driver/heartbeat") == 2; }, 5000));
  // The request count rises on arrival at the backend, while this line is logged once the reply
  // has been handled.
  EXPECT_TRUE(app_testing::wait_until([&] { return log.count("[Heartbeat] ✅ Heartbeat sent: 200") == 2; }, 5000));

  // Refused beats leave the timer running; stop sends one offline beat.
  backend_->script("POST", "/driver/heartbeat", Script::json(403, {{"code", "no"}}));
  service.send_beat();
  EXPECT_TRUE(app_testing::wait_until([&] { return log.contains("[Heartbeat] Heartbeat refused: HTTP 403"); }, 5000));
  EXPECT_TRUE(service.heartbeat_timer()->isActive());
  service.stop();
  EXPECT_FALSE(service.heartbeat_timer()->isActive());
  // The scripted 403 is still in force, but the offline beat counts all the same because the
  // request is recorded.
  EXPECT_TRUE(app_testing::wait_until([&] { return count("/driver/heartbeat") == 4; }, 5000));
  EXPECT_EQ(backend_->requests_to("/driver/heartbeat").last().json().value("status").toString(), "offline");
  // The token travels in the header and the body, but must not reach the log.
  for (const auto& line : log.lines()) EXPECT_FALSE(line.message.contains("tok-42"));
}

TEST_F(OnlineTest, HeartbeatSiteRootAndDisabledCases) {
  // Without a user id or token, and no readable cache file: disabled, nothing sent.
  auto anonymous = make_client(*backend_);
  app_testing::LogCapture log;
  HeartbeatService disabled(anonymous);
  EXPECT_FALSE(disabled.is_enabled());
  EXPECT_EQ(disabled.heartbeat_timer(), nullptr);
  EXPECT_TRUE(log.contains("[Heartbeat] No user_id (") && log.contains(") or token - heartbeat disabled"));
  // Gives work already posted to the event loop its chance to run, so the check also covers a
  // deferred beat.
  QCoreApplication::processEvents();
  EXPECT_TRUE(backend_->requests().isEmpty());

  // The working folder's api_cache.json gives the missing identity.
  QFile cache(QDir::current().filePath("api_cache.json"));
  ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
  // The user id is a string here and is accepted, as the number further down is.
  cache.write(R"({"session":{"token":"tok-42","user_id":"42"}})");
  cache.close();
  HeartbeatService cached(anonymous);
  EXPECT_TRUE(cached.is_enabled());
  cached.stop();
  // Left in the working folder, the file would give later clients without a login an identity.
  QFile::remove(cache.fileName());

  // A base address without /wp-json is the site root itself.
  QTemporaryDir cache_dir;
  QFile token_cache(cache_dir.filePath("api_cache.json"));
  ASSERT_TRUE(token_cache.open(QIODevice::WriteOnly));
  token_cache.write(R"({"session":{"token":"tok-42","driver_id":42}})");
  token_cache.close();
  // The address lacks /wp-json, so the whole of it, /api included, is taken as the root and the
  // REST path is appended.
  auto plain = std::make_shared<WordPressClient>(backend_->origin() + "/api", QStringList{cache_dir.path()});
  HeartbeatService other(plain);
  EXPECT_EQ(other.heartbeat_url(), backend_->origin() + "/api/wp-json/nimbrel/v1/driver/heartbeat");
  other.stop();
  // The offline beats go out in the background, so the count is final only when none is in flight.
  // The beats of `other` go to the /api address and are not among the two.
  ASSERT_TRUE(app_testing::wait_until([] { return HeartbeatService::beats_in_flight() == 0; }, 10000));
  EXPECT_EQ(count("/driver/heartbeat"), 2) << "the cached identity's online and offline beats";
}

}  // namespace
