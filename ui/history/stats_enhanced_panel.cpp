/*
 * Builds the job history page around the jobs table: a summary on top, a search and status filter,
 * buttons for checking, exporting and deleting, and a box for ending an active job by hand.
 * load_jobs passes the records to the table and sums them for the summary. Actions work on the
 * table's check marks. The panel changes no record itself: ending a job leaves as a signal with
 * the job's UUID, and a delete request from the table is only logged and announced here.
 */
#include "ui/history/stats_enhanced_panel.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/notifications.h"
#include "app/translations.h"
#include "ui/history/job_row_format.h"
#include "ui/resource_paths.h"

Q_LOGGING_CATEGORY(lc_history_page, "stats_enhanced")

namespace halv {

namespace {

// The fallbacks are decoded as UTF-8, which keeps their Polish letters and symbols intact.
QString tr_text(const char* key, const char* fallback) {
  return get_tr(QLatin1String(key), QString::fromUtf8(fallback));
}

const QString kFinishStyle = QStringLiteral(
    "QPushButton { background-color: #135200; border: 1px solid #237804; color: white; font-weight: bold;"
    " padding: 8px 15px; border-radius: 4px; }"
    "QPushButton:hover { background-color: #237804; border-color: #389e0d; }"
    "QPushButton:pressed { background-color: #092b00; }");
const QString kCancelStyle = QStringLiteral(
    "QPushButton { background-color: #5c0011; border: 1px solid #820014; color: white; font-weight: bold;"
    " padding: 8px 15px; border-radius: 4px; }"
    "QPushButton:hover { background-color: #820014; border-color: #a8071a; }"
    "QPushButton:pressed { background-color: #2a0005; }");
const QString kDeleteStyle = QStringLiteral(
    "QPushButton { color: #ff4d4f; font-weight: bold; border: 1px solid rgba(255, 77, 79, 0.4);"
    " background-color: rgba(255, 77, 79, 0.1); border-radius: 8px; padding: 5px 10px; }"
    "QPushButton:hover { background-color: rgba(255, 77, 79, 0.2); border-color: rgba(255, 77, 79, 0.8); }");

}  // namespace

StatsEnhancedPanel::StatsEnhancedPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("StatsEnhancedPanel"));
  auto* layout = new QVBoxLayout(this);

  auto* title_row = new QHBoxLayout();
  auto* icon = new QLabel(this);
  const QPixmap pixmap(get_icons_path() + QStringLiteral("/history.png"));
  // If the icon cannot be loaded the label stays empty; scaling a null pixmap would only produce a
  // warning.
  if (!pixmap.isNull()) icon->setPixmap(pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("DashboardTitle"));
  QFont title_font = title_->font();
  title_font.setPointSize(16);
  title_font.setBold(true);
  title_->setFont(title_font);
  title_row->addWidget(icon);
  title_row->addWidget(title_);
  title_row->addStretch();
  layout->addLayout(title_row);

  summary_box_ = new QGroupBox(this);
  auto* summary_row = new QHBoxLayout(summary_box_);
  total_jobs_label = new QLabel(summary_box_);
  total_distance_label = new QLabel(summary_box_);
  for (QLabel* l : {total_jobs_label, total_distance_label}) {
    l->setStyleSheet(QStringLiteral("padding: 8px; font-weight: bold;"));
    summary_row->addWidget(l);
  }
  layout->addWidget(summary_box_);

  // Created before the filter row although it is laid out below it, because the retranslate call
  // and the connections further down need it.
  jobs_table = new JobsTableWidget(this);
  connect(jobs_table, &JobsTableWidget::jobs_deleted, this, &StatsEnhancedPanel::on_jobs_deleted);

  auto* filter_row = new QHBoxLayout();
  search_edit = new QLineEdit(this);
  status_combo = new QComboBox(this);
  // Three blank entries fix the positions: 0 all, 1 active, 2 completed. retranslate fills in
  // their texts by index.
  status_combo->addItems({QString(), QString(), QString()});
  filter_row->addWidget(search_edit);
  filter_row->addWidget(status_combo);
  layout->addLayout(filter_row);
  layout->addWidget(jobs_table);

  auto* actions = new QHBoxLayout();
  select_all_ = new QPushButton(this);
  deselect_all_ = new QPushButton(this);
  export_ = new QPushButton(this);
  delete_ = new QPushButton(this);
  delete_->setStyleSheet(kDeleteStyle);
  actions->addWidget(select_all_);
  actions->addWidget(deselect_all_);
  actions->addStretch();
  actions->addWidget(export_);
  actions->addWidget(delete_);
  layout->addLayout(actions);

  manual_box_ = new QGroupBox(this);
  auto* manual_row = new QHBoxLayout(manual_box_);
  finish_ = new QPushButton(manual_box_);
  cancel_ = new QPushButton(manual_box_);
  finish_->setStyleSheet(kFinishStyle);
  cancel_->setStyleSheet(kCancelStyle);
  manual_row->addWidget(finish_);
  manual_row->addWidget(cancel_);
  layout->addWidget(manual_box_);

  // Needs all widgets above to exist. It runs before the filter connections, so writing the combo
  // texts does not trigger the filter slot on its own.
  retranslate();
  // No totals are held until the first load, so retranslate leaves these two labels alone and they
  // start at zero here.
  total_jobs_label->setText(tr_text("ui.stats_enhanced.total_jobs", "Wszystkie zlecenia: {count}")
                                .replace(QStringLiteral("{count}"), QStringLiteral("0")));
  total_distance_label->setText(
      tr_text("ui.stats_enhanced.total_distance", "Całkowity dystans: {distance:,.1f} km")
          .replace(QStringLiteral("{distance:,.1f}"), QStringLiteral("0.0")));

  // Each keystroke filters the table directly; the panel does not see the text.
  connect(search_edit, &QLineEdit::textChanged, jobs_table, &JobsTableWidget::filter_by_text);
  connect(status_combo, &QComboBox::currentTextChanged, this, &StatsEnhancedPanel::on_status_filter_changed);
  connect(select_all_, &QPushButton::clicked, this, &StatsEnhancedPanel::select_all_jobs);
  connect(deselect_all_, &QPushButton::clicked, this, &StatsEnhancedPanel::deselect_all_jobs);
  connect(export_, &QPushButton::clicked, this, &StatsEnhancedPanel::export_jobs);
  // The click goes straight to the table, which checks the selection and answers through
  // jobs_deleted, connected above to on_jobs_deleted.
  connect(delete_, &QPushButton::clicked, jobs_table, &JobsTableWidget::delete_selected);
  connect(finish_, &QPushButton::clicked, this, &StatsEnhancedPanel::finish_selected_job);
  connect(cancel_, &QPushButton::clicked, this, &StatsEnhancedPanel::cancel_selected_job);
}

// Sets all texts again for the current language and can be called at any time after construction.
// The user's filter choice survives because the combo keeps its index while the texts change.
void StatsEnhancedPanel::retranslate() {
  title_->setText(tr_text("ui.stats_enhanced.title", "Statystyki Zleceń"));
  summary_box_->setTitle(tr_text("ui.stats_enhanced.summary", "Podsumowanie"));
  search_edit->setPlaceholderText(tr_text("ui.stats_enhanced.search_placeholder", "Szukaj zleceń..."));
  status_combo->setItemText(0, tr_text("ui.stats_enhanced.filter_all", "Wszystkie zlecenia"));
  status_combo->setItemText(1, tr_text("ui.stats_enhanced.filter_active", "Tylko aktywne"));
  status_combo->setItemText(2, tr_text("ui.stats_enhanced.filter_completed", "Tylko zakończone"));
  // Changing the current item's text does not always emit; the chosen filter is re-applied here.
  on_status_filter_changed(status_combo->currentText());
  select_all_->setText(tr_text("ui.stats_enhanced.select_all", "☑ Zaznacz wszystkie"));
  deselect_all_->setText(tr_text("ui.stats_enhanced.deselect_all", "☐ Odznacz wszystkie"));
  export_->setText(tr_text("ui.stats_enhanced.export_csv", "📥 Export to CSV"));
  delete_->setText(tr_text("ui.stats_enhanced.delete_selected", "🗑️ Usuń zaznaczone"));
  manual_box_->setTitle(tr_text("ui.stats_enhanced.manual_control", "Kontrola Aktywnego Zlecenia"));
  finish_->setText(tr_text("ui.stats_enhanced.finish_manually", "🏁 Zakończ ręcznie"));
  finish_->setToolTip(
      tr_text("ui.stats_enhanced.finish_tooltip", "Wymuś zakończenie zaznaczonego aktywnego zlecenia (sukces)"));
  cancel_->setText(tr_text("ui.stats_enhanced.cancel_manually", "🚫 Anuluj ręcznie"));
  cancel_->setToolTip(tr_text("ui.stats_enhanced.cancel_tooltip", "Wymuś anulowanie zaznaczonego aktywnego zlecenia"));
  // The totals are kept as numbers, so they can be written into the new language's sentence
  // without the job list. Before the first load there is nothing to write.
  if (last_summary_) render_summary();
  // The table rebuilds its rows here, which clears the check marks.
  jobs_table->retranslate();
}

void StatsEnhancedPanel::load_jobs(const QList<QVariantMap>& jobs) {
  jobs_table->load_jobs(jobs);
  // The summary covers the whole list passed in, so filtering the table does not change it.
  update_summary(jobs);
}

void StatsEnhancedPanel::update_summary(const QList<QVariantMap>& jobs) {
  double total = 0.0;
  // Uses the same distance rule as the table's distance column, so the total matches the rows, and
  // a job without a readable distance adds 0.
  for (const QVariantMap& job : jobs) total += history::row_distance_km(job);
  last_summary_ = std::make_pair(static_cast<int>(jobs.size()), total);
  render_summary();
}

// Reads last_summary_ without testing it, so it may run only once update_summary has stored a
// value; retranslate checks this before calling.
void StatsEnhancedPanel::render_summary() {
  total_jobs_label->setText(tr_text("ui.stats_enhanced.total_jobs", "Wszystkie zlecenia: {count}")
                                .replace(QStringLiteral("{count}"), QString::number(last_summary_->first)));
  // The braces and the format inside them are replaced as plain text, so a translation must
  // contain exactly this marker for the number to appear. A total of 12345.67 reads "12,345.7".
  total_distance_label->setText(tr_text("ui.stats_enhanced.total_distance", "Całkowity dystans: {distance:,.1f} km")
                                    .replace(QStringLiteral("{distance:,.1f}"),
                                             history::format_grouped(last_summary_->second, 1)));
}

// Turns the combo's text into the word that the table's filter understands. The comparison is with
// the current language's texts, so it must run again after a language change. The English forms
// are accepted in any language, and unmatched text means no filter.
void StatsEnhancedPanel::on_status_filter_changed(const QString& text) {
  QString word = QStringLiteral("all");
  if (text == tr_text("ui.stats_enhanced.filter_active", "Tylko aktywne") || text == QLatin1String("Active Only"))
    word = QStringLiteral("active");
  else if (text == tr_text("ui.stats_enhanced.filter_completed", "Tylko zakończone") ||
           text == QLatin1String("Completed Only"))
    word = QStringLiteral("completed");
  jobs_table->filter_by_status(word);
}

void StatsEnhancedPanel::select_all_jobs() {
  // Hidden rows are skipped but not cleared: a row checked before the filter hid it stays checked
  // and still counts in get_selected_jobs.
  for (int r = 0; r < jobs_table->rowCount(); ++r)
    if (!jobs_table->isRowHidden(r))
      if (auto* check = jobs_table->item(r, 0)) check->setCheckState(Qt::Checked);
  qCInfo(lc_history_page) << "Selected all visible jobs";
}

void StatsEnhancedPanel::deselect_all_jobs() {
  // Goes through the hidden rows as well, so that no check mark remains out of sight.
  for (int r = 0; r < jobs_table->rowCount(); ++r)
    if (auto* check = jobs_table->item(r, 0)) check->setCheckState(Qt::Unchecked);
  qCInfo(lc_history_page) << "Deselected all jobs";
}

void StatsEnhancedPanel::export_jobs() {
  // Qt's own dialog, not the desktop's: it is drawn with the program's theme, where a native
  // one can list light text on a light ground.
  const QString path =
      ask_path_
          ? ask_path_(this)
          : QFileDialog::getSaveFileName(
                this,
                get_tr(QStringLiteral("ui.stats_enhanced.export_title"), QStringLiteral("Eksportuj zlecenia do CSV")),
                QStringLiteral("jobs_export.csv"),
                get_tr(QStringLiteral("ui.stats_enhanced.csv_filter"), QStringLiteral("Pliki CSV (*.csv)")), nullptr,
                QFileDialog::DontUseNativeDialog);
  // An empty path means the choice was cancelled, so nothing is written and no message appears.
  if (path.isEmpty()) return;
  if (jobs_table->export_to_csv(path))
    get_notifications().show_success(
        get_tr(QStringLiteral("ui.stats_enhanced.exported_to"), QStringLiteral("Wyeksportowano zlecenia do ")) + path);
  else
    get_notifications().show_error(get_tr(QStringLiteral("ui.stats_enhanced.export_failed"),
                                          QStringLiteral("Nie udało się wyeksportować zleceń")));
}

// Only reports the request. The rows remain in the table until load_jobs brings a new list, and
// the count covers the records with a usable id, which can be fewer than were checked.
void StatsEnhancedPanel::on_jobs_deleted(const QVariantList& items) {
  QStringList ids;
  for (const QVariant& item : items) ids << QString::number(item.toMap().value(QStringLiteral("id")).toLongLong());
  qCInfo(lc_history_page).noquote() << "Delete requested for jobs: [" + ids.join(QStringLiteral(", ")) + "]";
  get_notifications().show_info(QStringLiteral("Deleting ") + QString::number(items.size()) +
                                QStringLiteral(" jobs..."));
}

// Both buttons share one path; the flag selects the messages and the signal.
void StatsEnhancedPanel::finish_selected_job() { manual_action(true); }
void StatsEnhancedPanel::cancel_selected_job() { manual_action(false); }

// Each test ends with its own message, and a signal goes out only for exactly one checked, active
// job that has a UUID.
void StatsEnhancedPanel::manual_action(bool finish) {
  const QList<QVariantMap> selected = jobs_table->get_selected_jobs();
  if (selected.isEmpty()) {
    get_notifications().show_warning(
        finish ? tr_text("ui.stats_enhanced.select_active_finish", "Zaznacz aktywne zlecenie do zakończenia")
               : tr_text("ui.stats_enhanced.select_active_cancel", "Zaznacz aktywne zlecenie do anulowania"));
    return;
  }
  // Checked rows hidden by a filter count too, so this can appear while only one check mark is
  // visible.
  if (selected.size() > 1) {
    get_notifications().show_warning(tr_text("ui.stats_enhanced.select_only_one", "Zaznacz tylko jedno zlecenie"));
    return;
  }
  const QVariantMap& job = selected.first();
  const QVariant flag = job.value(QStringLiteral("is_active"));
  // A missing or null flag counts as not active, which leaves the decision to the status.
  bool active = flag.isValid() && !flag.isNull() && flag.toBool() && flag.toString() != QLatin1String("0");
  static const QStringList active_words = {"in_progress", "active", "w trakcie"};
  // The status is a second chance when the flag is off or absent: is_active 0 with status
  // "In_Progress" still passes, as the case is ignored.
  if (!active) active = active_words.contains(job.value(QStringLiteral("status")).toString().toLower());
  if (!active) {
    get_notifications().show_warning(
        finish ? tr_text("ui.stats_enhanced.not_active",
                         "To zlecenie nie jest aktywne (tylko aktywne zlecenia można kończyć ręcznie)")
               : tr_text("ui.stats_enhanced.not_active_cancel", "To zlecenie nie jest aktywne"));
    return;
  }
  const QString uuid = job.value(QStringLiteral("job_uuid")).isNull() ? QString()
                                                                       : job.value(QStringLiteral("job_uuid")).toString();
  // The signals identify the job by UUID rather than by record id, so without one there is nothing
  // to send.
  if (uuid.isEmpty()) {
    get_notifications().show_error(tr_text("ui.stats_enhanced.no_uuid", "Błąd: Zlecenie nie posiada UUID"));
    return;
  }
  // The message announces the attempt, not its result. The row keeps its old status until the page
  // is loaded with changed records.
  if (finish) {
    get_notifications().show_info(tr_text("ui.stats_enhanced.forcing_finish", "Wymuszanie zakończenia zlecenia..."));
    emit job_finished_manually(uuid);
  } else {
    get_notifications().show_info(tr_text("ui.stats_enhanced.forcing_cancel", "Wymuszanie anulowania zlecenia..."));
    emit job_cancelled_manually(uuid);
  }
}

}  // namespace halv
