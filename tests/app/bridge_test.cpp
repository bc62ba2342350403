// The signal bridge and the connection callbacks, against a stand-in for the main window
// (the real window implements the same interface).
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <QStringList>

#include "app/app_state.h"
#include "app/signal_bridge.h"
#include "app/telemetry_callbacks.h"
#include "app_test_support.h"

using namespace halv;
using app_testing::spin;

namespace {

// Writes its calls into the window's list rather than one of its own, so a test can check the
// order across window and panels.
class FakeJobPanel : public JobPanelServices {
 public:
  void update_breaks(const QVariantMap& m) override { calls->append("job_panel.update_breaks:" + m.value("id").toString()); }
  void add_log_entry(const QString& message, const QString& type) override {
    calls->append("job_panel.add_log_entry:" + message + "/" + type);
  }
  // Must be set before the first call; FakeWindow does so in its constructor.
  QStringList* calls = nullptr;
};

class FakeBreaksPanel : public BreaksPanelServices {
 public:
  void update_break_state(const QVariantMap& m) override {
    calls->append("breaks_panel.update_break_state:" + m.value("id").toString());
  }
  QStringList* calls = nullptr;
};

class FakeWindow : public MainWindowServices {
 public:
  explicit FakeWindow(bool with_breaks_panel = true) : with_breaks_panel_(with_breaks_panel) {
    job_panel_.calls = &calls;
    breaks_panel_.calls = &calls;
  }
  QWidget* widget() override { return nullptr; }
  void update_job(const QVariantMap& m) override {
    // Throws before anything is recorded, so a failed update leaves no entry in `calls`.
    if (m.value("explode").toBool()) throw std::runtime_error("boom");
    // Just the number of keys is noted: "update_job:0" stands for the empty map that clears the
    // panel.
    calls.append("update_job:" + QString::number(m.size()));
  }
  void set_game_connected(bool c) override { calls.append(QString("set_game_connected:") + (c ? "1" : "0")); }
  void add_log(const QString& text) override { calls.append("add_log:" + text); }
  void open_job_summary(const QVariantMap& m) override { calls.append("open_job_summary:" + QString::number(m.size())); }
  JobPanelServices* job_panel() override { return &job_panel_; }
  // Returns null when the window was made without this panel, which the bridge has to cope with.
  BreaksPanelServices* breaks_panel() override { return with_breaks_panel_ ? &breaks_panel_ : nullptr; }
  QStringList calls;

 private:
  bool with_breaks_panel_;
  FakeJobPanel job_panel_;
  FakeBreaksPanel breaks_panel_;
};

QVariantMap with_id(const QString& id) { return {{"id", id}}; }

}  // namespace

TEST(SignalBridge, SlotsReachTheWindow) {
  app_testing::ensure_app();
  app_testing::LogCapture log;
  FakeWindow window;
  // Bridge and test share a thread here, so each emit has run its slot by the time it returns and
  // the calls can be compared without pumping events.
  SignalBridge bridge(&window);
  emit bridge.update_job_signal({});  // empty: clears the panel
  emit bridge.update_job_signal({{"cargo", "Steel"}, {"mass", 0}, {"cargo_mass_kg", 20000}});
  emit bridge.update_connection_signal(true);
  emit bridge.add_log_signal("linia");
  emit bridge.job_finished_signal({{"a", 1}});
  emit bridge.add_status_log_signal("Przerwa", "break");
  emit bridge.update_breaks_signal(with_id("b1"));
  // Seven emissions give eight calls, because a breaks update goes to two panels, the job panel
  // first.
  EXPECT_EQ(window.calls, QStringList({"update_job:0", "update_job:3", "set_game_connected:1", "add_log:linia",
                                       "open_job_summary:1", "job_panel.add_log_entry:Przerwa/break",
                                       "job_panel.update_breaks:b1", "breaks_panel.update_break_state:b1"}));
  // The keys come out sorted because QVariantMap orders them. The mass of 0 is passed over in
  // favour of cargo_mass_kg, hence 20000; the empty map has neither key and logs N/A.
  EXPECT_TRUE(log.contains("[SignalBridge] Updating job panel. Keys: [cargo, cargo_mass_kg, mass], Mass found: 20000"))
      << log.dump();
  EXPECT_TRUE(log.contains("[SignalBridge] Updating job panel. Keys: [], Mass found: N/A"));
  EXPECT_TRUE(log.contains("[SignalBridge] Connection: True"));
  EXPECT_TRUE(log.contains("[SignalBridge] Job finished - requesting summary dialog"));
}

TEST(SignalBridge, WorkerEmissionsArriveInOrderOnTheGuiThread) {
  app_testing::ensure_app();
  FakeWindow window;
  SignalBridge bridge(&window);
  // Emitting from another thread makes Qt queue the slot calls for the GUI thread, where widgets
  // may be touched.
  std::thread worker([&] {
    emit bridge.update_breaks_signal(with_id("1"));
    emit bridge.add_log_signal("środek");
    emit bridge.update_breaks_signal(with_id("2"));
  });
  // Joining first makes the next check certain: all three signals have been emitted, and still
  // none has been delivered.
  worker.join();
  EXPECT_TRUE(window.calls.isEmpty()) << "queued until the GUI thread returns to its loop";
  spin(50);
  // The log line stays between the two break updates, so different signals from one thread keep
  // their order, and each update reaches both panels before the next call starts.
  EXPECT_EQ(window.calls,
            QStringList({"job_panel.update_breaks:1", "breaks_panel.update_break_state:1", "add_log:środek",
                         "job_panel.update_breaks:2", "breaks_panel.update_break_state:2"}));
}

TEST(SignalBridge, MissingBreaksPanelAndFailingWindow) {
  app_testing::ensure_app();
  app_testing::LogCapture log;
  FakeWindow window(/*with_breaks_panel=*/false);
  SignalBridge bridge(&window);
  // With no breaks panel the job panel still gets its update.
  emit bridge.update_breaks_signal(with_id("x"));
  // The exception must end inside the bridge and be logged, since Qt does not support exceptions
  // thrown out of slots. The update after it arrives as usual, so one failure does not disable the
  // bridge.
  emit bridge.update_job_signal({{"explode", true}});
  emit bridge.update_job_signal({{"cargo", "Steel"}});
  EXPECT_EQ(window.calls, QStringList({"job_panel.update_breaks:x", "update_job:1"}));
  EXPECT_TRUE(log.contains("[SignalBridge] Error: boom"));
}

TEST(TelemetryCallbacks, ConnectionChangesAndBreakState) {
  app_testing::ensure_app();
  app_testing::LogCapture log;
  // The application state is shared by the process, so what an earlier test left in it is cleared
  // first.
  reset_state();
  FakeWindow window;
  SignalBridge bridge(&window);
  TelemetryCallbacks callbacks(&bridge);

  callbacks.on_connect();
  EXPECT_TRUE(get_state().connected());
  EXPECT_TRUE(log.contains("[TELEMETRY] Connected to DLL WebSocket"));
  callbacks.on_disconnect();
  EXPECT_FALSE(get_state().connected());
  EXPECT_TRUE(log.contains("[TELEMETRY] Disconnected from DLL WebSocket"));

  QStringList order;
  QVariantMap snapshot{{"speed", 50.0}};
  callbacks.on_telemetry_with_breaks(snapshot);  // no steps yet: nothing reaches the panels
  // The break step receives the snapshot as a mutable reference and adds its result to it; the
  // telemetry step gets it read-only and must therefore run second.
  callbacks.set_break_step([&](QVariantMap& s) {
    order << "break";
    s.insert("break_state", with_id("bs"));
  });
  callbacks.set_telemetry_step([&](const QVariantMap& s) {
    order << "routing:" + s.value("break_state").toMap().value("id").toString();
  });
  callbacks.on_telemetry_with_breaks(snapshot);
  // "routing:bs" proves the order: had the telemetry step run first, it would have found no break
  // state and recorded an empty id.
  EXPECT_EQ(order, QStringList({"break", "routing:bs"}));
  // The state is added to the caller's own map, not to a copy.
  EXPECT_TRUE(snapshot.contains("break_state"));
  // Two connection changes and one pair of panel updates: the earlier frame, sent before the steps
  // were set, added nothing.
  EXPECT_EQ(window.calls, QStringList({"set_game_connected:1", "set_game_connected:0", "job_panel.update_breaks:bs",
                                       "breaks_panel.update_break_state:bs"}));

  // A state that differs only in the truck's motion is not handed over again; any other change is.
  struct Case {
    const char* name;
    // Laid over the base state with id "bs"; an equal key replaces the base value, as the last row
    // does with its id.
    QVariantMap extra;
    bool handed_over;
  };
  // The rows depend on their order, since each is compared with what earlier ones handed over. The
  // first equals the state delivered above. Going to 60 seconds is a change and is handed over;
  // the next row keeps the 60 and adds only a speed, which does not count; the last differs by its
  // id.
  const Case cases[] = {
      {"same state", {}, false},
      {"odometer and speed moved", {{"odometer_km", 1234.5}, {"speed_kmh", 80.0}}, false},
      {"validator counted frames", {{"validator_stats", QVariantMap{{"frames", 12}}}}, false},
      {"a break minute more", {{"current_break_sec", 60}}, true},
      {"the same minute again", {{"current_break_sec", 60}, {"speed_kmh", 3.0}}, false},
      {"new id", {{"current_break_sec", 60}, {"id", "bs2"}}, true},
  };
  for (const Case& c : cases) {
    // Replaces the step of the previous row. It overwrites the break_state still in the snapshot,
    // so nothing from that row's state carries over.
    callbacks.set_break_step([&](QVariantMap& s) {
      QVariantMap state = with_id("bs");
      for (auto it = c.extra.cbegin(); it != c.extra.cend(); ++it) state.insert(it.key(), it.value());
      s.insert("break_state", state);
    });
    // Cleared for every row, so that the count below covers this frame alone.
    window.calls.clear();
    callbacks.on_telemetry_with_breaks(snapshot);
    // A state handed over makes two calls, one to each panel; a held-back one makes none.
    EXPECT_EQ(window.calls.size(), c.handed_over ? 2 : 0) << c.name;
  }
}
