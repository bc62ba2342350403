// Every panel laid out by a stored layout preset and fed by a replayed job (the break state from
// the real break recorder), drawn as a player sees it over a game-like backdrop, in both colour
// modes; and the breaks panel during a break.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>

#include "app/breaks/break_integration.h"
#include "app/breaks/clock_mode_manager.h"
#include "panels_support.h"
#include "snapshot_replay.h"
#include "ui/overlay/overlay_settings.h"
#include "ui/overlay/overlay_widget_factory.h"
#include "ui/overlay/panels/panels.h"

using namespace halv::overlay;
using namespace halv::overlay::widgets;

namespace {

// The entries the overlay's telemetry adds to a snapshot that these panels read (the start-up
// wiring builds the real one): game minutes, distances in metres, the job's kilometres.
QVariantMap overlay_telemetry(QVariantMap snap, double start_odometer) {
  const QVariantMap common = snap.value("common").toMap();
  if (common.contains("game_time")) snap["game_minutes"] = common.value("game_time");
  QVariantMap job = snap.value("job").toMap();
  QVariantMap nav = snap.value("navigation").toMap();
  QVariantMap truck = snap.value("truck").toMap();
  const double km = nav.value("distance").toDouble();
  const bool active = !job.value("destination_city").toString().isEmpty();
  job["remaining_distance"] = active ? km : 0.0;
  if (active && km > 0) {
    job["planned_distance_km"] = km;
    job["driven_distance"] = std::max(0.0, truck.value("odometer").toDouble() - start_odometer);
    nav["estimatedDistance"] = km * 1000;
  }
  nav["distance"] = active ? km * 1000 : 0.0;
  snap["job"] = job;
  snap["navigation"] = nav;
  return snap;
}

class Backdrop : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(118, 146, 170));  // sky
    g.setColorAt(0.55, QColor(150, 160, 150));
    g.setColorAt(0.56, QColor(70, 72, 66));  // road
    g.setColorAt(1, QColor(40, 42, 38));
    p.fillRect(rect(), g);
  }
};

QString sheet_dir() { return app_testing::screenshots_dir("overlay_panels"); }

}  // namespace

TEST(PanelSheet, PresetLayoutFedByAReplayedJob) {
  panels_testing::set_up();
  QTemporaryDir tmp;
  register_overlay_panels();

  // The preset as the overlay's store keeps it.
  QFile f(QStringLiteral(NIMBREL_SOURCE_DIR) + "/tests/overlay_panels/fixtures/panels_preset.json");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  {
    QSettings store(kOrg, kTrackerApp);
    store.setValue("overlay/presets/count", 1);
    store.setValue("overlay/presets/current", "Panels");
    store.setValue("overlay/presets/0/data",
                   QString::fromUtf8(QJsonDocument::fromJson(f.readAll()).toJson(QJsonDocument::Compact)));
  }
  const QJsonObject preset =
      QJsonDocument::fromJson(QSettings(kOrg, kTrackerApp).value("overlay/presets/0/data").toString().toUtf8()).object();
  ASSERT_EQ(preset.value("name").toString(), "Panels");

  // The job, through the real client path, and the break recorder fed with each snapshot.
  std::mutex m;
  std::vector<QVariantMap> snaps;
  {
    replay::Replay r([&](QVariantMap& s) {
      std::lock_guard lock(m);
      snaps.push_back(s);
    });
    std::string error;
    ASSERT_TRUE(r.play_file(replay::replay_path("job_delivered.jsonl"), &error)) << error;
  }
  halv::ClockModeManager clock;
  halv::BreakIntegration breaks(tmp.filePath("jobs.db"));
  breaks.set_clock_mode_manager(&clock);
  QVariantMap shown;
  const double start_odometer = snaps.front().value("truck").toMap().value("odometer").toDouble();
  for (QVariantMap& s : snaps) {
    clock.update_from_telemetry(s);
    breaks.process_telemetry(s, s.value("truck").toMap().value("speed_kmh").toDouble() > 1);
    s["break_state"] = breaks.get_state();
    // The last moment on the road with the job on: what the sheet shows.
    if (s.value("truck").toMap().value("speed_kmh").toDouble() > 0 &&
        !s.value("job").toMap().value("destination_city").toString().isEmpty())
      shown = overlay_telemetry(s, start_odometer);
  }
  ASSERT_FALSE(shown.isEmpty());
  // A long day, so the work timer and the breaks panel show more than a few minutes.
  QVariantMap bs = shown.value("break_state").toMap();
  ASSERT_TRUE(bs.contains("since_break_sec"));
  bs["daily_work_sec"] = bs.value("daily_work_sec").toLongLong() + 6 * 3600 + 42 * 60;
  bs["daily_drive_sec"] = bs.value("daily_drive_sec").toLongLong() + 5 * 3600 + 10 * 60;
  bs["since_break_sec"] = bs.value("since_break_sec").toLongLong() + 3 * 3600 + 25 * 60;
  shown["break_state"] = bs;
  QVariantMap truck = shown.value("truck").toMap();
  QVariantMap wear = truck.value("wear").toMap();
  wear["engine"] = 0.021;
  wear["transmission"] = 0.064;
  wear["chassis"] = 0.12;
  truck["wear"] = wear;
  QVariantMap fuel = truck.value("fuel").toMap();
  fuel["capacity"] = 1200.0;
  truck["fuel"] = fuel;
  shown["truck"] = truck;

  Backdrop canvas;
  canvas.resize(1200, 560);
  std::vector<BaseOverlayWidget*> panels;
  const QJsonObject entries = preset.value("widgets").toObject();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    const QString id = it.key();
    BaseOverlayWidget* w = OverlayWidgetFactory::create_widget(id.section('_', 0, -2), id, &canvas);
    ASSERT_NE(w, nullptr) << id.toStdString();
    const QJsonObject e = it.value().toObject();
    w->setGeometry(e.value("x").toInt(), e.value("y").toInt(), e.value("width").toInt(), e.value("height").toInt());
    w->set_background_enabled(true);
    w->setVisible(e.value("visible").toBool());
    panels.push_back(w);
  }
  canvas.show();
  for (const char* mode : {"neon", "white"}) {
    for (BaseOverlayWidget* w : panels) {
      w->set_text_color_mode(mode);
      w->update_data(shown);
    }
    QCoreApplication::processEvents();
    ASSERT_TRUE(canvas.grab().save(sheet_dir() + "/panels_" + mode + ".png"));
  }
  // The figures are never cut: a caption gives way first, at the built size too.
  auto* timer = canvas.findChild<WorkTimerWidget*>();
  ASSERT_NE(timer, nullptr);
  for (QSize size : {QSize(300, 300), QSize(280, 280)}) {
    timer->resize(size);
    QCoreApplication::processEvents();
    for (const auto& s : timer->sections)
      EXPECT_GE(s.time->width(), s.time->sizeHint().width()) << s.time->text().toStdString() << " at " << size.width();
  }
  auto* header = canvas.findChild<JobHeaderWidget*>();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->cities->text(), "Praha → Berlin");

  // The breaks panel during a break, from the recorder's own state.
  breaks.start_break(45, std::nullopt, std::nullopt, true, false, true);
  QVariantMap on_break = shown;
  QVariantMap state = breaks.get_state();
  state["since_break_sec"] = bs.value("since_break_sec");
  state["required_break_min"] = 15;
  state["current_break_sec"] = 6 * 60 + 30;
  on_break["break_state"] = state;
  Backdrop small;
  small.resize(720, 280);
  BreaksWidget driving("breaks_1", "breaks", &small), resting("breaks_2", "breaks", &small);
  driving.setGeometry(20, 20, 320, 240);
  resting.setGeometry(380, 20, 320, 240);
  for (BreaksWidget* w : {&driving, &resting}) {
    w->set_background_enabled(true);
    w->set_text_color_mode("neon");
  }
  driving.update_data(shown);
  resting.update_data(on_break);
  small.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(resting.progress->isHidden());
  ASSERT_TRUE(small.grab().save(sheet_dir() + "/breaks_driving_and_on_break.png"));
}
