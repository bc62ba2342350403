/*
 * Shows stored reports as a scrolling list, reading them off the GUI thread when the reports have
 * a storage worker. A refresh takes the next number from a shared counter, notes the entries on
 * screen and hands over the read. The rows return through the application's event queue and are
 * dropped if a newer number was taken or the widget is gone. Each row is tagged `_type` on
 * reading, which later decides its texts and its export. Reports made in memory use the same entry
 * builder and go on top.
 */
#include "ui/dashboard/report_history.h"
#include "ui/built_in_place.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include <QApplication>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/reports/daily_report_manager.h"
#include "app/reports/job_report_manager.h"
#include "app/reports/report_exporter.h"
#include "app/translations.h"
#include "storage/report_storage.h"
#include "ui/dashboard/dashboard_values.h"
#include "ui/dashboard/job_panel_styles.h"
#include "ui/dashboard/report_details_dialog.h"
#include "ui/dashboard/report_export.h"
#include "ui/dashboard/report_values.h"
#include "ui/dashboard/dashboard_text.h"

Q_LOGGING_CATEGORY(lc_report_history, "ui.dashboard.report_history")

namespace halv {

using namespace dashboard;

namespace {

// Gives the text by which `show_history` orders job and daily rows together: the first of the two
// keys that holds a value. The keys are compared as text, so they follow time only when dates are
// written year first and in the same form. A record with neither key gets an empty text and sorts
// last.
QString sort_key(const QVariantMap& record) {
  for (const char* key : {"timestamp", "start_datetime"}) {
    const QVariant v = record.value(QString::fromLatin1(key));
    if (v.isValid() && !v.isNull()) return v.toString();
  }
  return QString();
}

QString history_title() { return u("📚 ") + tr_("ui.reports.history_title", "Historia raportów"); }

// Gives "0" when the key is absent or holds nothing printable, so the log line and the proposed
// file name are never left with a gap.
QString id_text(const QVariantMap& record, const char* key) {
  const QString text = number_as_written(record.value(QString::fromLatin1(key)), QString());
  return text.isEmpty() ? QStringLiteral("0") : text;
}

}  // namespace

ReportHistory::ReportHistory(QWidget* parent) : QWidget(parent), choose_path_(choose_save_path) {
  setObjectName(QStringLiteral("ReportHistory"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);

  auto* separator = new QFrame(this);
  separator->setFixedHeight(1);
  separator->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 0.1);"));
  layout->addWidget(separator);

  title_ = plain_label(history_title(), this);
  title_->setStyleSheet(QStringLiteral("color: #CCC; font-size: 13px; font-weight: bold; background: transparent;"));
  layout->addWidget(title_);

  scroll_ = new QScrollArea(this);
  auto* scroll = scroll_;
  scroll->setObjectName(QStringLiteral("ReportHistoryScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMaximumHeight(kListMaxHeight);
  // Its rows do not make the reports tab ask for more height (the window would scroll the whole
  // dashboard): the list keeps room for its newest entry and scrolls to the others.
  scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  scroll->setStyleSheet(dashboard::transparent_scroll_style());
  QWidget* content = scroll_content(scroll);
  list_ = new QVBoxLayout(content);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(6);
  placeholder = plain_label(tr_("ui.reports.no_reports", "Brak zapisanych raportów."), content);
  placeholder->setStyleSheet(QStringLiteral("color: #666; font-size: 11px; font-style: italic; background: transparent;"));
  list_->addWidget(placeholder);
  // The list keeps the order entries, placeholder, stretch. New entries are inserted by index
  // ahead of the last two, so an entry's place in the layout equals its place in `entries()`.
  list_->addStretch();
  layout->addWidget(scroll);
  fit_list_height();
}

// Has to be called again whenever the first visible item changes, as `show_history` and
// `_add_report_to_list` do. With a first entry 52 pixels high the area asks for 52; one of 200 is
// cut to `kListMaxHeight`, 150.
void ReportHistory::fit_list_height() {
  // A scroll area asks for little height of its own: room for the newest entry (or the
  // placeholder), so that the reports tab fits the window's minimum size.
  list_->activate();
  int first = 0;
  // `isHidden` is true only for a widget that was itself hidden, so this also works while the tab
  // or the window is not on screen yet. `isVisible` would be false for everything then.
  for (int i = 0; i < list_->count() && !first; ++i)
    if (QWidget* shown = list_->itemAt(i)->widget(); shown && !shown->isHidden()) first = shown->sizeHint().height();
  scroll_->setMinimumHeight(std::min(kListMaxHeight, first));
}

// The managers and the exporter are kept as plain pointers and not owned. They must outlive this
// widget's use of them, and the two managers also a read still waiting on the worker.
void ReportHistory::set_report_managers(JobReportManager* job_reports, DailyReportManager* daily_reports,
                                        ReportExporter* exporter) {
  job_reports_ = job_reports;
  daily_reports_ = daily_reports;
  exporter_ = exporter;
  qCInfo(lc_report_history).noquote() << "[JOB_PANEL] Independent report managers injected";
  refresh_reports_history();
}

void ReportHistory::set_save_path_chooser(SavePathChooser chooser) {
  // An empty chooser brings back the save-file dialog, so `choose_path_` can be called without a
  // test.
  choose_path_ = chooser ? std::move(chooser) : SavePathChooser(choose_save_path);
}

// Picks the entries by type and object name, which leaves out the placeholder and the stretch.
// `_add_report_to_list` must go on setting that name, or refreshes would no longer find the old
// entries to replace.
QList<QFrame*> ReportHistory::entries() const {
  QList<QFrame*> out;
  for (int i = 0; i < list_->count(); ++i)
    if (auto* frame = qobject_cast<QFrame*>(list_->itemAt(i)->widget());
        frame && frame->objectName() == QStringLiteral("ReportEntry"))
      out << frame;
  return out;
}

void ReportHistory::refresh_reports_history() {
  if (!job_reports_ || !daily_reports_) return;
  // Taking a new number makes older requests stale at once: a read not yet begun returns early,
  // and rows already on their way are dropped on arrival.
  const quint64 asked = ++*asked_;
  replaced_.clear();
  // Noted now, not when the rows arrive, so a daily report made in between is not in the list and
  // survives. One made before this refresh is in it and leaves the screen, though `generated_`
  // still holds it.
  for (QFrame* entry : entries()) replaced_ << entry;
  JobReportManager* jobs = job_reports_;
  DailyReportManager* days = daily_reports_;
  // Made here, checked on this thread only: the widget may be gone when the rows arrive.
  QPointer<ReportHistory> self(this);
  // The counter is captured as a shared pointer, so the worker can read it even after the widget
  // is destroyed. `self` is only passed through here and tested on the GUI thread.
  auto read = [jobs, days, self, asked, latest = asked_] {
    if (*latest != asked) return;  // a newer refresh reads after this one
    // The count of held-file failures is taken before and after the reads. If it moved, this run
    // shows nothing and `refresh_pending` stays true until a later run delivers.
    const int failures_before = JobsStorage::transient_failures_on_this_thread();
    QList<QVariantMap> records;
    QString error;
    try {
      // Each manager is asked for up to `kHistoryLimit` rows, so a refresh can bring 10 jobs and
      // 10 days, 20 entries in all.
      for (QVariantMap r : jobs->get_history(kHistoryLimit)) {
        r.insert(QStringLiteral("_type"), QStringLiteral("job"));
        records << r;
      }
      for (QVariantMap r : days->get_history(kHistoryLimit)) {
        r.insert(QStringLiteral("_type"), QStringLiteral("daily"));
        records << r;
      }
    } catch (const std::exception& e) {
      // The message travels with the rows, because an exception thrown on the worker could not
      // reach `show_history`.
      error = QString::fromUtf8(e.what());
    }
    // A held file: the worker reads again once it is free, and those rows are shown.
    if (JobsStorage::transient_failures_on_this_thread() != failures_before) return;
    // `qApp` is the target because it lives on the GUI thread and outlasts this widget. The queued
    // call also means that the rows are shown after `refresh_reports_history` has returned, even
    // when the read ran directly.
    QMetaObject::invokeMethod(
        qApp,
        [self, asked, latest, records = std::move(records), error] {
          if (!self || *latest != asked) return;
          // Set before the rows are shown, so a slot on `history_shown` already sees
          // `refresh_pending` as false. A failed read counts as answered too.
          self->shown_ = asked;
          self->show_history(records, error);
        },
        Qt::QueuedConnection);
  };
  if (ReportStorage* storage = days->storage())
    storage->post(std::move(read));
  else
    read();
}

void ReportHistory::show_history(QList<QVariantMap> records, const QString& error) {
  try {
    // The exchange empties `replaced_` before the loop. The pointers turn null if an entry was
    // deleted meanwhile, hence the test.
    for (QFrame* entry : std::exchange(replaced_, {})) {
      if (!entry) continue;
      list_->removeWidget(entry);
      // Taking a widget out of a layout does not hide it, and `deleteLater` waits for the event
      // loop, so without this the old entry would stay painted for a moment.
      entry->hide();
      entry->deleteLater();
    }
    // Counts what stayed after the removal, which is the daily reports made since the refresh was
    // asked. The new rows go below them.
    const int kept = int(entries().size());
    if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
    // Newest first; rows with equal keys keep the order they were read in, jobs before days.
    std::stable_sort(records.begin(), records.end(),
                     [](const QVariantMap& a, const QVariantMap& b) { return sort_key(a) > sort_key(b); });
    if (records.isEmpty()) {
      placeholder->setVisible(kept == 0);
      fit_list_height();
    } else {
      // With one kept entry K and rows A (newest) and B, B goes in at index 1, then A at index 1
      // pushes it down, giving K, A, B.
      placeholder->hide();
      // Each entry goes on top of the older ones, so the oldest first.
      for (auto it = records.crbegin(); it != records.crend(); ++it) _add_report_to_list(*it, kept);
    }
  } catch (const std::exception& e) {
    qCWarning(lc_report_history).noquote() << "[JOB_PANEL] Failed to refresh reports history: " + QString::fromUtf8(e.what());
  }
  emit history_shown();
}

// `index` is a place in the layout and must not exceed the number of entries, or the new one would
// land below the placeholder.
void ReportHistory::_add_report_to_list(const QVariantMap& record, int index) {
  placeholder->hide();
  const ReportEntryTexts texts = report_entry_texts(record);
  if (!texts.missing.isEmpty())
    qCWarning(lc_report_history).noquote()
        << QStringLiteral("[JOB_PANEL] %1 report %2 lacks %3; shown with defaults")
               .arg(texts.job ? QStringLiteral("Job") : QStringLiteral("Daily"), id_text(record, "id"),
                    texts.missing.join(QStringLiteral(", ")));

  auto* entry = new QFrame(list_->parentWidget());
  entry->setObjectName(QStringLiteral("ReportEntry"));
  entry->setStyleSheet(QStringLiteral("QFrame#ReportEntry { background: rgba(255, 255, 255, 0.05);"
                                      " border-left: 3px solid %1; border-radius: 4px; padding: 4px; }")
                           .arg(texts.accent));
  auto* v = new QVBoxLayout(entry);
  v->setContentsMargins(8, 6, 8, 6);
  v->setSpacing(2);
  auto* header_row = new QHBoxLayout();
  auto* header = plain_label(texts.header, entry);
  header->setObjectName(QStringLiteral("EntryHeader"));
  header->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: bold; background: transparent;")
                            .arg(texts.accent));
  header_row->addWidget(header);
  header_row->addStretch();
  const QString button_style = QStringLiteral(
      "QPushButton { background: rgba(255, 255, 255, 0.1); color: #CCC; border: 1px solid rgba(255, 255, 255, 0.2);"
      " border-radius: 3px; font-size: 10px; font-weight: bold; padding: 2px 8px; }"
      " QPushButton:hover { background: %1; color: black; }")
                                   .arg(texts.accent);
  auto* details = new QPushButton(get_tr(QStringLiteral("report_texts.details_button"), u("SZCZEGÓŁY")), entry);
  details->setObjectName(QStringLiteral("DetailsButton"));
  auto* txt = new QPushButton(QStringLiteral("TXT"), entry);
  txt->setObjectName(QStringLiteral("TxtButton"));
  for (QPushButton* b : {details, txt}) {
    b->setStyleSheet(button_style);
    b->setCursor(Qt::PointingHandCursor);
    header_row->addWidget(b);
  }
  v->addLayout(header_row);
  auto* summary = plain_label(texts.summary, entry);
  summary->setObjectName(QStringLiteral("EntrySummary"));
  summary->setStyleSheet(QStringLiteral("color: #AAA; font-size: 11px; background: transparent;"));
  v->addWidget(summary);

  const QString title = texts.details_title;
  const QString accent = texts.accent;
  // The lambdas hold copies of the record and texts, so the buttons do not depend on the list that
  // `show_history` sorted, which is gone by the time of a click.
  connect(details, &QPushButton::clicked, this, [this, record, title, accent] { open_details(record, title, accent); });
  connect(txt, &QPushButton::clicked, this, [this, record] { export_record(record); });
  list_->insertWidget(index, entry);
  fit_list_height();
}

void ReportHistory::open_details(const QVariantMap& record, const QString& title, const QString& accent) {
  // Not kept in a member: `exec` returns while the window is still open, and the window deletes
  // itself when closed.
  auto* dialog = new ReportDetailsDialog(title, record_detail_events(record), accent, this);
  dialog->exec();
}

void ReportHistory::export_record(const QVariantMap& record) {
  // A record without `_type`, such as one from `generate_daily_report`, is exported as a daily
  // report.
  const bool job = record.value(QStringLiteral("_type")).toString() == QStringLiteral("job");
  const QString title = job ? tr_("report_texts.export_job", "Eksportuj Raport Zlecenia")
                            : tr_("report_texts.export_day", "Eksportuj Raport Dzienny");
  // The proposed name is built from a stored value: only its file-name part is kept.
  QString proposed = job ? QStringLiteral("raport_zlecenie_") + id_text(record, "id")
                         : QStringLiteral("raport_dzienny_") + id_text(record, "date");
  // A slash would otherwise be taken as a folder: a date stored as 2024/05/01 gives
  // raport_dzienny_2024-05-01.txt.
  proposed.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char('\\'), QLatin1Char('-'));
  proposed += QStringLiteral(".txt");
  save_report_txt(this, choose_path_, exporter_, record, job, title, proposed);
}

// Call it while `state` still holds the finished day's counters, since they are copied from there.
// Date and time come from the computer's clock, not the game's.
QVariantMap ReportHistory::generate_daily_report(const QVariantMap& state, qint64 break_total_sec) {
  const QDateTime now = QDateTime::currentDateTime();
  QVariantMap report{
      {QStringLiteral("date"), now.date().toString(QStringLiteral("yyyy-MM-dd"))},
      {QStringLiteral("time"), now.time().toString(QStringLiteral("HH:mm"))},
      {QStringLiteral("drive_sec"), read_count(state, QStringLiteral("daily_drive_sec"))},
      {QStringLiteral("work_sec"), read_count(state, QStringLiteral("daily_work_sec"))},
      {QStringLiteral("break_sec"), break_total_sec},
      {QStringLiteral("rest_sec"), 39600},
      {QStringLiteral("violations"), state.value(QStringLiteral("violations")).toList()},
  };
  // Kept newest first, like the entries on screen.
  generated_.prepend(report);
  _add_report_to_list(report);
  qCInfo(lc_report_history).noquote() << "[JOB_PANEL] Daily report generated: " + report.value("date").toString();
  return report;
}

// Only the fixed texts change here; an entry keeps the language it was built in until a refresh
// builds it anew.
void ReportHistory::retranslate() {
  title_->setText(history_title());
  placeholder->setText(tr_("ui.reports.no_reports", "Brak zapisanych raportów."));
}

}  // namespace halv
