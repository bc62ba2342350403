#include "ui/overlay/overlay_persistence.h"

#include <QSet>

#include "ui/overlay/base_widget.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_widgets_manager.h"

namespace halv::overlay {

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
  if (list.isEmpty()) {
    load_default_widgets();
    return;
  }
  QStringList keep;
  QSet<QString> seen;
  for (const QString& id : list) {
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
  if (keep.isEmpty()) {
    load_default_widgets();
    return;
  }
  qCInfo(lc_overlay).noquote() << QStringLiteral("[OverlayPersistenceManager] Loading %1 enabled widgets").arg(keep.size());
  for (const QString& id : keep) widgets_->add_widget(widget_type_of(id), id);
}

void OverlayPersistenceManager::load_default_widgets() {
  qCInfo(lc_overlay) << "[OverlayPersistenceManager] Loading default widget set";
  for (const QString& id : default_widget_ids()) widgets_->add_widget(widget_type_of(id), id);
}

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
