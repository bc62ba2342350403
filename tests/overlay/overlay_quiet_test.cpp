// The overlay's widgets are refreshed every second from the newest snapshot: a refresh that
// shows what is already shown touches no widget (no re-polish, no relayout, no repaint), and a
// new figure in an unchanged colour changes that label's text only.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>

#include "overlay_test_support.h"
#include "restyle_counter.h"
#include "ui/overlay/atomic/atomic_widgets.h"
#include "ui/overlay/overlay_manager.h"

using namespace halv::overlay;
using namespace halv::overlay::atomic;
using overlay_testing::tree;

namespace {

void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

QVariantMap snapshot(double speed_kmh, double fuel_litres) {
  return tree({{"truck.speed_kmh", speed_kmh},
               {"truck.fuel.amount", fuel_litres},
               {"truck.fuel.capacity", 1200.0},
               {"truck.engine.gear", 11},
               {"truck.gear", 11},
               {"speed_kmh", speed_kmh}});
}

class QuietOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    overlay_testing::clear_stores();
  }
};

}  // namespace

TEST_F(QuietOverlay, ARefreshThatShowsTheSameTouchesNoWidget) {
  OverlayManager overlay;
  overlay._load_enabled_widgets();
  overlay.show();
  auto feed = [&](const QVariantMap& t) {
    overlay.update_telemetry(t);
    ASSERT_TRUE(app_testing::wait_until([&] { return overlay.telemetry_data() == t; }, 5000));
    overlay.refresh_widgets();
    settle();
  };
  feed(snapshot(79.2, 800.0));
  auto* speed = static_cast<BaseAtomicWidget*>(overlay.widgets().value("atomic_speed_1"));
  auto* fuel = static_cast<BaseAtomicWidget*>(overlay.widgets().value("atomic_fuel_level_1"));
  ASSERT_TRUE(speed && fuel);
  ASSERT_EQ(speed->value_label()->text(), "79");
  ASSERT_EQ(fuel->value_label()->text(), "66");

  // Figures that move below what is shown: the same texts, the same colours.
  RestyleCounter counter(&overlay, /*paints=*/true);
  for (int i = 1; i <= 5; ++i) feed(snapshot(79.2 + i * 0.01, 800.0 - i * 0.008));
  EXPECT_EQ(counter.count, 0) << counter.touched.join(", ").toStdString();
  EXPECT_EQ(speed->value_label()->text(), "79");
  EXPECT_EQ(fuel->value_label()->text(), "66");

  // A new figure in the same colour: the label's text changes, its style stays.
  RestyleCounter restyled(&overlay);
  feed(snapshot(80.4, 700.0));
  EXPECT_EQ(speed->value_label()->text(), "80");
  EXPECT_EQ(fuel->value_label()->text(), "58");
  for (const QString& t : restyled.touched) EXPECT_FALSE(t.endsWith(" 100") || t.endsWith(" 39")) << t.toStdString();
}
