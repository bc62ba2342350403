// The hand-edited offsets file: what each line form reads as, where the file is looked for, and
// what the real plug-in logs at init with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "memory_offsets.h"
#include "platform/system.h"
#include "test_support.h"

using namespace testing_support;
using nimbrel::MemoryOffsets;

namespace {

std::string OffsetsDir() { return ets2_dir(true); }

// Binary mode keeps the line ends exactly as the case wrote them; text mode on Windows would turn
// each "\n" into "\r\n" and blur the CRLF case. An existing file is replaced.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Every call overwrites the same file, so only the text of the latest call can be read back.
std::string TempFile(const std::string& text) {
  const std::string path = std::filesystem::current_path().string() + "/offsets_case.json";
  WriteFile(path, text);
  return path;
}

// Four offsets are watched in each row, and a 0 there means that the line left the field alone.
// The name becomes part of the gtest name, so it may hold only letters, digits and underscores.
struct FileCase {
  const char* name;
  std::string text;
  bool result;  // LoadOffsetsFile's answer
  uint64_t economy_balance, economy_fine_amount, profile_level, vehicle_engine_wear;
};

// Numbers are read up to the first character that does not fit, so 0x1g2 gives 1 and 12:34 gives
// 12. A value with no digits, or one outside 64 bits, is skipped and leaves the field as it was:
// 18446744073709551616 is one too many. Negative values down to -9223372036854775808 are kept as
// their bit pattern, so -1 becomes UINT64_MAX. The answer is true only when an offset that IsValid
// counts was filled, hence false for vehicle_engine_wear alone.
const FileCase kFileCases[] = {
    {"json_object", "{\n  \"economy_balance\": \"12345\",\n  \"profile_level\": \"0x10\",\n}\n", true, 12345, 0, 16, 0},
    {"bare_form", "economy_balance:42\nprofile_level : 7\n", true, 42, 0, 7, 0},
    {"blanks_and_tabs_around", " \t economy_balance \t:\t 99 \t\n", true, 99, 0, 0, 0},
    {"hex_upper_prefix_and_digits", "economy_balance: 0XfF\n", true, 255, 0, 0, 0},
    {"hex_stops_at_non_hex", "economy_balance: 0x1g2\n", true, 1, 0, 0, 0},
    {"hex_without_digits_skipped", "economy_balance: 0x\neconomy_fine_amount: 3\n", true, 0, 3, 0, 0},
    {"negative_is_its_bit_pattern", "economy_fine_amount: -1\n", true, 0, UINT64_MAX, 0, 0},
    {"negative_without_digits_skipped", "economy_fine_amount: -abc\n", false, 0, 0, 0, 0},
    {"digits_then_letters_keeps_digits", "economy_balance: 12abc\n", true, 12, 0, 0, 0},
    {"letters_skipped", "economy_balance: abc\n", false, 0, 0, 0, 0},
    {"plus_sign", "economy_balance: +8\n", true, 8, 0, 0, 0},
    {"colon_inside_value", "economy_balance: 12:34\n", true, 12, 0, 0, 0},
    {"duplicate_keeps_last", "economy_balance: 1\neconomy_balance: 2\n", true, 2, 0, 0, 0},
    {"duplicate_unreadable_keeps_earlier", "economy_balance: 1\neconomy_balance: zz\n", true, 1, 0, 0, 0},
    {"comment_lines_change_nothing", "# economy_balance: 5\n// profile_level: 7\n/profile_level: 7\n", false, 0, 0, 0, 0},
    {"comment_after_blanks", "   # economy_balance: 5\n", false, 0, 0, 0, 0},
    {"key_case_and_inner_blank_ignored", "Economy_Balance: 5\neconomy balance: 5\nECONOMY_BALANCE: 5\n", false, 0, 0, 0, 0},
    {"unknown_key_ignored", "economy_balance_x: 5\nfoo: 1\n", false, 0, 0, 0, 0},
    {"empty_values_skipped", "economy_balance:\neconomy_balance: \"\",\nprofile_level:  ,\n", false, 0, 0, 0, 0},
    {"line_without_colon_skipped", "economy_balance 5\n{\n}\n", false, 0, 0, 0, 0},
    {"only_non_deciding_offset_is_not_usable", "vehicle_engine_wear: 0x1000\n", false, 0, 0, 0, 0x1000},
    {"crlf_line_ends", "economy_balance: 5\r\nprofile_level: 0x10\r\n", true, 5, 0, 16, 0},
    {"no_final_line_end", "economy_balance: 77", true, 77, 0, 0, 0},
    {"largest_64_bit", "economy_balance: 18446744073709551615\n", true, UINT64_MAX, 0, 0, 0},
    {"beyond_64_bits_skipped", "economy_balance: 18446744073709551616\nprofile_level: 1\n", true, 0, 0, 1, 0},
    {"most_negative", "economy_fine_amount: -9223372036854775808\n", true, 0, uint64_t{1} << 63, 0, 0},
    {"below_most_negative_skipped", "economy_fine_amount: -9223372036854775809\n", false, 0, 0, 0, 0},
    {"overlong_line_skipped_whole", "economy_balance: 1" + std::string(3000, ' ') + "\nprofile_level: 2\n", true, 0, 0, 2, 0},
    {"empty_file", "", false, 0, 0, 0, 0},
};

// Empty: it exists only to carry the row as the test's parameter.
class OffsetsFileCases : public ::testing::TestWithParam<FileCase> {};

TEST_P(OffsetsFileCases, ReadsAsExpected) {
  const FileCase& c = GetParam();
  MemoryOffsets offsets;
  // The temporary path string lives until the end of this full expression, which is long enough
  // for the pointer given to LoadOffsetsFile.
  EXPECT_EQ(nimbrel::LoadOffsetsFile(TempFile(c.text).c_str(), &offsets), c.result);
  EXPECT_EQ(offsets.economy_balance, c.economy_balance);
  EXPECT_EQ(offsets.economy_fine_amount, c.economy_fine_amount);
  EXPECT_EQ(offsets.profile_level, c.profile_level);
  EXPECT_EQ(offsets.vehicle_engine_wear, c.vehicle_engine_wear);
}

INSTANTIATE_TEST_SUITE_P(Lines, OffsetsFileCases, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The field list is expanded twice: first to write a file that gives each key its own number, 1,
// 2, 3 and so on, then to compare the fields in the same order. A key stored into another key's
// field would show a wrong number. A field added to the list is covered without a change here.
TEST(OffsetsFile, EveryKeyFillsItsOwnField) {
  std::string text;
  uint64_t n = 0;
#define KEY_LINE(key) text += "\"" #key "\": " + std::to_string(++n) + ",\n";
  NIMBREL_MEMORY_OFFSET_FIELDS(KEY_LINE)
#undef KEY_LINE
  MemoryOffsets offsets;
  EXPECT_TRUE(nimbrel::LoadOffsetsFile(TempFile(text).c_str(), &offsets));
  // The count starts over so that the second pass meets each field with the number the first pass
  // gave it.
  n = 0;
#define KEY_CHECK(key) EXPECT_EQ(offsets.key, ++n) << #key;
  NIMBREL_MEMORY_OFFSET_FIELDS(KEY_CHECK)
#undef KEY_CHECK
}

TEST(OffsetsFile, MissingFileIsFalseAndLeavesTheRecord) {
  MemoryOffsets offsets;
  // A non-zero mark, since an untouched field and a cleared one would look alike at 0.
  offsets.profile_level = 5;
  EXPECT_FALSE(nimbrel::LoadOffsetsFile("/nonexistent/dir/offsets.json", &offsets));
  EXPECT_EQ(offsets.profile_level, 5u);
  // A file adds to what the record holds; entries it lacks keep their values.
  EXPECT_TRUE(nimbrel::LoadOffsetsFile(TempFile("economy_balance: 1\n").c_str(), &offsets));
  EXPECT_EQ(offsets.profile_level, 5u);
  EXPECT_EQ(offsets.economy_balance, 1u);
}

TEST(OffsetsFile, DefaultPathIsInTheEts2DocumentsFolder) {
  // Compared as paths: Windows takes either separator.
  EXPECT_EQ(std::filesystem::path(nimbrel::GetDefaultOffsetsPath()),
            std::filesystem::path(platform::game_documents_dir(platform::Game::ets2) + "/nimbrel_memory_offsets.json"));
}

TEST(OffsetsFile, NullOrEmptyPathReadsTheDefaultFile) {
  const std::string path = OffsetsDir() + "/nimbrel_memory_offsets.json";
  MemoryOffsets offsets;
  // Expects false, so no default file may be left over from another test; this is why the tests
  // that write one remove it at the end.
  EXPECT_FALSE(nimbrel::LoadOffsetsFile(nullptr, &offsets));
  WriteFile(path, "profile_experience: 0x20\n");
  EXPECT_TRUE(nimbrel::LoadOffsetsFile(nullptr, &offsets));
  EXPECT_EQ(offsets.profile_experience, 0x20u);
  MemoryOffsets again;
  // An empty path must act like a null one. A second record is used because loading adds to what a
  // record already holds, and the first would pass with its old value.
  EXPECT_TRUE(nimbrel::LoadOffsetsFile("", &again));
  EXPECT_EQ(again.profile_experience, 0x20u);
  std::filesystem::remove(path);
}

// The version's file is tried first and the default file is read only if that fails; the two are
// never merged. Each step uses a new record, so no value can come from an earlier load.
TEST(OffsetsFile, VersionFileFirstThenDefaultFile) {
  const std::string dir = OffsetsDir();
  const std::string versioned = dir + "/nimbrel_memory_offsets_65554.json";
  const std::string fallback = dir + "/nimbrel_memory_offsets.json";

  MemoryOffsets none;
  EXPECT_FALSE(nimbrel::LoadOffsetsForVersion("65554", &none));

  // The default file only: read, and the answer says a file was read, not that it was usable.
  WriteFile(fallback, "vehicle_engine_wear: 9\n");
  MemoryOffsets from_default;
  // True here although the record is not valid: this function answers whether a file was read,
  // while LoadOffsetsFile gives false for a file with the same single offset.
  EXPECT_TRUE(nimbrel::LoadOffsetsForVersion("65554", &from_default));
  EXPECT_EQ(from_default.vehicle_engine_wear, 9u);
  EXPECT_FALSE(nimbrel::IsValid(from_default));

  // Both: only the version's file is read.
  WriteFile(versioned, "economy_job_payment: 0x30\n");
  MemoryOffsets from_version;
  EXPECT_TRUE(nimbrel::LoadOffsetsForVersion("65554", &from_version));
  EXPECT_EQ(from_version.economy_job_payment, 0x30u);
  // The default file still holds 9 for this field; 0 shows that it was not read in addition.
  EXPECT_EQ(from_version.vehicle_engine_wear, 0u);

  // Another version's file is not this one.
  MemoryOffsets other;
  // No file is named for 65555, so the 9 must come from the default file.
  EXPECT_TRUE(nimbrel::LoadOffsetsForVersion("65555", &other));
  EXPECT_EQ(other.vehicle_engine_wear, 9u);

  // A version text that would push the name past the path limit is not tried.
  MemoryOffsets long_version;
  // With 300 digits the versioned name is given up, but the call still succeeds through the
  // default file.
  EXPECT_TRUE(nimbrel::LoadOffsetsForVersion(std::string(300, '1').c_str(), &long_version));
  EXPECT_EQ(long_version.vehicle_engine_wear, 9u);

  std::filesystem::remove(versioned);
  std::filesystem::remove(fallback);
}

TEST(OffsetsFile, IsValidDecidesOnFiveOffsets) {
  MemoryOffsets o;
  EXPECT_FALSE(nimbrel::IsValid(o));
  // Three offsets outside the deciding five: setting them all does not make the record valid.
  o.vehicle_engine_wear = o.ai_vehicle_array_base = o.game_time_minutes = 1;
  EXPECT_FALSE(nimbrel::IsValid(o));
  // Sets one deciding offset at a time in a fresh record, which shows that any of the five is
  // enough alone and that they are not required together.
  for (uint64_t MemoryOffsets::*f : {&MemoryOffsets::economy_balance, &MemoryOffsets::economy_fine_amount,
                                     &MemoryOffsets::economy_job_payment, &MemoryOffsets::profile_level,
                                     &MemoryOffsets::profile_experience}) {
    MemoryOffsets one;
    one.*f = 1;
    EXPECT_TRUE(nimbrel::IsValid(one));
  }
}

// Through the real library: the file the game's version names is read at init.
TEST(OffsetsAtInit, VersionFileIsReadByThePlugin) {
  // The number in the name is the game version in one integer: major 1 shifted left by 16 bits
  // plus minor 18 is 65536 + 18 = 65554. The file has to be in place before init(), which is when
  // it is read.
  const std::string versioned = OffsetsDir() + "/nimbrel_memory_offsets_65554.json";
  WriteFile(versioned, "{\n  \"profile_level\": \"0x10\",\n  \"ai_vehicle_array_base\": \"0x2000\"\n}\n");
  // Removes the log of earlier runs, so the lines found below can only come from this one.
  std::filesystem::remove(plugin_log_path());
  auto sim = make_sim();  // ETS2 1.18: game version 65554
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  sim->shutdown();
  const std::string log = read_file(plugin_log_path());
  EXPECT_NE(log.find("Loading memory offsets for game version: 65554"), std::string::npos);
  EXPECT_NE(log.find("Memory offsets file loaded from version-specific file"), std::string::npos);
  EXPECT_NE(log.find("profile_level=0x10, ai_vehicle_array_base=0x2000"), std::string::npos);
  EXPECT_NE(log.find("IsValid() returned: true"), std::string::npos);
  EXPECT_NE(log.find("Valid offsets loaded - offset scanner will not auto-start"), std::string::npos);
  // A file left here would be preferred to the default file in the next test and change its
  // result.
  std::filesystem::remove(versioned);
}

// The file is found and its one value is read, but vehicle_engine_wear is not among the five
// offsets that IsValid looks at. The plug-in therefore treats the record as undiscovered and
// starts the scanner.
TEST(OffsetsAtInit, UnusableDefaultFileIsReportedAsFoundButZero) {
  const std::string fallback = OffsetsDir() + "/nimbrel_memory_offsets.json";
  WriteFile(fallback, "vehicle_engine_wear: 0x1000\n");
  std::filesystem::remove(plugin_log_path());
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  sim->shutdown();
  const std::string log = read_file(plugin_log_path());
  EXPECT_NE(log.find("IsValid() returned: false"), std::string::npos);
  EXPECT_NE(log.find("Memory offsets file found but all offsets are zero (not yet discovered)"), std::string::npos);
  EXPECT_NE(log.find("No valid offsets found - auto-starting offset scanner"), std::string::npos);
  std::filesystem::remove(fallback);
}

}  // namespace
