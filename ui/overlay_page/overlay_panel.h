#pragma once
// The Overlay page: a header and three tabs, General (on/off, auto-hide, the widgets' look,
// opacity, text colour, five layout slots), Widgets and Standard (a placeholder). The page
// never calls the overlay for its settings: each control stores its value in the page's own
// scope and emits a signal, which the start-up wiring connects to the overlay.
#include <QList>
#include <QString>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabWidget;

namespace halv {

namespace overlay {
class OverlayManager;
}
class OverlayWidgetsTab;

class OverlayTab : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPresetSlots = 5;
  static constexpr double kDefaultOpacity = 0.95;
  static constexpr double kMinOpacity = 0.10;
  static constexpr double kMaxOpacity = 1.00;

  struct PresetRow {
    QLineEdit* name = nullptr;
    QPushButton* load = nullptr;
    QPushButton* save = nullptr;
    QPushButton* remove = nullptr;
  };

  explicit OverlayTab(QWidget* parent = nullptr);

  void retranslate();
  // Puts the stored slot names into the name fields.
  void load_preset_names();
  // Shows the stored state in the controls without emitting anything.
  void load_settings();

  QCheckBox* enable_checkbox = nullptr;
  QPushButton* auto_hide_btn = nullptr;
  QPushButton* background_btn = nullptr;
  QPushButton* titles_btn = nullptr;
  QPushButton* icons_btn = nullptr;
  QSlider* opacity_slider = nullptr;
  QLabel* opacity_value_label = nullptr;
  QPushButton* theme_neon_btn = nullptr;
  QPushButton* theme_white_btn = nullptr;
  QButtonGroup* theme_group = nullptr;
  QList<PresetRow> preset_rows;
  QList<QLineEdit*> preset_name_inputs;

 signals:
  void overlay_toggled(bool enabled);
  void overlay_autohide_toggled(bool enabled);
  void overlay_background_toggled(bool enabled);
  void overlay_titles_toggled(bool visible);
  void overlay_icons_toggled(bool visible);
  void overlay_opacity_changed(double fraction);
  void overlay_theme_changed(const QString& theme);
  void save_preset_requested(int slot);
  void load_preset_requested(int slot);
  void delete_preset_requested(int slot);

 private:
  void build_ui();
  QWidget* build_left_column(QWidget* parent);
  QWidget* build_presets_group(QWidget* parent);
  void on_enable_toggled(bool enabled);
  void on_auto_hide_clicked(bool checked);
  void on_background_clicked(bool checked);
  void on_titles_clicked(bool checked);
  void on_icons_clicked(bool checked);
  void on_opacity_changed(int percent);
  void on_theme_clicked(int id);
  void on_preset_name_edited(int slot);

  QGroupBox* window_group_ = nullptr;
  QGroupBox* appearance_group_ = nullptr;
  QGroupBox* theme_box_ = nullptr;
  QGroupBox* presets_group_ = nullptr;
  QLabel* opacity_label_ = nullptr;
};

class OverlayPanel : public QWidget {
  Q_OBJECT

 public:
  explicit OverlayPanel(QWidget* parent = nullptr);

  // With emit_signal false the check box moves without storing `overlay.enabled` or emitting
  // `overlay_toggled` (the OVERLAY button mirrors into it this way).
  void set_overlay_enabled(bool enabled, bool emit_signal = true);
  void set_overlay_manager(overlay::OverlayManager* overlay_manager);
  void retranslate();

  OverlayTab* general_tab = nullptr;
  OverlayWidgetsTab* widgets_tab = nullptr;
  QTabWidget* tabs = nullptr;
  QLabel* title_label = nullptr;
  QLabel* header_icon = nullptr;
  QLabel* coming_soon_label = nullptr;

 signals:
  void overlay_toggled(bool enabled);
  void overlay_autohide_toggled(bool enabled);
  void overlay_background_toggled(bool enabled);
  void overlay_titles_toggled(bool visible);
  void overlay_icons_toggled(bool visible);
  void overlay_opacity_changed(double fraction);
  void overlay_theme_changed(const QString& theme);
  void overlay_edit_mode_toggled(bool enabled);
  void widget_toggled(const QString& widget_type, bool enabled);
  void widget_pin_toggled(const QString& widget_type, bool pinned);
  void ungroup_requested(const QString& group_id);
  void ungroup_all_requested();

 private:
  void build_ui();
  void forward_signals();
  QWidget* standard_ = nullptr;
};

}  // namespace halv
