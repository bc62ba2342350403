#pragma once
// Starting the application when the user logs on: a per-user autostart entry named
// "NimbrelHalv" that runs the application's executable.
#include <QString>

namespace halv {

inline constexpr const char* AUTOSTART_NAME = "NimbrelHalv";

// True when the entry exists (whatever it holds).
bool is_autostart_enabled();
bool set_autostart(bool enabled);
// `executable` empty: this program's own path.
bool enable_autostart(const QString& executable = QString());
bool disable_autostart();

}  // namespace halv
