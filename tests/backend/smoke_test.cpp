/*
 * Checks that a client can log in to a freshly started backend.
 */
#include "backend_fixture.h"
using namespace backend_testing;
TEST(Smoke, Login) {
  auto backend = start_backend();
  ASSERT_TRUE(backend);
  trust(*backend);
  auto client = logged_in_client(*backend);
  EXPECT_TRUE(client->is_logged_in());
}
