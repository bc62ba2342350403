#pragma once
// The overlay's widget registry: the live widgets by id in the order of adding. Widgets are
// held as guarded pointers, so one destroyed behind the registry's back is dropped at the next
// pass instead of being touched.
#include <functional>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QStringList>

namespace halv::overlay {

class BaseOverlayWidget;
class OverlayManager;

class WidgetMap {
 public:
  const QStringList& keys() const { return order_; }
  BaseOverlayWidget* value(const QString& id) const;
  bool contains(const QString& id) const { return map_.contains(id); }
  int size() const { return order_.size(); }
  bool isEmpty() const { return order_.isEmpty(); }
  void insert(const QString& id, BaseOverlayWidget* w);
  void remove(const QString& id);

 private:
  QStringList order_;
  QHash<QString, QPointer<BaseOverlayWidget>> map_;
};

class OverlayWidgetsManager : public QObject {
  Q_OBJECT
 public:
  OverlayWidgetsManager(OverlayManager* overlay, QSettings* settings, QObject* parent = nullptr);

  BaseOverlayWidget* add_widget(const QString& widget_type, const QString& widget_id = QString());
  void remove_widget(const QString& widget_id);
  void remove_all_widgets();
  BaseOverlayWidget* get_widget(const QString& widget_id) const { return widgets_.value(widget_id); }
  QList<BaseOverlayWidget*> get_widgets_by_type(const QString& widget_type) const;
  const WidgetMap& get_all_widgets() const { return widgets_; }
  QString _generate_widget_id(const QString& widget_type);
  // "thanks", "dont_show" or "history" on every assistant panel; false without one.
  bool trigger_assistant_action(const QString& action);
  // Calls `fn` on every live widget in order; `fn` answers false when the widget lacks the
  // operation (logged and skipped). Destroyed widgets are dropped after the pass.
  void apply_to_all_widgets(const QString& method_name, const std::function<bool(BaseOverlayWidget*)>& fn);
  void cleanup();
  OverlayManager* overlay() const { return overlay_; }

 private:
  OverlayManager* overlay_;
  QSettings* settings_;
  WidgetMap widgets_;
  QHash<QString, int> widget_counter_;
};

}  // namespace halv::overlay
