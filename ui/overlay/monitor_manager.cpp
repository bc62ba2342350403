/*
 * Looks through the desktop's top-level windows for the game and reports what has changed since
 * the last look. Each update runs a fresh detection, compares it with the stored rectangle,
 * foreground and minimised state, stores the new values and then emits a signal for each one that
 * differs. The keyword search and the monitor list are separate queries that leave this state
 * alone. All of them go through overlay_desktop() and cope with it returning null.
 */
#include "ui/overlay/monitor_manager.h"

#include "ui/overlay/desktop_access.h"
#include "ui/overlay/overlay_log.h"

namespace halv::overlay {
namespace {

const QString kEts2Title = QStringLiteral("Euro Truck Simulator 2");
const QString kAtsTitle = QStringLiteral("American Truck Simulator");

// The game among the top-level windows (front to back): a window whose whole title is the
// ETS2 title (letter case aside) wins, then the ATS title, then the frontmost title holding
// `keyword`. Each title is read once: on X11 every read is a round trip to the server.
std::optional<platform::NativeWindow> find_game_window(platform::DesktopWindows& desk,
                                                       const std::vector<platform::NativeWindow>& windows,
                                                       const QString& keyword) {
  // An ETS2 match can return at once, but an ATS or keyword match has to wait for the rest of the
  // list. With a browser page titled "Truck Simulator news" in front, then ATS, then ETS2, the
  // result is ETS2; without ETS2 it is ATS.
  std::optional<platform::NativeWindow> ats, by_keyword;
  for (platform::NativeWindow w : windows) {
    const QString title = QString::fromStdString(desk.window_title(w));
    if (title.compare(kEts2Title, Qt::CaseInsensitive) == 0) return w;
    if (!ats && title.compare(kAtsTitle, Qt::CaseInsensitive) == 0) ats = w;
    if (!by_keyword && !title.isEmpty() && title.contains(keyword, Qt::CaseInsensitive)) by_keyword = w;
  }
  return ats ? ats : by_keyword;
}

}  // namespace

QString normalize_device_name(const QString& name) {
  QString n = name;
  // Turns \\.\display1 into DISPLAY1, so names written with and without the prefix compare equal.
  n.remove(QStringLiteral("\\\\.\\"));
  return n.toUpper();
}

QString describe_rect(const std::optional<QRect>& r) {
  if (!r) return QStringLiteral("None");
  return QStringLiteral("(%1, %2, %3, %4)").arg(r->x()).arg(r->y()).arg(r->width()).arg(r->height());
}

OverlayMonitorManager::OverlayMonitorManager(QWidget* overlay, OverlayGeometryManager* geometry, QObject* parent)
    : QObject(parent), overlay_(overlay), geometry_(geometry) {
  // The timer starts with the object. The overlay window stops it and calls
  // update_game_window_rect from its own poll instead, so the desktop is not searched twice a
  // second.
  poll_timer.setInterval(1000);
  connect(&poll_timer, &QTimer::timeout, this, &OverlayMonitorManager::update_game_window_rect);
  poll_timer.start();
}

GameWindowInfo OverlayMonitorManager::detect_game_window_rect() const {
  platform::DesktopWindows* desk = overlay_desktop();
  // Without a window system nothing can be found; counting the game as in front keeps the
  // overlay usable there.
  if (!desk) return {std::nullopt, true, false};
  const std::optional<platform::NativeWindow> game =
      find_game_window(*desk, desk->top_level_windows(), QStringLiteral("Truck Simulator"));
  // The default result has no rectangle and counts the game as neither in front nor minimised. A
  // window whose rectangle cannot be read is treated the same way.
  if (!game) return {};
  const std::optional<platform::ScreenRect> r = desk->window_rect(*game);
  if (!r) return {};
  GameWindowInfo info;
  info.rect = QRect(r->x, r->y, r->width, r->height);
  info.foreground = desk->foreground_window() == *game;
  info.minimised = desk->is_window_minimised(*game);
  return info;
}

// Window order outweighs keyword order: the frontmost window holding any of the keywords wins,
// even if one further back holds an earlier keyword. An empty keyword matches the first window
// that has a title.
std::optional<platform::NativeWindow> OverlayMonitorManager::find_window_by_keyword(const QStringList& keywords) const {
  platform::DesktopWindows* desk = overlay_desktop();
  if (!desk) return std::nullopt;
  // Front to back; hidden windows count too, windows without a title never do.
  for (platform::NativeWindow w : desk->top_level_windows()) {
    const QString title = QString::fromStdString(desk->window_title(w)).toLower();
    if (title.isEmpty()) continue;
    for (const QString& k : keywords)
      if (title.contains(k.toLower())) return w;
  }
  return std::nullopt;
}

void OverlayMonitorManager::update_game_window_rect() {
  const GameWindowInfo info = detect_game_window_rect();
  // Two empty rectangles compare equal, so a game that stays absent causes no signal; its
  // appearing or vanishing counts as a change.
  const bool rect_changed = info.rect != game_window_rect;
  const bool fg_changed = info.foreground != game_is_foreground;
  const bool min_changed = info.minimised != game_is_minimized;
  // All three values are stored before the first signal, so a slot that reads the others does not
  // get a mix of old and new state.
  game_window_rect = info.rect;
  game_is_foreground = info.foreground;
  game_is_minimized = info.minimised;
  if (rect_changed) {
    qCInfo(lc_overlay).noquote() << "[OverlayMonitorManager] Game window rect: " + describe_rect(info.rect);
    emit game_window_changed(info.rect);
  }
  if (fg_changed) {
    qCInfo(lc_overlay).noquote() << "[OverlayMonitorManager] Game window foreground: " +
                                        QString(info.foreground ? "True" : "False");
    emit game_window_foreground_changed(info.foreground);
  }
  if (min_changed) {
    qCInfo(lc_overlay).noquote() << "[OverlayMonitorManager] Game window minimized: " +
                                        QString(info.minimised ? "True" : "False");
    emit game_window_minimized_changed(info.minimised);
  }
}

QVector<NativeMonitorRecord> OverlayMonitorManager::enumerate_native_monitors() const {
  QVector<NativeMonitorRecord> out;
  platform::DesktopWindows* desk = overlay_desktop();
  if (!desk) return out;
  std::vector<platform::NativeMonitor> monitors;
  std::string error;
  const bool ok = desk->enumerate_monitors(monitors, error);
  // Monitors gathered before a failure are still returned; the failure itself is just logged, so
  // an incomplete list looks like a complete one to the caller.
  for (const platform::NativeMonitor& m : monitors) {
    const QString device = QString::fromStdString(m.device);
    // The device name is kept both as reported and normalised, so callers can compare names
    // without converting them again.
    out.push_back({m.handle, QRect(m.rect.x, m.rect.y, m.rect.width, m.rect.height), device,
                   normalize_device_name(device)});
  }
  if (!ok)
    qCWarning(lc_overlay).noquote() << QStringLiteral("[OverlayMonitorManager] Failed to enumerate native monitors: %1")
                                           .arg(QString::fromStdString(error));
  return out;
}

}  // namespace halv::overlay
