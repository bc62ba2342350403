#include "memory_offsets.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/system.h"

namespace nimbrel {

namespace {

constexpr const char* kDefaultFileName = "nimbrel_memory_offsets.json";
// The longest path the version-specific name may take (the Windows path limit, kept so that
// both ports look for the same files).
constexpr std::size_t kMaxPathChars = 259;
// An entry is a key of at most a few dozen characters and a number; anything far longer is not
// an entry and is skipped whole rather than read in pieces.
constexpr std::size_t kMaxLineChars = 1023;

struct OffsetKey {
  std::string_view key;
  uint64_t MemoryOffsets::*field;
};

constexpr OffsetKey kKeys[] = {
#define NIMBREL_OFFSET_KEY(key) {#key, &MemoryOffsets::key},
    NIMBREL_MEMORY_OFFSET_FIELDS(NIMBREL_OFFSET_KEY)
#undef NIMBREL_OFFSET_KEY
};
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == 44);

// Folder holding the game folders ("Documents"); empty when it cannot be determined.
std::string DocumentsDir() {
  const std::string ets2 = platform::game_documents_dir(platform::Game::ets2);
  const std::string suffix = "/Euro Truck Simulator 2";
  std::string docs = ets2.substr(0, ets2.size() - suffix.size());
  // Without a home folder and without XDG_DATA_HOME the platform answers with a path relative to
  // the root, which is no user's folder.
  if (platform::home_dir().empty() && docs == "/.local/share") return {};
  return docs;
}

std::string_view TrimLeft(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

// Leading digits of `s` in `base`; false when there is none or the number exceeds 64 bits
// (an offset that does not fit is no offset; it is skipped rather than stored cut).
bool ReadDigits(std::string_view s, int base, uint64_t* out) {
  uint64_t value = 0;
  std::size_t used = 0;
  for (char c : s) {
    const int d = DigitValue(c, base);
    if (d < 0) break;
    const uint64_t b = static_cast<uint64_t>(base);
    if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / b) return false;
    value = value * b + static_cast<uint64_t>(d);
    ++used;
  }
  if (used == 0) return false;
  *out = value;
  return true;
}

// "0x1F" hexadecimal, "-5" signed decimal (kept as its 64-bit pattern), else unsigned decimal;
// reading stops at the first character that does not fit the form.
bool ParseNumber(std::string_view value, uint64_t* out) {
  if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    return ReadDigits(value.substr(2), 16, out);
  }
  if (value.front() == '-') {
    uint64_t magnitude = 0;
    if (!ReadDigits(value.substr(1), 10, &magnitude)) return false;
    if (magnitude > (uint64_t{1} << 63)) return false;  // below INT64_MIN
    *out = uint64_t{0} - magnitude;
    return true;
  }
  if (value.front() == '+') value.remove_prefix(1);
  return ReadDigits(value, 10, out);
}

void ParseLine(std::string_view line, MemoryOffsets* offsets) {
  line = TrimRight(TrimLeft(line, " \t"), " \t");
  if (line.empty() || line.front() == '#' || line.front() == '/') return;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view key = TrimRight(TrimLeft(line.substr(0, colon), " \t\""), " \t\"");
  const std::string_view value = TrimRight(TrimLeft(line.substr(colon + 1), " \t\""), " \t\",");
  if (value.empty()) return;
  uint64_t number = 0;
  if (!ParseNumber(value, &number)) return;
  for (const OffsetKey& k : kKeys) {
    if (k.key == key) {
      offsets->*k.field = number;
      return;
    }
  }
}

bool CanOpen(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace

std::string GetDefaultOffsetsPath() {
  const std::string docs = DocumentsDir();
  if (docs.empty()) return kDefaultFileName;
  return docs + "/Euro Truck Simulator 2/" + kDefaultFileName;
}

bool LoadOffsetsFile(const char* path, MemoryOffsets* offsets) {
  if (!offsets) return false;
  const std::string file = (path && *path) ? std::string(path) : GetDefaultOffsetsPath();
  std::FILE* f = std::fopen(file.c_str(), "r");
  if (!f) return false;
  char buffer[kMaxLineChars + 2];
  while (std::fgets(buffer, sizeof buffer, f)) {
    std::size_t n = std::strlen(buffer);
    const bool whole = (n > 0 && buffer[n - 1] == '\n') || std::feof(f);
    if (!whole) {
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
      continue;
    }
    // The line end is not part of the line, whichever system wrote the file.
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) --n;
    ParseLine(std::string_view(buffer, n), offsets);
  }
  std::fclose(f);
  return IsValid(*offsets);
}

bool LoadOffsetsForVersion(const char* version, MemoryOffsets* offsets) {
  const std::string docs = DocumentsDir();
  if (!docs.empty() && version) {
    const std::string versioned =
        docs + "/Euro Truck Simulator 2/nimbrel_memory_offsets_" + version + ".json";
    // A name cut to the length limit would name some other file; such a name is not tried.
    if (versioned.size() <= kMaxPathChars && CanOpen(versioned)) {
      LoadOffsetsFile(versioned.c_str(), offsets);
      return true;
    }
  }
  const std::string fallback = GetDefaultOffsetsPath();
  if (CanOpen(fallback)) {
    LoadOffsetsFile(fallback.c_str(), offsets);
    return true;
  }
  return false;
}

bool IsValid(const MemoryOffsets& o) {
  return o.economy_balance || o.economy_fine_amount || o.economy_job_payment || o.profile_level ||
         o.profile_experience;
}

}  // namespace nimbrel
