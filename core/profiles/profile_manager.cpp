/*
 * Keeps the active profile's name and id and asks the profile detector again once the last answer
 * has aged past the cache limit. detect_profile registers a new name in the database before making
 * it current, while check_profile_change_sync skips the database and reports a switch through the
 * callback. Both write the same current fields and detection time, so an answer found by one
 * counts as fresh for the other. Detector and folder state sit behind detector_mutex_, the current
 * profile and callback behind mutex_, and no method holds both at once.
 */
#include "core/profiles/profile_manager.h"

#include <exception>

#include <QLoggingCategory>

#include "platform/system.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_profile_manager, "core.profile_manager")

namespace {

std::optional<QString> chosen_folder() {
  if (auto ets2 = chosen_documents_folder(QStringLiteral("ETS2"))) return ets2;
  return chosen_documents_folder(QStringLiteral("ATS"));
}

// Takes the choice already read by the caller instead of reading it again, so chosen_in_use_ and
// game_path_ stay a matching pair even if the player saves another folder in between.
QString resolve_game_path(const std::optional<QString>& documents_folder, const std::optional<QString>& chosen) {
  if (documents_folder) return *documents_folder;
  if (chosen) {
    qCInfo(lc_profile_manager).noquote() << "[ProfileManager] Chosen game path: " + *chosen;
    return *chosen;
  }
  if (auto ets2 = SteamDetector::detect_game_documents_path(QStringLiteral("ETS2"))) {
    qCInfo(lc_profile_manager).noquote() << "[ProfileManager] Auto-detected ETS2 path: " + *ets2;
    return *ets2;
  }
  if (auto ats = SteamDetector::detect_game_documents_path(QStringLiteral("ATS"))) {
    qCInfo(lc_profile_manager).noquote() << "[ProfileManager] Auto-detected ATS path: " + *ats;
    return *ats;
  }
  const QString fallback = QString::fromStdString(platform::game_documents_dir(platform::Game::ets2));
  qCWarning(lc_profile_manager).noquote() << "[ProfileManager] Could not auto-detect game path, using default: " +
                                                 fallback;
  return fallback;
}

QString or_none(const std::optional<QString>& name) { return name ? *name : QStringLiteral("None"); }

}  // namespace

// The initialisers run in the header's member order: chosen_in_use_ reads follows_choice_,
// game_path_ needs chosen_in_use_, and detector_ needs game_path_. Reordering these members in the
// class could read one before it is set.
ProfileManager::ProfileManager(JobsStorage* storage, const std::optional<QString>& documents_folder, Clock clock)
    : storage_(storage),
      follows_choice_(!documents_folder),
      chosen_in_use_(follows_choice_ ? chosen_folder() : std::nullopt),
      game_path_(resolve_game_path(documents_folder, chosen_in_use_)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      detector_(game_path_) {
  qCInfo(lc_profile_manager).noquote() << "[ProfileManager] Initialized (game path: " + game_path_ + ")";
}

// The caller holds mutex_. The limit itself no longer counts as fresh: 4.9 s passes, 5.0 s does
// not. Without a detection age_seconds is left unwritten.
bool ProfileManager::is_fresh_locked(double* age_seconds) const {
  if (!last_detection_) return false;
  const double age = std::chrono::duration<double>(clock_() - *last_detection_).count();
  if (age_seconds) *age_seconds = age;
  return age < CACHE_TTL_SECONDS;
}

QString ProfileManager::game_path() const {
  std::lock_guard<std::mutex> lock(detector_mutex_);
  return game_path_;
}

// The caller holds detector_mutex_. Comparing choices rather than resolved paths means an
// unchanged choice, or none both times, costs no new folder detection. Clearing the choice leads
// back to auto-detection.
void ProfileManager::follow_chosen_folder_locked() const {
  if (!follows_choice_) return;
  std::optional<QString> chosen = chosen_folder();
  if (chosen == chosen_in_use_) return;
  chosen_in_use_ = std::move(chosen);
  game_path_ = resolve_game_path(std::nullopt, chosen_in_use_);
  detector_ = ProfileDetector(game_path_);
}

// Callers must have released mutex_ first: the detector reads the game's log under this lock, and
// get_current_profile would otherwise wait for it.
std::optional<DetectedProfile> ProfileManager::ask_detector() {
  std::lock_guard<std::mutex> lock(detector_mutex_);
  follow_chosen_folder_locked();
  return detector_.detect_active_profile();
}

std::optional<QString> ProfileManager::detect_profile() {
  std::optional<QString> old_name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    double age = 0;
    if (current_name_ && is_fresh_locked(&age)) {
      qCDebug(lc_profile_manager).noquote()
          << QStringLiteral("[ProfileManager] Using cached profile: %1 (age: %2s)").arg(*current_name_).arg(age, 0, 'f', 1);
      return current_name_;
    }
    old_name = current_name_;
  }
  const std::optional<DetectedProfile> found = ask_detector();
  // current_name_ and the detection time stay, so get_current_profile keeps the last known name
  // and the next call asks again.
  if (!found) {
    qCDebug(lc_profile_manager).noquote() << "[ProfileManager] No profile detected";
    return std::nullopt;
  }
  // An empty old_name differs from any name, so the first detection is registered too.
  if (found->name != old_name) {
    qCInfo(lc_profile_manager).noquote() << "[ProfileManager] Profile changed: " + or_none(old_name) + " → " + found->name;
    // A database failure ends this detection with the current profile left as it was.
    if (!switch_profile(found->name)) return std::nullopt;
  }
  // Reached for an unchanged name as well: this renews the detection time and sets the id, which
  // switch_profile does not touch.
  std::lock_guard<std::mutex> lock(mutex_);
  current_id_ = found->id;
  current_name_ = found->name;
  last_detection_ = clock_();
  return current_name_;
}

bool ProfileManager::switch_profile(const QString& profile_name) {
  qCInfo(lc_profile_manager).noquote() << "[ProfileManager] Switching to profile: " + profile_name;
  // The database comes first and without mutex_, so the periodic check never waits for it on that
  // lock, and a failure changes nothing.
  if (!get_or_create_profile(profile_name)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  current_name_ = profile_name;
  last_detection_ = clock_();
  return true;
}

std::optional<ProfileRecord> ProfileManager::get_or_create_profile(const QString& profile_name) {
  if (!storage_) return std::nullopt;
  if (std::optional<ProfileRecord> existing = storage_->get_profile_by_name(profile_name)) {
    qCDebug(lc_profile_manager).noquote() << "[ProfileManager] Profile exists: " + profile_name;
    return existing;
  }
  qCInfo(lc_profile_manager).noquote() << "[ProfileManager] Creating new profile: " + profile_name;
  const std::optional<qint64> id = storage_->create_profile(profile_name);
  if (!id) {
    qCWarning(lc_profile_manager).noquote() << "[ProfileManager] Could not create profile " + profile_name + ": " +
                                                   storage_->last_error();
    return std::nullopt;
  }
  return ProfileRecord{{"profile_id", *id},
                       {"profile_name", profile_name},
                       {"total_distance_km", 0.0},
                       {"total_deliveries", 0},
                       {"created_at", iso_local(std::chrono::system_clock::now())}};
}

std::optional<std::pair<QString, QString>> ProfileManager::check_profile_change_sync() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (is_fresh_locked(nullptr)) return std::nullopt;
  }
  const std::optional<DetectedProfile> found = ask_detector();
  if (!found) return std::nullopt;  // the detection time stays, so the next tick asks again
  std::optional<QString> old_name;
  ChangeCallback callback;
  {
    // Old name, new values and callback are taken in one locked step. The callback then runs
    // unlocked, so it may call get_current_profile or set_on_profile_changed without a deadlock on
    // the non-recursive mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    old_name = current_name_;
    current_id_ = found->id;
    current_name_ = found->name;
    last_detection_ = clock_();
    callback = on_changed_;
  }
  // The first profile seen is stored but not reported, as it replaced nothing.
  if (!old_name || *old_name == found->name) return std::nullopt;
  qCWarning(lc_profile_manager).noquote() << "[ProfileManager] 🔄 PROFILE CHANGED: " + *old_name + " → " + found->name;
  if (callback) {
    try {
      callback(*old_name, found->name);
    } catch (const std::exception& e) {
      qCCritical(lc_profile_manager).noquote() << QStringLiteral("[ProfileManager] Callback error: %1").arg(e.what());
    } catch (...) {
      qCCritical(lc_profile_manager).noquote() << "[ProfileManager] Callback error: unknown exception";
    }
  }
  return std::make_pair(*old_name, found->name);
}

std::optional<QString> ProfileManager::get_current_profile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_name_;
}

std::optional<QString> ProfileManager::get_current_profile_id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_id_;
}

void ProfileManager::set_on_profile_changed(ChangeCallback callback) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    on_changed_ = std::move(callback);
  }
  qCInfo(lc_profile_manager).noquote() << "[ProfileManager] Profile change callback registered";
}

void ProfileManager::invalidate_cache() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Name and id stay, so the next detection can still tell a switch from the same profile.
    last_detection_.reset();
  }
  qCDebug(lc_profile_manager).noquote() << "[ProfileManager] Cache invalidated";
}

QList<DetectedProfile> ProfileManager::get_all_profiles() const {
  std::lock_guard<std::mutex> lock(detector_mutex_);
  follow_chosen_folder_locked();
  return detector_.get_all_profiles();
}

}  // namespace halv
