/*
 * Runs a report's export from the button to the closing message: the path is chosen, the exporter
 * writes the file, and its true or false result picks an information or a critical box.
 */
#include "ui/dashboard/report_export.h"

#include <QFileDialog>
#include <QMessageBox>

#include "app/reports/report_exporter.h"
#include "ui/dashboard/dashboard_text.h"

namespace halv::dashboard {

QString choose_save_path(QWidget* parent, const QString& title, const QString& proposed, const QString& filter) {
  // Waits until the user has chosen, unlike the message boxes below, and gives an empty string on
  // cancel, which `save_report_txt` takes as the sign to stop.
  return QFileDialog::getSaveFileName(parent, title, proposed, filter);
}

void show_export_message(QWidget* parent, bool critical, const QString& text) {
  auto* box = new QMessageBox(critical ? QMessageBox::Critical : QMessageBox::Information,
                              tr_("report_texts.export_title", "Eksport raportu"), text, QMessageBox::Ok, parent);
  box->setObjectName(QString::fromLatin1(kExportMessageName));
  box->setTextFormat(Qt::PlainText);  // the path is the user's
  box->setAttribute(Qt::WA_DeleteOnClose);
  // `open` returns at once, so the box has to live on the heap.
  box->open();
}

void show_reports_unavailable(QWidget* parent) {
  show_export_message(parent, true,
                      tr_("report_texts.export_unavailable",
                          "Nie można zapisać raportu: nie udało się otworzyć bazy raportów."));
}

// `choose` must hold a function, since calling an empty one throws.
void save_report_txt(QWidget* parent, const SavePathChooser& choose, ReportExporter* exporter,
                     const QVariantMap& report, bool job, const QString& title, const QString& proposed) {
  // Tested before the dialog, so that nobody picks a path for a file that cannot be written.
  if (!exporter) {
    show_reports_unavailable(parent);
    return;
  }
  const QString path = choose(parent, title, proposed, tr_("report_texts.txt_filter", "Pliki tekstowe (*.txt)"));
  if (path.isEmpty()) return;
  const bool ok = job ? exporter->export_job_report_txt(report, path) : exporter->export_daily_report_txt(report, path);
  if (ok)
    show_export_message(parent, false, tr_("report_texts.saved", "Raport zapisany pomyślnie:\n") + path);
  else
    show_export_message(parent, true, tr_("report_texts.save_error", "Nie udało się zapisać raportu do pliku:\n") + path);
}

}  // namespace halv::dashboard
