// The composite panels are refreshed every second from the newest snapshot: a refresh that
// shows the texts and colours already shown re-polishes and repaints no label, bar or panel.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>

#include "panels_support.h"
#include "restyle_counter.h"
#include "ui/overlay/panels/panels.h"

using namespace halv::overlay;
using namespace halv::overlay::widgets;
using panels_testing::tree;

namespace {

// Feeds four panels a first snapshot, lets the event loop settle, then sends a second one whose
// figures differ too little to change a shown text or colour, and expects a count of zero. The
// counter is attached only after the first draw, so the styling a new panel needs is not counted.
class QuietPanels : public ::testing::Test {
 protected:
  void SetUp() override { panels_testing::set_up(); }
};

struct Case {
  const char* name;
  std::function<std::unique_ptr<BaseOverlayWidget>()> make;
  // Two snapshots whose figures differ below what the panel shows.
  QVariantMap first, second;
};

// The lambda holds the id by value because it runs after the table is built. The type is the id
// without its last part: status_1 gives status.
template <class W>
std::function<std::unique_ptr<BaseOverlayWidget>()> maker(const QString& id) {
  return [id] {
    auto w = std::make_unique<W>(id, id.section('_', 0, -2));
    w->set_text_color_mode("neon");
    return w;
  };
}

}  // namespace

TEST_F(QuietPanels, ARefreshThatShowsTheSameRestylesNothing) {
  // For example, 800.2 and 800.1 litres both read 800 L, and 79.2 and 79.6 km/h both read 79.
  const Case cases[] = {
      {"status", maker<StatusWidget>("status_1"), tree({{"truck.speed_kmh", 79.2}}), tree({{"truck.speed_kmh", 79.6}})},
      {"damage", maker<DamageWidget>("damage_1"),
       tree({{"truck.wear.engine", 0.071}, {"trailer.damage", 0.121}, {"job.damage", 0.011}}),
       tree({{"truck.wear.engine", 0.072}, {"trailer.damage", 0.122}, {"job.damage", 0.012}})},
      {"fuel", maker<FuelWidget>("fuel_1"),
       tree({{"truck.fuel.amount", 800.2}, {"truck.fuel.capacity", 1200.0}, {"truck.fuel.range", 2600.2}}),
       tree({{"truck.fuel.amount", 800.1}, {"truck.fuel.capacity", 1200.0}, {"truck.fuel.range", 2600.1}})},
      {"breaks", maker<BreaksWidget>("breaks_1"),
       tree({{"break_state.since_break_sec", 11000}, {"break_state.required_break_min", 0}}),
       tree({{"break_state.since_break_sec", 11010}, {"break_state.required_break_min", 0}})},
  };
  for (const Case& c : cases) {
    auto w = c.make();
    w->resize(320, 280);
    w->show();
    w->update_data(c.first);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    RestyleCounter counter(w.get(), /*paints=*/true);
    w->update_data(c.second);
    // The repeat also covers a refresh with exactly the same figures, not only one that differs
    // below the display.
    w->update_data(c.second);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(counter.count, 0) << c.name << ": " << counter.touched.join(", ").toStdString();
  }
}
