// The update checker against the local HTTPS test backend: check, download, verification and
// the hand-off to the update program.
#include <gtest/gtest.h>

#include "app/translations.h"
#include "app/settings_manager.h"
#include "app_test_support.h"
#include "backend_fixture.h"
#include "core/update_checker.h"
#include "ui/update_dialog.h"

#include <sodium.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdlib>

using namespace backend_testing;
using halv::UpdateChecker;
using halv::UpdateInfo;

namespace {

// Scripts and recorded requests are looked up by path, so this must stay equal to the path part of
// api() followed by "/check".
const QString kCheckPath = QStringLiteral("/wp-json/nimbrel/v3/check");

// A fresh signing key pair for each object, so a second object acts as a stranger's key. libsodium
// must be initialised before one is made.
struct Keys {
  unsigned char pub[crypto_sign_PUBLICKEYBYTES];
  unsigned char sec[crypto_sign_SECRETKEYBYTES];
  Keys() { crypto_sign_keypair(pub, sec); }
  QString public_b64() const { return QByteArray(reinterpret_cast<const char*>(pub), sizeof pub).toBase64(); }
  // Makes a detached signature over the raw bytes and returns it in base64, the form the offer
  // carries. The length argument is null because these signatures have a fixed size.
  QString sign(const QByteArray& data) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.constData()),
                         static_cast<unsigned long long>(data.size()), sec);
    return QByteArray(reinterpret_cast<const char*>(sig), sizeof sig).toBase64();
  }
};

Script make_script(int status, const QByteArray& body = {}, bool drop = false) {
  Script s;
  s.status = status;
  s.body = body;
  s.drop = drop;
  return s;
}

// A file that cannot be opened reads as empty, which lets a test poll for one that is still being
// written.
QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One backend, one release key and the folders of a run for every test of this program.
class UpdateCheckerTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // sodium_init returns 1 when the library is already initialised and a negative number on
    // failure, hence the comparison with 0. It has to come before the keys are made.
    ASSERT_GE(sodium_init(), 0);
    // The fixture keeps a plain static pointer, so ownership moves out of the smart pointer here
    // and ends in TearDownTestSuite.
    backend_ = start_backend().release();
    ASSERT_NE(backend_, nullptr);
    trust(*backend_);
    keys_ = new Keys;
  }
  static void TearDownTestSuite() {
    delete backend_;
    delete keys_;
  }
  // The backend outlives the single test, so its scripts and recorded requests are cleared here.
  // The temp and cache folders move into a new directory for each test, which keeps downloads out
  // of the user's own cache and lets tests expect an empty download folder.
  void SetUp() override {
    halv::set_language("pl");  // the error texts below are the Polish ones
    ASSERT_TRUE(backend_);
    backend_->clear_scripts();
    backend_->clear_requests();
    temp_dir_ = std::make_unique<QTemporaryDir>();
    qputenv("TEMP", temp_dir_->filePath("temp").toUtf8());
    qputenv("XDG_CACHE_HOME", temp_dir_->filePath("cache").toUtf8());
    install_ = temp_dir_->filePath("install");
    QDir().mkpath(install_);
    // The checker verifies against this setting, so a signature from keys_ is the one that passes.
    halv::get_settings().set(halv::kUpdatePublicKeySetting, keys_->public_b64());
    payload_ = QByteArray(200 * 1024, '\0');
    // Gives 204800 bytes that vary instead of a uniform block. The largest product is 204799 *
    // 7919 = 1621803281, which fits an int. A payload of more than 271182 bytes would overflow it.
    for (int i = 0; i < payload_.size(); ++i) payload_[i] = static_cast<char>((i * 7919) >> 3);
  }

  QString api() const { return backend_->origin() + "/wp-json/nimbrel/v3"; }

  // Entries in `extra` replace the defaults of the same name, so a test can change the version or
  // address as well as add a signature or size.
  void offer(const QVariantMap& extra) {
    QVariantMap body{{"update_available", true}, {"version", "1.2.0"},
                     {"download_url", backend_->origin() + "/files/update.zip"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
    backend_->script("GET", kCheckPath, Script::json(200, body));
  }
  // The given script supplies the transport behaviour, such as a delay, a cut or a missing length.
  // Its body and headers are overwritten here, and a status of 0 becomes 200.
  void serve_file(const QString& path, const QByteArray& data, Script s = {}) {
    s.status = s.status ? s.status : 200;
    s.body = data;
    s.headers = {{"Content-Type", "application/zip"}};
    backend_->script("GET", path, s);
  }

  // A stand-in update program that records its arguments, one a line.
  QString stand_in_updater() {
    // install_ is the folder the tests name as the install location, and the program must be
    // called "updater" to be found there. A test that leaves this helper out has no update program
    // at all.
    const QString path = install_ + "/updater";
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // "$0" is the script's own path, so the record lands beside it as updater.args. The shell
    // creates that file before printf writes to it, so for a moment it can exist and still be
    // empty.
    f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
    f.close();
    // Qt's permission flags are hexadecimal digits for owner, current user, group and others. This
    // gives the first two read, write and execute, and the rest read and execute.
    f.setPermissions(QFile::Permissions(0x7755));
    return path + ".args";
  }

  static TestBackend* backend_;
  static Keys* keys_;
  std::unique_ptr<QTemporaryDir> temp_dir_;
  QString install_;
  QByteArray payload_;
};

TestBackend* UpdateCheckerTest::backend_ = nullptr;
Keys* UpdateCheckerTest::keys_ = nullptr;

// Runs a download of the checker's last offer to its end; the path, or empty with `error` set.
QString download(UpdateChecker& checker, QString* error, QList<int>* progress = nullptr) {
  QString done, failed;
  bool ended = false;
  // The lambdas below write to local variables. Tying them to this object disconnects them on
  // return, so a later signal from the same checker cannot reach variables that no longer exist.
  QObject ctx;
  QObject::connect(&checker, &UpdateChecker::download_finished, &ctx, [&](const QString& p) { done = p; ended = true; });
  QObject::connect(&checker, &UpdateChecker::download_error, &ctx, [&](const QString& e) { failed = e; ended = true; });
  if (progress)
    QObject::connect(&checker, &UpdateChecker::download_progress, &ctx, [progress](int p) { progress->append(p); });
  // The signals are connected before this call because a refusal may be reported while it is still
  // running. The prefix separates such a refusal from a download that began and then failed.
  if (!checker.download_update()) {
    if (error) *error = "not started: " + failed;
    return {};
  }
  app_testing::wait_until([&] { return ended; }, 30000);
  // If 30 seconds pass without an end signal, both the path and the error stay empty.
  if (error) *error = failed;
  return done;
}

}  // namespace

TEST_F(UpdateCheckerTest, CheckReportsTheOfferAndKeepsItThroughFailedChecks) {
  UpdateChecker checker("0.1.0", api());
  QSignalSpy available(&checker, &UpdateChecker::update_available);
  QSignalSpy none(&checker, &UpdateChecker::no_update);

  offer({});
  const auto info = checker.check_for_updates();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "1.2.0");
  // The offer names none of these three fields, so they take their defaults: empty, 0 and false.
  EXPECT_EQ(info->changelog, "");
  EXPECT_EQ(info->size, 0);
  EXPECT_FALSE(info->mandatory);
  EXPECT_EQ(available.count(), 1);
  const auto requests = backend_->requests_to(kCheckPath);
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].query.queryItemValue("current_version"), "0.1.0");
  EXPECT_EQ(requests[0].query.queryItemValue("platform"), "windows");
  EXPECT_EQ(requests[0].query.queryItemValue("app_type"), "halv_pro");

  struct Failed {
    const char* what;
    Script script;
  };
  // A server error, an unreadable body and a lost connection say nothing about whether an update
  // exists, so none of them may remove the offer already held.
  for (const Failed& f : {Failed{"HTTP 500", Script::json(500, {{"code", "x"}})},
                          Failed{"not JSON", make_script(200, "<html>")},
                          Failed{"dropped", make_script(200, {}, true)}}) {
    SCOPED_TRACE(f.what);
    backend_->clear_scripts();
    backend_->script("GET", kCheckPath, f.script);
    EXPECT_FALSE(checker.check_for_updates());
    ASSERT_TRUE(checker.get_update_info()) << "earlier offer kept";
    EXPECT_EQ(checker.get_update_info()->version, "1.2.0");
    backend_->clear_scripts();
  }

  backend_->clear_scripts();
  backend_->script("GET", kCheckPath, Script::json(200, {{"update_available", false}}));
  EXPECT_FALSE(checker.check_for_updates());
  EXPECT_FALSE(checker.get_update_info());
  // One signal in total also proves that the three failed checks above did not report "no update".
  EXPECT_EQ(none.count(), 1);
}

TEST_F(UpdateCheckerTest, FileNameComesOnlyFromTheVersionsSafeCharacters) {
  // The address decides only between Update with .zip and Setup with .exe, in any letter case. In
  // "../../.config/autostart/x" the slashes go and the dots stay, so 2 + 2 + 1 dots are followed
  // by "configautostartx" and the name cannot leave its folder. A version of dots alone counts as
  // unknown.
  const struct {
    std::optional<QString> version;
    const char* url;
    const char* name;
  } cases[] = {
      {"1.2.0", "https://h/x/update.zip", "Nimbrel-Halvesta-Update-1.2.0.zip"},
      {"1.2.0", "https://h/x/UPDATE.ZIP", "Nimbrel-Halvesta-Update-1.2.0.zip"},
      {"1.2.0", "https://h/x/setup.exe", "Nimbrel-Halvesta-Setup-1.2.0.exe"},
      {std::nullopt, "https://h/u.zip", "Nimbrel-Halvesta-Update-unknown.zip"},
      {"../../.config/autostart/x", "https://h/u.zip", "Nimbrel-Halvesta-Update-.....configautostartx.zip"},
      {"..", "https://h/u.zip", "Nimbrel-Halvesta-Update-unknown.zip"},
      {"2.0 beta\\/1", "https://h/u.zip", "Nimbrel-Halvesta-Update-2.0beta1.zip"},
  };
  for (const auto& c : cases) {
    UpdateInfo info;
    info.version = c.version;
    info.url = QString(c.url);
    EXPECT_EQ(UpdateChecker::file_name_for(info), c.name) << c.version.value_or("none").toStdString();
  }
}

TEST_F(UpdateCheckerTest, SignedArchiveIsDownloadedWithProgressAndHandedToTheUpdaterOnce) {
  const QString record = stand_in_updater();
  UpdateChecker checker("0.1.0", api());
  checker.set_install_location(install_, "NimbrelHalvPro");
  int exits = 0, exit_code = -1;
  // Takes the place of ending the process, which would stop the test program, and records how
  // often and with what code it was asked for.
  checker.set_exit_function([&](int code) { ++exits; exit_code = code; });
  offer({{"signature", keys_->sign(payload_)}, {"size", payload_.size()}, {"mandatory", true}});
  serve_file("/files/update.zip", payload_);
  ASSERT_TRUE(checker.check_for_updates());

  QString error;
  QList<int> progress;
  const QString path = download(checker, &error, &progress);
  ASSERT_FALSE(path.isEmpty()) << error.toStdString();
  EXPECT_EQ(path, UpdateChecker::download_dir() + "/Nimbrel-Halvesta-Update-1.2.0.zip");
  // The user's cache folder, wherever the program was started from.
  EXPECT_TRUE(path.startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + "/NimbrelHalvProUpdates/"));
  EXPECT_EQ(read_all(path), payload_);
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_EQ(progress.last(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // 204800 / 8192 is 25, so at least 25 progress reports must arrive.
  EXPECT_GE(progress.size(), payload_.size() / 8192) << "chunks of at most 8192 bytes";

  QSignalSpy started(&checker, &UpdateChecker::install_started);
  ASSERT_TRUE(checker.install_update(path));
  EXPECT_EQ(started.count(), 1);
  EXPECT_FALSE(checker.install_update(path)) << "one download installs once";
  // The exit request and the record come from two different processes, so the test waits for both
  // without assuming which is first.
  ASSERT_TRUE(app_testing::wait_until([&] { return exits > 0 && QFile::exists(record); }, 5000));
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(exits, 1);
  // The record can exist before it is filled. Three line ends mean that the archive, the install
  // folder and the program name have all been written.
  app_testing::wait_until([&] { return read_all(record).count('\n') == 3; }, 3000);
  EXPECT_EQ(QString::fromUtf8(read_all(record)).split('\n', Qt::SkipEmptyParts),
            (QStringList{path, install_, "NimbrelHalvPro"}));
}

TEST_F(UpdateCheckerTest, UnverifiedFilesAreNeverHandedOver) {
  // One byte is swapped and the length stays the same, so only the signature can give the change
  // away. Byte 1000 of the payload is (1000 * 7919) >> 3 cut to 8 bits, which is 179, while "X" is
  // 88, so the data really differs.
  const QByteArray tampered = QByteArray(payload_).replace(1000, 1, "X");
  // Its signature matches the tampered bytes, so that case fails on whose key was used and not on
  // the content.
  Keys other;
  struct Case {
    const char* what;
    QVariantMap offer;
  };
  const std::vector<Case> cases = {
      {"tampered file", {{"signature", keys_->sign(payload_)}}},
      {"no signature", {}},
      {"signed with another key", {{"signature", other.sign(tampered)}}},
      {"garbage signature", {{"signature", "bm90IGEgc2lnbmF0dXJl"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString record = stand_in_updater();
    UpdateChecker checker("0.1.0", api());
    checker.set_install_location(install_, "NimbrelHalvPro");
    int exits = 0;
    checker.set_exit_function([&](int) { ++exits; });
    offer(c.offer);
    serve_file("/files/update.zip", tampered);
    ASSERT_TRUE(checker.check_for_updates());
    QString error;
    const QString path = download(checker, &error);
    // The download itself succeeds in every case here, because the signature is judged when the
    // file is handed over.
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    // Created after the download, so the spies count only what install_update emits.
    QSignalSpy errors(&checker, &UpdateChecker::download_error);
    QSignalSpy started(&checker, &UpdateChecker::install_started);
    EXPECT_FALSE(checker.install_update(path));
    EXPECT_EQ(started.count(), 0);
    ASSERT_EQ(errors.count(), 1) << "the dialog learns why";
    EXPECT_TRUE(errors[0][0].toString().contains("weryfikacji")) << errors[0][0].toString().toStdString();
    EXPECT_FALSE(QFile::exists(path)) << "an unverified file does not stay";
    // An update program started by mistake would need a moment to leave its record, so the test
    // waits before it looks for one.
    app_testing::spin(300);
    EXPECT_FALSE(QFile::exists(record)) << "updater not started";
    EXPECT_EQ(exits, 0);
    backend_->clear_scripts();
  }
  {
    SCOPED_TRACE("a file this checker did not download");
    UpdateChecker checker("0.1.0", api());
    const QString stray = temp_dir_->filePath("stray.zip");
    QFile f(stray);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(payload_);
    f.close();
    // The content equals the genuine payload, but this checker has neither an offer nor a download
    // to tie it to, so it is refused.
    EXPECT_FALSE(checker.install_update(stray));
  }
}

TEST_F(UpdateCheckerTest, BrokenDownloadsFailAndNothingIsStarted) {
  struct Case {
    const char* what;
    // Takes the fixture as a parameter so that the lambdas in the table need no captures.
    std::function<void(UpdateCheckerTest&)> serve;
    QString url_path;  // empty: the default offer address
    const char* error;
  };
  const std::vector<Case> cases = {
      {"connection dropped half way",
       [](UpdateCheckerTest& t) {
         Script s;
         // The connection ends after 50000 of the 204800 bytes, so a partly written file has to be
         // removed.
         s.cut_after = 50000;
         t.serve_file("/files/update.zip", t.payload_, s);
       },
       {}, "Błąd pobierania: "},
      {"HTTP 404", [](UpdateCheckerTest& t) { t.serve_file("/files/update.zip", "gone", make_script(404)); }, {},
       "Błąd pobierania: HTTP 404"},
      {"plain http address", [](UpdateCheckerTest&) {}, "http://127.0.0.1:1/files/update.zip",
       "Błąd pobierania: the download address is not https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString record = stand_in_updater();
    UpdateChecker checker("0.1.0", api());
    checker.set_install_location(install_, "NimbrelHalvPro");
    // The signature is valid for the whole payload, so a failure can only come from the transfer
    // or the address.
    QVariantMap extra{{"signature", keys_->sign(payload_)}};
    if (!c.url_path.isEmpty()) extra["download_url"] = c.url_path;
    offer(extra);
    c.serve(*this);
    ASSERT_TRUE(checker.check_for_updates());
    QString error;
    EXPECT_TRUE(download(checker, &error).isEmpty());
    EXPECT_TRUE(error.startsWith(c.error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(record));
    // Neither the error page nor the bytes taken stay, under any name.
    EXPECT_EQ(QDir(UpdateChecker::download_dir()).entryList(QDir::Files | QDir::Hidden), QStringList());
    backend_->clear_scripts();
  }
}

TEST_F(UpdateCheckerTest, DownloadStopsAtTheOfferedSize) {
  struct Case {
    const char* what;
    qint64 offered;
    bool announced;  // Content-Length sent
    bool completes;
  };
  const qint64 exact = payload_.size();
  // A length announced above the offer can be refused from the header alone, while a stream
  // without one has to be counted as it arrives. The limit is inclusive: a stream of exactly
  // 204800 bytes passes when 204800 were offered. An offered size of 0 sets no such limit.
  for (const Case& c : {Case{"announced above the offer", 443, true, false},
                        Case{"streamed past the offer", 443, false, false},
                        Case{"streamed exactly the offer", exact, false, true},
                        Case{"streamed without an offered size", 0, false, true}}) {
    SCOPED_TRACE(c.what);
    UpdateChecker checker("0.1.0", api());
    offer({{"signature", keys_->sign(payload_)}, {"size", c.offered}});
    Script s;
    s.no_length = !c.announced;
    serve_file("/files/update.zip", payload_, s);
    ASSERT_TRUE(checker.check_for_updates());
    QString error;
    const QString path = download(checker, &error);
    // Spelled out instead of taken from the checker, so the test also fixes the folder and file
    // name and can look for leftovers when no path is returned.
    const QString kept = qEnvironmentVariable("XDG_CACHE_HOME") + "/NimbrelHalvProUpdates/Nimbrel-Halvesta-Update-1.2.0.zip";
    if (c.completes) {
      EXPECT_EQ(path, kept) << error.toStdString();
      EXPECT_EQ(read_all(kept), payload_);
    } else {
      EXPECT_TRUE(path.isEmpty());
      EXPECT_EQ(error, "Błąd pobierania: the file is larger than the 443 bytes this update may have");
      EXPECT_FALSE(QFile::exists(kept)) << "nothing of a refused file stays";
    }
    backend_->clear_scripts();
  }
}

TEST_F(UpdateCheckerTest, OneDownloadAtATime) {
  UpdateChecker checker("0.1.0", api());
  offer({{"signature", keys_->sign(payload_)}});
  Script slow;
  // Keeps the first download waiting for its answer while the second call is made.
  slow.delay_ms = 1500;
  serve_file("/files/update.zip", payload_, slow);
  ASSERT_TRUE(checker.check_for_updates());
  QSignalSpy finished(&checker, &UpdateChecker::download_finished);
  ASSERT_TRUE(checker.download_update());
  EXPECT_FALSE(checker.download_update()) << "a second download while one runs is refused";
  ASSERT_TRUE(app_testing::wait_until([&] { return finished.count() == 1; }, 10000));
  // The refused call must not have reached the server either.
  EXPECT_EQ(backend_->requests_to("/files/update.zip").size(), 1);
}

TEST_F(UpdateCheckerTest, HandOffWithoutTheUpdaterKeepsTheApplicationRunning) {
  UpdateChecker checker("0.1.0", api());
  // stand_in_updater() is not called in this test, so the install folder holds nothing to start.
  checker.set_install_location(install_, "NimbrelHalvPro");
  int exits = 0;
  checker.set_exit_function([&](int) { ++exits; });
  offer({{"signature", keys_->sign(payload_)}});
  serve_file("/files/update.zip", payload_);
  ASSERT_TRUE(checker.check_for_updates());
  QString error;
  const QString path = download(checker, &error);
  ASSERT_FALSE(path.isEmpty()) << error.toStdString();
  QSignalSpy refused(&checker, &UpdateChecker::update_refused);
  EXPECT_FALSE(checker.install_update(path));
  app_testing::spin(300);
  EXPECT_EQ(exits, 0);
  // The archive passed verification, so unlike an unverified one it is not deleted when the start
  // fails.
  EXPECT_TRUE(QFile::exists(path)) << "the archive stays";
  // The dialog shows a failure, not "Installing..." for ever.
  ASSERT_EQ(refused.count(), 1);
  EXPECT_EQ(refused.front().front().toString(),
            "Nie udało się uruchomić instalacji; zainstalowana wersja działa dalej");
}

TEST_F(UpdateCheckerTest, FullDiskFailsTheDownload) {
  if (qEnvironmentVariable("NIMBREL_TEST_ISOLATED") != "1") GTEST_SKIP() << "needs a private mount namespace";
  const QString temp = qEnvironmentVariable("XDG_CACHE_HOME");
  // The mount needs its target folder to exist, and SetUp only names it.
  QDir().mkpath(temp);
  // 64 KiB is less than the 200 KiB payload, so writing runs out of space part way through.
  const QString mount = QStringLiteral("mount -t tmpfs -o size=64k tmpfs '%1'").arg(temp);
  if (std::system(mount.toLocal8Bit().constData()) != 0) GTEST_SKIP() << "tmpfs mount not possible";
  UpdateChecker checker("0.1.0", api());
  offer({{"signature", keys_->sign(payload_)}});
  serve_file("/files/update.zip", payload_);
  ASSERT_TRUE(checker.check_for_updates());
  QString error;
  EXPECT_TRUE(download(checker, &error).isEmpty());
  // Unmounted once the download has ended, so that the temporary folder can be removed afterwards.
  std::system(QStringLiteral("umount '%1'").arg(temp).toLocal8Bit().constData());
  // The error text begins with the disk failure itself, without the Polish prefix that transfer
  // errors carry.
  EXPECT_TRUE(error.startsWith("cannot write ")) << error.toStdString();
  EXPECT_FALSE(error.startsWith("Błąd pobierania")) << "a disk failure carries its own text: " << error.toStdString();
}

TEST_F(UpdateCheckerTest, StopEndsARunningDownloadWithoutASignal) {
  UpdateChecker checker("0.1.0", api());
  offer({{"signature", keys_->sign(payload_)}});
  Script slow;
  // The answer is due after 800 ms. The stop comes about 100 ms after the start, while the request
  // is still open, and the later wait of 1500 ms is long enough for a late answer to show itself
  // as a signal.
  slow.delay_ms = 800;
  serve_file("/files/update.zip", payload_, slow);
  ASSERT_TRUE(checker.check_for_updates());
  QSignalSpy finished(&checker, &UpdateChecker::download_finished);
  QSignalSpy errors(&checker, &UpdateChecker::download_error);
  ASSERT_TRUE(checker.download_update());
  app_testing::spin(100);
  checker.stop();
  app_testing::spin(1500);
  EXPECT_EQ(finished.count(), 0);
  EXPECT_EQ(errors.count(), 0);
  EXPECT_EQ(QDir(UpdateChecker::download_dir()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(UpdateCheckerTest, VersionsCompareAsNumbersPartByPart) {
  // Missing parts count as 0, so "0.1" equals "0.1.0", and a leading "v" is ignored. Parts compare
  // as numbers: 10 is above 9, which makes "0.10.0" newer than "0.9.0" although it sorts lower as
  // text. An empty order means the two cannot be compared, as with an empty part, a sign, a space,
  // a suffix or a number too large to hold.
  const struct {
    const char* a;
    const char* b;
    std::optional<int> order;
  } cases[] = {
      {"0.1.0", "0.1.0", 0},   {"0.1", "0.1.0", 0},       {"v1.2.0", "1.2", 0},     {"0.0.9", "0.1.0", -1},
      {"0.10.0", "0.9.0", 1},  {"1.10", "1.9", 1},        {"0.1.0.1", "0.1.0", 1},  {"2", "1.99.99", 1},
      {"0.1.1", "0.1.0", 1},   {"1.2.0-beta", "1.0", {}}, {"", "0.1.0", {}},        {"1..2", "1.0", {}},
      {"1.2.", "1.0", {}},     {"+1.2", "1.0", {}},       {" 1.2", "1.0", {}},      {"0x10", "1.0", {}},
      {"1.0", "abc", {}},      {"99999999999999999999999.0", "1.0", {}},
  };
  for (const auto& c : cases) {
    std::optional<int> got = UpdateChecker::compare_versions(c.a, c.b);
    // Only the sign of the result matters, so for example 3 becomes 1 and -7 becomes -1 before the
    // comparison.
    if (got) got = (*got > 0) - (*got < 0);
    EXPECT_EQ(got, c.order) << c.a << " vs " << c.b;
  }
}

// A signed old release is no update: offered to 0.1.0, only a newer version is offered on, by
// the timed checks and by the one the settings tab makes, and nothing older is downloaded.
TEST_F(UpdateCheckerTest, OnlyANewerVersionIsOffered) {
  // Against the running 0.1.0, "0.1" is equal and "0.0.10" is older, so neither is offered. The
  // invalid QVariant stands for an offer whose version is JSON null.
  const struct {
    QVariant version;
    bool offered;
  } cases[] = {
      {"0.0.9", false}, {"0.1.0", false}, {"0.1", false},  {"0.0.10", false}, {"not a version", false},
      {QVariant(), false}, {"0.1.1", true}, {"0.10.0", true}, {"1.2.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.toString().toStdString());
    // The signature is valid for the served file, so the version is the only ground for refusal.
    QVariantMap extra{{"signature", keys_->sign(payload_)}};
    if (c.version.isValid()) extra["version"] = c.version;
    else extra["version"] = QVariant::fromValue(nullptr);
    offer(extra);
    serve_file("/files/update.zip", payload_);
    app_testing::LogCapture log;
    {
      UpdateChecker checker("0.1.0", api());
      QSignalSpy available(&checker, &UpdateChecker::update_available);
      QSignalSpy none(&checker, &UpdateChecker::no_update);
      EXPECT_EQ(checker.check_for_updates().has_value(), c.offered);
      EXPECT_EQ(checker.get_update_info().has_value(), c.offered);
      EXPECT_EQ(available.count(), c.offered ? 1 : 0);
      EXPECT_EQ(none.count(), c.offered ? 0 : 1);
      // The timed check takes the same decision.
      checker.set_check_delays(10, 3600000);
      // With 10 ms before the first timed check and an hour until another, one more check runs
      // during the test.
      checker.start();
      // Each check ends in one of the two signals depending on the case, so their sum reaches 2
      // once the manual and the timed check are both done.
      ASSERT_TRUE(app_testing::wait_until([&] { return available.count() + none.count() == 2; }, 15000));
      checker.stop();
      EXPECT_EQ(available.count(), c.offered ? 2 : 0);
    }
    if (!c.offered) {
      // The dot picks the expected message: "0.0.9" can be compared and is too old, while "not a
      // version" and null contain no dot and cannot be compared at all.
      EXPECT_TRUE(log.contains(c.version.toString().contains('.') ? "is not newer than the running 0.1.0 - not offered"
                                                                  : "cannot be compared with the running 0.1.0"))
          << log.dump();
      // Handed over directly, an old offer is not downloaded either.
      UpdateChecker checker("0.1.0", api());
      UpdateInfo old;
      old.version = c.version.isValid() ? c.version.toString() : std::optional<QString>();
      old.url = backend_->origin() + "/files/update.zip";
      old.signature = keys_->sign(payload_);
      EXPECT_FALSE(checker.download_update(old));
      // Gives a request sent by mistake time to arrive before the server's list is checked.
      app_testing::spin(100);
      EXPECT_TRUE(backend_->requests_to("/files/update.zip").isEmpty());
    }
    backend_->clear_scripts();
    backend_->clear_requests();
  }
}

// An offer this installation cannot install is refused before anything is downloaded or made:
// on an installation the user cannot write (a package's, a read-only mount; root writes past the
// permission bits, so a read-only bind mount stands in) with the package manager's line, an
// installer (.exe) on Linux with its own line. The dialog shows the failure with one button that
// closes it (also a mandatory offer's), no "Try again"; the program goes on.
TEST_F(UpdateCheckerTest, OfferThisInstallationCannotInstallIsRefusedBeforeTheDownload) {
  struct Case {
    const char* what;
    bool read_only;
    const char* file;
    const char* line;
    const char* shot;
  };
  // The second case has both obstacles, an unwritable folder and a Windows installer, and expects
  // the package manager's line, so that reason is tested first. A null `shot` means no picture is
  // saved.
  for (const Case& c : {Case{"an archive, the installation cannot be written", true, "/files/update.zip",
                             "Tę instalację aktualizuje menedżer pakietów systemu (", "update_offer_package_manager.png"},
                        Case{"an installer, the installation cannot be written", true, "/files/setup.exe",
                             "Tę instalację aktualizuje menedżer pakietów systemu (", nullptr},
                        Case{"an installer on Linux", false, "/files/setup.exe",
                             "Ta aktualizacja jest instalatorem dla systemu Windows", "update_offer_installer.png"}}) {
    SCOPED_TRACE(c.what);
    // Skips just this case, so the installer case on a writable folder still runs without a mount
    // namespace.
    if (c.read_only && qEnvironmentVariable("NIMBREL_TEST_ISOLATED") != "1") continue;  // needs a mount namespace
    // Written before the mount below, since the folder cannot be written to afterwards.
    const QString record = stand_in_updater();
    // It takes two steps: the folder is first bound onto itself to become a mount of its own, and
    // that mount alone is then made read-only.
    const QString mount = QStringLiteral("mount --bind '%1' '%1' && mount -o remount,bind,ro '%1' '%1'").arg(install_);
    if (c.read_only && std::system(mount.toLocal8Bit().constData()) != 0) GTEST_SKIP() << "read-only bind mount not possible";
    UpdateChecker checker("0.1.0", api());
    checker.set_install_location(install_, "NimbrelHalvPro");
    int exits = 0;
    checker.set_exit_function([&](int) { ++exits; });
    offer({{"signature", keys_->sign(payload_)}, {"mandatory", true}, {"download_url", backend_->origin() + c.file}});
    serve_file(c.file, payload_);
    const auto info = checker.check_for_updates();
    ASSERT_TRUE(info);
    if (c.read_only) {
      EXPECT_TRUE(checker.installation_not_writable().contains("cannot be written")) << checker.installation_not_writable().toStdString();
    }

    app_testing::ensure_app();
    auto* dialog = new halv::UpdateDialog(*info);
    // Becomes null when the dialog is destroyed, which is how the test later sees that closing
    // really deleted it.
    QPointer<halv::UpdateDialog> alive(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Both failure signals are connected before the download is requested, because the refusal can
    // be emitted inside that call. Which slot runs decides whether the dialog offers another try
    // or just a way out.
    QObject::connect(&checker, &UpdateChecker::download_error, dialog, &halv::UpdateDialog::show_error);
    QObject::connect(&checker, &UpdateChecker::update_refused, dialog, &halv::UpdateDialog::show_refused);
    dialog->show();
    app_testing::LogCapture log;
    // Puts the dialog into its busy state first, so the checks below prove that a refusal brings
    // it back out.
    dialog->show_downloading();
    EXPECT_FALSE(checker.download_update(*info));
    app_testing::spin(300);
    if (c.read_only) std::system(QStringLiteral("umount '%1'").arg(install_).toLocal8Bit().constData());
    EXPECT_TRUE(dialog->status_label()->text().contains(QString::fromUtf8(c.line))) << dialog->status_label()->text().toStdString();
    EXPECT_TRUE(dialog->status_label()->text().startsWith(QStringLiteral("❌ ")));
    EXPECT_TRUE(backend_->requests_to(c.file).isEmpty()) << "nothing downloaded";
    // The cache folder is new for this test and no case in it downloads anything, so the folder's
    // existence would mean the refusal came too late.
    EXPECT_FALSE(QFileInfo::exists(UpdateChecker::download_dir())) << "nothing made for a refused offer";
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(dialog->update_button()->text(), "Zamknij");
    EXPECT_TRUE(dialog->update_button()->isEnabled());
    if (c.shot) {
      QDir().mkpath(SCREENSHOT_DIR);
      EXPECT_TRUE(dialog->grab().save(QStringLiteral(SCREENSHOT_DIR "/") + c.shot));
    }
    dialog->update_button()->click();
    // Deletion on close is deferred to the event loop, so the loop has to run before the pointer
    // is checked.
    app_testing::spin(100);
    EXPECT_FALSE(alive) << "the mandatory offer's dialog closes once it cannot be installed";
    // Does nothing when the dialog is already gone, and otherwise keeps a failed case from leaving
    // its window behind.
    delete alive.data();
    backend_->clear_scripts();
    backend_->clear_requests();
  }
  // An archive for a writable installation is the update program's to install.
  UpdateChecker checker("0.1.0", api());
  checker.set_install_location(install_, "NimbrelHalvPro");
  UpdateInfo archive;
  archive.version = "1.2.0";
  archive.url = backend_->origin() + "/files/update.zip";
  // An empty text means there is no reason to refuse. The install folder is writable again here
  // because each read-only mount was undone in the loop.
  EXPECT_EQ(checker.refusal_for(archive), QString());
}

// A backend may offer fields no release has (a version of 6 MB): such an offer is refused
// before it is held or shown, and the log says which field in one short line.
TEST_F(UpdateCheckerTest, AnOfferWithAnAbsurdFieldIsRefusedAndLoggedInOneShortLine) {
  // Long only in its file name. The address is otherwise an ordinary one on the test server, so
  // its length is what gets it refused.
  const QString long_url = backend_->origin() + "/files/" + QString(3000, 'u') + ".zip";
  // The accepted case sits exactly on the limits: "1." plus 62 zeros is 64 characters, and its
  // changelog has 65536, so both bounds are inclusive. The refused sizes lie on either side of the
  // range: -1 is below 0, and 1 shifted left by 40 is 1099511627776, far above 536870912.
  struct Case {
    const char* what;
    QVariantMap fields;
    const char* logged;  // nullptr: the offer is taken
  } cases[] = {
      {"a 6 MB version", {{"version", QString(6 << 20, '1')}},
       "[UPDATE] Offer refused: its version has 6291456 characters (at most 64)"},
      {"a long URL", {{"download_url", long_url}}, "[UPDATE] Offer refused: its download_url has"},
      {"a long changelog", {{"changelog", QString(70000, 'c')}},
       "[UPDATE] Offer refused: its changelog has 70000 characters (at most 65536)"},
      {"a long signature", {{"signature", QString(5000, 's')}},
       "[UPDATE] Offer refused: its signature has 5000 characters (at most 1024)"},
      {"a negative size", {{"size", -1}}, "[UPDATE] Offer refused: its size -1 lies outside 0 ... 536870912 bytes"},
      {"a size beyond any download", {{"size", qint64(1) << 40}}, "[UPDATE] Offer refused: its size 1099511627776"},
      {"the longest version and changelog", {{"version", "1." + QString(62, '0')}, {"changelog", QString(65536, 'c')}},
       nullptr},
  };
  for (const Case& c : cases) {
    UpdateChecker checker("0.1.0", api());
    QSignalSpy available(&checker, &UpdateChecker::update_available);
    app_testing::LogCapture log;
    backend_->clear_scripts();
    offer(c.fields);
    const auto info = checker.check_for_updates();
    if (c.logged) {
      EXPECT_FALSE(info) << c.what;
      EXPECT_FALSE(checker.get_update_info()) << c.what << ": nothing held";
      EXPECT_EQ(available.count(), 0) << c.what << ": nothing shown";
      EXPECT_TRUE(log.contains(c.logged)) << c.what << log.dump();
    } else {
      EXPECT_TRUE(info) << c.what << log.dump();
    }
    // Adds up every message of the case, not just the refusal. The bound therefore also fails if
    // the 6 MB version, or the accepted changelog of 65536 characters, were written out anywhere
    // in the log.
    qsizetype logged = 0;
    for (const app_testing::LogLine& line : log.lines()) logged += line.message.size();
    EXPECT_LT(logged, 4096) << c.what;
  }
  // A version that cannot be compared is logged escaped and bounded.
  UpdateChecker checker("0.1.0", api());
  app_testing::LogCapture log;
  backend_->clear_scripts();
  // The text has 63 characters, one below the version limit, so it passes the length check and
  // reaches the comparison. Written out as it stands, the part after the line break would look
  // like a log record of its own.
  offer({{"version", "9.0\n2026-01-01 12:00:00,000 - core.update_checker - INFO - FAKE"}});
  EXPECT_FALSE(checker.check_for_updates());
  EXPECT_TRUE(log.contains("cannot be compared")) << log.dump();
  // The line break must appear in escaped form, so that one message stays one line in the log.
  for (const app_testing::LogLine& line : log.lines()) EXPECT_FALSE(line.message.contains(QChar('\n')));
}
