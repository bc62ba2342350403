// The backend client against the local HTTPS backend: login replies of every form, cookies,
// the own rank, bad replies and a backend that is down, slow or not who it claims to be.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "backend_fixture.h"

using namespace backend_testing;
using halv::WordPressClient;

namespace {

// One backend serves the whole suite, so its scripts, request log and store are shared state.
// SetUp clears the scripts and the log before a test body runs, but leaves the store alone: a test
// that changes it puts demo_store() back itself, as the rank and expired-token tests do. Clients
// are made inside the tests, so no login carries over from one test to the next.
class WordPressClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // release() hands the backend to a raw static pointer, because it must outlive the single
    // fixture objects; TearDownTestSuite is the one that deletes it.
    backend_ = start_backend().release();
    // A failed start leaves the pointer null. The same assertion in SetUp then stops each test
    // before its body dereferences it, and deleting null at the end does nothing.
    ASSERT_TRUE(backend_);
    trust(*backend_);
  }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(backend_);
    // Which authority clients trust is a setting of the whole process, and the TLS test further
    // down takes it away. It is therefore set again for this backend before a test, not only once
    // for the suite.
    trust(*backend_);
    backend_->clear_scripts();
    backend_->clear_requests();
  }
  static TestBackend* backend_;
};
TestBackend* WordPressClientTest::backend_ = nullptr;

// One reply and what login() must make of it. An empty error selects the success checks on id and
// names; otherwise the error text and the presence of "status_code" are compared. A refusal inside
// a 200 reply expects no "status_code", while a 401 expects 401.
struct LoginCase {
  const char* name;
  int status;
  QByteArray body;
  QString error;           // empty: success
  int status_code;         // 0: no "status_code" member
  QString user_id;         // on success
  QString username, display_name;
};

TEST_F(WordPressClientTest, LoginRepliesOfEveryForm) {
  // The error text depends on how much of the reply can be read. A failed status with a "message"
  // gives that message, one with JSON but no message gives "Login failed", and one that is not
  // JSON gives the bare status, as in "HTTP 401". On success a user id may be a number or digits
  // in text, and a flat id of 0 gives way to the nested one, so the fourth row ends with 8.
  const LoginCase cases[] = {
      {"success flag", 200, R"({"success":true,"token":"t1","user_id":5,"username":"u","email":"e","display_name":"U"})",
       "", 0, "5", "u", "U"},
      {"ok flag", 200, R"({"ok":1,"token":"t2","user_id":"6","username":"v"})", "", 0, "6", "v", ""},
      {"nested user", 200, R"({"success":true,"token":"t3","user":{"id":7,"username":"a","display_name":"A"}})", "", 0,
       "7", "a", "A"},
      {"flat id zero, nested id", 200, R"({"success":true,"token":"t4","user_id":0,"user":{"id":8}})", "", 0, "8", "", ""},
      {"ok without token", 200, R"({"ok":true,"user":{"id":7,"username":"a","display_name":"A"}})",
       "Login failed: the server sent no token or user id", 0, "", "", ""},
      {"ok without user id", 200, R"({"ok":true,"token":"t5"})", "Login failed: the server sent no token or user id", 0,
       "", "", ""},
      {"ok false without message", 200, R"({"ok":false})", "Unknown error", 0, "", "", ""},
      {"ok false with message", 200, R"({"ok":false,"message":"Account locked"})", "Account locked", 0, "", "", ""},
      {"401 not JSON", 401, "<html>denied</html>", "HTTP 401", 401, "", "", ""},
      {"403 with message", 403, R"({"message":"Banned"})", "Banned", 403, "", "", ""},
      {"500 JSON without message", 500, R"({"code":"x"})", "Login failed", 500, "", "", ""},
      {"500 JSON list", 500, R"([1,2])", "Login failed", 500, "", "", ""},
      {"200 not JSON", 200, "Welcome!", "Invalid reply from the server", 0, "", "", ""},
      {"200 JSON list", 200, "[]", "Invalid reply from the server", 0, "", "", ""},
      // Answers of the wrong type are failed logins, never a user 0 or a token "123".
      {"success as text", 200, R"({"success":"yes","token":"t6","user_id":5})",
       "Login failed: the server's answer could not be understood (\"success\" is not true or false)", 0, "", "", ""},
      {"ok as an object", 200, R"({"ok":{"x":1},"token":"t6","user_id":5})",
       "Login failed: the server's answer could not be understood (\"ok\" is not true or false)", 0, "", "", ""},
      {"token as a number", 200, R"({"success":true,"token":123,"user_id":5})",
       "Login failed: the server's answer could not be understood (\"token\" is not text)", 0, "", "", ""},
      {"user id as words", 200, R"({"success":true,"token":"t7","user_id":"abc"})",
       "Login failed: the server's answer could not be understood (\"user_id\" is not a number)", 0, "", "", ""},
      {"user id forty-two", 200, R"({"success":true,"token":"t7","user_id":"forty-two"})",
       "Login failed: the server's answer could not be understood (\"user_id\" is not a number)", 0, "", "", ""},
      {"user id a fraction", 200, R"({"success":true,"token":"t7","user_id":4.5})",
       "Login failed: the server's answer could not be understood (\"user_id\" is not a number)", 0, "", "", ""},
      {"user id below zero", 200, R"({"success":true,"token":"t7","user_id":-3})",
       "Login failed: the server's answer could not be understood (\"user_id\" is not a number)", 0, "", "", ""},
      {"nested id as words", 200, R"({"success":true,"token":"t7","user":{"id":"x"}})",
       "Login failed: the server's answer could not be understood (\"user_id\" is not a number)", 0, "", "", ""},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is scripted once per row, so the previous row's reply has to go first.
    backend_->clear_scripts();
    Script s;
    s.status = c.status;
    s.body = c.body;
    backend_->script("POST", "/login", s);
    // A new client per row: after a row that succeeds, a reused one would still be logged in and
    // the failure checks below would be wrong.
    auto client = make_client(*backend_);
    const QVariantMap result = client->login("  someone ", " pw ", "hw");
    if (c.error.isEmpty()) {
      EXPECT_FALSE(result.contains("error")) << result.value("error").toString().toStdString();
      EXPECT_TRUE(client->is_logged_in());
      // The id arrives as a number in some rows and as text in others; id_text brings both to
      // text, so 5 and "6" can be compared in the same way.
      EXPECT_EQ(halv::id_text(client->user_id()), c.user_id);
      EXPECT_EQ(client->username(), c.username);
      EXPECT_EQ(client->display_name(), c.display_name);
    } else {
      EXPECT_EQ(result.value("error").toString(), c.error);
      // Presence is checked apart from the value, because toInt() on a missing member also gives 0
      // and would hide the difference.
      EXPECT_EQ(result.contains("status_code"), c.status_code != 0);
      if (c.status_code) {
        EXPECT_EQ(result.value("status_code").toInt(), c.status_code);
      }
      EXPECT_FALSE(client->is_logged_in());
      // A null string is a stricter demand than an empty one: a token of "" stored from a bad
      // reply would fail here.
      EXPECT_TRUE(client->user_token().isNull());
    }
  }
}

// Three logins on one client: the first without a token, the second with padded input and a token
// held, the third refused. The last must leave the token, id and display name of the earlier ones
// in place.
TEST_F(WordPressClientTest, LoginSendsTrimmedCredentialsAndFailedLoginKeepsTheIdentity) {
  auto client = logged_in_client(*backend_);
  const auto sent = backend_->requests_to("/login");
  // Fatal on purpose, since the lines below index the first element.
  ASSERT_EQ(sent.size(), 1);
  const QVariantMap body = sent[0].json();
  EXPECT_EQ(body.value("hardware_id").toString(), "hw-0123456789");
  EXPECT_EQ(body.value("app_version").toString(), "2.0.2");
  EXPECT_EQ(body.value("platform").toString(), "windows");
  EXPECT_EQ(sent[0].header("User-Agent"), "Nimbrel-Halvesta/2.0.0 (Windows; Zorvik-Tracker)");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // Nothing is held before the first login, so there is no token to send; the second login below
  // shows the opposite.
  EXPECT_FALSE(sent[0].has_header("Authorization"));

  backend_->clear_requests();
  const QVariantMap again = client->login(" driver\t", "  secret-pass\n");
  EXPECT_FALSE(again.contains("error"));
  EXPECT_EQ(backend_->requests_to("/login")[0].json().value("username").toString(), "driver");
  // Logged in, so the login request carries the token held.
  EXPECT_EQ(backend_->requests_to("/login")[0].header("Authorization"), "Bearer tok-42");

  // A refused login reports its 401 but does not log the client out, so a mistyped password does
  // not cost a running session.
  const QVariantMap failed = client->login("driver", "wrong");
  EXPECT_EQ(failed.value("error").toString(), "Invalid username or password");
  EXPECT_EQ(failed.value("status_code").toInt(), 401);
  EXPECT_EQ(client->user_token(), "tok-42");
  EXPECT_EQ(halv::id_text(client->user_id()), "42");
  EXPECT_EQ(client->display_name(), "Driver D");
}

TEST_F(WordPressClientTest, CookiesAreCapturedAndSentFromAnyThread) {
  Script s = Script::json(200, {{"success", true}, {"token", "tok-42"}, {"user_id", 42}});
  // Three forms of the header: with an attribute, with a second "=" in the value, and with no "="
  // at all. The split is at the first "=", so the second gives the name b and the value 2=3; the
  // attributes are dropped and the third is not kept.
  s.headers = {{"Set-Cookie", "a=1; Path=/"}, {"Set-Cookie", "b=2=3; HttpOnly"}, {"Set-Cookie", "novalue; Path=/"}};
  backend_->script("POST", "/login", s);
  auto client = make_client(*backend_);
  ASSERT_FALSE(client->login("x", "y").contains("error"));
  // The pairs are compared in order, and the same order shows up in the Cookie header expected
  // below.
  const WordPressClient::Cookies expected{{"a", "1"}, {"b", "2=3"}};
  EXPECT_EQ(client->cookies(), expected);

  // The upload sends the kept cookies; so does a request from a worker thread's new session.
  EXPECT_TRUE(client->upload_job_log("u-1", {{"job_uuid", "u-1"}}));
  bool worker_ok = false;
  std::thread worker([&] { worker_ok = client->upload_job_log("u-2", {{"job_uuid", "u-2"}}); });
  // join() comes before worker_ok is read, which is what lets a plain bool carry the result
  // between the threads. It also holds up this thread, so the upload has to be answered without
  // this thread's event loop.
  worker.join();
  EXPECT_TRUE(worker_ok);
  const auto uploads = backend_->requests_to("/job/log/submit");
  ASSERT_EQ(uploads.size(), 2);
  for (const auto& r : uploads) {
    EXPECT_EQ(r.header("Cookie"), "a=1; b=2=3");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-42");
    // The id comes from the login reply, not from the caller, who passes only the job's own data.
    EXPECT_EQ(r.json().value("driver_id").toInt(), 42);
  }
  // The first upload had returned before the worker started, so index 1 is the worker's.
  EXPECT_EQ(uploads[1].json().value("log_data").toMap().value("job_uuid").toString(), "u-2");
}

// Puts different ranking entries in the store and asks the logged-in driver, id 42, for the own
// rank. The result is nullopt both when the driver is not listed and when the entry has no rank,
// so a caller never sees a made-up 0 in these cases.
TEST_F(WordPressClientTest, OwnRankMatchesByTextAndByNumber) {
  struct Case {
    const char* name;
    QVariantList entries;
    std::optional<qint64> rank;
  };
  const QVariantMap me_text{{"rank", 4}, {"driver_id", "42"}};
  const QVariantMap me_number{{"rank", 5}, {"driver_id", 42}};
  // The empty "driver_id" must not end the search in this entry: "user_id" is looked at next and
  // gives rank 6.
  const QVariantMap me_by_user_id{{"rank", 6}, {"driver_id", ""}, {"user_id", 42}};
  const QVariantMap me_without_rank{{"driver_id", 42.0}};
  const QVariantMap other{{"rank", 1}, {"driver_id", 7}};
  const Case cases[] = {
      {"text id", {other, me_text}, 4},
      {"number id", {other, me_number}, 5},
      {"user id where driver id is empty", {me_by_user_id}, 6},
      {"no rank", {me_without_rank}, std::nullopt},
      {"not listed", {other}, std::nullopt},
      {"empty list", {}, std::nullopt},
  };
  auto client = logged_in_client(*backend_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The entries go into the store instead of a script, so the backend's own rankings reply
    // carries them to the client.
    backend_->with_store([&](Store& s) { s.ranking_entries = c.entries; });
    EXPECT_EQ(client->get_my_rank("weekly"), c.rank);
  }
  // SetUp does not reset the store, so later tests would otherwise see the last row's empty list.
  backend_->with_store([](Store& s) { s = TestBackend::demo_store(); });
  const auto last = backend_->requests_to("/rankings/zorvik/global").last();
  EXPECT_EQ(last.query.queryItemValue("period"), "weekly");
  // The own rank is searched for in a long list fetched from the server, so the number of entries
  // asked for limits how far down a driver can be found.
  EXPECT_EQ(last.query.queryItemValue("limit"), "500");

  auto anonymous = make_client(*backend_);
  backend_->clear_requests();
  // Without a login there is no id to look for, so the call gives nullopt without sending a
  // request.
  EXPECT_EQ(anonymous->get_my_rank(), std::nullopt);
  EXPECT_TRUE(backend_->requests().isEmpty());
}

// Runs one logged-in client through six kinds of bad rankings reply. They all look the same to the
// caller, nullopt, so the log line is what tells which path was taken. The good reply at the end
// shows that the failures left the client usable.
TEST_F(WordPressClientTest, BadRepliesGiveNoneAndALogLine) {
  auto client = logged_in_client(*backend_);
  Script slow = Script::json(200, {{"entries", QVariantList{}}});
  // Well beyond the 700 ms allowed for this row, so the client gives up long before the reply is
  // due.
  slow.delay_ms = 3000;
  Script huge;
  // The body is well-formed JSON with an "entries" list, so it can be refused only for its size,
  // not for its content.
  huge.body = "{\"entries\":[\"" + QByteArray(9 * 1024 * 1024, 'x') + "\"]}";
  Script dropped;
  dropped.drop = true;
  // Only the slow reply meets the short time-out; the others get one they cannot reach even on
  // a loaded machine (a 9 MiB body through TLS under the sanitizers takes its time), so each
  // fails by its own path, which its log line shows.
  constexpr int kShort = 700, kAmple = 20000;
  struct Case {
    const char* name;
    Script script;
    int timeout_ms;
    QString log;
  };
  const Case cases[] = {
      {"server error", Script::json(500, {{"code", "oops"}}), kAmple, "Rankings request failed: HTTP 500"},
      {"not JSON", [] { Script s; s.body = "<html>"; return s; }(), kAmple, "Rankings reply is not a JSON object"},
      {"JSON list", [] { Script s; s.body = "[1]"; return s; }(), kAmple, "Rankings reply is not a JSON object"},
      {"slower than the time-out", slow, kShort, "no reply within 700 ms"},
      {"huge body", huge, kAmple, "reply larger than"},
      {"dropped connection", dropped, kAmple, "Rankings request failed:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh set per row keeps the short rankings time-out of one row from reaching the next.
    halv::WordPressTimeouts timeouts;
    timeouts.rankings_ms = c.timeout_ms;
    client->set_timeouts(timeouts);
    backend_->clear_scripts();
    backend_->script("GET", "/rankings/zorvik/global", c.script);
    // The capture lives for one row, so a line found below cannot come from an earlier one.
    app_testing::LogCapture log;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(client->get_zorvik_rankings(), std::nullopt);
    // The client gives up at its time-out, it does not wait for the late reply.
    if (c.script.delay_ms > 0) {
      EXPECT_LT(t.elapsed(), c.script.delay_ms);
    }
    EXPECT_TRUE(log.contains(c.log)) << log.dump();
    EXPECT_TRUE(log.contains("[WORDPRESS_CLIENT]")) << log.dump();
  }
  // With no script left the backend answers from its store again, whose demo data has three
  // ranking entries.
  backend_->clear_scripts();
  const auto fine = client->get_zorvik_rankings("monthly", 100);
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(fine->value("entries").toList().size(), 3);
}

TEST(WordPressClientDown, NoBackendGivesFailureResults) {
  // Qt's networking needs an application object, and this test has no fixture to rely on for one.
  app_testing::ensure_app();
  // A port that was free a moment ago: nothing listens there.
  auto backend = start_backend();
  ASSERT_TRUE(backend);
  // The address is copied out while the backend exists; after the reset below there is nothing
  // left to ask.
  const QString base = backend->base_url();
  trust(*backend);
  backend.reset();
  // With no cache directories to read, the client starts without an identity, so the
  // is_logged_in() check below depends on the failed login alone.
  WordPressClient client(base, {});
  app_testing::LogCapture log;
  const QVariantMap result = client.login("driver", "secret-pass", "hw");
  EXPECT_TRUE(result.contains("error"));
  // No HTTP answer arrived, so there is no status to report. A caller can tell an unreachable
  // server from a refusal, such as a 401, by this missing member.
  EXPECT_FALSE(result.contains("status_code"));
  EXPECT_FALSE(client.is_logged_in());
  EXPECT_EQ(client.get_zorvik_rankings(), std::nullopt);
  EXPECT_TRUE(log.contains("[WORDPRESS_CLIENT] Login request failed:")) << log.dump();
  EXPECT_TRUE(log.contains("[WORDPRESS_CLIENT] Rankings request failed:")) << log.dump();
}

// Each row breaks the verification in one way: an authority the client does not know, a
// certificate for another host, and a good certificate whose authority was not handed over. In all
// of them the login must fail before the credentials leave the client.
TEST(WordPressClientTls, CertificatesThatDoNotVerifyAreRefused) {
  struct Case {
    const char* name;
    Certificate certificate;
    bool trust_ca;
  };
  const Case cases[] = {
      {"authority not trusted", Certificate::untrusted_authority, true},
      {"name is another host's", Certificate::wrong_host, true},
      {"test authority not given to the client", Certificate::trusted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The certificate is chosen when a backend starts, so a row needs a backend of its own.
    auto backend = start_backend(c.certificate);
    ASSERT_TRUE(backend);
    if (c.trust_ca) {
      trust(*backend);
    } else {
      // Unset explicitly, because the rows before this one, or another suite, may have left the
      // variable pointing at an authority file.
      qunsetenv(halv::backend::kCaFileEnv);
    }
    auto client = make_client(*backend);
    app_testing::LogCapture log;
    const QVariantMap result = client->login("driver", "secret-pass", "hw");
    EXPECT_TRUE(result.contains("error"));
    EXPECT_FALSE(client->is_logged_in());
    // The handshake comes before the HTTP request, so a client that refuses the certificate sends
    // nothing for the backend to record.
    EXPECT_TRUE(backend->requests().isEmpty()) << "the request reached a server that did not verify";
    EXPECT_TRUE(log.contains("[WORDPRESS_CLIENT] Login request failed:")) << log.dump();
    EXPECT_FALSE(log.contains("secret-pass"));
  }
}

TEST_F(WordPressClientTest, LoginRedirectIsFollowedOnlyToTheSameOrigin) {
  Script same;
  // 307 keeps the method and the body, so the credentials are posted again to the new address.
  // That is why /login-next is scripted for POST.
  same.status = 307;
  same.headers = {{"Location", (backend_->base_url() + "/login-next").toUtf8()}};
  backend_->script("POST", "/login", same);
  backend_->script("POST", "/login-next",
                   Script::json(200, {{"success", true}, {"token", "tok-9"}, {"user_id", 9}}));
  auto client = make_client(*backend_);
  const QVariantMap followed = client->login("a", "b");
  EXPECT_FALSE(followed.contains("error")) << followed.value("error").toString().toStdString();
  EXPECT_EQ(halv::id_text(client->user_id()), "9");
  ASSERT_EQ(backend_->requests_to("/login-next").size(), 1);

  // localhost is the same machine but another origin: the credentials do not follow.
  backend_->clear_scripts();
  backend_->clear_requests();
  Script other;
  other.status = 307;
  // An origin is scheme, host and port together; only the host differs here. The port still leads
  // to this same backend, so a redirect followed by mistake would show up in its request log.
  other.headers = {{"Location", QStringLiteral("https://localhost:%1/wp-json/nimbrel/v1/login-next")
                                    .arg(backend_->port())
                                    .toUtf8()}};
  backend_->script("POST", "/login", other);
  // The first client is logged in by now, so the check that no login took place needs a new one.
  auto second = make_client(*backend_);
  app_testing::LogCapture log;
  const QVariantMap result = second->login("a", "b");
  EXPECT_TRUE(result.contains("error"));
  EXPECT_FALSE(second->is_logged_in());
  EXPECT_TRUE(backend_->requests_to("/login-next").isEmpty());
  EXPECT_TRUE(log.contains("[WORDPRESS_CLIENT] Login request failed:")) << log.dump();
}

// Puts a login, a refused login and a failed upload in the log, then searches the captured lines
// for the values that must stay out of it.
TEST_F(WordPressClientTest, SecretsNeverReachTheLog) {
  // Created before the client, so the lines of its first login are searched too.
  app_testing::LogCapture log;
  auto client = logged_in_client(*backend_);
  client->login("driver", "wrong-secret");
  Script echo;
  echo.status = 500;
  // The server repeats the token in its own error text. Logging that text as it came would leak
  // the token, so the upload may report the status but not the message.
  echo.body = R"({"message":"token tok-42 refused"})";
  backend_->script("POST", "/job/log/submit", echo);
  EXPECT_FALSE(client->upload_job_log("u", {{"secret_note", "body-only"}}));
  // Shows that the failed upload did reach the log; without it an empty capture would pass the
  // search below.
  EXPECT_TRUE(log.contains("[WP_UPLOAD] Upload failed: HTTP 500")) << log.dump();
  for (const auto& line : log.lines()) {
    // The list holds the machine id in full, 13 characters, so the shortened form expected at the
    // end of the test does not count as a leak.
    for (const char* secret : {"secret-pass", "wrong-secret", "tok-42", "wordpress_logged_in_test", "body-only",
                               "hw-0123456789"}) {
      EXPECT_FALSE(line.message.contains(secret)) << secret << " in: " << line.message.toStdString();
    }
  }
  EXPECT_TRUE(log.contains("hw-01234")) << "the first 8 characters of the machine id may be logged";
}

// Directories are tried in the order given and the first usable cache sets the identity. Here a
// missing directory, a file that is not JSON and a driver id that is not a number are passed over
// before the fourth gives id 15.
TEST_F(WordPressClientTest, TokenCacheGivesAnIdentityBeforeLogin) {
  QTemporaryDir dirs;
  QDir(dirs.path()).mkpath("bad");
  QDir(dirs.path()).mkpath("no-number");
  QDir(dirs.path()).mkpath("good");
  auto write = [&](const QString& sub, const QByteArray& text) {
    QFile f(dirs.path() + "/" + sub + "/api_cache.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  write("bad", "{not json");
  // The token alone is not enough: without a numeric driver id the entry is passed over whole, as
  // the last client in this test confirms.
  write("no-number", R"({"session":{"token":"x","driver_id":"abc"}})");
  write("good", R"({"session":{"token":"cached-tok","driver_id":"15"},"other":1})");
  const QStringList order{dirs.path() + "/missing", dirs.path() + "/bad", dirs.path() + "/no-number",
                          dirs.path() + "/good"};
  // The slash added here must be dropped again; otherwise joining it with a path would request
  // "//login" and the path check below would fail.
  WordPressClient client(backend_->base_url() + "/", order);
  EXPECT_EQ(client.base_url(), backend_->base_url());
  EXPECT_TRUE(client.is_logged_in());
  EXPECT_EQ(client.user_token(), "cached-tok");
  EXPECT_EQ(client.user_id().toLongLong(), 15);
  client.login("driver", "secret-pass", "hw");
  // A cached token counts as held, so the login request carries it just as it would one from an
  // earlier login.
  EXPECT_EQ(backend_->requests_to("/login")[0].header("Authorization"), "Bearer cached-tok");
  EXPECT_EQ(backend_->requests_to("/login")[0].path, "/login");

  WordPressClient none(backend_->base_url(), {dirs.path() + "/bad", dirs.path() + "/no-number"});
  EXPECT_FALSE(none.is_logged_in());
}

// The status is offered to one address after another until one takes it. The first part stops at
// the second address after a 404; the second part makes the addresses fail and expects false with
// a log line.
TEST_F(WordPressClientTest, OnlineStatusTriesTheNextAddress) {
  auto client = logged_in_client(*backend_);
  backend_->clear_requests();
  backend_->script("POST", "/driver/heartbeat", Script::json(404, {{"code", "rest_no_route"}}));
  EXPECT_TRUE(client->update_online_status(true));
  const auto sent = backend_->requests();
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0].path, "/driver/heartbeat");
  EXPECT_EQ(sent[0].json().value("token").toString(), "tok-42");
  EXPECT_EQ(sent[1].path, "/driver/status");
  // Only the heartbeat body repeats the token. The next address gets it from the Authorization
  // header, with the session cookie alongside.
  EXPECT_FALSE(sent[1].json().contains("token"));
  EXPECT_EQ(sent[1].json().value("status").toString(), "online");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer tok-42");
  EXPECT_TRUE(sent[1].header("Cookie").startsWith("wordpress_logged_in_test=tok-42"));

  // The heartbeat's 404 from above still has to stand: together with these two failures it leaves
  // the client no address that accepts the status.
  backend_->script("POST", "/driver/status", Script::json(500, {}));
  backend_->script("POST", "/dashboard/me", Script::json(503, {}));
  app_testing::LogCapture log;
  EXPECT_FALSE(client->update_online_status(false));
  EXPECT_TRUE(log.contains("All online status endpoints failed - status may not be updated"));
}

// A timer on the GUI thread's event loop: how long it ever waited between two ticks.
class GuiThreadWatch {
 public:
  // The gap is the time between two ticks that did run. With ticks at 10, 20 and 820 ms the gaps
  // are 10, 10 and 800, and 800 is kept. The first is measured from the start of the clock, since
  // last_ begins at 0. The lambda holds this, which stays valid because a QTimer member cannot be
  // copied and so neither can the watch.
  GuiThreadWatch() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      max_gap_ = std::max(max_gap_, now - last_);
      last_ = now;
    });
    clock_.start();
    timer_.start();
  }
  qint64 max_gap_ms() const { return max_gap_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 max_gap_ = 0;
};

TEST_F(WordPressClientTest, CallsFromTheGuiThreadNeverBlockItBeyondTheTimeOut) {
  // The calls must come from the thread that owns the application; from another thread the test
  // would say nothing about the GUI.
  ASSERT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
  auto client = make_client(*backend_);
  halv::WordPressTimeouts t;
  t.login_ms = 800;
  t.rankings_ms = 800;
  client->set_timeouts(t);
  Script slow = Script::json(200, {});
  slow.delay_ms = 2500;
  backend_->script("POST", "/login", slow);
  backend_->script("GET", "/rankings/zorvik/global", slow);
  GuiThreadWatch watch;
  QElapsedTimer elapsed;
  elapsed.start();
  EXPECT_TRUE(client->login("driver", "secret-pass", "hw").contains("error"));
  EXPECT_EQ(client->get_zorvik_rankings(), std::nullopt);
  // Two time-outs of 800 ms plus 1000 ms of slack make 2600 ms. Waiting out even one 2500 ms reply
  // on top of the other call's time-out would take about 3300 ms and fail.
  EXPECT_LT(elapsed.elapsed(), 2 * 800 + 1000);
  // Ticks arriving during the calls show that the event loop keeps running while the client waits.
  EXPECT_LT(watch.max_gap_ms(), 800) << "the GUI thread's events stopped for longer than the time-out";
}

}  // namespace

namespace {

// login_sync takes no machine id from the caller; the client supplies a 64-character one itself.
// The rest checks that this login trims the name, keeps cookies and reports a refusal as login()
// does.
TEST_F(WordPressClientTest, BlockingLoginAndTheMachineIdentifier) {
  auto client = make_client(*backend_);
  app_testing::LogCapture log;
  EXPECT_FALSE(client->login_sync(" driver ", "secret-pass").contains("error"));
  EXPECT_TRUE(client->is_logged_in());
  const auto sent = backend_->requests_to("/login");
  ASSERT_EQ(sent.size(), 1);
  const QString hw = sent[0].json().value("hardware_id").toString();
  EXPECT_EQ(hw.size(), 64);
  EXPECT_EQ(sent[0].json().value("app_version").toString(), "2.0.0");
  EXPECT_EQ(sent[0].header("User-Agent"), "NIMBREL-Halvesta/2.0.0");
  EXPECT_EQ(client->cookies().value(0).first, "wordpress_logged_in_test");
  // The first 8 characters may be logged, so the search is for 9: one character more than allowed
  // is already a failure.
  for (const auto& line : log.lines()) EXPECT_FALSE(line.message.contains(hw.left(9))) << line.message.toStdString();

  auto refused = make_client(*backend_);
  const QVariantMap failed = refused->login_sync("driver", "nope");
  EXPECT_EQ(failed.value("status_code").toInt(), 401);
  EXPECT_FALSE(refused->is_logged_in());
}

// Four workers share one client for ranks and uploads while this thread keeps replacing its
// session, so the client's identity and cookies are read and written at the same time.
TEST_F(WordPressClientTest, OneClientUsedFromSeveralThreadsAtOnce) {
  auto client = logged_in_client(*backend_);
  std::atomic<int> ranks{0}, uploads{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    // i is captured by value because the loop changes it while the threads run. The other captures
    // are references, which hold because the threads are joined before the test ends.
    workers.emplace_back([&, i] {
      for (int k = 0; k < 3; ++k) {
        // An empty optional does not equal 2, so a failed request is simply not counted and shows
        // up in the total.
        if (client->get_my_rank() == 2) ++ranks;
        if (client->upload_job_log(QString("u-%1-%2").arg(i).arg(k), {})) ++uploads;
      }
    });
  }
  // Meanwhile the GUI thread logs in again and reads the identity.
  for (int k = 0; k < 3; ++k) {
    EXPECT_FALSE(client->login("driver", "secret-pass", "hw").contains("error"));
    EXPECT_TRUE(client->is_logged_in());
  }
  // The counters are final only after the joins: 4 workers times 3 rounds gives the 12 expected of
  // each.
  for (auto& w : workers) w.join();
  EXPECT_EQ(ranks.load(), 12);
  EXPECT_EQ(uploads.load(), 12);
}

}  // namespace

// A token that expires mid-session (401): with a remembered login, one silent login renews it
// and the refused request goes again; without one, or when that login fails, the session is
// lost once, said once, and no request tries a login again on its own.
TEST_F(WordPressClientTest, AnExpiredTokenIsRenewedOnceOrTheSessionIsLost) {
  struct Case {
    const char* name;
    QString remembered_password;  // empty: nothing remembered
    bool renewed;
    int logins;  // silent logins sent for two refused requests
  } cases[] = {{"remembered login", "secret-pass", true, 1},
               {"nothing remembered", "", false, 0},
               {"remembered login now refused", "old-pass", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous row changed the user's token and may have added a user, so each row starts
    // again from the demo data, where the login yields the token that is about to expire.
    backend_->with_store([](Store& s) { s = TestBackend::demo_store(); });
    auto client = logged_in_client(*backend_);
    if (!c.remembered_password.isEmpty()) client->set_renewal_credentials("driver", c.remembered_password);
    QStringList lost;
    client->set_on_session_lost([&lost](const QString& reason) { lost << reason; });
    // Changing the token on the server makes the one the client holds stale: the next upload gets
    // a 401, while a new login would receive the changed token.
    backend_->with_store([](Store& s) { s.users[0].token = "tok-42-b"; });
    backend_->clear_requests();
    const QVariantMap journal{{"job_uuid", "u-1"}};
    EXPECT_EQ(client->upload_job_log("u-1", journal), c.renewed);
    // The second upload separates the outcomes. After a renewal it goes out with the new token and
    // needs no login; after a loss it is refused without another login attempt, so the login count
    // stays at 0 or 1.
    EXPECT_EQ(client->upload_job_log("u-2", journal), c.renewed);
    EXPECT_EQ(backend_->requests_to("/login").size(), c.logins);
    EXPECT_EQ(client->session_lost(), !c.renewed);
    EXPECT_EQ(lost.size(), c.renewed ? 0 : 1);
    const auto uploads = backend_->requests_to("/job/log/submit");
    if (c.renewed) {
      ASSERT_EQ(uploads.size(), 3);  // the refused one, it again, the next
      EXPECT_EQ(uploads[1].header("Authorization"), "Bearer tok-42-b");
      // The request sent again must carry the same job, not only the new token.
      EXPECT_EQ(uploads[1].json().value("job_uuid").toString(), "u-1");
      EXPECT_EQ(client->user_token(), "tok-42-b");
    } else {
      // One attempt per call, since nothing is repeated without a new token.
      EXPECT_EQ(uploads.size(), 2);
      EXPECT_EQ(client->user_token(), "tok-42");
      // A fresh login of the same user (the login window) takes the session back; another
      // user's is refused.
      auto other = make_client(*backend_);
      backend_->with_store([](Store& s) {
        s.users.append(backend_testing::User{"other", "pw", "tok-7", "Other O", "o@example.com", 7});
      });
      ASSERT_FALSE(other->login("other", "pw", "hw").contains("error"));
      // The other session is valid but belongs to id 7, not 42. Taking it over would file this
      // driver's jobs under another user, so the client stays in the lost state.
      EXPECT_FALSE(client->adopt_session(*other));
      EXPECT_TRUE(client->session_lost());
      auto again = logged_in_client(*backend_);
      EXPECT_TRUE(client->adopt_session(*again));
      EXPECT_FALSE(client->session_lost());
      // The upload succeeding shows that the adopted token is really in use, beyond the flag being
      // cleared.
      EXPECT_TRUE(client->upload_job_log("u-3", journal));
    }
  }
  backend_->with_store([](Store& s) { s = TestBackend::demo_store(); });
}
