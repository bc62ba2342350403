/*
 * Turns shell folders, environment variables and Win32 error codes into std::string values. A
 * missing folder or unset variable gives an empty string.
 */
#include "win_util.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>

namespace platform::win {

std::string known_folder(const KNOWNFOLDERID& id) {
  PWSTR wide = nullptr;
  std::string result;
  // Without KF_FLAG_DONT_VERIFY the call fails when the folder does not exist.
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &wide)) && wide) {
    const int bytes = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminating null, so 1 means empty text; a five-letter ASCII path
    // gives 6 and is cut back to 5 below.
    if (bytes > 1) {
      result.resize(static_cast<std::size_t>(bytes));
      WideCharToMultiByte(CP_ACP, 0, wide, -1, result.data(), bytes, nullptr, nullptr);
      result.resize(static_cast<std::size_t>(bytes - 1));
    }
  }
  // Runs after a failed lookup too; CoTaskMemFree accepts null.
  CoTaskMemFree(wide);
  return result;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string error_text(const char* what, DWORD code) {
  char buffer[256] = {};
  // Inserts stay unexpanded because no arguments are passed for them.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                           sizeof buffer, nullptr);
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ')) buffer[--n] = '\0';
  return std::string(what) + ": " + (n ? buffer : "error") + " (" + std::to_string(code) + ")";
}

}  // namespace platform::win
