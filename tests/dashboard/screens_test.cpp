// The dashboard's tabs while a recorded job drives them through the real client path and the
// break recorder counts the driving: at the start of the job, near a break limit, during a
// break and after delivery. Each tab is saved as a PNG in the build folder; every label and
// button on it must show its whole text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/breaks/break_integration.h"
#include "app/breaks/clock_mode_manager.h"
#include "app/jobs/job_tracker.h"
#include "app/notifications.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "breaks_test_support.h"
#include "jobs_test_support.h"
#include "ui/dashboard/breaks_panel.h"
#include "ui/dashboard/job_panel.h"
#include "ui/dashboard/main_window_handlers.h"

using namespace halv;
using breaks_testing::Frame;

namespace {

// What the job callbacks hand the panel, read from the tracker.
QVariantMap panel_data(const JobTracker& tracker) {
  QVariantMap data;
  data.insert("status_message", tracker.get_status_message());
  data.insert("tracking_active", tracker.get_phase() == JobPhase::IN_DELIVERY);
  if (const auto job = tracker.get_current_job()) {
    data.insert("source_city", job->from_city);
    data.insert("destination_city", job->to_city);
    data.insert("cargo", job->cargo);
    data.insert("cargo_mass_kg", job->cargo_mass);
    data.insert("income", job->income);
  }
  data.insert("navigation_distance", tracker.get_distance_to_dest_km());
  const auto driven = tracker.get_driven_distance_km();
  data.insert("driven_distance", driven ? QVariant(*driven) : QVariant());
  data.insert("eta_real", tracker.get_eta_real());
  return data;
}

struct AppFirst {
  AppFirst() { app_testing::ensure_app(); }
};

class Screens : public ::testing::Test, AppFirst {
 protected:
  void SetUp() override {
    set_language("pl");  // the driver's language here; the tracker's texts follow it
    world = std::make_unique<jobs_testing::TrackerWorld>();
    host = std::make_unique<QWidget>();
    host->setObjectName("Host");
    // The main window's dark theme, which the panel's own styles expect.
    host->setStyleSheet("QWidget#Host { background: #0f1720; } QLabel { color: white; }");
    QPalette dark = host->palette();
    dark.setColor(QPalette::Window, QColor(15, 23, 32));
    dark.setColor(QPalette::WindowText, Qt::white);
    host->setPalette(dark);
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Status pictures as an installation has them: a symbol on a black background.
    for (const auto& [name, colour] : {std::pair{"driving", QColor(255, 215, 0)}, {"tracking", QColor(76, 175, 80)},
                                       {"pickup", QColor(255, 215, 0)}, {"loading", QColor(255, 152, 0)},
                                       {"success", QColor(76, 175, 80)}, {"warning", QColor(255, 51, 51)}}) {
      QImage image(64, 64, QImage::Format_RGB32);
      image.fill(Qt::black);
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      p.setBrush(colour);
      p.setPen(Qt::NoPen);
      p.drawEllipse(QRect(8, 8, 48, 48));
      p.end();
      image.save(icons.filePath(QString::fromLatin1(name) + ".png"));
    }
    panel = new JobPanel(host.get(), icons.path());
    layout->addWidget(panel);
    host->resize(790, 700);
    host->show();
    get_notifications().set_parent(host.get());
    breaks_host.setObjectName("Host");
    breaks_host.setStyleSheet(host->styleSheet() + " QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    breaks_host.setPalette(dark);
    (new QVBoxLayout(&breaks_host))->addWidget(&breaks_panel);
    breaks_host.resize(480, 1000);
    breaks_host.show();

    clock.set_wait_function([](int) {});
    recorder = std::make_unique<BreakIntegration>(db.path());
    recorder->set_clock_mode_manager(&clock);
    panel->set_clock_mode_manager(&clock);
    panel->set_break_state_source([this](QString*) { return std::optional<QVariantMap>(recorder->get_state()); });
    MainWindowHandlers::Services services;
    services.recorder = [this](QString*) { return recorder.get(); };
    handlers = std::make_unique<MainWindowHandlers>(panel, &clock, nullptr, nullptr, services);
    ASSERT_TRUE(replay::load(replay::replay_path("job_delivered.jsonl"), &steps, &error)) << error;
    out_dir = app_testing::screenshots_dir("dashboard");
  }

  void play(size_t from, size_t to) {
    ASSERT_TRUE(world->feed->play({steps.begin() + from, steps.begin() + to}, &error)) << error;
  }
  // The driving the recorder counts, a snapshot a game minute, as the wiring hands them on.
  void drive(qint64 from, qint64 to, Frame f = {82.0, true, false}) {
    for (qint64 m = from; m <= to; ++m) {
      f.game_minutes = m;
      const QVariantMap s = breaks_testing::snapshot(f);
      recorder->process_telemetry(s);
      clock.update_from_telemetry(s);
      recorder->process_telemetry(s);
    }
  }
  void refresh() {
    panel->update_job(panel_data(*world->tracker));
    const QVariantMap state = recorder->get_state();
    panel->update_breaks(state);
    breaks_panel.update_break_state(state);
  }
  // Every tab of interest saved, with the whole text of every label and button shown.
  void shoot(const QString& stage) {
    for (int tab = 0; tab < 4; ++tab) {
      panel->sub_tabs->setCurrentIndex(tab);
      for (int i = 0; i < 3; ++i) QApplication::processEvents();  // layout requests travel up one level a round
      QWidget* page = panel->sub_tabs->currentWidget();
      // Nothing overlaps: visible sibling widgets keep apart.
      for (QWidget* parent : page->findChildren<QWidget*>()) {
        QList<QWidget*> shown;
        for (QObject* child : parent->children())
          if (auto* w = qobject_cast<QWidget*>(child); w && w->isVisibleTo(page)) shown << w;
        for (int a = 0; a < shown.size(); ++a)
          for (int b = a + 1; b < shown.size(); ++b)
            EXPECT_FALSE(shown[a]->geometry().intersects(shown[b]->geometry()))
                << stage.toStdString() << " tab " << tab << ": " << shown[a]->metaObject()->className() << " \""
                << (qobject_cast<QLabel*>(shown[a]) ? qobject_cast<QLabel*>(shown[a])->text().toStdString() : "")
                << "\" overlaps " << shown[b]->metaObject()->className();
      }
      for (QLabel* label : page->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(page) || label->text().isEmpty()) continue;
        if (label->wordWrap()) {
          EXPECT_LE(label->heightForWidth(label->width()), label->height() + 1)
              << stage.toStdString() << " tab " << tab << ": \"" << label->text().toStdString() << "\" is cut";
          continue;
        }
        EXPECT_LE(label->sizeHint().width(), label->width() + 1)
            << stage.toStdString() << " tab " << tab << ": \"" << label->text().toStdString() << "\" is cut";
      }
      for (QPushButton* button : page->findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(page)) continue;
        EXPECT_LE(button->sizeHint().width(), button->width() + 1)
            << stage.toStdString() << ": button \"" << button->text().toStdString() << "\" is cut";
      }
      const QString file = QStringLiteral("%1/%2_tab%3.png").arg(out_dir, stage).arg(tab);
      EXPECT_TRUE(host->grab().save(file)) << file.toStdString();
    }
  }

  breaks_testing::JobDatabase db;
  QTemporaryDir icons;
  std::unique_ptr<jobs_testing::TrackerWorld> world;
  std::unique_ptr<QWidget> host;
  JobPanel* panel = nullptr;
  QWidget breaks_host;
  BreaksPanel breaks_panel{&breaks_host};
  ClockModeManager clock;
  std::unique_ptr<BreakIntegration> recorder;
  std::unique_ptr<MainWindowHandlers> handlers;
  std::vector<replay::Step> steps;
  std::string error;
  QString out_dir;
};

TEST_F(Screens, EachTabThroughAReplayedJob) {
  // Accepted in Praha at 08:00 on the first morning: drive to the trailer.
  play(0, 2);
  drive(480, 485, {0.0, true, false});
  refresh();
  EXPECT_EQ(panel->route_label->text(), QString::fromUtf8("Praha → Berlin"));
  EXPECT_EQ(panel->mass_value->text(), "18.0 t");
  shoot("1_start");

  // On the way, 4 h 35 min after the last break: the 45 min break is required.
  play(2, 8);
  drive(486, 760);
  refresh();
  EXPECT_EQ(panel->since_break_value->text(), "04:35");
  EXPECT_EQ(panel->required_break_value->text(), "45 min");
  EXPECT_EQ(panel->eu_status_label->text(), QString::fromUtf8("⚠️ WYMAGANA PRZERWA!"));
  shoot("2_near_limit");

  // Parked with the engine off: a 45 min break, 20 min in.
  drive(761, 761, {0.0, false, true});
  emit panel->start_break_requested(45);
  ASSERT_TRUE(recorder->get_state().value("on_break").toBool());
  clock.set_mode(ClockModeManager::GAME_TIME);  // the game's minutes drive the break here
  drive(762, 781, {0.0, false, true});
  refresh();
  EXPECT_FALSE(panel->break_timer_frame->isHidden());
  EXPECT_EQ(panel->break_timer_label->text(), "00:20 / 00:45");
  shoot("3_break");
  QApplication::processEvents();
  EXPECT_TRUE(breaks_host.grab().save(out_dir + "/3_break_breaks_panel.png"));

  // The rest of the break skipped, driven on and delivered in Berlin.
  panel->skip_break_btn->click();
  EXPECT_FALSE(recorder->get_state().value("on_break").toBool());
  drive(clock.get_current_game_minutes() + 1, clock.get_current_game_minutes() + 40);
  play(8, steps.size());
  refresh();
  EXPECT_EQ(panel->status_text->text(), "Dostarczone!");
  shoot("4_delivered");
  EXPECT_TRUE(breaks_host.grab().save(out_dir + "/4_delivered_breaks_panel.png"));
}

}  // namespace
