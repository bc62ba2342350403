#pragma once
// Puts the plug-in where the Linux games load plug-ins from, "bin/linux_x64/plugins" in the
// game's folder, and takes it away again.
#include <QString>
#include <QStringList>

namespace halv {

struct GameFolder {
  QString game;    // display name, "Euro Truck Simulator 2"
  QString folder;  // the game's installation folder
};

// The game folders found in this user's Steam libraries, Euro Truck Simulator 2 first.
QList<GameFolder> find_game_folders();

// The file the game loads: "<game>/bin/linux_x64/plugins/<name of plugin_file>".
QString placed_plugin_path(const GameFolder& game, const QString& plugin_file);

// Each returns 0 when every game found was handled; lines for the user go to *out, failures to
// *err. No game folder found is a failure with a line that says where it looked.
int install_plugin(const QString& plugin_file, const QList<GameFolder>& games, QStringList* out, QStringList* err);
int remove_plugin(const QString& plugin_file, const QList<GameFolder>& games, QStringList* out, QStringList* err);

}  // namespace halv
