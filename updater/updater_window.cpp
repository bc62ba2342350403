/*
 * Builds a fixed-size, always-on-top progress window and lets another thread drive it.
 * WindowPoster wraps each call in a lambda queued on the window's thread, where the matching
 * UpdaterWindow method changes the labels and the bar. mainloop shows the window and runs the
 * event loop that delivers those calls. Until close sets closing_ and quits that loop, closeEvent
 * refuses attempts to close the window.
 */
#include "updater_window.h"

#include "updater_texts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

namespace updater {

namespace {

constexpr int window_width = 450;
constexpr int window_height = 200;

QLabel* make_label(const QString& text, int point_size, bool bold, const char* colour) {
  // Created without a parent; the layout it is added to hands it to the window, which then deletes
  // it.
  auto* label = new QLabel(text);
  QFont font(QStringLiteral("Segoe UI"), point_size);
  font.setBold(bold);
  label->setFont(font);
  label->setAlignment(Qt::AlignHCenter);
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(colour)));
  return label;
}

}  // namespace

UpdaterWindow::UpdaterWindow() {
  setWindowTitle(text("title", "Nimbrel Halv Pro - Aktualizacja"));
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setFixedSize(window_width, window_height);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0x1a, 0x1a, 0x2e));
  pal.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
  setPalette(pal);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(30, 30, 30, 30);
  layout->setSpacing(0);
  layout->addWidget(make_label(text("heading", "🔄 Instalowanie aktualizacji..."), 14, true, "#e0e0e0"));
  layout->addSpacing(20);
  status_ = make_label(text("preparing", "Przygotowywanie..."), 10, false, "#e0e0e0");
  // Room for a failure's reason on two lines, so nothing below moves when it shows.
  status_->setWordWrap(true);
  status_->setFixedHeight(2 * status_->fontMetrics().lineSpacing() + 2);
  layout->addWidget(status_);
  layout->addSpacing(10 + 10);
  bar_ = new QProgressBar;
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  bar_->setFixedSize(380, 18);
  bar_->setStyleSheet(QStringLiteral(
      "QProgressBar { background: #16213e; border: 1px solid #1a1a2e; }"
      "QProgressBar::chunk { background: #4a9eff; }"));
  layout->addWidget(bar_, 0, Qt::AlignHCenter);
  layout->addSpacing(10);
  counter_ = make_label(QStringLiteral("0%"), 9, false, "#888");
  layout->addWidget(counter_);
  layout->addStretch(1);

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    // On a 1920x1080 screen starting at 0,0 this gives x = 960 - 225 = 735 and y = 540 - 100 =
    // 440. The area's own x and y matter when the primary screen starts elsewhere.
    move(area.x() + area.width() / 2 - window_width / 2, area.y() + area.height() / 2 - window_height / 2);
  }
}

QString UpdaterWindow::status_text() const { return status_->text(); }
QString UpdaterWindow::counter_text() const { return counter_->text(); }
int UpdaterWindow::progress_value() const { return bar_->value(); }

int UpdaterWindow::mainloop() {
  // With this off, closing the last window does not end the loop; the quit in close does.
  QApplication::setQuitOnLastWindowClosed(false);
  show();
  return QApplication::exec();
}

void UpdaterWindow::update_status(const QString& text) { status_->setText(text); }

void UpdaterWindow::update_progress(int current, int total) {
  // Without a usable total the last display stays, and the division below cannot be by zero.
  if (total <= 0) return;
  // The cast comes before the division, so 1 of 3 gives 33.3 and not an integer 0. The bar
  // truncates while the label rounds: 2 of 3 sets the bar to 66 and shows "2/3 (67%)".
  const double percent = static_cast<double>(current) / total * 100.0;
  bar_->setValue(static_cast<int>(percent));
  counter_->setText(QStringLiteral("%1/%2 (%3%)").arg(current).arg(total).arg(QString::asprintf("%.0f", percent)));
}

// A failure changes only the status line, so the bar and counter keep the point that was reached.
void UpdaterWindow::show_complete(bool success, const QString& reason) {
  completed_ = true;
  if (success) {
    status_->setText(text("complete", "✅ Aktualizacja zakończona!"));
    bar_->setValue(100);
    counter_->setText(QStringLiteral("100%"));
  } else if (reason.isEmpty()) {
    status_->setText(QStringLiteral("❌ ") + text("failed", "Błąd aktualizacji - zobacz logi"));
  } else {
    status_->setText(QStringLiteral("❌ ") + text("failed_because", "Aktualizacja nie powiodła się: {reason}.")
                                                 .replace(QStringLiteral("{reason}"), reason) +
                     u' ' + text("failed_restarted", "Program uruchamia się ponownie bez zmian."));
  }
}

void UpdaterWindow::close() {
  // Must be set before QWidget::close, whose close event closeEvent would otherwise ignore,
  // leaving the window on screen.
  closing_ = true;
  QWidget::close();
  QCoreApplication::quit();
}

void UpdaterWindow::closeEvent(QCloseEvent* event) {
  if (closing_)
    event->accept();
  else
    event->ignore();
}

void WindowPoster::update_status(const QString& text) const {
  // The lambda holds its own copy of the text, so the caller's string may be gone by the time it
  // runs. The window is held as a plain pointer and must still exist when a call is posted.
  if (window_) QMetaObject::invokeMethod(window_, [w = window_, text] { w->update_status(text); }, Qt::QueuedConnection);
}

void WindowPoster::update_progress(int current, int total) const {
  if (window_)
    QMetaObject::invokeMethod(window_, [w = window_, current, total] { w->update_progress(current, total); },
                              Qt::QueuedConnection);
}

void WindowPoster::show_complete(bool success, const QString& reason) const {
  if (window_)
    QMetaObject::invokeMethod(window_, [w = window_, success, reason] { w->show_complete(success, reason); },
                              Qt::QueuedConnection);
}

void WindowPoster::close() const {
  // Runs after the updates the same thread posted earlier, so those are applied before the window
  // closes.
  if (window_) QMetaObject::invokeMethod(window_, [w = window_] { w->close(); }, Qt::QueuedConnection);
}

}  // namespace updater
