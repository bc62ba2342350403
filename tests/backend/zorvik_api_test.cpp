// The blocking request wrapper against the local backend: the rankings submission in each of
// its outcomes, the achievements check after it, and the generic request.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include "backend_fixture.h"
#include "storage/zorvik_api_wrapper.h"

using namespace backend_testing;
using halv::JobCompletionData;
using halv::ZorvikAPIWrapper;

namespace {

// The base class brings the backend and a client, and api_ wraps that client for one test. The
// tests script replies on the backend, call the wrapper, then check the result against the
// recorded requests and the log.
class ZorvikApiTest : public BackendSuite<ZorvikApiTest> {
 protected:
  void SetUp() override {
    // The base goes first: it provides client_, which the next line dereferences.
    BackendSuite::SetUp();
    // Made anew for each test, so a time-out shortened with set_request_timeout_ms ends with the
    // test that set it.
    api_ = std::make_unique<ZorvikAPIWrapper>(*client_);
  }
  // A job complete enough to be submitted. profile_name is left unset, which the body test uses to
  // get a JSON null.
  static JobCompletionData job() {
    JobCompletionData d;
    d.distance_km = 321.5;
    d.cargo_mass_kg = 12000;
    d.max_speed_kmh = 88;
    d.income = 4500;
    d.source_city = "Berlin";
    d.destination_city = "Praha";
    d.cargo = "Apples";
    d.job_uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    return d;
  }
  std::unique_ptr<ZorvikAPIWrapper> api_;
};

// Any one of "accepted", "success" or a status of "completed" is enough for the job to count. The
// refused row has all three present with other values, and its "duplicate" status gives false
// although the HTTP status is 200.
TEST_F(ZorvikApiTest, SubmissionOutcomes) {
  Script not_json;
  not_json.body = "<html>ok</html>";
  Script dropped;
  dropped.drop = true;
  struct Case {
    const char* name;
    Script reply;
    // What complete_job returns. In these rows the achievements check is sent exactly when this is
    // true.
    bool result;
    bool achievements_checked;
    QString log;
  };
  const Case cases[] = {
      {"accepted", Script::json(200, {{"accepted", true}}), true, true, "[ZORVIK_API] Job accepted"},
      {"success", Script::json(200, {{"success", true}}), true, true, "[ZORVIK_API] Job accepted"},
      {"status completed", Script::json(200, {{"status", "completed"}}), true, true, "[ZORVIK_API] Job accepted"},
      {"refused", Script::json(200, {{"accepted", false}, {"success", false}, {"status", "duplicate"}}), false, false,
       "[ZORVIK_API] Job not accepted: "},
      {"server error", Script::json(500, {{"code", "x"}}), false, false, "[ZORVIK_API] Failed to submit job: HTTP 500"},
      {"200 not JSON", not_json, false, false, "[ZORVIK_API] Error submitting job"},
      {"dropped", dropped, false, false, "[ZORVIK_API] Failed to submit job: HTTP ???"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_->clear_scripts();
    // Both this and the scripts are cleared per row, so the achievements count below belongs to
    // this row alone.
    backend_->clear_requests();
    backend_->script("POST", "/rankings/zorvik/submit", c.reply);
    app_testing::LogCapture log;
    EXPECT_EQ(api_->complete_job("local-1", job()), c.result);
    EXPECT_EQ(backend_->requests_to("/achievements/check").size(), c.achievements_checked ? 1 : 0);
    EXPECT_TRUE(log.contains(c.log)) << log.dump();
  }
}

TEST_F(ZorvikApiTest, SubmissionBodyAndHeaders) {
  // The store feeds the reply of the achievements check, and the wrapper builds its log line from
  // the two fields: the name, then the points as "(+50 pts)".
  backend_->with_store([](Store& s) { s.newly_unlocked = {QVariantMap{{"name", "First haul"}, {"points", 50}}}; });
  app_testing::LogCapture log;
  JobCompletionData d = job();
  d.profile_name = "Trucker";
  ASSERT_TRUE(api_->complete_job("local-1", d));
  EXPECT_TRUE(log.contains("First haul (+50 pts)")) << log.dump();
  const auto sent = backend_->requests_to("/rankings/zorvik/submit");
  ASSERT_EQ(sent.size(), 1);
  const QVariantMap body = sent[0].json();
  // The type is checked apart from the value, because toString() would also turn a number 42 into
  // "42".
  EXPECT_EQ(body.value("driver_id").typeId(), QMetaType::QString);
  EXPECT_EQ(body.value("driver_id").toString(), "42");
  EXPECT_EQ(body.value("job_uuid"), body.value("job_id"));
  EXPECT_EQ(body.value("job_uuid").toString(), d.job_uuid);
  EXPECT_DOUBLE_EQ(body.value("distance_km").toDouble(), 321.5);
  EXPECT_DOUBLE_EQ(body.value("max_speed_kmh").toDouble(), 88);
  EXPECT_EQ(body.value("status").toString(), "completed");
  EXPECT_EQ(body.value("profile_name").toString(), "Trucker");
  EXPECT_FALSE(body.contains("local-1")) << "the caller's own id is not sent";
  const QStringList keys = body.keys();
  // The exact count pins the body: adding or dropping a field in the submission must be matched
  // here.
  EXPECT_EQ(QStringList(keys).size(), 11);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-42");
  // The submission identifies the driver by the bearer token alone, although the client itself may
  // hold cookies.
  EXPECT_FALSE(sent[0].has_header("Cookie"));

  // No profile: JSON null.
  backend_->clear_requests();
  ASSERT_TRUE(api_->complete_job("local-2", job()));
  EXPECT_TRUE(backend_->requests_to("/rankings/zorvik/submit")[0].json().value("profile_name").isNull());
}

// The check runs after the ranking has accepted the job, so none of its failures may turn the
// result into false; a caller told false could submit the same job again.
TEST_F(ZorvikApiTest, AchievementsFailureLeavesTheSubmissionAccepted) {
  Script slow = Script::json(200, {{"success", true}});
  slow.delay_ms = 2000;
  const Script replies[] = {Script::json(500, {}), [] { Script s; s.body = "garbage"; return s; }(),
                            Script::json(200, {{"success", false}}), slow};
  // Shorter than the 2000 ms delay of the last reply, so that row fails by time-out.
  api_->set_request_timeout_ms(600);
  for (const Script& r : replies) {
    backend_->clear_scripts();
    backend_->script("POST", "/achievements/check", r);
    EXPECT_TRUE(api_->complete_job("local-1", job()));
  }
}

TEST_F(ZorvikApiTest, NothingIsSentWithoutAUuidOrALogin) {
  JobCompletionData no_uuid = job();
  // Two spaces are not an empty string, so this passes only if the id is trimmed before it is
  // tested.
  no_uuid.job_uuid = "  ";
  app_testing::LogCapture log;
  EXPECT_FALSE(api_->complete_job("local-1", no_uuid));
  EXPECT_TRUE(log.contains("[ZORVIK_API] ANTI-CHEAT: No job_uuid - skipping"));

  // Built on a client that has not logged in; the three calls below must stop before sending, each
  // with its own failure value.
  ZorvikAPIWrapper anonymous(make_client(*backend_));
  EXPECT_FALSE(anonymous.complete_job("local-1", job()));
  EXPECT_FALSE(anonymous.create_job({{"cargo", "x"}}).has_value());
  EXPECT_FALSE(anonymous.update_job(5, {}));
  EXPECT_TRUE(backend_->requests().isEmpty());
}

TEST_F(ZorvikApiTest, GenericRequest) {
  const QString base = backend_->base_url();
  // GET with an empty payload: no query string; the token is added to headers without one.
  auto reply = api_->_do_request("get", base + "/chat/unread", QVariantMap());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  auto sent = backend_->requests().last();
  // An empty payload leaves the address as it is, and the lower-case method above is accepted.
  EXPECT_TRUE(sent.query.isEmpty());
  EXPECT_EQ(sent.header("Authorization"), "Bearer tok-42");

  api_->_do_request("GET", base + "/chat/history", QVariantMap{{"friend_id", 7}, {"page", 1}},
                    halv::HeaderMap{{"Content-Type", "application/json"}, {"Authorization", "Bearer other"}});
  sent = backend_->requests().last();
  EXPECT_EQ(sent.query.queryItemValue("friend_id"), "7");
  EXPECT_EQ(sent.header("Authorization"), "Bearer other");

  // Any status comes back as it is.
  reply = api_->_do_request("POST", base + "/no/such/path", QVariantMap{{"a", 1}});
  ASSERT_TRUE(reply.has_value());
  // An error status is still a reply, so the optional has a value. It is empty only when no reply
  // was obtained, as with the unsupported method and the time-out below.
  EXPECT_EQ(reply->status, 404);
  // For POST the payload becomes the JSON body, where GET turned it into the query string.
  EXPECT_EQ(backend_->requests().last().json().value("a").toInt(), 1);

  backend_->clear_requests();
  app_testing::LogCapture log;
  EXPECT_FALSE(api_->_do_request("DELETE", base + "/chat/unread").has_value());
  EXPECT_TRUE(backend_->requests().isEmpty());

  Script slow = Script::json(200, {});
  slow.delay_ms = 2000;
  backend_->script("GET", "/chat/contacts", slow);
  api_->set_request_timeout_ms(500);
  EXPECT_FALSE(api_->_do_request("GET", base + "/chat/contacts").has_value());
  EXPECT_TRUE(log.contains("[ZORVIK_API] Request timeout for " + base + "/chat/contacts")) << log.dump();
}

TEST_F(ZorvikApiTest, OfferedJobCreationAndUpdate) {
  const auto id = api_->create_job({{"source_city", "A"}, {"cargo", "x"}, {"job_uuid", "u"}});
  ASSERT_TRUE(id.has_value());
  const QVariantMap body = backend_->requests_to("/zorvik/job/create")[0].json();
  // The wrapper adds the status and the start time itself; the caller gave neither.
  EXPECT_EQ(body.value("status").toString(), "in_progress");
  EXPECT_FALSE(body.value("started_at").toString().isEmpty());
  EXPECT_TRUE(api_->update_job(*id, {{"progress_percent", 40.7}}));
  const auto put = backend_->requests().last();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.path, "/zorvik/job/" + QString::number(*id));
  // The percentage is cut to a whole number, not rounded: 40.7 goes out as 40, not 41.
  EXPECT_EQ(put.json().value("progress_percent").toInt(), 40);
  // A success without an id gives the caller nothing to update later, so it counts as a failed
  // creation.
  backend_->script("POST", "/zorvik/job/create", Script::json(200, {{"success", true}}));
  EXPECT_FALSE(api_->create_job({}).has_value());
}

TEST_F(ZorvikApiTest, ABlockingCallFromTheGuiThreadEndsWithinItsTimeOut) {
  ASSERT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
  Script slow = Script::json(200, {{"total_unread", 1}});
  slow.delay_ms = 3000;
  backend_->script("GET", "/chat/unread", slow);
  api_->set_request_timeout_ms(700);
  qint64 last = 0, max_gap = 0;
  QElapsedTimer clock;
  clock.start();
  QTimer tick;
  // Measures the longest pause between two ticks. The references stay valid because tick is
  // declared after the variables it uses and is therefore destroyed before them.
  QObject::connect(&tick, &QTimer::timeout, [&] {
    max_gap = std::max(max_gap, clock.elapsed() - last);
    last = clock.elapsed();
  });
  tick.start(10);
  QElapsedTimer call;
  call.start();
  EXPECT_FALSE(api_->_do_request("GET", backend_->base_url() + "/chat/unread").has_value());
  // The bound of 1500 ms is the time-out plus slack, half of the 3000 ms delay, so a call that
  // waited for the reply cannot meet it.
  EXPECT_LT(call.elapsed(), 700 + 800);
  EXPECT_LT(max_gap, 700) << "the GUI thread's events stopped for longer than the time-out";
}

}  // namespace
