#include "app/translucent_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include "platform/desktop.h"

namespace halv {
namespace {

constexpr const char* kFilterName = "renew_translucency_after_map";

// Waits on the window for its first expose after a show, which comes once it is mapped.
class RenewAfterMap final : public QObject {
 public:
  explicit RenewAfterMap(QWindow* window) : QObject(window), window_(window) { setObjectName(kFilterName); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Expose && window_->isExposed()) {
      window_->removeEventFilter(this);
      if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        if (platform::is_compositing(x11->connection(), window_->winId()) == std::optional<bool>(true))
          platform::renew_window_translucency(x11->connection(), window_->winId());
      deleteLater();
    }
    return false;
  }

 private:
  QWindow* window_;
};

}  // namespace

void renew_translucency_after_map(QWidget* window) {
  if (!window || !window->isWindow()) return;
  QWindow* handle = window->windowHandle();
  if (!handle || !qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) return;
  // One wait per show: a second showEvent before the expose changes nothing.
  if (handle->findChild<QObject*>(QString::fromLatin1(kFilterName), Qt::FindDirectChildrenOnly)) return;
  handle->installEventFilter(new RenewAfterMap(handle));
}

}  // namespace halv
