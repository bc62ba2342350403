#pragma once
// Which game profile the player uses and what it is called. The game keeps one folder per
// profile under "profiles" in its documents folder, named by the hex digits of the profile's
// name, and logs the active profile's folder in game.log.txt.
#include <optional>

#include <QHash>
#include <QList>
#include <QString>

namespace halv {

struct DetectedProfile {
  QString id;    // the profile folder's name (hex digits)
  QString name;  // display name
  bool operator==(const DetectedProfile&) const = default;
};

// Finds the games' folders. "ETS2" selects Euro Truck Simulator 2, anything else American
// Truck Simulator.
class SteamDetector {
 public:
  static inline const QString ETS2_APP_ID = QStringLiteral("227300");
  static inline const QString ATS_APP_ID = QStringLiteral("270880");
  static inline const QString ETS2_FOLDER = QStringLiteral("Euro Truck Simulator 2");
  static inline const QString ATS_FOLDER = QStringLiteral("American Truck Simulator");

  static QString folder_name(const QString& game);
  // The folders that may be the game's documents folder on this system, in the order looked at.
  static QStringList documents_candidates(const QString& game);
  // The game's documents folder (profiles, game.log.txt), or nothing when none exists.
  static std::optional<QString> detect_game_documents_path(const QString& game);
  // The game's installation folder in a Steam library, or nothing: the folder the library's
  // appmanifest_<appid>.acf names (or, in a library whose "apps" entry lists the game, the
  // game's own folder name), and only a folder that holds the game's program. Steam keeps
  // folders it did not install or no longer has; those are passed over.
  static std::optional<QString> detect_game_install_path(const QString& game);
  // Library folders listed in a libraryfolders.vdf text, in file order.
  static QStringList parse_library_folders(const QString& vdf_text);
};

class ProfileDetector {
 public:
  explicit ProfileDetector(const QString& documents_folder);

  const QString& documents_folder() const { return documents_folder_; }
  QString log_file() const;

  // The profile named by the newest profile line among the log's last 1000 lines. Asked every
  // few seconds: what it finds (no log, a log without a profile, a profile) is logged when it
  // changes, not at every ask.
  std::optional<DetectedProfile> detect_active_profile();
  // One entry per profile folder, in the order the folder lists them.
  QList<DetectedProfile> get_all_profiles() const;

 private:
  // Logs `line` unless it is the problem logged last; a profile found ends the problem.
  void report_problem(QtMsgType type, const QString& line);

  QString documents_folder_;
  QString last_reported_id_;
  QString last_problem_;
};

// The game's documents folder the player chose in the folders dialog (game "ETS2" or "ATS"), or
// nothing when none is set. Read afresh at every call, so a folder is used from its save on.
std::optional<QString> chosen_documents_folder(const QString& game);

// The display name of a profile id: the id's hex digits decoded as UTF-8 when that gives a
// readable text, a text that is not hex as it is, else the name in the profile's info.sii.
std::optional<QString> get_profile_name_from_id(const QString& profile_id,
                                                const std::optional<QString>& game_folder = std::nullopt);

using ProfileNameCache = QHash<QString, std::optional<QString>>;
// As above, remembering every answer (a missing name too) in the caller's cache.
std::optional<QString> get_profile_name_cached(const QString& profile_id, ProfileNameCache& cache,
                                               const std::optional<QString>& game_folder = std::nullopt);

// The name derived from a profile id as the log names it: its digits as ASCII bytes, the id
// itself when they give nothing readable.
QString profile_name_from_log_id(const QString& profile_id);

// True for a name that, joined to a folder, stays a direct child of it.
bool is_bare_folder_name(const QString& name);

}  // namespace halv
