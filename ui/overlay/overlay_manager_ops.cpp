// The overlay window's operations for the rest of the application: widgets, look, cursor,
// placement and calibration, and the five layout slots.
#include <climits>
#include <cmath>

#include "ui/overlay/atomic/base_atomic_widget.h"
#include "ui/overlay/base_widget.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_manager.h"

namespace halv::overlay {

namespace {

// This string is the key under which a slot is saved, loaded and deleted, so all three operations
// must build it here. Slot 3 gives "Preset 3". The slot number is not range-checked.
QString preset_name(int slot) { return QStringLiteral("Preset %1").arg(slot); }

// "atomic_fuel_level_1" -> "atomic_fuel_level"; an id without "_" is its own type.
QString type_of(const QString& widget_id) {
  // Only the last underscore counts, since type names contain underscores themselves. In
  // "atomic_fuel_level_1" it sits at index 17, and the 17 characters before it are the type. An id
  // without a numeric suffix would lose its last word: "atomic_fuel_level" gives "atomic_fuel".
  const int cut = widget_id.lastIndexOf('_');
  return cut < 0 ? widget_id : widget_id.left(cut);
}

// A stored coordinate; anything but a finite number in the int range counts as missing.
int stored_coordinate(const PresetJson& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_number()) return 0;
  // Read as a double so that the range can be tested before the cast; converting an out-of-range
  // double to int is undefined behaviour. The cast truncates towards zero: 12.9 becomes 12 and
  // -12.9 becomes -12, while 3e9 fails the test below and becomes 0.
  const double v = it->get<double>();
  // NaN compares false with both limits, so the finite test has to be there as well.
  if (!std::isfinite(v) || v < INT_MIN || v > INT_MAX) return 0;
  return static_cast<int>(v);
}

// Missing means shown; other values by their truth.
bool stored_visible(const PresetJson& entry) {
  const auto it = entry.find("visible");
  if (it == entry.end()) return true;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0.0;
  // Any non-empty text counts as shown, even "false" or "0".
  if (it->is_string()) return !it->get<std::string>().empty();
  if (it->is_array() || it->is_object()) return !it->empty();
  // A JSON null ends up here: the key is present but its value is not true, so the widget is
  // hidden, unlike with a missing key.
  return false;
}

}  // namespace

BaseOverlayWidget* OverlayManager::add_widget(const QString& widget_type, const QString& widget_id) {
  BaseOverlayWidget* w = widgets_manager->add_widget(widget_type, widget_id);
  // The signal carries the id read from the widget, because the widget_id argument may be empty,
  // which is its default. Nothing is emitted when no widget comes back.
  if (w) emit widget_added(w->widget_id);
  return w;
}

void OverlayManager::remove_widget(const QString& widget_id) {
  widgets_manager->remove_widget(widget_id);
  // Emitted whether or not the manager held this id, so a receiver must cope with an id it does
  // not know.
  emit widget_removed(widget_id);
}

void OverlayManager::remove_all_widgets() { widgets_manager->remove_all_widgets(); }

BaseOverlayWidget* OverlayManager::get_widget(const QString& widget_id) const {
  return widgets_manager->get_widget(widget_id);
}

QList<BaseOverlayWidget*> OverlayManager::get_widgets_by_type(const QString& widget_type) const {
  return widgets_manager->get_widgets_by_type(widget_type);
}

bool OverlayManager::trigger_assistant_action(const QString& action) {
  return widgets_manager->trigger_assistant_action(action);
}

void OverlayManager::set_edit_mode(bool enabled) { edit_manager->set_edit_mode(enabled); }
void OverlayManager::toggle_edit_mode() { edit_manager->toggle_edit_mode(); }

void OverlayManager::set_titles_visible(bool visible) {
  qCInfo(lc_overlay).noquote() << QString("[OVERLAY] Setting titles visible: %1").arg(visible ? "True" : "False");
  widgets_manager->apply_to_all_widgets("set_titles_visible", [visible](BaseOverlayWidget* w) {
    // The cast gives null for widgets that are not atomic ones; they are left alone, and the
    // lambda returns false for them.
    auto* atomic_widget = qobject_cast<atomic::BaseAtomicWidget*>(w);
    if (atomic_widget) atomic_widget->set_titles_visible(visible);
    return atomic_widget != nullptr;
  });
}

void OverlayManager::set_icons_visible(bool visible) {
  qCInfo(lc_overlay).noquote() << QString("[OVERLAY] Setting icons visible: %1").arg(visible ? "True" : "False");
  widgets_manager->apply_to_all_widgets("set_icons_visible", [visible](BaseOverlayWidget* w) {
    auto* atomic_widget = qobject_cast<atomic::BaseAtomicWidget*>(w);
    if (atomic_widget) atomic_widget->set_icons_visible(visible);
    return atomic_widget != nullptr;
  });
}

void OverlayManager::set_custom_cursor_enabled(bool enabled) {
  // Stored before the null check, so custom_cursor_enabled() reports the choice even while there
  // is no cursor widget.
  custom_cursor_enabled_ = enabled;
  if (!custom_cursor) return;
  if (enabled) {
    custom_cursor->show();
    // Puts the cursor above its sibling widgets, which would otherwise be able to cover it.
    custom_cursor->raise();
    qCInfo(lc_overlay).noquote() << "[OVERLAY] Custom cursor ENABLED";
  } else {
    custom_cursor->hide();
    qCInfo(lc_overlay).noquote() << "[OVERLAY] Custom cursor DISABLED";
  }
}

// ---- placement and calibration ------------------------------------------------------------------

void OverlayManager::reclamp_pinned_widgets() {
  // The loop runs over a copy of the ids and looks each widget up again, so it holds no iterator
  // into the manager's map while widgets are being moved.
  const QStringList ids = widgets_manager->get_all_widgets().keys();
  for (const QString& id : ids) {
    BaseOverlayWidget* w = widgets_manager->get_widget(id);
    if (w && w->pinned_to_game) ensure_widget_within_game_rect(w);
  }
}

QVariantMap OverlayManager::get_native_override_snapshot() const { return geometry_manager->get_native_override_snapshot(); }
bool OverlayManager::is_native_override_manual() const { return geometry_manager->is_native_override_manual(); }

void OverlayManager::set_native_override_manual(bool manual) {
  geometry_manager->set_native_override_manual(manual);
  // The order matters: the override changes first, then the screen mappings are refreshed, and
  // only then are pinned widgets clamped, so that they are not placed by the old mappings. The two
  // methods below keep the same order.
  geometry_manager->refresh_screen_mappings();
  reclamp_pinned_widgets();
}

void OverlayManager::set_native_override(const QString& screen_key, int width, int height) {
  geometry_manager->set_native_override(screen_key, width, height);
  geometry_manager->refresh_screen_mappings();
  reclamp_pinned_widgets();
}

void OverlayManager::reset_native_override(const QString& screen_key) {
  geometry_manager->reset_native_override(screen_key);
  geometry_manager->refresh_screen_mappings();
  reclamp_pinned_widgets();
}

QVariantMap OverlayManager::get_calibration_snapshot() const { return geometry_manager->get_calibration_snapshot(); }

void OverlayManager::set_calibration_for_screen(const QString& screen_key, int top, int bottom, int left, int right) {
  geometry_manager->set_calibration_for_screen(screen_key, top, bottom, left, right);
  reclamp_pinned_widgets();
}

void OverlayManager::reset_calibration_for_screen(const QString& screen_key) {
  geometry_manager->reset_calibration_for_screen(screen_key);
  reclamp_pinned_widgets();
}

QPoint OverlayManager::clamp_position_to_game_rect(QWidget* widget, const QPoint& pos) const {
  // Only returns the adjusted point; moving the widget is left to the caller.
  return position_manager->clamp_position_to_game_rect(widget, pos);
}

void OverlayManager::update_guidelines(const QList<int>& horizontal_lines, const QList<int>& vertical_lines) {
  edit_manager->update_guidelines(horizontal_lines, vertical_lines);
}

// ---- layout slots -----------------------------------------------------------------------------

void OverlayManager::save_preset(int slot) {
  const QString name = preset_name(slot);
  qCInfo(lc_overlay).noquote() << QString("[OVERLAY] Saving layout to %1...").arg(name);
  WidgetConfigs configs;
  const QStringList ids = widgets_manager->get_all_widgets().keys();
  for (const QString& id : ids) {
    BaseOverlayWidget* w = widgets_manager->get_widget(id);
    if (!w) continue;
    const QRect g = w->geometry();
    configs.append({id, QVariantMap{{"visible", w->isVisible()},
                                    {"x", g.x()},
                                    {"y", g.y()},
                                    {"width", g.width()},
                                    {"height", g.height()},
                                    {"scale", 1.0}}});
  }
  qCWarning(lc_overlay).noquote() << "[OVERLAY] The overlay keeps no widget groups; the preset holds none";
  // Settings are written only once the preset manager has accepted the layout; a refused save
  // leaves them as they were.
  if (preset_manager->save_current_layout(name, configs, {})) {
    preset_manager->save_to_settings(settings);
    qCInfo(lc_overlay).noquote() << QString("[OVERLAY] Preset '%1' saved successfully").arg(name);
  }
}

void OverlayManager::load_preset(int slot) {
  const QString name = preset_name(slot);
  qCInfo(lc_overlay).noquote() << QString("[OVERLAY] Loading layout from %1...").arg(name);
  // Looked up before any widget is touched, so an empty slot leaves the current layout unchanged.
  const std::optional<LayoutPreset> preset = preset_manager->load_preset(name);
  if (!preset) {
    qCWarning(lc_overlay).noquote() << QString("[OVERLAY] Preset '%1' not found").arg(name);
    return;
  }
  // This reference may point into the local preset, which therefore has to live until the loops
  // below are done.
  const PresetJson& entries = preset->get_all_widget_configs();
  // A copy of the ids, because remove_widget changes the map during the loop. Widgets the preset
  // also names are kept, and go through add_widget below under their own id.
  const QStringList current = widgets_manager->get_all_widgets().keys();
  for (const QString& id : current)
    if (!entries.contains(id.toStdString())) widgets_manager->remove_widget(id);

  for (auto it = entries.begin(); it != entries.end(); ++it) {
    const QString id = QString::fromStdString(it.key());
    // Goes straight to the widgets manager, so this method itself does not emit widget_added; the
    // removals above likewise skip widget_removed.
    BaseOverlayWidget* w = widgets_manager->add_widget(type_of(id), id);
    if (!w) continue;  // a type the factory refuses (logged there)
    // Position comes before visibility, so a widget is not shown at its previous place first. A
    // missing or unusable coordinate becomes 0.
    w->set_layout_position(QPoint(stored_coordinate(*it, "x"), stored_coordinate(*it, "y")));
    w->setVisible(stored_visible(*it));
  }

  widgets_manager->apply_to_all_widgets("retranslate", [](BaseOverlayWidget* w) {
    w->retranslate();
    return true;
  });
  // Fills the widgets from the last telemetry at once instead of leaving them without values until
  // the next frame. With none received yet, this step is skipped.
  if (!telemetry_data().isEmpty()) {
    // A cheap, implicitly shared copy: every widget gets the same data even if the member is
    // replaced during the loop.
    const QVariantMap data = telemetry_data();
    widgets_manager->apply_to_all_widgets("update_data", [&data](BaseOverlayWidget* w) {
      w->update_data(data);
      return true;
    });
  }
  qCInfo(lc_overlay).noquote() << QString("[OVERLAY] Preset '%1' loaded successfully").arg(name);
}

void OverlayManager::delete_preset(int slot) {
  const QString name = preset_name(slot);
  // The stored settings are rewritten only when the preset manager reports a deletion.
  if (preset_manager->delete_preset(name)) {
    preset_manager->save_to_settings(settings);
    qCInfo(lc_overlay).noquote() << QString("[OVERLAY] Preset '%1' deleted").arg(name);
  }
}

}  // namespace halv::overlay
