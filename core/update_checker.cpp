/*
 * Turns a JSON reply from the backend into an offer, the offer into a file in the cache folder,
 * and that file into a started updater or installer. fetch_offer uses no member state, so it can
 * run on the caller's thread or on a worker; take_result then decides which offer is held in
 * last_offer_ and signals it. download_update starts an UpdateDownloader for the held or a given
 * offer, and its queued finished signal files the offer's signature under the path. install_update
 * accepts a path only after that step, verifies the file against the signature and launches it,
 * after which the application quits.
 */
#include "core/update_checker.h"
#include "app/translations.h"

#include "app/logging.h"
#include "app/settings_manager.h"
#include "platform/app_paths.h"
#include "app/translations.h"
#include "storage/backend_http.h"
#include "storage/wordpress_client.h"

#include <sodium.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryFile>
#include <QUrlQuery>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

namespace halv {

Q_LOGGING_CATEGORY(lc_update, "core.update_checker")

namespace {

// Read unit of a download. The reply buffers at most four of these, 32768 bytes, so a slow disk
// holds the transfer back instead of letting the update pile up in memory.
constexpr qint64 kChunkBytes = 8192;
// Limits a stall, not the whole download: Qt aborts the transfer when no bytes move for this long,
// so a slow but steady one may take far longer than a minute.
constexpr int kDownloadTimeoutMs = 60000;

QString updater_program_name() {
#ifdef _WIN32
  return QStringLiteral("updater.exe");
#else
  return QStringLiteral("updater");
#endif
}

// QUrl lowercases the scheme while parsing, so "HTTPS" passes as well. The host test turns down an
// address that has the scheme but names no server.
bool is_https(const QString& url) {
  const QUrl u(url);
  return u.isValid() && u.scheme() == QLatin1String("https") && !u.host().isEmpty();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
UpdateDownloader::UpdateDownloader(const QString& url, const QString& path, qint64 max_bytes, QObject* parent)
    : QThread(parent), url_(url), path_(path), max_bytes_(max_bytes > 0 ? max_bytes : kMaxDownloadBytes) {}

// Runs on the new thread, so the network manager, the reply and the event loop are created here
// and belong to it. It ends with one error signal, one finished signal, or neither after a cancel.
void UpdateDownloader::run() {
  qCInfo(lc_update).noquote() << "[UPDATE] Downloading from " + logged_text(url_, UpdateChecker::kMaxOfferedUrlChars);
  // Only an authenticated server may hand us a program; the signature check comes on top.
  if (!is_https(url_)) {
    const QString e = QStringLiteral("the download address is not https");
    qCWarning(lc_update).noquote() << "[UPDATE] Download network error: " + e;
    emit error(get_tr(QStringLiteral("update_errors.download"), QStringLiteral("Błąd pobierania: ")) + e);
    return;
  }
  // The bytes go to a file beside the download's own name, which they get only once the
  // download ended well: a failed one (an error page, a cut connection) leaves nothing behind.
  const QString partial = path_ + QStringLiteral(".part");
  QFile file(partial);
  // Truncate drops what an interrupted earlier run may have left under the partial name, so old
  // bytes cannot end up behind new ones.
  if (!QDir().mkpath(QFileInfo(path_).path()) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    const QString e = file.errorString();
    QFile::remove(partial);
    qCWarning(lc_update).noquote() << "[UPDATE] Download error: " + e;
    emit error(e);
    return;
  }

  QNetworkAccessManager nam;
  QNetworkRequest request{QUrl(url_)};
  request.setSslConfiguration(backend::ssl_configuration());
  request.setTransferTimeout(kDownloadTimeoutMs);
  // Redirects are followed, but not from https to http, so the test of the first address holds for
  // the later ones too.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = nam.get(request);
  reply->setReadBufferSize(4 * kChunkBytes);

  // total stays 0 while the server states no length. Then no progress is emitted and the
  // completeness test at the end is skipped.
  qint64 total = 0, received = 0;
  QString disk_error, too_large;
  bool cancelled = false;
  QEventLoop loop;
  // A server that sends more than the update may have is stopped there, not read to its end.
  const auto refuse_size = [&] {
    // The reason is stored before abort(), which makes the reply finish with an error of its own.
    // The checks after the loop look at this text first and so report the cause, not the abort.
    too_large = QStringLiteral("the file is larger than the %1 bytes this update may have").arg(max_bytes_);
    reply->abort();
  };
  // Moves what has arrived from the reply to the disk. It runs on readyRead and once more after
  // the loop, and stops as soon as one of the three outcomes (cancelled, disk_error, too_large) is
  // set.
  const auto drain = [&] {
    if (total == 0) total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    // A stated length above the limit ends the download before its first body byte is written.
    if (total > max_bytes_ && too_large.isEmpty()) return refuse_size();
    while (reply->bytesAvailable() > 0 && disk_error.isEmpty() && too_large.isEmpty() && !cancelled) {
      if (cancelled_) {
        cancelled = true;
        reply->abort();
        return;
      }
      const QByteArray chunk = reply->read(kChunkBytes);
      if (chunk.isEmpty()) continue;
      // Tested before the write, so the partial file never grows past the limit even when the
      // server states no length. With a limit of 10000, a first chunk of 8192 is written; a second
      // of 1808 just fits, while one of 1809 is refused.
      if (received + chunk.size() > max_bytes_) return refuse_size();
      if (file.write(chunk) != chunk.size()) {
        disk_error = QStringLiteral("cannot write %1: %2").arg(path_, file.errorString());
        reply->abort();
        return;
      }
      received += chunk.size();
      // Integer division rounds down: 8192 of 20000 bytes gives 40, and the value stays below 100
      // until the stated length has arrived.
      if (total > 0) emit progress(static_cast<int>(received * 100 / total));
    }
  };
  // The context object is the loop, not this: the QThread object lives in the thread that created
  // it, so with this as context the lambda would be queued there instead of running beside the
  // reply.
  connect(reply, &QNetworkReply::readyRead, &loop, drain);
  connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // A cancel must not wait for the next chunk to arrive.
  QTimer cancel_poll;
  // cancel() only sets an atomic flag from another thread. This timer turns the flag into abort()
  // on the thread that owns the reply, about 100 ms later at most while the loop runs.
  cancel_poll.setInterval(100);
  connect(&cancel_poll, &QTimer::timeout, &loop, [&] {
    if (cancelled_ && !cancelled) {
      cancelled = true;
      reply->abort();
    }
  });
  cancel_poll.start();
  // A reply that has already finished will not emit finished again, and exec() would then wait
  // without end.
  if (!reply->isFinished()) loop.exec();
  // Bytes may still sit in the reply's buffer when finished arrives. Without this last pass the
  // end of the file would be missing.
  if (!cancelled && disk_error.isEmpty() && too_large.isEmpty() && reply->error() == QNetworkReply::NoError) drain();
  // Status, error and text are copied out first because the reply is deleted next. The lambdas
  // hold it by reference, so the loop must not run again after that.
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QNetworkReply::NetworkError net_error = reply->error();
  const QString net_text = reply->errorString();
  delete reply;

  // cancelled_ is read once more for a cancel that came after the last poll. Nothing is emitted
  // here, so a receiver must not wait for finished or error after cancelling.
  if (cancelled || cancelled_) {
    file.close();
    QFile::remove(partial);
    qCInfo(lc_update).noquote() << "[UPDATE] Download cancelled";
    return;
  }
  // QFile buffers its writes, so a full disk may show only at this flush. It has to be known
  // before the file gets its final name.
  if (disk_error.isEmpty() && !file.flush())
    disk_error = QStringLiteral("cannot write %1: %2").arg(path_, file.errorString());
  file.close();
  // Closing can fail as well, so the error state is looked at again afterwards.
  if (disk_error.isEmpty() && file.error() != QFileDevice::NoError)
    disk_error = QStringLiteral("cannot write %1: %2").arg(path_, file.errorString());
  // Comes before the network checks: after a failed write the reply was aborted and carries a
  // network error too, which would hide the real cause.
  if (!disk_error.isEmpty()) {
    QFile::remove(partial);
    qCWarning(lc_update).noquote() << "[UPDATE] Download error: " + disk_error;
    emit error(disk_error);
    return;
  }
  QString failure;
  // The order picks the most telling cause. An oversized file also shows as an aborted reply, and
  // Qt reports an HTTP 404 as a network error too, so the size and the status are tested before
  // net_error. The last case needs a known length: 3000 received of 5000 stated is a failure
  // although the reply itself reported none.
  if (!too_large.isEmpty())
    failure = too_large;
  else if (status >= 400)
    failure = QStringLiteral("HTTP %1").arg(status);
  else if (net_error != QNetworkReply::NoError)
    failure = net_text;
  else if (total > 0 && received != total)
    // A connection that ends early is no finished download.
    failure = QStringLiteral("incomplete download (%1 of %2 bytes)").arg(received).arg(total);
  if (!failure.isEmpty()) {
    QFile::remove(partial);
    qCWarning(lc_update).noquote() << "[UPDATE] Download network error: " + failure;
    emit error(get_tr(QStringLiteral("update_errors.download"), QStringLiteral("Błąd pobierania: ")) + failure);
    return;
  }
  // QFile::rename does not overwrite, so an existing target has to go first. If either step fails,
  // the partial file is removed and error is emitted.
  if ((QFileInfo::exists(path_) && !QFile::remove(path_)) || !file.rename(path_)) {
    const QString e = QStringLiteral("cannot write %1: %2").arg(path_, file.errorString());
    QFile::remove(partial);
    qCWarning(lc_update).noquote() << "[UPDATE] Download error: " + e;
    emit error(e);
    return;
  }
  qCInfo(lc_update).noquote() << "[UPDATE] Download completed: " + path_;
  emit finished(path_);
}

// ---------------------------------------------------------------------------------------------
UpdateChecker::UpdateChecker(const QString& current_version, const QString& api_base, QObject* parent)
    : QObject(parent), current_version_(current_version), api_base_(api_base) {
  if (api_base_.isEmpty()) {
    // Trailing slashes are cut so that the joined address has exactly one: a host ending in "//"
    // loses both before the path is added. An api_base passed in is used as it is.
    QString host = get_settings()
                       .get(QString::fromLatin1(WordPressClient::kHostSetting),
                            QString::fromLatin1(WordPressClient::kDefaultHost))
                       .toString();
    while (host.endsWith(QLatin1Char('/'))) host.chop(1);
    api_base_ = host + QStringLiteral("/wp-json/nimbrel/v3");
  }
  check_timer_.setInterval(kCheckIntervalMs);
  connect(&check_timer_, &QTimer::timeout, this, [this] { check_in_background(); });
  // Without single shot this timer would repeat at its short delay and check every few seconds.
  first_check_timer_.setSingleShot(true);
  connect(&first_check_timer_, &QTimer::timeout, this, [this] { check_in_background(); });
  // std::_Exit skips static destructors and exit handlers, so neither a running download nor a
  // detached check can hold up the end of the process.
  exit_fn_ = [](int code) { std::_Exit(code); };
}

UpdateChecker::~UpdateChecker() {
  // The worker is a child of this object and would be deleted with it, and Qt aborts the program
  // when a running QThread is destroyed. So it is cancelled first and waited for.
  if (downloader_) {
    downloader_->cancel();
    downloader_->wait();
  }
}

void UpdateChecker::set_install_location(const QString& install_dir, const QString& exe_name) {
  install_dir_ = install_dir;
  exe_name_ = exe_name;
}

void UpdateChecker::set_check_delays(int first_check_delay_ms, int check_interval_ms) {
  first_check_delay_ms_ = first_check_delay_ms;
  // On a running timer setInterval re-arms it with the new interval at once; the first delay is
  // read only in start().
  check_timer_.setInterval(check_interval_ms);
}

void UpdateChecker::start() {
  // Both timers count from this call, not one after the other: with the defaults the checks come
  // after 5 s, 3600 s, 7200 s and so on. Calling start() again restarts both.
  first_check_timer_.start(first_check_delay_ms_);
  check_timer_.start();
  qCInfo(lc_update).noquote() << QStringLiteral("[UPDATE] Started periodic checks (every %1 minutes)")
                                     .arg(check_timer_.interval() / 60000);
}

void UpdateChecker::stop() {
  first_check_timer_.stop();
  check_timer_.stop();
  // Only asks the worker to end and does not wait. A background check already on its way is not
  // stopped either: its result is still taken and may emit signals.
  if (downloader_) downloader_->cancel();
  qCInfo(lc_update).noquote() << "[UPDATE] Stopped update checker";
}

// Steps are 1024-based with one decimal: 1536 gives "1.5 KB" and 536870912 gives "512.0 MB".
// Rounding comes after the unit is chosen, so 1048575 reads "1024.0 KB".
QString UpdateChecker::format_size(qint64 bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  if (bytes < 1048576) return QString::number(bytes / 1024.0, 'f', 1) + QStringLiteral(" KB");
  return QString::number(bytes / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

// Blocks the caller until the request ends. The last_* fields are written only here, so a failed
// timed check does not change what they tell. The signals of take_result are emitted before this
// returns.
std::optional<UpdateInfo> UpdateChecker::check_for_updates() {
  const CheckResult result = fetch_offer(api_base_, current_version_);
  last_failure_ = result.failure;
  last_http_status_ = result.http_status;
  last_error_ = result.error;
  return take_result(result);
}

void UpdateChecker::check_in_background() {
  // exchange sets the flag and returns its old value in one step, so of two callers only one sees
  // false and goes on.
  if (checking_->exchange(true)) {
    qCInfo(lc_update).noquote() << "[UPDATE] The previous check is still running - skipped";
    return;
  }
  // The worker gets copies and this guarded pointer, no plain reference to the checker. The flag
  // is shared so that it can still be cleared when the checker is gone.
  QPointer<UpdateChecker> self(this);
  std::shared_ptr<std::atomic<bool>> checking = checking_;
  // The request's own reply is taken on this worker; the offer and its signals on the
  // checker's thread. The process may end while the worker still waits on the network.
  std::thread([self, checking, base = api_base_, version = current_version_] {
    // Runs off the checker's thread, so only the captured copies are used here; a member read
    // would race with the checker's own thread.
    const CheckResult result = fetch_offer(base, version);
    // The application outlives the checker; the checker itself may be gone by now.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, checking, result] {
          // Cleared before the result is taken and whether or not the checker still exists. A
          // failed check clears it too, or no later timed check would run.
          checking->store(false);
          if (self) self->take_result(result);
        },
        Qt::QueuedConnection);
  }).detach();
}

// Static, so it cannot touch members from a worker. In its result, reached false means nothing was
// learned; reached true without an offer means the backend has no update.
UpdateChecker::CheckResult UpdateChecker::fetch_offer(const QString& api_base, const QString& current_version) {
  qCInfo(lc_update).noquote() << "[UPDATE] Checking for updates...";
  QUrl url(api_base + QStringLiteral("/check"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("current_version"), current_version);
  // Sent as a fixed value on each system, so an offer may be a Windows installer even where none
  // can run. refusal_for deals with that case.
  query.addQueryItem(QStringLiteral("platform"), QStringLiteral("windows"));
  query.addQueryItem(QStringLiteral("app_type"), QStringLiteral("halv_pro"));
  url.setQuery(query);
  backend::HttpCall call;
  call.url = url;
  call.timeout_ms = kCheckTimeoutMs;
  const backend::HttpReply reply = backend::blocking_exchange(call);
  // Leaves reached at false, which makes take_result ignore the result and keep the offer it
  // already holds.
  const auto failed = [](UpdateCheckFailure why, int status = 0, const QString& error = {}) {
    CheckResult result;
    result.failure = why;
    result.http_status = status;
    result.error = error;
    return result;
  };
  if (!reply.completed) {
    if (reply.failure == backend::Failure::timeout) {
      qCWarning(lc_update).noquote() << "[UPDATE] Update check timed out";
      return failed(UpdateCheckFailure::timed_out);
    }
    if (reply.failure == backend::Failure::connection) {
      qCInfo(lc_update).noquote() << "[UPDATE] Cannot check for updates - no internet connection";
      return failed(UpdateCheckFailure::no_connection);
    }
    qCCritical(lc_update).noquote() << "[UPDATE] Update check error: " + reply.error;
    return failed(UpdateCheckFailure::error, 0, reply.error);
  }
  // Other success codes count as failures too: a 204, for example, brings no offer to read.
  if (reply.status != 200) {
    qCWarning(lc_update).noquote() << QStringLiteral("[UPDATE] Check failed: HTTP %1").arg(reply.status);
    return failed(UpdateCheckFailure::http_status, reply.status);
  }
  QJsonParseError parse_error;
  const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &parse_error);
  // Covers two cases: fromJson returns a null document for text it cannot parse, and valid JSON
  // may still be an array.
  if (!doc.isObject()) {
    qCCritical(lc_update).noquote() << "[UPDATE] Update check error: the reply is not a JSON object";
    return failed(UpdateCheckFailure::unreadable_reply);
  }
  const QJsonObject o = doc.object();
  // A missing field or one that is not a JSON boolean, such as the text "true", counts as no
  // update. That is an answer, not a failure, so it clears an offer held from before.
  if (!o.value(QStringLiteral("update_available")).toBool(false)) return {true, std::nullopt, UpdateCheckFailure::none, 0, {}};
  UpdateInfo info;
  // Version and address stay unset when missing or not text. An unset version later fails
  // is_newer, and an unset address is turned down by download_update.
  if (o.value(QStringLiteral("version")).isString()) info.version = o.value(QStringLiteral("version")).toString();
  if (o.value(QStringLiteral("download_url")).isString()) info.url = o.value(QStringLiteral("download_url")).toString();
  info.changelog = o.value(QStringLiteral("changelog")).toString();
  // Going through QVariant accepts the size as a number or as digits in a string. A missing or
  // unreadable size becomes 0, for which the downloader falls back to its own maximum.
  info.size = o.value(QStringLiteral("size")).toVariant().toLongLong();
  info.mandatory = o.value(QStringLiteral("mandatory")).toBool(false);
  info.signature = o.value(QStringLiteral("signature")).toString();
  // An offer no release could make is refused here, before it is held, logged or shown, as a
  // reply that cannot be read is: the offer held from an earlier check stays.
  const struct {
    const char* field;
    qsizetype length, most;
  } texts[] = {{"version", info.version.value_or(QString()).size(), kMaxOfferedVersionChars},
               {"download_url", info.url.value_or(QString()).size(), kMaxOfferedUrlChars},
               {"changelog", info.changelog.size(), kMaxOfferedChangelogChars},
               {"signature", info.signature.size(), kMaxOfferedSignatureChars}};
  for (const auto& t : texts) {
    if (t.length <= t.most) continue;
    qCWarning(lc_update).noquote() << QStringLiteral("[UPDATE] Offer refused: its %1 has %2 characters (at most %3)")
                                          .arg(QLatin1String(t.field))
                                          .arg(t.length)
                                          .arg(t.most);
    return failed(UpdateCheckFailure::unreadable_reply);
  }
  // A positive size becomes the byte limit of the download, so it may not exceed the general
  // maximum: 536870912 passes, 536870913 does not. Zero passes as "not stated".
  if (info.size < 0 || info.size > UpdateDownloader::kMaxDownloadBytes) {
    qCWarning(lc_update).noquote() << QStringLiteral("[UPDATE] Offer refused: its size %1 lies outside 0 ... %2 bytes")
                                          .arg(info.size)
                                          .arg(UpdateDownloader::kMaxDownloadBytes);
    return failed(UpdateCheckFailure::unreadable_reply);
  }
  return {true, info, UpdateCheckFailure::none, 0, {}};
}

// Each text becomes a list of numbers, compared from the left until two differ. "1.2.3" against
// "1.3" gives {1,2,3} and {1,3}; the second parts, 2 and 3, decide, so the result is -1.
std::optional<int> UpdateChecker::compare_versions(const QString& a, const QString& b) {
  const auto parts = [](QString text) -> std::optional<std::vector<qulonglong>> {
    if (text.startsWith(u'v') || text.startsWith(u'V')) text.remove(0, 1);
    if (text.isEmpty()) return std::nullopt;
    std::vector<qulonglong> out;
    for (const QString& part : text.split(u'.')) {
      bool ok = false;
      // Digits only: no sign, no blanks, no hex, no suffix.
      const bool digits = !part.isEmpty() && std::all_of(part.begin(), part.end(), [](QChar c) {
        return c >= u'0' && c <= u'9';
      });
      // ok stays false for a part that is not all digits, and toULongLong clears it for a number
      // too large for 64 bits. One such part makes the whole version incomparable: "1..2" fails
      // through its empty middle part, "1.2-beta" through its last.
      const qulonglong n = digits ? part.toULongLong(&ok) : 0;
      if (!ok) return std::nullopt;
      out.push_back(n);
    }
    return out;
  };
  const auto pa = parts(a), pb = parts(b);
  if (!pa || !pb) return std::nullopt;
  for (size_t i = 0; i < std::max(pa->size(), pb->size()); ++i) {
    const qulonglong x = i < pa->size() ? (*pa)[i] : 0, y = i < pb->size() ? (*pb)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool UpdateChecker::is_newer(const UpdateInfo& info) const {
  // A signed old release is still an old release: installing it would roll the player back,
  // and after the restart the same offer would come again.
  const QString offered = info.version.value_or(QString());
  // A missing version arrives as empty text, has no order and is therefore refused like an
  // unreadable one.
  const std::optional<int> order = compare_versions(offered, current_version_);
  if (!order) {
    qCWarning(lc_update).noquote() << QStringLiteral("[UPDATE] Offered version \"%1\" cannot be compared with the running %2 - not offered")
                                          .arg(logged_text(offered, kMaxOfferedVersionChars), current_version_);
    return false;
  }
  if (*order <= 0) {
    qCWarning(lc_update).noquote() << QStringLiteral("[UPDATE] Offered version %1 is not newer than the running %2 - not offered")
                                          .arg(logged_text(offered, kMaxOfferedVersionChars), current_version_);
    return false;
  }
  return true;
}

std::optional<UpdateInfo> UpdateChecker::take_result(const CheckResult& result) {
  // A failed check says nothing about the held offer, so it stays and no signal is sent.
  if (!result.reached) return std::nullopt;
  // An answered check replaces the held offer in any case. One that is not newer clears it, so
  // download_update() without an argument cannot start an outdated offer.
  last_offer_ = result.offer && is_newer(*result.offer) ? result.offer : std::nullopt;
  if (!last_offer_) {
    qCInfo(lc_update).noquote() << "[UPDATE] No update available - app is up to date";
    emit no_update();
    return std::nullopt;
  }
  qCInfo(lc_update).noquote() << "[UPDATE] ✅ Update available: v" +
                                       logged_text(result.offer->version.value_or(QString()), kMaxOfferedVersionChars);
  // last_offer_ is already set here, so a slot may call download_update() without an argument.
  emit update_available(*result.offer);
  return result.offer;
}

QString UpdateChecker::download_dir() {
  return QDir(QString::fromStdString(platform::cache_dir())).filePath(QStringLiteral("NimbrelHalvProUpdates"));
}

QString UpdateChecker::file_name_for(const UpdateInfo& info) {
  // The version comes from the network and becomes part of a path.
  QString version;
  for (const QChar c : info.version.value_or(QString())) {
    // Other characters are dropped, not replaced. "../1.2" becomes "..1.2", which holds no
    // separator and so stays inside the download folder.
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' ||
        c == u'_')
      version += c;
  }
  // A version left empty or made of dots alone, as "../.." becomes "....", would give no usable
  // name.
  if (version.isEmpty() || version.count(u'.') == version.size()) version = QStringLiteral("unknown");
  // The first test ignores a query, so "a.zip?x=1" counts as an archive; the second finds the
  // ending inside one, as in "get?file=a.zip". The extension chosen here later decides between
  // updater and installer.
  const bool zip = QUrl(info.url.value_or(QString())).path().endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive) ||
                   info.url.value_or(QString()).endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive);
  return zip ? QStringLiteral("Nimbrel-Halvesta-Update-%1.zip").arg(version)
             : QStringLiteral("Nimbrel-Halvesta-Setup-%1.exe").arg(version);
}

// True means only that the download has started; its outcome comes by signal. The checks run
// before the old file is touched, so a refused call leaves an earlier download in place.
bool UpdateChecker::download_update(const std::optional<UpdateInfo>& update_info) {
  const std::optional<UpdateInfo> info = update_info ? update_info : last_offer_;
  if (!info || !info->url || info->url->isEmpty()) {
    qCCritical(lc_update).noquote() << "[UPDATE] No update info available";
    return false;
  }
  // Checked again although held offers have passed it, because the caller may hand in an offer of
  // its own.
  if (!is_newer(*info)) return false;
  if (downloader_ && downloader_->isRunning()) {
    qCWarning(lc_update).noquote() << "[UPDATE] A download is already running";
    return false;
  }
  // What this installation cannot install is refused before anything is downloaded or made.
  const QString refusal = refusal_for(*info);
  if (!refusal.isEmpty()) {
    emit update_refused(refusal);
    return false;
  }
  const QString dir = download_dir();
  const QString name = file_name_for(*info);
  const QString path = QDir(dir).filePath(name);
  if (!QDir().mkpath(dir)) {
    const QString e = QStringLiteral("cannot create the folder ") + dir;
    qCCritical(lc_update).noquote() << "[UPDATE] Download start error: " + e;
    emit download_error(e);
    return false;
  }
  qCInfo(lc_update).noquote() << (name.endsWith(QStringLiteral(".zip")) ? "[UPDATE] Hot update mode (ZIP)"
                                                                         : "[UPDATE] Full installer mode (EXE)");
  // The old signature goes before the old file, so install_update refuses this path until the new
  // download has finished. Dropping the installed mark lets a freshly downloaded file be installed
  // under the same name.
  downloaded_signatures_.remove(path);
  installed_.erase(path);
  if (QFileInfo::exists(path) && !QFile::remove(path)) {
    const QString e = QStringLiteral("cannot remove the old file ") + path;
    qCCritical(lc_update).noquote() << "[UPDATE] Download start error: " + e;
    emit download_error(e);
    return false;
  }
  // The previous worker's thread has ended (checked above), so it may go.
  if (downloader_) downloader_->deleteLater();
  // An offer size of 0 makes the worker use kMaxDownloadBytes.
  auto* worker = new UpdateDownloader(*info->url, path, info->size, this);
  downloader_ = worker;
  // Copied now, so a check that replaces last_offer_ during the download cannot pair this file
  // with another offer's signature.
  const QString signature = info->signature;
  // The worker emits from its own thread. Queued connections bring the slots to the checker's
  // thread, so downloaded_signatures_ needs no lock.
  connect(worker, &UpdateDownloader::progress, this, &UpdateChecker::download_progress, Qt::QueuedConnection);
  connect(worker, &UpdateDownloader::error, this, &UpdateChecker::download_error, Qt::QueuedConnection);
  // This is the signal with the path declared in UpdateDownloader. It hides QThread's own
  // finished, which is emitted after failed and cancelled runs as well.
  connect(
      worker, &UpdateDownloader::finished, this,
      [this, signature](const QString& file_path) {
        // Stored before download_finished is emitted, so a slot may call install_update with this
        // path right away.
        downloaded_signatures_.insert(file_path, signature);
        qCInfo(lc_update).noquote() << "[UPDATE] Download finished: " + file_path;
        emit download_finished(file_path);
      },
      Qt::QueuedConnection);
  worker->start();
  qCInfo(lc_update).noquote() << "[UPDATE] Download started: " + path;
  return true;
}

bool UpdateChecker::verify_signature(const QString& path, const QString& signature_base64,
                                     const QString& public_key_base64, QString* why) {
  const auto fail = [why](const QString& text) {
    if (why) *why = text;
    return false;
  };
  // sodium_init returns 1 when the library is already set up, so only a negative value is a
  // failure and repeated calls do no harm.
  if (sodium_init() < 0) return fail(QStringLiteral("the crypto library did not start"));
  // With this option a stray character yields an empty array instead of being skipped, so the
  // length test below rejects damaged text too.
  const QByteArray key = QByteArray::fromBase64(public_key_base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (key.size() != crypto_sign_PUBLICKEYBYTES) return fail(QStringLiteral("the release key setting is not a key"));
  const QByteArray signature =
      QByteArray::fromBase64(signature_base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  // An empty signature would fail the length test as well; the separate case only gives the
  // clearer reason.
  if (signature_base64.isEmpty()) return fail(QStringLiteral("the offer carries no signature"));
  if (signature.size() != crypto_sign_BYTES) return fail(QStringLiteral("the signature is malformed"));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return fail(file.errorString());
  // Mapped, not read: an update may be large.
  const qint64 size = file.size();
  // A range of zero bytes cannot be mapped, so an empty file is verified through the address of a
  // dummy byte with length 0. The mapping ends with the QFile object, which therefore has to
  // outlive the verification.
  const uchar* data = size > 0 ? file.map(0, size) : nullptr;
  if (size > 0 && !data) return fail(file.errorString());
  static const unsigned char empty = 0;
  const int rc = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                             data ? data : &empty, static_cast<unsigned long long>(size),
                                             reinterpret_cast<const unsigned char*>(key.constData()));
  if (rc != 0) return fail(QStringLiteral("the signature does not match the file"));
  return true;
}

// The path must be the very string download_finished delivered, since signatures and installed
// marks are looked up by it. True means that the updater or installer was started, not that the
// update is in place.
bool UpdateChecker::install_update(const QString& path) {
  if (!QFileInfo::exists(path)) {
    qCCritical(lc_update).noquote() << "[UPDATE] Update file not found: " + path;
    return false;
  }
  if (installed_.count(path)) {
    // Two hand-offs of one archive would start two updaters on the same files.
    qCWarning(lc_update).noquote() << "[UPDATE] Update already being installed: " + path;
    return false;
  }
  // This text is reported when no signature is on record for the path, as verify_signature is then
  // not called. Otherwise it is overwritten with that function's own reason.
  QString why = QStringLiteral("the file was not downloaded by this update");
  const QString key = get_settings()
                          .get(QString::fromLatin1(kUpdatePublicKeySetting), QString::fromLatin1(kDefaultUpdatePublicKey))
                          .toString();
  if (!downloaded_signatures_.contains(path) || !verify_signature(path, downloaded_signatures_.value(path), key, &why)) {
    // Fail closed: nothing unverified is run or handed over, and it does not stay around.
    qCCritical(lc_update).noquote() << "[UPDATE] Update file failed verification: " + path + " (" + why + ")";
    // File and signature go together, so another attempt needs a new download.
    downloaded_signatures_.remove(path);
    QFile::remove(path);
    emit download_error(get_tr(QStringLiteral("update_errors.verification"),
                               QStringLiteral("Plik aktualizacji nie przeszedł weryfikacji (%1)"))
                            .arg(why));
    return false;
  }
  qCInfo(lc_update).noquote() << "[UPDATE] Starting installation: " + path;
  emit install_started();
  // Marked before the launch and unmarked if the launch fails. The file and its signature are then
  // kept, so the same path can be tried again without a download.
  installed_.insert(path);
  const bool ok = path.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive) ? hand_off_to_updater(path)
                                                                            : run_installer(path);
  if (!ok) {
    installed_.erase(path);
    emit update_refused(get_tr(QStringLiteral("update_errors.install_not_started"),
                               QStringLiteral("Nie udało się uruchomić instalacji; zainstalowana wersja działa dalej")));
  }
  return ok;
}

QString UpdateChecker::install_dir() const {
  return install_dir_.isEmpty() ? QCoreApplication::applicationDirPath() : install_dir_;
}

QString UpdateChecker::installation_not_writable() const {
  const QString dir = install_dir();
  // Resolves symbolic links, so a link that leads into /usr is judged by its target. The result is
  // empty when the folder does not exist.
  const QString root = QFileInfo(dir).canonicalFilePath();
  if (root.isEmpty()) return QStringLiteral("%1 not found").arg(dir);
  // The added slash keeps "/usr2" from counting as below "/usr". "/usr/lib/app" is below and
  // refused, while "/usr/local/app" passes through the second test.
  const auto below = [&root](const QString& top) { return root == top || root.startsWith(top + u'/'); };
  if (below(QStringLiteral("/usr")) && !below(QStringLiteral("/usr/local")))
    return QStringLiteral("%1 is installed by the system's package manager").arg(root);
  // Permission bits do not tell (root writes past them, a read-only mount stops everyone): a
  // file is made and removed.
  QTemporaryFile probe(root + QStringLiteral("/.update-probe-XXXXXX"));
  if (!probe.open()) return QStringLiteral("%1 cannot be written: %2").arg(root, probe.errorString());
  return {};
}

// Three cases follow. An archive needs a writable installation; an installer on a system that runs
// them is accepted without a probe; an installer elsewhere is refused, with the folder's reason
// first if there is one.
QString UpdateChecker::refusal_for(const UpdateInfo& info) const {
  const bool archive = file_name_for(info).endsWith(QStringLiteral(".zip"));
  // An archive only reaches an update program that must refuse it; where installers cannot
  // run, the package manager's line is the one that helps.
  if (archive || !platform::runs_installers()) {
    const QString why = installation_not_writable();
    if (!why.isEmpty()) {
      qCWarning(lc_update).noquote() << "[UPDATE] The package manager updates this installation: " + why;
      return get_tr(QStringLiteral("update_package_manager"),
                    QStringLiteral("Tę instalację aktualizuje menedżer pakietów systemu ({reason})"))
          .replace(QStringLiteral("{reason}"), why);
    }
  }
  if (!archive && !platform::runs_installers()) {
    // Shortens the address in the log only; the offer itself is unchanged.
    qCWarning(lc_update).noquote() << "[UPDATE] The offer is an installer, which cannot run on this system: " +
                                          info.url.value_or(QString()).left(200);
    return get_tr(QStringLiteral("update_installer_not_here"),
                  QStringLiteral("Ta aktualizacja jest instalatorem dla systemu Windows; tę instalację aktualizuje "
                                 "się archiwum aktualizacji. Pobierz nową wersję ze strony programu."));
  }
  return {};
}

bool UpdateChecker::hand_off_to_updater(const QString& path) {
  const QString dir = install_dir();
  const QString exe =
      exe_name_.isEmpty() ? QFileInfo(QCoreApplication::applicationFilePath()).fileName() : exe_name_;
  QString updater = QDir(dir).filePath(updater_program_name());
  // The program's own folder comes first and its tools subfolder second; a directory of that name
  // does not count as the updater.
  if (!QFileInfo(updater).isFile()) updater = QDir(dir).filePath(QStringLiteral("tools/") + updater_program_name());
  if (!QFileInfo(updater).isFile()) {
    qCCritical(lc_update).noquote() << "[UPDATE] " + updater_program_name() + " not found in " + dir;
    return false;
  }
  qCInfo(lc_update).noquote() << "[UPDATE] Using hot update system";
  qCInfo(lc_update).noquote() << "[UPDATE] Updater: " + updater;
  qCInfo(lc_update).noquote() << "[UPDATE] ZIP: " + path;
  qCInfo(lc_update).noquote() << "[UPDATE] Install dir: " + dir;
  qCInfo(lc_update).noquote() << "[UPDATE] EXE: " + exe;
  // Started detached so that the updater outlives this process. The arguments go as a list, so
  // paths with spaces need no quoting, and true means only that the process was started.
  if (!QProcess::startDetached(updater, {path, dir, exe}, dir)) {
    qCCritical(lc_update).noquote() << "[UPDATE] Hot update error: the updater could not be started";
    return false;
  }
  qCInfo(lc_update).noquote() << "[UPDATE] Updater launched - closing application...";
  // Delayed so that install_update can return to its caller first. The timer is bound to this
  // object: if the checker is destroyed earlier, the callback does not run.
  QTimer::singleShot(100, this, [this] {
    qCInfo(lc_update).noquote() << "[UPDATE] Force closing application for hot update...";
    // quit() only asks the event loop to end, while the default exit function ends the process on
    // the next line. The request takes effect when set_exit_function has put in a function that
    // returns.
    QCoreApplication::quit();
    exit_fn_(0);
  });
  return true;
}

bool UpdateChecker::run_installer(const QString& path) {
  qCInfo(lc_update).noquote() << "[UPDATE] Using full installer mode";
  if (!QProcess::startDetached(path, {QStringLiteral("/S"), QStringLiteral("/FORCECLOSEAPPLICATIONS")},
                               QFileInfo(path).path())) {
    qCCritical(lc_update).noquote() << "[UPDATE] Full installer error: the installer could not be started";
    return false;
  }
  // Unlike the updater's path, this one ends through quit() alone, so exit_fn_ is not called and
  // the application shuts down in the regular way, two seconds after the launch.
  QTimer::singleShot(2000, this, [] {
    qCInfo(lc_update).noquote() << "[UPDATE] Closing application for update installation";
    QCoreApplication::quit();
  });
  return true;
}

UpdateChecker& get_update_checker() {
  // Created on the first call and never deleted, so its destructor does not run during static
  // destruction, when Qt may already be gone. Its timers belong to the thread of that first call,
  // which must run an event loop for the checks to fire.
  static UpdateChecker* checker = new UpdateChecker();
  return *checker;
}

}  // namespace halv
