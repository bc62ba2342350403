#pragma once
// Writes a job report or a daily report as a plain-text file in Polish for the driver.
#include <QLoggingCategory>
#include <QString>
#include <QVariantMap>

namespace halv {

Q_DECLARE_LOGGING_CATEGORY(lc_export)

class ReportExporter {
 public:
  // True when the whole file was written; on any error nothing is left at the path.
  bool export_job_report_txt(const QVariantMap& report, const QString& file_path);
  bool export_daily_report_txt(const QVariantMap& report, const QString& file_path);

  // "{hours}h {minutes}min".
  static QString _format_sec(qint64 seconds);

  // The texts themselves; empty with `error` set when a value cannot be formatted.
  static QString job_report_text(const QVariantMap& report, QString* error);
  static QString daily_report_text(const QVariantMap& report, QString* error);
};

}  // namespace halv
