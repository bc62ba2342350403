#include "app/termination.h"

#include <QApplication>
#include <QDialog>
#include <QLoggingCategory>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include "platform/process.h"

Q_LOGGING_CATEGORY(lc_termination, "app.termination")

namespace halv {

namespace {

bool g_requested = false;
TerminationClose* g_current = nullptr;
QPointer<QSocketNotifier> g_notifier;

// Closes the modal windows above `own` from the top down, so every nested event loop returns
// to the stage.
void close_modal_windows(const QWidget* own) {
  // Each close takes one window off the modal stack; the bound ends a window that refuses.
  for (int i = 0; i < 32; ++i) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == own) return;
    qCInfo(lc_termination).noquote() << "[LAUNCHER] Termination requested - closing" << modal->metaObject()->className();
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
    if (QApplication::activeModalWidget() == modal) modal->hide();
  }
}

}  // namespace

void watch_termination_requests() {
  if (g_notifier || !QCoreApplication::instance()) return;
  const int fd = platform::termination_request_fd();
  if (fd < 0) {
    qCWarning(lc_termination).noquote() << "[LAUNCHER] Termination requests cannot be read: SIGTERM ends the program at once";
    return;
  }
  g_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(g_notifier, &QSocketNotifier::activated, g_notifier, [] {
    if (platform::take_termination_request()) TerminationClose::on_request();
  });
}

void TerminationClose::on_request() {
  g_requested = true;
  close_modal_windows(g_current ? g_current->own_ : nullptr);
  if (g_current && g_current->close_)
    g_current->close_();
  else
    // Between stages: the next stage sees the request and ends at once.
    qCInfo(lc_termination).noquote() << "[LAUNCHER] Termination requested - ending after this step";
}

bool termination_requested() { return g_requested; }

TerminationClose::TerminationClose(std::function<void()> close, QWidget* own)
    : close_(std::move(close)), own_(own), previous_(g_current) {
  g_current = this;
}

TerminationClose::~TerminationClose() {
  if (g_current == this) g_current = previous_;
}

}  // namespace halv
