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

// The settings page's connection group: the backend and the game status labels.
class SettingsPanel : public PageShell {
  Q_OBJECT

 public:
  explicit SettingsPanel(QWidget* parent = nullptr);
  void set_logged_in(bool logged_in, const QString& username = QString(), qint64 user_id = 0);
  void set_game_connected(bool connected);
  void retranslate() override;
  bool game_connected() const { return game_connected_; }
  QLabel* game_status() const { return game_label_; }
  QLabel* wordpress_status() const { return wp_label_; }

 signals:
  void admin_mode_changed(bool enabled);
  void theme_changed(const QString& theme_id);

 private:
  void apply_wp();
  void apply_game();

  QLabel* wp_label_;
  QLabel* game_label_;
  bool logged_in_ = false;
  QString username_;
  bool game_connected_ = false;
};

}  // namespace halv
