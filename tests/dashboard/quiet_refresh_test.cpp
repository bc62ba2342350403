// The job panel and the breaks panel are refreshed on every snapshot and every second: a
// refresh that shows what is already shown touches no widget (no re-polish, no relayout, no
// new picture), and a new figure in an unchanged colour changes that label's text only. Their
// word-wrapped labels are measured once per width: the same heights as a plain QLabel's, through
// every change of text and look.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>

#include "app/translations.h"
#include "app_test_support.h"
#include "restyle_counter.h"
#include "ui/dashboard/breaks_panel.h"
#include "ui/dashboard/job_panel.h"
#include "ui/dashboard/quiet_updates.h"

using namespace halv;

namespace {

void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

QVariantMap job_data(double to_go) {
  return {{"source_city", "Praha"},
          {"destination_city", "Berlin"},
          {"cargo", "Apples"},
          {"cargo_mass_kg", 18000},
          {"status_message", QString::fromUtf8("🚚 W drodze do celu")},
          {"tracking_active", true},
          {"navigation_distance", to_go},
          {"driven_distance", 12.0},
          {"eta_real", "14:05"}};
}

QVariantMap break_state(qint64 since_break) {
  return {{"on_break", false},
          {"since_break_sec", since_break},
          {"required_break_min", 0},
          {"daily_drive_sec", since_break},
          {"daily_work_sec", since_break},
          {"week_drive_sec", since_break},
          {"fortnight_drive_sec", since_break},
          {"button_states", QVariantMap{{"btn_15_enabled", true}, {"btn_30_enabled", false}, {"btn_45_enabled", true}}}};
}

class QuietRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    set_language("pl");
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(QColor(200, 120, 0));
    for (const char* name : {"driving", "tracking", "warning"})
      ASSERT_TRUE(image.save(icons.filePath(QString::fromLatin1(name) + ".png")));
  }
  // A shown job panel with a job and a break state on it, laid out.
  std::unique_ptr<JobPanel> shown_job_panel() {
    auto panel = std::make_unique<JobPanel>(nullptr, icons.path());
    panel->resize(900, 700);
    panel->show();
    panel->update_job(job_data(351.0));
    panel->update_breaks(break_state(3600));
    settle();
    return panel;
  }
  QTemporaryDir icons;
};

TEST_F(QuietRefresh, TheSameJobAndBreakStateTouchNoWidgetOfTheJobPanel) {
  const std::unique_ptr<JobPanel> shown = shown_job_panel();
  JobPanel& panel = *shown;
  const qint64 icon_key = panel.status_icon->pixmap().cacheKey();

  RestyleCounter counter(&panel);
  for (int i = 0; i < 3; ++i) {
    panel.update_job(job_data(351.0));
    panel.update_breaks(break_state(3600));
    settle();
  }
  EXPECT_EQ(counter.count, 0) << counter.touched.join(", ").toStdString();
  EXPECT_EQ(panel.status_icon->pixmap().cacheKey(), icon_key) << "the status picture is scaled and set again";
}

TEST_F(QuietRefresh, ANewFigureInTheSameColourIsOnlyANewText) {
  const std::unique_ptr<JobPanel> shown = shown_job_panel();
  JobPanel& panel = *shown;

  RestyleCounter counter(&panel);
  panel.update_job(job_data(350.0));
  panel.update_breaks(break_state(3660));
  settle();
  EXPECT_EQ(panel.distance_value->text(), "350 km");
  EXPECT_EQ(panel.since_break_value->text(), "01:01");
  EXPECT_EQ(panel.daily_drive_value->text(), "01:01 / 09:00");
  for (const QString& t : counter.touched)
    EXPECT_FALSE(t.endsWith(" " + QString::number(QEvent::StyleChange))) << t.toStdString();

  // A colour that does change still reaches the label.
  panel.update_breaks(break_state(10800));
  EXPECT_TRUE(panel.since_break_value->styleSheet().contains("#FFD700"));
}

TEST_F(QuietRefresh, TheSameBreakStateTouchesNoWidgetOfTheBreaksPanel) {
  BreaksPanel panel;
  panel.resize(700, 900);
  panel.show();
  for (const bool on_break : {false, true}) {
    SCOPED_TRACE(on_break ? "on a break" : "driving");
    QVariantMap state = break_state(16200);
    state["on_break"] = on_break;
    state["required_break_min"] = on_break ? 0 : 45;
    panel.update_break_state(state);
    settle();
    RestyleCounter counter(&panel);
    panel.update_break_state(state);
    panel.update_break_state(state);
    settle();
    EXPECT_EQ(counter.count, 0) << counter.touched.join(", ").toStdString();
  }
}

// A measured label answers every height a plain QLabel answers, after each change of what it
// shows or how: asked twice for each of three widths (as a layout asks; the second answer is the
// kept one).
TEST(MeasuredLabel, GivesAPlainLabelsHeightsThroughEveryChange) {
  app_testing::ensure_app();
  QWidget window;
  window.resize(600, 400);
  dashboard::MeasuredLabel* measured = new dashboard::MeasuredLabel(&window);
  QLabel* plain = new QLabel(&window);
  window.show();
  QPixmap picture(40, 30);
  picture.fill(Qt::red);
  const QString long_text = QString::fromUtf8(
      "💡 EU 561/2006: po 4,5 h jazdy 45 min przerwy, którą można podzielić na 15 + 30 min; ✅ odpoczynek dzienny "
      "co najmniej 11 h 🚛☕");
  struct Step {
    const char* name;
    std::function<void(QLabel*)> change;
  };
  const Step steps[] = {
      {"a wrapped text", [&](QLabel* l) { l->setWordWrap(true), l->setText(long_text); }},
      {"a new text", [](QLabel* l) { l->setText(QString::fromUtf8("⚠️ Możliwe różnice w dystansie względem czasu.")); }},
      {"the same text again", [](QLabel* l) { l->setText(QString::fromUtf8("⚠️ Możliwe różnice w dystansie względem czasu.")); }},
      {"a larger font", [](QLabel* l) { l->setFont(QFont(QStringLiteral("DejaVu Sans"), 22)); }},
      {"a style sheet's font size", [](QLabel* l) { l->setStyleSheet(QStringLiteral("font-size: 9px;")); }},
      {"a style sheet's padding", [](QLabel* l) { l->setStyleSheet(QStringLiteral("font-size: 9px; padding: 12px;")); }},
      {"a margin", [](QLabel* l) { l->setMargin(9); }},
      {"an indent", [](QLabel* l) { l->setIndent(30); }},
      {"contents margins", [](QLabel* l) { l->setContentsMargins(5, 20, 40, 3); }},
      {"a frame", [](QLabel* l) { l->setFrameStyle(QFrame::Box | QFrame::Plain), l->setLineWidth(6); }},
      {"centred", [](QLabel* l) { l->setAlignment(Qt::AlignCenter); }},
      {"rich text", [&](QLabel* l) { l->setTextFormat(Qt::RichText), l->setText("<b>" + long_text + "</b>"); }},
      {"plain text", [](QLabel* l) { l->setTextFormat(Qt::PlainText); }},
      {"the parent's font", [&](QLabel*) { window.setFont(QFont(QStringLiteral("DejaVu Sans"), 15)); }},
      {"a picture", [&](QLabel* l) { l->setPixmap(picture); }},
      {"a text after the picture", [&](QLabel* l) { l->setText(long_text); }},
      {"no wrapping", [](QLabel* l) { l->setWordWrap(false); }},
      {"nothing", [](QLabel* l) { l->clear(); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(measured);
    step.change(plain);
    settle();
    for (int round = 0; round < 2; ++round)
      for (const int width : {40, 150, 333}) {
        ASSERT_EQ(measured->heightForWidth(width), plain->heightForWidth(width)) << "width " << width;
        EXPECT_EQ(measured->sizeHint(), plain->sizeHint());
      }
  }
}

// Every word-wrapped label of the panels that are refreshed all the time keeps its measures.
TEST_F(QuietRefresh, TheRefreshedPanelsWrappedLabelsAreMeasuredOncePerWidth) {
  const std::unique_ptr<JobPanel> shown = shown_job_panel();
  BreaksPanel breaks;
  int wrapped = 0;
  for (QWidget* root : {static_cast<QWidget*>(shown.get()), static_cast<QWidget*>(&breaks)})
    for (QLabel* label : root->findChildren<QLabel*>()) {
      if (!label->wordWrap()) continue;
      ++wrapped;
      EXPECT_NE(dynamic_cast<dashboard::MeasuredLabel*>(label), nullptr) << label->text().toStdString();
    }
  EXPECT_GT(wrapped, 5);
}

}  // namespace
