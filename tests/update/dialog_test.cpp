// The update dialog in each of its states, rendered offscreen.
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "ui/update_dialog.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

using halv::UpdateDialog;
using halv::UpdateInfo;

namespace {

// 5242880 bytes is 5 * 1024 * 1024, so the dialog must show it as "5.0 MB". Passing a null
// changelog selects the dialog's variant without release notes.
UpdateInfo offer(bool mandatory, const QString& changelog = "• Faster start\n• Fixed the overlay") {
  UpdateInfo info;
  info.version = "1.2.0";
  info.url = "https://example.invalid/u.zip";
  info.changelog = changelog;
  info.size = 5242880;
  info.mandatory = mandatory;
  return info;
}

// The size is adjusted before the grab because widgets appear and vanish between states. A failed
// ASSERT_TRUE leaves this helper alone; the calling test carries on with its next check.
void save(QWidget& w, const QString& name) {
  QDir().mkpath(SCREENSHOT_DIR);
  w.adjustSize();
  ASSERT_TRUE(w.grab().save(QStringLiteral(SCREENSHOT_DIR "/") + name));
}

// Returns whether the dialog is still visible, so true means Esc was refused. sendEvent delivers
// the key synchronously, and processEvents then handles whatever it queued.
bool press_escape(UpdateDialog& d) {
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&d, &esc);
  QApplication::processEvents();
  return d.isVisible();
}

}  // namespace

// The cases sit on the unit boundaries. 1048575 is one byte short of a megabyte: 1048575 / 1024 is
// 1023.999, which rounds to "1024.0 KB" because the unit is chosen before rounding.
TEST(UpdateDialog, SizeFormat) {
  const std::pair<qint64, const char*> cases[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1048575, "1024.0 KB"}, {5242880, "5.0 MB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(UpdateDialog::format_size(bytes), text) << bytes;
}

// One dialog passes through offer, download, error, retry and installation, so the order of the
// steps matters: later expectations rest on counters, texts and colours left by earlier ones.
TEST(UpdateDialog, EveryStateOfAnOptionalOffer) {
  app_testing::ensure_app();
  UpdateDialog d(offer(false));
  int accepted = 0, declined = 0;
  QObject::connect(&d, &UpdateDialog::update_accepted, [&] { ++accepted; });
  QObject::connect(&d, &UpdateDialog::update_declined, [&] { ++declined; });
  d.show();
  EXPECT_TRUE(d.isModal());
  EXPECT_GE(d.width(), 450);
  EXPECT_LE(d.width(), 550);
  EXPECT_TRUE(d.version_label()->text().contains("5.0 MB"));
  EXPECT_FALSE(d.progress_bar()->isVisible());
  EXPECT_FALSE(d.status_label()->isVisible());
  ASSERT_NE(d.later_button(), nullptr);
  EXPECT_TRUE(d.update_button()->isDefault());
  save(d, "update_dialog_offer.png");

  // Progress before the download state moves only the hidden bar.
  d.update_progress(30);
  EXPECT_EQ(d.progress_bar()->value(), 30);
  EXPECT_FALSE(d.progress_bar()->isVisible());

  // The click is expected to emit the signal; the test then plays the owner's part and calls
  // show_downloading itself.
  d.update_button()->click();
  EXPECT_EQ(accepted, 1);
  d.show_downloading();
  d.update_progress(42);
  EXPECT_TRUE(d.is_downloading());
  EXPECT_TRUE(d.progress_bar()->isVisible());
  EXPECT_EQ(d.progress_bar()->text(), "Downloading... 42%");
  EXPECT_FALSE(d.update_button()->isEnabled());
  EXPECT_FALSE(d.later_button()->isEnabled());
  save(d, "update_dialog_downloading.png");

  d.show_error("Błąd pobierania: connection closed");
  EXPECT_FALSE(d.is_downloading());
  EXPECT_EQ(d.status_label()->text(), "❌ Error: Błąd pobierania: connection closed");
  EXPECT_TRUE(d.status_label()->styleSheet().contains("#ff6b6b"));
  EXPECT_TRUE(d.update_button()->isEnabled());
  EXPECT_TRUE(d.update_button()->text().contains("Try again"));
  save(d, "update_dialog_error.png");

  d.update_button()->click();  // retry
  EXPECT_EQ(accepted, 2);
  d.show_downloading(10);
  d.show_installing();
  EXPECT_FALSE(d.progress_bar()->isVisible());
  EXPECT_TRUE(d.status_label()->text().startsWith("🔧 "));
  EXPECT_FALSE(d.update_button()->isEnabled());
  EXPECT_TRUE(d.status_label()->styleSheet().contains("#ff6b6b")) << "the error colour stays";
  save(d, "update_dialog_installing.png");

  // click() does nothing on a disabled button, and the download state disabled this one, so it is
  // enabled by hand to reach the decline path.
  d.later_button()->setEnabled(true);
  d.later_button()->click();
  EXPECT_EQ(declined, 1);
  EXPECT_FALSE(d.isVisible());
  // Declining still ends with QDialog::Accepted, so a caller must tell the two answers apart by
  // the signals and not by result().
  EXPECT_EQ(d.result(), QDialog::Accepted);
}

// Dismissal depends on the current state: refused for the offer, refused again once an error ends
// the download, and allowed while a download runs.
TEST(UpdateDialog, MandatoryOfferCannotBeDismissedUntilADownloadRuns) {
  app_testing::ensure_app();
  UpdateDialog d(offer(true, QString()));
  d.show();
  EXPECT_EQ(d.later_button(), nullptr);
  EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_NE(d.findChild<QLabel*>("mandatory_warning"), nullptr);
  EXPECT_NE(d.findChild<QLabel*>("no_changelog"), nullptr);
  EXPECT_EQ(d.findChild<QPlainTextEdit*>("changelog"), nullptr);
  save(d, "update_dialog_mandatory.png");

  EXPECT_TRUE(press_escape(d)) << "Esc refused";
  d.close();
  EXPECT_TRUE(d.isVisible()) << "close refused";
  // reject() is called directly because it is a way out that involves neither a key nor a close
  // event.
  d.reject();
  EXPECT_TRUE(d.isVisible());

  d.show_downloading();
  d.show_error("x");
  EXPECT_TRUE(press_escape(d)) << "refused again after an error";
  d.close();
  EXPECT_TRUE(d.isVisible());

  d.show_downloading();
  d.close();
  EXPECT_FALSE(d.isVisible()) << "closing allowed while downloading";
}

TEST(UpdateDialog, OfferTextsAreShownAsTextNotMarkup) {
  app_testing::ensure_app();
  UpdateInfo info = offer(false, "<b>bold?</b><img src=x>");
  info.version = "<img src=\"http://evil/x.png\"><a href='x'>2.0</a>";
  UpdateDialog d(info);
  // The label's text is read as markup source, so escaping shows as "&lt;img" where the raw
  // version string had "<img".
  const QString html = d.version_label()->text();
  EXPECT_FALSE(html.contains("<img")) << html.toStdString();
  EXPECT_TRUE(html.contains("&lt;img")) << html.toStdString();
  const auto* log = d.findChild<QPlainTextEdit*>("changelog");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->toPlainText(), "<b>bold?</b><img src=x>");
  d.show_error("<b>x</b>");
  EXPECT_EQ(d.status_label()->textFormat(), Qt::PlainText);
}
