#pragma once
// Which game profile the player uses: the profile detector asked at most every 5 s, each newly
// seen profile name registered in the job database, and a switch of profile seen by the
// periodic check reported to one callback. detect_profile runs on a worker thread (it waits for
// the database), check_profile_change_sync on the GUI thread; one lock guards the current
// profile and another the detector, so both may run at once.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <QList>
#include <QString>

#include "core/profile_detection.h"
#include "storage/jobs_storage.h"

namespace halv {

class ProfileManager {
 public:
  static constexpr int CACHE_TTL_SECONDS = 5;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using ChangeCallback = std::function<void(const QString& old_name, const QString& new_name)>;

  // Without a documents folder: the one chosen in the folders dialog (ETS2's, else ATS's), else
  // the one found for ETS2, else for ATS, else the default ETS2 folder; a later choice is
  // followed from the next detection on.
  explicit ProfileManager(JobsStorage* storage, const std::optional<QString>& documents_folder = std::nullopt,
                          Clock clock = {});

  QString game_path() const;

  // The current profile name (registering a new one in the database), or nothing.
  std::optional<QString> detect_profile();
  // Registers the name and makes it current; false when the database could not.
  bool switch_profile(const QString& profile_name);
  std::optional<ProfileRecord> get_or_create_profile(const QString& profile_name);
  // (old name, new name) when the check saw a switch; never touches the database.
  std::optional<std::pair<QString, QString>> check_profile_change_sync();
  std::optional<QString> get_current_profile() const;
  std::optional<QString> get_current_profile_id() const;
  void set_on_profile_changed(ChangeCallback callback);
  void invalidate_cache();
  QList<DetectedProfile> get_all_profiles() const;

 private:
  std::optional<DetectedProfile> ask_detector();
  // Moves the detector to the folder the player chose, when that changed since it was built.
  void follow_chosen_folder_locked() const;
  bool is_fresh_locked(double* age_seconds) const;

  JobsStorage* storage_;
  bool follows_choice_;
  // The folder the detector reads follows the player's choice (under detector_mutex_).
  mutable std::optional<QString> chosen_in_use_;
  mutable QString game_path_;
  Clock clock_;
  mutable std::mutex detector_mutex_;
  mutable ProfileDetector detector_;
  mutable std::mutex mutex_;
  std::optional<QString> current_id_;
  std::optional<QString> current_name_;
  std::optional<std::chrono::steady_clock::time_point> last_detection_;
  ChangeCallback on_changed_;
};

}  // namespace halv
