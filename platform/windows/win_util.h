#pragma once
// Small helpers shared by the Windows implementations of the platform interfaces.
#include <windows.h>
#include <shtypes.h>

#include <string>

namespace platform::win {

// A folder known to the shell (FOLDERID_*), in the system's ANSI code page; empty when the
// shell cannot give it (the folder missing or not configured).
std::string known_folder(const KNOWNFOLDERID& id);

// The environment variable, empty when unset.
std::string env(const char* name);

// "text: <system message> (<code>)" for a Win32 error code.
std::string error_text(const char* what, DWORD code);

// A function that the host program exports (tests replace clocks and game memory this way).
template <class Fn>
Fn host_export(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(nullptr), name)));
}

}  // namespace platform::win
