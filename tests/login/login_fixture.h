#pragma once
// The login tests share: one local backend (user "driver" / "secret-pass"), the application's
// backend address pointed at it, clean login settings, and a way to act on the login window
// while it runs modally.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QApplication>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include "app/settings_manager.h"
#include "backend_fixture.h"
#include "ui/login/login_window.h"

namespace login_testing {

inline QSettings login_settings() { return QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")); }

inline void clear_login_settings() {
  QSettings s = login_settings();
  s.remove(QStringLiteral("login"));
  s.sync();
}

inline void remember(const QString& user, bool remember_password) {
  QSettings s = login_settings();
  s.setValue("login/remember_user", true);
  s.setValue("login/username", user);
  s.setValue("login/remember_password", remember_password);
  s.sync();
}

class LoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend_ = backend_testing::start_backend().release();
    ASSERT_NE(backend_, nullptr);
    backend_testing::trust(*backend_);
    halv::get_settings().set("backend.host", backend_->origin());
  }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  void SetUp() override {
    clear_login_settings();
    backend_->clear_scripts();
    backend_->clear_requests();
  }
  static backend_testing::TestBackend* backend_;
};
inline backend_testing::TestBackend* LoginTest::backend_ = nullptr;

// Runs `act` on the login window once it is shown (the window runs modally meanwhile).
inline QPointer<QTimer> when_window_shown(std::function<void(halv::UnifiedLoginWindow*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* window = qobject_cast<halv::UnifiedLoginWindow*>(w);
      if (window && window->isVisible()) {
        timer->stop();
        timer->deleteLater();
        act(window);
        return;
      }
    }
  });
  timer->start();
  return timer;
}

}  // namespace login_testing
