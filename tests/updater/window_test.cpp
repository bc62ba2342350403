// The progress window's texts and bar for what the worker posts.
#include <gtest/gtest.h>

#include "updater_window.h"

#include <QApplication>

using updater::UpdaterWindow;

TEST(UpdaterWindow, ProgressCounterAndCompletion) {
  int argc = 1;
  char name[] = "window_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  UpdaterWindow w;
  EXPECT_EQ(w.windowTitle(), "Nimbrel Halv Pro - Aktualizacja");
  EXPECT_EQ(w.size(), QSize(450, 200));
  EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "not resizable";
  EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(w.status_text(), "Przygotowywanie...");
  EXPECT_EQ(w.counter_text(), "0%");

  struct Step {
    int current, total;
    const char* counter;
    int bar;
  };
  const Step steps[] = {{1, 7, "1/7 (14%)", 14}, {4, 7, "4/7 (57%)", 57}, {7, 7, "7/7 (100%)", 100},
                        {30, 120, "30/120 (25%)", 25}, {5, 0, "30/120 (25%)", 25}};  // a total of 0 changes nothing
  for (const Step& s : steps) {
    w.update_progress(s.current, s.total);
    EXPECT_EQ(w.counter_text(), s.counter);
    EXPECT_EQ(w.progress_value(), s.bar);
  }
  w.update_status("Rozpakowywanie: x...");
  EXPECT_EQ(w.status_text(), "Rozpakowywanie: x...");

  w.show_complete(false);
  EXPECT_TRUE(w.completed());
  EXPECT_EQ(w.status_text(), "❌ Błąd aktualizacji - zobacz logi");
  EXPECT_EQ(w.counter_text(), "30/120 (25%)") << "a failure leaves bar and counter";
  EXPECT_EQ(w.progress_value(), 25);
  w.show_complete(true);
  EXPECT_EQ(w.status_text(), "✅ Aktualizacja zakończona!");
  EXPECT_EQ(w.counter_text(), "100%");
  EXPECT_EQ(w.progress_value(), 100);

  // The user's close request is refused; the program's own close ends the window.
  w.show();
  EXPECT_FALSE(w.QWidget::close());
  EXPECT_TRUE(w.isVisible());
  w.close();
  EXPECT_FALSE(w.isVisible());
}
