#pragma once
// The list of widgets on the overlay in the store (restored at start-up, with a default set)
// and the saving of every widget's geometry at once.
#include <optional>

#include <QList>
#include <QPoint>
#include <QSettings>
#include <QStringList>

namespace halv::overlay {

class BaseOverlayWidget;
class OverlayWidgetsManager;

class OverlayPersistenceManager {
 public:
  OverlayPersistenceManager(OverlayWidgetsManager* widgets, QSettings* settings);

  static const QStringList& default_widget_ids();
  void load_enabled_widgets();
  void load_default_widgets();
  void save_enabled_widgets();
  void save_all_positions();
  std::optional<QPoint> load_widget_positions(const QString& widget_id) const;

 private:
  void place_side_by_side(const QList<BaseOverlayWidget*>& widgets);

  OverlayWidgetsManager* widgets_;
  QSettings* settings_;
};

// The type id of a widget id: the text before its last "_" (an id without one is its own type).
QString widget_type_of(const QString& widget_id);

}  // namespace halv::overlay
