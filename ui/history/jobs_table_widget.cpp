/*
 * Shows job records as table rows and lets the user sort, filter, check, delete and export them.
 * load_jobs keeps the records in jobs_ and has fill_row build the cells; the check cell carries
 * the record's index, which leads back to jobs_ after a sort. Filters only hide rows, judging them
 * by the status key and the cell texts. Deleting is a request sent by signal, while export writes
 * the visible rows. Header texts are kept whole in header_texts_ and cut to the column widths,
 * which are saved on every resize.
 */
#include "ui/history/jobs_table_widget.h"

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLoggingCategory>
#include <QSettings>
#include <QSignalBlocker>

#include "app/app_state.h"
#include "app/file_writer.h"
#include "app/notifications.h"
#include "app/translations.h"
#include "platform/game_folders.h"
#include "ui/history/job_row_format.h"

Q_LOGGING_CATEGORY(lc_jobs_table, "jobs_table")

namespace halv {

namespace {

using history::capitalized;
using history::format_stored_date;
using history::number_or_zero;

// Sorting moves a row's items together, so this index is what still ties a row to its record; the
// row number does not.
constexpr int kJobIndexRole = Qt::UserRole + 1;  // on the check cell: index into the loaded list
constexpr int kSortRole = Qt::UserRole;           // numbers of the numeric cells, status key

struct ColumnSpec {
  const char* key;
  const char* fallback;
  int width;
};
// The position in this array is the column number that fill_row, the filters, the CSV text columns
// and the saved width keys rely on. Moving an entry means changing all of them. The fallback
// doubles as the CSV column name.
const ColumnSpec kColumns[JobsTableWidget::kColumnCount] = {
    {"ui.stats.table_col_checkbox", "☑", 35},
    {"ui.stats.table_col_id", "ID", 40},
    {"ui.stats.table_col_profile", "Profile", 100},
    {"ui.stats.table_col_status", "Status", 100},
    {"ui.stats.table_col_source", "Source City", 110},
    {"ui.stats.table_col_destination", "Destination City", 110},
    {"ui.stats.table_col_cargo", "Cargo", 150},
    {"ui.stats.table_col_weight", "Weight (t)", 110},
    {"ui.stats.table_col_distance", "Distance (km)", 110},
    {"ui.stats.table_col_max_speed", "Max Speed", 110},
    {"ui.stats.table_col_avg_speed", "Avg Speed", 110},
    {"ui.stats.table_col_date", "Date", 110},
};

// Cells that carry a number sort by it; the others by their text.
class SortItem : public QTableWidgetItem {
 public:
  using QTableWidgetItem::QTableWidgetItem;
  bool operator<(const QTableWidgetItem& other) const override {
    const QVariant a = data(kSortRole);
    const QVariant b = other.data(kSortRole);
    // Both sides must hold a double. Status cells keep a text key in this role, so they go on to
    // the comparison of their shown texts.
    if (a.typeId() == QMetaType::Double && b.typeId() == QMetaType::Double) return a.toDouble() < b.toDouble();
    // Ids are stored as text, where "10" would sort before "9"; as integers 9 comes first.
    if (column() == 1) {  // the record id
      bool oka = false, okb = false;
      const qlonglong x = text().toLongLong(&oka), y = other.text().toLongLong(&okb);
      if (oka && okb) return x < y;
    }
    return QTableWidgetItem::operator<(other);
  }
};

QString text_of(const QVariantMap& job, const char* key) {
  const QVariant v = job.value(QLatin1String(key));
  return v.isNull() ? QString() : v.toString();
}

// Reads flags stored as numbers, bools or text. Text is trimmed and lower-cased first, so " False
// " and "0" are off while other non-empty text is on. A missing or null flag is off.
bool truthy_flag(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return false;
  if (v.typeId() == QMetaType::QString) {
    const QString s = v.toString().trimmed().toLower();
    return !(s.isEmpty() || s == QLatin1String("0") || s == QLatin1String("false"));
  }
  return v.toBool();
}

// The flag wins over the status: a record with is_active 1 counts as active even when its status
// says "completed". The status words are consulted only when the flag is off.
bool counts_as_active(const QVariantMap& job) {
  if (truthy_flag(job.value(QStringLiteral("is_active")))) return true;
  static const QStringList active = {"in_progress", "active", "w trakcie", "in_delivery", "w trasie"};
  return active.contains(text_of(job, "status").toLower());
}

// RFC 4180 field: quoted when it holds a comma, quote or line break. A text cell starting
// with a formula character gets a leading apostrophe so spreadsheets show it as text.
QString csv_field(const QString& cell, bool text_cell) {
  QString value = cell;
  if (text_cell && !value.isEmpty()) {
    // The apostrophe goes in before the quoting below, so it ends up inside the quotes: =A1,B1
    // becomes "'=A1,B1". Cells of the other columns skip this step, which leaves a negative number
    // such as -5 a number.
    const QChar c = value.at(0);
    if (c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@') ||
        c == QLatin1Char('\t') || c == QLatin1Char('\r'))
      value.prepend(QLatin1Char('\''));
  }
  if (value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"')) || value.contains(QLatin1Char('\n')) ||
      value.contains(QLatin1Char('\r'))) {
    value.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + value + QLatin1Char('"');
  }
  return value;
}

}  // namespace

// Built on the first call from the untranslated fallbacks and then shared, so the export header
// does not follow the interface language.
const QStringList& JobsTableWidget::column_names() {
  static const QStringList names = [] {
    QStringList n;
    for (const auto& c : kColumns) n << QString::fromUtf8(c.fallback);
    return n;
  }();
  return names;
}

JobsTableWidget::JobsTableWidget(QWidget* parent) : QTableWidget(parent) {
  setObjectName(QStringLiteral("JobsTableWidget"));
  setColumnCount(kColumnCount);
  // Needs the column count set above, since the labels are laid over existing columns. It also
  // fills header_texts_, which the cutting of header texts reads.
  retranslate();
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setAlternatingRowColors(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(true);
  // No sort indicator until the user clicks a header: rows stay in the loaded order.
  horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(32);
  QHeaderView* header = horizontalHeader();
  for (int i = 0; i < kColumnCount; ++i) setColumnWidth(i, kColumns[i].width);
  header->setSectionResizeMode(0, QHeaderView::Fixed);
  for (int i = 1; i < kColumnCount; ++i) header->setSectionResizeMode(i, QHeaderView::Interactive);
  header->setStretchLastSection(true);
  setStyleSheet(QStringLiteral(
      "QTableWidget { gridline-color: #3a3a3a; background-color: #2b2b2b; alternate-background-color: #323232;"
      " border: none; }"
      "QTableWidget::item:selected { background-color: #0d47a1; }"
      "QHeaderView::section { background-color: #1e1e1e; padding: 8px; border: 1px solid #3a3a3a;"
      " color: #e0e0e0; }"));
  // Bold through the header's own font rather than the sheet: the header elides its texts with
  // its own font, and a bolder one drawn from the sheet would overflow and be cut at both ends.
  QFont bold = header->font();
  bold.setBold(true);
  header->setFont(bold);
  // The order matters from here: widen the columns for the bold font, let saved widths override
  // that, then cut the texts to the final widths.
  fit_header_texts();
  load_column_widths();
  for (int i = 0; i < kColumnCount; ++i) elide_header_text(i);
  // Connected last so that the width changes made while building are not written to the settings.
  // From here on a resize, including one made by fit_header_texts, saves the widths.
  connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int) {
    elide_header_text(column);
    save_column_widths();
  });
}

// Section hints are measured from the texts the header items hold at that moment, so this must run
// while they are whole, as retranslate does before it cuts them. Column 0 keeps its fixed width.
void JobsTableWidget::fit_header_texts() {
  QHeaderView* header = horizontalHeader();
  // Applies the style sheet first; without it the hints could miss the section padding.
  header->ensurePolished();
  for (int i = 1; i < kColumnCount; ++i)
    if (columnWidth(i) < header->sectionSizeHint(i)) setColumnWidth(i, header->sectionSizeHint(i));
}

// The header itself does not elide a text that is too wide for its section under a style
// sheet; it clips it on both sides. So a narrow section gets the text cut at its end.
void JobsTableWidget::elide_header_text(int column) {
  QTableWidgetItem* item = horizontalHeaderItem(column);
  if (!item || column >= header_texts_.size()) return;
  const QString& whole = header_texts_.at(column);
  QHeaderView* header = horizontalHeader();
  header->ensurePolished();
  // The whole text goes back before measuring. A hint taken from an already cut text would be too
  // small, and the column would never regain its full title when widened.
  if (item->text() != whole) item->setText(whole);
  const int needed = header->sectionSizeHint(column);
  if (header->sectionSize(column) >= needed) {
    item->setToolTip(QString());
    return;
  }
  // What the section needs besides its text: padding, border, sort indicator.
  const QFontMetrics metrics = header->fontMetrics();
  // With a hint of 140 px for a text 110 px wide, 30 px go to the surroundings, so a section of
  // 100 px leaves 70 px for the text.
  const int room = header->sectionSize(column) - (needed - metrics.horizontalAdvance(whole));
  const QString shown = metrics.elidedText(whole, Qt::ElideRight, room);
  if (item->text() != shown) item->setText(shown);
  item->setToolTip(shown == whole ? QString() : whole);
}

void JobsTableWidget::retranslate() {
  QStringList labels;
  for (const auto& c : kColumns) labels << get_tr(QLatin1String(c.key), QString::fromUtf8(c.fallback));
  header_texts_ = labels;
  setHorizontalHeaderLabels(labels);
  fit_header_texts();
  for (int i = 0; i < kColumnCount; ++i) elide_header_text(i);
  // Rows are rebuilt so that the status words follow the new language; the check marks are lost
  // with the old cells. A copy is passed because load_jobs takes a reference and assigns it to
  // jobs_.
  if (!jobs_.isEmpty()) load_jobs(QList<QVariantMap>(jobs_));
}

QString JobsTableWidget::status_key(const QVariantMap& job) {
  // Without a status the flag decides: is_active 1 gives "in_delivery", otherwise "completed". A
  // stored "In_Progress" also ends as "in_delivery", while "active" stays as it is.
  QString status = text_of(job, "status");
  if (status.isEmpty())
    status = truthy_flag(job.value(QStringLiteral("is_active"))) ? QStringLiteral("in_delivery")
                                                                  : QStringLiteral("completed");
  status = status.toLower();
  if (status == QLatin1String("in_progress")) status = QStringLiteral("in_delivery");
  return status;
}

QString JobsTableWidget::game_documents_folder() {
  // The player's choice in the folders dialog first, then where the game keeps it by default.
  if (const auto chosen = chosen_documents_folder(QStringLiteral("ETS2")); chosen && QDir(*chosen).exists())
    return *chosen;
  // The first root that really contains the game folder wins. If none does, the empty result makes
  // profile_display look the name up without a folder.
  for (const auto& root : platform::documents_roots()) {
    const QString folder = QDir(QString::fromStdString(root)).filePath(QStringLiteral("Euro Truck Simulator 2"));
    if (QDir(folder).exists()) return folder;
  }
  return QString();
}

// Looks each id up at most once in the widget's life, so many rows of one profile cost a single
// lookup. A failed lookup is remembered too: the id itself is cached and shown on later loads.
QString JobsTableWidget::profile_display(const QString& profile_id) {
  if (const auto it = profile_cache_.constFind(profile_id); it != profile_cache_.constEnd() && it->has_value())
    return **it;
  ProfileNameCache lookup_cache;
  std::optional<QString> name;
  // A failing lookup must not stop the table from loading, so the error is logged and the row
  // falls back to the id.
  try {
    const QString folder = game_documents_folder();
    name = get_profile_name_cached(profile_id, lookup_cache,
                                   folder.isEmpty() ? std::nullopt : std::optional<QString>(folder));
  } catch (const std::exception& e) {
    qCWarning(lc_jobs_table).noquote() << "[Stats] Error getting profile name: " + QString::fromUtf8(e.what());
  }
  const QString shown = name && !name->isEmpty() ? *name : profile_id;
  profile_cache_.insert(profile_id, shown);
  return shown;
}

// Builds all cells of one row. Sorting has to be off while it runs, because it addresses the row
// by number from the first cell to the last.
void JobsTableWidget::fill_row(int row, int job_index, const QString& current_profile) {
  const QVariantMap& job = jobs_.at(job_index);
  // setItem hands the item to the table, which then owns it; the returned pointer is only for
  // styling and extra data.
  auto put = [&](int col, const QString& text, bool centred = false) {
    auto* item = new SortItem(text);
    if (centred) item->setTextAlignment(Qt::AlignCenter);
    setItem(row, col, item);
    return item;
  };

  auto* check = new SortItem();
  check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
  check->setCheckState(Qt::Unchecked);
  check->setData(kJobIndexRole, job_index);
  setItem(row, 0, check);

  put(1, text_of(job, "id"), true);

  const QString profile_id = text_of(job, "profile_id");
  if (profile_id.isEmpty()) {
    put(2, QStringLiteral("—"));
  } else {
    const QString shown = profile_display(profile_id);
    auto* item = put(2, shown);
    if (!current_profile.isEmpty() && profile_id == current_profile) {
      QFont f = item->font();
      f.setBold(true);
      item->setFont(f);
      item->setForeground(QColor(QStringLiteral("#1890ff")));
    } else if (shown == profile_id) {
      // Grey marks a profile for which nothing better than its id was found.
      item->setForeground(QColor(QStringLiteral("#aaaaaa")));
    }
  }

  const QString key = status_key(job);
  // Known keys get a translated word. Another status is shown as stored with its case adjusted, so
  // "ON HOLD" reads "On hold".
  QString status_text;
  if (key == QLatin1String("pending"))
    status_text = get_tr(QStringLiteral("ui.stats.status_waiting"), QStringLiteral("Oczekujące"));
  else if (key == QLatin1String("cancelled"))
    status_text = get_tr(QStringLiteral("ui.stats.status_cancelled"), QStringLiteral("Anulowane"));
  else if (key == QLatin1String("completed"))
    status_text = get_tr(QStringLiteral("ui.stats.status_completed"), QStringLiteral("Dostarczono"));
  else if (key == QLatin1String("in_delivery"))
    status_text = get_tr(QStringLiteral("ui.stats.status_in_delivery"), QStringLiteral("W trasie"));
  else
    status_text = capitalized(text_of(job, "status").isEmpty() ? key : text_of(job, "status"));
  auto* status = put(3, status_text);
  // row_passes filters by this key, which is the same in each language, while the cell shows the
  // translated word.
  status->setData(kSortRole, key);
  // The sort role holds the key; the item still shows its own text.
  status->setText(status_text);
  if (key == QLatin1String("in_delivery")) {
    QFont f = status->font();
    f.setBold(true);
    status->setFont(f);
    status->setForeground(QColor(QStringLiteral("#1890ff")));
  } else if (key == QLatin1String("cancelled")) {
    status->setForeground(QColor(QStringLiteral("#ff4d4f")));
  } else if (key == QLatin1String("completed")) {
    status->setForeground(QColor(QStringLiteral("#52c41a")));
  }

  put(4, text_of(job, "source_city"));
  put(5, text_of(job, "destination_city"));
  put(6, text_of(job, "cargo"));

  auto numeric = [&](int col, double value, int decimals) {
    auto* item = put(col, QString::number(value, 'f', decimals), true);
    // Sorting uses the unrounded value: 12.341 and 12.344 both read "12.34" yet keep their order,
    // and 9 comes before 10.
    item->setData(kSortRole, value);
    return item;
  };
  // 21500 kg gives 21.50 t and the top colour; exactly 10000 kg already counts as the middle band.
  // A weight of 0, as for a missing field, keeps the default colour.
  const double tonnes = number_or_zero(job.value(QStringLiteral("cargo_mass_kg"))) / 1000.0;
  auto* weight = numeric(7, tonnes, 2);
  if (tonnes >= 20.0)
    weight->setForeground(QColor(QStringLiteral("#9C27B0")));
  else if (tonnes >= 10.0)
    weight->setForeground(QColor(QStringLiteral("#FF9800")));
  else if (tonnes > 0.0)
    weight->setForeground(QColor(QStringLiteral("#52c41a")));

  const double distance = history::row_distance_km(job);
  numeric(8, distance, 0);

  const double max_speed = number_or_zero(job.value(QStringLiteral("max_speed_kmh")));
  auto* speed = numeric(9, max_speed, 0);
  speed->setForeground(QColor(max_speed > 100.0  ? QStringLiteral("#ff4d4f")
                              : max_speed > 80.0 ? QStringLiteral("#faad14")
                                                 : QStringLiteral("#52c41a")));

  const double duration = number_or_zero(job.value(QStringLiteral("duration_minutes")));
  // 300 km in 240 minutes gives 300 / 4 = 75. When duration or distance is not positive, the
  // figure is an estimate of 80% of the top speed, so 90 gives 72.
  const double avg = duration > 0.0 && distance > 0.0 ? distance / (duration / 60.0) : max_speed * 0.8;
  numeric(10, avg, 0);

  QString date;
  // The first filled date wins, so an unfinished job shows its start. If all three are empty, the
  // formatter returns the dash. The year-first text also sorts by time.
  for (const char* k : {"completed_at", "started_at", "created_at"}) {
    date = text_of(job, k);
    if (!date.isEmpty()) break;
  }
  put(11, format_stored_date(date));
}

void JobsTableWidget::load_jobs(const QList<QVariantMap>& jobs) {
  jobs_ = jobs;
  const QString current_profile = get_state().profile_id();
  // With sorting on, a row could move as soon as its sort cell is set, and the remaining cells
  // would land in another row.
  setSortingEnabled(false);
  clearContents();
  setRowCount(static_cast<int>(jobs_.size()));
  for (int i = 0; i < jobs_.size(); ++i) fill_row(i, i, current_profile);
  setSortingEnabled(true);  // sorts by the header's current column, if the user chose one
  // Comes after the sort because rows are hidden by number. The stored status word and search text
  // are applied to the new rows.
  apply_filters();
  qCDebug(lc_jobs_table).noquote() << "Loaded " + QString::number(jobs_.size()) + " jobs into table.";
}

bool JobsTableWidget::row_passes(int row) const {
  const QTableWidgetItem* status = item(row, 3);
  QString key = status ? status->data(kSortRole).toString() : QString();
  // A cell without a key is judged by its shown text instead.
  if (key.isEmpty() && status) key = status->text().toLower();
  bool status_ok = true;
  // "active" accepts two keys, as status_key folds only "in_progress" into "in_delivery". A word
  // outside these three is compared with the key directly, so "cancelled" shows just cancelled
  // jobs.
  if (status_word_ == QLatin1String("active"))
    status_ok = key == QLatin1String("in_delivery") || key == QLatin1String("active");
  else if (status_word_ == QLatin1String("completed"))
    status_ok = key == QLatin1String("completed");
  else if (status_word_ != QLatin1String("all"))
    status_ok = key == status_word_;
  if (!status_ok) return false;
  if (search_text_.isEmpty()) return true;
  // The search runs over the shown texts of all columns, so it finds translated status words and
  // formatted dates, and "75" may match an id as well as a speed.
  for (int c = 0; c < kColumnCount; ++c) {
    const QTableWidgetItem* cell = item(row, c);
    if (cell && cell->text().toLower().contains(search_text_)) return true;
  }
  return false;
}

void JobsTableWidget::apply_filters() {
  // Rows are hidden, not removed, so their check marks outlast a filter change.
  for (int r = 0; r < rowCount(); ++r) setRowHidden(r, !row_passes(r));
}

void JobsTableWidget::filter_by_status(const QString& word) {
  status_word_ = word.isEmpty() ? QStringLiteral("all") : word;
  apply_filters();
}

void JobsTableWidget::filter_by_text(const QString& text) {
  // Lower-cased here once; row_passes lowers the cell text and relies on this side being done.
  search_text_ = text.toLower();
  apply_filters();
}

QList<QVariantMap> JobsTableWidget::get_selected_jobs() const {
  QList<QVariantMap> out;
  for (int r = 0; r < rowCount(); ++r) {
    const QTableWidgetItem* check = item(r, 0);
    if (!check || check->checkState() != Qt::Checked) continue;
    bool ok = false;
    // The index comes from the cell, not from the row number, so the right record is found after a
    // sort.
    const int index = check->data(kJobIndexRole).toInt(&ok);
    if (ok && index >= 0 && index < jobs_.size()) out << jobs_.at(index);
  }
  return out;
}

// Removes nothing itself. It emits the id and active state of each checked record, and the rows
// stay until a new list is loaded.
void JobsTableWidget::delete_selected() {
  const QList<QVariantMap> selected = get_selected_jobs();
  if (selected.isEmpty()) {
    get_notifications().show_warning(
        get_tr(QStringLiteral("ui.stats.msg_no_selection"),
               QStringLiteral("Nie zaznaczono żadnych zleceń do usunięcia")));
    return;
  }
  QVariantList items;
  for (const QVariantMap& job : selected) {
    bool ok = false;
    const qint64 id = job.value(QStringLiteral("id")).toLongLong(&ok);
    // A record whose id is not a whole number cannot be named in the request and is left out; if
    // none remains, no signal is sent.
    if (!ok) continue;
    items << QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("is_active"), counts_as_active(job)}};
  }
  if (!items.isEmpty()) emit jobs_deleted(items);
}

// Exports what the user sees: the rows left by the filters, in their current order and with the
// cell texts as shown. Check marks play no part.
bool JobsTableWidget::export_to_csv(const QString& path) const {
  // Columns whose cells are free text from the game or the profile (the others are numbers,
  // dates and fixed words).
  static const QList<int> text_columns = {2, 3, 4, 5, 6};
  auto line = [&](const QStringList& cells) {
    QStringList fields;
    // The position in the list decides whether a cell counts as text, so callers must pass every
    // column in order.
    for (int c = 0; c < cells.size(); ++c) fields << csv_field(cells.at(c), text_columns.contains(c));
    return (fields.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
  };
  QByteArray out = line(column_names());
  for (int r = 0; r < rowCount(); ++r) {
    if (isRowHidden(r)) continue;
    QStringList cells;
    // The check column is written as an empty field, which keeps the values lined up under the
    // header names.
    for (int c = 0; c < kColumnCount; ++c) cells << (c == 0 || !item(r, c) ? QString() : item(r, c)->text());
    out += line(cells);
  }
  QString error;
  // The whole content is built in memory first and handed over in one call. A failure is logged
  // here and returned, so that the page can tell the user.
  if (!write_file_whole(path, out, FileDurability::synced, &error)) {
    qCCritical(lc_jobs_table).noquote() << "Error exporting to CSV: " + error;
    return false;
  }
  return true;
}

// Runs on each section resize, so dragging a header edge calls it repeatedly. Column 0 has a fixed
// width and is not stored.
void JobsTableWidget::save_column_widths() {
  QSettings settings(QStringLiteral("Nimbrel"), QStringLiteral("HalvPro"));
  for (int i = 1; i < kColumnCount; ++i)
    settings.setValue(QStringLiteral("ui/stats_table/col_width_%1").arg(i), columnWidth(i));
  settings.sync();
}

void JobsTableWidget::load_column_widths() {
  // A resize signal would run save_column_widths and overwrite stored widths not yet read. With
  // signals blocked the header texts are not cut again either, so the caller does that afterwards,
  // as the constructor does.
  QSignalBlocker block(horizontalHeader());
  QSettings settings(QStringLiteral("Nimbrel"), QStringLiteral("HalvPro"));
  for (int i = 1; i < kColumnCount; ++i) {
    const QString text = settings.value(QStringLiteral("ui/stats_table/col_width_%1").arg(i)).toString();
    if (text.isEmpty()) continue;
    bool ok = false;
    const int width = text.toInt(&ok);
    // Missing, unreadable or zero entries leave the column at the width it already has; a zero
    // width would make it disappear.
    if (ok && width != 0) setColumnWidth(i, width);
  }
}

}  // namespace halv
