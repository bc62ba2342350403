// The Overlay page on its own (offscreen): what it shows with nothing stored and with stored
// values good and bad, where each control's value lands, and the Widgets tab working on a real
// overlay manager (tiles, pins, size entry, instance list, position reset).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTest>

#include "app/settings_manager.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "tests/overlay/overlay_test_support.h"
#include "ui/overlay/base_widget.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay_page/overlay_panel.h"
#include "ui/overlay_page/overlay_widgets_tab.h"
#include "ui/pages/dialog_hooks.h"

using namespace halv;
using app_testing::LogCapture;
using overlay::OverlayManager;

namespace {

// The application name picks the store: "HalvestaPro" has the page's own values, "Halv" the slot
// names and "Tracker" the overlay's copies. Tests pass it explicitly to tell which of the three
// was written.
QVariant stored(const char* app, const QString& key) { return QSettings("Nimbrel", app).value(key); }
// sync() writes the value out at once, so a page constructed right afterwards finds it.
void put(const char* app, const QString& key, const QVariant& value) {
  QSettings s("Nimbrel", app);
  s.setValue(key, value);
  s.sync();
}

// Title and text of a message box that the code under test asked for.
struct SeenBox {
  QString title, text;
};

// Clears the stores and replaces the global message hook with one that records each box in a list,
// since a real modal box would hold the test until someone closed it. The replacement captures
// this fixture, so TearDown must put the saved hook back; a later call would otherwise write into
// a destroyed object.
class OverlayPage : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app_in_polish();
    set_language("pl");
    overlay_testing::clear_stores();
    QSettings halv("Nimbrel", "Halv");
    halv.clear();
    halv.sync();
    get_settings().remove("overlay.enabled");
    // Has to be read before the next line overwrites the hook.
    saved_message_ = dialog_hooks().message;
    dialog_hooks().message = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
      boxes.push_back({title, text});
    };
  }
  void TearDown() override {
    dialog_hooks().message = saved_message_;
    // Undoes the Polish set in SetUp, so tests that run later do not inherit it.
    set_language("en");
  }
  std::vector<SeenBox> boxes;
  decltype(DialogHooks::message) saved_message_;
};

}  // namespace

// The page is built with no overlay attached, so what it shows comes from its own defaults. An
// unchecked background or titles button means that the item is shown, because these two buttons
// switch something off; the unchecked icons button means no icons.
TEST_F(OverlayPage, WithNothingStoredShowsTheDefaults) {
  OverlayPanel page;
  OverlayTab* g = page.general_tab;
  EXPECT_EQ(page.tabs->objectName(), "OverlayPanelTabs");
  EXPECT_EQ(page.tabs->count(), 3);
  EXPECT_EQ(page.tabs->tabText(0), "Ogólne");
  EXPECT_EQ(page.tabs->tabText(1), "Widgety");
  EXPECT_TRUE(g->enable_checkbox->isChecked());
  EXPECT_FALSE(g->auto_hide_btn->isChecked());
  EXPECT_FALSE(g->background_btn->isChecked());
  EXPECT_FALSE(g->titles_btn->isChecked());
  EXPECT_FALSE(g->icons_btn->isChecked());
  EXPECT_EQ(g->opacity_slider->value(), 95);
  EXPECT_EQ(g->opacity_value_label->text(), "95%");
  EXPECT_TRUE(g->theme_neon_btn->isChecked());
  ASSERT_EQ(g->preset_name_inputs.size(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(g->preset_name_inputs[i]->text(), QString("Slot %1").arg(i + 1));
    // The list of inputs and the rows point to the same line edits, so either may be used to reach
    // a slot's name.
    EXPECT_EQ(g->preset_rows[i].name, g->preset_name_inputs[i]);
  }
  EXPECT_EQ(g->preset_rows[0].name->placeholderText(), "Nazwa presetu 1...");
  EXPECT_FALSE(page.widgets_tab->tiles.contains("atomic_cruise_control"));
  // A change to the widget catalogue that adds or drops a tile has to change this number too.
  EXPECT_EQ(page.widgets_tab->tiles.size(), 21);

}

// Stored values come back as the controls show them; values out of range or of the wrong kind
// are logged and replaced, never trusted.
TEST_F(OverlayPage, StoredValuesComeBackAndBadOnesAreLoggedAndReplaced) {
  // The stored value, the percentage the slider must then show, and whether a warning is expected.
  struct Case {
    QVariant opacity;
    int percent;
    bool logged;
  };
  // 0.29, 0.57 and 0.58 need rounding: 0.29 * 100 is slightly below 29 in floating point, and
  // cutting off the fraction would show 28. Numbers outside 0.1 to 1.0 move to the nearer end with
  // a warning, so 5.0 gives 100 and 0.02 gives 10, while 0.1 itself passes quietly. Text that is
  // no usable number gives the default 95; "nan" is listed because comparisons with NaN are false
  // and a plain range check can miss it. The text "0.4" is accepted as a number.
  const Case cases[] = {{0.29, 29, false}, {0.57, 57, false}, {0.58, 58, false}, {1.0, 100, false},
                        {0.1, 10, false},  {5.0, 100, true},  {-1.0, 10, true},  {0.02, 10, true},
                        {"abc", 95, true}, {"nan", 95, true}, {"0.4", 40, false}};
  for (const Case& c : cases) {
    put("HalvestaPro", "overlay/opacity", c.opacity);
    // Started before the page is built, because the stored values are read and the warnings
    // written during construction.
    LogCapture log;
    OverlayPanel page;
    EXPECT_EQ(page.general_tab->opacity_slider->value(), c.percent) << c.opacity.toString().toStdString();
    EXPECT_EQ(page.general_tab->opacity_value_label->text(), QString("%1%").arg(c.percent));
    EXPECT_EQ(log.contains("[OVERLAY-TAB] Stored opacity"), c.logged) << c.opacity.toString().toStdString();
  }

  // A stored mode, whether the white button must end up checked, and whether a warning is
  // expected. A mode that is not recognised, such as "auto" or the number 42, is logged and
  // becomes neon.
  struct Mode {
    QVariant stored;
    bool white;
    bool logged;
  };
  for (const Mode& m : {Mode{"white", true, false}, Mode{"neon", false, false}, Mode{"", false, false},
                        Mode{"auto", false, true}, Mode{42, false, true}}) {
    put("HalvestaPro", "overlay/text_color_mode", m.stored);
    LogCapture log;
    OverlayPanel page;
    EXPECT_EQ(page.general_tab->theme_white_btn->isChecked(), m.white) << m.stored.toString().toStdString();
    // Exactly one of the two theme buttons is checked, whatever was stored.
    EXPECT_EQ(page.general_tab->theme_neon_btn->isChecked(), !m.white);
    EXPECT_EQ(log.contains("[OVERLAY-TAB] Stored text colour mode"), m.logged);
  }

  // Flags: the buttons show the stored state (background and titles inverted); a value that
  // is no yes/no falls back to the key's default with a warning.
  put("HalvestaPro", "overlay/auto_hide_enabled", true);
  // The text "false" counts as a no. The background is therefore off, and its button, which has
  // the inverted sense, is checked.
  put("HalvestaPro", "overlay/background_enabled", "false");
  put("HalvestaPro", "overlay/titles_visible", "maybe");
  // The number 1 counts as a yes.
  put("HalvestaPro", "overlay/icons_visible", 1);
  // Names are stored by index from 0, so key 1 is slot 2. Spaces around the name are dropped on
  // reading, and a name of nothing but spaces, as in key 3, gives way to the slot's own name,
  // "Slot 4".
  put("Halv", "overlay/preset_names/1", "  Autostrada  ");
  put("Halv", "overlay/preset_names/3", "   ");
  // This flag goes through the settings manager and not through one of the stores that put()
  // writes.
  get_settings().set("overlay.enabled", false);
  LogCapture log;
  OverlayPanel page;
  OverlayTab* g = page.general_tab;
  EXPECT_TRUE(g->auto_hide_btn->isChecked());
  EXPECT_TRUE(g->background_btn->isChecked());
  EXPECT_FALSE(g->titles_btn->isChecked());  // titles stay visible
  EXPECT_TRUE(g->icons_btn->isChecked());
  EXPECT_FALSE(g->enable_checkbox->isChecked());
  // Counting, where contains() would do for presence, also catches a warning repeated for the same
  // value.
  EXPECT_EQ(log.count("[OVERLAY-TAB] Stored overlay/titles_visible is not a yes/no value"), 1) << log.dump();
  EXPECT_EQ(g->preset_name_inputs[1]->text(), "Autostrada");
  EXPECT_EQ(g->preset_name_inputs[3]->text(), "Slot 4");
}

// Each control's value lands in the page's own scope (never in the overlay's own copies), and
// its signal carries the same value.
TEST_F(OverlayPage, EachControlStoresInItsScopeAndEmits) {
  OverlayPanel page;
  OverlayTab* g = page.general_tab;
  QSignalSpy autohide(&page, &OverlayPanel::overlay_autohide_toggled);
  QSignalSpy background(&page, &OverlayPanel::overlay_background_toggled);
  QSignalSpy titles(&page, &OverlayPanel::overlay_titles_toggled);
  QSignalSpy icons(&page, &OverlayPanel::overlay_icons_toggled);
  QSignalSpy opacity(&page, &OverlayPanel::overlay_opacity_changed);
  QSignalSpy theme(&page, &OverlayPanel::overlay_theme_changed);
  QSignalSpy toggled(&page, &OverlayPanel::overlay_toggled);
  // The cursor button's signal is watched on the Widgets tab, the others on the panel.
  QSignalSpy cursor(page.widgets_tab, &OverlayWidgetsTab::custom_cursor_toggled);

  // act works a control; spy and emitted give the signal and the argument it must carry; app, key
  // and stored give the place and value that must be written.
  struct Step {
    const char* what;
    std::function<void()> act;
    QSignalSpy* spy;
    QVariant emitted;
    const char* app;
    const char* key;
    QVariant stored;
  };
  // The background and titles buttons start unchecked and have the inverted sense, so their first
  // click sends and stores false. The slider's 40 becomes 0.4. The repeated neon row shows that
  // choosing the active theme again still sends the signal.
  const Step steps[] = {
      {"auto-hide", [&] { g->auto_hide_btn->click(); }, &autohide, true, "HalvestaPro", "overlay/auto_hide_enabled", true},
      {"background off", [&] { g->background_btn->click(); }, &background, false, "HalvestaPro",
       "overlay/background_enabled", false},
      {"titles hidden", [&] { g->titles_btn->click(); }, &titles, false, "HalvestaPro", "overlay/titles_visible", false},
      {"icons shown", [&] { g->icons_btn->click(); }, &icons, true, "HalvestaPro", "overlay/icons_visible", true},
      {"opacity 40", [&] { g->opacity_slider->setValue(40); }, &opacity, 0.4, "HalvestaPro", "overlay/opacity", 0.4},
      {"white", [&] { g->theme_white_btn->click(); }, &theme, "white", "HalvestaPro", "overlay/text_color_mode", "white"},
      {"neon", [&] { g->theme_neon_btn->click(); }, &theme, "neon", "HalvestaPro", "overlay/text_color_mode", "neon"},
      {"neon again", [&] { g->theme_neon_btn->click(); }, &theme, "neon", "HalvestaPro", "overlay/text_color_mode", "neon"},
      {"cursor", [&] { page.widgets_tab->cursor_btn->click(); }, &cursor, true, "HalvestaPro",
       "overlay/custom_cursor_enabled", true},
  };
  for (const Step& s : steps) {
    // Three rows share the theme spy, so each one is measured against the count before it and not
    // against a fixed number.
    const int before = s.spy->count();
    s.act();
    // ASSERT, because last() on a spy that has recorded nothing is invalid.
    ASSERT_EQ(s.spy->count(), before + 1) << s.what;
    EXPECT_EQ(s.spy->last().at(0), s.emitted) << s.what;
    // Compared as text, since a QSettings file may give back a boolean or a number as a string.
    EXPECT_EQ(stored(s.app, s.key).toString(), s.stored.toString()) << s.what;
    // No overlay is connected in this test, so the overlay's own store must not have the key.
    EXPECT_FALSE(QSettings("Nimbrel", "Tracker").contains(s.key)) << s.what << ": the overlay's own copy";
  }
  EXPECT_EQ(g->opacity_value_label->text(), "40%");
  // The caption offers the next action: with the cursor on, it says "hide".
  EXPECT_EQ(page.widgets_tab->cursor_btn->text(), "🖱️ Ukryj kursor");

  // The enable check box: a change through the OVERLAY button's path leaves the stored flag;
  // the user's own change stores it.
  page.set_overlay_enabled(false, false);
  EXPECT_FALSE(g->enable_checkbox->isChecked());
  EXPECT_EQ(toggled.count(), 0);
  EXPECT_FALSE(get_settings().has("overlay.enabled"));
  g->enable_checkbox->click();
  EXPECT_EQ(toggled.count(), 1);
  // The fallback passed to get_bool is the opposite of the expected value, here and two lines
  // further on, so a flag that was never stored fails the check.
  EXPECT_TRUE(get_settings().get_bool("overlay.enabled", false));
  g->enable_checkbox->click();
  EXPECT_FALSE(get_settings().get_bool("overlay.enabled", true));

  // Slot names: blanks give the slot's own name back; a name of the user's stays a label, the
  // preset requests carry only the slot number.
  QSignalSpy save(g, &OverlayTab::save_preset_requested);
  QSignalSpy load(g, &OverlayTab::load_preset_requested);
  QSignalSpy remove(g, &OverlayTab::delete_preset_requested);
  // Index 2 is slot 3, stored under preset_names/2.
  QLineEdit* third = g->preset_name_inputs[2];
  third->setText("    ");
  // Sent by hand, because setText does not cause editingFinished.
  emit third->editingFinished();
  EXPECT_EQ(third->text(), "Slot 3");
  EXPECT_EQ(stored("Halv", "overlay/preset_names/2").toString(), "Slot 3");
  QLineEdit* second = g->preset_name_inputs[1];
  second->setText("  Nocna trasa ");
  emit second->editingFinished();
  EXPECT_EQ(stored("Halv", "overlay/preset_names/1").toString(), "Nocna trasa");
  // The names belong to the "Halv" store, unlike the page's other values.
  EXPECT_FALSE(QSettings("Nimbrel", "HalvestaPro").contains("overlay/preset_names/1"));
  g->preset_rows[1].save->click();
  g->preset_rows[1].load->click();
  g->preset_rows[1].remove->click();
  ASSERT_EQ(save.count(), 1);
  // Row index 1 asks for slot 2: the requests count slots from 1, the rows from 0.
  EXPECT_EQ(save.last().at(0).toInt(), 2);
  EXPECT_EQ(load.last().at(0).toInt(), 2);
  EXPECT_EQ(remove.last().at(0).toInt(), 2);
  EXPECT_EQ(second->text().trimmed(), "Nocna trasa");  // deleting keeps the slot's name
}

namespace {

// Adds a real overlay manager with two widgets and a tab attached to it. The tab is declared after
// the overlay and is therefore destroyed first, so it does not outlive the manager it was given.
class WidgetsTab : public OverlayPage {
 protected:
  void SetUp() override {
    // Must come first: it clears the stores that the manager and its widgets work with.
    OverlayPage::SetUp();
    overlay = std::make_unique<OverlayManager>();
    ASSERT_TRUE(overlay->add_widget("atomic_speed", "atomic_speed_1"));
    ASSERT_TRUE(overlay->add_widget("atomic_gear", "atomic_gear_1"));
    // A size other than the default 200 x 100, so that matching numbers in the tile must have come
    // from the widget.
    overlay->widgets().value("atomic_speed_1")->resize(210, 90);
    tab = std::make_unique<OverlayWidgetsTab>();
    tab->set_overlay_manager(overlay.get());
  }
  // operator[] adds an entry for an unknown key, so a misspelt type would give an empty tile
  // instead of an error. Pass only types from the catalogue.
  OverlayWidgetsTab::Tile& tile(const char* type) { return tab->tiles[type]; }
  // Compares the ids kept as item data, which do not change with the language as the visible texts
  // do.
  QStringList combo_ids() const {
    QStringList out;
    for (int i = 0; i < tab->widgets_combo->count(); ++i) out << tab->widgets_combo->itemData(i).toString();
    return out;
  }
  // Filling the fields with setText submits nothing; the Return key in the height field does, and
  // it submits both numbers together.
  void enter_size(const char* type, const QString& w, const QString& h) {
    tile(type).width->setText(w);
    tile(type).height->setText(h);
    QTest::keyClick(tile(type).height, Qt::Key_Return);
  }

  std::unique_ptr<OverlayManager> overlay;
  std::unique_ptr<OverlayWidgetsTab> tab;
};

}  // namespace

TEST_F(WidgetsTab, TilesFollowTheOverlaysWidgets) {
  // Walks the whole catalogue, so a tile wrongly shown as on is found for any type and not just
  // for the two that are loaded.
  for (const auto& e : OverlayWidgetsTab::catalogue()) {
    const QString type = e.type;
    const bool loaded = type == "atomic_speed" || type == "atomic_gear";
    EXPECT_EQ(tab->tiles[type].button->isChecked(), loaded) << e.type;
  }
  EXPECT_EQ(tile("atomic_speed").width->text(), "210");
  EXPECT_EQ(tile("atomic_speed").height->text(), "90");
  EXPECT_EQ(tile("atomic_speed").button->text(), "Prędkość");
  EXPECT_EQ(tile("atomic_job_time_left").button->text(), "Pozostały czas zlecenia");
  // The fixture adds speed before gear, but the list is in order of id, after the entry for all
  // widgets.
  EXPECT_EQ(combo_ids(), (QStringList{"all", "atomic_gear_1", "atomic_speed_1"}));
  // Each instance by its tile's name (a panel by its title) and its number, in the chosen
  // language.
  EXPECT_EQ(tab->widgets_combo->itemText(1), "Bieg 1");
  // An id is its type followed by an instance number, and the label joins the type's translated
  // name with that number: fuel_2 gives "Paliwo 2" or "Fuel 2".
  const std::tuple<const char*, const char*, const char*> labels[] = {
      {"atomic_job_eta_1", "Przyjazd (zlecenie) 1", "Job ETA 1"},
      {"alerts_1", "Alerty 1", "Alerts 1"},
      {"fuel_2", "Paliwo 2", "Fuel 2"},
      {"status_1", "Telemetria 1", "Telemetry 1"}};
  for (const auto& [id, polish, english] : labels) {
    EXPECT_EQ(OverlayWidgetsTab::instance_label(id), QString::fromUtf8(polish));
    // The label is made in the language active at the moment of the call, so the same id is asked
    // for twice.
    set_language("en");
    EXPECT_EQ(OverlayWidgetsTab::instance_label(id), QString::fromUtf8(english));
    set_language("pl");
  }

  // A selected widget that goes away falls back to the all-widgets entry.
  tab->widgets_combo->setCurrentIndex(1);
  overlay->remove_widget("atomic_gear_1");
  // The test rebuilds the list itself after the removal. The selected id is no longer in it, so
  // the selection moves to "all".
  tab->populate_widgets_combo();
  EXPECT_EQ(combo_ids(), (QStringList{"all", "atomic_speed_1"}));
  EXPECT_EQ(tab->widgets_combo->currentData().toString(), "all");

  // The user's tile switch is a signal; refreshing from the overlay moves no signal.
  QSignalSpy toggled(tab.get(), &OverlayWidgetsTab::widget_toggled);
  // The tab only reports the wish. Nothing is connected here to create the widget, so the refresh
  // below finds none and turns the tile off again.
  tile("atomic_rpm").button->click();
  ASSERT_EQ(toggled.count(), 1);
  EXPECT_EQ(toggled.last().at(0).toString(), "atomic_rpm");
  EXPECT_TRUE(toggled.last().at(1).toBool());
  tab->refresh_from_overlay();
  // Still 1: the refresh moved the tile without sending the signal, which in the running program
  // would look like the user removing a widget.
  EXPECT_EQ(toggled.count(), 1);
  EXPECT_FALSE(tile("atomic_rpm").button->isChecked());  // nothing created it
}

TEST_F(WidgetsTab, SizeEntryResizesAndStoresOnlyForTwoWholeNumbers) {
  overlay->show();  // a hidden widget's resize reaches it only when shown
  auto* speed = overlay->widgets().value("atomic_speed_1");
  speed->show();
  enter_size("atomic_speed", "250", "120");
  EXPECT_EQ(speed->size(), QSize(250, 120));
  EXPECT_EQ(stored("Tracker", "overlay/widgets/atomic_speed_1/width").toInt(), 250);
  EXPECT_EQ(stored("Tracker", "overlay/widgets/atomic_speed_1/height").toInt(), 120);

  // Pairs that must be refused as a whole, even when one of the two numbers is good. "1e2" is not
  // taken as 100, zero and negative sizes are out, and 99999999999 does not fit a 32-bit integer.
  struct Bad {
    const char* w;
    const char* h;
  };
  for (const Bad& b : {Bad{"300", ""}, Bad{"", "100"}, Bad{"abc", "100"}, Bad{"300", "1e2"}, Bad{"0", "100"},
                       Bad{"-300", "100"}, Bad{"99999999999", "100"}}) {
    LogCapture log;
    enter_size("atomic_speed", b.w, b.h);
    EXPECT_EQ(speed->size(), QSize(250, 120)) << b.w << " x " << b.h;
    // Such entries are dropped without a log line, and the widget keeps 250 x 120.
    EXPECT_FALSE(log.contains("[WIDGETS_TAB]")) << log.dump();
  }

  // Beyond the maximum: the widget ends at its maximum; the field typed in keeps the typed
  // number, the other follows the widget.
  tile("atomic_speed").width->setText("900");
  tile("atomic_speed").height->setText("150");
  tab->show();
  tab->activateWindow();
  // A field has the keyboard focus only in an active window, and the rule tested here depends on
  // which field has it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));
  tile("atomic_speed").width->setFocus();
  ASSERT_TRUE(tile("atomic_speed").width->hasFocus());
  QTest::keyClick(tile("atomic_speed").width, Qt::Key_Return);
  // The width of 900 is cut to the widget's maximum of 400; the height of 150 is within bounds and
  // is applied as typed.
  EXPECT_EQ(speed->size(), QSize(400, 150));
  EXPECT_EQ(tile("atomic_speed").width->text(), "900");
  EXPECT_EQ(tile("atomic_speed").height->text(), "150");
  // A mouse resize while the width field has the focus moves only the height field.
  speed->resize(200, 100);
  EXPECT_EQ(tile("atomic_speed").width->text(), "900");
  EXPECT_EQ(tile("atomic_speed").height->text(), "100");
  // Leaving edit mode shows the widgets' real sizes again.
  tab->edit_mode_btn->click();
  // The first click enters edit mode and this one leaves it. The width field then gives up the
  // typed 900 for the widget's real 200.
  tab->edit_mode_btn->click();
  EXPECT_EQ(tile("atomic_speed").width->text(), "200");

  // A type without a widget, and no overlay at all: a warning and nothing else.
  LogCapture log;
  // This type has a tile, but the fixture created no widget for it.
  enter_size("atomic_rpm", "200", "100");
  EXPECT_TRUE(log.contains("[WIDGETS_TAB] No atomic_rpm widget on the overlay - cannot resize"));
  // This tab is never given a manager, which has to end in a warning and not in a null access.
  OverlayWidgetsTab lone;
  lone.tiles["atomic_speed"].width->setText("200");
  lone.tiles["atomic_speed"].height->setText("100");
  QTest::keyClick(lone.tiles["atomic_speed"].height, Qt::Key_Return);
  EXPECT_TRUE(log.contains("[WIDGETS_TAB] No overlay manager - cannot resize widget"));
}

// A pin click has three effects: the widget's flag changes, the flag is stored under the widget's
// id, and the signal is sent with the new state.
TEST_F(WidgetsTab, PinFollowsTheUserAndSurvivesARestart) {
  QSignalSpy pins(tab.get(), &OverlayWidgetsTab::widget_pin_toggled);
  EXPECT_TRUE(tile("atomic_speed").pin->isChecked());
  tile("atomic_speed").pin->click();
  EXPECT_FALSE(overlay->widgets().value("atomic_speed_1")->pinned_to_game);
  EXPECT_FALSE(stored("Tracker", "overlay/widgets/atomic_speed_1/pinned").toBool());
  ASSERT_EQ(pins.count(), 1);
  EXPECT_FALSE(pins.last().at(1).toBool());
  tile("atomic_rpm").pin->click();  // no widget: only the signal
  EXPECT_EQ(pins.count(), 2);

  // Replacing the manager plays the restart. The new one is built before the old one is destroyed,
  // and the test goes on with a second tab attached to the new manager.
  overlay = std::make_unique<OverlayManager>();
  // The same id as before, because the pin was stored under it.
  overlay->add_widget("atomic_speed", "atomic_speed_1");
  OverlayWidgetsTab again;
  again.set_overlay_manager(overlay.get());
  EXPECT_FALSE(again.tiles["atomic_speed"].pin->isChecked());
}

// The question is asked through the replaceable ask function, so the test can answer no and then
// yes without a dialog. The result arrives in boxes through the message hook.
TEST_F(WidgetsTab, ResetAsksThenPutsWidgetsBackAtTheirDefaultSize) {
  auto* speed = overlay->widgets().value("atomic_speed_1");
  speed->move(40, 30);
  speed->set_pinned_to_game(false);
  speed->save_position();
  // Makes sure there is a stored place to remove; otherwise the later check for its absence would
  // prove nothing.
  ASSERT_TRUE(QSettings("Nimbrel", "Tracker").contains("overlay/widgets/atomic_speed_1/x"));

  // Answering no must leave the widget where it is and show no result box.
  tab->ask = [](QWidget*, const QString&, const QString&) { return false; };
  tab->reset_widget_position();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(speed->pos(), QPoint(40, 30));

  QString asked;
  tab->ask = [&](QWidget*, const QString& title, const QString&) {
    asked = title;
    return true;
  };
  // With a single instance chosen the count in the message is 1, although the overlay has two
  // widgets.
  tab->widgets_combo->setCurrentIndex(tab->widgets_combo->findData("atomic_speed_1"));
  tab->reset_widget_position();
  EXPECT_EQ(asked, "Potwierdzenie");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Sukces");
  EXPECT_EQ(boxes[0].text, "Zresetowano pozycję 1 widgetów.");
  EXPECT_EQ(speed->size(), QSize(200, 100));
  EXPECT_NE(speed->pos(), QPoint(40, 30));
  // The reset forgets the stored place but not the pin, which is the user's own choice and was set
  // to false above.
  EXPECT_FALSE(QSettings("Nimbrel", "Tracker").contains("overlay/widgets/atomic_speed_1/x"));
  EXPECT_TRUE(QSettings("Nimbrel", "Tracker").contains("overlay/widgets/atomic_speed_1/pinned"));
  EXPECT_FALSE(speed->pinned_to_game);

  overlay->remove_all_widgets();
  // With no widgets left the list falls back to "all". The reset then handles none and still
  // reports success, with a count of 0.
  tab->populate_widgets_combo();
  tab->reset_widget_position();
  EXPECT_EQ(boxes.back().text, "Zresetowano pozycję 0 widgetów.");

  OverlayWidgetsTab lone;
  // Uses the same function that answers yes, so no real dialog can open if the question is asked.
  lone.ask = tab->ask;
  lone.reset_widget_position();
  EXPECT_EQ(boxes.back().title, "Błąd");
  EXPECT_EQ(boxes.back().text, "Overlay Manager nie jest dostępny.");
  // Without a manager the list has a single entry.
  EXPECT_EQ(lone.widgets_combo->count(), 1);
}
