#pragma once
// The lower half of the reports tab: the latest job reports and daily reports of the reports
// database, newest first, each with its details and a plain-text export, and the daily reports
// the panel makes itself when a daily rest starts (kept in memory only). GUI thread only; the
// report managers read the database synchronously.
#include <QList>
#include <QVariantMap>
#include <QWidget>

#include "ui/dashboard/report_export.h"

class QFrame;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace halv {

class DailyReportManager;
class JobReportManager;
class ReportExporter;

class ReportHistory : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHistoryLimit = 10;
  static constexpr int kListMaxHeight = 150;

  explicit ReportHistory(QWidget* parent = nullptr);

  void set_report_managers(JobReportManager* job_reports, DailyReportManager* daily_reports, ReportExporter* exporter);
  void refresh_reports_history();
  // A daily report from the break state before a daily rest and the day's break total; shown
  // at the top and kept in memory.
  QVariantMap generate_daily_report(const QVariantMap& break_state, qint64 break_total_sec);
  void retranslate();

  // Where an export goes (the save-file dialog by default); tests set their own.
  using SavePathChooser = dashboard::SavePathChooser;
  void set_save_path_chooser(SavePathChooser chooser);

  // The entries from the top, as shown.
  QList<QFrame*> entries() const;
  QList<QVariantMap> generated_reports() const { return generated_; }

  QLabel* placeholder = nullptr;

 private:
  void _add_report_to_list(const QVariantMap& record);
  void open_details(const QVariantMap& record, const QString& title, const QString& accent);
  void export_record(const QVariantMap& record);
  void fit_list_height();

  JobReportManager* job_reports_ = nullptr;
  DailyReportManager* daily_reports_ = nullptr;
  ReportExporter* exporter_ = nullptr;
  SavePathChooser choose_path_;
  QList<QVariantMap> generated_;
  QVBoxLayout* list_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QLabel* title_ = nullptr;
};

}  // namespace halv
