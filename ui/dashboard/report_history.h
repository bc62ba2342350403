#pragma once
// The lower half of the reports tab: the latest job reports and daily reports of the reports
// database, newest first, each with its details and a plain-text export, and the daily reports
// the panel makes itself when a daily rest starts (kept in memory only). GUI thread only; the
// rows are read on the reports database's worker, so a held file never stalls the window.
#include <atomic>
#include <memory>

#include <QList>
#include <QPointer>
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
  // Asks for the latest rows: they are read on the reports database's worker and shown when
  // they arrive. Only the latest request's rows are shown.
  void refresh_reports_history();
  // A refresh was asked whose rows are not shown yet.
  bool refresh_pending() const { return shown_ != *asked_; }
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

 signals:
  // The rows of the latest refresh are shown.
  void history_shown();

 private:
  void show_history(QList<QVariantMap> records, const QString& error);
  void _add_report_to_list(const QVariantMap& record, int index = 0);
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
  // The latest refresh asked (read by the worker too: a read of an older one is skipped) and
  // the latest shown.
  std::shared_ptr<std::atomic<quint64>> asked_ = std::make_shared<std::atomic<quint64>>(0);
  quint64 shown_ = 0;
  // The entries listed when the latest refresh was asked: its rows replace them. A daily report
  // made meanwhile stays on top.
  QList<QPointer<QFrame>> replaced_;
};

}  // namespace halv
