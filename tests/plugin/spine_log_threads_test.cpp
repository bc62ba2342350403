// The log written from several threads at once, the first line included.
#include <filesystem>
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
    std::string log;  // line by line, so Windows' CR LF ends read as line feeds
    for (const std::string& l : read_lines(plugin_log_path())) log += l + "\n";
    for (int t = 0; t < 8; ++t) {
      for (int i = 0; i < 5; ++i) {
        const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n";
        ASSERT_NE(log.find(line), std::string::npos) << "round " << round << ": " << line;
      }
    }
    EXPECT_EQ(read_lines(plugin_log_path()).size(), 40u) << "one file, opened once";
  }
}

// Any local client can make the plug-in log: the file stops growing at 64 MiB, and says so.
TEST(PluginLogThreads, TheFileStopsAtItsCapWithALastLineSayingSo) {
  nimbrel::CloseLog();
  const std::string filler(1000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&filler] {
      for (int i = 0; i < 20000; ++i) nimbrel::Log("%s", filler.c_str());
    });
  }
  for (auto& th : threads) th.join();
  nimbrel::CloseLog();
  const std::vector<std::string> lines = read_lines(plugin_log_path());
  ASSERT_FALSE(lines.empty());
  EXPECT_LE(std::filesystem::file_size(plugin_log_path()), std::uintmax_t{64} << 20);
  EXPECT_GT(std::filesystem::file_size(plugin_log_path()), std::uintmax_t{63} << 20);
  const std::string last_line = "Log file reached its size limit (64 MiB); further lines are dropped";
  std::size_t said = 0, at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(last_line) == std::string::npos) continue;
    ++said;
    at = i;
  }
  EXPECT_EQ(said, 1u);
  // Lines of the other threads that were already on their way may follow it, no more.
  EXPECT_LE(lines.size() - 1 - at, 3u);

  // The next start begins a new file with the whole allowance.
  nimbrel::Log("after the restart");
  nimbrel::CloseLog();
  EXPECT_EQ(read_lines(plugin_log_path()).size(), 1u);
}
