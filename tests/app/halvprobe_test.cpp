// The probe's command line: what it refuses, before it connects to anything.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include "app_test_support.h"
#include "test_support.h"

TEST(Halvprobe, CommandLineErrorsGiveTheUsage) {
  app_testing::ensure_app();
  const QString program = QString::fromStdString(testing_support::bin_dir()) + "/halvprobe";
  // Help that was asked for ends with 0, a refused command line with 2.
  struct Case {
    QStringList args;
    int exit_code;
  } cases[] = {
      {{"--help"}, 0},
      {{"--bogus"}, 2},
      {{"--seconds", "-1"}, 2},
      {{"--seconds", "ten"}, 2},
      {{"--seconds", "nan"}, 2},
      {{"--seconds", "1e12"}, 2},  // more milliseconds than the stop timer can hold
      {{"--sync", "12x"}, 2},
  };
  for (const Case& c : cases) {
    const std::string what = c.args.join(' ').toStdString();
    QProcess probe;
    probe.start(program, c.args);
    ASSERT_TRUE(probe.waitForStarted(5000)) << what;
    // A probe that accepts a bad value may run on. It is killed and waited for before its QProcess
    // is destroyed, and the loop goes on with the next case.
    if (!probe.waitForFinished(5000)) {
      probe.kill();
      probe.waitForFinished(2000);
      ADD_FAILURE() << what << ": still running";
      continue;
    }
    // An exit code means something just after a normal exit, so a crash is told apart first.
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << what;
    EXPECT_EQ(probe.exitCode(), c.exit_code) << what;
    EXPECT_TRUE(probe.readAllStandardOutput().startsWith("usage: halvprobe")) << what;
  }
}
