// The log written from several threads at once, the first line included.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log.h"
#include "test_support.h"

using namespace testing_support;

TEST(PluginLogThreads, FirstLinesFromSeveralThreadsAllLand) {
  for (int round = 0; round < 20; ++round) {
    nimbrel::CloseLog();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 5; ++i) nimbrel::Log("thread %d line %d", t, i);
      });
    }
    for (auto& th : threads) th.join();
    nimbrel::CloseLog();
    const std::string log = read_file(plugin_log_path());
    for (int t = 0; t < 8; ++t) {
      for (int i = 0; i < 5; ++i) {
        const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n";
        ASSERT_NE(log.find(line), std::string::npos) << "round " << round << ": " << line;
      }
    }
    EXPECT_EQ(read_lines(plugin_log_path()).size(), 40u) << "one file, opened once";
  }
}
