// The overlay's place in the program: created hidden, the OVERLAY button and the overlay page's
// check box drive the user's visibility preference, and saved layouts are announced by a toast.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSettings>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSlider>
#include <QTabWidget>

#include "app/launcher/overlay_setup.h"
#include "app/notifications.h"
#include "app_test_support.h"
#include "ui/main_window/modern_main_window.h"
#include "ui/main_window/page_shells.h"
#include "ui/overlay/atomic/base_atomic_widget.h"
#include "ui/overlay_page/overlay_panel.h"
#include "ui/overlay_page/overlay_widgets_tab.h"
#include "ui/resource_paths.h"
#include "app/settings_manager.h"
#include "app/translations.h"
#include "tests/overlay/overlay_test_support.h"
#include "ui/overlay/base_widget.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay/visibility_manager.h"

using namespace halv;
using halv::overlay::OverlayManager;

namespace {

// Each test starts from cleared overlay stores and a fresh main window, then creates the overlay
// itself through initialize_overlay, because the tests differ in the flag they pass and in what
// they do before connecting the signals. The raw overlay pointer belongs to the fixture: a test
// that replaces the overlay must delete the old one first and put the new one in this member, or
// TearDown frees the wrong object.
class OverlaySetup : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app_in_polish();
    overlay_testing::clear_stores();
    // A flag left by an earlier test would break the has("overlay.enabled") checks below, which
    // expect the key to be absent until something stores it.
    get_settings().remove("overlay.enabled");
    window = std::make_unique<ModernMainWindow>(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
    // The notifications object is reached through a global accessor, so it has to be pointed at
    // this test's window before any toast is asked for.
    get_notifications().set_parent(window.get());
  }
  void TearDown() override {
    // The overlay goes before the window it was initialised with. Deleting null does nothing,
    // which covers the test that runs without an overlay and a test that stops before creating
    // one.
    delete overlay;
    window.reset();
  }
  // Reads the user's wish, which is separate from whether the overlay is on screen at the moment.
  // It dereferences the overlay, so call it only after a successful initialize_overlay.
  bool preference() const { return overlay->visibility_manager->get_user_preference(); }

  std::unique_ptr<ModernMainWindow> window;
  OverlayManager* overlay = nullptr;
};

}  // namespace

// The click must invert the stored preference, not copy the button's checked state. In the second
// half the button is silently set to unchecked while the preference is true; the click then checks
// the button, and the preference still has to become false. Copying the checked state would leave
// it true.
TEST_F(OverlaySetup, ButtonInvertsThePreferenceWhateverItsCheckedState) {
  overlay = initialize_overlay(window.get(), true);
  ASSERT_TRUE(overlay);
  EXPECT_EQ(window->_overlay, overlay);
  EXPECT_FALSE(overlay->isVisible());
  connect_overlay_signals(window.get(), overlay);
  EXPECT_FALSE(preference());  // the button starts unchecked

  window->overlay_btn->click();
  EXPECT_TRUE(preference());
  // The button's state and the preference can part (the page's box blocks the button's
  // signals); a click still inverts the preference once.
  const bool blocked = window->overlay_btn->blockSignals(true);
  window->overlay_btn->setChecked(false);
  // Puts back the former blocking state before the click; with signals still blocked the click
  // would reach nobody and the preference would stay true.
  window->overlay_btn->blockSignals(blocked);
  window->overlay_btn->click();
  EXPECT_FALSE(preference());
}

// Covers both directions between button and check box. When the box changes, the button has to
// follow without its signal taking effect: otherwise unticking would set the preference to false
// and the button's own toggle would invert it straight back to true.
TEST_F(OverlaySetup, PageCheckBoxSetsPreferenceAndButtonWithoutASecondToggle) {
  overlay = initialize_overlay(window.get(), true);
  connect_overlay_signals(window.get(), overlay);
  window->overlay_btn->click();
  ASSERT_TRUE(preference());
  // The button moves the page's box without storing the box's own flag.
  window->overlay_btn->click();
  EXPECT_FALSE(window->overlay_panel->general_tab->enable_checkbox->isChecked());
  // Tests for the key's presence, not its value, so even a write that happened to equal the
  // default would be noticed.
  EXPECT_FALSE(get_settings().has("overlay.enabled"));
  window->overlay_btn->click();
  EXPECT_TRUE(window->overlay_panel->general_tab->enable_checkbox->isChecked());
  EXPECT_FALSE(get_settings().has("overlay.enabled"));
  window->overlay_panel->set_overlay_enabled(false);  // the user unticks the box
  EXPECT_FALSE(preference());
  EXPECT_FALSE(window->overlay_btn->isChecked());
  window->overlay_panel->set_overlay_enabled(true);
  EXPECT_TRUE(preference());
  EXPECT_TRUE(window->overlay_btn->isChecked());
}

// Slots are counted from 1 here, and the toast names the slot's preset: save_preset(2) gives
// 'Preset 2'.
TEST_F(OverlaySetup, SavingAPresetShowsTheToast) {
  overlay = initialize_overlay(window.get(), true);
  connect_overlay_signals(window.get(), overlay);
  overlay->save_preset(2);
  // Stops the test when there is no toast, since the next line dereferences the pointer.
  ASSERT_TRUE(get_notifications().toast());
  EXPECT_EQ(get_notifications().toast()->text(), QStringLiteral("Układ 'Preset 2' zapisany"));
  overlay->delete_preset(2);
  EXPECT_EQ(get_notifications().toast()->text(), QStringLiteral("Układ 'Preset 2' usunięty"));
}

// With the flag false no overlay is made and the window's own reference stays null. Both later
// setup calls must therefore accept a null overlay and return without touching it.
TEST_F(OverlaySetup, WithoutTheOverlayTheWindowStillWorks) {
  overlay = initialize_overlay(window.get(), false);
  EXPECT_EQ(overlay, nullptr);
  EXPECT_TRUE(window->_overlay.isNull());
  connect_overlay_signals(window.get(), nullptr);
  load_overlay_widgets(nullptr, window.get());
  window->overlay_btn->click();  // nothing to toggle, nothing breaks
  EXPECT_TRUE(window->overlay_btn->isChecked());
}

namespace {
// Fixed answers in place of a real job tracker, so the mapper can fill in figures the snapshot
// does not carry, such as the driven distance and the trip consumption. The remaining distance,
// 212.4 km, is the same as in the snapshot's navigation block.
struct OnJob : OverlayJobSource {
  bool has_active_job() const override { return true; }
  double get_distance_to_dest_km() const override { return 212.4; }
  std::optional<double> get_driven_distance_km() const override { return 87.6; }
  QString get_eta_real() const override { return QStringLiteral("14:35"); }
  QString get_time_remaining_str() const override { return QStringLiteral("2h 41m"); }
  std::optional<double> get_trip_consumption() const override { return 31.2; }
};
}  // namespace

// A snapshot as the plug-in writes it, mapped and drawn by the job and fuel panels.
TEST_F(OverlaySetup, PanelsShowTheMappedJob) {
  overlay = initialize_overlay(window.get(), true);
  ASSERT_TRUE(overlay);
  auto* job = overlay->add_widget("job_progress", "job_progress_1");
  auto* fuel = overlay->add_widget("fuel", "fuel_1");
  ASSERT_TRUE(job && fuel);
  // The mapper is given this object's address, so the object is declared first and thereby
  // destroyed after the mapper.
  OnJob tracker;
  OverlayTelemetryMapper mapper(&tracker, {});
  const QVariantMap snapshot = QJsonDocument::fromJson(R"({
      "truck":{"speed_kmh":78.4,"rpm":1350,"gear":9,"odometer":182340,
               "fuel":{"amount":410,"capacity":800,"range":1320,"avg_consumption":0.31},
               "wear":{"engine":0.02,"transmission":0.01,"cabin":0.03,"chassis":0.02,"wheels":0.04}},
      "common":{"game_time":5000,"paused":false},"game_minutes":5000,
      "navigation":{"distance":212.4,"time":9000,"speed_limit":80},
      "job":{"source_city":"Berlin","destination_city":"Praha","cargo":"Drewno","cargo_mass":18000}})")
                                  .object()
                                  .toVariantMap();
  const QVariantMap mapped = mapper.map_for_overlay(snapshot);
  // The snapshot's distance is in kilometres and the overlay gets metres: 212.4 * 1000 = 212400.
  EXPECT_EQ(mapped.value("navigation").toMap().value("distance").toDouble(), 212400.0);
  overlay->update_telemetry(mapped);
  // The data need not be in place when update_telemetry returns, so events are processed until the
  // overlay holds it. Refreshing sooner could draw the panels without the job.
  ASSERT_TRUE(app_testing::wait_until([&] { return !overlay->telemetry_data().isEmpty(); }, 2000));
  overlay->refresh_widgets();
  app_testing::spin(50);
  const QString dir = app_testing::screenshots_dir("overlay_page");
  // grab() renders a widget that is not on screen, so the overlay need not be shown. The test
  // checks that the pictures are written; how the panels look is left to whoever opens them.
  EXPECT_TRUE(job->grab().save(dir + "/job_progress.png"));
  EXPECT_TRUE(fuel->grab().save(dir + "/fuel.png"));
}

// What the page's controls do to the overlay once wired, each through the overlay's own
// operation.
TEST_F(OverlaySetup, PageControlsReachTheOverlay) {
  overlay = initialize_overlay(window.get(), true);
  connect_overlay_signals(window.get(), overlay);
  OverlayTab* g = window->overlay_panel->general_tab;
  OverlayWidgetsTab* w = window->overlay_panel->widgets_tab;
  // One row of the table: act works a control on the page, holds asks the overlay for the
  // resulting state, and what names the row in a failure. Because holds reads the overlay and not
  // the control, a missing connection makes the row fail.
  struct Step {
    const char* what;
    std::function<void()> act;
    std::function<bool()> holds;
  };
  // The rows share one overlay and run in order, and some build on the row before: the same button
  // turns the background off and then on, and edit mode on and then off. The opacity goes from the
  // slider's whole percent to a fraction, 35 to 0.35, hence the tolerant comparison.
  const Step steps[] = {
      {"auto-hide on", [&] { g->auto_hide_btn->click(); },
       [&] { return overlay->visibility_manager->is_auto_hide_enabled(); }},
      {"background off", [&] { g->background_btn->click(); }, [&] { return !overlay->background_enabled(); }},
      {"background on", [&] { g->background_btn->click(); }, [&] { return overlay->background_enabled(); }},
      {"opacity 35", [&] { g->opacity_slider->setValue(35); }, [&] { return qFuzzyCompare(overlay->opacity(), 0.35); }},
      {"white text", [&] { g->theme_white_btn->click(); }, [&] { return overlay->text_color_mode() == "white"; }},
      {"neon text", [&] { g->theme_neon_btn->click(); }, [&] { return overlay->text_color_mode() == "neon"; }},
      {"edit mode", [&] { w->edit_mode_btn->click(); }, [&] { return overlay->edit_mode(); }},
      {"edit mode off", [&] { w->edit_mode_btn->click(); }, [&] { return !overlay->edit_mode(); }},
      {"cursor", [&] { w->cursor_btn->click(); }, [&] { return overlay->custom_cursor_enabled(); }},
  };
  for (const Step& s : steps) {
    s.act();
    // EXPECT and not ASSERT, so the remaining rows still run after one has failed.
    EXPECT_TRUE(s.holds()) << s.what;
  }

  // Titles and icons go to every single-value widget; tiles add and remove the widget
  // numbered 1 and store the overlay's widget list.
  w->tiles["atomic_speed"].button->click();
  // The widget exists only from the tile's click on, so it is looked up here. The pointer is not
  // used again once the tile has removed the widget further down.
  auto* speed = qobject_cast<overlay::atomic::BaseAtomicWidget*>(overlay->widgets().value("atomic_speed_1"));
  ASSERT_TRUE(speed);
  // The two buttons have opposite senses: a checked titles button hides the titles, while a
  // checked icons button shows the icons. One click on each therefore gives false for titles and
  // true for icons.
  g->titles_btn->click();
  EXPECT_FALSE(speed->titles_visible());
  g->icons_btn->click();
  EXPECT_TRUE(speed->icons_visible());
  EXPECT_TRUE(QSettings("Nimbrel", "Tracker").value("overlay/enabled_widgets").toStringList().contains("atomic_speed_1"));
  app_testing::LogCapture log;
  // Called directly because a click on the tile, which is already on, would ask for the widget to
  // be removed.
  window->overlay_panel->widget_toggled("atomic_speed", true);  // a second on adds nothing
  EXPECT_TRUE(log.contains("[WINDOW] Widget atomic_speed_1 already exists - skipping"));
  EXPECT_EQ(overlay->get_widgets_by_type("atomic_speed").size(), 1);
  w->tiles["atomic_speed"].button->click();
  EXPECT_FALSE(overlay->widgets().contains("atomic_speed_1"));
  EXPECT_FALSE(QSettings("Nimbrel", "Tracker").value("overlay/enabled_widgets").toStringList().contains("atomic_speed_1"));
}

// The user's name for a slot is only a label; the overlay stores the layout under the slot's own
// preset name. Row index 1 is slot 2, so the toasts say 'Preset 2' although the field reads "Moja
// trasa".
TEST_F(OverlaySetup, SlotButtonsSaveLoadAndDeleteByTheSlotsPresetName) {
  overlay = initialize_overlay(window.get(), true);
  connect_overlay_signals(window.get(), overlay);
  OverlayTab* g = window->overlay_panel->general_tab;
  g->preset_name_inputs[1]->setText("Moja trasa");
  // QLineEdit does not send editingFinished for setText, so the test sends it to have the name
  // taken over as if the user had left the field.
  emit g->preset_name_inputs[1]->editingFinished();
  overlay->add_widget("atomic_speed", "atomic_speed_1");
  g->preset_rows[1].save->click();
  ASSERT_TRUE(get_notifications().toast());
  EXPECT_EQ(get_notifications().toast()->text(), QStringLiteral("Układ 'Preset 2' zapisany"));
  g->preset_rows[1].load->click();
  EXPECT_EQ(get_notifications().toast()->text(), QStringLiteral("Układ 'Preset 2' wczytany"));
  // A slot the overlay holds no layout for: a log line, no toast.
  app_testing::LogCapture log;
  // Index 3 is slot 4, which nothing has been saved to since the stores were cleared.
  g->preset_rows[3].load->click();
  EXPECT_TRUE(log.contains("[OVERLAY] Preset 'Preset 4' not found"));
  // The text of the earlier toast is still there, which shows that the failed load raised no new
  // one.
  EXPECT_EQ(get_notifications().toast()->text(), QStringLiteral("Układ 'Preset 2' wczytany"));
  g->preset_rows[1].remove->click();
  EXPECT_EQ(get_notifications().toast()->text(), QStringLiteral("Układ 'Preset 2' usunięty"));
  // Deleting removes the layout and leaves the user's name in the field.
  EXPECT_EQ(g->preset_name_inputs[1]->text(), "Moja trasa");
}

// A stored layout that no longer matches: a widget type that cannot be made is skipped, a
// widget it does not hold goes, and the tiles (which show the start's state) only log when
// the user switches off a widget that is gone.
TEST_F(OverlaySetup, ALayoutThatNoLongerMatchesLoadsWhatItCan) {
  overlay = initialize_overlay(window.get(), true);
  overlay->add_widget("atomic_speed", "atomic_speed_1");
  overlay->add_widget("atomic_gear", "atomic_gear_1");
  overlay->save_preset(1);
  // The pointer is reassigned below, so the first overlay has to be deleted here. The second one
  // then starts from the edited store, as after a restart of the program.
  delete overlay;
  {
    // The block ends the life of this QSettings object, and sync() writes the edits out, before
    // the next overlay is created.
    QSettings tracker("Nimbrel", "Tracker");
    // Slot 1 is stored under index 0.
    QString data = tracker.value("overlay/presets/0/data").toString();
    // Without this check a changed storage format would make the replacement below do nothing, and
    // the test would no longer load an unknown widget type.
    ASSERT_TRUE(data.contains("atomic_gear_1"));
    tracker.setValue("overlay/presets/0/data", data.replace("atomic_gear_1", "atomic_warp_drive_1"));
    // The start list differs from the layout on purpose: atomic_rpm_1 is restored at start but is
    // not in slot 1, so loading that slot has to remove it.
    tracker.setValue("overlay/enabled_widgets", QStringList{"atomic_speed_1", "atomic_rpm_1"});
    tracker.sync();
  }
  overlay = initialize_overlay(window.get(), true);
  load_overlay_widgets(overlay, window.get());
  connect_overlay_signals(window.get(), overlay);
  OverlayWidgetsTab* w = window->overlay_panel->widgets_tab;
  EXPECT_TRUE(w->tiles["atomic_rpm"].button->isChecked());
  EXPECT_TRUE(w->tiles["atomic_speed"].button->isChecked());

  app_testing::LogCapture log;
  window->overlay_panel->general_tab->preset_rows[0].load->click();
  // Before the load the overlay has speed and rpm, while the layout holds speed and the unknown
  // type. Speed stays, rpm goes, and the unknown type is logged and skipped.
  EXPECT_EQ(overlay->widgets().keys(), QStringList{"atomic_speed_1"});
  EXPECT_TRUE(log.contains("atomic_warp_drive")) << log.dump();
  EXPECT_EQ(get_notifications().toast()->text(), QStringLiteral("Układ 'Preset 1' wczytany"));
  // Loading a layout does not move the tiles, so this one is still checked and the next click asks
  // for a removal.
  EXPECT_TRUE(w->tiles["atomic_rpm"].button->isChecked());
  w->tiles["atomic_rpm"].button->click();
  EXPECT_TRUE(log.contains("[WINDOW] Widget atomic_rpm_1 not found - cannot remove"));
  EXPECT_EQ(overlay->widgets().keys(), QStringList{"atomic_speed_1"});
}

TEST_F(OverlaySetup, LanguageChangeRetranslatesThePageAndTheOverlaysWidgets) {
  // Set explicitly so that the starting language does not depend on the tests run before.
  set_language("pl");
  overlay = initialize_overlay(window.get(), true);
  connect_overlay_signals(window.get(), overlay);
  auto* speed = qobject_cast<overlay::atomic::BaseAtomicWidget*>(overlay->add_widget("atomic_speed", "atomic_speed_1"));
  ASSERT_TRUE(speed);
  OverlayPanel* page = window->overlay_panel;
  // shown is a function so that the text is read anew at each comparison; a stored string would
  // keep the wording from before the language change.
  struct Text {
    std::function<QString()> shown;
    const char* pl;
    const char* en;
  };
  // The rows reach the tab titles, controls on two tabs, a combo box entry and a widget on the
  // overlay itself, since each is a separate place that retranslation could miss.
  const Text texts[] = {
      {[&] { return page->tabs->tabText(0); }, "Ogólne", "General"},
      {[&] { return page->general_tab->enable_checkbox->text(); }, "Włącz overlay", "Enable overlay"},
      {[&] { return page->general_tab->preset_rows[0].load->text(); }, "Wczytaj", "Load"},
      {[&] { return page->widgets_tab->edit_mode_btn->text(); }, "Włącz tryb edycji", "Enable Edit Mode"},
      {[&] { return page->widgets_tab->widgets_combo->itemText(0); }, "Wszystkie Widgety", "All Widgets"},
      {[&] { return speed->title_label()->text(); }, "PRĘDKOŚĆ", "SPEED"},
  };
  for (const Text& t : texts) EXPECT_EQ(t.shown(), QString::fromUtf8(t.pl));
  set_language("en");
  for (const Text& t : texts) EXPECT_EQ(t.shown(), QString::fromUtf8(t.en));
  // Going back to Polish shows that the texts can change repeatedly and not just once after
  // creation.
  set_language("pl");
  for (const Text& t : texts) EXPECT_EQ(t.shown(), QString::fromUtf8(t.pl));
  set_language("en");
}

// The page as the user sees it in the themed window.
TEST(OverlayPageLook, ScreenshotsInTheWindow) {
  app_testing::ensure_app_in_polish();
  overlay_testing::clear_stores();
  // The users' slot names are kept in this store, so clearing it gives the pictures the default
  // names.
  QSettings("Nimbrel", "Halv").clear();
  set_language("pl");
  ModernMainWindow window(get_ui_dir());
  auto* overlay = initialize_overlay(&window, true);
  overlay->add_widget("atomic_speed", "atomic_speed_1");
  overlay->add_widget("atomic_job_destination", "atomic_job_destination_1");
  connect_overlay_signals(&window, overlay);
  window.retranslate();
  window.tabs->setCurrentWidget(window.overlay_panel);
  window.show();
  // Lets layout and paint events run before the picture is taken.
  app_testing::spin(200);
  const QString dir = app_testing::screenshots_dir("overlay_page");
  EXPECT_TRUE(window.grab().save(dir + "/window_general_tab.png"));
  window.overlay_panel->tabs->setCurrentIndex(1);
  app_testing::spin(200);
  EXPECT_TRUE(window.grab().save(dir + "/window_widgets_tab.png"));
  // Further down: the tiles of the two widgets on the overlay are on, with their sizes.
  auto* scroll = window.overlay_panel->widgets_tab->findChild<QScrollArea*>();
  ASSERT_TRUE(scroll);
  // Brings a tile further down the scroll area into view, so the third picture shows another part
  // of the tab than the second.
  scroll->ensureWidgetVisible(window.overlay_panel->widgets_tab->tiles["atomic_job_cargo"].button);
  app_testing::spin(100);
  EXPECT_TRUE(window.grab().save(dir + "/window_widgets_tab_tiles.png"));
  window.overlay_panel->tabs->setCurrentIndex(2);
  app_testing::spin(100);
  EXPECT_TRUE(window.grab().save(dir + "/window_standard_tab.png"));
  // Window and overlay are not held by the fixture here. The overlay is deleted by hand while the
  // window on the stack still exists, the same order as in the fixture's TearDown.
  delete overlay;
  set_language("en");
}
