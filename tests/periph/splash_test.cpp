// The splash card and the resource paths. This program makes no Qt application of its own:
// the first test checks that showing the splash creates one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include "app_test_support.h"
#include "test_support.h"
#include "ui/resource_paths.h"
#include "ui/splash_screen.h"

namespace {

QString screenshot_path(const char* name) {
  const QString dir = QString::fromStdString(testing_support::bin_dir()) + "/screenshots";
  QDir().mkpath(dir);
  return dir + "/" + name;
}

TEST(Splash, WithoutASplashUpdatesAndHidesDoNothing) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  app_testing::LogCapture log;
  EXPECT_EQ(halv::get_splash(), nullptr);
  halv::update_splash("ignored");
  halv::hide_splash();
  EXPECT_EQ(halv::get_splash(), nullptr);
  EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST(Splash, ShowingCreatesTheApplicationAndPaintsTheCard) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  halv::ZorvikSplashScreen* splash = halv::show_splash();
  ASSERT_NE(QCoreApplication::instance(), nullptr);
  ASSERT_NE(splash, nullptr);
  EXPECT_EQ(halv::get_splash(), splash);
  EXPECT_TRUE(splash->isVisible());
  EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(splash->status(), QString("Uruchamianie..."));
  halv::update_splash(QString::fromUtf8("Ładowanie profilu..."));
  EXPECT_EQ(splash->status(), QString::fromUtf8("Ładowanie profilu..."));
  splash->setProgress(40);

  const QImage shown = splash->grab().toImage();
  ASSERT_TRUE(shown.save(screenshot_path("splash.png")));
  EXPECT_EQ(shown.size(), QSize(400, 250));
  // Corners stay transparent; the gradient darkens downwards; the title is cyan.
  const QImage card = halv::ZorvikSplashScreen::paint_card().toImage();
  EXPECT_EQ(qAlpha(card.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(card.pixel(200, 20)), 255);
  EXPECT_GT(qBlue(card.pixel(200, 20)), qBlue(card.pixel(200, 200)));
  bool cyan_title = false;
  for (int x = 100; x < 300 && !cyan_title; ++x)
    for (int y = 55; y < 95 && !cyan_title; ++y) {
      const QRgb p = card.pixel(x, y);
      cyan_title = qRed(p) < 60 && qGreen(p) > 150 && qBlue(p) > 200;
    }
  EXPECT_TRUE(cyan_title);

  // Showing again replaces the splash; hiding on a window waits for the window.
  QPointer<halv::ZorvikSplashScreen> first = splash;
  QPointer<halv::ZorvikSplashScreen> second = halv::show_splash();
  ASSERT_FALSE(second.isNull());
  EXPECT_EQ(halv::get_splash(), second.data());
  EXPECT_TRUE(first.isNull() || !first->isVisible());
  QWidget window;
  window.resize(300, 200);
  window.show();
  halv::hide_splash(&window);
  EXPECT_EQ(halv::get_splash(), nullptr);
  QCoreApplication::processEvents();
  EXPECT_TRUE(second.isNull() || !second->isVisible());
}

// The status line and the version line each keep their own band: the longest start-up status,
// drawn at the bottom as every caller does, leaves the version's pixels as the card paints them.
TEST(Splash, StatusNeverRunsOverTheVersion) {
  halv::ZorvikSplashScreen* splash = halv::show_splash();
  ASSERT_NE(splash, nullptr);
  halv::update_splash(QString::fromUtf8("Inicjalizacja aplikacji..."));
  const QImage shown = splash->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_TRUE(shown.save(screenshot_path("splash_status.png")));
  const QImage card = halv::ZorvikSplashScreen::paint_card().toImage().convertToFormat(QImage::Format_ARGB32);
  int changed_in_version_band = 0, changed_in_status_band = 0;
  for (int y = 0; y < card.height(); ++y)
    for (int x = 0; x < card.width(); ++x) {
      if (shown.pixel(x, y) == card.pixel(x, y)) continue;
      if (y >= 216) ++changed_in_version_band;
      else if (halv::ZorvikSplashScreen::kStatusBand.contains(x, y)) ++changed_in_status_band;
    }
  EXPECT_EQ(changed_in_version_band, 0);
  EXPECT_GT(changed_in_status_band, 0);
  halv::hide_splash();
}

TEST(Splash, TheWindowIsShapedToTheCardsRoundedCorners) {
  // Without a compositor a translucent window's transparent corners would show black.
  halv::ZorvikSplashScreen* splash = halv::show_splash();
  ASSERT_NE(splash, nullptr);
  const QRegion shape = splash->mask();
  EXPECT_FALSE(shape.isEmpty());
  EXPECT_FALSE(shape.contains(QPoint(0, 0)));
  EXPECT_FALSE(shape.contains(QPoint(399, 249)));
  EXPECT_TRUE(shape.contains(QPoint(200, 125)));
  EXPECT_TRUE(shape.contains(QPoint(200, 1)));
  halv::hide_splash();
}

TEST(ResourcePaths, FollowTheProgramFolder) {
  const QString ui = QCoreApplication::applicationDirPath() + "/ui";
  EXPECT_EQ(halv::get_ui_base_dir(), ui);
  EXPECT_EQ(halv::get_ui_dir(), ui);
  EXPECT_EQ(halv::get_assets_path(), ui + "/assets");
  EXPECT_EQ(halv::get_icons_path(), ui + "/assets/icons");
  EXPECT_EQ(halv::get_styles_path(), ui + "/styles");
  EXPECT_EQ(halv::get_theme_file("classic_dark"), ui + "/styles/classic_dark.qss");
}

}  // namespace
