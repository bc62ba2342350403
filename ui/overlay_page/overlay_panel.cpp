/*
 * Builds the Overlay page and turns what the user does on its General tab into stored values and
 * signals. OverlayTab creates the controls and connects the settings ones to handlers that store,
 * emit and log; load_settings puts the stored state back into them without setting those handlers
 * off. OverlayPanel places OverlayTab, OverlayWidgetsTab and a placeholder in a QTabWidget and
 * relays signals of the first two as its own. The order in both constructors matters: build_ui
 * comes first, because the later steps use the control pointers without a null check.
 */
#include "ui/overlay_page/overlay_panel.h"
#include "ui/built_in_place.h"

#include <algorithm>
#include <cmath>

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/settings_manager.h"
#include "app/translations.h"
#include "ui/overlay_page/overlay_widgets_tab.h"
#include "ui/overlay_page/page_store.h"
#include "ui/resource_paths.h"
#include "ui/dashboard/quiet_updates.h"

namespace halv {

using overlay_page::kPageApp;
using overlay_page::kPresetNamesApp;
using overlay_page::lc_overlay_page;
using overlay_page::read_flag;
using overlay_page::store_value;

namespace {

// Used for log text only; the stored values stay real bools.
QString on_off(bool v) { return v ? QStringLiteral("True") : QStringLiteral("False"); }
// noquote() is needed because QDebug would otherwise put the QString in quotation marks and escape
// its special characters.
void log_state(const QString& text) { qCInfo(lc_overlay_page).noquote() << QStringLiteral("[OVERLAY-TAB] ") + text; }
// Takes the slot number counted from 1. The result is both the starting text of a name field and
// what an emptied field falls back to.
QString slot_name(int slot) { return QStringLiteral("Slot %1").arg(slot); }

// The title is placed in the margin area (subcontrol-origin: margin), so the 14px margin-top is
// what gives it room above the frame. A smaller margin would push the title into the border.
const char* const kGroupStyle =
    "QGroupBox { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(60, 60, 80, 0.4),"
    " stop:1 rgba(40, 40, 60, 0.4)); border: 1px solid rgba(255, 215, 0, 0.25); border-radius: 8px;"
    " margin-top: 14px; padding-top: 8px; color: white; }"
    " QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0 4px;"
    " color: rgba(255, 215, 0, 0.7); font-size: 13px; font-weight: bold; }";

const char* const kToggleStyle =
    "QPushButton { text-align: left; padding: 8px 12px; color: white; border-radius: 8px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(60, 60, 80, 0.4), stop:1 rgba(40, 40, 60, 0.4));"
    " border: 1px solid rgba(255, 255, 255, 0.15); }"
    " QPushButton:hover { border: 1px solid rgba(255, 255, 255, 0.35); }"
    " QPushButton:checked { border: 1px solid #00D4FF; color: #00FFFF; background: rgba(0, 212, 255, 0.12); }";

// Differs from kToggleStyle only in the checked state, which is red here instead of cyan.
const char* const kAutoHideStyle =
    "QPushButton { text-align: left; padding: 8px 12px; color: white; border-radius: 8px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(60, 60, 80, 0.4), stop:1 rgba(40, 40, 60, 0.4));"
    " border: 1px solid rgba(255, 255, 255, 0.15); }"
    " QPushButton:hover { border: 1px solid rgba(255, 255, 255, 0.35); }"
    " QPushButton:checked { border: 1px solid #FF4136; color: #FF6B6B; background: rgba(255, 65, 54, 0.12); }";

const char* const kNeonStyle =
    "QPushButton { text-align: left; padding: 8px 12px; color: white; border-radius: 8px;"
    " background: rgba(50, 50, 70, 0.4); border: 1px solid rgba(255, 255, 255, 0.15); }"
    " QPushButton:checked { color: black; font-weight: bold; border: 1px solid #00D4FF;"
    " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #00D4FF, stop:1 #00FF88); }";

// Unlike the neon button, the checked state has a 2px border, because a white outline is the main
// sign of selection here.
const char* const kWhiteStyle =
    "QPushButton { text-align: left; padding: 8px 12px; color: white; border-radius: 8px;"
    " background: rgba(50, 50, 70, 0.4); border: 1px solid rgba(255, 255, 255, 0.15); }"
    " QPushButton:checked { color: white; font-weight: bold; border: 2px solid white;"
    " background: rgba(255, 255, 255, 0.12); }";

const char* const kCheckboxStyle =
    "QCheckBox { color: #FFD700; font-size: 16px; font-weight: bold; spacing: 10px; }"
    " QCheckBox::indicator { width: 20px; height: 20px; border: 2px solid #FFD700; border-radius: 4px;"
    " background: rgba(40, 40, 60, 0.6); }"
    " QCheckBox::indicator:checked { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #FFD700,"
    " stop:1 #FF8C00); }";

// The groove is 6px high and the handle has a vertical margin of -6px, so the handle reaches 6px
// beyond the groove on both sides and becomes 18px high. Without the negative margin it would be
// squeezed into the groove.
const char* const kSliderStyle =
    "QSlider::groove:horizontal { height: 6px; border-radius: 3px; background: rgba(255, 255, 255, 0.15); }"
    " QSlider::sub-page:horizontal { border-radius: 3px; background: rgba(255, 215, 0, 0.5); }"
    " QSlider::handle:horizontal { width: 16px; margin: -6px 0; border-radius: 8px; background: #FFD700; }";

const char* const kNameStyle =
    "QLineEdit { color: white; padding: 6px 8px; border-radius: 6px; background: rgba(30, 30, 45, 0.7);"
    " border: 1px solid rgba(255, 255, 255, 0.2); }"
    " QLineEdit:focus { border: 1px solid #00D4FF; }";

// Takes the colour as bare "r, g, b" text. One arg() call fills every %1, so "0, 120, 255" gives
// rgba(0, 120, 255, 0.35) for the fill, 0.8 for the border and 0.55 on hover.
QString slot_button_style(const char* rgb) {
  return QStringLiteral("QPushButton { color: white; font-weight: bold; padding: 5px 8px; border-radius: 6px;"
                        " background: rgba(%1, 0.35); border: 1px solid rgba(%1, 0.8); }"
                        " QPushButton:hover { background: rgba(%1, 0.55); }")
      .arg(QLatin1String(rgb));
}

// Returns the button without text or connections: the caller connects it and retranslate() gives
// it its caption. The parent owns it.
QPushButton* toggle_button(QWidget* parent, const char* style) {
  auto* b = new QPushButton(parent);
  b->setCheckable(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QLatin1String(style));
  return b;
}

}  // namespace

// ---- General tab -------------------------------------------------------------------------

OverlayTab::OverlayTab(QWidget* parent) : QWidget(parent) {
  // The two calls after build_ui() fill widgets it has just made. Stored settings are not read
  // here; the owner calls load_settings() when it is ready, as OverlayPanel does after wiring its
  // signals.
  build_ui();
  load_preset_names();
  retranslate();
}

void OverlayTab::build_ui() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  // The content follows the width of the viewport. This goes with the switched-off horizontal bar
  // below: content whose minimum width is larger than the viewport would be cut off with no way to
  // scroll to it.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  QWidget* content = scroll_content(scroll);
  // The name lets the style below select this one widget. A plain "background: transparent" would
  // cascade to the child widgets as well.
  content->setObjectName(QStringLiteral("OverlayGeneralContent"));
  content->setStyleSheet(QStringLiteral("QWidget#OverlayGeneralContent { background: transparent; }"));
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setContentsMargins(20, 20, 20, 20);
  content_layout->setSpacing(20);
  auto* row = new QHBoxLayout();
  row->setSpacing(20);
  // The left and right columns both get stretch 1, so they share the spare width equally.
  row->addWidget(build_left_column(content), 1);

  auto* right = new QWidget(content);
  auto* right_layout = new QVBoxLayout(right);
  right_layout->setContentsMargins(5, 5, 5, 5);
  right_layout->setSpacing(10);
  right_layout->addWidget(build_presets_group(right));
  // Takes up the spare height, so the presets group stays at the top instead of being spread over
  // the column.
  right_layout->addStretch(1);
  row->addWidget(right, 1);

  content_layout->addLayout(row);
  outer->addWidget(scroll);
}

QWidget* OverlayTab::build_left_column(QWidget* parent) {
  auto* left = new QWidget(parent);
  auto* layout = new QVBoxLayout(left);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(15);

  enable_checkbox = new QCheckBox(left);
  // Set before the connection below, so this starting value does not run on_enable_toggled and
  // overwrite the stored setting with true.
  enable_checkbox->setChecked(true);
  enable_checkbox->setStyleSheet(QLatin1String(kCheckboxStyle));
  // This uses toggled, not clicked, so a change made in code also stores and emits.
  // set_overlay_enabled() relies on that, and code that wants silence has to block the check box's
  // signals.
  connect(enable_checkbox, &QCheckBox::toggled, this, &OverlayTab::on_enable_toggled);
  layout->addWidget(enable_checkbox);

  window_group_ = new QGroupBox(left);
  window_group_->setStyleSheet(QLatin1String(kGroupStyle));
  auto* window_layout = new QVBoxLayout(window_group_);
  window_layout->setSpacing(12);
  auto_hide_btn = toggle_button(window_group_, kAutoHideStyle);
  // clicked fires for user action only, so setChecked() on this button never stores or emits. The
  // appearance buttons below are connected the same way.
  connect(auto_hide_btn, &QPushButton::clicked, this, &OverlayTab::on_auto_hide_clicked);
  window_layout->addWidget(auto_hide_btn);
  layout->addWidget(window_group_);

  appearance_group_ = new QGroupBox(left);
  appearance_group_->setStyleSheet(QLatin1String(kGroupStyle));
  auto* look = new QVBoxLayout(appearance_group_);
  look->setSpacing(10);
  background_btn = toggle_button(appearance_group_, kToggleStyle);
  titles_btn = toggle_button(appearance_group_, kToggleStyle);
  icons_btn = toggle_button(appearance_group_, kToggleStyle);
  connect(background_btn, &QPushButton::clicked, this, &OverlayTab::on_background_clicked);
  connect(titles_btn, &QPushButton::clicked, this, &OverlayTab::on_titles_clicked);
  connect(icons_btn, &QPushButton::clicked, this, &OverlayTab::on_icons_clicked);
  look->addWidget(background_btn);
  look->addWidget(titles_btn);
  look->addWidget(icons_btn);
  auto* opacity_head = new QHBoxLayout();
  opacity_label_ = new QLabel(appearance_group_);
  opacity_label_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  // Matches the starting slider value of 95 set below; setting that value cannot update the label,
  // because the slider is not connected yet.
  opacity_value_label = new QLabel(QStringLiteral("95%"), appearance_group_);
  opacity_value_label->setStyleSheet(QStringLiteral("color: #FFD700; font-weight: bold; background: transparent;"));
  opacity_head->addWidget(opacity_label_);
  opacity_head->addStretch(1);
  opacity_head->addWidget(opacity_value_label);
  look->addLayout(opacity_head);
  opacity_slider = new QSlider(Qt::Horizontal, appearance_group_);
  // Whole percent, matching kMinOpacity (0.10) and kMaxOpacity (1.00). If those limits change,
  // this range must change too, or the slider will clamp a value that load_settings() accepts.
  opacity_slider->setRange(10, 100);
  opacity_slider->setValue(95);
  opacity_slider->setStyleSheet(QLatin1String(kSliderStyle));
  connect(opacity_slider, &QSlider::valueChanged, this, &OverlayTab::on_opacity_changed);
  look->addWidget(opacity_slider);
  layout->addWidget(appearance_group_);

  theme_box_ = new QGroupBox(left);
  theme_box_->setStyleSheet(QLatin1String(kGroupStyle));
  auto* colours = new QVBoxLayout(theme_box_);
  colours->setContentsMargins(10, 15, 10, 10);
  colours->setSpacing(8);
  theme_neon_btn = toggle_button(theme_box_, kNeonStyle);
  theme_white_btn = toggle_button(theme_box_, kWhiteStyle);
  theme_group = new QButtonGroup(this);
  // Exclusive, so checking one theme button unchecks the other, and a click on the checked one
  // leaves it checked.
  theme_group->setExclusive(true);
  // The ids 0 and 1 are what on_theme_clicked() receives; it maps 1 to "white" and anything else
  // to "neon".
  theme_group->addButton(theme_neon_btn, 0);
  theme_group->addButton(theme_white_btn, 1);
  theme_neon_btn->setChecked(true);
  connect(theme_group, &QButtonGroup::idClicked, this, &OverlayTab::on_theme_clicked);
  colours->addWidget(theme_neon_btn);
  colours->addWidget(theme_white_btn);
  layout->addWidget(theme_box_);
  layout->addStretch(1);
  return left;
}

QWidget* OverlayTab::build_presets_group(QWidget* parent) {
  presets_group_ = new QGroupBox(parent);
  presets_group_->setStyleSheet(QLatin1String(kGroupStyle));
  auto* layout = new QVBoxLayout(presets_group_);
  layout->setContentsMargins(15, 20, 15, 15);
  layout->setSpacing(12);
  // n counts from 1 and is captured by value in the lambdas below, so each row keeps its own slot
  // number after the loop ends. Lists and stored keys count from 0, so slot 1 is list index 0.
  for (int n = 1; n <= kPresetSlots; ++n) {
    PresetRow row;
    row.name = new QLineEdit(slot_name(n), presets_group_);
    row.name->setStyleSheet(QLatin1String(kNameStyle));
    // editingFinished comes on Enter or when the field loses focus, so the name is not written to
    // the store on every keystroke.
    connect(row.name, &QLineEdit::editingFinished, this, [this, n] { on_preset_name_edited(n); });
    layout->addWidget(row.name);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    row.load = new QPushButton(presets_group_);
    row.save = new QPushButton(presets_group_);
    row.remove = new QPushButton(QStringLiteral("🗑️"), presets_group_);
    // This button shows only a symbol, so it needs no translation and can be narrow; load and save
    // share the remaining width equally.
    row.remove->setFixedWidth(35);
    row.load->setStyleSheet(slot_button_style("0, 120, 255"));
    row.save->setStyleSheet(slot_button_style("0, 200, 100"));
    row.remove->setStyleSheet(slot_button_style("255, 65, 54"));
    for (QPushButton* b : {row.load, row.save, row.remove}) b->setCursor(Qt::PointingHandCursor);
    // The three buttons only ask: nothing here reads, writes or deletes a layout, and no
    // confirmation is shown. The slot number sent counts from 1.
    connect(row.load, &QPushButton::clicked, this, [this, n] { emit load_preset_requested(n); });
    connect(row.save, &QPushButton::clicked, this, [this, n] { emit save_preset_requested(n); });
    connect(row.remove, &QPushButton::clicked, this, [this, n] { emit delete_preset_requested(n); });
    buttons->addWidget(row.load, 1);
    buttons->addWidget(row.save, 1);
    buttons->addWidget(row.remove);
    layout->addLayout(buttons);
    // The row is copied, but it holds plain pointers; the widgets belong to presets_group_. Both
    // lists are filled in the same order, so the same index means the same slot in each.
    preset_rows << row;
    preset_name_inputs << row.name;
  }
  return presets_group_;
}

// Keys count from 0: the name of slot 1 is under overlay/preset_names/0, which is also where
// on_preset_name_edited(1) writes it.
void OverlayTab::load_preset_names() {
  QSettings store(overlay_page::kOrg, kPresetNamesApp);
  for (int i = 0; i < preset_name_inputs.size(); ++i) {
    const QString name = store.value(QStringLiteral("overlay/preset_names/%1").arg(i)).toString().trimmed();
    // A missing or blank entry leaves the "Slot n" text from build_presets_group() in place.
    // setText() does not emit editingFinished, so loading writes nothing back.
    if (!name.isEmpty()) preset_name_inputs[i]->setText(name);
  }
}

void OverlayTab::load_settings() {
  // Needed because setChecked() emits toggled, which would store the value again and announce it
  // as a user change. It stays in force until the function returns. This flag comes from the
  // application settings, while the others below are read from the page's own QSettings scope.
  const QSignalBlocker block_enable(enable_checkbox);
  enable_checkbox->setChecked(get_settings().get_bool(QStringLiteral("overlay.enabled"), true));
  {
    // The handlers of these buttons listen to clicked, which setChecked() does not emit; the
    // blockers also keep toggled from reaching anyone connected to these public buttons.
    const QSignalBlocker a(auto_hide_btn), b(background_btn), c(titles_btn), d(icons_btn);
    // Auto-hide starts off on both sides: the overlay's own copy defaults to off as well.
    auto_hide_btn->setChecked(read_flag(kPageApp, QStringLiteral("overlay/auto_hide_enabled"), false));
    // Inverted, because the button means "switch the background off": a stored true shows as
    // unchecked. The titles button works the same way, while auto-hide and icons are stored as
    // shown.
    background_btn->setChecked(!read_flag(kPageApp, QStringLiteral("overlay/background_enabled"), true));
    titles_btn->setChecked(!read_flag(kPageApp, QStringLiteral("overlay/titles_visible"), true));
    icons_btn->setChecked(read_flag(kPageApp, QStringLiteral("overlay/icons_visible"), false));
  }
  QSettings store(overlay_page::kOrg, kPageApp);
  // Used as it stands when nothing is stored or the stored value is not a usable number.
  double fraction = kDefaultOpacity;
  if (store.contains(QStringLiteral("overlay/opacity"))) {
    const QVariant v = store.value(QStringLiteral("overlay/opacity"));
    bool ok = false;
    const double read = v.toDouble(&ok);
    // The isfinite test is not covered by ok: text such as "nan" converts successfully, and since
    // every comparison with NaN is false, it would pass the range check below and reach lround().
    if (!ok || !std::isfinite(read)) {
      qCWarning(lc_overlay_page).noquote()
          << QStringLiteral("[OVERLAY-TAB] Stored opacity is not a number (%1) - using 95%").arg(v.toString());
    } else if (read < kMinOpacity || read > kMaxOpacity) {
      // A numeric value outside the limits is pulled to the nearest one instead of being replaced
      // by the default: 1.5 becomes 1.0 and 0.05 becomes 0.10. Only the display changes; the
      // stored value stays until the user moves the slider.
      fraction = std::clamp(read, kMinOpacity, kMaxOpacity);
      qCWarning(lc_overlay_page).noquote()
          << QStringLiteral("[OVERLAY-TAB] Stored opacity %1 out of range - using %2").arg(read).arg(fraction);
    } else {
      fraction = read;
    }
  }
  // Rounded, not cut off: 0.29 * 100.0 is slightly below 29 in binary floating point, so a bare
  // cast would show 28.
  const int percent = static_cast<int>(std::lround(fraction * 100.0));
  {
    const QSignalBlocker s(opacity_slider);
    opacity_slider->setValue(percent);
  }
  // Set by hand, because the blocked slider did not call on_opacity_changed(), which normally
  // updates this label.
  opacity_value_label->setText(QStringLiteral("%1%").arg(percent));

  QString mode = store.value(QStringLiteral("overlay/text_color_mode"), QStringLiteral("neon")).toString();
  // An empty stored value is treated like a missing one and gives no warning.
  if (mode.isEmpty()) mode = QStringLiteral("neon");
  // An unknown mode is only reported: the choice below falls to the neon button, and the stored
  // text is kept until the user picks a theme.
  if (mode != QLatin1String("neon") && mode != QLatin1String("white"))
    qCWarning(lc_overlay_page).noquote()
        << QStringLiteral("[OVERLAY-TAB] Stored text colour mode '%1' is not offered here - showing neon").arg(mode);
  const QSignalBlocker g(theme_group), n(theme_neon_btn), w(theme_white_btn);
  (mode == QLatin1String("white") ? theme_white_btn : theme_neon_btn)->setChecked(true);
}

// Runs for clicks and for setChecked() calls that change the state with signals unblocked. The
// value is stored before the signal goes out.
void OverlayTab::on_enable_toggled(bool enabled) {
  get_settings().set(QStringLiteral("overlay.enabled"), enabled);
  emit overlay_toggled(enabled);
  log_state(QStringLiteral("Overlay enabled: %1").arg(on_off(enabled)));
}

void OverlayTab::on_auto_hide_clicked(bool checked) {
  store_value(kPageApp, QStringLiteral("overlay/auto_hide_enabled"), checked);
  emit overlay_autohide_toggled(checked);
  log_state(QStringLiteral("Auto-hide: %1").arg(checked ? QStringLiteral("ENABLED") : QStringLiteral("DISABLED")));
}

// The button is checked when the background is off, so both the stored value and the signal are
// the opposite of checked. Pressing it in stores false, emits false and logs "OFF".
// load_settings() applies the same inversion, and the two must stay in step.
void OverlayTab::on_background_clicked(bool checked) {
  store_value(kPageApp, QStringLiteral("overlay/background_enabled"), !checked);
  emit overlay_background_toggled(!checked);
  log_state(QStringLiteral("Widget background: %1").arg(checked ? QStringLiteral("OFF") : QStringLiteral("ON")));
}

// Inverted like the background: checked means hidden, while the stored key and the signal speak of
// visible titles.
void OverlayTab::on_titles_clicked(bool checked) {
  store_value(kPageApp, QStringLiteral("overlay/titles_visible"), !checked);
  emit overlay_titles_toggled(!checked);
  log_state(QStringLiteral("Widget titles: %1").arg(checked ? QStringLiteral("HIDDEN") : QStringLiteral("VISIBLE")));
}

// Not inverted, unlike the two handlers above, because this button switches something on.
void OverlayTab::on_icons_clicked(bool checked) {
  store_value(kPageApp, QStringLiteral("overlay/icons_visible"), checked);
  emit overlay_icons_toggled(checked);
  log_state(QStringLiteral("Widget icons: %1").arg(checked ? QStringLiteral("VISIBLE") : QStringLiteral("HIDDEN")));
}

// By default a slider reports every step while it is dragged, so one drag can store, emit and log
// many times; whatever is connected to overlay_opacity_changed should be cheap. The store and the
// signal carry a fraction, so 95 becomes 0.95.
void OverlayTab::on_opacity_changed(int percent) {
  const double fraction = percent / 100.0;
  opacity_value_label->setText(QStringLiteral("%1%").arg(percent));
  store_value(kPageApp, QStringLiteral("overlay/opacity"), fraction);
  emit overlay_opacity_changed(fraction);
  log_state(QStringLiteral("Opacity: %1%").arg(percent));
}

void OverlayTab::on_theme_clicked(int id) {
  // These two words are the ones load_settings() recognises; a new mode has to be added there as
  // well, or it will be shown as neon.
  const QString mode = id == 1 ? QStringLiteral("white") : QStringLiteral("neon");
  store_value(kPageApp, QStringLiteral("overlay/text_color_mode"), mode);
  emit overlay_theme_changed(mode);
  log_state(QStringLiteral("Text colour mode: %1").arg(mode));
}

void OverlayTab::on_preset_name_edited(int slot) {
  // QList::value() returns a null pointer for an index out of range, so slot 0 or a slot past the
  // last row ends at the check below instead of reading outside the list.
  QLineEdit* field = preset_name_inputs.value(slot - 1);
  if (!field) return;
  QString name = field->text().trimmed();
  // A field holding nothing or only spaces gets its default name back, and that name is stored as
  // well: clearing the second field saves "Slot 2".
  if (name.isEmpty()) {
    name = slot_name(slot);
    field->setText(name);
  }
  // The key uses the index from 0, as load_preset_names() expects. The log line below prints the
  // same index, so slot 1 appears there as preset 0.
  store_value(kPresetNamesApp, QStringLiteral("overlay/preset_names/%1").arg(slot - 1), name);
  // The name is inserted last, so a "%1" typed by the user is not taken for a placeholder.
  log_state(QStringLiteral("Saved preset %1: %2").arg(slot - 1).arg(name));
}

// Can be called again at any time, since it only sets texts. Slot names and the opacity figure are
// left alone: they are data, not translations.
void OverlayTab::retranslate() {
  enable_checkbox->setText(get_tr(QStringLiteral("ui.overlay.enable"), QStringLiteral("Włącz overlay")));
  enable_checkbox->setToolTip(
      get_tr(QStringLiteral("ui.overlay.enable_tooltip"), QStringLiteral("Wyświetlaj overlay podczas gry")));
  window_group_->setTitle(get_tr(QStringLiteral("ui.overlay.window_control"), QStringLiteral("Kontrola Okna")));
  auto_hide_btn->setText(get_tr(QStringLiteral("ui.overlay.auto_hide"), QStringLiteral("🔴 Auto-ukryj w menu")));
  auto_hide_btn->setToolTip(get_tr(QStringLiteral("ui.overlay.auto_hide_tooltip"),
                                   QStringLiteral("Gdy włączone: overlay ukrywa się w menu/pauzie\n"
                                                  "Gdy wyłączone: overlay zawsze widoczny")));
  appearance_group_->setTitle(get_tr(QStringLiteral("ui.overlay.appearance"), QStringLiteral("Wygląd Widgetów")));
  background_btn->setText(
      get_tr(QStringLiteral("ui.overlay.transparency"), QStringLiteral("🎨 Wyłącz tło (przezroczystość)")));
  background_btn->setToolTip(get_tr(QStringLiteral("ui.overlay.transparency_tooltip"),
                                    QStringLiteral("Ukryj tło i ramkę widgetów - zostanie tylko tekst")));
  titles_btn->setText(get_tr(QStringLiteral("ui.overlay.hide_titles"), QStringLiteral("📝 Ukryj tytuły widgetów")));
  titles_btn->setToolTip(
      get_tr(QStringLiteral("ui.overlay.hide_titles_tooltip"),
             QStringLiteral("Ukryj nazwy widgetów (PRĘDKOŚĆ, PALIWO, itp.) - zostanie tylko wartość")));
  icons_btn->setText(
      get_tr(QStringLiteral("ui.overlay.show_icons"), QStringLiteral("🎨 Pokaż ikony przed wartościami")));
  icons_btn->setToolTip(get_tr(
      QStringLiteral("ui.overlay.show_icons_tooltip"),
      QStringLiteral("Pokaż ikony/emoji przed wartościami - pozwala na minimalistyczne paski bez mikroskopijnych wartości")));
  opacity_label_->setText(get_tr(QStringLiteral("ui.overlay.opacity"), QStringLiteral("Przezroczystość:")));
  opacity_slider->setToolTip(
      get_tr(QStringLiteral("ui.overlay.opacity_tooltip"), QStringLiteral("Ustaw przezroczystość overlay (10-100%)")));
  theme_box_->setTitle(get_tr(QStringLiteral("ui.overlay.theme"), QStringLiteral("Motyw Kolorystyczny")));
  theme_neon_btn->setText(get_tr(QStringLiteral("ui.overlay.theme_neon"), QStringLiteral("🎮 Zorvik (neon)")));
  theme_neon_btn->setToolTip(
      get_tr(QStringLiteral("ui.overlay.theme_neon_tooltip"), QStringLiteral("Kolorowy motyw z neonowymi kolorami")));
  theme_white_btn->setText(get_tr(QStringLiteral("ui.overlay.theme_white"), QStringLiteral("⚪ Biały")));
  theme_white_btn->setToolTip(
      get_tr(QStringLiteral("ui.overlay.theme_white_tooltip"), QStringLiteral("Czytelny biały motyw")));
  presets_group_->setTitle(
      get_tr(QStringLiteral("ui.overlay.presets_title"), QStringLiteral("Układy Overlay (Presety)")));
  // Holds a template in which {i} stands for the slot number. The loop below fills in a copy,
  // because QString::replace() changes the string it is called on and the next row still needs the
  // marker.
  const QString placeholder =
      get_tr(QStringLiteral("ui.overlay.preset_name_placeholder"), QStringLiteral("Nazwa presetu {i}..."));
  const QString load = get_tr(QStringLiteral("ui.overlay.btn_load"), QStringLiteral("Wczytaj"));
  const QString save = get_tr(QStringLiteral("ui.overlay.btn_save"), QStringLiteral("Zapisz"));
  for (int i = 0; i < preset_rows.size(); ++i) {
    preset_rows[i].name->setPlaceholderText(QString(placeholder).replace(QStringLiteral("{i}"), QString::number(i + 1)));
    preset_rows[i].load->setText(load);
    preset_rows[i].save->setText(save);
  }
}

// ---- The page ----------------------------------------------------------------------------

OverlayPanel::OverlayPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("OverlayPanel"));
  build_ui();
  // Signals are wired before the settings are loaded, but load_settings() emits nothing, so
  // listeners hear nothing about the stored state. Whoever needs the starting values has to read
  // them from the store.
  forward_signals();
  general_tab->load_settings();
  // Passing this as the context drops the connection when the page is destroyed, so the lambda
  // cannot run on a dead object.
  connect(&get_language_manager(), &LanguageManager::language_changed, this, [this] { retranslate(); });
  retranslate();
}

void OverlayPanel::build_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QHBoxLayout();
  header->setContentsMargins(20, 20, 20, 10);
  header->setSpacing(10);
  header_icon = new QLabel(this);
  const QPixmap picture(get_icons_path() + QStringLiteral("/overlay_tab.png"));
  // A picture that cannot be loaded gives a null pixmap; the label then stays empty and the page
  // still works.
  if (!picture.isNull()) header_icon->setPixmap(picture.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  header->addWidget(header_icon);
  title_label = new QLabel(this);
  // font() gives read access only, so a copy is changed and set back. This keeps the inherited
  // family and alters just size and weight.
  QFont title_font = title_label->font();
  title_font.setPointSize(20);
  title_font.setBold(true);
  title_label->setFont(title_font);
  title_label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  header->addWidget(title_label);
  header->addStretch(1);
  layout->addLayout(header);

  tabs = new QTabWidget(this);
  tabs->setObjectName(QStringLiteral("OverlayPanelTabs"));
  tabs->setIconSize(QSize(24, 24));
  general_tab = new OverlayTab(tab_page_parent(tabs));
  widgets_tab = new OverlayWidgetsTab(tab_page_parent(tabs));
  standard_ = new QWidget(tab_page_parent(tabs));
  auto* standard_layout = new QVBoxLayout(standard_);
  standard_layout->setContentsMargins(20, 20, 20, 20);
  coming_soon_label = new dashboard::MeasuredLabel(standard_);
  coming_soon_label->setAlignment(Qt::AlignCenter);
  coming_soon_label->setWordWrap(true);
  QFont soon_font = coming_soon_label->font();
  soon_font.setPointSize(14);
  coming_soon_label->setFont(soon_font);
  coming_soon_label->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 0.7); background: transparent;"));
  coming_soon_label->setText(get_tr(QStringLiteral("ui.overlay.coming_soon"),
                                    QStringLiteral("🚧 Standard Layouts - Coming Soon!\n\n"
                                                   "Tu będzie edytor layoutów z gotowymi presetami.")));
  // The stretches above and below the label keep the text in the vertical centre of the tab.
  standard_layout->addStretch(1);
  standard_layout->addWidget(coming_soon_label);
  standard_layout->addStretch(1);
  const QString icons = get_icons_path();
  // The captions are left empty here because retranslate() sets them by index. The order of these
  // three calls therefore fixes 0 as General, 1 as Widgets and 2 as Standard; a reordered or
  // inserted tab needs the same change there.
  tabs->addTab(general_tab, QIcon(icons + QStringLiteral("/system.png")), QString());
  tabs->addTab(widgets_tab, QIcon(icons + QStringLiteral("/overlay_tab.png")), QString());
  tabs->addTab(standard_, QIcon(icons + QStringLiteral("/dashboard.png")), QString());
  layout->addWidget(tabs, 1);
}

// Signals are connected straight to signals, so the arguments pass through unchanged and outside
// code need not know which tab a control sits on. The load, save and delete requests of the preset
// slots have no counterpart on the page; a listener connects to general_tab for those.
void OverlayPanel::forward_signals() {
  connect(general_tab, &OverlayTab::overlay_toggled, this, &OverlayPanel::overlay_toggled);
  connect(general_tab, &OverlayTab::overlay_autohide_toggled, this, &OverlayPanel::overlay_autohide_toggled);
  connect(general_tab, &OverlayTab::overlay_background_toggled, this, &OverlayPanel::overlay_background_toggled);
  connect(general_tab, &OverlayTab::overlay_titles_toggled, this, &OverlayPanel::overlay_titles_toggled);
  connect(general_tab, &OverlayTab::overlay_icons_toggled, this, &OverlayPanel::overlay_icons_toggled);
  connect(general_tab, &OverlayTab::overlay_opacity_changed, this, &OverlayPanel::overlay_opacity_changed);
  connect(general_tab, &OverlayTab::overlay_theme_changed, this, &OverlayPanel::overlay_theme_changed);
  connect(widgets_tab, &OverlayWidgetsTab::edit_mode_toggled, this, &OverlayPanel::overlay_edit_mode_toggled);
  connect(widgets_tab, &OverlayWidgetsTab::widget_toggled, this, &OverlayPanel::widget_toggled);
  connect(widgets_tab, &OverlayWidgetsTab::widget_pin_toggled, this, &OverlayPanel::widget_pin_toggled);
  connect(widgets_tab, &OverlayWidgetsTab::ungroup_requested, this, &OverlayPanel::ungroup_requested);
  connect(widgets_tab, &OverlayWidgetsTab::ungroup_all_requested, this, &OverlayPanel::ungroup_all_requested);
}

void OverlayPanel::set_overlay_enabled(bool enabled, bool emit_signal) {
  if (!emit_signal) {
    // Blocking the check box keeps on_enable_toggled() from running, and that handler does both
    // the storing and the emitting. The blocker ends with this branch, so later clicks work
    // normally.
    const QSignalBlocker block(general_tab->enable_checkbox);
    general_tab->enable_checkbox->setChecked(enabled);
    return;
  }
  // toggled is emitted only when the state really changes, so passing the current state stores and
  // emits nothing.
  general_tab->enable_checkbox->setChecked(enabled);
}

// Only the Widgets tab is given the manager; the General tab reaches the overlay through signals
// alone.
void OverlayPanel::set_overlay_manager(overlay::OverlayManager* overlay_manager) {
  widgets_tab->set_overlay_manager(overlay_manager);
}

void OverlayPanel::retranslate() {
  title_label->setText(get_tr(QStringLiteral("ui.overlay.title"), QStringLiteral("Overlay")));
  tabs->setTabText(0, get_tr(QStringLiteral("ui.overlay.tab_general"), QStringLiteral("Ogólne")));
  tabs->setTabText(1, get_tr(QStringLiteral("ui.overlay.tab_widgets"), QStringLiteral("Widgety")));
  tabs->setTabText(2, get_tr(QStringLiteral("ui.overlay.tab_standard"), QStringLiteral("Standard")));
  // general_tab does not listen for language changes itself, so without this call its texts would
  // stay in the old language.
  general_tab->retranslate();
  widgets_tab->retranslate();
}

}  // namespace halv
