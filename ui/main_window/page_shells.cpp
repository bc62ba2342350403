#include "ui/main_window/page_shells.h"

namespace halv {

PageShell::PageShell(const QString& object_name, QWidget* parent) : QWidget(parent) {
  setObjectName(object_name);
}

void OverlayPanel::set_overlay_enabled(bool enabled, bool emit_signal) {
  const bool changed = enabled != enabled_;
  enabled_ = enabled;
  if (changed && emit_signal) emit overlay_toggled(enabled);
}

}  // namespace halv
