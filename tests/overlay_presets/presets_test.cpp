// Layout presets: the store's JSON form, the limit of five, reading damaged stores, file
// exchange, and the overlay's slot operations on live widgets (offscreen).
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "overlay_test_support.h"
#include "ui/overlay/base_widget.h"
#include "ui/overlay/layout_presets.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay/overlay_widget_factory.h"

using namespace halv::overlay;
using app_testing::LogCapture;
using namespace std::chrono;

namespace {

// Local time is UTC here, so the stamped texts are fixed.
const bool kUtc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

system_clock::time_point g_now;
// The text carries no zone and is read as local time, which kUtc has made UTC. Microseconds are
// added separately because the conversion goes through whole seconds.
system_clock::time_point at(const char* iso_utc, int micros = 0) {
  return system_clock::time_point(seconds(QDateTime::fromString(iso_utc, Qt::ISODate).toSecsSinceEpoch()) +
                                  microseconds(micros));
}

// Opened without the text flag, so line ends are not translated and golden files can be compared
// byte by byte.
QByteArray read_file(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return f.readAll();
}

// A complete widget record. Tests about missing fields write their maps by hand instead.
QVariantMap entry(bool visible, int x, int y, int w = 100, int h = 80, double scale = 1.0) {
  return {{"visible", visible}, {"x", x}, {"y", y}, {"width", w}, {"height", h}, {"scale", scale}};
}

// A composite panel stand-in that counts what the overlay asks of it.
class PanelProbe : public BaseOverlayWidget {
 public:
  using BaseOverlayWidget::BaseOverlayWidget;
  // Only counts; the base class's own handling is not called, so the numbers reflect the overlay's
  // calls and nothing else.
  void retranslate() override { ++retranslated; }
  // Creation redraws from the empty dictionary; only real telemetry counts.
  void update_data(const QVariantMap& t) override { updated += !t.isEmpty(); }
  int retranslated = 0;
  int updated = 0;
};

// Pins the preset clock and replaces the fuel panel with the probe before each test, then drops
// the clock again, since it is shared beyond the fixture.
class Presets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kUtc);
    app_testing::ensure_app();
    overlay_testing::clear_stores();
    g_now = at("2026-12-21T10:00:00");
    // The lambda reads g_now at each call, so a test moves time simply by assigning to it.
    set_preset_clock([] { return g_now; });
    OverlayWidgetFactory::register_composite("fuel", [](const QString& id, const QString& type, QWidget* parent) {
      return new PanelProbe(id, type, parent);
    });
  }
  void TearDown() override { set_preset_clock({}); }

  // QSettings objects for the same organisation and application share their values within a
  // process, so this one sees what the overlay writes through its own.
  QSettings store{kOrg, kTrackerApp};
};

}  // namespace

TEST_F(Presets, TimestampsAreLocalIsoWithMicrosecondsLeftOutWhenZero) {
  // The fraction is padded to six digits, 250 becoming ".000250", and disappears entirely at zero.
  const struct {
    system_clock::time_point t;
    const char* text;
  } cases[] = {
      {at("2026-12-21T10:00:00"), "2026-12-21T10:00:00"},
      {at("2026-12-21T10:00:01", 250), "2026-12-21T10:00:01.000250"},
      {at("2026-01-02T03:04:05", 999999), "2026-01-02T03:04:05.999999"},
  };
  for (const auto& c : cases) EXPECT_EQ(preset_timestamp(c.t), c.text);
}

TEST_F(Presets, StoredAndExportedJsonMatchTheGoldenFilesByteForByte) {
  LayoutPresetManager m;
  // The names put the writer's string handling to work: Polish letters, a quote, a backslash, a
  // tab and a character beyond the 16-bit range. Two records lack fields, so defaults get written
  // as well.
  const WidgetConfigs widgets{
      {"atomic_speed_1", entry(true, 10, -5, 200, 100)},
      {QString::fromUtf8("zażółć_1"), {{"visible", false}, {"scale", 1.5}}},  // missing fields take defaults
      {"odd\"\\id\t_1", entry(true, 1, 2, 3, 4)},
      {QString::fromUtf8("\U0001F4A1_1"), {}},
  };
  ASSERT_TRUE(m.save_current_layout("Preset 2", widgets, {}));
  g_now = at("2026-12-21T10:00:01", 250);
  // The second save, a second and 250 microseconds later, adds the group and moves only the
  // modification time. The golden files therefore hold two different stamps.
  ASSERT_TRUE(m.save_current_layout("Preset 2", widgets, {QVariantMap{{"widgets", QStringList{"atomic_speed_1"}}}}));
  m.save_to_settings(&store);

  EXPECT_EQ(store.value("overlay/presets/count").toInt(), 1);
  EXPECT_EQ(store.value("overlay/presets/current").toString(), "Preset 2");
  EXPECT_EQ(store.value("overlay/presets/0/data").toString().toUtf8(), read_file(PRESET_FIXTURES "/preset_store.golden"));

  QTemporaryDir dir;
  // The temporary directory and the exported file vanish when dir goes out of scope.
  const QString path = dir.filePath("p.json");
  ASSERT_TRUE(m.export_preset("Preset 2", path));
  EXPECT_EQ(read_file(path), read_file(PRESET_FIXTURES "/preset_export.golden"));

  // What was written reads back as it was, times untouched.
  LayoutPresetManager again;
  again.load_from_settings(&store);
  const auto p = again.get_preset("Preset 2");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->created, "2026-12-21T10:00:00");
  EXPECT_EQ(p->modified, "2026-12-21T10:00:01.000250");
  // Writing the reloaded preset again must give the same bytes, so field order and number formats
  // survive the round trip as well.
  EXPECT_EQ(dump_preset_compact(p->to_dict()).toUtf8(), read_file(PRESET_FIXTURES "/preset_store.golden"));
}

// Saving under an existing name replaces the layout but keeps its identity: its place in the list
// and its creation time. The clock is moved between saves to tell the two stamps apart.
TEST_F(Presets, SavingAgainKeepsCreationTimeAndPlaceAndMovesModification) {
  LayoutPresetManager m;
  QSignalSpy saved(&m, &LayoutPresetManager::preset_saved);
  ASSERT_TRUE(m.save_current_layout("Preset 3", {{"a_1", entry(true, 1, 1)}}, {}));
  ASSERT_TRUE(m.save_current_layout("Preset 1", {{"a_1", entry(true, 1, 1)}}, {}));
  g_now = at("2026-12-21T11:00:00");
  ASSERT_TRUE(m.save_current_layout("Preset 3", {{"b_1", entry(false, 7, 8)}}, {}));
  // Presets are listed in the order they were first saved, not by name, so "Preset 3" stays ahead
  // of "Preset 1" after its second save.
  EXPECT_EQ(m.get_all_presets(), QStringList({"Preset 3", "Preset 1"}));
  const auto p = m.get_preset("Preset 3");
  EXPECT_EQ(p->created, "2026-12-21T10:00:00");
  EXPECT_EQ(p->modified, "2026-12-21T11:00:00");
  EXPECT_FALSE(p->get_widget_config("a_1"));  // the second layout replaces the first
  EXPECT_EQ((*p->get_widget_config("b_1"))["x"], 7);
  EXPECT_EQ(saved.count(), 3);

  // No widgets: nothing is added, so the modification time stays.
  g_now = at("2026-12-21T12:00:00");
  ASSERT_TRUE(m.save_current_layout("Preset 3", {}, {}));
  EXPECT_EQ(m.get_preset("Preset 3")->modified, "2026-12-21T11:00:00");
  ASSERT_TRUE(m.save_current_layout("Preset 5", {}, {}));
  // A new preset is stamped when it is created, so it has a time even without widgets.
  EXPECT_EQ(m.get_preset("Preset 5")->modified, "2026-12-21T12:00:00");
}

TEST_F(Presets, RefusalsLeaveEverythingAsItWas) {
  LayoutPresetManager m;
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(m.save_current_layout(QString("Other %1").arg(i), {}, {}));
  // The spies are attached after the five slots are filled, so they count only what follows.
  QSignalSpy saved(&m, &LayoutPresetManager::preset_saved);
  QSignalSpy deleted(&m, &LayoutPresetManager::preset_deleted);
  QSignalSpy loaded(&m, &LayoutPresetManager::preset_loaded);
  LogCapture log;
  EXPECT_FALSE(m.save_current_layout("Preset 1", {}, {}));
  EXPECT_TRUE(log.contains("[PRESET_MANAGER] Cannot save: max 5 presets reached"));
  EXPECT_TRUE(m.save_current_layout("Other 2", {}, {}));  // an existing name still saves
  EXPECT_EQ(saved.count(), 1);
  // The allowed save emitted one signal. Clearing it lets the sum below stand for the refusals
  // alone.
  saved.clear();

  // An empty manager makes sure the blank names are refused for themselves and not because of the
  // limit.
  LayoutPresetManager fresh;
  QSignalSpy fresh_saved(&fresh, &LayoutPresetManager::preset_saved);
  for (const char* bad : {"", "   ", "\t\n"}) EXPECT_FALSE(fresh.save_current_layout(bad, {}, {}));
  EXPECT_TRUE(log.contains("[PRESET_MANAGER] Cannot save: invalid preset name"));
  EXPECT_FALSE(m.load_preset("Nope"));
  EXPECT_TRUE(log.contains("[PRESET_MANAGER] Preset not found: Nope"));
  EXPECT_FALSE(m.delete_preset("Nope"));
  EXPECT_TRUE(log.contains("[PRESET_MANAGER] Cannot delete: preset not found: Nope"));
  // No refusal may emit a signal, because listeners would take it for a change that never
  // happened.
  EXPECT_EQ(saved.count() + fresh_saved.count() + deleted.count() + loaded.count(), 0);
  EXPECT_EQ(m.get_preset_count(), 5);
  EXPECT_EQ(fresh.get_preset_count(), 0);
}

// Records are stored by index with a count beside them. Saving a shorter list rewrites the first
// ones and the count; the count alone decides how far a reader goes.
TEST_F(Presets, DeletingRewritesTheCountAndLeavesTheOldTailUnread) {
  LayoutPresetManager m;
  for (const char* n : {"A", "B", "C"}) m.save_current_layout(n, {{"x_1", entry(true, 0, 0)}}, {});
  m.save_to_settings(&store);
  ASSERT_TRUE(m.delete_preset("B"));
  // The preset saved last is the current one, and deleting another leaves that as it is.
  EXPECT_EQ(m.get_current_preset_name(), "C");
  ASSERT_TRUE(m.delete_preset("C"));
  EXPECT_EQ(m.get_current_preset_name(), "");  // the current one went
  m.save_current_layout("C", {}, {});
  m.save_to_settings(&store);
  EXPECT_EQ(store.value("overlay/presets/count").toInt(), 2);
  // The first save wrote A, B and C at 0 to 2, the second only A and C at 0 and 1. The record at 2
  // is still the old C.
  EXPECT_TRUE(store.value("overlay/presets/2/data").toString().contains("\"name\": \"C\""));  // left behind
  LayoutPresetManager again;
  again.load_from_settings(&store);
  // Reading stops at the count of 2, so the leftover record does not come back.
  EXPECT_EQ(again.get_all_presets(), QStringList({"A", "C"}));
  EXPECT_EQ(again.get_current_preset_name(), "C");
}

TEST_F(Presets, DamagedStoredEntriesAreSkippedOneByOne) {
  const char* good_a = R"({"name": "A", "created": "x", "modified": "y", "widgets": {}, "groups": []})";
  const char* later_a = R"({"name": "A", "widgets": {"w_1": {"x": 3}}})";
  // By index: 0 is good, 1 is no JSON, 2 has no name, 3 is empty, 4 is an array, 5 has a number
  // for a name, 6 has a list for its widgets, 7 is a second A and 8 is a B with nothing but its
  // name.
  const QStringList stored{good_a, "{not json", R"({"widgets": {}})", "", R"([1, 2])", R"({"name": 5})",
                           R"({"name": "W", "widgets": []})", later_a, R"({"name": "B"})"};
  store.setValue("overlay/presets/count", stored.size());
  store.setValue("overlay/presets/current", "Gone");
  for (int i = 0; i < stored.size(); ++i) store.setValue(QString("overlay/presets/%1/data").arg(i), stored[i]);

  LogCapture log;
  LayoutPresetManager m;
  m.load_from_settings(&store);
  // A keeps the place of its first record at 0 but has the content of the one at 7.
  EXPECT_EQ(m.get_all_presets(), QStringList({"A", "B"}));
  EXPECT_TRUE(m.get_preset("A")->get_widget_config("w_1"));  // the later entry of the same name wins
  // The stored current name is taken over even when no preset of that name was read.
  EXPECT_EQ(m.get_current_preset_name(), "Gone");
  for (int bad : {1, 2, 4, 5, 6})
    EXPECT_TRUE(log.contains(QString("[PRESET_MANAGER] Failed to load preset %1: ").arg(bad))) << bad << log.dump();
  EXPECT_FALSE(log.contains("Failed to load preset 3"));  // empty text: skipped silently

  // A count that is no number reads nothing and leaves the entries in the store.
  store.setValue("overlay/presets/count", "many");
  LayoutPresetManager none;
  none.load_from_settings(&store);
  EXPECT_EQ(none.get_preset_count(), 0);
  EXPECT_EQ(store.value("overlay/presets/0/data").toString(), good_a);
}

// An import never overwrites: a taken name gets _1, then _2, and the result is the name actually
// used.
TEST_F(Presets, ImportTakesTheFirstFreeSuffixAndRefusesBadFiles) {
  QTemporaryDir dir;
  LayoutPresetManager m;
  m.save_current_layout("Preset 1", {{"a_1", entry(true, 1, 2)}}, {});
  const QString path = dir.filePath("p.json");
  ASSERT_TRUE(m.export_preset("Preset 1", path));
  EXPECT_EQ(m.import_preset(path), "Preset 1_1");
  EXPECT_EQ(m.import_preset(path), "Preset 1_2");
  EXPECT_EQ(m.get_preset("Preset 1_2")->get_widget_config("a_1")->at("y"), 2);

  LogCapture log;
  QFile broken(dir.filePath("broken.json"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  // Valid JSON, but without the name that a preset needs.
  broken.write("{\"widgets\": {}}");
  broken.close();
  for (const QString& bad : {dir.filePath("broken.json"), dir.filePath("missing.json")}) EXPECT_FALSE(m.import_preset(bad));
  // The malformed file and the missing one end in the same message, one line each.
  EXPECT_EQ(log.count("[PRESET_MANAGER] Failed to import preset: "), 2);
  EXPECT_FALSE(m.export_preset("Nope", path));
  EXPECT_TRUE(log.contains("[PRESET_MANAGER] Cannot export: preset not found: Nope"));
  // Exporting does not create missing directories; it reports failure.
  EXPECT_FALSE(m.export_preset("Preset 1", dir.filePath("no/such/dir/p.json")));

  // Preset 1 and its two imports make three, so X and Y fill the limit of five. The file refused
  // next was accepted twice before, which leaves the limit as the only reason.
  m.save_current_layout("X", {}, {});
  m.save_current_layout("Y", {}, {});
  EXPECT_FALSE(m.import_preset(path));
  EXPECT_TRUE(log.contains("[PRESET_MANAGER] Cannot import: max 5 presets reached"));
  m.clear_all_presets();
  EXPECT_EQ(m.get_preset_count(), 0);
  EXPECT_EQ(m.get_current_preset_name(), "");
}

// ---- the overlay's slot operations --------------------------------------------------------------

TEST_F(Presets, LoadingRemovesKeepsAndCreatesWidgets) {
  // Two widgets exist and the preset names speed and fuel, so one load covers the three paths:
  // gear is removed, speed is kept and moved, fuel is created.
  OverlayManager overlay;
  auto* speed = overlay.add_widget("atomic_speed", "atomic_speed_1");
  ASSERT_TRUE(speed);
  ASSERT_TRUE(overlay.add_widget("atomic_gear", "atomic_gear_1"));
  speed->move(40, 50);
  // Noted before the load destroys the widget, to compare with the position that removal writes to
  // the store.
  const QPoint gear_pos = overlay.get_widget("atomic_gear_1")->pos();

  // The fuel panel has its own stored size; the preset's width and height are not applied.
  store.setValue("overlay/widgets/fuel_1/x", 5);
  // Stored position and size both differ from the preset's, so the final geometry tells the
  // sources apart: 70, 80 comes from the preset and 321 by 123 from the store.
  store.setValue("overlay/widgets/fuel_1/y", 6);
  store.setValue("overlay/widgets/fuel_1/width", 321);
  store.setValue("overlay/widgets/fuel_1/height", 123);
  overlay.preset_manager->save_current_layout(
      "Preset 4", {{"atomic_speed_1", entry(false, 300, 200, 999, 999)}, {"fuel_1", entry(true, 70, 80, 10, 10)}}, {});
  // Attached after the two widgets were added, so they see only what loading emits, which must be
  // nothing.
  QSignalSpy added(&overlay, &OverlayManager::widget_added);
  QSignalSpy removed(&overlay, &OverlayManager::widget_removed);
  // The manager holds one preset, so a write during loading would turn this zero into one.
  store.setValue("overlay/presets/count", 0);  // loading writes nothing

  overlay.load_preset(4);
  EXPECT_EQ(overlay.widgets().keys(), QStringList({"atomic_speed_1", "fuel_1"}));
  EXPECT_EQ(overlay.get_widget("atomic_speed_1"), speed);  // kept, not rebuilt
  EXPECT_EQ(speed->pos(), QPoint(300, 200));
  EXPECT_FALSE(speed->isVisibleTo(&overlay));
  auto* fuel = dynamic_cast<PanelProbe*>(overlay.get_widget("fuel_1"));
  ASSERT_TRUE(fuel);
  EXPECT_EQ(fuel->geometry(), QRect(70, 80, 321, 123));
  EXPECT_TRUE(fuel->isVisibleTo(&overlay));
  EXPECT_EQ(fuel->retranslated, 1);
  EXPECT_EQ(fuel->updated, 0);  // no telemetry yet
  EXPECT_EQ(added.count() + removed.count(), 0);
  EXPECT_EQ(store.value("overlay/presets/count").toInt(), 0);
  EXPECT_EQ(store.value("overlay/widgets/atomic_gear_1/x").toInt(), gear_pos.x());  // saved on removal
  overlay.update_telemetry({{"truck", QVariantMap{{"speed_kmh", 50.0}}}});
  // Telemetry is not applied within the call, so the test waits until the overlay holds it.
  ASSERT_TRUE(app_testing::wait_until([&] { return !overlay.telemetry_data().isEmpty(); }, 2000));
  // Arriving telemetry may already have reached the panel, so the second load is measured from
  // here.
  const int before = fuel->updated;
  overlay.load_preset(4);
  // The kept panel is redrawn once with the telemetry at hand and does not wait for the next
  // update.
  EXPECT_EQ(fuel->updated, before + 1);
}

TEST_F(Presets, RecordsWithMissingOrOddFieldsAndRefusedTypes) {
  OverlayManager overlay;
  LogCapture log;
  QSignalSpy loaded(overlay.preset_manager, &LayoutPresetManager::preset_loaded);
  store.setValue("overlay/presets/count", 1);
  // An empty record means position 0, 0 and visible. For gear, a text as x and a y far too large
  // for an int both become 0, and the number 0 for visible hides the widget.
  store.setValue("overlay/presets/0/data",
                 R"({"name": "Preset 1", "widgets": {"atomic_speed_1": {}, "no_such_type_1": {"x": 5},
                     "atomic_gear_1": {"x": "far", "y": 1e300, "visible": 0}, "alerts_1": {}}})");
  overlay.preset_manager->load_from_settings(&store);
  // With telemetry present, loading these records also takes the path that hands data to the new
  // widgets.
  overlay.update_telemetry({{"truck", QVariantMap{{"speed_kmh", 50.0}}}});
  ASSERT_TRUE(app_testing::wait_until([&] { return !overlay.telemetry_data().isEmpty(); }, 2000));

  overlay.load_preset(1);
  // Skipped records don't make the load fail: preset_loaded is still emitted once.
  EXPECT_EQ(loaded.count(), 1);
  EXPECT_EQ(overlay.widgets().keys(), QStringList({"atomic_speed_1", "atomic_gear_1"}));  // unknown and alerts skipped
  EXPECT_EQ(overlay.get_widget("atomic_speed_1")->pos(), QPoint(0, 0));
  EXPECT_TRUE(overlay.get_widget("atomic_speed_1")->isVisibleTo(&overlay));
  EXPECT_EQ(overlay.get_widget("atomic_gear_1")->pos(), QPoint(0, 0));
  EXPECT_FALSE(overlay.get_widget("atomic_gear_1")->isVisibleTo(&overlay));
  EXPECT_TRUE(log.contains("[OVERLAY] Preset 'Preset 1' loaded successfully"));

  // An empty slot changes nothing.
  overlay.load_preset(2);
  EXPECT_TRUE(log.contains("[OVERLAY] Preset 'Preset 2' not found"));
  EXPECT_EQ(overlay.widgets().size(), 2);
  EXPECT_EQ(loaded.count(), 1);
}

// Slot number n stands for the preset named "Preset n", and unlike loading, saving and deleting a
// slot write to the store at once.
TEST_F(Presets, SlotsSaveTheLiveWidgetsAndDeleteRewritesTheStore) {
  OverlayManager overlay;
  auto* speed = overlay.add_widget("atomic_speed", "atomic_speed_1");
  auto* fuel = overlay.add_widget("fuel", "fuel_1");
  // The overlay is shown before the geometry is set, and fuel is hidden afterwards, so the saved
  // flags differ between the two widgets.
  overlay.show();
  speed->setGeometry(11, 22, 150, 60);
  fuel->setGeometry(5, 6, 210, 110);
  fuel->hide();
  overlay.save_preset(3);
  // Saving the same slot twice replaces the preset, so the count stays at one.
  overlay.save_preset(3);
  EXPECT_EQ(store.value("overlay/presets/count").toInt(), 1);
  const auto p = overlay.preset_manager->get_preset("Preset 3");
  ASSERT_TRUE(p);
  // Comparing the whole text also pins the order of the fields and the scale being written as 1.0
  // rather than 1.
  EXPECT_EQ(dump_preset_compact(p->get_all_widget_configs()).toStdString(),
            R"({"atomic_speed_1": {"visible": true, "x": 11, "y": 22, "width": 150, "height": 60, "scale": 1.0}, )"
            R"("fuel_1": {"visible": false, "x": 5, "y": 6, "width": 210, "height": 110, "scale": 1.0}})");

  overlay.delete_preset(5);  // none: nothing written
  EXPECT_EQ(store.value("overlay/presets/count").toInt(), 1);
  overlay.delete_preset(3);
  EXPECT_EQ(store.value("overlay/presets/count").toInt(), 0);
  // Deleting the current preset also clears the stored name, so no later start refers to it.
  EXPECT_EQ(store.value("overlay/presets/current").toString(), "");
}

TEST_F(Presets, WidgetOperationsSignalAsCallersExpect) {
  OverlayManager overlay;
  QSignalSpy added(&overlay, &OverlayManager::widget_added);
  QSignalSpy removed(&overlay, &OverlayManager::widget_removed);
  auto* first = overlay.add_widget("atomic_speed", "atomic_speed_1");
  // Adding an id that exists returns the widget already there and still emits widget_added, while
  // a refused type returns null and emits nothing. That makes two signals for three calls.
  EXPECT_EQ(overlay.add_widget("atomic_speed", "atomic_speed_1"), first);
  EXPECT_EQ(overlay.add_widget("no_such"), nullptr);
  EXPECT_EQ(added.count(), 2);
  LogCapture log;
  // Removing an unknown id is logged and still signalled, so ghost_1 comes first in the spy and
  // the real widget second.
  overlay.remove_widget("ghost_1");
  EXPECT_TRUE(log.contains("[OverlayWidgetsManager] Widget not found: ghost_1"));
  overlay.remove_widget("atomic_speed_1");
  ASSERT_EQ(removed.count(), 2);
  EXPECT_EQ(removed[0][0].toString(), "ghost_1");

  // Titles reach the single-value widgets only; the panels keep theirs.
  overlay.add_widget("atomic_gear", "atomic_gear_1");
  overlay.add_widget("fuel", "fuel_1");
  // The flag appears in the log as "False" with a capital, and the comparison is exact.
  overlay.set_titles_visible(false);
  EXPECT_TRUE(log.contains("[OVERLAY] Setting titles visible: False"));

  // Switching the cursor on and off shows in the overlay's cursor widget at once, and each switch
  // leaves its own log line.
  overlay.set_custom_cursor_enabled(true);
  EXPECT_TRUE(overlay.custom_cursor->isVisibleTo(&overlay));
  overlay.set_custom_cursor_enabled(false);
  EXPECT_FALSE(overlay.custom_cursor->isVisibleTo(&overlay));
  EXPECT_TRUE(log.contains("[OVERLAY] Custom cursor ENABLED"));
  EXPECT_TRUE(log.contains("[OVERLAY] Custom cursor DISABLED"));
}
