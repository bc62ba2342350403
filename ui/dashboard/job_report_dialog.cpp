/*
 * Shows a finished job report as a dialog with three tabs and a close button. The constructor
 * takes the report map, logs sections of the wrong type, and hands each section to the builder of
 * its tab, which turns the values into rows of labels. The report is read only during
 * construction, so later changes to the map do not reach the dialog. Widgets are owned through Qt
 * parents, and nothing here deletes them by hand.
 */
#include "ui/dashboard/job_report_dialog.h"
#include "app/shown_words.h"
#include "app/translations.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/dashboard/dashboard_values.h"
#include "ui/dashboard/report_values.h"
#include "ui/dashboard/dashboard_text.h"

// The category name lets logging rules filter this dialog's warnings separately from others.
Q_LOGGING_CATEGORY(lc_job_report_dialog, "ui.dashboard.job_report_dialog")

namespace halv {

using dashboard::u;
using dashboard::plain_label;

using dashboard::number_as_written;
using dashboard::read_map;

namespace {

// A missing key gives an invalid QVariant, which is passed on together with the fallback. Callers
// showing words rather than amounts pass their own fallback in place of the default "0".
QString value_text(const QVariantMap& map, const char* key, const QString& fallback = QStringLiteral("0")) {
  return number_as_written(map.value(QString::fromLatin1(key)), fallback);
}

// Puts the label at the left and the value at the right, with the stretch between them taking up
// the spare width. Inside this function value_text is the string parameter and hides the function
// of the same name, so that function cannot be called here.
QFrame* info_row(const QString& label_text, const QString& value_text, QWidget* parent, bool highlight = false) {
  auto* row = new QFrame(parent);
  row->setObjectName(QStringLiteral("InfoRow"));
  auto* h = new QHBoxLayout(row);
  auto* label = plain_label(label_text, row);
  label->setObjectName(QStringLiteral("InfoLabel"));
  label->setStyleSheet(QStringLiteral("color: #888;"));
  auto* value = plain_label(value_text, row);
  value->setObjectName(QStringLiteral("InfoValue"));
  value->setStyleSheet(highlight ? QStringLiteral("color: #2ecc71; font-weight: bold; font-size: 14px;")
                                 : QStringLiteral("color: #ffffff;"));
  h->addWidget(label);
  h->addStretch();
  h->addWidget(value);
  return row;
}

// The analyser writes its comments into the report in Polish, joined by " | "; each known one
// is shown in the chosen language, any other as written.
QString comment_in_language(const QString& stored) {
  // The Polish text serves both as the match and as the fallback given to get_tr, so it has to
  // equal the analyser's wording exactly, including punctuation. A changed sentence would no
  // longer match and would be shown as stored.
  static const struct {
    const char* key;
    const char* polish;
  } kComments[] = {
      {"ai_comments.violations", "Wykryto liczne naruszenia przepisów. Jedź ostrożniej."},
      {"ai_comments.eco", "Wysokie zużycie paliwa lub uszkodzenia ładunku obniżają Twój Eco Score."},
      {"ai_comments.excellent", "Doskonała jazda! Zachowaj ten styl."},
  };
  // Parts are compared whole, so one comment can be translated while its neighbour stays.
  // "Doskonała jazda! Zachowaj ten styl. | abc" has its first part looked up and keeps "abc".
  // Empty input yields one empty part and comes back empty.
  QStringList parts = stored.split(QStringLiteral(" | "));
  for (QString& part : parts)
    for (const auto& c : kComments)
      if (part == u(c.polish)) part = get_tr(QString::fromLatin1(c.key), u(c.polish));
  return parts.join(QStringLiteral(" | "));
}

}  // namespace

JobReportDialog::JobReportDialog(const QVariantMap& report, QWidget* parent) : QDialog(parent) {
  // The name has to match the #JobReportDialog selector in the style sheet below, or the dark
  // background would not apply.
  setObjectName(QStringLiteral("JobReportDialog"));
  setWindowTitle(get_tr(QStringLiteral("job_report_dialog.window_title"), QStringLiteral("Raport Zlecenia - Nimbrel")));
  setMinimumSize(500, 600);
  setStyleSheet(QStringLiteral("QDialog#JobReportDialog { background-color: #1a1a1a; } QDialog#JobReportDialog, QLabel"
                               " { color: #ffffff; }"));
  // A section that is absent or null passes silently; only a value of another type, such as a list
  // or a text, is logged. The check stops nothing, and the tabs are built either way.
  for (const char* section : {"basic", "premium_data", "pro_data"}) {
    const QVariant v = report.value(QString::fromLatin1(section));
    if (v.isValid() && !v.isNull() && v.typeId() != QMetaType::QVariantMap)
      qCWarning(lc_job_report_dialog).noquote()
          << QStringLiteral("[JOB_REPORT] Section %1 of the report is not a record; shown as empty").arg(u(section));
  }

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(20);
  auto* heading = plain_label(get_tr(QStringLiteral("job_report_dialog.heading"), u("📦 PODSUMOWANIE ZLECENIA")), this);
  heading->setObjectName(QStringLiteral("ReportHeading"));
  QFont f(QStringLiteral("Segoe UI"));
  f.setPointSize(16);
  f.setBold(true);
  heading->setFont(f);
  // This sheet sets just the colour, so the size and weight given through setFont stay in force.
  // The labels' general white is overridden here.
  heading->setStyleSheet(QStringLiteral("color: #2ecc71;"));
  heading->setAlignment(Qt::AlignCenter);
  layout->addWidget(heading);

  tabs = new QTabWidget(this);
  tabs->setStyleSheet(QStringLiteral(
      "QTabWidget::pane { border: 1px solid #333; background: #1a1a1a; }"
      " QTabBar::tab { background: #252525; color: #888; padding: 10px 20px; border-top-left-radius: 4px;"
      " border-top-right-radius: 4px; }"
      " QTabBar::tab:selected { background: #1a1a1a; color: #2ecc71; border-bottom: 2px solid #2ecc71; }"));
  // The builders create each page with the dialog as parent, and addTab then moves it into the tab
  // widget. The order of these calls is the order of the tabs on screen.
  tabs->addTab(build_basic_tab(read_map(report, QStringLiteral("basic"))),
               get_tr(QStringLiteral("job_report_dialog.tab_basic"), u("📋 Podstawowe")));
  tabs->addTab(build_finance_tab(read_map(report, QStringLiteral("premium_data"))),
               get_tr(QStringLiteral("job_report_dialog.tab_finance"), u("💰 Finanse")));
  tabs->addTab(build_ai_tab(read_map(report, QStringLiteral("pro_data"))),
               get_tr(QStringLiteral("job_report_dialog.tab_ai"), u("🧠 Asystent AI")));
  // The stretch factor of 1 gives the tabs the extra height when the dialog grows, while the
  // heading and the button keep theirs.
  layout->addWidget(tabs, 1);

  close_button = new QPushButton(get_tr(QStringLiteral("job_report_dialog.close"), QStringLiteral("ZAMKNIJ")), this);
  close_button->setFixedHeight(40);
  close_button->setCursor(Qt::PointingHandCursor);
  close_button->setStyleSheet(QStringLiteral(
      "QPushButton { background-color: #2ecc71; color: black; font-weight: bold; border-radius: 5px; }"
      " QPushButton:hover { background-color: #27ae60; }"));
  // Closing by this button ends the dialog with the Accepted result.
  connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(close_button);
}

// Units are added as plain text with no conversion, so a work time of 95 reads "95 min" and not
// hours and minutes. The status alone goes through a translation, and the net profit row is the
// highlighted one.
QWidget* JobReportDialog::build_basic_tab(const QVariantMap& basic) {
  auto* tab = new QWidget(this);
  tab->setObjectName(QStringLiteral("BasicTab"));
  auto* v = new QVBoxLayout(tab);
  v->addWidget(info_row(get_tr(QStringLiteral("job_report_dialog.status"), u("Status:")),
                        job_status_in_language(value_text(basic, "status", QStringLiteral("---"))), tab));
  v->addWidget(info_row(get_tr(QStringLiteral("job_report_dialog.distance"), u("Dystans:")),
                        value_text(basic, "distance_km") + u(" km"), tab));
  v->addWidget(info_row(get_tr(QStringLiteral("job_report_dialog.mass"), u("Masa:")),
                        value_text(basic, "mass") + u(" kg"), tab));
  v->addWidget(info_row(get_tr(QStringLiteral("job_report_dialog.work_time"), u("Czas pracy:")),
                        value_text(basic, "time_minutes") + u(" min"), tab));
  v->addWidget(info_row(get_tr(QStringLiteral("job_report_dialog.net_profit"), u("Zysk netto:")),
                        value_text(basic, "net_profit") + u(" €"), tab, true));
  v->addStretch();
  return tab;
}

// Costs get their minus sign as text in front of the value, so the report has to hold them as
// positive amounts: 120 is shown as "-120 €". The total of fines is read from its own key and not
// summed from the details, so the two can differ.
QWidget* JobReportDialog::build_finance_tab(const QVariantMap& premium) {
  auto* tab = new QWidget(this);
  tab->setObjectName(QStringLiteral("FinanceTab"));
  auto* v = new QVBoxLayout(tab);
  v->setSpacing(10);
  auto* rows = new QFrame(tab);
  auto* rows_layout = new QVBoxLayout(rows);
  rows_layout->setContentsMargins(0, 0, 0, 0);
  rows_layout->addWidget(info_row(get_tr(QStringLiteral("job_report_dialog.fines_total"), u("Mandaty (suma):")),
                                  u("-") + value_text(premium, "fines") + u(" €"), rows));

  // A missing list converts to an empty one, and then the details heading is left out along with
  // the blocks.
  const QVariantList fines = premium.value(QStringLiteral("fine_details")).toList();
  if (!fines.isEmpty()) {
    auto* title =
        plain_label(get_tr(QStringLiteral("job_report_dialog.fine_details"), u("📋 SZCZEGÓŁY MANDATÓW")), rows);
    title->setObjectName(QStringLiteral("FineHeading"));
    title->setStyleSheet(QStringLiteral("color: #e74c3c; font-weight: bold; font-size: 11px; margin-top: 10px;"));
    rows_layout->addWidget(title);
    for (const QVariant& item : fines) {
      // An entry that cannot be converted gives an empty map, so it still gets a block built from
      // the fallbacks instead of being dropped.
      const QVariantMap fine = item.toMap();
      if (item.typeId() != QMetaType::QVariantMap)
        qCWarning(lc_job_report_dialog).noquote() << "[JOB_REPORT] A fine of the report is not a record; shown with defaults";
      auto* block = new QFrame(rows);
      block->setObjectName(QStringLiteral("FineBlock"));
      // QLabel derives from QFrame, so without the object name in the selector the red bar would
      // also be drawn on the two labels inside the block.
      block->setStyleSheet(QStringLiteral("QFrame#FineBlock { background-color: #252525; border-radius: 4px;"
                                          " border-left: 3px solid #e74c3c; }"));
      auto* b = new QVBoxLayout(block);
      b->setSpacing(2);
      auto* line = plain_label(u("🚫 ") + offence_in_language(value_text(fine, "offence", QString())) + u(": -") +
                                   value_text(fine, "amount") + u(" €"),
                               block);
      line->setObjectName(QStringLiteral("FineLine"));
      line->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
      auto* place = plain_label(u("📍 ") + place_in_language(value_text(fine, "location", QString())), block);
      place->setObjectName(QStringLiteral("FineLocation"));
      place->setStyleSheet(QStringLiteral("color: #888; font-size: 10px;"));
      b->addWidget(line);
      b->addWidget(place);
      rows_layout->addWidget(block);
    }
  }
  rows_layout->addWidget(info_row(get_tr(QStringLiteral("job_report_dialog.tolls"), u("Opłaty drogowe:")),
                                  u("-") + value_text(premium, "tolls") + u(" €"), rows));
  rows_layout->addWidget(info_row(get_tr(QStringLiteral("job_report_dialog.ferries"), u("Promy/Pociągi:")),
                                  u("-") + value_text(premium, "ferry_costs") + u(" €"), rows));
  rows_layout->addWidget(info_row(get_tr(QStringLiteral("job_report_dialog.fuel"), u("Paliwo:")),
                                  u("-") + value_text(premium, "fuel_cost") + u(" €"), rows));
  v->addWidget(rows);
  v->addStretch();
  return tab;
}

// The scores are shown as stored with a percent sign added. The comment falls back to an empty
// string rather than "0", so a report without one shows just the caption.
QWidget* JobReportDialog::build_ai_tab(const QVariantMap& pro) {
  auto* tab = new QWidget(this);
  tab->setObjectName(QStringLiteral("AiTab"));
  auto* v = new QVBoxLayout(tab);
  auto* eco = plain_label(u("Eco Score: ") + value_text(pro, "eco_score") + u("%"), tab);
  auto* safety = plain_label(u("Safety Score: ") + value_text(pro, "safety_score") + u("%"), tab);
  auto* comment = plain_label(get_tr(QStringLiteral("job_report_dialog.ai_comment"), u("Komentarz AI: ")) +
                                  comment_in_language(value_text(pro, "ai_comment", QString())),
                              tab);
  // Several joined comments can be longer than the dialog is wide; wrapping keeps them from
  // widening it.
  comment->setWordWrap(true);
  for (QLabel* l : {eco, safety, comment}) v->addWidget(l);
  v->addStretch();
  return tab;
}

}  // namespace halv
