#pragma once
// The pages of the main window that later work fills in (the dashboard's panels are in
// ui/dashboard). Each is an empty page that already
// offers the operations the window and the start-up wiring call, so the window's frame, tabs
// and wiring are complete now. The settings page shows the two connection states, which is
// all of it that exists so far.
#include <QLabel>
#include <QVariantMap>
#include <QWidget>

#include "app/main_window_services.h"
#include "ui/history/stats_enhanced_panel.h"
#include "ui/rankings/rankings_panels.h"
#include "ui/stats/stats_panel.h"

namespace halv {

// A page showing only its title, centred.
class PageShell : public QWidget {
  Q_OBJECT

 public:
  explicit PageShell(const QString& object_name, QWidget* parent = nullptr);
  virtual void retranslate() {}
};

class OverlayPanel : public PageShell {
  Q_OBJECT

 public:
  explicit OverlayPanel(QWidget* parent = nullptr) : PageShell(QStringLiteral("OverlayPanel"), parent) {}
  void set_overlay_enabled(bool enabled, bool emit_signal = true);

 signals:
  void overlay_toggled(bool enabled);
  void widget_toggled(const QString& widget_type, bool enabled);

 private:
  bool enabled_ = false;
};

}  // namespace halv

#include "ui/pages/settings_panel.h"

namespace halv {

}  // namespace halv
