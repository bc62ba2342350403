#pragma once
// The pages of the main window that later work fills in (the dashboard's panels are in
// ui/dashboard, the overlay page in ui/overlay_page). Each is an empty page that already
// offers the operations the window and the start-up wiring call, so the window's frame, tabs
// and wiring are complete now. The settings page shows the two connection states, which is
// all of it that exists so far.
#include <QLabel>
#include <QVariantMap>
#include <QWidget>

#include "app/main_window_services.h"
#include "ui/history/stats_enhanced_panel.h"
#include "ui/overlay_page/overlay_panel.h"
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

}  // namespace halv

#include "ui/pages/settings_panel.h"

namespace halv {

}  // namespace halv
