// Builds the job creator page's controls and re-reads their texts.
#include <QCheckBox>
#include <QDir>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/translations.h"
#include "ui/admin/job_creator_panel.h"
#include "ui/resource_paths.h"

namespace halv {

namespace {

// Puts the page's prefix before the key, so t("title", ...) looks up "ui.job_creator.title". Keys
// under another prefix have to call get_tr directly.
QString t(const char* key, const QString& fallback) { return get_tr(QStringLiteral("ui.job_creator.") + key, fallback); }

// The fields are filled by position in palette_for, so a new or moved field means reordering each
// list there. They point at string literals, which live as long as the program, so a Palette can
// be copied freely.
struct Palette {
  const char *top, *bottom, *hover_top, *hover_bottom, *pressed_top, *pressed_bottom, *border, *hover_border;
};

// Compares the exact lower-case name. Each entry gives top and bottom colours for the normal,
// hover and pressed gradients, then the two border colours.
Palette palette_for(const QString& name) {
  if (name == "blue")
    return {"rgba(33, 150, 243, 0.6)", "rgba(21, 101, 192, 0.4)", "rgba(33, 150, 243, 0.8)", "rgba(21, 101, 192, 0.6)",
            "rgba(21, 101, 192, 0.8)", "rgba(13, 71, 161, 0.7)",  "rgba(33, 150, 243, 0.8)", "#2196F3"};
  if (name == "orange")
    return {"rgba(255, 152, 0, 0.6)", "rgba(255, 87, 34, 0.4)", "rgba(255, 152, 0, 0.8)", "rgba(255, 87, 34, 0.6)",
            "rgba(255, 111, 0, 0.8)", "rgba(230, 74, 25, 0.7)", "rgba(255, 152, 0, 0.8)", "#FF9800"};
  if (name == "green")
    return {"rgba(76, 175, 80, 0.6)", "rgba(46, 125, 50, 0.4)", "rgba(76, 175, 80, 0.8)", "rgba(46, 125, 50, 0.6)",
            "rgba(56, 142, 60, 0.8)", "rgba(46, 125, 50, 0.7)", "rgba(76, 175, 80, 0.8)", "#00FF00"};
  // The cyan look is the fallback: the builder asks for "cyan", which is not tested above and ends
  // up here, as would a misspelt name.
  return {"rgba(0, 230, 255, 0.4)", "rgba(0, 170, 255, 0.3)", "rgba(0, 255, 255, 0.6)", "rgba(0, 200, 255, 0.4)",
          "rgba(0, 150, 200, 0.7)", "rgba(0, 120, 180, 0.6)", "rgba(0, 255, 255, 0.6)", "#00FFFF"};
}

// Vertical gradient: x1 and x2 are equal and y runs from 0 to 1, so the first colour is at the
// upper edge and the second at the lower one, whatever the size of the button.
QString gradient(const char* top, const char* bottom) {
  return QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2)").arg(top, bottom);
}

// Adds an untitled box to the end of the column, so the order of the calls in setup_ui is the
// order of the sections on the page. The titles come later from retranslate_ui.
QGroupBox* group(QWidget* parent, QVBoxLayout* column) {
  auto* box = new QGroupBox(parent);
  column->addWidget(box);
  return box;
}

}  // namespace

// Builds the whole style sheet for one button. The disabled look is the same for each palette, so
// a disabled button loses its own colour.
QString JobCreatorUIBuilder::_get_button_style(const QString& name, bool large) {
  const Palette p = palette_for(name);
  // The size rules go into the normal state alone; hover and pressed change colours and border but
  // not the padding, so the button keeps its size under the mouse.
  const QString size = large ? "font-size: 14px; font-weight: 700; padding: 12px 24px;"
                             : "font-size: 12px; font-weight: 600; padding: 10px 20px;";
  // The markers follow the argument order below: %1 border, %2 normal gradient, %3 size, %4 hover
  // gradient, %5 hover border, %6 pressed gradient. Passing them in one arg() call replaces them
  // in a single pass, so inserted text is not searched for markers again.
  return QStringLiteral(
             "QPushButton { color: white; border-radius: 8px; border: 2px solid %1; background: %2; %3 } "
             "QPushButton:hover { background: %4; border: 2px solid %5; } "
             "QPushButton:pressed { background: %6; } "
             "QPushButton:disabled { background: rgba(60, 60, 70, 0.3); color: rgba(150, 150, 160, 0.5); "
             "border: 2px solid rgba(80, 80, 90, 0.4); }")
      .arg(p.border, gradient(p.top, p.bottom), size, gradient(p.hover_top, p.hover_bottom), p.hover_border,
           gradient(p.pressed_top, p.pressed_bottom));
}

// The radius of 9px is half of the 18px indicator, which makes it a circle; change the two
// together.
QString JobCreatorUIBuilder::_get_radio_style() {
  return QStringLiteral(
      "QRadioButton { color: #FFD700; font-size: 12px; spacing: 8px; } "
      "QRadioButton::indicator { width: 18px; height: 18px; border-radius: 9px; border: 2px solid rgba(0, 212, 255, "
      "0.6); background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #0F0F15, stop:1 #1A1A25); } "
      "QRadioButton::indicator:checked { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #00FFFF, stop:1 "
      "#00D4FF); border: 2px solid #00FFFF; }");
}

// Returns a complete style sheet rather than a fragment to append, so setting it replaces the
// colours of the previous state in one go.
QString JobCreatorUIBuilder::status_style(JobCreatorPanel::StatusLook look) {
  // Shared by the four looks so that the label keeps its font size and padding when the state
  // changes and the row beside the scan button does not jump.
  const char* common = "font-size: 12px; padding: 6px 12px; border-radius: 6px;";
  switch (look) {
    case JobCreatorPanel::StatusLook::Error:
      return QStringLiteral("color: #ff0000; font-weight: bold; background: rgba(255, 0, 0, 0.1); border: 1px solid "
                            "rgba(255, 0, 0, 0.3); %1").arg(common);
    case JobCreatorPanel::StatusLook::Loading:
      return QStringLiteral("color: #F2C744; font-weight: bold; background: rgba(242, 199, 68, 0.1); border: 1px "
                            "solid rgba(242, 199, 68, 0.3); %1").arg(common);
    case JobCreatorPanel::StatusLook::Loaded:
      return QStringLiteral("color: #4CAF50; font-weight: bold; background: rgba(76, 175, 80, 0.1); border: 1px "
                            "solid rgba(76, 175, 80, 0.3); %1").arg(common);
    // Ready shares the default branch, so the function returns a style for each possible value and
    // an added look appears grey until it gets its own case.
    case JobCreatorPanel::StatusLook::Ready:
    default:
      return QStringLiteral("color: #AAAAAA; font-weight: 500; background: rgba(0, 0, 0, 0.3); border: 1px solid "
                            "rgba(0, 212, 255, 0.2); %1").arg(common);
  }
}

// Works in a fixed order: create the controls, write their texts, connect the signals last.
// Checking a radio button or filling a combo during the build therefore runs none of the panel's
// slots. Each control gets a parent as it is made, which hands its deletion to Qt.
void JobCreatorUIBuilder::setup_ui(JobCreatorPanel* p) {
  auto* outer = new QVBoxLayout(p);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(p);
  // Lets the content follow the width of the viewport. With the horizontal bar switched off below,
  // the page scrolls up and down only, and content wider than the viewport would be cut off.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  scroll->setWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(15, 15, 15, 15);
  column->setSpacing(15);

  // 1. Title.
  p->title_container = new QWidget(content);
  // The style sheet below selects the container by this name, so the two must be changed together
  // or the frame disappears.
  p->title_container->setObjectName("JobCreatorTitleContainer");
  // Asks Qt to draw the style sheet's background on this bare QWidget, which has no painting of
  // its own.
  p->title_container->setAttribute(Qt::WA_StyledBackground);
  // The name selector keeps the frame on the container. Rules without a selector would be
  // inherited by the icon and title labels and give each its own border; the QLabel rule at the
  // end clears any background and border from them as well.
  p->title_container->setStyleSheet(
      "#JobCreatorTitleContainer { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 rgba(0, 212, 255, 0.2), "
      "stop:0.5 rgba(242, 199, 68, 0.3), stop:1 rgba(0, 212, 255, 0.2)); padding: 12px; border-radius: 8px; border: "
      "2px solid rgba(0, 255, 255, 0.4); } #JobCreatorTitleContainer QLabel { background: transparent; border: none; }");
  auto* title_row = new QHBoxLayout(p->title_container);
  title_row->setContentsMargins(10, 5, 10, 5);
  // This stretch and the one after the title share the spare width equally, which centres the icon
  // and title as a pair.
  title_row->addStretch();
  const QPixmap icon(QDir(get_icons_path()).filePath("cargo.png"));
  // A picture that cannot be loaded gives a null pixmap; the title then stands alone, without an
  // empty label beside it.
  if (!icon.isNull()) {
    auto* icon_label = new QLabel(p->title_container);
    // Fits the picture into 32 by 32 without distortion: one of 64 by 32 becomes 32 by 16.
    icon_label->setPixmap(icon.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    title_row->addWidget(icon_label);
  }
  p->title_label = new QLabel(p->title_container);
  QFont title_font = p->title_label->font();
  title_font.setPointSize(18);
  title_font.setBold(true);
  p->title_label->setFont(title_font);
  p->title_label->setAlignment(Qt::AlignCenter);
  title_row->addWidget(p->title_label);
  title_row->addStretch();
  column->addWidget(p->title_container);

  // Information box.
  p->info_label = new QLabel(content);
  p->info_label->setStyleSheet(
      "color: #AAAAAA; font-style: italic; font-size: 11px; background: rgba(0, 0, 0, 0.3); padding: 8px; "
      "border-radius: 6px; border: 1px solid rgba(0, 212, 255, 0.2);");
  column->addWidget(p->info_label);

  // Section 1: profile and save.
  p->selection_group = group(content, column);
  auto* grid1 = new QGridLayout(p->selection_group);
  grid1->setContentsMargins(10, 10, 10, 10);
  grid1->setSpacing(10);
  p->profile_label = new QLabel(p->selection_group);
  p->profile_combo = new QComboBox(p->selection_group);
  // The face is a symbol that needs no translation, so retranslate_ui renews just the tooltip of
  // this button.
  p->refresh_profiles_btn = new QPushButton("↻", p->selection_group);
  p->refresh_profiles_btn->setFixedWidth(35);
  p->refresh_profiles_btn->setStyleSheet(_get_button_style("cyan"));
  grid1->addWidget(p->profile_label, 0, 0);
  grid1->addWidget(p->profile_combo, 0, 1);
  grid1->addWidget(p->refresh_profiles_btn, 0, 2);
  p->save_label = new QLabel(p->selection_group);
  p->save_combo = new QComboBox(p->selection_group);
  grid1->addWidget(p->save_label, 1, 0);
  // Spans two columns, so the save combo ends level with the refresh button in the row above.
  grid1->addWidget(p->save_combo, 1, 1, 1, 2);
  auto* scan_row = new QHBoxLayout;
  p->scan_btn = new QPushButton(p->selection_group);
  p->scan_btn->setStyleSheet(_get_button_style("cyan", true));
  p->scan_status = new QLabel(p->selection_group);
  p->scan_status->setStyleSheet(status_style(JobCreatorPanel::StatusLook::Ready));
  scan_row->addWidget(p->scan_btn);
  scan_row->addWidget(p->scan_status);
  scan_row->addStretch();
  // The scan row is a layout of its own across the three columns; placed in single cells, the wide
  // scan button would stretch the label column for the rows above.
  grid1->addLayout(scan_row, 2, 0, 1, 3);

  // Section 2: job type.
  p->type_group = group(content, column);
  auto* type_row = new QHBoxLayout(p->type_group);
  type_row->setContentsMargins(10, 10, 10, 10);
  // The group draws nothing and does not own the radio buttons, which belong to type_group. The
  // buttons are added without ids, so Qt numbers them itself with negative values; code that wants
  // the chosen type should test the buttons rather than an id.
  p->job_type_group = new QButtonGroup(p);
  p->job_type_group->setExclusive(true);
  p->radio_freight = new QRadioButton(p->type_group);
  p->radio_cargo = new QRadioButton(p->type_group);
  p->radio_active = new QRadioButton(p->type_group);
  // Uses a key outside the page's usual prefix, hence get_tr and not t(). retranslate_ui does not
  // touch this tooltip.
  p->radio_active->setToolTip(get_tr(QStringLiteral("job_creator_texts.tooltip_active"),
                                     QString::fromUtf8("Tworzy zlecenie jako już przyjęte - gotowe do załadowania.\n"
                                                       "Placements są automatycznie pobierane z bazy danych.")));
  for (QRadioButton* radio : {p->radio_freight, p->radio_cargo, p->radio_active}) {
    radio->setStyleSheet(_get_radio_style());
    p->job_type_group->addButton(radio);
    type_row->addWidget(radio);
  }
  // Gives the exclusive group a choice from the start; after that the user can change the type but
  // not clear it. The toggled signal is not connected yet, so no cargo update runs here.
  p->radio_freight->setChecked(true);
  type_row->addStretch();
  p->trailer_info_label = new QLabel(p->type_group);
  p->trailer_info_label->setStyleSheet("color: #888; font-style: italic; font-size: 11px;");
  type_row->addWidget(p->trailer_info_label);

  // Section 3: route.
  p->route_group = group(content, column);
  auto* grid3 = new QGridLayout(p->route_group);
  grid3->setContentsMargins(10, 10, 10, 10);
  grid3->setSpacing(12);
  p->source_city_label = new QLabel(p->route_group);
  p->source_combo = new QComboBox(p->route_group);
  // Editable, so the user may type a city as well as pick one. The handlers connected below can
  // then receive names that are not in the list, half-typed ones included. The destination and
  // cargo combos are editable in the same way.
  p->source_combo->setEditable(true);
  p->source_company_label = new QLabel(p->route_group);
  p->source_company_combo = new QComboBox(p->route_group);
  p->dest_city_label = new QLabel(p->route_group);
  p->dest_combo = new QComboBox(p->route_group);
  p->dest_combo->setEditable(true);
  p->dest_company_label = new QLabel(p->route_group);
  p->dest_company_combo = new QComboBox(p->route_group);
  grid3->addWidget(p->source_city_label, 0, 0);
  grid3->addWidget(p->source_combo, 0, 1);
  grid3->addWidget(p->source_company_label, 0, 2);
  grid3->addWidget(p->source_company_combo, 0, 3);
  grid3->addWidget(p->dest_city_label, 1, 0);
  grid3->addWidget(p->dest_combo, 1, 1);
  grid3->addWidget(p->dest_company_label, 1, 2);
  grid3->addWidget(p->dest_company_combo, 1, 3);

  // Section 4: cargo.
  p->cargo_group = group(content, column);
  auto* grid4 = new QGridLayout(p->cargo_group);
  grid4->setContentsMargins(10, 10, 10, 10);
  grid4->setSpacing(10);
  p->cargo_label_ui = new QLabel(p->cargo_group);
  p->cargo_combo = new QComboBox(p->cargo_group);
  p->cargo_combo->setEditable(true);
  p->urgency_label = new QLabel(p->cargo_group);
  p->urgency_combo = new QComboBox(p->cargo_group);
  // Three empty rows that retranslate_ui fills by position: 0 normal, 1 high, 2 urgent. The row
  // number carries the meaning and the text is for display, so the rows must not be reordered on
  // one side alone.
  p->urgency_combo->addItems({QString(), QString(), QString()});
  p->urgency_combo->setCurrentIndex(0);
  grid4->addWidget(p->cargo_label_ui, 0, 0);
  grid4->addWidget(p->cargo_combo, 0, 1);
  grid4->addWidget(p->urgency_label, 0, 2);
  grid4->addWidget(p->urgency_combo, 0, 3);
  auto* filter_row = new QHBoxLayout;
  p->filter_undiscovered_check = new QCheckBox(p->cargo_group);
  filter_row->addWidget(p->filter_undiscovered_check);
  filter_row->addStretch();
  // The filter row and the distance line below span the four columns, so a long text does not
  // widen the first label column.
  grid4->addLayout(filter_row, 1, 0, 1, 4);
  p->distance_label = new QLabel(p->cargo_group);
  p->distance_label->setStyleSheet("color: #888; font-style: italic; font-size: 11px;");
  grid4->addWidget(p->distance_label, 2, 0, 1, 4);

  // Section 4.5: dispatch lists.
  p->dispatch_group = group(content, column);
  auto* dispatch_row = new QHBoxLayout(p->dispatch_group);
  dispatch_row->setContentsMargins(10, 10, 10, 10);
  dispatch_row->setSpacing(10);
  p->dispatch_label = new QLabel(p->dispatch_group);
  p->dispatch_combo = new QComboBox(p->dispatch_group);
  p->save_dispatch_btn = new QPushButton(p->dispatch_group);
  p->load_dispatch_btn = new QPushButton(p->dispatch_group);
  p->new_dispatch_btn = new QPushButton(p->dispatch_group);
  dispatch_row->addWidget(p->dispatch_label);
  // The stretch of 1 gives the combo the spare width of the row, while the label and buttons keep
  // the size they need.
  dispatch_row->addWidget(p->dispatch_combo, 1);
  for (QPushButton* b : {p->save_dispatch_btn, p->load_dispatch_btn, p->new_dispatch_btn}) {
    b->setMinimumWidth(80);  // wider when its text in the chosen language needs it
    dispatch_row->addWidget(b);
  }

  // Section 5: actions.
  p->action_group = group(content, column);
  auto* action_row = new QHBoxLayout(p->action_group);
  action_row->setContentsMargins(10, 10, 10, 10);
  p->copy_btn = new QPushButton(p->action_group);
  p->copy_btn->setStyleSheet(_get_button_style("blue"));
  p->paste_btn = new QPushButton(p->action_group);
  p->paste_btn->setStyleSheet(_get_button_style("blue"));
  p->random_btn = new QPushButton(p->action_group);
  p->random_btn->setStyleSheet(_get_button_style("orange"));
  p->create_btn = new QPushButton(p->action_group);
  p->create_btn->setStyleSheet(_get_button_style("green", true));
  // Starts disabled, and nothing in this builder enables it, so the page opens without a job that
  // can be sent off.
  p->create_btn->setEnabled(false);
  action_row->addWidget(p->copy_btn);
  action_row->addWidget(p->paste_btn);
  action_row->addSpacing(20);
  action_row->addWidget(p->random_btn);
  // With the second stretch after the button, this centres the create button in the space left
  // over by the other three, setting it apart from them.
  action_row->addStretch();
  action_row->addWidget(p->create_btn);
  action_row->addStretch();
  // Takes up the height left over, so in a tall window the sections stay at the top rather than
  // spreading out.
  column->addStretch();

  // Texts set once here; the ones that never change after a language switch only here.
  p->scan_status->setText(t("status_ready", QString::fromUtf8("Gotowy do skanowania")));
  p->refresh_profiles_btn->setToolTip(t("tooltip_refresh_profiles", QString::fromUtf8("Odśwież listę profili")));
  p->dispatch_combo->setToolTip(t("tooltip_dispatch_list", QString::fromUtf8("Wybierz zapisaną listę zleceń")));
  p->save_dispatch_btn->setToolTip(t("tooltip_save_dispatch", QString::fromUtf8("Zapisz aktualne zlecenie do listy")));
  p->load_dispatch_btn->setToolTip(t("tooltip_load_dispatch", QString::fromUtf8("Wczytaj zlecenia z listy")));
  p->new_dispatch_btn->setToolTip(t("tooltip_new_dispatch", QString::fromUtf8("Utwórz nową listę zleceń")));
  p->copy_btn->setToolTip(t("tooltip_copy", QString::fromUtf8("Kopiuj zlecenie do schowka")));
  p->paste_btn->setToolTip(t("tooltip_paste", QString::fromUtf8("Wklej zlecenie ze schowka")));
  p->random_btn->setToolTip(t("tooltip_random", QString::fromUtf8("Wylosuj losowe miasto, firmę i ładunek")));
  p->create_btn->setToolTip(t("tooltip_create", QString::fromUtf8("Tworzy ofertę na rynku zleceń.\n"
                                                                  "Zaakceptuj zlecenie w grze, aby rozpocząć.")));
  // The marker is filled in after the lookup, so a translation can place {dist} where its grammar
  // wants it. The dash stands for a distance not yet worked out: "Dystans: -". retranslate_ui
  // leaves this label alone and so does not wipe a figure already shown.
  p->distance_label->setText(t("label_distance", "Dystans: {dist}").replace("{dist}", "-"));
  // Gives the group boxes, labels and buttons created empty above their first texts. It has to
  // come after all of them, since it skips controls that do not exist.
  retranslate_ui(p);

  // Connections.
  QObject::connect(p->profile_combo, &QComboBox::currentIndexChanged, p, &JobCreatorPanel::on_profile_changed);
  // Connects a signal to a signal: the click is passed on directly and its checked flag is
  // dropped.
  QObject::connect(p->refresh_profiles_btn, &QPushButton::clicked, p, &JobCreatorPanel::load_profiles_requested);
  QObject::connect(p->scan_btn, &QPushButton::clicked, p, &JobCreatorPanel::on_load_save_clicked);
  // The third radio button needs no connection: moving to or from it switches one of these two,
  // which is enough to refresh the cargo list. Going from freight to cargo toggles both, so the
  // update runs twice and has to give the same result when repeated.
  QObject::connect(p->radio_freight, &QRadioButton::toggled, p, [p] { p->_update_cargo_list(); });
  QObject::connect(p->radio_cargo, &QRadioButton::toggled, p, [p] { p->_update_cargo_list(); });
  // Runs on each change of the text, so while a city is typed it is called once per keystroke. The
  // city handler comes first, so the distance is worked out after that handler has finished its
  // changes. The panel is the context object, which ends the connection when the panel is
  // destroyed.
  QObject::connect(p->source_combo, &QComboBox::currentTextChanged, p, [p](const QString& text) {
    p->_on_source_city_changed(text);
    p->_update_distance();
  });
  QObject::connect(p->dest_combo, &QComboBox::currentTextChanged, p, [p](const QString& text) {
    p->_on_dest_city_changed(text);
    p->_update_distance();
  });
  // A company can change without its city, so the company combos ask for a new distance
  // themselves. The lambda takes no argument, and Qt drops the text it would have passed.
  QObject::connect(p->source_company_combo, &QComboBox::currentTextChanged, p, [p] { p->_update_distance(); });
  QObject::connect(p->dest_company_combo, &QComboBox::currentTextChanged, p, [p] { p->_update_distance(); });
  QObject::connect(p->filter_undiscovered_check, &QCheckBox::toggled, p, &JobCreatorPanel::_on_filter_changed);
  QObject::connect(p->save_dispatch_btn, &QPushButton::clicked, p, &JobCreatorPanel::on_save_dispatch_clicked);
  QObject::connect(p->load_dispatch_btn, &QPushButton::clicked, p, &JobCreatorPanel::on_load_dispatch_clicked);
  QObject::connect(p->new_dispatch_btn, &QPushButton::clicked, p, &JobCreatorPanel::on_new_dispatch_clicked);
  QObject::connect(p->copy_btn, &QPushButton::clicked, p, &JobCreatorPanel::on_copy_clicked);
  QObject::connect(p->paste_btn, &QPushButton::clicked, p, &JobCreatorPanel::on_paste_clicked);
  QObject::connect(p->random_btn, &QPushButton::clicked, p, &JobCreatorPanel::on_random_clicked);
  QObject::connect(p->create_btn, &QPushButton::clicked, p, &JobCreatorPanel::on_create_clicked);
}

// Can be called as often as needed: it replaces texts but keeps selections, typed cities and the
// enabled states. Controls that are still null are skipped, so a call before setup_ui changes
// nothing.
void JobCreatorUIBuilder::retranslate_ui(JobCreatorPanel* p) {
  // Generic because labels and buttons both have setText but no common base class that declares
  // it; group boxes use setTitle and so need the second helper.
  auto set = [](auto* control, const QString& text) {
    if (control) control->setText(text);
  };
  auto title = [](QGroupBox* box, const QString& text) {
    if (box) box->setTitle(text);
  };
  set(p->title_label, t("title", QString::fromUtf8("Generator Zleceń")));
  set(p->info_label, t("info", QString::fromUtf8("Edytuje plik zapisu gry (save) aby dodać wybrane zlecenie.\n"
                                                 "Wymaga wczytania szybkiego zapisu gry przed użyciem.")));
  title(p->selection_group, t("section_save", QString::fromUtf8("1. Wczytanie Pliku Zapisu")));
  title(p->type_group, t("section_type", QString::fromUtf8("2. Typ Zlecenia")));
  title(p->route_group, t("section_route", QString::fromUtf8("3. Wybór Trasy")));
  title(p->cargo_group, t("section_cargo", QString::fromUtf8("4. Wybór Ładunku")));
  title(p->dispatch_group, t("section_dispatch", QString::fromUtf8("4.5. Listy Zleceń")));
  title(p->action_group, t("section_action", QString::fromUtf8("5. Akcja")));
  set(p->profile_label, t("label_profile", "Profil:"));
  if (p->refresh_profiles_btn)
    p->refresh_profiles_btn->setToolTip(t("tooltip_refresh_profiles", QString::fromUtf8("Odśwież listę profili")));
  set(p->save_label, t("label_save", "Plik zapisu:"));
  set(p->scan_btn, t("btn_load_save", "Wczytaj zapis gry"));
  set(p->radio_freight, t("radio_freight", QString::fromUtf8("Rynek frachtów")));
  set(p->radio_cargo, t("radio_cargo", QString::fromUtf8("Rynek ładunków")));
  set(p->radio_active, t("radio_active", QString::fromUtf8("Aktywne zlecenie (przydzielone)")));
  set(p->source_city_label, t("label_source_city", QString::fromUtf8("Miasto źródłowe:")));
  set(p->source_company_label, t("label_source_company", QString::fromUtf8("Firma źródłowa:")));
  set(p->dest_city_label, t("label_dest_city", "Miasto docelowe:"));
  set(p->dest_company_label, t("label_dest_company", "Firma docelowa:"));
  set(p->cargo_label_ui, t("label_cargo", QString::fromUtf8("Ładunek:")));
  set(p->urgency_label, t("label_urgency", QString::fromUtf8("Pilność:")));
  // Renames the rows in place rather than clearing and refilling them, so the chosen urgency
  // survives a change of language. The count guards against a combo that has not received its
  // three rows yet.
  if (p->urgency_combo && p->urgency_combo->count() >= 3) {
    p->urgency_combo->setItemText(0, t("urgency_normal", "Normalne"));
    p->urgency_combo->setItemText(1, t("urgency_high", "Wysokie"));
    p->urgency_combo->setItemText(2, t("urgency_urgent", "Pilne"));
  }
  if (p->filter_undiscovered_check) {
    p->filter_undiscovered_check->setText(t("filter_undiscovered", "Tylko nieodkryte"));
    p->filter_undiscovered_check->setToolTip(
        t("tooltip_undiscovered", QString::fromUtf8("Pokaż tylko nieodkryte miasta i ładunki")));
  }
  set(p->dispatch_label, t("label_dispatch_list", "Lista:"));
  set(p->save_dispatch_btn, t("btn_save", "Zapisz"));
  set(p->load_dispatch_btn, t("btn_load", "Wczytaj"));
  set(p->new_dispatch_btn, t("btn_new", "Nowa"));
  set(p->copy_btn, t("btn_copy", "Copy"));
  set(p->paste_btn, t("btn_paste", "Paste"));
  set(p->random_btn, t("btn_random", QString::fromUtf8("Losowy Wybór")));
  set(p->create_btn, t("btn_create", QString::fromUtf8("Utwórz Zlecenie")));
  // The kind of status is not stored, so it is recognised by words in the text now shown. A text
  // that matches neither branch stays as it is, since there is nothing here to build a translation
  // from.
  if (p->scan_status) {
    const QString status = p->scan_status->text();
    if (status.contains("Gotowy") || status.contains("Ready")) {
      p->scan_status->setText(t("status_ready", QString::fromUtf8("Gotowy do skanowania")));
    } else if (status.contains(QString::fromUtf8("ładowane")) || status.contains("loaded")) {
      // The search word is a piece from the middle of the Polish word, so it matches "załadowane"
      // whether or not the sentence starts with it in a capital. The text alone is replaced; the
      // label keeps its colours.
      p->scan_status->setText(t("status_loaded", QString::fromUtf8("✅ Dane załadowane")));
    }
  }
}

}  // namespace halv
