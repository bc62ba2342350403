/*
 * Builds the whole end-of-job summary window in the constructor, in one pass over the job log, and
 * keeps no copy of the log afterwards. The top-level entries supply the route and cargo, the
 * nested summary record supplies the figures, and the gross pay is worked back from the net income
 * and the deductions. After that only the window itself needs care: the show handler renews the
 * translucency, and the two mouse handlers share drag_offset_ to move a window that has no title
 * bar to grab.
 */
#include "ui/dashboard/job_summary_dialog.h"
#include "app/translations.h"
#include "app/translucent_window.h"

#include <cmath>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/dashboard/dashboard_values.h"
#include "ui/dashboard/report_values.h"
#include "ui/dashboard/dashboard_text.h"

Q_LOGGING_CATEGORY(lc_job_summary, "ui.dashboard.job_summary")

namespace halv {

using namespace dashboard;

namespace {

// A missing entry and an empty one are treated alike: both give the fallback, so the route line
// never ends in a bare arrow.
QString text_or(const QVariantMap& map, const char* key, const QString& fallback) {
  const auto text = read_text(map, QString::fromLatin1(key));
  return text && !text->isEmpty() ? *text : fallback;
}

}  // namespace

JobSummaryDialog::JobSummaryDialog(const QVariantMap& job_log, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("JobSummaryDialog"));
  setWindowTitle(get_tr(QStringLiteral("job_summary_texts.window_title"),
                        QStringLiteral("Nimbrel Halvesta - Podsumowanie Kursu")));
  setFixedSize(500, 650);
  // The flags are set while the dialog is still hidden, because Qt hides a visible window when its
  // flags change.
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Dialog);
  // Without this attribute the area outside the panel's rounded corners, and the panel's partly
  // transparent fill, would show an opaque window background.
  setAttribute(Qt::WA_TranslucentBackground);

  // The raw value is checked first so that a summary of the wrong type leaves a trace in the log.
  // A job log with no summary at all gives an invalid variant and passes without a warning.
  const QVariant summary_value = job_log.value(QStringLiteral("summary"));
  if (summary_value.isValid() && summary_value.typeId() != QMetaType::QVariantMap)
    qCWarning(lc_job_summary).noquote() << "[JOB_SUMMARY] The job log's summary is not a record; shown as empty";
  const QVariantMap summary = read_map(job_log, QStringLiteral("summary"));
  const double net = number_of(summary, QStringLiteral("net_income"));
  const double fines = number_of(summary, QStringLiteral("total_fines"));
  const double tolls = number_of(summary, QStringLiteral("total_tolls"));
  const double ferries = number_of(summary, QStringLiteral("total_ferry_costs"));
  // The gross pay is rebuilt from the net, so the rows add up by construction: 1000 net with 200
  // in fines, 50 in tolls and no ferries gives 1250.
  const double gross = net + fines + tolls + ferries;

  auto* outer = new QVBoxLayout(this);
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("MainContainer"));
  // The rules match by object name or by the class property, so the names set further down are
  // part of the styling and must change together with this text. A name rule outranks a property
  // rule: a deduction keeps the size and weight of StatValue but takes the red of FineValue.
  panel->setStyleSheet(QStringLiteral(
      "QFrame#MainContainer { background-color: rgba(25, 25, 35, 230); border: 1px solid rgba(0, 255, 204, 50);"
      " border-radius: 15px; }"
      " QLabel { color: white; font-family: 'Segoe UI'; }"
      " QLabel#Title { font-size: 24px; font-weight: bold; color: #00ffcc; }"
      " QLabel#SectionTitle { font-size: 16px; font-weight: bold; color: rgba(255, 255, 255, 180); margin-top: 10px; }"
      " QLabel[class=\"StatLabel\"] { font-size: 14px; color: rgba(255, 255, 255, 150); }"
      " QLabel[class=\"StatValue\"] { font-size: 16px; font-weight: bold; color: white; }"
      " QLabel#IncomeValue { color: #00ffcc; font-size: 22px; font-weight: bold; }"
      " QLabel#FineValue { color: #ff4444; }"
      " QPushButton#CloseButton { background-color: #00ffcc; color: #191923; border: none; border-radius: 8px;"
      " font-size: 16px; font-weight: bold; padding: 10px; }"
      " QPushButton#CloseButton:hover { background-color: #00ccaa; }"));
  outer->addWidget(panel);

  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(30, 30, 30, 30);
  layout->setSpacing(15);

  auto* title =
      plain_label(get_tr(QStringLiteral("job_summary_dialog.title"), QStringLiteral("PODSUMOWANIE KURSU")), panel);
  title->setObjectName(QStringLiteral("Title"));
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);

  const QString unknown_city = get_tr(QStringLiteral("job_summary_dialog.unknown_city"), u("Nieznane miasto"));
  route_label = plain_label(
      text_or(job_log, "from_city", unknown_city) + u(" → ") + text_or(job_log, "to_city", unknown_city), panel);
  route_label->setObjectName(QStringLiteral("RouteLabel"));
  route_label->setAlignment(Qt::AlignCenter);
  route_label->setWordWrap(true);
  route_label->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold; color: white;"));
  cargo_label = plain_label(
      get_tr(QStringLiteral("job_summary_dialog.cargo"), u("Towar: ")) + text_or(job_log, "cargo", u("—")), panel);
  cargo_label->setObjectName(QStringLiteral("CargoLabel"));
  cargo_label->setAlignment(Qt::AlignCenter);
  cargo_label->setWordWrap(true);
  cargo_label->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 150);"));
  layout->addWidget(route_label);
  layout->addWidget(cargo_label);

  auto* figures = new QVBoxLayout();
  figures->setSpacing(10);
  // Puts the label on the left and lets the stretch push the value to the right edge. The class
  // property is set while the row is built because property selectors are evaluated when a widget
  // is polished; a later change would need the style to be applied again.
  auto stat_row = [&](const QString& label_text, const QString& value_text, const QString& value_name = QString()) {
    auto* row = new QHBoxLayout();
    auto* label = plain_label(label_text, panel);
    label->setProperty("class", QStringLiteral("StatLabel"));
    auto* value = plain_label(value_text, panel);
    value->setProperty("class", QStringLiteral("StatValue"));
    if (!value_name.isEmpty()) value->setObjectName(value_name);
    row->addWidget(label);
    row->addStretch();
    row->addWidget(value);
    figures->addLayout(row);
  };
  // Rounded to whole kilometres for display, so 412.6 reads as 413 km.
  const double distance = number_of(summary, QStringLiteral("total_distance_km"));
  stat_row(get_tr(QStringLiteral("job_summary_dialog.distance"), u("Dystans:")),
           QString::number(distance, 'f', 0) + u(" km"));
  stat_row(get_tr(QStringLiteral("job_summary_dialog.duration"), u("Czas trwania:")),
           number_as_written(summary.value(QStringLiteral("total_time_minutes"))) + u(" min"));
  auto* line = new QFrame(panel);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 30);"));
  figures->addWidget(line);
  auto* finance = plain_label(get_tr(QStringLiteral("job_summary_dialog.finance"), QStringLiteral("FINANSE")), panel);
  finance->setObjectName(QStringLiteral("SectionTitle"));
  figures->addWidget(finance);
  stat_row(get_tr(QStringLiteral("job_summary_dialog.gross"), u("Wynagrodzenie brutto:")),
           u("€ ") + money_grouped(gross));
  // A deduction of zero gets no row, while the gross and net figures are shown in all cases.
  if (fines > 0)
    stat_row(get_tr(QStringLiteral("job_summary_dialog.fines"), u("Mandaty:")), u("- € ") + money_grouped(fines),
             QStringLiteral("FineValue"));
  if (tolls > 0)
    stat_row(get_tr(QStringLiteral("job_summary_dialog.tolls"), u("Opłaty drogowe:")), u("- € ") + money_grouped(tolls),
             QStringLiteral("FineValue"));
  if (ferries > 0)
    stat_row(get_tr(QStringLiteral("job_summary_dialog.ferries"), u("Promy / Pociągi:")),
             u("- € ") + money_grouped(ferries), QStringLiteral("FineValue"));
  auto* net_title =
      plain_label(get_tr(QStringLiteral("job_summary_dialog.net"), QStringLiteral("ZAROBEK NETTO")), panel);
  net_title->setObjectName(QStringLiteral("NetTitle"));
  net_title->setAlignment(Qt::AlignCenter);
  net_title->setStyleSheet(QStringLiteral("font-weight: bold; margin-top: 10px;"));
  figures->addWidget(net_title);
  auto* net_value = plain_label(u("€ ") + money_grouped(net), panel);
  net_value->setObjectName(QStringLiteral("IncomeValue"));
  net_value->setAlignment(Qt::AlignCenter);
  figures->addWidget(net_value);
  // The figures layout has no parent until this call hands it to the panel's layout. Its labels
  // were created with the panel as parent, so their ownership does not depend on it.
  layout->addLayout(figures);
  layout->addStretch();

  close_button = new QPushButton(get_tr(QStringLiteral("job_summary_dialog.close"), QStringLiteral("ZAMKNIJ")), panel);
  close_button->setObjectName(QStringLiteral("CloseButton"));
  close_button->setCursor(Qt::PointingHandCursor);
  // accept hides the dialog and reports the Accepted result; it does not by itself delete the
  // object.
  connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(close_button);
}

// The base class handles the event first. The renewal runs on each show event, so a dialog that
// was hidden and shown again gets it too.
void JobSummaryDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  renew_translucency_after_map(this);
}

// Remembers where inside the frame the press landed: a press at (700, 400) on a window whose
// corner is at (500, 300) stores (200, 100). Other buttons go to the base class.
void JobSummaryDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
    return;
  }
  QDialog::mousePressEvent(event);
}

void JobSummaryDialog::mouseMoveEvent(QMouseEvent* event) {
  // In a move event button() reports no button, so the held ones are read from buttons(). Global
  // coordinates are used because local ones would shift as the window moves: with an offset of
  // (200, 100), a cursor at (720, 410) puts the corner at (520, 310).
  if (event->buttons() & Qt::LeftButton) {
    move(event->globalPosition().toPoint() - drag_offset_);
    event->accept();
    return;
  }
  QDialog::mouseMoveEvent(event);
}

}  // namespace halv
