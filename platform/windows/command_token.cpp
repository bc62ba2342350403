/*
 * Supplies the command token, from the environment if set there, otherwise from a file in the
 * user's application data folder. For the file, the folders are made first; then the shared
 * read-or-create routine gets read_token and write_token to work with. A new token reaches its
 * final name only as a complete file, so processes starting together settle on one value. Failures
 * come back as text in the result's error.
 */
#include "platform/command_token.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "../common/token_text.h"
#include "platform/app_paths.h"
#include "win_util.h"

namespace platform {

namespace {

// Reading stops here, so only the file's first 256 bytes can count towards the token.
constexpr std::size_t kMaxFileBytes = 256;

// Draws batches from the system generator until out has its full length. On failure out may hold a
// partial token and must not be used.
bool random_token(std::string* out, std::string* error) {
  out->clear();
  unsigned char bytes[64];
  while (out->size() < kCommandTokenLength) {
    const NTSTATUS status = BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      *error = "BCryptGenRandom failed (" + std::to_string(static_cast<long>(status)) + ")";
      return false;
    }
    token_text::append_from_random(bytes, sizeof bytes, kCommandTokenLength, out);
  }
  return true;
}

// Creates the missing folders of `dir`. New folders take the inherited ACL of the per-user
// application data folder, which grants the user (and the system) alone.
bool make_dirs(const std::string& dir, std::string* error) {
  // Starts past the part that cannot be created. For "C:\Users\me" pos is 2, the bare "C:" is
  // skipped, then "C:\Users" and "C:\Users\me" are tried; for "\\srv\share\a" it is 11, just after
  // the share.
  std::size_t pos = 0;
  if (dir.size() >= 2 && dir[1] == ':') pos = 2;                           // C:
  else if (dir.rfind("\\\\", 0) == 0) pos = dir.find('\\', dir.find('\\', 2) + 1);  // \\server\share
  for (; pos != std::string::npos && pos <= dir.size(); ++pos) {
    // The end of the string counts as a separator, so the last folder is made without a trailing
    // slash.
    if (pos != dir.size() && dir[pos] != '\\' && dir[pos] != '/') continue;
    const std::string folder = dir.substr(0, pos);
    if (folder.empty() || (folder.size() == 2 && folder[1] == ':')) continue;
    if (!CreateDirectoryA(folder.c_str(), nullptr)) {
      const DWORD code = GetLastError();
      if (code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED) {
        *error = win::error_text(("CreateDirectory " + folder).c_str(), code);
        return false;
      }
      // Access denied on a folder above ours is fine when it exists (a share root, say).
      const DWORD attributes = GetFileAttributesA(folder.c_str());
      // A plain file of that name also reports "already exists", hence the check for a folder.
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = win::error_text(("CreateDirectory " + folder).c_str(), code);
        return false;
      }
    }
  }
  return true;
}

using token_text::ReadResult;

ReadResult read_token(const std::string& path, std::string* token, std::string* error) {
  // Sharing deletion lets another process move or replace the file while it is read here.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Only an absent file counts as missing; an absent folder is a failure, as load_command_token
    // makes the folders beforehand.
    if (code == ERROR_FILE_NOT_FOUND) return ReadResult::missing;
    *error = win::error_text(("open " + path).c_str(), code);
    return ReadResult::failed;
  }
  char buffer[kMaxFileBytes];
  DWORD got = 0;
  const BOOL ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr);
  // Taken before CloseHandle, which may overwrite it.
  const DWORD code = GetLastError();
  CloseHandle(file);
  if (!ok) {
    *error = win::error_text(("read " + path).c_str(), code);
    return ReadResult::failed;
  }
  const std::string_view text = token_text::first_line(std::string_view(buffer, got));
  if (text.empty()) return ReadResult::empty;
  // Copied, because text points into the local buffer.
  token->assign(text);
  return ReadResult::ok;
}

// Writes a new token beside `path` and moves it in place in one step: without replacing when
// no file exists (the first of two racing writers wins, the other reads the winner's value),
// replacing when an empty file is to go.
bool write_token(const std::string& path, bool replace, std::string* error) {
  std::string token;
  if (!random_token(&token, error)) return false;
  std::string suffix;  // unique per writer, threads of one process included
  if (!random_token(&suffix, error)) return false;
  const std::string temp = path + ".new." + std::to_string(GetCurrentProcessId()) + "." + suffix;
  // CREATE_NEW refuses an existing file, so another writer's temporary file is never overwritten.
  HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = win::error_text(("create " + temp).c_str(), GetLastError());
    return false;
  }
  const std::string line = token + "\n";
  DWORD written = 0;
  bool ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) && written == line.size();
  // The call stands left of "ok" so that it runs even after a failed write; CloseHandle below
  // likewise. Flushing comes before the move, so the final name does not appear ahead of the data.
  ok = FlushFileBuffers(file) && ok;
  const DWORD code = GetLastError();
  ok = CloseHandle(file) && ok;
  if (!ok) {
    *error = win::error_text(("write " + temp).c_str(), code);
    DeleteFileA(temp.c_str());
    return false;
  }
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExA(temp.c_str(), path.c_str(), flags)) {
    const DWORD move_error = GetLastError();
    DeleteFileA(temp.c_str());
    // Losing the race counts as success: a token file is there, though not with this token, so the
    // caller has to read the value back.
    if (!replace && (move_error == ERROR_ALREADY_EXISTS || move_error == ERROR_FILE_EXISTS)) return true;
    *error = win::error_text(("move " + temp).c_str(), move_error);
    return false;
  }
  return true;
}

}  // namespace

std::string command_token_path() { return local_app_data_dir() + "\\NimbrelHalv\\command_token"; }

CommandToken load_command_token() {
  CommandToken result;
  // A token from the environment is taken as it stands, and no file or folder is touched.
  if (const char* env = std::getenv("NIMBREL_WS_TOKEN"); env && *env) {
    result.value = env;
    result.from_environment = true;
    return result;
  }
  // Checked before the path is built: with an empty folder it would begin with a backslash and
  // point at the root of the current drive.
  if (local_app_data_dir().empty()) {
    result.error = "no local application data folder (LOCALAPPDATA)";
    return result;
  }
  result.path = command_token_path();
  const std::size_t slash = result.path.find_last_of("\\/");
  if (slash != std::string::npos && slash > 0 && !make_dirs(result.path.substr(0, slash), &result.error)) {
    return result;
  }
  token_text::read_or_create({read_token, write_token}, &result);
  return result;
}

}  // namespace platform
