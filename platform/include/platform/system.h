#pragma once
// Clocks, identifiers, folders and debugger output for code that must not call the OS itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Milliseconds of a monotonic clock. A host process may replace it (tests) by defining
// `extern "C" uint64_t nimbrel_platform_tick_override(void)` and exporting it.
uint64_t tick_ms();
// Milliseconds and seconds since the Unix epoch.
uint64_t unix_ms();
int64_t unix_seconds();

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime local_time();

void sleep_ms(unsigned ms);

// 16 random bytes with the version-4 and variant bits set.
std::array<uint8_t, 16> random_uuid();

enum class Game { ets2, ats };
// Folder where the game keeps profiles and game.log.txt (may not exist).
std::string game_documents_dir(Game game);
// $XDG_DATA_HOME, else ~/.local/share.
std::string user_data_dir();
std::string home_dir();

// Full path of the shared object or program that contains `address_in_module`, links resolved;
// empty on failure.
std::string module_path(const void* address_in_module);

// Fault injection for tests: true when the host process exports
// `extern "C" int nimbrel_platform_test_fault(const char* point)` and it answers non-zero.
bool test_fault(const char* point);

// Gives the heap's free memory back to the system (a departed client's queue, say), where the
// allocator would otherwise keep it.
void release_free_memory();
// Blocks of at least `bytes` are taken from the system for themselves and given back the moment
// they are freed, instead of being kept in the heap for reuse. Without it a heap that once saw a
// block that large serves the next ones from memory it then keeps (a client's 16 MB frames stay
// resident after the client has gone). Applies to the whole process.
void return_large_blocks_on_free(std::size_t bytes);

// Flushes an open file's data (`fd`, as QFile::handle gives it) to the disk. False with `error`
// set when the disk refuses it.
bool sync_file_data(int fd, std::string* error);
// Makes the entries of `folder` (a file just renamed into it) durable. False with `error` set.
bool sync_folder(const std::string& folder, std::string* error);

// What names a file on its disk whatever its path (device and inode; volume and file index on
// Windows): a file deleted and made anew, or another one renamed over it (a restore, a sync
// tool), has another identity. Nothing when `path` names no file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t node = 0;
};
inline bool operator==(const FileIdentity& a, const FileIdentity& b) { return a.device == b.device && a.node == b.node; }
inline bool operator!=(const FileIdentity& a, const FileIdentity& b) { return !(a == b); }
std::optional<FileIdentity> file_identity(const std::string& path);

// One line to the debugger output (stderr here).
void debug_output(const std::string& text);

}  // namespace platform
