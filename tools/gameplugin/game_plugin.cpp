/*
 * Copies one plug-in file into the plug-in folder of each detected game, or deletes it from there.
 * Installing and removing walk the list of folders the caller passes and both take the target from
 * placed_plugin_path, so a removal looks exactly where an installation wrote. Nothing is printed
 * here: lines for the user collect in the caller's two lists, and the return value is 0 or 1.
 */
#include "game_plugin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "core/profile_detection.h"
#include "platform/game_folders.h"

namespace halv {

namespace {

QString no_game_line() {
  QStringList roots;
  for (const std::string& root : platform::steam_roots()) roots << QString::fromStdString(root);
  return QStringLiteral("No game folder found: neither %1 nor %2 is in a Steam library of this user (looked in %3 "
                        "and the libraries they list). Install the game with Steam first.")
      .arg(SteamDetector::ETS2_FOLDER, SteamDetector::ATS_FOLDER, roots.join(QStringLiteral(", ")));
}

}  // namespace

// A game that is not detected is left out, so the list may be empty; install_plugin and
// remove_plugin turn that into a failure.
QList<GameFolder> find_game_folders() {
  QList<GameFolder> games;
  for (const QString& game : {QStringLiteral("ETS2"), QStringLiteral("ATS")}) {
    if (const auto folder = SteamDetector::detect_game_install_path(game))
      games.append({SteamDetector::folder_name(game), *folder});
  }
  return games;
}

// Only the file name of plugin_file is kept: folder "/g" and plug-in "/opt/x/P.so" give
// "/g/bin/linux_x64/plugins/P.so".
QString placed_plugin_path(const GameFolder& game, const QString& plugin_file) {
  return game.folder + QStringLiteral("/bin/linux_x64/plugins/") + QFileInfo(plugin_file).fileName();
}

int install_plugin(const QString& plugin_file, const QList<GameFolder>& games, QStringList* out, QStringList* err) {
  QFile source(plugin_file);
  if (!source.open(QIODevice::ReadOnly)) {
    *err << QStringLiteral("Cannot read the plug-in %1: %2").arg(plugin_file, source.errorString());
    return 1;
  }
  // Read once, before any game folder is touched, so each game gets the same bytes.
  const QByteArray bytes = source.readAll();
  if (games.isEmpty()) {
    *err << no_game_line();
    return 1;
  }
  // A failure in one game is counted and the loop goes on, so the other game is still served.
  int failures = 0;
  for (const GameFolder& game : games) {
    const QString target = placed_plugin_path(game, plugin_file);
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
      *err << QStringLiteral("%1: cannot create %2").arg(game.game, QFileInfo(target).absolutePath());
      ++failures;
      continue;
    }
    // A new file renamed over the old one: a game that has the old library loaded keeps its copy.
    QSaveFile file(target);
    // A short write counts as a failure too. The mode (0755) is set before commit(), so the
    // library never appears under its final name without it; if a step fails, the target stays as
    // it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                             QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                             QFileDevice::ExeOther) ||
        !file.commit()) {
      *err << QStringLiteral("%1: cannot write %2: %3").arg(game.game, target, file.errorString());
      ++failures;
      continue;
    }
    *out << QStringLiteral("%1: placed the plug-in as %2").arg(game.game, target);
  }
  return failures == 0 ? 0 : 1;
}

int remove_plugin(const QString& plugin_file, const QList<GameFolder>& games, QStringList* out, QStringList* err) {
  if (games.isEmpty()) {
    *err << no_game_line();
    return 1;
  }
  int failures = 0;
  for (const GameFolder& game : games) {
    const QString target = placed_plugin_path(game, plugin_file);
    // Nothing to remove is not a failure, so a second removal still returns 0.
    if (!QFileInfo::exists(target)) {
      *out << QStringLiteral("%1: no plug-in to remove at %2").arg(game.game, target);
      continue;
    }
    QFile file(target);
    if (!file.remove()) {
      *err << QStringLiteral("%1: cannot remove %2: %3").arg(game.game, target, file.errorString());
      ++failures;
      continue;
    }
    *out << QStringLiteral("%1: removed %2").arg(game.game, target);
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace halv
