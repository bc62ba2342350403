// Names in /dev/shm that another user made into something other than a block: the game must
// neither hang nor crash on them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;

namespace {

struct Fifo {
  std::string path;
  explicit Fifo(const std::string& name) : path("/dev/shm/" + name) { EXPECT_EQ(mkfifo(path.c_str(), 0666), 0); }
  ~Fifo() { unlink(path.c_str()); }
};

// gamesim in a child with a time limit: a blocked open would show as exit code 124.
int run_gamesim(const std::string& args) {
  const std::string cmd =
      "timeout 60 " + bin_dir() + "/gamesim --plugin " + plugin_path() + " --fps 0 " + args + " > gamesim.out 2>&1";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(SquattedNames, FifoInPlaceOfTheOtherPluginsBlockIsIgnored) {
  Fifo fifo("SCSTelemetry");
  EXPECT_EQ(run_gamesim("--frames 30"), 0) << read_file("gamesim.out");
  EXPECT_NE(read_file("gamesim.out").find("30 frames run"), std::string::npos) << read_file("gamesim.out");
}

TEST(SquattedNames, FifoInPlaceOfOurBlockFailsInitWithoutHanging) {
  Fifo fifo("NimbrelHalvestaSDK");
  EXPECT_EQ(run_gamesim("--frames 5"), 4) << read_file("gamesim.out");  // init failed
  EXPECT_NE(read_file("gamesim.out").find("returned -7"), std::string::npos) << read_file("gamesim.out");
  EXPECT_NE(read_file(plugin_log_path()).find("ERROR: Failed to initialize shared memory"), std::string::npos);
}
