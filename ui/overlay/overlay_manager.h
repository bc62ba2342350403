#pragma once
// The one overlay window: frameless, always on top, translucent, over the whole virtual
// desktop. It draws nothing itself; its widgets paint on the transparent surface. It composes
// the overlay's collaborators, takes the telemetry (throttled), redraws widgets every second,
// polls the game window and reacts to administrator mode and language changes.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QRegion>
#include <QSettings>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include "ui/overlay/animation_manager.h"
#include "ui/overlay/collaborators.h"
#include "ui/overlay/overlay_host.h"
#include "ui/overlay/overlay_persistence.h"
#include "ui/overlay/overlay_settings.h"
#include "ui/overlay/overlay_widgets_manager.h"

namespace halv::overlay {

class BaseOverlayWidget;

class OverlayManager : public QWidget, public OverlayHost {
  Q_OBJECT

 public:
  explicit OverlayManager(QWidget* parent_window = nullptr);
  ~OverlayManager() override;

  // Any thread: the dictionary is copied and handed to the GUI thread.
  void update_telemetry(const QVariantMap& telemetry);
  const QVariantMap& telemetry_data() const { return telemetry_data_; }

  void set_user_visibility_preference(bool should_be_visible);
  void _load_enabled_widgets();
  void _save_enabled_widgets();
  void _save_all_positions();
  void ensure_widget_within_game_rect(QWidget* widget) override;
  void clear_guidelines() override;

  // State properties, each read from or written to the collaborator that holds it.
  const WidgetMap& widgets() const { return widgets_manager->get_all_widgets(); }
  bool edit_mode() const { return edit_manager->is_edit_mode(); }
  // The runtime edit state only: nothing is stored, so the page's button and the overlay
  // always agree, and every start begins outside edit mode.
  void set_edit_mode(bool enabled);
  bool background_enabled() const { return settings_manager->is_background_enabled(); }
  void set_background_enabled(bool enabled) { settings_manager->set_background_enabled(enabled); }
  QString text_color_mode() const { return settings_manager->get_text_color_mode(); }
  void set_text_color_mode(const QString& mode) { settings_manager->set_text_color_mode(mode); }
  double opacity() const { return settings_manager->get_opacity(); }
  void set_opacity(double value) { settings_manager->set_opacity(value); }
  std::optional<QRect> game_window_rect() const { return geometry_manager->game_window_rect; }
  bool game_window_foreground() const { return game_foreground_; }
  bool game_window_minimised() const { return game_minimised_; }
  bool custom_cursor_enabled() const { return custom_cursor_enabled_; }

  // Operations the rest of the application calls (overlay_manager_ops.cpp).
  BaseOverlayWidget* add_widget(const QString& widget_type, const QString& widget_id = QString());
  void remove_widget(const QString& widget_id);
  void remove_all_widgets();
  BaseOverlayWidget* get_widget(const QString& widget_id) const;
  QList<BaseOverlayWidget*> get_widgets_by_type(const QString& widget_type) const;
  bool trigger_assistant_action(const QString& action);
  void toggle_edit_mode();
  void set_titles_visible(bool visible);
  void set_icons_visible(bool visible);
  void set_custom_cursor_enabled(bool enabled);
  QVariantMap get_native_override_snapshot() const;
  bool is_native_override_manual() const;
  void set_native_override_manual(bool manual);
  void set_native_override(const QString& screen_key, int width, int height);
  void reset_native_override(const QString& screen_key);
  QVariantMap get_calibration_snapshot() const;
  void set_calibration_for_screen(const QString& screen_key, int top, int bottom, int left, int right);
  void reset_calibration_for_screen(const QString& screen_key);
  QPoint clamp_position_to_game_rect(QWidget* widget, const QPoint& pos) const;
  void update_guidelines(const QList<int>& horizontal_lines, const QList<int>& vertical_lines);
  void save_preset(int slot);
  void load_preset(int slot);
  void delete_preset(int slot);

  // Outside edit mode the window lets every click through to the game and desktop below; in
  // edit mode it takes the mouse only over its widgets (`edit_input_region`).
  void set_input_transparent(bool on);
  bool is_input_transparent() const;
  QRegion edit_input_region() const;
  // Without a compositor the window's transparent pixels would be drawn black over the whole
  // desktop, so there the window is cut down to what it shows: what its widgets paint (the
  // pixels at least half covered: a card's rounded outline, or only its text and icons when
  // the background is off) while it is seen, nothing while it is transparent. In the native
  // window's pixels. A compositor coming or going is followed every second while the window
  // is shown.
  QRegion visible_region();
  std::optional<bool> compositing() const { return compositing_; }
  void check_compositor();
  // Once the window has begun to close it never shows again (a frame already queued to the
  // GUI thread must not bring it back while the program ends).
  bool is_closing() const { return closing_; }
  void setVisible(bool visible) override;

  // Administrator-mode hook; the start-up wiring connects the shared admin manager to it.
  void on_admin_mode_changed(bool is_admin);
  void _on_language_changed(const QString& lang);
  void poll_game_window();
  // The game-window searches (this window's, the monitor's and the geometry's polls) run only
  // while their results can matter: the window is shown or auto-hide may show it.
  void set_game_window_search(bool on);
  bool game_window_search_running() const { return game_window_search_; }
  void refresh_widgets();

  QWidget* parent_window;
  QSettings* settings;
  bool snap_enabled = true;
  QMap<QString, int> game_rect_padding{{"top", 0}, {"bottom", 0}, {"left", 0}, {"right", 0}};

  OverlayGeometryManager* geometry_manager = nullptr;
  OverlayWidgetsManager* widgets_manager = nullptr;
  OverlaySettingsManager* settings_manager = nullptr;
  OverlayAnimationManager* animation_manager = nullptr;
  OverlayMonitorManager* monitor_manager = nullptr;
  OverlayVisibilityManager* visibility_manager = nullptr;
  OverlayPositionManager* position_manager = nullptr;
  std::unique_ptr<OverlayPersistenceManager> persistence_manager;
  OverlayEditManager* edit_manager = nullptr;
  LayoutPresetManager* preset_manager = nullptr;
  EditModeOverlay* edit_overlay = nullptr;
  CustomCursorWidget* custom_cursor = nullptr;
  QTimer update_timer;
  QTimer window_rect_timer;
  QTimer _telemetry_throttle_timer;
  QElapsedTimer throttle_window_;  // since the last telemetry taken at once

 signals:
  void widget_added(const QString& widget_id);
  void widget_removed(const QString& widget_id);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  void schedule_shapes();
  void apply_input_shape();
  void apply_visible_shape();
  void reclamp_pinned_widgets();
  Q_INVOKABLE void receive_telemetry(const QVariantMap& telemetry);
  void process_telemetry(const QVariantMap& telemetry);
  void retire(QVariantMap&& telemetry);
  void on_throttle_timeout();
  void keep_pinned_widgets_within_game_rect();

  QVariantMap telemetry_data_;
  std::optional<QVariantMap> _pending_telemetry;
  // Telemetry the overlay no longer holds, freed by the next update_telemetry on its thread.
  std::mutex retired_mutex_;
  std::vector<QVariantMap> retired_;
  bool custom_cursor_enabled_ = false;
  bool game_foreground_ = false;
  bool game_minimised_ = false;
  std::optional<QRect> last_polled_rect_;
  bool input_shape_pending_ = false;
  bool game_window_search_ = false;
  bool input_shape_scheduled_ = false;
  bool closing_ = false;
  QTimer compositor_timer_;
  std::optional<bool> compositing_;
  bool compositor_checked_ = false;
  // Whether the window carries a visible shape of ours now (none: its whole rectangle).
  bool visible_shape_set_ = false;
  // What each widget paints, in its own native pixels; taken again after it paints, and only
  // while there is no compositor.
  QHash<const QObject*, QRegion> painted_;
  QSet<const QObject*> repainted_;
  bool taking_painted_ = false;
};

}  // namespace halv::overlay
