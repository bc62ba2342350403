#pragma once
// Asks the backend whether a newer version exists, downloads the offered file on a worker
// thread and installs it: an archive through the separate updater program, anything else as a
// full installer. A file is used only when its Ed25519 signature verifies against the release
// key (a setting).
#include "core/update_info.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include "nimbrel_version.h"

namespace halv {

inline constexpr const char* APP_VERSION = NIMBREL_VERSION;

// Settings of the application's JSON store.
inline constexpr const char* kUpdatePublicKeySetting = "updates.public_key";
// The release key's public half, base64 of the 32 raw bytes.
inline constexpr const char* kDefaultUpdatePublicKey = "OyIfcCr6XEMnAs9Qt9W7YakKApGYjp+bz54CrOsdYGE=";

class UpdateDownloader : public QThread {
  Q_OBJECT
 public:
  // Files above this are refused when the offer names no size of its own.
  static constexpr qint64 kMaxDownloadBytes = qint64(512) * 1024 * 1024;

  // `max_bytes`: the most the file may have (the offer's size, else kMaxDownloadBytes).
  UpdateDownloader(const QString& url, const QString& path, qint64 max_bytes = kMaxDownloadBytes,
                   QObject* parent = nullptr);
  void cancel() { cancelled_ = true; }

 signals:
  void progress(int percent);
  void finished(const QString& path);
  void error(const QString& message);

 protected:
  void run() override;

 private:
  QString url_, path_;
  qint64 max_bytes_;
  std::atomic<bool> cancelled_{false};
};

// Why an update check told nothing (the backend's answer was not had or not usable).
enum class UpdateCheckFailure { none, no_connection, timed_out, http_status, unreadable_reply, error };

class UpdateChecker : public QObject {
  Q_OBJECT
 public:
  static constexpr int kCheckIntervalMs = 3600000;
  static constexpr int kFirstCheckDelayMs = 5000;
  static constexpr int kCheckTimeoutMs = 10000;
  // The longest fields an offer may have; an offer with a longer one is refused whole.
  static constexpr qsizetype kMaxOfferedVersionChars = 64, kMaxOfferedUrlChars = 2048,
                             kMaxOfferedChangelogChars = 64 * 1024, kMaxOfferedSignatureChars = 1024;

  // `api_base` empty: the backend host setting followed by /wp-json/nimbrel/v3.
  explicit UpdateChecker(const QString& current_version = QString::fromLatin1(APP_VERSION),
                         const QString& api_base = QString(), QObject* parent = nullptr);
  ~UpdateChecker() override;

  // The timed checks: the first `first_check_delay_ms` after `start`, then every
  // `check_interval_ms`. Each runs its request on a worker thread, so the GUI thread never
  // waits on the network; its result is taken on the checker's thread.
  void start();
  void stop();
  // The delays of the timed checks (tests shorten them); takes effect at the next `start`.
  void set_check_delays(int first_check_delay_ms, int check_interval_ms);
  int first_check_delay_ms() const { return first_check_delay_ms_; }
  // One check, on the caller's thread, whose result is used at once (the System settings tab).
  std::optional<UpdateInfo> check_for_updates();
  // Why the last such check told nothing (none when the backend answered); the HTTP status of
  // an http_status failure, the error text of an error.
  UpdateCheckFailure last_check_failure() const { return last_failure_; }
  int last_check_http_status() const { return last_http_status_; }
  const QString& last_check_error() const { return last_error_; }
  bool download_update(const std::optional<UpdateInfo>& update_info = std::nullopt);
  bool install_update(const QString& path);
  std::optional<UpdateInfo> get_update_info() const { return last_offer_; }
  static QString format_size(qint64 bytes);

  // Negative, zero or positive as version `a` is older than, the same as or newer than `b`,
  // compared as numbers part by part ("1.10" after "1.9", "2" the same as "2.0.0"); nullopt
  // when either is not numbers separated by dots (an optional "v" in front).
  static std::optional<int> compare_versions(const QString& a, const QString& b);

  // The user's cache folder of the platform layer / NimbrelHalvProUpdates.
  static QString download_dir();
  // The download's file name: the version reduced to letters, digits, dot, dash and underscore.
  static QString file_name_for(const UpdateInfo& info);
  // True when `signature_base64` is a valid Ed25519 signature of the file under `public_key_base64`.
  static bool verify_signature(const QString& path, const QString& signature_base64, const QString& public_key_base64,
                               QString* why);

  // Where the running program lives; the executable's folder and name unless set (tests).
  void set_install_location(const QString& install_dir, const QString& exe_name);
  // Empty when the update program may replace the installation's files; else why it may not:
  // the folder cannot be written (a read-only mount, another user's files) or lies where the
  // system's package manager installs (below /usr, not /usr/local), which updates it itself.
  QString installation_not_writable() const;
  // Empty when this installation can install `info`; else the line that tells the player why
  // not (the package manager updates it; an installer that cannot run here).
  QString refusal_for(const UpdateInfo& info) const;
  // How the process ends after the hand-off; std::_Exit unless set (tests).
  void set_exit_function(std::function<void(int)> exit_fn) { exit_fn_ = std::move(exit_fn); }

 signals:
  void update_available(const halv::UpdateInfo& info);
  void no_update();
  void download_progress(int percent);
  void download_finished(const QString& path);
  void download_error(const QString& message);
  // The offer cannot be installed here, or its installation could not start: trying again
  // cannot help.
  void update_refused(const QString& message);
  void install_started();

 private:
  // What a request to the backend told; `reached` false when it told nothing.
  struct CheckResult {
    bool reached = false;
    std::optional<UpdateInfo> offer;
    UpdateCheckFailure failure = UpdateCheckFailure::none;
    int http_status = 0;
    QString error;
  };
  static CheckResult fetch_offer(const QString& api_base, const QString& current_version);
  std::optional<UpdateInfo> take_result(const CheckResult& result);
  // True when `info` names a version newer than the running one; logs why not.
  bool is_newer(const UpdateInfo& info) const;
  void check_in_background();
  bool hand_off_to_updater(const QString& path);
  QString install_dir() const;
  bool run_installer(const QString& path);

  QString current_version_;
  QString api_base_;
  std::optional<UpdateInfo> last_offer_;
  UpdateCheckFailure last_failure_ = UpdateCheckFailure::none;
  int last_http_status_ = 0;
  QString last_error_;
  QPointer<UpdateDownloader> downloader_;
  QTimer check_timer_;
  QTimer first_check_timer_;
  int first_check_delay_ms_ = kFirstCheckDelayMs;
  // One background check at a time: a check still waiting on the network skips the next one.
  std::shared_ptr<std::atomic<bool>> checking_ = std::make_shared<std::atomic<bool>>(false);
  // The signature of each file this checker downloaded, by path: nothing else is installed.
  QMap<QString, QString> downloaded_signatures_;
  std::set<QString> installed_;
  QString install_dir_, exe_name_;
  std::function<void(int)> exit_fn_;
};

UpdateChecker& get_update_checker();

}  // namespace halv
