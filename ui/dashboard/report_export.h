#pragma once
// The TXT buttons of the report cards and of the report history: each one either asks where to
// save the report or says why it cannot, and after the save says how it went. The messages are
// window-modal boxes that do not block (the panel keeps taking the game's snapshots while one is
// up); each closes and deletes itself.
#include <functional>

#include <QString>
#include <QVariantMap>

class QWidget;

namespace halv {

class ReportExporter;

namespace dashboard {

// The object name of the boxes, to find them over a panel.
inline constexpr const char* kExportMessageName = "ReportExportMessage";

// Where an export goes: the user's choice in a save-file dialog (title, proposed name,
// filter); empty when cancelled.
using SavePathChooser =
    std::function<QString(QWidget* parent, const QString& title, const QString& proposed, const QString& filter)>;
QString choose_save_path(QWidget* parent, const QString& title, const QString& proposed, const QString& filter);

// An information (critical = false) or critical box titled "Report export" over `parent`.
void show_export_message(QWidget* parent, bool critical, const QString& text);
// The box for a button whose reports could not be set up (the reports database did not open).
void show_reports_unavailable(QWidget* parent);

// Asks for a path with `choose` (the dialog titled `title`, proposing `proposed`), writes the
// job's (`job`) or the day's `report` there, and says how it went. A cancelled dialog writes and
// says nothing. Without an exporter it says that the reports are unavailable.
void save_report_txt(QWidget* parent, const SavePathChooser& choose, ReportExporter* exporter,
                     const QVariantMap& report, bool job, const QString& title, const QString& proposed);

}  // namespace dashboard
}  // namespace halv
