#include "ui/main_window/page_shells.h"

#include <QGroupBox>
#include <QVBoxLayout>

#include "app/translations.h"

namespace halv {

namespace {

// The connection label look: text, border and a soft gradient in the state colour.
QString status_style(const QString& object_name, bool connected) {
  const QString rgb = connected ? QStringLiteral("0, 255, 65") : QStringLiteral("255, 68, 68");
  const QString hex = connected ? QStringLiteral("#00FF41") : QStringLiteral("#ff4444");
  return QStringLiteral(
             "QLabel#%1 { color: %2; font-weight: bold; font-size: 13px;"
             " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 rgba(%3, 0.15), stop:1 rgba(%3, 0.08));"
             " border: 2px solid rgba(%3, 0.4); border-radius: 8px; padding: 10px 15px; min-height: 20px; }")
      .arg(object_name, hex, rgb);
}

}  // namespace

PageShell::PageShell(const QString& object_name, QWidget* parent) : QWidget(parent) {
  setObjectName(object_name);
}

void OverlayPanel::set_overlay_enabled(bool enabled, bool emit_signal) {
  const bool changed = enabled != enabled_;
  enabled_ = enabled;
  if (changed && emit_signal) emit overlay_toggled(enabled);
}

}  // namespace halv
