// The delivery debug lines are limited for the life of the process, so this program holds
// the one test that loads the plug-in fresh.
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;

TEST(TelemetryDebugLines, OnlyTheFirstFiveDeliveriesAreLogged) {
  auto sim = make_sim();
  ASSERT_EQ(sim->init(), SCS_RESULT_ok);
  const char* channels[] = {"truck.speed", "truck.engine.rpm", "truck.fuel.amount", "truck.odometer",
                            "truck.oil.pressure", "truck.oil.temperature", "truck.water.temperature"};
  for (const char* name : channels) sim->set_channel(name, SCS_U32_NIL, 1.0);
  sim->frames(2);
  sim->set_channel("truck.speed", SCS_U32_NIL, 2.0);
  sim->frames(1);
  sim->shutdown();

  int lines = 0;
  std::string first;
  for (const auto& line : read_lines(plugin_log_path())) {
    if (line.find("DEBUG: WriteChannelValue: ") == std::string::npos) continue;
    if (++lines == 1) first = line;
  }
  EXPECT_EQ(lines, 5);
  EXPECT_NE(first.find("DEBUG: WriteChannelValue: name=truck.speed, channel_id=14, encoding=6, index=4294967295"),
            std::string::npos)
      << first;
}
