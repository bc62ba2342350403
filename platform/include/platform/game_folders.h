#pragma once
// Where a game and its documents may live. Windows takes these from the registry and the
// shell folders; Linux from the home folder, the XDG user folders and Steam's own folders.
// Every answer follows HOME and XDG_*, so tests point them at a temporary tree.
#include <string>
#include <vector>

namespace platform {

// Folders that may hold a game's documents folder (the game's folder name is appended by the
// caller), most likely first: where the Linux games keep profiles (~/.local/share), then
// ~/Documents, then the documents folder the user chose (XDG_DOCUMENTS_DIR of user-dirs.dirs,
// $HOME expanded). None of them is checked for existence.
std::vector<std::string> documents_roots();

// The documents folder the user chose (XDG_DOCUMENTS_DIR), empty when it is not configured.
std::string user_documents_dir();

// Steam's own folders (~/.steam/steam, ~/.local/share/Steam, and Flatpak Steam's
// ~/.var/app/com.valvesoftware.Steam/.local/share/Steam), the "InstallPath" of Windows.
std::vector<std::string> steam_roots();

// The game's program inside its installation folder ("bin/linux_x64/eurotrucks2" for Euro
// Truck Simulator 2): a folder without it is no installation of the game. `ets2` false: American
// Truck Simulator.
std::string game_executable(bool ets2);

}  // namespace platform
