#pragma once
// The Widgets tab of the Overlay page: edit mode and the painted cursor, putting widgets back
// to the middle of the main screen, and one tile per offered single-value widget type with a
// pin switch and a width and height entry. Reading, resizing, pinning and resetting work on
// the overlay manager directly; switching edit mode, the cursor and the widgets leaves the tab
// as signals.
#include <functional>

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace halv {

namespace overlay {
class BaseOverlayWidget;
class OverlayManager;
}  // namespace overlay

class OverlayWidgetsTab : public QWidget {
  Q_OBJECT

 public:
  struct CatalogueEntry {
    const char* category;
    const char* type;
  };
  // The offered types in catalogue order; atomic_cruise_control is not offered.
  static const QList<CatalogueEntry>& catalogue();
  static QStringList categories();
  // "atomic_job_eta_1" -> "Job Eta 1".
  static QString instance_label(const QString& widget_id);

  struct Tile {
    QPushButton* button = nullptr;
    QPushButton* pin = nullptr;
    QLineEdit* width = nullptr;
    QLineEdit* height = nullptr;
  };

  explicit OverlayWidgetsTab(QWidget* parent = nullptr);
  ~OverlayWidgetsTab() override;

  void set_overlay_manager(overlay::OverlayManager* overlay_manager);
  void refresh_from_overlay();
  void populate_widgets_combo();
  void reset_widget_position();
  void retranslate();

  // The first overlay widget of the type (id = type + "_" + ...), or null.
  overlay::BaseOverlayWidget* instance_of(const QString& widget_type) const;

  // The reset's Yes/No question; replaceable so tests answer it.
  std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask;

  QPushButton* edit_mode_btn = nullptr;
  QPushButton* cursor_btn = nullptr;
  QComboBox* widgets_combo = nullptr;
  QPushButton* reset_btn = nullptr;
  QLabel* no_groups_label = nullptr;
  QHash<QString, Tile> tiles;
  QHash<QString, QLabel*> category_labels;

 signals:
  void widget_toggled(const QString& widget_type, bool enabled);
  void widget_pin_toggled(const QString& widget_type, bool pinned);
  void edit_mode_toggled(bool enabled);
  void custom_cursor_toggled(bool enabled);
  void ungroup_requested(const QString& group_id);
  void ungroup_all_requested();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* build_edit_section(QWidget* parent);
  QWidget* build_widgets_section(QWidget* parent);
  Tile build_tile(const QString& type, QWidget* parent, QGridLayout* grid, int index);
  void on_edit_mode_toggled(bool on);
  void on_cursor_clicked(bool checked);
  void on_tile_toggled(const QString& type, bool enabled);
  void on_pin_toggled(const QString& type, bool pinned);
  void on_size_entered(const QString& type);
  void refresh_size_fields();
  void follow_size(const QString& type, int width, int height);
  void update_cursor_text();

  QPointer<overlay::OverlayManager> overlay_;
  QHash<QString, QMetaObject::Connection> size_connections_;
  QGroupBox* edit_group_ = nullptr;
  QGroupBox* groups_group_ = nullptr;
  QGroupBox* widgets_group_ = nullptr;
};

}  // namespace halv
