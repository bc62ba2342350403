#pragma once
// Folders of the desktop application that Windows takes from its environment.
#include <string>

namespace platform {

// The per-user application data folder (%LOCALAPPDATA% on Windows): $LOCALAPPDATA when set,
// else $XDG_DATA_HOME, else ~/.local/share.
std::string local_app_data_dir();

// The temporary folder (%TEMP% on Windows): $TEMP when set, else $TMPDIR, else /tmp.
std::string temp_dir();

// The per-user folder for files that may be made again (downloads): $XDG_CACHE_HOME, else
// ~/.cache; the temporary folder on Windows.
std::string cache_dir();

// Whether the installers (.exe) an update may come as can run here: Windows only.
bool runs_installers();

}  // namespace platform
