/*
 * Picks folders from environment variables, treating an empty variable like an unset one and
 * falling back to the next source.
 */
#include "platform/app_paths.h"

#include <cstdlib>

#include "platform/system.h"

namespace platform {

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  // getenv gives null for an unset name, and a std::string must not be built from null, hence the
  // test.
  return v ? std::string(v) : std::string();
}
}  // namespace

std::string local_app_data_dir() {
  const std::string local = env("LOCALAPPDATA");
  if (!local.empty()) return local;
  return user_data_dir();
}

std::string temp_dir() {
  for (const char* name : {"TEMP", "TMPDIR"}) {
    const std::string v = env(name);
    if (!v.empty()) return v;
  }
  return "/tmp";
}

std::string cache_dir() {
  const std::string xdg = env("XDG_CACHE_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;  // a relative value is to be ignored
  return home_dir() + "/.cache";
}

bool runs_installers() { return false; }

}  // namespace platform
