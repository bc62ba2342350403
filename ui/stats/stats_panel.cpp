/*
 * Builds a page with two tabs, key figures and a table of unfinished jobs, and turns the values
 * handed to it into shown text. The constructor makes the widgets once and ends with retranslate,
 * which fills in the title, captions, tab texts and headers. update_stats writes to the value
 * labels by position, so the order of kFigures ties together the captions, the labels and the
 * indexes used there. update_incomplete_jobs empties the table and fills it again on each call,
 * taking cell texts from route_text, date_text and reason_text. The column widths are fitted anew
 * after a fill, a language change or a resize.
 */
#include "ui/stats/stats_panel.h"
#include "ui/built_in_place.h"

#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/shown_words.h"
#include "app/translations.h"
#include "ui/history/job_row_format.h"
#include "ui/resource_paths.h"

namespace halv {

namespace {

using history::format_grouped;
using history::number_or_zero;

// Keys are plain ASCII, but the fallbacks hold Polish letters and emoji, so they must be read as
// UTF-8.
QString tr_text(const char* key, const char* fallback) {
  return get_tr(QLatin1String(key), QString::fromUtf8(fallback));
}

// One translated caption. For a figure, start is the value shown until the first update_stats, and
// colour goes into the value's style; the table columns leave both empty.
struct Figure {
  const char* key;
  const char* caption;
  const char* start;
  const char* colour;
};
// The order is binding: entries 0 to 4 form the monthly frame and 5 to 8 the total frame, and
// update_stats addresses the labels by the same numbers. An entry put in the middle shifts all
// later indexes there and the ranges passed to frame.
const Figure kFigures[9] = {
    {"ui.stats.monthly_distance", "Dystans miesięczny:", "0 km", "#4CAF50"},
    {"ui.stats.monthly_total_jobs", "Łączne zlecenia:", "0", "#00D4FF"},
    {"ui.stats.monthly_rank", "Ranga:", "—", "#FF9800"},
    {"ui.stats.monthly_avg_speed", "Średnia prędkość:", "0 km/h", "#FFD700"},
    {"ui.stats.monthly_total_cargo", "Suma tonażu:", "0 t", "#9C27B0"},
    {"ui.stats.total_distance", "Całkowity dystans:", "0 km", "#4CAF50"},
    {"ui.stats.total_jobs", "Łączne zlecenia:", "0", "#00D4FF"},
    {"ui.stats.total_avg_speed", "Średnia prędkość:", "0 km/h", "#FFD700"},
    {"ui.stats.total_cargo", "Suma tonażu:", "0 t", "#9C27B0"},
};
// In column order. The column numbers in update_incomplete_jobs and the two stretched columns (0
// and 6) in fit_incomplete_columns rely on it, as does the table's column count of 7.
const Figure kColumns[7] = {
    {"ui.stats.table_col_route", "Trasa", "", ""},           {"ui.stats.table_col_cargo", "Ładunek", "", ""},
    {"ui.stats.table_col_distance", "Dystans (km)", "", ""}, {"ui.stats.table_col_max_speed", "Max Prędkość", "", ""},
    {"ui.stats.table_col_status", "Status", "", ""},         {"ui.stats.table_col_date", "Data", "", ""},
    {"ui.stats.table_col_reason", "Powód", "", ""},
};

// A missing key yields an invalid variant, which also counts as null, so callers need to test only
// for an empty string.
QString text_of(const QVariantMap& job, const char* key) {
  const QVariant v = job.value(QLatin1String(key));
  return v.isNull() ? QString() : v.toString();
}

// Letter case does not matter, and a record with a missing or empty status counts as "unknown",
// hence as not cancelled.
bool is_cancelled(const QVariantMap& job) {
  return (text_of(job, "status").isEmpty() ? QStringLiteral("unknown") : text_of(job, "status")).toLower() ==
         QLatin1String("cancelled");
}

// Takes out the grouping commas, so "1,234" would be shown as "1234 km/h".
QString speed_text(double kmh) { return format_grouped(kmh, 0).remove(QLatin1Char(',')) + QStringLiteral(" km/h"); }

}  // namespace

StatsPanel::StatsPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("StatsPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(10);

  auto* title_row = new QHBoxLayout();
  auto* icon = new QLabel(this);
  const QPixmap pixmap(get_icons_path() + QStringLiteral("/stats.png"));
  // An image that cannot be loaded gives a null pixmap; the icon label then stays empty and the
  // page is built all the same.
  if (!pixmap.isNull()) icon->setPixmap(pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("DashboardTitle"));
  title_->setFont(QFont(QStringLiteral("Segoe UI"), 16, QFont::Bold));
  title_->setStyleSheet(QStringLiteral("padding: 5px 0px;"));
  title_row->addWidget(icon);
  title_row->addWidget(title_, 1);
  layout->addLayout(title_row);

  tabs = new QTabWidget(this);
  tabs->setStyleSheet(QStringLiteral(
      "QTabWidget::pane { border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 8px;"
      " background: rgba(20, 20, 30, 0.6); }"
      "QTabBar::tab { background: #333; color: #CCC; padding: 10px 20px; border-top-left-radius: 6px;"
      " border-top-right-radius: 6px; }"
      "QTabBar::tab:selected { background: rgba(0, 180, 255, 0.3); color: white; }"
      "QTabBar::tab:hover { background: rgba(0, 180, 255, 0.2); }"));

  auto* figures = new QWidget(tab_page_parent(tabs));
  auto* fl = new QVBoxLayout(figures);
  fl->setContentsMargins(10, 10, 10, 10);
  fl->setSpacing(15);
  // The heading label is kept in no member, so retranslate does not reach it; it is one of the
  // texts built once that retranslate_texts looks after.
  auto section = [&](const char* key, const char* fallback, const char* colour) {
    auto* l = new QLabel(tr_text(key, fallback), figures);
    l->setFont(QFont(QStringLiteral("Segoe UI"), 14, QFont::Bold));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    fl->addWidget(l);
  };
  // Lays out kFigures entries first to first + count - 1 as rows of caption and value, and appends
  // both labels to the lists. The calls must therefore come in table order: after frame(0, 5) and
  // frame(5, 4), values[5] is the total distance.
  auto frame = [&](int first, int count, const QString& style) {
    auto* f = new QFrame(figures);
    f->setObjectName(QStringLiteral("GlassPanel"));
    f->setFrameShape(QFrame::StyledPanel);
    if (!style.isEmpty()) f->setStyleSheet(style);
    auto* grid = new QGridLayout(f);
    grid->setSpacing(10);
    for (int i = 0; i < count; ++i) {
      const Figure& fig = kFigures[first + i];
      // Left empty here; retranslate fills it through the caption's index in kFigures.
      auto* caption = new QLabel(f);
      caption->setStyleSheet(QStringLiteral("color: #CCC; font-size: 14px; font-weight: 600;"));
      auto* value = new QLabel(QString::fromUtf8(fig.start), f);
      value->setStyleSheet(
          QStringLiteral("color: %1; font-size: 18px; font-weight: bold;").arg(QLatin1String(fig.colour)));
      grid->addWidget(caption, i, 0);
      grid->addWidget(value, i, 1);
      captions_ << caption;
      values << value;
    }
    fl->addWidget(f);
  };
  section("ui.stats.monthly_title", "📅 Statystyki Miesięczne", "#00D4FF");
  frame(0, 5, QString());
  section("ui.stats.total_stats_ranking_only", "🏆 Statystyki Całkowite (Tylko Rankingowe)", "#FFD700");
  // QLabel derives from QFrame, so without the object name in the selector the gold tint and
  // border would also land on each label inside the frame.
  frame(5, 4,
        QStringLiteral("QFrame#GlassPanel { background: rgba(255, 215, 0, 0.05);"
                       " border: 1px solid rgba(255, 215, 0, 0.2); }"));
  // Takes up the spare height, so the two frames keep their natural size at the top of the tab.
  fl->addStretch();
  tabs->addTab(figures, QString());

  auto* incomplete = new QWidget(tab_page_parent(tabs));
  auto* il = new QVBoxLayout(incomplete);
  il->setContentsMargins(10, 10, 10, 10);
  il->setSpacing(10);
  auto* heading = new QLabel(tr_text("ui.stats.incomplete_jobs_info", "⏳ Nieukończone zlecenia (aktywne i anulowane)"),
                             incomplete);
  heading->setFont(QFont(QStringLiteral("Segoe UI"), 12, QFont::Bold));
  heading->setStyleSheet(QStringLiteral("color: #FF9800;"));
  il->addWidget(heading);
  incomplete_table = new QTableWidget(0, 7, incomplete);
  // Widths follow the texts (fit_incomplete_columns); a resize of the table spreads them anew.
  incomplete_table->viewport()->installEventFilter(this);
  incomplete_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  incomplete_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Rows are filled by number; with sorting on, a row could move as soon as one of its cells is
  // set and the remaining cells would go to another job.
  incomplete_table->setSortingEnabled(false);
  incomplete_table->verticalHeader()->setVisible(false);
  incomplete_table->setStyleSheet(QStringLiteral(
      "QTableWidget { background: rgba(20, 20, 30, 0.6); border: 1px solid rgba(255, 152, 0, 0.3);"
      " border-radius: 8px; gridline-color: rgba(255, 152, 0, 0.2);"
      // The gold goes on the table, not on its items: a colour on ::item would win over the
      // red and cyan that single cells carry.
      " color: #FFD700; }"
      "QTableWidget::item { padding: 8px; }"
      "QTableWidget::item:selected { background: rgba(255, 152, 0, 0.3); color: white; }"
      // The translucent amber sections sit on a dark header, so their white text stays readable.
      "QHeaderView { background: rgb(20, 20, 30); }"
      "QHeaderView::section { background: rgba(255, 152, 0, 0.3); color: white; font-weight: bold;"
      " padding: 8px; border: none; }"));
  il->addWidget(incomplete_table, 1);
  // Shown in place of rows when the job list is empty; update_incomplete_jobs switches it on and
  // off.
  empty_note = new QLabel(tr_text("ui.stats.no_incomplete_jobs", "Brak nieukończonych zleceń"), incomplete);
  empty_note->setAlignment(Qt::AlignCenter);
  empty_note->setStyleSheet(QStringLiteral("color: #888; font-style: italic;"));
  il->addWidget(empty_note);
  tabs->addTab(incomplete, QString());

  // The tabs take the page's free height, so the table shows as many rows as fit.
  layout->addWidget(tabs, 1);
  // Comes last because it touches the title, both tabs, the table and the note, which must all
  // exist by then.
  retranslate();
}

// Watches the viewport and not the panel, so a vertical scroll bar that appears or goes, and so
// changes the usable width, also leads to a new fit. The event is only observed and goes on to its
// normal handling.
bool StatsPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == incomplete_table->viewport() && event->type() == QEvent::Resize) fit_incomplete_columns();
  return QWidget::eventFilter(watched, event);
}

// Every column as wide as its widest text or header; room left over goes to the route and the
// reason. A table too narrow for the texts scrolls rather than cutting them.
void StatsPanel::fit_incomplete_columns() {
  // Also undoes the widening of the previous pass, so the sum below counts natural widths and the
  // columns do not grow from one fit to the next.
  incomplete_table->resizeColumnsToContents();
  int used = 0;
  for (int c = 0; c < incomplete_table->columnCount(); ++c) used += incomplete_table->columnWidth(c);
  const int room = incomplete_table->viewport()->width() - used;
  if (room <= 0) return;
  incomplete_table->setColumnWidth(0, incomplete_table->columnWidth(0) + room / 2);
  // Takes the remainder, so an odd width loses no pixel: with 101 to spare the route gets 50 and
  // the reason 51.
  incomplete_table->setColumnWidth(6, incomplete_table->columnWidth(6) + room - room / 2);
}

// Sets only fixed texts. Rows already in the table are not rebuilt here, so their status and
// reason words come from the last update_incomplete_jobs.
void StatsPanel::retranslate() {
  title_->setText(tr_text("ui.stats.title", "Statystyki"));
  for (int i = 0; i < captions_.size(); ++i) captions_[i]->setText(tr_text(kFigures[i].key, kFigures[i].caption));
  tabs->setTabText(0, tr_text("ui.stats.tab_completed", "✅ Ukończone"));
  tabs->setTabText(1, tr_text("ui.stats.tab_incomplete", "⏳ Nieukończone"));
  QStringList headers;
  for (const auto& c : kColumns) headers << tr_text(c.key, c.caption);
  incomplete_table->setHorizontalHeaderLabels(headers);
  // Header words differ in length between languages, so the old widths may no longer suit.
  fit_incomplete_columns();
  if (empty_note->isVisible())
    empty_note->setText(tr_text("ui.stats.no_incomplete_jobs", "Brak nieukończonych zleceń"));
}

// The first five arguments fill the monthly rows and the last four the total rows, in kFigures
// order. Distances are shown without decimals and cargo with one.
void StatsPanel::update_stats(double distance_km, int jobs, const QString& rank, double avg_speed_kmh,
                              double total_cargo_tons, double total_distance_km, int total_jobs,
                              double total_avg_speed_kmh, double total_cargo_tons_all) {
  values[0]->setText(format_grouped(distance_km, 0) + QStringLiteral(" km"));
  values[1]->setText(QString::number(jobs));
  // No rank gives the same dash the label starts with.
  values[2]->setText(rank.isEmpty() ? QStringLiteral("—") : rank);
  values[3]->setText(speed_text(avg_speed_kmh));
  values[4]->setText(format_grouped(total_cargo_tons, 1) + QStringLiteral(" t"));
  values[5]->setText(format_grouped(total_distance_km, 0) + QStringLiteral(" km"));
  values[6]->setText(QString::number(total_jobs));
  values[7]->setText(speed_text(total_avg_speed_kmh));
  values[8]->setText(format_grouped(total_cargo_tons_all, 1) + QStringLiteral(" t"));
}

// Each missing city becomes a question mark on its own: a record with only the destination
// "Berlin" reads "? → Berlin".
QString StatsPanel::route_text(const QVariantMap& job) {
  QString from = text_of(job, "source_city"), to = text_of(job, "destination_city");
  if (from.isEmpty()) from = QStringLiteral("?");
  if (to.isEmpty()) to = QStringLiteral("?");
  return from + QStringLiteral(" → ") + to;
}

QString StatsPanel::date_text(const QVariantMap& job) {
  // A cancellation carries no start time of its own: it shows when it was cancelled, else when
  // the job was created.
  if (is_cancelled(job)) {
    // The first field with a text wins: with completed_at empty and created_at filled, created_at
    // is shown. The dash appears only when all three are empty.
    for (const char* k : {"completed_at", "created_at", "started_at"})
      if (!text_of(job, k).isEmpty()) return history::format_stored_date(text_of(job, k));
    return QStringLiteral("—");
  }
  // An empty start time is passed on as it is, so format_stored_date decides what the cell shows
  // then.
  return history::format_stored_date(text_of(job, "started_at"));
}

// Gives an empty text for a job that is not cancelled and a dash for a cancelled one without a
// reason. The known English phrases are looked for anywhere in the stored reason, with exact
// letter case, so "Speed limit violated: 120" still maps to the short translated text.
QString StatsPanel::reason_text(const QVariantMap& job) {
  if (!is_cancelled(job)) return QString();
  const QString reason = text_of(job, "cancellation_reason");
  if (reason.contains(QLatin1String("Speed limit violated"))) return tr_text("ui.stats.reason_speed", "Przekroczono prędkość");
  if (reason.contains(QLatin1String("Teleportation detected")))
    return tr_text("ui.stats.reason_teleport", "Wykryto teleportację");
  if (reason.contains(QLatin1String("User cancelled"))) return tr_text("ui.stats.reason_user", "Anulowano w grze");
  // The records' other reason words (a replaced job, one cancelled while the program was off),
  // in the chosen language.
  if (std::optional<QString> shown = cancellation_reason_in_language(reason); shown && !shown->isEmpty()) {
    (*shown)[0] = shown->at(0).toUpper();
    return *shown;
  }
  // An unrecognised reason is shown as stored, cut to its first 30 characters so that one long
  // record does not stretch the column; a shorter one stays whole.
  return reason.isEmpty() ? QStringLiteral("—") : reason.left(30);
}

void StatsPanel::update_incomplete_jobs(const QList<QVariantMap>& jobs) {
  // Dropping the rows deletes their items too, so no text or colour of the previous list is left
  // behind.
  incomplete_table->setRowCount(0);
  if (jobs.isEmpty()) {
    // Set at each showing, because retranslate passes over the note while it is hidden and the
    // language may have changed since.
    empty_note->setText(tr_text("ui.stats.no_incomplete_jobs", "Brak nieukończonych zleceń"));
    empty_note->show();
    return;
  }
  empty_note->hide();
  // setItem works only on rows that exist, so the count is set before the loop.
  incomplete_table->setRowCount(static_cast<int>(jobs.size()));
  for (int r = 0; r < jobs.size(); ++r) {
    const QVariantMap& job = jobs.at(r);
    // The table takes ownership of the item; the returned pointer is only for colouring the cell.
    auto put = [&](int c, const QString& text) {
      auto* item = new QTableWidgetItem(text);
      incomplete_table->setItem(r, c, item);
      return item;
    };
    put(0, route_text(job));
    put(1, text_of(job, "cargo").isEmpty() ? QStringLiteral("—") : text_of(job, "cargo"));
    // The column header carries the unit, so the cell is a bare number without grouping commas.
    put(2, format_grouped(history::row_distance_km(job), 0).remove(QLatin1Char(',')));
    const double max_speed = number_or_zero(job.value(QStringLiteral("max_speed_kmh")));
    auto* speed = put(3, speed_text(max_speed));
    // Compares the number and not its shown text: 100.0 keeps the table's gold, 100.5 turns red.
    if (max_speed > 100.0) speed->setForeground(QColor(QStringLiteral("#ff4d4f")));

    // Lower case lets "Active" match "active". A missing status becomes "unknown", which none of
    // the branches names, so it is shown through capitalized like any other unlisted word.
    const QString status = (text_of(job, "status").isEmpty() ? QStringLiteral("unknown") : text_of(job, "status")).toLower();
    QString status_text;
    if (status == QLatin1String("active"))
      status_text = tr_text("ui.stats.status_active", "🔵 Aktywne");
    else if (status == QLatin1String("in_progress"))
      status_text = tr_text("ui.stats.status_in_progress", "🔵 W trakcie");
    else if (status == QLatin1String("in_delivery"))
      status_text = tr_text("ui.stats.status_in_delivery", "🚚 W trasie");
    else if (status == QLatin1String("waiting_for_loading"))
      status_text = tr_text("ui.stats.status_waiting", "⏳ Oczekuje");
    else if (status == QLatin1String("cancelled"))
      status_text = tr_text("ui.stats.status_cancelled", "❌ Anulowane");
    else
      status_text = history::capitalized(status);
    auto* st = put(4, status_text);
    const bool blue = status == QLatin1String("active") || status == QLatin1String("in_progress") ||
                      status == QLatin1String("in_delivery");
    // Red for cancelled and cyan for the three running states; a job waiting for loading or with
    // an unlisted status gets the table's own gold.
    st->setForeground(QColor(status == QLatin1String("cancelled") ? QStringLiteral("#ff4d4f")
                             : blue                               ? QStringLiteral("#00D4FF")
                                                                  : QStringLiteral("#FFD700")));
    put(5, date_text(job));
    put(6, reason_text(job));
  }
  // Once after the last row, since fitting measures the texts of the table and would be wasted
  // work inside the loop.
  fit_incomplete_columns();
}

}  // namespace halv
