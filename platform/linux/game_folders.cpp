/*
 * Builds the Linux paths where the game's user files, Steam installation and binary may lie, from
 * the home folder, the XDG settings and user-dirs.dirs. It does not check that a returned folder
 * exists, so the lists are candidates for the caller to probe. A documents folder that cannot be
 * determined comes back empty, and documents_roots() then leaves it out.
 */
#include "platform/game_folders.h"

#include <cstdlib>
#include <fstream>

#include "platform/system.h"

namespace platform {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string config_dir() {
  const std::string xdg = env("XDG_CONFIG_HOME");
  return xdg.empty() ? home_dir() + "/.config" : xdg;
}

}  // namespace

std::string user_documents_dir() {
  // user-dirs.dirs holds shell assignments such as XDG_DOCUMENTS_DIR="$HOME/Dokumenty".
  std::ifstream in(config_dir() + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // With a home of /home/u, "$HOME/Dokumenty" becomes /home/u/Dokumenty. The quotes must be gone
    // by now, or the prefix would not match.
    if (value.compare(0, 5, "$HOME") == 0) value = home_dir() + value.substr(5);
    if (value.empty() || value.front() != '/') return {};  // only absolute folders are meaningful
    return value;
  }
  // A missing file ends here too: getline fails at once on a stream that did not open.
  return {};
}

std::vector<std::string> documents_roots() {
  std::vector<std::string> roots{user_data_dir(), home_dir() + "/Documents"};
  const std::string chosen = user_documents_dir();
  if (!chosen.empty()) roots.push_back(chosen);
  return roots;
}

std::vector<std::string> steam_roots() {
  return {home_dir() + "/.steam/steam", home_dir() + "/.local/share/Steam",
          home_dir() + "/.var/app/com.valvesoftware.Steam/.local/share/Steam"};
}

std::string game_executable(bool ets2) { return ets2 ? "bin/linux_x64/eurotrucks2" : "bin/linux_x64/amtrucks"; }

}  // namespace platform
