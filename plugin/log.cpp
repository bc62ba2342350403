#include "log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/system.h"

namespace nimbrel {

namespace {

// Lines are written without a lock; only opening and closing are serialised, so two threads
// logging the first line at once cannot both open (and empty) the file.
std::atomic<FILE*> g_log_file{nullptr};
std::mutex g_open_mutex;
std::atomic<int> g_line_counter{0};
const void* g_module_address = nullptr;

constexpr int kFlushEvery = 100;

// The file stops growing here (any local client can make the plug-in log); the last line
// says so. Room is kept for that line.
constexpr uint64_t kMaxLogBytes = uint64_t{64} << 20;
constexpr uint64_t kLastLineRoom = 256;
std::atomic<uint64_t> g_bytes_written{0};
std::atomic<bool> g_capped{false};

// Counts `bytes` against the cap; false when they no longer fit. The first caller that finds
// the cap reached writes the last line.
bool Reserve(FILE* file, std::size_t bytes) {
  if (g_capped.load(std::memory_order_relaxed)) return false;
  if (g_bytes_written.fetch_add(bytes, std::memory_order_relaxed) + bytes <= kMaxLogBytes - kLastLineRoom) return true;
  if (!g_capped.exchange(true)) {
    const platform::LocalTime now = platform::local_time();
    // Formatted first and written in one call, like every line: mingw's fprintf writes piecemeal,
    // so other threads' lines could land inside it.
    char line[128];
    const int length = std::snprintf(line, sizeof line,
                                     "[%02d:%02d:%02d.%03d] Log file reached its size limit (64 MiB); further lines are dropped\n",
                                     now.hour, now.minute, now.second, now.millisecond);
    if (length > 0) std::fwrite(line, 1, static_cast<std::size_t>(length), file);
    std::fflush(file);
  }
  return false;
}
// The bytes a text takes in the file: Windows' text mode stores each line feed as CR LF.
std::size_t StoredBytes(const char* text, std::size_t length) {
#ifdef _WIN32
  return length + static_cast<std::size_t>(std::count(text, text + length, '\n'));
#else
  (void)text;
  return length;
#endif
}

constexpr const char* kFlushKeywords[] = {"ERROR",        "WARNING", "CRITICAL", "[ANTI-CHEAT]",
                                          "===",          "IsValid", "Offset",   "initialized"};

bool ShouldFlush(const char* message) {
  for (const char* keyword : kFlushKeywords) {
    if (std::strstr(message, keyword)) return true;
  }
  return false;
}

FILE* OpenForWriting(const std::string& path) { return std::fopen(path.c_str(), "w"); }

}  // namespace

void SetModuleAddress(const void* address) { g_module_address = address; }

void DebugOut(const char* text) {
  platform::debug_output("[Nimbrel Halvesta] ");
  platform::debug_output(text ? text : "");
  platform::debug_output("\n");
}

void DebugPrintf(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  platform::debug_output(buffer);
  platform::debug_output("\n");
}

namespace {

// The first of the log's places that can be opened (each emptied), or null.
FILE* OpenLogFile() {
  FILE* file = nullptr;
  const std::string data_dir = platform::user_data_dir();
  if (!data_dir.empty()) {
    if ((file = OpenForWriting(platform::game_documents_dir(platform::Game::ets2) + "/nimbrel_sdk.log"))) {
      DebugOut("Log file opened: ETS2");
      return file;
    }
    if ((file = OpenForWriting(platform::game_documents_dir(platform::Game::ats) + "/nimbrel_sdk.log"))) {
      DebugOut("Log file opened: ATS");
      return file;
    }
    DebugOut("Failed to open log file in Documents folder.");
  }
  const std::string module = platform::module_path(g_module_address ? g_module_address
                                                                     : reinterpret_cast<const void*>(&OpenLog));
  if (module.empty()) {
    DebugOut("GetModuleFileNameA failed while trying to open log file.");
    return nullptr;
  }
  const std::size_t slash = module.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? std::string() : module.substr(0, slash + 1);
  if ((file = OpenForWriting(dir + "nimbrel_sdk.log"))) {
    DebugOut("Log file opened in module directory.");
    return file;
  }
  DebugOut("Failed to open log file in module directory.");
  return nullptr;
}

}  // namespace

bool OpenLog() {
  if (g_log_file.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> guard(g_open_mutex);
  if (g_log_file.load(std::memory_order_acquire)) return true;
  FILE* file = OpenLogFile();
  g_bytes_written.store(0, std::memory_order_relaxed);  // a new, empty file
  g_capped.store(false, std::memory_order_relaxed);
  g_log_file.store(file, std::memory_order_release);
  return file != nullptr;
}

void Log(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);

  const platform::LocalTime now = platform::local_time();
  if (!OpenLog()) return;
  FILE* file = g_log_file.load(std::memory_order_acquire);
  char line[sizeof message + 32];
  const int length = std::snprintf(line, sizeof line, "[%02d:%02d:%02d.%03d] %s\n", now.hour, now.minute, now.second,
                                   now.millisecond, message);
  if (length <= 0 || !Reserve(file, StoredBytes(line, static_cast<std::size_t>(length)))) return;
  // One write per line: lines from the game and the server thread never interleave.
  std::fwrite(line, 1, static_cast<std::size_t>(length), file);
  const int count = g_line_counter.fetch_add(1) + 1;
  if (ShouldFlush(message) || count >= kFlushEvery) {
    std::fflush(file);
    g_line_counter.store(0);
  }
}

void LogRaw(const char* text) {
  FILE* file = g_log_file.load(std::memory_order_acquire);
  if (!file || !Reserve(file, StoredBytes(text, std::strlen(text)))) return;
  std::fputs(text, file);
  std::fflush(file);
}

void FlushLog() {
  if (FILE* file = g_log_file.load(std::memory_order_acquire)) std::fflush(file);
}

void CloseLog() {
  std::lock_guard<std::mutex> guard(g_open_mutex);
  FILE* file = g_log_file.exchange(nullptr, std::memory_order_acq_rel);
  if (file) std::fclose(file);
}

}  // namespace nimbrel
