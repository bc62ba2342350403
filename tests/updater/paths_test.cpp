// Which folders the update program takes for the package manager's.
#include <gtest/gtest.h>

#include "archive_paths.h"

// Matching must respect whole path components from the root: "/usr2/app" shares the letters of
// "/usr" without lying below it, "/tmp/usr/lib" merely contains them, and "/usr/local" is excluded
// along with its subfolders.
TEST(UpdaterPaths, InstallationsBelowUsrButNotUsrLocalAreThePackageManagers) {
  const struct {
    const char* root;
    bool managed;
  } cases[] = {
      {"/usr", true},
      {"/usr/lib/nimbrel-halvesta", true},
      {"/usr/share/x/y", true},
      {"/usr/local/lib/nimbrel-halvesta", false},
      {"/usr/local", false},
      {"/usrlocal/app", false},
      {"/usr2/app", false},
      {"/opt/nimbrel-halvesta", false},
      {"/home/driver/Nimbrel", false},
      {"/tmp/usr/lib", false},
  };
  for (const auto& c : cases) EXPECT_EQ(updater::managed_by_package_manager(c.root), c.managed) << c.root;
}
