// The statistics page and the administrator's profile and rankings panels, offscreen: number
// formats, the incomplete-jobs rules, the rankings table and the period signals.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

#include "app_test_support.h"
#include "app/translations.h"
#include "screenshot.h"
#include "ui/rankings/rankings_panels.h"
#include "ui/stats/stats_panel.h"

namespace halv {
namespace {

// Feeds made-up figures, job records and ranking entries to three offscreen panels and compares
// the cell texts, colours and signals that come out. Each test builds its own panel, so the state
// they share is the process-wide one: the language, which the fixture sets to Polish before each
// test, and the application style sheet. A test that changes either puts it back at its end.
// Measurements of drawn pages come after the page has been shown and events processed, since
// layout has not settled before that.
class StatsPagesTest : public ::testing::Test {
 protected:
  void SetUp() override { app_testing::ensure_app_in_polish(); }
};

// The labels are read in display order: distance, jobs, rank, average speed and cargo, then four
// figures without a rank.
TEST_F(StatsPagesTest, FiguresAreFormattedAsShown) {
  StatsPanel page;
  EXPECT_EQ(page.values[2]->text(), "—");
  // Halves in whole numbers go to the even neighbour: 99.5 and 100.5 both read 100, and 1234.5
  // reads 1,234, not 1,235. The empty rank text gives the same dash as a page that was never
  // filled.
  page.update_stats(2500000.6, 7, "", 99.5, 12.34, 1234.5, 3, 100.5, 0.05);
  QStringList shown;
  for (QLabel* l : page.values) shown << l->text();
  EXPECT_EQ(shown, (QStringList{"2,500,001 km", "7", "—", "100 km/h", "12.3 t", "1,234 km", "3", "100 km/h",
                                "0.0 t"}));
  // The arguments left out take their defaults, and a rank that is not empty is shown unchanged.
  page.update_stats(0, 0, "#7");
  EXPECT_EQ(page.values[2]->text(), "#7");
}

TEST_F(StatsPagesTest, IncompleteJobsRows) {
  StatsPanel page;
  page.update_incomplete_jobs({});
  EXPECT_EQ(page.incomplete_table->rowCount(), 0);
  // isHidden() is asked because the page itself is never shown: isVisible() would be false for the
  // note in either state.
  EXPECT_FALSE(page.empty_note->isHidden());

  // One record and what a single cell of its row must show. An empty colour means that the cell
  // must carry no brush of its own.
  struct Case {
    QVariantMap record;
    int column;
    QString text;
    QString colour;
  };
  const QString forty(40, QChar('x'));
  // Columns run route, cargo, distance, speed, status, date, reason. Speeds 100 and 100.4 both
  // read "100 km/h", yet only the second is red, so the limit is compared before rounding. A
  // driven distance of 0 falls back to the planned 301.6, shown as 302. A free-text reason is cut
  // to 30 characters, and dates are cut to the minute.
  const std::vector<Case> cases = {
      {{{"status", "cancelled"}, {"cancellation_reason", "Speed limit violated (123 km/h)"}}, 6,
       "Przekroczono prędkość", ""},
      {{{"status", "cancelled"}, {"cancellation_reason", "Anulowano ręcznie"}}, 6, "Anulowano ręcznie", ""},
      // A replaced job: the records' word, and the sentence older records kept, read alike.
      {{{"status", "cancelled"}, {"cancellation_reason", "Replaced by a new route (one route per profile)"}}, 6,
       "Zastąpione przez nową trasę", ""},
      {{{"status", "cancelled"}, {"cancellation_reason", "Zastąpione przez nową trasę (limit 1 trasa na profil)"}}, 6,
       "Zastąpione przez nową trasę", ""},
      {{{"status", "cancelled"}, {"cancellation_reason", forty}}, 6, forty.left(30), ""},
      {{{"status", "cancelled"}}, 6, "—", ""},
      {{{"status", "IN_DELIVERY"}}, 6, "", ""},
      {{{"status", "IN_DELIVERY"}}, 4, "🚚 W trasie", "#00D4FF"},
      {{{"status", "cancelled"}}, 4, "❌ Anulowane", "#ff4d4f"},
      {{}, 4, "Unknown", "#FFD700"},
      {{{"max_speed_kmh", 100}}, 3, "100 km/h", ""},
      {{{"max_speed_kmh", 100.4}}, 3, "100 km/h", "#ff4d4f"},
      {{{"destination_city", "Oslo"}}, 0, "? → Oslo", ""},
      {{{"distance_driven_km", 0}, {"distance_km", 301.6}}, 2, "302", ""},
      {{{"started_at", "2025-03-01T10:20:30Z"}}, 5, "2025-03-01 10:20", ""},
      {{}, 5, "—", ""},
      // A cancellation shows when it was cancelled.
      {{{"status", "cancelled"}, {"created_at", "2025-02-01T08:00:00"}, {"completed_at", "2025-02-02T09:30:00.123456"}},
       5, "2025-02-02 09:30", ""},
      {{{"cargo", QVariant()}}, 1, "—", ""},
  };
  for (const Case& c : cases) {
    // Every call replaces the table's content, so the row count stays 1 through the loop instead
    // of growing.
    page.update_incomplete_jobs({c.record});
    ASSERT_EQ(page.incomplete_table->rowCount(), 1);
    EXPECT_TRUE(page.empty_note->isHidden());
    const QTableWidgetItem* cell = page.incomplete_table->item(0, c.column);
    EXPECT_EQ(cell->text(), c.text) << "column " << c.column;
    // Without a brush of its own a cell is drawn in the colour of the style sheet, so NoBrush is
    // the proof that no special colour was set.
    if (!c.colour.isEmpty()) EXPECT_EQ(cell->foreground().color(), QColor(c.colour)) << c.text.toStdString();
    else EXPECT_EQ(cell->foreground().style(), Qt::NoBrush) << c.text.toStdString();
  }
}

// The first column holds the route ("from → to"), so it is headed as the route, in each language.
TEST_F(StatsPagesTest, TheRouteColumnIsHeadedAsTheRoute) {
  StatsPanel page;
  // The same page goes through both languages, which shows that the header follows a language
  // change without building the page anew.
  for (const auto& [code, route] : {std::pair{"en", "Route"}, std::pair{"pl", "Trasa"}}) {
    set_language(QString::fromLatin1(code));
    page.retranslate();
    page.update_incomplete_jobs({{{"source_city", "Wien"}, {"destination_city", "Graz"}}});
    EXPECT_EQ(page.incomplete_table->horizontalHeaderItem(0)->text(), QString::fromLatin1(route)) << code;
    EXPECT_EQ(page.incomplete_table->item(0, 0)->text(), QString::fromUtf8("Wien → Graz"));
  }
  // The language outlives the page, so Polish is put back for whatever runs next in this process.
  set_language(QStringLiteral("pl"));
}

// The unfinished-jobs table as drawn under the program's theme: it fills the page, the short
// columns are as wide as their texts, the headers are light on dark, and the red and cyan
// of single cells are what the player sees beside the gold of the others.
TEST_F(StatsPagesTest, IncompleteTableAsDrawn) {
  // The sheet applies to every widget in the process. The checks below are all EXPECTs, which do
  // not leave the test on failure, so the reset at the end is still reached.
  apply_program_theme();
  StatsPanel page;
  page.resize(1100, 800);
  // The first two jobs land in rows 0 and 1, and the colour checks below rely on those indexes.
  QList<QVariantMap> jobs;
  jobs << QVariantMap{{"status", "active"}, {"source_city", "Lyon, FR"}, {"destination_city", "Bordeaux, FR"},
                      {"cargo", "Medical equipment"}, {"distance_driven_km", 420.2}, {"max_speed_kmh", 88},
                      {"started_at", "2025-03-01T10:20:30"}};
  jobs << QVariantMap{{"status", "cancelled"}, {"source_city", "Wien"}, {"destination_city", "Graz"},
                      {"cargo", "Steel"}, {"distance_km", 80}, {"max_speed_kmh", 131.2},
                      {"completed_at", "2025-03-02T08:05:00"}, {"cancellation_reason", "Teleportation detected"}};
  // With these there are 63 rows, and their long status text takes part in the column widths.
  for (int i = 0; i < 61; ++i)
    jobs << QVariantMap{{"status", "waiting_for_loading"}, {"source_city", "Berlin"}, {"destination_city", "Praha"},
                        {"cargo", "Apples"}, {"distance_km", 350}, {"max_speed_kmh", 80}};
  page.update_incomplete_jobs(jobs);
  // The table's tab has to be the current one before the page is shown, or the table would have no
  // real size to measure.
  page.tabs->setCurrentIndex(1);
  save_screenshot(&page, "stats_incomplete_themed");
  QTableWidget* table = page.incomplete_table;

  EXPECT_GT(table->height(), page.height() / 2);
  // Narrow (the window's minimum) and wide: no text is cut; spare room widens route and reason.
  for (int width : {810, 1400}) {
    page.resize(width, 800);
    // The new width reaches the columns only once the pending layout events have run.
    QCoreApplication::processEvents();
    int widest[7], sum = 0;
    for (int c = 0; c < 7; ++c) {
      // A column needs the larger of its header's size hint and its longest cell text, so both go
      // into the figure that the width is held against.
      widest[c] = table->horizontalHeader()->sectionSizeHint(c);
      for (int r = 0; r < table->rowCount(); ++r)
        widest[c] = std::max(widest[c], table->fontMetrics().horizontalAdvance(table->item(r, c)->text()));
      EXPECT_GE(table->columnWidth(c), widest[c]) << "column " << c << " at " << width;
      sum += table->columnWidth(c);
    }
    if (width == 1400) {
      // An exact match means neither an empty strip to the right of the last column nor a
      // horizontal overflow.
      EXPECT_EQ(sum, table->viewport()->width());
      // The 50 pixels beyond the longest text show that the spare room went to the route and,
      // below, to the reason.
      EXPECT_GT(table->columnWidth(0), widest[0] + 50);
      EXPECT_GT(table->columnWidth(6), widest[6] + 50);
    }
  }
  page.resize(1100, 800);
  QCoreApplication::processEvents();

  // The viewport is grabbed, not the whole table, because visualRect() answers in viewport
  // coordinates: cell rectangles can then be used on the image directly.
  const QImage image = table->viewport()->grab().toImage();
  auto cell = [&](int row, int col) { return table->visualRect(table->model()->index(row, col)); };
  // Smoothed letter edges blend into the background, so the check counts pixels near the colour
  // and asks for more than 10, not for an exact match.
  EXPECT_GT(pixels_near(image, cell(1, 3), QColor("#ff4d4f")), 10) << "speed above 100 km/h";
  EXPECT_GT(pixels_near(image, cell(0, 4), QColor("#00D4FF")), 10) << "active status";
  EXPECT_GT(pixels_near(image, cell(0, 1), QColor("#FFD700")), 10) << "other cells";
  // Gold and red are 138 apart in green (215 against 77), far beyond the tolerance of 24, so gold
  // text cannot be counted as red.
  EXPECT_EQ(pixels_near(image, cell(0, 1), QColor("#ff4d4f")), 0);

  QHeaderView* header = table->horizontalHeader();
  const QImage head = header->grab().toImage();
  // One pixel close to the corner stands for the header's background; lightness runs from 0 to
  // 255.
  const QColor ground = head.pixelColor(2, 2);
  EXPECT_LT(ground.lightness(), 110) << "header ground " << ground.name().toStdString();
  EXPECT_GT(pixels_near(head, head.rect(), QColor(Qt::white), 30), 20) << "header text";
  // An empty sheet takes the theme off again, so later tests draw without it.
  qApp->setStyleSheet(QString());
}

// Entries may lack fields: each gap has its own fallback, and the own rank tells "outside the
// ranking" from "not known".
TEST_F(StatsPagesTest, RankingsTableAndOwnRank) {
  RankingsPanel panel;
  QVariantList entries;
  for (int i = 1; i <= 5; ++i)
    entries << QVariantMap{{"rank", i}, {"driver_name", QString("D%1").arg(i)}, {"total_distance_km", 12345.6},
                           {"total_jobs", 10 - i}, {"points", 73.25}};
  // The rank falls back to the row's position, here 6, and the name to display_name when
  // driver_name is missing.
  entries << QVariantMap{{"display_name", "Only display"}};  // row 6 without a rank
  entries << QVariantMap{{"rank", 7}};
  panel.update_rankings({{"entries", entries}}, 12);
  ASSERT_EQ(panel.table->rowCount(), 7);
  EXPECT_EQ(panel.table->item(0, 2)->text(), "12,346 km");
  // 73.25 lies exactly halfway between two decimals and goes to the even one, 73.2.
  EXPECT_EQ(panel.table->item(0, 4)->text(), "73.2");
  // Rank 3 is the last with a colour of its own; the next row, rank 4, has none.
  EXPECT_EQ(panel.table->item(2, 0)->foreground().color(), QColor("#ffff00"));
  EXPECT_EQ(panel.table->item(3, 0)->foreground().style(), Qt::NoBrush);
  EXPECT_EQ(panel.table->item(5, 0)->text(), "6");
  EXPECT_EQ(panel.table->item(5, 1)->text(), "Only display");
  EXPECT_EQ(panel.table->item(6, 1)->text(), "—");
  EXPECT_EQ(panel.table->item(6, 3)->text(), "0");
  EXPECT_EQ(panel.my_rank_value->text(), "#12");
  // Zero is a known answer, outside the ranking, while nullopt beside real entries means that the
  // rank is unknown and gives a dash.
  panel.update_rankings({{"entries", entries}}, 0);
  EXPECT_EQ(panel.my_rank_value->text(), "Poza rankingiem");
  panel.update_rankings({{"entries", entries}}, std::nullopt);
  EXPECT_EQ(panel.my_rank_value->text(), "—");
  panel.update_rankings({{"entries", entries}}, 3);
  panel.update_rankings({}, std::nullopt);  // null data: table cleared, own rank kept
  EXPECT_EQ(panel.table->rowCount(), 0);
  EXPECT_EQ(panel.my_rank_value->text(), "#3");
}

// Both signals carry a language-independent period code, although the box shows Polish names.
TEST_F(StatsPagesTest, PeriodSignals) {
  RankingsPanel panel;
  QSignalSpy changed(&panel, &RankingsPanel::period_changed);
  QSignalSpy refresh(&panel, &RankingsPanel::refresh_requested);
  panel.period_combo->setCurrentText("Roczny");
  panel.refresh_button->click();
  panel.period_combo->setCurrentText("Roczny");  // the same item again: nothing
  panel.period_combo->setCurrentText("Miesięczny");
  ASSERT_EQ(changed.count(), 2);
  EXPECT_EQ(changed.at(0).at(0).toString(), "yearly");
  EXPECT_EQ(changed.at(1).at(0).toString(), "monthly");
  // The refresh carries the period chosen at the moment of the click, so it stays "yearly" after
  // the box has moved on to monthly.
  ASSERT_EQ(refresh.count(), 1);
  EXPECT_EQ(refresh.at(0).at(0).toString(), "yearly");

  ProfilePanel profile;
  profile.update_profile({});
  EXPECT_EQ(profile.name_value->text(), "—");
  // A number given as driver_id is shown as text, and the missing e-mail gets a dash of its own
  // beside the filled fields.
  profile.update_profile({{"display_name", "Ann"}, {"driver_id", 7}});
  EXPECT_EQ(profile.name_value->text(), "Ann");
  EXPECT_EQ(profile.id_value->text(), "7");
  EXPECT_EQ(profile.email_value->text(), "—");
}

// Mostly produces pictures to look at; the one check is that the last of them was written.
TEST_F(StatsPagesTest, Screenshots) {
  StatsPanel page;
  page.resize(900, 700);
  page.update_stats(12873.4, 23, "#4", 87.6, 312.45, 45210.2, 140, 84.1, 2210.7);
  save_screenshot(&page, "stats_figures");
  page.update_incomplete_jobs(
      {{{"status", "IN_DELIVERY"}, {"source_city", "Berlin"}, {"destination_city", "Praha"}, {"cargo", "Apples"},
        {"distance_driven_km", 120.4}, {"max_speed_kmh", 91}, {"started_at", "2025-03-01T10:20:30"}},
       {{"status", "cancelled"}, {"source_city", "Wien"}, {"destination_city", "Graz"}, {"cargo", "Steel"},
        {"distance_km", 80}, {"max_speed_kmh", 131.2}, {"completed_at", "2025-03-02T08:05:00"},
        {"cancellation_reason", "Speed limit violated (131 km/h)"}}});
  page.tabs->setCurrentIndex(1);
  save_screenshot(&page, "stats_incomplete");

  QWidget pair;
  // The layout and both panels have `pair` as parent, which deletes them when it goes out of
  // scope, so nothing is freed by hand.
  auto* layout = new QHBoxLayout(&pair);
  auto* profile = new ProfilePanel(&pair);
  auto* rankings = new RankingsPanel(&pair);
  // Stretch 1 to 2: the rankings get about twice the width of the profile.
  layout->addWidget(profile, 1);
  layout->addWidget(rankings, 2);
  QVariantList entries;
  for (int i = 1; i <= 6; ++i)
    entries << QVariantMap{{"rank", i}, {"driver_name", QString("Driver %1").arg(i)},
                           {"total_distance_km", 20000 - i * 1500.5}, {"total_jobs", 60 - i * 5}, {"points", 900 - i * 77.3}};
  rankings->update_rankings({{"entries", entries}}, 4);
  pair.resize(1100, 650);
  // The style rule below selects by this name, so the dark ground is painted on the container and
  // not on every widget inside it.
  pair.setObjectName("pair");
  pair.setStyleSheet("QWidget#pair { background-color: #121212; } QLabel { color: white; }");
  const QString path = save_screenshot(&pair, "profile_rankings");
  EXPECT_TRUE(QFile::exists(path));
}

}  // namespace
}  // namespace halv
