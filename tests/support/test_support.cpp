/*
 * Gives the tests their paths, a simulator with the plug-in loaded, a mapping of the shared block
 * and the text of files and logs. BlockView and block_exists look for the block under the one name
 * from the layout header, so neither needs a simulator object and both can watch the block come
 * and go. The log readers expect the documents folder to exist already: a gtest environment
 * registered during static initialisation creates it before the first test runs.
 */
#include "test_support.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/system.h"

namespace testing_support {

std::string plugin_path() { return NIMBREL_PLUGIN_PATH; }
std::string bin_dir() { return NIMBREL_BIN_DIR; }
std::string source_dir() { return NIMBREL_SOURCE_DIR; }
std::string scenario_path(const std::string& name) {
  return source_dir() + "/tools/gamesim/scenarios/" + name;
}

gamesim::Options quiet_options() {
  gamesim::Options o;
  o.plugin_path = plugin_path();
  o.print_sdk_log = false;
  o.fps = 0.0;
  return o;
}

std::unique_ptr<gamesim::GameSim> make_sim(gamesim::Options options) {
  auto sim = std::make_unique<gamesim::GameSim>(std::move(options));
  std::string error;
  // EXPECT is used because gtest's ASSERT macros cannot sit in a function that returns a value.
  // After a failed load the caller still gets the simulator object.
  EXPECT_TRUE(sim->load(&error)) << error;
  return sim;
}

bool BlockView::open() {
  close();
  if (!handle_.open_existing(nimbrel::layout::kBlockName, true)) return false;
  // A block that is too small leaves the handle open with data_ null. The next open(), close() or
  // the destructor releases it.
  if (handle_.size() < nimbrel::layout::kBlockSize) return false;
  data_ = static_cast<uint8_t*>(handle_.map(nimbrel::layout::kBlockSize, true));
  return data_ != nullptr;
}

void BlockView::close() {
  if (data_) platform::SharedMemoryHandle::unmap(data_, nimbrel::layout::kBlockSize);
  data_ = nullptr;
  handle_.close();
}

bool block_exists() {
#ifdef _WIN32
  // A mapping exists while some process holds it.
  platform::SharedMemoryHandle probe;
  return probe.open_existing(nimbrel::layout::kBlockName, false);
#else
  struct stat st {};
  return stat(("/dev/shm" + platform::shm_os_name(nimbrel::layout::kBlockName)).c_str(), &st) == 0;
#endif
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // A missing or empty file inserts nothing, so the result is an empty string.
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ets2_dir(bool create_dir) {
  const std::string dir = platform::game_documents_dir(platform::Game::ets2);
  if (create_dir) std::filesystem::create_directories(dir);
  return dir;
}

std::string plugin_log_path() { return ets2_dir(false) + "/nimbrel_sdk.log"; }

std::string read_log() {
  std::ifstream in(plugin_log_path());  // text mode: CR LF reads as '\n' where the system writes it
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {
// The game's documents folder exists on a player's machine, so the plug-in log lands there
// (and never in the build folder beside the library).
class DocumentsFolder : public ::testing::Environment {
 public:
  void SetUp() override { ets2_dir(true); }
};
[[maybe_unused]] ::testing::Environment* const g_documents = ::testing::AddGlobalTestEnvironment(new DocumentsFolder);
}  // namespace

}  // namespace testing_support
