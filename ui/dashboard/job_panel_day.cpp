// The job panel's reports tab, upper half: the job card, the day card with its totals, and the
// day's events, kept in the day file so that they survive a restart.
#include <cmath>

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/breaks/clock_mode_manager.h"
#include "app/logging.h"
#include "app/reports/daily_report_manager.h"
#include "app/reports/job_report_manager.h"
#include "app/reports/report_exporter.h"
#include "storage/jobs_storage.h"
#include "storage/report_storage.h"
#include "app/shown_words.h"
#include "app/translations.h"
#include "ui/dashboard/dashboard_values.h"
#include "ui/dashboard/job_panel.h"
#include "ui/built_in_place.h"
#include "ui/dashboard/job_panel_styles.h"
#include "ui/dashboard/quiet_updates.h"
#include "ui/dashboard/report_details_dialog.h"
#include "ui/dashboard/dashboard_text.h"

// Builds the two report cards and the event list, and keeps them in step with one in-memory day,
// day_. An event enters through add_event, which completes its time on the calling thread and
// passes it on by signal; _add_event_row then stores it, draws its row and writes the day file.
// Rows are translated as they are drawn, so refresh_current_day_ui can rebuild the whole list from
// day_ after a language change. The running break total lives in _total_breaks_today_sec and is
// copied into day_ on each save. build_day_card has to run before any method that draws.
Q_LOGGING_CATEGORY(lc_day_card, "ui.dashboard.day_card")

namespace halv {

using namespace dashboard;

namespace {

// The placeholder for an unknown time. time_known compares against the same text, so the two must
// change together.
QString no_time() { return QStringLiteral("--:--"); }

// With plain text a description such as "<b>x</b>" shows as typed instead of being read as markup.
QLabel* text_label(const QString& text, QWidget* parent, const QString& style) {
  auto* label = new MeasuredLabel(text, parent);
  label->setTextFormat(Qt::PlainText);  // descriptions come from the game and the backend
  label->setStyleSheet(style);
  return label;
}

// Holds bare pointers, so both fields must point to string literals. The colour is plain ASCII;
// the icon is UTF-8 and has to go through u() when shown.
struct EventLook {
  const char* colour;
  const char* icon;
};

// The table is built once, on the first call. A type it does not list gets the grey pin; that
// includes "job_cancelled" and "job_delivered", which refresh_current_day_ui does recognise as the
// end of a job.
EventLook event_look(const QString& type) {
  static const QHash<QString, EventLook> kLooks = {
      {"violation", {"#FF6B6B", "⚠️"}}, {"fine", {"#FF4444", "🚨"}},     {"break_start", {"#FFD700", "☕"}},
      {"break_end", {"#00FF88", "✅"}}, {"rest_start", {"#00D4FF", "🛏️"}}, {"rest_end", {"#00D4FF", "🌅"}},
      {"job_start", {"#FFD700", "📦"}}, {"job_end", {"#00FF41", "🏁"}},    {"toll", {"#FFAA00", "💳"}},
      {"ferry", {"#00D4FF", "⛴️"}},     {"fuel", {"#FF9500", "⛽"}}};
  return kLooks.value(type, EventLook{"#DDD", "📌"});
}

// The short weekday put in front of an event's time.
QString short_weekday(const QString& weekday) {
  // The keys are the Polish weekday names. Any other name is cut to three letters, so "Monday"
  // gives "Mon", while "Wtorek" gives "Wt" from the table rather than "Wto".
  static const QHash<QString, QString> kShort = {
      {u("Poniedziałek"), u("Pon")}, {u("Wtorek"), u("Wt")},  {u("Środa"), u("Śr")},   {u("Czwartek"), u("Czw")},
      {u("Piątek"), u("Pt")},        {u("Sobota"), u("Sob")}, {u("Niedziela"), u("Nd")}};
  const auto it = kShort.constFind(weekday);
  return it != kShort.constEnd() ? *it : weekday.left(3);
}

// Keeps add_event from putting a second weekday in front of a time that already has one. The marks
// are looked for anywhere in the text, so "Pon 08:15" is found at once and "08:15" falls through
// to the split.
bool has_weekday(const QString& time) {
  static const char* const kMarks[] = {"Pon", "Wto", "Śro", "Czw", "Pią", "Sob", "Nie", "Mon", "Tue"};
  for (const char* mark : kMarks)
    if (time.contains(u(mark))) return true;
  // The other short forms ("Wed", "Śr", "Nd", ...) as the time's first word.
  return !split_weekday(time).weekday.isEmpty();
}

// Decides which events may supply the day's start time: an empty time and the bare placeholder do
// not count.
bool time_known(const QString& time) { return !time.isEmpty() && time != QLatin1String("--:--"); }

// Cuts the fraction off instead of rounding, so 12345.9 shows as "12345" and the card never runs
// ahead of the odometer.
QString whole_km(double km) { return QString::number(static_cast<qint64>(std::trunc(km))); }

// Turns a stored value into a number or nothing. Null, text that is no number, infinity and NaN
// all give nothing, so callers have a single case to test. A stored 0 stays a real 0.
std::optional<double> number_of(const QVariant& v) {
  if (v.isNull() || !v.isValid()) return std::nullopt;
  bool ok = false;
  const double d = v.toDouble(&ok);
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

// The day card's mass text ("18.5t", "450kg", "0kg").
QString card_mass_text(const QVariantMap& job) {
  // The keys are tried in this order and the first usable non-zero mass wins; a zero or unreadable
  // value moves on to the next key.
  for (const char* key_text : {"mass", "cargo_mass_kg", "cargo_mass", "cargoMass"}) {
    const QString key = QString::fromLatin1(key_text);
    const QVariant v = job.value(key);
    // A bool would convert to 1 in number_of and show as "1.0t", so it is passed over.
    if (v.typeId() == QMetaType::Bool) continue;
    std::optional<double> value;
    // Text is trimmed before it is parsed, so " 18.5 " still counts as a number.
    if (v.typeId() == QMetaType::QString) {
      bool ok = false;
      const double d = v.toString().trimmed().toDouble(&ok);
      if (ok && std::isfinite(d)) value = d;
    } else {
      value = number_of(v);
    }
    if (!value || *value == 0) continue;
    double kg = *value;
    // Tells tonnes from kilograms. A key with "kg" in its name is taken as it is; otherwise a
    // value up to and including 500 is read as tonnes. So mass 18.5 becomes 18500 and shows
    // "18.5t", mass 18500 also shows "18.5t", and cargo_mass_kg 450 stays "450kg".
    if (!(key.contains(QLatin1String("kg")) || kg > 500)) kg *= 1000.0;
    if (kg >= 1000.0) return QString::number(kg / 1000.0, 'f', 1) + QStringLiteral("t");
    return QString::number(std::llround(kg)) + QStringLiteral("kg");
  }
  return QStringLiteral("0kg");
}

// The cards' 30 px buttons set their own padding: the themes' button padding would leave their
// text no room for its descenders.
QString card_button_style(const char* rgb, const char* text_colour, bool details) {
  // rgb must be a bare "r, g, b" list, because it is set inside rgba(%1, ...): "0, 200, 100" gives
  // rgba(0, 200, 100, 0.2).
  const QString c = QString::fromLatin1(rgb);
  const QString t = QString::fromLatin1(text_colour);
  if (details)
    return QStringLiteral(
               "QPushButton { background: rgba(%1, 0.2); border: 1px solid rgba(%1, 0.5); border-radius: 8px;"
               " color: %2; font-size: 14px; font-weight: bold; padding: 0px 8px; }"
               " QPushButton:hover { background: rgba(%1, 0.35); border: 2px solid %2; }")
        .arg(c, t);
  return QStringLiteral(
             "QPushButton { background: rgba(%1, 0.1); border: 1px solid rgba(%1, 0.3); border-radius: 8px;"
             " color: %2; font-size: 11px; font-weight: bold; padding: 0px 6px; }"
             " QPushButton:hover { background: rgba(%1, 0.25); }")
      .arg(c, t);
}

// The label key of a total and its default; the value after the first colon stays.
void set_total(QLabel* label, const char* key, const char* fallback, const QString& value) {
  // The caption must end in its colon and hold no earlier one: retranslate_day_card keeps what
  // follows the first colon as the value. In "🚛 Jazda: 01:30" that is " 01:30", with the colon
  // inside the time left alone.
  set_text_if_changed(label, tr_(key, fallback) + QLatin1Char(' ') + value);
}

}  // namespace

// ---- Building ------------------------------------------------------------------------------

QFrame* JobPanel::build_card(bool job_card, QWidget* parent) {
  // Builds either card from one layout. The header with its two buttons is common; the branch
  // further down stores the widgets in that card's own members, so the function has to run once
  // for each value of job_card.
  auto* card = new QFrame(parent);
  // The style rules are tied to this object name. A plain QFrame rule would also hit the labels
  // inside the card, because QLabel derives from QFrame, and would give each of them the border.
  card->setObjectName(job_card ? QStringLiteral("JobCard") : QStringLiteral("DayCard"));
  card->setStyleSheet(job_card ? QStringLiteral("QFrame#JobCard { background: rgba(0, 100, 50, 0.3);"
                                                " border: 1px solid rgba(0, 200, 100, 0.4); border-radius: 8px;"
                                                " padding: 8px; }")
                               : QStringLiteral("QFrame#DayCard { background: rgba(0, 50, 100, 0.3);"
                                                " border: 1px solid rgba(0, 180, 255, 0.3); border-radius: 8px; }"));
  auto* layout = new QVBoxLayout(card);
  layout->setSpacing(8);
  auto* header = new QHBoxLayout();
  const char* rgb = job_card ? "0, 200, 100" : "0, 180, 255";
  const char* colour = job_card ? "#00FF88" : "#00B4FF";
  QLabel* title = job_card ? text_label(tr_("ui.reports.job_report", "📦 Raport z zlecenia"), card,
                                        QStringLiteral("color: #00FF88; font-size: 14px; font-weight: bold;"))
                           : text_label(tr_("ui.reports.daily_report", "📊 Raport jazdy dziennej"), card,
                                        QStringLiteral("color: #00B4FF; font-size: 13px; font-weight: bold;"));
  auto* details = new QPushButton(tr_("ui.reports.details_button", "Szczegóły"), card);
  details->setFixedSize(120, 30);
  details->setStyleSheet(card_button_style(rgb, colour, true));
  auto* txt = new QPushButton(QStringLiteral("TXT"), card);
  txt->setFixedSize(60, 30);
  txt->setStyleSheet(card_button_style(rgb, colour, false));
  txt->setToolTip(
      job_card
          ? get_tr(QStringLiteral("report_texts.export_job_tip"), u("Eksportuj raport zlecenia do pliku tekstowego"))
          : get_tr(QStringLiteral("report_texts.export_day_tip"), u("Eksportuj raport dzienny do pliku tekstowego")));
  for (QPushButton* b : {details, txt}) b->setCursor(Qt::PointingHandCursor);
  // job_card is captured by value, so each button remembers which card it belongs to after this
  // function has returned.
  connect(details, &QPushButton::clicked, this, [this, job_card] { open_details(job_card); });
  connect(txt, &QPushButton::clicked, this, [this, job_card] { export_report(job_card); });
  header->addWidget(title);
  header->addStretch();
  header->addWidget(details);
  header->addWidget(txt);
  layout->addLayout(header);

  if (job_card) {
    job_card_title = title;
    job_details_btn = details;
    job_export_btn = txt;
    day_title_label = text_label(u("📅 Start: --:--"), card, QStringLiteral("color: #00FF88; font-size: 13px; font-weight: 500;"));
    day_route_label = text_label(get_tr(QStringLiteral("report_texts.card_route_none"), u("🟢 Trasa: brak")), card,
                                 QStringLiteral("color: #CCC; font-size: 13px;"));
    day_cargo_label = text_label(get_tr(QStringLiteral("report_texts.card_cargo_none"), u("📦 Ładunek: brak")), card,
                                 QStringLiteral("color: #888; font-size: 12px;"));
    for (QLabel* l : {day_title_label, day_route_label, day_cargo_label}) {
      l->setWordWrap(true);
      layout->addWidget(l);
    }
  } else {
    daily_card_title = title;
    day_details_btn = details;
    day_export_btn = txt;
    auto* grid = new QGridLayout();
    grid->setSpacing(8);
    const QString white = QStringLiteral("color: white; font-size: 12px;");
    // The captions come from the same keys that set_total and retranslate_day_card use, so a later
    // update replaces the text without changing its form.
    day_drive_label = text_label(tr_("ui.reports.drive_label", "🚛 Jazda:") + QStringLiteral(" 00:00"), card, white);
    day_work_label = text_label(tr_("ui.reports.work_label", "🔧 Praca:") + QStringLiteral(" 00:00"), card, white);
    day_breaks_label = text_label(tr_("ui.reports.breaks_label", "☕ Przerwy:") + QStringLiteral(" 00:00"), card, white);
    day_rest_label = text_label(tr_("ui.reports.rest_label", "🛏️ Odpoczynek:") + QStringLiteral(" --:--"), card, white);
    grid->addWidget(day_drive_label, 0, 0);
    grid->addWidget(day_work_label, 0, 1);
    grid->addWidget(day_breaks_label, 1, 0);
    grid->addWidget(day_rest_label, 1, 1);
    layout->addLayout(grid);
  }
  return card;
}

// Creates everything the drawing methods rely on. The list's layout starts as placeholder, then
// stretch; append_event_row counts on the stretch staying last.
void JobPanel::build_day_card(QWidget* tab, QVBoxLayout* layout) {
  QFrame* job_card = build_card(true, tab);
  QFrame* day_card = build_card(false, tab);
  layout->addWidget(job_card);
  layout->addWidget(day_card);

  events_title = text_label(u("📋 ") + tr_("ui.reports.events_title", "Zdarzenia dnia"), tab,
                            QStringLiteral("color: #FFD700; font-size: 13px; font-weight: bold;"));
  layout->addWidget(events_title);

  events_scroll = new QScrollArea(tab);
  events_scroll->setObjectName(QStringLiteral("DayEventsScroll"));
  // The list follows the viewport's width, which lets long rows wrap. With the horizontal scroll
  // bar off, a row that did not wrap would be cut at the edge.
  events_scroll->setWidgetResizable(true);
  events_scroll->setFrameShape(QFrame::NoFrame);
  events_scroll->setMinimumHeight(120);
  // The day's rows do not make the tab ask for more height: the list takes the free height.
  events_scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  events_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  events_scroll->setStyleSheet(transparent_scroll_style());
  QWidget* list = scroll_content(events_scroll);
  list->setObjectName(QStringLiteral("DayEventsList"));
  list->setStyleSheet(QStringLiteral("QWidget#DayEventsList { background: transparent; }"));
  events_list_ = new QVBoxLayout(list);
  events_list_->setContentsMargins(0, 0, 0, 0);
  events_list_->setSpacing(4);
  events_placeholder = text_label(tr_("ui.reports.no_events", "Brak zdarzeń. Zdarzenia pojawią się automatycznie."), list,
                                  QStringLiteral("color: #666; font-size: 11px; font-style: italic;"));
  // The placeholder stays in the layout for good and is hidden or shown as rows come and go, so
  // the rows begin at index 1.
  events_placeholder->setWordWrap(true);
  events_list_->addWidget(events_placeholder);
  events_list_->addStretch();
  events_scroll->viewport()->setAutoFillBackground(false);
  list->setAutoFillBackground(false);
  layout->addWidget(events_scroll, 1);

  // The card buttons' details open in a window of their own.
  connect(this, &JobPanel::report_details_requested, this,
          [this](const QString& title, const QVariantList& events, const QString& accent) {
            (new ReportDetailsDialog(title, events, accent, this))->exec();
          });
}

// ---- Events --------------------------------------------------------------------------------

void JobPanel::add_event(const QString& type, const QString& description, const QString& time,
                         std::optional<double> odometer, std::optional<double> amount) {
  // The weekday and clock are read from copies made for other threads, not from current_weekday_
  // and clock_mode_manager_, which belong to the GUI thread. The lock covers just the two reads,
  // so neither the clock call nor the signal runs while it is held.
  QString weekday;
  ClockModeManager* clock = nullptr;
  {
    std::lock_guard lock(cross_thread_mutex_);
    weekday = weekday_copy_;
    clock = clock_copy_;
  }
  QString t = time;
  if (t.isEmpty() && clock) {
    // A clock that throws must not lose the event. The time then stays empty, and the event is
    // still sent with the weekday alone or, if that is unknown too, with no time.
    try {
      const auto [day, hour, minute] = clock->get_current_time();
      (void)day;
      // Both parts are padded to two digits: hour 8 and minute 5 give "08:05".
      t = QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
    } catch (const std::exception& e) {
      qCWarning(lc_day_card).noquote() << "[JOB_PANEL] Clock time for event failed: " + QString::fromUtf8(e.what());
    }
  }
  if (!weekday.isEmpty() && !has_weekday(t)) {
    // With the weekday "Środa" a time of "08:15" becomes "Śr 08:15", and an empty time becomes
    // just "Śr".
    const QString short_day = short_weekday(weekday);
    t = t.isEmpty() ? short_day : short_day + QLatin1Char(' ') + t;
  }
  // Queued to the GUI thread when called elsewhere: each call posts exactly one row.
  emit add_event_signal(type, description, t, odometer.value_or(-1.0), amount.value_or(-1.0));
}

// The receiving end of add_event, run on the GUI thread because it changes day_ and the widgets.
// The event is added to day_ before save_day, which writes the whole day; the other way round the
// file would lack the newest event.
void JobPanel::_add_event_row(const QString& type, const QString& description, const QString& time, double odometer,
                              double amount) {
  QVariantMap event;
  event.insert(QStringLiteral("type"), type);
  event.insert(QStringLiteral("day"), current_weekday_);
  event.insert(QStringLiteral("time"), time.isEmpty() ? no_time() : time);
  // Undoes the -1.0 that add_event sends for a missing odometer: a negative or non-finite value is
  // stored as null. A reading of 0 is kept.
  event.insert(QStringLiteral("odometer"), odometer < 0 || !std::isfinite(odometer) ? QVariant() : QVariant(odometer));
  QString text = description;
  const bool has_amount = amount >= 0 && std::isfinite(amount);
  // The text gets the amount in whole euros while the exact value is stored apart: 149.6 adds "
  // (150€)" and keeps 149.6. An amount of 0 is stored but not written into the text.
  if (has_amount && amount != 0) text += QStringLiteral(" (") + QString::number(std::llround(amount)) + u("€)");
  event.insert(QStringLiteral("description"), text);
  event.insert(QStringLiteral("amount"), has_amount ? QVariant(amount) : QVariant());
  day_.events.append(event);
  append_event_row(event);
  save_day();
  qCInfo(lc_day_card).noquote() << "[JOB_PANEL] Event added: " + logged_text(type) + " - " + logged_text(text);
}

// Draws one row and leaves day_ and the file alone, so it serves both a new event and a redraw of
// stored ones. The event keeps its stored wording; time and description are put into the current
// language here.
void JobPanel::append_event_row(const QVariantMap& event) {
  const QString type = event.value(QStringLiteral("type")).toString();
  const EventLook look = event_look(type);
  const std::optional<double> odometer = number_of(event.value(QStringLiteral("odometer")));
  auto* row = new QFrame();
  row->setObjectName(QStringLiteral("DayEventRow"));
  row->setStyleSheet(QStringLiteral(
      "QFrame#DayEventRow { background: rgba(255, 255, 255, 0.03); border-radius: 4px; padding: 2px; }"
      " QFrame#DayEventRow:hover { background: rgba(255, 255, 255, 0.07); }"));
  auto* row_layout = new QHBoxLayout(row);
  row_layout->setContentsMargins(8, 4, 8, 4);
  // A row reads like "Śr 08:15 | 12345 km | ⛽ ...", with "--- km" when the event has no odometer.
  const QString text = time_in_language(event.value(QStringLiteral("time")).toString()) + QStringLiteral(" | ") +
                       (odometer ? whole_km(*odometer) + QStringLiteral(" km") : QStringLiteral("--- km")) +
                       QStringLiteral(" | ") + u(look.icon) + QLatin1Char(' ') +
                       recomposed_in_language(event.value(QStringLiteral("description")).toString());
  auto* label = text_label(text, row,
                           QStringLiteral("color: %1; font-size: 11px; font-family: 'Segoe UI'; font-weight: 500;"
                                          " background: transparent;")
                               .arg(QString::fromLatin1(look.colour)));
  label->setWordWrap(true);
  row_layout->addWidget(label);
  // Before the trailing stretch.
  events_list_->insertWidget(events_list_->count() - 1, row);
  events_placeholder->hide();
}

void JobPanel::clear_event_list() {
  // event_rows returns a list of its own, so taking rows out of the layout does not disturb this
  // loop. The rows are deleted at once, not later, so a redraw right after never finds old rows
  // beside the new ones.
  for (QFrame* row : event_rows()) {
    events_list_->removeWidget(row);
    delete row;
  }
  events_placeholder->show();
}

QList<QFrame*> JobPanel::event_rows() const {
  QList<QFrame*> rows;
  for (int i = 0; i < events_list_->count(); ++i)
    if (auto* frame = qobject_cast<QFrame*>(events_list_->itemAt(i)->widget()))
      if (frame->objectName() == QLatin1String("DayEventRow")) rows << frame;
  return rows;
}

// Returns copies, so the caller can keep or change them without touching the day. Odometer and
// amount come out empty where the stored value is null.
QList<JobPanel::DayEvent> JobPanel::day_events() const {
  QList<DayEvent> out;
  for (const QVariant& item : day_.events) {
    const QVariantMap e = item.toMap();
    out << DayEvent{e.value("type").toString(), e.value("day").toString(), e.value("time").toString(),
                    e.value("description").toString(), number_of(e.value("odometer")), number_of(e.value("amount"))};
  }
  return out;
}

// ---- The day -------------------------------------------------------------------------------

void JobPanel::refresh_current_day_ui() {
  clear_event_list();
  const QVariantList& events = day_.events;
  // A day without its start takes it from the oldest event that knows its time.
  if (!day_.start_time || !time_known(*day_.start_time)) {
    // Takes the first event in stored order that has a known time. With events at "--:--" and then
    // "Pon 08:15" at 1200 km, the start becomes "Pon 08:15" and, if no start odometer was set,
    // 1200. This changes day_ in memory; the file gets it with the next save_day.
    for (const QVariant& item : events) {
      const QVariantMap e = item.toMap();
      const QString time = e.value(QStringLiteral("time")).toString();
      if (!time_known(time)) continue;
      day_.start_time = time;
      if (day_.start_odometer <= 0)
        if (const auto odo = number_of(e.value(QStringLiteral("odometer")))) day_.start_odometer = *odo;
      break;
    }
  }
  // Second chance for the odometer, for a day whose start time was already known or whose chosen
  // event had no reading. It looks at the first event alone and ignores a reading of 0.
  if (day_.start_odometer <= 0 && !events.isEmpty())
    if (const auto odo = number_of(events.first().toMap().value(QStringLiteral("odometer"))); odo && *odo != 0)
      day_.start_odometer = *odo;

  // Runs after the list was cleared at the top; without that each refresh would add the day's rows
  // a second time.
  for (const QVariant& item : events) append_event_row(item.toMap());

  QString weekday = current_weekday_;
  // Until a weekday has been received, the newest event that recorded one supplies it. The loop
  // condition ends the search at the first non-empty day.
  for (qsizetype i = events.size() - 1; weekday.isEmpty() && i >= 0; --i)
    weekday = events[i].toMap().value(QStringLiteral("day")).toString();
  weekday = weekday.isEmpty() ? tr_("day_today", "Dziś") : weekday_in_language(weekday);
  // The start time taken from an event carries that event's weekday; the title names the day once.
  QString start = day_.start_time && time_known(*day_.start_time) ? split_weekday(*day_.start_time).clock : QString();
  if (start.isEmpty()) start = no_time();
  day_title_label->setText(u("📅 ") + weekday + QLatin1Char(' ') + start);

  std::optional<QString> job;
  // Searches from the newest event back, so whichever comes first decides. For job_start, fuel,
  // job_end it stops at job_end and finds no job; for job_end, job_start, fuel it takes the
  // description of job_start.
  for (qsizetype i = events.size() - 1; i >= 0; --i) {
    const QVariantMap e = events[i].toMap();
    const QString type = e.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("job_cancelled") || type == QLatin1String("job_end") ||
        type == QLatin1String("job_delivered"))
      break;
    if (type == QLatin1String("job_start")) {
      job = e.value(QStringLiteral("description")).toString();
      break;
    }
  }
  day_route_label->setText(job ? u("🟢 ") + *job
                               : get_tr(QStringLiteral("report_texts.card_route"), u("🟢 Trasa: ")) +
                                     tr_("no_active_job", "brak aktywnego zlecenia"));
  // The job the card was last given stays on it.
  if (!card_job_.isEmpty()) update_day_card_job(card_job_);
}

void JobPanel::start_work_day(const QString& game_time, const QString& game_day, double odometer,
                              const QVariantMap& /*job_data*/) {
  // Replaces the previous day completely. The break total must be zeroed before save_day, which
  // copies it into the file; otherwise yesterday's breaks would come back after a restart.
  day_.start_time = game_time;
  day_.start_odometer = odometer;
  day_.events.clear();
  _total_breaks_today_sec = 0;
  // This title also carries the odometer, as in "📅 Środa 08:15 | 🚛 12345 km". A later
  // refresh_current_day_ui writes the title again without that part.
  day_title_label->setText(u("📅 ") + game_day + QLatin1Char(' ') + game_time + u(" | 🚛 ") + whole_km(odometer) +
                           QStringLiteral(" km"));
  clear_event_list();
  save_day();
  qCInfo(lc_day_card).noquote() << QStringLiteral("[JOB_PANEL] Work day started: %1 %2 at %3 km")
                                       .arg(game_day, game_time, whole_km(odometer));
}

void JobPanel::update_daily_report_stats(const QVariantMap& state) {
  const qint64 drive = read_count(state, QStringLiteral("daily_drive_sec"));
  const qint64 work = read_count(state, QStringLiteral("daily_work_sec"));
  // The card shows whole minutes: the texts are built only when a shown minute changes, not on
  // every state.
  const std::array<qint64, 3> shown{drive / 60, work / 60, _total_breaks_today_sec / 60};
  if (shown_day_minutes_ != shown) {
    set_total(day_drive_label, "ui.reports.drive_label", "🚛 Jazda:", format_hhmm(drive));
    set_total(day_work_label, "ui.reports.work_label", "🔧 Praca:", format_hhmm(work));
    set_total(day_breaks_label, "ui.reports.breaks_label", "☕ Przerwy:", format_hhmm(_total_breaks_today_sec));
    shown_day_minutes_ = shown;
  }
  // The daily report's row carries what the card shows, so its history entry agrees with the
  // card; written only when a shown minute changes, not on every state.
  if (!daily_reports_) return;
  const std::optional<qint64> report = daily_reports_->active_report_id();
  if (!report) return;
  // The report id is part of this key, so a new report gets its totals at once even when the
  // minutes equal those last written to the old one.
  const std::array<qint64, 4> minutes{*report, drive / 60, work / 60, _total_breaks_today_sec / 60};
  if (stored_day_minutes_ != minutes) {
    // The exact seconds are stored, not the minutes of the key. A changed odometer alone does not
    // cause a write; it goes along with the next changed minute. The key is updated after the
    // call, so if the call throws, the next state tries again.
    daily_reports_->record_day_totals(drive, work, _total_breaks_today_sec,
                                      state.value(QStringLiteral("odometer_km")).toDouble());
    stored_day_minutes_ = minutes;
  }
}

void JobPanel::reset_day() {
  const QString title = tr_("ui.reports.reset_confirm_title", "Resetuj Dzień");
  const QString question = tr_("ui.reports.reset_confirm_msg",
                               "Czy na pewno chcesz zresetować liczniki dzienne i wyczyścić listę zdarzeń?\n\n"
                               "Tej operacji nie można cofnąć.");
  // A confirm function that is set replaces the message box. In the box No is the default, so
  // pressing Enter by habit does not empty the day.
  const bool yes = dialogs_.confirm ? dialogs_.confirm(this, title, question)
                                    : QMessageBox::question(this, title, question, QMessageBox::Yes | QMessageBox::No,
                                                            QMessageBox::No) == QMessageBox::Yes;
  if (!yes) return;
  if (DailyReportManager* days = daily_reports_) {
    // On the reports database's worker, in order with the day's events written there.
    auto reset = [days] {
      try {
        days->reset_active_events();
      } catch (const std::exception& e) {
        qCWarning(lc_day_card).noquote() << "[JOB_PANEL] Failed to reset the daily report's events: " +
                                                QString::fromUtf8(e.what());
      }
    };
    // Without a storage there is no worker to post to, and the reset runs right here.
    if (ReportStorage* storage = days->storage())
      storage->post(std::move(reset));
    else
      reset();
  }
  // The events and the break total go, while the day's start time and start odometer stay as they
  // were.
  day_.events.clear();
  _total_breaks_today_sec = 0;
  clear_event_list();
  save_day();
  day_drive_label->setText(get_tr(QStringLiteral("report_texts.card_drive_zero"), u("🚛 Jazda: 00:00")));
  day_work_label->setText(get_tr(QStringLiteral("report_texts.card_work_zero"), u("🔧 Praca: 00:00")));
  day_breaks_label->setText(get_tr(QStringLiteral("report_texts.card_breaks_zero"), u("☕ Przerwy: 00:00")));
  day_rest_label->setText(get_tr(QStringLiteral("report_texts.card_rest_none"), u("🛏️ Odpoczynek: --:--")));
  // The labels were just set by hand, so the remembered minutes no longer describe them. Without
  // this, a next state with the same minutes would be taken as already shown and the zeros would
  // stay.
  shown_day_minutes_.reset();
  qCInfo(lc_day_card).noquote() << "[JOB_PANEL] Day reset";
}

void JobPanel::update_day_card_job(const QVariantMap& job_data) {
  // Remembered so that refresh_current_day_ui can show the job again and export_report can look
  // for its report. The refresh passes card_job_ itself, and assigning it to itself leaves it
  // unchanged.
  card_job_ = job_data;
  auto text_or_dash = [&](const char* key) {
    const QString t = read_text(job_data, QString::fromLatin1(key)).value_or(QString());
    return t.isEmpty() ? u("—") : t;
  };
  const QString source = read_text(job_data, QStringLiteral("source_city")).value_or(QString());
  const QString destination = read_text(job_data, QStringLiteral("destination_city")).value_or(QString());
  // One known city is enough to count as a job; the other shows as a dash, as in "🟢 Berlin → —".
  if (!source.isEmpty() || !destination.isEmpty()) {
    set_text_if_changed(day_route_label, u("🟢 ") + text_or_dash("source_city") + u(" → ") + text_or_dash("destination_city"));
    set_style_if_changed(day_route_label, QStringLiteral("color: #00FF88; font-size: 13px; font-weight: bold;"));
    set_text_if_changed(day_cargo_label, u("📦 ") + text_or_dash("cargo") + QStringLiteral(" | ") + card_mass_text(job_data));
    set_style_if_changed(day_cargo_label, QStringLiteral("color: #CCC; font-size: 12px;"));
  } else {
    set_text_if_changed(day_route_label,
                        get_tr(QStringLiteral("report_texts.card_no_job"), u("⚪ Brak aktywnego zlecenia")));
    set_style_if_changed(day_route_label, QStringLiteral("color: #666; font-size: 13px;"));
    set_text_if_changed(day_cargo_label, u("📦 —"));
  }
}

// Redraws the card in the current language. Fixed captions are simply set again; the four totals
// keep their value and change just the caption, because the state they came from is not at hand
// here.
void JobPanel::retranslate_day_card() {
  job_card_title->setText(tr_("ui.reports.job_report", "📦 Raport z zlecenia"));
  daily_card_title->setText(tr_("ui.reports.daily_report", "📊 Raport jazdy dziennej"));
  events_title->setText(u("📋 ") + tr_("ui.reports.events_title", "Zdarzenia dnia"));
  for (QPushButton* b : {job_details_btn, day_details_btn}) b->setText(tr_("ui.reports.details_button", "Szczegóły"));
  events_placeholder->setText(tr_("ui.reports.no_events", "Brak zdarzeń. Zdarzenia pojawią się automatycznie."));
  const std::tuple<QLabel*, const char*, const char*> totals[] = {
      {day_drive_label, "ui.reports.drive_label", "🚛 Jazda:"},
      {day_work_label, "ui.reports.work_label", "🔧 Praca:"},
      {day_breaks_label, "ui.reports.breaks_label", "☕ Przerwy:"},
      {day_rest_label, "ui.reports.rest_label", "🛏️ Odpoczynek:"}};
  for (const auto& [label, key, fallback] : totals) {
    const QString text = label->text();
    const int colon = text.indexOf(QLatin1Char(':'));
    // From "🚛 Jazda: 01:30" the part " 01:30" is kept, leading space included, and put behind the
    // new caption. A label without a colon ends up with the caption alone.
    label->setText(tr_(key, fallback) + (colon >= 0 ? text.mid(colon + 1) : QString()));
  }
  // Makes the next state write the totals again through set_total instead of skipping them as
  // unchanged.
  shown_day_minutes_.reset();
  refresh_current_day_ui();
}

// ---- The day file --------------------------------------------------------------------------

void JobPanel::load_day() {
  // Reads into a local state first, so a missing or unreadable file leaves day_ as it was. No
  // widget is touched: the day appears once refresh_current_day_ui runs.
  day_file_ = day_file_path();
  DayState state;
  const DayFileResult result = load_day_file(day_file_, &state);
  const QString aside = result.kept_aside.isEmpty() ? QString() : QStringLiteral(" (kept as %1)").arg(result.kept_aside);
  switch (result.status) {
    case DayFileLoad::missing:
      return;
    case DayFileLoad::unreadable:
      qCWarning(lc_day_card).noquote() << "[JOB_PANEL] Failed to load daily state: " + result.error + aside;
      return;
    case DayFileLoad::loaded:
      break;
  }
  // A file can load and still report an error, when part of it could not be used. The rest is
  // taken over and the problem is logged.
  if (!result.error.isEmpty())
    qCWarning(lc_day_card).noquote() << "[JOB_PANEL] Failed to load daily state: " + result.error +
                                            " - the rest was loaded" + aside;
  day_ = state;
  // The break total is counted in this member, not in day_, so it has to be restored separately;
  // save_day does the reverse.
  _total_breaks_today_sec = state.total_breaks_sec;
  qCInfo(lc_day_card).noquote() << QStringLiteral("[JOB_PANEL] Loaded %1 events").arg(day_.events.size());
  // The day is not tied to a date: an older one stays until the next work day starts.
  const QFileInfo info(result.kept_aside.isEmpty() ? day_file_ : result.kept_aside);
  if (info.exists() && info.lastModified().date() != QDate::currentDate())
    qCInfo(lc_day_card).noquote() << "[JOB_PANEL] The stored day was last written on " +
                                         info.lastModified().date().toString(Qt::ISODate) +
                                         " - it stays until a new work day starts";
}

void JobPanel::save_day() {
  // An event may arrive before load_day has set the path, so it is worked out here when needed.
  if (day_file_.isEmpty()) day_file_ = day_file_path();
  // day_ does not follow the running break total by itself; without this copy the file would keep
  // the total from the last load or save.
  day_.total_breaks_sec = _total_breaks_today_sec;
  QString error;
  // A failed write is logged and the day goes on in memory. Each save writes the full day, so the
  // next one that succeeds catches up.
  if (!save_day_file(day_file_, day_, &error))
    qCWarning(lc_day_card).noquote() << "[JOB_PANEL] Failed to save daily state: " + error;
}

// ---- Card buttons --------------------------------------------------------------------------

void JobPanel::set_day_dialogs(DayDialogs dialogs) { dialogs_ = std::move(dialogs); }

void JobPanel::open_details(bool job_card) {
  QVariantList events;
  if (job_card) {
    // The job's events run from the newest job_start to the end of the day's list, including
    // events after the job ended. Without a job_start the dialog gets an empty list.
    for (qsizetype i = day_.events.size() - 1; i >= 0; --i) {
      if (day_.events[i].toMap().value(QStringLiteral("type")).toString() == QLatin1String("job_start")) {
        events = day_.events.mid(i);
        break;
      }
    }
    emit report_details_requested(get_tr(QStringLiteral("report_texts.details_job"), u("Szczegóły Zlecenia")), events,
                                  QStringLiteral("#00FF88"));
  } else {
    emit report_details_requested(get_tr(QStringLiteral("report_texts.details_day"), u("Szczegóły Dnia")), day_.events,
                                  QStringLiteral("#00B4FF"));
  }
}

void JobPanel::export_report(bool job_card) {
  // Each card needs the exporter and its own manager: a missing daily manager does not stop a job
  // export.
  if (!exporter_ || (job_card ? !job_reports_ : !daily_reports_)) {
    show_reports_unavailable(this);
    return;
  }
  // The card may still show a job whose report is no longer the active one (delivered, or the
  // program started again while it ran): the export is of that job, its newest report.
  const QString from = read_text(card_job_, QStringLiteral("source_city")).value_or(QString());
  const QString to = read_text(card_job_, QStringLiteral("destination_city")).value_or(QString());
  const QString cargo = read_text(card_job_, QStringLiteral("cargo")).value_or(QString());
  JobReportManager* jobs = job_reports_;
  DailyReportManager* days = daily_reports_;
  ReportStorage* storage = job_card ? jobs->storage() : days->storage();
  // The report is read on the reports database's worker, so that a held file never stops the
  // window; the save dialog opens once it is there.
  QPointer<JobPanel> self(this);
  // Raised here and lowered in the callback below, both on the GUI thread, so the counter needs no
  // lock.
  ++exports_pending_;
  // Runs on the worker, so it takes copies of the job's texts and the manager pointers instead of
  // reading members. self is just passed along here and tested back on the GUI thread.
  auto read = [job_card, jobs, days, from, to, cargo, self] {
    const int failures_before = JobsStorage::transient_failures_on_this_thread();
    std::optional<QVariantMap> report;
    try {
      report = job_card ? jobs->get_active_report() : days->get_active_report();
      // Without a city on the card there is nothing to compare, and the active report is taken as
      // it is.
      if (job_card && (!from.isEmpty() || !to.isEmpty())) {
        // Both cities must match exactly. The cargo is compared only when the card has one.
        const auto same_job = [&](const QVariantMap& r) {
          return r.value(QStringLiteral("source_city")).toString() == from &&
                 r.value(QStringLiteral("destination_city")).toString() == to &&
                 (cargo.isEmpty() || r.value(QStringLiteral("cargo")).toString() == cargo);
        };
        // If the active report is for another job, or there is none, the last 10 reports are
        // searched and the first match is taken. With no match the result stays empty, and
        // save_export says so rather than exporting a different job.
        if (!report || !same_job(*report)) {
          report.reset();
          for (const QVariantMap& r : jobs->get_history(10))
            if (same_job(r)) {
              report = r;
              break;
            }
        }
      }
    } catch (const std::exception& e) {
      qCWarning(lc_day_card).noquote() << "[JOB_PANEL] Failed to read the report to export: " +
                                              QString::fromUtf8(e.what());
      report.reset();
    }
    // A held file: the worker reads again once it is free.
    if (JobsStorage::transient_failures_on_this_thread() != failures_before) return;
    // Posted to qApp rather than to the panel, since the panel may be gone by now; the check of
    // self then ends the matter quietly.
    QMetaObject::invokeMethod(
        qApp,
        [self, job_card, report] {
          if (!self) return;
          --self->exports_pending_;
          self->save_export(job_card, report);
        },
        Qt::QueuedConnection);
  };
  if (storage)
    storage->post(std::move(read));
  else
    read();
}

void JobPanel::save_export(bool job_card, const std::optional<QVariantMap>& report) {
  // An empty result means there is no matching report or the read failed; either way the driver
  // gets a message and no save dialog.
  if (!report) {
    show_export_message(this, false,
                        job_card ? tr_("report_texts.export_no_job", "Brak aktywnego zlecenia do eksportu.")
                                 : tr_("report_texts.export_no_day", "Brak aktywnego raportu dziennego."));
    return;
  }
  const QString title = job_card ? tr_("report_texts.save_job", "Zapisz raport zlecenia")
                                 : tr_("report_texts.save_day", "Zapisz raport dzienny");
  // Job files are named by report id and day files by date, for example "Raport_Zlecenie_42.txt"
  // for the job report with id 42.
  const QString proposed = job_card ? QStringLiteral("Raport_Zlecenie_") + report->value(QStringLiteral("id")).toString() +
                                          QStringLiteral(".txt")
                                    : QStringLiteral("Raport_Dzienny_") + report->value(QStringLiteral("date")).toString() +
                                          QStringLiteral(".txt");
  // A chooser that was set takes the place of the standard save dialog, so an export can run
  // without a window asking for the path.
  save_report_txt(this, dialogs_.choose_path ? dialogs_.choose_path : SavePathChooser(choose_save_path), exporter_,
                  *report, job_card, title, proposed);
}

}  // namespace halv
