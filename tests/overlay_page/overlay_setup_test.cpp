// The overlay's place in the program: created hidden, the OVERLAY button and the overlay page's
// check box drive the user's visibility preference, and saved layouts are announced by a toast.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSettings>

#include "app/launcher/overlay_setup.h"
#include "app/notifications.h"
#include "app_test_support.h"
#include "ui/main_window/modern_main_window.h"
#include "ui/main_window/page_shells.h"
#include "ui/overlay/base_widget.h"
#include "ui/overlay/overlay_manager.h"
#include "ui/overlay/visibility_manager.h"

using namespace halv;
using halv::overlay::OverlayManager;

namespace {

class OverlaySetup : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).clear();
    window = std::make_unique<ModernMainWindow>(QDir::tempPath() + "/no-ui");
    get_notifications().set_parent(window.get());
  }
  void TearDown() override {
    delete overlay;
    window.reset();
  }
  bool preference() const { return overlay->visibility_manager->get_user_preference(); }

  std::unique_ptr<ModernMainWindow> window;
  OverlayManager* overlay = nullptr;
};

}  // namespace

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
  window->overlay_btn->blockSignals(blocked);
  window->overlay_btn->click();
  EXPECT_FALSE(preference());
}

TEST_F(OverlaySetup, PageCheckBoxSetsPreferenceAndButtonWithoutASecondToggle) {
  overlay = initialize_overlay(window.get(), true);
  connect_overlay_signals(window.get(), overlay);
  window->overlay_btn->click();
  ASSERT_TRUE(preference());
  window->overlay_panel->set_overlay_enabled(false);  // the user unticks the box
  EXPECT_FALSE(preference());
  EXPECT_FALSE(window->overlay_btn->isChecked());
  window->overlay_panel->set_overlay_enabled(true);
  EXPECT_TRUE(preference());
  EXPECT_TRUE(window->overlay_btn->isChecked());
}

TEST_F(OverlaySetup, SavingAPresetShowsTheToast) {
  overlay = initialize_overlay(window.get(), true);
  connect_overlay_signals(window.get(), overlay);
  overlay->save_preset(2);
  ASSERT_TRUE(get_notifications().toast());
  EXPECT_EQ(get_notifications().toast()->text(), QStringLiteral("Układ 'Preset 2' zapisany"));
  overlay->delete_preset(2);
  EXPECT_EQ(get_notifications().toast()->text(), QStringLiteral("Układ 'Preset 2' usunięty"));
}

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
  EXPECT_EQ(mapped.value("navigation").toMap().value("distance").toDouble(), 212400.0);
  overlay->update_telemetry(mapped);
  ASSERT_TRUE(app_testing::wait_until([&] { return !overlay->telemetry_data().isEmpty(); }, 2000));
  overlay->refresh_widgets();
  app_testing::spin(50);
  const QString dir = QStringLiteral(NIMBREL_BIN_DIR) + "/../screenshots/overlay_page";
  QDir().mkpath(dir);
  EXPECT_TRUE(job->grab().save(dir + "/job_progress.png"));
  EXPECT_TRUE(fuel->grab().save(dir + "/fuel.png"));
}
