// The progress window's texts and bar for what the worker posts.
#include <gtest/gtest.h>

#include "update_steps.h"
#include "updater_texts.h"
#include "updater_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

using updater::UpdaterWindow;

// Drives one window through its life in order: fresh state, progress, failure, success, close. The
// order matters because the later checks rely on the texts and bar value left by the earlier
// calls.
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
  // The rows run on the same window, so the last one proves that 5 of 0 keeps the 30/120 state
  // from the row before and divides by nothing. The percentage drops its fraction: 4 of 7 is 57.14
  // and shows as 57.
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
  // The qualified call goes past the window's own close() to the one in QWidget, which sends a
  // close event just as a click on the title bar does and returns false when that event is
  // refused.
  EXPECT_FALSE(w.QWidget::close());
  EXPECT_TRUE(w.isVisible());
  w.close();
  EXPECT_FALSE(w.isVisible());
}

// The window speaks the language the player chose in the program, from the installation's
// language file, and a failure's reason stays in the status line.
TEST(UpdaterWindow, AFailureKeepsItsReasonInTheProgramsLanguage) {
  int argc = 1;
  char name[] = "window_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  struct Case {
    const char* language;
    const char* title;
    const char* failed;
  };
  for (const Case& c :
       {Case{"en", "Nimbrel Halv Pro - Update",
             "❌ The update failed: the update archive is damaged. The program starts again unchanged."},
        Case{"pl", "Nimbrel Halv Pro - Aktualizacja",
             "❌ Aktualizacja nie powiodła się: archiwum aktualizacji jest uszkodzone. Program uruchamia się ponownie bez "
             "zmian."}}) {
    SCOPED_TRACE(c.language);
    QTemporaryDir install;
    QDir().mkpath(install.filePath("locales"));
    const QString file = QStringLiteral("/locales/%1.json").arg(c.language);
    ASSERT_TRUE(QFile::copy(QStringLiteral(SOURCE_DIR) + file, install.path() + file));
    // The choice must be stored before load_texts() runs, and the texts must be loaded before the
    // window is built, since the title is checked without any further call.
    QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).setValue("ui/language", c.language);
    updater::load_texts(install.path());
    UpdaterWindow w;
    EXPECT_EQ(w.windowTitle(), c.title);
    w.show_complete(false, updater::failure_text(updater::Failure::damaged));
    EXPECT_EQ(w.status_text(), QString::fromUtf8(c.failed));
    // The long failure sentence must fit the fixed size instead of stretching the window.
    EXPECT_EQ(w.size(), QSize(450, 200));
  }
  // Settings and loaded texts outlive this test, so the stored language is removed and the texts
  // are loaded again from a folder that has no language file.
  QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).remove("ui/language");
  updater::load_texts(QStringLiteral("/nonexistent"));
}
