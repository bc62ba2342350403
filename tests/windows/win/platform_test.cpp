// The Windows platform layer on the real Win32 calls (run under Wine by the Linux test suite).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "platform/app_paths.h"
#include "platform/command_token.h"
#include "platform/foreign_shared_memory.h"
#include "platform/game_memory.h"
#include "platform/shared_memory.h"
#include "platform/system.h"

namespace {

// A name of this test program's own, so runs never meet the plug-in's block.
std::string UniqueName(const char* what) {
  // The process id keeps two runs at the same time apart, and `what` separates the tests within
  // one run, for example Local\NimbrelWinTest.block.1234.
  return std::string("Local\\NimbrelWinTest.") + what + "." + std::to_string(GetCurrentProcessId());
}

// Follows one named block from its creation through a second user to its end, then creates it
// afresh under the same name.
TEST(WindowsSharedMemory, CreateOpenReuseAndLifetime) {
  const std::string name = UniqueName("block");
  platform::SharedMemoryHandle creator;
  ASSERT_TRUE(creator.create(name, 65536));
  EXPECT_FALSE(creator.already_existed());
  EXPECT_EQ(creator.size(), 65536u);
  auto* view = static_cast<uint8_t*>(creator.map(65536, true));
  ASSERT_NE(view, nullptr);
  // The last byte of the block is used, so a view shorter than the requested 65536 bytes would not
  // pass.
  view[65535] = 0x5A;

  platform::SharedMemoryHandle second;
  ASSERT_TRUE(second.create(name, 65536));
  EXPECT_TRUE(second.already_existed());
  // The error code is set although create() succeeded: Windows reports an existing name this way
  // while still handing out a valid handle.
  EXPECT_EQ(second.last_error(), platform::kErrAlreadyExists);
  auto* other = static_cast<uint8_t*>(second.map(65536, false));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other[65535], 0x5A) << "both views show one object";
  platform::SharedMemoryHandle::unmap(other, 65536);
  second.close();

  // A mapped view keeps the object alive just as a handle does, so both views have to be unmapped
  // and both handles closed before the name can be free.
  platform::SharedMemoryHandle::unmap(view, 65536);
  creator.close();
  // The mapping lives as long as a handle does: with the last one closed the name is free.
  platform::SharedMemoryHandle late;
  EXPECT_FALSE(late.open_existing(name, false));
  EXPECT_EQ(late.last_error(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(late.create(name, 65536));
  EXPECT_FALSE(late.already_existed());
}

TEST(WindowsSharedMemory, SmallerObjectIsASizeMismatchNotAFault) {
  const std::string name = UniqueName("small");
  // Both sizes are whole 4096-byte pages, one and eight, so a size that is measured in pages still
  // equals `held` exactly.
  for (std::size_t held : {std::size_t{4096}, std::size_t{32768}}) {
    SCOPED_TRACE(held);
    HANDLE stranger = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                         static_cast<DWORD>(held), name.c_str());
    ASSERT_NE(stranger, nullptr);
    platform::SharedMemoryHandle handle;
    ASSERT_TRUE(handle.open_existing(name, true));
    EXPECT_EQ(handle.size(), held);
    EXPECT_FALSE(handle.test_map(65536));
    EXPECT_EQ(handle.last_error(), platform::kErrSizeMismatch);
    EXPECT_EQ(handle.map(65536, true), nullptr);
    EXPECT_EQ(handle.last_error(), platform::kErrSizeMismatch);
    // The refused attempts leave the handle usable: a request that fits the object still succeeds.
    EXPECT_TRUE(handle.test_map(held));
    // create() on the held name gives the stranger's object, its size kept.
    platform::SharedMemoryHandle creator;
    ASSERT_TRUE(creator.create(name, 65536));
    EXPECT_TRUE(creator.already_existed());
    EXPECT_EQ(creator.size(), held);
    // Every handle has to be closed before the next pass, which uses the same name. One left open
    // would keep the 4096-byte object alive, and the pass for 32768 would get that one instead.
    creator.close();
    handle.close();
    CloseHandle(stranger);
  }
}

TEST(WindowsSharedMemory, PublishersSeeEachOtherUntilOneCloses) {
  const std::string name = UniqueName("publishers");
  platform::SharedMemoryHandle first, second;
  ASSERT_TRUE(first.create(name, 65536));
  ASSERT_TRUE(second.create(name, 65536));
  ASSERT_TRUE(first.hold_as_publisher());
  // A publisher does not count itself, so a single holder sees no others.
  EXPECT_FALSE(first.other_publishers());
  ASSERT_TRUE(second.hold_as_publisher());
  EXPECT_TRUE(first.other_publishers());
  EXPECT_TRUE(second.other_publishers());
  second.close();
  EXPECT_FALSE(first.other_publishers()) << "a closed publisher no longer counts";
}

TEST(WindowsSharedMemory, ForeignBlockIsReadWhole) {
  const std::string name = UniqueName("foreign");
  platform::ForeignSharedMemory foreign;
  // Opening fails while nobody owns the name, and the same object must still be able to open it
  // once the owner exists.
  EXPECT_FALSE(foreign.open(name));
  HANDLE owner = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, name.c_str());
  ASSERT_NE(owner, nullptr);
  // A length of 0 maps the whole object, here 8192 bytes.
  auto* bytes = static_cast<uint8_t*>(MapViewOfFile(owner, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(bytes, nullptr);
  bytes[100] = 42;
  ASSERT_TRUE(foreign.open(name));
  const uint8_t* view = foreign.map();
  ASSERT_NE(view, nullptr);
  // The reader is never told the size; it has to find the 8192 bytes from the mapping itself.
  EXPECT_EQ(foreign.mapped_size(), 8192u);
  EXPECT_EQ(view[100], 42);
  foreign.close();
  UnmapViewOfFile(bytes);
  CloseHandle(owner);
}

TEST(WindowsGameMemory, GuardedAccessAndProtection) {
  // The module handle of the running program is its load address, which gives an independent value
  // to compare with.
  EXPECT_EQ(platform::main_module_base(), reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)));

  auto* page = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(page, nullptr);
  const uintptr_t address = reinterpret_cast<uintptr_t>(page) + 100;
  const uint32_t written = 0xC0FFEE;
  ASSERT_TRUE(platform::write_memory(address, &written, sizeof written));
  uint32_t read = 0;
  ASSERT_TRUE(platform::read_memory(address, &read, sizeof read));
  EXPECT_EQ(read, written);

  // A read-only page becomes writable and gets its protection back.
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(page, 4096, PAGE_READONLY, &old));
  platform::ProtectionToken token;
  // Without this step the memcpy below would fault on the read-only page. The token carries what
  // restore_protection() needs to undo the change.
  ASSERT_TRUE(platform::make_writable(address, 4, &token));
  std::memcpy(page + 100, "abcd", 4);
  platform::restore_protection(token);
  // Asks the system for the protection actually in force, so the check does not depend on what the
  // token says.
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_NE(VirtualQuery(page, &info, sizeof info), 0u);
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READONLY));
  EXPECT_EQ(std::memcmp(page + 100, "abcd", 4), 0);

  // MEM_RELEASE requires a size of 0 and frees the whole reservation.
  ASSERT_TRUE(VirtualFree(page, 0, MEM_RELEASE));

  // Addresses where nothing is mapped give false, never an access fault. (Wine reads its own
  // reserved address space whatever its protection, so freed pages cannot stand in here.)
  for (const uintptr_t nowhere : {uintptr_t{0}, uintptr_t{16}, uintptr_t{0xFFFF800000000000ull},
                                  uintptr_t{0x8000000000000000ull}}) {
    // The first two addresses lie in the lowest 64 KB, which stays unmapped, the third in the
    // kernel's half, and the last is no valid x86-64 address form at all, which the processor
    // reports differently from a missing page.
    SCOPED_TRACE(nowhere);
    EXPECT_FALSE(platform::read_memory(nowhere, &read, sizeof read));
    EXPECT_FALSE(platform::write_memory(nowhere, &written, sizeof written));
  }
}

TEST(WindowsSystem, ClocksIdentifiersAndPaths) {
  // The tick count moves in steps of 10 to 16 ms.
  const uint64_t t0 = platform::tick_ms();
  platform::sleep_ms(100);
  const uint64_t t1 = platform::tick_ms();
  // With steps of up to 16 ms a sleep of 100 ms can show as about 84, so 60 leaves some room.
  EXPECT_GE(t1 - t0, 60u);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // The clocks are read one after another and may straddle a change of second, hence the tolerance
  // of 2.
  EXPECT_LE(std::llabs(platform::unix_seconds() - now), 2);
  EXPECT_LE(std::llabs(static_cast<long long>(platform::unix_ms() / 1000) - now), 2);
  const platform::LocalTime local = platform::local_time();
  EXPECT_GE(local.year, 2024);
  EXPECT_TRUE(local.month >= 1 && local.month <= 12);

  const auto a = platform::random_uuid();
  const auto b = platform::random_uuid();
  EXPECT_NE(a, b);
  // The high four bits of byte 6 hold the version, so it reads 0x40 to 0x4F; the top two bits of
  // byte 8 are binary 10, so it reads 0x80 to 0xBF.
  EXPECT_EQ(a[6] >> 4, 4) << "version 4";
  EXPECT_EQ(a[8] >> 6, 2) << "variant bits";

  // The address of a function in this program selects the module, so the path must be that of the
  // test executable.
  const std::string module = platform::module_path(reinterpret_cast<const void*>(&UniqueName));
  EXPECT_TRUE(std::regex_search(module, std::regex(R"(^[A-Za-z]:\\.*windows_platform_test\.exe$)"))) << module;

  const std::string documents = platform::user_data_dir();
  ASSERT_FALSE(documents.empty()) << "the prefix has a Documents folder";
  EXPECT_EQ(platform::game_documents_dir(platform::Game::ets2), documents + "\\Euro Truck Simulator 2");
  EXPECT_EQ(platform::game_documents_dir(platform::Game::ats), documents + "\\American Truck Simulator");
  EXPECT_FALSE(platform::temp_dir().empty());
  // Callers add their own backslash, as the fixture below does when it builds its folder name.
  EXPECT_NE(platform::temp_dir().back(), '\\');
}

// Points LOCALAPPDATA at a fresh folder for one test.
class CommandTokenFile : public ::testing::Test {
 protected:
  // Only the name of the folder is made here; the folder itself does not exist yet, so a test that
  // needs it beforehand creates it. Process id and test name keep the folders of parallel runs and
  // of other tests apart.
  void SetUp() override {
    root_ = platform::temp_dir() + "\\nimbrel-token-" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    _putenv_s("LOCALAPPDATA", root_.c_str());
    // An empty value removes the variable on Windows, so a token set in the caller's environment
    // cannot take the place of the file.
    _putenv_s("NIMBREL_WS_TOKEN", "");
  }
  void TearDown() override {
    // Windows removes only empty folders, so the order is file, inner folder, outer folder. The
    // path still depends on LOCALAPPDATA as set in SetUp().
    DeleteFileA(platform::command_token_path().c_str());
    RemoveDirectoryA((root_ + "\\NimbrelHalv").c_str());
    RemoveDirectoryA(root_.c_str());
  }
  std::string root_;
};

TEST_F(CommandTokenFile, MadeOnceThenReadBack) {
  EXPECT_EQ(platform::command_token_path(), root_ + "\\NimbrelHalv\\command_token");
  // Neither folder nor file exists at this point, so the first load has to create both; the second
  // must return the stored value instead of drawing a new one.
  const platform::CommandToken first = platform::load_command_token();
  ASSERT_EQ(first.error, "");
  EXPECT_FALSE(first.from_environment);
  EXPECT_TRUE(std::regex_match(first.value, std::regex("[A-Za-z0-9]{16}"))) << "token of the alphabet";
  EXPECT_EQ(first.path, platform::command_token_path());
  const platform::CommandToken again = platform::load_command_token();
  EXPECT_EQ(again.value, first.value);

  // Binary mode keeps line ends as they are, so this proves a single line feed with no carriage
  // return before it.
  std::ifstream in(first.path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, first.value + "\n");
}

TEST_F(CommandTokenFile, EmptyFileIsReplacedAndEnvironmentWins) {
  CreateDirectoryA(root_.c_str(), nullptr);
  CreateDirectoryA((root_ + "\\NimbrelHalv").c_str(), nullptr);
  { std::ofstream(platform::command_token_path()) << "  \r\n"; }
  // A file with nothing but blanks and a line end counts as empty, so a new token of full length
  // is made instead of an empty one being returned.
  const platform::CommandToken made = platform::load_command_token();
  ASSERT_EQ(made.error, "");
  EXPECT_EQ(made.value.size(), platform::kCommandTokenLength);

  // The file holds a valid token by now, so this shows which source comes first. The value has 20
  // characters and hyphens, so it is taken as it is, without the form of a generated token.
  _putenv_s("NIMBREL_WS_TOKEN", "from-the-environment");
  const platform::CommandToken env = platform::load_command_token();
  EXPECT_TRUE(env.from_environment);
  EXPECT_EQ(env.value, "from-the-environment");
  EXPECT_TRUE(env.path.empty());
}

TEST_F(CommandTokenFile, UnusableFolderIsAnErrorNotAToken) {
  // A file where the folder should be.
  CreateDirectoryA(root_.c_str(), nullptr);
  { std::ofstream(root_ + "\\NimbrelHalv") << "not a folder"; }
  // The folder cannot be created because a file has its name. The caller must get an error text
  // and no value, so that it cannot go on with a token that was never stored.
  const platform::CommandToken token = platform::load_command_token();
  EXPECT_TRUE(token.value.empty());
  EXPECT_FALSE(token.error.empty());
  // TearDown() removes that name only as a folder, so the file has to be deleted here or the outer
  // folder would stay behind.
  DeleteFileA((root_ + "\\NimbrelHalv").c_str());
}

}  // namespace
