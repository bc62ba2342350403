/*
 * Maps a type id to a new widget, or to null when it is refused or unknown. The alerts gate comes
 * first, then the "atomic_" prefix decides between the atomic registry and the composite table, so
 * a composite registered under that prefix is never reached. Composites must be registered, and
 * the admin query set, before the widgets that need them are created.
 */
#include "ui/overlay/overlay_widget_factory.h"

#include <QHash>

#include "ui/overlay/atomic/atomic_registry.h"
#include "ui/overlay/base_widget.h"
#include "ui/overlay/overlay_log.h"

namespace halv::overlay {

namespace {
// Built on first use, so registration works even from another source file's static initialisers.
QHash<QString, OverlayWidgetFactory::Creator>& composites() {
  static QHash<QString, OverlayWidgetFactory::Creator> table;
  return table;
}
std::function<bool()>& admin_query() {
  static std::function<bool()> q;
  return q;
}
}  // namespace

void OverlayWidgetFactory::register_composite(const QString& type, Creator creator) {
  composites().insert(type, std::move(creator));
}

void OverlayWidgetFactory::set_admin_mode_query(std::function<bool()> query) { admin_query() = std::move(query); }

// Calling an empty std::function throws, so it is tested first.
bool OverlayWidgetFactory::is_admin_mode() { return admin_query() && admin_query()(); }

BaseOverlayWidget* OverlayWidgetFactory::create_widget(const QString& type, const QString& id, QWidget* parent) {
  if (type == QLatin1String("alerts") && !is_admin_mode()) {
    qCWarning(lc_overlay) << "[OVERLAY] Blocked creation of AlertsWidget - admin mode required";
    return nullptr;
  }
  if (type.startsWith(QLatin1String("atomic_"))) {
    if (!atomic::get_atomic_registry().get_widget_class(type)) {
      qCCritical(lc_overlay).noquote() << "[OVERLAY] Atomic widget type not found in registry: " + type;
      return nullptr;
    }
    return atomic::get_atomic_registry().create_widget(type, id, parent);
  }
  // Creators take the id before the type, the reverse of create_widget; both are strings, so a
  // swap would still compile.
  if (const auto it = composites().constFind(type); it != composites().cend()) return (*it)(id, type, parent);
  qCCritical(lc_overlay).noquote() << "[OVERLAY] Unknown widget type: " + type;
  return nullptr;
}

}  // namespace halv::overlay
