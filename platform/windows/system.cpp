#include "platform/system.h"

#include <windows.h>
#include <bcrypt.h>
#include <knownfolders.h>
#include <malloc.h>

#include <cstdio>
#include <ctime>
#include <random>

#include "win_util.h"

namespace platform {

namespace {
using TickOverride = uint64_t (*)();

// 100-ns intervals between 1601-01-01 (file time) and 1970-01-01 (Unix time).
constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ULL;
}  // namespace

uint64_t tick_ms() {
  static const TickOverride fn = win::host_export<TickOverride>("nimbrel_platform_tick_override");
  if (fn) return fn();
  return GetTickCount64();
}

uint64_t unix_ms() {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  const uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (t - kUnixEpochInFileTime) / 10000u;
}

int64_t unix_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

LocalTime local_time() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

void sleep_ms(unsigned ms) { Sleep(ms); }

std::array<uint8_t, 16> random_uuid() {
  std::array<uint8_t, 16> bytes{};
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<uint8_t>(rd());
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

std::string home_dir() {
  const std::string profile = win::env("USERPROFILE");
  return profile.empty() ? win::known_folder(FOLDERID_Profile) : profile;
}

// The user's Documents folder, which holds the games' own folders; empty when the shell has none.
std::string user_data_dir() { return win::known_folder(FOLDERID_Documents); }

std::string game_documents_dir(Game game) {
  const std::string documents = user_data_dir();
  if (documents.empty()) return {};
  return documents + (game == Game::ets2 ? "\\Euro Truck Simulator 2" : "\\American Truck Simulator");
}

std::string module_path(const void* address_in_module) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address_in_module), &module)) {
    return {};
  }
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(module, path, sizeof path);
  if (n == 0 || n >= sizeof path) return {};  // failed, or cut to fit
  return std::string(path, n);
}

bool test_fault(const char* point) {
  using FaultHook = int (*)(const char*);
  static const FaultHook fn = win::host_export<FaultHook>("nimbrel_platform_test_fault");
  return fn && fn(point) != 0;
}

void release_free_memory() { _heapmin(); }

// The process heap already takes blocks above its own limit (about 1 MiB) straight from the
// system and gives them back when they are freed.
void return_large_blocks_on_free(std::size_t) {}

std::optional<FileIdentity> file_identity(const std::string& path) {
  // Paths are in the ANSI code page here, as the other folders of this layer.
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

void debug_output(const std::string& text) { OutputDebugStringA(text.c_str()); }

}  // namespace platform
