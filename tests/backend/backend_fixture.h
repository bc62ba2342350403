#pragma once
// What the tests against the local backend share: one backend per test program, the client
// told to trust its authority, and a logged-in client on request.
#include <gtest/gtest.h>

#include <memory>

#include <QtGlobal>

#include "app_test_support.h"
#include "storage/wordpress_client.h"
#include "test_backend.h"

namespace backend_testing {

inline std::unique_ptr<TestBackend> start_backend(Certificate certificate = Certificate::trusted) {
  app_testing::ensure_app();
  auto backend = std::make_unique<TestBackend>(certificate);
  QString error;
  if (!backend->start(&error)) {
    ADD_FAILURE() << "test backend: " << error.toStdString();
    return nullptr;
  }
  return backend;
}

inline void trust(const TestBackend& backend) { qputenv(halv::backend::kCaFileEnv, backend.ca_file().toUtf8()); }

// A client of `backend` without a token cache.
inline std::shared_ptr<halv::WordPressClient> make_client(const TestBackend& backend) {
  return std::make_shared<halv::WordPressClient>(backend.base_url(), QStringList{});
}

inline std::shared_ptr<halv::WordPressClient> logged_in_client(const TestBackend& backend) {
  auto client = make_client(backend);
  const QVariantMap result = client->login("driver", "secret-pass", "hw-0123456789");
  EXPECT_FALSE(result.contains("error")) << result.value("error").toString().toStdString();
  return client;
}

// One backend and one logged-in client per test suite; `Suite` keeps each fixture's pair apart.
template <class Suite>
class BackendSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend_ = start_backend().release();
    ASSERT_TRUE(backend_);
    trust(*backend_);
    client_ = new std::shared_ptr<halv::WordPressClient>(logged_in_client(*backend_));
  }
  static void TearDownTestSuite() {
    delete client_;
    delete backend_;
  }
  void SetUp() override {
    backend_->clear_scripts();
    backend_->clear_requests();
  }
  static inline TestBackend* backend_ = nullptr;
  static inline std::shared_ptr<halv::WordPressClient>* client_ = nullptr;
};

}  // namespace backend_testing
