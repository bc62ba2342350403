#include "platform/system.h"

#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace platform {

namespace {

using TickFn = uint64_t (*)();

// The coarse clock is read without a system call at a few nanoseconds a time; its step of a
// few milliseconds is finer than the Windows tick count's.
uint64_t CoarseTick() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The host's replacement is looked for at the first tick; from then on the clock is one
// indirect call (the game thread asks for a tick dozens of times a frame).
uint64_t ResolveTick();
std::atomic<TickFn> g_tick{ResolveTick};

uint64_t ResolveTick() {
  auto fn = reinterpret_cast<TickFn>(dlsym(RTLD_DEFAULT, "nimbrel_platform_tick_override"));
  if (!fn) fn = CoarseTick;
  g_tick.store(fn, std::memory_order_relaxed);
  return fn();
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

uint64_t tick_ms() { return g_tick.load(std::memory_order_relaxed)(); }

uint64_t unix_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

int64_t unix_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

LocalTime local_time() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Converting to local time takes the time-zone lock: done once per second and thread, as
  // the log stamps every line with it.
  thread_local time_t cached_second = -1;
  thread_local tm parts{};
  if (ts.tv_sec != cached_second) {
    localtime_r(&ts.tv_sec, &parts);
    cached_second = ts.tv_sec;
  }
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                   parts.tm_min,         parts.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
}

void sleep_ms(unsigned ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

std::array<uint8_t, 16> random_uuid() {
  std::array<uint8_t, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < bytes.size()) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<uint8_t>(rd());
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

std::string home_dir() {
  std::string home = env("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir ? pw->pw_dir : "";
  return {};
}

std::string user_data_dir() {
  const std::string xdg = env("XDG_DATA_HOME");
  if (!xdg.empty()) return xdg;
  return home_dir() + "/.local/share";
}

std::string game_documents_dir(Game game) {
  return user_data_dir() + (game == Game::ets2 ? "/Euro Truck Simulator 2" : "/American Truck Simulator");
}

std::string module_path(const void* address_in_module) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(address_in_module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !info.dli_fname)
    return {};
  // The program itself has no name in the loader's list (dladdr then gives argv[0], a bare name
  // when started through PATH, which would resolve in the current folder): the kernel's link
  // names the real file.
  if (map && map->l_name && map->l_name[0] == '\0') {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) return std::string(buffer, static_cast<size_t>(n));
  }
  // A library is named by the path it was loaded from, which may be a link or relative: the
  // files beside it are beside the real one.
  char* real = realpath(info.dli_fname, nullptr);
  if (!real) return info.dli_fname;
  std::string path(real);
  std::free(real);
  return path;
}

bool test_fault(const char* point) {
  using FaultHook = int (*)(const char*);
  static const FaultHook fn = reinterpret_cast<FaultHook>(dlsym(RTLD_DEFAULT, "nimbrel_platform_test_fault"));
  return fn && fn(point) != 0;
}

void debug_output(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

bool sync_file_data(int fd, std::string* error) {
  if (fdatasync(fd) == 0) return true;
  if (error) *error = std::strerror(errno);
  return false;
}

bool sync_folder(const std::string& folder, std::string* error) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  const bool ok = fsync(fd) == 0;
  if (!ok && error) *error = std::strerror(errno);
  close(fd);
  return ok;
}

void release_free_memory() { malloc_trim(0); }

void return_large_blocks_on_free(std::size_t bytes) {
  // glibc otherwise raises both limits after every large block it frees: the next blocks of
  // that size then come from a thread's heap, whose top malloc_trim never gives back. Fixed at
  // the pair glibc itself would settle on for `bytes`.
  const int threshold = static_cast<int>(std::min<std::size_t>(bytes, 1u << 30));
  mallopt(M_MMAP_THRESHOLD, threshold);
  mallopt(M_TRIM_THRESHOLD, 2 * threshold);
}

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace platform
