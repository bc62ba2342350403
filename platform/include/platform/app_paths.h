#pragma once
// Folders of the desktop application that Windows takes from its environment.
#include <string>

namespace platform {

// The per-user application data folder (%LOCALAPPDATA% on Windows): $LOCALAPPDATA when set,
// else $XDG_DATA_HOME, else ~/.local/share.
std::string local_app_data_dir();

// The temporary folder (%TEMP% on Windows): $TEMP when set, else $TMPDIR, else /tmp.
std::string temp_dir();

}  // namespace platform
