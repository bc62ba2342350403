// The jobs table and the job history page, offscreen: cells and colours per record, numeric
// sorting, filters across reloads, checked rows traced to their own jobs, CSV export against a
// golden file, column widths kept in the settings, and the manual-control checks.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include "app/notifications.h"
#include "app/translations.h"
#include "app_test_support.h"
#include "screenshot.h"
#include "ui/history/stats_enhanced_panel.h"

namespace halv {
namespace {

// Builds one record as the table expects it. The `active` flag picks the key names: an active job
// carries its distance in `distance_driven_km` and its date in `started_at`, a finished one in
// `distance_km` and `completed_at`. The UUID follows from the id, so id 2 gives "uuid-2", which
// the cancel check relies on.
QVariantMap job(qint64 id, bool active, const QString& status, double distance, double speed, double mass_kg,
                const QString& from = "Berlin", const QString& date = "2025-03-01T10:20:30Z") {
  QVariantMap m{{"id", id},           {"is_active", active ? 1 : 0}, {"source_city", from},
                {"destination_city", "Praha"}, {"cargo", "Apples"},   {"cargo_mass_kg", mass_kg},
                {"max_speed_kmh", speed},      {"job_uuid", QString("uuid-%1").arg(id)}};
  // A null QString leaves the key out altogether, while an empty but non-null one would still be
  // stored.
  if (!status.isNull()) m["status"] = status;
  m[active ? "distance_driven_km" : "distance_km"] = distance;
  m[active ? "started_at" : "completed_at"] = date;
  return m;
}

class JobsTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts below are Polish, so the language has to be set before cells are filled.
    app_testing::ensure_app_in_polish();
    // Column widths outlive a table through these settings. Clearing them keeps one test's widths
    // out of the next.
    QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvPro")).clear();
  }
  // Finds a row by the id shown in column 1, because sorting moves rows and a remembered index
  // goes stale. Returns -1 for an unknown id; item() gives null for that row, so pass `check` the
  // ids of loaded jobs.
  static int row_of_id(const JobsTableWidget& t, qint64 id) {
    for (int r = 0; r < t.rowCount(); ++r)
      if (t.item(r, 1)->text() == QString::number(id)) return r;
    return -1;
  }
  static void check(JobsTableWidget& t, int row) { t.item(row, 0)->setCheckState(Qt::Checked); }
  // Lists ids from top to bottom, so comparisons depend on row order too. Filtered rows are
  // hidden, not removed, and rowCount() still counts them.
  static QStringList visible_ids(const JobsTableWidget& t) {
    QStringList ids;
    for (int r = 0; r < t.rowCount(); ++r)
      if (!t.isRowHidden(r)) ids << t.item(r, 1)->text();
    return ids;
  }
};

TEST_F(JobsTableTest, CellsAndColoursPerRecord) {
  struct Case {
    QVariantMap record;
    int column;
    QString text;
    QString colour;  // empty: the default foreground
  };
  QVariantMap no_dates = job(9, false, "completed", 0, 0, 0);
  no_dates.remove("completed_at");
  // Text that does not parse as a date is shown cut to 16 characters, the length of "2025-03-01
  // 10:20"; here that ends in the middle of "noon".
  QVariantMap odd_date = job(10, false, "completed", 0, 0, 0, "Berlin", "yesterday at noon, roughly");
  QVariantMap no_status = job(11, true, QString(), 0, 0, 0);
  QVariantMap missing = {{"id", 12}};  // a record with almost nothing
  // Several cases come in pairs around rounding. Speeds 100 and 100.4 both read "100" but differ
  // in colour, so the colour has to come from the unrounded value. 9999 kg reads "10.00" and still
  // takes the green of the lighter load. The record with just an id counts as finished, since
  // `is_active` is absent.
  const std::vector<Case> cases = {
      {job(1, true, "in_progress", 5, 50, 0), 3, "🚚 W trasie", "#1890ff"},
      {job(2, false, "delivered", 5, 50, 0), 3, "Delivered", ""},
      {job(3, false, "cancelled", 5, 50, 0), 3, "❌ Anulowane", "#ff4d4f"},
      {job(4, false, "completed", 5, 50, 20000), 7, "20.00", "#9C27B0"},
      {job(5, false, "completed", 5, 50, 9999), 7, "10.00", "#52c41a"},
      {job(6, false, "completed", 5, 100, 0), 9, "100", "#faad14"},
      {job(7, false, "completed", 5, 100.4, 0), 9, "100", "#ff4d4f"},
      {job(8, false, "completed", 5, 80, 0), 10, "64", ""},
      {no_dates, 11, "—", ""},
      {odd_date, 11, "yesterday at noo", ""},
      {job(13, false, "completed", 5, 50, 0), 11, "2025-03-01 10:20", ""},
      {no_status, 3, "🚚 W trasie", "#1890ff"},
      {missing, 3, "Dostarczono", "#52c41a"},
      {missing, 8, "0", ""},
      {missing, 2, "—", ""},
  };
  for (const Case& c : cases) {
    JobsTableWidget table;
    table.load_jobs({c.record});
    ASSERT_EQ(table.rowCount(), 1);
    const QTableWidgetItem* cell = table.item(0, c.column);
    EXPECT_EQ(cell->text(), c.text) << "id " << c.record["id"].toInt() << " column " << c.column;
    // A default QBrush still reports black as its colour, so an uncoloured cell is recognised by
    // its NoBrush style instead.
    if (!c.colour.isEmpty())
      EXPECT_EQ(cell->foreground().color(), QColor(c.colour)) << "id " << c.record["id"].toInt();
    else
      EXPECT_EQ(cell->foreground().style(), Qt::NoBrush) << "id " << c.record["id"].toInt();
  }
}

TEST_F(JobsTableTest, NumericColumnsSortByValueAndCheckedRowsKeepTheirJob) {
  JobsTableWidget table;
  table.load_jobs({job(1, false, "completed", 9, 50, 0), job(2, false, "completed", 100, 50, 0),
                   job(3, true, "in_progress", 25, 50, 0)});
  table.sortItems(8, Qt::DescendingOrder);
  EXPECT_EQ(table.item(0, 8)->text(), "100");  // as text "9" would come first
  EXPECT_EQ(table.item(1, 8)->text(), "25");
  check(table, 0);
  // Deleting is observed through the signal, whose one argument is a list of maps holding `id` and
  // `is_active`.
  QSignalSpy spy(&table, &JobsTableWidget::jobs_deleted);
  table.delete_selected();
  ASSERT_EQ(spy.count(), 1);
  const QVariantList items = spy.at(0).at(0).toList();
  ASSERT_EQ(items.size(), 1);
  // Id 2 was loaded second but stands in row 0 once sorted by 100 km. Looking the checked row up
  // by load order would report id 1.
  EXPECT_EQ(items[0].toMap()["id"].toLongLong(), 2);
  EXPECT_FALSE(items[0].toMap()["is_active"].toBool());

  // A reload under the chosen sort: each row still holds one job's cells.
  table.load_jobs({job(4, false, "completed", 7, 61, 0), job(5, true, "in_progress", 70, 99, 0)});
  // With sorting on, QTableWidget can move a row as soon as its sort cell is set, and the cells
  // that follow would land in another job's row. Speed 99 beside id 5 and 61 beside id 4 show that
  // the rows stayed whole.
  EXPECT_EQ(table.item(0, 1)->text(), "5");
  EXPECT_EQ(table.item(0, 9)->text(), "99");
  EXPECT_EQ(table.item(1, 1)->text(), "4");
  EXPECT_EQ(table.item(1, 9)->text(), "61");
  check(table, 0);
  spy.clear();
  table.delete_selected();
  ASSERT_EQ(spy.count(), 1);
  EXPECT_TRUE(spy.at(0).at(0).toList()[0].toMap()["is_active"].toBool());

  // Nothing checked: nothing asked.
  table.load_jobs({job(6, false, "completed", 7, 61, 0)});
  spy.clear();
  table.delete_selected();
  EXPECT_EQ(spy.count(), 0);
}

TEST_F(JobsTableTest, FiltersHoldAcrossReloads) {
  JobsTableWidget table;
  // Two active and two finished jobs with four different status texts, one of them in capitals;
  // just id 3 starts from Wien.
  const QList<QVariantMap> rows = {job(1, true, "in_progress", 5, 50, 0), job(2, false, "completed", 5, 50, 0),
                                   job(3, true, "IN_DELIVERY", 5, 50, 0, "Wien"), job(4, false, "delivered", 5, 50, 0)};
  table.load_jobs(rows);
  table.filter_by_status("active");
  EXPECT_EQ(visible_ids(table), (QStringList{"1", "3"}));
  table.filter_by_status("completed");
  EXPECT_EQ(visible_ids(table), (QStringList{"2"}));  // "delivered" is not "completed"
  table.filter_by_status("active");
  // Both filters apply together: "active" leaves 1 and 3, and the text, matched without regard to
  // case, leaves 3. Clearing the text later brings back 1 but not 2 or 4, as the status filter
  // still holds.
  table.filter_by_text("WIEN");
  EXPECT_EQ(visible_ids(table), (QStringList{"3"}));
  table.load_jobs(rows);  // the 5 s reload
  EXPECT_EQ(visible_ids(table), (QStringList{"3"}));
  table.filter_by_text("");
  EXPECT_EQ(visible_ids(table), (QStringList{"1", "3"}));
  table.filter_by_status("all");
  EXPECT_EQ(visible_ids(table).size(), 4);
}

TEST_F(JobsTableTest, CsvExportMatchesTheGoldenFile) {
  JobsTableWidget table;
  // The comma, the quotes and the accented letter exercise field quoting and encoding; the cargo
  // below adds a line break inside a field.
  QVariantMap quoted = job(2, false, "completed", 1234.4, 88, 15500, "Saint-Étienne, \"Loire\"");
  quoted["cargo"] = "Line\nbreak";
  // Spreadsheets read a cell starting with "=" or "@" as a formula. The golden file fixes how such
  // cells are written.
  QVariantMap formula = job(3, false, "cancelled", 10, 20, 0, "=HYPERLINK(\"x\")");
  formula["cargo"] = "@cmd";
  QVariantMap hidden = job(4, false, "completed", 10, 20, 0, "Hidden");
  table.load_jobs({job(1, true, "in_progress", 12.6, 101, 20000), quoted, formula, hidden});
  // The row is hidden through its id, because its position depends on the table's sort order.
  table.setRowHidden(row_of_id(table, 4), true);
  QTemporaryDir dir;
  const QString path = dir.filePath("jobs_export.csv");
  ASSERT_TRUE(table.export_to_csv(path));
  // HISTORY_GOLDEN_DIR must be a string literal from the build, as it is joined to the file name
  // at compile time.
  QFile out(path), golden(QStringLiteral(HISTORY_GOLDEN_DIR "/jobs_export.csv"));
  // Opened without the Text flag, so line endings are compared byte for byte as well.
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
  const QByteArray got = out.readAll();
  EXPECT_EQ(got, golden.readAll()) << got.toStdString();
  // These three bytes are the UTF-8 byte order mark; the export has to start straight with its
  // data.
  EXPECT_FALSE(got.startsWith("\xEF\xBB\xBF"));

  // The export does not create missing folders; it reports the failure through its return value.
  EXPECT_FALSE(table.export_to_csv(dir.filePath("missing/folder/x.csv")));
}

TEST_F(JobsTableTest, ColumnWidthsComeBackButColumnZeroIsNeverStored) {
  {
    // The inner scope destroys this table before the settings are read, so widths saved as late as
    // its destructor are covered too.
    JobsTableWidget table;
    table.resize(1400, 400);
    table.setColumnWidth(6, 222);
    table.setColumnWidth(3, 133);
  }
  QSettings settings(QStringLiteral("Nimbrel"), QStringLiteral("HalvPro"));
  EXPECT_FALSE(settings.contains("ui/stats_table/col_width_0"));
  EXPECT_EQ(settings.value("ui/stats_table/col_width_6").toInt(), 222);
  settings.setValue("ui/stats_table/col_width_4", "wide");  // not a number: ignored
  settings.sync();
  // Nothing but the constructor runs on this table, so the saved widths have to be applied there.
  // The bad value must therefore be in the settings before this line.
  JobsTableWidget again;
  EXPECT_EQ(again.columnWidth(6), 222);
  EXPECT_EQ(again.columnWidth(3), 133);
  EXPECT_GE(again.columnWidth(4), std::max(110, again.horizontalHeader()->sectionSizeHint(4)));  // as wide as its header
  EXPECT_EQ(again.columnWidth(0), 35);
}

// Under the program's theme, in both languages: every header text fits its column, a column
// the user narrowed ends its header in an ellipsis, and the horizontal scroll bar is drawn
// in the theme's colours rather than as a light default bar.
TEST_F(JobsTableTest, HeadersFitAndTheScrollBarTakesTheTheme) {
  apply_program_theme();
  for (const char* language : {"pl", "en"}) {
    SCOPED_TRACE(language);
    set_language(QString::fromLatin1(language));
    JobsTableWidget t;
    t.retranslate();
    // Narrower than the columns together, so that the horizontal scroll bar appears.
    t.resize(700, 300);
    t.load_jobs({job(1, false, "completed", 12.5, 80, 3000, "Rotterdam")});
    save_screenshot(&t, QStringLiteral("history_headers_") + language);
    QHeaderView* header = t.horizontalHeader();
    // Starts at 1 because column 0 has its own small width of 35 and is not sized by a header
    // text.
    for (int c = 1; c < JobsTableWidget::kColumnCount; ++c)
      EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << header->model()->headerData(c, Qt::Horizontal).toString().toStdString();

    QScrollBar* bar = t.horizontalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    const QImage image = t.grab().toImage();
    // The bar's area is mapped into the table's coordinates, since the image shows the whole
    // table. These match image pixels one to one just at a device pixel ratio of 1.
    const QRect groove(bar->mapTo(&t, QPoint(0, 0)), bar->size());
    int light = 0;
    for (int y = groove.top(); y <= groove.bottom(); ++y)
      for (int x = groove.left(); x <= groove.right(); ++x) light += image.pixelColor(x, y).lightness() > 200;
    EXPECT_EQ(light, 0) << "light pixels in the scroll bar";
    // The full text is read before narrowing, because the header item itself then holds the
    // shortened text.
    const QString whole = t.horizontalHeaderItem(5)->text();
    t.setColumnWidth(5, 95);
    const QString cut = t.horizontalHeaderItem(5)->text();
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)) && cut.size() > 1) << cut.toStdString();
    // Without its last character, the ellipsis, the shortened header must be a plain prefix of the
    // full one.
    EXPECT_TRUE(whole.startsWith(cut.chopped(1))) << cut.toStdString();
    EXPECT_EQ(t.horizontalHeaderItem(5)->toolTip(), whole);
    save_screenshot(&t, QStringLiteral("history_headers_narrowed_") + language);
    // Widening has to restore the full text, so the table must keep it apart from the shortened
    // header.
    t.setColumnWidth(5, 400);
    EXPECT_EQ(t.horizontalHeaderItem(5)->text(), whole);
  }
  // Language and style sheet belong to the whole process; left as they are, they would change the
  // texts and colours of later tests.
  set_language(QStringLiteral("pl"));
  qApp->setStyleSheet(QString());
}

// The Qt application before any widget member, so the page tests also run on their own.
struct AppFirst {
  AppFirst() { app_testing::ensure_app(); }
};

// Adds a live page to the table fixture. GoogleTest constructs the fixture before it calls
// SetUp(), so `page` already exists when the settings are cleared.
class HistoryPageTest : public JobsTableTest {
 protected:
  // Members are built in declaration order, so this one must stay above `page`: a QWidget cannot
  // be created without a QApplication.
  AppFirst app_first_;
  StatsEnhancedPanel page;
  QStringList toasts;
  void SetUp() override {
    JobsTableTest::SetUp();
    // The toast shows the text; the test reads it back from the toast label.
  }
  // Returns the text of the current toast, or an empty string when there is none. An earlier
  // message can still be there, so an unchanged text means no new toast with another wording.
  QString last_toast() const {
    auto* t = get_notifications().toast();
    return t ? t->text() : QString();
  }
};

TEST_F(HistoryPageTest, SummaryCountsEveryJobWithItsShownDistance) {
  // The notifier is reached through a free function and does not belong to the fixture, so it is
  // pointed at this test's own page.
  get_notifications().set_parent(&page);
  page.load_jobs({});
  EXPECT_EQ(page.total_jobs_label->text(), "Wszystkie zlecenia: 0");
  EXPECT_EQ(page.total_distance_label->text(), "Całkowity dystans: 0.0 km");
  page.load_jobs({job(1, true, "in_progress", 12.5, 50, 0), job(2, false, "completed", 3000, 50, 0)});
  EXPECT_EQ(page.total_jobs_label->text(), "Wszystkie zlecenia: 2");
  // The sum takes 12.5 from the active job's `distance_driven_km` and 3000 from the finished job's
  // `distance_km`. The thousands separator is a comma in Polish too.
  EXPECT_EQ(page.total_distance_label->text(), "Całkowity dystans: 3,012.5 km");
}

// Walks through the refusals one by one: nothing checked, two checked, a finished job, a job
// without a UUID. Each shows its own toast and emits no signal; after them one valid cancel goes
// through.
TEST_F(HistoryPageTest, ManualControlChecks) {
  get_notifications().set_parent(&page);
  QVariantMap no_uuid = job(4, true, "in_progress", 5, 50, 0);
  no_uuid.remove("job_uuid");
  page.load_jobs({job(1, true, "in_progress", 5, 50, 0), job(2, true, "in_progress", 50, 50, 0),
                  job(3, false, "completed", 500, 50, 0), no_uuid});
  QSignalSpy finished(&page, &StatsEnhancedPanel::job_finished_manually);
  QSignalSpy cancelled(&page, &StatsEnhancedPanel::job_cancelled_manually);
  // Checks add up, so the previous selection is dropped first. Rows are found by id, which keeps
  // the helper valid after the sort further down.
  auto only = [&](std::initializer_list<qint64> ids) {
    page.deselect_all_jobs();
    for (qint64 id : ids) check(*page.jobs_table, row_of_id(*page.jobs_table, id));
  };
  only({});
  page.finish_selected_job();
  EXPECT_EQ(last_toast(), "Zaznacz aktywne zlecenie do zakończenia");
  only({1, 2});
  page.finish_selected_job();
  EXPECT_EQ(last_toast(), "Zaznacz tylko jedno zlecenie");
  only({3});
  page.finish_selected_job();
  EXPECT_EQ(last_toast(), "To zlecenie nie jest aktywne (tylko aktywne zlecenia można kończyć ręcznie)");
  only({4});
  page.cancel_selected_job();
  EXPECT_EQ(last_toast(), "Błąd: Zlecenie nie posiada UUID");
  EXPECT_EQ(finished.count() + cancelled.count(), 0);

  page.jobs_table->sortItems(8, Qt::DescendingOrder);
  only({2});
  page.cancel_selected_job();
  EXPECT_EQ(last_toast(), "Wymuszanie anulowania zlecenia...");
  ASSERT_EQ(cancelled.count(), 1);
  // The signal identifies the job by its UUID, not by its row or numeric id.
  EXPECT_EQ(cancelled.at(0).at(0).toString(), "uuid-2");
}

TEST_F(HistoryPageTest, CheckAllTouchesVisibleRowsAndExportDialogCanBeCancelled) {
  get_notifications().set_parent(&page);
  page.load_jobs({job(1, true, "in_progress", 5, 50, 0, "Wien"), job(2, false, "completed", 5, 50, 0)});
  page.search_edit->setText("wien");
  page.select_all_jobs();
  // The search leaves just the Wien job visible, so checking all yields one job out of two.
  EXPECT_EQ(page.jobs_table->get_selected_jobs().size(), 1);
  page.search_edit->setText("");
  page.status_combo->setCurrentIndex(2);
  check(*page.jobs_table, row_of_id(*page.jobs_table, 2));
  page.status_combo->setCurrentIndex(1);  // hides the checked completed row
  // Id 2 was checked before the filter hid it; the selection still has to come back empty.
  page.deselect_all_jobs();
  EXPECT_TRUE(page.jobs_table->get_selected_jobs().isEmpty());

  page.retranslate();  // the active filter stays applied
  EXPECT_EQ(visible_ids(*page.jobs_table), (QStringList{"1"}));

  QTemporaryDir dir;
  const QString before = last_toast();
  // The asker stands in for the modal dialog, which would otherwise wait for a user. An empty path
  // means cancelled, and the toast must then stay as it was.
  page.set_save_path_asker([](QWidget*) { return QString(); });
  page.export_jobs();
  EXPECT_EQ(last_toast(), before);
  const QString path = dir.filePath("out.csv");
  // The lambda refers to the local `path`, so this asker may be called just while the test body
  // runs.
  page.set_save_path_asker([&](QWidget*) { return path; });
  page.export_jobs();
  EXPECT_EQ(last_toast(), QString::fromUtf8("Wyeksportowano zlecenia do ") + path);
  EXPECT_TRUE(QFile::exists(path));
}

// The export's save dialog is Qt's own, drawn with the theme: its file lists are dark, so the
// theme's light text stays readable.
TEST_F(HistoryPageTest, TheExportDialogTakesTheTheme) {
  apply_program_theme();
  QTemporaryDir dir;
  for (const char* name : {"march.csv", "april.csv", "notes.txt"}) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QString old_dir = QDir::currentPath();
  // The working directory is process-wide. It is put back after the export, before `dir` goes out
  // of scope and deletes the folder.
  QDir::setCurrent(dir.path());
  int dark_views = 0, light_views = 0;
  QString shot;
  // export_jobs() does not return while its modal dialog is open, so the checks run from a timer
  // that fires inside the dialog's own event loop.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    // Stopped before processEvents() below, which could otherwise fire the timer again and enter
    // this lambda a second time.
    poll.stop();
    dialog->resize(800, 500);
    QCoreApplication::processEvents();
    const QImage image = dialog->grab().toImage();
    shot = QDir(QCoreApplication::applicationDirPath()).filePath("screenshots/history_export_dialog.png");
    image.save(shot);
    for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) {
      // A header view is itself an item view placed inside the list it belongs to, so nested views
      // are skipped and each list counts once.
      if (!view->isVisible() || qobject_cast<QAbstractItemView*>(view->parentWidget())) continue;
      // Samples a point 4 pixels in from the bottom right corner, where a short file list shows
      // background rather than text.
      const QPoint corner = view->viewport()->mapTo(dialog, QPoint(view->viewport()->width() - 4, view->viewport()->height() - 4));
      (image.pixelColor(corner).lightness() < 100 ? dark_views : light_views) += 1;
    }
    // Closes the dialog so that export_jobs() can return; without it the test would hang.
    dialog->reject();
  });
  poll.start(10);
  page.export_jobs();
  QDir::setCurrent(old_dir);
  qApp->setStyleSheet(QString());
  EXPECT_FALSE(shot.isEmpty());
  // At least one list must have been sampled, or the zero light views below would prove nothing.
  EXPECT_GT(dark_views, 0);
  EXPECT_EQ(light_views, 0);
}

TEST_F(HistoryPageTest, Screenshot) {
  QList<QVariantMap> rows;
  // Rows 0, 4, 8 and 12 are active. Rows 3 and 13 are cancelled; 8 also fits i % 5 == 3, but the
  // active test comes first. The last row, i = 13, gets 1304.9 km, speed 112, 25100 kg and the
  // date 2025-03-14T10:39:00Z.
  for (int i = 0; i < 14; ++i)
    rows << job(i + 1, i % 4 == 0, i % 4 == 0 ? "in_progress" : (i % 5 == 3 ? "cancelled" : "completed"),
                40.0 + i * 97.3, 60 + i * 4, 3000 + i * 1700, i % 2 ? "Berlin" : "Rotterdam",
                QString("2025-03-%1T10:%2:00Z").arg(i + 1, 2, 10, QChar('0')).arg(i * 3, 2, 10, QChar('0')));
  page.resize(1300, 760);
  page.load_jobs(rows);
  const QString path = save_screenshot(&page, "history_page");
  // Checks that the picture was written, not what it shows.
  EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
}

}  // namespace
}  // namespace halv
