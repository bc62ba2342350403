/*
 * Pairs each Qt screen with a monitor of the window system, derives the scale between the two, and
 * stretches the overlay over all of them. The constructor loads stored calibrations and size
 * overrides; setup_geometry then sets the Qt geometry and refreshes the mappings, which end in a
 * native resize. If the native window does not exist yet, that resize stays pending until an event
 * of the overlay starts the retry timer. Setters write to the store at once but leave the current
 * mappings alone. A separate slow timer looks for the game window and shares only the desktop
 * layer with the rest.
 */
#include "ui/overlay/geometry_manager.h"

#include <cmath>

#include <QEvent>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QWindow>

#include "ui/overlay/desktop_access.h"
#include "ui/overlay/monitor_manager.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_settings.h"

namespace halv::overlay {
namespace {

const char kCalibrationGroup[] = "overlay_calibration";
const char kNativeGroup[] = "overlay_native_overrides";
const char kManualKey[] = "overlay_native_override_manual";

// Screen names may hold backslashes and slashes, which the store reads as group separators;
// they are escaped so each key reads back as a direct child of its group.
QString escape_key(const QString& key) {
  QString k = key;
  // The percent sign must be replaced first, or the ones added for the slashes would be escaped
  // again: "a/b" would end as "a%252Fb" instead of "a%2Fb".
  k.replace('%', "%25").replace('\\', "%5C").replace('/', "%2F");
  return k;
}
QString unescape_key(const QString& key) {
  QString k = key;
  // The reverse order of escape_key, with "%25" last: a stored "%252F" becomes the literal text
  // "%2F" and not a slash.
  k.replace("%5C", "\\").replace("%2F", "/").replace("%25", "%");
  return k;
}

// Whole numbers only (an optional sign and digits).
std::optional<QVector<int>> whole_numbers(const QStringList& parts) {
  static const QRegularExpression re(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
  QVector<int> out;
  for (const QString& p : parts) {
    bool ok = false;
    const int v = p.trimmed().toInt(&ok);
    // One bad part rejects the whole list. toInt also refuses numbers too large for an int, and an
    // empty text fails because it splits into one empty part.
    if (!ok || !re.match(p).hasMatch()) return std::nullopt;
    out.push_back(v);
  }
  return out;
}

// QRect::center() rounds to whole pixels and would give 959 for a width of 1920 at 0; this gives
// 960.
QPointF centre_of(const QRect& r) { return {r.x() + r.width() / 2.0, r.y() + r.height() / 2.0}; }

}  // namespace

QString screen_key(const QScreen* screen) {
  if (!screen) return QStringLiteral("primary");
  const QRect g = screen->geometry();
  // For example "DP-1_1920_0". The position is part of the key, so values stored for a screen are
  // not found after it moves in the layout.
  return QStringLiteral("%1_%2_%3").arg(screen->name()).arg(g.x()).arg(g.y());
}

QVector<ScreenMapping> match_screens_to_monitors(const QVector<ScreenInput>& screens,
                                                 QVector<MonitorCandidate> pool,
                                                 const QMap<QString, QSize>& manual_sizes) {
  // Gives exactly one mapping per screen, in input order, which _refresh_screen_mappings relies
  // on. The pool is a private copy because each monitor is removed once taken.
  QVector<ScreenMapping> out;
  for (const ScreenInput& s : screens) {
    // With no monitor left to take, the native rectangle stays equal to the logical one and both
    // scales come out as 1 unless a manual size applies.
    QRect native = s.logical;
    const QString name = normalize_device_name(s.name);
    int taken = -1;
    for (int i = 0; i < pool.size(); ++i)
      if (normalize_device_name(pool[i].device) == name) {
        taken = i;
        break;
      }
    if (taken < 0 && !pool.isEmpty()) {
      const QPointF c = centre_of(s.logical);
      double best = 0;
      // No name matched, so the nearest centre wins, by horizontal plus vertical distance. A
      // screen centred at 2880,540 is 1600 + 180 = 1780 from a monitor centred at 1280,720, and
      // 960 + 180 = 1140 from one at 3840,720, so it takes the second.
      for (int i = 0; i < pool.size(); ++i) {
        const QPointF pc = centre_of(pool[i].rect);
        const double d = std::abs(pc.x() - c.x()) + std::abs(pc.y() - c.y());
        if (taken < 0 || d < best) taken = i, best = d;  // a tie keeps the earlier one
      }
    }
    if (taken >= 0) {
      native = pool[taken].rect;
      pool.removeAt(taken);
    }
    // A manual size counts only with both sides given (a negative side is no size either).
    const auto manual = manual_sizes.constFind(s.key);
    // Only the size is replaced; the top-left corner found above stays.
    if (manual != manual_sizes.constEnd() && manual->width() > 0 && manual->height() > 0) native.setSize(*manual);
    ScreenMapping m;
    m.key = s.key;
    m.logical = s.logical;
    m.native = native;
    // Native pixels per logical pixel: 3840 over 1920 gives 2.0. A zero side gives 1.0 instead of
    // a division by zero.
    m.scale_x = s.logical.width() ? double(native.width()) / s.logical.width() : 1.0;
    m.scale_y = s.logical.height() ? double(native.height()) / s.logical.height() : 1.0;
    out.push_back(m);
  }
  return out;
}

OverlayGeometryManager::OverlayGeometryManager(QWidget* overlay, QSettings* settings, QObject* parent)
    : QObject(parent), overlay_(overlay), settings_(settings) {
  settings_->beginGroup(kCalibrationGroup);
  for (const QString& k : settings_->childKeys()) {
    const QString text = settings_->value(k, "0,0,0,0").toString();
    const std::optional<QVector<int>> v = whole_numbers(text.split(','));
    // A malformed entry is skipped for this run but not deleted from the store. The loop goes on,
    // so endGroup below is still reached.
    if (!v || v->size() != 4) {
      qCWarning(lc_overlay).noquote() << "[Geometry] Skipping stored calibration " + k + ": " + text;
      continue;
    }
    calibration_overrides[unescape_key(k)] = Calibration{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
  }
  settings_->endGroup();
  // This key lies outside both groups, so it has to be read between endGroup and the next
  // beginGroup.
  native_override_manual_ = read_stored_flag(settings_->value(kManualKey, false));
  settings_->beginGroup(kNativeGroup);
  for (const QString& k : settings_->childKeys()) {
    const QString text = settings_->value(k, "").toString();
    // "2560x1440" gives 2560 and 1440. Zero or negative sides are let in here and ignored later by
    // match_screens_to_monitors.
    const std::optional<QVector<int>> v = whole_numbers(text.split('x'));
    if (!v || v->size() != 2) {
      qCWarning(lc_overlay).noquote() << "[Geometry] Skipping stored monitor size " + k + ": " + text;
      continue;
    }
    native_overrides_[unescape_key(k)] = QSize((*v)[0], (*v)[1]);
  }
  settings_->endGroup();

  native_retry_timer_.setSingleShot(true);
  native_retry_timer_.setInterval(50);
  connect(&native_retry_timer_, &QTimer::timeout, this, &OverlayGeometryManager::_apply_native_overlay_size);
  // Waiting for the native window is driven by the overlay's own events, not a poll: an
  // overlay that stays hidden costs nothing.
  if (overlay_) overlay_->installEventFilter(this);
  slow_poll_timer.setInterval(2500);
  connect(&slow_poll_timer, &QTimer::timeout, this, &OverlayGeometryManager::poll_game_window_slow);
  slow_poll_timer.start();
}

void OverlayGeometryManager::setup_geometry() {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) {
    qCWarning(lc_overlay) << "[OverlayGeometryManager] No screens detected!";
    return;
  }
  // The bounding box of all screens, gaps included: two 1920x1080 screens side by side give 0,0
  // 3840x1080.
  QRect all;
  for (QScreen* s : screens) all = all.united(s->geometry());
  if (overlay_) overlay_->setGeometry(all);
  qCInfo(lc_overlay).noquote() << QStringLiteral("[OverlayGeometryManager] Overlay geometry: %1, %2, %3 x %4")
                                      .arg(all.x())
                                      .arg(all.y())
                                      .arg(all.width())
                                      .arg(all.height());
  // Comes after setGeometry, so the native rectangle is the last one applied.
  _refresh_screen_mappings();
}

void OverlayGeometryManager::_refresh_screen_mappings() {
  QVector<MonitorCandidate> pool;
  if (platform::DesktopWindows* desk = overlay_desktop()) {
    std::vector<platform::NativeMonitor> monitors;
    std::string error;
    // A failure is not fatal: whatever was filled in is used, and an empty pool makes the native
    // rectangles follow the logical ones.
    if (!desk->enumerate_monitors(monitors, error))
      qCDebug(lc_overlay).noquote() << "[Geometry] Monitor enumeration failed: " + QString::fromStdString(error);
    for (const platform::NativeMonitor& m : monitors)
      pool.push_back({QRect(m.rect.x, m.rect.y, m.rect.width, m.rect.height), QString::fromStdString(m.device)});
  }
  QVector<ScreenInput> inputs;
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (QScreen* s : screens) inputs.push_back({screen_key(s), s->name(), s->geometry()});
  // Stored sizes count only while the manual switch is on; when it is off they are kept but not
  // passed on.
  const QMap<QString, QSize> manual = native_override_manual_ ? native_overrides_ : QMap<QString, QSize>{};
  screen_mappings = match_screens_to_monitors(inputs, pool, manual);
  // Rebuilt from nothing on each refresh, so a monitor that has gone no longer widens the union.
  // With no screens it stays empty and the native resize is skipped.
  native_union_.reset();
  for (int i = 0; i < screen_mappings.size(); ++i) {
    ScreenMapping& m = screen_mappings[i];
    // The index is valid because the mappings come back in the order of the inputs, which were
    // built from this same list.
    m.screen = screens[i];
    native_union_ = native_union_ ? native_union_->united(m.native) : m.native;
    qCDebug(lc_overlay).noquote() << QStringLiteral("[Geometry] %1: logical %2,%3 %4x%5 native %6,%7 %8x%9 scale %10/%11")
                                         .arg(m.key)
                                         .arg(m.logical.x())
                                         .arg(m.logical.y())
                                         .arg(m.logical.width())
                                         .arg(m.logical.height())
                                         .arg(m.native.x())
                                         .arg(m.native.y())
                                         .arg(m.native.width())
                                         .arg(m.native.height())
                                         .arg(m.scale_x)
                                         .arg(m.scale_y);
  }
  _apply_native_overlay_size();
}

void OverlayGeometryManager::_apply_native_overlay_size() {
  platform::DesktopWindows* desk = overlay_desktop();
  if (!desk || !native_union_ || !overlay_) return;
  // The native window exists only once the overlay is first shown; asking for it earlier
  // would create it.
  const WId handle = overlay_->internalWinId();
  if (!handle) {
    // eventFilter reads this flag and retries once the overlay is shown or gets a window handle.
    native_size_pending_ = true;
    return;
  }
  // Cleared before the attempt, so a refused resize is only logged; the next refresh tries again.
  native_size_pending_ = false;
  const QRect r = *native_union_;
  if (!desk->set_window_rect(handle, {r.x(), r.y(), r.width(), r.height()}))
    qCWarning(lc_overlay).noquote() << "[Geometry] Failed to adjust native size to " + describe_rect(r);
  else
    qCDebug(lc_overlay).noquote() << "[Geometry] Native size set to " + describe_rect(r);
}

bool OverlayGeometryManager::eventFilter(QObject* watched, QEvent* event) {
  // The resize is left to the timer, which runs it after the event has been delivered. A burst of
  // Show and WinIdChange events leads to one attempt, because a running timer is not restarted.
  // The event itself is passed on, not consumed.
  if (watched == overlay_ && native_size_pending_ &&
      (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange) && !native_retry_timer_.isActive())
    native_retry_timer_.start();
  return QObject::eventFilter(watched, event);
}

Calibration OverlayGeometryManager::_get_calibration_for_screen(const QScreen* screen) const {
  // An unknown screen gets a default Calibration, and looking it up adds no entry to the map.
  return calibration_overrides.value(screen_key(screen));
}

void OverlayGeometryManager::set_calibration_for_screen(const QString& key, int top, int bottom, int left, int right) {
  calibration_overrides[key] = Calibration{top, bottom, left, right};
  save_calibration(key);
}

void OverlayGeometryManager::reset_calibration_for_screen(const QString& key) {
  // The entry is kept with default values and written out, whereas reset_native_override removes
  // its entry altogether.
  calibration_overrides[key] = Calibration{};
  save_calibration(key);
}

void OverlayGeometryManager::save_calibration(const QString& key) {
  // A key that is not in the map writes nothing, so the setters above must update the map before
  // calling this.
  if (!calibration_overrides.contains(key)) return;
  const Calibration c = calibration_overrides.value(key);
  settings_->beginGroup(kCalibrationGroup);
  settings_->setValue(escape_key(key), QStringLiteral("%1,%2,%3,%4").arg(c.top).arg(c.bottom).arg(c.left).arg(c.right));
  settings_->endGroup();
  // Written out at once, so the value does not depend on a clean exit.
  settings_->sync();
}

QVariantMap OverlayGeometryManager::get_calibration_snapshot() const {
  QVariantMap out;
  for (auto it = calibration_overrides.begin(); it != calibration_overrides.end(); ++it)
    out[it.key()] = QVariantMap{{"top", it->top}, {"bottom", it->bottom}, {"left", it->left}, {"right", it->right}};
  return out;
}

void OverlayGeometryManager::set_native_override(const QString& key, int width, int height) {
  // Only recorded here; screen_mappings picks it up at the next refresh, and only if the manual
  // switch is on.
  native_overrides_[key] = QSize(width, height);
  save_native_override(key);
}

void OverlayGeometryManager::reset_native_override(const QString& key) {
  // remove returns the number of entries dropped, so an unknown key leaves the store untouched.
  if (!native_overrides_.remove(key)) return;
  settings_->beginGroup(kNativeGroup);
  settings_->remove(escape_key(key));
  settings_->endGroup();
  settings_->sync();
}

void OverlayGeometryManager::save_native_override(const QString& key) {
  if (!native_overrides_.contains(key)) return;
  const QSize s = native_overrides_.value(key);
  settings_->beginGroup(kNativeGroup);
  settings_->setValue(escape_key(key), QStringLiteral("%1x%2").arg(s.width()).arg(s.height()));
  settings_->endGroup();
  settings_->sync();
}

void OverlayGeometryManager::set_native_override_manual(bool on) {
  native_override_manual_ = on;
  // Written with no group open, to match how the constructor reads it. Existing mappings keep
  // their sizes until the next refresh.
  settings_->setValue(kManualKey, on);
  settings_->sync();
}

QVariantMap OverlayGeometryManager::get_native_override_snapshot() const {
  QVariantMap out;
  for (auto it = native_overrides_.begin(); it != native_overrides_.end(); ++it)
    out[it.key()] = QVariantMap{{"width", it->width()}, {"height", it->height()}};
  return out;
}

QVariantList OverlayGeometryManager::list_available_screens() const {
  QVariantList out;
  // Reports the state of the last refresh rather than asking Qt again, so the list is empty before
  // the first one.
  for (const ScreenMapping& m : screen_mappings)
    out.push_back(QVariantMap{{"key", m.key},
                              {"name", m.screen ? m.screen->name() : QString()},
                              {"logical_width", m.logical.width()},
                              {"logical_height", m.logical.height()},
                              {"native_width", m.native.width()},
                              {"native_height", m.native.height()},
                              {"x", m.logical.x()},
                              {"y", m.logical.y()}});
  return out;
}

std::optional<QRect> OverlayGeometryManager::detect_game_window_slow() const {
  platform::DesktopWindows* desk = overlay_desktop();
  if (!desk) return std::nullopt;
  for (platform::NativeWindow w : desk->top_level_windows()) {
    if (!desk->is_window_visible(w)) continue;
    const QString title = QString::fromStdString(desk->window_title(w));
    if (title.isEmpty()) continue;
    // The name may stand anywhere in the title, in exactly this case.
    if (!title.contains(QLatin1String("Euro Truck Simulator 2")) && !title.contains(QLatin1String("American Truck Simulator")))
      continue;
    const std::optional<platform::ScreenRect> r = desk->window_rect(w);
    // The first visible match decides: if its rectangle cannot be read, the search ends without
    // trying later windows.
    if (!r) return std::nullopt;
    return QRect(r->x, r->y, r->width, r->height);
  }
  return std::nullopt;
}

void OverlayGeometryManager::poll_game_window_slow() {
  // An empty result overwrites the old one too, so the rectangle of a closed game does not linger
  // past the next poll.
  game_window_rect = detect_game_window_slow();
  qCDebug(lc_overlay).noquote() << "[Geometry] Game window: " + describe_rect(game_window_rect);
}

}  // namespace halv::overlay
