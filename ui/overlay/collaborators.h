#pragma once
// The overlay window's collaborators for game-window detection, geometry and monitor mapping,
// visibility, position mapping, edit mode and layout presets. Each offers the interface the
// window relies on; the fuller behaviour of each grows behind the same interface.
#include <optional>

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <QWidget>

namespace halv::overlay {

class OverlayManager;
class OverlayAnimationManager;

// The game window as the monitor manager finds it (physical pixels).
struct GameWindowInfo {
  std::optional<QRect> rect;
  bool foreground = false;
  bool minimised = false;
};

class OverlayGeometryManager : public QObject {
  Q_OBJECT
 public:
  OverlayGeometryManager(QWidget* overlay, QSettings* settings, QObject* parent = nullptr);
  // The window covers the union of all screens.
  void setup_geometry();
  void refresh_screen_mappings();
  bool is_native_override_manual() const { return native_override_manual_; }
  void set_native_override_manual(bool on);
  const QMap<QString, QSize>& native_overrides() const { return native_overrides_; }
  QVariantMap get_calibration_snapshot() const { return {}; }
  std::optional<QRect> game_window_rect;

 private:
  QPointer<QWidget> overlay_;
  QSettings* settings_;
  bool native_override_manual_ = false;
  QMap<QString, QSize> native_overrides_;
};

class OverlayMonitorManager : public QObject {
  Q_OBJECT
 public:
  OverlayMonitorManager(QWidget* overlay, OverlayGeometryManager* geometry, QObject* parent = nullptr);
  // Tests and the platform layer put their own detection in place.
  using Detector = std::function<GameWindowInfo()>;
  void set_detector(Detector d) { detector_ = std::move(d); }
  GameWindowInfo detect_game_window_rect() const { return detector_ ? detector_() : GameWindowInfo{}; }

 private:
  Detector detector_;
};

class OverlayVisibilityManager : public QObject {
  Q_OBJECT
 public:
  OverlayVisibilityManager(QWidget* overlay, OverlayAnimationManager* animation, OverlayMonitorManager* monitor,
                           QSettings* settings, QObject* parent = nullptr);
  void update_visibility_from_telemetry(const QVariantMap& telemetry, bool edit_mode);
  void set_user_visibility_preference(bool should_be_visible);
  bool get_user_preference() const { return user_preference_; }
  void set_auto_hide_enabled(bool enabled);
  bool is_auto_hide_enabled() const { return auto_hide_; }
  int telemetry_updates() const { return telemetry_updates_; }
  bool last_edit_mode() const { return last_edit_mode_; }

 private:
  QPointer<QWidget> overlay_;
  OverlayAnimationManager* animation_;
  QSettings* settings_;
  bool user_preference_ = false;
  bool auto_hide_ = false;
  int telemetry_updates_ = 0;
  bool last_edit_mode_ = false;
};

class OverlayPositionManager : public QObject {
  Q_OBJECT
 public:
  explicit OverlayPositionManager(QWidget* overlay, QObject* parent = nullptr);
  // Keeps a pinned widget inside the game area once that area is mapped; without a mapped
  // game area the widget stays where it is.
  void ensure_widget_within_game_rect(QWidget* widget);
};

class OverlayPersistenceManager;
class OverlayWidgetsManager;

class OverlayEditManager : public QObject {
  Q_OBJECT
 public:
  OverlayEditManager(OverlayManager* overlay, QObject* parent = nullptr);
  void set_edit_mode(bool enabled);
  bool is_edit_mode() const { return edit_mode_; }
  void clear_guidelines();

 private:
  OverlayManager* overlay_;
  bool edit_mode_ = false;
};

class LayoutPresetManager : public QObject {
  Q_OBJECT
 public:
  explicit LayoutPresetManager(QObject* parent = nullptr);
  void load_from_settings(QSettings* settings);
  int preset_count() const { return count_; }

 signals:
  void preset_saved(const QString& name);
  void preset_loaded(const QString& name);
  void preset_deleted(const QString& name);

 private:
  int count_ = 0;
};

// Child layer for the alignment guides of edit mode; draws nothing until guides exist.
class EditModeOverlay : public QWidget {
  Q_OBJECT
 public:
  explicit EditModeOverlay(QWidget* parent);
};

// Child painted cursor of edit mode.
class CustomCursorWidget : public QWidget {
  Q_OBJECT
 public:
  explicit CustomCursorWidget(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace halv::overlay
