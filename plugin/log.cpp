#include "log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/system.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nimbrel {

namespace {

// Opening and closing are serialised, so two threads logging the first line at once cannot
// both open (and empty) the file.
std::atomic<FILE*> g_log_file{nullptr};
std::mutex g_open_mutex;
const void* g_module_address = nullptr;

constexpr int kFlushEvery = 100;

// The file stops growing here (any local client can make the plug-in log); the last line
// says so. Room is kept for that line.
constexpr uint64_t kMaxLogBytes = uint64_t{64} << 20;
constexpr uint64_t kLastLineRoom = 256;

// The lines since the file's last write, in the order they were logged, with what the flush
// rule and the cap count. They reach the file at the flush points, when the buffer is full,
// and at the library's unload (as stdio's own buffer would at exit).
struct PendingLines {
  // Held for a line's copy, and for the file's write at the flush points. The game thread logs
  // several lines in some frames: one lock a line, where stdio's own lock and two shared
  // counters took four locked instructions.
  std::mutex lock;
  char bytes[16 << 10];
  std::size_t used = 0;
  int lines = 0;        // since the last flush
  uint64_t stored = 0;  // counted against the cap, for the file open now
  bool capped = false;

  // Under `lock`, as every member below.
  void Append(FILE* file, const char* text, std::size_t n) {
    if (n > sizeof bytes - used) WriteOut(file);
    if (n > sizeof bytes) {
      std::fwrite(text, 1, n, file);
      return;
    }
    std::memcpy(bytes + used, text, n);
    used += n;
  }
  void WriteOut(FILE* file) {
    if (used > 0) std::fwrite(bytes, 1, used, file);
    used = 0;
  }
  void Flush(FILE* file) {
    WriteOut(file);
    std::fflush(file);
  }
  // Counts `n` bytes against the cap; false when they no longer fit. The first text that
  // finds the cap reached is replaced by the last line.
  bool Reserve(FILE* file, std::size_t n) {
    if (capped) return false;
    if (stored + n <= kMaxLogBytes - kLastLineRoom) {
      stored += n;
      return true;
    }
    capped = true;
    const platform::LocalTime now = platform::local_time();
    char line[128];
    const int length = std::snprintf(line, sizeof line,
                                     "[%02d:%02d:%02d.%03d] Log file reached its size limit (64 MiB); further lines are dropped\n",
                                     now.hour, now.minute, now.second, now.millisecond);
    if (length > 0) Append(file, line, static_cast<std::size_t>(length));
    Flush(file);
    return false;
  }

  ~PendingLines() {
    std::lock_guard<std::mutex> guard(lock);
    if (FILE* file = g_log_file.load(std::memory_order_acquire)) Flush(file);
  }
};
PendingLines g_pending;

// The bytes a text takes in the file: Windows' text mode stores each line feed as CR LF.
std::size_t StoredBytes(const char* text, std::size_t length) {
#ifdef _WIN32
  return length + static_cast<std::size_t>(std::count(text, text + length, '\n'));
#else
  (void)text;
  return length;
#endif
}

// A line that holds any of these is flushed at once.
constexpr std::string_view kFlushKeywords[] = {"ERROR",        "WARNING", "CRITICAL", "[ANTI-CHEAT]",
                                               "===",          "IsValid", "Offset",   "initialized"};

// Which keyword (1-based) starts with this byte; 0 for none.
constexpr auto kKeywordByFirst = [] {
  std::array<uint8_t, 256> table{};
  for (std::size_t k = 0; k < std::size(kFlushKeywords); ++k) {
    table[static_cast<unsigned char>(kFlushKeywords[k][0])] = static_cast<uint8_t>(k + 1);
  }
  return table;
}();
static_assert([] {
  for (std::size_t k = 0; k < std::size(kFlushKeywords); ++k) {
    if (kKeywordByFirst[static_cast<unsigned char>(kFlushKeywords[k][0])] != k + 1) return false;
  }
  return true;
}(), "every keyword needs a first letter of its own");

// Whether the keyword whose first letter stands at `i` follows in full.
inline bool KeywordAt(std::string_view message, std::size_t i) {
  const uint8_t keyword = kKeywordByFirst[static_cast<unsigned char>(message[i])];
  if (keyword == 0) return false;
  const std::string_view word = kFlushKeywords[keyword - 1];
  return message.size() - i >= word.size() && message[i + 1] == word[1] &&
         std::memcmp(message.data() + i, word.data(), word.size()) == 0;
}

// Whether a keyword starts anywhere in [from, to) of the message (it may run on past `to`).
// One pass: only where a keyword's first letter stands is the keyword compared. Sixteen bytes
// at a time where the machine has the instructions for it.
bool KeywordStartsIn(std::string_view message, std::size_t from, std::size_t to) {
  std::size_t i = from;
#if defined(__SSE2__)
  static_assert(std::size(kFlushKeywords) == 8);
  const __m128i first[8] = {
      _mm_set1_epi8(kFlushKeywords[0][0]), _mm_set1_epi8(kFlushKeywords[1][0]), _mm_set1_epi8(kFlushKeywords[2][0]),
      _mm_set1_epi8(kFlushKeywords[3][0]), _mm_set1_epi8(kFlushKeywords[4][0]), _mm_set1_epi8(kFlushKeywords[5][0]),
      _mm_set1_epi8(kFlushKeywords[6][0]), _mm_set1_epi8(kFlushKeywords[7][0])};
  for (; i + 16 <= to; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(message.data() + i));
    __m128i hits = _mm_cmpeq_epi8(bytes, first[0]);
    for (int k = 1; k < 8; ++k) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, first[k]));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
      if (KeywordAt(message, i + static_cast<std::size_t>(__builtin_ctz(mask)))) return true;
    }
  }
#endif
  for (; i < to; ++i) {
    if (KeywordAt(message, i)) return true;
  }
  return false;
}

bool ShouldFlush(std::string_view message) { return KeywordStartsIn(message, 0, message.size()); }

constexpr std::size_t kLongestKeyword = [] {
  std::size_t n = 0;
  for (const std::string_view word : kFlushKeywords) n = std::max(n, word.size());
  return n;
}();

// Whether the format's own text holds a keyword, remembered for each format. A format is a
// literal of this library (-Wformat-nonliteral keeps it so), so its address names its text.
// Each entry is the format's address times two plus the answer, in one word: a thread reads
// either a whole entry or none it can use, and the answer is found again.
std::atomic<std::uintptr_t> g_format_keywords[64];

bool FormatHoldsKeyword(const char* format) {
  const auto address = reinterpret_cast<std::uintptr_t>(format);
  std::atomic<std::uintptr_t>& entry = g_format_keywords[(address ^ (address >> 6)) % std::size(g_format_keywords)];
  const std::uintptr_t known = entry.load(std::memory_order_relaxed);
  if (known >> 1 == address) return (known & 1) != 0;
  const bool keyword = ShouldFlush(format);
  // An address with its top bit set has no room for the answer: asked again each time.
  if (address >> (sizeof address * 8 - 1) == 0) entry.store(address << 1 | (keyword ? 1 : 0), std::memory_order_relaxed);
  return keyword;
}

// printf's conversions for the texts and integers that most lines carry, formatted without
// printf: a frame may log several lines. At anything else (flags, width, precision, reals,
// pointers, hex) the caller starts again with vsnprintf. The result is vsnprintf's, cut to
// `capacity` - 1 bytes and NUL-terminated.
enum class Conversion { text, int_, uint, long_, ulong, llong, ullong, size, percent };

bool NextConversion(const char*& f, Conversion* out) {
  // `f` stands after a '%'.
  switch (*f) {
    case 's': ++f; *out = Conversion::text; return true;
    case 'd': ++f; *out = Conversion::int_; return true;
    case 'u': ++f; *out = Conversion::uint; return true;
    case '%': ++f; *out = Conversion::percent; return true;
    case 'z':
      if (f[1] != 'u') return false;
      f += 2;
      *out = Conversion::size;
      return true;
    case 'l':
      if (f[1] == 'l') {
        if (f[2] == 'd') { f += 3; *out = Conversion::llong; return true; }
        if (f[2] == 'u') { f += 3; *out = Conversion::ullong; return true; }
        return false;
      }
      if (f[1] == 'd') { f += 2; *out = Conversion::long_; return true; }
      if (f[1] == 'u') { f += 2; *out = Conversion::ulong; return true; }
      return false;
    default: return false;
  }
}

class Writer {
 public:
  Writer(char* out, std::size_t capacity) : out_(out), end_(out + capacity - 1), at_(out) {}
  void Put(const char* text, std::size_t n) {
    const std::size_t room = static_cast<std::size_t>(end_ - at_);
    if (n > room) n = room;
    std::memcpy(at_, text, n);
    at_ += n;
  }
  std::size_t At() const { return static_cast<std::size_t>(at_ - out_); }
  bool Full() const { return at_ == end_; }
  template <class T>
  void PutInteger(T value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    Put(digits, static_cast<std::size_t>(result.ptr - digits));
  }
  std::size_t Finish() {
    *at_ = '\0';
    return static_cast<std::size_t>(at_ - out_);
  }

 private:
  char* out_;
  char* end_;
  char* at_;
};

// Where the texts given for %s stand in a message, for the flush check: a keyword the format's
// own text does not hold must touch one of them. Integers print only digits and a leading
// '-', and no keyword runs through either, so they take no part.
struct TextSpans {
  static constexpr std::size_t kMax = 8;
  std::size_t begin[kMax];
  std::size_t end[kMax];
  std::size_t count = 0;
  bool overflow = false;  // more texts than this holds: the whole message is searched

  void Add(std::size_t from, std::size_t to) {
    if (count == kMax) {
      overflow = true;
      return;
    }
    begin[count] = from;
    end[count] = to;
    ++count;
  }
};

// False, with `out` to be written anew, at the first conversion it does not know. `cut`: the
// message did not fit.
bool FormatSimple(char* out, std::size_t capacity, const char* format, va_list args, std::size_t* length,
                  TextSpans* texts, bool* cut) {
  Writer w(out, capacity);
  for (const char* f = format;;) {
    const char* percent = std::strchr(f, '%');
    if (!percent) {
      w.Put(f, std::strlen(f));
      break;
    }
    w.Put(f, static_cast<std::size_t>(percent - f));
    f = percent + 1;
    Conversion c;
    if (!NextConversion(f, &c)) return false;
    switch (c) {
      case Conversion::text: {
        const char* text = va_arg(args, const char*);
        if (!text) text = "(null)";
        const std::size_t from = w.At();
        w.Put(text, std::strlen(text));
        texts->Add(from, w.At());
        break;
      }
      case Conversion::int_: w.PutInteger(va_arg(args, int)); break;
      case Conversion::uint: w.PutInteger(va_arg(args, unsigned)); break;
      case Conversion::long_: w.PutInteger(va_arg(args, long)); break;
      case Conversion::ulong: w.PutInteger(va_arg(args, unsigned long)); break;
      case Conversion::llong: w.PutInteger(va_arg(args, long long)); break;
      case Conversion::ullong: w.PutInteger(va_arg(args, unsigned long long)); break;
      case Conversion::size: w.PutInteger(va_arg(args, std::size_t)); break;
      case Conversion::percent: w.Put("%", 1); break;
    }
  }
  *cut = w.Full();
  *length = w.Finish();
  return true;
}

// The flush check of a message that FormatSimple wrote in full: the format's own text, then
// where a keyword could start that reaches into one of the texts.
bool ShouldFlushFormatted(std::string_view message, const char* format, const TextSpans& texts) {
  if (texts.overflow) return ShouldFlush(message);
  if (FormatHoldsKeyword(format)) return true;
  for (std::size_t i = 0; i < texts.count; ++i) {
    const std::size_t from = texts.begin[i] >= kLongestKeyword ? texts.begin[i] - (kLongestKeyword - 1) : 0;
    if (KeywordStartsIn(message, from, texts.end[i])) return true;
  }
  return false;
}

// "[HH:MM:SS.mmm] " in front of every line.
constexpr std::size_t kStampSize = 15;

// "00" to "99", for the stamp's fields two digits at a time.
constexpr auto kTwoDigits = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// `value` (0..99) as two digits.
void PutTwo(char* at, int value) { std::memcpy(at, &kTwoDigits[2 * static_cast<std::size_t>(value)], 2); }

std::size_t PutStamp(char* line, std::size_t capacity, const platform::LocalTime& now) {
  if (now.hour < 0 || now.hour > 99 || now.minute < 0 || now.minute > 99 || now.second < 0 || now.second > 99 ||
      now.millisecond < 0 || now.millisecond > 999) {
    const int n = std::snprintf(line, capacity, "[%02d:%02d:%02d.%03d] ", now.hour, now.minute, now.second,
                                now.millisecond);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  line[0] = '[';
  PutTwo(line + 1, now.hour);
  line[3] = ':';
  PutTwo(line + 4, now.minute);
  line[6] = ':';
  PutTwo(line + 7, now.second);
  line[9] = '.';
  line[10] = static_cast<char>('0' + now.millisecond / 100);
  PutTwo(line + 11, now.millisecond % 100);
  line[13] = ']';
  line[14] = ' ';
  return kStampSize;
}

// Unbuffered: the lines wait in PendingLines, so a flush is one write of them all, where
// stdio's own 4 KiB buffer split it into a write of whole blocks and one of the rest.
FILE* OpenForWriting(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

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
  {
    std::lock_guard<std::mutex> lines(g_pending.lock);
    g_pending.stored = 0;  // a new, empty file
    g_pending.capped = false;
    g_log_file.store(file, std::memory_order_release);
  }
  return file != nullptr;
}

void Log(const char* format, ...) {
  const platform::LocalTime now = platform::local_time();
  if (!OpenLog()) return;
  // Stamp and message are written straight into the line, in one pass each.
  constexpr std::size_t kMessageSize = 1024;
  char line[kMessageSize + 64];
  const std::size_t stamp = PutStamp(line, sizeof line, now);
  char* message = line + stamp;
  std::size_t message_length = 0;
  TextSpans texts;
  bool cut = false;
  va_list args;
  va_start(args, format);
  va_list simple_args;
  va_copy(simple_args, args);
  const bool simple = FormatSimple(message, kMessageSize, format, simple_args, &message_length, &texts, &cut);
  va_end(simple_args);
  if (!simple) {
    if (std::vsnprintf(message, kMessageSize, format, args) < 0) message[0] = '\0';
    // A NUL inside the message (a %c of 0) ends the line there.
    message_length = std::strlen(message);
  }
  va_end(args);
  const std::string_view text(message, message_length);
  const bool keyword = simple && !cut ? ShouldFlushFormatted(text, format, texts) : ShouldFlush(text);
  message[message_length] = '\n';
  const std::size_t length = stamp + message_length + 1;
  // A whole line at a time: lines from the game and the server thread never interleave.
  std::lock_guard<std::mutex> guard(g_pending.lock);
  FILE* const file = g_log_file.load(std::memory_order_acquire);  // null: closed meanwhile
  if (!file || !g_pending.Reserve(file, StoredBytes(line, length))) return;
  g_pending.Append(file, line, length);
  if (keyword || ++g_pending.lines >= kFlushEvery) {
    g_pending.Flush(file);
    g_pending.lines = 0;
  }
}

void LogRaw(const char* text) {
  std::lock_guard<std::mutex> guard(g_pending.lock);
  FILE* const file = g_log_file.load(std::memory_order_acquire);
  const std::size_t length = std::strlen(text);
  if (!file || !g_pending.Reserve(file, StoredBytes(text, length))) return;
  g_pending.Append(file, text, length);
  g_pending.Flush(file);
}

void FlushLog() {
  std::lock_guard<std::mutex> guard(g_pending.lock);
  if (FILE* file = g_log_file.load(std::memory_order_acquire)) g_pending.Flush(file);
}

void CloseLog() {
  std::lock_guard<std::mutex> guard(g_open_mutex);
  FILE* file = nullptr;
  {
    std::lock_guard<std::mutex> lines(g_pending.lock);
    file = g_log_file.exchange(nullptr, std::memory_order_acq_rel);
    if (file) g_pending.WriteOut(file);
  }
  if (file) std::fclose(file);
}

}  // namespace nimbrel
