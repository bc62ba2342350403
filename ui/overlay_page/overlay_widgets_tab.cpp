/*
 * Builds a scrollable page of three boxes and keeps its controls in step with the widgets held by
 * the overlay manager. The constructor creates the controls, then fills the instance list and sets
 * the texts. set_overlay_manager stores the manager, and refresh_from_overlay copies presence,
 * pinning and size into the tiles; user input goes back through the on_ handlers. Tiles are found
 * by type string in `tiles`, while overlay widgets have ids made of the type, an underscore and a
 * suffix, which instance_of matches. The manager is held weakly and may be null, so code tests
 * overlay_ before using it.
 */
#include "ui/overlay_page/overlay_widgets_tab.h"
#include "ui/built_in_place.h"

#include <optional>

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include "app/translations.h"
#include "ui/overlay/base_widget.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay_page/page_store.h"
#include "ui/pages/dialog_hooks.h"

namespace halv {

using overlay::BaseOverlayWidget;
using overlay_page::lc_overlay_page;

namespace {

// The title is placed in the margin area, so the 14 px top margin is the room it needs above the
// frame.
const char* const kGroupStyle =
    "QGroupBox { background: rgba(20, 30, 45, 0.45); border: 1px solid rgba(0, 212, 255, 0.3);"
    " border-radius: 8px; margin-top: 14px; padding-top: 6px; color: white; }"
    " QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0 4px; color: #00D4FF;"
    " font-size: 13px; font-weight: bold; }";

// Giving add-line and sub-line zero height removes the arrow buttons at both ends of the bar.
// min-height keeps the handle big enough to grab when the content is long.
const char* const kScrollStyle =
    "QScrollArea { background: transparent; border: none; }"
    " QScrollBar:vertical { width: 8px; background: transparent; margin: 0; }"
    " QScrollBar::handle:vertical { background: rgba(0, 212, 255, 0.5); border-radius: 4px; min-height: 30px; }"
    " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }";

const char* const kEditStyle =
    "QPushButton { color: #AAA; font-weight: bold; padding: 6px 14px; border-radius: 6px;"
    " background: rgba(80, 80, 90, 0.5); border: 1px solid rgba(170, 170, 170, 0.4); }"
    " QPushButton:checked { color: white; border: 1px solid rgba(50, 205, 50, 0.9);"
    " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 rgba(255, 140, 0, 0.8), stop:1 rgba(50, 205, 50, 0.8)); }";

const char* const kCursorStyle =
    "QPushButton { color: #64A0FF; font-weight: bold; padding: 6px 12px; border-radius: 6px; min-height: 28px;"
    " background: rgba(100, 160, 255, 0.12); border: 1px solid #64A0FF; }"
    " QPushButton:checked { color: #32C864; background: rgba(50, 200, 100, 0.15); border: 1px solid #32C864; }";

const char* const kResetStyle =
    "QPushButton { color: #FFD54F; font-weight: bold; padding: 6px 14px; border-radius: 6px;"
    " background: rgba(255, 213, 79, 0.1); border: 1px solid rgba(255, 213, 79, 0.6); }"
    " QPushButton:hover { background: rgba(255, 213, 79, 0.2); }";

const char* const kComboStyle =
    "QComboBox { color: white; padding: 4px 10px; border-radius: 6px; background: rgba(30, 30, 45, 0.8);"
    " border: 1px solid rgba(0, 212, 255, 0.4); }";  // its pop-up is the theme's

// The :checked rule has to stay after :hover. Both match a checked tile under the mouse, and with
// equal weight the later rule wins, so the green border stays.
const char* const kTileStyle =
    "QPushButton { text-align: left; padding: 6px 10px; border-radius: 6px; color: rgba(255, 255, 255, 0.5);"
    " background: rgba(50, 50, 55, 0.8); border: 1px solid rgba(255, 255, 255, 0.1); }"
    " QPushButton:hover { border: 1px solid rgba(255, 255, 255, 0.3); }"
    " QPushButton:checked { color: black; font-weight: bold; border: 1px solid #00FF88;"
    " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #00FF88, stop:1 #FFA500); }";

const char* const kPinStyle =
    "QPushButton { color: rgba(0, 212, 255, 0.6); font-size: 11px; border-radius: 4px; padding: 0 6px;"
    " background: transparent; border: 1px solid rgba(0, 212, 255, 0.3); }"
    " QPushButton:checked { color: #00D4FF; background: rgba(0, 212, 255, 0.15); border: 1px solid #00D4FF; }";

const char* const kSizeStyle =
    "QLineEdit { color: #00D4FF; font-size: 11px; border-radius: 4px; background: rgba(0, 212, 255, 0.08);"
    " border: 1px solid rgba(0, 212, 255, 0.4); }"
    " QLineEdit:focus { border: 1px solid #00D4FF; }";

// Fallback text for a tile without a translation: drops a leading "atomic_", turns underscores
// into spaces and capitalises the first letter, so "atomic_fuel_level" gives "Fuel level". The
// empty check guards text[0], which needs at least one character.
QString default_caption(const QString& type) {
  QString text = QString(type).remove(QRegularExpression(QStringLiteral("^atomic_"))).replace('_', ' ').toLower();
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

// The pattern is anchored at the start, so "atomic_speed" gives "speed" and a panel type such as
// "clock" stays as it is. The result also ends the ui.overlay.widgets translation keys.
QString short_type(const QString& type) { return QString(type).remove(QRegularExpression(QStringLiteral("^atomic_"))); }

// A size field's number: nothing for an empty field; false when the text is not a whole
// decimal number.
bool read_size(const QLineEdit* field, std::optional<int>* out) {
  const QString text = field->text().trimmed();
  if (text.isEmpty()) {
    out->reset();
    return true;
  }
  static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
  // Tested before toInt, which would accept a sign: "-5" and "+5" stop here, as does "12.5".
  if (!digits.match(text).hasMatch()) return false;
  bool ok = false;
  const int n = text.toInt(&ok);
  // Digits alone can still be too large for an int, for example "99999999999"; toInt reports that
  // through ok.
  if (!ok) return false;
  *out = n;
  return true;
}

// Writes a number from code without textChanged reaching listeners; the blocker lifts when the
// function returns. It overwrites text being typed, so follow_size checks the focus before calling
// it.
void set_field(QLineEdit* field, int value) {
  const QSignalBlocker block(field);
  field->setText(QString::number(value));
}

// The panels (composite widgets) by the titles they show.
struct PanelName {
  const char* type;
  const char* key;
  const char* fallback;
};
// Looked up by the id with its number cut off, so "job_progress_1" finds the "job_progress" row.
// The fallback texts contain non-ASCII letters, which is why instance_label reads them with
// fromUtf8 and the keys with QLatin1String.
const PanelName kPanelNames[] = {
    {"alerts", "overlay_alerts_title", "Alerty"},
    {"assistant", "overlay_assistant_title", "Asystent"},
    {"clock", "overlay_widget_clock_title", "Zegar"},
    {"status", "overlay_widget_telemetry", "Telemetria"},
    {"damage", "overlay_widget_damage", "Uszkodzenia"},
    {"fuel", "overlay_widget_fuel", "Paliwo"},
    {"job_progress", "overlay_job_progress_title", "Szczegóły zlecenia"},
};

}  // namespace

// build_widgets_section creates the tiles from this list, and refresh_from_overlay and
// refresh_size_fields walk the same list and index `tiles` by type. A new entry needs a category
// named in categories(); otherwise no tile is built for it, and `tiles[type]` would insert a Tile
// of null pointers that is then dereferenced.
const QList<OverlayWidgetsTab::CatalogueEntry>& OverlayWidgetsTab::catalogue() {
  static const QList<CatalogueEntry> entries = {
      {"damage", "atomic_damage_engine"}, {"damage", "atomic_damage_wheels"},
      {"damage", "atomic_damage_cabin"},  {"damage", "atomic_damage_chassis"},
      {"damage", "atomic_damage_transmission"},
      {"fuel", "atomic_fuel_level"},      {"fuel", "atomic_fuel_amount"},
      {"fuel", "atomic_fuel_range"},
      {"vehicle", "atomic_speed"},        {"vehicle", "atomic_rpm"},
      {"vehicle", "atomic_gear"},
      {"job", "atomic_job_source"},       {"job", "atomic_job_destination"},
      {"job", "atomic_job_progress"},     {"job", "atomic_job_distance"},
      {"job", "atomic_job_eta"},          {"job", "atomic_job_time_left"},
      {"job", "atomic_job_cargo"},
      {"extras", "atomic_real_time"},     {"extras", "atomic_game_time"},
      {"extras", "atomic_odometer"},
  };
  return entries;
}

// This order is the order of the headings from top to bottom. The names also end the
// ui.overlay.cat_ translation keys.
QStringList OverlayWidgetsTab::categories() {
  return {QStringLiteral("damage"), QStringLiteral("fuel"),   QStringLiteral("vehicle"),
          QStringLiteral("job"),    QStringLiteral("extras"), QStringLiteral("time_extras")};
}

// Traced for "atomic_fuel_level_1": the words become Fuel, Level and 1. The part after the last
// underscore is a number, so "1" is taken off and the type is "atomic_fuel_level". No panel has
// that type, so the key ui.overlay.widgets.fuel_level is looked up with "Fuel Level" as fallback,
// and " 1" is appended. An id without a number at its end returns its words joined by spaces.
QString OverlayWidgetsTab::instance_label(const QString& widget_id) {
  QStringList words = short_type(widget_id).split('_', Qt::SkipEmptyParts);
  for (QString& w : words) {
    w = w.toLower();
    // SkipEmptyParts leaves no empty word, so w[0] exists even for an id with doubled underscores.
    w[0] = w[0].toUpper();
  }
  // The widget's name as its tile shows it, then its number: "Poziom paliwa 1".
  const qsizetype cut = widget_id.lastIndexOf(QLatin1Char('_'));
  bool numbered = false;
  // toInt is called for its flag alone; the number shown is taken from the words further down.
  if (cut > 0) widget_id.mid(cut + 1).toInt(&numbered);
  if (!numbered) return words.join(' ');
  const QString number = words.takeLast();
  const QString type = widget_id.left(cut);
  // The panels are tried first because their titles have translation keys of their own, outside
  // ui.overlay.widgets.
  for (const PanelName& panel : kPanelNames)
    if (type == QLatin1String(panel.type))
      return get_tr(QLatin1String(panel.key), QString::fromUtf8(panel.fallback)) + QLatin1Char(' ') + number;
  const QString name = get_tr(QStringLiteral("ui.overlay.widgets.") + short_type(type), words.join(' '));
  return name + QLatin1Char(' ') + number;
}

// The sections must be built before populate_widgets_combo and retranslate run, since both use the
// control pointers without null checks. No manager is set yet, so the list holds just its "all"
// entry until set_overlay_manager is called.
OverlayWidgetsTab::OverlayWidgetsTab(QWidget* parent) : QWidget(parent) {
  ask = [](QWidget* p, const QString& title, const QString& text) {
    return QMessageBox::question(p, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 20, 20, 20);
  outer->setSpacing(15);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QLatin1String(kScrollStyle));
  QWidget* content = scroll_content(scroll);
  content->setObjectName(QStringLiteral("OverlayWidgetsContent"));
  content->setStyleSheet(QStringLiteral("QWidget#OverlayWidgetsContent { background: transparent; }"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 10, 0);
  column->setSpacing(20);
  column->addWidget(build_edit_section(content));

  groups_group_ = new QGroupBox(content);
  groups_group_->setStyleSheet(QLatin1String(kGroupStyle));
  auto* groups_layout = new QVBoxLayout(groups_group_);
  groups_layout->setContentsMargins(15, 20, 15, 15);
  groups_layout->setSpacing(8);
  no_groups_label = new QLabel(groups_group_);
  no_groups_label->setStyleSheet(QStringLiteral("color: #666; font-style: italic; background: transparent;"));
  groups_layout->addWidget(no_groups_label);
  column->addWidget(groups_group_);

  column->addWidget(build_widgets_section(content));
  column->addStretch(1);
  outer->addWidget(scroll);

  // `this` is the context object, so the connection ends with the tab and the lambda cannot run on
  // a destroyed one.
  connect(&get_language_manager(), &LanguageManager::language_changed, this, [this] { retranslate(); });
  populate_widgets_combo();
  retranslate();
}

// A size field that has the focus loses it while the tab's children are destroyed, and its
// end of editing must not reach the half-destroyed tab.
OverlayWidgetsTab::~OverlayWidgetsTab() {
  // This has to happen in the destructor body, where `tiles` is still alive. The fields are
  // deleted later by the QWidget base destructor, when this class's members are gone and
  // on_size_entered would look into a destroyed hash.
  for (const Tile& t : std::as_const(tiles))
    for (QLineEdit* f : {t.width, t.height}) f->blockSignals(true);
}

// The edit button is wired to toggled, so setChecked from code runs its handler too. The cursor
// button is wired to clicked, which a change of state from code does not emit.
QWidget* OverlayWidgetsTab::build_edit_section(QWidget* parent) {
  edit_group_ = new QGroupBox(parent);
  edit_group_->setStyleSheet(QLatin1String(kGroupStyle));
  auto* row = new QHBoxLayout(edit_group_);
  row->setContentsMargins(15, 20, 15, 15);
  row->setSpacing(15);
  edit_mode_btn = new QPushButton(edit_group_);
  edit_mode_btn->setCheckable(true);
  edit_mode_btn->setMinimumHeight(40);
  edit_mode_btn->setCursor(Qt::PointingHandCursor);
  edit_mode_btn->setStyleSheet(QLatin1String(kEditStyle));
  connect(edit_mode_btn, &QPushButton::toggled, this, &OverlayWidgetsTab::on_edit_mode_toggled);
  row->addWidget(edit_mode_btn);

  cursor_btn = new QPushButton(edit_group_);
  cursor_btn->setCheckable(true);
  cursor_btn->setCursor(Qt::PointingHandCursor);
  cursor_btn->setStyleSheet(QLatin1String(kCursorStyle));
  // Restores what on_cursor_clicked stored under the same key. As setChecked does not emit
  // clicked, restoring neither writes the setting again nor announces a change.
  cursor_btn->setChecked(overlay_page::read_flag(overlay_page::kPageApp, QStringLiteral("overlay/custom_cursor_enabled"), false));
  connect(cursor_btn, &QPushButton::clicked, this, &OverlayWidgetsTab::on_cursor_clicked);
  row->addWidget(cursor_btn);

  auto* separator = new QFrame(edit_group_);
  separator->setFrameShape(QFrame::VLine);
  separator->setStyleSheet(QStringLiteral("color: rgba(0, 212, 255, 0.3);"));
  row->addWidget(separator);

  widgets_combo = new QComboBox(edit_group_);
  widgets_combo->setMinimumWidth(180);
  widgets_combo->setMinimumHeight(40);
  widgets_combo->setStyleSheet(QLatin1String(kComboStyle));
  row->addWidget(widgets_combo);

  reset_btn = new QPushButton(edit_group_);
  reset_btn->setMinimumHeight(40);
  reset_btn->setCursor(Qt::PointingHandCursor);
  reset_btn->setStyleSheet(QLatin1String(kResetStyle));
  connect(reset_btn, &QPushButton::clicked, this, &OverlayWidgetsTab::reset_widget_position);
  row->addWidget(reset_btn);
  row->addStretch(1);
  return edit_group_;
}

// The whole catalogue is scanned for each category, so tiles keep catalogue order under their
// heading. index restarts at 0 per category and counts matching entries, which gives build_tile
// the position in that category's own grid.
QWidget* OverlayWidgetsTab::build_widgets_section(QWidget* parent) {
  widgets_group_ = new QGroupBox(parent);
  widgets_group_->setStyleSheet(QLatin1String(kGroupStyle));
  auto* layout = new QVBoxLayout(widgets_group_);
  layout->setContentsMargins(15, 20, 15, 15);
  layout->setSpacing(10);
  for (const QString& category : categories()) {
    auto* header = new QLabel(widgets_group_);
    header->setStyleSheet(QStringLiteral(
        "color: rgba(255, 255, 255, 0.4); font-size: 11px; font-weight: bold; background: transparent;"));
    category_labels.insert(category, header);
    layout->addWidget(header);
    auto* grid = new QGridLayout();
    grid->setSpacing(10);
    int index = 0;
    for (const CatalogueEntry& e : catalogue()) {
      if (category != QLatin1String(e.category)) continue;
      const QString type = QLatin1String(e.type);
      tiles.insert(type, build_tile(type, widgets_group_, grid, index++));
    }
    layout->addLayout(grid);
  }
  return widgets_group_;
}

// Returns a struct of plain pointers. The Qt parent `cell` owns the controls, so copying the Tile
// into `tiles` moves no ownership. The handlers capture `type` by value because the parameter is a
// reference that may be gone when a signal arrives.
OverlayWidgetsTab::Tile OverlayWidgetsTab::build_tile(const QString& type, QWidget* parent, QGridLayout* grid,
                                                      int index) {
  Tile tile;
  auto* cell = new QWidget(parent);
  auto* column = new QVBoxLayout(cell);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  tile.button = new QPushButton(cell);
  tile.button->setCheckable(true);
  tile.button->setMinimumHeight(45);
  tile.button->setCursor(Qt::PointingHandCursor);
  tile.button->setStyleSheet(QLatin1String(kTileStyle));
  connect(tile.button, &QPushButton::toggled, this, [this, type](bool on) { on_tile_toggled(type, on); });
  column->addWidget(tile.button);

  auto* row = new QHBoxLayout();
  row->setSpacing(4);
  tile.pin = new QPushButton(cell);
  tile.pin->setCheckable(true);
  // Set before the signal is connected, so the default does not run on_pin_toggled while the tile
  // is being built.
  tile.pin->setChecked(true);
  tile.pin->setFixedHeight(24);
  tile.pin->setMinimumWidth(70);
  tile.pin->setCursor(Qt::PointingHandCursor);
  tile.pin->setStyleSheet(QLatin1String(kPinStyle));
  connect(tile.pin, &QPushButton::toggled, this, [this, type](bool on) { on_pin_toggled(type, on); });
  row->addWidget(tile.pin);
  tile.width = new QLineEdit(cell);
  tile.height = new QLineEdit(cell);
  for (QLineEdit* f : {tile.width, tile.height}) {
    f->setFixedSize(50, 24);
    f->setAlignment(Qt::AlignCenter);
    f->setStyleSheet(QLatin1String(kSizeStyle));
    connect(f, &QLineEdit::returnPressed, this, [this, type] { on_size_entered(type); });
    // editingFinished also comes when the field loses the focus, so leaving it with Tab or the
    // mouse applies the size as Return does.
    connect(f, &QLineEdit::editingFinished, this, [this, type] { on_size_entered(type); });
  }
  tile.width->setPlaceholderText(QStringLiteral("W"));
  tile.height->setPlaceholderText(QStringLiteral("H"));
  row->addWidget(tile.width);
  auto* times = new QLabel(QStringLiteral("×"), cell);
  times->setStyleSheet(QStringLiteral("color: #00D4FF; background: transparent;"));
  row->addWidget(times);
  row->addWidget(tile.height);
  row->addStretch(1);
  column->addLayout(row);
  // Three tiles to a row: index 4 goes to row 1, column 1, so the five damage tiles fill one row
  // and two cells of the next.
  grid->addWidget(cell, index / 3, index % 3);
  return tile;
}

// Null is accepted: refresh_from_overlay then returns at once and the controls keep what they
// showed.
void OverlayWidgetsTab::set_overlay_manager(overlay::OverlayManager* overlay_manager) {
  overlay_ = overlay_manager;
  refresh_from_overlay();
}

// The underscore belongs to the prefix so that a type does not match a longer one starting with
// the same letters: "atomic_rpm_" fits "atomic_rpm_1" but not "atomic_rpmx_1". With several
// instances, the first non-null one in the order of keys() is returned, and the tile's pin and
// size act on that one.
BaseOverlayWidget* OverlayWidgetsTab::instance_of(const QString& widget_type) const {
  if (!overlay_) return nullptr;
  const overlay::WidgetMap& widgets = overlay_->widgets();
  const QString prefix = widget_type + QLatin1Char('_');
  for (const QString& id : widgets.keys())
    if (id.startsWith(prefix))
      if (BaseOverlayWidget* w = widgets.value(id)) return w;
  return nullptr;
}

// A tile is checked when its type has an instance on the overlay. For a type without one, the pin
// and the size fields keep their earlier contents.
void OverlayWidgetsTab::refresh_from_overlay() {
  if (!overlay_) return;
  for (const CatalogueEntry& e : catalogue()) {
    const QString type = QLatin1String(e.type);
    const Tile& tile = tiles[type];
    BaseOverlayWidget* w = instance_of(type);
    {
      // Without the blocker, setChecked would run on_tile_toggled and emit widget_toggled as if
      // the user had switched the widget. The braces end the blocking right after the call.
      const QSignalBlocker block(tile.button);
      tile.button->setChecked(w != nullptr);
    }
    if (!w) continue;
    {
      // Blocked because on_pin_toggled would write the state straight back into the widget and
      // emit widget_pin_toggled.
      const QSignalBlocker block(tile.pin);
      tile.pin->setChecked(w->pinned_to_game);
    }
    set_field(tile.width, w->width());
    set_field(tile.height, w->height());
    // The earlier connection goes first; otherwise repeated refreshes would stack handlers and one
    // size change would call follow_size several times. It also moves the link when the type's
    // instance is now a different widget.
    if (size_connections_.contains(type)) disconnect(size_connections_.take(type));
    size_connections_.insert(type, connect(w, &BaseOverlayWidget::size_changed, this,
                                           [this, type](int width, int height) { follow_size(type, width, height); }));
  }
  // Group rows would come from the overlay's group manager, which the overlay does not keep.
  populate_widgets_combo();
}

// Rebuilds the list and keeps the user's choice. The id is stored as item data and the label is
// just text, so the choice survives a language change. It is read before clear(), which drops the
// selection. If the remembered id is gone, findData gives -1 and index 0, the "all" entry, is
// selected.
void OverlayWidgetsTab::populate_widgets_combo() {
  const QString remembered = widgets_combo->currentData().toString();
  const QSignalBlocker block(widgets_combo);
  widgets_combo->clear();
  widgets_combo->addItem(get_tr(QStringLiteral("system_all_widgets"), QStringLiteral("Wszystkie Widgety")),
                         QStringLiteral("all"));
  if (overlay_) {
    QStringList ids = overlay_->widgets().keys();
    // Sorted by id as text, not by the label shown, so "clock_10" comes before "clock_2".
    ids.sort();
    for (const QString& id : ids) widgets_combo->addItem(instance_label(id), id);
  }
  const int again = widgets_combo->findData(remembered);
  widgets_combo->setCurrentIndex(again >= 0 ? again : 0);
}

// Widgets may have come or gone while the tab was hidden, so the list is brought up to date
// whenever it is shown.
void OverlayWidgetsTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  populate_widgets_combo();
}

// Deletes the stored geometry of the chosen widget, or of all of them, and makes the widgets load
// again. Per widget the order is remove, sync, load_position, show, so the removal is written out
// before the widget loads. Answering No changes nothing.
void OverlayWidgetsTab::reset_widget_position() {
  if (!ask(this, get_tr(QStringLiteral("confirm_reset"), QStringLiteral("Potwierdzenie")),
           get_tr(QStringLiteral("confirm_reset_msg"),
                  QStringLiteral("Czy na pewno chcesz zresetować pozycję widgetu? Zostanie on przeniesiony na "
                                 "środek głównego ekranu."))))
    return;
  // Read after the question, because the default message box runs its own event loop and the list
  // can be rebuilt meanwhile.
  const QString chosen = widgets_combo->currentData().toString();
  if (!overlay_) {
    dialog_hooks().message(
        this, QMessageBox::Warning, get_tr(QStringLiteral("overlay_reset.error"), QStringLiteral("Błąd")),
        get_tr(QStringLiteral("overlay_reset.no_manager"), QStringLiteral("Overlay Manager nie jest dostępny.")));
    return;
  }
  // keys() gives a separate list, so the loop does not iterate over the map itself while widgets
  // reload.
  const QStringList targets = chosen == QLatin1String("all") ? overlay_->widgets().keys() : QStringList{chosen};
  // This is the scope of the widgets' geometry, not the kPageApp scope that holds the cursor flag.
  QSettings store(overlay_page::kOrg, overlay_page::kOverlayApp);
  int count = 0;
  for (const QString& id : targets) {
    BaseOverlayWidget* w = overlay_->widgets().value(id);
    if (!w) continue;  // removed since the list was built
    // For "clock_1" this removes overlay/widgets/clock_1/x and its four siblings. One arg call
    // fills both placeholders, so a "%2" inside an id would not be replaced.
    for (const char* field : {"x", "y", "width", "height", "screen"})
      store.remove(QStringLiteral("overlay/widgets/%1/%2").arg(id, QLatin1String(field)));
    store.sync();
    w->load_position();
    w->show();
    // Counts the widgets that were found, so the final message can name fewer than were targeted.
    ++count;
  }
  store.sync();
  qCInfo(lc_overlay_page).noquote() << QStringLiteral("[WIDGETS_TAB] Reset the position of %1 widgets").arg(count);
  dialog_hooks().message(
      this, QMessageBox::Information, get_tr(QStringLiteral("overlay_reset.success"), QStringLiteral("Sukces")),
      get_tr(QStringLiteral("overlay_reset.done"), QStringLiteral("Zresetowano pozycję %1 widgetów.")).arg(count));
}

// The signal goes first, so directly connected slots have finished before the sizes are read. On
// leaving edit mode the fields take the current sizes, including a focused field that follow_size
// would have skipped.
void OverlayWidgetsTab::on_edit_mode_toggled(bool on) {
  emit edit_mode_toggled(on);
  if (!on) refresh_size_fields();
}

// Qt has already flipped the button when clicked arrives, so update_cursor_text sees the new
// state. The setting is stored before the signal goes out, so a slot that reads it gets the new
// value.
void OverlayWidgetsTab::on_cursor_clicked(bool checked) {
  update_cursor_text();
  overlay_page::store_value(overlay_page::kPageApp, QStringLiteral("overlay/custom_cursor_enabled"), checked);
  emit custom_cursor_toggled(checked);
  qCInfo(lc_overlay_page).noquote() << QStringLiteral("[WIDGETS_TAB] Custom cursor %1")
                                           .arg(checked ? QStringLiteral("ENABLED") : QStringLiteral("DISABLED"));
}

// Creating or removing the widget is left to the signal's receiver. The fields are read 100 ms
// later to give a new widget time to appear and take its size. With `this` as context, the call is
// dropped if the tab is destroyed first.
void OverlayWidgetsTab::on_tile_toggled(const QString& type, bool enabled) {
  emit widget_toggled(type, enabled);
  if (enabled) QTimer::singleShot(100, this, &OverlayWidgetsTab::refresh_size_fields);
}

// The signal is emitted even when no instance exists, so listeners learn the choice for a widget
// that is switched off.
void OverlayWidgetsTab::on_pin_toggled(const QString& type, bool pinned) {
  if (BaseOverlayWidget* w = instance_of(type)) w->set_pinned_to_game(pinned);
  emit widget_pin_toggled(type, pinned);
}

// Applies both fields together. If either is empty, zero or not a number, nothing is resized and
// the text stays as typed. With 200 × 80 shown, typing 300 as the width and leaving the field
// calls resize(300, 80).
void OverlayWidgetsTab::on_size_entered(const QString& type) {
  const Tile& tile = tiles[type];
  std::optional<int> width, height;
  if (!read_size(tile.width, &width) || !read_size(tile.height, &height)) return;
  // read_size lets no minus sign through, so testing for 0 is enough to make both sizes positive.
  if (!width || !height || *width == 0 || *height == 0) return;
  if (!overlay_) {
    qCWarning(lc_overlay_page).noquote() << "[WIDGETS_TAB] No overlay manager - cannot resize widget";
    return;
  }
  BaseOverlayWidget* w = instance_of(type);
  if (!w) {
    qCWarning(lc_overlay_page).noquote() << QStringLiteral("[WIDGETS_TAB] No %1 widget on the overlay - cannot resize")
                                                .arg(type);
    return;
  }
  // Resized before save_position, so that the save finds the new size.
  w->resize(*width, *height);
  w->save_position();
}

// Types without an instance keep their text. The size_changed connections are left alone;
// refresh_from_overlay manages them.
void OverlayWidgetsTab::refresh_size_fields() {
  for (const CatalogueEntry& e : catalogue()) {
    const QString type = QLatin1String(e.type);
    if (BaseOverlayWidget* w = instance_of(type)) {
      set_field(tiles[type].width, w->width());
      set_field(tiles[type].height, w->height());
    }
  }
}

// Runs on a widget's size_changed. The field with the focus is skipped so that a number being
// typed is not replaced, while the other one still follows.
void OverlayWidgetsTab::follow_size(const QString& type, int width, int height) {
  const Tile& tile = tiles[type];
  if (!tile.width->hasFocus()) set_field(tile.width, width);
  if (!tile.height->hasFocus()) set_field(tile.height, height);
}

// The text names what a click will do, so it depends on the checked state and is set again after a
// click as well as after a language change.
void OverlayWidgetsTab::update_cursor_text() {
  cursor_btn->setText(cursor_btn->isChecked()
                          ? get_tr(QStringLiteral("ui.overlay.cursor_hide"), QStringLiteral("🖱️ Hide Cursor"))
                          : get_tr(QStringLiteral("ui.overlay.cursor_show"), QStringLiteral("🖱️ Show Cursor")));
}

void OverlayWidgetsTab::retranslate() {
  edit_group_->setTitle(get_tr(QStringLiteral("ui.overlay.edit_title"), QStringLiteral("Edit Mode")));
  edit_mode_btn->setText(get_tr(QStringLiteral("ui.overlay.edit_mode"), QStringLiteral("Enable Edit Mode")));
  update_cursor_text();
  groups_group_->setTitle(get_tr(QStringLiteral("ui.overlay.groups_title"), QStringLiteral("Widget Groups")));
  no_groups_label->setText(get_tr(QStringLiteral("ui.overlay.no_groups"), QStringLiteral("Brak grup widgetów")));
  widgets_group_->setTitle(get_tr(QStringLiteral("ui.overlay.tab_widgets"), QStringLiteral("Active Widgets")));
  // The fallback is the category in capitals, so "damage" gives "DAMAGE".
  for (auto it = category_labels.begin(); it != category_labels.end(); ++it)
    it.value()->setText(get_tr(QStringLiteral("ui.overlay.cat_") + it.key(), it.key().toUpper()));
  const QString pin = get_tr(QStringLiteral("ui.overlay.pin"), QStringLiteral("📌 Pin"));
  const QString pin_tip = get_tr(QStringLiteral("ui.overlay.pin_tooltip"), QStringLiteral("Pin widget to game window"));
  const QString width_tip = get_tr(QStringLiteral("ui.overlay.width_tooltip"), QStringLiteral("Widget width (px)"));
  const QString height_tip = get_tr(QStringLiteral("ui.overlay.height_tooltip"), QStringLiteral("Widget height (px)"));
  for (auto it = tiles.begin(); it != tiles.end(); ++it) {
    // For "atomic_rpm" the key is ui.overlay.widgets.rpm and the fallback is "Rpm".
    it->button->setText(get_tr(QStringLiteral("ui.overlay.widgets.") + short_type(it.key()), default_caption(it.key())));
    it->pin->setText(pin);
    it->pin->setToolTip(pin_tip);
    it->width->setToolTip(width_tip);
    it->height->setToolTip(height_tip);
  }
  reset_btn->setText(QStringLiteral("↺ ") + get_tr(QStringLiteral("ui.settings.reset_pos_btn"), QStringLiteral("Reset")));
  reset_btn->setToolTip(get_tr(QStringLiteral("ui.settings.widget_mgmt_info"),
                               QStringLiteral("Zresetuj pozycję widgetu na środek głównego ekranu")));
  // The instances by their names, and the list's first entry, as the list is rebuilt.
  populate_widgets_combo();
  if (widgets_combo->count() > 0)
    widgets_combo->setItemText(0, get_tr(QStringLiteral("system_all_widgets"), QStringLiteral("Wszystkie Widgety")));
}

}  // namespace halv
