/*
 * Carries the set of overlay widgets between the settings store and OverlayWidgetsManager. Loading
 * reads the id list, filters it and hands each id with its derived type to add_widget; when
 * nothing usable is left the default set is added, and defaults without a stored x are laid out in
 * centred rows. Saving writes the live ids back as one list under the same key, while each widget
 * is asked to save its own position.
 */
#include "ui/overlay/overlay_persistence.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QSet>

#include "ui/overlay/base_widget.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay/overlay_widgets_manager.h"

namespace halv::overlay {

// Cuts at the last underscore because types contain underscores themselves: "atomic_fuel_level_1"
// gives "atomic_fuel_level".
QString widget_type_of(const QString& id) {
  const int i = id.lastIndexOf(QLatin1Char('_'));
  return i < 0 ? id : id.left(i);
}

OverlayPersistenceManager::OverlayPersistenceManager(OverlayWidgetsManager* widgets, QSettings* settings)
    : widgets_(widgets), settings_(settings) {
  qCInfo(lc_overlay) << "[OverlayPersistenceManager] Initialized";
}

const QStringList& OverlayPersistenceManager::default_widget_ids() {
  static const QStringList ids = {"atomic_speed_1", "atomic_gear_1", "atomic_fuel_level_1"};
  return ids;
}

void OverlayPersistenceManager::load_enabled_widgets() {
  const QVariant stored = settings_->value("overlay/enabled_widgets");
  QStringList list;
  if (stored.typeId() == QMetaType::QStringList || stored.typeId() == QMetaType::QVariantList) {
    for (const QVariant& v : stored.toList())
      if (v.typeId() == QMetaType::QString) list << v.toString();
      else qCWarning(lc_overlay) << "[OverlayPersistenceManager] Skipping a stored widget id that is not a text:" << v;
  } else if (stored.typeId() == QMetaType::QString) {
    // A one-element list reads back from the store as a plain text.
    if (!stored.toString().isEmpty()) list << stored.toString();
  } else if (stored.isValid()) {
    qCWarning(lc_overlay) << "[OverlayPersistenceManager] Stored widget list is not a list, loading defaults:" << stored;
  }
  // Reached for a missing key, an empty text, a value of another type or a list without a single
  // text entry.
  if (list.isEmpty()) {
    load_default_widgets();
    return;
  }
  QStringList keep;
  QSet<QString> seen;
  for (const QString& id : list) {
    // Only ids with these two prefixes are restored; a new widget family needs its prefix here to
    // come back after a restart.
    if (!id.startsWith(QLatin1String("atomic_")) && !id.startsWith(QLatin1String("alerts_"))) {
      qCInfo(lc_overlay).noquote() << "[OverlayPersistenceManager] Skipping legacy widget: " + id;
      continue;
    }
    if (seen.contains(id)) {
      qCInfo(lc_overlay).noquote() << "[OverlayPersistenceManager] Skipping duplicate widget: " + id;
      continue;
    }
    seen.insert(id);
    keep << id;
  }
  // The filter can empty a list that had entries, so the fallback is needed a second time.
  if (keep.isEmpty()) {
    load_default_widgets();
    return;
  }
  qCInfo(lc_overlay).noquote() << QStringLiteral("[OverlayPersistenceManager] Loading %1 enabled widgets").arg(keep.size());
  for (const QString& id : keep) widgets_->add_widget(widget_type_of(id), id);
}

void OverlayPersistenceManager::load_default_widgets() {
  qCInfo(lc_overlay) << "[OverlayPersistenceManager] Loading default widget set";
  QList<BaseOverlayWidget*> unplaced;
  for (const QString& id : default_widget_ids()) {
    // Looked up before add_widget, so that nothing adding does to the store can change the answer.
    const bool placed = settings_->contains(QStringLiteral("overlay/widgets/%1/x").arg(id));
    BaseOverlayWidget* w = widgets_->add_widget(widget_type_of(id), id);
    if (w && !placed) unplaced << w;
  }
  place_side_by_side(unplaced);
}

void OverlayPersistenceManager::place_side_by_side(const QList<BaseOverlayWidget*>& widgets) {
  // Each would open centred on the primary screen, one on top of the other: a new player
  // would read the fuel with the speed and gear showing through. They open in rows instead,
  // centred in the game window when there is one, else on the primary screen.
  OverlayManager* overlay = widgets_ ? widgets_->overlay() : nullptr;
  if (!overlay || widgets.isEmpty()) return;
  std::optional<QRect> area = overlay->position_manager->get_local_game_rect();
  if (!area) {
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return;
    // Screen geometry is global while widgets are placed relative to the overlay: with the overlay
    // at (100, 50), a screen starting at (0, 0) becomes (-100, -50).
    area = primary->geometry().translated(-overlay->geometry().topLeft());
  }
  constexpr int kGap = 10;
  QList<QList<BaseOverlayWidget*>> rows{{}};
  QList<int> row_width{0};
  for (BaseOverlayWidget* w : widgets) {
    // In an area 500 wide, three widgets of 200 split as two and one: 200 + 10 + 200 = 410 fits,
    // 410 + 10 + 200 = 620 does not. The isEmpty test lets a widget wider than the area take the
    // current row instead of leaving an empty one before it.
    if (!rows.last().isEmpty() && row_width.last() + kGap + w->width() > area->width()) {
      rows.append(QList<BaseOverlayWidget*>());
      row_width.append(0);
    }
    row_width.last() += (rows.last().isEmpty() ? 0 : kGap) + w->width();
    rows.last() << w;
  }
  QList<int> row_height;
  int total_height = 0;
  for (const auto& row : rows) {
    int h = 0;
    for (BaseOverlayWidget* w : row) h = std::max(h, w->height());
    row_height << h;
    total_height += h;
  }
  total_height += kGap * (int(rows.size()) - 1);
  // Two rows 60 high in an area 400 high make 130 with the gap, so y starts 135 below the top.
  // Rows taller than the area start at its top edge.
  int y = area->top() + std::max(0, (area->height() - total_height) / 2);
  for (int r = 0; r < rows.size(); ++r) {
    int x = area->left() + std::max(0, (area->width() - row_width[r]) / 2);
    for (BaseOverlayWidget* w : rows[r]) {
      w->set_layout_position(QPoint(x, y));
      // Must follow the move to work on the new position; x counts from the planned place, so a
      // correction here does not shift the neighbours.
      if (w->pinned_to_game) overlay->ensure_widget_within_game_rect(w);
      x += w->width() + kGap;
    }
    y += row_height[r] + kGap;
  }
}

// Ids whose widget has been destroyed may still be in the map and are left out. With no live
// widget an empty list is stored, which brings the default set at the next load.
void OverlayPersistenceManager::save_enabled_widgets() {
  QStringList ids;
  for (const QString& id : widgets_->get_all_widgets().keys())
    if (widgets_->get_widget(id)) ids << id;
  settings_->setValue("overlay/enabled_widgets", ids);
  settings_->sync();
  qCInfo(lc_overlay).noquote() << QStringLiteral("[OverlayPersistenceManager] Saved %1 enabled widgets").arg(ids.size());
}

void OverlayPersistenceManager::save_all_positions() {
  const WidgetMap& all = widgets_->get_all_widgets();
  if (all.isEmpty()) {
    qCDebug(lc_overlay) << "[OverlayPersistenceManager] No widgets to save";
    return;
  }
  for (const QString& id : all.keys())
    if (BaseOverlayWidget* w = all.value(id)) w->save_position();
}

// One coordinate alone counts as no position. Going through text accepts a stored integer and a
// text such as " 120 " alike, while "12.5" fails toInt and gives nullopt.
std::optional<QPoint> OverlayPersistenceManager::load_widget_positions(const QString& id) const {
  const QString kx = QStringLiteral("overlay/widgets/%1/x").arg(id), ky = QStringLiteral("overlay/widgets/%1/y").arg(id);
  if (!settings_->contains(kx) || !settings_->contains(ky)) return std::nullopt;
  const QVariant vx = settings_->value(kx), vy = settings_->value(ky);
  bool okx = false, oky = false;
  const int x = vx.toString().trimmed().toInt(&okx), y = vy.toString().trimmed().toInt(&oky);
  if (!okx || !oky) {
    qCWarning(lc_overlay).noquote() << "[OverlayPersistenceManager] Invalid position format for widget " + id << vx << vy;
    return std::nullopt;
  }
  return QPoint(x, y);
}

}  // namespace halv::overlay
