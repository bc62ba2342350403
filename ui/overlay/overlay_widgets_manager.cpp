/*
 * Creates, finds and removes the overlay's widgets and runs operations across them. add_widget
 * builds through OverlayWidgetFactory, restores the position, registers the widget and then brings
 * it in line with the overlay's current background, colour mode, edit mode and visibility. An id
 * can be present while its widget is already gone, so code that touches a widget checks the
 * pointer first.
 */
#include "ui/overlay/overlay_widgets_manager.h"

#include "ui/overlay/base_widget.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay/overlay_widget_factory.h"

namespace halv::overlay {

// Null stands both for an unknown id and for a destroyed widget; contains() tells the two apart.
BaseOverlayWidget* WidgetMap::value(const QString& id) const { return map_.value(id).data(); }

void WidgetMap::insert(const QString& id, BaseOverlayWidget* w) {
  // An id already listed keeps its place, so refilling a dead entry neither reorders nor doubles
  // it.
  if (!map_.contains(id)) order_ << id;
  map_.insert(id, w);
}

void WidgetMap::remove(const QString& id) {
  map_.remove(id);
  order_.removeAll(id);
}

OverlayWidgetsManager::OverlayWidgetsManager(OverlayManager* overlay, QSettings* settings, QObject* parent)
    : QObject(parent), overlay_(overlay), settings_(settings) {}

QString OverlayWidgetsManager::_generate_widget_id(const QString& type) {
  // Counts per type from 1: the first generated id for "assistant" is "assistant_1", from which
  // widget_type_of gets the type back. Numbers are not reused after a removal.
  const int n = ++widget_counter_[type];
  return QStringLiteral("%1_%2").arg(type).arg(n);
}

BaseOverlayWidget* OverlayWidgetsManager::add_widget(const QString& type, const QString& given_id) {
  const QString id = given_id.isEmpty() ? _generate_widget_id(type) : given_id;
  // A live widget is returned as it is, whatever type was asked for. A dead entry gives null here,
  // so a new widget is made under the same id.
  if (BaseOverlayWidget* existing = widgets_.value(id)) {
    qCDebug(lc_overlay).noquote() << "[OverlayWidgetsManager] Widget already exists: " + id;
    return existing;
  }
  BaseOverlayWidget* w = OverlayWidgetFactory::create_widget(type, id, overlay_);
  if (!w) {
    qCWarning(lc_overlay).noquote() << "[OverlayWidgetsManager] Failed to create widget: " + type;
    return nullptr;
  }
  w->load_position();
  qCInfo(lc_overlay).noquote() << "[OverlayWidgetsManager] Restored geometry for " + id;
  widgets_.insert(id, w);
  w->set_background_enabled(overlay_->background_enabled());
  w->set_text_color_mode(overlay_->text_color_mode());
  if (overlay_->edit_mode()) w->set_edit_mode(true);
  // Qt does not show a child created after its parent became visible, hence the explicit show.
  if (overlay_->isVisible()) w->show();
  else w->hide();
  if (w->pinned_to_game) overlay_->ensure_widget_within_game_rect(w);
  qCInfo(lc_overlay).noquote() << QStringLiteral("[OverlayWidgetsManager] ✅ Widget added: %1 (%2)").arg(id, type);
  return w;
}

void OverlayWidgetsManager::remove_widget(const QString& id) {
  if (!widgets_.contains(id)) {
    qCWarning(lc_overlay).noquote() << "[OverlayWidgetsManager] Widget not found: " + id;
    return;
  }
  if (BaseOverlayWidget* w = widgets_.value(id)) {
    w->save_position();
    w->hide();
    // Deletion waits for the event loop, so a widget's own handler can ask for its removal and
    // still return into a live object.
    w->deleteLater();
  }
  widgets_.remove(id);
  qCInfo(lc_overlay).noquote() << "[OverlayWidgetsManager] Widget removed: " + id;
}

void OverlayWidgetsManager::remove_all_widgets() {
  // A copy, because remove_widget shortens the list behind keys() during the loop.
  const QStringList ids = widgets_.keys();
  for (const QString& id : ids) remove_widget(id);
  qCInfo(lc_overlay) << "[OverlayWidgetsManager] Removed all widgets";
}

QList<BaseOverlayWidget*> OverlayWidgetsManager::get_widgets_by_type(const QString& type) const {
  QList<BaseOverlayWidget*> out;
  for (const QString& id : widgets_.keys())
    if (BaseOverlayWidget* w = widgets_.value(id); w && w->widget_type == type) out << w;
  return out;
}

void OverlayWidgetsManager::apply_to_all_widgets(const QString& method,
                                                 const std::function<bool(BaseOverlayWidget*)>& fn) {
  QStringList gone;
  const QStringList ids = widgets_.keys();  // an operation may add or remove widgets
  for (const QString& id : ids) {
    // Skips a widget that an earlier call of fn removed; widgets added meanwhile are not in the
    // copied list and wait for the next pass.
    if (!widgets_.contains(id)) continue;
    BaseOverlayWidget* w = widgets_.value(id);
    if (!w) {
      qCWarning(lc_overlay).noquote()
          << QStringLiteral("[OverlayWidgetsManager] Failed to apply '%1' to %2: widget already deleted").arg(method, id);
      gone << id;
      continue;
    }
    if (!fn(w))
      qCWarning(lc_overlay).noquote()
          << QStringLiteral("[OverlayWidgetsManager] Widget %1 does not have method %2").arg(id, method);
  }
  for (const QString& id : gone) widgets_.remove(id);
}

bool OverlayWidgetsManager::trigger_assistant_action(const QString& action) {
  bool any = false;
  for (BaseOverlayWidget* w : get_widgets_by_type("assistant")) {
    auto* panel = dynamic_cast<AssistantActions*>(w);
    if (!panel) {
      qCWarning(lc_overlay).noquote() << "[OverlayWidgetsManager] Failed to trigger action '" + action + "' on " +
                                             w->widget_id + ": no assistant actions";
      continue;
    }
    if (action == QLatin1String("thanks")) panel->trigger_thanks_action();
    else if (action == QLatin1String("dont_show")) panel->trigger_dont_show_action();
    else if (action == QLatin1String("history")) panel->trigger_history_action();
    // Records that a panel was reached, even when the action name matched none of the three.
    any = true;
  }
  return any;
}

// Only stops the timers; the widgets stay alive and registered.
void OverlayWidgetsManager::cleanup() {
  qCInfo(lc_overlay).noquote() << QStringLiteral("[OverlayWidgetsManager] Cleaning up %1 widgets...").arg(widgets_.size());
  for (const QString& id : widgets_.keys())
    if (BaseOverlayWidget* w = widgets_.value(id))
      for (QTimer* t : w->timers()) t->stop();
  qCInfo(lc_overlay) << "[OverlayWidgetsManager] ✅ Cleanup completed";
}

}  // namespace halv::overlay
