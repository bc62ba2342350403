/*
 * Finds the per-user data and temporary folders, asking the environment first for the former and
 * the system first for the latter.
 */
#include "platform/app_paths.h"

#include <windows.h>
#include <knownfolders.h>

#include "win_util.h"

namespace platform {

std::string local_app_data_dir() {
  const std::string local = win::env("LOCALAPPDATA");
  return local.empty() ? win::known_folder(FOLDERID_LocalAppData) : local;
}

std::string temp_dir() {
  char path[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof path, path);
  // A result above the buffer size is the length needed; path then holds no usable text.
  if (n == 0 || n > sizeof path) return win::env("TEMP");
  std::string dir(path, n);
  if (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();  // keep "C:\"
  return dir;
}

std::string cache_dir() { return temp_dir(); }

bool runs_installers() { return true; }

}  // namespace platform
