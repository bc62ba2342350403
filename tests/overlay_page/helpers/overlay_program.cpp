// The real program (its whole entry) with a player's first clicks done for the test: once the
// main window shows, the OVERLAY button is pressed and, with --edit-overlay, edit mode is
// switched on as the overlay page's button does. Each step is told on stdout.
#include <cstdio>
#include <cstring>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "halvpro/entry.h"
#include "ui/main_window/modern_main_window.h"
#include "ui/overlay/overlay_manager.h"

namespace {

bool g_edit = false;

void press_overlay_button() {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* window = qobject_cast<halv::ModernMainWindow*>(w);
      if (!window || !window->isVisible() || !window->overlay_btn) continue;
      auto* overlay = qobject_cast<halv::overlay::OverlayManager*>(window->_overlay.data());
      if (!overlay) continue;
      timer->stop();
      window->overlay_btn->click();
      if (g_edit) overlay->set_edit_mode(true);
      std::printf("[TEST PLAYER] overlay on%s\n", g_edit ? ", edit mode on" : "");
      std::fflush(stdout);
      return;
    }
  });
  timer->start(100);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(press_overlay_button)

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--edit-overlay") == 0)
      g_edit = true;
    else
      args.push_back(argv[i]);
  }
  args.push_back(nullptr);
  return halv::main_entry(static_cast<int>(args.size()) - 1, args.data());
}
