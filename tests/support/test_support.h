#pragma once
// What the tests share: the real plug-in driven by the game simulator, and a view of the
// block from outside the plug-in, as another process would have it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "game_sim.h"
#include "nimbrel/block_access.h"
#include "nimbrel/block_layout.h"
#include "platform/shared_memory.h"

// A function of the test program that the plug-in looks up (its clock, the game's memory).
#ifdef _WIN32
#define NIMBREL_TEST_HOOK extern "C" __declspec(dllexport)
#else
#define NIMBREL_TEST_HOOK extern "C" __attribute__((visibility("default")))
#endif

#ifdef _WIN32
#include <cstdlib>
// POSIX's environment calls, for the tests whose sources Linux and Windows share.
inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name)) return 0;
  return _putenv_s(name, value);
}
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif

namespace testing_support {

std::string plugin_path();
std::string bin_dir();
std::string source_dir();
std::string scenario_path(const std::string& name);  // tools/gamesim/scenarios/NAME

gamesim::Options quiet_options();
// Loads the plug-in into a simulator (fails the test when it cannot).
std::unique_ptr<gamesim::GameSim> make_sim(gamesim::Options options = quiet_options());

// The block mapped read-write by the test, holding it as the desktop application would.
class BlockView {
 public:
  bool open();  // false when no block exists
  void close();
  bool is_open() const { return data_ != nullptr; }
  uint8_t* data() const { return data_; }
  template <class T>
  T get(std::size_t offset) const { return nimbrel::load<T>(data_, offset); }
  template <class T>
  void set(std::size_t offset, const T& v) { nimbrel::store<T>(data_, offset, v); }
  std::string text(std::size_t offset, std::size_t size) const {
    return std::string(nimbrel::load_text(data_, offset, size));
  }
  ~BlockView() { close(); }

 private:
  platform::SharedMemoryHandle handle_;
  uint8_t* data_ = nullptr;
};

bool block_exists();
std::string read_file(const std::string& path);
std::vector<std::string> read_lines(const std::string& path);
// The plug-in log file for this test's HOME (ETS2 folder created when `create_dir`).
std::string ets2_dir(bool create_dir = true);
std::string plugin_log_path();
// The plug-in log's text, lines ending in '\n' (on Windows the file holds CR LF).
std::string read_log();

}  // namespace testing_support
