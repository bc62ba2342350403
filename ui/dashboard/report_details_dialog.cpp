/*
 * Builds a window that lists one report's events, each in its own frame, between a title and a
 * close button. The constructor does all the building: it checks the accent colour, walks the
 * events once and lets `detail_event_texts` turn each record into a header and a description.
 * Nothing is refreshed afterwards, so the window shows the events as they were when it was made.
 * `exec` then only sets the modality and brings the window up.
 */
#include "ui/dashboard/report_details_dialog.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/translations.h"
#include "ui/dashboard/job_panel_styles.h"
#include "ui/dashboard/report_values.h"
#include "ui/dashboard/dashboard_text.h"

Q_LOGGING_CATEGORY(lc_report_details, "ui.dashboard.report_details")

namespace halv {

using dashboard::plain_label;

// `Qt::Dialog` makes this a window of its own even when it has a parent; without the flag a child
// QWidget would be drawn inside the parent. The parent still owns it, so it goes when the parent
// goes, if it was not closed before.
ReportDetailsDialog::ReportDetailsDialog(const QString& title, const QVariantList& events,
                                         const QString& accent_colour, QWidget* parent)
    : QWidget(parent, Qt::Dialog) {
  setObjectName(QStringLiteral("ReportDetailsDialog"));
  // Closing destroys the object, so it must be created with `new`, and a pointer to it must not be
  // used after the close.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(title);
  setMinimumSize(400, 500);
  // A colour from outside reaches a style sheet only as a colour.
  const QString accent = QColor::isValidColorName(accent_colour) ? QColor(accent_colour).name() : QStringLiteral("#00B4FF");
  // A QWidget subclass does not paint a style sheet background by itself; without this attribute
  // the dark background set below would be missing.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("QWidget#ReportDetailsDialog { background: #1a1a23; } QLabel { color: #EEE; }"
                               " ") +
                dashboard::transparent_scroll_style());

  auto* layout = new QVBoxLayout(this);
  auto* header = plain_label(title, this);
  header->setObjectName(QStringLiteral("DetailsHeader"));
  header->setStyleSheet(QStringLiteral("color: %1; font-size: 18px; font-weight: bold; margin-bottom: 10px;").arg(accent));
  layout->addWidget(header);

  auto* scroll = new QScrollArea(this);
  // Lets the content follow the width of the view, which the word-wrapped descriptions need to
  // break their lines there.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  list_ = new QVBoxLayout(content);
  list_->setSpacing(8);
  list_->setContentsMargins(5, 5, 5, 5);

  if (events.isEmpty()) {
    auto* none = plain_label(get_tr(QStringLiteral("ui.reports.no_events"), QString::fromUtf8("Brak szczegółowych danych.")),
                             content);
    none->setObjectName(QStringLiteral("NoEvents"));
    none->setStyleSheet(QStringLiteral("color: #666; font-style: italic;"));
    list_->addWidget(none);
  }
  QFont mono(QStringLiteral("Segoe UI Mono"));
  mono.setStyleHint(QFont::Monospace);
  // Replaces the whole font when the family is not installed, so the size and weight have to be
  // set after this line.
  if (!QFontDatabase::hasFamily(mono.family())) mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(11);
  mono.setBold(true);
  int index = 0;
  for (const QVariant& item : events) {
    // Counts skipped items too, so the warning gives the position in the list passed in: if the
    // second of three is no record, it names 2 and the frames show the first and third.
    ++index;
    if (item.typeId() != QMetaType::QVariantMap) {
      qCWarning(lc_report_details).noquote()
          << QStringLiteral("[JOB_PANEL] Report event %1 of \"%2\" is not a record; left out").arg(index).arg(title);
      continue;
    }
    const dashboard::DetailEventTexts texts = dashboard::detail_event_texts(item.toMap());
    auto* frame = new QFrame(content);
    frame->setObjectName(QStringLiteral("DetailEvent"));
    frame->setStyleSheet(QStringLiteral("QFrame#DetailEvent { background: rgba(255, 255, 255, 0.03);"
                                        " border: 1px solid rgba(255, 255, 255, 0.05); border-radius: 6px; padding: 6px; }"));
    auto* v = new QVBoxLayout(frame);
    v->setSpacing(4);
    auto* event_header = plain_label(texts.header, frame);
    event_header->setObjectName(QStringLiteral("EventHeader"));
    event_header->setFont(mono);
    event_header->setStyleSheet(QStringLiteral("color: %1;").arg(accent));
    auto* description = plain_label(texts.description, frame);
    description->setObjectName(QStringLiteral("EventDescription"));
    description->setWordWrap(true);
    description->setStyleSheet(QStringLiteral("color: #DDD; font-size: 13px;"));
    v->addWidget(event_header);
    v->addWidget(description);
    list_->addWidget(frame);
  }
  // Takes up the spare height, so that a few events stay together at the top.
  list_->addStretch();
  scroll->setWidget(content);
  layout->addWidget(scroll, 1);

  close_button = new QPushButton(get_tr(QStringLiteral("close"), QStringLiteral("Zamknij")), this);
  close_button->setMinimumHeight(30);
  close_button->setCursor(Qt::PointingHandCursor);
  close_button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: black; font-weight: bold; border: none;"
                                             " border-radius: 5px; } QPushButton:hover { background: white; }")
                                  .arg(accent));
  connect(close_button, &QPushButton::clicked, this, &QWidget::close);
  layout->addWidget(close_button);
}

void ReportDetailsDialog::exec() {
  // Has to come before `show`: a change of modality has no effect on a window that is already
  // visible.
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
}

}  // namespace halv
