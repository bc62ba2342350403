// The block's life across processes: reuse, fresh layout, a foreign block of the wrong size.
#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;

namespace {

// Another process's block of `size` bytes, held open for the test's duration.
struct ForeignBlock {
  platform::SharedMemoryHandle handle;
  uint8_t* data = nullptr;
  std::size_t size = 0;
  explicit ForeignBlock(std::size_t bytes) : size(bytes) {
    EXPECT_TRUE(handle.create(nimbrel::layout::kBlockName, bytes));
    data = static_cast<uint8_t*>(handle.map(bytes, true));
    EXPECT_NE(data, nullptr);
  }
  ~ForeignBlock() {
    platform::SharedMemoryHandle::unmap(data, size);
    handle.close();
  }
};

}  // namespace

TEST(PluginBlock, ExistingBlockWithVersionIsReusedWithItsContents) {
  ForeignBlock kept(65536);
  nimbrel::store<uint32_t>(kept.data, 0, 1);
  nimbrel::store_text(kept.data, 1648, 128, "Apples");          // last run's job
  nimbrel::store<uint32_t>(kept.data, 4552 + 100, 0xCAFEu);      // inside the event ring
  nimbrel::store_text(kept.data, 37728, 64, "old-session");

  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  EXPECT_EQ(std::string(nimbrel::load_text(kept.data, 1648, 128)), "Apples");
  EXPECT_EQ(nimbrel::load<uint32_t>(kept.data, 4552 + 100), 0xCAFEu);
  EXPECT_NE(std::string(nimbrel::load_text(kept.data, 37728, 64)), "old-session");
  EXPECT_EQ(nimbrel::load<uint8_t>(kept.data, 192), 1u);
  const std::string log = read_file(plugin_log_path());
  EXPECT_NE(log.find("Using existing shared memory mapping (64 KB)"), std::string::npos);
  EXPECT_NE(log.find("Reusing existing shared memory structure (version 1)"), std::string::npos);
}

TEST(PluginBlock, ZeroedExistingBlockIsLaidOutFresh) {
  ets2_dir();
  ForeignBlock kept(65536);
  // Version word 0 means "not initialised": any other bytes are stale and must go.
  nimbrel::store<uint32_t>(kept.data, 1000, 0xDEADBEEFu);
  nimbrel::store<uint32_t>(kept.data, 65532, 0xDEADBEEFu);

  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  EXPECT_EQ(nimbrel::load<uint32_t>(kept.data, 0), 1u);
  EXPECT_EQ(nimbrel::load<uint32_t>(kept.data, 1000), 0u);
  EXPECT_EQ(nimbrel::load<uint32_t>(kept.data, 65532), 0u);
  EXPECT_NE(read_file(plugin_log_path()).find("Initializing new shared memory structure"), std::string::npos);
}

TEST(PluginBlock, NoBlockPresentCreatesAFreshOne) {
  ets2_dir();
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  BlockView block;
  ASSERT_TRUE(block.open());
  // Reserved bytes of a fresh block are zero.
  for (std::size_t off : {std::size_t{2192}, std::size_t{36168}, std::size_t{65130}, std::size_t{65535}}) {
    EXPECT_EQ(block.get<uint8_t>(off), 0u) << off;
  }
  const std::string log = read_file(plugin_log_path());
  EXPECT_NE(log.find("Created new shared memory mapping (64 KB)"), std::string::npos);
  EXPECT_NE(log.find("Initializing new shared memory structure"), std::string::npos);
}

TEST(PluginBlock, SmallerBlockHeldByAnotherProcessFailsInit) {
  ets2_dir();
  ForeignBlock foreign(32768);
  nimbrel::store<uint32_t>(foreign.data, 0, 7);

  auto sim = make_sim();
  EXPECT_EQ(sim->init(), SCS_RESULT_generic_error);
  // The foreign block is untouched and the plug-in holds nothing.
  EXPECT_EQ(foreign.handle.size(), 32768u);
  EXPECT_EQ(nimbrel::load<uint32_t>(foreign.data, 0), 7u);
  const std::string log = read_file(plugin_log_path());
  EXPECT_NE(log.find("WARNING: Existing shared memory is 32KB, but we need 64KB. Closing and recreating..."),
            std::string::npos);
  EXPECT_NE(log.find("Created new shared memory mapping (replaced existing, 64 KB)"), std::string::npos);
  EXPECT_NE(log.find("ERROR: Could not map view of file after 3 attempts (87)"), std::string::npos);
  EXPECT_NE(log.find("ERROR: Failed to initialize shared memory"), std::string::npos);
}

TEST(PluginBlock, StaleSmallerBlockNobodyHoldsIsReplaced) {
  {
    // A block left behind by a process that ended: on Windows it would already be gone.
    platform::SharedMemoryHandle h;
    ASSERT_TRUE(h.create(nimbrel::layout::kBlockName, 4096));
    // Leak the name without a holder, as a crashed process would.
    const std::string path = "/dev/shm" + platform::shm_os_name(nimbrel::layout::kBlockName);
    ASSERT_EQ(std::system(("cp " + path + " " + path + ".keep").c_str()), 0);
    h.close();
    ASSERT_EQ(std::system(("mv " + path + ".keep " + path).c_str()), 0);
  }
  ASSERT_TRUE(block_exists());
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  BlockView block;
  ASSERT_TRUE(block.open());
  EXPECT_EQ(block.get<uint32_t>(0), 1u);
}
