/*
 * Creates the in-game overlay hidden, restores its widgets and joins the main window's controls to
 * it. The pointer initialize_overlay returns is handed to the two later steps, which log a warning
 * and return when it is null, so the application can run without an overlay. Controls report
 * through Qt signals, and small lambdas pass their values to the overlay or its visibility
 * manager. Exceptions derived from std::exception are logged in each step and not passed on.
 */
#include "overlay_setup.h"

#include <exception>

#include <QLoggingCategory>
#include <QPushButton>

#include "app/jobs/job_tracker.h"
#include "app/notifications.h"
#include "app/translations.h"
#include "ui/main_window/modern_main_window.h"
#include "ui/main_window/page_shells.h"
#include "ui/overlay/alerts_widget.h"
#include "ui/overlay/assistant_widget.h"
#include "ui/overlay/layout_presets.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay/panels/panel_support.h"
#include "ui/overlay/visibility_manager.h"
#include "ui/overlay_page/overlay_panel.h"
#include "ui/overlay_page/overlay_widgets_tab.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_overlay_setup, "app.launcher.overlay")

namespace {
// noquote() keeps the stream from putting quotes and escapes around each QString.
void info(const QString& s) { qCInfo(lc_overlay_setup).noquote() << s; }
void warn(const QString& s) { qCWarning(lc_overlay_setup).noquote() << s; }
void fail(const QString& s) { qCCritical(lc_overlay_setup).noquote() << s; }
QString b(bool v) { return v ? QStringLiteral("True") : QStringLiteral("False"); }
}  // namespace

// Each call is forwarded to the tracker at the moment it is made and nothing is cached. The
// adapter holds only a reference, so the tracker must outlive it.
bool OverlayTrackerAdapter::has_active_job() const { return t_.has_active_job(); }
double OverlayTrackerAdapter::get_distance_to_dest_km() const { return t_.get_distance_to_dest_km(); }
std::optional<double> OverlayTrackerAdapter::get_driven_distance_km() const { return t_.get_driven_distance_km(); }
QString OverlayTrackerAdapter::get_eta_real() const { return t_.get_eta_real(); }
QString OverlayTrackerAdapter::get_time_remaining_str() const { return t_.get_time_remaining_str(); }
std::optional<double> OverlayTrackerAdapter::get_trip_consumption() const { return t_.get_trip_consumption(); }

void register_overlay_widget_types() {
  // The initializer of a function-local static runs once, even with several threads calling, so
  // repeated calls register nothing twice. If a registration throws, the static stays
  // uninitialized and the next call starts again from the first one.
  static const bool once = [] {
    overlay::widgets::register_overlay_panels();
    overlay::register_alerts_panel();
    overlay::register_assistant_panel();
    return true;
  }();
  (void)once;
}

OverlayManager* initialize_overlay(ModernMainWindow* window, bool available) {
  if (!available) {
    info(QStringLiteral("[OVERLAY] Overlay not available - skipping initialization"));
    return nullptr;
  }
  try {
    // The factory table is filled before the manager exists, so the manager never runs with an
    // empty one.
    register_overlay_widget_types();
    auto* overlay = new OverlayManager(window);
    if (window) window->_overlay = overlay;
    overlay->hide();
    info(QStringLiteral("[OVERLAY] ✅ Overlay manager initialized (starting hidden)"));
    return overlay;
  } catch (const std::exception& e) {
    fail(QStringLiteral("[OVERLAY] Failed to initialize overlay: %1").arg(e.what()));
    return nullptr;
  }
}

// The widgets are loaded first because the widgets tab then refreshes itself from the overlay. If
// loading throws, the tab is left as it was.
void load_overlay_widgets(OverlayManager* overlay, ModernMainWindow* window) {
  if (!overlay) {
    warn(QStringLiteral("[OVERLAY] No overlay manager - widgets not loaded"));
    return;
  }
  try {
    overlay->_load_enabled_widgets();
    info(QStringLiteral("[OVERLAY] Loaded %1 overlay widgets").arg(overlay->widgets().size()));
    if (window && window->overlay_panel && window->overlay_panel->widgets_tab)
      window->overlay_panel->widgets_tab->refresh_from_overlay();
  } catch (const std::exception& e) {
    fail(QStringLiteral("[OVERLAY] Failed to load overlay widgets: %1").arg(e.what()));
  }
}

// Call this once per window and overlay: each call adds another set of connections. With two sets,
// one press of the toggle would invert the preference twice, off to on and back to off.
void connect_overlay_signals(ModernMainWindow* window, OverlayManager* overlay) {
  if (!overlay) {
    warn(QStringLiteral("[OVERLAY] No overlay provided - skipping signal connection"));
    return;
  }
  if (!window || !window->settings_panel) {
    warn(QStringLiteral("[OVERLAY] No settings_panel in window - skipping signal connection"));
    return;
  }
  // The overlay is the context object of the connections below. Qt drops them when it is
  // destroyed, so no lambda runs with a dangling overlay pointer.
  try {
    // The button inverts the preference, whatever its own checked state says.
    QObject::connect(window, &ModernMainWindow::toggle_overlay_requested, overlay, [overlay] {
      // The old value is read before it is changed, so the log shows both sides: a stored false
      // becomes true and is logged as "False -> True".
      const bool current = overlay->visibility_manager->get_user_preference();
      overlay->set_user_visibility_preference(!current);
      info(QStringLiteral("[OVERLAY] Toggle: %1 -> %2").arg(b(current), b(!current)));
    });
    info(QStringLiteral("[OVERLAY] ✅ Overlay toggle signal connected"));
    if (QPushButton* button = window->overlay_btn) {
      const bool initial_state = button->isChecked();
      info(QStringLiteral("[OVERLAY] Initial button state: %1").arg(b(initial_state)));
      // No signal reports the state the button already has at startup, so it is applied directly.
      // The toggle handler would not do here: with the button checked and the preference already
      // true, inverting would hide the overlay.
      overlay->set_user_visibility_preference(initial_state);
      info(initial_state ? QStringLiteral("[OVERLAY] ✅ Showing overlay (button was checked at startup)")
                         : QStringLiteral("[OVERLAY] Overlay hidden (button was unchecked at startup)"));
    }

    OverlayPanel* page = window->overlay_panel;
    if (page) {
      QPushButton* button = window->overlay_btn;
      // Unlike the button's toggle, the checkbox sends the wanted state itself, so it is set and
      // not inverted. The button may be null and is then skipped.
      QObject::connect(page, &OverlayPanel::overlay_toggled, overlay, [overlay, button](bool enabled) {
        overlay->set_user_visibility_preference(enabled);
        if (button) {
          // setChecked would emit toggled() and could pass for a press by the user, so the button
          // is silent while it follows the checkbox. Restoring the earlier blocking state, not
          // plain false, keeps a block set by someone else.
          const bool blocked = button->blockSignals(true);
          button->setChecked(enabled);
          button->blockSignals(blocked);
        }
        info(QStringLiteral("[OVERLAY] Checkbox toggled: %1").arg(b(enabled)));
      });
      info(QStringLiteral("[OVERLAY] ✅ Overlay checkbox signal connected"));
      // From here on the page's values are passed on unchanged. Auto-hide goes to the visibility
      // manager, the others to the overlay itself.
      QObject::connect(page, &OverlayPanel::overlay_autohide_toggled, overlay,
                       [overlay](bool on) { overlay->visibility_manager->set_auto_hide_enabled(on); });
      QObject::connect(page, &OverlayPanel::overlay_edit_mode_toggled, overlay,
                       [overlay](bool on) { overlay->set_edit_mode(on); });
      if (page->widgets_tab)
        QObject::connect(page->widgets_tab, &OverlayWidgetsTab::custom_cursor_toggled, overlay,
                         [overlay](bool on) { overlay->set_custom_cursor_enabled(on); });
      QObject::connect(page, &OverlayPanel::overlay_background_toggled, overlay,
                       [overlay](bool on) { overlay->set_background_enabled(on); });
      QObject::connect(page, &OverlayPanel::overlay_titles_toggled, overlay,
                       [overlay](bool on) { overlay->set_titles_visible(on); });
      QObject::connect(page, &OverlayPanel::overlay_icons_toggled, overlay,
                       [overlay](bool on) { overlay->set_icons_visible(on); });
      QObject::connect(page, &OverlayPanel::overlay_opacity_changed, overlay,
                       [overlay](double value) { overlay->set_opacity(value); });
      QObject::connect(page, &OverlayPanel::overlay_theme_changed, overlay,
                       [overlay](const QString& theme) { overlay->set_text_color_mode(theme); });
    }

    // Layout presets: the slot buttons to the overlay, its answers to toasts.
    if (page && page->general_tab) {
      info(QStringLiteral("[OVERLAY] 🔍 overlay general_tab found - connecting preset signals"));
      OverlayTab* general = page->general_tab;
      // The slot number travels unchanged to the overlay. The result comes back separately,
      // through the preset manager's signals below, so a press alone shows no toast.
      QObject::connect(general, &OverlayTab::save_preset_requested, overlay,
                       [overlay](int slot) { overlay->save_preset(slot); });
      QObject::connect(general, &OverlayTab::load_preset_requested, overlay,
                       [overlay](int slot) { overlay->load_preset(slot); });
      QObject::connect(general, &OverlayTab::delete_preset_requested, overlay,
                       [overlay](int slot) { overlay->delete_preset(slot); });
      // Without a preset manager the slot buttons still reach the overlay, but no toasts are
      // connected.
      if (overlay::LayoutPresetManager* presets = overlay->preset_manager) {
        QObject::connect(presets, &overlay::LayoutPresetManager::preset_saved, overlay, [](const QString& name) {
          // The text is looked up when the toast is shown, not when the signal is connected. A
          // translation must keep %1, where the preset's name is put in.
          get_notifications().show_success(
              get_tr(QStringLiteral("notices.layout_saved"), QStringLiteral("Układ '%1' zapisany")).arg(name));
        });
        QObject::connect(presets, &overlay::LayoutPresetManager::preset_loaded, overlay, [](const QString& name) {
          get_notifications().show_success(
              get_tr(QStringLiteral("notices.layout_loaded"), QStringLiteral("Układ '%1' wczytany")).arg(name));
        });
        QObject::connect(presets, &overlay::LayoutPresetManager::preset_deleted, overlay, [](const QString& name) {
          get_notifications().show_warning(
              get_tr(QStringLiteral("notices.layout_deleted"), QStringLiteral("Układ '%1' usunięty")).arg(name));
        });
      }
      info(QStringLiteral("[OVERLAY] ✅ Overlay general tab preset signals connected"));
    } else {
      warn(QStringLiteral("[OVERLAY] ⚠️ overlay_panel.general_tab NOT found!"));
    }

    if (page) {
      info(QStringLiteral("[OVERLAY] 🔍 overlay_panel found - setting overlay manager"));
      // This follows the connections above, so a signal the page sends while taking the manager
      // already reaches the overlay.
      page->set_overlay_manager(overlay);
      info(QStringLiteral("[OVERLAY] ✅ Overlay panel synced with overlay manager"));
    } else {
      warn(QStringLiteral("[OVERLAY] ⚠️ overlay_panel NOT found in window!"));
    }

    QObject::connect(&get_language_manager(), &LanguageManager::language_changed, overlay,
                     [overlay](const QString& code) { overlay->_on_language_changed(code); });
    info(QStringLiteral("[OVERLAY] ✅ Language change signal connected to overlay"));
    info(QStringLiteral("[OVERLAY] ✅ Overlay settings signals connected"));
  } catch (const std::exception& e) {
    // Connections made before the exception stay in place; only the steps after it are missing.
    fail(QStringLiteral("[OVERLAY] Error connecting overlay signals: %1").arg(e.what()));
  }
}

}  // namespace halv
