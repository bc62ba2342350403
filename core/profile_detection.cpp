/*
 * Finds a truck game's documents folder and its Steam installation, and works out which player
 * profile is active. The profile id is taken from the newest matching line near the end of the
 * game's log; it is usually the profile's name written as hex digits, so it is decoded first, and
 * the profile's own info.sii is read where decoding gives nothing readable. Folder searches try a
 * fixed order of candidates and return the first that passes, or nullopt. ProfileDetector
 * remembers the last problem and the last id it reported, so calling it repeatedly logs changes
 * and not every call.
 */
#include "core/profile_detection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include "app/settings_manager.h"
#include "platform/game_folders.h"
#include "platform/system.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_steam, "core.steam_detector")
Q_LOGGING_CATEGORY(lc_profile_detector, "core.profile_detector")

namespace {

// Counted from the end of the log: of 2500 lines, indexes 1500 to 2499 are searched. The file is
// still read whole; this bounds the pattern matching.
constexpr int kLogLinesExamined = 1000;

// ASCII hex digits only, and empty text is refused. QByteArray::fromHex skips characters it does
// not know, so callers must check here first or an ordinary folder name would decode to nonsense.
bool is_hex(const QString& text) {
  if (text.isEmpty()) return false;
  for (const QChar c : text)
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
  return true;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Links are followed, so a link to a folder counts as one.
bool is_dir(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

// UTF-8 with the bytes that do not decode dropped. False (and a debug line) when unreadable.
bool read_text(const QString& path, QString* out, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = file.errorString();
    return false;
  }
  const QByteArray bytes = file.readAll();
  // readAll returns whatever it got before a failure, so the error has to be checked afterwards.
  // On either failure *out is left as it was.
  if (file.error() != QFileDevice::NoError) {
    *error = file.errorString();
    return false;
  }
  *out = QString::fromUtf8(bytes);
  // Each undecodable sequence became U+FFFD in the step above. Removing them lets a log with a few
  // broken bytes still be searched.
  out->remove(QChar::ReplacementCharacter);
  return true;
}

// The ETS2 profiles folder when no usable game folder is known.
std::optional<QString> default_ets2_profiles() {
  // Documents folders come before Steam's, and the first that exists wins.
  for (const std::string& root : platform::documents_roots()) {
    const QString candidate = qs(root) + "/" + SteamDetector::ETS2_FOLDER + "/profiles";
    if (is_dir(candidate)) return candidate;
  }
  for (const std::string& root : platform::steam_roots()) {
    const QString candidate = qs(root) + "/steamapps/common/" + SteamDetector::ETS2_FOLDER + "/profiles";
    if (is_dir(candidate)) return candidate;
  }
  return std::nullopt;
}

// A folder passed in replaces the setting, even when it is empty; the setting is read only for
// nullopt. From /a/b the search goes to /a/b/profiles, then /a/profiles, in case the folder given
// lies inside the game's folder, then the defaults.
std::optional<QString> find_profiles_folder(const std::optional<QString>& game_folder) {
  const QString folder = game_folder ? *game_folder : chosen_documents_folder(QStringLiteral("ETS2")).value_or(QString());
  if (folder.isEmpty() || !is_dir(folder)) {
    if (auto found = default_ets2_profiles()) return found;
    qCDebug(lc_profile_detector).noquote() << "[ProfileName] Cannot find ETS2 profiles directory";
    return std::nullopt;
  }
  const QString own = folder + "/profiles";
  if (is_dir(own)) return own;
  const QString parents = QFileInfo(folder).absolutePath() + "/profiles";
  if (is_dir(parents)) return parents;
  return default_ets2_profiles();
}

}  // namespace

// Any game other than "ETS2" reads the ATS setting. A value of blanks counts as unset, and the
// folder is not checked to exist.
std::optional<QString> chosen_documents_folder(const QString& game) {
  const QString key = game == u"ETS2" ? QStringLiteral("folders.ets2_path") : QStringLiteral("folders.ats_path");
  const QString folder = get_settings().get(key).toString().trimmed();
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

// For names read from files or ids that are about to be joined to a path: a separator, a drive
// colon or ".." would lead out of the intended folder.
bool is_bare_folder_name(const QString& name) {
  if (name.isEmpty() || name == u"." || name == u"..") return false;
  for (const QChar c : name)
    if (c == u'/' || c == u'\\' || c == u':' || c.unicode() == 0) return false;
  return true;
}

QString SteamDetector::folder_name(const QString& game) { return game == u"ETS2" ? ETS2_FOLDER : ATS_FOLDER; }

QStringList SteamDetector::documents_candidates(const QString& game) {
  QStringList candidates;
  for (const std::string& root : platform::documents_roots()) candidates << qs(root) + "/" + folder_name(game);
  return candidates;
}

// Existence is enough here; what the folder holds is not checked.
std::optional<QString> SteamDetector::detect_game_documents_path(const QString& game) {
  for (const QString& candidate : documents_candidates(game)) {
    if (is_dir(candidate)) {
      qCInfo(lc_steam).noquote() << "[SteamDetector] Found " + game + " documents: " + candidate;
      return candidate;
    }
  }
  qCWarning(lc_steam).noquote() << "[SteamDetector] Could not find " + game + " documents folder";
  return std::nullopt;
}

// The value may contain escaped characters, so a backslash followed by a quote does not end it.
// Doubled backslashes are then halved: D:\\Games in the file becomes D:\Games. Folders are
// returned in file order, which the caller relies on to pair them with their blocks.
QStringList SteamDetector::parse_library_folders(const QString& vdf_text) {
  static const QRegularExpression path_entry(QStringLiteral(R"re("path"\s+"((?:[^"\\]|\\.)*)")re"));
  QStringList folders;
  for (auto it = path_entry.globalMatch(vdf_text); it.hasNext();) {
    QString folder = it.next().captured(1);
    folder.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    folders << folder;
  }
  return folders;
}

// Gathers the libraries, then makes three passes from the strongest evidence to the weakest: the
// folder named by a manifest, the usual folder in a library that lists the game, the usual folder
// anywhere. Each pass covers all libraries before the next begins, so a manifest in the last
// library beats a plain folder in the first. Every pass requires the executable to be present.
std::optional<QString> SteamDetector::detect_game_install_path(const QString& game) {
  const bool ets2 = game == u"ETS2";
  const QString name = folder_name(game);
  const QString app_id = ets2 ? ETS2_APP_ID : ATS_APP_ID;
  const QString executable = qs(platform::game_executable(ets2));
  // Steam's own folders and the libraries they list, each once (~/.steam/steam is usually a link).
  struct Library {
    QString folder;
    bool lists_game = false;  // its "apps" entry names the game
  };
  QList<Library> libraries;
  QStringList seen;
  const auto add = [&](const QString& folder, bool lists_game) {
    // Resolves links so that two paths to one library compare equal. It is empty for a path that
    // does not exist, which drops libraries on drives that are not connected.
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty()) return;
    const qsizetype at = seen.indexOf(real);
    if (at >= 0) {
      // Steam's root is added first as not listing the game, and its own file may name it again
      // with the game listed. The flag must be merged, or the second mention would be lost.
      libraries[at].lists_game = libraries[at].lists_game || lists_game;
      return;
    }
    // Both lists grow together, so an index found in seen is valid in libraries.
    seen << real;
    libraries.append({folder, lists_game});
  };
  static const QRegularExpression path_entry(QStringLiteral(R"re("path"\s+")re"));
  for (const std::string& root : platform::steam_roots()) {
    add(qs(root), false);
    const QString vdf = qs(root) + "/steamapps/libraryfolders.vdf";
    if (!QFileInfo::exists(vdf)) continue;
    QString text, error;
    if (!read_text(vdf, &text, &error)) {
      qCDebug(lc_steam).noquote() << "[SteamDetector] Cannot read " + vdf + ": " + error;
      continue;
    }
    // Each library's block runs from its "path" to the next one; its "apps" list names the
    // games installed there.
    const QStringList folders = parse_library_folders(text);
    QStringList blocks = text.split(path_entry);
    // The piece before the first "path" belongs to no library. Without removing it, each folder
    // would be paired with the block of the one before.
    if (!blocks.isEmpty()) blocks.removeFirst();
    // [^}]* keeps the match inside the braces of "apps", so the id is not picked up from a later
    // part of the block.
    const QRegularExpression listed(QStringLiteral(R"re("apps"\s*\{[^}]*"%1")re").arg(app_id));
    for (qsizetype i = 0; i < folders.size(); ++i)
      add(folders[i], i < blocks.size() && listed.match(blocks[i]).hasMatch());
  }
  const auto holds_game = [&](const QString& folder) { return QFileInfo(folder + "/" + executable).isFile(); };
  // The folder Steam installed the game in, as its manifest names it.
  const auto manifest_folder = [&](const QString& library) -> QString {
    QString text, error;
    // No readable manifest just means this library has no answer, and the pass moves on.
    if (!read_text(library + "/steamapps/appmanifest_" + app_id + ".acf", &text, &error)) return {};
    static const QRegularExpression install_dir(QStringLiteral(R"re("installdir"\s+"([^"]*)")re"));
    const QRegularExpressionMatch m = install_dir.match(text);
    return m.hasMatch() && is_bare_folder_name(m.captured(1)) ? library + "/steamapps/common/" + m.captured(1) : QString();
  };
  for (const Library& library : libraries) {
    const QString named = manifest_folder(library.folder);
    if (!named.isEmpty() && holds_game(named)) {
      qCInfo(lc_steam).noquote() << "[SteamDetector] Found " + game + " installation via its Steam manifest: " + named;
      return named;
    }
  }
  for (const Library& library : libraries) {
    const QString candidate = library.folder + "/steamapps/common/" + name;
    if (library.lists_game && holds_game(candidate)) {
      qCInfo(lc_steam).noquote() << "[SteamDetector] Found " + game + " installation via Steam Library: " + candidate;
      return candidate;
    }
  }
  for (const Library& library : libraries) {
    const QString candidate = library.folder + "/steamapps/common/" + name;
    if (holds_game(candidate)) {
      qCInfo(lc_steam).noquote() << "[SteamDetector] Found " + game + " installation in a Steam library: " + candidate;
      return candidate;
    }
    if (is_dir(candidate))
      qCInfo(lc_steam).noquote() << "[SteamDetector] Passed over " + candidate + ": it does not hold the game (" +
                                        executable + ")";
  }
  qCWarning(lc_steam).noquote() << "[SteamDetector] Could not find " + game + " installation folder";
  return std::nullopt;
}

ProfileDetector::ProfileDetector(const QString& documents_folder) : documents_folder_(documents_folder) {}

QString ProfileDetector::log_file() const { return documents_folder_ + "/game.log.txt"; }

// Keeps ASCII only: "4D6178" gives "Max", while "4DC3A978" gives "Mx" because both bytes of the é
// are dropped. Text that is not whole hex pairs, or that leaves nothing after trimming, comes back
// unchanged, so a non-empty id never yields an empty name.
QString profile_name_from_log_id(const QString& profile_id) {
  if (profile_id.size() % 2 != 0 || !is_hex(profile_id)) return profile_id;
  const QByteArray bytes = QByteArray::fromHex(profile_id.toLatin1());
  QString name;
  for (const char b : bytes) {
    // char may be signed, in which case 0xC3 would be -61 and pass the test for bytes above 127.
    const auto u = static_cast<unsigned char>(b);
    if (u == 0 || u > 127) continue;
    name += QChar(u);
  }
  name = name.trimmed();
  return name.isEmpty() ? profile_id : name;
}

std::optional<DetectedProfile> ProfileDetector::detect_active_profile() {
  const QString path = log_file();
  if (!QFileInfo(path).isFile()) {
    report_problem(QtWarningMsg, "game.log.txt not found at: " + path);
    return std::nullopt;
  }
  QString text, error;
  if (!read_text(path, &text, &error)) {
    report_problem(QtCriticalMsg, "Error detecting profile: " + error);
    return std::nullopt;
  }
  QStringList lines = text.split(u'\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();  // the final line break ends a line
  // Tried in this order on each line. The last one accepts any run of hex digits after [profile],
  // so it demands at least 16 to pass over short words such as "fade".
  static const QRegularExpression patterns[] = {
      QRegularExpression(QStringLiteral(R"(profiles[/\\]([0-9A-Fa-f]+)[/\\]profile\.sii)")),
      QRegularExpression(QStringLiteral(R"(profiles[/\\]([0-9A-Fa-f]+)[/\\]save)")),
      QRegularExpression(QStringLiteral(R"(\[profile\].*?([0-9A-Fa-f]{16,}))"),
                         QRegularExpression::CaseInsensitiveOption),
  };
  const qsizetype first = std::max<qsizetype>(0, lines.size() - kLogLinesExamined);
  QString id;
  // Goes backwards so that the latest mention wins. The line counts before the pattern: a save
  // path on the last line beats a profile.sii on an earlier one.
  for (qsizetype i = lines.size() - 1; i >= first && id.isEmpty(); --i) {
    for (const QRegularExpression& pattern : patterns) {
      const QRegularExpressionMatch match = pattern.match(lines[i]);
      if (match.hasMatch()) {
        id = match.captured(1);
        break;
      }
    }
  }
  if (id.isEmpty()) {
    report_problem(QtWarningMsg, QStringLiteral("No profile ID found in game.log.txt"));
    return std::nullopt;
  }
  // Forgotten on success, so the same problem is logged again if it returns.
  last_problem_.clear();
  const QString name = profile_name_from_log_id(id);
  if (id != last_reported_id_) {
    qCInfo(lc_profile_detector).noquote() << "✅ Detected active profile: " + name + " (" + id.left(12) + "...)";
    last_reported_id_ = id;
  }
  return DetectedProfile{id, name};
}

// Logs a problem once for as long as it stays the same; a different text, such as another path, is
// logged at once.
void ProfileDetector::report_problem(QtMsgType type, const QString& line) {
  if (line == last_problem_) return;
  last_problem_ = line;
  last_reported_id_.clear();  // a profile found after it is news again
  if (type == QtCriticalMsg) qCCritical(lc_profile_detector).noquote() << line;
  else qCWarning(lc_profile_detector).noquote() << line;
}

// Every subfolder becomes an entry, in no particular order; one whose name cannot be found shows
// its id instead.
QList<DetectedProfile> ProfileDetector::get_all_profiles() const {
  QList<DetectedProfile> profiles;
  const QDir folder(documents_folder_ + "/profiles");
  if (!folder.exists()) return profiles;
  const QStringList entries = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QString& id : entries) {
    const std::optional<QString> name = get_profile_name_from_id(id, documents_folder_);
    profiles.append(DetectedProfile{id, name.value_or(id)});
  }
  return profiles;
}

// Unlike profile_name_from_log_id this decodes as UTF-8, so "4DC3A978" gives "Méx". An id that is
// not hex is taken to be the name already. Hex of odd length, or hex that decodes to something
// unreadable, is looked up as a folder, and nullopt means that failed too.
std::optional<QString> get_profile_name_from_id(const QString& profile_id, const std::optional<QString>& game_folder) {
  if (profile_id.isEmpty()) return std::nullopt;
  if (profile_id.size() % 2 == 0 && is_hex(profile_id)) {
    QString decoded = QString::fromUtf8(QByteArray::fromHex(profile_id.toLatin1()));
    decoded.remove(QChar::ReplacementCharacter);
    // One unprintable character rejects the whole text: "0102" decodes to two control characters,
    // so its name is sought in info.sii.
    bool readable = !decoded.trimmed().isEmpty();
    // By code point: a character outside the basic plane (an emoji) is two UTF-16 halves, and
    // neither half on its own is printable.
    for (const char32_t c : decoded.toUcs4())
      if (!QChar::isPrint(c) && !QChar::isSpace(c)) readable = false;
    if (readable) return decoded.trimmed();
  }
  if (!is_hex(profile_id)) return profile_id;

  const std::optional<QString> profiles = find_profiles_folder(game_folder);
  if (!profiles) return std::nullopt;
  // The id may come from a database or a log: it names a folder only as a bare folder name.
  if (!is_bare_folder_name(profile_id)) return std::nullopt;
  const QString info = *profiles + "/" + profile_id + "/info.sii";
  if (!QFileInfo(info).isFile()) return std::nullopt;
  QString text, error;
  if (!read_text(info, &text, &error)) {
    qCDebug(lc_profile_detector).noquote() << "[ProfileName] Cannot read " + info + ": " + error;
    return std::nullopt;
  }
  static const QRegularExpression profile_name(QStringLiteral(R"re(profile_name\s*:\s*"([^"]*)")re"));
  static const QRegularExpression plain_name(QStringLiteral(R"re(name\s*:\s*"([^"]*)")re"));
  // The specific key is sought through the whole file before the looser one gets a turn.
  for (const QRegularExpression* pattern : {&profile_name, &plain_name}) {
    const QRegularExpressionMatch match = pattern->match(text);
    if (match.hasMatch()) return match.captured(1);
  }
  return std::nullopt;
}

// Failures are cached as well, so an id without a name does not cost a folder search on each call;
// it stays nameless until its entry is removed. The key is the id alone, so one cache should serve
// one game folder.
std::optional<QString> get_profile_name_cached(const QString& profile_id, ProfileNameCache& cache,
                                               const std::optional<QString>& game_folder) {
  if (profile_id.isEmpty()) return std::nullopt;
  const auto it = cache.constFind(profile_id);
  if (it != cache.constEnd()) return *it;
  const std::optional<QString> name = get_profile_name_from_id(profile_id, game_folder);
  cache.insert(profile_id, name);
  return name;
}

}  // namespace halv
