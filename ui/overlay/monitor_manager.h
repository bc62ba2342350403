#pragma once
// Finds the game's window (Euro Truck Simulator 2 or American Truck Simulator), its rectangle
// in physical pixels, whether it is in front and whether it is minimised; keeps the result of
// its own once-a-second poll for the visibility rules.
#include <optional>

#include <QObject>
#include <QRect>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include "platform/desktop.h"

namespace halv::overlay {

class OverlayGeometryManager;

// The game window as detection finds it (physical pixels).
struct GameWindowInfo {
  std::optional<QRect> rect;
  bool foreground = false;
  bool minimised = false;
};

struct NativeMonitorRecord {
  quint64 handle = 0;
  QRect rect;  // physical pixels
  QString device;
  QString device_normalized;
};

// Device or screen name compared without the "\\.\" prefix and in upper case.
QString normalize_device_name(const QString& name);

class OverlayMonitorManager : public QObject {
  Q_OBJECT
 public:
  // The overlay and geometry manager are kept for their owner's sake; detection uses neither.
  OverlayMonitorManager(QWidget* overlay, OverlayGeometryManager* geometry, QObject* parent = nullptr);

  GameWindowInfo detect_game_window_rect() const;
  std::optional<platform::NativeWindow> find_window_by_keyword(const QStringList& keywords) const;
  void update_game_window_rect();
  std::optional<QRect> get_game_window_rect() const { return game_window_rect; }
  bool is_game_foreground() const { return game_is_foreground; }
  bool is_game_minimized() const { return game_is_minimized; }
  QVector<NativeMonitorRecord> enumerate_native_monitors() const;

  std::optional<QRect> game_window_rect;
  bool game_is_foreground = false;
  bool game_is_minimized = false;
  QTimer poll_timer;

 signals:
  void game_window_changed(const std::optional<QRect>& rect);
  void game_window_foreground_changed(bool foreground);
  void game_window_minimized_changed(bool minimised);

 private:
  QWidget* overlay_;
  OverlayGeometryManager* geometry_;
};

QString describe_rect(const std::optional<QRect>& rect);

}  // namespace halv::overlay
