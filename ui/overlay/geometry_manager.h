#pragma once
// Spans the overlay window over all screens, pairs each Qt screen (logical pixels) with the
// physical monitor behind it, forces the overlay's native window onto the physical union,
// keeps per-screen calibration and manual monitor sizes, and runs a slow game-window poll.
#include <optional>

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QSize>
#include <QTimer>
#include <QVariantMap>
#include <QVector>
#include <QWidget>

namespace halv::overlay {

struct ScreenMapping {
  QPointer<QScreen> screen;
  QString key;
  QRect logical;  // Qt logical pixels
  QRect native;   // physical pixels
  double scale_x = 1.0;
  double scale_y = 1.0;
};

// Insets of one side each, in overlay (logical) pixels.
struct Calibration {
  int top = 0, bottom = 0, left = 0, right = 0;
  bool operator==(const Calibration&) const = default;
};

// "<name>_<logical x>_<logical y>", or "primary" for no screen.
QString screen_key(const QScreen* screen);

// A monitor that a Qt screen may be paired with.
struct MonitorCandidate {
  QRect rect;  // physical pixels
  QString device;
};

// Pairs screens with monitors: same device name first, else the nearest unmatched centre,
// else the screen's own logical geometry; a counting manual size replaces width and height.
struct ScreenInput {
  QString key;
  QString name;
  QRect logical;
};
QVector<ScreenMapping> match_screens_to_monitors(const QVector<ScreenInput>& screens,
                                                 QVector<MonitorCandidate> candidates,
                                                 const QMap<QString, QSize>& manual_sizes);

class OverlayGeometryManager : public QObject {
  Q_OBJECT
 public:
  OverlayGeometryManager(QWidget* overlay, QSettings* settings, QObject* parent = nullptr);

  void setup_geometry();
  void _refresh_screen_mappings();
  void refresh_screen_mappings() { _refresh_screen_mappings(); }
  Calibration _get_calibration_for_screen(const QScreen* screen) const;
  Calibration calibration_for_key(const QString& key) const { return calibration_overrides.value(key); }

  void set_calibration_for_screen(const QString& screen_key, int top, int bottom, int left, int right);
  void reset_calibration_for_screen(const QString& screen_key);
  QVariantMap get_calibration_snapshot() const;

  void set_native_override(const QString& screen_key, int width, int height);
  void reset_native_override(const QString& screen_key);
  bool is_native_override_manual() const { return native_override_manual_; }
  void set_native_override_manual(bool on);
  QVariantMap get_native_override_snapshot() const;
  const QMap<QString, QSize>& native_overrides() const { return native_overrides_; }

  QVariantList list_available_screens() const;

  // The slow poll's detection: the first visible, titled window whose title contains either
  // game's name (exact letter case).
  std::optional<QRect> detect_game_window_slow() const;
  void poll_game_window_slow();

  std::optional<QRect> native_union() const { return native_union_; }

  QVector<ScreenMapping> screen_mappings;
  std::optional<QRect> game_window_rect;
  QMap<QString, Calibration> calibration_overrides;
  QTimer slow_poll_timer;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _apply_native_overlay_size();
  void save_calibration(const QString& key);
  void save_native_override(const QString& key);

  QPointer<QWidget> overlay_;
  QSettings* settings_;
  bool native_override_manual_ = false;
  QMap<QString, QSize> native_overrides_;
  std::optional<QRect> native_union_;
  // The overlay's native window does not exist yet: the size is applied once it is shown.
  bool native_size_pending_ = false;
  QTimer native_retry_timer_;
};

}  // namespace halv::overlay
