// The main window on its own: frame, tabs, administrator tabs, OVERLAY toggle, connection
// labels, the geometry saved before `closing`, and the job summary it opens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QStatusBar>
#include <QTimer>

#include <thread>

#include "app/signal_bridge.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "nimbrel_version.h"
#include "models/dispatch_list.h"
#include "ui/admin/job_creator_panel.h"
#include "ui/main_window/modern_main_window.h"
#include "ui/main_window/page_shells.h"
#include "ui/pages/main_window_theme.h"

using halv::ModernMainWindow;

namespace {

QStringList tab_texts(const ModernMainWindow& w) {
  QStringList texts;
  for (int i = 0; i < w.tabs->count(); ++i) texts << w.tabs->tabText(i);
  return texts;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_testing::ensure_app();
    QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")).clear();
    halv::set_language(QStringLiteral("pl"));  // the texts below are the Polish ones
  }
};

}  // namespace

TEST_F(WindowTest, FrameTabsAndVersion) {
  ModernMainWindow w(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");  // the theme and pictures, as the player sees it
  EXPECT_EQ(w.minimumSize(), QSize(830, 800));
  EXPECT_EQ(w.size(), QSize(830, 800));
  EXPECT_EQ(tab_texts(w), (QStringList{"Dashboard", "Statystyki", "Historia", "Overlay", "Ustawienia"}));
  EXPECT_EQ(w.version_label->text(), "v" NIMBREL_VERSION);
  EXPECT_EQ(w.main_title_label->text(), "Nimbrel Halvesta");
  EXPECT_TRUE(w.chat_unread_badge->isHidden());
  EXPECT_EQ(w.tabs->widget(0)->objectName(), "DashboardScroll");
  w.show();
  w.resize(400, 300);  // cannot go below the minimum
  app_testing::spin(50);
  // The minimum: 830 x 800, or the screen's free area beside the frame where that is smaller
  // (the offscreen screen here).
  const QRect free = w.screen()->availableGeometry();
  const QSize frame = w.frameGeometry().size() - w.size();
  EXPECT_GE(w.width(), std::min(830, free.width() - frame.width()));
  EXPECT_GE(w.height(), std::min(800, free.height() - frame.height()));
  const QString shot = QStringLiteral(NIMBREL_BIN_DIR) + "/../desktop_window_offscreen.png";
  EXPECT_TRUE(w.grab().save(shot));
}

// The theme's style sheet is in place before the window's widgets exist: each widget is styled
// under it as it is built, and none is styled without it and then again once it arrives.
TEST_F(WindowTest, TheThemeIsInPlaceBeforeTheWidgetsAreBuilt) {
  qApp->setStyleSheet(QString());
  struct StyleChanges : QObject {
    int all = 0, without_sheet = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::StyleChange && watched->isWidgetType()) {
        ++all;
        if (qApp->styleSheet().isEmpty()) ++without_sheet;
      }
      return false;
    }
  } restyled;
  qApp->installEventFilter(&restyled);
  ModernMainWindow w(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
  qApp->removeEventFilter(&restyled);
  EXPECT_EQ(w.theme->applied_sheet_path(), QStringLiteral(NIMBREL_BIN_DIR) + "/ui/styles/halv_pro.qss");
  EXPECT_FALSE(qApp->styleSheet().isEmpty());
  EXPECT_GT(restyled.all, 0);
  EXPECT_EQ(restyled.without_sheet, 0);
  // The window looks as it did when the sheet came last.
  w.show();
  app_testing::spin(50);
  EXPECT_TRUE(w.grab().save(QStringLiteral(NIMBREL_BIN_DIR) + "/../desktop_window_theme_first.png"));
}

namespace {

// What the tab bar shows: each tab's text and icon picture.
QList<std::pair<QString, QImage>> tab_faces(const ModernMainWindow& w) {
  QList<std::pair<QString, QImage>> faces;
  for (int i = 0; i < w.tabs->count(); ++i) faces.append({w.tabs->tabText(i), w.tabs->tabIcon(i).pixmap(16).toImage()});
  return faces;
}

QList<QWidget*> later_pages(const ModernMainWindow& w) {
  return {w.stats_panel, w.stats_enhanced, w.overlay_panel, w.settings_panel};
}

}  // namespace

// Started from the launcher, the window's first picture is the dashboard alone: the pages
// behind the other tabs are built, with everything the start-up wiring reaches, and join their
// tabs once that picture is out; then every tab holds what a window built at once holds.
TEST_F(WindowTest, ThePagesBehindTheOtherTabsJoinThemAfterTheFirstPaint) {
  const QString ui = QStringLiteral(NIMBREL_BIN_DIR) + "/ui";
  ModernMainWindow at_once(ui);
  ModernMainWindow w(ui, false, nullptr, ModernMainWindow::Pages::after_first_paint);
  for (QWidget* page : later_pages(w)) ASSERT_NE(page, nullptr);
  ASSERT_TRUE(w.overlay_panel->general_tab && w.overlay_panel->widgets_tab && w.stats_enhanced->jobs_table);
  EXPECT_FALSE(w.pages_placed());
  EXPECT_EQ(w.tabs->indexOf(w.overlay_panel), -1);
  EXPECT_EQ(tab_faces(w), tab_faces(at_once));
  w.set_logged_in(true, QStringLiteral("driver1"), 7);  // reaches its page while it waits
  at_once.set_logged_in(true, QStringLiteral("driver1"), 7);
  EXPECT_EQ(w.settings_panel->wordpress_status()->text(), "Serwer WordPress: ✅ Połączono (driver1)");

  struct FirstPaint : QObject {
    const ModernMainWindow* window = nullptr;
    bool painted = false;
    QStringList in_window;  // waiting pages that were part of the window by then
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() != QEvent::Paint || painted) return false;
      painted = true;
      for (QWidget* page : later_pages(*window))
        if (page->window() == window) in_window << page->metaObject()->className();
      return false;
    }
  } first;
  first.window = &w;
  w.installEventFilter(&first);
  w.show();
  ASSERT_TRUE(app_testing::wait_until([&] { return w.pages_placed(); }, 20000));
  w.removeEventFilter(&first);
  EXPECT_TRUE(first.painted);
  EXPECT_TRUE(first.in_window.isEmpty()) << first.in_window.join(' ').toStdString();

  EXPECT_EQ(w.tabs->currentIndex(), 0);
  EXPECT_EQ(tab_faces(w), tab_faces(at_once));
  at_once.show();
  for (int i = 1; i < w.tabs->count(); ++i) {
    EXPECT_EQ(w.tabs->widget(i), later_pages(w)[i - 1]);
    EXPECT_EQ(w.tabs->widget(i)->objectName(), at_once.tabs->widget(i)->objectName());
    w.tabs->setCurrentIndex(i);
    at_once.tabs->setCurrentIndex(i);
    app_testing::spin(50);
    const QImage seen = w.tabs->currentWidget()->grab().toImage();
    EXPECT_TRUE(seen == at_once.tabs->currentWidget()->grab().toImage()) << "tab " << i;
    EXPECT_TRUE(seen.save(QStringLiteral(NIMBREL_BIN_DIR "/../desktop_window_later_page_%1.png").arg(i)));
  }
}

// A tab chosen before the window's first paint shows its own page at once; a language chosen
// meanwhile reaches the waiting pages too.
TEST_F(WindowTest, ATabChosenBeforeTheFirstPaintShowsItsPage) {
  ModernMainWindow w(QStringLiteral(NIMBREL_BIN_DIR) + "/ui", false, nullptr,
                     ModernMainWindow::Pages::after_first_paint);
  halv::set_language(QStringLiteral("en"));
  w.tabs->setCurrentIndex(3);
  EXPECT_TRUE(w.pages_placed());
  EXPECT_EQ(w.tabs->currentWidget(), w.overlay_panel);
  EXPECT_EQ(w.tabs->count(), 5);
  ModernMainWindow english(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
  EXPECT_EQ(tab_texts(w), tab_texts(english));
  EXPECT_EQ(w.settings_panel->findChild<QTabWidget*>()->tabText(0), english.settings_panel->findChild<QTabWidget*>()->tabText(0));
}

// Each widget is made where it stays, and a scroll area gets its content while that is still
// empty: building the window restyles no widget a second time (a widget tree moved under
// another parent is restyled whole, and a scroll area given a built content measures all of it).
TEST_F(WindowTest, BuildingTheWindowMovesNoBuiltWidgetTree) {
  struct Moves : QObject {
    QStringList trees;  // widgets moved while they held widgets of their own
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() != QEvent::ParentChange || !watched->isWidgetType()) return false;
      const QWidget* to = static_cast<QWidget*>(watched)->parentWidget();
      // A combo box places its own list in its popup.
      if (to && to->inherits("QComboBoxPrivateContainer")) return false;
      if (const qsizetype inside = watched->findChildren<QWidget*>().size(); inside > 0)
        trees << QStringLiteral("%1 '%2' with %3 into %4 '%5'")
                     .arg(watched->metaObject()->className(), watched->objectName())
                     .arg(inside)
                     .arg(to ? to->metaObject()->className() : "nothing", to ? to->objectName() : QString());
      return false;
    }
  } moved;
  qApp->installEventFilter(&moved);
  ModernMainWindow w(QStringLiteral(NIMBREL_BIN_DIR) + "/ui", true);
  qApp->removeEventFilter(&moved);
  EXPECT_TRUE(moved.trees.isEmpty()) << moved.trees.join("; ").toStdString();
}

TEST_F(WindowTest, AdministratorTabsComeAndGo) {
  ModernMainWindow w(QStringLiteral(NIMBREL_BIN_DIR) + "/ui", true);
  const QStringList with_admin{"Dashboard", "Generator Zleceń", "Statystyki", "Historia", "Overlay",
                               "Profil && Rankingi", "Kontrola czasu", "Ustawienia"};
  EXPECT_EQ(tab_texts(w), with_admin);
  QSignalSpy added(&w, &ModernMainWindow::admin_tabs_added);
  w.on_admin_mode_changed(false);
  EXPECT_EQ(tab_texts(w), (QStringList{"Dashboard", "Statystyki", "Historia", "Overlay", "Ustawienia"}));
  EXPECT_EQ(w.job_creator, nullptr);
  EXPECT_EQ(w.rankings_panel, nullptr);
  w.on_admin_mode_changed(true);
  EXPECT_EQ(tab_texts(w), with_admin);
  EXPECT_EQ(added.count(), 1);
  w.retranslate();  // tabs are found by page, not by position
  EXPECT_EQ(tab_texts(w), with_admin);
}

// With the program's theme and icons, the eight tabs of administrator mode fit the bar at the
// window's minimum width in both languages: no scroll arrows, every tab inside the bar.
TEST_F(WindowTest, AdministratorTabsAllFitTheMinimumWidth) {
  for (const char* language : {"pl", "en"}) {
    SCOPED_TRACE(language);
    halv::set_language(QString::fromLatin1(language));
    ModernMainWindow w(QStringLiteral(NIMBREL_BIN_DIR) + "/ui", true);
    w.retranslate();
    w.show();
    w.resize(w.minimumSize());
    app_testing::spin(50);
    QTabBar* bar = w.tabs->tabBar();
    ASSERT_EQ(bar->count(), 8);
    EXPECT_GE(bar->width(), bar->sizeHint().width());
    for (int i = 0; i < bar->count(); ++i)
      EXPECT_LE(bar->tabRect(i).right(), bar->width()) << bar->tabText(i).toStdString();
    for (const QWidget* arrow : bar->findChildren<QWidget*>())
      EXPECT_FALSE(arrow->isVisible()) << "scroll arrow " << arrow->metaObject()->className();
    EXPECT_EQ(bar->tabText(w.tabs->indexOf(w.profile_rankings_widget)).count(QStringLiteral("&&")), 1);
    EXPECT_TRUE(w.grab().save(QStringLiteral(NIMBREL_BIN_DIR) + "/../admin_tabs_min_width_" + language + ".png"));
  }
  halv::set_language(QStringLiteral("pl"));
}

TEST_F(WindowTest, OverlayButtonAsksOnceAndMovesThePageSwitchSilently) {
  ModernMainWindow w(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
  QSignalSpy asked(&w, &ModernMainWindow::toggle_overlay_requested);
  QSignalSpy page(w.overlay_panel, &halv::OverlayPanel::overlay_toggled);
  w.overlay_btn->click();
  EXPECT_TRUE(w.overlay_btn->isChecked());
  EXPECT_EQ(asked.count(), 1);
  EXPECT_EQ(page.count(), 0);
  // The page's own switch moves the button without a request.
  w.overlay_panel->set_overlay_enabled(false);
  EXPECT_FALSE(w.overlay_btn->isChecked());
  EXPECT_EQ(asked.count(), 1);
}

TEST_F(WindowTest, GameConnectionLabelFollowsTheLink) {
  ModernMainWindow w(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
  QLabel* game = w.settings_panel->game_status();
  EXPECT_EQ(game->text(), "Gra: ❌ Rozłączona");
  EXPECT_EQ(w.settings_panel->wordpress_status()->text(), "Serwer WordPress: ❌ Rozłączony");
  w.set_game_connected(true);
  EXPECT_EQ(game->text(), "Gra: ✅ Połączona");
  EXPECT_TRUE(game->styleSheet().contains("#00FF41"));
  w.set_game_connected(false);
  EXPECT_EQ(game->text(), "Gra: ❌ Rozłączona");
  w.set_logged_in(true, "driver1", 17);
  EXPECT_EQ(w.settings_panel->wordpress_status()->text(), "Serwer WordPress: ✅ Połączono (driver1)");
}

TEST_F(WindowTest, AStatusLineFromAWorkerReachesTheStatusBar) {
  ModernMainWindow w(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
  halv::SignalBridge bridge(&w);
  EXPECT_EQ(w.statusBar()->currentMessage(), "Gotowy");
  const QString text = QString::fromUtf8("⚠️ Nie udało się zapisać zlecenia: database or disk is full");
  std::thread worker([&] { emit bridge.status_message_signal(text); });
  worker.join();
  EXPECT_TRUE(app_testing::wait_until([&] { return w.statusBar()->currentMessage() == text; }, 5000));
  // Shown with the program's own style sheet, as the player sees it.
  QFile style(QStringLiteral(NIMBREL_SOURCE_DIR) + "/ui/styles/glass_premium.qss");
  ASSERT_TRUE(style.open(QIODevice::ReadOnly));
  w.setStyleSheet(QString::fromUtf8(style.readAll()));
  w.show();
  app_testing::spin(50);
  EXPECT_TRUE(w.grab().save(QStringLiteral(NIMBREL_BIN_DIR) + "/../desktop_window_status_line.png"));
}

TEST_F(WindowTest, GeometryIsSavedBeforeClosingAndRestoredNextTime) {
  QByteArray at_closing;
  {
    ModernMainWindow w(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
    w.show();
    w.setGeometry(40, 50, 900, 850);
    app_testing::spin(50);
    QObject::connect(&w, &ModernMainWindow::closing, [&] {
      at_closing = QSettings("Nimbrel", "HalvestaPro").value("window/geometry").toByteArray();
    });
    w.close();
  }
  ASSERT_FALSE(at_closing.isEmpty());
  ModernMainWindow again(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
  EXPECT_EQ(again.size(), QSize(900, 850));
}

// The signal bridge's finished-job log opens the summary over the window, modally.
TEST_F(WindowTest, JobSummaryOpensModallyOverTheWindow) {
  ModernMainWindow w(QStringLiteral(NIMBREL_BIN_DIR) + "/ui");
  w.show();
  QString route;
  QWidget* parent = nullptr;
  QTimer::singleShot(50, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(dialog);
    parent = dialog->parentWidget();
    if (auto* label = dialog->findChild<QLabel*>("RouteLabel")) route = label->text();
    dialog->accept();
  });
  w.open_job_summary({{"from_city", "Praha"}, {"to_city", "Berlin"}, {"summary", QVariantMap{{"net_income", 100}}}});
  EXPECT_EQ(parent, &w);
  EXPECT_EQ(route, QString::fromUtf8("Praha → Berlin"));
}

// The job creator's list buttons keep lists in the window's dispatch-list store: a new list
// is named in the dialog, stored and selected; saving adds the form's job to it; loading
// takes it back.
TEST_F(WindowTest, DispatchListButtonsStoreTheirLists) {
  ModernMainWindow w(QStringLiteral(NIMBREL_BIN_DIR) + "/ui", true);
  halv::JobCreatorPanel* page = w.job_creator;
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->dispatch_manager) << "the page has its store";
  ASSERT_EQ(page->dispatch_combo->count(), 1) << "the placeholder";
  w.show();
  // The name dialog is answered as a player would.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
      dialog->setTextValue(QStringLiteral("Poranne trasy"));
      dialog->accept();
    }
  });
  answer.start(20);
  page->new_dispatch_btn->click();
  answer.stop();
  const auto lists = page->dispatch_manager->list_dispatch_lists();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists.front().name, "Poranne trasy");
  EXPECT_EQ(page->dispatch_combo->currentData().toString(), lists.front().unique_id);
  page->save_dispatch_btn->click();
  const auto saved = page->dispatch_manager->load_dispatch_list(lists.front().unique_id);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->jobs.size(), 1u);
  w.tabs->setCurrentWidget(page);
  app_testing::spin(100);
  EXPECT_TRUE(w.grab().save(QStringLiteral(NIMBREL_BIN_DIR) + "/../desktop_window_dispatch_lists.png"));
  ASSERT_TRUE(page->dispatch_manager->delete_dispatch_list(lists.front().unique_id));
}
