#pragma once
// The registry of single-value widget types: type id to class and to a metadata record
// (category, description, icon file), in the order of registration. One per process.
#include <functional>

#include <QHash>
#include <QString>
#include <QStringList>

class QWidget;

namespace halv::overlay {
class BaseOverlayWidget;
}

namespace halv::overlay::atomic {

using WidgetClass = std::function<BaseOverlayWidget*(const QString& widget_id, QWidget* parent)>;

struct AtomicMetadata {
  QString category;
  QString description;
  QString icon;
  QString class_name;
};

class AtomicWidgetRegistry {
 public:
  void register_type(const QString& widget_type, WidgetClass widget_class, const QString& class_name,
                     const QString& category = QStringLiteral("general"), const QString& description = QString(),
                     const QString& icon = QString());
  const WidgetClass* get_widget_class(const QString& widget_type) const;
  const AtomicMetadata* get_metadata(const QString& widget_type) const;
  const QStringList& get_all_types() const { return order_; }
  QStringList get_types_by_category(const QString& category) const;
  QStringList get_categories() const;
  BaseOverlayWidget* create_widget(const QString& widget_type, const QString& widget_id, QWidget* parent) const;

 private:
  QStringList order_;
  QHash<QString, WidgetClass> classes_;
  QHash<QString, AtomicMetadata> metadata_;
};

// Created and filled with the 22 types on first use.
AtomicWidgetRegistry& get_atomic_registry();

// The application's icons folder (ui/assets/icons beside the program); tests may point it
// elsewhere.
QString get_icons_path();
void set_icons_path(const QString& path);

}  // namespace halv::overlay::atomic
