// Toasts under the offscreen platform: showing, placing, expiring, and calls from workers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QWidget>

#include "app/notifications.h"
#include "app_test_support.h"

using namespace halv;
using app_testing::spin;
using app_testing::wait_until;

namespace {

// The notifications object is one for the whole process, so each test lends it a window of its own
// and takes it back at the end. The application has to exist before that window is created.
class ToastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    window_ = std::make_unique<QWidget>();
    window_->setGeometry(100, 80, 800, 600);
    window_->show();
    get_notifications().set_parent(window_.get());
    spin(20);
  }
  void TearDown() override {
    // The parent is taken away before the window is destroyed, so the shared object is not left
    // with a pointer to a dead widget.
    get_notifications().set_parent(nullptr);
    spin(20);
    window_.reset();
  }
  ToastNotification* toast() { return get_notifications().toast(); }
  std::unique_ptr<QWidget> window_;
};

}  // namespace

TEST(ToastWithoutParent, ShowsNothingBeforeTheWindowIsGiven) {
  app_testing::ensure_app();
  app_testing::LogCapture log;
  EXPECT_EQ(get_notifications().toast(), nullptr);
  get_notifications().show_error("Błąd");
  // A message without a window is dropped, not held back: running the event loop does not bring it
  // up later.
  spin(20);
  EXPECT_EQ(get_notifications().toast(), nullptr);
  EXPECT_FALSE(log.contains("Toast notification shown"));
}

TEST_F(ToastTest, ShowsOverTheWindowAndExpires) {
  app_testing::LogCapture log;
  QElapsedTimer clock;
  // Started before the toast is shown, so the time measured at the end covers the full 300 ms and
  // the fade. The 20 ms taken off there allow for timers that fire a little early.
  clock.start();
  get_notifications().show_success("Zlecenie ręcznie zakończone", 300);
  ASSERT_NE(toast(), nullptr);
  EXPECT_TRUE(toast()->isVisible());
  EXPECT_EQ(toast()->text(), "Zlecenie ręcznie zakończone");
  EXPECT_EQ(toast()->styleSheet(), ToastNotification::style_for_kind("success"));
  EXPECT_TRUE(toast()->styleSheet().contains("#2d5016"));
  EXPECT_TRUE(log.contains("Toast notification shown: Zlecenie ręcznie zakończone (success)"));
  // Centred on the window, its bottom edge 50 px above the window's bottom edge.
  // The window's area, in screen coordinates, without its frame.
  const QRect w = window_->geometry(), t = toast()->geometry();
  ASSERT_NE(window_->frameGeometry(), w) << "the platform draws no frame: the check below shows nothing";
  // Centring an odd width within an even one, or the reverse, can be off by one pixel.
  EXPECT_LE(std::abs(t.center().x() - w.center().x()), 1);
  // bottom() is the last row inside a rectangle, on both sides alike. With the window at y 80 and
  // 600 high it is 679, so the toast ends at 629.
  EXPECT_EQ(t.bottom(), w.bottom() - 50);

  ASSERT_TRUE(wait_until([&] { return !toast()->isVisible(); }, 3000));
  EXPECT_GE(clock.elapsed(), 300 + ToastNotification::kFadeMs - 20);
}

TEST_F(ToastTest, AnOpaqueToastPaintsWithoutTheFadeEffect) {
  get_notifications().show_info("Zapisano", 1500);
  EXPECT_NE(toast()->graphicsEffect(), nullptr) << "fading in";
  // The effect is there during the fades alone; its absence on a visible toast is the sign that
  // the fade-in is over.
  ASSERT_TRUE(wait_until([&] { return toast()->graphicsEffect() == nullptr; }, 3000)) << "faded in";
  EXPECT_TRUE(toast()->isVisible());
  // The fade-out runs through an effect again and ends hidden and transparent.
  ASSERT_TRUE(wait_until([&] { return !toast()->isVisible(); }, 5000));
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(toast()->graphicsEffect());
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->opacity(), 0.0);
}

TEST_F(ToastTest, ALaterToastIsNotCutShortByAnEarlierOnesTimer) {
  QElapsedTimer clock;
  clock.start();
  get_notifications().show_success("pierwszy", 300);
  // The second toast comes 150 ms into the first one's 300. After the 600 ms further on, about 750
  // ms have passed: beyond the first one's end at 500, but before the second one's, at 1150 or
  // later.
  spin(150);
  get_notifications().show_warning("Przerwa już trwa!", 1000);
  const qint64 second_shown = clock.elapsed();
  EXPECT_EQ(toast()->styleSheet(), ToastNotification::style_for_kind("warning"));
  // Past the first toast's own fade-out (300 ms + 200 ms): the second one still shows.
  spin(600);
  EXPECT_TRUE(toast()->isVisible());
  EXPECT_EQ(toast()->text(), "Przerwa już trwa!");
  ASSERT_TRUE(wait_until([&] { return !toast()->isVisible(); }, 3000));
  EXPECT_GE(clock.elapsed() - second_shown, 1000);
}

TEST_F(ToastTest, LongMessagesWrapAndStayCentred) {
  get_notifications().show_info("Krótki", 2000);
  // A copy of the size, because the second message changes the same widget.
  const QSize small = toast()->size();
  get_notifications().show_info(QString("Bardzo długi komunikat ").repeated(20), 2000);
  EXPECT_TRUE(toast()->wordWrap());
  EXPECT_GT(toast()->height(), small.height());
  EXPECT_LE(toast()->width(), window_->width());
  EXPECT_LE(std::abs(toast()->geometry().center().x() - window_->geometry().center().x()), 1);
}

TEST_F(ToastTest, KindsAndTheirColours) {
  struct Case {
    const char* kind;
    const char* background;
    const char* text;
    const char* border;
  } cases[] = {{"success", "#2d5016", "#b7eb8f", "#52c41a"},
               {"error", "#5c1010", "#ffa39e", "#f5222d"},
               {"warning", "#5c4510", "#ffd591", "#fa8c16"},
               {"info", "#0d3b66", "#91d5ff", "#1890ff"},
               {"bogus", "#0d3b66", "#91d5ff", "#1890ff"}};
  // The last row is a kind that does not exist; it gets the colours of "info".
  for (const Case& c : cases) {
    const QString style = ToastNotification::style_for_kind(c.kind);
    EXPECT_TRUE(style.contains(QString("background-color: ") + c.background)) << c.kind;
    // "color: " is also the end of "background-color: ", but in each row the two colours differ,
    // so the background entry checked above cannot satisfy this one.
    EXPECT_TRUE(style.contains(QString("color: ") + c.text)) << c.kind;
    EXPECT_TRUE(style.contains(QString("1px solid ") + c.border)) << c.kind;
    EXPECT_TRUE(style.contains("padding: 16px 24px") && style.contains("border-radius: 8px")) << c.kind;
  }
  get_notifications().show_error("e");
  EXPECT_EQ(toast()->styleSheet(), ToastNotification::style_for_kind("error"));
}

TEST_F(ToastTest, ACallFromAWorkerIsShownByTheGuiThread) {
  std::thread worker([] { get_notifications().show_info("z wątku", 2000); });
  // After the join the worker's call has returned, but this thread has not run its event loop
  // since. The toast can therefore appear only once wait_until lets events through.
  worker.join();
  EXPECT_FALSE(toast()->isVisible());  // nothing touched off the GUI thread
  ASSERT_TRUE(wait_until([&] { return toast()->isVisible(); }, 2000));
  EXPECT_EQ(toast()->text(), "z wątku");
}
