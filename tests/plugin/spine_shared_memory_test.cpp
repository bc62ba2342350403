// Named shared memory as several processes meet it: openers that never remove a block, a
// creator that is never seen without its hold, and two plug-ins on one block.
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;
namespace L = nimbrel::layout;

namespace {

const std::string kName = "Local\\NimbrelSharedMemoryTest";

bool name_exists(const std::string& name) {
  struct stat st {};
  return stat(("/dev/shm" + platform::shm_os_name(name)).c_str(), &st) == 0;
}

TEST(SharedMemory, OpeningNeverRemovesABlockNoOneHoldsYet) {
  // What a creator of the old kind shows for a moment: the object exists, sized, not yet held.
  const std::string os_name = platform::shm_os_name(kName);
  const int fd = shm_open(os_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 65536), 0);
  for (bool writable : {true, false}) {
    platform::SharedMemoryHandle reader;
    EXPECT_FALSE(reader.open_existing(kName, writable)) << "no one holds it: not a live block";
    EXPECT_TRUE(name_exists(kName)) << "an opener leaves the name alone";
  }
  close(fd);
  // Only a creator replaces it.
  platform::SharedMemoryHandle creator;
  ASSERT_TRUE(creator.create(kName, 4096));
  EXPECT_FALSE(creator.already_existed());
  EXPECT_EQ(creator.size(), 4096u);
  platform::SharedMemoryHandle reader;
  EXPECT_TRUE(reader.open_existing(kName, true));
  reader.close();
  creator.close();
  EXPECT_FALSE(name_exists(kName)) << "the last holder removes the name";
}

TEST(SharedMemory, ABlockIsNeverSeenUnheldWhileItsCreatorMakesIt) {
  constexpr int kRounds = 3000;
  std::vector<std::atomic<ino_t>> created(kRounds + 1);
  std::atomic<int> round{0};
  std::atomic<int> phase{0};  // 1: create running, 2: created and held, 3: closing, 0: closed
  std::atomic<bool> done{false};
  std::atomic<int> seen_unheld{0};
  const std::string os_name = platform::shm_os_name(kName);

  std::thread watcher([&] {
    while (!done) {
      const int r = round.load(), p = phase.load();
      const int fd = shm_open(os_name.c_str(), O_RDONLY | O_NONBLOCK, 0);
      if (fd < 0) continue;
      const bool unheld = flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (unheld) flock(fd, LOCK_UN);
      const int p_after = phase.load();
      // A closing holder lets go before it removes the name: only rounds 1 and 2 count.
      if (unheld && (p == 1 || p == 2) && (p_after == 1 || p_after == 2) && round.load() == r) {
        // Was it this round's block? Its creator tells once create has returned.
        while (round.load() == r && phase.load() == 1) std::this_thread::yield();
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_ino == created[r].load()) ++seen_unheld;
      }
      close(fd);
    }
  });
  for (int r = 1; r <= kRounds; ++r) {
    platform::SharedMemoryHandle h;
    round = r;
    phase = 1;
    ASSERT_TRUE(h.create(kName, 65536));
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + os_name).c_str(), &st), 0);
    created[r] = st.st_ino;
    phase = 2;
    phase = 3;
    h.close();
    phase = 0;
  }
  done = true;
  watcher.join();
  EXPECT_EQ(seen_unheld.load(), 0);
}

// A second game's plug-in on the same block ends: the first one's flags stay.
TEST(SharedMemory, ASecondPluginEndingLeavesTheFirstsFlags) {
  ets2_dir();
  auto first = make_sim();
  ASSERT_EQ(first->init(), SCS_RESULT_ok);
  first->frames(2);
  BlockView view;
  ASSERT_TRUE(view.open());
  ASSERT_EQ(view.get<uint8_t>(L::kStatusSdkActive), 1);

  const std::string command = bin_dir() + "/gamesim --plugin " + plugin_path() + " --frames 10 --fps 0 > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(view.get<uint8_t>(L::kStatusSdkActive), 1);
  EXPECT_EQ(view.get<uint8_t>(L::kPluginAlive), 1);

  first->frames(2);
  first->shutdown();  // the last plug-in: now they are cleared, with the application still holding
  EXPECT_EQ(view.get<uint8_t>(L::kStatusSdkActive), 0);
  EXPECT_EQ(view.get<uint8_t>(L::kPluginAlive), 0);
}

}  // namespace
