#pragma once
// Builds overlay widgets from their type ids: composite panels from their own table, every
// "atomic_" id through the single-value widget registry; the alerts panel only in
// administrator mode.
#include <functional>

#include <QString>

class QWidget;

namespace halv::overlay {

class BaseOverlayWidget;

class OverlayWidgetFactory {
 public:
  using Creator = std::function<BaseOverlayWidget*(const QString& widget_id, const QString& widget_type, QWidget* parent)>;

  static BaseOverlayWidget* create_widget(const QString& widget_type, const QString& widget_id, QWidget* parent);

  // The composite panels register their classes here as they are built.
  static void register_composite(const QString& widget_type, Creator creator);
  // Whether administrator mode is on; the start-up wiring connects the shared admin manager.
  // Without one the mode counts as off.
  static void set_admin_mode_query(std::function<bool()> query);
  static bool is_admin_mode();
};

}  // namespace halv::overlay
